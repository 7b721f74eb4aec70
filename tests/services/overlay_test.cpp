/*
 * Draws glyphs, text, shapes, a button icon and panels into in-memory pixel buffers and compares
 * the result with hand-worked pixels or with a plain reference. Glyph tests turn both the font
 * bytes and the drawn cell into strings of '#' and '.', so a mismatch can be read as a picture.
 * Shape tests count painted pixels on a fresh canvas, which catches strays as well as gaps. The
 * copy tests compute the expected buffer one pixel at a time and compare it whole, row padding
 * included. The tests share no changing state and can run in any order.
 */
#include "services/overlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A w by h image stored row by row without padding, so its pitch in bytes is w * 4. The at method
// does no bounds check; callers must stay inside the image.
struct Canvas {
  int w, h;
  std::vector<uint32_t> px;
  Canvas(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  int count(uint32_t c) const {
    int n = 0;
    for (uint32_t p : px) n += p == c;
    return n;
  }
};

// The glyph as drawn, one string per row ('#' set), from an 8x8 cell.
std::vector<std::string> drawn(char c) {
  // The cell starts at 0 and the glyph is drawn in colour 1 at scale 1, so any nonzero pixel is
  // part of the glyph.
  Canvas cv(8, 8);
  snes_ovl_draw_char(cv.px.data(), 8, 8, 0, 0, c, 1, 1);
  std::vector<std::string> rows;
  for (int y = 0; y < 8; y++) {
    std::string r;
    for (int x = 0; x < 8; x++) r += cv.at(x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// Bit 0 of a font byte is the leftmost column: 0x0C has bits 2 and 3 set and gives "..##....".
std::vector<std::string> rows_of(const uint8_t g[8]) {
  std::vector<std::string> rows;
  for (int y = 0; y < 8; y++) {
    std::string r;
    for (int x = 0; x < 8; x++) r += (g[y] >> x) & 1 ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// The reference blend for the copy tests. Alpha 0 returns the destination untouched, its own alpha
// included, and 255 returns the source; anything between gives an opaque pixel. Division
// truncates: a channel of 0x40 at alpha 128 over 0 gives 64 * 128 / 255 = 32.
uint32_t naive_blend(uint32_t s, uint32_t d) {
  uint32_t a = s >> 24;
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
    out |= ((sc * a + dc * (255 - a)) / 255) << sh;
  }
  return out;
}

}  // namespace

TEST(overlay, glyph_rows_and_character_mapping) {
  struct Row {
    char c;
    uint8_t rows[8];
  };
  // Rows both fonts share, and the overlay's own caret and underscore.
  const Row telling[] = {
      {'A', {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}},
      {'1', {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00}},
      {'?', {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00}},
  };
  const Row overlay_only[] = {
      {'^', {0x0C, 0x1E, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F}},
  };
  for (const Row& r : telling) {
    // Both tables start at the space, character 32, hence the offset in each lookup.
    EXPECT_EQ(std::memcmp(FONT8[r.c - 32], r.rows, 8), 0) << r.c;
    EXPECT_EQ(std::memcmp(FONT8X8[r.c - 32], r.rows, 8), 0) << r.c;
    EXPECT_EQ(drawn(r.c), rows_of(r.rows)) << r.c;
  }
  for (const Row& r : overlay_only) {
    EXPECT_EQ(std::memcmp(FONT8[r.c - 32], r.rows, 8), 0) << r.c;
    EXPECT_EQ(drawn(r.c), rows_of(r.rows)) << r.c;
    EXPECT_NE(std::memcmp(FONT8X8[r.c - 32], r.rows, 8), 0) << "the display font keeps its own " << r.c;
  }
  // The display font's underscore spans the cell; its caret is taller.
  EXPECT_EQ(FONT8X8['_' - 32][7], 0xFF);
  EXPECT_NE(FONT8X8['^' - 32][3], 0x00);
  // Every other overlay glyph is the display font's.
  for (int i = 0; i < 64; i++) {
    if (i != '^' - 32 && i != '_' - 32) {
      EXPECT_EQ(std::memcmp(FONT8[i], FONT8X8[i], 8), 0) << char(32 + i);
    }
  }
  // The overlay draws lower case with the capitals' glyphs.
  EXPECT_EQ(drawn('a'), drawn('A'));
  EXPECT_EQ(drawn('z'), drawn('Z'));
  // Characters without an overlay glyph fall back to '?'. '\xC3' is negative where char is signed,
  // so this also covers an index that would land before the table.
  for (char c : {'{', '`', '~', '\x01', '\xC3', '\x7F'}) EXPECT_EQ(drawn(c), drawn('?')) << int(c);
  // The display font has its own lower case.
  EXPECT_NE(std::memcmp(FONT8X8['a' - 32], FONT8X8['A' - 32], 8), 0);
  // Every glyph but the space draws something, and no two printable glyphs match.
  for (int i = 1; i < 95; i++) {
    // The eight rows are copied into one 64-bit value, so a single comparison tells whether any
    // pixel is set.
    uint64_t bits = 0;
    std::memcpy(&bits, FONT8X8[i], 8);
    EXPECT_NE(bits, 0u) << char(32 + i);
    for (int j = 1; j < i; j++) EXPECT_NE(std::memcmp(FONT8X8[i], FONT8X8[j], 8), 0) << char(32 + i) << char(32 + j);
  }
}

TEST(overlay, text_scale_and_advance) {
  Canvas cv(40, 20);
  snes_ovl_draw_text(cv.px.data(), cv.w, cv.h, 0, 0, "ab", 7, 2);
  Canvas a(40, 20), b(40, 20);
  snes_ovl_draw_char(a.px.data(), a.w, a.h, 0, 0, 'A', 7, 2);
  // The second letter starts at x 16: eight columns times scale 2.
  snes_ovl_draw_char(a.px.data(), a.w, a.h, 16, 0, 'B', 7, 2);
  EXPECT_EQ(cv.px, a.px);
  // Scale 2: the top row of 'A' (columns 2 and 3) is a 4 x 2 block at x 4..7.
  EXPECT_EQ(cv.at(4, 0), 7u);
  EXPECT_EQ(cv.at(7, 1), 7u);
  EXPECT_EQ(cv.at(3, 0), 0u);
  EXPECT_EQ(cv.at(8, 0), 0u);
  // Null text and scale 0 must both draw nothing.
  snes_ovl_draw_text(b.px.data(), b.w, b.h, 0, 0, nullptr, 7, 1);
  snes_ovl_draw_char(b.px.data(), b.w, b.h, 0, 0, 'A', 7, 0);
  EXPECT_EQ(b.count(0), b.w * b.h);
}

TEST(overlay, shapes_clip_per_pixel) {
  struct Case {
    const char* what;
    void (*draw)(uint32_t*, int, int);
    int painted;
    int x, y;  // one pixel that must be painted (-1: none checked)
  };
  // The counts follow from clipping. The rectangle at -5 covers -5..4 on each axis, which leaves 5
  // x 5 = 25 pixels. The 6 x 4 outline has 2 * 6 + 2 * 4 - 4 = 16, its corners counted once. The
  // disc of radius 2 has rows of 1, 3, 5, 3 and 1 pixels, 13 in all; centred on the top edge it
  // keeps 5 + 3 + 1 = 9.
  const Case cases[] = {
      {"fill rect at (-5,-5) 10x10", [](uint32_t* b, int w, int h) { snes_ovl_fill_rect(b, w, h, -5, -5, 10, 10, 9); }, 25, 4, 4},
      {"fill rect past the far corner", [](uint32_t* b, int w, int h) { snes_ovl_fill_rect(b, w, h, 28, 18, 10, 10, 9); }, 4, 29, 19},
      {"fill rect of width 0", [](uint32_t* b, int w, int h) { snes_ovl_fill_rect(b, w, h, 1, 1, 0, 5, 9); }, 0, -1, -1},
      {"stroke 1x3 is a line", [](uint32_t* b, int w, int h) { snes_ovl_stroke_rect(b, w, h, 3, 3, 1, 3, 9); }, 3, 3, 5},
      {"stroke 6x4", [](uint32_t* b, int w, int h) { snes_ovl_stroke_rect(b, w, h, 2, 2, 6, 4, 9); }, 16, 7, 5},
      {"stroke off the left edge", [](uint32_t* b, int w, int h) { snes_ovl_stroke_rect(b, w, h, -2, 0, 4, 3, 9); }, 5, 1, 1},
      {"disc radius 0", [](uint32_t* b, int w, int h) { snes_ovl_fill_disc(b, w, h, 5, 5, 0, 9); }, 1, 5, 5},
      {"disc radius -1", [](uint32_t* b, int w, int h) { snes_ovl_fill_disc(b, w, h, 5, 5, -1, 9); }, 0, -1, -1},
      {"disc radius 2", [](uint32_t* b, int w, int h) { snes_ovl_fill_disc(b, w, h, 5, 5, 2, 9); }, 13, 7, 5},
      {"disc cut by the top edge", [](uint32_t* b, int w, int h) { snes_ovl_fill_disc(b, w, h, 5, 0, 2, 9); }, 9, 5, 2},
  };
  for (const Case& c : cases) {
    Canvas cv(30, 20);
    c.draw(cv.px.data(), cv.w, cv.h);
    EXPECT_EQ(cv.count(9), c.painted) << c.what;
    if (c.x >= 0) {
      EXPECT_EQ(cv.at(c.x, c.y), 9u) << c.what;
    }
  }
  // A bigger disc against the defining inequality, pixel by pixel.
  Canvas cv(40, 40);
  // The disc spans x 4..30 and y 8..34, so nothing is clipped and the inequality must hold over
  // the whole canvas; 169 is 13 squared.
  snes_ovl_fill_disc(cv.px.data(), 40, 40, 17, 21, 13, 9);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++)
      EXPECT_EQ(cv.at(x, y) == 9, (x - 17) * (x - 17) + (y - 21) * (y - 21) <= 169) << x << "," << y;
}

TEST(overlay, button_icon) {
  // A nonzero background lets the untouched corner be told apart from anything the icon paints.
  Canvas cv(19, 19, 0x11111111);
  snes_ovl_draw_button(cv.px.data(), 19, 19, 0, 0, 'A', 0xFFFF0000);
  EXPECT_EQ(cv.at(0, 0), 0x11111111u);  // outside the disc
  EXPECT_EQ(cv.at(9, 0), 0xFFFF0000u);  // the one-pixel ring
  EXPECT_EQ(cv.at(9, 1), 0xFF171B25u);  // inside
  // The letter's cell starts at (5, 5), and the top row of 'A' begins at column 2.
  EXPECT_EQ(cv.at(5 + 2, 5 + 0), 0xFFFF0000u);  // the letter's top row
}

TEST(overlay, panel_placement_blend_and_copies) {
  // 512 x 448 into 1024 x 768: 877 x 767 at (73, 0).
  std::vector<uint32_t> panel(512 * 448, 0xFF336699);
  Canvas dst(1024, 768);
  snes_ovl_blit_panel(dst.px.data(), 1024 * 4, 1024, 768, panel.data(), 512, 448);
  // The bounds start out impossible, so the first painted pixel sets all four. The panel is opaque
  // and nonzero, so it stands out from the zeroed canvas.
  int minx = 9999, maxx = -1, miny = 9999, maxy = -1;
  for (int y = 0; y < 768; y++)
    for (int x = 0; x < 1024; x++)
      if (dst.at(x, y)) minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
  EXPECT_EQ(minx, 73);
  EXPECT_EQ(miny, 0);
  // The shape is kept: 767 * 512 / 448 is about 876.6, rounded to 877. The spare width is halved
  // and truncated: (1024 - 877) / 2 = 73.
  EXPECT_EQ(maxx - minx + 1, 877);
  EXPECT_EQ(maxy - miny + 1, 767);

  // Alpha 0x80 over black: channel * 128 / 255; alpha 0 leaves the pixel.
  uint32_t px[2] = {0x80FF4020u, 0x00FFFFFFu};
  uint32_t out[2] = {0xFF000000u, 0xFF010203u};
  snes_ovl_blit_panel_rect(out, 8, 2, 1, px, 2, 1, 0, 0, 2, 1);
  // The three channels come to 128, 32 and 16, so the pixel is 0xFF802010.
  EXPECT_EQ(out[0], 0xFF000000u | (255 * 128 / 255) << 16 | (0x40 * 128 / 255) << 8 | (0x20 * 128 / 255));
  EXPECT_EQ(out[1], 0xFF010203u);

  // Scaled, clipped and padded copies against a plain per-pixel reference.
  uint32_t seed = 5;
  // A fixed seed and wrapping 32-bit arithmetic give the same pixels on every run, so a failure
  // can be repeated.
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint32_t> src(37 * 23);
  for (auto& p : src) p = rnd();
  // Random alpha rarely hits exactly 255 or 0, so some pixels are forced to each to exercise the
  // two shortcuts of the blend.
  for (int i = 0; i < 8; i++) src[rnd() % src.size()] |= 0xFF000000u;
  for (int i = 0; i < 8; i++) src[rnd() % src.size()] &= 0x00FFFFFFu;
  struct Rect {
    int x, y, w, h;
  };
  // One rectangle lies inside the 60 x 45 target, one runs over the top and left edges, one over
  // the right and bottom, and the last shrinks the source.
  for (Rect r : {Rect{0, 0, 50, 40}, Rect{-7, -3, 61, 29}, Rect{30, 20, 45, 33}, Rect{3, 4, 11, 7}}) {
    // Rows are 64 pixels apart but only 60 are drawable. The four left over hold random values
    // that must survive, as whole buffers are compared.
    const int dw = 60, dh = 45, pitch_px = 64;
    std::vector<uint32_t> got(size_t(pitch_px) * dh), want;
    for (auto& p : got) p = rnd();
    want = got;
    snes_ovl_blit_panel_rect(got.data(), pitch_px * 4, dw, dh, src.data(), 37, 23, r.x, r.y, r.w, r.h);
    for (int rr = 0; rr < r.h; rr++)
      for (int c = 0; c < r.w; c++) {
        int X = r.x + c, Y = r.y + rr;
        if (X < 0 || X >= dw || Y < 0 || Y >= dh) continue;
        // Sampling is measured from the unclipped rectangle, so clipping must not shift the
        // picture: at x -7 and width 61 the first visible column is c = 7, which reads source
        // column 7 * 37 / 61 = 4.
        uint32_t s = src[size_t(23 * rr / r.h) * 37 + size_t(c * 37 / r.w)];
        want[size_t(Y) * pitch_px + X] = naive_blend(s, want[size_t(Y) * pitch_px + X]);
      }
    EXPECT_EQ(got, want) << r.x << "," << r.y << " " << r.w << "x" << r.h;

    std::vector<uint32_t> up(size_t(pitch_px) * dh, 0), up_want(size_t(pitch_px) * dh, 0);
    // This copy takes a size but no position, so the size is cut to the target here. Pixels are
    // expected unblended, alpha included.
    snes_ovl_upscale_frame(up.data(), pitch_px * 4, r.w > dw ? dw : r.w, r.h > dh ? dh : r.h, src.data(), 37 * 4, 37, 23);
    for (int y = 0; y < std::min(r.h, dh); y++)
      for (int x = 0; x < std::min(r.w, dw); x++)
        up_want[size_t(y) * pitch_px + x] = src[size_t(23 * y / std::min(r.h, dh)) * 37 + size_t(37 * x / std::min(r.w, dw))];
    EXPECT_EQ(up, up_want);
  }

  // Every alpha against every source channel value, copied 1:1, over two
  // destination patterns: the vector blend must equal the per-pixel rule.
  std::vector<uint32_t> all(256 * 256);
  // Alpha picks the row and v the column. Red is v, green 255 - v and blue v ^ 0xA5, so each
  // channel runs through all 256 values at each alpha, in a different order.
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t v = 0; v < 256; v++) all[a * 256 + v] = a << 24 | v << 16 | (255 - v) << 8 | (v ^ 0xA5);
  for (uint32_t pat : {0u, 0x5Au}) {
    std::vector<uint32_t> got(256 * 256), want;
    for (size_t i = 0; i < got.size(); i++) {
      uint32_t r = uint32_t((i * 7) ^ pat) & 0xFF, g = uint32_t(i ^ pat) & 0xFF, b = uint32_t(i * 3) & 0xFF;
      // The destination alpha is 0x12, neither 0 nor 255, which shows whether a fully transparent
      // source really leaves the pixel alone and a partial one makes it opaque.
      got[i] = 0x12000000u | r << 16 | g << 8 | b;
    }
    want = got;
    snes_ovl_blit_panel_rect(got.data(), 256 * 4, 256, 256, all.data(), 256, 256, 0, 0, 256, 256);
    for (size_t i = 0; i < want.size(); i++) want[i] = naive_blend(all[i], want[i]);
    EXPECT_EQ(got, want) << pat;
  }

  // Degenerate sizes draw nothing.
  Canvas none(4, 4, 5);
  // In turn: a source width of 0, a destination pitch of 0 and a null source. The canvas is filled
  // with 5, so all 16 pixels must still hold it afterwards.
  snes_ovl_blit_panel(none.px.data(), 16, 4, 4, panel.data(), 0, 448);
  snes_ovl_blit_panel_rect(none.px.data(), 0, 4, 4, panel.data(), 512, 448, 0, 0, 4, 4);
  snes_ovl_upscale_frame(none.px.data(), 16, 4, 4, nullptr, 16, 4, 4);
  EXPECT_EQ(none.count(5), 16);
}
