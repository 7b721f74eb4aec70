// The whole host in this process: start-up, the main loop, the options menu's
// frozen-game loop and shutdown on the end-to-end cartridge, driven by a test
// descriptor whose hooks push SDL events, press buttons of a virtual gamepad
// and schedule timers that act while the loop waits or a menu is open.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "game/title_menu.h"
#include "game/ws_context.h"
#include "game/ws_settings.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_draw.h"
#include "host/frozen_loops.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/host_state.h"
#include "host/input_script.h"
#include "host/presenter.h"
#include "hw/apu_lock.h"
#include "recomp/program.h"
#include "runtime/program_module.h"
#include "runtime/rtl.h"
#include "services/osd.h"
#include "services/overlay.h"
#include "services/rom_identity.h"
#include "support/test_support.h"
#include "util/sha.h"

namespace {

// What the current test does at each frame (called from before_frame).
std::function<void(uint32_t frame)> s_on_frame;
std::atomic<uint32_t> s_frame{0};
std::vector<uint32_t> s_backdrop;  // top-left pixel of each captured frame
std::atomic<int> s_opens{0};
std::atomic<uint32_t> s_open_frame{0};
int s_prepare_width, s_prepare_height;

void before_frame() {
  const uint32_t f = ++s_frame;
  if (s_on_frame) s_on_frame(f);
}
void capture_end(uint32_t* pixels, uint32_t) { s_backdrop.push_back(pixels[0] & 0xFFFFFF); }
void prepare_frame(int, int, int* width, int* height) {
  if (s_prepare_width) *width = s_prepare_width;
  if (s_prepare_height) *height = s_prepare_height;
}

// The game's menu, counting how often the host opens it.
void counting_open() {
  s_opens++;
  s_open_frame = s_frame.load();
  kWsTitleMenu.Open();
}
const TitleMenuOps kCountingMenu = {kWsTitleMenu.PollOpen, kWsTitleMenu.IsOpen, counting_open,
                                    kWsTitleMenu.HandleKey, kWsTitleMenu.PollNav, kWsTitleMenu.OverlayImage,
                                    kWsTitleMenu.Close, kWsTitleMenu.hotkey};

void push_key(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = key;
  e.key.mod = mod;
  e.key.down = true;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_KEY_UP;
  e.key.down = false;
  SDL_PushEvent(&e);
}
void push_quit() {
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&e);
}

// Runs `fn` on SDL's timer thread after `ms` milliseconds.
void after_ms(uint32_t ms, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  SDL_AddTimer(
      ms,
      [](void* user, SDL_TimerID, Uint32) -> Uint32 {
        auto* f = static_cast<std::function<void()>*>(user);
        (*f)();
        delete f;
        return 0;
      },
      heap);
}

class desktop_main : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // What a run keeps beside the executable goes beside a stand-in AppImage
    // path in the test folder, not into the build; a run given its
    // config.ini keeps it in the working folder, which run() makes the test
    // folder.
    setenv("APPIMAGE", dir.file("Tessera.AppImage").c_str(), 1);
    unsetenv("TESSERA_RUN_FRAMES");
    unsetenv("TESSERA_OVERLAY_DUMP");
    unsetenv("TESSERA_HOST_PROFILE");
    unsetenv("TESSERA_PRESENT_LOG");
    ConfigResetForTests();
    host_commands_reset_for_tests();
    frame_draw_reset_for_tests();
    frozen_loops_reset_for_tests();
    ws_menu_reset_for_tests();
    ws_settings_reset_for_tests();
    ws_env_reset_for_tests();
    renderer_choices_reset_for_tests();
    ScriptReset();
    s_on_frame = nullptr;
    s_frame = 0;
    s_backdrop.clear();
    s_opens = 0;
    s_open_frame = 0;
    s_prepare_width = s_prepare_height = 0;
    game = DesktopGameHost{};
    game.display_name = "Test Game";
    game.game_info = &kGameInfo;
    game.before_frame = before_frame;
    game.capture_end = capture_end;
    game.title_menu = &kCountingMenu;
    config_text = "[Sound]\nEnableAudio = 1\n";
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    s_on_frame = nullptr;
    unsetenv("TESSERA_RUN_FRAMES");
    unsetenv("TESSERA_OVERLAY_DUMP");
    unsetenv("TESSERA_HOST_PROFILE");
    unsetenv("TESSERA_PRESENT_LOG");
  }
  int run() {
    tessera_test::write_text(dir.file(config_name), config_text);
    std::string cfg = dir.file(config_name), rom = tessera_test::fixture_dir() + "/" + rom_name;
    std::string arg0 = "tessera", flag = "--config";
    char* argv[] = {arg0.data(), flag.data(), cfg.data(), rom.data(), nullptr};
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    testing::internal::CaptureStderr();
    const int status = tessera_desktop_main(&game, 4, argv);
    fflush(stderr);
    err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(home);
    return status;
  }
  tessera_test::TempDir dir;
  DesktopGameHost game{};
  std::string config_text, err, config_name = "config.ini", rom_name = "e2e_cart.bin";
};

TEST_F(desktop_main, pause_pauses_the_device_and_a_menu_key_waits_for_the_game) {
  std::atomic<int> paused_seen{-1}, frame_seen{-1};
  int resumed_at_2 = -1, window_scale = 0;
  s_on_frame = [&](uint32_t f) {
    if (f == 2) resumed_at_2 = SDL_AudioStreamDevicePaused(g_audio_stream) ? 1 : 0;
    if (f == 3) {
      g_current_window_scale = 2;
      ChangeWindowScale(-5);
      window_scale = g_current_window_scale;
      push_key(SDLK_P);  // PauseDimmed
      after_ms(150, [&] {
        paused_seen = SDL_AudioStreamDevicePaused(g_audio_stream) ? 1 : 0;
        frame_seen = int(s_frame.load());
        push_key(SDLK_F10);  // pending while paused
        push_key(SDLK_P);    // resume
        after_ms(200, [] { push_key(SDLK_ESCAPE); });
      });
    }
    if (f == 8) push_quit();
  };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(resumed_at_2, 0);  // the first turn resumed the device opened paused
  EXPECT_EQ(window_scale, 1);  // never below 1
  EXPECT_EQ(paused_seen.load(), 1);
  EXPECT_EQ(frame_seen.load(), 3);  // no frame ran while paused
  EXPECT_EQ(s_opens.load(), 1);
  EXPECT_EQ(s_open_frame.load(), 3u);  // opened once the game ran again
  EXPECT_EQ(s_frame.load(), 8u);
  EXPECT_STREQ(MainLoopEndReason(), "SDL_QUIT event");
  EXPECT_NE(err.find("title options menu OPEN"), std::string::npos);
}

namespace {

// The window before and after "bigger", once the game runs.
struct BiggerStep {
  int scale_before = 0, scale_after = 0, w_before = 0, h_before = 0, w_after = 0, h_after = 0;
};

void press_bigger_at_frame_3(BiggerStep* step, int forced_scale) {
  s_on_frame = [step, forced_scale](uint32_t f) {
    if (f == 3) {
      if (forced_scale) g_current_window_scale = uint8_t(forced_scale);
      step->scale_before = g_current_window_scale;
      SDL_GetWindowSize(g_window, &step->w_before, &step->h_before);
      ChangeWindowScale(1);
      ChangeWindowScale(1);  // a held key repeats
      step->scale_after = g_current_window_scale;
      SDL_GetWindowSize(g_window, &step->w_after, &step->h_after);
    }
    if (f == 5) push_quit();
  };
}

}  // namespace

// "Bigger" never makes the window smaller: from a scale beyond what the
// display holds the window stays as it is, said once however long the key
// is held.
TEST_F(desktop_main, bigger_never_makes_a_window_beyond_the_display_smaller) {
  BiggerStep step;
  press_bigger_at_frame_3(&step, kConfigWindowScaleMax);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(step.scale_after, kConfigWindowScaleMax) << err;
  EXPECT_EQ(step.w_after, step.w_before);
  EXPECT_EQ(step.h_after, step.h_before);
  const std::string told = "window scale 10: the window is as large as the display allows\n";
  ASSERT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << "said once for a held key\n" << err;
}

// A WindowSize wider than the next scale's window is not cut down by "bigger".
TEST_F(desktop_main, bigger_never_makes_a_wide_window_size_smaller) {
  config_text = "[Graphics]\nWindowSize = 1000x500\nWindowScale = 1\n";
  BiggerStep step;
  press_bigger_at_frame_3(&step, 0);
  ASSERT_EQ(run(), 0) << err;
  ASSERT_EQ(step.w_before, 1000) << err;
  EXPECT_EQ(step.scale_after, step.scale_before);
  EXPECT_EQ(step.w_after, 1000);
  EXPECT_EQ(step.h_after, 500);
  EXPECT_NE(err.find("the window is as large as the display allows"), std::string::npos) << err;
}

namespace {

struct LoggedPresent {
  unsigned frame;
  uint32_t crc;
  double luma;
};

std::vector<LoggedPresent> logged_presents(const std::string& path) {
  std::vector<LoggedPresent> out;
  std::istringstream in(tessera_test::read_text(path));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    unsigned present = 0;
    LoggedPresent p{};
    double alpha = 0;
    if (sscanf(line.c_str(), "%u,%u,%lf,%x,%lf", &present, &p.frame, &alpha, &p.crc, &p.luma) == 5) out.push_back(p);
  }
  return out;
}

// Presents of a frame already shown: what a pause draws.
int repeated_presents(const std::string& path) {
  const std::vector<LoggedPresent> p = logged_presents(path);
  int n = 0;
  for (size_t i = 1; i < p.size(); i++) n += p[i].frame == p[i - 1].frame;
  return n;
}

// Runs `then` on SDL's timer thread once `ready` holds, looking every 10 ms;
// after a minute of waiting it quits the run instead (the test then fails).
void when(std::function<bool()> ready, std::function<void()> then) {
  struct Wait {
    std::function<bool()> ready;
    std::function<void()> then;
    int tries = 0;
  };
  auto* w = new Wait{std::move(ready), std::move(then)};
  SDL_AddTimer(
      10,
      [](void* user, SDL_TimerID, Uint32 interval) -> Uint32 {
        auto* w = static_cast<Wait*>(user);
        const bool done = w->ready();
        if (!done && ++w->tries < 6000) return interval;
        if (done)
          w->then();
        else
          push_quit();
        delete w;
        return 0;
      },
      w);
}

}  // namespace

// Each pause shows its picture at once with the PAUSED mark; the dimmed
// pause (P) halves the picture's light, the plain one (Shift+P) keeps it.
TEST_F(desktop_main, a_pause_shows_a_mark_and_the_dimmed_pause_darkens_the_picture) {
  const std::string log = dir.file("presents.csv");
  setenv("TESSERA_PRESENT_LOG", log.c_str(), 1);
  s_on_frame = [&](uint32_t f) {
    if (f == 4) {
      push_key(SDLK_P, SDL_KMOD_LSHIFT);  // Pause
      when([&] { return repeated_presents(log) >= 1; }, [] { push_key(SDLK_P, SDL_KMOD_LSHIFT); });
    }
    if (f == 8) {
      push_key(SDLK_P);  // PauseDimmed
      when([&] { return repeated_presents(log) >= 2; }, [] { push_key(SDLK_P); });
    }
    if (f == 12) push_quit();
  };
  ASSERT_EQ(run(), 0) << err;
  unsetenv("TESSERA_PRESENT_LOG");
  const std::vector<LoggedPresent> p = logged_presents(log);
  std::vector<size_t> paused;
  for (size_t i = 1; i < p.size(); i++)
    if (p[i].frame == p[i - 1].frame) paused.push_back(i);
  ASSERT_EQ(paused.size(), 2u) << tessera_test::read_text(log);
  const LoggedPresent &live1 = p[paused[0] - 1], &plain = p[paused[0]];
  const LoggedPresent &live2 = p[paused[1] - 1], &dimmed = p[paused[1]];
  EXPECT_EQ(plain.frame, 4u);
  EXPECT_EQ(dimmed.frame, 8u);
  EXPECT_NE(plain.crc, live1.crc) << "the mark is drawn";
  EXPECT_GT(plain.luma, live1.luma * 0.9) << "the plain pause keeps the picture's light";
  EXPECT_LT(dimmed.luma, live2.luma * 0.6) << "the dimmed pause darkens it";
  EXPECT_GT(dimmed.luma, 0.0);
  EXPECT_EQ(g_paused, 0);
  EXPECT_EQ(s_frame.load(), 12u);
}

TEST_F(desktop_main, options_menu_loop_dump_release_mask_and_window_close) {
  setenv("TESSERA_OVERLAY_DUMP", dir.file("menu.ppm").c_str(), 1);
  SDL_Joystick* joy = nullptr;
  SDL_JoystickID pad = 0;
  s_on_frame = [&](uint32_t f) {
    if (f == 1) {
      SDL_VirtualJoystickDesc desc;
      SDL_INIT_INTERFACE(&desc);
      desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
      desc.naxes = 6;
      desc.nbuttons = 15;
      desc.name = "test pad";
      pad = SDL_AttachVirtualJoystick(&desc);
      joy = SDL_OpenJoystick(pad);
    }
    if (f == 5) {  // open with F10, close with Escape
      push_key(SDLK_F10);
      after_ms(100, [] { push_key(SDLK_ESCAPE); });
    }
    if (f == 10) {  // open again, close with pad B and keep holding it
      push_key(SDLK_F10);
      after_ms(100, [&] { SDL_SetJoystickVirtualButton(joy, 0, true); });
    }
    if (f == 16) SDL_SetJoystickVirtualButton(joy, 0, false);
    if (f == 18) SDL_SetJoystickVirtualButton(joy, 0, true);
    if (f == 22) SDL_SetJoystickVirtualButton(joy, 0, false);
    if (f == 24) {  // a third time, and the window is closed meanwhile
      push_key(SDLK_F10);
      after_ms(100, [] { push_quit(); });
    }
    if (f == 40) push_quit();  // not reached
  };
  ASSERT_EQ(run(), 0) << err;
  if (joy) SDL_CloseJoystick(joy);
  EXPECT_EQ(s_opens.load(), 3);
  EXPECT_EQ(s_frame.load(), 24u);  // the run ended inside the menu
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
  // One dump for three openings: the enlarged frame with the panel.
  size_t wrote = 0;
  for (size_t at = err.find("[overlay_dump] wrote"); at != std::string::npos;
       at = err.find("[overlay_dump] wrote", at + 1))
    wrote++;
  EXPECT_EQ(wrote, 1u) << err;
  EXPECT_EQ(tessera_test::read_text(dir.file("menu.ppm")).substr(0, 15), "P6\n512 448\n255\n");
  // B closed the menu and stayed held: the game did not see it (no red
  // backdrop) until it was released and pressed again.
  ASSERT_GE(s_backdrop.size(), 23u);
  for (size_t i = 10; i < 17; i++) EXPECT_EQ(s_backdrop[i], 0x000052u) << "frame " << i + 1;
  EXPECT_EQ(s_backdrop[20], 0xFF0000u);  // frame 21
}

// A menu picture that cannot be written is tried again at each draw and
// told the first time only.
TEST_F(desktop_main, an_overlay_dump_that_cannot_be_written_is_told_once) {
  const std::string path = dir.file("missing/menu.ppm");
  setenv("TESSERA_OVERLAY_DUMP", path.c_str(), 1);
  s_on_frame = [&](uint32_t f) {
    if (f == 5) {
      push_key(SDLK_F10);
      after_ms(300, [] { push_key(SDLK_ESCAPE); });
    }
    if (f == 8) push_quit();
  };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(s_opens.load(), 1);
  size_t told = 0;
  for (size_t at = err.find(path); at != std::string::npos; at = err.find(path, at + 1)) told++;
  EXPECT_EQ(told, 1u) << err;
  EXPECT_NE(err.find("[overlay_dump] cannot create " + path + ": No such file or directory; tried again at each draw\n"),
            std::string::npos)
      << err;
}

TEST_F(desktop_main, turbo_released_inside_the_menu_and_shift_f10_saves) {
  config_text += "[GamepadMap]\nTurbo = L2\n";
  SDL_Joystick* joy = nullptr;
  int turbo_before = -1, turbo_after = -1;
  std::atomic<bool> escaped{false};
  s_on_frame = [&](uint32_t f) {
    if (f == 1) {
      SDL_VirtualJoystickDesc desc;
      SDL_INIT_INTERFACE(&desc);
      desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
      desc.naxes = 6;
      desc.nbuttons = 15;
      joy = SDL_OpenJoystick(SDL_AttachVirtualJoystick(&desc));
    }
    if (f == 3) SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 30000);
    if (f == 5) {
      turbo_before = g_turbo;
      push_key(SDLK_F10);
      after_ms(100, [&] {
        // Turbo let go in the menu (a virtual trigger rests at the axis minimum).
        SDL_SetJoystickVirtualAxis(joy, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, SDL_JOYSTICK_AXIS_MIN);
        after_ms(100, [] { push_key(SDLK_ESCAPE); });
      });
    }
    if (f == 6) turbo_after = g_turbo;
    if (f == 8) {
      push_key(SDLK_F10, SDL_KMOD_LSHIFT);  // Save slot 9, not the menu
      after_ms(150, [&] {
        push_key(SDLK_ESCAPE);  // closes it if it did open
        escaped = true;
      });
    }
    // The quit waits for that Escape: a timer still pushing events while
    // the run shuts SDL down would find its event queue gone.
    if (f == 12) {
      EXPECT_TRUE(tessera_test::wait_until([&] { return escaped.load(); }));
      push_quit();
    }
  };
  ASSERT_EQ(run(), 0) << err;
  if (joy) SDL_CloseJoystick(joy);
  EXPECT_EQ(turbo_before, 1);
  EXPECT_EQ(turbo_after, 0);
  EXPECT_EQ(s_opens.load(), 1);
  EXPECT_EQ(s_frame.load(), 12u);
}

TEST_F(desktop_main, oversized_frames_fall_back_to_256_columns) {
  struct Case {
    uint32_t capable;
    int width, height;
    int want_width, want_height;
  } cases[] = {{0, 1024, 240, 256, 240}, {0, 300, 224, 256, 224}, {1, 1024, 240, 256, 240}, {1, 900, 224, 256, 224},
               {1, 320, 250, 320, 224}};
  for (const Case& c : cases) {
    SetUp();
    game.widescreen_capable = c.capable;
    game.prepare_frame = prepare_frame;
    s_prepare_width = c.width;
    s_prepare_height = c.height;
    setenv("TESSERA_RUN_FRAMES", "4", 1);
    ASSERT_EQ(run(), 0) << err;
    EXPECT_EQ(g_snes_width, c.want_width) << c.width << " capable " << c.capable;
    EXPECT_EQ(g_snes_height, c.want_height);
    EXPECT_EQ(HostFramePitch(), c.capable ? c.want_width * 4 : 1024);
    EXPECT_EQ(g_ws_extra, c.capable ? (c.want_width - 256) / 2 : 0);
  }
}

TEST_F(desktop_main, settings_are_sanitised_and_the_local_file_wins) {
  config_text = "[Sound]\nEnableAudio = 1\nVolume = 150\nAudioFreq = 8000\nAudioSamples = 1000\nAudioChannels = 5\n"
                "[Graphics]\nWindowScale = 3\n";
  tessera_test::write_text(dir.file("config.local.ini"), "[Graphics]\nWindowScale = 1\n");
  config_name = "custom.ini";  // with --config nothing is generated in the working folder
  setenv("TESSERA_RUN_FRAMES", "1", 1);
  const int status = run();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 128);
  // Sound values the device cannot take are refused where they are read,
  // and the defaults stay.
  for (const char* line : {":4: Can't parse 'AudioFreq'\n", ":5: Can't parse 'AudioSamples'\n",
                           ":6: Can't parse 'AudioChannels'\n"})
    EXPECT_NE(err.find(dir.file("custom.ini") + line), std::string::npos) << line << err;
  EXPECT_EQ(g_config.audio_freq, 32040);
  EXPECT_EQ(g_config.audio_samples, 512);
  EXPECT_EQ(g_config.audio_channels, 2);
  EXPECT_EQ(g_config.window_scale, 1);  // config.local.ini read after config.ini
  EXPECT_NE(err.find("window created: 320x240"), std::string::npos) << err;
  EXPECT_NE(err.find("audio device opened: freq=32040 (want 32040) ch=2 samples=512 frames_per_block=534"),
            std::string::npos) << err;
  EXPECT_NE(err.find("rom identity: no expected digests in this build"), std::string::npos);
  EXPECT_NE(err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos);
  // The game's program module is registered before main and never selected;
  // the test cartridge holds none of its code, so the ROM load handed every
  // translated routine to the interpreter.
  EXPECT_EQ(snes_program_module_count(), 1u);
  EXPECT_NE(snes_program_module_find("main"), nullptr);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  for (uint32_t row = 0; row < g_dispatch_table_count; ++row) EXPECT_TRUE(snes_program_row_disabled(row)) << row;
  EXPECT_TRUE(tessera_test::read_file(dir.file("config.ini")).empty());
}

TEST_F(desktop_main, revision_table_gets_a_fallback_row_for_a_new_digest) {
  const std::string sha_a(64, 'a'), sha_b(64, 'b');
  const RomRevision rows[] = {{"Known", sha_a.c_str(), nullptr, "01020304", nullptr}};
  game.rom_catalog = rows;
  game.rom_catalog_count = 1;
  game.region = "USA";
  game.rom_crc32 = "0a0b0c0d";
  setenv("TESSERA_RUN_FRAMES", "1", 1);
  struct Case {
    std::string sha;
    int count;
  } cases[] = {{sha_a, 1}, {sha_b, 2}, {std::string(63, 'b'), 1}, {std::string(65, 'b'), 1}};
  for (const Case& c : cases) {
    game.rom_sha256 = c.sha.c_str();
    ASSERT_EQ(run(), 0) << err;
    int count = 0;
    const RomRevision* table = HostRomCatalog(&count);
    ASSERT_EQ(count, c.count) << c.sha.size();
    EXPECT_STREQ(table[0].label, "Known");
    if (c.count == 2) {
      EXPECT_STREQ(table[1].label, "Test Game (USA)");
      EXPECT_EQ(table[1].sha256, c.sha);
      EXPECT_STREQ(table[1].crc32, "0a0b0c0d");
      EXPECT_EQ(table[1].sha1, nullptr);
    }
  }
}

TEST_F(desktop_main, an_unexpected_rom_runs_after_a_warning) {
  const std::string sha(64, 'c');
  game.rom_sha256 = sha.c_str();
  game.rom_crc32 = "0c0c0c0c";
  setenv("TESSERA_RUN_FRAMES", "2", 1);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_NE(err.find("[Launcher] ROM not recognized: '"), std::string::npos) << err;
  EXPECT_NE(err.find("[Launcher] Its header reads \"TESSERA E2E TEST\""), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos);
  EXPECT_NE(err.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos);
  EXPECT_EQ(err.find("not identity-checked"), std::string::npos);
}

// How often the loop waited for a deadline (from the stage profile).
long deadline_waits(const std::string& err) {
  const char* key = "video profile: stage=deadline-wait count=";
  const size_t at = err.find(key);
  return at == std::string::npos ? -1 : atol(err.c_str() + at + strlen(key));
}

TEST_F(desktop_main, pacing_waits_and_disable_frame_delay_does_not) {
  // A slow guest rate (10 frames per second) so that even a slow build's
  // frame ends long before the next one is due.
  game.simulation_hz = 10.0;
  setenv("TESSERA_RUN_FRAMES", "4", 1);
  setenv("TESSERA_HOST_PROFILE", "1", 1);
  setenv("TESSERA_PRESENT_LOG", dir.file("paced.csv").c_str(), 1);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_GT(deadline_waits(err), 0) << err;
  std::string log = tessera_test::read_text(dir.file("paced.csv"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 4);
  // Unpaced: back to back, every frame presented, never a wait.
  frame_draw_reset_for_tests();
  config_text += "[General]\nDisableFrameDelay = 1\n";
  setenv("TESSERA_PRESENT_LOG", dir.file("free.csv").c_str(), 1);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(deadline_waits(err), 0) << err;
  log = tessera_test::read_text(dir.file("free.csv"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 4);
  unsetenv("TESSERA_HOST_PROFILE");
  unsetenv("TESSERA_PRESENT_LOG");
}

TEST_F(desktop_main, a_quit_does_not_swallow_the_events_after_it) {
  s_on_frame = [](uint32_t f) {
    if (f == 2) {
      push_quit();
      push_key(SDLK_P);  // in the same poll, after the quit
    }
  };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(g_paused, 1);
  EXPECT_EQ(s_frame.load(), 2u);
}

// Every hook of the descriptor runs at its point: rom_loaded with the file's
// bytes before the machine exists, the SPC player's reset slot once at
// start-up and again under the audio lock on a console reset, on_reset after
// that reset, keep_schedule after every paced frame, capture_begin before
// each drawn frame with its number, and shutdown after frame blending is gone
// while the sound device is still open.
std::vector<std::string> s_hook_log;
size_t s_rom_loaded_size;
uint8_t s_rom_loaded_first;
int s_keep_calls;
std::vector<uint32_t> s_capture_begins;
bool s_shutdown_saw_blend, s_shutdown_saw_audio;

struct TestSpcPlayer {
  void* first;   // two slots the host does not use
  void* second;
  void (*reset)(void* self);
  int resets;
  int lock_depth[4];
};
TestSpcPlayer s_spc_player;

void spc_reset(void* self) {
  auto* p = static_cast<TestSpcPlayer*>(self);
  if (p->resets < 4) p->lock_depth[p->resets] = RtlApuLockDepth();
  p->resets++;
  s_hook_log.push_back("spc reset");
}
void* create_spc_player() {
  s_hook_log.push_back("create_spc_player");
  s_spc_player = TestSpcPlayer{};
  s_spc_player.reset = spc_reset;
  return &s_spc_player;
}
void hook_rom_loaded(const uint8_t* rom, size_t size) {
  s_hook_log.push_back("rom_loaded");
  s_rom_loaded_size = size;
  s_rom_loaded_first = size ? rom[0] : 0;
}
void hook_init() { s_hook_log.push_back("game init"); }
void hook_on_reset() { s_hook_log.push_back("on_reset"); }
int32_t hook_keep_schedule() {
  s_keep_calls++;
  return 1;
}
void hook_capture_begin(uint32_t frame) { s_capture_begins.push_back(frame); }
void hook_shutdown() {
  s_hook_log.push_back("shutdown");
  s_shutdown_saw_blend = g_frame_blend != nullptr;
  s_shutdown_saw_audio = g_audio_stream != nullptr;
}

TEST_F(desktop_main, descriptor_hooks_run_at_their_points) {
  s_hook_log.clear();
  s_rom_loaded_size = 0;
  s_keep_calls = 0;
  s_capture_begins.clear();
  RtlGameInfo info = kGameInfo;  // the game's, with a set-up hook that logs
  info.init = hook_init;
  game.game_info = &info;
  game.create_spc_player = create_spc_player;
  game.rom_loaded = hook_rom_loaded;
  game.on_reset = hook_on_reset;
  game.keep_schedule = hook_keep_schedule;
  game.capture_begin = hook_capture_begin;
  game.shutdown = hook_shutdown;
  config_text += "[Graphics]\nFrameBlend = 1\n";
  s_on_frame = [](uint32_t f) {
    if (f == 3) push_key(SDLK_R, SDL_KMOD_CTRL);  // Reset
    if (f == 4) s_hook_log.push_back(g_frame_blend ? "frame 4" : "frame 4 without blending");
    if (f == 6) push_quit();
  };
  ASSERT_EQ(run(), 0) << err;
  const std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin");
  ASSERT_FALSE(rom.empty());
  EXPECT_EQ(s_rom_loaded_size, rom.size());
  EXPECT_EQ(s_rom_loaded_first, rom[0]);
  EXPECT_EQ(s_hook_log, (std::vector<std::string>{"rom_loaded", "game init", "create_spc_player", "spc reset",
                                                  "spc reset", "on_reset", "frame 4", "shutdown"}));
  EXPECT_NE(err.find("SPC player initialized"), std::string::npos) << err;
  EXPECT_NE(err.find("console reset"), std::string::npos) << err;
  ASSERT_EQ(s_spc_player.resets, 2);
  EXPECT_EQ(s_spc_player.lock_depth[0], 0);  // created outside the lock
  EXPECT_GE(s_spc_player.lock_depth[1], 1);  // reset inside it
  EXPECT_EQ(s_keep_calls, 6);                // every frame was paced
  EXPECT_EQ(s_capture_begins, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(s_shutdown_saw_blend);
  EXPECT_TRUE(s_shutdown_saw_audio);
  // The object belongs to the game; once it has shut down, a reset leaves it alone.
  EXPECT_EQ(g_spc_player, nullptr);
}

TEST(desktop_relaunch, arguments_of_a_restart) {
  HostRelaunch r{};
  r.requested = 1;
  snprintf(r.rom_path, sizeof r.rom_path, "/roms/game.sfc");
  snprintf(r.resume_state_path, sizeof r.resume_state_path, "/tmp/resume.state");
  const char* args[8];
  int n = HostRelaunchArgs(&r, "/cfg/config.ini", args);
  EXPECT_EQ(std::vector<std::string>(args, args + n),
            (std::vector<std::string>{"--no-launcher", "--config", "/cfg/config.ini", "--rom", "/roms/game.sfc"}));
  r.has_resume_state = 1;
  r.open_launcher = 1;
  n = HostRelaunchArgs(&r, nullptr, args);
  EXPECT_EQ(std::vector<std::string>(args, args + n),
            (std::vector<std::string>{"--launcher", "--resume-state", "/tmp/resume.state", "--rom", "/roms/game.sfc"}));
}

TEST_F(desktop_main, descriptor_needs_name_and_game_info) {
  char arg0[] = "tessera";
  char* argv[] = {arg0, nullptr};
  DesktopGameHost empty{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_desktop_main(&empty, 1, argv), 2);
  EXPECT_EQ(tessera_desktop_main(nullptr, 1, argv), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessera_desktop_main: descriptor needs display_name and game_info\n"
            "tessera_desktop_main: descriptor needs display_name and game_info\n");
}

}  // namespace

namespace {

// Presses Escape once `path` exists (the menu drew its first picture), from
// SDL's timer thread; after a generous backstop it presses it anyway.
void escape_once_written(const std::string& path) {
  struct Wait {
    std::string path;
    int polls = 0;
  };
  SDL_AddTimer(
      20,
      [](void* user, SDL_TimerID, Uint32 interval) -> Uint32 {
        auto* w = static_cast<Wait*>(user);
        struct stat st {};
        if (stat(w->path.c_str(), &st) != 0 && ++w->polls < 3000) return interval;
        push_key(SDLK_ESCAPE);
        delete w;
        return 0;
      },
      new Wait{path});
}

// Keys of "config.ini"'s [KeyMap] section bound to a key name without a
// modifier, e.g. "Load" for "Load = F1, F10".
std::vector<std::string> keymap_rows_binding(const std::string& ini, const std::string& key) {
  std::vector<std::string> rows;
  const size_t start = ini.find("[KeyMap]");
  if (start == std::string::npos) return rows;
  size_t end = ini.find("\n[", start + 1);
  const std::string section = ini.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = 0;
  while (at < section.size()) {
    size_t nl = section.find('\n', at);
    if (nl == std::string::npos) nl = section.size();
    const std::string line = section.substr(at, nl - at);
    at = nl + 1;
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    size_t p = 0;
    while (p <= value.size()) {
      size_t comma = value.find(',', p);
      if (comma == std::string::npos) comma = value.size();
      std::string part = value.substr(p, comma - p);
      part.erase(0, part.find_first_not_of(' '));
      part.erase(part.find_last_not_of(' ') + 1);
      if (part == key) rows.push_back(line.substr(0, line.find_first_of(" =")));
      p = comma + 1;
    }
  }
  return rows;
}

// F10 opens the game's options menu and beats any binding: the generated
// config.ini binds nothing else to it, and README says which keys do what.
TEST_F(desktop_main, f10_belongs_to_the_options_menu_in_the_generated_config_and_readme) {
  setenv("TESSERA_OVERLAY_DUMP", dir.file("options.ppm").c_str(), 1);
  s_on_frame = [&](uint32_t f) {
    if (f == 3) {
      push_key(SDLK_F10);
      escape_once_written(dir.file("options.ppm"));  // the options menu is up
    }
    if (f == 6) push_quit();
  };
  // No config.ini: the run writes the default one beside the executable.
  const std::string cfg = dir.file("config.ini"), rom = tessera_test::fixture_dir() + "/e2e_cart.bin";
  std::string arg0 = "tessera";
  char* argv[] = {arg0.data(), const_cast<char*>(rom.c_str()), nullptr};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  testing::internal::CaptureStderr();
  const int status = tessera_desktop_main(&game, 2, argv);
  err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(cwd), 0);  // the run anchored itself to the test folder
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(s_opens.load(), 1) << "F10 opened the options menu";
  const std::string ini = tessera_test::read_text(cfg);
  ASSERT_NE(ini.find("[KeyMap]"), std::string::npos) << "a generated config.ini: " << ini;
  EXPECT_EQ(keymap_rows_binding(ini, "F10"), std::vector<std::string>{}) << ini;
  EXPECT_EQ(keymap_rows_binding(ini, "F11"), std::vector<std::string>{"SaveStateMenu"});
  EXPECT_EQ(keymap_rows_binding(ini, "Shift+F10"), std::vector<std::string>{"Save"});
  // What the run took from it: F10 alone is no command, Shift+F10 saves slot 9.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F10, SDL_KMOD_NONE), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F10, SDL_KMOD_LSHIFT), kKeys_Save + 9);

  std::string readme = tessera_test::read_text(std::string(TESSERA_SOURCE_DIR) + "/README.md");
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  EXPECT_NE(readme.find("F10 or Select+L on the pad opens the game's options menu"), std::string::npos);
  EXPECT_NE(readme.find("F11 or Select+R on the pad opens the save-state menu"), std::string::npos) << readme;
  EXPECT_NE(readme.find("F1 to F9 load slots 1 to 9"), std::string::npos);
  EXPECT_NE(readme.find("Shift+F1 to Shift+F10 save slots 1 to 10"), std::string::npos);
}

uint32_t s_frozen_ticks() { return 1000; }

struct Ppm {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

Ppm read_ppm(const std::string& path) {
  Ppm ppm;
  const std::string bytes = tessera_test::read_text(path);
  int header = 0;
  if (std::sscanf(bytes.c_str(), "P6\n%d %d\n255\n%n", &ppm.w, &ppm.h, &header) < 2 || header == 0) return ppm;
  ppm.rgb.assign(bytes.begin() + header, bytes.end());
  if (ppm.rgb.size() != size_t(ppm.w) * ppm.h * 3) ppm.w = ppm.h = 0;
  return ppm;
}

// Where the OSD's picture of `text` lies in the dump, pixel for pixel; -1, -1
// when it is not there. A message wider than the dump between its margins
// (4 pixels each side) is wrapped there, as the host wraps it.
std::pair<int, int> find_osd_message(const Ppm& dump, const char* text, int* mw, int* mh) {
  snes_osd_reset_for_tests();
  snes_osd_push(text, 0);
  const uint32_t* px = nullptr;
  if (!snes_osd_image(&px, mw, mh, dump.w - 8)) return {-1, -1};
  const int w = *mw, h = *mh;
  for (int y = 0; y + h <= dump.h; y++)
    for (int x = 0; x + w <= dump.w; x++) {
      bool same = true;
      for (int j = 0; j < h && same; j++)
        for (int i = 0; i < w && same; i++) same = dump.at(x + i, y + j) == (px[j * w + i] & 0xFFFFFF);
      if (same) return {x, y};
    }
  return {-1, -1};
}

// A test cartridge's name in its files (it is not the game): the first 16
// hex digits of its SHA-256, as "<id>.srm" and "<id>_save<N>.sav".
std::string cartridge_id(const std::string& rom_name) {
  const std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/" + rom_name);
  uint8_t digest[32];
  sha256_compute(rom.data(), rom.size(), digest);
  char id[17];
  for (int i = 0; i < 8; i++) snprintf(id + 2 * i, 3, "%02x", digest[i]);
  return id;
}

// The end-to-end cartridge's own slot file.
std::string e2e_slot_file(const tessera_test::TempDir& here, int slot) {
  return here.file("saves/" + cartridge_id("e2e_cart.bin") + "_save" + std::to_string(slot) + ".sav");
}

struct Key {
  SDL_Keycode key;
  SDL_Keymod mod;
};

// One run of the end-to-end cartridge in a folder of its own (saves/ lies in
// the working folder) with `config`: `keys` are pressed at frame 3, then the
// save-state menu opens over their message, its picture written to menu.ppm
// (the OSD's clock held so the message stays up). Returns the exit status.
int keys_then_menu(DesktopGameHost* game, std::string* err, const tessera_test::TempDir& here,
                   const std::string& config, const std::vector<Key>& keys) {
  char home[4096];
  if (!getcwd(home, sizeof home)) return -1;
  setenv("APPIMAGE", here.file("Tessera.AppImage").c_str(), 1);
  if (chdir(here.path.c_str()) != 0) return -1;
  setenv("TESSERA_OVERLAY_DUMP", here.file("menu.ppm").c_str(), 1);
  snes_osd_set_clock_for_tests(s_frozen_ticks, nullptr, nullptr);
  s_on_frame = [&](uint32_t f) {
    if (f == 3) {
      for (const Key& k : keys) push_key(k.key, k.mod);
      push_key(SDLK_F11);  // the save-state menu over the message
      escape_once_written(here.file("menu.ppm"));
    }
    if (f == 6) push_quit();
  };
  tessera_test::write_text(here.file("config.ini"), config);
  const std::string cfg = here.file("config.ini"), rom = tessera_test::fixture_dir() + "/e2e_cart.bin";
  std::string arg0 = "tessera", flag = "--config";
  char* argv[] = {arg0.data(), flag.data(), const_cast<char*>(cfg.c_str()), const_cast<char*>(rom.c_str()), nullptr};
  testing::internal::CaptureStderr();
  const int status = tessera_desktop_main(game, 4, argv);
  *err = testing::internal::GetCapturedStderr();
  snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
  if (chdir(home) != 0) return -1;
  return status;
}

struct SaveKeyCase {
  const char* name;
  bool saves_writable;
  const char* config;
  const char* message;  // what the screen says, numbered as the menu lists the slot
  const char* absent;   // the message of the other outcome, or of the old numbering
};

// Shift+F1 saves slot index 0, which the save-state menu lists as SLOT 01:
// the message on screen names that number and the outcome (a save that
// fails, with its reason), and when the menu opens over it, the message
// leaves the menu's title in view. With Autosave on, that slot is the one
// written at quit, and the message says so.
TEST_F(desktop_main, a_save_key_tells_its_outcome_with_the_menus_slot_number) {
  const SaveKeyCase cases[] = {
      {"writable folder", true, "[General]\n", "Slot 1 saved", "Slot 0 saved"},
      // "saves" is a file: the folder cannot be made, even for root.
      {"saves cannot be created", false, "[General]\n", "Slot 1 not saved: Not a directory", "Slot 1 save failed"},
      {"autosave on", true, "[General]\nAutosave = 1\n", "Slot 1 saved (autosave slot)", "Slot 1 save failed"},
  };
  for (const SaveKeyCase& c : cases) {
    SetUp();
    tessera_test::TempDir here;
    if (!c.saves_writable) tessera_test::write_text(here.file("saves"), "not a folder");
    const int status = keys_then_menu(&game, &err, here, c.config, {{SDLK_F1, SDL_KMOD_LSHIFT}});
    ASSERT_EQ(status, 0) << c.name << err;
    struct stat st {};
    EXPECT_EQ(stat(e2e_slot_file(here, 0).c_str(), &st) == 0 && st.st_size > 0, c.saves_writable) << c.name;
    EXPECT_NE(stat(here.file("saves/save0.sav").c_str(), &st), 0) << c.name << ": the game's slot is not touched";

    const Ppm dump = read_ppm(here.file("menu.ppm"));
    ASSERT_GT(dump.w, 0) << c.name << err;
    int mw = 0, mh = 0;
    EXPECT_EQ(find_osd_message(dump, c.absent, &mw, &mh), std::make_pair(-1, -1)) << c.name;
    const auto at = find_osd_message(dump, c.message, &mw, &mh);
    EXPECT_NE(at, std::make_pair(-1, -1)) << c.name << ": \"" << c.message << "\" is not on the screen";
    // The panel's title "SAVE STATES" (its top 40 rows hold the title bar)
    // keeps every one of its yellow pixels.
    int px = 0, py = 0, pw = 0, ph = 0;
    snes_ovl_panel_rect(dump.w, dump.h, 512, 448, &px, &py, &pw, &ph);
    if (at.second >= 0) {
      EXPECT_GE(at.second, py + 40 * ph / 448) << c.name << ": the message lies below the title bar";
    }
    int title = 0;
    for (int y = py; y < py + 40 * ph / 448; y++)
      for (int x = px; x < px + pw; x++) title += dump.at(x, y) == 0xFFD24D;
    EXPECT_GT(title, 200) << c.name;
    snes_osd_reset_for_tests();
    TearDown();
  }
}

// F1 loads slot index 0 and says how it went, in the words the menu uses:
// loaded, empty, failed, or refused because another cartridge made it.
TEST_F(desktop_main, a_load_key_tells_its_outcome) {
  const struct Case {
    const char* name;
    std::string slot_file;  // slot 1's file before the run; empty: none
    std::vector<Key> keys;
    const char* message;
    const char* absent;
  } cases[] = {
      {"nothing saved", "", {{SDLK_F1, SDL_KMOD_NONE}}, "Slot 1 empty", "Slot 1 loaded"},
      {"saved first", "", {{SDLK_F1, SDL_KMOD_LSHIFT}, {SDLK_F1, SDL_KMOD_NONE}}, "Slot 1 loaded", "Slot 1 saved"},
      {"damaged", "this is no save state", {{SDLK_F1, SDL_KMOD_NONE}}, "Slot 1 load failed", "Slot 1 empty"},
      {"the game's state", std::string("SLTR\x0a\0\0\0", 8) + std::string(64, '\0'), {{SDLK_F1, SDL_KMOD_NONE}},
       "Slot 1 is another cart's state", "Slot 1 load failed"},
  };
  for (const Case& c : cases) {
    SetUp();
    tessera_test::TempDir here;
    if (!c.slot_file.empty()) {
      mkdir(here.file("saves").c_str(), 0755);
      tessera_test::write_text(e2e_slot_file(here, 0), c.slot_file);
    }
    const int status = keys_then_menu(&game, &err, here, "[General]\n", c.keys);
    ASSERT_EQ(status, 0) << c.name << err;
    const Ppm dump = read_ppm(here.file("menu.ppm"));
    ASSERT_GT(dump.w, 0) << c.name << err;
    int mw = 0, mh = 0;
    EXPECT_NE(find_osd_message(dump, c.message, &mw, &mh), std::make_pair(-1, -1))
        << c.name << ": \"" << c.message << "\" is not on the screen";
    EXPECT_EQ(find_osd_message(dump, c.absent, &mw, &mh), std::make_pair(-1, -1)) << c.name;
    if (!c.slot_file.empty()) {
      EXPECT_EQ(tessera_test::read_text(e2e_slot_file(here, 0)), c.slot_file) << c.name;
    }
    snes_osd_reset_for_tests();
    TearDown();
  }
}

// A notice drawn while the save-states menu is open ("Slot 1 not saved:
// read-only" from Shift+F1 on a read-only slot) covers none of the menu's
// words: every row of the menu's picture that holds text (its title, slot
// counter, slot labels, dates and footer) is the same pixel for pixel as in
// the menu with no notice, and the notice is there whole.
TEST_F(desktop_main, a_notice_over_the_save_states_menu_leaves_its_text_in_view) {
  auto menu = [&](const std::vector<Key>& keys) {
    SetUp();
    tessera_test::TempDir here;
    mkdir(here.file("saves").c_str(), 0755);
    const std::string slot = e2e_slot_file(here, 0);
    tessera_test::write_text(slot, "a state the player keeps");
    // One date for both menus' first row.
    const struct timeval when[2] = {{1700000000, 0}, {1700000000, 0}};
    EXPECT_EQ(utimes(slot.c_str(), when), 0);
    EXPECT_EQ(chmod(slot.c_str(), 0444), 0);
    EXPECT_EQ(keys_then_menu(&game, &err, here, "[General]\n", keys), 0) << err;
    EXPECT_EQ(tessera_test::read_text(slot), "a state the player keeps");
    Ppm dump = read_ppm(here.file("menu.ppm"));
    TearDown();
    return dump;
  };
  const Ppm plain = menu({});
  const Ppm noticed = menu({{SDLK_F1, SDL_KMOD_LSHIFT}});
  ASSERT_EQ(plain.w, 512) << err;
  ASSERT_EQ(plain.h, 448);
  ASSERT_EQ(noticed.w, plain.w);
  ASSERT_EQ(noticed.h, plain.h);
  int mw = 0, mh = 0;
  const char* notice = "Slot 1 not saved: read-only";
  EXPECT_EQ(find_osd_message(plain, notice, &mw, &mh), std::make_pair(-1, -1));
  const auto at = find_osd_message(noticed, notice, &mw, &mh);
  EXPECT_NE(at, std::make_pair(-1, -1)) << "the notice is not on the screen";
  snes_osd_reset_for_tests();
  // The colours the menu draws its words (and its pad buttons) in.
  const uint32_t kText[] = {0xFFD24D, 0xB8BDC8, 0x7F8796, 0xE2E5EB, 0x5FA8FF, 0x9AA3B2,
                            0x707887, 0xFFFFFF, 0xB2B8C2, 0x6BE06B, 0xFF6B6B};
  int text_rows = 0, changed_rows = 0;
  for (int y = 0; y < plain.h; y++) {
    bool text = false, same = true;
    for (int x = 0; x < plain.w; x++) {
      text = text || std::find(std::begin(kText), std::end(kText), plain.at(x, y)) != std::end(kText);
      same = same && plain.at(x, y) == noticed.at(x, y);
    }
    text_rows += text;
    changed_rows += !same;
    EXPECT_TRUE(!text || same) << "row " << y << " of the menu's text is covered";
  }
  EXPECT_GT(text_rows, 100);
  EXPECT_EQ(changed_rows, mh) << "the notice's rows, no others";
}

// The on-screen display's picture now (empty when it shows nothing), and
// the picture it gives `text` alone.
std::vector<uint32_t> osd_picture() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&px, &w, &h)) return {};
  return std::vector<uint32_t>(px, px + size_t(w) * h);
}
std::vector<uint32_t> osd_picture_of(const char* text) {
  snes_osd_reset_for_tests();
  snes_osd_push(text, 0);
  return osd_picture();
}

// Battery save problems reach the player's screen, not only standard error:
// a "saves" that is a file, or a link to a folder that is not there, is told
// as play begins, and the battery write that fails says why (once). The run
// then ends with status 1.
TEST_F(desktop_main, battery_save_problems_reach_the_screen) {
  const struct Case {
    const char* name;
    bool link;  // "saves" a link to a folder that is not there, else a file
    const char* at_start;
    const char* at_end;
  } cases[] = {
      {"a file", false, "Cannot save: saves is a file, not a folder", "Battery save failed: saves is a file"},
      {"a link that leads nowhere", true, "Cannot save: saves leads to a missing folder",
       "Battery save failed: saves leads to a missing folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    unlink(dir.file("saves").c_str());
    if (c.link) {
      ASSERT_EQ(symlink("drive/saves", dir.file("saves").c_str()), 0);
    } else {
      tessera_test::write_text(dir.file("saves"), "not a folder");
    }
    snes_osd_reset_for_tests();
    snes_osd_set_clock_for_tests(s_frozen_ticks, nullptr, nullptr);
    std::vector<uint32_t> at_start;
    s_on_frame = [&](uint32_t f) {
      if (f == 2) at_start = osd_picture();
    };
    setenv("TESSERA_RUN_FRAMES", "3", 1);
    rom_name = "battery_cart.bin";
    const int status = run();
    const std::vector<uint32_t> at_end = osd_picture();
    snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(status, 1) << err;
    EXPECT_FALSE(at_start.empty());
    EXPECT_TRUE(at_start == osd_picture_of(c.at_start)) << err;
    EXPECT_TRUE(at_end == osd_picture_of(c.at_end)) << err;
    snes_osd_reset_for_tests();
    TearDown();
  }
}

// With Autosave on, a slot 1 file that is there but does not load at start
// is named on screen with why, as play begins, and the quit keeps it. A save
// into slot 1 while playing replaces it, and the quit then saves there as
// usual.
TEST_F(desktop_main, an_autosave_slot_that_does_not_load_is_named_on_screen_and_kept) {
  const std::string damaged = "this is no save state";
  const struct Case {
    const char* name;
    bool save_key;
  } cases[] = {{"left alone", false}, {"saved over while playing", true}};
  for (const Case& c : cases) {
    SetUp();
    config_text = "[General]\nAutosave = 1\n";
    mkdir(dir.file("saves").c_str(), 0755);
    const std::string slot = e2e_slot_file(dir, 0);
    tessera_test::write_text(slot, damaged);
    snes_osd_reset_for_tests();
    snes_osd_set_clock_for_tests(s_frozen_ticks, nullptr, nullptr);
    std::vector<uint32_t> at_start;
    s_on_frame = [&](uint32_t f) {
      if (f == 2) at_start = osd_picture();
      if (f == 3 && c.save_key) push_key(SDLK_F1, SDL_KMOD_LSHIFT);
      if (f == 6) push_quit();
    };
    const int status = run();
    snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
    ASSERT_EQ(status, 0) << c.name << err;
    EXPECT_TRUE(at_start == osd_picture_of("Slot 1 not loaded: damaged")) << c.name << err;
    const std::string after = tessera_test::read_text(slot);
    EXPECT_EQ(after == damaged, !c.save_key) << c.name;
    EXPECT_FALSE(after.empty()) << c.name;
    EXPECT_EQ(err.find("[saves] Autosave not written") != std::string::npos, !c.save_key) << c.name << err;
    snes_osd_reset_for_tests();
    TearDown();
  }
}

// A start with two notices for the player, the battery save read from its
// backup and then the autosave slot that did not load: as play begins the
// screen shows both, each on a row of its own, in that order; the later one
// does not take the earlier one's place.
TEST_F(desktop_main, a_starts_notices_show_together_in_the_order_they_came) {
  rom_name = "battery_cart.bin";
  const std::string id = cartridge_id(rom_name);
  config_text = "[General]\nAutosave = 1\n";
  mkdir(dir.file("saves").c_str(), 0755);
  tessera_test::write_text(dir.file("saves/" + id + ".srm.bak"), std::string(2048, '\0'));
  tessera_test::write_text(dir.file("saves/" + id + "_save0.sav"), "this is no save state");
  snes_osd_reset_for_tests();
  snes_osd_set_clock_for_tests(s_frozen_ticks, nullptr, nullptr);
  std::string at_start;
  s_on_frame = [&](uint32_t f) {
    if (f == 2) at_start = snes_osd_message_for_tests();
  };
  setenv("TESSERA_RUN_FRAMES", "3", 1);
  const int status = run();
  snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
  snes_osd_reset_for_tests();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(at_start, "Save missing; read from " + id + ".srm.bak\nSlot 1 not loaded: damaged") << err;
}

// The options menu drawn as a grey strip across the middle: the frame behind
// it shows above and below.
bool strip_image(const uint32_t** pixels, int* width, int* height) {
  static uint32_t strip[512 * 64];
  for (uint32_t& p : strip) p = 0xFF808080u;
  *pixels = strip;
  *width = 512;
  *height = 64;
  return true;
}
const TitleMenuOps kStripMenu = {kWsTitleMenu.PollOpen, kWsTitleMenu.IsOpen, counting_open,
                                 kWsTitleMenu.HandleKey, kWsTitleMenu.PollNav, strip_image,
                                 kWsTitleMenu.Close,     kWsTitleMenu.hotkey};

// On the software renderer a plain frame is shown from the buffer it was
// drawn in. Frames drawn but not shown (turbo shows every 16th) draw over
// that buffer; a menu opened then still shows the last frame shown, the
// same picture as a menu opened right after it.
TEST_F(desktop_main, a_menu_after_frames_drawn_but_not_shown_shows_the_last_frame_shown) {
  auto menu_after = [&](bool turbo) {
    SetUp();
    config_text = "[Graphics]\nOutputMethod = SDL-Software\n[Sound]\nEnableAudio = 0\n";
    game.title_menu = &kStripMenu;
    setenv("TESSERA_OVERLAY_DUMP", dir.file("menu.ppm").c_str(), 1);
    // Every captured frame one colour of its own.
    game.capture_end = [](uint32_t* pixels, uint32_t frame) {
      for (int i = 0; i < g_snes_width * g_snes_height; i++) pixels[i] = 0x00102030u + frame * 0x00040404u;
    };
    // Frame 12 is the last one shown; with turbo, frames 13 and 14 are drawn
    // and not shown before the menu opens.
    const uint32_t open_at = turbo ? 14 : 12;
    s_on_frame = [&, open_at, turbo](uint32_t f) {
      if (f == 13 && turbo) g_turbo = 1;
      if (f == open_at) {
        push_key(SDLK_F10);
        escape_once_written(dir.file("menu.ppm"));
      }
      if (f == open_at + 1) g_turbo = 0;
      if (f == open_at + 3) push_quit();
    };
    EXPECT_EQ(run(), 0) << err;
    EXPECT_EQ(s_opens.load(), 1);
    const Ppm dump = read_ppm(dir.file("menu.ppm"));
    TearDown();
    return dump;
  };
  const Ppm shown = menu_after(false);
  const Ppm drawn = menu_after(true);
  ASSERT_EQ(shown.w, 512);
  ASSERT_EQ(shown.h, 448);
  ASSERT_EQ(drawn.w, 512);
  ASSERT_EQ(drawn.h, 448);
  // Frame 12 enlarged above and below the strip (the display's TURBO aside).
  const uint32_t frame12 = 0x00102030u + 12 * 0x00040404u;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{511, 0}, std::pair{0, 447}, std::pair{511, 447}}) {
    EXPECT_EQ(shown.at(x, y), frame12) << "pixel " << x << "," << y;
    EXPECT_EQ(drawn.at(x, y), frame12) << "pixel " << x << "," << y << " of frame "
                                       << (drawn.at(x, y) - 0x00102030u) / 0x00040404u;
  }
}

}  // namespace
