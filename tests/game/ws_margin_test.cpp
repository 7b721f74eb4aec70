// The margin fill on a real 512-wide frame: the machine's PPU drawn by the
// beam frame driver with the game layer's hooks, VRAM, CGRAM and the bank-$7F
// track map written as the game would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "game/ws_context.h"
#include "game/ws_margin.h"
#include "game/ws_settings.h"
#include "game/ws_source.h"
#include "game_fixture.h"
#include "hw/snes.h"
#include "runtime/frame_driver.h"
#include "support/test_support.h"
#include "track_map.h"

using game_test::TrackMap;

namespace {

constexpr uint16_t kMapBase = 0x2000;
constexpr int kExtra = 128;
constexpr int kWidth = 256 + 2 * kExtra;
constexpr int kAx = 37, kAy = 50;

uint32_t expand(int c) { return (uint32_t)((c << 3) | (c >> 2)); }
uint32_t argb(uint16_t bgr) {
  return (expand(bgr & 31) << 16) | (expand((bgr >> 5) & 31) << 8) | expand((bgr >> 10) & 31);
}

// Solid 16x16 tiles: colour k (1-15) is the block of characters c, c+1,
// c+16, c+17 with c = 0, 2, ... 14, then 32, 34, ... 44; the palette comes
// from the tile word. 8 palettes x 15 colours = 120 words. Characters 46, 47,
// 62 and 63 stay empty: the first blank block.
int char_of(int k) { return k <= 8 ? 2 * (k - 1) : 32 + 2 * (k - 9); }
int colour_of_char(int c) { return c < 32 ? c / 2 + 1 : (c - 32) / 2 + 9; }
uint16_t solid_tile(int palette, int k) { return (uint16_t)((palette << 10) | char_of(k)); }
uint16_t colour_of(int palette, int k) { return (uint16_t)((k * 2) | ((palette * 4) << 5) | ((31 - k) << 10)); }
constexpr uint16_t kBackdrop = 0x7C1F;

class ws_margin : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    snes = tessera_test::machine_with_fixture("frame_programs");
    ASSERT_NE(snes, nullptr);
    ppu = g_ppu;
    pixels.assign((size_t)kWidth * 224, 0);
    ppu_write(ppu, 0x00, 0x0F);
    ppu_write(ppu, 0x05, 0x11);  // mode 1, BG1 made of 16x16 tiles
    ppu_write(ppu, 0x07, kMapBase >> 8);
    ppu_write(ppu, 0x0B, 0x00);
    ppu_write(ppu, 0x2C, 0x01);
    cgram(0, kBackdrop);
    for (int p = 0; p < 8; p++)
      for (int k = 1; k < 16; k++) cgram(p * 16 + k, colour_of(p, k));
    for (int k = 1; k < 16; k++)
      for (int q : {0, 1, 16, 17}) solid_char(char_of(k) + q, k);
    // The track map uses only the 120 solid tiles.
    map.create(32, 32);
    map.randomize(11);
    for (auto& w : map.data) w = solid_tile((w >> 4) % 8, 1 + w % 15);
    map.store();
    game_test::live_race();
  }
  void TearDown() override {
    snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    game_test::reset_game_layer();
  }
  void cgram(int index, uint16_t colour) {
    ppu_write(ppu, 0x21, (uint8_t)index);
    ppu_write(ppu, 0x22, (uint8_t)colour);
    ppu_write(ppu, 0x22, (uint8_t)(colour >> 8));
  }
  void solid_char(int ch, int colour) {
    for (int r = 0; r < 8; r++) {
      ppu->vram[ch * 16 + r] = (uint16_t)(((colour & 1) ? 0xFF : 0) | ((colour & 2) ? 0xFF00 : 0));
      ppu->vram[ch * 16 + 8 + r] = (uint16_t)(((colour & 4) ? 0xFF : 0) | ((colour & 8) ? 0xFF00 : 0));
    }
  }
  // The game's view: a stale tile everywhere, the world cells the picture
  // covers in place.
  void game_view(int h, int v) {
    for (int i = 0; i < 1024; i++) ppu->vram[kMapBase + i] = kStale;
    show_view(ppu, map, kMapBase, h, v, kAx, kAy);
    ppu_write(ppu, 0x0D, (uint8_t)h);
    ppu_write(ppu, 0x0D, (uint8_t)(h >> 8));
    ppu_write(ppu, 0x0E, (uint8_t)v);
    ppu_write(ppu, 0x0E, (uint8_t)(v >> 8));
  }
  // One drawn frame as the host and the draw hook run it.
  void draw() {
    g_ws_extra = kExtra;
    PpuSetExtraSpace(ppu, kExtra);
    PpuBeginDrawing(ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
    WsFrameCtx ctx;
    WsFrameCtxBuild(&ctx, ppu);
    WsMarginFrameBegin(&ctx);
    hooks_seen = false;
    snes_beam_frame_driver_draw_ppu_frame_observed(
        [](Ppu*, int, void* self) {
          auto* t = static_cast<ws_margin*>(self);
          t->hooks_seen |= g_snes_beam_line_hook != nullptr && g_ppu_margin_tile_hook != nullptr;
        },
        this);
    WsMarginFrameEnd();
    snes_frame_counter++;
  }
  uint32_t pixel(int x, int line) const { return pixels[(size_t)(line - 1) * kWidth + x + kExtra]; }
  uint32_t tile_colour(uint16_t tile) const {
    return argb(colour_of((tile >> 10) & 7, colour_of_char(tile & 0x3FF)));
  }

  static constexpr uint16_t kStale = (3 << 10) | 12;  // palette 3, colour 7
  tessera_test::TempDir dir;
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;
  std::vector<uint32_t> pixels;
  TrackMap map;
  bool hooks_seen = false;
};

}  // namespace

TEST_F(ws_margin, source_mode_fills_the_margins_from_the_track_map) {
  WsSettingsLoad();
  ASSERT_TRUE(WsWideEnabled());
  const int h = 40, v = 24;
  game_view(h, v);
  // First frame: the locator has nothing yet, so stale margin tiles become
  // the blank 16x16 block.
  draw();
  EXPECT_TRUE(hooks_seen);
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
  EXPECT_EQ(g_ppu_margin_tile_hook, nullptr);
  EXPECT_EQ(WsMarginMaskWord(), 46);
  for (int line : {1, 50, 224}) {
    EXPECT_EQ(pixel(-128, line), argb(kBackdrop)) << line;
    // At h = 40 the cell of x = -1 and x = 256 is also on screen (the real
    // cell): drawn as fetched. The next cells out are blank.
    EXPECT_EQ(pixel(-1, line), pixel(0, line)) << line;
    EXPECT_EQ(pixel(256, line), pixel(255, line)) << line;
    EXPECT_EQ(pixel(-9, line), argb(kBackdrop)) << line;
    EXPECT_EQ(pixel(264, line), argb(kBackdrop)) << line;
    EXPECT_EQ(pixel(0, line), tile_colour(map.tile((h >> 4) + kAx, ((v + line) >> 4) + kAy))) << line;
  }
  ASSERT_TRUE(WsSourceValid());
  EXPECT_EQ(WsSourceAnchorX(0), kAx);
  EXPECT_EQ(WsSourceAnchorY(0), kAy);
  // Second frame: every pixel of the picture and the margins shows the
  // track map's tile for its world cell.
  draw();
  int wrong = 0;
  for (int line = 1; line <= 224; line++)
    for (int x = -kExtra; x < 256 + kExtra; x++) {
      const uint16_t want = map.tile(((h + x) >> 4) + kAx, ((v + line) >> 4) + kAy);
      if (pixel(x, line) != tile_colour(want) && wrong++ < 5)
        ADD_FAILURE() << "x " << x << " line " << line << " want tile " << std::hex << want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ws_margin, without_a_blank_block_the_fetched_tile_is_drawn) {
  WsSettingsLoad();
  // Every other character holds pixels: no fully transparent 16x16 block.
  for (int ch = 46; ch < 1024; ch++)
    if (ch * 16 < kMapBase || ch * 16 >= kMapBase + 1024) solid_char(ch, 1);
  game_view(0, 0);
  draw();
  EXPECT_EQ(WsMarginMaskWord(), 0xFFFF);
  EXPECT_EQ(pixel(-1, 10), tile_colour(kStale));
  EXPECT_EQ(pixel(300, 100), tile_colour(kStale));
}

TEST_F(ws_margin, clamp_mode_keeps_bg1_out_of_the_margins) {
  std::ofstream(dir.file("config.ini")) << "[Widescreen]\nMargin = clamp\n";
  WsSettingsLoad();
  game_view(0, 0);
  draw();
  EXPECT_FALSE(hooks_seen);
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
  for (int line : {1, 100, 224}) {
    for (int x : {-128, -1, 256, 383}) EXPECT_EQ(pixel(x, line), argb(kBackdrop)) << x << " " << line;
    EXPECT_EQ(pixel(0, line), tile_colour(map.tile(kAx, (line >> 4) + kAy)));
    EXPECT_EQ(pixel(255, line), tile_colour(map.tile(15 + kAx, (line >> 4) + kAy)));
  }
  EXPECT_FALSE(WsSourceValid());
}

TEST_F(ws_margin, hooks_by_mode_and_race) {
  WsSettingsLoad();
  WsFrameCtx ctx;
  // Source mode without a live race: one player, no hooks, ring reset.
  g_ram[kWsRaceBlocked] = 1;
  WsFrameCtxBuild(&ctx, ppu);
  WsMarginFrameBegin(&ctx);
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
  EXPECT_EQ(g_ppu_margin_tile_hook, nullptr);
  WsMarginFrameEnd();
  // Two-player clamp mode: the line hook runs for the sprites, no tile hook.
  g_ram[kWsRaceBlocked] = 0;
  g_ram[kWsTwoPlayer] = 1;
  ASSERT_EQ(WsSettingsSetValue(kWsRowMargin, "clamp"), 1);
  WsFrameCtxBuild(&ctx, ppu);
  WsMarginFrameBegin(&ctx);
  EXPECT_NE(g_snes_beam_line_hook, nullptr);
  EXPECT_EQ(g_ppu_margin_tile_hook, nullptr);
  EXPECT_EQ(ppu->ws_layer_clamp, 1);
  EXPECT_EQ(WsMarginPolicy(), 4);
  WsMarginFrameEnd();
  EXPECT_EQ(g_snes_beam_line_hook, nullptr);
}

TEST_F(ws_margin, tile_hook_replaces_only_stale_bg1_margin_tiles) {
  WsSettingsLoad();
  game_view(0, 0);
  map.store();
  // Line 1 and line 5 of a source-mode frame seen by the ring.
  WsFrameCtx ctx;
  g_ws_extra = kExtra;
  PpuSetExtraSpace(ppu, kExtra);
  WsFrameCtxBuild(&ctx, ppu);
  WsMarginFrameBegin(&ctx);
  WsMarginLine(ppu, 1);
  WsMarginLine(ppu, 5);
  const uint16_t fetched = 0x1234;
  auto addr = [](int x, int line) { return (uint32_t)(kMapBase + ((line >> 4) & 31) * 32 + ((x >> 4) & 31)); };
  // x = 0 and 255 are the picture; -1 and 256 are margins (no anchor yet:
  // the blank block).
  EXPECT_EQ(WsMarginTile(ppu, 0, 0, 5, fetched, addr(0, 5)), fetched);
  EXPECT_EQ(WsMarginTile(ppu, 0, 255, 5, fetched, addr(255, 5)), fetched);
  EXPECT_EQ(WsMarginTile(ppu, 0, -1, 5, fetched, addr(-1, 5)), 46);
  EXPECT_EQ(WsMarginTile(ppu, 0, 256, 5, fetched, addr(256, 5)), 46);
  // Other layers and other map addresses are left alone.
  EXPECT_EQ(WsMarginTile(ppu, 1, -1, 5, fetched, addr(-1, 5)), fetched);
  EXPECT_EQ(WsMarginTile(ppu, 0, -1, 5, fetched, addr(-1, 5) + 1), fetched);
  // A margin cell the ring saw at that very world position with the same
  // tile word is the real cell: drawn as fetched. With the scroll moved 16
  // pixels right from line 6 on, world column 0 (seen above) lies at x = -16.
  const uint16_t real = ppu->vram[kMapBase + 0];
  ppu_write(ppu, 0x0D, 16);
  ppu_write(ppu, 0x0D, 0);
  WsMarginLine(ppu, 6);
  EXPECT_EQ(WsMarginTile(ppu, 0, -16, 6, real, addr(0, 6)), real);
  EXPECT_EQ(WsMarginTile(ppu, 0, -16, 6, (uint16_t)(real ^ 1), addr(0, 6)), 46);
  EXPECT_EQ(WsMarginTile(ppu, 0, -17, 6, real, addr(-1, 6)), 46);
  WsMarginFrameEnd();
}

TEST_F(ws_margin, status_lines_and_the_off_window_log) {
  const std::string log = dir.file("offwindow.csv");
  game_test::ScopedEnv env("TESSERA_WS_OFFWINDOW_LOG", log.c_str());
  WsSettingsLoad();
  game_view(40, 24);
  testing::internal::CaptureStderr();
  draw();
  draw();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws-ow] ACTIVE at frame 0 (b4=1 ee9=0 300=0)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ws-ow] scene reset: base=2000 mode=11 scroll=40,24\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[ws-ow] active: mode=2 map_base=2000 scroll=40,24 extra=128/128\n"), std::string::npos) << err;
  // Printed once each: the live state did not change, the scene stayed.
  EXPECT_EQ(err.find("ACTIVE", err.find("ACTIVE") + 1), std::string::npos);
  ws_log_reset_for_tests();
  std::ifstream f(log);
  std::string header, first;
  std::getline(f, header);
  std::getline(f, first);
  EXPECT_EQ(header, "# frame,cell_x,cell_y,world_x,world_y,real,mask,masked");
  // The first margin cell drawn is the leftmost of line 1: x = -128, world
  // cell (-6, 1). Frame 0 masks it with the blank block; frame 1 fills it
  // from the track map.
  char want0[64];
  snprintf(want0, sizeof want0, "0,%d,%d,%d,%d,0x%04x,0x002e,1", 26, 1, -6, 1, kStale);
  EXPECT_EQ(first, want0);
  std::string line, frame1;
  while (std::getline(f, line))
    if (line.rfind("1,", 0) == 0) {
      frame1 = line;
      break;
    }
  char want1[64];
  snprintf(want1, sizeof want1, "1,%d,%d,%d,%d,0x%04x,0x%04x,0", 26, 1, -6, 1, kStale, map.tile(-6 + kAx, 1 + kAy));
  EXPECT_EQ(frame1, want1);
}

// Split screen: the bottom half shows another part of the track from a
// second tile map that the game switches to at line 114; each half's margins
// fill from its own viewport's locator.
TEST_F(ws_margin, each_half_of_the_split_screen_fills_from_its_own_viewport) {
  WsSettingsLoad();
  g_ram[kWsTwoPlayer] = 1;
  constexpr uint16_t kBottomMap = 0x2400;
  constexpr int kBx = 300, kBy = 200;
  const int h = 8, v = 0;
  game_view(h, v);
  for (int i = 0; i < 1024; i++) ppu->vram[kBottomMap + i] = kStale;
  show_view(ppu, map, kBottomMap, h, v, kBx, kBy);
  auto frame = [&] {
    g_ws_extra = kExtra;
    PpuSetExtraSpace(ppu, kExtra);
    PpuBeginDrawing(ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
    WsFrameCtx ctx;
    WsFrameCtxBuild(&ctx, ppu);
    ASSERT_EQ(ctx.two_player, 1);
    WsMarginFrameBegin(&ctx);
    snes_beam_frame_driver_draw_ppu_frame_observed(
        [](Ppu* p, int line, void*) {
          if (line == 113) ppu_write(p, 0x07, kBottomMap >> 8);
          if (line == 224) ppu_write(p, 0x07, kMapBase >> 8);
        },
        nullptr);
    WsMarginFrameEnd();
    snes_frame_counter++;
  };
  frame();
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  ASSERT_EQ(WsSourceAnchorCount(1), 1);
  EXPECT_EQ(WsSourceAnchorXVp(0, 0), kAx);
  EXPECT_EQ(WsSourceAnchorYVp(0, 0), kAy);
  EXPECT_EQ(WsSourceAnchorXVp(1, 0), kBx);
  EXPECT_EQ(WsSourceAnchorYVp(1, 0), kBy);
  frame();
  int wrong = 0;
  for (int line = 1; line <= 224; line++) {
    if (line == 112 || line == 113) continue;
    const bool top = line < 112;
    for (int x = -kExtra; x < 256 + kExtra; x++) {
      const uint16_t want = map.tile(((h + x) >> 4) + (top ? kAx : kBx), ((v + line) >> 4) + (top ? kAy : kBy));
      if (pixel(x, line) != tile_colour(want) && wrong++ < 5)
        ADD_FAILURE() << "x " << x << " line " << line << " want tile " << std::hex << want;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The divider lines belong to neither half: their margins are drawn as
  // fetched from the bottom map.
  EXPECT_EQ(pixel(-100, 113), tile_colour(kStale));
}
