// The whole-line renderer: the same rows as the scanline compositor on
// shared scenes, and the slot orders only it draws (BG3 priority, EXTBG).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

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

// ---- line-level checks: random register blocks drawn one line at a time ----

// The per-pixel definition of a legacy row, written out here on top of the
// pixel resolver: colour window, black clip, colour math, brightness.
bool colour_window_inside(const Ppu* p, int x) {
  const unsigned nib = (p->windowsel[2] >> 4) & 0xF;
  const bool on1 = nib & 2, on2 = nib & 8;
  const bool in1 = (p->window[0] <= x && x <= p->window[1]) != ((nib & 1) != 0);
  const bool in2 = (p->window[2] <= x && x <= p->window[3]) != ((nib & 4) != 0);
  if (on1 && on2) {
    switch ((p->wbgobjlog[1] >> 2) & 3) {
      case 0: return in1 || in2;
      case 1: return in1 && in2;
      case 2: return in1 != in2;
      default: return in1 == in2;
    }
  }
  return on1 ? in1 : (on2 ? in2 : false);
}

uint32_t reference_pixel(Ppu* p, int x, int y) {
  if (p->inidisp & 0x80) return 0;
  int r, g, b;
  const int l = ppu_resolve_pixel(p, x, y, 0, &r, &g, &b);
  const bool in = colour_window_inside(p, x);
  const unsigned clip = p->cgwsel >> 6, rule = (p->cgwsel >> 4) & 3;
  if (clip == 3 || (clip == 2 && in) || (clip == 1 && !in)) r = g = b = 0;
  if (l <= 5 && ((p->cgadsub >> l) & 1) && (rule == 0 || (rule == 1 && in) || (rule == 2 && !in))) {
    int ar = p->fixed_color & 31, ag = (p->fixed_color >> 5) & 31, ab = (p->fixed_color >> 10) & 31;
    bool backdrop = false;
    if (p->cgwsel & 2) {
      int sr, sg, sb;
      backdrop = ppu_resolve_pixel(p, x, y, 1, &sr, &sg, &sb) == 5;
      if (!backdrop) ar = sr, ag = sg, ab = sb;
    }
    const int sign = (p->cgadsub & 0x80) ? -1 : 1;
    r += sign * ar, g += sign * ag, b += sign * ab;
    if ((p->cgadsub & 0x40) && !backdrop) r >>= 1, g >>= 1, b >>= 1;
    auto clamp = [](int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); };
    r = clamp(r), g = clamp(g), b = clamp(b);
  }
  const unsigned br = p->inidisp & 15;
  auto out = [br](int c) { return (uint32_t)(((c << 3) | (c >> 2)) * br / 15); };
  return (out(r) << 16) | (out(g) << 8) | out(b);
}

struct LineFuzz {
  uint32_t seed;
  explicit LineFuzz(uint32_t s) : seed(s) {}
  uint32_t rnd() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }
  bool chance(int percent) { return (int)(rnd() % 100) < percent; }
};

// Memories and registers for scene number k: every mode with its variants
// (BG3 priority, EXTBG, 16x16 tiles, hi-res, interlace, offset-per-tile),
// layer and colour windows with every logic, mosaic, clip and math rules,
// direct colour, brightness and forced blank, margins with anchor bands,
// the debug layer mask, sprite words of every kind and extra-object colours.
void fuzz_scene(Ppu* p, LineFuzz& f, int k, uint16_t* alt_tiles) {
  for (int i = 0; i < 32768; i++) {
    uint16_t v = (uint16_t)f.rnd();
    if (f.rnd() % 3 == 0) v &= (uint16_t)f.rnd();
    p->vram[i] = v;
  }
  for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(f.rnd() & 0x7FFF);
  p->tile_source = nullptr;
  if (f.chance(10)) {
    for (int i = 0; i < 32768; i++) alt_tiles[i] = (uint16_t)f.rnd();
    p->tile_source = alt_tiles;
  }
  p->bgmode = (uint8_t)((k & 7) | (f.rnd() & 0xF8));
  p->setini = (uint8_t)(f.rnd() & 0x41);
  p->mosaic = f.chance(35) ? (uint8_t)f.rnd() : 0;
  p->mosaic_start_line = (uint8_t)(1 + f.rnd() % 224);
  for (int n = 0; n < 4; n++) {
    p->bgsc[n] = (uint8_t)f.rnd();
    p->hscroll[n] = (uint16_t)(f.rnd() & (f.chance(20) ? 0xFFFF : 0x3FF));
    p->vscroll[n] = (uint16_t)(f.rnd() & (f.chance(20) ? 0xFFFF : 0x3FF));
  }
  p->bg_tile_adr[0] = (uint8_t)f.rnd();
  p->bg_tile_adr[1] = (uint8_t)f.rnd();
  p->m7sel = (uint8_t)(f.rnd() & 0xC3);
  for (int i = 0; i < 8; i++) {
    const int16_t small = (int16_t)((int)(f.rnd() % 1024) - 512);
    p->m7matrix[i] = f.chance(50) ? small : (int16_t)f.rnd();
  }
  if (f.chance(30)) {  // a plain zoom, so the plane's inside shows
    p->m7matrix[0] = p->m7matrix[3] = (int16_t)(0x80 + f.rnd() % 0x100);
    p->m7matrix[1] = p->m7matrix[2] = 0;
  }
  p->fixed_color = (uint16_t)f.rnd();
  for (int i = 0; i < 4; i++) p->windowsel[i] = (uint8_t)f.rnd();
  for (int i = 0; i < 4; i++) p->window[i] = (uint8_t)f.rnd();
  if (f.chance(50)) {  // ordered edges, the common case
    p->window[1] = (uint8_t)(p->window[0] + f.rnd() % (256 - p->window[0]));
    p->window[3] = (uint8_t)(p->window[2] + f.rnd() % (256 - p->window[2]));
  }
  p->wbgobjlog[0] = (uint8_t)f.rnd();
  p->wbgobjlog[1] = (uint8_t)f.rnd();
  p->tm = (uint8_t)f.rnd();
  p->ts = (uint8_t)f.rnd();
  p->tmw = f.chance(50) ? (uint8_t)f.rnd() : 0;
  p->tsw = f.chance(50) ? (uint8_t)f.rnd() : 0;
  p->cgadsub = (uint8_t)f.rnd();
  p->cgwsel = (uint8_t)f.rnd();
  p->inidisp = (uint8_t)(f.chance(8) ? 0x80 | f.rnd() : (f.chance(60) ? 0x0F : f.rnd() & 0x0F));
  p->frame_odd = (uint8_t)(f.rnd() & 1);
  static const uint16_t kMargins[] = {0, 0, 0, 8, 31, 64, 272};
  p->extra_left = kMargins[f.rnd() % 7];
  p->extra_right = f.chance(70) ? p->extra_left : kMargins[f.rnd() % 7];
  p->extra_space = p->extra_left > p->extra_right ? p->extra_left : p->extra_right;
  if (f.chance(20)) p->extra_space = kMargins[f.rnd() % 7];
  std::memset(p->anchor_band_first, 0, sizeof p->anchor_band_first);
  std::memset(p->anchor_band_last, 0, sizeof p->anchor_band_last);
  for (int s = 0; s < 2; s++)
    for (int n = 0; n < 4; n++)
      if (f.chance(40)) {
        p->anchor_band_first[s][n] = (uint8_t)(f.rnd() % 120);
        p->anchor_band_last[s][n] = (uint8_t)(p->anchor_band_first[s][n] + f.rnd() % 136);
        p->anchor_band_src_first[s][n] = (uint16_t)(f.chance(10) ? 0 : f.rnd() % 200);
        p->anchor_band_src_last[s][n] = (uint16_t)(f.rnd() % 300);
      }
  for (int i = 0; i < kPpuLineWidth; i++) {
    uint16_t w = kPpuEmptyWord;
    if (f.chance(45)) {
      static const uint16_t kSources[] = {0x400, 0x600, 0x400, 0x600, 0x500, 0xC00, 0x700, 0x100};
      const uint16_t depth = f.chance(85) ? (uint16_t)(2 + 4 * (f.rnd() & 3)) : (uint16_t)(f.rnd() & 15);
      w = (uint16_t)((depth << 12) | kSources[f.rnd() & 7] | (f.chance(10) ? 0 : f.rnd() & 0xFF));
    }
    p->obj_line[i] = w;
    p->extra_line[i] = (uint16_t)f.rnd();
  }
  p->extra_object_count = f.chance(30) ? 1 : 0;
  g_snes_ppu_dbg_layer_mask = f.chance(10) ? (uint8_t)f.rnd() : 0xFF;
}

// Draws `lines` random lines of scene k with the legacy line renderer into
// `rows` (256 + 2 x 272 pixels each, pre-filled with a sentinel).
struct FuzzFrame {
  static constexpr int kWidth = 256 + 2 * kPpuMaxMargin;
  std::vector<uint32_t> rows;
  std::vector<uint16_t> alt_tiles = std::vector<uint16_t>(32768);
  Ppu* p = nullptr;
  size_t width = 256;
  FuzzFrame() {
    p = ppu_init();
    ppu_reset(p);
  }
  ~FuzzFrame() {
    ppu_free(p);
    g_snes_ppu_dbg_layer_mask = 0xFF;
  }
  FuzzFrame(const FuzzFrame&) = delete;
  FuzzFrame& operator=(const FuzzFrame&) = delete;
  // Binds a buffer as wide as the margin in force and draws line y.
  const uint32_t* draw(int y) {
    const size_t w = 256 + 2 * (size_t)(p->extra_space < (int)kPpuMaxMargin ? (int)p->extra_space : (int)kPpuMaxMargin);
    width = w;
    rows.assign(w * 224, 0xDEADBEEF);
    PpuBeginDrawing(p, rows.data(), w * 4, 0);
    ppu_draw_whole_line_legacy(p, y);
    return &rows[(size_t)(y - 1) * w];
  }
};

TEST(ppu, legacy_lines_match_the_pixel_resolver) {
  FuzzFrame ff;
  Ppu* p = ff.p;
  int checked = 0;
  for (int k = 0; k < 240; k++) {
    LineFuzz f(0x5EED0000u + (uint32_t)k);
    fuzz_scene(p, f, k, ff.alt_tiles.data());
    for (int n = 0; n < 4; n++) {
      const int y = 1 + (int)(f.rnd() % 224);
      const uint32_t* row = ff.draw(y);
      const int E = p->extra_space < (int)kPpuMaxMargin ? (int)p->extra_space : (int)kPpuMaxMargin;
      int x0 = -p->extra_left, x1 = 256 + p->extra_right;
      if (x0 < -E) x0 = -E;
      if (x1 > 256 + E) x1 = 256 + E;
      for (int x = -E; x < 256 + E; x++) {
        const uint32_t want = (x >= x0 && x < x1) ? reference_pixel(p, x, y) : 0xDEADBEEF;
        if (row[x + E] != want) {
          ADD_FAILURE() << "scene " << k << " mode " << (p->bgmode & 7) << " bgmode " << std::hex
                        << (int)p->bgmode << " line " << std::dec << y << " x " << x << std::hex << " got "
                        << row[x + E] << " want " << want;
          return;
        }
      }
      checked++;
    }
  }
  EXPECT_EQ(checked, 960);
}

// Pins the renderer's output on the same random scenes, whole rows at a
// time, so that a change in the pixel resolver itself shows up too.
TEST(ppu, legacy_line_crc_regression) {
  FuzzFrame ff;
  Ppu* p = ff.p;
  uint32_t per_mode[8] = {};
  for (int k = 0; k < 240; k++) {
    LineFuzz f(0xC0DE0000u + (uint32_t)k);
    fuzz_scene(p, f, k, ff.alt_tiles.data());
    for (int n = 0; n < 4; n++) {
      const int y = 1 + (int)(f.rnd() % 224);
      const uint32_t* row = ff.draw(y);
      uint32_t crc[2] = {per_mode[k & 7], ppu_scene::crc32(row, ff.width * 4)};
      per_mode[k & 7] = ppu_scene::crc32(crc, sizeof crc);
    }
  }
  const uint32_t want[8] = {0xBBAFBB86, 0xA8BD86AF, 0x68EF9F82, 0xEFA8D3DA,
                             0x98F548A3, 0x26C15ADC, 0xC90E3BBE, 0xAA8AC21A};
  for (int m = 0; m < 8; m++) {
    printf("legacy line crc mode %d 0x%08X\n", m, per_mode[m]);
    EXPECT_EQ(per_mode[m], want[m]) << "mode " << m;
  }
}

}  // namespace
