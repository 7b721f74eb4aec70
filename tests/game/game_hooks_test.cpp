// The game's frame hooks: the widened frame width for an output size, and the
// order of the draw hook's steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_fixture.h"
#include "game/game_hooks.h"
#include "game/ws_settings.h"
#include "runtime/rtl.h"
#include "game/ws_ring.h"
#include "support/test_support.h"

namespace {

class game_hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    WsSettingsSetValue(kWsRowWidescreen, "1");
    game_test::live_race();
  }
  void TearDown() override { game_test::reset_game_layer(); }
};

TEST_F(game_hooks, frame_width_for_the_output) {
  struct Case {
    int ow, oh, d;
    const char* aspect;
    const char* max_width;
    int extra;
  } cases[] = {
      {1920, 1080, 1, "auto", "512", 71},   // e = 224, A = 16/9, W = 398.2
      {2560, 1080, 1, "auto", "512", 128},  // capped by MAX WIDTH
      {1024, 768, 1, "auto", "512", 71},    // auto never narrower than 16:9
      {1920, 1080, 0, "auto", "512", 43},   // e = 192: W = 341.3
      {1920, 1080, 2, "auto", "512", 100},  // e = 256: W = 455.1
      {1920, 1080, 1, "0:9", "512", 71},    // a zero side: the auto rule
      {1920, 1080, 1, "16:-9", "512", 71},
      {1920, 1080, 1, "-2", "512", 71},
      {1920, 1080, 1, "2", "512", 96},      // W = 448
      {1920, 1080, 1, "21:9", "512", 128},  // W = 522.7, capped at 512
      {3440, 1080, 1, "AUTO", "343", 43},   // 343 acts as 342
      {640, 480, 1, "1", "512", 0},         // never narrower than 256
  };
  for (const Case& c : cases) {
    WsSettingsSetValue(kWsRowAspect, c.aspect);
    WsSettingsSetValue(kWsRowMaxWidth, c.max_width);
    int w = 256, h = 224;
    EXPECT_EQ(PrepareFrameFor(c.ow, c.oh, c.d, &w, &h), c.extra) << c.ow << "x" << c.oh << " " << c.aspect;
    EXPECT_EQ(w, 256 + 2 * c.extra);
    EXPECT_EQ(h, 224);
  }
}

TEST_F(game_hooks, narrow_without_widescreen_or_outside_a_race) {
  int w = 0, h = 0;
  WsSettingsSetValue(kWsRowWidescreen, "0");
  EXPECT_EQ(PrepareFrameFor(2560, 1080, 1, &w, &h), 0);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  WsSettingsSetValue(kWsRowWidescreen, "1");
  g_ram[kWsRaceBlocked] = 1;
  EXPECT_EQ(PrepareFrameFor(2560, 1080, 1, &w, &h), 0);
  EXPECT_EQ(w, 256);
  g_ram[kWsRaceBlocked] = 0;
  uint8_t aspect = 2;
  GameBindDisplayAspect(&aspect);
  EXPECT_EQ(PrepareFrame(1920, 1080, &w, &h), 100);  // reads the bound display aspect
  GameBindDisplayAspect(nullptr);
}

TEST_F(game_hooks, draw_hook_wraps_the_draw_in_the_margin_hooks) {
  std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin");
  RtlRegisterGame(&kGameInfo);
  ASSERT_NE(SnesInit(rom.data(), int(rom.size())), nullptr);
  for (int i = 0; i < 5; i++) RtlRunFrame(0);
  game_test::live_race();
  static uint32_t pixels[342 * 224];
  memset(pixels, 0, sizeof pixels);
  g_ws_extra = 43;
  PpuBeginDrawing(g_ppu, pixels, 342 * 4, kPpuRenderPerLine);
  PpuSetExtraSpace(g_ppu, 43);
  ASSERT_EQ(g_snes_beam_line_hook, nullptr);
  GameDrawPpuFrame();
  // The margin's per-line work ran during the draw (its hooks were in place
  // before it) and the hooks are gone after it.
  EXPECT_TRUE(WsRingScrollValid());
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
  EXPECT_EQ(g_ppu_margin_tile_hook, nullptr);
  bool drawn = false;
  for (uint32_t p : pixels) drawn |= p != 0;
  EXPECT_TRUE(drawn);

  // Outside a race nothing is installed and the ring stays idle.
  g_ram[kWsRaceBlocked] = 1;
  g_ws_extra = 0;
  PpuBeginDrawing(g_ppu, pixels, 256 * 4, 0);
  PpuSetExtraSpace(g_ppu, 0);
  GameDrawPpuFrame();
  EXPECT_FALSE(WsRingScrollValid());
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
}

TEST_F(game_hooks, game_info_slots) {
  EXPECT_STREQ(kGameInfo.title, "kestrelix");
  EXPECT_EQ(kGameInfo.run_frame, GameRunOneFrame);
  EXPECT_EQ(kGameInfo.draw_ppu_frame, GameDrawPpuFrame);
  EXPECT_STREQ(kGameInfo.save_prefix, "save");
  EXPECT_EQ(kGameInfo.session_reset, GameSessionReset);
  EXPECT_EQ(kGameInfo.init, nullptr);
  EXPECT_EQ(kGameInfo.end_frame, nullptr);
}

}  // namespace
