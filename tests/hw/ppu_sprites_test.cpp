// Sprite evaluation: sizes, flips, order, the per-line limits and the flag
// that lifts them, margin placement.
#include <gtest/gtest.h>

#include "hw/ppu.h"
#include "ppu_scene.h"

using ppu_scene::rgb;
using ppu_scene::Scene;

namespace {

struct Sprites : Scene {
  Sprites() { hide_sprites(); }
  // Evaluates line y into a freshly emptied sprite line.
  int eval(int y) {
    for (auto& w : p->obj_line) w = kPpuEmptyWord;
    return PpuEvaluateSprites(p, y);
  }
  uint16_t obj(int x) const { return p->obj_line[x + kPpuLineOrigin]; }
  bool drawn(int x) const { return obj(x) != kPpuEmptyWord; }
  // Every character of every table solid in colour `c`.
  void solid_chars(int c) {
    for (int i = 0; i < 32768; i++) {
      const int plane = (i & 8) ? 2 : 0;
      const int lo = (c >> plane) & 1, hi = (c >> (plane + 1)) & 1;
      p->vram[i] = (uint16_t)((lo ? 0x00FF : 0) | (hi ? 0xFF00 : 0));
    }
  }
};

uint16_t sprite_word(int prio, int pal, int colour) {
  return (uint16_t)((prio << 14) | 0x2000 | (pal >= 4 ? 0x0400 : 0x0600) | (128 + pal * 16 + colour));
}

TEST(ppu, sprite_sizes_by_obsel) {
  const int sizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
  for (int sel = 0; sel < 8; sel++) {
    Sprites t;
    t.solid_chars(1);
    t.p->obsel = (uint8_t)(sel << 5);
    t.sprite(0, 10, 20, 0, 0, false);
    t.sprite(1, 100, 20, 0, 0, true);
    int lines[2] = {0, 0}, widest[2] = {0, 0};
    for (int y = 1; y <= 224; y++) {
      t.eval(y);
      for (int k = 0; k < 2; k++) {
        const int x0 = k ? 100 : 10;
        int w = 0;
        for (int x = x0; x < x0 + 80 && x < 256; x++) w += t.drawn(x);
        if (w) lines[k]++;
        if (w > widest[k]) widest[k] = w;
      }
    }
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(lines[k], sizes[sel][k]) << "obsel size " << sel << " large " << k;
      EXPECT_EQ(widest[k], sizes[sel][k]) << "obsel size " << sel << " large " << k;
    }
  }
}

TEST(ppu, sprite_flips_priority_and_palette) {
  // A 16x16 picture with a distinct colour per pixel pattern, split into
  // characters 0, 1, 16 and 17.
  auto img = [](int px, int py) { return 1 + (px * 3 + py * 5) % 15; };
  for (int attr_flip = 0; attr_flip < 4; attr_flip++) {
    Sprites t;
    t.p->obsel = 0;  // 8 / 16
    for (int cy = 0; cy < 2; cy++)
      for (int cx = 0; cx < 2; cx++)
        t.char_bpp(4, 0, cy * 16 + cx, [&](int k, int r) { return img(cx * 8 + k, cy * 8 + r); });
    const bool hf = attr_flip & 1, vf = attr_flip & 2;
    const int pal = 5, prio = 2;
    t.sprite(0, 40, 50, 0, (hf ? 0x40 : 0) | (vf ? 0x80 : 0) | (prio << 4) | (pal << 1), true);
    for (int py = 0; py < 16; py++) {
      t.eval(51 + py);
      for (int px = 0; px < 16; px++) {
        const int c = img(hf ? 15 - px : px, vf ? 15 - py : py);
        ASSERT_EQ(t.obj(40 + px), sprite_word(prio, pal, c)) << "flip " << attr_flip << " at " << px << "," << py;
      }
    }
  }
  // Palettes 0-3 carry source 6 (never blended), 4-7 source 4.
  EXPECT_EQ(sprite_word(0, 3, 1) & 0x0F00, 0x0600);
  EXPECT_EQ(sprite_word(3, 4, 1), 0xE4C1);
}

TEST(ppu, sprite_range_limit_and_lift) {
  for (int lift = 0; lift < 2; lift++) {
    Sprites t;
    t.solid_chars(1);
    t.p->render_flags = lift ? (uint32_t)kPpuRenderNoSpriteLimits : 0u;
    for (int s = 0; s < 40; s++) t.sprite(s, 6 * s, 30, 0, s < 32 ? 0 : 2);
    t.eval(35);
    int shown = 0;
    for (int s = 0; s < 40; s++) shown += t.drawn(6 * s + 3);
    EXPECT_EQ(shown, lift ? 40 : 32);
    EXPECT_EQ(t.p->range_over, lift ? 0 : 1);
    EXPECT_EQ(t.p->time_over, 0);
    if (!lift) {
      EXPECT_FALSE(t.drawn(6 * 32 + 3)) << "the 33rd sprite is not drawn";
    }
  }
}

TEST(ppu, sprite_sliver_limit_cuts_first_listed) {
  for (int lift = 0; lift < 2; lift++) {
    Sprites t;
    t.solid_chars(1);
    t.p->obsel = 2 << 5;  // 8 / 64
    t.p->render_flags = lift ? (uint32_t)kPpuRenderNoSpriteLimits : 0u;
    for (int s = 0; s < 5; s++) t.sprite(s, 40 * s, 10, 0, (s + 1) << 1, true);  // palette s + 1
    t.eval(12);
    // Drawn from the last listed: sprites 4..1 take 32 slivers, sprite 0 two.
    EXPECT_EQ(t.obj(0) & 0xFF, 128 + 16 * 1 + 1);
    EXPECT_EQ(t.obj(15) & 0xFF, 128 + 16 * 1 + 1);
    if (lift) {
      EXPECT_EQ(t.obj(16) & 0xFF, 128 + 16 * 1 + 1);
      EXPECT_EQ(t.p->time_over, 0);
    } else {
      EXPECT_FALSE(t.drawn(16));
      EXPECT_FALSE(t.drawn(39));
      EXPECT_EQ(t.p->time_over, 1);
    }
    EXPECT_EQ(t.obj(64) & 0xFF, 128 + 16 * 2 + 1);
    EXPECT_EQ(t.obj(223) & 0xFF, 128 + 16 * 5 + 1);
    EXPECT_EQ(t.p->range_over, 0);
  }
}

TEST(ppu, sprite_slivers_off_the_line_cost_nothing) {
  Sprites t;
  t.solid_chars(1);
  // 16 sprites of 16 pixels use 32 slivers; two more sprites each have one
  // sliver on the line and one beyond an edge: exactly 34 are drawn.
  for (int s = 2; s < 18; s++) t.sprite(s, 14 * (s - 2), 60, 0, 2, true);
  t.sprite(0, 500, 60, 0, 4, true);  // at -12: its first sliver lies left of -8
  t.sprite(1, 248, 60, 0, 4, true);  // its second sliver starts at 256
  t.eval(61);
  EXPECT_EQ(t.p->time_over, 0);
  EXPECT_TRUE(t.drawn(-4));
  EXPECT_TRUE(t.drawn(250));
  EXPECT_TRUE(t.drawn(14 * 15 + 15));
}

TEST(ppu, sprite_rotation_changes_who_wins) {
  for (int rot = 0; rot < 2; rot++) {
    Sprites t;
    t.solid_chars(1);
    t.sprite(9, 50, 40, 0, 1 << 1);
    t.sprite(10, 50, 40, 0, 2 << 1);
    if (rot) {
      t.p->oamaddh = 0x80;
      t.p->oamaddl = 20;  // sprite 10 is listed first
    }
    t.eval(42);
    EXPECT_EQ((t.obj(52) >> 4) & 7, rot ? 2 : 1) << "rotation " << rot;
  }
}

TEST(ppu, sprite_right_margin_placement) {
  // X9 = 300: in the right margin when it is at least 45 wide, else wrapped
  // to x = -212, which only a left margin shows.
  struct Case {
    int left, right;
    bool at300, at_minus212;
  } cases[] = {{64, 64, true, false}, {0, 0, false, false}, {272, 0, false, true}, {0, 44, false, false},
               {0, 45, true, false}};
  for (const Case& c : cases) {
    Sprites t;
    t.solid_chars(1);
    t.p->extra_space = 272;
    t.p->extra_left = (uint16_t)c.left;
    t.p->extra_right = (uint16_t)c.right;
    t.sprite(0, 300, 20, 0, 0);
    t.eval(22);
    EXPECT_EQ(t.drawn(300), c.at300) << c.left << "/" << c.right;
    EXPECT_EQ(t.drawn(-212), c.at_minus212) << c.left << "/" << c.right;
  }
}

// Each line starts from an empty sprite line across the whole width in use,
// margins included: a sprite in the right margin's last columns shows on its
// own lines and on none below them, whatever the margin's width.
TEST(ppu, a_sprite_in_the_margin_leaves_no_trace_below_it) {
  for (int m : {2, 64, 66, 70, 134}) {
    Sprites t;
    t.solid_chars(1);
    t.margins(m);
    t.p->tm = 0x10;
    t.p->cgram[0] = 0x0000;
    t.p->cgram[129] = 0x7FFF;
    const int x = 256 + m - 8;  // the margin's last eight columns
    t.sprite(0, x, 20, 0, 0);   // lines 21-28
    t.draw(kPpuRenderPerLine);
    for (int k = 0; k < 8; k++) {
      EXPECT_EQ(t.at(x + k, 28), rgb(31, 31, 31)) << "margin " << m << " column " << x + k;
      EXPECT_EQ(t.at(x + k, 29), rgb(0, 0, 0)) << "margin " << m << " column " << x + k;
    }
  }
}

TEST(ppu, sprite_interlace_halves_height) {
  Sprites t;
  // Row r of character 0 has colour r + 1 (columns alike); rows 8-15 come
  // from character 16.
  t.char_bpp(4, 0, 0, [](int, int r) { return r + 1; });
  t.char_bpp(4, 0, 16, [](int, int r) { return r + 8; });
  t.char_bpp(4, 0, 1, [](int, int r) { return r + 1; });
  t.char_bpp(4, 0, 17, [](int, int r) { return r + 8; });
  t.p->setini = 0x02;
  t.sprite(0, 10, 100, 0, 0, true);  // 16 x 16, shown 8 lines tall
  int covered = 0;
  for (int y = 1; y <= 224; y++) covered += t.eval(y);
  EXPECT_EQ(covered, 8);
  for (int odd = 0; odd < 2; odd++) {
    t.p->frame_odd = (uint8_t)odd;
    t.eval(101 + 3);  // line 3 of the sprite: row ((3 << 1) | odd) ^ 1
    EXPECT_EQ(t.obj(10) & 0x0F, (((3 << 1) | odd) ^ 1) + 1);
  }
}

TEST(ppu, sprite_character_rows_wrap_in_the_table) {
  Sprites t;
  t.char_bpp(4, 0, 0x08, [](int, int) { return 3; });
  // Where an unwrapped row would land (second table, character $108).
  t.char_bpp(4, 0, 0x108, [](int, int) { return 9; });
  t.char_bpp(4, 0, 0xF8, [](int, int) { return 1; });
  t.sprite(0, 20, 50, 0xF8, 0, true);  // 16 x 16: rows 8-15 use character $08
  t.eval(51 + 10);
  EXPECT_EQ(t.obj(20) & 0x0F, 3);
  t.eval(51 + 2);
  EXPECT_EQ(t.obj(20) & 0x0F, 1);
}

}  // namespace
