// Widescreen shadow tilemap: the inactive path, VRAM mapping into world
// cells, the per-frame capture, margin lookups with their fallbacks, and the
// background renderers drawing margin tiles through it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "hw/ppu.h"
#include "hw/ws_shadow.h"

namespace {

std::array<uint64_t, kWsShadowStatCount> stats(int layer) {
  std::array<uint64_t, kWsShadowStatCount> s{};
  WsShadowGetMarginStats(layer, s.data());
  return s;
}

// The suite fixture: a fresh PPU and the shadow module at rest with default settings
// (the module's state is process-wide).
struct ws_shadow : ::testing::Test {
  Ppu* p = nullptr;
  void SetUp() override {
    p = ppu_init();
    ppu_reset(p);
    g_snes_ppu_dbg_layer_mask = 0xFF;
    g_ppu_margin_tile_hook = nullptr;
    snes_frame_counter = 0;
    WsShadowReset();
    for (int l = 0; l < 2; l++) {
      WsShadowSetBlankTile(l, 0x10000);
      WsShadowSetRetainHistory(l, 0);
      WsShadowSetCaptureCols(l, 0);
      WsShadowSetRejectEastEcho(l, 0);
      WsShadowSetWestKeep(l, 0);
      WsShadowSetEastKeep(l, 0);
      WsShadowSetRespectGameWrites(l, 0);
    }
  }
  void TearDown() override {
    WsShadowReset();
    WsShadowFrame(p);   // consumes nothing: leaves both layers inactive
    ppu_free(p);
  }
  // Tilemap word of cell (row, col) of a 32-wide map at `base`.
  uint16_t& tm(uint16_t base, int row, int col) { return p->vram[(base + row * 32 + col) & 0x7FFF]; }
  // A solid 4-bit character n of colour c at character base `cbase`.
  void solid4(uint32_t cbase, int n, int c) {
    for (int r = 0; r < 8; r++) {
      p->vram[(cbase + n * 16 + r) & 0x7FFF] = (uint16_t)(((c & 1) ? 0x00FF : 0) | ((c & 2) ? 0xFF00 : 0));
      p->vram[(cbase + n * 16 + r + 8) & 0x7FFF] = (uint16_t)(((c & 4) ? 0x00FF : 0) | ((c & 8) ? 0xFF00 : 0));
    }
  }
  void clear_line() {
    for (int i = 0; i < kPpuLineWidth; i++) p->layer_line[0][i] = kPpuEmptyWord;
  }
  uint16_t at(int x) const { return p->layer_line[0][x + kPpuLineOrigin]; }
};

}  // namespace

TEST_F(ws_shadow, inactive_layers_change_nothing) {
  const auto before = stats(0);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  EXPECT_EQ(WsShadowTile(0, -8, 10, 0, 0x400, 0x1234), 0x1234);
  EXPECT_EQ(WsShadowTile(1, 300, 10, 0, 0x400, 0x4321), 0x4321);
  EXPECT_EQ(WsShadowTile(2, -8, 10, 0, 0x400, 0x5555), 0x5555);
  EXPECT_EQ(stats(0), before);

  // A request alone activates nothing until the frame takes it over, and a
  // request not renewed lapses at the next frame.
  WsShadowSetWorld(0, 256, 0);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  WsShadowOnVramWrite(0x0005, 0x7777);
  uint16_t out = 0;
  EXPECT_EQ(WsShadowLookupWorldTile(0, 37, 0, &out), 0);
  WsShadowFrame(p);
  EXPECT_EQ(WsShadowLayerActive(0), 1);
  EXPECT_EQ(WsShadowLayerActive(1), 0);
  WsShadowFrame(p);
  EXPECT_EQ(WsShadowLayerActive(0), 0);

  // Layers above 1 read as 0 and change nothing.
  WsShadowSetWorld(2, 5, 5);
  EXPECT_EQ(WsShadowWorldX(2), 0);
  EXPECT_EQ(WsShadowLayerActive(2), 0);
  std::array<uint64_t, kWsShadowStatCount> s;
  s.fill(99);
  WsShadowGetMarginStats(7, s.data());
  EXPECT_EQ(s, (std::array<uint64_t, kWsShadowStatCount>{}));
  WsShadowGetMarginStats(0, nullptr);
}

TEST_F(ws_shadow, positions_and_present_row) {
  WsShadowSetWorld(1, 100, 40);
  EXPECT_EQ(WsShadowWorldX(1), 100);
  EXPECT_EQ(WsShadowWorldY(1), 40);
  EXPECT_EQ(WsShadowScrollX(1), 100);
  EXPECT_EQ(WsShadowScrollY(1), 40);
  WsShadowSetScroll(1, 3, 9);
  EXPECT_EQ(WsShadowScrollX(1), 3);
  EXPECT_EQ(WsShadowWorldX(1), 100);
  EXPECT_EQ(WsShadowPresentWorldY(1), 40);
  WsShadowSetRetainHistory(1, 1);
  EXPECT_EQ(WsShadowPresentWorldY(1), 9);
}

TEST_F(ws_shadow, vram_writes_land_in_world_cells) {
  p->bgsc[0] = 0x10;   // tilemap at $1000, 32 columns
  p->bgmode = 1;
  WsShadowSetWorld(0, 0, 0);
  WsShadowSetWorld(0, 512, 40 * 8);   // screen 2, world row 40
  WsShadowFrame(p);
  uint16_t out = 0;
  // Tilemap row 3 with the view's top at world row 40 is world row 67, the
  // first row at or after 40 that is congruent to 3 modulo 32.
  WsShadowOnVramWrite(0x1000 + 3 * 32 + 5, 0xABCD);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 2 * 32 + 5, 67, &out), 1);
  EXPECT_EQ(out, 0xABCD);
  EXPECT_EQ(WsShadowDebugCell(0, 69, 67, nullptr), 1);
  // Row 30 of the tilemap is still in the same 32-row window: 40 + 22.
  WsShadowOnVramWrite(0x1000 + 30 * 32 + 0, 0x1111);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 64, 62, &out), 1);
  EXPECT_EQ(out, 0x1111);
  // Outside a 32-column tilemap: ignored.
  WsShadowOnVramWrite(0x1000 + 1024, 0x2222);
  WsShadowOnVramWrite(0x0FFF, 0x2222);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 64 + 31, 40 + 31, &out), 0);

  // Through the PPU's byte port: the word is reported once it is whole.
  ppu_write(p, 0x15, 0x80);   // step after the high byte
  ppu_write(p, 0x16, (0x1000 + 7 * 32 + 9) & 0xFF);
  ppu_write(p, 0x17, (0x1000 + 7 * 32 + 9) >> 8);
  ppu_write(p, 0x18, 0x34);
  ppu_write(p, 0x19, 0x12);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 64 + 9, 71, &out), 1);
  EXPECT_EQ(out, 0x1234);

  // A 64-column map: the written screen is the view's own when its parity
  // matches, else the next one in the direction of travel.
  p->bgsc[0] = 0x11;
  WsShadowSetWorld(0, 512, 0);   // screen 2 (even); still moving right
  WsShadowFrame(p);
  WsShadowOnVramWrite(0x1000 + 1024 + 4, 0x3333);   // second (odd) screen
  ASSERT_EQ(WsShadowLookupWorldTile(0, 3 * 32 + 4, 0, &out), 1);
  EXPECT_EQ(out, 0x3333);
  WsShadowSetWorld(0, 300, 0);   // screen 1 (odd), moving left
  WsShadowFrame(p);
  WsShadowOnVramWrite(0x1000 + 6, 0x4444);   // first (even) screen
  ASSERT_EQ(WsShadowLookupWorldTile(0, 0 * 32 + 6, 0, &out), 1);
  EXPECT_EQ(out, 0x4444);
}

TEST_F(ws_shadow, frame_captures_the_visible_tilemap) {
  p->bgsc[0] = 0x20;   // $2000, 32 columns
  p->bgmode = 1;
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) tm(0x2000, r, c) = (uint16_t)(0x100 + r * 32 + c);
  WsShadowSetWorld(0, 1003, 200);   // not tile-aligned: 33 columns wanted, 32 fit
  WsShadowFrame(p);
  uint16_t out = 0;
  // World cell (125 + j, 25 + i) holds tilemap row (i + 25) & 31, column
  // (j + 125) & 31.
  ASSERT_EQ(WsShadowLookupWorldTile(0, 125, 25, &out), 1);
  EXPECT_EQ(out, 0x100 + 25 * 32 + 29);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 125 + 31, 25 + 28, &out), 1);
  EXPECT_EQ(out, 0x100 + 21 * 32 + 28);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 125 + 32, 25, &out), 0);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 125, 25 + 29, &out), 0);

  // A 64-column map: column bit 5 picks the second screen.
  p->bgsc[0] = 0x21;
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) p->vram[0x2000 + 1024 + r * 32 + c] = (uint16_t)(0x900 + r * 32 + c);
  WsShadowSetWorld(0, 125 * 8, 0);
  WsShadowFrame(p);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 125, 0, &out), 1);   // column 125: bit 5 set
  EXPECT_EQ(out, 0x900 + 29);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 128, 0, &out), 1);   // column 128: bit 5 clear
  EXPECT_EQ(out, 0x100 + 0);

  // Reset forgets the cells but keeps positions.
  WsShadowReset();
  EXPECT_EQ(WsShadowLookupWorldTile(0, 125, 0, &out), 0);
  EXPECT_EQ(WsShadowWorldX(0), 1000);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
}

TEST_F(ws_shadow, margin_lookup_hits_misses_and_fallbacks) {
  p->bgsc[0] = 0x00;
  p->bgmode = 1;
  WsShadowSetWorld(0, 1000, 200);
  WsShadowFrame(p);   // captures world columns 125..156, rows 25..53
  const int v = 210;  // world row (210 - 200) + 200 = 210: tile row 26
  auto before = stats(0);
  // Inside the view: the renderer's entry, nothing counted.
  EXPECT_EQ(WsShadowTile(0, 8, v, 0, 0, 0xAAAA), 0xAAAA);
  EXPECT_EQ(WsShadowTile(0, 248, v, 0, 0, 0xAAAA), 0xAAAA);
  EXPECT_EQ(stats(0), before);

  // Left of the view, world column 124: unknown, a miss and a fallback.
  EXPECT_EQ(WsShadowTile(0, -8, v, 0, 0, 0xAAAA), 0xAAAA);
  // A tile straddling the right edge is a margin tile: column 156 is known.
  WsShadowForceTile(0, 124, 26, 0x0777);
  EXPECT_EQ(WsShadowTile(0, -8, v, 0, 0, 0xAAAA), 0x0777);
  uint16_t known156 = 0;
  ASSERT_EQ(WsShadowLookupWorldTile(0, 156, 26, &known156), 1);
  EXPECT_EQ(WsShadowTile(0, 250, v, 0, 0, 0xAAAA), known156);
  // Right of everything captured: miss, then the blank tile once configured.
  EXPECT_EQ(WsShadowTile(0, 264, v, 0, 0, 0xAAAA), 0xAAAA);
  WsShadowSetBlankTile(0, 0x0042);
  EXPECT_EQ(WsShadowTile(0, 264, v, 0, 0, 0xAAAA), 0x0042);
  // Left of world column 0 nothing is looked up at all.
  EXPECT_EQ(WsShadowTile(0, -1008, v, 0, 0, 0xAAAA), 0x0042);

  const auto after = stats(0);
  EXPECT_EQ(after[kWsStatLeftMisses] - before[kWsStatLeftMisses], 1u);
  EXPECT_EQ(after[kWsStatLeftFallbacks] - before[kWsStatLeftFallbacks], 1u);
  EXPECT_EQ(after[kWsStatLeftHits] - before[kWsStatLeftHits], 1u);
  EXPECT_EQ(after[kWsStatLeftBlanks] - before[kWsStatLeftBlanks], 1u);
  EXPECT_EQ(after[kWsStatRightHits] - before[kWsStatRightHits], 1u);
  EXPECT_EQ(after[kWsStatRightMisses] - before[kWsStatRightMisses], 2u);
  EXPECT_EQ(after[kWsStatRightFallbacks] - before[kWsStatRightFallbacks], 1u);
  EXPECT_EQ(after[kWsStatRightBlanks] - before[kWsStatRightBlanks], 1u);
}

TEST_F(ws_shadow, single_cell_writers) {
  p->bgmode = 1;
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p);
  WsShadowSetWorld(0, 0, 0);   // keep it requested for the next frame too
  uint16_t out = 0;
  auto s0 = stats(0);
  WsShadowPrefillTile(0, 500, 300, 0x0010);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 300, &out), 2);   // guessed
  EXPECT_EQ(out, 0x0010);
  WsShadowPrefillTile(0, 500, 300, 0x0010);             // equal: nothing
  WsShadowPrefillTile(0, 500, 300, 0x0011);             // a better guess
  EXPECT_EQ(WsShadowDebugCell(0, 500, 300, &out), 2);
  EXPECT_EQ(out, 0x0011);
  WsShadowForceTile(0, 500, 300, 0x0012);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 300, &out), 1);   // real now
  WsShadowPrefillTile(0, 500, 300, 0x0013);             // a real cell stays
  EXPECT_EQ(WsShadowDebugCell(0, 500, 300, &out), 1);
  EXPECT_EQ(out, 0x0012);
  WsShadowPrefillTile(0, 4096, 0, 0x0014);              // outside: counted only
  WsShadowForceTile(0, 0, 512, 0x0014);
  WsShadowInvalidateTile(0, 500, 300);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 300, &out), 0);
  auto s1 = stats(0);
  EXPECT_EQ(s1[kWsStatPrefilled] - s0[kWsStatPrefilled], 2u);
  EXPECT_EQ(s1[kWsStatGuessesReplaced] - s0[kWsStatGuessesReplaced], 1u);

  // Retain mode has its own writers; the plain ones do nothing there.
  WsShadowSetRetainHistory(0, 1);
  WsShadowPrefillTile(0, 1000, 1, 0x0020);
  WsShadowForceTile(0, 1000, 2, 0x0020);
  EXPECT_EQ(WsShadowDebugCell(0, 1000, 1, nullptr), 0);
  EXPECT_EQ(WsShadowDebugCell(0, 1000, 2, nullptr), 0);
  WsShadowSetRetainHistory(0, 0);

  // Without a request or an active frame the writers are shut.
  WsShadowReset();
  WsShadowForceTile(0, 7, 7, 0x0030);
  WsShadowPrefillTile(0, 7, 8, 0x0030);
  EXPECT_EQ(WsShadowDebugCell(0, 7, 7, nullptr), 0);
  EXPECT_EQ(WsShadowDebugCell(0, 7, 8, nullptr), 0);
}

TEST_F(ws_shadow, forced_tiles_respect_recent_game_writes) {
  p->bgsc[0] = 0x00;
  p->bgmode = 1;
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p);
  struct Case {
    int respect;
    bool kept;
  };
  for (const Case& c : {Case{5, true}, Case{3, true}, Case{2, false}, Case{0, false}}) {
    WsShadowSetRespectGameWrites(0, 5);
    snes_frame_counter = 100;
    WsShadowOnVramWrite(10, 0x0ABC);   // the game writes cell (10, 0) in frame 100
    snes_frame_counter = 103;
    WsShadowSetRespectGameWrites(0, c.respect);
    WsShadowForceTile(0, 10, 0, 0x0DEF);
    uint16_t out = 0;
    ASSERT_EQ(WsShadowLookupWorldTile(0, 10, 0, &out), 1);
    EXPECT_EQ(out, c.kept ? 0x0ABC : 0x0DEF) << c.respect;
  }
  // The settings are clamped.
  WsShadowSetRespectGameWrites(0, 1000);   // 250
  snes_frame_counter = 1;
  WsShadowOnVramWrite(11, 0x0ABC);
  snes_frame_counter = 1 + 250;
  WsShadowForceTile(0, 11, 0, 0x0DEF);
  uint16_t out = 0;
  WsShadowLookupWorldTile(0, 11, 0, &out);
  EXPECT_EQ(out, 0x0ABC);
  snes_frame_counter = 1 + 251;
  WsShadowForceTile(0, 11, 0, 0x0DEF);
  WsShadowLookupWorldTile(0, 11, 0, &out);
  EXPECT_EQ(out, 0x0DEF);
}

TEST_F(ws_shadow, periodic_fold_repeats_a_tilemap_row) {
  // Tilemap at $5000, 64 columns, folding only: without a world map the
  // layer must still take its tilemap base from BG2SC (this holds in a fresh
  // process, where BG2 never had a world map). Row 3 repeats every 4 tiles, row 4 every 8, row 5 not at
  // all. The renderer's own entry is passed as $99 throughout, so a result
  // read from the tilemap shows the fold.
  const uint16_t base = 0x5000;
  for (int c = 0; c < 64; c++) {
    const uint32_t col = (c & 31) + ((c & 32) ? 1024 : 0);
    p->vram[base + 3 * 32 + col] = (uint16_t)(0x10 + c % 4);
    p->vram[base + 4 * 32 + col] = (uint16_t)(0x20 + c % 8);
    p->vram[base + 5 * 32 + col] = (uint16_t)(0x30 + c);
  }
  p->bgsc[1] = 0x51;
  p->bgmode = 1;
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(p);
  ASSERT_EQ(WsShadowLayerActive(1), 1);
  auto word = [&](int row, int col) { return (uint32_t)(base + row * 32 + (col & 31) + ((col & 32) ? 1024 : 0)); };
  auto s0 = stats(1);
  // Column 40 lies 40 tiles right of the view's first column: folded back to
  // column 40 mod 4 = 0 of the view.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, word(3, 40), 0x99), 0x10);
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, word(3, 37), 0x99), 0x11);
  // With the view at column 2 (hscroll 16): l = 38, folded to 2 + 38 mod 4.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 16, word(3, 40), 0x99), 0x10);
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, word(4, 45), 0x99), 0x25);
  // Within 32 columns of the view the tilemap is current: unchanged.
  EXPECT_EQ(WsShadowTile(1, -8, 0, 0, word(3, 5), 0x1234), 0x1234);
  // Not periodic: the renderer's entry.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, word(5, 40), 0x99), 0x99);
  // Outside the tilemap: the renderer's entry.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, 0x1000, 0x77), 0x77);
  auto s1 = stats(1);
  EXPECT_EQ(s1[kWsStatRightFolds] - s0[kWsStatRightFolds], 4u);
  EXPECT_EQ(s1[kWsStatRightFallbacks] - s0[kWsStatRightFallbacks], 2u);
  EXPECT_EQ(s1[kWsStatLeftFolds] - s0[kWsStatLeftFolds], 0u);
}

TEST_F(ws_shadow, settings_are_clamped) {
  // West keep 99 is stored as 32: a retained frame then keeps 32 columns
  // west of the view and forgets the 16 beyond them.
  p->bgsc[0] = 0x00;
  p->bgmode = 1;
  for (int keep : {99, 0}) {
    WsShadowReset();
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetWestKeep(0, keep);
    WsShadowSetWorld(0, 100 * 8, 0);
    WsShadowFrame(p);
    WsShadowSetWorld(0, 100 * 8, 0);
    WsShadowForceWestViewportTile(0, 80, 0, 0x0123);
    WsShadowForceWestViewportTile(0, 60, 0, 0x0123);
    WsShadowForceWestViewportTile(0, 100, 0, 0x0123);   // not west of the view
    WsShadowForceWestViewportTile(0, 99, 29, 0x0123);   // below the view rows
    EXPECT_EQ(WsShadowDebugCell(0, 100, 0, nullptr), 1);   // captured, not forced
    uint16_t out;
    WsShadowLookupWorldTile(0, 100, 0, &out);
    EXPECT_NE(out, 0x0123);
    EXPECT_EQ(WsShadowDebugCell(0, 99, 29, nullptr), 0);
    WsShadowFrame(p);
    if (keep == 99) {
      EXPECT_EQ(WsShadowDebugCell(0, 80, 0, nullptr), 1);   // inside the 32 kept
      EXPECT_EQ(WsShadowDebugCell(0, 60, 0, nullptr), 0);   // 52..67 forgotten
    } else {
      EXPECT_EQ(WsShadowDebugCell(0, 80, 0, nullptr), 0);   // default 12: 72..87 forgotten
      EXPECT_EQ(WsShadowDebugCell(0, 60, 0, nullptr), 1);
    }
  }
  // The blank tile: $FFFF is a tile, $10000 switches it off.
  WsShadowReset();
  WsShadowSetRetainHistory(0, 0);
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(p);
  WsShadowSetBlankTile(0, 0xFFFF);
  EXPECT_EQ(WsShadowTile(0, 400, 0, 0, 0, 0x1111), 0xFFFF);
  WsShadowSetBlankTile(0, 0x10000);
  EXPECT_EQ(WsShadowTile(0, 400, 0, 0, 0, 0x1111), 0x1111);
}

TEST_F(ws_shadow, retain_mode_follows_the_view_vertically) {
  p->bgsc[0] = 0x00;
  p->bgmode = 1;
  // Tilemap row 20 is the one well-filled row.
  for (int c = 0; c < 32; c++) tm(0, 20, c) = (uint16_t)(0x40 + c);
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetWorld(0, 100 * 8, 40);   // tilemap row 20 is view row 15
  WsShadowFrame(p);
  uint16_t out = 0;
  ASSERT_EQ(WsShadowLookupWorldTile(0, 100, 15, &out), 1);   // world rows are view rows
  EXPECT_EQ(out, 0x40 + 4);
  WsShadowSetWorld(0, 100 * 8, 40);
  WsShadowForceWestViewportTile(0, 99, 10, 0x0555);
  WsShadowFrame(p);   // no motion: the west column stays
  ASSERT_EQ(WsShadowLookupWorldTile(0, 99, 10, &out), 1);
  EXPECT_EQ(out, 0x0555);

  // The view moves down one tile: row 20 is now view row 14, and the west
  // column's rows follow it up by one.
  WsShadowSetWorld(0, 100 * 8, 48);
  WsShadowFrame(p);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 99, 9, &out), 1);
  EXPECT_EQ(out, 0x0555);
  EXPECT_EQ(WsShadowDebugCell(0, 99, 10, nullptr), 0);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 100, 14, &out), 1);
  EXPECT_EQ(out, 0x40 + 4);
  // Margin lookups read view rows: line v = 48 + 3 is view row 0.
  WsShadowSetWorld(0, 100 * 8, 48);
  WsShadowFrame(p);
  WsShadowSetWorld(0, 100 * 8, 48);
  WsShadowForceWestViewportTile(0, 99, 0, 0x0666);
  EXPECT_EQ(WsShadowTile(0, -8, 48 + 3, 0, 0, 0x1111), 0x0666);

  // Moving the tilemap drops everything retained.
  p->bgsc[0] = 0x04;
  WsShadowSetWorld(0, 100 * 8, 48);
  WsShadowFrame(p);
  EXPECT_EQ(WsShadowDebugCell(0, 99, 0, nullptr), 0);
  EXPECT_EQ(WsShadowDebugCell(0, 99, 9, nullptr), 0);
}

// BG1 of mode 1 drawn with 16 margin columns: margin tiles come from the
// world map where it knows them and from the tilemap elsewhere.
TEST_F(ws_shadow, renderers_draw_margins_through_the_shadow) {
  const uint32_t cbase = 0x1000;   // BG1 characters at $1000 (bg_tile_adr 1)
  p->bgmode = 1;
  p->bg_tile_adr[0] = 0x01;
  p->bgsc[0] = 0x00;
  p->tm = 0x01;
  for (int n = 1; n <= 4; n++) solid4(cbase, n, n);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) tm(0, r, c) = 1;
  PpuSetExtraSpace(p, 16);

  for (int hscroll : {0, 3}) {
    SCOPED_TRACE(hscroll);
    p->hscroll[0] = (uint16_t)hscroll;
    WsShadowReset();
    WsShadowSetWorld(0, 256 + hscroll, 0);
    WsShadowFrame(p);   // world columns 32.. hold character 1
    WsShadowSetWorld(0, 256 + hscroll, 0);
    WsShadowForceTile(0, 31, 0, 2);   // just left of the view
    WsShadowForceTile(0, 64, 0, 3);   // just right of it
    clear_line();
    PpuDrawBackground_4bpp(p, p->layer_line[0], 1, 0, 0, 0xC000, 0x8000);
    // Each character takes its entry from the world cell of its first drawn
    // pixel: x + world X, in tiles.
    for (int x = -16; x < 272; x++) {
      const int first = x < -16 + (8 - (hscroll & 7)) ? -16 : x - ((x + hscroll) & 7);
      const int col = (first + 256 + hscroll) >> 3;
      const int want = col == 31 ? 2 : (col == 64 ? 3 : 1);
      ASSERT_EQ(at(x), 0x8000 + want) << "x=" << x;
    }
    // A blank tile fills unknown margin cells.
    WsShadowSetBlankTile(0, 4);
    clear_line();
    PpuDrawBackground_4bpp(p, p->layer_line[0], 1, 0, 0, 0xC000, 0x8000);
    EXPECT_EQ(at(-16), 0x8004);
    EXPECT_EQ(at(271), 0x8004);
    EXPECT_EQ(at(0), 0x8001);
    WsShadowSetBlankTile(0, 0x10000);
  }

  // Without the shadow the margins simply continue the tilemap.
  WsShadowReset();
  WsShadowFrame(p);
  clear_line();
  PpuDrawBackground_4bpp(p, p->layer_line[0], 1, 0, 0, 0xC000, 0x8000);
  for (int x = -16; x < 272; x++) ASSERT_EQ(at(x), 0x8001) << x;
}

TEST_F(ws_shadow, big_tiles_take_their_inner_position_from_the_world) {
  // BG1 with 16x16 tiles. The served margin tile is character 8 (left half
  // colour 5, right half 6, lower halves colour 7).
  const uint32_t cbase = 0x1000;
  p->bgmode = 0x11;
  p->bg_tile_adr[0] = 0x01;
  p->bgsc[0] = 0x00;
  p->tm = 0x01;
  solid4(cbase, 1, 1);
  solid4(cbase, 2, 1);
  solid4(cbase, 17, 1);
  solid4(cbase, 18, 1);
  solid4(cbase, 8, 5);
  solid4(cbase, 9, 6);
  solid4(cbase, 24, 7);
  solid4(cbase, 25, 7);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) tm(0, r, c) = 1;
  PpuSetExtraSpace(p, 16);
  // The world is 4 pixels ahead of the layer's scroll and 8 rows below it,
  // so positions inside the served tile differ from the tilemap's.
  p->vscroll[0] = 8;
  WsShadowSetWorld(0, 260, 16);
  WsShadowSetScroll(0, 260, 8);
  WsShadowFrame(p);
  WsShadowSetWorld(0, 260, 16);
  WsShadowSetScroll(0, 260, 8);
  WsShadowForceTile(0, 15, 1, 8);   // world x 240..255, world rows 16..31
  clear_line();
  PpuDrawBackgroundBig(p, p->layer_line[0], 1, 0, 0, 4, 0xC000, 0x8000, 0);
  // Line 1: v = 9, world row (9 - 8) + 16 = 17, row 1 inside the tile (upper
  // half). x = -16..-13 is world x 244..247 (left half), -12..-5 is 248..255
  // (right half); from x = -4 on the world column is 16, captured from the
  // tilemap.
  for (int x = -16; x < -12; x++) EXPECT_EQ(at(x), 0x8000 + 5) << x;
  for (int x = -12; x < -4; x++) EXPECT_EQ(at(x), 0x8000 + 6) << x;
  for (int x = -4; x < 0; x++) EXPECT_EQ(at(x), 0x8001) << x;
  for (int x = 0; x < 256; x++) ASSERT_EQ(at(x), 0x8001) << x;
}
