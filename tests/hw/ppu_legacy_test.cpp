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
  if ((o.bgmode & 7) == 2) {
    // No valid offset-per-tile entries (see below).
    const uint32_t base = (uint32_t)(t.p->bgsc[2] & 0xFC) << 8;
    for (uint32_t i = 0; i < 4096; i++) t.p->vram[(base + i) & 0x7FFF] &= 0x9FFF;
  }
}

// Mode 0 numbers BG4's colour-math class like BG2's in the compositor, so
// the shared scenes enable both or neither. In modes 2 and 3 the two
// renderers order low sprite priorities against BG2 and BG1-low differently,
// so those scenes keep sprites at priority 3. The two renderers also pick
// mode 2's offset-per-tile entries from different BG3 map cells, so the
// mode 2 scenes carry no valid offset entries.
const Options kShared[] = {
    {"mode0", 0x00, 0x02, 0x3F, 0x00, 0x0F},
    {"mode0-window", 0x00, 0x22, 0x55, 0x13, 0x0F},
    {"mode1", 0x01, 0x02, 0x47, 0x00, 0x0F},
    {"mode1-bg3prio", 0x09, 0x02, 0x97, 0x04, 0x0F},
    {"mode1-16x16", 0x31, 0x52, 0x33, 0x02, 0x0F},
    {"mode1-fixed-half", 0x01, 0x00, 0x73, 0x00, 0x0F},
    {"mode1-clip", 0x01, 0x92, 0x03, 0x10, 0x0F},
    {"mode2", 0x02, 0x02, 0x23, 0x00, 0x08},
    {"mode2-16x16", 0x62, 0x12, 0x43, 0x01, 0x08},
    {"mode3", 0x03, 0x02, 0x33, 0x00, 0x08},
    {"mode3-16x16", 0x33, 0x02, 0xB1, 0x02, 0x08},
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
