// Validation of the selection and the resource checks: finding order, the
// target short-circuit, every status of the file check, the 64 MiB limit,
// the digest memo and shared resource keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "mods/mod_test_util.h"
#include "services/rom_identity.h"

using namespace Tessera;
using namespace mods_test;

namespace {

// Checks validation at two levels. Some tests install manifests, call init() and compare the
// findings in state().validation, flattened to text by codes(); after a direct edit of the
// selection they must call refresh_validation() to see new findings. The others pass a hand-built
// Resource and a path straight to validate_resource_file and compare the verdict and status text.
// Whether a file was really read is told from mod_hash_count_for_tests(), compared with a count
// taken earlier in the same test.
class mod_validate : public ModTest {};

int s_activations = 0;
void activate_shared() { s_activations++; }

// The package also gets the "main" feature from manifest(), which is off by default and so adds no
// findings. "look" is on from the start and makes the claim.
std::string claiming(const std::string& id, const std::string& plugin) {
  return manifest(id, "1.0.0",
                  "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n"
                  "[[plugin]]\nfeature = \"look\"\nid = \"" + plugin + "\"\n");
}

// Gets the digest from the system's sha256sum, so the expected value does not depend on the hash
// code under test. The output starts with the 64 hex digits, followed by the file name, which is
// cut off.
std::string sha256sum_of(const std::string& path) {
  std::string out;
  FILE* p = popen(("sha256sum " + path).c_str(), "r");
  char buf[128];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out.substr(0, 64);
}

// ftruncate sets the length without writing any data, so a 64 MiB file costs almost no time or
// disk space. ASSERT macros need a function that returns void, hence no result.
void sparse_file(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// One line per finding: package/feature, related package/feature, code, message. A finding without
// a related feature shows a lone slash in the second place, as in "d.pkg/look /
// plugin:absent.plugin ...".
std::vector<std::string> codes(const Validation& v) {
  std::vector<std::string> out;
  for (const Diagnostic& d : v.findings)
    out.push_back(d.package_id + "/" + d.feature_id + " " + d.related_package_id + "/" + d.related_feature_id + " " +
                  d.code + " " + d.message);
  return out;
}

}  // namespace

TEST_F(mod_validate, three_claimants_of_one_plugin_and_a_missing_one) {
  // Has to come before init(), which validates at once and would otherwise report this plugin as
  // missing too.
  ASSERT_EQ(snes_mod_register_activation_plugin("shared.plugin", activate_shared), 1);
  for (const char* id : {"a.pkg", "b.pkg", "c.pkg"}) install(dir.path, id, "1.0.0", claiming(id, "shared.plugin"));
  install(dir.path, "d.pkg", "1.0.0", claiming("d.pkg", "absent.plugin"));
  ASSERT_TRUE(init());
  const Validation& v = state().validation;
  EXPECT_FALSE(v.ok);
  const std::string two = "plugin:shared.plugin Two enabled features claim the same trusted plugin.";
  // Later claimants are paired with the first one, not with each other: b with a and c with a,
  // each pair reported from both sides. That gives four findings, none for b with c, and the
  // missing plugin makes five.
  EXPECT_EQ(codes(v), (std::vector<std::string>{
                          "b.pkg/look a.pkg/look " + two, "a.pkg/look b.pkg/look " + two,
                          "c.pkg/look a.pkg/look " + two, "a.pkg/look c.pkg/look " + two,
                          "d.pkg/look / plugin:absent.plugin The executable does not provide this trusted plugin.",
                      }));
  // Despite the conflict, the first claimant keeps its place in the plugin list. The later
  // claimants and the absent plugin add no entry.
  ASSERT_EQ(v.plugins.size(), 1u);
  EXPECT_EQ(v.plugins[0].package_id, "a.pkg");
  EXPECT_EQ(v.plugins[0].activate, &activate_shared);
}

TEST_F(mod_validate, target_mismatch_hides_the_feature_resources_and_plugins) {
  std::string other = manifest("a.pkg", "1.0.0",
                               "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n"
                               "[[plugin]]\nfeature = \"look\"\nid = \"absent.plugin\"\n"
                               "[[resource]]\nfeature = \"look\"\nid = \"rom\"\nlabel = \"ROM\"\n");
  // Swaps the target digest for another of the same 64 digits, so the manifest stays well formed
  // and simply targets a different ROM.
  other.replace(other.find(stock_sha()), 64, std::string(64, 'a'));
  install(dir.path, "a.pkg", "1.0.0", other);
  install(dir.path, "b.pkg", "1.0.0",
          manifest("b.pkg", "1.0.0", "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n"));
  ASSERT_TRUE(init());
  // a.pkg also names an absent plugin and a resource with no file, either of which would give a
  // finding if the target matched.
  EXPECT_EQ(codes(state().validation),
            (std::vector<std::string>{"a.pkg/look / target:kestrelix This feature does not support the selected stock ROM."}));
  // A disabled feature gives nothing until it is switched on.
  state().selection["b.pkg"].features["main"] = FeatureSelection{true, true, {}, {}};
  // The line above edits the selection directly, which leaves the old findings in place until
  // validation runs again.
  refresh_validation();
  // The target finding of a.pkg is still there, so the new one is looked for at the end of the
  // list.
  EXPECT_EQ(codes(state().validation).back(), "b.pkg/main / resource:rom Required: select a file");
  EXPECT_EQ(snes_mod_runtime_commit_c(""), 0);
  EXPECT_EQ(last_error(), "Resolve the highlighted mod conflicts before Play.");
}

TEST_F(mod_validate, every_status_of_the_file_check) {
  const std::string file = dir.file("rom.sfc"), folder = dir.file("folder");
  const tessera_test::Bytes rom = tessera_test::pattern(65536, 3);
  tessera_test::write_file(file, rom);
  std::filesystem::create_directories(folder);
  // 512 + 65536 = 66048 bytes, which is 512 more than a multiple of 32 KiB. The digest therefore
  // skips the first 512 bytes and equals that of the bare ROM.
  tessera_test::Bytes headered(512 + rom.size(), 0xEE);
  std::copy(rom.begin(), rom.end(), headered.begin() + 512);
  tessera_test::write_file(dir.file("headered.smc"), headered);
  tessera_test::write_file(dir.file("short.bin"), tessera_test::pattern(1048575, 1));
  const std::string good = sha_hex(rom);
  // Headered by the ROM identity check's 1 KiB rule but not by the 32 KiB
  // rule of the digest: the check calls it verified, so no text of its own.
  const tessera_test::Bytes body = tessera_test::pattern(1024, 5);
  // 512 + 1024 = 1536 bytes: 512 over a multiple of 1 KiB, but not of 32 KiB. The digest here
  // covers the whole file and misses the expected one, while the identity check skips the header
  // and finds a match.
  tessera_test::Bytes small(512 + body.size(), 0x11);
  std::copy(body.begin(), body.end(), small.begin() + 512);
  tessera_test::write_file(dir.file("small.smc"), small);
  // Not the real SHA-1 of the file. The row still passes, because a SHA-1 is not compared at this
  // stage, as its status text says.
  const std::string sha1(40, 'a');
  // A size of 0 means that no size is demanded: rows with 0 accept the 65536-byte file. Both
  // "folder" and "directory" ask for a folder, and an empty format asks for a file.
  struct Row {
    const char* name;
    std::string format, sha256, sha1;
    bool required;
    int64_t size;
    std::string path;
    bool ok;
    std::string status;
  } rows[] = {
      {"empty required folder", "folder", "", "", true, 0, "", false, "Required: select a folder"},
      {"empty required file", "", "", "", true, 0, "", false, "Required: select a file"},
      {"empty optional", "", "", "", false, 0, "", true, "Not selected"},
      {"folder that is a file", "directory", "", "", true, 0, file, false, "Folder not found"},
      {"file that is a folder", "", "", "", true, 0, folder, false, "File not found"},
      {"missing file", "", "", "", true, 0, dir.file("none"), false, "File not found"},
      {"size off by one", "", "", "", true, 1048576, dir.file("short.bin"), false, "File size does not match"},
      {"SHA-1 only", "", "", sha1, true, 0, file, true, "Selected; identity verified at launch"},
      {"no digest", "", "", "", true, 0, file, true, "Selected"},
      {"folder selected", "folder", "", "", true, 0, folder, true, "Selected"},
      {"folder with a digest", "folder", good, "", true, 0, folder, false, "ROM size is invalid"},
      {"verified", "", good, "", true, 65536, file, true, "ROM verified"},
      {"headered and verified", "", good, "", true, 0, dir.file("headered.smc"), true, "ROM verified"},
      {"wrong ROM", "", std::string(64, 'b'), "", true, 0, file, false,
       "Not a known dump. Select the original ROM (SHA-256 " + std::string(64, 'b') + ")."},
      {"no text from the identity check", "", sha_hex(body), "", true, 0, dir.file("small.smc"), false,
       "Wrong ROM: select the original supported version"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Resource res;
    res.format = r.format;
    res.normalized_sha256 = r.sha256;
    res.normalized_sha1 = r.sha1;
    res.required = r.required;
    res.size = r.size;
    // A leftover text shows if some path through the check returns without setting the status.
    std::string status = "stale";
    EXPECT_EQ(validate_resource_file(res, r.path, &status), r.ok);
    EXPECT_EQ(status, r.status);
  }
  Resource res;
  res.normalized_sha256 = good;
  std::string status;
  // The rows above have already hashed this file. Without clearing the memo the answer would come
  // from there, and the read fault would never be reached.
  mod_hash_memo_clear_for_tests();
  mod_read_fail_after_for_tests(100);
  EXPECT_FALSE(validate_resource_file(res, file, &status));
  EXPECT_EQ(status, "Cannot read ROM");
  // The failed hash left no memo entry: the next check reads the file again.
  EXPECT_TRUE(validate_resource_file(res, file, &status));
}

// Exactly 64 MiB goes on to hashing (a read fault stands in for the slow
// hash of 64 MiB: its status shows the size check was passed); one byte more
// is refused before any reading.
TEST_F(mod_validate, size_limit_is_64_mib) {
  const std::string path = dir.file("big.sfc");
  sparse_file(path, 0x4000000);
  Resource res;
  // A digest must be demanded, or the check would stop at "Selected" without reading the file.
  res.normalized_sha256 = std::string(64, 'd');
  std::string status;
  const uint64_t hashes = mod_hash_count_for_tests();
  mod_read_fail_after_for_tests(0);
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  EXPECT_EQ(status, "Cannot read ROM");
  // An attempt that fails while reading counts as a hash too.
  EXPECT_EQ(mod_hash_count_for_tests(), hashes + 1);
  sparse_file(path, 0x4000001);
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  EXPECT_EQ(status, "ROM size is invalid");
  // The unchanged count shows that the larger file was turned away by its size alone.
  EXPECT_EQ(mod_hash_count_for_tests(), hashes + 1);
}

TEST_F(mod_validate, memo_rehashes_only_changed_files_and_rewords_on_a_new_catalog) {
  const std::string path = dir.file("rom.sfc");
  tessera_test::write_file(path, tessera_test::pattern(4096, 9));
  const std::string file_sha = sha256sum_of(path);
  Resource res;
  // A digest the file does not have, so the checks fail and produce the wording that the catalog
  // later changes.
  res.normalized_sha256 = std::string(64, 'c');
  std::string status;
  const uint64_t start = mod_hash_count_for_tests();
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  // The status pointer may be null when just the verdict is wanted.
  EXPECT_FALSE(validate_resource_file(res, path, nullptr));
  EXPECT_EQ(mod_hash_count_for_tests(), start + 1);
  EXPECT_EQ(status.rfind("Not a known dump", 0), 0u) << status;

  // A new catalog re-words the verdict without hashing again.
  static const RomRevision rows[] = {{"the beta", file_sha.c_str(), "", "", "Not for mods."}};
  snes_mod_runtime_set_rom_catalog_c(rows, 1);
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  // The catalog row carries this file's digest, so the file is now recognised and named instead of
  // being called unknown.
  EXPECT_EQ(status.rfind("Wrong ROM: this is the beta.", 0), 0u) << status;
  EXPECT_EQ(mod_hash_count_for_tests(), start + 1);

  // A new modification time forces a fresh digest.
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  // The contents stay the same; the changed time alone makes the memo entry stale. A fixed time
  // far in the past cannot be mistaken for the moment the file was written.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_FALSE(validate_resource_file(res, path, &status));
  EXPECT_EQ(mod_hash_count_for_tests(), start + 2);
  res.normalized_sha256 = file_sha;
  EXPECT_TRUE(validate_resource_file(res, path, &status));
  // The memo holds the digest of the file, not the verdict, so a different expected digest is
  // judged without another read.
  EXPECT_EQ(mod_hash_count_for_tests(), start + 2);
}

TEST_F(mod_validate, shared_keys_share_one_path) {
  const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"bios\"\nlabel = \"BIOS\"\nshared_key = \"bios\"\n";
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0", res));
  // Reuses the same resource text, moved from "main" to the feature "on", which is enabled by
  // default. Both packages thus declare the shared key "bios".
  install(dir.path, "b.pkg", "1.0.0",
          manifest("b.pkg", "1.0.0", "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n" +
                                         std::string(res).replace(res.find("main"), 4, "on")));
  const std::string bios = dir.file("bios.bin");
  tessera_test::write_text(bios, "bios");
  // The path is chosen for a.pkg, whose feature is off.
  tessera_test::write_text(dir.file("state.toml"), "[[resource]]\npackage_id = \"a.pkg\"\nfeature_id = \"main\"\n"
                                                   "id = \"bios\"\npath = \"" + bios + "\"\n");
  ASSERT_TRUE(init());
  EXPECT_TRUE(state().validation.ok) << codes(state().validation).size();
  // Loading the state copied the path into the shared map, although the feature it was stored for
  // is off.
  EXPECT_EQ(state().shared_resources["bios"], bios);
  char buf[1024];
  // b.pkg has no path of its own in the state file; it finds this one through the shared key.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("b.pkg", "on", "bios", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), bios);
  // A stored shared path wins, even when empty.
  state().shared_resources["bios"] = "";
  EXPECT_EQ(snes_mod_runtime_resource_path_c("b.pkg", "on", "bios", buf, sizeof buf), 0);
  refresh_validation();
  // Just b.pkg is reported: a.pkg requires the same file, but its feature is off.
  EXPECT_EQ(codes(state().validation),
            (std::vector<std::string>{"b.pkg/on / resource:bios Required: select a file"}));
}
