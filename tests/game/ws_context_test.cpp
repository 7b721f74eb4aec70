// The frame context, the cached environment switches, the CSV logs and the
// ini reader of the game layer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "game/ws_context.h"
#include "game_fixture.h"
#include "support/test_support.h"

using game_test::ScopedEnv;

namespace {

// Each test starts and ends with a full reset, because environment values, log slots and work RAM
// outlive a single test. A value cached by one test would otherwise answer the next one's read.
class ws_context : public ::testing::Test {
 protected:
  void SetUp() override { game_test::reset_game_layer(); }
  void TearDown() override { game_test::reset_game_layer(); }
};

// Binary mode keeps every byte as written, so a test can compare the exact text. A file that
// cannot be opened gives "".
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binary mode keeps the "\r\n" endings of the ini text as given. The stream closes on return, so
// the reader that opens the file next sees all of it.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

}  // namespace

TEST_F(ws_context, viewport_of_line_splits_at_the_divider) {
  struct Case {
    int two_player, line, vp;
  } cases[] = {{1, 1, 0}, {1, 111, 0}, {1, 112, -1}, {1, 113, -1}, {1, 114, 1}, {1, 224, 1},
               {0, 112, 0}, {0, 113, 0}, {0, 114, 0}, {0, 224, 0}};
  for (const Case& c : cases) EXPECT_EQ(WsViewportOfLine(c.two_player, c.line), c.vp) << c.two_player << " " << c.line;
}

TEST_F(ws_context, frame_context_reads_the_race_from_work_ram) {
  Ppu* ppu = ppu_init();
  WsFrameCtx ctx;
  // Widescreen on by default; no race yet.
  WsFrameCtxBuild(&ctx, ppu);
  EXPECT_EQ(ctx.wide, 1);
  EXPECT_EQ(ctx.live, 0);
  EXPECT_EQ(ctx.active, 0);
  game_test::live_race();
  g_ws_extra = 300;
  WsFrameCtxBuild(&ctx, ppu);
  EXPECT_EQ(ctx.live, 1);
  EXPECT_EQ(ctx.active, 1);
  EXPECT_EQ(ctx.extra, 128);  // clamped
  EXPECT_EQ(ctx.two_player, 0);
  // The race is still live here, so the missing PPU alone makes the context inactive.
  WsFrameCtxBuild(&ctx, nullptr);
  EXPECT_EQ(ctx.active, 0);
  // Each of the race conditions alone ends the race.
  g_ram[kWsRaceBlocked] = 1;
  EXPECT_FALSE(WsInLiveRace());
  g_ram[kWsRaceBlocked] = 0;
  g_ram[kWsGameMode] = 2;
  EXPECT_FALSE(WsInLiveRace());
  g_ram[kWsGameMode] = 1;
  EXPECT_TRUE(WsInLiveRace());
  // The right cull edge must be at least 128: 127 ends the race. It then goes back to exactly 128,
  // so that the left edge of 1 is the only failing condition in the next check.
  game_test::poke16(kWsCullRight, 127);
  EXPECT_FALSE(WsInLiveRace());
  game_test::poke16(kWsCullRight, 128);
  game_test::poke16(kWsCullLeft, 1);
  EXPECT_FALSE(WsInLiveRace());
  game_test::poke16(kWsCullLeft, 0);
  g_ram[kWsRaceRunning] = 0;
  EXPECT_FALSE(WsInLiveRace());
  g_ram[kWsTwoPlayer] = 1;  // split screen counts without the race flag
  // This also shows that the limits themselves, left 0 and right 128, still count as a race.
  EXPECT_TRUE(WsInLiveRace());
  g_ws_extra = -5;
  EXPECT_EQ(WsExtra(), 0);
  ppu_free(ppu);
}

TEST_F(ws_context, env_flag_takes_every_non_empty_text_but_0_as_on) {
  // Empty and unset both fall back to `def`, which is why "" is tried with both defaults.
  struct Case {
    const char* value;
    bool def, want;
  } cases[] = {{"false", false, true}, {"off", false, true}, {"", true, true},  {"", false, false},
               {"0", true, false},     {nullptr, true, true}, {"1", false, true}};
  int i = 0;
  for (const Case& c : cases) {
    // All cases use one name, so without this reset the first case's cached value would answer the
    // later ones.
    ws_env_reset_for_tests();
    ScopedEnv env("TESSERA_WS_TEST_FLAG", c.value);
    EXPECT_EQ(WsEnvFlag("TESSERA_WS_TEST_FLAG", c.def), c.want) << "case " << i;
    i++;
  }
}

TEST_F(ws_context, env_values_are_cached_for_32_names_then_looked_up_afresh) {
  static char names[40][32];
  for (int i = 0; i < 40; i++) snprintf(names[i], sizeof names[i], "TESSERA_WS_CACHE_%d", i);
  {
    ScopedEnv a("TESSERA_WS_CACHE_0", "first");
    // Fills all 32 cache slots: name 0 with "first", names 1 to 31 with a missing value.
    for (int i = 0; i < 32; i++) WsEnvStr(names[i]);
    EXPECT_STREQ(WsEnvStr(names[0]), "first");
  }
  // The first 32 names keep what they read, even a missing value, and match
  // by text as well as by pointer.
  ScopedEnv b("TESSERA_WS_CACHE_0", "second");
  // The literal has a different address from names[0], so this hit can only come from comparing
  // the text.
  EXPECT_STREQ(WsEnvStr("TESSERA_WS_CACHE_0"), "first");
  ScopedEnv c("TESSERA_WS_CACHE_5", "late");
  EXPECT_EQ(WsEnvStr(names[5]), nullptr);
  // The 33rd name is read every time.
  {
    ScopedEnv d("TESSERA_WS_CACHE_32", "one");
    EXPECT_STREQ(WsEnvStr(names[32]), "one");
  }
  ScopedEnv e("TESSERA_WS_CACHE_32", "two");
  EXPECT_STREQ(WsEnvStr(names[32]), "two");
  // Values read past the cache stay valid while later ones are read: a
  // caller holds two at once.
  ScopedEnv f("TESSERA_WS_CACHE_33", "three");
  const char* held32 = WsEnvStr(names[32]);
  const char* held33 = WsEnvStr(names[33]);
  ASSERT_NE(held32, nullptr);
  ASSERT_NE(held33, nullptr);
  EXPECT_STREQ(held32, "two");
  EXPECT_STREQ(held33, "three");
  EXPECT_EQ(WsEnvStr(names[34]), nullptr);
  EXPECT_STREQ(held32, "two");
}

TEST_F(ws_context, logs_open_once_with_their_header_and_stop_at_16_names) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("log.csv");
  ScopedEnv env("TESSERA_WS_TEST_LOG", path.c_str());
  FILE* f = WsLogOpen("TESSERA_WS_TEST_LOG", "# frame,x");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(WsLogOpen("TESSERA_WS_TEST_LOG", "# other"), f);
  fprintf(f, "1,2\n");
  // slurp reads through a stream of its own, so the buffered line must reach the file first.
  fflush(f);
  EXPECT_EQ(slurp(path), "# frame,x\n1,2\n");
  // An unset variable gives no log, and is not tried again.
  EXPECT_EQ(WsLogOpen("TESSERA_WS_TEST_UNSET_LOG", "h"), nullptr);
  static char names[20][32];
  for (int i = 0; i < 20; i++) snprintf(names[i], sizeof names[i], "TESSERA_WS_LOG_%d", i);
  ScopedEnv late("TESSERA_WS_LOG_13", dir.file("late.csv").c_str());
  // A name whose variable is unset uses up a slot too; these calls bring the total to 15.
  for (int i = 0; i < 13; i++) EXPECT_EQ(WsLogOpen(names[i], nullptr), nullptr);
  // Two names above and thirteen here: the 16th name still gets its file, the
  // 17th never does.
  EXPECT_NE(WsLogOpen(names[13], nullptr), nullptr);
  // The variable is set, so the null below can only come from the full table.
  ScopedEnv over("TESSERA_WS_LOG_14", dir.file("over.csv").c_str());
  EXPECT_EQ(WsLogOpen(names[14], nullptr), nullptr);
}

TEST_F(ws_context, text_helpers) {
  char t[] = " \t\r\nab c \n";
  EXPECT_STREQ(WsTrim(t), "ab c");
  EXPECT_TRUE(WsCiEq("Graphics", "gRAPHICS"));
  EXPECT_FALSE(WsCiEq("Graphic", "Graphics"));
  // The fallback 7 is neither 0 nor 1, so it shows that the text was not recognised. " 1" gives 7
  // because blanks are not trimmed here.
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"1", 1}, {"TRUE", 1}, {"On", 1}, {"yes", 1}, {"0", 0}, {"False", 0}, {"OFF", 0},
               {"no", 0}, {"maybe", 7}, {" 1", 7}, {"", 7}, {nullptr, 7}};
  for (const Case& c : cases) EXPECT_EQ(WsParseBool(c.text, 7), c.want) << (c.text ? c.text : "(null)");
}

TEST_F(ws_context, config_reader_takes_the_last_value_and_whole_headers) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("config.ini");
  // The 5 stands before any header and the 9 under "[ Graphics ]", whose inner blanks keep it from
  // matching "[Graphics]". Only 0 and then 1 are left to choose from.
  write_file(path,
             "Widescreen = 5\n"
             "[graphics]\n"
             "Widescreen = 0\n"
             "widescreen = 1   ; the later one wins\n"
             "NoEquals\n"
             "[ Graphics ]\n"
             "Widescreen = 9\n"
             "[Sound]\r\n"
             "Volume=  40 # comment\r\n");
  char out[64];
  ASSERT_EQ(WsConfigReadStr(path.c_str(), "[Graphics]", "Widescreen", out, sizeof out), 1);
  EXPECT_STREQ(out, "1");
  ASSERT_EQ(WsConfigReadStr(path.c_str(), "[Sound]", "VOLUME", out, sizeof out), 1);
  EXPECT_STREQ(out, "40");
  EXPECT_EQ(WsConfigReadStr(path.c_str(), "[Sound]", "Missing", out, sizeof out), 0);
  EXPECT_EQ(WsConfigReadStr(path.c_str(), "[Video]", "Volume", out, sizeof out), 0);
  EXPECT_EQ(WsConfigReadStr(dir.file("none.ini").c_str(), "[Sound]", "Volume", out, sizeof out), 0);
  // Truncated to the room given.
  ASSERT_EQ(WsConfigReadStr(path.c_str(), "[Sound]", "Volume", out, 2), 1);
  // Room for 2 bytes holds one character and the terminator, so "40" becomes "4" and the call
  // still reports 1.
  EXPECT_STREQ(out, "4");
}
