// The scanline ring on the real PPU, its scroll and map base written through
// the PPU's ports as the game writes them.
#include <gtest/gtest.h>

#include "game/ws_ring.h"
#include "game_fixture.h"

namespace {

void bg1_scroll(Ppu* ppu, unsigned h, unsigned v) {
  ppu_write(ppu, 0x0D, (uint8_t)h);
  ppu_write(ppu, 0x0D, (uint8_t)(h >> 8));
  ppu_write(ppu, 0x0E, (uint8_t)v);
  ppu_write(ppu, 0x0E, (uint8_t)(v >> 8));
}

class ws_ring : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    ppu = ppu_init();
    ppu_reset(ppu);
    ppu_write(ppu, 0x05, 0x11);  // mode 1, BG1 16x16
    ppu_write(ppu, 0x07, 0x20);  // BG1 map at word $2000
    for (uint32_t i = 0; i < 1024; i++) ppu->vram[0x2000 + i] = (uint16_t)(0x100 + i);
  }
  void TearDown() override {
    ppu_free(ppu);
    game_test::reset_game_layer();
  }
  // Seen cells of this frame.
  int cells_this_frame(int vp) {
    int n = 0;
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) {
        const WsRingCell* cell = WsRingSeenCell(vp, r, c);
        n += cell->seen && cell->frame == (int32_t)snes_frame_counter;
      }
    return n;
  }
  Ppu* ppu = nullptr;
};

}  // namespace

TEST_F(ws_ring, scrolling_right_across_the_register_wrap_adds_the_step) {
  unsigned h = 1000;
  bg1_scroll(ppu, h, 0);
  EXPECT_EQ(WsRingLine(ppu, 1, 0), 1);
  EXPECT_EQ(WsRingScrollH(), 1000);
  for (int f = 1; f <= 5; f++) {
    h = (h + 8) & 1023;
    bg1_scroll(ppu, h, 0);
    EXPECT_EQ(WsRingLine(ppu, 1, 0), 0);
    EXPECT_EQ(WsRingScrollH(), 1000 + 8 * f) << "frame " << f << " h " << h;
  }
  // A step of exactly 512 counts as 512 to the left.
  const int32_t before = WsRingScrollH();
  bg1_scroll(ppu, (h + 512) & 1023, 0);
  WsRingLine(ppu, 1, 0);
  EXPECT_EQ(WsRingScrollH(), before - 512);
  EXPECT_EQ(WsWrapDelta10(0, 1023), 1);
  EXPECT_EQ(WsWrapDelta10(511, 0), 511);
  EXPECT_EQ(WsWrapDelta10(512, 0), -512);
}

TEST_F(ws_ring, a_new_map_base_alone_starts_a_new_scene) {
  bg1_scroll(ppu, 0, 0);
  WsRingLine(ppu, 1, 0);
  WsRingLine(ppu, 2, 0);
  const int gen = WsRingSceneGeneration(0);
  EXPECT_GT(cells_this_frame(0), 0);
  bg1_scroll(ppu, 40, 8);
  EXPECT_EQ(WsRingLine(ppu, 1, 0), 0);
  EXPECT_EQ(WsRingSceneGeneration(0), gen);
  EXPECT_EQ(WsRingScrollV(), 8);
  ppu_write(ppu, 0x07, 0x24);
  snes_frame_counter++;
  EXPECT_EQ(WsRingLine(ppu, 1, 0), 1);
  EXPECT_EQ(WsRingSceneGeneration(0), gen + 1);
  // Every old cell is gone; only line 1's cells are there.
  int seen = 0;
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) seen += WsRingSeenCell(0, r, c)->seen;
  EXPECT_EQ(seen, 17);  // h = 40 is not on a cell edge
  // So does a new BG mode.
  ppu_write(ppu, 0x05, 0x13);
  EXPECT_EQ(WsRingLine(ppu, 1, 0), 1);
}

TEST_F(ws_ring, a_line_records_16_or_17_cells_with_the_tile_map_entries) {
  struct Case {
    unsigned h;
    int cells;
  } cases[] = {{0, 16}, {32, 16}, {1008, 16}, {1, 17}, {15, 17}, {1010, 17}};
  for (const Case& c : cases) {
    ws_ring_reset_for_tests();
    snes_frame_counter = 7;
    bg1_scroll(ppu, c.h, 20);
    WsRingLine(ppu, 1, 0);
    int32_t before = 0;
    for (int r = 0; r < 32; r++)
      for (int col = 0; col < 32; col++) before += WsRingSeenCell(0, r, col)->seen;
    EXPECT_EQ(before, c.cells) << "h " << c.h;
    // Line 40 at vscroll 20: world y 60 (first frame, world_v = 20), cell row 3.
    WsRingLine(ppu, 40, 0);
    for (int col = 0; col < 32; col++) {
      const WsRingCell* cell = WsRingSeenCell(0, 3, col);
      if (!cell->seen) continue;
      EXPECT_EQ(cell->world_y, 3);
      EXPECT_EQ(cell->world_x & 31, col);
      EXPECT_EQ(cell->tile, 0x100 + 3 * 32 + col);
      EXPECT_EQ(cell->frame, 7);
    }
  }
  EXPECT_EQ(WsRingMapAddr(0, 33, -1), 0x2000 + 31 * 32 + 1);
}

// The reset runs on every frame without widescreen; each one after lines
// were recorded leaves no cell seen, in either viewport.
TEST_F(ws_ring, every_reset_after_recorded_lines_forgets_every_cell) {
  auto seen = [](int vp) {
    int n = 0;
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) n += WsRingSeenCell(vp, r, c)->seen;
    return n;
  };
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    bg1_scroll(ppu, 8u * unsigned(round), 4);
    WsRingLine(ppu, 1, 0);
    WsRingLine(ppu, 114, 1);
    WsRingLine(ppu, 150, 1);
    EXPECT_GT(seen(0), 0);
    EXPECT_GT(seen(1), 0);
    WsRingFrameEnd();
    WsRingReset();
    EXPECT_EQ(seen(0), 0);
    EXPECT_EQ(seen(1), 0);
    WsRingReset();  // nothing recorded in between
    EXPECT_EQ(seen(0) + seen(1), 0);
    snes_frame_counter++;
  }
}

TEST_F(ws_ring, the_bottom_viewport_records_nothing_without_its_first_line) {
  bg1_scroll(ppu, 0, 0);
  EXPECT_EQ(WsRingLine(ppu, 120, 1), 0);
  EXPECT_EQ(WsRingFrameActive(1), 0);
  EXPECT_EQ(cells_this_frame(1), 0);
  EXPECT_EQ(WsRingLine(ppu, 114, 1), 1);
  EXPECT_EQ(WsRingFrameActive(1), 1);
  EXPECT_EQ(WsRingFrameActive(0), 0);
  WsRingLine(ppu, 120, 1);
  EXPECT_GT(cells_this_frame(1), 0);
  WsRingFrameEnd();
  EXPECT_EQ(WsRingFrameActive(1), 0);
  // Line scroll follows mid-frame register changes.
  WsRingLine(ppu, 114, 1);
  bg1_scroll(ppu, 1020, 2);
  int32_t x, y;
  WsRingLineScroll(ppu, 1, &x, &y);
  EXPECT_EQ(x, -4);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(WsRingLine(nullptr, 1, 0), 0);
  EXPECT_EQ(WsRingFloor16(-1), -1);
  EXPECT_EQ(WsRingMod16(-1), 15);
}
