// The runtime record and its entry points: initialize, the selected version,
// the effective state of a feature (and what asking for it inserts), the
// query buffers, whole-file reading and hashing, and the exception boundary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mods/mod_test_util.h"
#include "services/rom_identity.h"

using namespace Tessera;
using namespace mods_test;

// Must stay the first test of this executable: nothing has touched the
// runtime yet.
TEST(mod_runtime_first_use, last_error_is_empty) { EXPECT_STREQ(snes_mod_runtime_last_error_c(), ""); }

namespace {

// The fixture adds nothing to ModTest. It exists because TEST_F takes its suite name from a class,
// and the unnamed namespace keeps that class local to this file.
class mod_runtime : public ModTest {};

// Returns what the command wrote to standard output and drops its exit status. If popen fails the
// result is empty, so a caller comparing digests sees a mismatch and not a crash.
std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

// Each refused start must leave the runtime inert although a.pkg is installed: queries answer 0,
// and no state file appears.
TEST_F(mod_runtime, initialize_refuses_a_bad_target_identity) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  std::string upper = stock_sha();
  for (char& c : upper) c = char(toupper(c));
  // Each row spoils one part of a valid pair: a digest in upper case, a digest one character
  // short, and an empty game id beside a good digest.
  struct Row {
    std::string game, sha;
  } rows[] = {{kGame, upper}, {kGame, stock_sha().substr(1)}, {"", stock_sha()}};
  for (const Row& r : rows) {
    EXPECT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), r.game.c_str(), r.sha.c_str()), 0);
    EXPECT_EQ(last_error(), "invalid SNES mod target identity");
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
    char buf[16] = "x";
    EXPECT_EQ(snes_mod_runtime_resource_path_c("a.pkg", "main", "r", buf, sizeof buf), 0);
    // With no runtime started, a commit reports success but has nothing to save. The check for
    // state.toml below is what shows that it wrote nothing.
    EXPECT_EQ(snes_mod_runtime_commit_c(""), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  }
  // The same folder starts once the identity is right, and that success also clears the error left
  // by the last refused row.
  EXPECT_TRUE(init());
  EXPECT_EQ(last_error(), "");
}

// Versions compare as bytes, not as numbers: "1.9.0" and "1.10.0" first differ at the third
// character, where '9' is greater than '1', so 1.9.0 is chosen.
TEST_F(mod_runtime, byte_wise_greatest_version_and_unknown_versions_stay) {
  install(dir.path, "a.pkg", "1.9.0", manifest("a.pkg", "1.9.0"));
  install(dir.path, "a.pkg", "1.10.0", manifest("a.pkg", "1.10.0"));
  ASSERT_TRUE(init());
  EXPECT_EQ(selected_package(state(), "a.pkg")->version, "1.9.0");

  // The file asks for a version that is not installed. The runtime falls back to 1.9.0 for use,
  // yet keeps "2.0.0" as the stored choice.
  tessera_test::write_text(dir.file("state.toml"), "[[package]]\nid = \"a.pkg\"\nversion = \"2.0.0\"\n");
  ASSERT_TRUE(init());
  EXPECT_EQ(selected_package(state(), "a.pkg")->version, "1.9.0");
  EXPECT_EQ(state().selection["a.pkg"].version, "2.0.0");
  // The commit rewrites the file from memory, so finding 2.0.0 in it shows that the fallback does
  // not replace the user's choice.
  ASSERT_EQ(snes_mod_runtime_commit_c(""), 1) << last_error();
  EXPECT_NE(state_file().find("[[package]]\nid = \"a.pkg\"\nversion = \"2.0.0\"\n"), std::string::npos) << state_file();

  // A stored version that is installed wins over the byte order, so the lesser 1.10.0 is now
  // selected.
  tessera_test::write_text(dir.file("state.toml"), "[[package]]\nid = \"a.pkg\"\nversion = \"1.10.0\"\n");
  ASSERT_TRUE(init());
  EXPECT_EQ(selected_package(state(), "a.pkg")->version, "1.10.0");
}

TEST_F(mod_runtime, asking_for_a_feature_inserts_it_into_the_selection) {
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0", "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n"));
  // The stored version is empty, which lets the last comparison in this test show it being filled
  // in as "1.0.0".
  const std::string before = "format_version = 1\n\n[[package]]\nid = \"a.pkg\"\nversion = \"\"\n";
  tessera_test::write_text(dir.file("state.toml"), before);
  ASSERT_TRUE(init());
  // Dropping the entry shows what the query itself adds back.
  state().selection.clear();
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "on"), 1);
  // The size is checked before the lookups below, because operator[] would itself insert a missing
  // entry and hide a query that added nothing.
  EXPECT_EQ(state().selection.size(), 1u);
  EXPECT_EQ(state().selection["a.pkg"].version, "1.0.0");
  ASSERT_EQ(state().selection["a.pkg"].features.size(), 1u);
  EXPECT_TRUE(state().selection["a.pkg"].features["on"].enabled);
  // The value came from default_enabled, so the entry must not be marked as the user's own choice.
  EXPECT_FALSE(state().selection["a.pkg"].features["on"].explicitly_set);
  // Nothing is added for what is not installed.
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "none"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("b.pkg", "main"), 0);
  EXPECT_EQ(state().selection["a.pkg"].features.size(), 1u);
  // This uses count, since operator[] would create the very entry whose absence is being checked.
  EXPECT_EQ(state().selection.count("b.pkg"), 0u);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(nullptr, "on"), 0);

  // The next write lists the feature asked for, with its default.
  ASSERT_TRUE(save_state(state())) << last_error();
  // The whole text is compared, so an extra block would fail too: the package's "main" feature was
  // not asked for and is not listed.
  EXPECT_EQ(state_file(), "format_version = 1\n\n"
                          "[[package]]\nid = \"a.pkg\"\nversion = \"1.0.0\"\n\n"
                          "[[feature]]\npackage_id = \"a.pkg\"\nid = \"on\"\nenabled = true\n");
}

// For this one feature the answer follows the capture switch, which can overrule the stored
// selection in either direction. The selection itself must stay as the user left it.
TEST_F(mod_runtime, capture_follows_tier2_capture_both_ways) {
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kEngineOwnedId, "capture"), 0);
  // The environment switch turns capture on although the selection says off.
  setenv("TESSERA_TIER2_CAPTURE", "1", 1);
  // The reset comes after the variable changes and before the next start, so that the query
  // reflects the new environment. The same pair of steps below takes the switch away again.
  tier2_capture_reset_for_tests();
  ASSERT_TRUE(init());
  EXPECT_FALSE(state().selection[kEngineOwnedId].features["capture"].enabled);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kEngineOwnedId, "capture"), 1);
  unsetenv("TESSERA_TIER2_CAPTURE");
  tier2_capture_reset_for_tests();
  // A launch override of off wins over the user's explicit on.
  tessera_test::write_text(dir.file("state.toml"),
                           "[[feature]]\npackage_id = \"tessera.diagnostics.coverage\"\nid = \"capture\"\nenabled = true\n");
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kEngineOwnedId, "capture"), 1);
  // The third argument is the override: 0 forces capture off, and -1 further down withdraws it.
  // The answer goes 1, 0, 1 while the stored value stays true throughout.
  tier2_capture_configure(0, -1, 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kEngineOwnedId, "capture"), 0);
  EXPECT_TRUE(state().selection[kEngineOwnedId].features["capture"].enabled);
  tier2_capture_configure(0, -1, -1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kEngineOwnedId, "capture"), 1);
}

// The two text queries treat a small buffer differently: an option value is cut to fit and still
// succeeds, while a resource path must fit whole or the call fails.
TEST_F(mod_runtime, query_buffers) {
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0",
                   "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"fives\"\n"
                   "[[option.choice]]\nvalue = \"fives\"\nlabel = \"F\"\n"
                   "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"));
  ASSERT_TRUE(init());
  char buf[16];
  // Filling the buffer with a nonzero character means the terminator found below must have been
  // written by the call.
  std::memset(buf, '#', sizeof buf);
  // "fives" has five characters. A size of 4 leaves room for three and the terminator, hence
  // "fiv"; a size of 1 leaves room for the terminator alone.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("a.pkg", "main", "mode", buf, 4), 1);
  EXPECT_STREQ(buf, "fiv");
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("a.pkg", "main", "mode", buf, 1), 1);
  EXPECT_STREQ(buf, "");
  // An unknown option returns 0 and leaves the caller's text alone, unlike a failed resource
  // query, which empties the buffer.
  std::strcpy(buf, "keep");
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("a.pkg", "main", "other", buf, 16), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("a.pkg", "main", "mode", buf, 0), 0);
  // The stored text comes back unchecked.
  state().selection["a.pkg"].features["main"].values["mode"] = "odd";
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("a.pkg", "main", "mode", buf, 16), 1);
  EXPECT_STREQ(buf, "odd");

  state().selection["a.pkg"].features["main"].resources["r"] = "0123456789";  // 10 bytes
  std::strcpy(buf, "stale");
  // Ten characters need eleven bytes with the terminator, so size 10 fails and size 11 succeeds. A
  // shortened path would name a different file.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("a.pkg", "main", "r", buf, 10), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("a.pkg", "main", "r", buf, 11), 1);
  EXPECT_STREQ(buf, "0123456789");
  // An empty stored path counts as no path: the result is 0 even though the buffer is large
  // enough.
  state().selection["a.pkg"].features["main"].resources["r"] = "";
  std::strcpy(buf, "stale");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("a.pkg", "main", "r", buf, 11), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(mod_runtime, sha256_file_skips_a_copier_header_only_at_512_modulo_32k) {
  // 512 and 1049088 (1048576 + 512) leave 512 modulo 32768 and lose their first 512 bytes; 0 and
  // 1048576 leave 0 and are hashed whole. The 512-byte file therefore hashes as empty input.
  for (size_t size : {size_t(0), size_t(512), size_t(1048576), size_t(1049088)}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("f" + std::to_string(size));
    tessera_test::write_file(path, tessera_test::pattern(size, uint32_t(size + 1)));
    std::string hex, error;
    ASSERT_TRUE(sha256_file(path, hex, &error)) << error;
    const bool headered = size >= 512 && size % 32768 == 512;
    // The expected digest comes from outside tools, independent of the code under test. tail
    // counts from 1, so +513 skips exactly 512 bytes, and the first 64 characters drop the file
    // name column of sha256sum.
    const std::string expected =
        shell((headered ? "tail -c +513 " : "cat ") + path + " | sha256sum").substr(0, 64);
    EXPECT_EQ(hex, expected);
  }
  std::string hex, error;
  EXPECT_FALSE(sha256_file(dir.file("none"), hex, &error));
  EXPECT_EQ(error, "cannot open " + dir.file("none"));
}

TEST_F(mod_runtime, read_file_limit_is_256_mib) {
  const std::string path = dir.file("sparse");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Growing the file this way leaves a hole, so 256 * 1024 * 1024 = 268435456 bytes need not be
  // written to disk.
  ASSERT_EQ(ftruncate(fd, 268435456), 0);
  close(fd);
  std::string bytes, error;
  EXPECT_TRUE(read_file(path, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 268435456u);
  // Assigning a new string lets go of the 256 MiB buffer before the next read; clear() would
  // usually keep it.
  bytes = std::string();
  // One byte past the limit is refused, which makes the limit itself the largest accepted size.
  ASSERT_EQ(truncate(path.c_str(), 268435457), 0);
  EXPECT_FALSE(read_file(path, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  tessera_test::write_text(path, "");
  EXPECT_TRUE(read_file(path, bytes, &error));
  EXPECT_TRUE(bytes.empty());
  tessera_test::write_text(path, "0123456789");
  // The hook makes reading this ten-byte file fail. That must come back as an error, not as
  // success with fewer bytes.
  mod_read_fail_after_for_tests(4);
  EXPECT_FALSE(read_file(path, bytes, &error));
  EXPECT_EQ(error, "cannot read " + path);
}

// The changes below live only in memory and are never committed, so a new start must drop them
// all: the selection, the allowlist and the digest memo.
TEST_F(mod_runtime, a_second_initialize_starts_from_the_state_file) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  ASSERT_TRUE(init());
  state().selection["a.pkg"].features["main"] = FeatureSelection{true, true, {}, {}};
  state().cosmetic_allowlist = "x";
  state().digest_memo["k"] = "v";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 1);
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
  EXPECT_EQ(state().cosmetic_allowlist, "");
  EXPECT_TRUE(state().digest_memo.empty());
}

// File-system errors that come as exceptions end at the entry point: the
// message on standard error and "Mods are unavailable: " as the last error.
TEST_F(mod_runtime, boundary_reports_file_system_exceptions) {
  const std::string loop = dir.file("state.toml");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);  // ELOOP on every status query
  // A child process lets the test read standard error, and its exit code of 0 shows that the
  // exception did not escape and end the program.
  auto child = tessera_test::run_child([&] {
    int ok = init();
    std::fprintf(stderr, "result=%d last=%s\n", ok, snes_mod_runtime_last_error_c());
  });
  ASSERT_TRUE(child.exited_with(0)) << child.err;
  EXPECT_NE(child.err.find("mods: snes_mod_runtime_initialize_c failed: "), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("result=0 last=Mods are unavailable: "), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("Too many levels of symbolic links"), std::string::npos) << child.err;

  // A looping id folder fails the scan the same way.
  unlink(loop.c_str());
  // The looping state file is removed first, so the failure that follows can come only from the
  // package scan.
  std::filesystem::create_directories(dir.file("packages"));
  const std::string id_loop = dir.file("packages/loop.pkg");
  ASSERT_EQ(symlink(id_loop.c_str(), id_loop.c_str()), 0);
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error().rfind("Mods are unavailable: ", 0), 0u) << last_error();

  // ENOTDIR is an ordinary failure with its own text, not an exception.
  unlink(id_loop.c_str());
  tessera_test::write_text(dir.file("plain"), "x");
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir.file("plain/mods").c_str(), kGame.c_str(), stock_sha().c_str()), 0);
  EXPECT_EQ(last_error(), "cannot create mods directory " + dir.file("plain/mods/packages") + ": Not a directory");
  // A good start comes first, so that the failed commit is due to the ROM path and not to a
  // runtime that never started.
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_commit_c(dir.file("plain/rom.sfc").c_str()), 0);
  EXPECT_EQ(last_error(), "cannot open " + dir.file("plain/rom.sfc"));
}

TEST_F(mod_runtime, state_file_that_cannot_be_read_fails_initialize) {
  std::filesystem::create_directories(dir.file("state.toml"));  // opens, but every read fails
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(), "cannot read mod state: " + dir.file("state.toml"));
}

// Mod files that are no regular file are refused unread: a state file that
// is a FIFO or a link to /dev/zero fails the start as a folder does, and a
// ROM that is one gets no digest, the reason named. Worked in a child, so an
// open that waits or a read without end fails at the backstop.
TEST_F(mod_runtime, files_that_are_no_regular_file_are_refused_unread) {
  // The local name state_file hides the fixture's state_file() helper inside this test.
  const std::string state_file = dir.file("state.toml"), rom = dir.file("rom.sfc");
  for (const tessera_test::NoRegularFile& c : tessera_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(state_file.c_str()), 0);
    ASSERT_EQ(c.make(rom.c_str()), 0);
    auto child = tessera_test::run_child(
        [&] {
          // The start runs before the digest, and its last error is printed after it. The expected
          // text thus also shows that sha256_file reports through its own argument and leaves the
          // last error alone.
          const int ok = init();
          std::string hex, error;
          const bool digest = sha256_file(rom, hex, &error);
          std::fprintf(stderr, "init=%d last=%s\ndigest=%d %s\n", ok, snes_mod_runtime_last_error_c(), digest,
                       error.c_str());
        },
        120);
    ASSERT_FALSE(child.timed_out);
    EXPECT_EQ(child.err, "init=0 last=cannot read mod state: " + state_file + "\ndigest=0 cannot read " + rom +
                             ": it is not a regular file\n");
    // Both paths must be free again before the next kind of file is made under the same names.
    unlink(state_file.c_str());
    unlink(rom.c_str());
  }
}

TEST_F(mod_runtime, rom_catalog_is_kept_by_pointer_with_a_new_generation_each_time) {
  // The rows are static because the runtime keeps the pointer and copies nothing, so they must
  // outlive the call.
  static const RomRevision rows[2] = {};
  // Only a non-null pointer with a positive count is kept. Any other pair is stored as null and 0,
  // even null with a count of 3.
  struct Row {
    const RomRevision* rows;
    int count;
    const RomRevision* kept;
    int32_t kept_count;
  } cases[] = {{rows, 2, rows, 2}, {nullptr, 3, nullptr, 0}, {rows, 0, nullptr, 0}, {rows, -1, nullptr, 0}};
  for (const Row& c : cases) {
    const uint32_t before = g_rom_catalog_generation;
    snes_mod_runtime_set_rom_catalog_c(c.rows, c.count);
    EXPECT_EQ(g_rom_catalog, c.kept);
    EXPECT_EQ(g_rom_catalog_count, c.kept_count);
    // The generation rises on every call, including the later cases that replace an empty catalog
    // with another empty one.
    EXPECT_EQ(g_rom_catalog_generation, before + 1);
  }
  // Null texts are empty texts: no game id, so no valid target.
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(last_error(), "invalid SNES mod target identity");
}

// Packages are installed out of order on purpose. The result goes by package id with one version
// each, so a.pkg 1.0.0 is missing beside 2.0.0, and features keep their manifest order, with
// "main" before "alpha".
TEST_F(mod_runtime, selected_features_in_package_then_manifest_order) {
  install(dir.path, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0", "[[feature]]\nid = \"zeta\"\nname = \"Z\"\n"));
  install(dir.path, "a.pkg", "2.0.0", manifest("a.pkg", "2.0.0", "[[feature]]\nid = \"alpha\"\nname = \"A\"\n"));
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  ASSERT_TRUE(init());
  std::vector<std::string> seen;
  for (const auto& [p, f] : selected_features(state())) seen.push_back(p->id + "@" + p->version + "/" + f->id);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.pkg@2.0.0/main", "a.pkg@2.0.0/alpha", "b.pkg@1.0.0/main",
                                            "b.pkg@1.0.0/zeta", std::string(kEngineOwnedId) + "@1.0.0/capture"}));
}
