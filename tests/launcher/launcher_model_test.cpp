/*
 * Checks how a LauncherModel is filled from settings and a game descriptor, how it finds the ROM
 * to start with, and what a commit writes back. Tests of the settings and views build a model in
 * this process and read its fields. Tests that depend on the program's own folder use Sandbox: it
 * copies this binary and starts the copy with LM_ variables, and a constructor function makes that
 * process run child_main and exit before main is entered. The child answers through its exit
 * status, its standard error and the rom.cfg files it leaves. The netplay view tests share
 * g_calls, so each clears it before the part it counts.
 */
#include "launcher/launcher_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "util/crc32.h"
#include "util/paths.h"

namespace fs = std::filesystem;

namespace {

// An image that stands in for a ROM: a text, then zeros up to the 32 KiB
// the loader takes at the least.
std::string rom_image() {
  std::string image = "a small image that stands in for a ROM";
  image.resize(32768, '\0');
  return image;
}

// The child computes this from the same image by itself, so a test passes just the word "match" or
// some other word in LM_EXPECT_CRC, and no number.
uint32_t rom_crc() {
  const std::string image = rom_image();
  return crc32_compute(image.data(), image.size());
}

// The caller owns the model. Null settings and a null descriptor are both valid input here, and a
// null rom means that no starting path was handed over.
std::unique_ptr<LauncherModel> make_model(const RecompLauncherCSettings* s, const RecompLauncherCGame* g,
                                          const char* rom = nullptr) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), s, g, rom);
  return m;
}

// ---- Child modes: run from a copy of this binary in a temp folder, so the
// executable's own folder is one the test owns. ------------------------------

int child_main(const char* mode) {
  // Mode "start" compares the chosen medium with LM_WANT, "report" prints the launch state, and
  // any other mode commits. Status 0 means the run went through, 1 that the medium was not the
  // wanted one.
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  uint32_t crc = rom_crc();
  if (const char* v = std::getenv("LM_EXPECT_CRC")) {
    g.has_expected_crc32 = 1;
    // Flipping the lowest bit gives a checksum that is certain to differ from the image's own.
    // With the variable unset, has_expected_crc32 stays 0 and there is nothing to compare with.
    g.expected_crc32 = std::strcmp(v, "match") == 0 ? crc : crc ^ 1;
  }
  if (const char* side = std::getenv("LM_SIDECAR")) g.rom_sidecar_name = side;
  // A run that keeps the user's files in its working folder: "config" for a
  // --config run, "unwritable" for one that cannot write beside the program.
  if (const char* files = std::getenv("LM_USER_FILES"))
    tessera_set_user_files_in_working_dir(1, std::strcmp(files, "unwritable") == 0);
  auto m = std::make_unique<LauncherModel>();
  // The starting medium is picked in here, so the descriptor and the choice of the user-files
  // folder have to be complete before this call. An unset LM_ROM_ARG arrives as a null pointer,
  // which is the run without an argument.
  launcher_model_init(m.get(), nullptr, &g, std::getenv("LM_ROM_ARG"));
  if (std::strcmp(mode, "start") == 0) {
    const char* want = std::getenv("LM_WANT");
    // An unset LM_WANT counts as the empty path, so the check then passes when no medium was
    // found.
    if (std::strcmp(m->rom_path, want ? want : "") != 0) {
      std::fprintf(stderr, "medium %s, wanted %s\n", m->rom_path, want ? want : "");
      return 1;
    }
    return 0;
  }
  if (std::strcmp(mode, "report") == 0) {
    // Standard error is what Sandbox::run hands back to the test. The test searches for this exact
    // text with its line end, so the format here and the search string there must change together.
    std::fprintf(stderr, "launch=%d report=%s\n", launcher_model_can_launch(m.get()), m->rom_report);
    return 0;
  }
  // The null pointer means no settings are wanted back. What the parent looks at afterwards is
  // whether rom.cfg was written.
  launcher_model_commit(m.get(), nullptr);
  return 0;
}

// Runs before main, so a child never gets as far as running the tests again; without LM_CHILD_MODE
// it does nothing. _Exit skips exit handlers and does not flush stdio, which is enough here
// because the child reports on standard error, which is unbuffered.
__attribute__((constructor)) void maybe_child() {
  if (const char* mode = std::getenv("LM_CHILD_MODE")) std::_Exit(child_main(mode));
}

// A temp folder with "bin" for the copied program and "work" as its working folder. Keeping the
// two apart lets a test tell a rom.cfg in the working folder from one beside the program.
struct Sandbox {
  tessera_test::TempDir tmp;
  std::string bin_dir, work_dir, exe;
  Sandbox() {
    bin_dir = tmp.file("bin");
    work_dir = tmp.file("work");
    fs::create_directories(bin_dir);
    fs::create_directories(work_dir);
    exe = bin_dir + "/launcher_model_copy";
    // This path is a link to the running binary, and copy_file follows it and copies the contents.
    // A symbolic link in "bin" would not do, since the system would resolve the child's executable
    // back to the original folder.
    fs::copy_file("/proc/self/exe", exe);
    fs::permissions(exe, fs::perms::owner_all);
  }
  // Runs the copy in the work folder with the given variables; its status.
  int run(const char* mode, const std::vector<std::pair<std::string, std::string>>& vars, std::string* err) {
    // The result is the child's own exit status, with -1 for a timeout and -2 for an end by a
    // signal. Status 90 means the working folder could not be entered and 91 that the copy could
    // not be started, so a failed expectation shows which step broke.
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          if (chdir(work_dir.c_str()) != 0) std::_Exit(90);
          // Set on the child's side, so the variables of one run do not reach the test process or
          // the next run.
          for (auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
          setenv("LM_CHILD_MODE", mode, 1);
          // LM_CHILD_MODE has to be in the environment by now, because the copy reads it before
          // its main. execl returns only when it fails, and then the next line ends the child.
          execl(exe.c_str(), exe.c_str(), (char*)nullptr);
          std::_Exit(91);
        },
        120);
    *err = r.err;
    return r.timed_out ? -1 : (WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -2);
  }
};

// The name is matched whatever its case. An offered renderer turns "SNES" into the psx profile,
// and an offered BIOS does the same for an empty name, but "genesis" with a renderer stays
// genesis. A null name without either of them gives snes.
TEST(launcher_model, profile_table) {
  struct Case {
    const char* name;
    int32_t renderer_offered, bios_offered;
    const char* key;
  };
  const Case cases[] = {
      {"super nintendo", 0, 0, "snes"}, {"SNES", 0, 0, "snes"},          {"SNES", 1, 0, "psx"},
      {nullptr, 0, 0, "snes"},          {"", 0, 1, "psx"},               {"Sega Genesis", 0, 0, "genesis"},
      {"genesis", 1, 0, "genesis"},     {"famicom disk system", 0, 0, "nes"}, {"Nintendo", 0, 0, "nes"},
      {"game boy", 0, 0, "gb"},         {"Game Boy Color", 0, 0, "gbc"}, {"PlayStation", 0, 0, "psx"},
      {"master system", 0, 0, "smsgg"}, {"Virtual Boy", 0, 0, "vb"},     {"nintendo ds", 0, 0, "nds"},
      {"NINTENDO 64", 0, 0, "n64"},     {"GAME BOY ADVANCE", 0, 0, "gba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    RecompLauncherCGame g{};
    g.system_name = c.name;
    g.renderer_offered = c.renderer_offered;
    g.bios_offered = c.bios_offered;
    auto m = make_model(nullptr, &g);
    ASSERT_NE(m->profile, nullptr);
    EXPECT_STREQ(m->profile->key, c.key);
  }
  // Without a descriptor the model points at the SNES profile object itself, hence the comparison
  // of addresses and not of keys.
  auto m = make_model(nullptr, nullptr);
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->media_noun, "ROM");
  EXPECT_EQ(m->player_count, 2);
}

// Zero counts as not set and gives 2 players, whereas a negative count is raised to 1.
TEST(launcher_model, player_count) {
  struct Case {
    const char* system;
    int32_t players;
    int want;
  };
  // 12 players clamp to 8; the snes profile then caps at its 2 players.
  const Case cases[] = {{"PLAYSTATION", 0, 2},    {"PLAYSTATION", 12, 8}, {"PLAYSTATION", -3, 1},
                        {"SUPER NINTENDO", 12, 2}, {"SUPER NINTENDO", 1, 1}};
  // The descriptor is made anew for each case, so the count is the one thing that differs between
  // cases of the same system.
  for (const Case& c : cases) {
    RecompLauncherCGame g{};
    g.system_name = c.system;
    g.player_count = c.players;
    EXPECT_EQ(make_model(nullptr, &g)->player_count, c.want) << c.system << " " << c.players;
  }
}

// Only the system name is filled in, so every value checked here is the model's answer to a zero
// or null field. The fast-forward range becomes 2 to 2, which leaves 2 as the single speed, and -1
// stands for no default assist.
TEST(launcher_model, descriptor_defaults) {
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  auto m = make_model(nullptr, &g);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->subtitle, "");
  EXPECT_STREQ(m->media_noun, "ROM");
  char headline[64];
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "No ROM loaded");
  EXPECT_EQ(m->assist_default_index, -1);
  EXPECT_EQ(m->fast_forward_min, 2);
  EXPECT_EQ(m->fast_forward_max, 2);
  EXPECT_EQ(m->settings.fast_forward_speed, 2);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->action, 0);
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[1][0], "(unbound)");
}

// One row of a normalisation test: setup changes the descriptor and the settings before the model
// is built, and check looks at the settings the model holds afterwards.
struct NormCase {
  const char* name;
  std::function<void(RecompLauncherCGame&, RecompLauncherCSettings&)> setup;
  std::function<void(const RecompLauncherCSettings&)> check;
};

// Each case gets a fresh descriptor and fresh settings, so rows don't influence each other and may
// stand in any order.
void run_norm_cases(const std::vector<NormCase>& cases) {
  for (const NormCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecompLauncherCGame g{};
    g.system_name = "SUPER NINTENDO";
    RecompLauncherCSettings s{};
    // These come before setup so that a case can override one and leave the other: the case "16"
    // changes the interval alone and keeps a depth of 100.
    s.rewind_depth = 100;
    s.rewind_interval = 4;
    c.setup(g, s);
    auto m = make_model(&s, &g);
    // The check has to read the model's copy. The settings passed in are taken through a pointer
    // to const and still hold the raw values.
    c.check(m->settings);
  }
}

// The depth is not clamped to a range: 120 is replaced by 50, while the larger 200 is kept. For
// the interval, 16 and 30 both become 15, and 12 stays.
TEST(launcher_model, normalise_rewind) {
  run_norm_cases({
      {"120 and 30", [](auto&, auto& s) { s.rewind_depth = 120; s.rewind_interval = 30; },
       [](auto& s) { EXPECT_EQ(s.rewind_depth, 50); EXPECT_EQ(s.rewind_interval, 15); }},
      {"16", [](auto&, auto& s) { s.rewind_interval = 16; }, [](auto& s) { EXPECT_EQ(s.rewind_interval, 15); }},
      {"kept", [](auto&, auto& s) { s.rewind_depth = 200; s.rewind_interval = 12; },
       [](auto& s) { EXPECT_EQ(s.rewind_depth, 200); EXPECT_EQ(s.rewind_interval, 12); }},
  });
}

// The limits of 0 and 4 apply when the game offers run-ahead. Otherwise a stored 9 is left as it
// is, so a game without the feature does not change the user's value.
TEST(launcher_model, normalise_run_ahead) {
  run_norm_cases({
      {"offered", [](auto& g, auto& s) { g.run_ahead_offered = 1; s.run_ahead = 9; },
       [](auto& s) { EXPECT_EQ(s.run_ahead, 4); }},
      {"not offered", [](auto&, auto& s) { s.run_ahead = 9; }, [](auto& s) { EXPECT_EQ(s.run_ahead, 9); }},
      {"negative", [](auto& g, auto& s) { g.run_ahead_offered = 1; s.run_ahead = -1; },
       [](auto& s) { EXPECT_EQ(s.run_ahead, 0); }},
  });
}

TEST(launcher_model, normalise_aspect_mask) {
  // The value is an index: 0 for 4:3, 1 for 16:9, 2 for 21:9. One that the mask leaves out falls
  // to the next lower one on offer: mask 2 turns 2 into 1, and mask 4 turns 1 into 0, not up to 2.
  // Mask 0 restricts nothing, while mask 8 has neither known bit and leaves just 4:3. Out-of-range
  // values are brought in first, so 9 under mask 6 ends at 2 and -4 at 0.
  struct Case {
    int32_t mask, value, want;
  };
  // bit 1: 16:9, bit 2: 21:9; 4:3 always.
  const Case cases[] = {{4, 1, 0}, {4, 2, 2}, {2, 2, 1}, {2, 1, 1}, {6, 2, 2}, {0, 2, 2},
                        {8, 2, 0}, {6, 9, 2}, {6, -4, 0}};
  for (const Case& c : cases) {
    RecompLauncherCGame g{};
    g.system_name = "SUPER NINTENDO";
    g.aspect_mask = c.mask;
    RecompLauncherCSettings s{};
    s.display_aspect = c.value;
    EXPECT_EQ(make_model(&s, &g)->settings.display_aspect, c.want) << "mask " << c.mask << " value " << c.value;
  }
  // With labels of its own the game sets the range by their number: three labels make 2 the
  // highest index, so 5 becomes 2.
  const char* labels[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
  RecompLauncherCGame g{};
  g.aspect_labels = labels;
  g.aspect_count = 3;
  RecompLauncherCSettings s{};
  s.display_aspect = 5;
  EXPECT_EQ(make_model(&s, &g)->settings.display_aspect, 2);
}

// With steps on, both players share the first player's value: 37 goes down to 35 and the second
// player's 90 is overwritten with it. Without steps the two values stay separate and unrounded.
TEST(launcher_model, normalise_deadzone_steps) {
  run_norm_cases({
      {"37 steps down", [](auto& g, auto& s) { g.deadzone_steps = 1; s.deadzone_pct[0] = 37; s.deadzone_pct[1] = 90; },
       [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 35); EXPECT_EQ(s.deadzone_pct[1], 35); }},
      {"80 caps at 50", [](auto& g, auto& s) { g.deadzone_steps = 1; s.deadzone_pct[0] = 80; },
       [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 50); EXPECT_EQ(s.deadzone_pct[1], 50); }},
      {"without steps", [](auto&, auto& s) { s.deadzone_pct[0] = 37; s.deadzone_pct[1] = 90; },
       [](auto& s) { EXPECT_EQ(s.deadzone_pct[0], 37); EXPECT_EQ(s.deadzone_pct[1], 90); }},
  });
}

// A mouse sensitivity of 0 is read as a mouse block that was never set, so all its fields get
// defaults. Any other value is just limited, as 0.9 to 0.5. For the gyro a negative value means
// unset and gives 1.0, and 9 is limited to 4.0.
TEST(launcher_model, normalise_mouse_and_gyro) {
  run_norm_cases({
      {"mouse block reset",
       [](auto& g, auto& s) { g.mouse_offered = 1; s.player_source[0] = 2; s.mouse_sensitivity = 0; },
       [](auto& s) {
         // The reset reaches the player source as well: the 2 from setup becomes 1. In the clamped
         // case below, the same 2 is kept.
         EXPECT_EQ(s.player_source[0], 1);
         EXPECT_EQ(s.mouse_aiming, 1);
         EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.06f);
         EXPECT_EQ(s.mouse_invert_x, 0);
         EXPECT_EQ(s.mouse_invert_y, 1);
         EXPECT_EQ(s.mouse_bind[0], 0);
         EXPECT_EQ(s.mouse_bind[1], 2);
         EXPECT_EQ(s.mouse_bind[2], -1);
       }},
      {"mouse clamped", [](auto& g, auto& s) { g.mouse_offered = 1; s.mouse_sensitivity = 0.9f; s.player_source[0] = 2; },
       [](auto& s) { EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.5f); EXPECT_EQ(s.player_source[0], 2); }},
      {"mouse not offered", [](auto&, auto& s) { s.mouse_sensitivity = 0; },
       [](auto& s) { EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.0f); }},
      {"gyro unset", [](auto& g, auto& s) { g.gyro_offered = 1; s.gyro_sensitivity = -1; },
       [](auto& s) { EXPECT_FLOAT_EQ(s.gyro_sensitivity, 1.0f); }},
      {"gyro clamped", [](auto& g, auto& s) { g.gyro_offered = 1; s.gyro_sensitivity = 9; },
       [](auto& s) { EXPECT_FLOAT_EQ(s.gyro_sensitivity, 4.0f); }},
  });
}

TEST(launcher_model, normalise_other_fields) {
  run_norm_cases({
      {"session cleared, patch results emptied",
       [](auto&, auto& s) {
         // This session flag and the two patch strings after it are results, not choices, so they
         // must not survive from stored settings into a new run.
         s.netplay_session.settled = 1;
         std::strcpy(s.patched_rom_sha1, "abc");
         std::strcpy(s.patch_source_path, "x");
         s.rom_patch_enabled = 1;
         std::strcpy(s.rom_patch_path, "p.ips");
       },
       [](auto& s) {
         EXPECT_EQ(s.netplay_session.settled, 0);
         EXPECT_STREQ(s.patched_rom_sha1, "");
         EXPECT_STREQ(s.patch_source_path, "");
         EXPECT_EQ(s.rom_patch_enabled, 0);  // not offered
         EXPECT_STREQ(s.rom_patch_path, "");
       }},
      {"vsync and frame blend", [](auto& g, auto& s) { g.vsync_offered = g.frame_blend_offered = 1; s.vsync = 7; s.frame_blend = 5; },
       [](auto& s) { EXPECT_EQ(s.vsync, 1); EXPECT_EQ(s.frame_blend, 1); }},
      {"sharp fractional only without linear",
       [](auto& g, auto& s) { g.sharp_fractional_offered = 1; s.linear_filtering = 3; s.sharp_fractional = 1; },
       [](auto& s) { EXPECT_EQ(s.linear_filtering, 1); EXPECT_EQ(s.sharp_fractional, 0); }},
      {"memory cards", [](auto&, auto& s) { s.memcard_inserted[0] = -1; s.memcard_inserted[1] = 7; },
       [](auto& s) { EXPECT_EQ(s.memcard_inserted[0], 0); EXPECT_EQ(s.memcard_inserted[1], 1); }},
  });
}

TEST(launcher_model, starting_medium) {
  // The steps below share this sandbox and build on the rom.cfg files left by the ones before, so
  // they can't be reordered freely.
  Sandbox box;
  // Both files hold the same image, so what tells them apart in the checks is the path.
  std::string rom = box.tmp.file("game.sfc"), other = box.tmp.file("other.sfc");
  tessera_test::write_text(rom, rom_image());
  tessera_test::write_text(other, rom_image());
  std::string err;
  std::string missing = box.tmp.file("gone.sfc");

  // A readable argument wins.
  tessera_test::write_text(box.work_dir + "/rom.cfg", other + "\n");
  EXPECT_EQ(box.run("start", {{"LM_ROM_ARG", rom}, {"LM_WANT", rom}}, &err), 0) << err;
  // An argument that cannot be read stays, whatever rom.cfg holds: the card
  // names it with the reason, and PLAY never starts a ROM nobody named.
  EXPECT_EQ(box.run("start", {{"LM_ROM_ARG", missing}, {"LM_WANT", missing}}, &err), 0) << err;
  // The temp folder itself is the argument here: it exists, but a folder can't be read as a ROM,
  // so it stays selected just like a missing file.
  EXPECT_EQ(box.run("start", {{"LM_ROM_ARG", box.tmp.path}, {"LM_WANT", box.tmp.path}}, &err), 0) << err;
  // ./rom.cfg naming a missing file: the executable folder's rom.cfg next.
  tessera_test::write_text(box.work_dir + "/rom.cfg", missing + "\r\n");
  tessera_test::write_text(box.bin_dir + "/rom.cfg", rom + "\n");
  // No argument is given in this run, so the search goes through the rom.cfg files.
  EXPECT_EQ(box.run("start", {{"LM_WANT", rom}}, &err), 0) << err;
  // Nothing readable anywhere: the argument as it was.
  fs::remove(box.bin_dir + "/rom.cfg");
  EXPECT_EQ(box.run("start", {{"LM_ROM_ARG", missing}, {"LM_WANT", missing}}, &err), 0) << err;
  // A sidecar of the game's own name falls back to rom.cfg, then disc.cfg.
  fs::remove(box.work_dir + "/rom.cfg");
  tessera_test::write_text(box.work_dir + "/disc.cfg", other + "\n");
  // game.cfg does not exist yet and rom.cfg is gone from both folders, which leaves disc.cfg as
  // the one that can name a ROM.
  EXPECT_EQ(box.run("start", {{"LM_SIDECAR", "game.cfg"}, {"LM_WANT", other}}, &err), 0) << err;
  tessera_test::write_text(box.work_dir + "/rom.cfg", rom + "\n");
  // disc.cfg still names the other file, so getting this one shows that rom.cfg is asked first.
  EXPECT_EQ(box.run("start", {{"LM_SIDECAR", "game.cfg"}, {"LM_WANT", rom}}, &err), 0) << err;
  tessera_test::write_text(box.work_dir + "/game.cfg", other + "\n");
  // Now all three files exist, and the game's own sidecar comes before the rom.cfg that names a
  // different ROM.
  EXPECT_EQ(box.run("start", {{"LM_SIDECAR", "game.cfg"}, {"LM_WANT", other}}, &err), 0) << err;
}

// A run that keeps the user's files in its working folder: a --config run
// never looks beside the program; one that cannot write there still starts
// from the rom.cfg lying there until the working folder has its own, and
// remembers a ROM in the working folder alone.
TEST(launcher_model, rom_cfg_beside_the_program_in_a_run_that_keeps_files_in_the_working_folder) {
  // Two ROMs with different names show which rom.cfg was read: "beside" is named next to the
  // program, "own" in the working folder.
  Sandbox box;
  const std::string beside_rom = box.tmp.file("beside.sfc"), own_rom = box.tmp.file("own.sfc");
  for (const std::string& rom : {beside_rom, own_rom}) tessera_test::write_text(rom, rom_image());
  const std::string here = box.work_dir + "/rom.cfg", beside = box.bin_dir + "/rom.cfg";
  tessera_test::write_text(beside, beside_rom + "\n");
  std::string err;
  // The empty wanted path means no medium at all, even though a readable ROM is named beside the
  // program.
  EXPECT_EQ(box.run("start", {{"LM_USER_FILES", "config"}, {"LM_WANT", ""}}, &err), 0) << err;
  EXPECT_EQ(box.run("start", {{"LM_USER_FILES", "unwritable"}, {"LM_WANT", beside_rom}}, &err), 0) << err;
  tessera_test::write_text(here, own_rom + "\n");
  EXPECT_EQ(box.run("start", {{"LM_USER_FILES", "unwritable"}, {"LM_WANT", own_rom}}, &err), 0) << err;

  // Removed so that the file checked below can only be the one written by this commit.
  fs::remove(here);
  EXPECT_EQ(box.run("commit", {{"LM_USER_FILES", "unwritable"}, {"LM_ROM_ARG", own_rom}}, &err), 0) << err;
  // The commit stores the absolute path. Passing the expected path through realpath keeps the
  // comparison right when the temp folder lies behind a symbolic link.
  char absolute[PATH_MAX];
  ASSERT_NE(realpath(own_rom.c_str(), absolute), nullptr);
  EXPECT_EQ(tessera_test::read_text(here), std::string(absolute) + "\n");
  // The file beside the program was usable as a source earlier, but must keep its old text after
  // the commit.
  EXPECT_EQ(tessera_test::read_text(beside), beside_rom + "\n");
}

TEST(launcher_model, commit_remembers_only_a_verified_rom) {
  Sandbox box;
  std::string rom = box.work_dir + "/game.sfc";
  tessera_test::write_text(rom, rom_image());
  char absolute[PATH_MAX];
  ASSERT_NE(realpath(rom.c_str(), absolute), nullptr);
  // The argument below is the bare name "game.sfc", relative to the working folder. What is
  // remembered is the full path, so that a later run from another folder still finds the ROM.
  std::string want = std::string(absolute) + "\n";
  std::string here = box.work_dir + "/rom.cfg", beside = box.bin_dir + "/rom.cfg", err;

  // The checksum does not match, so neither place may get a rom.cfg.
  EXPECT_EQ(box.run("commit", {{"LM_ROM_ARG", "game.sfc"}, {"LM_EXPECT_CRC", "other"}}, &err), 0) << err;
  EXPECT_FALSE(fs::exists(here));
  EXPECT_FALSE(fs::exists(beside));

  EXPECT_EQ(box.run("commit", {{"LM_ROM_ARG", "game.sfc"}, {"LM_EXPECT_CRC", "match"}}, &err), 0) << err;
  EXPECT_EQ(tessera_test::read_text(here), want);
  EXPECT_EQ(tessera_test::read_text(beside), want);

  // Without this the files of the matching run would still be there, and the last run would pass
  // without writing anything.
  fs::remove(here);
  fs::remove(beside);
  EXPECT_EQ(box.run("commit", {{"LM_ROM_ARG", "game.sfc"}}, &err), 0) << err;  // nothing to check against
  EXPECT_EQ(tessera_test::read_text(here), want);
  EXPECT_EQ(tessera_test::read_text(beside), want);
}

// Neither a ROM the loader refuses nor a path rom.cfg would give back cut
// (one with a line break) is remembered: rom.cfg keeps what it had.
TEST(launcher_model, commit_remembers_only_what_can_be_played_again) {
  Sandbox box;
  tessera_test::write_text(box.work_dir + "/tiny.sfc", std::string(100, 'x'));
  tessera_test::write_text(box.work_dir + "/two\nlines.sfc", rom_image());
  // The kept path does not need to exist. It is just a text that would be noticed if a commit
  // replaced or emptied the file.
  const std::string here = box.work_dir + "/rom.cfg", beside = box.bin_dir + "/rom.cfg", kept = "/kept/rom.sfc\n";
  for (const char* rom : {"tiny.sfc", "two\nlines.sfc"}) {
    SCOPED_TRACE(rom);
    // Written again for each ROM, so the second round does not depend on what the first one left.
    tessera_test::write_text(here, kept);
    tessera_test::write_text(beside, kept);
    std::string err;
    EXPECT_EQ(box.run("commit", {{"LM_ROM_ARG", rom}}, &err), 0) << err;
    EXPECT_EQ(tessera_test::read_text(here), kept);
    EXPECT_EQ(tessera_test::read_text(beside), kept);
  }
}

// A ROM the loader refuses holds PLAY back with the loader's reason; when
// rom.cfg named it (read by the launcher itself, or handed over by the host
// as the path to start with), the report says where it came from.
TEST(launcher_model, a_remembered_rom_that_cannot_be_played) {
  Sandbox box;
  const std::string tiny = box.tmp.file("tiny.sfc"), gone = box.tmp.file("gone.sfc"), good = box.tmp.file("good.sfc");
  tessera_test::write_text(tiny, std::string(100, 'x'));
  tessera_test::write_text(good, rom_image());
  // The 100 in this text is the size of the tiny file written above; the two have to change
  // together.
  const std::string refused = "This file cannot be played: ROM too small (100 bytes).";
  // Starts with a space because it is appended directly to the loader's reason.
  const std::string from_cfg = " rom.cfg remembered this ROM from an earlier run; choose another one.";
  // rom_cfg is what the working folder's rom.cfg names, and arg is the path handed over, empty for
  // none. In "chosen otherwise" the two differ, so the report carries the reason without the
  // remark about rom.cfg.
  const struct Case {
    const char* name;
    std::string rom_cfg, arg, report;
    int launch;
  } cases[] = {
      {"read from rom.cfg", tiny, "", refused + from_cfg, 0},
      {"handed over from rom.cfg", tiny, tiny, refused + from_cfg, 0},
      {"chosen otherwise", good, tiny, refused, 0},
      {"remembered and gone", gone, gone, "This file could not be opened. It may have been moved or deleted." + from_cfg,
       0},
      {"remembered and a folder", box.tmp.path, box.tmp.path, "This is a folder, not a ROM file." + from_cfg, 0},
      {"remembered and playable", good, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessera_test::write_text(box.work_dir + "/rom.cfg", c.rom_cfg + "\n");
    std::string err;
    std::vector<std::pair<std::string, std::string>> vars;
    // An empty argument is left out altogether, so the child sees a null path and reads rom.cfg
    // itself.
    if (!c.arg.empty()) vars.push_back({"LM_ROM_ARG", c.arg});
    EXPECT_EQ(box.run("report", vars, &err), 0) << err;
    // The line end is part of the search. Without it, a report that wrongly went on with the
    // rom.cfg remark would still match the bare reason.
    EXPECT_NE(err.find("launch=" + std::to_string(c.launch) + " report=" + c.report + "\n"), std::string::npos) << err;
  }
}

TEST(launcher_model, commit_copies_settings_back) {
  RecompLauncherCSettings s{};
  s.volume = 40;
  auto m = make_model(&s, nullptr);
  // Changed after the model was built, as the user would do it in the launcher. The commit has to
  // deliver this 70 and not the 40 it started from.
  m->settings.volume = 70;
  RecompLauncherCSettings out{};
  launcher_model_commit(m.get(), &out);  // no medium: no sidecar written
  EXPECT_EQ(out.volume, 70);
}

// Slot 1 counts calls that announce a netplay view, slot 0 those that announce leaving it. The
// callback gets no context pointer, so the counters have to be global.
int g_calls[2];
void view_changed(int active) { g_calls[active ? 1 : 0]++; }

TEST(launcher_model, set_view_tells_netplay_once) {
  RecompLauncherCNetplayCallbacks np{};
  RecompLauncherCGame g{};
  g.netplay_offered = 1;
  g.netplay = &np;
  g.netplay_view_changed = view_changed;
  auto m = make_model(nullptr, &g);
  // Cleared after the model is built, so calls made during start-up would not be counted here.
  g_calls[0] = g_calls[1] = 0;
  // Views 7 and 3 both belong to netplay, so moving between them makes no second call. Going to 0
  // leaves netplay and gives the one call with 0.
  launcher_model_set_view(m.get(), 7);
  launcher_model_set_view(m.get(), 3);
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(g_calls[1], 1);
  EXPECT_EQ(g_calls[0], 1);
  // There is no view 10, so the request is ignored and the view stays at 0.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 0);
  launcher_model_set_view(m.get(), 1);  // not a netplay view
  EXPECT_EQ(g_calls[1], 1);
  EXPECT_EQ(m->view, 1);
}

const char* layer_name(void*) { return "Ada"; }
int connects(void*) { return 1; }
int rollback_off(void*, int) { return 0; }

TEST(launcher_model, netplay_start_up) {
  RecompLauncherCNetplayCallbacks np{};
  np.get_player_name = layer_name;
  np.connect = connects;
  np.rollback_supported = rollback_off;
  RecompLauncherCGame g{};
  g.netplay_offered = 1;
  g.netplay = &np;
  g.netplay_autostart = 1;
  g.netplay_default_name = "Guest";
  g.netplay_view_changed = view_changed;
  g.netplay_view_size_count = 40;
  const char* sizes[] = {"1x", "2x"};
  g.netplay_view_sizes = sizes;
  RecompLauncherCSettings s{};
  s.netplay_view_size = 20;
  // Cleared before the model is built, unlike in the test above, because autostart enters the
  // netplay view during initialisation and that call is the one counted.
  g_calls[0] = g_calls[1] = 0;
  auto m = make_model(&s, &g);
  // The settings bring no name, so the one from the netplay layer is taken, and the lobby title is
  // made from it. The descriptor's default name shows up in netplay_autostart_name instead.
  EXPECT_STREQ(m->settings.netplay_name, "Ada");
  EXPECT_STREQ(m->lobby_title, "Ada's Lobby");
  EXPECT_STREQ(m->lobby_host_port, "7777");
  EXPECT_STREQ(m->lobby_public_address, "Detecting...");
  EXPECT_EQ(m->lobby_rollback_enabled, 0);
  EXPECT_EQ(m->netplay_view_size_count, 16);
  // The stored index 20 lies beyond the 16 sizes kept and goes back to 0, not to the last one.
  EXPECT_EQ(m->settings.netplay_view_size, 0);
  EXPECT_EQ(m->view, 3);
  EXPECT_EQ(m->lobby_flag, 1);
  EXPECT_EQ(g_calls[1], 1);
  EXPECT_STREQ(m->netplay_autostart_name, "Guest");
  EXPECT_EQ(m->lobby_room_size, 6);

  // Without the table the same descriptor starts on the dashboard.
  g.netplay = nullptr;
  // netplay_offered and netplay_autostart are still 1, so the offer alone is not enough: without
  // the callback table netplay counts as unavailable.
  m = make_model(&s, &g);
  EXPECT_EQ(m->view, 0);
  EXPECT_EQ(m->netplay_available, 0);
  EXPECT_EQ(m->netplay_view_size_count, 0);
}

int twelve(void*, int) { return 12; }

// A room has at least 2 places, even for a game with one player or without a model. The callback's
// answer goes before the game's own 6 players, but 12 is cut to 8.
TEST(launcher_model, room_size) {
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  g.player_count = 1;
  EXPECT_EQ(launcher_model_netplay_room_max_players(make_model(nullptr, &g).get(), 1), 2);
  EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 1), 2);
  RecompLauncherCNetplayCallbacks np{};
  np.room_max_players = twelve;
  RecompLauncherCGame psx{};
  psx.system_name = "PLAYSTATION";
  psx.player_count = 6;
  psx.netplay_offered = 1;
  psx.netplay = &np;
  auto m = make_model(nullptr, &psx);
  EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), 8);
  EXPECT_EQ(m->room_max_players, 8);
}

// The result is the smaller of the game's pak ports and the players that can be connected. Without
// multitap that is 2 of 3; with it, 4 players are possible and all 3 ports count.
TEST(launcher_model, pak_ports) {
  RecompLauncherCGame g{};
  g.system_name = "PLAYSTATION";
  g.player_count = 4;
  auto m = make_model(nullptr, &g);
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 0);  // no pak ports, no count
  g.pak_port_count = 3;
  m = make_model(nullptr, &g);
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 2);  // psx without multitap: 2 players
  // Changed on the finished model, so the count must be worked out from the current settings at
  // each call and not stored at initialisation.
  m->settings.multitap = 1;
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 3);
  EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
}

}  // namespace
