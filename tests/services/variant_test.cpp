/*
 * Checks the variant registry, the preparation of a variant's ROM image with the switch to it, and
 * the save folders and selection file that go with it. Preparation looks up a registered variant,
 * asks the mod hooks for its feature and ROM path, builds the image, checks it against a program
 * module, and then switches the save root, game record and boot policy. That state is
 * process-wide, so the fixture resets it around each test and runs inside a temporary directory,
 * because save roots are relative paths.
 */
#include "services/variant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/program_module.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "services/mod_runtime_services.h"
#include "support/interrupted_write.h"
#include "support/test_bytes.h"
#include "support/test_support.h"
#include "util/crc32.h"
#include "util/sha.h"

namespace fs = std::filesystem;
using tessera_test::slurp_file;

// The mod runtime as the variants see it, faked: one switch for the feature
// and one path for the source resource, installed where the mod runtime
// installs its answers.
namespace {
int g_feature_enabled = 1;
std::string g_resource_path;

// Answers 1 only when both ids are given and the switch is on, so a variant without a package or
// feature id cannot pass by accident.
int fake_feature_enabled(const char* package_id, const char* feature_id) {
  return package_id && feature_id && g_feature_enabled;
}

int fake_resource_path(const char*, const char*, const char*, char* out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  // The path needs room for its terminator, so a 10-character path is refused at capacity 10 and
  // copied at 11. On refusal out already holds an empty string.
  if (g_resource_path.empty() || g_resource_path.size() >= capacity) return 0;
  std::snprintf(out, capacity, "%s", g_resource_path.c_str());
  return 1;
}
}  // namespace

namespace {

using tessera_test::Bytes;
using tessera_test::pattern;


void spit(const std::string& path, const Bytes& b) { tessera_test::write_file(path, b); }

// Leaves save_key, group and display_name empty so that registration has to fill them in. The
// module id "alt" matters to preparation: a test that expects success must register a module of
// that name first.
ContentVariant declared(const char* id) {
  ContentVariant v;
  std::memset(&v, 0, sizeof v);
  std::snprintf(v.id, sizeof v.id, "%s", id);
  std::snprintf(v.module_id, sizeof v.module_id, "alt");
  std::snprintf(v.package_id, sizeof v.package_id, "pkg");
  std::snprintf(v.feature_id, sizeof v.feature_id, "feat");
  return v;
}

int g_session_resets = 0;
// The reset callback is a plain function pointer, so its lambda can capture nothing and counts in
// a global instead. The record itself is global because the runtime points at it after a switch.
RtlGameInfo g_alt_info = [] {
  RtlGameInfo i{};
  i.title = "alt game";
  i.save_prefix = "save";
  i.session_reset = [] { g_session_resets++; };
  return i;
}();

struct variant : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_cwd;
  void SetUp() override {
    old_cwd = fs::current_path();
    // Paths such as "saves/variants/d/p1" resolve against the working directory, so this keeps the
    // files inside the temporary directory.
    fs::current_path(dir.path);
    snes_variant_reset_for_tests();
    snes_program_module_reset_for_tests();
    RtlSetSaveRoot(nullptr);
    g_feature_enabled = 1;
    g_resource_path.clear();
    g_session_resets = 0;
    g_mod_feature_enabled_hook = fake_feature_enabled;
    g_mod_resource_path_hook = fake_resource_path;
  }
  void TearDown() override {
    // Undoes what a successful preparation leaves behind, so the next test does not inherit a
    // hook, module, boot policy, game record or save root. The working directory is restored here
    // because dir is destroyed only after TearDown.
    g_mod_feature_enabled_hook = nullptr;
    g_mod_resource_path_hook = nullptr;
    snes_variant_reset_for_tests();
    snes_program_module_reset_for_tests();
    snes_program_module_select(nullptr);
    snes_generic_frame_driver_set_boot_policy(nullptr);
    RtlRegisterGame(nullptr);
    RtlSetSaveRoot(nullptr);
    fs::current_path(old_cwd);
  }
};

}  // namespace

TEST_F(variant, registry) {
  EXPECT_EQ(snes_variant_active(), nullptr);
  // Empty strings ask for defaults: the display name and save key come from the id, the module
  // becomes "main" and the group "default". The first builtin registered also becomes active, with
  // its check already passed.
  ContentVariant* base = snes_variant_register_builtin("base", "", "", "", 0, 1, 0x10, 3);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(snes_variant_active(), base);
  EXPECT_STREQ(base->display_name, "base");
  EXPECT_STREQ(base->module_id, "main");
  EXPECT_STREQ(base->save_key, "base");
  EXPECT_STREQ(base->group, "default");
  EXPECT_EQ(base->check_result, 1);
  EXPECT_EQ(snes_variant_register_builtin("", "x", "", "", 0, 0, 0, 0), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_builtin("base", "again", "", "", 0, 0, 0, 0), nullptr);
  // A declared variant cannot replace a builtin with the same id, whereas a declared one can
  // replace another declared one, as shown further down.
  ContentVariant d = declared("base");
  EXPECT_EQ(snes_variant_register_declared(&d), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] duplicate builtin id 'base'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] package variant 'base' collides with the title's builtin variant; ignored\n"),
            std::string::npos);

  // Declared: defaults, replacement in place, poke count capped.
  ContentVariant a = declared("a");
  // The policy holds at most 8 pokes, so a count of 12 must be stored as 8; otherwise a loop over
  // the count would run past the array.
  a.boot_policy.poke_count = 12;
  ContentVariant* ra = snes_variant_register_declared(&a);
  ASSERT_NE(ra, nullptr);
  EXPECT_STREQ(ra->display_name, "a");
  EXPECT_STREQ(ra->save_key, "a");
  EXPECT_STREQ(ra->group, "default");
  EXPECT_STREQ(ra->status, "not yet checked");
  EXPECT_EQ(ra->boot_policy.poke_count, 8u);
  ContentVariant b = declared("b");
  snes_variant_register_declared(&b);
  std::snprintf(a.display_name, sizeof a.display_name, "Renamed");
  // Registering the same id again overwrites the entry where it stands, so the pointer and the
  // index 1 stay valid and no second slot is used.
  EXPECT_EQ(snes_variant_register_declared(&a), ra);
  EXPECT_EQ(snes_variant_at(1), ra);
  EXPECT_STREQ(ra->display_name, "Renamed");
  EXPECT_EQ(snes_variant_active(), base);  // registering never switches

  // The 33rd is dropped.
  for (int i = 3; i < 32; i++) {
    // base, a and b fill three slots and v3 to v31 add 29, which makes exactly 32.
    ContentVariant v = declared(("v" + std::to_string(i)).c_str());
    ASSERT_NE(snes_variant_register_declared(&v), nullptr) << i;
  }
  EXPECT_EQ(snes_variant_count(), 32u);
  testing::internal::CaptureStderr();
  ContentVariant extra = declared("v32");
  EXPECT_EQ(snes_variant_register_declared(&extra), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("late", "", "", "", 0, 0, 0, 0), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] registry full (32); 'v32' dropped\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] registry full (32); 'late' dropped\n"), std::string::npos) << err;

  // Clearing keeps the builtin ones in order.
  snes_variant_clear_declared();
  EXPECT_EQ(snes_variant_count(), 1u);
  EXPECT_EQ(snes_variant_active(), snes_variant_at(0));
  EXPECT_STREQ(snes_variant_active()->id, "base");
  EXPECT_EQ(snes_variant_find("a"), nullptr);
  EXPECT_EQ(snes_variant_at(1), nullptr);
}

// The active variant may itself be a declared one when the declared ones are cleared. The active
// pointer then has to fall back to a builtin, or to null when there is none, and not keep naming a
// removed entry.
TEST_F(variant, clearing_an_active_declared_variant) {
  struct Case {
    bool with_builtin;
    const char* active_after;  // null: none
  };
  for (Case c : {Case{true, "base"}, Case{false, nullptr}}) {
    snes_variant_reset_for_tests();
    snes_program_module_reset_for_tests();
    RtlSetSaveRoot(nullptr);
    ContentVariant d = declared("d");
    snes_variant_register_declared(&d);
    if (c.with_builtin) snes_variant_register_builtin("base", "", "", "", 0, 0, 0, 0);
    // Make the declared one active the only way there is: prepare it.
    static const Bytes image = pattern(0x8000, 3);
    // Static because the module registry keeps the pointer it is given, and the entry stays
    // registered until the next reset, after this scope has ended.
    static ProgramModule m{};
    m.id = "alt";
    m.expected_rom_size = uint32_t(image.size());
    sha256_compute(image.data(), image.size(), m.rom_sha256);
    ASSERT_EQ(snes_program_module_register(&m), 1);
    const uint8_t* out;
    size_t len;
    int owned;
    char e[160];
    testing::internal::CaptureStderr();
    // No resource key is set, so the launched image passed here serves as the source. With no
    // patch either, it reaches the module check unchanged and matches the digest computed above.
    ASSERT_EQ(snes_variant_prepare("d", 1, image.data(), image.size(), &out, &len, &owned, e, sizeof e), 1) << e;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[variant] active 'd' (module alt) profile 1 saves=saves/variants/d/p1\n");
    // A declared variant's image comes back as a heap buffer that the caller frees, unlike a
    // builtin's, which is the caller's own pointer.
    std::free(const_cast<uint8_t*>(out));
    EXPECT_STREQ(snes_variant_active()->id, "d");
    snes_variant_clear_declared();
    if (c.active_after)
      EXPECT_STREQ(snes_variant_active() ? snes_variant_active()->id : "(none)", c.active_after);
    else
      EXPECT_EQ(snes_variant_active(), nullptr);
  }
}

// The save key becomes a single folder name below the save root, so dot names, separators and
// control characters are refused. Each string is tried as an explicit key, as a declared id and as
// a builtin id, since an empty key is taken from the id.
TEST_F(variant, hostile_save_keys_are_refused) {
  const char* const bad[] = {".", "..", "../up", "a/b", "/abs", "a\\b", "a\nb", "tab\there"};
  testing::internal::CaptureStderr();
  for (const char* key : bad) {
    ContentVariant v = declared("fine");
    std::snprintf(v.save_key, sizeof v.save_key, "%s", key);
    EXPECT_EQ(snes_variant_register_declared(&v), nullptr) << key;
    ContentVariant w = declared(key);  // the id becomes the save key
    EXPECT_EQ(snes_variant_register_declared(&w), nullptr) << key;
    EXPECT_EQ(snes_variant_register_builtin(key, "", "", "", 0, 0, 0, 0), nullptr) << key;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid save key"), std::string::npos);
  // A refused registration must leave no entry behind, not even a partly filled one.
  EXPECT_EQ(snes_variant_count(), 0u);
  // An id that is not a folder name is fine with a save key that is.
  ContentVariant ok = declared("pack/variant");
  std::snprintf(ok.save_key, sizeof ok.save_key, "pack-variant");
  ContentVariant* r = snes_variant_register_declared(&ok);
  ASSERT_NE(r, nullptr);
  char buf[96];
  snes_variant_save_root(r, 2, "saves", buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/variants/pack-variant/p2");
  // A key changed behind the registry's back still never leaves the root.
  std::snprintf(r->save_key, sizeof r->save_key, "../../etc");
  snes_variant_save_root(r, 2, "saves", buf, sizeof buf);
  EXPECT_STREQ(buf, "saves");
  const uint8_t* out;
  size_t len;
  int owned;
  char e[64];
  // Module "alt" is not registered in this test and no ROM is given, yet the error names the key,
  // so the key is checked before either of those.
  EXPECT_EQ(snes_variant_prepare("pack/variant", 2, nullptr, 0, &out, &len, &owned, e, sizeof e), 0);
  EXPECT_STREQ(e, "invalid save key");
  // From saves/variants, "../../etc" would climb two levels and land in etc directly under the
  // temporary directory, which is why that path is checked.
  EXPECT_FALSE(fs::exists(dir.path + "/etc"));
  EXPECT_FALSE(fs::exists(dir.path + "/saves"));
}

TEST_F(variant, prepare_reports_each_failure_in_check_order_then_switches) {
  // Source: a headered ROM file named by the package's resource; the patch
  // writes 4 bytes; the module expects the patched image.
  Bytes body = pattern(0x8000, 9);
  // The 512 filler bytes stand in front of the real image as a copier header. The digests below
  // cover only the body, so preparation must drop the header before it hashes or patches.
  Bytes headered(512 + body.size(), 0xEE);
  std::copy(body.begin(), body.end(), headered.begin() + 512);
  std::string rom_path = dir.file("source.sfc");
  spit(rom_path, headered);
  Bytes patched = body;
  std::memcpy(&patched[0x100], "MODS", 4);
  // The record after the signature gives offset 0, 1, 0 = 0x000100 and length 0, 4 = 4, which
  // matches the memcpy into patched above.
  Bytes ips = {'P', 'A', 'T', 'C', 'H', 0, 1, 0, 0, 4, 'M', 'O', 'D', 'S', 'E', 'O', 'F'};
  std::string patch_path = dir.file("v.ips");
  spit(patch_path, ips);
  spit(dir.file("bad.ips"), Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0, 0, 0, 0, 0, 'E', 'O', 'F'});

  static ProgramModule alt{};
  alt.id = "alt";
  alt.expected_rom_size = uint32_t(patched.size());
  // The module's digest is taken over the patched image, so the unpatched body has the right size
  // but still fails the module check. The last failure row depends on this.
  sha256_compute(patched.data(), patched.size(), alt.rom_sha256);
  ASSERT_EQ(snes_program_module_register(&alt), 1);
  snes_variant_bind_game_info("alt", &g_alt_info);

  ContentVariant v = declared("bonus");
  std::snprintf(v.save_key, sizeof v.save_key, "bonus-key");
  std::snprintf(v.source_resource_key, sizeof v.source_resource_key, "rom");
  sha256_compute(body.data(), body.size(), v.source_sha256);
  v.source_sha256_present = 1;
  std::snprintf(v.patch_path, sizeof v.patch_path, "%s", patch_path.c_str());
  sha256_compute(patched.data(), patched.size(), v.patched_sha256);
  v.patched_sha256_present = 1;
  v.boot_policy.pokes[0] = {0x7E0100, 0x42};
  v.boot_policy.poke_count = 1;
  v.boot_policy.entry_pc = 0x808000;

  struct Step {
    const char* status;
    std::function<void(ContentVariant&)> arrange;
  };
  // Each row spoils a fresh copy of the good variant, or one of the fake hooks' answers, and names
  // the message expected. The last row removes both the patch and the patched digest, so that the
  // plain body gets as far as the module check.
  const Step steps[] = {
      {"enable it in Mods", [](ContentVariant&) { g_feature_enabled = 0; }},
      {"module 'gone' is not part of this build", [](ContentVariant& x) { std::snprintf(x.module_id, 64, "gone"); }},
      {"select the required ROM in Mods", [](ContentVariant&) { g_resource_path.clear(); }},
      {"ROM file not found", [&](ContentVariant&) { g_resource_path = dir.file("missing.sfc"); }},
      {"no source ROM", [](ContentVariant& x) { x.source_resource_key[0] = 0; }},
      {"ROM does not match the required image", [](ContentVariant& x) { x.source_sha256[0] ^= 1; }},
      {"patch file missing", [&](ContentVariant& x) { std::snprintf(x.patch_path, 1024, "%s", dir.file("none.ips").c_str()); }},
      {"patch is not a valid IPS or BPS file", [&](ContentVariant& x) { std::snprintf(x.patch_path, 1024, "%s", dir.file("bad.ips").c_str()); }},
      {"patched ROM does not match its declared digest", [](ContentVariant& x) { x.patched_sha256[5] ^= 1; }},
      {"image does not match module 'alt'", [](ContentVariant& x) { x.patch_path[0] = 0; x.patched_sha256_present = 0; }},
  };
  const uint8_t* out = nullptr;
  size_t len = 0;
  int owned = -1;
  char err[160];
  for (const Step& s : steps) {
    // The copy and both globals go back to good values before arrange runs, so the fault of one
    // row cannot leak into the next. Registering x under the same id then replaces the previous
    // row's entry.
    ContentVariant x = v;
    g_feature_enabled = 1;
    g_resource_path = rom_path;
    s.arrange(x);
    ASSERT_NE(snes_variant_register_declared(&x), nullptr);
    EXPECT_EQ(snes_variant_prepare("bonus", 2, nullptr, 0, &out, &len, &owned, err, sizeof err), 0) << s.status;
    EXPECT_STREQ(err, s.status);
    EXPECT_EQ(snes_variant_find("bonus")->check_result, 0);
    // A refresh reaches the same verdict.
    snes_variant_find("bonus")->check_result = 1;
    // check_result was just forced to 1, so the 0 expected below can only come from this refresh
    // and not from the failed prepare above.
    snes_variant_refresh(nullptr, 0);
    EXPECT_STREQ(snes_variant_find("bonus")->status, s.status);
    EXPECT_EQ(snes_variant_find("bonus")->check_result, 0);
  }
  // None of the failed preparations may have created a save folder.
  EXPECT_FALSE(fs::exists(dir.path + "/saves"));

  // Everything in place: the image is built, the runtime switched over.
  g_feature_enabled = 1;
  g_resource_path = rom_path;
  ASSERT_NE(snes_variant_register_declared(&v), nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_variant_prepare("bonus", 2, nullptr, 0, &out, &len, &owned, err, sizeof err), 1) << err;
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[variant] active 'bonus' (module alt) profile 2 saves=saves/variants/bonus-key/p2\n");
  EXPECT_STREQ(err, "");
  EXPECT_EQ(owned, 1);
  // The result is the 0x8000-byte body with the four patched bytes and without the 512-byte
  // header.
  EXPECT_TRUE(Bytes(out, out + len) == patched);
  std::free(const_cast<uint8_t*>(out));
  EXPECT_EQ(snes_variant_find("bonus")->check_result, 1);
  EXPECT_STREQ(RtlSaveRoot(), "saves/variants/bonus-key/p2");
  EXPECT_TRUE(fs::is_directory(dir.path + "/saves/variants/bonus-key/p2"));
  EXPECT_EQ(snes_program_module_active(), &alt);
  EXPECT_EQ(g_rtl_game_info, &g_alt_info);
  // The counter started at 0 in SetUp, so a value of 1 also shows that the ten failures above
  // never reset a session.
  EXPECT_EQ(g_session_resets, 1);
  ASSERT_NE(snes_generic_frame_driver_boot_policy(), nullptr);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->entry_pc, 0x808000u);
  EXPECT_EQ(snes_variant_active(), snes_variant_find("bonus"));
  EXPECT_EQ(snes_variant_active_profile(), 2);
  // The selection is stored under the base root, not in the variant's own folder, so it can be
  // found before any variant is chosen. It records the id "bonus", not the save key "bonus-key".
  EXPECT_EQ(slurp_file(dir.path + "/saves/variants/last-selection.txt"), "bonus\n2\n");

  // Requests that name nothing.
  EXPECT_EQ(snes_variant_prepare(nullptr, 1, nullptr, 0, &out, &len, &owned, err, sizeof err), 0);
  EXPECT_STREQ(err, "invalid variant request");
  EXPECT_EQ(snes_variant_prepare("nope", 1, nullptr, 0, &out, &len, &owned, err, sizeof err), 0);
  EXPECT_STREQ(err, "unknown variant");
}

TEST_F(variant, builtin_variants_use_the_launched_rom_and_the_base_root) {
  ContentVariant* b = snes_variant_register_builtin("base", "Base", "main", "", 0, 0, 0, 0);
  const uint8_t* out;
  size_t len;
  int owned;
  char err[64];
  EXPECT_EQ(snes_variant_prepare("base", 1, nullptr, 0, &out, &len, &owned, err, sizeof err), 0);
  EXPECT_STREQ(err, "no launched ROM");
  Bytes rom = pattern(64, 1);
  testing::internal::CaptureStderr();
  // Profile 0 is raised to 1, as the log line shows. The launched ROM is returned as it is, with
  // owned 0, so the caller must not free it through out.
  ASSERT_EQ(snes_variant_prepare("base", 0, rom.data(), rom.size(), &out, &len, &owned, err, sizeof err), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[variant] active 'base' (module default) profile 1 saves=saves\n");
  EXPECT_EQ(out, rom.data());
  EXPECT_EQ(owned, 0);
  EXPECT_STREQ(RtlSaveRoot(), "saves");
  // The driver still returns a policy record here, but with no pokes and no entry address.
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->poke_count, 0u);  // no policy
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->entry_pc, 0u);
  // Without a binding the generic frame driver's record runs it.
  EXPECT_EQ(g_rtl_game_info, snes_generic_frame_driver_game_info("Base"));

  struct Case {
    const ContentVariant* v;
    int profile;
    const char* base;
    const char* want;
  };
  ContentVariant d = declared("dv");
  ContentVariant* rd = snes_variant_register_declared(&d);
  // Profiles are held to 1 through 3, so 9 gives p3 and 0 gives p1. A builtin's first profile uses
  // the base root itself, while a declared variant gets a folder even for profile 1. An empty or
  // null base means "saves", and a null variant yields the base unchanged.
  const Case cases[] = {
      {b, 1, "saves", "saves"},
      {b, 2, "saves", "saves/variants/base/p2"},
      {b, 9, "root", "root/variants/base/p3"},
      {rd, 0, "", "saves/variants/dv/p1"},
      {rd, 1, nullptr, "saves/variants/dv/p1"},
      {nullptr, 2, "x", "x"},
  };
  for (const Case& c : cases) {
    char buf[96];
    int n = snes_variant_save_root(c.v, c.profile, c.base, buf, sizeof buf);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(n, int(std::strlen(c.want)));
  }
}

TEST_F(variant, last_selection_file) {
  snes_variant_register_builtin("bonus", "", "", "", 0, 0, 0, 0);
  fs::create_directories(dir.path + "/s/variants");
  std::string file = dir.path + "/s/variants/last-selection.txt";
  struct Case {
    const char* text;
    int result;
    const char* id;
    int profile;
  };
  // A profile outside the range falls back to 1 here, so 7 gives 1 and not 3 as save_root would.
  // An id that is not registered returns 0 but still fills both outputs; an empty id returns 0 and
  // leaves the profile untouched.
  const Case cases[] = {
      {"bonus\n7\n", 1, "bonus", 1}, {"bonus\n", 1, "bonus", 1},   {"bonus\r\n3\r\n", 1, "bonus", 3},
      {"bonus\n2", 1, "bonus", 2},   {"other\n2\n", 0, "other", 2}, {"\n2\n", 0, "", 0},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load below reads it.
    std::ofstream(file, std::ios::trunc) << c.text;
    char id[64] = "";
    int profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection("s", id, sizeof id, &profile), c.result) << c.text;
    EXPECT_STREQ(id, c.id) << c.text;
    EXPECT_EQ(profile, c.profile) << c.text;
  }
  char id[64];
  EXPECT_EQ(snes_variant_load_last_selection("s", nullptr, 0, nullptr), 0);
  EXPECT_EQ(snes_variant_load_last_selection("elsewhere", id, sizeof id, nullptr), 0);

  EXPECT_EQ(snes_variant_store_last_selection("new/root", "bonus", 3), 1);
  EXPECT_EQ(slurp_file(dir.path + "/new/root/variants/last-selection.txt"), "bonus\n3\n");
  // A null id is stored as an empty first line, which the loader answers with 0, as the last table
  // row shows.
  EXPECT_EQ(snes_variant_store_last_selection("new/root", nullptr, 1), 1);
  EXPECT_EQ(slurp_file(dir.path + "/new/root/variants/last-selection.txt"), "\n1\n");
  // Root "s" leads the store to the same path as file, so the replacement is aimed at the text
  // being guarded.
  tessera_test::expect_crash_safe_replace(
      file, "kept\n2\n", 4, [] { snes_variant_store_last_selection("s", "replacement", 1); });
  // A file the user made read-only keeps what it holds, and its mode.
  const std::string held = dir.path + "/new/root/variants/last-selection.txt";
  chmod(held.c_str(), 0444);
  // Renaming over a read-only file needs only write permission on its folder, so the store cannot
  // rely on the system to refuse. The content and mode checks below show that no new file took the
  // old one's place.
  EXPECT_EQ(snes_variant_store_last_selection("new/root", "bonus", 2), 0);
  EXPECT_EQ(slurp_file(held), "\n1\n");
  struct stat st {};
  ASSERT_EQ(stat(held.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}
