// The launcher from the host's one call to its window closing, driven by a
// ZIR_SCRIPT, in a child process per run (SDL and the process environment
// stay the child's own).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_window.h"
#include "mods/mod_provider.h"
#include "support/test_support.h"
#include "util/sha.h"

using tessera_test::read_text;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

constexpr int kExitSessionKept = 40;

// Where the game card's save row puts Import and Clear in the default window
// (1100 by 880) for a save named "save.srm", in the font the tests run with.
constexpr const char* kImportAt = "265,703";
constexpr const char* kClearAt = "357,703";
constexpr int kImportLeft = 225;
constexpr int kButtonRow = 703;

struct LauncherRun {
  int result = -1;  // the launcher's result, or kExitSessionKept
  std::string err;
};

// Every run fails its test on a Dear ImGui error or warning, which the
// launcher reports on standard error.
void expect_no_imgui_error(const std::string& err) {
  EXPECT_EQ(err.find("Dear ImGui"), std::string::npos) << err;
}

// What a run may change: the settings the host hands over, the display
// scale (ZIR_FORCE_SCALE, when not empty) and the battery-save path.
struct RunOptions {
  std::function<void(RecompLauncherCSettings&)> edit;
  std::string scale;
  std::string sram_path;
  const char* system_name = "SUPER NINTENDO";
  // A ROM file chosen at the start, which the descriptor names as the
  // game's dump (its save is `sram_path`); none when empty.
  std::string game_rom;
};

// Runs the launcher for the descriptor of a SNES game whose configuration
// lives in `dir`.
LauncherRun run_launcher(const TempDir& dir, const std::string& script, bool with_config = true,
                         const RunOptions& options = {}) {
  auto r = tessera_test::run_child(
      [&] {
        launcher_test::use_test_video_driver();
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        setenv("ZIR_SCRIPT", script.c_str(), 1);
        setenv("ZIR_TEST_HIDDEN", "1", 1);
        setenv("ZIR_FORCE_USABLE_BOUNDS", "1920x1080", 1);
        if (!options.scale.empty()) setenv("ZIR_FORCE_SCALE", options.scale.c_str(), 1);
        const std::string config = dir.file("config.ini");
        const std::string art = dir.file("box.png");
        RecompLauncherCGame game{};
        game.title = "Kestrelix";
        game.system_name = options.system_name;
        game.config_path = with_config ? config.c_str() : nullptr;
        game.box_art_path = art.c_str();
        game.icon_path = art.c_str();
        if (!options.sram_path.empty()) game.sram_path = options.sram_path.c_str();
        uint8_t dump[1][32];
        if (!options.game_rom.empty()) {
          // The ROM is remembered in "rom.cfg" beside the executable: beside
          // a stand-in AppImage in the test folder, not in the build.
          setenv("APPIMAGE", dir.file("Tessera.AppImage").c_str(), 1);
          const std::string image = read_text(options.game_rom);
          sha256_compute(reinterpret_cast<const uint8_t*>(image.data()), image.size(), dump[0]);
          game.expected_sha256 = dump;
          game.expected_sha256_count = 1;
        }
        auto settings = std::make_unique<RecompLauncherCSettings>();
        std::memset(settings.get(), 0, sizeof *settings);
        settings->volume = 40;
        settings->netplay_session.settled = 1;
        settings->netplay_session.session = 5;
        if (options.edit) options.edit(*settings);
        char out[512] = "";
        const RecompLauncherCResult res =
            recomp_launcher_run_window("Kestrelix Launcher", settings.get(), &game, ".",
                                       options.game_rom.empty() ? nullptr : options.game_rom.c_str(), out, sizeof out);
        if (settings->netplay_session.settled || settings->netplay_session.session) _exit(kExitSessionKept);
        _exit(static_cast<int>(res));
      },
      120);
  LauncherRun run;
  run.err = r.err;
  expect_no_imgui_error(r.err);
  if (r.timed_out)
    run.result = -2;
  else if (WIFEXITED(r.status))
    run.result = WEXITSTATUS(r.status);
  return run;
}

struct Png {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

Png load_png(const std::string& path) {
  Png p;
  int channels = 0;
  stbi_uc* px = stbi_load(path.c_str(), &p.w, &p.h, &channels, 3);
  if (px) {
    p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(px);
  }
  return p;
}

// A ROM file for the game: Import and Clear act only once a ROM is chosen.
std::string game_rom(const TempDir& dir) {
  // A cartridge with battery RAM (2 KiB, the size of the saves these tests
  // write): the game keeps a save for it.
  write_text(dir.file("game.sfc"), read_text(tessera_test::fixture_dir() + "/battery_cart.bin"));
  return dir.file("game.sfc");
}

void write_fixture_files(const TempDir& dir) {
  write_text(dir.file("config.ini"), "[Sound]\nVolume=70\n");
  // Box art: magenta around a blue square, keyed out by the launcher.
  std::vector<uint8_t> art(64 * 64 * 3);
  for (int i = 0; i < 64 * 64; i++) {
    const int x = i % 64, y = i / 64;
    const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
    art[i * 3 + 0] = inside ? 30 : 255;
    art[i * 3 + 1] = inside ? 60 : 0;
    art[i * 3 + 2] = inside ? 220 : 255;
  }
  stbi_write_png(dir.file("box.png").c_str(), 64, 64, 3, art.data(), 64 * 3);
}

TEST(launcher_run, scripted_views_screenshots_and_quit) {
  TempDir dir;
  write_fixture_files(dir);
  const std::string a = dir.file("a.png");
  const LauncherRun run = run_launcher(dir, " view:dashboard; wait:3; shot:" + a + "; quit");
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  EXPECT_NE(run.err.find("[dbg] script: 4 commands\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[dbg] shot -> " + a + " (1100x880)\n"), std::string::npos) << run.err;

  // The window's pixel size, the right way up: the dashboard's game card on
  // the left, the controller card right of it, PLAY at the bottom right.
  const Png shot = load_png(a);
  ASSERT_EQ(shot.w, 1100);
  ASSERT_EQ(shot.h, 880);
  auto count = [&](int x0, int y0, int x1, int y1, auto pred) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += pred(shot.at(x, y));
    return n;
  };
  auto art = [](const uint8_t* p) { return p[0] < 60 && p[1] > 40 && p[1] < 90 && p[2] > 190; };
  // The box art is drawn as it is (no colour key) inside the 400-wide game
  // card, scaled up from 64 pixels.
  const int art_all = count(0, 0, shot.w, shot.h, art);
  EXPECT_GT(art_all, 100 * 100);
  EXPECT_EQ(count(0, 0, 430, 480, art), art_all) << "the art stays in the game card's top half";
  EXPECT_GT(count(0, 0, 430, shot.h, [](const uint8_t* p) { return p[0] > 230 && p[1] < 30 && p[2] > 230; }), 1000);
  // The selected player tab is filled with the accent colour, right of the
  // game card and near the top.
  const LauncherThemeColor accent = launcher_theme_by_name(nullptr).accent;
  const int ac[3] = {int(accent.r * 255.0f + 0.5f), int(accent.g * 255.0f + 0.5f), int(accent.b * 255.0f + 0.5f)};
  auto is_accent = [&](const uint8_t* p) {
    return std::abs(p[0] - ac[0]) <= 3 && std::abs(p[1] - ac[1]) <= 3 && std::abs(p[2] - ac[2]) <= 3;
  };
  EXPECT_GT(count(430, 80, 700, 150, is_accent), 1000);
  EXPECT_LT(count(0, 80, 430, 150, is_accent), 50) << "no tab over the game card";
  // PLAY: a purple block at the bottom right (faded: no ROM is chosen), none
  // at the bottom left where "Skip launcher on boot" sits.
  auto purple = [](const uint8_t* p) { return p[0] > p[1] + 15 && p[2] > p[1] + 30; };
  EXPECT_GT(count(850, 780, 1100, 860, purple), 5000);
  EXPECT_LT(count(0, 780, 300, 860, purple), 500);

  EXPECT_EQ(read_text(dir.file("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
  EXPECT_EQ(read_text(dir.file("config.ini")), "[Sound]\nVolume=70\n") << "nothing changed, nothing written";

  // The Settings page has no box art, and the display and audio cards
  // stand side by side.
  const std::string b = dir.file("b.png");
  ASSERT_EQ(run_launcher(dir, "view:settings;wait:2;shot:" + b + ";quit").result, kRecompLauncherQuit);
  const Png settings = load_png(b);
  ASSERT_EQ(settings.w, shot.w);
  int settings_art = 0;
  for (int y = 0; y < settings.h; y++)
    for (int x = 0; x < settings.w; x++) settings_art += art(settings.at(x, y));
  EXPECT_EQ(settings_art, 0);
}

// The game card's Clear and Import, clicked as a user does (Import through
// the built-in browser, the file typed and taken with Return): each says on
// the card, in the success colour, and on standard error what it did and
// where the save went; the buttons stand on the same rows before and after
// each message, so a second click lands where the first did.
TEST(launcher_run, clear_and_import_say_what_they_did_and_keep_their_buttons) {
  TempDir dir;
  write_fixture_files(dir);
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  const std::string save = dir.file("saves/save.srm");
  write_text(save, std::string(2048, 'S'));
  write_text(save + ".bak", std::string(2048, 'B'));
  write_text(dir.file("other.srm"), std::string(2048, 'O'));
  launcher_test::ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  RunOptions options;
  options.sram_path = save;
  options.game_rom = game_rom(dir);
  const std::string a = dir.file("a.png"), b = dir.file("b.png"), c = dir.file("c.png");
  const LauncherRun run = run_launcher(dir,
                                       "wait:3; shot:" + a + "; click:" + kClearAt + "; wait:3; shot:" + b +
                                           "; click:" + kImportAt + "; wait:3; text:" + dir.file("other.srm") +
                                           "; wait:1; key:Return; wait:3; shot:" + c + "; quit",
                                       true, options);
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  EXPECT_NE(run.err.find("\n[launcher] Clear: Cleared save.srm: it is kept as save.srm.cleared, and its backup "
                         "save.srm.bak as save.srm.cleared.bak. Import takes either back.\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\n[launcher] Import: Imported other.srm into save.srm; there was no save before.\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(read_text(save) == std::string(2048, 'O'));
  EXPECT_TRUE(read_text(save + ".cleared") == std::string(2048, 'S'));
  EXPECT_TRUE(read_text(save + ".cleared.bak") == std::string(2048, 'B'));

  const Png shots[] = {load_png(a), load_png(b), load_png(c)};
  for (const Png& shot : shots) ASSERT_EQ(shot.w, 1100);
  // Pixels of the card near a theme colour.
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  auto near = [](const uint8_t* p, const LauncherThemeColor& c) {
    return std::abs(p[0] - int(c.r * 255.0f + 0.5f)) <= 24 && std::abs(p[1] - int(c.g * 255.0f + 0.5f)) <= 24 &&
           std::abs(p[2] - int(c.b * 255.0f + 0.5f)) <= 24;
  };
  auto count = [&](const Png& shot, const LauncherThemeColor& c) {
    int n = 0;
    for (int y = 120; y < 770; y++)
      for (int x = 24; x < 424; x++) n += near(shot.at(x, y), c);
    return n;
  };
  const int success[3] = {count(shots[0], theme.success), count(shots[1], theme.success), count(shots[2], theme.success)};
  const int warning[3] = {count(shots[0], theme.warning), count(shots[1], theme.warning), count(shots[2], theme.warning)};
  EXPECT_GT(success[1] - success[0], 500) << "Clear's message in the success colour";
  EXPECT_GT(success[2] - success[0], 300) << "Import's message in the success colour";
  EXPECT_LE(warning[1], warning[0] + 20) << "and none in the warning colour";
  EXPECT_LE(warning[2], warning[0] + 20);
  // The rows the Import button covers: from its row through the column a
  // little inside its left edge, where no label is drawn, the run of rows
  // that differ from the card's background there.
  auto button_rows = [&](const Png& shot) {
    const int x = kImportLeft + 6;
    const uint8_t* bg = shot.at(x, kButtonRow - 40);
    auto differs = [&](int y) {
      const uint8_t* p = shot.at(x, y);
      return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 12;
    };
    int top = kButtonRow, bottom = kButtonRow;
    if (!differs(kButtonRow)) return std::make_pair(-1, -1);
    while (top > kButtonRow - 30 && differs(top - 1)) top--;
    while (bottom < kButtonRow + 30 && differs(bottom + 1)) bottom++;
    return std::make_pair(top, bottom);
  };
  const auto rows = button_rows(shots[0]);
  EXPECT_GT(rows.second - rows.first, 20) << "the Import button is found in the first picture";
  EXPECT_EQ(button_rows(shots[1]), rows) << "Import stays where it was after Clear's message";
  EXPECT_EQ(button_rows(shots[2]), rows) << "and after Import's";
}

// Import's built-in browser, used as a player does: a name typed without a
// folder is looked for in the folder the browser shows (the save's), not in
// the folder the launcher runs in, and a refusal that names the many kinds
// of save Import takes wraps inside the dialog rather than running past its
// right edge.
TEST(launcher_run, import_takes_a_typed_name_in_the_folder_shown_and_a_refusal_wraps) {
  TempDir dir;
  write_fixture_files(dir);
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  const std::string save = dir.file("saves/save.srm");
  write_text(save, std::string(2048, 'S'));
  const std::string kept = "0123456789abcdef.srm.blocked";
  write_text(dir.file("saves/" + kept), std::string(2048, 'K'));
  launcher_test::ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  RunOptions options;
  options.sram_path = save;
  options.game_rom = game_rom(dir);
  const std::string open = dir.file("open.png"), refused = dir.file("refused.png");
  const LauncherRun run = run_launcher(dir,
                                       std::string("wait:3; click:") + kImportAt + "; wait:3; shot:" + open +
                                           "; text:gone.srm; wait:1; key:Return; wait:3; shot:" + refused +
                                           "; key:Escape; wait:3; click:" + kImportAt + "; wait:3; text:" + kept +
                                           "; wait:1; key:Return; wait:3; quit",
                                       true, options);
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  EXPECT_NE(run.err.find("\n[launcher] Import: Imported " + kept + " into save.srm"), std::string::npos) << run.err;
  EXPECT_TRUE(read_text(save) == std::string(2048, 'K')) << "the file in the folder shown was taken";

  // The refusal, in the warning colour inside the 720-wide dialog: the rows
  // that hold warning pixels now and did not while the dialog was empty form
  // two lines of text, not one cut at the edge.
  const Png before = load_png(open), after = load_png(refused);
  ASSERT_EQ(before.w, 1100);
  ASSERT_EQ(after.w, 1100);
  const LauncherThemeColor warning = launcher_theme_by_name(nullptr).warning;
  auto warning_row = [&](const Png& shot, int y) {
    int n = 0;
    for (int x = 190; x < 910; x++) {
      const uint8_t* p = shot.at(x, y);
      n += std::abs(p[0] - int(warning.r * 255.0f + 0.5f)) <= 24 &&
           std::abs(p[1] - int(warning.g * 255.0f + 0.5f)) <= 24 &&
           std::abs(p[2] - int(warning.b * 255.0f + 0.5f)) <= 24;
    }
    return n >= 3;
  };
  std::vector<std::pair<int, int>> lines;  // first and last row of each run of new warning rows
  for (int y = 0; y < after.h; y++) {
    if (!warning_row(after, y) || warning_row(before, y)) continue;
    if (!lines.empty() && y - lines.back().second <= 3)
      lines.back().second = y;
    else
      lines.push_back({y, y});
  }
  ASSERT_EQ(lines.size(), 2u) << "the refusal takes two lines";
  for (const auto& line : lines) EXPECT_GE(line.second - line.first, 6) << "a line of text, not a stray pixel row";
}

TEST(launcher_run, size_file_sets_the_window) {
  TempDir dir;
  write_fixture_files(dir);
  write_text(dir.file("launcher-window.ini"), "logical_width=1280 \nlogical_height=720\n");
  const std::string a = dir.file("a.png");
  const LauncherRun run = run_launcher(dir, "shot:" + a);  // no quit: the script's end quits
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  const Png shot = load_png(a);
  EXPECT_EQ(shot.w, 1280);
  EXPECT_EQ(shot.h, 720);
  EXPECT_EQ(read_text(dir.file("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");

  // Without a configuration path there is no size file at all.
  TempDir bare;
  write_fixture_files(bare);
  ASSERT_EQ(run_launcher(bare, "size:900x700;quit", false).result, kRecompLauncherQuit);
  EXPECT_FALSE(std::ifstream(bare.file("launcher-window.ini")).good());
}

TEST(launcher_run, resized_window_is_remembered) {
  TempDir dir;
  write_fixture_files(dir);
  const std::string a = dir.file("a.png");
  const LauncherRun run = run_launcher(dir, "size:900x700; wait:2; shot:" + a + "; quit");
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  EXPECT_EQ(load_png(a).w, 900);
  EXPECT_EQ(read_text(dir.file("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
}

TEST(launcher_run, closing_the_window_quits_or_resumes_the_game) {
  for (int in_game : {0, 1}) {
    auto r = tessera_test::run_child(
        [&] {
          launcher_test::use_test_video_driver();
          unsetenv("ZIR_SCRIPT");
          LauncherPlatform p;
          if (!launcher_platform_open(&p, "close test", 400, 300)) _exit(90);
          RecompLauncherCGame game{};
          game.system_name = "SUPER NINTENDO";
          game.in_game = in_game;
          auto model = std::make_unique<LauncherModel>();
          launcher_model_init(model.get(), nullptr, &game, nullptr);
          // A mod commit that fails: resuming the game goes on regardless.
          static int commits = 0;
          RecompLauncherCModProvider provider{};
          provider.commit = [](void*, const char*) {
            commits++;
            return 0;
          };
          model->mod_provider = &provider;
          SDL_Event e;
          std::memset(&e, 0, sizeof e);
          e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
          e.window.windowID = SDL_GetWindowID(p.window);
          SDL_PushEvent(&e);
          const LauncherTheme theme = launcher_theme_by_name(nullptr);
          const int action = launcher_backend_run(&p, model.get(), &theme);
          launcher_platform_close(&p);
          if (commits != (in_game ? 1 : 0)) _exit(92);
          _exit(action == model->action ? action : 91);
        },
        120);
    EXPECT_TRUE(r.exited_with(in_game ? kLauncherActionPlay : kLauncherActionQuit)) << in_game << r.err;
    expect_no_imgui_error(r.err);
  }
}

}  // namespace

namespace {

TEST(launcher_run, captured_hotkey_reaches_config_ini) {
  TempDir dir;
  write_fixture_files(dir);
  // The key goes to the capture, not to the screens; Escape cancels the next
  // capture without writing anything.
  ASSERT_EQ(run_launcher(dir, "view:settings; caphk:0; wait:1; key:F11; wait:1; caphk:1; wait:1; key:escape; wait:1; quit")
                .result,
            kRecompLauncherQuit);
  const std::string ini = read_text(dir.file("config.ini"));
  EXPECT_NE(ini.find("[KeyMap]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Fullscreen = F11\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("None"), std::string::npos) << "Escape stored nothing: " << ini;
}

// The game gives a key to one command only, so a key captured for one hotkey
// is taken from any other hotkey on the panel that has it, and the user is
// told; in the game the key then does what was captured last.
TEST(launcher_run, a_captured_hotkey_takes_its_key_from_another_hotkey) {
  const struct Case {
    const char* what;
    const char* keymap;  // [KeyMap] before the capture
    int hotkey;
    const char* key;
    std::vector<std::string> lines;  // [KeyMap] lines after it
    const char* notice;              // "" when nothing was taken
    uint32_t keycode;
    int command;  // what the key does in the game
  } cases[] = {
      {"Fast-forward's key for Rewind", "Turbo = Tab\n", 14, "Tab", {"Rewind = Tab", "Turbo = None"},
       "Tab moved from Fast-forward to Rewind: Fast-forward has no key now.", SDLK_TAB, kKeys_Rewind},
      {"Fast-forward's default key for Rewind", "", 14, "Tab", {"Rewind = Tab", "Turbo = None"},
       "Tab moved from Fast-forward to Rewind: Fast-forward has no key now.", SDLK_TAB, kKeys_Rewind},
      {"one of two keys", "Turbo = Tab, T\n", 14, "T", {"Rewind = T", "Turbo = Tab"},
       "T moved from Fast-forward to Rewind: Fast-forward keeps Tab.", SDLK_T, kKeys_Rewind},
      {"modifiers tell keys apart: P, not Shift+P", "", 0, "P", {"Fullscreen = P", "PauseDimmed = None"},
       "P moved from Pause (dimmed) to Fullscreen: Pause (dimmed) has no key now.", SDLK_P, kKeys_Fullscreen},
      {"a key no hotkey has", "", 14, "F11", {"Rewind = F11"}, "", SDLK_F11, kKeys_Rewind},
      // Fast-forward toggle is not on this game's panel: it keeps F9.
      {"a hotkey the panel does not show", "", 14, "F9", {"Rewind = F9"}, "", SDLK_F9, kKeys_Rewind},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_fixture_files(dir);
    write_text(dir.file("config.ini"), std::string("[KeyMap]\n") + c.keymap);
    const LauncherRun run = run_launcher(
        dir, "view:settings; caphk:" + std::to_string(c.hotkey) + "; wait:1; key:" + c.key + "; wait:2; quit");
    ASSERT_EQ(run.result, kRecompLauncherQuit) << c.what << run.err;
    const std::string ini = read_text(dir.file("config.ini"));
    std::vector<std::string> lines;
    std::istringstream in(ini);
    for (std::string line; std::getline(in, line);)
      if (line.find('=') != std::string::npos) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want) << c.what << "\n" << ini;
    const std::string said = "[gantry] hotkeys: " + std::string(c.notice) + "\n";
    if (*c.notice)
      EXPECT_NE(run.err.find(said), std::string::npos) << c.what << "\n" << run.err;
    else
      EXPECT_EQ(run.err.find("[gantry] hotkeys:"), std::string::npos) << c.what << "\n" << run.err;

    // The game reads the same section: the key does what was captured, and
    // nothing is reported as bound twice.
    testing::internal::CaptureStderr();
    ConfigReloadKeyMap(dir.file("config.ini").c_str());
    const std::string game_err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(game_err.find("Duplicate key"), std::string::npos) << c.what << game_err;
    EXPECT_EQ(FindCmdForSdlKey(c.keycode, 0), c.command) << c.what;
  }
}

TEST(launcher_run, smoke_frame_limit_quits) {
  TempDir dir;
  write_fixture_files(dir);
  launcher_test::ScopedEnv smoke("ZIR_SMOKE_FRAMES", "3");
  const LauncherRun run = run_launcher(dir, "");
  EXPECT_EQ(run.result, kRecompLauncherQuit) << run.err;
}

}  // namespace

namespace {

// The Settings button sits at the header's right end (110 x 34, 6 below the
// top, inside the window padding): a click there reaches it through the
// loop's event routing and opens the Settings page, which has no box art.
TEST(launcher_run, a_click_opens_the_settings_page) {
  TempDir dir;
  write_fixture_files(dir);
  const std::string a = dir.file("a.png");
  const LauncherRun run = run_launcher(dir, "wait:2; click:1020,47; wait:3; shot:" + a + "; quit");
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  const Png shot = load_png(a);
  ASSERT_EQ(shot.w, 1100);
  int art = 0;
  for (int y = 0; y < shot.h; y++)
    for (int x = 0; x < shot.w; x++) {
      const uint8_t* p = shot.at(x, y);
      art += p[0] < 60 && p[1] > 40 && p[1] < 90 && p[2] > 190;
    }
  EXPECT_EQ(art, 0) << "still on the dashboard";
}

// The "[dbg] frames: B built, P presented" lines of a run, in order.
std::vector<std::pair<int, int>> frame_counts(const std::string& err) {
  std::vector<std::pair<int, int>> out;
  for (size_t at = err.find("[dbg] frames: "); at != std::string::npos; at = err.find("[dbg] frames: ", at + 1)) {
    int built = -1, presented = -1;
    if (std::sscanf(err.c_str() + at, "[dbg] frames: %d built, %d presented", &built, &presented) == 2)
      out.emplace_back(built, presented);
  }
  return out;
}

// An idle launcher builds its frames but renders and shows only those that
// differ from the picture on screen; a click that changes the page is shown.
TEST(launcher_run, an_idle_launcher_shows_only_new_pictures) {
  TempDir dir;
  write_fixture_files(dir);
  const LauncherRun run =
      run_launcher(dir, "wait:40; frames; click:1020,47; wait:40; frames; wait:40; frames; quit");
  ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
  const auto counts = frame_counts(run.err);
  ASSERT_EQ(counts.size(), 3u) << run.err;
  // The first frames differ while the windows fit their contents.
  EXPECT_GE(counts[0].first, 40);
  EXPECT_GE(counts[0].second, 1);
  EXPECT_LE(counts[0].second, 6) << run.err;
  // The Settings page is new; its hover colour and layout settle.
  EXPECT_GT(counts[1].second, counts[0].second) << run.err;
  EXPECT_LE(counts[1].second - counts[0].second, 10) << run.err;
  // Nothing moves afterwards (at most a tooltip appears under the pointer).
  EXPECT_GE(counts[2].first - counts[1].first, 40);
  EXPECT_LE(counts[2].second - counts[1].second, 2) << run.err;
}

}  // namespace

namespace {

const char* const kViews[] = {"dashboard", "settings", "controller", "netplay", "lobby", "assist_tools", "credits",
                              "netplay_mode"};

// Every view the scripted driver can reach, at the display scales the
// launcher takes (1, and the forced 1.5 and 2): no Dear ImGui error or
// warning on any of them (run_launcher checks), and each one is drawn.
TEST(launcher_run, every_view_at_every_scale_draws_without_imgui_errors) {
  TempDir dir;
  write_fixture_files(dir);
  for (const std::string scale : {"", "1.5", "2"}) {
    std::string script;
    for (const char* view : kViews)
      script += std::string("view:") + view + "; wait:3; shot:" + dir.file(std::string(view) + ".png") + "; ";
    script += "quit";
    RunOptions options;
    options.scale = scale;
    options.sram_path = dir.file("saves/save.srm");  // the dashboard's saves card, with no save yet
    const LauncherRun run = run_launcher(dir, script, true, options);
    ASSERT_EQ(run.result, kRecompLauncherQuit) << scale << run.err;
    for (const char* view : kViews) {
      const Png shot = load_png(dir.file(std::string(view) + ".png"));
      EXPECT_GT(shot.w, 0) << view << " at scale " << scale;
    }
  }
}

}  // namespace

namespace {

int luminance(const uint8_t* p) { return (p[0] * 3 + p[1] * 6 + p[2]) / 10; }
bool text_pixel(const uint8_t* p) { return luminance(p) > 100; }

// Player 1 drives the game from a gamepad that SDL does not report (no
// joystick at all here): the card must not call it connected, which it draws
// in the success colour. With the keyboard it is connected.
TEST(launcher_run, a_gamepad_source_without_its_pad_is_not_shown_connected) {
  const LauncherThemeColor ok = launcher_theme_by_name(nullptr).success;
  const int want[3] = {int(ok.r * 255.0f + 0.5f), int(ok.g * 255.0f + 0.5f), int(ok.b * 255.0f + 0.5f)};
  auto success_pixels = [&](const Png& shot) {
    int n = 0;
    for (int y = 80; y < 480; y++)
      for (int x = 430; x < shot.w; x++) {
        const uint8_t* p = shot.at(x, y);
        n += std::abs(p[0] - want[0]) <= 8 && std::abs(p[1] - want[1]) <= 8 && std::abs(p[2] - want[2]) <= 8;
      }
    return n;
  };
  struct Case {
    const char* name;
    int source;
    bool connected;
  } cases[] = {{"keyboard", 1, true}, {"gamepad that is not there", 2, false}};
  for (const Case& c : cases) {
    TempDir dir;
    write_fixture_files(dir);
    const std::string a = dir.file("a.png");
    RunOptions options;
    options.edit = [&](RecompLauncherCSettings& s) {
      s.player_source[0] = c.source;
      if (c.source == 2) std::snprintf(s.pad_guid[0], sizeof s.pad_guid[0], "%s", "030000005e0400008e02000000007801");
    };
    const LauncherRun run = run_launcher(dir, "view:dashboard; wait:3; shot:" + a + "; quit", true, options);
    ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
    const Png shot = load_png(a);
    ASSERT_EQ(shot.w, 1100);
    if (c.connected)
      EXPECT_GT(success_pixels(shot), 40) << c.name << ": a filled dot and \"connected\"";
    else
      EXPECT_EQ(success_pixels(shot), 0) << c.name;
  }
}

// Labels keep their whole text at every display scale the launcher takes:
// the controller page's "Delete Profile" button is as wide as its label (the
// label's last pixel stands clear of the button's edge), and the dashboard's
// note under the ROM browse button stays inside its card.
TEST(launcher_run, labels_fit_their_widgets_at_every_scale) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // The offscreen driver keeps its first surface size when a scaled window
  // grows, so only X draws the larger scales whole.
  const bool x11 = driver && std::strcmp(driver, "x11") == 0;
  for (const std::string scale : {"", "1.5", "2"}) {
    if (!x11 && !scale.empty()) continue;
    TempDir dir;
    write_fixture_files(dir);
    const std::string dash = dir.file("dash.png"), pads = dir.file("pads.png");
    RunOptions options;
    options.scale = scale;
    const LauncherRun run = run_launcher(
        dir, "view:dashboard; wait:3; shot:" + dash + "; view:controller; wait:3; shot:" + pads + "; quit", true, options);
    ASSERT_EQ(run.result, kRecompLauncherQuit) << run.err;
    const Png d = load_png(dash), c = load_png(pads);
    ASSERT_GT(d.w, 0);
    ASSERT_EQ(c.w, d.w);
    const float s = scale.empty() ? 1.0f : std::stof(scale);

    // The profile row (logical rows 160 to 186): the rightmost label pixel
    // left of the card's edge, then the button's own fill for a few pixels
    // (at least its frame padding less a glyph's side bearing) before its
    // border. A cut label runs into the border.
    const int y0 = int(160 * s), y1 = int(186 * s), limit = c.w - int(40 * s);
    int xt = -1, yt = -1;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < limit; x++)
        if (text_pixel(c.at(x, y)) && x > xt) xt = x, yt = y;
    ASSERT_GT(xt, 0) << "scale " << scale;
    // At 1.5 pixels per unit the button's fill is shaded unevenly by the
    // scaling; its edge is measured at the whole-number scales only.
    const bool whole = s == 1.0f || s == 2.0f;
    // The fill: the brightness most common among the dark pixels of the
    // last 40 pixels before it (scan lines and scaling shade it a little).
    std::map<int, int> seen;
    for (int y = y0; y < y1; y++)
      for (int x = std::max(0, xt - int(40 * s)); x < xt; x++) {
        const int l = luminance(c.at(x, y));
        if (l < 60) seen[l]++;
      }
    int fill = 0, most = 0;
    for (const auto& [l, n] : seen)
      if (n > most) most = n, fill = l;
    int x = xt + 1;
    while (x < c.w && luminance(c.at(x, yt)) > 60) x++;  // the glyph's soft edge
    int run_of_fill = 0;
    for (; x < c.w && std::abs(luminance(c.at(x, yt)) - fill) <= 6; x++) run_of_fill++;
    if (whole) {
      EXPECT_GE(run_of_fill, int(3 * s)) << "scale " << scale << ": \"Delete Profile\" is cut at x " << xt;
    }

    // The dashboard's game card: its right border is the first line met
    // going left from the gap between the cards (logical x 432 at every
    // scale); no text pixel crosses it.
    const int mid_y = d.h / 2;
    int border = -1;
    for (int bx = int(432 * s); bx > 0 && border < 0; bx--)
      if (luminance(d.at(bx, mid_y)) > luminance(d.at(bx + 1, mid_y)) + 12) border = bx;
    ASSERT_GT(border, 0) << "scale " << scale;
    int crossing = 0;
    for (int y = int(90 * s); y < d.h - int(120 * s); y++)
      for (int bx = border - int(2 * s); bx <= border + int(3 * s); bx++) crossing += text_pixel(d.at(bx, y));
    EXPECT_EQ(crossing, 0) << "scale " << scale << ": a text crosses the game card's edge at x " << border;
  }
}

}  // namespace

namespace {

// Every console profile the launcher knows shows its dashboard (the game
// card and the controller card with its player tabs) and its controller
// view (the binding table), one screenshot each; one launcher run per
// profile.
void check_profile_screens(const char* system, const char* key) {
  const LauncherThemeColor accent = launcher_theme_by_name(nullptr).accent;
  const int ac[3] = {int(accent.r * 255.0f + 0.5f), int(accent.g * 255.0f + 0.5f), int(accent.b * 255.0f + 0.5f)};
  auto is_accent = [&](const uint8_t* p) {
    return std::abs(p[0] - ac[0]) <= 3 && std::abs(p[1] - ac[1]) <= 3 && std::abs(p[2] - ac[2]) <= 3;
  };
  auto art = [](const uint8_t* p) { return p[0] < 60 && p[1] > 40 && p[1] < 90 && p[2] > 190; };
  TempDir dir;
  write_fixture_files(dir);
  const std::string dash = dir.file(std::string(key) + "_dashboard.png");
  const std::string ctrl = dir.file(std::string(key) + "_controller.png");
  RunOptions options;
  options.system_name = system;
  const LauncherRun run = run_launcher(
      dir, "view:dashboard; wait:3; shot:" + dash + "; view:controller; wait:3; shot:" + ctrl + "; quit", true,
      options);
  ASSERT_EQ(run.result, kRecompLauncherQuit) << key << ": " << run.err;
  const Png d = load_png(dash), k = load_png(ctrl);
  ASSERT_EQ(d.w, 1100) << key;
  ASSERT_EQ(k.w, 1100) << key;
  auto count = [](const Png& shot, int x0, int y0, int x1, int y1, auto pred) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += pred(shot.at(x, y));
    return n;
  };
  // Dashboard: the box art in the 400-wide game card, the selected player
  // tab of the controller card right of it.
  EXPECT_GT(count(d, 0, 0, 430, 480, art), 60 * 60) << key;
  EXPECT_GT(count(d, 430, 80, 700, 150, is_accent), 1000) << key;
  // The memory cards' block bars under the controller card: the blocks in
  // use are filled with the accent colour; only the PlayStation has them.
  const int blocks = count(d, 440, 560, 1080, 640, is_accent);
  if (std::string(key) == "psx")
    EXPECT_GT(blocks, 5 * 40) << "five blocks in use on the two cards";
  else
    EXPECT_EQ(blocks, 0) << key;
  // Controller view: no box art; the rows of binding buttons (light
  // labels on dark buttons) below the source row.
  EXPECT_EQ(count(k, 0, 0, k.w, k.h, art), 0) << key;
  EXPECT_GT(count(k, 40, 320, 1060, 480, [](const uint8_t* p) { return p[0] + p[1] + p[2] > 360; }), 1000) << key;
}

}  // namespace

TEST(launcher_run, profile_snes_screens) { check_profile_screens("SUPER NINTENDO", "snes"); }
TEST(launcher_run, profile_psx_screens) { check_profile_screens("PLAYSTATION", "psx"); }
TEST(launcher_run, profile_n64_screens) { check_profile_screens("NINTENDO 64", "n64"); }
TEST(launcher_run, profile_genesis_screens) { check_profile_screens("GENESIS", "genesis"); }
TEST(launcher_run, profile_gba_screens) { check_profile_screens("GAME BOY ADVANCE", "gba"); }
TEST(launcher_run, profile_nes_screens) { check_profile_screens("NINTENDO", "nes"); }
TEST(launcher_run, profile_gbc_screens) { check_profile_screens("GAME BOY COLOR", "gbc"); }
TEST(launcher_run, profile_gb_screens) { check_profile_screens("GAME BOY", "gb"); }
TEST(launcher_run, profile_nds_screens) { check_profile_screens("NINTENDO DS", "nds"); }
TEST(launcher_run, profile_smsgg_screens) { check_profile_screens("MASTER SYSTEM", "smsgg"); }
TEST(launcher_run, profile_vb_screens) { check_profile_screens("VIRTUAL BOY", "vb"); }
