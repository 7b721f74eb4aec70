// Package export and blob install: the stored image byte for byte, outside
// tools' verdicts on it, determinism, links, the digest buffer, and the blob
// install's checks, replacing and clean-up.
#include <unistd.h>

#include <cstdlib>

#include "mods/mod_archive.h"
#include "mods/mod_archive_util.h"
#include "mods/mod_test_util.h"

using namespace Tessera;
using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// Lower-case hex, two digits per byte. Reading the bytes as unsigned char matters: with a signed
// char, 0xaf would be negative and index outside the digit table. Here 0xaf gives 10 and 15, so
// "af".
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Installs a.pkg 1.0.0 with a small tree and offers wrappers for export and blob install that keep
// the returned texts in members. The tree has a folder "a" beside a file "a-b.txt" to test the
// sort order, and an empty folder that a ZIP of files cannot carry.
class mod_export : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    root = install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0")).string();
    tessera_test::write_text(root + "/b.txt", "b");
    tessera_test::write_text(root + "/a-b.txt", "ab");
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/empty");
    tessera_test::write_text(root + "/a/z.txt", "z");
    ASSERT_TRUE(init()) << last_error();
  }
  // Exports a.pkg 1.0.0; the blob's bytes, or "" with `error` set.
  std::string export_blob(std::string* digest = nullptr, const char* version = "1.0.0") {
    // The outputs start with values that a failing call has to overwrite: size 99 must become 0
    // and the digest "x" an empty string. Starting from zero would hide a call that leaves them
    // untouched.
    uint8_t* blob = nullptr;
    uint32_t size = 99;
    char d[65] = "x", e[256] = "x";
    int ok = snes_mod_runtime_export_package_c("a.pkg", version, &blob, &size, d, sizeof d, e, sizeof e);
    error = e;
    if (!ok) {
      EXPECT_EQ(blob, nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_STREQ(d, "");
      return "";
    }
    EXPECT_STREQ(e, "");
    // The image contains zero bytes, so the copy goes by size and not by terminator. It is made
    // before the blob is returned to the runtime, which allocated it and has its own function to
    // free it.
    std::string bytes(reinterpret_cast<char*>(blob), size);
    snes_mod_runtime_free_blob_c(blob);
    if (digest) *digest = d;
    EXPECT_EQ(std::string(d), sha_hex(bytes));
    return bytes;
  }
  // The receiving buffers hold "x" beforehand, so got_id, got_version and error show what the call
  // itself wrote, on failure as well as on success.
  int install_blob(const std::string& bytes, const std::string& digest) {
    char id[64] = "x", version[64] = "x", e[256] = "x";
    int ok = snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                                             digest.c_str(), id, sizeof id, version, sizeof version, e, sizeof e);
    got_id = id;
    got_version = version;
    error = e;
    return ok;
  }
  void expect_no_incoming() {
    // Looks for the two name prefixes of temporary folders at the top level of the mods folder.
    // rfind with position 0 matches at the start of a name and nowhere else.
    for (auto& e : fs::directory_iterator(dir.path)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.rfind(".incoming-", 0), 0u) << name;
      EXPECT_NE(name.rfind(".staging-", 0), 0u) << name;
    }
  }
  std::string root, error, got_id, got_version;
};

}  // namespace

TEST(mod_export_image, golden_four_file_tree) {
  tessera_test::TempDir dir;
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("c/d"));
  tessera_test::write_text(dir.file("b.txt"), "b");
  tessera_test::write_text(dir.file("a-b.txt"), "ab");
  tessera_test::write_text(dir.file("a/z.txt"), "z");
  tessera_test::write_text(dir.file("c/d/e.txt"), "");
  std::string image, error;
  ASSERT_TRUE(zip_store_tree(dir.path, image, &error)) << error;
  // Order a/z.txt, a-b.txt, b.txt, c/d/e.txt: paths compare element by
  // element, so the folder "a" comes before the file "a-b.txt".
  // The bytes as Python's struct lays out the same records.
  EXPECT_EQ(hex(image),
            "504b030414000000000000000000af77d262010000000100000007000000612f7a2e7478"
            "747a504b0304140000000000000000006d48839e020000000200000007000000612d622e"
            "7478746162504b030414000000000000000000f9efbe7101000000010000000500000062"
            "2e74787462504b0304140000000000000000000000000000000000000000000900000063"
            "2f642f652e747874504b0102140014000000000000000000af77d2620100000001000000"
            "070000000000000000000000000000000000612f7a2e747874504b010214001400000000"
            "00000000006d48839e020000000200000007000000000000000000000000002600000061"
            "2d622e747874504b0102140014000000000000000000f9efbe7101000000010000000500"
            "0000000000000000000000004d000000622e747874504b01021400140000000000000000"
            "00000000000000000000000000090000000000000000000000000071000000632f642f65"
            "2e747874504b05060000000004000400d4000000980000000000");
}

TEST_F(mod_export, outside_tools_accept_the_image_and_it_installs_back) {
  std::string digest;
  const std::string image = export_blob(&digest);
  ASSERT_FALSE(image.empty()) << error;
  // The file lies in the mods folder but outside the package, so it does not show up in the tree
  // compared below.
  const std::string file = dir.file("out.zip");
  tessera_test::write_text(file, image);
  bool ok = false;
  run("unzip -tq " + sh(file), &ok);
  EXPECT_TRUE(ok);
  const std::string listing = run("zipinfo -1 " + sh(file), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(listing, "a/z.txt\na-b.txt\nb.txt\nmanifest.toml\n");
  run("7z t -bd " + sh(file), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(run("python3 " + sh(kMaker) + " testzip " + sh(file)), "ok\n");
  // Exporting from this machine and installing it back changes no file (the
  // image records no folders, so the empty one is not sent).
  auto before = tree(root);
  // The tree is recorded before the install, which replaces this very package. The empty folder is
  // taken out of the expectation, as it disappears in the round trip.
  before.erase("empty/");
  ASSERT_EQ(install_blob(image, digest), 1) << error;
  EXPECT_EQ(got_id, "a.pkg");
  EXPECT_EQ(got_version, "1.0.0");
  EXPECT_EQ(tree(root), before);
  expect_no_incoming();
}

TEST_F(mod_export, deterministic_and_only_content_counts) {
  std::string d1, d2, d3;
  const std::string first = export_blob(&d1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(export_blob(&d2), first);
  EXPECT_EQ(d1, d2);
  // Changes the file's time and leaves its content alone. The image must stay identical, as two
  // machines with the same files have to arrive at the same digest.
  must_run("touch -d '2001-02-03 04:05' " + sh(root + "/b.txt"));
  EXPECT_EQ(export_blob(), first);
  // The new content has the same length as the old, so a digest that covered only names and sizes
  // would miss the change.
  tessera_test::write_text(root + "/b.txt", "c");
  export_blob(&d3);
  EXPECT_NE(d3, d1);
}

TEST_F(mod_export, links_inside_are_packed_outside_refused) {
  // The link's target lies inside the package, so the image holds the target's content under the
  // link's name, as an ordinary file would appear.
  ASSERT_EQ(symlink("b.txt", (root + "/link.txt").c_str()), 0);
  const std::string image = export_blob();
  ASSERT_FALSE(image.empty()) << error;
  const std::string file = dir.file("out.zip");
  tessera_test::write_text(file, image);
  EXPECT_EQ(run("unzip -p " + sh(file) + " link.txt"), "b");
  tessera_test::TempDir outside;
  tessera_test::write_text(outside.file("secret.txt"), "secret");
  ASSERT_EQ(symlink(outside.file("secret.txt").c_str(), (root + "/leak.txt").c_str()), 0);
  // One link that leads out of the package fails the whole export; the file is not just skipped.
  // Otherwise content from elsewhere on the disk would travel in the package. The error gives the
  // link's path relative to the package.
  EXPECT_EQ(export_blob(), "");
  EXPECT_EQ(error, "unsafe path in package: leak.txt");
}

TEST_F(mod_export, export_errors_and_the_digest_buffer) {
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  char e[128];
  EXPECT_EQ(snes_mod_runtime_export_package_c("a.pkg", nullptr, &blob, &size, nullptr, 0, e, sizeof e), 0);
  EXPECT_STREQ(e, "bad arguments");
  EXPECT_EQ(snes_mod_runtime_export_package_c("b.pkg", "1.0.0", &blob, &size, nullptr, 0, e, sizeof e), 0);
  EXPECT_STREQ(e, "not installed: b.pkg");
  EXPECT_EQ(export_blob(nullptr, "2.0.0"), "");
  EXPECT_EQ(error, "a.pkg is not installed at version 2.0.0");
  // A digest is 64 hex digits and a terminating zero, so 64 bytes are one too few and 65 are
  // exactly enough. The call refuses instead of cutting, since a shortened digest would not match
  // on the receiving side.
  char d64[64], d65[65];
  EXPECT_EQ(snes_mod_runtime_export_package_c("a.pkg", "1.0.0", &blob, &size, d64, 64, e, sizeof e), 0);
  EXPECT_STREQ(e, "digest buffer too small");
  EXPECT_EQ(blob, nullptr);
  ASSERT_EQ(snes_mod_runtime_export_package_c("a.pkg", "1.0.0", &blob, &size, d65, 65, e, 4), 1);
  EXPECT_EQ(std::strlen(d65), 64u);
  snes_mod_runtime_free_blob_c(blob);
  // The digest and error buffers are both optional: null with size 0 is accepted and the export
  // still succeeds.
  ASSERT_EQ(snes_mod_runtime_export_package_c("a.pkg", "1.0.0", &blob, &size, nullptr, 0, nullptr, 0), 1);
  EXPECT_GT(size, 0u);
  snes_mod_runtime_free_blob_c(blob);
  snes_mod_runtime_free_blob_c(nullptr);
  // An error text is cut to its buffer.
  EXPECT_EQ(snes_mod_runtime_export_package_c("a.pkg", nullptr, &blob, &size, nullptr, 0, e, 4), 0);
  // Four bytes hold three characters and the terminating zero, so "bad arguments" becomes "bad".
  EXPECT_STREQ(e, "bad");
}

TEST_F(mod_export, blob_install_checks_before_it_writes) {
  std::string digest;
  tessera_test::TempDir src;
  tessera_test::write_text(src.file("manifest.toml"), manifest("c.pkg", "2.0.0"));
  std::string image;
  ASSERT_TRUE(zip_store_tree(src.path, image, nullptr));
  digest = sha_hex(image);
  // Snapshot of the whole mods folder. Comparing it after the refused calls shows that none of
  // them left a file behind.
  const auto before = tree(dir.path);
  std::string upper = digest;
  // The digest in upper case is used for the successful install below, so the comparison must
  // ignore case.
  for (char& c : upper) c = char(toupper(c));

  EXPECT_EQ(install_blob("", digest), 0);
  EXPECT_EQ(error, "nothing was received");
  EXPECT_EQ(install_blob(image, ""), 0);
  EXPECT_EQ(error, "refusing to install without a digest to check against");
  EXPECT_EQ(install_blob(image, digest.substr(1)), 0);
  EXPECT_EQ(error, "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
  // Larger than any archive: refused on its size alone, before the bytes are
  // read (only the first ones exist here).
  char id[8], version[8], e[64];
  // 268435457 is 256 MiB plus one byte, the first size over the limit. The check must come before
  // hashing, because computing the digest would read far past the end of this small image.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(image.data()), 268435457u,
                                            digest.c_str(), id, sizeof id, version, sizeof version, e, sizeof e),
            0);
  EXPECT_STREQ(e, "archive is too large");
  EXPECT_EQ(tree(dir.path), before);

  ASSERT_EQ(install_blob(image, upper), 1) << error;
  EXPECT_EQ(got_id, "c.pkg");
  EXPECT_EQ(got_version, "2.0.0");
  // A newly installed package is selected at its version in memory at once. The state file,
  // checked below, is not written by the install; saving is left to a commit.
  EXPECT_EQ(state().selection["c.pkg"].version, "2.0.0");
  EXPECT_EQ(state().packages.at("c.pkg").count("2.0.0"), 1u);
  expect_no_incoming();
  EXPECT_FALSE(fs::exists(dir.file("state.toml")));

  // The same version again replaces it and keeps it selected; a broken one
  // fails and leaves the installed copy.
  tessera_test::write_text(dir.file("packages/c.pkg/2.0.0/stray.txt"), "old");
  ASSERT_EQ(install_blob(image, digest), 1) << error;
  // The stray file is gone, so the installed folder is replaced as a whole and the new files are
  // not merged into the old ones.
  EXPECT_FALSE(fs::exists(dir.file("packages/c.pkg/2.0.0/stray.txt")));
  std::string broken = image;
  // The end record is 22 bytes long when the archive has no comment, so this position is its first
  // signature byte. The digest passed next is computed from the damaged bytes, so the failure
  // comes from reading the archive and not from the digest check.
  broken[broken.size() - 22] = 'X';  // no end record any more
  EXPECT_EQ(install_blob(broken, sha_hex(broken)), 0);
  EXPECT_EQ(error, "ZIP end record is missing");
  EXPECT_TRUE(fs::exists(dir.file("packages/c.pkg/2.0.0/manifest.toml")));
  expect_no_incoming();
}

TEST_F(mod_export, root_query) {
  install(dir.path, "a.pkg", "0.9.0", manifest("a.pkg", "0.9.0"));
  // A second init makes the runtime read the folder again and find version 0.9.0, installed after
  // the fixture's own init.
  ASSERT_TRUE(init());
  char out[512];
  // An empty version leaves the choice to the runtime, which gives 1.0.0 here although 0.9.0 was
  // installed later.
  ASSERT_EQ(snes_mod_runtime_package_root_c("a.pkg", "", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), root);
  ASSERT_EQ(snes_mod_runtime_package_root_c("a.pkg", "0.9.0", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir.file("packages/a.pkg/0.9.0"));
  EXPECT_EQ(snes_mod_runtime_package_root_c("a.pkg", "3.0.0", out, sizeof out), 0);
  // The size passed equals the path's length, leaving no room for the terminating zero. The call
  // fails with an empty string instead of returning a cut path; one more byte is enough.
  EXPECT_EQ(snes_mod_runtime_package_root_c("a.pkg", nullptr, out, uint32_t(root.size())), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(snes_mod_runtime_package_root_c("a.pkg", nullptr, out, uint32_t(root.size() + 1)), 1);
  EXPECT_EQ(snes_mod_runtime_package_root_c(nullptr, nullptr, out, sizeof out), 0);
}

// A plain TEST without the fixture, so nothing here calls init().
TEST(mod_export_uninitialized, nothing_before_initialize) {
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  char e[64], out[64] = "x";
  EXPECT_EQ(snes_mod_runtime_export_package_c("a.pkg", "1.0.0", &blob, &size, nullptr, 0, e, sizeof e), 0);
  EXPECT_STREQ(e, "mod runtime is not initialized");
  const uint8_t byte = 1;
  // The digest "ab" could not match the byte either, so the text proves that the check for an
  // initialized runtime comes first.
  EXPECT_EQ(snes_mod_runtime_install_blob_c(&byte, 1, "ab", nullptr, 0, nullptr, 0, e, sizeof e), 0);
  EXPECT_STREQ(e, "mod runtime is not initialized");
  EXPECT_EQ(snes_mod_runtime_package_root_c("a.pkg", "", out, sizeof out), 0);
  // The buffer held "x" before the call, so the failure path itself emptied it.
  EXPECT_STREQ(out, "");
}
