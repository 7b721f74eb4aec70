// Background line renderers, drawn from synthetic VRAM and checked pixel by
// pixel; whole-line CRCs guard the rest against regressions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hw/ppu.h"

namespace {

struct Bg {
  Ppu* p;
  Bg() {
    p = ppu_init();
    ppu_reset(p);
    g_snes_ppu_dbg_layer_mask = 0xFF;
    g_ppu_margin_tile_hook = nullptr;
    clear();
  }
  ~Bg() { ppu_free(p); }
  void clear() {
    for (int s = 0; s < 2; s++)
      for (int i = 0; i < kPpuLineWidth; i++) p->layer_line[s][i] = kPpuEmptyWord;
  }
  uint16_t at(int x, int sub = 0) const { return p->layer_line[sub][x + kPpuLineOrigin]; }
  // Character n at word base, colour of pixel k (0 = left) in row r.
  void char4(uint32_t base, int n, const std::function<int(int, int)>& colour) {
    for (int r = 0; r < 8; r++) {
      uint16_t w01 = 0, w23 = 0;
      for (int k = 0; k < 8; k++) {
        int c = colour(k, r);
        int bit = 7 - k;
        w01 |= (uint16_t)(((c & 1) << bit) | (((c >> 1) & 1) << (8 + bit)));
        w23 |= (uint16_t)((((c >> 2) & 1) << bit) | (((c >> 3) & 1) << (8 + bit)));
      }
      p->vram[(base + n * 16 + r) & 0x7FFF] = w01;
      p->vram[(base + n * 16 + r + 8) & 0x7FFF] = w23;
    }
  }
  void char2(uint32_t base, int n, const std::function<int(int, int)>& colour) {
    for (int r = 0; r < 8; r++) {
      uint16_t w = 0;
      for (int k = 0; k < 8; k++) {
        int c = colour(k, r), bit = 7 - k;
        w |= (uint16_t)(((c & 1) << bit) | (((c >> 1) & 1) << (8 + bit)));
      }
      p->vram[(base + n * 8 + r) & 0x7FFF] = w;
    }
  }
  void char8(uint32_t base, int n, const std::function<int(int, int)>& colour) {
    for (int r = 0; r < 8; r++)
      for (int pl = 0; pl < 4; pl++) {
        uint16_t w = 0;
        for (int k = 0; k < 8; k++) {
          int c = colour(k, r), bit = 7 - k;
          w |= (uint16_t)((((c >> (2 * pl)) & 1) << bit) | (((c >> (2 * pl + 1)) & 1) << (8 + bit)));
        }
        p->vram[(base + n * 32 + r + 8 * pl) & 0x7FFF] = w;
      }
  }
  void fill_map(uint32_t base, int words, const std::function<uint16_t(int row, int col)>& entry) {
    for (int i = 0; i < words; i++) p->vram[(base + i) & 0x7FFF] = entry((i >> 5) & 31, i & 31);
  }
  void mosaic_table() {
    int s = (p->mosaic >> 4) + 1;
    for (int x = 0; x < 256; x++) p->mosaic_start[x] = (uint8_t)(x - x % s);
  }
};

uint32_t crc32_words(const uint16_t* w, int n) {
  uint32_t c = 0xFFFFFFFFu;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(w);
  for (int i = 0; i < 2 * n; i++) {
    c ^= b[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

}  // namespace

TEST(ppu, bg_mode1_4bpp_pixels_flips_and_priority) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 1;
  p->tm = 0x01;
  p->bgsc[0] = 0x00;          // map at word 0, 32x32
  p->bg_tile_adr[0] = 0x01;   // characters at word $1000
  t.char4(0x1000, 1, [](int k, int r) { return (k + 2 * r) & 15; });
  // Column 1 flipped horizontally without priority; map row 1 flipped vertically.
  t.fill_map(0, 1024, [](int row, int col) -> uint16_t {
    if (row == 1) return 0x8C01;
    return col == 1 ? 0x4C01 : 0x2C01;
  });
  p->hscroll[0] = 3;
  PpuDrawBackgrounds(p, 1, 0);   // v = 1: character row 1
  for (int x = 0; x < 256; x++) {
    int u = x + 3;
    int k = u & 7;
    uint16_t want = ((u >> 3) & 31) == 1 ? (uint16_t)(0x8030 + ((7 - k + 2) & 15)) : (uint16_t)(0xC030 + ((k + 2) & 15));
    ASSERT_EQ(t.at(x), want) << "x=" << x;
  }
  EXPECT_EQ(t.at(0), 0xC035);
  EXPECT_EQ(t.at(-1), kPpuEmptyWord);   // no margins configured
  EXPECT_EQ(t.at(256), kPpuEmptyWord);

  // Row 1 of the map (v = 9): vertical flip reads character row 6; colour
  // (k + 12) & 15 is transparent for k = 4.
  t.clear();
  PpuDrawBackgrounds(p, 9, 0);
  for (int x = 0; x < 16; x++) {
    int k = (x + 3) & 7;
    int c = (k + 12) & 15;
    ASSERT_EQ(t.at(x), c ? (uint16_t)(0x8030 + c) : (uint16_t)kPpuEmptyWord) << "x=" << x;
  }

  // A higher word already in the column stays; a lower one is replaced.
  t.clear();
  p->layer_line[0][kPpuLineOrigin + 0] = 0xD000;
  p->layer_line[0][kPpuLineOrigin + 2] = 0x7FFF;
  PpuDrawBackgrounds(p, 1, 0);
  EXPECT_EQ(t.at(0), 0xD000);
  EXPECT_EQ(t.at(2), 0xC030 + 7);
}

TEST(ppu, bg_mode0_layer_order_and_palettes) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 0;
  p->tm = 0x0C;
  p->bgsc[2] = 0x04;   // BG3 map at $400
  p->bgsc[3] = 0x08;   // BG4 map at $800
  p->bg_tile_adr[1] = 0x00;
  t.char2(0, 1, [](int, int) { return 1; });
  t.char2(0, 2, [](int, int) { return 2; });
  t.fill_map(0x400, 1024, [](int, int col) -> uint16_t { return col < 16 ? 0x2001 : 0x0001; });
  t.fill_map(0x800, 1024, [](int, int) -> uint16_t { return 0x2802; });  // high, palette 2
  PpuDrawBackgrounds(p, 5, 0);
  // BG3 high ($3240 block) in front of BG4 high ($3160 block), which is in
  // front of BG3 low ($1240 block).
  for (int x = 0; x < 128; x++) ASSERT_EQ(t.at(x), 0x3241) << x;
  for (int x = 128; x < 256; x++) ASSERT_EQ(t.at(x), 0x3160 + 2 * 4 + 2) << x;

  // Mode 1 with BG3 priority: high BG3 pixels get $F2xx, in front of all.
  t.clear();
  p->bgmode = 0x09;
  p->tm = 0x04;
  PpuDrawBackgrounds(p, 5, 0);
  EXPECT_EQ(t.at(0), 0xF201);
  EXPECT_EQ(t.at(200), 0x1201);
  p->bgmode = 0x01;
  t.clear();
  PpuDrawBackgrounds(p, 5, 0);
  EXPECT_EQ(t.at(0), 0x3201);
}

TEST(ppu, bg_map_wraps_into_margins) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 1;
  p->tm = 0x01;
  p->extra_left = p->extra_right = p->extra_space = 64;
  // Character n: pixel k has colour n + k (1 where that is 0 mod 16).
  for (int n = 1; n <= 8; n++) t.char4(0x2000, n, [n](int k, int) { return (n + k) & 15 ? (n + k) & 15 : 1; });
  t.fill_map(0x0000, 1024, [](int, int col) -> uint16_t { return (uint16_t)(1 + (col & 7)); });
  t.fill_map(0x0400, 1024, [](int, int col) -> uint16_t { return (uint16_t)(1 + ((col + 4) & 7)); });
  p->bg_tile_adr[0] = 0x02;
  p->bgsc[0] = 0x08;   // one 32-column screen at $800
  t.fill_map(0x0800, 1024, [](int, int col) -> uint16_t { return (uint16_t)(1 + (col & 7)); });
  p->hscroll[0] = 5;
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = -64; x < 64; x++) ASSERT_EQ(t.at(x), t.at(x + 256)) << x;
  EXPECT_NE(t.at(-64), kPpuEmptyWord);
  EXPECT_EQ(t.at(-65), kPpuEmptyWord);
  EXPECT_EQ(t.at(320), kPpuEmptyWord);

  // 64 columns: u bit 8 selects the right screen, which differs here.
  t.clear();
  p->bgsc[0] = 0x01;   // map at 0, right screen at $400
  p->hscroll[0] = 0;
  PpuDrawBackgrounds(p, 1, 0);
  EXPECT_EQ(t.at(0), 0x8000 + 1);            // left screen column 0: char 1, k 0
  EXPECT_EQ(t.at(256), 0x8000 + 5);          // right screen column 0: char 5
  // x = -8 is u = -8: bit 8 set, so right screen column 31 = char 1 + (35 & 7) = 4.
  EXPECT_EQ(t.at(-8), 0x8000 + 4);
}

TEST(ppu, bg_16x16_tiles_and_margin_hook) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 0x11;    // mode 1, BG1 16x16
  p->tm = 0x01;
  p->bgsc[0] = 0x10;   // map at $1000
  p->bg_tile_adr[0] = 0x00;
  t.char4(0, 2, [](int, int) { return 1; });
  t.char4(0, 3, [](int, int) { return 2; });
  t.char4(0, 18, [](int, int) { return 3; });
  t.char4(0, 19, [](int, int) { return 4; });
  for (int n : {7, 8, 23, 24}) t.char4(0, n, [](int, int) { return 9; });
  t.fill_map(0x1000, 1024, [](int row, int col) -> uint16_t {
    if (col == 1) return 0x4002;   // horizontal flip
    if (col == 2) return 0x8002;   // vertical flip
    (void)row;
    return 0x2402;                 // high, palette 1
  });
  PpuDrawBackgrounds(p, 1, 0);     // v = 1: top half
  EXPECT_EQ(t.at(0), 0xC010 + 1);
  EXPECT_EQ(t.at(8), 0xC010 + 2);
  EXPECT_EQ(t.at(16), 0x8000 + 2);  // flipped: right character first
  EXPECT_EQ(t.at(24), 0x8000 + 1);
  EXPECT_EQ(t.at(32), 0x8000 + 3);  // vertical flip: bottom row of characters
  EXPECT_EQ(t.at(40), 0x8000 + 4);
  t.clear();
  PpuDrawBackgrounds(p, 9, 0);      // v = 9: bottom half
  EXPECT_EQ(t.at(0), 0xC010 + 3);
  EXPECT_EQ(t.at(15), 0xC010 + 4);

  // The margin hook is asked only for margin columns, and its entry is drawn.
  static std::vector<int> asked;
  asked.clear();
  g_ppu_margin_tile_hook = [](Ppu*, int layer, int x, int, uint16_t entry, uint32_t, void* ctx) -> uint16_t {
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(ctx, (void*)&asked);
    asked.push_back(x);
    return x < 0 ? (uint16_t)0x0007 : entry;
  };
  g_ppu_margin_tile_ctx = &asked;
  p->extra_left = p->extra_right = 16;
  t.clear();
  PpuDrawBackgrounds(p, 1, 0);
  g_ppu_margin_tile_hook = nullptr;
  ASSERT_EQ(asked.size(), 32u);
  for (int x : asked) EXPECT_TRUE(x < 0 || x > 255) << x;
  EXPECT_EQ(t.at(-16), 0x8000 + 9);
  EXPECT_EQ(t.at(-1), 0x8000 + 9);
  EXPECT_EQ(t.at(0), 0xC010 + 1);
  EXPECT_EQ(t.at(256), 0xC010 + 1);   // 32 tiles of 16 = 512 columns: x=256 is tile 16 (plain)
}

TEST(ppu, bg_mosaic_blocks) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 1;
  p->tm = 0x01;
  p->mosaic = 0x31;   // 4x4 blocks on BG1
  t.mosaic_table();
  t.char4(0, 1, [](int k, int r) { return r == 4 ? 1 + k : 15; });
  t.fill_map(0x0400, 1024, [](int, int) -> uint16_t { return 0x0001; });
  p->bgsc[0] = 0x04;
  PpuDrawBackgrounds(p, 6, 0);   // mosaic_start[6] = 4: character row 4
  for (int x = 0; x < 256; x++) ASSERT_EQ(t.at(x), 0x8000 + 1 + ((x - x % 4) & 7)) << x;

  // Into the left margin the first block runs to the end of the block
  // holding column 0, filled with the pixel at its own first column.
  t.clear();
  p->extra_left = p->extra_right = 16;
  PpuDrawBackgrounds(p, 6, 0);
  for (int x = -16; x < 4; x++) ASSERT_EQ(t.at(x), 0x8000 + 1) << x;
  EXPECT_EQ(t.at(4), 0x8000 + 5);

  // 2-bit mosaic on BG3 (mode 1), and 16x16 with mosaic via the argument.
  t.clear();
  p->extra_left = p->extra_right = 0;
  p->mosaic = 0x14;   // 2x2 on BG3
  t.mosaic_table();
  p->tm = 0x04;
  p->bgsc[2] = 0x0C;
  t.char2(0, 1, [](int k, int) { return k & 3 ? k & 3 : 1; });
  t.fill_map(0x0C00, 1024, [](int, int) -> uint16_t { return 0x0001; });
  PpuDrawBackgrounds(p, 3, 0);
  for (int x = 0; x < 16; x++) {
    int k = (x - x % 2) & 7;
    ASSERT_EQ(t.at(x), 0x1200 + (k & 3 ? k & 3 : 1)) << x;
  }
}

TEST(ppu, bg_mode2_offset_per_tile) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 2;
  p->tm = 0x01;
  p->bgsc[0] = 0x00;
  p->bgsc[2] = 0x10;              // offsets at $1000
  p->bg_tile_adr[0] = 0x02;       // BG1 characters at $2000
  for (int n = 1; n <= 15; n++) t.char4(0x2000, n, [n](int, int) { return n; });
  t.fill_map(0, 1024, [](int row, int col) -> uint16_t {
    return (uint16_t)((row & 1) ? 9 + (col & 3) : 1 + (col & 7));
  });
  // BG3's row at its vertical scroll holds the H offsets, the next row the V
  // offsets; layer tile column c reads BG3 column c - 1.
  p->vram[0x1000 + 0 * 32 + 0] = 0x2000 | 32;   // column 1: valid for BG1, scroll 32
  p->vram[0x1000 + 1 * 32 + 1] = 0x2000 | 8;    // column 2: valid for BG1, V scroll 8
  p->vram[0x1000 + 0 * 32 + 2] = 0x4000 | 64;   // column 3: valid for BG2 only
  // BG1 low priority in mode 2 is $4000 (behind sprite priority 1).
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = 0; x < 8; x++) ASSERT_EQ(t.at(x), 0x4000 + 1) << x;    // first column: no offsets
  for (int x = 8; x < 16; x++) ASSERT_EQ(t.at(x), 0x4000 + 6) << x;   // H offset 32: map column 5
  for (int x = 16; x < 24; x++) ASSERT_EQ(t.at(x), 0x4000 + 11) << x; // V offset 8: row 1, column 2
  for (int x = 24; x < 32; x++) ASSERT_EQ(t.at(x), 0x4000 + 4) << x;  // BG2's entry ignored

  // With a fine scroll of 3 the first partial column is 5 pixels wide.
  t.clear();
  p->hscroll[0] = 3;
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = 0; x < 5; x++) ASSERT_EQ(t.at(x), 0x4000 + 1) << x;
  EXPECT_EQ(t.at(5), 0x4000 + 6);   // H offset 32 + fine 3: map column 5

  // BG3's horizontal scroll moves the entries by whole columns (its fine
  // part is ignored): at 13, layer column 1 reads BG3 column 1.
  t.clear();
  p->hscroll[0] = 0;
  p->hscroll[2] = 13;
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = 8; x < 16; x++) ASSERT_EQ(t.at(x), 0x4000 + 10) << x;  // V offset 8: row 1, column 1
  for (int x = 16; x < 24; x++) ASSERT_EQ(t.at(x), 0x4000 + 3) << x;  // BG2's entry ignored

  // BG3's vertical scroll picks the rows: at 8, H from row 1, V from row 2.
  t.clear();
  p->hscroll[2] = 0;
  p->vscroll[2] = 8;
  p->vram[0x1000 + 2 * 32 + 0] = 0x2000 | 8;    // column 1: V scroll 8
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = 8; x < 16; x++) ASSERT_EQ(t.at(x), 0x4000 + 10) << x;  // V 8: row 1, column 1
  for (int x = 16; x < 24; x++) ASSERT_EQ(t.at(x), 0x4000 + 4) << x;  // row 1's entry is now an H offset 8
}

TEST(ppu, bg_mode3_8bpp) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 3;
  p->tm = 0x01;
  p->bgsc[0] = 0x00;
  p->bg_tile_adr[0] = 0x02;   // $2000
  t.char8(0x2000, 1, [](int k, int r) { return k * 32 + r; });
  t.fill_map(0, 1024, [](int, int col) -> uint16_t { return col == 1 ? 0x6001 : 0x0001; });
  PpuDrawBackgrounds(p, 1, 0);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(t.at(k), 0x4000 + k * 32 + 1) << k;              // low: behind sprite priority 1
    EXPECT_EQ(t.at(8 + k), 0xC000 + (7 - k) * 32 + 1) << k;   // flipped, high priority
  }
}

namespace {
// Mode-7 VRAM: map bytes in the low halves, tile pixels in the high halves.
void m7_map(Ppu* p, int tx, int ty, uint8_t tile) { p->vram[ty * 128 + tx] = (uint16_t)((p->vram[ty * 128 + tx] & 0xFF00) | tile); }
void m7_px(Ppu* p, int tile, int x, int y, uint8_t c) {
  uint16_t& w = p->vram[tile * 64 + y * 8 + x];
  w = (uint16_t)((w & 0x00FF) | (c << 8));
}
}  // namespace

TEST(ppu, bg_mode7_plane_outside_modes_and_sprites) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 7;
  p->tm = 0x01;
  p->m7matrix[0] = 0x100;
  p->m7matrix[3] = 0x100;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      m7_px(p, 1, x, y, (uint8_t)(0x10 + x + 8 * y));
      m7_px(p, 0, x, y, 0x77);
      m7_px(p, 3, x, y, 0x33);
    }
  m7_map(p, 0, 0, 1);
  m7_map(p, 126, 0, 3);
  m7_map(p, 127, 0, 3);
  PpuDrawBackgrounds(p, 1, 0);   // plane row 1
  for (int x = 0; x < 8; x++) ASSERT_EQ(t.at(x), 0x5000 + 0x18 + x) << x;
  EXPECT_EQ(t.at(8), 0x5077);    // map (1,0) is tile 0

  // Shift the plane 16 pixels right: x = 0..15 lie left of the plane.
  p->m7matrix[6] = (int16_t)0x1FF0;   // H offset -16 in 13 bits
  struct { uint8_t sel; uint16_t left; } outside[] = {{0x80, kPpuEmptyWord}, {0xC0, 0x5077}, {0x00, 0x5033}};
  for (auto& c : outside) {
    p->m7sel = c.sel;
    t.clear();
    PpuDrawBackgrounds(p, 1, 0);
    for (int x = 0; x < 16; x++) ASSERT_EQ(t.at(x), c.left) << "m7sel " << (int)c.sel << " x " << x;
    ASSERT_EQ(t.at(16), 0x5018) << (int)c.sel;
  }

  // Horizontal flip: column x shows plane column 255 - x.
  p->m7matrix[6] = 0;
  p->m7sel = 0x01;
  t.clear();
  PpuDrawBackgrounds(p, 1, 0);
  EXPECT_EQ(t.at(255), 0x5018);
  EXPECT_EQ(t.at(248), 0x5018 + 7);

  // Modes 4-6 draw the same plane; the sprite line merges afterwards.
  for (int mode : {4, 5, 6}) {
    p->bgmode = (uint8_t)mode;
    p->m7sel = 0;
    t.clear();
    PpuDrawBackgrounds(p, 1, 0);
    ASSERT_EQ(t.at(3), 0x5018 + 3) << mode;
  }
  p->bgmode = 7;
  p->tm = 0x11;
  p->line_has_objects = 1;
  for (int i = 0; i < kPpuLineWidth; i++) p->obj_line[i] = kPpuEmptyWord;
  p->obj_line[kPpuLineOrigin + 2] = 0x2480;   // priority 0: behind the plane
  p->obj_line[kPpuLineOrigin + 3] = 0x6480;   // priority 1: in front
  t.clear();
  PpuDrawBackgrounds(p, 1, 0);
  EXPECT_EQ(t.at(2), 0x5018 + 2);
  EXPECT_EQ(t.at(3), 0x6480);
}

TEST(ppu, bg_windows_and_enables) {
  Bg t;
  Ppu* p = t.p;
  p->bgmode = 1;
  p->tm = 0x01;
  t.char4(0, 1, [](int, int) { return 5; });
  t.fill_map(0x400, 1024, [](int, int) -> uint16_t { return 1; });
  p->bgsc[0] = 0x04;
  p->tmw = 0x01;
  p->windowsel[0] = 0x02;
  p->window[0] = 10;
  p->window[1] = 19;
  PpuDrawBackgrounds(p, 1, 0);
  for (int x = 0; x < 256; x++) ASSERT_EQ(t.at(x), (x >= 10 && x <= 19) ? kPpuEmptyWord : 0x8005) << x;
  // The sub screen uses tsw, so the window does not apply there.
  p->ts = 0x01;
  PpuDrawBackgrounds(p, 1, 1);
  EXPECT_EQ(t.at(15, 1), 0x8005);

  t.clear();
  p->tm = 0x00;
  PpuDrawBackgrounds(p, 1, 0);
  p->tm = 0x01;
  g_snes_ppu_dbg_layer_mask = 0xFE;
  PpuDrawBackgrounds(p, 1, 0);
  g_snes_ppu_dbg_layer_mask = 0xFF;
  for (int i = 0; i < kPpuLineWidth; i++) ASSERT_EQ(p->layer_line[0][i], kPpuEmptyWord);

  // Sprites first: the sprite line is copied in before the layers.
  p->tm = 0x11;
  p->line_has_objects = 1;
  for (int i = 0; i < kPpuLineWidth; i++) p->obj_line[i] = kPpuEmptyWord;
  p->obj_line[kPpuLineOrigin + 30] = 0x2480;   // behind BG1 low ($8005)
  p->obj_line[kPpuLineOrigin + 31] = 0xE480;   // in front
  p->tmw = 0;
  PpuDrawBackgrounds(p, 1, 0);
  EXPECT_EQ(t.at(30), 0x8005);
  EXPECT_EQ(t.at(31), 0xE480);
}

// Whole-line checksums over pseudo-random VRAM for every mode and feature.
TEST(ppu, bg_line_crc_regression) {
  Bg t;
  Ppu* p = t.p;
  uint32_t seed = 12345;
  for (int i = 0; i < 32768; i++) {
    seed = seed * 1103515245u + 12345u;
    p->vram[i] = (uint16_t)(seed >> 8);
  }
  struct Cfg {
    const char* name;
    uint8_t bgmode, mosaic, m7sel, tm;
    uint8_t bgsc0, bgsc1, bgsc2;
  } cfgs[] = {
      {"mode0", 0x00, 0x00, 0, 0x0F, 0x01, 0x12, 0x23},
      {"mode1", 0x01, 0x00, 0, 0x07, 0x03, 0x10, 0x22},
      {"mode1-bg3prio", 0x09, 0x00, 0, 0x07, 0x01, 0x12, 0x23},
      {"mode1-16x16", 0x31, 0x00, 0, 0x07, 0x03, 0x10, 0x22},
      {"mode1-mosaic", 0x01, 0x37, 0, 0x07, 0x03, 0x10, 0x22},
      {"mode2", 0x02, 0x00, 0, 0x03, 0x01, 0x12, 0x23},
      {"mode2-16x16", 0x72, 0x00, 0, 0x03, 0x01, 0x12, 0x23},
      {"mode3", 0x03, 0x00, 0, 0x03, 0x01, 0x12, 0x23},
      {"mode3-16x16", 0x33, 0x00, 0, 0x03, 0x01, 0x12, 0x23},
      {"mode7-wrap", 0x07, 0x00, 0x00, 0x01, 0, 0, 0},
      {"mode7-clip", 0x07, 0x00, 0x80, 0x01, 0, 0, 0},
      {"mode7-fill", 0x07, 0x21, 0xC3, 0x01, 0, 0, 0},
  };
  const uint32_t want[][3] = {
#include "ppu_bg_crc.inc"
  };
  static_assert(sizeof(want) / sizeof(want[0]) == 12, "one row per configuration");
  int row = 0;
  for (const Cfg& c : cfgs) {
    p->bgmode = c.bgmode;
    p->mosaic = c.mosaic;
    t.mosaic_table();
    p->m7sel = c.m7sel;
    p->tm = c.tm;
    p->bgsc[0] = c.bgsc0;
    p->bgsc[1] = c.bgsc1;
    p->bgsc[2] = c.bgsc2;
    p->bgsc[3] = 0x33;
    p->bg_tile_adr[0] = 0x21;
    p->bg_tile_adr[1] = 0x43;
    p->bg3_widen = 1;
    p->extra_left = p->extra_right = p->extra_space = 64;
    for (int n = 0; n < 4; n++) {
      p->hscroll[n] = (uint16_t)(37 * n + 5);
      p->vscroll[n] = (uint16_t)(101 * n + 3);
    }
    p->m7matrix[0] = 0x00E0;
    p->m7matrix[1] = 0x0040;
    p->m7matrix[2] = (int16_t)0xFFC0;
    p->m7matrix[3] = 0x00E0;
    p->m7matrix[4] = 0x0080;
    p->m7matrix[5] = 0x0070;
    p->m7matrix[6] = 0x0010;
    p->m7matrix[7] = (int16_t)0x1FF0;
    uint32_t got[3];
    int col = 0;
    for (int y : {1, 100, 224}) {
      t.clear();
      PpuDrawBackgrounds(p, y, 0);
      got[col] = crc32_words(p->layer_line[0], kPpuLineWidth);
      EXPECT_EQ(got[col], want[row][col]) << c.name << " line " << y;
      col++;
    }
    if (got[0] != want[row][0] || got[1] != want[row][1] || got[2] != want[row][2])
      printf("    {0x%08X, 0x%08X, 0x%08X},  // %s\n", got[0], got[1], got[2], c.name);
    row++;
  }
}
