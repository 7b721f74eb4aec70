/*
 * Runs the launcher's settings load and save against real config.ini files in temporary
 * directories. The load tests start from known defaults, apply one small file and look for the
 * values that changed or were held back. The save tests hand over a before and a now state and
 * compare the resulting file text, so they cover both the rows written and the rows left alone. In
 * both directions, the game description decides which file is used and which optional rows take
 * part.
 */
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_game.h"
#include "support/test_support.h"

namespace {

// The returned struct borrows the characters of config, so the string passed in must outlive it
// and must not be modified while the struct is in use. Every optional row starts as not offered
// because the struct is zeroed; a test switches on the ones it needs.
RecompLauncherCGame snes_game(const std::string& config) {
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  g.config_path = config.c_str();
  return g;
}

// The fields set here are deliberately not zero, so a rejected row (old value kept) can be told
// from one that was reset. Everything else, such as fullscreen, the rewind fields and the player
// arrays, starts at zero or empty.
RecompLauncherCSettings base_settings() {
  RecompLauncherCSettings s{};
  s.window_scale = 2;
  s.vsync = 1;
  s.output_method = 2;
  s.volume = 80;
  std::strcpy(s.shader_path, "old.glslp");
  return s;
}

// One row of the load table: file is the complete text of config.ini, offers adjusts the game
// before the load, and check inspects the settings after it. The name only labels a failure.
struct LoadCase {
  const char* name;
  std::string file;
  std::function<void(RecompLauncherCGame&)> offers;
  std::function<void(const RecompLauncherCSettings&)> check;
};

TEST(launcher_settings, load_table) {
  std::string long_shader(600, 's');
  // The value would be a valid 5 once the padding is trimmed, so a scale that stays at 2 shows the
  // long line was dropped. The Fullscreen line after it shows that reading resumes at the next
  // real line, not in the middle of the long one.
  std::string long_line = "[Graphics]\nWindowScale = 5" + std::string(3000, ' ') + "\nFullscreen = 1\n";
  // Expected values are the stored numbers, which differ from the words in the file: for vsync,
  // false is stored as 2 and adaptive as 3, while a literal 2 in the file is refused and leaves
  // the default 1. Numeric and word rows drop a trailing comment; text rows keep it as part of the
  // value.
  const LoadCase cases[] = {
      {"adaptive word, any case, with a comment, lower-case section", "[graphics]\nVSync = AdAptive ; fast\n",
       [](RecompLauncherCGame& g) { g.vsync_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 3); }},
      {"vsync 2 is no accepted word", "[Graphics]\nVSync = 2\n", [](RecompLauncherCGame& g) { g.vsync_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 1); }},
      {"vsync 0 means off", "[Graphics]\nVSync = false\n", [](RecompLauncherCGame& g) { g.vsync_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 2); }},
      {"vsync row needs its offer", "[Graphics]\nVSync = adaptive\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.vsync, 1); }},
      {"output method digit ignored", "[Graphics]\nOutputMethod = 1\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.output_method, 2); }},
      {"output method word", "[Graphics]\nOutputMethod = sdl-software\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.output_method, 1); }},
      {"scale out of range", "[Graphics]\nWindowScale = 9\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 2); }},
      {"scale with a letter", "[Graphics]\nWindowScale = 3x\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 2); }},
      {"scale with a comment", "[Graphics]\nWindowScale = 4 # big\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 4); }},
      {"last valid line wins", "[Graphics]\nWindowScale = 3\nWindowScale = 7\nWindowScale = 0\n",
       [](RecompLauncherCGame&) {}, [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 7); }},
      {"msu dir not offered", "[Sound]\nMsu1Dir = /music\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.msu1_dir, ""); }},
      {"msu dir offered", "[Sound]\nMsu1Dir = /music\n", [](RecompLauncherCGame& g) { g.msu1_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.msu1_dir, "/music"); }},
      {"a text keeps its comment", "[Graphics]\nShader = crt.glslp ; note\n",
       [](RecompLauncherCGame& g) { g.shader_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.shader_path, "crt.glslp ; note"); }},
      {"a text longer than its field", "[Graphics]\nShader = " + long_shader + "\n",
       [](RecompLauncherCGame& g) { g.shader_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_STREQ(s.shader_path, "old.glslp"); }},
      {"a line longer than the buffer is skipped whole", long_line, [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) {
         EXPECT_EQ(s.window_scale, 2);
         EXPECT_EQ(s.fullscreen, 1);
       }},
      {"section without a closing bracket matches nothing", "[Graphics\nWindowScale = 5\n",
       [](RecompLauncherCGame&) {}, [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.window_scale, 2); }},
      {"aspect words", "[Graphics]\nDisplayAspect = squarepixels\n",
       [](RecompLauncherCGame& g) { g.display_aspect_offered = 1; },
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.display_aspect, 1); }},
      {"booleans and the rewind rows", "[Rewind]\nEnabled = TRUE\nDepth = 600\nInterval = 61\n",
       [](RecompLauncherCGame& g) { g.rewind_offered = 1; },
       [](const RecompLauncherCSettings& s) {
         EXPECT_EQ(s.rewind_enabled, 1);
         EXPECT_EQ(s.rewind_depth, 600);
         // 61 is refused, so the field keeps the zero it had before the load, while the two rows
         // above it still take effect.
         EXPECT_EQ(s.rewind_interval, 0);
       }},
      {"player rows", "[Controller]\nSourceP2 = 2\nGuidP1 = 0300abcd\n[GamepadMap]\nDeadzoneP2 = 35\n",
       [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) {
         // Player numbers in the keys count from 1 and the arrays from 0, so SourceP2 lands in
         // index 1 and GuidP1 in index 0.
         EXPECT_EQ(s.player_source[1], 2);
         EXPECT_STREQ(s.pad_guid[0], "0300abcd");
         EXPECT_EQ(s.deadzone_pct[1], 35);
       }},
      {"comment and keyless lines", "# [Graphics]\n; x\n[Sound]\nVolume\nVolume = 12 ;\n", [](RecompLauncherCGame&) {},
       [](const RecompLauncherCSettings& s) { EXPECT_EQ(s.volume, 12); }},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    tessera_test::TempDir dir;
    std::string path = dir.file("config.ini");
    tessera_test::write_text(path, c.file);
    // The game points into path, so path has to stay alive until the load is done. The offers must
    // also be applied before the load, since they decide whether a row is read.
    RecompLauncherCGame g = snes_game(path);
    c.offers(g);
    RecompLauncherCSettings s = base_settings();
    launcher_settings_load(&s, &g);
    c.check(s);
  }
}

// Splits at newlines without adding an empty entry for a final newline: "a\n\nb\n" gives "a", ""
// and "b". A last line with no newline is still returned, so comparing these lists does not show
// whether the file ends in one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(launcher_settings, save_rewrites_only_changed_rows) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  const std::string original =
      "# Settings of the game\n"
      "[General]\n"
      "SkipLauncher = 0\n"
      "Autosave = 1\n"
      "\n"
      "[Graphics]\n"
      "WindowScale = 2 ; user comment\n"
      "OutputMethod = OpenGL\n"
      "Unknown = keep me\n"
      "\n"
      "[Mystery]\n"
      "Volume = 3\n"
      "\n"
      "[Sound]\n"
      "Volume = 80\n";
  tessera_test::write_text(path, original);
  RecompLauncherCGame g = snes_game(path);
  g.vsync_offered = 1;
  RecompLauncherCSettings before = base_settings();
  // Loading first makes before agree with the file, so the edits below are the only differences
  // the save can see.
  launcher_settings_load(&before, &g);
  RecompLauncherCSettings now = before;
  now.window_scale = 3;
  now.volume = 55;
  now.vsync = 3;
  now.fullscreen = 7;  // out of range: not written
  launcher_settings_save(&now, &before, &g);

  std::vector<std::string> a = lines_of(original), b = lines_of(tessera_test::read_text(path));
  ASSERT_EQ(b.size(), a.size() + 1);  // VSync is new in [Graphics]
  std::vector<std::string> expected = a;
  // Indexes count from 0 in the original text. A rewritten row is replaced whole, so the comment
  // behind the old scale goes with it.
  expected[6] = "WindowScale = 3";
  expected[14] = "Volume = 55";
  // The new row goes after the last row of [Graphics] and before the blank line at index 9.
  // Inserting last keeps indexes 6 and 14 valid for the replacements above. The Volume under
  // [Mystery] has to stay 3, because a key is matched within its own section.
  expected.insert(expected.begin() + 9, "VSync = adaptive");
  EXPECT_EQ(b, expected);

  // Nothing changed: nothing written, not even rewritten.
  std::string kept = tessera_test::read_text(path);
  launcher_settings_save(&now, &now, &g);
  EXPECT_EQ(tessera_test::read_text(path), kept);
}

// config.ini the user made read-only: the launcher's close (PLAY) with
// several settings changed keeps the file's bytes and mode and says it is
// left as it is once, not once for each changed row.
TEST(launcher_settings, a_read_only_file_is_said_once_for_all_changed_rows) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("config.ini");
  const std::string original = "[Graphics]\nWindowScale = 2\n[Sound]\nVolume = 80\n";
  tessera_test::write_text(path, original);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  RecompLauncherCGame g = snes_game(path);
  RecompLauncherCSettings before = base_settings();
  launcher_settings_load(&before, &g);
  RecompLauncherCSettings now = before;
  // Four rows in different sections change, so a message printed per row would show up four times
  // in the captured text.
  now.window_scale = 3;
  now.volume = 55;
  now.skip_launcher = 1;
  now.player_source[0] = 2;
  launcher_ini_reset_for_tests();
  testing::internal::CaptureStderr();
  launcher_settings_save(&now, &before, &g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gantry] " + path + " is left as it is: " + path + " is read-only\n");
  EXPECT_EQ(tessera_test::read_text(path), original);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  chmod(path.c_str(), 0644);
}

// The file does not exist beforehand, so its whole content comes from this save. Changing a
// player's source to 2 also writes true for that player's pad, and changing it from 2 to 0 writes
// false. Settings that are equal in both states add no rows.
TEST(launcher_settings, gamepad_source_also_switches_the_pad) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  RecompLauncherCGame g = snes_game(path);
  RecompLauncherCSettings before = base_settings(), now = before;
  before.player_source[0] = 1;
  now.player_source[0] = 2;
  before.player_source[1] = 2;
  now.player_source[1] = 0;
  launcher_settings_save(&now, &before, &g);
  EXPECT_EQ(tessera_test::read_text(path),
            "[Controller]\nSourceP1 = 2\nSourceP2 = 0\n\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = false\n");
}

TEST(launcher_settings, text_with_line_break_is_not_written) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  RecompLauncherCGame g = snes_game(path);
  // Both rows are offered, so their absence from the file comes from the line breaks in the values
  // and not from a missing offer.
  g.shader_offered = 1;
  g.renderer_offered = 1;
  RecompLauncherCSettings before = base_settings(), now = before;
  // Written as it stands, this value would end its own row and add a [General] section with a
  // SkipLauncher row. The carriage return in the next value is refused too, while the valid GUID
  // is still saved, so one bad text does not stop the others.
  std::strcpy(now.shader_path, "a.glslp\n[General]\nSkipLauncher = 1");
  std::strcpy(now.renderer_id, "gl\r");
  std::strcpy(now.pad_guid[0], "abc");
  launcher_settings_save(&now, &before, &g);
  EXPECT_EQ(tessera_test::read_text(path), "[Controller]\nGuidP1 = abc\n");
}

TEST(launcher_settings, only_the_snes_console_has_rows) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  tessera_test::write_text(path, "[Graphics]\nWindowScale = 5\n");
  RecompLauncherCGame g = snes_game(path);
  // The system name is matched without regard to case, but as the full name: the short form "SNES"
  // used further down is not accepted.
  g.system_name = "Super Nintendo";
  EXPECT_EQ(launcher_settings_supported(&g), 1);
  RecompLauncherCSettings s = base_settings();
  launcher_settings_load(&s, &g);
  EXPECT_EQ(s.window_scale, 5);

  g.system_name = "SNES";
  EXPECT_EQ(launcher_settings_supported(&g), 0);
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  s = base_settings();
  launcher_settings_load(&s, &g);
  // The file still says 5, so keeping 2 shows that the load did nothing for an unsupported system.
  EXPECT_EQ(s.window_scale, 2);
  std::string other = dir.file("other.ini");
  g.config_path = other.c_str();
  RecompLauncherCSettings changed = s;
  changed.window_scale = 4;
  launcher_settings_save(&changed, &s, &g);
  // The scale differs between the two states, yet the save must not even create the file.
  EXPECT_FALSE(std::ifstream(other).good());
}

}  // namespace
