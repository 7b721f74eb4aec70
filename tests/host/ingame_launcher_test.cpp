// The launcher opened over a running game: the whole host runs in this
// process on the end-to-end cartridge with a descriptor that offers the
// in-game launcher; the launcher is a stand-in the test steers (it records the
// state the game was left in, edits the settings block and answers). A
// restart's new process is a script here (through $APPIMAGE) that records its
// arguments; the last test follows a real restart of a small game binary.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_draw.h"
#include "host/frozen_loops.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/host_state.h"
#include "host/ingame_launcher.h"
#include "host/input_script.h"
#include "host/presenter.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_settings.h"
#include "support/test_support.h"
#include "util/crc32.h"
#include "util/sha.h"

namespace fs = std::filesystem;

namespace {

struct StubLauncher {
  int calls = 0;
  int action = kRecompLauncherLaunch;
  std::string answer_rom;
  std::function<void(RecompLauncherCSettings*)> edit;
  bool push_quit = false;  // as closing the launcher's window would
  // What the game looked like while the launcher ran.
  bool in_game = false, hidden = false, audio_paused = false, modal = false;
  int32_t seat0 = -2;
  std::string given_rom;
};
StubLauncher s_stub;

}  // namespace

RecompLauncherCResult recomp_launcher_run_window(const char*, RecompLauncherCSettings* settings,
                                                 const RecompLauncherCGame* game, const char*, const char* rom_path,
                                                 char* out_path, int out_size) {
  s_stub.calls++;
  s_stub.in_game = game && game->in_game;
  s_stub.hidden = g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_HIDDEN);
  s_stub.audio_paused = g_audio_stream && SDL_AudioStreamDevicePaused(g_audio_stream);
  s_stub.modal = g_overlay_modal == 1;
  s_stub.seat0 = GamepadSlotInstance(0);
  s_stub.given_rom = rom_path ? rom_path : "(null)";
  if (s_stub.edit) s_stub.edit(settings);
  if (s_stub.push_quit) {
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
  }
  snprintf(out_path, size_t(out_size), "%s", s_stub.answer_rom.c_str());
  return RecompLauncherCResult(s_stub.action);
}
void recomp_launcher_set_preserve_sdl(int) {}
int recomp_launcher_relaunch_exe(char*, int) { return 0; }

namespace {

std::function<void(uint32_t)> s_on_frame;
uint32_t s_frames;
void before_frame() {
  ++s_frames;
  if (s_on_frame) s_on_frame(s_frames);
}

std::string e2e_rom() { return tessera_test::fixture_dir() + "/e2e_cart.bin"; }

class ingame_launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("TESSERA_RUN_FRAMES", "6", 1);
    unsetenv("TESSERA_INGAME_LAUNCHER_SELFTEST");
    unsetenv("TESSERA_INGAME_LAUNCHER_SELFTEST_RESTART");
    old_cwd = fs::current_path();
    fs::current_path(dir.path);
    reset();
  }
  // Everything a run changes, back as at the start of a test.
  void reset() {
    fs::remove(dir.file("restart.args"));
    // A restart starts this instead of the test program.
    const std::string script = dir.file("restarted.sh");
    tessera_test::write_text(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                         dir.file("restart.args.tmp") + "'\nmv '" + dir.file("restart.args.tmp") +
                                         "' '" + dir.file("restart.args") + "'\n");
    chmod(script.c_str(), 0755);
    setenv("APPIMAGE", script.c_str(), 1);
    ConfigResetForTests();
    host_commands_reset_for_tests();
    frame_draw_reset_for_tests();
    frozen_loops_reset_for_tests();
    renderer_choices_reset_for_tests();
    ingame_launcher_reset_for_tests();
    ScriptReset();
    memset(&g_relaunch, 0, sizeof(g_relaunch));
    s_stub = StubLauncher{};
    s_frames = 0;
    // The launcher opens at frame 2.
    s_on_frame = [](uint32_t f) {
      if (f == 2) g_open_launcher_hotkey = 1;
    };
    game = DesktopGameHost{};
    game.display_name = "Test Game";
    game.game_info = &kGameInfo;
    game.before_frame = before_frame;
    game.ingame_launcher = 1;
    config_text = "[Sound]\nEnableAudio = 1\nAudioFreq = 44100\n";
  }
  void TearDown() override {
    s_on_frame = nullptr;
    unsetenv("TESSERA_RUN_FRAMES");
    unsetenv("APPIMAGE");
    unsetenv("TESSERA_INGAME_LAUNCHER_SELFTEST");
    unsetenv("TESSERA_INGAME_LAUNCHER_SELFTEST_RESTART");
    fs::current_path(old_cwd);
  }
  int run(const std::string& rom) {
    tessera_test::write_text(cfg(), config_text);
    std::string c = cfg(), r = rom;
    std::string arg0 = "tessera", flag = "--config";
    char* argv[] = {arg0.data(), flag.data(), c.data(), r.data(), nullptr};
    testing::internal::CaptureStderr();
    const int status = tessera_desktop_main(&game, 4, argv);
    fflush(stderr);
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  int run() { return run(e2e_rom()); }
  std::string cfg() const { return dir.file("config.ini"); }
  bool has(const std::string& text) const { return err.find(text) != std::string::npos; }
  // The restarted process's arguments, once it has written them.
  std::string restart_args() const {
    tessera_test::wait_until([&] { return fs::exists(dir.file("restart.args")); });
    return tessera_test::read_text(dir.file("restart.args"));
  }

  tessera_test::TempDir dir;
  std::string old_cwd, config_text, err;
  DesktopGameHost game{};
};

TEST_F(ingame_launcher, volume_and_fullscreen_apply_to_the_running_game) {
  s_stub.edit = [](RecompLauncherCSettings* s) {
    s->volume = 20;
    s->fullscreen = 1;
  };
  uint32_t flags_after = 0;
  s_on_frame = [&](uint32_t f) {
    if (f == 2) g_open_launcher_hotkey = 1;
    if (f == 4) flags_after = g_win_flags;
  };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(s_stub.calls, 1);
  // The game was frozen and hidden, its sound paused, while the launcher ran.
  EXPECT_TRUE(s_stub.in_game);
  EXPECT_TRUE(s_stub.hidden);
  EXPECT_TRUE(s_stub.audio_paused);
  EXPECT_TRUE(s_stub.modal);
  EXPECT_EQ(s_stub.given_rom, e2e_rom());
  EXPECT_TRUE(has("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)")) << err;
  EXPECT_TRUE(has("in-game launcher: action=0 rom=(unchanged)")) << err;
  EXPECT_TRUE(has("in-game launcher CLOSED - settings applied, guest resuming")) << err;
  EXPECT_TRUE(has("exit: RUN_FRAMES reached after 6 frames")) << err;
  EXPECT_EQ(g_config.volume, 20);
  EXPECT_EQ(g_sdl_audio_mixer_volume, VolumeToMixerGain(20));
  EXPECT_EQ(g_config.fullscreen, 1);
  EXPECT_EQ(flags_after & 1u, 1u);
  EXPECT_EQ(g_relaunch.requested, 0);
  const std::string text = tessera_test::read_text(cfg());
  EXPECT_NE(text.find("Volume = 20"), std::string::npos) << text;
}

TEST_F(ingame_launcher, a_new_audio_rate_saves_the_game_and_restarts_into_it) {
  s_stub.edit = [](RecompLauncherCSettings* s) { s->audio_freq = 48000; };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher: the audio rate changed, which a running game cannot take; restarting from this "
                  "moment"))
      << err;
  EXPECT_TRUE(has("exit: in-game launcher: restarting to apply a setting after 2 frames")) << err;
  EXPECT_TRUE(has("in-game launcher: restarted")) << err;
  const std::string resume = dir.file("saves/resume.sav");
  EXPECT_EQ(g_relaunch.requested, 1);
  EXPECT_EQ(g_relaunch.has_resume_state, 1);
  EXPECT_STREQ(g_relaunch.resume_state_path, resume.c_str());
  // The end-to-end cartridge is not the game: its state carries its name.
  const std::string state = tessera_test::read_text(resume);
  ASSERT_GE(state.size(), 52u);
  EXPECT_EQ(state.substr(0, 7), "RSGUARD");
  EXPECT_EQ(state.substr(48, 4), "SLTR");
  EXPECT_EQ(restart_args(), "--no-launcher\n--config\n" + cfg() + "\n--resume-state\n" + resume + "\n--rom\n" +
                                e2e_rom() + "\n");
  EXPECT_NE(tessera_test::read_text(cfg()).find("48000"), std::string::npos);

  // When the game cannot be saved it goes on, and the rate waits for the
  // next start.
  reset();
  fs::remove(resume);
  fs::create_directories(resume);  // a folder: no file can replace it
  s_stub.edit = [](RecompLauncherCSettings* s) { s->audio_freq = 48000; };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher: the audio rate changed but the game could not be saved to restart; it applies "
                  "next time the game starts"))
      << err;
  EXPECT_TRUE(has("exit: RUN_FRAMES reached after 6 frames")) << err;
  EXPECT_EQ(g_relaunch.requested, 0);
  EXPECT_NE(tessera_test::read_text(cfg()).find("48000"), std::string::npos);
}

TEST_F(ingame_launcher, a_changed_mod_selection_restarts) {
  // The mod runtime starts only for the game's own dump: the cartridge is it.
  const std::string bytes = tessera_test::read_text(e2e_rom());
  uint8_t digest[32];
  sha256_compute(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  char sha[65], crc[9];
  digest_hex(digest, 32, sha);
  snprintf(crc, sizeof(crc), "%08x", crc32_compute(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  game.rom_sha256 = sha;
  game.rom_crc32 = crc;
  game.mod_target = "kestrelix-usa";
  // The launcher's mods pages rewrite the selection file.
  s_stub.edit = [](RecompLauncherCSettings*) {
    FILE* f = fopen(HostModStatePath(), "a");
    ASSERT_NE(f, nullptr) << HostModStatePath();
    fputs("# changed\n", f);
    fclose(f);
  };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher: the mods changed, which a running game cannot take; restarting from this moment"))
      << err;
  EXPECT_EQ(g_relaunch.requested, 1);

  // The same file left as it was: no restart.
  reset();
  s_stub.edit = nullptr;
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher CLOSED - settings applied")) << err;
}

TEST_F(ingame_launcher, roms_by_their_bytes) {
  // A copy with the same bytes under another name is the running game.
  const std::string copy = dir.file("copy.sfc"), other = dir.file("other.sfc");
  fs::copy_file(e2e_rom(), copy);
  s_stub.answer_rom = copy;
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher CLOSED - settings applied")) << err;
  EXPECT_EQ(g_relaunch.requested, 0);

  // Another ROM restarts with it, without saving the running game.
  std::string bytes = tessera_test::read_text(e2e_rom());
  bytes[100] ^= 1;
  tessera_test::write_text(other, bytes);
  reset();
  s_stub.answer_rom = other;
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("in-game launcher: a different ROM changed, which a running game cannot take; restarting\n")) << err;
  EXPECT_EQ(g_relaunch.requested, 1);
  EXPECT_EQ(g_relaunch.has_resume_state, 0);
  EXPECT_STREQ(g_relaunch.rom_path, other.c_str());
  EXPECT_FALSE(fs::exists(dir.file("saves/resume.sav")));
  EXPECT_EQ(restart_args(), "--no-launcher\n--config\n" + cfg() + "\n--rom\n" + other + "\n");

  const struct {
    const char *a, *b;
    bool same;
  } pairs[] = {{"", "x", true}, {"x", nullptr, true}, {"same/name", "same/name", true}, {"missing1", "missing2", false}};
  for (const auto& p : pairs) EXPECT_EQ(SameRomImage(p.a, p.b), p.same) << p.a;
  EXPECT_TRUE(SameRomImage(copy.c_str(), e2e_rom().c_str()));
  EXPECT_FALSE(SameRomImage(other.c_str(), e2e_rom().c_str()));
  EXPECT_FALSE(SameRomImage(copy.c_str(), dir.file("missing.sfc").c_str()));
  // A folder picked instead of a file is not the running game, and looking
  // at it must not end the game.
  EXPECT_FALSE(SameRomImage(dir.path.c_str(), e2e_rom().c_str()));
  EXPECT_FALSE(SameRomImage(e2e_rom().c_str(), dir.path.c_str()));
}

TEST_F(ingame_launcher, closing_the_launcher_window_does_not_end_the_game_but_quit_does) {
  s_stub.push_quit = true;
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("exit: RUN_FRAMES reached after 6 frames")) << err;

  reset();
  s_stub.action = kRecompLauncherQuit;
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("exit: player quit from the in-game launcher after 2 frames")) << err;
  EXPECT_EQ(g_relaunch.requested, 0);

  // Without a launcher window nothing is taken back.
  reset();
  s_stub.action = kRecompLauncherNoWindow;
  s_stub.edit = [](RecompLauncherCSettings* s) { s->volume = 3; };
  ASSERT_EQ(run(), 0) << err;
  EXPECT_NE(g_config.volume, 3);
  EXPECT_TRUE(has("exit: RUN_FRAMES reached after 6 frames")) << err;
}

TEST_F(ingame_launcher, a_changed_pad_source_reassigns_every_pad) {
  SDL_JoystickID pad = 0;
  int32_t seat0_after = -2, seat1_after = -2;
  s_on_frame = [&](uint32_t f) {
    if (f == 1) {
      SDL_VirtualJoystickDesc desc;
      SDL_INIT_INTERFACE(&desc);
      desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
      desc.naxes = 6;
      desc.nbuttons = 15;
      desc.name = "test pad";
      pad = SDL_AttachVirtualJoystick(&desc);
    }
    if (f == 3) g_open_launcher_hotkey = 1;
    if (f == 5) {
      seat0_after = GamepadSlotInstance(0);
      seat1_after = GamepadSlotInstance(1);
    }
  };
  // Player 1 moves to the keyboard; player 2 takes a gamepad.
  s_stub.edit = [](RecompLauncherCSettings* s) {
    s->player_source[0] = 1;
    s->player_source[1] = 2;
  };
  config_text += "[GamepadMap]\nEnableGamepad1 = 1\nEnableGamepad2 = 0\n";
  ASSERT_EQ(run(), 0) << err;
  if (pad) SDL_DetachVirtualJoystick(pad);
  ASSERT_NE(pad, 0u);
  EXPECT_EQ(s_stub.seat0, int32_t(pad)) << err;
  EXPECT_EQ(seat0_after, -1);
  EXPECT_EQ(seat1_after, int32_t(pad));
}

TEST_F(ingame_launcher, the_self_test_opens_the_launcher_at_its_frame) {
  s_on_frame = nullptr;
  setenv("TESSERA_INGAME_LAUNCHER_SELFTEST", "3", 1);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_TRUE(has("[ingame_launcher_selftest] opening the launcher at frame 3\n")) << err;
  EXPECT_EQ(s_stub.calls, 1);

  // A game without the in-game launcher ignores the switch and the hotkey.
  reset();
  game.ingame_launcher = 0;
  setenv("TESSERA_INGAME_LAUNCHER_SELFTEST", "3", 1);
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(s_stub.calls, 0);
  EXPECT_FALSE(has("ingame_launcher_selftest")) << err;
}

TEST_F(ingame_launcher, the_restart_self_test_resumes_the_new_process_from_the_saved_game) {
  tessera_test::write_text(cfg(), config_text);
  const std::string resume = dir.file("saves/resume.sav");
  // Both processes write into one log: the first ends before the one it
  // started, which is followed through the log until it ends too.
  const std::string log = dir.file("run.log");
  // The game binary runs from the test folder, so that what it keeps beside
  // itself ("rom.cfg") stays there; a hard link where the file system allows.
  const std::string exe = dir.file("game");
  std::error_code ec;
  fs::create_hard_link(INGAME_LAUNCHER_GAME, exe, ec);
  if (ec) fs::copy_file(INGAME_LAUNCHER_GAME, exe);
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] {
        unsetenv("APPIMAGE");  // the restart starts the game binary itself
        setenv("TESSERA_INGAME_LAUNCHER_SELFTEST", "3", 1);
        setenv("TESSERA_INGAME_LAUNCHER_SELFTEST_RESTART", "1", 1);
        FILE* f = fopen(log.c_str(), "w");
        if (!f) _exit(90);
        dup2(fileno(f), STDERR_FILENO);
        execl(exe.c_str(), exe.c_str(), "--config", cfg().c_str(), e2e_rom().c_str(), nullptr);
        _exit(91);
      },
      120);
  ASSERT_FALSE(r.timed_out) << r.err;
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  // The new process removes the file it resumed from at its orderly quit,
  // after "exit: ".
  std::string e;
  for (int i = 0; i < 3000; i++) {
    e = tessera_test::read_text(log);
    const size_t loaded = e.find("resume state ");
    if (loaded != std::string::npos && e.find("resume state ", loaded + 1) != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_NE(e.find("[stand-in launcher] opened in-game=1"), std::string::npos) << e;
  EXPECT_NE(e.find("in-game launcher: the self-test changed, which a running game cannot take; restarting from this "
                   "moment"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("in-game launcher: restarted"), std::string::npos) << e;
  // The new process (the self-test switches are gone from its environment)
  // loaded the state, and removed the file only as it quit.
  const size_t loaded = e.find("resume state loaded: " + resume);
  EXPECT_NE(loaded, std::string::npos) << e;
  EXPECT_EQ(e.find("[ingame_launcher_selftest]", loaded), std::string::npos) << e;
  const size_t quit = e.find("exit: RUN_FRAMES reached", loaded);
  EXPECT_NE(quit, std::string::npos) << e;
  EXPECT_NE(e.find("resume state removed: " + resume, quit), std::string::npos) << e;
  EXPECT_FALSE(fs::exists(resume));
}

TEST_F(ingame_launcher, the_real_launcher_opens_over_the_game_and_its_quit_ends_it) {
  tessera_test::write_text(cfg(), config_text);
  const std::string exe = dir.file("game");
  std::error_code ec;
  fs::create_hard_link(INGAME_LAUNCHER_REAL_GAME, exe, ec);
  if (ec) fs::copy_file(INGAME_LAUNCHER_REAL_GAME, exe);
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] {
        setenv("TESSERA_INGAME_LAUNCHER_SELFTEST", "3", 1);
        setenv("TESSERA_RUN_FRAMES", "200", 1);
        // The launcher's scripted driver quits it after a few frames.
        setenv("ZIR_SCRIPT", "wait:3; quit", 1);
        execl(exe.c_str(), exe.c_str(), "--config", cfg().c_str(), e2e_rom().c_str(), nullptr);
        _exit(91);
      },
      120);
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("in-game launcher: action=1 rom="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: player quit from the in-game launcher after 3 frames"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
}

}  // namespace
