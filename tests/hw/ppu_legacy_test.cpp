// The whole-line renderer: the same rows as the scanline compositor on
// shared scenes, and the slot orders only it draws (BG3 priority, EXTBG).
#include <gtest/gtest.h>

#include <cstdio>

#include "hw/ppu.h"
#include "ppu_scene.h"

using ppu_scene::bgr;
using ppu_scene::rgb;
using ppu_scene::Scene;

namespace {

struct Options {
  const char* name;
  uint8_t bgmode;
  uint8_t cgwsel, cgadsub;
  uint8_t tmw;       // layers masked by window 1
  uint8_t sprite_prio_mask;  // OAM priorities allowed (bit n = priority n)
};

void random_scene(Scene& t, const Options& o, uint32_t seed) {
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 32768; i++) {
    // Sparse characters so that layers show through each other.
    uint16_t v = (uint16_t)rnd();
    if (rnd() % 3 == 0) v &= (uint16_t)rnd();
    t.p->vram[i] = v;
  }
  for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)(rnd() & 0x7FFF);
  t.p->bgmode = o.bgmode;
  for (int n = 0; n < 4; n++) {
    t.p->bgsc[n] = (uint8_t)((0x10 * n + 0x04) | (rnd() & 3));
    t.p->hscroll[n] = (uint16_t)(rnd() & 0x3FF);
    t.p->vscroll[n] = (uint16_t)(rnd() & 0x3FF);
  }
  t.p->bg_tile_adr[0] = 0x32;
  t.p->bg_tile_adr[1] = 0x65;
  t.p->obsel = (uint8_t)(0x20 | 0x03);
  int placed = 0;
  for (int s = 0; s < 128; s++) {
    int prio;
    do prio = (int)(rnd() & 3);
    while (!((o.sprite_prio_mask >> prio) & 1));
    t.sprite(s, (int)(rnd() % 512), (int)(rnd() % 240), (int)(rnd() & 0xFF), (int)((rnd() & 0xCF) | (prio << 4)),
             rnd() & 1);
    placed++;
  }
  (void)placed;
  t.p->tm = 0x1F;
  t.p->ts = 0x1F & (uint8_t)~1;
  t.p->tmw = o.tmw;
  t.p->windowsel[0] = 0x22;
  t.p->windowsel[1] = 0x23;
  t.p->windowsel[2] = 0x82;  // OBJ: window 1; colour window: window 2
  t.p->window[0] = 30;
  t.p->window[1] = 120;
  t.p->window[2] = 90;
  t.p->window[3] = 220;
  t.p->cgwsel = o.cgwsel;
  t.p->cgadsub = o.cgadsub;
  t.p->fixed_color = bgr(5, 9, 13);
  t.p->inidisp = 0x0C;
}

// Every mode shares its scenes with the compositor: all sprite priorities,
// mode 2's offset-per-tile entries (BG3's map is random, so its valid bits
// are set in about half the cells), and mode 0 with BG2 and BG4 taking part
// in colour math separately.
const Options kShared[] = {
    {"mode0", 0x00, 0x02, 0x3F, 0x00, 0x0F},
    {"mode0-window", 0x00, 0x22, 0x55, 0x13, 0x0F},
    {"mode0-bg4-math", 0x00, 0x02, 0x08, 0x00, 0x0F},
    {"mode0-bg2-math-half", 0x00, 0x02, 0x42, 0x00, 0x0F},
    {"mode0-bg4-fixed", 0x00, 0x00, 0x88, 0x00, 0x0F},
    {"mode1", 0x01, 0x02, 0x47, 0x00, 0x0F},
    {"mode1-bg3prio", 0x09, 0x02, 0x97, 0x04, 0x0F},
    {"mode1-16x16", 0x31, 0x52, 0x33, 0x02, 0x0F},
    {"mode1-fixed-half", 0x01, 0x00, 0x73, 0x00, 0x0F},
    {"mode1-clip", 0x01, 0x92, 0x03, 0x10, 0x0F},
    {"mode2", 0x02, 0x02, 0x23, 0x00, 0x0F},
    {"mode2-16x16", 0x62, 0x12, 0x43, 0x01, 0x0F},
    {"mode2-bg3-16x16", 0x52, 0x02, 0x13, 0x00, 0x0F},
    {"mode3", 0x03, 0x02, 0x33, 0x00, 0x0F},
    {"mode3-16x16", 0x33, 0x02, 0xB1, 0x02, 0x0F},
};

TEST(ppu, legacy_rows_match_the_compositor) {
  for (const Options& o : kShared) {
    for (uint32_t seed : {1u, 77u}) {
      Scene a, b;
      random_scene(a, o, seed);
      random_scene(b, o, seed);
      a.draw(kPpuRenderPerLine);
      b.draw(0);
      int bad_rows = 0, first_bad = 0;
      for (int y = 1; y <= 224; y++)
        if (a.row_crc(y) != b.row_crc(y) && !bad_rows++) first_bad = y;
      EXPECT_EQ(bad_rows, 0) << o.name << " seed " << seed << " first differing line " << first_bad;
      if (bad_rows)
        for (int x = 0; x < 256; x++)
          if (a.at(x, first_bad) != b.at(x, first_bad)) {
            ADD_FAILURE() << o.name << " x " << x << " compositor " << std::hex << a.at(x, first_bad) << " legacy "
                          << b.at(x, first_bad);
            break;
          }
    }
  }
}

// Slot order checks on one column: BG1 of `bg1` colour, BG3 of `bg3`, a
// sprite of priority `sp`.
struct SlotScene : Scene {
  SlotScene() {
    hide_sprites();
    p->bg_tile_adr[0] = 0x21;
    p->bg_tile_adr[1] = 0x03;
    p->bgsc[0] = 0x00;
    p->bgsc[2] = 0x08;
    p->obsel = 2;
    p->cgram[1] = bgr(31, 0, 0);   // BG1
    p->cgram[2] = bgr(0, 31, 0);   // BG3 (2-bit, palette 0 colour 2)
    p->cgram[128 + 3] = bgr(0, 0, 31);  // sprite
    char_bpp(4, 0x1000, 1, [](int, int) { return 1; });
    char_bpp(2, 0x3000, 1, [](int, int) { return 2; });
    char_bpp(4, 0x4000, 0, [](int, int) { return 3; });
    p->tm = 0x15;
  }
  void bg1(bool high) { fill_map(0x0000, [high](int, int) { return (uint16_t)(1 | (high ? 0x2000 : 0)); }); }
  void bg3(bool high) { fill_map(0x0800, [high](int, int) { return (uint16_t)(1 | (high ? 0x2000 : 0)); }); }
  uint32_t pixel_with_sprite(int prio) {
    sprite(0, 100, 100, 0, prio << 4);
    draw(0);
    return at(102, 102);
  }
};

TEST(ppu, legacy_bg3_priority_and_sprite_order) {
  const uint32_t red = rgb(31, 0, 0), green = rgb(0, 31, 0), blue = rgb(0, 0, 31);
  struct Case {
    uint8_t bgmode;
    bool bg1_on, bg1_high, bg3_high;
    int sprite_prio;
    uint32_t want;
  } cases[] = {
      {0x09, false, false, true, 3, green},  // BG3 high in front of every sprite
      {0x01, false, false, true, 1, blue},   // without the bit, sprite 1 is in front
      {0x01, false, false, true, 0, green},  // and BG3 high in front of sprite 0
      {0x09, false, false, false, 0, blue},  // BG3 low is the very back
      {0x01, true, false, false, 1, red},    // BG1 low in front of sprite 1
      {0x01, true, false, false, 2, blue},
      {0x01, true, true, false, 2, red},
      {0x01, true, true, false, 3, blue},
  };
  for (const Case& c : cases) {
    SlotScene t;
    t.p->bgmode = c.bgmode;
    t.bg1(c.bg1_high);
    t.bg3(c.bg3_high);
    if (!c.bg1_on) t.p->tm = 0x14;
    EXPECT_EQ(t.pixel_with_sprite(c.sprite_prio), c.want)
        << "mode " << (int)c.bgmode << " prio " << c.sprite_prio << " bg3 high " << c.bg3_high;
  }
}

// Modes 2 and 3 interleave BG1 and BG2 with the sprite priorities; both
// renderers must follow the console's order on every combination.
TEST(ppu, mode2_mode3_sprite_order_both_renderers) {
  const uint32_t red = rgb(31, 0, 0), green = rgb(0, 31, 0), blue = rgb(0, 0, 31);
  // Front to back: sprite 3, BG1 high, sprite 2, BG2 high, sprite 1, BG1
  // low, sprite 0, BG2 low. Entries: 'S' sprite, '1' BG1, '2' BG2, with the
  // priority that slot needs.
  const struct {
    char who;
    int prio;
  } order[] = {{'S', 3}, {'1', 1}, {'S', 2}, {'2', 1}, {'S', 1}, {'1', 0}, {'S', 0}, {'2', 0}};
  for (int mode : {2, 3})
    for (uint32_t flags : {(uint32_t)kPpuRenderPerLine, 0u})
      for (int p1 = 0; p1 < 2; p1++)
        for (int p2 = 0; p2 < 2; p2++)
          for (int sp = 0; sp < 4; sp++) {
            Scene t;
            t.hide_sprites();
            t.p->bgmode = (uint8_t)mode;
            t.p->bg_tile_adr[0] = 0x21;  // BG1 characters at $1000, BG2 at $2000
            t.p->bgsc[0] = 0x00;
            t.p->bgsc[1] = 0x08;
            t.p->bgsc[2] = 0x18;         // mode 2's offsets: an empty map
            t.p->obsel = 2;
            t.p->cgram[1] = bgr(31, 0, 0);
            t.p->cgram[2] = bgr(0, 31, 0);
            t.p->cgram[128 + 3] = bgr(0, 0, 31);
            t.char_bpp(mode == 3 ? 8 : 4, 0x1000, 1, [](int, int) { return 1; });
            t.char_bpp(4, 0x2000, 1, [](int, int) { return 2; });
            t.char_bpp(4, 0x4000, 0, [](int, int) { return 3; });
            t.fill_map(0x0000, [p1](int, int) { return (uint16_t)(1 | (p1 ? 0x2000 : 0)); });
            t.fill_map(0x0800, [p2](int, int) { return (uint16_t)(1 | (p2 ? 0x2000 : 0)); });
            t.sprite(0, 100, 100, 0, sp << 4);
            t.p->tm = 0x13;
            t.draw(flags);
            uint32_t want = 0;
            for (const auto& o : order) {
              if (o.who == 'S' && o.prio == sp) { want = blue; break; }
              if (o.who == '1' && o.prio == p1) { want = red; break; }
              if (o.who == '2' && o.prio == p2) { want = green; break; }
            }
            EXPECT_EQ(t.at(102, 102), want) << "mode " << mode << (flags ? " compositor" : " legacy") << " bg1 "
                                            << p1 << " bg2 " << p2 << " sprite " << sp;
          }
}

// Mode 0's BG4 takes part in colour math by its own enable bit (3), not by
// BG2's, in both renderers.
TEST(ppu, mode0_bg4_colour_math_enable) {
  for (uint32_t flags : {(uint32_t)kPpuRenderPerLine, 0u})
    for (uint8_t cgadsub : {0x08, 0x02, 0x0A, 0x00}) {
      Scene t;
      t.hide_sprites();
      t.p->bgmode = 0;
      t.p->bg_tile_adr[1] = 0x10;  // BG4 characters at $1000
      t.p->bgsc[3] = 0x08;
      t.p->bgsc[1] = 0x0C;
      t.char_bpp(2, 0x1000, 1, [](int, int) { return 1; });
      t.fill_map(0x0800, [](int, int) { return (uint16_t)1; });
      t.p->cgram[96 + 1] = bgr(10, 10, 10);  // BG4's palette block
      t.p->fixed_color = bgr(4, 5, 6);
      t.p->cgwsel = 0x00;
      t.p->cgadsub = cgadsub;
      t.p->tm = 0x08;
      t.draw(flags);
      const uint32_t want = (cgadsub & 0x08) ? rgb(14, 15, 16) : rgb(10, 10, 10);
      EXPECT_EQ(t.at(50, 50), want) << (flags ? "compositor" : "legacy") << " cgadsub " << (int)cgadsub;
    }
}

TEST(ppu, legacy_mode7_extbg) {
  // Mode 7 with EXTBG: BG2 takes the plane's colour bit 7 as its priority.
  const uint32_t red = rgb(31, 0, 0), blue = rgb(0, 0, 31), grey = rgb(9, 9, 9);
  for (int hi = 0; hi < 2; hi++)
    for (int prio = 0; prio < 4; prio++) {
      Scene t;
      t.hide_sprites();
      t.p->bgmode = 7;
      t.p->setini = 0x40;
      t.p->m7matrix[0] = 0x100;  // identity
      t.p->m7matrix[3] = 0x100;
      // Tile 0 everywhere; its pixels all colour $85 or $05.
      for (int i = 0; i < 16384; i++) t.p->vram[i] = (uint16_t)((i < 64 ? (hi ? 0x85 : 0x05) : 0) << 8);
      t.p->cgram[5] = bgr(9, 9, 9);
      t.p->cgram[0x85] = bgr(31, 0, 0);
      t.p->cgram[128 + 3] = bgr(0, 0, 31);
      t.p->obsel = 2;
      t.char_bpp(4, 0x4000, 0, [](int, int) { return 3; });
      t.sprite(0, 50, 50, 0, prio << 4);
      t.p->tm = 0x12;  // BG2 and sprites only
      t.draw(0);
      // High BG2 sits between sprite priorities 2 and 1; low BG2 behind all.
      const uint32_t want = (hi && prio < 2) ? grey : blue;
      EXPECT_EQ(t.at(52, 52), want) << "hi " << hi << " prio " << prio;
      EXPECT_EQ(t.at(10, 52), grey);
    }
  (void)red;
}

TEST(ppu, legacy_anchor_band_columns) {
  // Anchor slot c1 = 48, c2 = 208 with margins of 64: x = -64..-17 show view
  // columns 0..47, -16..47 the layers behind, 272..319 columns 208..255.
  Scene t;
  t.hide_sprites();
  t.margins(64);
  t.p->bgmode = 1;
  t.p->bg_tile_adr[0] = 0x01;
  for (int n = 0; n < 15; n++) t.char_bpp(4, 0x1000, n, [n](int, int) { return n + 1; });
  t.fill_map(0, [](int, int c) { return (uint16_t)(c % 15 | ((c / 15) << 10)); });
  for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)((i * 977) & 0x7FFF);
  t.p->cgram[0] = bgr(1, 2, 3);
  t.p->tm = 0x01;
  t.p->anchor_band_first[0][0] = 1;
  t.p->anchor_band_last[0][0] = 200;
  t.p->anchor_band_src_first[0][0] = 48;
  t.p->anchor_band_src_last[0][0] = 208;
  t.draw(0);
  Scene plain;
  plain.hide_sprites();
  plain.p->bgmode = 1;
  plain.p->bg_tile_adr[0] = 0x01;
  for (int n = 0; n < 15; n++) plain.char_bpp(4, 0x1000, n, [n](int, int) { return n + 1; });
  plain.fill_map(0, [](int, int c) { return (uint16_t)(c % 15 | ((c / 15) << 10)); });
  for (int i = 0; i < 256; i++) plain.p->cgram[i] = (uint16_t)((i * 977) & 0x7FFF);
  plain.p->cgram[0] = bgr(1, 2, 3);
  plain.p->tm = 0x01;
  plain.draw(0);
  for (int x = -64; x < 320; x++) {
    uint32_t want;
    if (x < -16)
      want = plain.at(x + 64, 50);
    else if (x < 48)
      want = rgb(1, 2, 3);
    else if (x < 208)
      want = plain.at(x, 50);
    else if (x < 272)
      want = rgb(1, 2, 3);
    else
      want = plain.at(x - 64, 50);
    ASSERT_EQ(t.at(x, 50), want) << "x " << x;
  }
  // Outside the band the layer simply continues its map.
  EXPECT_EQ(t.at(-64, 210), t.at(192, 210));
}

}  // namespace
