/*
 * Draws shapes and text straight into caller-owned pixel buffers and scales finished panels or
 * frames into larger ones. The shape and glyph calls all end in snes_ovl_fill_rect, which does the
 * clipping for them. Panels take another path: snes_ovl_blit_panel asks snes_ovl_panel_rect for
 * the placement and hands it to snes_ovl_blit_panel_rect, which scales a row at a time and blends
 * it through the SSE2 or AVX2 routine. Nothing is kept between calls except the constant font
 * tables and the blend routine chosen on first use.
 */
#include "services/overlay.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

// Our own 8x8 glyphs, six columns wide with a blank row 7 except for
// underscore and descenders. The display font's underscore runs the whole
// cell so a run of them joins into one line; its caret is four rows tall.
constexpr uint8_t FONT8X8[95][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  //  
    {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x00, 0x0C, 0x00},  // !
    {0x36, 0x36, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x12, 0x12, 0x3F, 0x12, 0x3F, 0x12, 0x12, 0x00},  // #
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00},  // $
    {0x23, 0x33, 0x18, 0x0C, 0x06, 0x33, 0x31, 0x00},  // %
    {0x0E, 0x1B, 0x0E, 0x37, 0x1B, 0x33, 0x2E, 0x00},  // &
    {0x0C, 0x0C, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00},  // (
    {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},  // )
    {0x00, 0x12, 0x0C, 0x3F, 0x0C, 0x12, 0x00, 0x00},  // *
    {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ,
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // .
    {0x20, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},  // /
    {0x1E, 0x33, 0x3B, 0x3F, 0x37, 0x33, 0x1E, 0x00},  // 0
    {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // 1
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x03, 0x3F, 0x00},  // 2
    {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},  // 3
    {0x38, 0x3C, 0x36, 0x33, 0x3F, 0x30, 0x30, 0x00},  // 4
    {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},  // 5
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00},  // 6
    {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},  // 7
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00},  // 8
    {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x06, 0x00},  // ;
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00},  // <
    {0x00, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00},  // =
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00},  // >
    {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},  // ?
    {0x1E, 0x33, 0x3B, 0x3B, 0x3B, 0x03, 0x1E, 0x00},  // @
    {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},  // A
    {0x1F, 0x33, 0x33, 0x1F, 0x33, 0x33, 0x1F, 0x00},  // B
    {0x1E, 0x33, 0x03, 0x03, 0x03, 0x33, 0x1E, 0x00},  // C
    {0x0F, 0x1B, 0x33, 0x33, 0x33, 0x1B, 0x0F, 0x00},  // D
    {0x3F, 0x03, 0x03, 0x1F, 0x03, 0x03, 0x3F, 0x00},  // E
    {0x3F, 0x03, 0x03, 0x1F, 0x03, 0x03, 0x03, 0x00},  // F
    {0x1E, 0x33, 0x03, 0x3B, 0x33, 0x33, 0x3E, 0x00},  // G
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00},  // H
    {0x3F, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // I
    {0x38, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00},  // J
    {0x33, 0x1B, 0x0F, 0x07, 0x0F, 0x1B, 0x33, 0x00},  // K
    {0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x3F, 0x00},  // L
    {0x23, 0x37, 0x3F, 0x2B, 0x23, 0x23, 0x23, 0x00},  // M
    {0x33, 0x37, 0x3F, 0x3B, 0x33, 0x33, 0x33, 0x00},  // N
    {0x1E, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x00},  // O
    {0x1F, 0x33, 0x33, 0x1F, 0x03, 0x03, 0x03, 0x00},  // P
    {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x30, 0x00},  // Q
    {0x1F, 0x33, 0x33, 0x1F, 0x0F, 0x1B, 0x33, 0x00},  // R
    {0x1E, 0x33, 0x03, 0x1E, 0x30, 0x33, 0x1E, 0x00},  // S
    {0x3F, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x00},  // T
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x00},  // U
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // V
    {0x23, 0x23, 0x23, 0x2B, 0x3F, 0x37, 0x23, 0x00},  // W
    {0x33, 0x33, 0x1E, 0x0C, 0x1E, 0x33, 0x33, 0x00},  // X
    {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x0C, 0x00},  // Y
    {0x3F, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x3F, 0x00},  // Z
    {0x1E, 0x06, 0x06, 0x06, 0x06, 0x06, 0x1E, 0x00},  // [
    {0x01, 0x03, 0x06, 0x0C, 0x18, 0x30, 0x20, 0x00},  // backslash
    {0x1E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1E, 0x00},  // ]
    {0x0C, 0x1E, 0x33, 0x21, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // _
    {0x06, 0x0C, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x3E, 0x00},  // a
    {0x03, 0x03, 0x1F, 0x33, 0x33, 0x33, 0x1F, 0x00},  // b
    {0x00, 0x00, 0x1E, 0x33, 0x03, 0x33, 0x1E, 0x00},  // c
    {0x30, 0x30, 0x3E, 0x33, 0x33, 0x33, 0x3E, 0x00},  // d
    {0x00, 0x00, 0x1E, 0x33, 0x3F, 0x03, 0x1E, 0x00},  // e
    {0x1C, 0x36, 0x06, 0x0F, 0x06, 0x06, 0x06, 0x00},  // f
    {0x00, 0x00, 0x3E, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // g
    {0x03, 0x03, 0x1F, 0x33, 0x33, 0x33, 0x33, 0x00},  // h
    {0x0C, 0x00, 0x0E, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // i
    {0x30, 0x00, 0x38, 0x30, 0x30, 0x33, 0x33, 0x1E},  // j
    {0x03, 0x03, 0x33, 0x1B, 0x0F, 0x1B, 0x33, 0x00},  // k
    {0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // l
    {0x00, 0x00, 0x1B, 0x3F, 0x2B, 0x23, 0x23, 0x00},  // m
    {0x00, 0x00, 0x1F, 0x33, 0x33, 0x33, 0x33, 0x00},  // n
    {0x00, 0x00, 0x1E, 0x33, 0x33, 0x33, 0x1E, 0x00},  // o
    {0x00, 0x00, 0x1F, 0x33, 0x33, 0x1F, 0x03, 0x03},  // p
    {0x00, 0x00, 0x3E, 0x33, 0x33, 0x3E, 0x30, 0x30},  // q
    {0x00, 0x00, 0x1B, 0x37, 0x03, 0x03, 0x03, 0x00},  // r
    {0x00, 0x00, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x00},  // s
    {0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x2C, 0x18, 0x00},  // t
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x33, 0x3E, 0x00},  // u
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // v
    {0x00, 0x00, 0x23, 0x23, 0x2B, 0x3F, 0x36, 0x00},  // w
    {0x00, 0x00, 0x33, 0x1E, 0x0C, 0x1E, 0x33, 0x00},  // x
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // y
    {0x00, 0x00, 0x3F, 0x18, 0x0C, 0x06, 0x3F, 0x00},  // z
    {0x38, 0x0C, 0x0C, 0x07, 0x0C, 0x0C, 0x38, 0x00},  // {
    {0x0C, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x0C, 0x00},  // |
    {0x07, 0x0C, 0x0C, 0x38, 0x0C, 0x0C, 0x07, 0x00},  // }
    {0x2E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ~
};

namespace {

// The overlay font: the display font's codes 32..95 with a shorter caret and
// an underscore of the glyphs' own six columns, so both sit inside the cell
// the panels lay their text out on.
struct OverlayFont {
  // Indexed by character code minus 32, then by glyph row from the top.
  uint8_t rows[64][8];
};
// Runs at compile time: it copies the first 64 display glyphs, then overwrites two of them, so the
// copy has to come first.
constexpr OverlayFont make_overlay_font() {
  // The braces zero the table; before C++20 a constexpr function may not leave a local
  // uninitialised.
  OverlayFont f{};
  for (int c = 0; c < 64; c++)
    for (int r = 0; r < 8; r++) f.rows[c][r] = FONT8X8[c][r];
  constexpr uint8_t kCaret[8] = {0x0C, 0x1E, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00};
  // 0x3F sets bits 0 to 5, the six glyph columns, where the display font's 0xFF fills all eight.
  constexpr uint8_t kUnderscore[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F};
  for (int r = 0; r < 8; r++) {
    // The caret is entry 94 - 32 = 62 and the underscore entry 63, the last of the table.
    f.rows['^' - 32][r] = kCaret[r];
    f.rows['_' - 32][r] = kUnderscore[r];
  }
  return f;
}
constexpr OverlayFont kOverlayFont = make_overlay_font();

}  // namespace

// Refers to the array inside kOverlayFont without copying it. Both are constant-initialised, so
// the font is usable even from other static initialisers.
const uint8_t (&FONT8)[64][8] = kOverlayFont.rows;

namespace {

// The pitch counts bytes, not pixels, hence the step through a byte pointer. Widening to ptrdiff_t
// before multiplying keeps a large offset from overflowing int.
inline uint32_t* row_at(uint32_t* base, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(pitch) * y);
}
inline const uint32_t* row_at(const uint32_t* base, int pitch, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(base) + ptrdiff_t(pitch) * y);
}

// Exact (s * a + d * (255 - a)) / 255 per colour channel, two channels at a
// time in 16-bit lanes; the result is opaque.
inline uint32_t blend(uint32_t s, uint32_t d, uint32_t a) {
  // The two weights add up to 255, so a channel's sum is at most 255 * 255 = 65025 and fits a
  // 16-bit lane.
  uint32_t na = 255 - a;
  // Red and blue are computed together, red in the upper lane and blue in the lower. The constant
  // adds the 1 that the division below needs to each lane.
  uint32_t rb = (s & 0x00FF00FF) * a + (d & 0x00FF00FF) * na + 0x00010001;
  uint32_t g = ((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na + 1;
  // Divides by 255 without a division: with 1 already added, (v + (v >> 8)) >> 8 is the exact
  // quotient. For s = 200, d = 100, a = 128 the sum is 38300, v is 38301, v >> 8 is 149, and 38450
  // >> 8 gives 150. The largest intermediate is 65026 + 254 = 65280, so no carry reaches the
  // neighbouring lane.
  rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
  g = ((g + (g >> 8)) >> 8) & 0xFF;
  return 0xFF000000u | rb | g << 8;
}

}  // namespace

// Overwrites pixels, alpha included, without blending. An empty or negative size draws nothing.
void snes_ovl_fill_rect(uint32_t* buf, int width, int height, int x, int y, int w, int h, uint32_t color) {
  if (!buf || w <= 0 || h <= 0) return;
  // Clips to the half-open range x0..x1, y0..y1. With width 100, x = -5 and w = 20 this gives
  // columns 0 to 14. The ends are added as long so that a far-off position does not overflow int
  // where long is wider.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = int(std::min<long>(long(x) + w, width)), y1 = int(std::min<long>(long(y) + h, height));
  // Only the columns need a test, since an empty row range makes the loop below run zero times.
  if (x0 >= x1) return;
  for (int yy = y0; yy < y1; yy++) std::fill_n(buf + ptrdiff_t(yy) * width + x0, x1 - x0, color);
}

// Four one-pixel fills lying inside the rectangle: with x = 11 and w = 74 the vertical edges are
// columns 11 and 84. The corners are written twice, which is harmless because fills replace rather
// than blend.
void snes_ovl_stroke_rect(uint32_t* buf, int width, int height, int x, int y, int w, int h, uint32_t color) {
  if (w > 0) {
    snes_ovl_fill_rect(buf, width, height, x, y, w, 1, color);
    snes_ovl_fill_rect(buf, width, height, x, y + h - 1, w, 1, color);
  }
  if (h > 0) {
    snes_ovl_fill_rect(buf, width, height, x, y, 1, h, color);
    snes_ovl_fill_rect(buf, width, height, x + w - 1, y, 1, h, color);
  }
}

// Draws one horizontal run per row, so a disc is 2 * radius + 1 pixels across and radius 0 gives a
// single pixel.
void snes_ovl_fill_disc(uint32_t* buf, int width, int height, int cx, int cy, int radius, uint32_t color) {
  if (!buf || radius < 0) return;
  long r2 = long(radius) * radius;
  for (int dy = -radius; dy <= radius; dy++) {
    // Widest dx with dx^2 + dy^2 <= r^2: a square-root estimate, then made
    // exact in integers.
    long rest = r2 - long(dy) * dy;
    // For radius 9 and dy = 5, rest is 81 - 25 = 56 and dx settles at 7, since 49 <= 56 < 64; the
    // row is then 15 pixels wide. The two loops correct an estimate that rounding put on the wrong
    // side of a whole number.
    long dx = long(std::sqrt(double(rest)));
    while (dx * dx > rest) dx--;
    while ((dx + 1) * (dx + 1) <= rest) dx++;
    snes_ovl_fill_rect(buf, width, height, int(cx - dx), cy + dy, int(2 * dx + 1), 1, color);
  }
}

// Paints only the set bits of the glyph, so whatever lies behind the character shows through. A
// scale below 1 draws nothing.
void snes_ovl_draw_char(uint32_t* buf, int width, int height, int x, int y, char c, uint32_t color, int scale) {
  if (!buf || scale < 1) return;
  // Plain char may be signed; as unsigned, bytes above 127 become large values and reach the '?'
  // case instead of a negative index.
  unsigned char u = static_cast<unsigned char>(c);
  // Capitals sit 32 below their lower-case letters, and the fold must precede the range test
  // because 'a' to 'z' lie above 95.
  if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
  if (u < 32 || u > 95) u = '?';
  const uint8_t* glyph = FONT8[u - 32];
  for (int j = 0; j < 8; j++) {
    uint8_t bits = glyph[j];
    // Bit 0 is tested first and the row shifted right, so k is the column. The loop ends once no
    // set bits remain, and each set bit becomes a scale x scale square.
    for (int k = 0; bits; k++, bits >>= 1)
      if (bits & 1) snes_ovl_fill_rect(buf, width, height, x + k * scale, y + j * scale, scale, scale, color);
  }
}

// Lays the text on one line: a newline has no special meaning and draws as '?', like other control
// codes.
void snes_ovl_draw_text(uint32_t* buf, int width, int height, int x, int y, const char* text, uint32_t color,
                        int scale) {
  if (!text) return;
  // The advance is the full 8-pixel cell times the scale, spaces included, so a string takes 8 *
  // scale * length pixels. Callers can right-align text with that sum.
  for (; *text; text++, x += 8 * scale) snes_ovl_draw_char(buf, width, height, x, y, *text, color, scale);
}

// The order matters: the dark disc of radius 8 covers the middle of the coloured disc of radius 9,
// leaving a thin ring, and the letter goes on top in the ring's colour.
void snes_ovl_draw_button(uint32_t* buf, int width, int height, int x, int y, char letter, uint32_t color) {
  snes_ovl_fill_disc(buf, width, height, x + 9, y + 9, 9, color);
  snes_ovl_fill_disc(buf, width, height, x + 9, y + 9, 8, 0xFF171B25u);
  snes_ovl_draw_char(buf, width, height, x + 5, y + 5, letter, color, 1);
}

void snes_ovl_panel_rect(int dst_w, int dst_h, int panel_w, int panel_h, int* x, int* y, int* w, int* h) {
  *x = *y = *w = *h = 0;
  if (dst_w <= 0 || dst_h <= 0 || panel_w <= 0 || panel_h <= 0) return;
  uint32_t dw = uint32_t(dst_w), dh = uint32_t(dst_h), sw = uint32_t(panel_w), sh = uint32_t(panel_h);
  uint32_t pw, ph;
  // Compares dw / sw with dh / sh by cross-multiplying, which avoids fractions. When the width is
  // the tighter limit, the panel fills it: 512 x 176 in 1920 x 1080 gives 337920 < 552960, so 1920
  // wide, 176 * 1920 / 512 = 660 high and 210 rows down.
  if (sh * dw < sw * dh) {
    pw = dw;
    ph = sh * dw / sw;
  } else {
    // The height is the limit here. It is derived again from the rounded-down width, so it can
    // fall just short of the frame: 300 x 200 in 500 x 301 gives width 451, then 451 * 200 / 300 =
    // 300.
    pw = sw * dh / sh;
    ph = pw * sh / sw;
  }
  if (ph > dh) {
    pw = sw * dh / sh;
    ph = dh;
  }
  *x = (dst_w - int(pw)) / 2;
  *y = (dst_h - int(ph)) / 2;
  *w = int(pw);
  *h = int(ph);
}

void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* panel, int panel_w,
                         int panel_h) {
  int x, y, w, h;
  snes_ovl_panel_rect(dst_w, dst_h, panel_w, panel_h, &x, &y, &w, &h);
  // Besides empty input this catches a panel so thin that a side rounds to nothing: 1000 x 1 in a
  // 500 x 500 frame has height 500 / 1000 = 0.
  if (w <= 0 || h <= 0) return;
  snes_ovl_blit_panel_rect(dst, dst_pitch, dst_w, dst_h, panel, panel_w, panel_h, x, y, w, h);
}

namespace {

// Blends `n` source pixels over `out`. Per channel the result is exactly
// (s * a + d * (255 - a)) / 255 with an opaque alpha; alpha 255 gives s and
// alpha 0 keeps the destination pixel as it was, alpha included. The vector
// forms do the same sum in 16-bit lanes and divide by 255 as
// (x * 0x8081) >> 23, exact for every 16-bit x.
void blend_tail(uint32_t* out, const uint32_t* src, int i, int n) {
  // Continues from index i, where a vector loop stopped, up to n.
  for (; i < n; i++) {
    uint32_t sp = src[i], a = sp >> 24;
    if (a == 255)
      out[i] = sp;
    else if (a)
      out[i] = blend(sp, out[i], a);
  }
}

// Works on four pixels at a time and needs no processor check, as SSE2 belongs to every x86-64
// processor.
void blend_row_sse2(uint32_t* out, const uint32_t* src, int n) {
  int i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i div255 = _mm_set1_epi16(short(0x8081));
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    __m128i a = _mm_srli_epi32(s, 24);
    // Copies each pixel's alpha into both 16-bit halves of its 32-bit lane.
    __m128i a2 = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    // Doubling those lanes gives every one of a pixel's four 16-bit channels its own copy of the
    // alpha: pixels 0 and 1 in a_lo, 2 and 3 in a_hi, matching the byte unpacks below.
    __m128i a_lo = _mm_unpacklo_epi32(a2, a2), a_hi = _mm_unpackhi_epi32(a2, a2);
    // Interleaving with zero widens the bytes to 16 bits. The low half of each product is enough,
    // because the weighted sum never exceeds 65025.
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), a_lo),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(c255, a_lo)));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), a_hi),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(c255, a_hi)));
    // The high-half multiply already shifts by 16, and 7 more make up the 23. For 38300 it yields
    // 19225, and 19225 >> 7 is 150, the same as the scalar blend.
    lo = _mm_srli_epi16(_mm_mulhi_epu16(lo, div255), 7);
    hi = _mm_srli_epi16(_mm_mulhi_epu16(hi, div255), 7);
    // Each quotient is at most 255, so the saturating pack loses nothing. Whatever was computed in
    // the alpha lane is overwritten by the opaque mask.
    __m128i blended = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
    // Pixels with alpha 0 need this mask: the sum would reproduce their colour, but the opaque
    // mask would change their alpha. Alpha 255 needs no such case, since s * 255 / 255 is s.
    __m128i keep = _mm_cmpeq_epi32(a, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended)));
  }
  // Finishes the zero to three pixels that do not fill a vector.
  blend_tail(out, src, i, n);
}

// The same eight pixels at a time where the processor has AVX2 (the byte
// unpacks and the pack work within 128-bit halves, so pixel order holds).
__attribute__((target("avx2"))) void blend_row_avx2(uint32_t* out, const uint32_t* src, int n) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i div255 = _mm256_set1_epi16(short(0x8081));
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  for (; i + 8 <= n; i += 8) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
    __m256i a = _mm256_srli_epi32(s, 24);
    __m256i a2 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
    // Within the two halves, a_lo serves pixels 0, 1, 4 and 5 and a_hi pixels 2, 3, 6 and 7. The
    // colour bytes are split the same way, so each pixel meets its own alpha.
    __m256i a_lo = _mm256_unpacklo_epi32(a2, a2), a_hi = _mm256_unpackhi_epi32(a2, a2);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), a_lo),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(c255, a_lo)));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), a_hi),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(c255, a_hi)));
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, div255), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, div255), 7);
    __m256i blended = _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
    __m256i keep = _mm256_cmpeq_epi32(a, zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_or_si256(_mm256_and_si256(keep, d), _mm256_andnot_si256(keep, blended)));
  }
  // Up to seven pixels remain for the scalar loop.
  blend_tail(out, src, i, n);
}

using BlendRowFn = void (*)(uint32_t*, const uint32_t*, int);

// The AVX2 routine may be called only after this test, as its instructions fault on a processor
// without them.
BlendRowFn pick_blend_row() { return __builtin_cpu_supports("avx2") ? blend_row_avx2 : blend_row_sse2; }

}  // namespace

void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* panel,
                              int panel_w, int panel_h, int x, int y, int w, int h) {
  if (!dst || !panel || w <= 0 || h <= 0 || dst_w <= 0 || dst_h <= 0 || panel_w <= 0 || panel_h <= 0 ||
      dst_pitch <= 0)
    return;
  // The visible part is kept in the rectangle's own coordinates, not the destination's, so the
  // scale still follows the full w and h. With x = -10, w = 100 and dst_w = 50, columns 10 to 59
  // are drawn.
  int c0 = std::max(0, -x), c1 = int(std::min<long>(w, long(dst_w) - x));
  int r0 = std::max(0, -y), r1 = int(std::min<long>(h, long(dst_h) - y));
  if (c0 >= c1 || r0 >= r1) return;
  // Chosen on the first blit that has something to draw and kept for the rest of the run.
  static const BlendRowFn blend_row = pick_blend_row();
  // Output columns are worked in stack-sized chunks: the source column of each
  // is computed once per chunk, each source row is scaled once into a stack
  // row (consecutive output rows often share one), and the scaled row is then
  // blended over every output row that uses it.
  constexpr int kChunk = 1024;
  uint32_t idx[kChunk];
  uint32_t scaled[kChunk];
  // The whole and fractional parts of the source step per output column, which spare the loop
  // below a division per pixel.
  const uint32_t step_q = uint32_t(panel_w / w), step_r = uint32_t(panel_w % w);
  for (int start = c0; start < c1; start += kChunk) {
    int n = std::min(kChunk, c1 - start);
    // Source column c * panel_w / w, stepped exactly: q * w + rem == c * panel_w.
    uint64_t q = uint64_t(start) * uint64_t(panel_w) / uint64_t(w);
    // A chunk may start at any column, so the remainder is worked out afresh here instead of being
    // carried over.
    uint32_t rem = uint32_t(uint64_t(start) * uint64_t(panel_w) - q * uint64_t(w));
    for (int i = 0; i < n; i++) {
      idx[i] = uint32_t(q);
      q += step_q;
      rem += step_r;
      // Both terms are below w, so one subtraction is enough. Scaling 5 columns to 3 steps by 1
      // remainder 2 and picks source columns 0, 1 and 3.
      if (rem >= uint32_t(w)) {
        rem -= uint32_t(w);
        q++;
      }
    }
    // Must be cleared for each chunk: the cached row holds the previous chunk's columns, and a
    // matching source pointer would otherwise reuse them.
    const uint32_t* scaled_from = nullptr;
    for (int r = r0; r < r1; r++) {
      // Since r is below h, the source row stays below panel_h. Panel rows are tightly packed, so
      // the row step is panel_w pixels.
      const uint32_t* src = panel + ptrdiff_t(uint64_t(panel_h) * uint64_t(r) / uint64_t(h)) * panel_w;
      if (src != scaled_from) {
        for (int i = 0; i < n; i++) scaled[i] = src[idx[i]];
        scaled_from = src;
      }
      // The clipping above guarantees that y + r and x + start are inside the destination.
      blend_row(row_at(dst, dst_pitch, y + r) + x + start, scaled, n);
    }
  }
}

// Unlike the panel blit, this does not clip, centre or keep the aspect ratio; the sizes alone set
// the scale on each axis, and it can shrink as well as enlarge.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* src, int src_pitch,
                            int src_w, int src_h) {
  if (!dst || !src || dst_w <= 0 || dst_h <= 0 || src_w <= 0 || src_h <= 0 || dst_pitch <= 0 || src_pitch <= 0)
    return;
  const uint32_t step_q = uint32_t(src_w / dst_w), step_r = uint32_t(src_w % dst_w);
  for (int yy = 0; yy < dst_h; yy++) {
    // Going from 224 rows to 448, output rows 2 and 3 both read source row 1.
    const uint32_t* in = row_at(src, src_pitch, int(uint64_t(src_h) * uint64_t(yy) / uint64_t(dst_h)));
    uint32_t* out = row_at(dst, dst_pitch, yy);
    // Every row starts again at source column 0 and uses the same remainder stepping as the panel
    // blit, so q stays below src_w for each pixel read.
    uint32_t q = 0, rem = 0;
    for (int xx = 0; xx < dst_w; xx++) {
      out[xx] = in[q];
      q += step_q;
      rem += step_r;
      if (rem >= uint32_t(dst_w)) {
        rem -= uint32_t(dst_w);
        q++;
      }
    }
  }
}
