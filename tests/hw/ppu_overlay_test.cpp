// Overlay layer captures (the rows written into bound host surfaces and the
// layer merged back into the screen) and the Mode-2 capture planes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/ppu.h"
#include "ppu_scene.h"

using ppu_scene::bgr;
using ppu_scene::rgb;
using ppu_scene::Scene;

namespace {

constexpr uint32_t kSurfaceSentinel = 0x5A5A5A5A;

// Mode 1: BG1 (4-bit) with character n = colour 1 + n % 15 except pixel 0,
// which is transparent; palette = map column & 7. BG2 (4-bit) a solid
// colour 5, palette 2. Every CGRAM entry distinct.
void layered_scene(Scene& t) {
  t.hide_sprites();
  t.p->bgmode = 1;
  t.p->bgsc[0] = 0x00;
  t.p->bgsc[1] = 0x08;
  t.p->bg_tile_adr[0] = 0x32;   // BG1 characters at $2000, BG2 at $3000
  for (int n = 0; n < 32; n++) t.char_bpp(4, 0x2000, n, [n](int k, int) { return k == 0 ? 0 : 1 + n % 15; });
  t.char_bpp(4, 0x3000, 1, [](int, int) { return 5; });
  t.fill_map(0x0000, [](int, int c) { return (uint16_t)(c | ((c & 7) << 10)); });
  t.fill_map(0x0800, [](int, int) { return (uint16_t)(1 | (2 << 10)); });
  for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)((i * 1237 + 5) & 0x7FFF);
  t.p->tm = 0x03;
}

// BG1's colour at screen column x (0..255, hscroll 0) or 0 when transparent.
uint32_t bg1_argb(const Scene& t, int x) {
  const int col = (x >> 3) & 31, k = x & 7;
  if (k == 0) return 0;
  const uint16_t c = t.p->cgram[(col & 7) * 16 + 1 + col % 15];
  return 0xFF000000u | rgb(c & 31, (c >> 5) & 31, (c >> 10) & 31);
}

struct Surface {
  std::vector<uint32_t> px;
  uint32_t stride;
  explicit Surface(uint32_t width_px) : px((size_t)width_px * 224, kSurfaceSentinel), stride(width_px * 4) {}
  uint32_t at(int col, int row) const { return px[(size_t)row * (stride / 4) + (size_t)col]; }
};

}  // namespace

TEST(ppu_overlay, capture_rows_columns_and_non_exclusive_merge) {
  Scene plain, t;
  layered_scene(plain);
  layered_scene(t);
  Surface s(256);   // 1024-byte rows: no surface margin
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 0, s.px.data(), s.stride));
  // x = -16 is clipped to the surface's column 0; lines 1..10 are live.
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 0, -16, 0, 100, 10, 0));
  plain.draw(kPpuRenderPerLine);
  t.draw(kPpuRenderPerLine);
  // A non-exclusive capture leaves the picture as if drawn directly.
  EXPECT_EQ(t.frame_crc(), plain.frame_crc());
  for (int row = 0; row < 10; row++)
    for (int col = 0; col < 256; col++) {
      const uint32_t want = col < 84 ? bg1_argb(t, col) : 0;
      ASSERT_EQ(s.at(col, row), want) << "row " << row << " col " << col;
    }
  // Rows of lines outside the rectangle are cleared by the compositor.
  for (int row = 10; row < 224; row++) ASSERT_EQ(s.at(40, row), 0u) << row;
}

TEST(ppu_overlay, surface_margin_maps_screen_columns) {
  // An 800-pixel surface has a margin of 272: screen x = -272 is column 0.
  Scene t;
  layered_scene(t);
  t.margins(64);
  Surface s(800);
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 0, s.px.data(), s.stride));
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 0, -400, 20, 2000, 1, 0));   // x = -272 .. 527, line 21
  t.draw(kPpuRenderPerLine);
  // The layer is kept out of the margins of neither side: BG1 continues its
  // 32-column map, so x and x + 256 match.
  for (int x = -272; x < 528; x++) {
    uint32_t want = 0;
    if (x >= -64 && x < 320) want = bg1_argb(t, x & 255);
    ASSERT_EQ(s.at(x + 272, 20), want) << x;
  }
  // A 900-pixel-wide rectangle on a 256-pixel surface is clipped to it.
  Scene u;
  layered_scene(u);
  Surface n(256);
  ASSERT_TRUE(PpuBindOverlaySurface(u.p, 0, n.px.data(), n.stride));
  ASSERT_TRUE(PpuSetOverlayCapture(u.p, 0, -300, 0, 900, 1, 0));
  u.draw(kPpuRenderPerLine);
  for (int x = 0; x < 256; x++) ASSERT_EQ(n.at(x, 0), bg1_argb(u, x)) << x;
}

TEST(ppu_overlay, exclusive_capture_removes_the_layer_on_both_screens) {
  // BG2 on the main screen plus the sub screen's BG1 (colour math adds the
  // sub screen to BG2); BG1 captured exclusively over columns 0..127 on
  // lines 1..50.
  Scene t;
  layered_scene(t);
  Surface s(256);
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 0, s.px.data(), s.stride));
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 0, 0, 0, 128, 50, 1));
  t.p->tm = 0x02;
  t.p->ts = 0x01;
  t.p->cgwsel = 0x02;
  t.p->cgadsub = 0x02;
  t.draw(kPpuRenderPerLine);
  const uint16_t bg2 = t.p->cgram[2 * 16 + 5];
  for (int y : {1, 50, 51})
    for (int x = 0; x < 256; x++) {
      const bool removed = y <= 50 && x < 128;
      const uint32_t sub = removed ? 0 : bg1_argb(t, x);
      const int r = bg2 & 31, g = (bg2 >> 5) & 31, b = (bg2 >> 10) & 31;
      int sr = 0, sg = 0, sb = 0;
      if (sub) {
        const uint16_t c = t.p->cgram[((x >> 3) & 7) * 16 + 1 + ((x >> 3) & 31) % 15];
        sr = c & 31;
        sg = (c >> 5) & 31;
        sb = (c >> 10) & 31;
      }
      auto sat = [](int v) { return v > 31 ? 31 : v; };
      ASSERT_EQ(t.at(x, y), rgb(sat(r + sr), sat(g + sg), sat(b + sb))) << "x " << x << " y " << y;
    }
  // The main screen's line of a captured line: BG1 only right of the
  // rectangle, BG2 everywhere else.
  t.p->tm = 0x03;
  for (auto& w : t.p->layer_line[0]) w = kPpuEmptyWord;
  PpuDrawBackgrounds(t.p, 10, 0);
  for (int x = 0; x < 256; x++) {
    const uint16_t w = t.p->layer_line[0][x + kPpuLineOrigin];
    const bool bg1 = x >= 128 && bg1_argb(t, x) != 0;
    ASSERT_EQ(w >> 8, bg1 ? 0x80 : 0x71) << x;
  }
  // The surface row comes from the main screen: BG1 with alpha $FF inside
  // the rectangle, transparent elsewhere; while BG1 was only on the sub
  // screen its rows stayed fully transparent.
  for (int col = 0; col < 256; col++) {
    ASSERT_EQ(s.at(col, 9), col < 128 ? bg1_argb(t, col) : 0u) << col;
    ASSERT_EQ(s.at(col, 30), 0u) << col;
  }
}

TEST(ppu_overlay, disabled_layer_still_clears_and_writes_a_transparent_row) {
  Scene t;
  layered_scene(t);
  t.p->tm = 0x02;   // BG1 off
  Surface s(256);
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 0, s.px.data(), s.stride));
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 0, 0, 0, 256, 224, 0));
  for (auto& w : t.p->overlay_line[0]) w = 0x7777;
  for (auto& w : t.p->layer_line[0]) w = kPpuEmptyWord;
  PpuDrawBackgrounds(t.p, 5, 0);
  for (int i = 0; i < kPpuLineWidth; i++) ASSERT_EQ(t.p->overlay_line[0][i], 0) << i;
  for (int col = 0; col < 256; col++) ASSERT_EQ(s.at(col, 4), 0u) << col;
  EXPECT_EQ(s.at(0, 3), kSurfaceSentinel);
  // Only BG2 reached the screen's line.
  for (int x = 0; x < 256; x++) ASSERT_EQ(t.p->layer_line[0][x + kPpuLineOrigin], 0x7100 + 32 + 5) << x;
  // The sub screen writes no surface row.
  s.px.assign(s.px.size(), kSurfaceSentinel);
  t.p->tm = 0x03;
  t.p->ts = 0x01;
  for (auto& w : t.p->layer_line[1]) w = kPpuEmptyWord;
  PpuDrawBackgrounds(t.p, 5, 1);
  EXPECT_EQ(s.at(9, 4), kSurfaceSentinel);
}

TEST(ppu_overlay, mode7_and_sprite_slot_captures) {
  // Mode 7 BG1 is capture-aware; sprites go to slot 4, written after the
  // line is composed.
  Scene t;
  t.hide_sprites();
  t.p->bgmode = 7;
  t.p->m7matrix[0] = 0x100;
  t.p->m7matrix[3] = 0x100;
  for (int i = 0; i < 16384; i++) t.p->vram[i] = (uint16_t)((i & 1) ? 0 : (1 + (i & 0x3F)) << 8);
  for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)((i * 977 + 3) & 0x7FFF);
  t.p->cgram[0] = 0;   // black backdrop, like a transparent surface pixel
  t.p->obsel = 2;
  t.char_bpp(4, 0x4000, 0, [](int, int) { return 3; });
  t.sprite(5, 100, 60, 0, 0x30);   // priority 3, palette 0
  t.p->tm = 0x11;
  Surface bg(256), obj(256);
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 0, bg.px.data(), bg.stride));
  ASSERT_TRUE(PpuBindOverlaySurface(t.p, 4, obj.px.data(), obj.stride));
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 0, 0, 60, 256, 8, 0));
  ASSERT_TRUE(PpuSetOverlayCapture(t.p, 4, 0, 60, 256, 8, 1));
  t.draw(kPpuRenderPerLine);
  const uint16_t sc = t.p->cgram[128 + 3];
  const uint32_t sprite_argb = 0xFF000000u | rgb(sc & 31, (sc >> 5) & 31, (sc >> 10) & 31);
  for (int row = 60; row < 68; row++) {
    for (int col = 0; col < 256; col++) {
      const uint32_t screen = t.at(col, row + 1);
      // Mode 7 pixels: the surface holds what the screen shows where no
      // sprite covers it (the sprite capture is exclusive).
      if (col < 100 || col >= 108) {
        ASSERT_EQ(bg.at(col, row) & 0xFFFFFF, screen) << col;
      }
      if (bg.at(col, row)) {
        ASSERT_EQ(bg.at(col, row) >> 24, 0xFFu);
      }
      ASSERT_EQ(obj.at(col, row), (col >= 100 && col < 108) ? sprite_argb : 0u) << "sprite row " << row << " " << col;
    }
    // The exclusive sprite capture keeps the sprite off the screen.
    EXPECT_NE(t.at(103, row + 1), sprite_argb & 0xFFFFFF);
    EXPECT_EQ(t.at(103, row + 1), bg.at(103, row) & 0xFFFFFF);
  }
  EXPECT_EQ(obj.at(103, 68), 0u);
}

TEST(ppu_overlay, mode2_planes_in_mode1) {
  // mode2_capture = 2 in mode 1: the pixel plane from BG2, the palette
  // plane from BG1; the sub screen captures nothing.
  Scene t;
  layered_scene(t);
  t.fill_map(0x0800, [](int, int c) { return (uint16_t)((c & 1) | (2 << 10)); });   // BG2: char 0 is empty
  PpuSetMode2LayerCapture(t.p, 1);
  ASSERT_NE(PpuGetMode2LayerCapture(t.p), nullptr);
  memset(t.p->mode2_capture_pixels, 0xEE, sizeof t.p->mode2_capture_pixels);
  memset(t.p->mode2_capture_palette, 0xEE, sizeof t.p->mode2_capture_palette);
  t.draw(kPpuRenderPerLine);
  const uint8_t* pix = PpuGetMode2LayerCapture(t.p);
  const uint8_t* pal = PpuGetMode2Bg1Palette(t.p);
  for (int row : {0, 100, 223})
    for (int x = 0; x < 256; x++) {
      ASSERT_EQ(pix[row * 256 + x], ((x >> 3) & 1) ? 2 * 16 + 5 : 0) << row << " " << x;
      ASSERT_EQ(pal[row * 256 + x], (((x >> 3) & 7) * 16)) << row << " " << x;
    }
  // Off: GetMode2LayerCapture is null and the planes keep their bytes.
  PpuSetMode2LayerCapture(t.p, 5);
  EXPECT_EQ(PpuGetMode2LayerCapture(t.p), nullptr);
  memset(t.p->mode2_capture_palette, 0xEE, sizeof t.p->mode2_capture_palette);
  t.draw(kPpuRenderPerLine);
  EXPECT_EQ(pal[5 * 256 + 9], 0xEE);
  // BG1 off the main screen: its palette row is cleared, nothing captured.
  PpuSetMode2LayerCapture(t.p, 0);
  t.p->tm = 0x02;
  memset(t.p->mode2_capture_pixels, 0xEE, sizeof t.p->mode2_capture_pixels);
  t.draw(kPpuRenderPerLine);
  EXPECT_EQ(pix[7 * 256 + 9], 0);
  EXPECT_EQ(pal[7 * 256 + 9], 0);
}

TEST(ppu_overlay, mode2_planes_follow_the_offset_per_tile_renderer) {
  // In mode 2 the capture records what the renderer computes, offsets
  // included: with BG1 alone on the line, the pixel plane equals the low
  // byte of BG1's words.
  Scene t;
  t.hide_sprites();
  uint32_t seed = 5;
  for (int i = 0; i < 32768; i++) {
    seed = seed * 1103515245u + 12345u;
    t.p->vram[i] = (uint16_t)(seed >> 9);
  }
  t.p->bgmode = 2;
  t.p->bgsc[0] = 0x01;
  t.p->bgsc[2] = 0x22;
  t.p->bg_tile_adr[0] = 0x04;
  t.p->hscroll[0] = 13;
  t.p->vscroll[0] = 40;
  t.p->hscroll[2] = 21;
  t.p->vscroll[2] = 9;
  t.p->tm = 0x01;
  t.p->windowsel[0] = 0x02;   // BG1: window 1 masks 60..90
  t.p->window[0] = 60;
  t.p->window[1] = 90;
  t.p->tmw = 0x01;
  PpuSetMode2LayerCapture(t.p, 0);
  memset(t.p->mode2_capture_pixels, 0xEE, sizeof t.p->mode2_capture_pixels);
  memset(t.p->mode2_capture_palette, 0xEE, sizeof t.p->mode2_capture_palette);
  int offsets_seen = 0;
  for (int y : {1, 77, 224}) {
    for (auto& w : t.p->layer_line[0]) w = kPpuEmptyWord;
    PpuDrawBackgrounds(t.p, y, 0);
    for (int x = 0; x < 256; x++) {
      const uint16_t w = t.p->layer_line[0][x + kPpuLineOrigin];
      const uint8_t got = t.p->mode2_capture_pixels[y - 1][x];
      if (x >= 60 && x <= 90) {
        ASSERT_EQ(got, 0) << "masked " << x;
        ASSERT_EQ(t.p->mode2_capture_palette[y - 1][x], 0) << "masked " << x;
        continue;
      }
      ASSERT_EQ(got, w == kPpuEmptyWord ? 0 : (w & 0xFF)) << "y " << y << " x " << x;
      ASSERT_EQ(t.p->mode2_capture_palette[y - 1][x] & 0x0F, 0) << x;
    }
    // Make sure the scene exercises offsets: compare with a line drawn
    // without valid entries.
    Scene u;
    memcpy(u.p->vram, t.p->vram, sizeof u.p->vram);
    u.p->bgmode = 2;
    u.p->bgsc[0] = 0x01;
    u.p->bgsc[2] = 0x22;
    u.p->bg_tile_adr[0] = 0x04;
    u.p->hscroll[0] = 13;
    u.p->vscroll[0] = 40;
    u.p->tm = 0x01;
    const uint32_t base3 = 0x2000;
    for (uint32_t i = 0; i < 2048; i++) u.p->vram[base3 + i] &= 0x9FFF;
    for (auto& w : u.p->layer_line[0]) w = kPpuEmptyWord;
    PpuDrawBackgrounds(u.p, y, 0);
    for (int x = 0; x < 256; x++)
      if (!(x >= 60 && x <= 90) && u.p->layer_line[0][x + kPpuLineOrigin] != t.p->layer_line[0][x + kPpuLineOrigin])
        offsets_seen++;
  }
  EXPECT_GT(offsets_seen, 100);
  // The sub screen leaves the planes alone; rows of lines not drawn keep
  // their bytes.
  EXPECT_EQ(t.p->mode2_capture_pixels[1][5], 0xEE);
  memset(t.p->mode2_capture_pixels[0], 0xEE, 256);
  t.p->ts = 0x01;
  for (auto& w : t.p->layer_line[1]) w = kPpuEmptyWord;
  PpuDrawBackgrounds(t.p, 1, 1);
  EXPECT_EQ(t.p->mode2_capture_pixels[0][5], 0xEE);
}
