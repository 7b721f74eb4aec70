// How a run chooses its ROM (straight into the game or through the launcher)
// and the settings' trip into the launcher's blocks and back. The launcher
// here is a stand-in the test steers: it records what it was given, may edit
// the settings block, and answers with the action and ROM path the test sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/game_host.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/launcher_handover.h"
#include "host/presenter.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "runtime/rtl.h"
#include "services/rom_identity.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace fs = std::filesystem;

namespace {

struct StubLauncher {
  int calls = 0;
  int action = kRecompLauncherQuit;
  std::string answer_rom;
  std::string relaunch_exe;
  std::string given_rom;  // "(null)" when none
  bool given_in_game = false;
  std::function<void(RecompLauncherCSettings*)> edit;
  // The game card the launcher opens with, for the block and ROM it was given
  // (its reason, whether it holds PLAY back); filled when `look_at_card`.
  bool look_at_card = false;
  std::string card_report;
  bool card_refuses = false;
};
StubLauncher s_stub;

}  // namespace

RecompLauncherCResult recomp_launcher_run_window(const char*, RecompLauncherCSettings* settings,
                                                 const RecompLauncherCGame* game, const char*, const char* rom_path,
                                                 char* out_path, int out_size) {
  s_stub.calls++;
  s_stub.given_rom = rom_path ? rom_path : "(null)";
  s_stub.given_in_game = game && game->in_game;
  if (s_stub.look_at_card) {
    auto card = std::make_unique<LauncherModel>();
    launcher_model_init(card.get(), settings, game, rom_path);
    s_stub.card_report = card->rom_report;
    s_stub.card_refuses = launcher_model_rom_unplayable(card.get()) != 0;
  }
  if (s_stub.edit) s_stub.edit(settings);
  snprintf(out_path, size_t(out_size), "%s", s_stub.answer_rom.c_str());
  return RecompLauncherCResult(s_stub.action);
}
void recomp_launcher_set_preserve_sdl(int) {}
int recomp_launcher_relaunch_exe(char* buffer, int size) {
  if (s_stub.relaunch_exe.empty()) return 0;
  snprintf(buffer, size_t(size), "%s", s_stub.relaunch_exe.c_str());
  return 1;
}

namespace {

const RtlGameInfo kInfo = {};

// The ROM "hello.sfc" in the test folder: its SHA-256 is below.
const char kRomBytes[] = "not really a cartridge, but bytes to digest";
const RomRevision kRows[] = {
    {"Right dump", "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", nullptr, "0BADF00D", nullptr},
};

struct launcher_handover : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_path, old_cwd;
  DesktopGameHost game{};
  HostArgs args{};

  std::string rom() const { return dir.file("hello.sfc"); }
  std::string cfg() const { return dir.file("config.ini"); }
  std::string rom_cfg() const { return dir.file("rom.cfg"); }

  void SetUp() override {
    old_path = getenv("PATH") ? getenv("PATH") : "";
    old_cwd = fs::current_path();
    fs::create_directories(dir.file("bin"));
    fs::current_path(dir.path);
    // "rom.cfg" lives beside the executable: an AppImage path puts it here.
    setenv("APPIMAGE", dir.file("Tessera.AppImage").c_str(), 1);
    setenv("PATH", dir.file("bin").c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("TESSERA_NO_LAUNCHER");
    // The seed lists the sound outputs: SDL's dummy driver, not the machine's.
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    tessera_test::write_text(rom(), kRomBytes);
    tessera_test::write_text(cfg(), "[General]\n# kept comment\n");
    ConfigResetForTests();
    ParseConfigFile(cfg().c_str());
    g_active_config_file = nullptr;
    game.display_name = "Kestrelix";
    game.game_info = &kInfo;
    game.pad_seats = 2;
    apply();
    s_stub = StubLauncher{};
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("APPIMAGE");
    unsetenv("TESSERA_NO_LAUNCHER");
    fs::current_path(old_cwd);
  }
  void apply() {
    ASSERT_TRUE(host_descriptor_apply(&game));
    HostPrepareIdentity(&game);
  }
  void parse(std::vector<std::string> list) {
    static std::vector<std::string> keep;
    keep = std::move(list);
    keep.insert(keep.begin(), "tessera");
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(keep.size());
    char** p = argv.data();
    ASSERT_EQ(tessera_host_args_parse(&argc, &p, &args), 1);
  }
  // HostChooseRom with the explicit ROM as candidate; its stderr in *err.
  int choose(std::string* chosen, std::string* err = nullptr) {
    char out[1024] = "x";
    testing::internal::CaptureStderr();
    const int status = HostChooseRom(&game, &args, "tessera", args.rom, out, sizeof(out));
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    *chosen = out;
    return status;
  }
  void chooser_answers(const std::string& path) {
    const std::string tool = dir.file("bin/zenity");
    tessera_test::write_text(tool, "#!/bin/sh\nprintf '%s\\n' '" + path + "'\n");
    chmod(tool.c_str(), 0755);
  }
};

TEST_F(launcher_handover, direct_rows_never_open_the_launcher) {
  tessera_test::write_text(rom_cfg(), rom() + "\n");
  const std::string script = dir.file("s.txt"), frames = dir.file("frames");
  struct Row {
    std::vector<std::string> args;
    const char* env;  // "NAME=value" or null
    std::string expect;
  } rows[] = {
      {{"--paused"}, nullptr, rom()},
      {{"--script", script}, nullptr, rom()},
      {{"--framedump", frames}, nullptr, rom()},
      {{}, "SDL_VIDEODRIVER=dummy", rom()},
      {{"--no-launcher"}, nullptr, rom()},
      {{}, "TESSERA_NO_LAUNCHER=1", rom()},
      {{dir.file("other.sfc")}, nullptr, dir.file("other.sfc")},
  };
  tessera_test::write_text(dir.file("other.sfc"), "other");
  for (Row& r : rows) {
    SCOPED_TRACE(r.env ? r.env : r.args.empty() ? "" : r.args[0]);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("TESSERA_NO_LAUNCHER");
    if (r.env) putenv(const_cast<char*>(r.env));
    parse(r.args);
    s_stub = StubLauncher{};
    std::string chosen;
    EXPECT_EQ(choose(&chosen), -1);
    EXPECT_EQ(chosen, r.expect);
    EXPECT_EQ(s_stub.calls, 0);
  }
  unsetenv("SDL_VIDEODRIVER");
  // An empty switch does not count.
  setenv("TESSERA_NO_LAUNCHER", "", 1);
  parse({});
  std::string chosen;
  EXPECT_EQ(choose(&chosen), 0);  // the stand-in quits
  EXPECT_EQ(s_stub.calls, 1);
}

TEST_F(launcher_handover, launcher_rows) {
  // "--launcher" with a ROM opens the launcher with it preselected.
  parse({"--launcher", rom()});
  std::string chosen;
  EXPECT_EQ(choose(&chosen), 0);
  EXPECT_EQ(s_stub.calls, 1);
  EXPECT_EQ(s_stub.given_rom, rom());
  EXPECT_FALSE(s_stub.given_in_game);

  // Without anything the launcher opens with the remembered ROM, or none.
  parse({});
  s_stub = StubLauncher{};
  choose(&chosen);
  EXPECT_EQ(s_stub.given_rom, "(null)");
  tessera_test::write_text(rom_cfg(), rom() + "\n");
  choose(&chosen);
  EXPECT_EQ(s_stub.given_rom, rom());
}

TEST_F(launcher_handover, skip_launcher_starts_a_remembered_rom_the_loader_takes_without_checking_it) {
  // The descriptor expects a dump this file is not.
  game.rom_sha256 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  game.rom_crc32 = "0badf00d";
  game.rom_catalog = kRows;
  game.rom_catalog_count = 1;
  apply();
  // A cartridge the console's loader takes is started, known dump or not.
  const std::string cartridge = tessera_test::fixture_dir() + "/e2e_cart.bin";
  tessera_test::write_text(rom_cfg(), cartridge + "\n");
  g_config.skip_launcher = 1;
  parse({});
  std::string chosen, err;
  EXPECT_EQ(choose(&chosen, &err), -1);
  EXPECT_EQ(chosen, cartridge);
  EXPECT_EQ(s_stub.calls, 0);
  EXPECT_EQ(err.find("ROM not recognized"), std::string::npos) << err;

  // The direct path checks the same remembered file and turns it down.
  parse({"--no-launcher"});
  EXPECT_EQ(choose(&chosen, &err), 1);
  EXPECT_NE(err.find("ROM not recognized"), std::string::npos) << err;

  // One the loader refuses as well would end the start in the error box:
  // the launcher opens on it, its card saying it matches no known dump.
  tessera_test::write_text(rom_cfg(), rom() + "\n");
  parse({});
  s_stub = StubLauncher{};
  s_stub.look_at_card = true;
  EXPECT_EQ(choose(&chosen, &err), 0);
  EXPECT_EQ(s_stub.calls, 1);
  EXPECT_EQ(s_stub.given_rom, rom());
  EXPECT_EQ(s_stub.card_report.rfind("This file matches no known dump", 0), 0u) << s_stub.card_report;
  EXPECT_EQ(err.find("launcher skipped"), std::string::npos) << err;
  s_stub = StubLauncher{};

  // A remembered file that is gone opens the launcher.
  parse({});
  fs::remove(rom());
  EXPECT_EQ(choose(&chosen), 0);
  EXPECT_EQ(s_stub.calls, 1);
}

// With the launcher skipped, a remembered ROM the game cannot start ended
// every start in the error box, and only an edit of config.ini gave the
// launcher back. The launcher opens on it instead, and its game card gives
// the reason and that rom.cfg remembered it; the check never waits on what
// is no file. A ROM that plays still skips the launcher, and one named on
// the command line goes straight to the game (whose load then refuses it).
TEST_F(launcher_handover, skip_launcher_opens_the_launcher_on_a_remembered_rom_the_game_cannot_start) {
  tessera_test::write_text(dir.file("game.zip"), std::string("PK\x03\x04", 4) + std::string(4000, '\x11'));
  tessera_test::write_text(dir.file("empty.sfc"), "");
  fs::create_directories(dir.file("folder.sfc"));
  ASSERT_EQ(mkfifo(dir.file("fifo.sfc").c_str(), 0644), 0);
  const std::string remembered = "rom.cfg remembered this ROM from an earlier run; choose another one.";
  const struct Row {
    const char* what;
    std::string rom;
    std::string reason;  // what the game card says first
  } rows[] = {
      {"zip", dir.file("game.zip"),
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
      {"empty", dir.file("empty.sfc"), "This file is empty."},
      {"folder", dir.file("folder.sfc"), "This is a folder, not a ROM file."},
      {"fifo", dir.file("fifo.sfc"), "This file could not be opened: it is not a regular file."},
      {"no cartridge", rom(), "This file cannot be played: "},
      {"missing", dir.file("gone.sfc"), "This file could not be opened. It may have been moved or deleted."},
  };
  g_config.skip_launcher = 1;
  parse({});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tessera_test::write_text(rom_cfg(), r.rom + "\n");
    s_stub = StubLauncher{};
    s_stub.look_at_card = true;
    std::string chosen, err;
    EXPECT_EQ(choose(&chosen, &err), 0);  // the stand-in quits
    EXPECT_EQ(s_stub.calls, 1);
    EXPECT_EQ(s_stub.given_rom, r.rom);
    EXPECT_TRUE(s_stub.card_refuses);
    EXPECT_EQ(s_stub.card_report.rfind(r.reason, 0), 0u) << s_stub.card_report;
    EXPECT_NE(s_stub.card_report.find(remembered), std::string::npos) << s_stub.card_report;
    EXPECT_EQ(err.find("launcher skipped"), std::string::npos) << err;
  }

  // A cartridge that plays is started without the launcher.
  const std::string cartridge = tessera_test::fixture_dir() + "/e2e_cart.bin";
  ASSERT_TRUE(fs::is_regular_file(cartridge));
  tessera_test::write_text(rom_cfg(), cartridge + "\n");
  s_stub = StubLauncher{};
  std::string chosen, err;
  EXPECT_EQ(choose(&chosen, &err), -1);
  EXPECT_EQ(chosen, cartridge);
  EXPECT_EQ(s_stub.calls, 0);
  EXPECT_NE(err.find("launcher skipped (SkipLauncher=1, cached rom)"), std::string::npos) << err;

  // A ROM named on the command line is taken as it is, launcher or not.
  parse({dir.file("game.zip")});
  EXPECT_EQ(choose(&chosen), -1);
  EXPECT_EQ(chosen, dir.file("game.zip"));
  EXPECT_EQ(s_stub.calls, 0);
}

TEST_F(launcher_handover, launcher_actions) {
  parse({});
  std::string chosen, err;
  s_stub.edit = [](RecompLauncherCSettings* s) { s->volume = 37; };

  // 0 with a ROM: taken, settings written back; remembered only once it has
  // loaded, which is not this step's.
  s_stub.action = kRecompLauncherLaunch;
  s_stub.answer_rom = rom();
  EXPECT_EQ(choose(&chosen), -1);
  EXPECT_EQ(chosen, rom());
  EXPECT_FALSE(fs::exists(rom_cfg()));
  EXPECT_EQ(g_config.volume, 37);
  EXPECT_NE(tessera_test::read_text(cfg()).find("37"), std::string::npos);

  // 0 without a ROM: refused, settings still written back.
  g_config.volume = 50;
  s_stub.answer_rom.clear();
  EXPECT_EQ(choose(&chosen, &err), 1);
  EXPECT_NE(err.find("launcher: LAUNCH returned without a ROM path; refusing to fall back to a file picker\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_config.volume, 37);

  // 1: quit with status 0 after writing back.
  g_config.volume = 50;
  s_stub.action = kRecompLauncherQuit;
  EXPECT_EQ(choose(&chosen), 0);
  EXPECT_EQ(g_config.volume, 37);

  // 2: nothing is taken back, the ROM is resolved as without a launcher.
  g_config.volume = 50;
  const std::string before = tessera_test::read_text(cfg());
  s_stub.action = kRecompLauncherNoWindow;
  chooser_answers(rom());
  EXPECT_EQ(choose(&chosen), -1);
  EXPECT_EQ(chosen, rom());
  EXPECT_EQ(g_config.volume, 50);
  EXPECT_EQ(tessera_test::read_text(cfg()), before);
}

// config.ini edited by hand while the launcher is open (sound switched off,
// another volume, a bigger window, a note) keeps those edits when the
// launcher closes: the file gets back only what was changed in the launcher,
// and the run goes on with that change.
TEST_F(launcher_handover, a_file_edited_while_the_launcher_is_open_keeps_what_the_launcher_left_alone) {
  const std::string start =
      "[General]\n# kept comment\n[Sound]\nEnableAudio = 1\nVolume = 40\n[Graphics]\nWindowScale = 3\n"
      "[Controller]\nSourceP1 = 2\n";
  const std::string edited =
      "[General]\n# kept comment\n[Sound]\nEnableAudio = false\nVolume = 42\n[Graphics]\nWindowScale = 5\n"
      "# a note\n[Controller]\nSourceP1 = 2\n";
  const struct Case {
    const char* what;
    std::function<void(RecompLauncherCSettings*)> change;  // in the launcher
    std::vector<std::string> lines;                        // in the file afterwards
    std::vector<std::string> gone;
  } cases[] = {
      {"nothing changed", [](RecompLauncherCSettings*) {},
       {"EnableAudio = false\n", "Volume = 42\n", "WindowScale = 5\n# a note\n", "SourceP1 = 2\n"},
       {"Volume = 40", "WindowScale = 3", "EnableAudio = 1"}},
      // What Restore Defaults changes counts as changed.
      {"the volume", [](RecompLauncherCSettings* s) { s->volume = 100; },
       {"EnableAudio = false\n", "Volume = 100\n", "WindowScale = 5\n"},
       {"Volume = 42", "WindowScale = 3", "EnableAudio = 1"}},
      {"the window scale", [](RecompLauncherCSettings* s) { s->window_scale = 4; },
       {"EnableAudio = false\n", "Volume = 42\n", "WindowScale = 4\n# a note\n"},
       {"Volume = 40", "WindowScale = 5", "EnableAudio = 1"}},
      {"player 1 on the keyboard", [](RecompLauncherCSettings* s) { s->player_source[0] = 1; },
       {"EnableAudio = false\n", "Volume = 42\n", "WindowScale = 5\n", "SourceP1 = 1\n", "EnableGamepad1 = false\n"},
       {"Volume = 40", "SourceP1 = 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessera_test::write_text(cfg(), start);
    ConfigResetForTests();
    ParseConfigFile(cfg().c_str());
    parse({});
    s_stub = StubLauncher{};
    s_stub.edit = [&](RecompLauncherCSettings* s) {
      tessera_test::write_text(cfg(), edited);
      c.change(s);
    };
    std::string chosen;
    EXPECT_EQ(choose(&chosen), 0);
    const std::string text = tessera_test::read_text(cfg());
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const std::string& line : c.gone) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.rfind("[General]\n# kept comment\n", 0), 0u) << text;
  }
  // The run goes on with what the launcher changed.
  EXPECT_EQ(g_config.player_source[0], 1);
  EXPECT_EQ(g_config.enable_gamepad[0], 0);
}

// After the launcher, the run's later rewrites of config.ini (the quit after
// a volume key, the options menu) put back only what the player changed:
// in the launcher, or in the run before or after it. What the launcher gave
// back as it shows it (a window scale of 0 as 2, players' sources from the
// pad switches) is no change, and a hand edit made while it was open stays.
TEST_F(launcher_handover, later_rewrites_in_the_run_keep_what_the_player_did_not_change) {
  const struct Case {
    const char* what;
    std::function<void()> before;                          // in the run, before the launcher
    std::function<void(RecompLauncherCSettings*)> change;  // in the launcher
    std::string after;
  } cases[] = {
      {"nothing changed in the launcher", [] {}, [](RecompLauncherCSettings*) {},
       "[Sound]\nEnableAudio = 0\nVolume = 95\n"},
      {"the window scale changed in the launcher", [] {}, [](RecompLauncherCSettings* s) { s->window_scale = 4; },
       "[Sound]\nEnableAudio = 0\nVolume = 95\n\n[Graphics]\nWindowScale = 4\n"},
      {"fullscreen switched before the launcher opened", [] { g_config.fullscreen = 1; },
       [](RecompLauncherCSettings*) {}, "[Sound]\nEnableAudio = 0\nVolume = 95\n\n[Graphics]\nFullscreen = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessera_test::write_text(cfg(), "[Sound]\nVolume = 100\n");
    ConfigResetForTests();
    ParseConfigFile(cfg().c_str());
    ConfigNoteFileValues();
    parse({});
    c.before();
    s_stub = StubLauncher{};
    s_stub.edit = [&](RecompLauncherCSettings* s) {
      tessera_test::write_text(cfg(), "[Sound]\nEnableAudio = 0\nVolume = 40\n");
      c.change(s);
    };
    std::string chosen;
    EXPECT_EQ(choose(&chosen), 0);
    // Keypad - in the game, then the quit's rewrite.
    g_config.volume -= 5;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteConfigFile(cfg().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tessera_test::read_text(cfg()), c.after);
  }
}

std::vector<int> s_view_changes;

TEST_F(launcher_handover, a_netplay_view_callback_hears_of_every_end_but_a_settled_match) {
  game.configure_launcher = [](RecompLauncherCGame* block) {
    block->netplay_view_changed = [](int active) { s_view_changes.push_back(active); };
  };
  apply();
  parse({});
  std::string chosen, err;
  s_view_changes.clear();
  s_stub.action = kRecompLauncherQuit;
  EXPECT_EQ(choose(&chosen), 0);
  EXPECT_EQ(s_view_changes, std::vector<int>{0});

  s_view_changes.clear();
  s_stub.action = kRecompLauncherLaunch;
  s_stub.edit = [](RecompLauncherCSettings* s) { s->netplay_session.settled = 1; };
  EXPECT_EQ(choose(&chosen, &err), 1);
  EXPECT_TRUE(s_view_changes.empty());
  EXPECT_NE(err.find("launcher: LAUNCH returned without a ROM path (netplay match); refusing"), std::string::npos)
      << err;
  s_stub.answer_rom = rom();
  EXPECT_EQ(choose(&chosen), -1);
  EXPECT_TRUE(s_view_changes.empty());
}

TEST_F(launcher_handover, restart_remembers_the_rom_and_starts_the_rebuilt_program_with_launcher) {
  const std::string record = dir.file("args.txt"), exe = dir.file("rebuilt");
  tessera_test::write_text(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
  chmod(exe.c_str(), 0755);
  parse({});
  s_stub.action = kRecompLauncherRelaunch;
  s_stub.answer_rom = rom();
  s_stub.relaunch_exe = exe;
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    char out[1024];
    HostChooseRom(&game, &args, "tessera", nullptr, out, sizeof(out));
    _exit(7);  // not reached: the process was replaced
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  EXPECT_EQ(tessera_test::read_text(record), "--launcher\n");
  EXPECT_EQ(tessera_test::read_text("rom.cfg"), rom() + "\n");
}

TEST_F(launcher_handover, direct_path_asks_the_desktop_chooser_then_gives_up) {
  parse({"--no-launcher"});
  chooser_answers(rom());
  std::string chosen, err;
  EXPECT_EQ(choose(&chosen), -1);
  EXPECT_EQ(chosen, rom());
  EXPECT_FALSE(fs::exists(rom_cfg()));  // remembered once it has loaded

  fs::remove(dir.file("bin/zenity"));
  fs::remove(rom_cfg());
  EXPECT_EQ(choose(&chosen, &err), 1);
  EXPECT_EQ(chosen, "");
  EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos);
  EXPECT_NE(err.find("usage: tessera"), std::string::npos);
  EXPECT_NE(err.find("\nYou must legally own a copy of Kestrelix.\n"), std::string::npos) << err;
}

// ---- Seed and commit --------------------------------------------------------

struct launcher_handover_seed : launcher_handover {
  RecompLauncherCSettings settings{};
  RecompLauncherCGame block{};
  void round_trip() {
    LauncherSeed(&settings, &block, cfg().c_str(), 0);
    testing::internal::CaptureStderr();
    LauncherCommit(&settings, cfg().c_str());
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(launcher_handover_seed, round_trip_keeps_every_field_but_the_forced_ones) {
  game.rewind = 1;
  game.display_aspect_option = 1;
  game.shader_option = 1;
  apply();
  Config& c = g_config;
  c.output_method = 2;
  snprintf(c.renderer_name, sizeof(c.renderer_name), "opengl");
  c.window_scale = 4;
  c.fullscreen = 2;
  c.ignore_aspect_ratio = 1;
  c.linear_filtering = 1;
  c.display_aspect = 2;
  c.shader_path = "shaders/crt.glslp";
  c.enable_audio = 0;
  c.audio_freq = 48000;
  c.volume = 63;
  c.player_source[0] = 2;
  c.enable_gamepad[0] = 1;
  c.player_source[1] = 0;
  c.enable_gamepad[1] = 0;
  c.gamepad_deadzone = 3277;
  c.skip_launcher = 1;
  c.frame_blend = 1;
  c.run_ahead = 2;
  c.vsync = 2;
  c.rewind_enabled = 1;
  c.rewind_depth = 300;
  c.rewind_interval = 4;
  const Config before = c;
  round_trip();
  EXPECT_EQ(c.output_method, before.output_method);
  EXPECT_STREQ(c.renderer_name, before.renderer_name);
  EXPECT_EQ(c.window_scale, before.window_scale);
  EXPECT_EQ(c.fullscreen, before.fullscreen);
  EXPECT_EQ(c.ignore_aspect_ratio, before.ignore_aspect_ratio);
  EXPECT_EQ(c.linear_filtering, before.linear_filtering);
  EXPECT_EQ(c.display_aspect, before.display_aspect);
  EXPECT_STREQ(c.shader_path, before.shader_path);
  EXPECT_EQ(c.enable_audio, before.enable_audio);  // sound off stays off
  EXPECT_EQ(c.audio_freq, before.audio_freq);
  EXPECT_EQ(c.volume, before.volume);
  EXPECT_EQ(c.player_source[0], 2);
  EXPECT_EQ(c.enable_gamepad[0], 1);
  EXPECT_EQ(c.player_source[1], 0);
  EXPECT_EQ(c.enable_gamepad[1], 0);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  EXPECT_EQ(c.skip_launcher, 1);
  EXPECT_EQ(c.frame_blend, 1);
  EXPECT_EQ(c.run_ahead, 2);
  EXPECT_EQ(c.vsync, 2);
  EXPECT_EQ(c.rewind_enabled, 1);
  EXPECT_EQ(c.rewind_depth, 300);
  EXPECT_EQ(c.rewind_interval, 4);
  EXPECT_EQ(settings.vsync, 3);
  EXPECT_EQ(settings.deadzone_pct[7], 10);
  EXPECT_EQ(block.display_aspect_offered, 1);
  EXPECT_EQ(block.aspect_count, 3);
  EXPECT_EQ(block.rewind_offered, 1);
}

// OutputMethod and Renderer name the same choice. "Renderer = auto" (what
// the file holds once the launcher has run without a renderer picked) leaves
// it to OutputMethod; a named renderer wins and says so; a name this build
// does not offer leaves it to OutputMethod too and is written back as it was.
// A launcher round trip (seed, commit, rewrite) keeps both keys in agreement
// with what was in force, and the next start uses it.
TEST_F(launcher_handover_seed, output_method_and_renderer_agree_across_a_commit) {
  const char* const kUnavailableGl =
      "[video] Renderer 'fancy' is not available in this build; using Auto (OpenGL, from OutputMethod)\n";
  const char* const kUnavailableSdl =
      "[video] Renderer 'fancy' is not available in this build; using Auto (SDL, from OutputMethod)\n";
  const struct Case {
    const char* graphics;
    const char* renderer;  // the choice in force before and after
    const char* output_line;
    const char* renderer_line;
    const char* said;
  } cases[] = {
      {"OutputMethod = OpenGL\n", "opengl", "OutputMethod = OpenGL\n", "Renderer = opengl\n", ""},
      {"Renderer = auto\nOutputMethod = OpenGL\n", "opengl", "OutputMethod = OpenGL\n", "Renderer = opengl\n", ""},
      {"OutputMethod = OpenGL\nRenderer = AUTO\n", "opengl", "OutputMethod = OpenGL\n", "Renderer = opengl\n", ""},
      {"Renderer = auto\nOutputMethod = SDL-Software\n", "software", "OutputMethod = SDL-Software\n",
       "Renderer = software\n", ""},
      {"Renderer = auto\nOutputMethod = SDL\n", "auto", "OutputMethod = SDL\n", "Renderer = auto\n", ""},
      {"Renderer = software\nOutputMethod = OpenGL\n", "software", "OutputMethod = SDL-Software\n",
       "Renderer = software\n",
       "[video] [Graphics] Renderer = software decides the output; OutputMethod = OpenGL is not used\n"},
      {"Renderer = fancy\nOutputMethod = OpenGL\n", "opengl", "OutputMethod = OpenGL\n", "Renderer = fancy\n",
       kUnavailableGl},
      {"Renderer = fancy\nOutputMethod = SDL\n", "auto", "OutputMethod = SDL\n", "Renderer = fancy\n",
       kUnavailableSdl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphics);
    tessera_test::write_text(cfg(), std::string("[Graphics]\n") + c.graphics);
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile(cfg().c_str());
    const int chosen = RendererChoiceIndex();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_renderer_id[chosen], c.renderer);
    EXPECT_EQ(said, c.said);
    round_trip();
    const std::string text = tessera_test::read_text(cfg());
    EXPECT_NE(text.find(c.output_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.renderer_line), std::string::npos) << text;
    // The next start reads the rewritten file.
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile(cfg().c_str());
    const int again = RendererChoiceIndex();
    RendererApply(again);
    const std::string later = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_renderer_id[again], c.renderer);
    EXPECT_EQ(g_config.output_method, !strcmp(c.renderer, "opengl") ? 2 : !strcmp(c.renderer, "software") ? 1 : 0);
    EXPECT_EQ(later.find("is not used"), std::string::npos) << later;  // the two keys agree now
  }
}

TEST_F(launcher_handover_seed, dead_zone_and_vsync_conversions) {
  const struct {
    int deadzone, pct, back;
  } zones[] = {{3277, 10, 3277}, {5000, 15, 4915}, {0, 0, 0}, {32767, 100, 32767}};
  for (const auto& z : zones) {
    g_config.gamepad_deadzone = z.deadzone;
    round_trip();
    EXPECT_EQ(settings.deadzone_pct[0], z.pct) << z.deadzone;
    EXPECT_EQ(g_config.gamepad_deadzone, z.back) << z.deadzone;
  }
  const struct {
    int vsync, launcher, back;
  } syncs[] = {{0, 2, 0}, {1, 1, 1}, {2, 3, 2}, {3, 1, 1}, {200, 1, 1}};
  for (const auto& v : syncs) {
    g_config.vsync = uint8_t(v.vsync);
    round_trip();
    EXPECT_EQ(settings.vsync, v.launcher) << v.vsync;
    EXPECT_EQ(g_config.vsync, v.back) << v.vsync;
  }
}

TEST_F(launcher_handover_seed, seats_beyond_the_game_are_never_written) {
  for (int seats : {2, 4}) {
    SCOPED_TRACE(seats);
    game.pad_seats = seats;
    apply();
    for (int n = 0; n < 8; n++) {
      g_config.player_source[n] = 0;
      g_config.enable_gamepad[n] = 0;
    }
    LauncherSeed(&settings, &block, cfg().c_str(), 0);
    EXPECT_EQ(block.player_count, seats);
    for (int n = 0; n < 8; n++) settings.player_source[n] = 2;
    testing::internal::CaptureStderr();
    LauncherCommit(&settings, cfg().c_str());
    testing::internal::GetCapturedStderr();
    for (int n = 0; n < 8; n++) {
      const int want = n < 2 || n < seats ? 2 : 0;
      EXPECT_EQ(g_config.player_source[n], want) << n;
      EXPECT_EQ(g_config.enable_gamepad[n], want == 2) << n;
    }
  }
}

TEST_F(launcher_handover_seed, seed_takes_sources_from_gamepad_switches_when_the_file_names_none) {
  ConfigResetForTests();
  tessera_test::write_text(cfg(), "[GamepadMap]\nEnableGamepad1 = 0\nEnableGamepad2 = 1\n");
  ParseConfigFile(cfg().c_str());
  LauncherSeed(&settings, &block, cfg().c_str(), 0);
  EXPECT_EQ(settings.player_source[0], 1);  // keyboard
  EXPECT_EQ(settings.player_source[1], 2);  // gamepad
}

TEST_F(launcher_handover_seed, commit_rewrites_the_file_in_place_through_the_safe_writer) {
  tessera_test::write_text(cfg(), "# mine\n[General]\nSkipLauncher = 0\nMyOwnKey = 5\n[Sound]\nVolume = 20\n");
  static int renames;
  renames = 0;
  atomic_file_before_rename_hook_for_tests([](const char*) { renames++; });
  LauncherSeed(&settings, &block, cfg().c_str(), 0);
  settings.skip_launcher = 1;
  settings.volume = 80;
  testing::internal::CaptureStderr();
  LauncherCommit(&settings, cfg().c_str());
  testing::internal::GetCapturedStderr();
  atomic_file_before_rename_hook_for_tests(nullptr);
  EXPECT_GE(renames, 1);
  const std::string text = tessera_test::read_text(cfg());
  EXPECT_EQ(text.rfind("# mine\n[General]\n", 0), 0u) << text;
  EXPECT_NE(text.find("SkipLauncher = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MyOwnKey = 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Volume = 80\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(cfg() + ".tmp"));
}

TEST_F(launcher_handover_seed, revision_rows_are_accepted_by_digest_with_only_hex_letters_folded) {
  static const RomRevision rows[] = {
      {"upper hex", "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", "AAAA", nullptr, nullptr},
      {"other", "1111111111111111111111111111111111111111111111111111111111111111", "ggg1", nullptr, nullptr},
      {"no digest", nullptr, nullptr, nullptr, nullptr},
  };
  game.rom_catalog = rows;
  game.rom_catalog_count = 3;
  game.rom_sha256 = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  game.rom_crc32 = "0badf00d";
  apply();
  LauncherSeed(&settings, &block, cfg().c_str(), 0);
  ASSERT_EQ(block.revision_count, 3);
  EXPECT_EQ(block.revisions[0].accepted, 1);
  EXPECT_EQ(block.revisions[1].accepted, 0);
  EXPECT_EQ(block.revisions[2].accepted, 0);
  EXPECT_EQ(block.has_expected_crc32, 1);
  EXPECT_EQ(block.expected_crc32, 0x0BADF00Du);
  EXPECT_EQ(block.expected_sha256_count, 1);

  // Without a SHA-256 the accepted SHA-1 list decides; "G" is not a hex
  // letter and is not folded.
  static const char* const sha1[] = {"aaaa", "GGG1"};
  game.rom_sha256 = nullptr;
  game.accepted_sha1 = sha1;
  game.accepted_sha1_count = 2;
  apply();
  LauncherSeed(&settings, &block, cfg().c_str(), 0);
  EXPECT_EQ(block.revisions[0].accepted, 1);
  EXPECT_EQ(block.revisions[1].accepted, 0);
  EXPECT_EQ(block.has_expected_crc32, 0);
  EXPECT_EQ(block.expected_sha256, nullptr);
  EXPECT_EQ(block.expected_sha1_count, 2);

  const struct {
    const char *a, *b;
    bool equal;
  } texts[] = {{"abcdef", "ABCDEF", true}, {"0f", "0F", true}, {"g", "G", false},
               {"z", "Z", false},          {"ab", "abc", false}, {"", "", true}};
  for (const auto& t : texts) EXPECT_EQ(HostDigestTextEqual(t.a, t.b), t.equal) << t.a << " " << t.b;
}

}  // namespace
