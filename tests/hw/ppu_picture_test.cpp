// Whole frames through the scanline compositor: colour math, the colour
// window, brightness, forced blank, margins, extra objects and the host
// buffer guard; frame CRCs guard the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "hw/ppu.h"
#include "ppu_scene.h"

using ppu_scene::bgr;
using ppu_scene::rgb;
using ppu_scene::Scene;

namespace {

constexpr uint32_t kPerLine = kPpuRenderPerLine;

// Mode 1: BG1 (map $0000, characters at $1000) solid colour 1 everywhere;
// BG2 (map $0400, characters at $2000) colour 1 of palette 1 on columns
// 0-127, transparent on the right.
struct MathScene : Scene {
  MathScene() {
    hide_sprites();
    p->bgmode = 1;
    p->bgsc[0] = 0x00;
    p->bgsc[1] = 0x04;
    p->bg_tile_adr[0] = 0x21;
    char_bpp(4, 0x1000, 0, [](int, int) { return 1; });
    char_bpp(4, 0x2000, 1, [](int, int) { return 1; });
    fill_map(0x0000, [](int, int) { return (uint16_t)0; });
    fill_map(0x0400, [](int, int c) { return (uint16_t)(c < 16 ? (1 | (1 << 10)) : 0); });
    p->cgram[0] = bgr(0, 0, 0);
    p->cgram[1] = bgr(20, 10, 5);
    p->cgram[17] = bgr(8, 16, 31);
    p->fixed_color = bgr(3, 3, 3);
    p->tm = 0x01;
    p->ts = 0x02;
  }
};

TEST(ppu, compose_colour_math_cases) {
  struct Case {
    const char* name;
    uint8_t cgwsel, cgadsub, wobjsel;
    int x;
    uint32_t want;
  } cases[] = {
      {"add sub", 0x02, 0x01, 0, 40, rgb(28, 26, 31)},
      {"add sub, sub backdrop takes fixed", 0x02, 0x01, 0, 200, rgb(23, 13, 8)},
      {"half add", 0x02, 0x41, 0, 40, rgb(14, 13, 18)},
      {"half add over sub backdrop: fixed, no halving", 0x02, 0x41, 0, 200, rgb(23, 13, 8)},
      {"subtract clamps at 0", 0x02, 0x81, 0, 40, rgb(12, 0, 0)},
      {"subtract fixed", 0x02, 0x81, 0, 200, rgb(17, 7, 2)},
      {"half subtract", 0x02, 0xC1, 0, 40, rgb(6, 0, 0)},
      {"fixed colour, half", 0x00, 0x41, 0, 40, rgb(11, 6, 4)},
      {"fixed colour add", 0x00, 0x01, 0, 200, rgb(23, 13, 8)},
      {"BG1 not enabled", 0x02, 0x02, 0, 40, rgb(20, 10, 5)},
      {"backdrop enable does not touch BG1", 0x02, 0x20, 0, 40, rgb(20, 10, 5)},
      {"math inside window only: outside", 0x12, 0x01, 0x20, 32, rgb(20, 10, 5)},
      {"math inside window only: inside", 0x12, 0x01, 0x20, 100, rgb(28, 26, 31)},
      {"math outside window only: inside", 0x22, 0x01, 0x20, 100, rgb(20, 10, 5)},
      {"math never", 0x32, 0x01, 0x20, 100, rgb(20, 10, 5)},
      {"clip outside window: outside", 0x42, 0x01, 0x20, 32, rgb(8, 16, 31)},
      {"clip outside window: outside, fixed", 0x42, 0x01, 0x20, 200, rgb(3, 3, 3)},
      {"clip outside window: inside", 0x42, 0x01, 0x20, 100, rgb(28, 26, 31)},
      {"clip inside window: inside", 0x82, 0x01, 0x20, 100, rgb(8, 16, 31)},
      {"clip always, no math", 0xC0, 0x00, 0x00, 100, 0},
      {"inverted colour window", 0x12, 0x01, 0x30, 32, rgb(28, 26, 31)},
  };
  for (const Case& c : cases) {
    MathScene t;
    t.p->cgwsel = c.cgwsel;
    t.p->cgadsub = c.cgadsub;
    t.p->windowsel[2] = c.wobjsel;
    t.p->window[0] = 64;
    t.p->window[1] = 191;
    t.draw(kPerLine);
    for (int y : {1, 100, 224}) EXPECT_EQ(t.at(c.x, y), c.want) << c.name << " line " << y;
  }
}

TEST(ppu, compose_sprite_palettes_and_blending) {
  MathScene t;
  t.char_bpp(4, 0x4000, 0, [](int, int) { return 2; });
  t.p->obsel = 2;  // sprite characters at $4000
  t.sprite(0, 50, 20, 0, 0x30 | (1 << 1));  // palette 1: never blended
  t.sprite(1, 70, 20, 0, 0x30 | (5 << 1));  // palette 5: blended
  t.p->cgram[128 + 16 + 2] = bgr(10, 10, 10);
  t.p->cgram[128 + 80 + 2] = bgr(1, 2, 3);
  t.p->tm = 0x11;
  t.p->cgwsel = 0x00;
  t.p->cgadsub = 0x11;  // BG1 and sprites add the fixed colour
  t.draw(kPerLine);
  EXPECT_EQ(t.at(52, 22), rgb(10, 10, 10));
  EXPECT_EQ(t.at(72, 22), rgb(4, 5, 6));
  EXPECT_EQ(t.at(60, 22), rgb(23, 13, 8));
}

TEST(ppu, compose_brightness_tables_and_levels) {
  // Every brightness: each table entry against its formula, and a pixel.
  for (unsigned b = 0; b < 16; b++) {
    MathScene t;
    t.p->inidisp = (uint8_t)b;
    t.p->cgram[1] = bgr(31, 1, 16);
    t.draw(kPerLine);
    for (unsigned c = 0; c < 63; c++) {
      const unsigned cc = c < 32 ? c : 31;
      const unsigned e = (cc << 3) | (cc >> 2);
      ASSERT_EQ(t.p->bright_add[c], (e * b * 4370) >> 16) << "brightness " << b << " entry " << c;
      ASSERT_EQ(t.p->bright_add[c], e * b / 15) << "brightness " << b << " entry " << c;
    }
    for (unsigned i = 0; i < 64; i++) ASSERT_EQ(t.p->bright_half[i], t.p->bright_add[i >> 1]);
    const uint32_t want = ((255u * b / 15) << 16) | ((8u * b / 15) << 8) | (132u * b / 15);
    EXPECT_EQ(t.at(10, 50), want) << "brightness " << b;
  }
}

TEST(ppu, compose_forced_blank_clears_the_whole_wide_row) {
  MathScene t;
  t.margins(64);
  t.p->inidisp = 0x8F;
  t.sprite(0, 10, 10, 0, 0x30);
  t.draw(kPerLine);
  for (int y = 1; y <= 224; y++)
    for (int x = -64; x < 320; x++) ASSERT_EQ(t.at(x, y), 0u) << x << "," << y;
  EXPECT_TRUE(t.guards_intact());
  EXPECT_EQ(t.p->line_has_objects, 0);
}

TEST(ppu, compose_frame_start_and_line_stamp) {
  MathScene t;
  t.p->time_over = t.p->range_over = 1;
  const uint8_t odd = t.p->frame_odd;
  std::vector<uint32_t> buf(256 * 224, 0x12345678);
  PpuBeginDrawing(t.p, buf.data(), 256 * 4, kPerLine);
  ppu_runLine(t.p, 0);
  EXPECT_EQ(t.p->frame_odd, odd ^ 1);
  EXPECT_EQ(t.p->time_over, 0);
  EXPECT_EQ(t.p->range_over, 0);
  for (uint32_t v : buf) ASSERT_EQ(v, 0x12345678u);
  ppu_runLine(t.p, 7);
  uint32_t frame = 0;
  uint16_t line = 0;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(line, 8);
  EXPECT_EQ(buf[6 * 256], rgb(20, 10, 5));
}

// A map whose 32 columns each carry their own colour (index = column + 1),
// so a pixel tells which map column it came from.
struct StripeScene : Scene {
  StripeScene() {
    hide_sprites();
    p->bgmode = 1;
    p->bg_tile_adr[0] = 0x01;
    for (int n = 0; n < 15; n++) char_bpp(4, 0x1000, n, [n](int, int) { return n + 1; });
    fill_map(0, [](int, int c) { return (uint16_t)((c % 15) | ((c / 15) << 10)); });
    for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(i * 0x0421 & 0x7FFF);
    p->tm = 0x11;
  }
};

TEST(ppu, compose_margins_zero_and_full) {
  for (int m : {0, 272}) {
    StripeScene t;
    t.margins(m);
    t.p->obsel = 2;
    t.char_bpp(4, 0x4000, 0, [](int, int) { return 7; });
    t.p->cgram[128 + 7] = bgr(31, 31, 0);
    t.sprite(0, 300, 100, 0, 0x30);
    t.draw(kPerLine);
    EXPECT_EQ(t.width, (size_t)(256 + 2 * m));
    EXPECT_TRUE(t.guards_intact());
    // The 32-column map repeats every 256 columns into the margins.
    if (m) {
      EXPECT_EQ(t.at(-272, 5), t.at(240, 5));
      EXPECT_EQ(t.at(-16, 5), t.at(240, 5));
      EXPECT_EQ(t.at(527, 5), t.at(15, 5));
      EXPECT_NE(t.at(527, 5), t.at(16, 5));
      // The sprite at X9 = 300 shows in the right margin.
      EXPECT_EQ(t.at(300, 101), rgb(31, 31, 0));
    } else {
      EXPECT_NE(t.at(255, 101), rgb(31, 31, 0));
    }
    for (int x = 0; x < 256; x += 8) {
      const int idx = (x / 8) % 15 + 1 + 16 * ((x / 8) / 15);
      const uint16_t c = t.p->cgram[idx];
      ASSERT_EQ(t.at(x, 60), rgb(c & 31, (c >> 5) & 31, (c >> 10) & 31)) << "margin " << m << " x " << x;
    }
  }
}

TEST(ppu, compose_extra_object_joins_sprites_at_its_priority) {
  StripeScene t;
  t.margins(64);
  // Left half of the map high priority, right half low.
  t.fill_map(0, [](int, int c) { return (uint16_t)(1 | (c < 16 ? 0x2000 : 0)); });
  t.p->cgram[2] = bgr(0, 31, 0);
  std::vector<uint16_t> pic(32 * 16, (uint16_t)(0x8000 | bgr(31, 0, 0)));
  pic[0] = 0;  // one transparent pixel at the top left
  PpuExtraObject objs[2] = {};
  objs[0] = {120, 50, 32, 16, 32, 2, 0, 5, 1, pic.data()};    // BG1 low from column 128 on
  objs[1] = {-40, 60, 32, 16, 32, 2, 0, 5, 1, pic.data()};    // in the left margin
  PpuSetExtraObjects(t.p, objs, 2);
  t.p->obsel = 2;
  t.char_bpp(4, 0x4000, 0, [](int, int) { return 3; });
  t.p->cgram[128 + 3] = bgr(0, 0, 31);
  t.sprite(5, 136, 55, 0, 0x20);  // priority 2, sprite 5: in front of order 5
  t.sprite(6, 144, 55, 0, 0x20);  // sprite 6: behind order 5
  t.draw(kPerLine);
  const uint32_t red = rgb(31, 0, 0), blue = rgb(0, 0, 31), green = rgb(0, 31, 0);
  EXPECT_EQ(t.at(120, 51), green) << "transparent object pixel shows BG1 behind";
  EXPECT_EQ(t.at(121, 52), green) << "BG1 high priority stays in front";
  EXPECT_EQ(t.at(130, 52), red) << "object over BG1 low priority";
  EXPECT_EQ(t.at(138, 57), blue) << "sprite 5 in front of an object of order 5";
  EXPECT_EQ(t.at(146, 57), red) << "object of order 5 in front of sprite 6";
  EXPECT_EQ(t.at(-30, 65), red) << "object in the margin";
  EXPECT_EQ(t.at(-30, 80), t.at(226, 80)) << "below the object the map shows";
  // Key 0 or a stride below the width skips the object.
  objs[0].key = 0;
  objs[1].stride = 16;
  t.draw(kPerLine);
  EXPECT_EQ(t.at(130, 52), t.at(130, 40));
  EXPECT_EQ(t.at(-30, 65), t.at(226, 65));
  EXPECT_EQ(t.at(146, 57), blue) << "sprite 6 shows without the object";
  PpuSetExtraObjects(t.p, nullptr, 5);
  EXPECT_EQ(t.p->extra_object_count, 0u);
}

TEST(ppu, compose_extra_objects_depth_keys) {
  // Same order: the smaller key is in front whatever the array order.
  uint16_t a = 0x8000 | 1, b = 0x8000 | 2;
  PpuExtraObject objs[2] = {{0, 0, 1, 1, 1, 1, 1, 3, 9, &a}, {0, 0, 1, 1, 1, 1, 1, 3, 4, &b}};
  uint16_t words[4], colours[4];
  uint64_t keys[4];
  for (auto& k : keys) k = ~0ull;
  for (auto& w : words) w = kPpuEmptyWord;
  EXPECT_EQ(PpuComposeExtraObjects(objs, 2, 0, -2, 4, 0, words, colours, keys), 1);
  EXPECT_EQ(colours[2], b);
  EXPECT_EQ(words[2], 0x4000 | 0x2480 | 0x0040);
  EXPECT_EQ(keys[2], (3ull << 32) | 4);
  // With rotation starting at sprite 3 the order counts from there.
  for (auto& k : keys) k = ~0ull;
  PpuComposeExtraObjects(objs, 2, 0, -2, 4, 3, words, colours, keys);
  EXPECT_EQ(keys[2], 4ull);
  // An object left of the buffer is clipped to it.
  uint16_t wide[400];
  for (auto& px : wide) px = 0x8000 | 7;
  PpuExtraObject far{-300, 0, 400, 1, 400, 0, 0, 0, 1, wide};
  for (auto& k : keys) k = ~0ull;
  EXPECT_EQ(PpuComposeExtraObjects(&far, 1, 0, -272, 4, 0, words, colours, keys), 1);
  EXPECT_EQ(words[0], 0x2480 | 0x0200);
}

TEST(ppu, compose_host_buffer_guard) {
  // Rows wider than the pitch: nothing is written, for both renderers.
  for (uint32_t flags : {kPerLine, 0u}) {
    StripeScene t;
    t.margins(64);
    t.draw(flags, /*pitch_px=*/256);
    for (uint32_t v : t.frame) ASSERT_EQ(v, Scene::kSentinel) << "flags " << flags;
  }
  // Fewer rows than lines: the rows that exist are drawn, nothing past them.
  for (uint32_t flags : {kPerLine, 0u}) {
    StripeScene t;
    t.margins(16);
    t.draw(flags, 0, 100);
    EXPECT_TRUE(t.guards_intact());
    EXPECT_NE(t.at(0, 100), Scene::kSentinel);
  }
  // No buffer bound: lines run without drawing.
  StripeScene t;
  PpuBeginDrawing(t.p, nullptr, 1024, kPerLine);
  for (int y = 0; y <= 224; y++) ppu_runLine(t.p, y);
  EXPECT_EQ(PpuOutputRowBytes(t.p), 1024u);
}

// A busy mode-1 scene: three layers of pseudo-random tiles, 128 sprites,
// colour math with the sub screen and a colour window.
void busy_scene(Scene& t, int margin) {
  uint32_t seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 32768; i++) t.p->vram[i] = (uint16_t)rnd();
  for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)(rnd() & 0x7FFF);
  t.p->bgmode = 0x09;
  t.p->bgsc[0] = 0x01;
  t.p->bgsc[1] = 0x11;
  t.p->bgsc[2] = 0x22;
  t.p->bg_tile_adr[0] = 0x32;
  t.p->bg_tile_adr[1] = 0x04;
  t.p->obsel = 0x62;
  for (int n = 0; n < 3; n++) {
    t.p->hscroll[n] = (uint16_t)(13 + 50 * n);
    t.p->vscroll[n] = (uint16_t)(7 + 30 * n);
  }
  for (int s = 0; s < 128; s++) t.sprite(s, (int)(rnd() % 512), (int)(rnd() % 224), (int)(rnd() & 0xFF), (int)(rnd() & 0xFE), rnd() & 1);
  t.p->bg3_widen = 1;
  t.margins(margin);
  t.p->tm = 0x13;
  t.p->ts = 0x16;
  t.p->cgwsel = 0x12;
  t.p->cgadsub = 0x53;
  t.p->windowsel[2] = 0x20;
  t.p->window[0] = 40;
  t.p->window[1] = 200;
  t.p->fixed_color = bgr(4, 8, 12);
}

TEST(ppu, compose_frame_crc_regression) {
  struct Case {
    const char* name;
    int margin;
    uint32_t flags;
    uint32_t want;
  } cases[] = {
      {"busy", 0, kPerLine, 0x9290F481},
      {"busy-wide64", 64, kPerLine, 0x32E70227},
      {"busy-wide272", 272, kPerLine, 0xA893A8A2},
      {"busy-unlimited", 0, kPerLine | kPpuRenderNoSpriteLimits, 0x950F9997},
      {"busy-legacy", 0, 0, 0x9290F481},
      {"busy-legacy-wide64", 64, 0, 0x32E70227},
  };
  for (const Case& c : cases) {
    Scene t;
    busy_scene(t, c.margin);
    t.draw(c.flags);
    EXPECT_TRUE(t.guards_intact());
    const uint32_t got = t.frame_crc();
    printf("frame crc %-20s 0x%08X\n", c.name, got);
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace

// A rotated and scaled Mode-7 plane drawn into an HD surface: every
// sub-pixel (j, k) of column x on line y shows the plane at screen position
// (x + j / scale, y + k / scale), transformed in exact arithmetic (the
// ordinary renderer draws host row y - 1 with y, so sub-pixel (0, 0) is the
// ordinary pixel). The plane's pixels all differ from their neighbours, so a
// sample taken one sub-pixel off shows.
TEST(ppu, compose_mode7_hd_surface_samples_sub_pixels) {
  struct Case {
    const char* what;
    uint8_t m7sel;
    int16_t ma, mb, mc, md;
    uint32_t scale;
    int margin;
  };
  const Case cases[] = {
      {"rotated and shrunk, wrapping", 0x00, 150, -90, 90, 150, 2, 0},
      {"rotated, magnified, clipped to transparent", 0x80, 64, -128, 128, 64, 4, 0},
      {"clipped to character 0, both mirrors, margins", 0xC3, 192, -64, 64, 192, 3, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene t;
    t.hide_sprites();
    t.margins(c.margin);
    t.p->bgmode = 7;
    t.p->tm = 0x01;
    t.p->m7sel = c.m7sel;
    const int16_t cx = 128, cy = 112, ho = 300, vo = -40;
    const int16_t m[8] = {c.ma, c.mb, c.mc, c.md, cx, cy, ho, (int16_t)(vo & 0x1FFF)};
    for (int i = 0; i < 8; i++) t.p->m7matrix[i] = m[i];
    // Tile map in the low bytes, character pixels in the high bytes.
    for (uint32_t w = 0; w < 0x8000; w++)
      t.p->vram[w] = (uint16_t)(((w * 7 + (w >> 7) * 3) & 0xFF) | (((w * 13 + 1) & 0xFF) << 8));
    for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)i;  // every index its own colour
    const uint32_t scale = c.scale, width = 256 + 2 * (uint32_t)c.margin, stride = width * scale * 4;
    std::vector<uint32_t> hd((size_t)stride / 4 * 224 * scale, 0xDEADBEEF);
    ASSERT_TRUE(PpuBindMode7HdSurface(t.p, hd.data(), hd.size() * 4, stride, width, 224, scale));
    t.draw(kPerLine);

    auto expected = [&](double sx, double sy) {
      const double xs = (c.m7sel & 1) ? 255 - sx : sx, ys = (c.m7sel & 2) ? 255 - sy : sy;
      const double dx = ho - cx, dy = vo - cy;
      const long p = (long)std::floor(cx + (c.ma * (dx + xs) + c.mb * (dy + ys)) / 256);
      const long q = (long)std::floor(cy + (c.mc * (dx + xs) + c.md * (dy + ys)) / 256);
      int index;
      if ((c.m7sel & 0x80) && (p < 0 || p > 1023 || q < 0 || q > 1023)) {
        index = (c.m7sel & 0x40) ? t.p->vram[(q & 7) * 8 + (p & 7)] >> 8 : 0;
      } else {
        const int tile = t.p->vram[((q & 1023) >> 3) * 128 + ((p & 1023) >> 3)] & 0xFF;
        index = t.p->vram[tile * 64 + (q & 7) * 8 + (p & 7)] >> 8;
      }
      return rgb(index & 31, index >> 5, 0);  // index 0: the backdrop, CGRAM 0
    };
    for (int y = 1; y <= 224; y++)
      for (uint32_t k = 0; k < scale; k++) {
        const uint32_t* row = &hd[((size_t)(y - 1) * scale + k) * (stride / 4)];
        for (int x = -c.margin; x < 256 + c.margin; x++)
          for (uint32_t j = 0; j < scale; j++) {
            const uint32_t got = row[(size_t)(x + c.margin) * scale + j];
            ASSERT_EQ(got, expected(x + (double)j / scale, y + (double)k / scale))
                << "x " << x << " j " << j << " y " << y << " k " << k;
            // The ordinary renderer rounds matrix products down to 1/4 pixel;
            // with entries that are multiples of 64 it has nothing to round.
            if (j == 0 && k == 0 && !((c.ma | c.mb | c.mc | c.md) & 63)) {
              ASSERT_EQ(got, t.at(x, y)) << "x " << x << " y " << y;
            }
          }
      }
    EXPECT_TRUE(t.guards_intact());
  }
}

// Lines the sub-pixel sampler does not take (here: not mode 7, and EXTBG on)
// repeat the finished row's pixels across and down.
TEST(ppu, compose_mode7_hd_surface_repeats_other_lines) {
  for (int variant = 0; variant < 2; variant++) {
    SCOPED_TRACE(variant);
    MathScene t;
    if (variant == 1) {
      t.p->bgmode = 7;
      t.p->setini = 0x40;
      t.p->m7matrix[0] = t.p->m7matrix[3] = 0x100;
      for (uint32_t w = 0; w < 0x8000; w++) t.p->vram[w] = (uint16_t)(((w * 13 + 1) & 0xFF) << 8);
    }
    const uint32_t scale = 2, stride = 256 * scale * 4;
    std::vector<uint32_t> hd((size_t)stride / 4 * 224 * scale, 0xDEADBEEF);
    ASSERT_TRUE(PpuBindMode7HdSurface(t.p, hd.data(), hd.size() * 4, stride, 256, 224, scale));
    t.draw(kPerLine);
    for (int y = 1; y <= 224; y++)
      for (uint32_t k = 0; k < scale; k++)
        for (int x = 0; x < 256; x++)
          for (uint32_t j = 0; j < scale; j++)
            ASSERT_EQ(hd[((size_t)(y - 1) * scale + k) * (stride / 4) + (size_t)x * scale + j], t.at(x, y))
                << x << "," << y;
  }
}
