// Input scripts: the file format, button lists, hex pokes, conditions and the
// frame timing of waits and entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "host/input_script.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"

namespace {

class input_script : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptReset();
    memset(g_ram, 0, 0x20000);
    g_turbo = 0;
    snes_frame_counter = 0;
  }
  void TearDown() override { ScriptReset(); }
  // Loads `text`; returns what the loader printed.
  std::string load(const char* text) {
    char path[] = "/tmp/tessera_script_XXXXXX";
    const int fd = mkstemp(path);
    FILE* f = fdopen(fd, "w");
    fputs(text, f);
    fclose(f);
    testing::internal::CaptureStderr();
    LoadScript(path);
    std::string err = testing::internal::GetCapturedStderr();
    remove(path);
    return err;
  }
  // Runs n frames; returns the pad mask of each (frame numbers from 1).
  std::vector<uint32_t> run(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n && !ScriptQuit(); i++) {
      snes_frame_counter++;
      out.push_back(TickScript());
    }
    return out;
  }
};

TEST_F(input_script, button_lists) {
  struct Case {
    const char* text;
    uint32_t mask;
  } cases[] = {{"a", 0x100},
               {"a+b,x|p2:r", 0x100 | 0x1 | 0x200 | (0x800u << 12)},
               {"p2:a+b", (0x100u << 12) | 0x1},
               {"start+select+up+down+left+right+y+l", 0x8 | 0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0x2 | 0x400},
               {"a++b", 0},
               {"+a", 0},
               {"a+", 0x100},
               {"A", 0},
               {"p1:b", 0x1},
               {"averyveryveryverylongbuttonname1", 0}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseButtonMask(c.text), c.mask) << c.text;
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  ParseButtonMask("a+q");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: unknown button 'q'\n");
}

TEST_F(input_script, hex_bytes) {
  uint32_t n = 0;
  uint8_t* b = ParseHexBytes(0x100, "0aFf10", &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[2], 0x10);
  free(b);
  EXPECT_EQ(ParseHexBytes(0x100, "abc", &n), nullptr);     // odd digit count
  EXPECT_EQ(ParseHexBytes(0x1ffff, "0102", &n), nullptr);  // past the end of work RAM
  EXPECT_EQ(ParseHexBytes(0x100, "", &n), nullptr);
  EXPECT_EQ(ParseHexBytes(0x100, "0g", &n), nullptr);
  b = ParseHexBytes(0x1fffe, "0102", &n);
  EXPECT_NE(b, nullptr);
  free(b);
}

TEST_F(input_script, wait_and_press_timing) {
  load("wait 5\npress a 1\nwait 10\npress b 2\n");
  std::vector<uint32_t> pads = run(25);
  for (int f = 1; f <= 25; f++) {
    const uint32_t want = f == 6 ? 0x100u : (f == 18 || f == 19) ? 0x1u : 0u;
    EXPECT_EQ(pads[f - 1], want) << "frame " << f;
  }
  EXPECT_FALSE(ScriptQuit());
}

// Waits add up without wrapping: the sum of two long waits stays a long wait
// (held at the largest count), and a negative wait cannot pull the next
// entry before the frames already waited.
TEST_F(input_script, long_waits_do_not_wrap) {
  load("wait 2147483647\nwait 5\npress a 1\n");
  EXPECT_EQ(run(40), std::vector<uint32_t>(40, 0u));
  ScriptReset();
  snes_frame_counter = 0;
  load("wait 3\nwait -10\npress a 1\n");
  EXPECT_EQ(run(2), (std::vector<uint32_t>{0x100u, 0u}));
}

TEST_F(input_script, until_presses_in_the_frame_it_holds_and_times_out) {
  load("until 10 == 1\npress start 1\n");
  std::vector<uint32_t> pads = run(3);
  EXPECT_EQ(pads, (std::vector<uint32_t>{0, 0, 0}));
  g_ram[0x10] = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(1), std::vector<uint32_t>{0x8});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("until 00010 ok after 3 frames"), std::string::npos);

  ScriptReset();
  snes_frame_counter = 0;
  load("until16 20 != 0 10\nquit\n");
  testing::internal::CaptureStderr();
  std::vector<uint32_t> frames = run(30);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(frames.size(), 11u);  // fails on the 11th frame it is tried
  EXPECT_TRUE(ScriptFailed());
  EXPECT_TRUE(ScriptQuit());
  EXPECT_NE(err.find("script f=11 until 00020 timed out after 10 frames"), std::string::npos) << err;
}

TEST_F(input_script, bad_lines) {
  const std::string err = load(
      "until 1fffe == 12\n"
      "until16 1ffff == 1234\n"
      "until 10 = 5\n"
      "until 7e0010 == 1\n"
      "until ffffffff == 0\n"    // the address plus its width wraps past 32 bits
      "until16 fffffffe == 0\n"
      "poke 100 abc\n"
      "poke 1ffff 0102\n"
      "dump\n"
      "jump 3\n"
      "  # only a comment\n"
      "press p2:start 1\n");
  EXPECT_EQ(ScriptEntryCount(), 2);  // the first until and the press
  EXPECT_NE(err.find("script: bad until16 line: until16 1ffff == 1234"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until line: until 10 = 5"), std::string::npos);
  EXPECT_NE(err.find("script: bad until line: until 7e0010 == 1"), std::string::npos);
  EXPECT_NE(err.find("script: bad until line: until ffffffff == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: bad until16 line: until16 fffffffe == 0"), std::string::npos) << err;
  EXPECT_NE(err.find("script: unknown command 'jump'"), std::string::npos);
  EXPECT_EQ(ScriptControllers(), 2u);  // player 2 counts as connected
}

TEST_F(input_script, bad_turbo_line_fails_the_run) {
  const std::string err = load("press a 3\nturbo maybe\n");
  EXPECT_NE(err.find("script: expected 'turbo on' or 'turbo off': turbo maybe"), std::string::npos);
  EXPECT_TRUE(ScriptQuit());
  EXPECT_TRUE(ScriptFailed());
}

TEST_F(input_script, pokes_turbo_and_quit) {
  load("poke 100 0102\npokefor 200 aa 3\nforcepoke 300 55\nturbo on\nwait 2\nturbo off\nquit\n");
  testing::internal::CaptureStderr();
  run(1);
  EXPECT_EQ(g_ram[0x100], 1);
  EXPECT_EQ(g_ram[0x101], 2);
  run(4);  // frame 2 hands over, frames 3-5 poke
  EXPECT_EQ(g_ram[0x200], 0xAA);
  g_ram[0x200] = 0;
  run(1);  // pokefor's three frames are over
  EXPECT_EQ(g_ram[0x200], 0);
  run(3);  // frame 7 arms the force poke, 8 hands over, 9 switches turbo on
  EXPECT_EQ(g_ram[0x300], 0x55);
  g_ram[0x300] = 0;
  ApplyScriptForcePokes();
  EXPECT_EQ(g_ram[0x300], 0x55);  // forced for the rest of the run
  EXPECT_EQ(g_turbo, 1);
  run(5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_turbo, 0);
  EXPECT_TRUE(ScriptQuit());
  EXPECT_FALSE(ScriptFailed());
  EXPECT_NE(err.find("turbo on"), std::string::npos);
  EXPECT_NE(err.find("quit"), std::string::npos);
}

TEST_F(input_script, trailing_wait_and_a_mask_zero_press_still_last_their_frames) {
  load("press a++b 1\npress x 1\nwait 100\n");
  std::vector<uint32_t> pads = run(6);
  // press a++b acts (with nothing) in frame 1, frame 2 hands over, frame 3
  // presses X; then the script is idle and never quits.
  EXPECT_EQ(pads, (std::vector<uint32_t>{0, 0, 0x200, 0, 0, 0}));
  EXPECT_FALSE(ScriptQuit());
}

TEST_F(input_script, loadstate_and_reset_resynchronise) {
  load("loadstate 17\n");
  g_reset_clock = 0;
  testing::internal::CaptureStderr();
  run(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_reset_clock, 1);  // GameReset ran after the load
}

// How a script ends the run, and whether it failed: a loadstate that loads
// nothing (no machine here) fails the script but lets it run on to its quit.
TEST_F(input_script, failures_and_the_reason_the_run_ends) {
  const struct Case {
    const char* text;
    bool quit, failed;
    const char* reason;
  } cases[] = {
      {"quit\n", true, false, "script quit"},
      {"until 10 == 1 2\nquit\n", true, true, "script until timed out"},
      {"turbo maybe\npress a 1\n", true, true, "script until timed out"},
      {"loadstate 3\npress a 1\nquit\n", true, true, "script quit"},
      {"loadstate 3\npress a 1\n", false, true, nullptr},
  };
  for (const Case& c : cases) {
    ScriptReset();
    load(c.text);
    testing::internal::CaptureStderr();
    run(10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ScriptQuit(), c.quit) << c.text;
    EXPECT_EQ(ScriptFailed(), c.failed) << c.text << err;
    if (c.reason) {
      EXPECT_STREQ(ScriptEndReason(), c.reason) << c.text;
    }
  }
}

}  // namespace
