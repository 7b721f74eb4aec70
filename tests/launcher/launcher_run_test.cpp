// The launcher from the host's one call to its window closing, driven by a
// ZIR_SCRIPT, in a child process per run (SDL and the process environment
// stay the child's own).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_window.h"
#include "mods/mod_provider.h"
#include "support/test_support.h"

using tessera_test::read_text;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

constexpr int kExitSessionKept = 40;

struct LauncherRun {
  int result = -1;  // the launcher's result, or kExitSessionKept
  std::string err;
};

// Runs the launcher for the descriptor of a SNES game whose configuration
// lives in `dir`.
LauncherRun run_launcher(const TempDir& dir, const std::string& script, bool with_config = true) {
  auto r = tessera_test::run_child(
      [&] {
        launcher_test::use_test_video_driver();
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        setenv("ZIR_SCRIPT", script.c_str(), 1);
        setenv("ZIR_TEST_HIDDEN", "1", 1);
        setenv("ZIR_FORCE_USABLE_BOUNDS", "1920x1080", 1);
        const std::string config = dir.file("config.ini");
        const std::string art = dir.file("box.png");
        RecompLauncherCGame game{};
        game.title = "Kestrelix";
        game.system_name = "SUPER NINTENDO";
        game.config_path = with_config ? config.c_str() : nullptr;
        game.box_art_path = art.c_str();
        game.icon_path = art.c_str();
        auto settings = std::make_unique<RecompLauncherCSettings>();
        std::memset(settings.get(), 0, sizeof *settings);
        settings->volume = 40;
        settings->netplay_session.settled = 1;
        settings->netplay_session.session = 5;
        char out[512] = "";
        const RecompLauncherCResult res =
            recomp_launcher_run_window("Kestrelix Launcher", settings.get(), &game, ".", nullptr, out, sizeof out);
        if (settings->netplay_session.settled || settings->netplay_session.session) _exit(kExitSessionKept);
        _exit(static_cast<int>(res));
      },
      120);
  LauncherRun run;
  run.err = r.err;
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
  // PLAY: a purple block at the bottom right, none at the bottom left where
  // "Skip launcher on boot" sits.
  auto purple = [](const uint8_t* p) { return p[0] > p[1] + 30 && p[2] > p[1] + 30; };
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

}  // namespace
