/*
 * Covers the launcher's ways in and out without showing a window: where the window-size file lies
 * and what it may hold, the hand-over of a netplay match with its .status answer, the environment
 * variables, and what launcher_run_finish gives the host after quit, play and relaunch. The
 * hand-over tests plug small callbacks into the game's tables; these take their answers from g_net
 * and g_clear_answer, which must be set before run_handoff. Calls that depend on environment
 * variables run in a child process, so the variables do not leak into other tests.
 */
#include "launcher/launcher_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "launcher/launcher_game.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_window.h"
#include "services/launcher_patch.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

using launcher_test::ScopedEnv;
using tessera_test::read_text;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// ---- The window-size file ----------------------------------------------------

TEST(launcher_entry, size_file_beside_the_configuration) {
  // The name replaces everything after the last separator, be it a slash or a backslash:
  // a/b\\config.ini keeps a/b\\. A path without a separator gives the bare name, and an empty or
  // null one has no size file.
  const struct {
    const char* config;
    const char* want;  // null: no size file
  } cases[] = {
      {"/home/u/game/config.ini", "/home/u/game/launcher-window.ini"},
      {"config.ini", "launcher-window.ini"},
      {"C:\\games\\a/b\\config.ini", "C:\\games\\a/b\\launcher-window.ini"},
      {"dir/sub\\", "dir/sub\\launcher-window.ini"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char out[1100] = "x";
    const int ok = launcher_window_size_path(c.config, out, sizeof out);
    EXPECT_EQ(ok, c.want ? 1 : 0) << (c.config ? c.config : "(null)");
    if (c.want) {
      EXPECT_STREQ(out, c.want);
    }
  }
  char out[1100];
  // The limit is not the buffer, whose 1100 bytes would hold both results. 1003 + 1 + 19
  // characters make 1023, which with the terminator is 1024; one character more is refused.
  EXPECT_EQ(launcher_window_size_path((std::string(1003, 'd') + "/config.ini").c_str(), out, sizeof out), 1);
  EXPECT_EQ(launcher_window_size_path((std::string(1004, 'd') + "/config.ini").c_str(), out, sizeof out), 0);
}

TEST(launcher_entry, size_file_reading) {
  TempDir dir;
  const std::string path = dir.file("launcher-window.ini");
  // One bad side gives 1100 x 880 for both, so a file never yields half of its own size. Both ends
  // of 200 to 16384 are accepted. Blanks or a carriage return after the number are dropped, while
  // a blank before the key or the equals sign, a plus sign or a letter after the digits spoils the
  // line.
  const struct {
    const char* text;
    int w, h;
  } cases[] = {
      {"logical_width=1280\nlogical_height=150\n", 1100, 880},  // height below 200
      {"logical_width=1280 \nlogical_height=720\n", 1280, 720},
      {"logical_width=1280\t\r\nlogical_height=720", 1280, 720},
      {"# c\nlogical_width=900\nlogical_height=700\nlogical_width=1000\n", 1000, 700},  // last wins
      {"logical_width=900\nlogical_height=700\nlogical_width=12x\n", 1100, 880},  // a bad last line zeroes
      {"logical_width = 900\nlogical_height=700\n", 1100, 880},
      {" logical_width=900\nlogical_height=700\n", 1100, 880},
      {"logical_width=200\nlogical_height=16384\n", 200, 16384},
      {"logical_width=199\nlogical_height=700\n", 1100, 880},
      {"logical_width=16385\nlogical_height=700\n", 1100, 880},
      {"logical_width=99999999999999999999999\nlogical_height=700\n", 1100, 880},
      {"logical_width=+900\nlogical_height=700\n", 1100, 880},
      {"logical_width=\nlogical_height=700\n", 1100, 880},
      {"logical_height=700\n", 1100, 880},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    // 0 lies outside the accepted range, so a side the call failed to set would show up.
    int w = 0, h = 0;
    launcher_window_size_read(path.c_str(), &w, &h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
  int w = 0, h = 0;
  launcher_window_size_read(dir.file("missing.ini").c_str(), &w, &h);
  // No file gives the same default as an unusable one, and the caller need not tell them apart.
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
}

TEST(launcher_entry, size_file_writing) {
  TempDir dir;
  const std::string path = dir.file("launcher-window.ini");
  EXPECT_EQ(launcher_window_size_write(path.c_str(), 1280, 720), 1);
  EXPECT_EQ(read_text(path), "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
  // Sizes out of range are refused before the file is touched: the text compared below is still
  // that of the first write.
  EXPECT_EQ(launcher_window_size_write(path.c_str(), 199, 720), 0);
  EXPECT_EQ(launcher_window_size_write(path.c_str(), 1280, 16385), 0);
  EXPECT_EQ(read_text(path), "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
  tessera_test::expect_crash_safe_replace(path, "logical_width=640\nlogical_height=480\n", 16,
                                                            [&] { launcher_window_size_write(path.c_str(), 1000, 800); });
}

// A size file the user made read-only keeps the size it holds (bytes and
// mode), and standard error says why. The mode's write bit counts, so this
// holds in a run as root too.
TEST(launcher_entry, a_read_only_size_file_is_kept) {
  TempDir dir;
  const std::string path = dir.file("launcher-window.ini");
  const std::string held = "logical_width=640\nlogical_height=480\n";
  write_text(path, held);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  // A refusal returns 0, just as a size out of range does, so only the line on standard error
  // tells the cause.
  EXPECT_EQ(launcher_window_size_write(path.c_str(), 1280, 720), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Compared as a whole, so a second message would fail the test too.
  EXPECT_EQ(err, "[gantry] " + path + " is left as it is: " + path + " is read-only\n");
  EXPECT_EQ(read_text(path), held);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// ---- The match hand-over -----------------------------------------------------

struct NetTable {
  // The answers the netplay callbacks give, and below them what they saw. parse_answer accepts a
  // record with 0, while settle_answer has 1 for success.
  int parse_answer = 0;
  const char* parse_message = "";
  int settle_answer = 1;
  // The value put into the session's settled field. The tests fail a match through this flag and
  // leave settle_answer at 1.
  int settle_flag = 1;
  // Null means the game gives no reason; the status then ends after the general message, without a
  // colon.
  const char* error = nullptr;
  // Number of handoff_done calls, so that a second one would be noticed.
  int done = 0;
  std::string record_seen;
};
// The callbacks ignore their void* and read this pointer instead. A test points it at its local
// NetTable and sets it back to null at the end, before that table goes out of scope.
NetTable* g_net = nullptr;

int net_parse(void*, const char* record, char* message, int size) {
  g_net->record_seen = record;
  // snprintf cuts the message to the room the caller offers and terminates it.
  std::snprintf(message, static_cast<size_t>(size), "%s", g_net->parse_message);
  return g_net->parse_answer;
}
int net_settle(void*, RecompLauncherCNetplaySession* s) {
  // settled comes from the flag and not from the return value, so the call can succeed with a
  // match that is not settled. Slot 2, session 77 and byte 5 of the layer data are marks that
  // handoff_success looks for afterwards.
  s->settled = g_net->settle_flag;
  s->local_slot = 2;
  s->session = 77;
  s->layer_data[5] = 0xAB;
  return g_net->settle_answer;
}
const char* net_error(void*) { return g_net->error; }
void net_done(void*) { g_net->done++; }

// 1 lets the hand-over go on; 0 makes it fail as if the mods could not be cleared.
int g_clear_answer = 1;
std::string g_clear_rom;
int mods_clear(void*, const char* rom) {
  g_clear_rom = rom;
  return g_clear_answer;
}

// What one hand-over left behind, copied into strings so that it outlives the buffers of
// run_handoff.
struct Handoff {
  RecompLauncherCResult result;
  std::string err, status, out;
  RecompLauncherCSettings settings;
};

// Runs one hand-over and gathers its traces. record has to be match.json inside dir, because the
// status is read from match.json.status there.
Handoff run_handoff(const TempDir& dir, const std::string& record, const RecompLauncherCGame* game,
                    const char* rom = "/roms/game.sfc") {
  auto h = std::make_unique<Handoff>();
  // Zeroed, so a session field the callbacks did not set reads as 0 in the checks.
  std::memset(&h->settings, 0, sizeof h->settings);
  // A marker: the first failure case checks that the caller's ROM buffer still holds it.
  char out[512] = "unchanged";
  testing::internal::CaptureStderr();
  h->result = launcher_netplay_handoff(record.c_str(), &h->settings, game, rom, out, sizeof out);
  h->err = testing::internal::GetCapturedStderr();
  h->status = read_text(dir.file("match.json.status"));
  h->out = out;
  // Removed, so that the next call in the same folder cannot pass on the status of this one.
  unlink(dir.file("match.json.status").c_str());
  return *h;
}

TEST(launcher_entry, handoff_failures_answer_in_the_status_file) {
  TempDir dir;
  const std::string record = dir.file("match.json");
  NetTable net;
  g_net = &net;
  RecompLauncherCNetplayCallbacks table{};
  table.parse_launch_record = net_parse;
  table.settle_match = net_settle;
  table.last_error = net_error;
  RecompLauncherCGame game{};
  game.netplay = &table;

  // The cases follow the order of the hand-over: no netplay table, then a record that is missing,
  // empty, too large or refused, then a match not settled and mods not cleared. Each stage removes
  // the cause of the one before, so net, game and the record file carry over and the order of the
  // blocks matters.
  Handoff h = run_handoff(dir, record, nullptr);
  EXPECT_EQ(h.result, kRecompLauncherQuit);
  const char* kNoTable = "this build of the game cannot start a match it did not negotiate itself; update the game";
  EXPECT_EQ(h.status, std::string("{\"ok\":false,\"why\":\"") + kNoTable + "\"}\n");
  EXPECT_EQ(h.err, std::string("netplay handoff: ") + kNoTable + "\n");
  EXPECT_EQ(h.out, "unchanged");

  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"cannot read the launch record " + record + "\"}\n");

  write_text(record, "");
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the launch record " + record + " is empty or too large\"}\n");
  // One byte above 4 MiB. Too large and empty share a message, and record_seen below shows that
  // neither record reached the parser.
  write_text(record, std::string(4194305, 'r'));
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the launch record " + record + " is empty or too large\"}\n");
  EXPECT_TRUE(net.record_seen.empty());

  // The largest record reaches the netplay layer whole; its refusal, with a
  // quote, a tab, a backslash and a byte above 0x7F, is escaped.
  write_text(record, std::string(4194304, 'r'));
  net.parse_answer = 1;
  net.parse_message = "bad \"seat\"\tnumber \\ caf\xC3\xA9";
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(net.record_seen.size(), 4194304u);
  // The quotes and the backslash are escaped, the tab becomes a blank and the two UTF-8 bytes of
  // the accented letter pass unchanged.
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"bad \\\"seat\\\" number \\\\ caf\xC3\xA9\"}\n");
  // A refusal without a message gets a general text, so the status still gives a reason.
  net.parse_message = "";
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");

  write_text(record, "{}");
  net.parse_answer = 0;
  // settle_match still returns 1 here; settled left at 0 is enough to fail the hand-over.
  net.settle_flag = 0;
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game could not settle the match\"}\n");
  net.error = "peer left";
  h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game could not settle the match: peer left\"}\n");
  EXPECT_EQ(h.settings.netplay_session.settled, 0);

  net.settle_flag = 1;
  RecompLauncherCModProvider mods{};
  mods.clear_for_match = mods_clear;
  game.mod_provider = &mods;
  g_clear_answer = 0;
  // The null ROM must reach clear_for_match as an empty string: mods_clear assigns it to a
  // std::string, which does not accept null.
  h = run_handoff(dir, record, &game, nullptr);
  EXPECT_EQ(g_clear_rom, "");
  EXPECT_EQ(h.status, "{\"ok\":false,\"why\":\"the game's mods could not be cleared for the match\"}\n");
  EXPECT_EQ(net.done, 0);
  g_net = nullptr;
}

TEST(launcher_entry, handoff_success) {
  TempDir dir;
  const std::string record = dir.file("match.json");
  write_text(record, "{\"room\":1}");
  NetTable net;
  g_net = &net;
  RecompLauncherCNetplayCallbacks table{};
  table.parse_launch_record = net_parse;
  table.settle_match = net_settle;
  table.handoff_done = net_done;
  RecompLauncherCModProvider mods{};
  mods.clear_for_match = mods_clear;
  g_clear_answer = 1;
  RecompLauncherCGame game{};
  game.netplay = &table;
  game.mod_provider = &mods;
  Handoff h = run_handoff(dir, record, &game);
  EXPECT_EQ(h.result, kRecompLauncherLaunch);
  EXPECT_EQ(h.status, "{\"ok\":true}\n");
  // Eleven characters and the newline; nothing follows the answer.
  EXPECT_EQ(h.status.size(), 12u);
  EXPECT_EQ(net.record_seen, "{\"room\":1}");
  EXPECT_EQ(net.done, 1);
  // The mods are cleared for the same ROM that is then handed back in out.
  EXPECT_EQ(g_clear_rom, "/roms/game.sfc");
  EXPECT_EQ(h.out, "/roms/game.sfc");
  EXPECT_EQ(h.settings.netplay_session.settled, 1);
  EXPECT_EQ(h.settings.netplay_session.session, 77u);
  EXPECT_EQ(h.settings.netplay_session.layer_data[5], 0xAB);
  EXPECT_EQ(h.err, "netplay handoff: " + record + " -> session 77, slot 2\n");
  g_net = nullptr;
}

TEST(launcher_entry, status_file_is_replaced_atomically) {
  TempDir dir;
  const std::string record = dir.file("match.json");
  // Without a record path there is no place for a status file, so these two calls only have to
  // return.
  handoff_status("", 1, nullptr);
  handoff_status(nullptr, 1, nullptr);
  handoff_status(record.c_str(), 0, nullptr);
  // A failure without a reason still writes the why key, as an empty string, so a reader finds it
  // in each failure.
  EXPECT_EQ(read_text(record + ".status"), "{\"ok\":false,\"why\":\"\"}\n");
  // A program waiting for the status has to find the old answer or the new one, not the first
  // bytes of either.
  tessera_test::expect_crash_safe_replace(record + ".status", "{\"ok\":false,\"why\":\"old\"}\n", 8,
                                                            [&] { handoff_status(record.c_str(), 1, nullptr); });
}

// ---- The whole call without a window -----------------------------------------

TEST(launcher_entry, picker_self_test_opens_no_window) {
  TempDir dir;
  // A child, because the environment and stdout are changed for the whole process and the
  // launcher's return value becomes the exit code.
  auto r = tessera_test::run_child([&] {
    setenv("GANTRY_PICKER_SELFTEST", "1", 1);
    setenv("PATH", dir.path.c_str(), 1);  // no picker installed
    // With a driver that does not exist, an attempt to open a window would fail and leave a
    // [launcher] line on standard error, which the check below rules out.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    // 9 tells a failed redirect from a failed check, which exits with 1.
    if (!std::freopen(dir.file("stdout").c_str(), "w", stdout)) _exit(9);
    char out[64] = "x";
    // The x still in out shows that the self-test leaves the ROM buffer alone. _exit does not
    // flush stdio, so the line looked for in the file must have left the buffers before the call
    // returned.
    _exit(recomp_launcher_run_window("t", nullptr, nullptr, ".", nullptr, out, sizeof out) == 2 && out[0] == 'x'
              ? 0
              : 1);
  });
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_EQ(r.err.find("[launcher]"), std::string::npos) << r.err;
  EXPECT_NE(read_text(dir.file("stdout")).find("[picker-selftest] builtin_fallback=yes"), std::string::npos);
}

TEST(launcher_entry, netplay_variable_through_the_entry_point) {
  TempDir dir;
  const std::string record = dir.file("match.json");
  write_text(record, "{}");
  auto r = tessera_test::run_child([&] {
    setenv("RECOMP_NETPLAY_LAUNCH", record.c_str(), 1);
    auto settings = std::make_unique<RecompLauncherCSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    // The null game has no netplay table, so the hand-over fails and the result is quit. The
    // variable must be gone after a failure as well.
    const RecompLauncherCResult res = recomp_launcher_run_window("t", settings.get(), nullptr, ".", nullptr, nullptr, 0);
    // Removed, so a relaunched game does not repeat the hand-over.
    _exit(res == kRecompLauncherQuit && !std::getenv("RECOMP_NETPLAY_LAUNCH") ? 0 : 1);
  });
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(read_text(record + ".status").find("\"ok\":false"), std::string::npos);

  // An empty variable is ignored: the call goes on to open its window.
  r = tessera_test::run_child([&] {
    setenv("RECOMP_NETPLAY_LAUNCH", "", 1);
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    // The driver name does not exist, so reaching the window step shows as this result and as the
    // SDL_Init line checked below.
    _exit(recomp_launcher_run_window("t", nullptr, nullptr, ".", nullptr, nullptr, 0) == kRecompLauncherNoWindow ? 0
                                                                                                                : 1);
  });
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("netplay handoff"), std::string::npos) << r.err;
}

TEST(launcher_entry, boot_timing) {
  // PSX_LAUNCHER_BOOT_TIMING is asked first and decides when it holds text: "0" keeps the marks
  // off although the other variable says 1. An empty one counts as not set, so ZIR_BOOT_TIMING
  // decides, where "yes" works like "1".
  const struct {
    const char* psx;
    const char* zir;
    bool on;
  } cases[] = {{"1", nullptr, true}, {nullptr, "yes", true}, {"", "1", true},
               {"0", "1", false},    {nullptr, "0", false},  {nullptr, nullptr, false}};
  for (const auto& c : cases) {
    // One child per row, so each starts with no earlier mark and with its own variables.
    auto r = tessera_test::run_child([&] {
      if (c.psx) {
        setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1);
      } else {
        // Removed explicitly, since the child would otherwise inherit a value set in the shell
        // that runs the tests.
        unsetenv("PSX_LAUNCHER_BOOT_TIMING");
      }
      if (c.zir) {
        setenv("ZIR_BOOT_TIMING", c.zir, 1);
      } else {
        unsetenv("ZIR_BOOT_TIMING");
      }
      launcher_boot_timing_mark("first");
      // A mark without a name is still printed, with a question mark in its place.
      launcher_boot_timing_mark(nullptr);
    });
    if (!c.on) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    // The figures depend on the machine; the format and the order of the marks do not.
    static const std::regex kTwoMarks(
        R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total *[0-9]+\.[0-9] ms  first\n)"
        R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total *[0-9]+\.[0-9] ms  \?\n)");
    // regex_match has to cover the whole text, so a third line or anything before the first mark
    // fails.
    EXPECT_TRUE(std::regex_match(r.err, kTwoMarks)) << r.err;
  }
}

// ---- After the launcher loop -------------------------------------------------

struct Finished {
  RecompLauncherCResult result;
  std::string out;
  std::string config;
};

TEST(launcher_entry, finish_by_action) {
  TempDir dir;
  const std::string config = dir.file("config.ini");
  // Written without blanks around the equals sign, so the "Volume = 60" looked for later can only
  // come from the launcher's own write.
  write_text(config, "[Sound]\nVolume=50\n");
  RecompLauncherCGame game{};
  game.system_name = "SUPER NINTENDO";
  game.config_path = config.c_str();
  auto settings = std::make_unique<RecompLauncherCSettings>();
  auto before = std::make_unique<RecompLauncherCSettings>();
  auto model = std::make_unique<LauncherModel>();

  // Plays one launcher session in short: settings with volume 50 and a settled match, a model
  // built from them, one change by the user, then the end by the given action. Everything is
  // rebuilt on each call, so the cases below do not build on each other's settings.
  auto finish = [&](int action, const char* effective, const char* relaunch, char* out, int out_size) {
    std::memset(settings.get(), 0, sizeof *settings);
    settings->volume = 50;
    settings->netplay_session.settled = 1;
    settings->netplay_session.session = 9;
    launcher_model_init(model.get(), settings.get(), &game, "/roms/chosen.sfc");
    *before = model->settings;
    // Comes after the copy into before: the difference between 50 there and 60 in the model marks
    // the row as changed.
    launcher_model_volume_delta(model.get(), 10);
    std::snprintf(model->effective_rom_path, sizeof model->effective_rom_path, "%s", effective);
    std::snprintf(model->relaunch_exe, sizeof model->relaunch_exe, "%s", relaunch);
    return launcher_run_finish(model.get(), action, settings.get(), before.get(), &game, "/roms/arg.sfc", out,
                               out_size);
  };

  char out[512] = "";
  // Quit still writes the changed rows and clears the session record.
  EXPECT_EQ(finish(kLauncherActionQuit, "", "", out, sizeof out), kRecompLauncherQuit);
  EXPECT_NE(read_text(config).find("Volume = 60"), std::string::npos) << read_text(config);
  EXPECT_EQ(settings->volume, 60);
  EXPECT_EQ(settings->netplay_session.settled, 0);
  EXPECT_EQ(settings->netplay_session.session, 0u);
  EXPECT_STREQ(out, "");

  // Play hands back the prepared (patched) ROM, else the chosen one.
  write_text(config, "[Sound]\nVolume=50\n");
  EXPECT_EQ(finish(kLauncherActionPlay, "/cache/patched.sfc", "", out, sizeof out), kRecompLauncherLaunch);
  EXPECT_STREQ(out, "/cache/patched.sfc");
  // The file was set back to 50 above, so this 60 was written by play and is not left over from
  // quit.
  EXPECT_NE(read_text(config).find("Volume = 60"), std::string::npos);
  EXPECT_EQ(finish(kLauncherActionPlay, "", "", out, sizeof out), kRecompLauncherLaunch);
  EXPECT_STREQ(out, "/roms/chosen.sfc");
  // A host may pass no buffer at all and still gets the launch result.
  EXPECT_EQ(finish(kLauncherActionPlay, "", "", nullptr, 0), kRecompLauncherLaunch);
  char small[8];
  EXPECT_EQ(finish(kLauncherActionPlay, "/cache/patched.sfc", "", small, sizeof small), kRecompLauncherLaunch);
  // Eight bytes hold seven characters and the terminator. The path is cut, and the result does not
  // tell the host so.
  EXPECT_STREQ(small, "/cache/");

  // Relaunch records the rebuilt executable for the host.
  char exe[64] = "";
  // Nothing is recorded yet. The path is kept beyond the call that sets it, so this check has to
  // stand before the relaunch below.
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 0);
  EXPECT_EQ(finish(kLauncherActionRelaunch, "", "/build/tessera", out, sizeof out), kRecompLauncherRelaunch);
  EXPECT_STREQ(out, "/roms/chosen.sfc");
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, sizeof exe), 1);
  EXPECT_STREQ(exe, "/build/tessera");
  // Six bytes hold five characters and the terminator; a cut path is answered with 1 as well.
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, 6), 1);
  EXPECT_STREQ(exe, "/buil");
  EXPECT_EQ(recomp_launcher_relaunch_exe(nullptr, 6), 0);
  EXPECT_EQ(recomp_launcher_relaunch_exe(exe, 0), 0);
}

TEST(launcher_entry, play_hands_back_the_prepared_patch) {
  TempDir dir;
  std::string rom_bytes(4096, '\0');
  // A pattern instead of zeros, so patched bytes stand out: offset 16 holds 16 * 7 + 3 = 115, an
  // 's', until the patch puts an 'F' there.
  for (size_t i = 0; i < rom_bytes.size(); i++) rom_bytes[i] = static_cast<char>(i * 7 + 3);
  const std::string rom = dir.file("game.sfc"), cache = dir.file("cache"), patch = dir.file("fix.ips");
  write_text(rom, rom_bytes);
  mkdir(cache.c_str(), 0755);
  // One IPS record: three bytes of offset (00 00 10 is 16) and two of length (00 03 is 3), high
  // byte first, then the data. The 5 is given because the text holds NUL bytes and would otherwise
  // end at once.
  write_text(patch, std::string("PATCH") + std::string("\0\0\x10\0\x03", 5) + "FIX" + "EOF");
  RecompLauncherCGame game{};
  game.system_name = "SUPER NINTENDO";
  game.has_expected_crc32 = 1;
  // Taken from the bytes before patching, so the ROM passes as the expected one.
  game.expected_crc32 = gantry_crc32_compute(rom_bytes.data(), rom_bytes.size());
  game.rom_patch_offered = 1;
  game.rom_patch_cache_dir = cache.c_str();
  const std::string config = dir.file("config.ini");
  game.config_path = config.c_str();
  // The commit remembers the ROM in the working folder and beside the test
  // binary; a name of its own keeps that away from the rom.cfg other tests read.
  const std::string sidecar = "play_hands_back_" + std::to_string(getpid()) + ".cfg";
  game.rom_sidecar_name = sidecar.c_str();
  auto settings = std::make_unique<RecompLauncherCSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), settings.get(), &game, rom.c_str());
  // Copied before the patch is chosen, so the patch path is a change against it when the run is
  // finished.
  const RecompLauncherCSettings before = model->settings;
  launcher_model_set_rom_patch(model.get(), patch.c_str());
  // No launcher loop runs in this test, so the patch is prepared by hand; launcher_run_finish then
  // has a patched file to hand back.
  ASSERT_EQ(launcher_model_prepare_rom_patch(model.get()), 1) << model->rom_patch_status;
  const std::string patched = launcher_model_effective_rom_path(model.get());
  ASSERT_EQ(patched.rfind(cache + "/", 0), 0u) << patched;

  char out[512] = "";
  EXPECT_EQ(launcher_run_finish(model.get(), kLauncherActionPlay, settings.get(), &before, &game, rom.c_str(), out,
                                sizeof out),
            kRecompLauncherLaunch);
  EXPECT_EQ(out, patched);
  // Offset 16 is where the record above places its three bytes.
  EXPECT_EQ(read_text(patched).substr(16, 3), "FIX");
  EXPECT_STREQ(settings->rom_patch_path, patch.c_str());
  std::remove(sidecar.c_str());
  char exe[4096];
  // readlink does not terminate the text, hence one byte less in the size and the zero set at n.
  // Where /proc is not available n is -1, and the copy beside the binary is not looked for.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    std::remove((std::filesystem::path(exe).parent_path() / sidecar).c_str());
  }
}

}  // namespace
