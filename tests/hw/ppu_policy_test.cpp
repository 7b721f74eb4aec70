// Widescreen layer policies, bands and segment shaping. Lines are drawn
// through PpuDrawBackgrounds and every column is checked against the view
// column the rule says it shows; frame CRCs guard the composed picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>

#include "hw/ppu.h"
#include "ppu_scene.h"

namespace {

using Words = std::array<uint16_t, kPpuLineWidth>;

// Mode 1 with BG1 (4-bit) and BG3 (2-bit) on 64-column maps whose right
// halves differ from the left, so margins that continue the map never look
// like margins filled from the view.
struct Lines {
  Ppu* p;
  Lines() {
    p = ppu_init();
    ppu_reset(p);
    g_snes_ppu_dbg_layer_mask = 0xFF;
    g_ppu_margin_tile_hook = nullptr;
    p->bgmode = 1;
    p->tm = 0x01;
    p->bgsc[0] = 0x01;          // BG1 map at $0000, 64 columns
    p->bgsc[2] = 0x11;          // BG3 map at $1000, 64 columns
    p->bg_tile_adr[0] = 0x02;   // BG1 characters at $2000
    p->bg_tile_adr[1] = 0x04;   // BG3 characters at $4000
    for (int n = 0; n < 64; n++)
      for (int r = 0; r < 8; r++) {
        uint16_t w01 = 0, w23 = 0, w2 = 0;
        for (int k = 0; k < 8; k++) {
          const int c = 1 + (k + 8 * (n & 1)) % 15, c2 = 1 + (k + n) % 3, bit = 7 - k;
          w01 |= (uint16_t)(((c & 1) << bit) | (((c >> 1) & 1) << (8 + bit)));
          w23 |= (uint16_t)((((c >> 2) & 1) << bit) | (((c >> 3) & 1) << (8 + bit)));
          w2 |= (uint16_t)(((c2 & 1) << bit) | (((c2 >> 1) & 1) << (8 + bit)));
        }
        p->vram[0x2000 + n * 16 + r] = w01;
        p->vram[0x2000 + n * 16 + r + 8] = w23;
        p->vram[0x4000 + n * 8 + r] = w2;
      }
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) {
        p->vram[r * 32 + c] = (uint16_t)(c | (((c >> 1) & 7) << 10));
        p->vram[1024 + r * 32 + c] = (uint16_t)((32 + c) | ((((c >> 1) + 3) & 7) << 10));
        p->vram[0x1000 + r * 32 + c] = (uint16_t)((c & 15) | (((c >> 2) & 7) << 10));
        p->vram[0x1000 + 1024 + r * 32 + c] = (uint16_t)((16 + (c & 15)) | ((((c >> 2) + 5) & 7) << 10));
      }
  }
  ~Lines() { ppu_free(p); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  void margins(int left, int right, int space) {
    p->extra_space = (uint16_t)space;
    p->extra_left = (uint16_t)left;
    p->extra_right = (uint16_t)right;
  }
  Words draw(int y, int sub = 0) {
    for (auto& w : p->layer_line[sub]) w = kPpuEmptyWord;
    PpuDrawBackgrounds(p, y, sub);
    Words out;
    for (int i = 0; i < kPpuLineWidth; i++) out[(size_t)i] = p->layer_line[sub][i];
    return out;
  }
};

inline uint16_t at(const Words& w, int x) { return w[(size_t)(x + kPpuLineOrigin)]; }

// The view of a layer (columns 0..255) and its plain continuation into
// margins of `m` columns, both without any policy.
struct Refs {
  Words view, cont;
};
Refs refs(int layer_tm, int y, int m, uint16_t hscroll = 0, uint8_t bg3_widen = 1) {
  Lines a;
  a.p->tm = (uint8_t)layer_tm;
  a.p->hscroll[0] = a.p->hscroll[2] = hscroll;
  a.p->bg3_widen = bg3_widen;
  Refs r;
  r.view = a.draw(y);
  a.margins(m, m, m);
  r.cont = a.draw(y);
  return r;
}

// Column x shows view column src(x) (or nothing when src(x) < 0) for
// x = lo .. hi - 1.
void expect_columns(const Words& got, const Words& view, int lo, int hi, const std::function<int(int)>& src,
                    const char* what) {
  for (int x = lo; x < hi; x++) {
    const int s = src(x);
    const uint16_t want = s < 0 ? (uint16_t)kPpuEmptyWord : at(view, s);
    ASSERT_EQ(at(got, x), want) << what << " x " << x << " source " << s;
  }
}

}  // namespace

TEST(ppu_policy, defaults_continue_the_tilemap) {
  // All settings 0: every layer draws straight in and continues its map.
  const Refs r = refs(0x01, 20, 64);
  EXPECT_NE(at(r.cont, -1), at(r.view, 255)) << "the fixture must tell continuation from repeat";
  EXPECT_NE(at(r.cont, 256), at(r.view, 0));
  Lines t;
  t.margins(64, 64, 64);
  const Words got = t.draw(20);
  for (int x = -64; x < 320; x++) ASSERT_EQ(at(got, x), at(r.cont, x)) << x;
  EXPECT_EQ(at(got, -65), kPpuEmptyWord);
  EXPECT_EQ(at(got, 320), kPpuEmptyWord);
  for (int y : {1, 100, 224}) {
    EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, y), -1);
    EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, y), -1);
  }
}

TEST(ppu_policy, clamp_mask_and_bg3_widening_keep_layers_out_of_the_margins) {
  const Refs r1 = refs(0x01, 30, 64);
  auto view_only = [](int x) { return (x >= 0 && x < 256) ? x : -1; };
  struct Case {
    const char* name;
    std::function<void(Ppu*)> set;
    bool in_margins;
  } cases[] = {
      {"clamp bit", [](Ppu* p) { p->ws_layer_clamp = 0x01; }, false},
      {"clamp bit of another layer", [](Ppu* p) { p->ws_layer_clamp = 0x02; }, true},
      {"clamp band holds", [](Ppu* p) { p->clamp_band_first[0] = 30; p->clamp_band_last[0] = 31; }, false},
      {"clamp band ended", [](Ppu* p) { p->clamp_band_first[0] = 10; p->clamp_band_last[0] = 30; }, true},
      {"empty clamp band", [](Ppu* p) { p->clamp_band_first[0] = 30; p->clamp_band_last[0] = 30; }, true},
      {"layer mask without BG1", [](Ppu* p) { p->ws_layer_mask = 0x02; }, false},
      {"layer mask with BG1", [](Ppu* p) { p->ws_layer_mask = 0x03; }, true},
  };
  for (const Case& c : cases) {
    Lines t;
    t.margins(64, 64, 64);
    c.set(t.p);
    const Words got = t.draw(30);
    if (c.in_margins)
      for (int x = -64; x < 320; x++) ASSERT_EQ(at(got, x), at(r1.cont, x)) << c.name << " x " << x;
    else
      expect_columns(got, r1.view, -64, 320, view_only, c.name);
  }
  // BG3 reaches into the margins only from line bg3_widen on, never with 0.
  for (int widen : {0, 40})
    for (int y : {39, 40}) {
      Lines t;
      t.p->tm = 0x04;
      t.p->bg3_widen = (uint8_t)widen;
      t.margins(64, 64, 64);
      const Words got = t.draw(y);
      const Refs r3 = refs(0x04, y, 64);
      if (widen && y >= widen)
        for (int x = -64; x < 320; x++) ASSERT_EQ(at(got, x), at(r3.cont, x)) << widen << " " << y << " x " << x;
      else
        expect_columns(got, r3.view, -64, 320, view_only, "bg3 not widened");
    }
}

TEST(ppu_policy, mirror_and_repeat_fill_the_margins_from_the_view) {
  // extra_left = 3, extra_right = 5 within a 64-column space.
  const Refs r = refs(0x01, 50, 64);
  {
    Lines t;
    t.margins(3, 5, 64);
    t.p->ws_layer_mirror = 0x01;
    const Words got = t.draw(50);
    // x = -1, -2, -3 show view columns 1, 2, 3; x = 256.. show 254, 253 ...
    EXPECT_EQ(at(got, -1), at(r.view, 1));
    EXPECT_EQ(at(got, -2), at(r.view, 2));
    EXPECT_EQ(at(got, -3), at(r.view, 3));
    EXPECT_EQ(at(got, 256), at(r.view, 254));
    expect_columns(got, r.view, -64, 320, [](int x) {
      if (x < -3 || x >= 261) return -1;
      return x < 0 ? -x : (x < 256 ? x : 510 - x);
    }, "mirror");
  }
  {
    Lines t;
    t.margins(3, 5, 64);
    t.p->ws_layer_repeat = 0x01;
    const Words got = t.draw(50);
    EXPECT_EQ(at(got, -1), at(r.view, 255));
    EXPECT_EQ(at(got, -2), at(r.view, 254));
    EXPECT_EQ(at(got, -3), at(r.view, 253));
    expect_columns(got, r.view, -64, 320, [](int x) {
      if (x < -3 || x >= 261) return -1;
      return x < 0 ? x + 256 : (x < 256 ? x : x - 256);
    }, "repeat");
  }
  {
    // A repeat band fills the whole configured space on both sides, only
    // on its lines.
    Lines t;
    t.margins(3, 5, 64);
    t.p->repeat_band_first[0] = 50;
    t.p->repeat_band_last[0] = 51;
    const Words got = t.draw(50);
    expect_columns(got, r.view, -64, 320, [](int x) { return x < 0 ? x + 256 : (x < 256 ? x : x - 256); },
                   "repeat band");
    const Words after = t.draw(51);
    const Refs r51 = refs(0x01, 51, 64);
    for (int x = -3; x < 261; x++) ASSERT_EQ(at(after, x), at(r51.cont, x)) << x;
    EXPECT_EQ(at(after, -4), kPpuEmptyWord);
    EXPECT_EQ(at(after, 261), kPpuEmptyWord);
  }
  {
    // Mirroring a layer kept out of the margins: its mirrored sources
    // beyond the drawn view read the empty fill.
    Lines t;
    t.margins(272, 272, 272);
    t.p->ws_layer_mirror = 0x01;
    const Words got = t.draw(50);
    EXPECT_EQ(at(got, -255), at(r.view, 255));
    EXPECT_EQ(at(got, -256), kPpuEmptyWord);
    EXPECT_EQ(at(got, 510), at(r.view, 0));
    EXPECT_EQ(at(got, 511), kPpuEmptyWord);
    expect_columns(got, r.view, -272, 528, [](int x) {
      const int s = x < 0 ? -x : (x < 256 ? x : 510 - x);
      return (s >= 0 && s < 256) ? s : -1;
    }, "mirror wide");
  }
}

TEST(ppu_policy, stretch_spreads_the_view_over_the_whole_line) {
  const Refs r = refs(0x01, 60, 64);
  Lines t;
  t.margins(64, 64, 64);
  t.p->stretch_band_first[0] = 60;
  t.p->stretch_band_last[0] = 61;
  const Words got = t.draw(60);
  EXPECT_EQ(at(got, -64), at(r.view, 0));
  EXPECT_EQ(at(got, 319), at(r.view, 255));   // 256 x 383 / 384 = 255
  expect_columns(got, r.view, -64, 320, [](int x) { return 256 * (x + 64) / 384; }, "stretch");
  // Off the band the layer is drawn plainly.
  const Words off = t.draw(61);
  const Refs r61 = refs(0x01, 61, 64);
  for (int x = -64; x < 320; x++) ASSERT_EQ(at(off, x), at(r61.cont, x)) << x;
}

TEST(ppu_policy, elastic_segments_spread_source_ranges) {
  const Refs r = refs(0x01, 70, 64);
  Lines t;
  t.margins(64, 64, 64);
  const PpuElasticSegment seg[2] = {{0, 128, -64, 128}, {128, 256, 128, 320}};
  PpuSetWidescreenLayerElasticBandSlot(t.p, 2, 0, 70, 72, seg, 2);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 69), -1);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 70), 2);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 71), 2);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 1, 70), -1);
  const Words got = t.draw(70);
  EXPECT_EQ(at(got, -64), at(r.view, 0));
  EXPECT_EQ(at(got, 127), at(r.view, 127));
  expect_columns(got, r.view, -64, 320, [](int x) {
    if (x < 128) return (2 * (x + 64) + 1) * 128 / (2 * 192);
    return 128 + (2 * (x - 128) + 1) * 128 / (2 * 192);
  }, "elastic");
  // The first slot in force wins; a layer kept out of the margins has none.
  const PpuElasticSegment ident = {0, 256, 0, 256};
  PpuSetWidescreenLayerElasticBandSlot(t.p, 4, 0, 60, 80, &ident, 1);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 70), 2);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 75), 4);
  t.p->ws_layer_clamp = 1;
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 70), -1);
  t.p->ws_layer_clamp = 0;
  t.margins(0, 0, 64);
  EXPECT_EQ(PpuWidescreenLayerElasticBandAt(t.p, 0, 70), -1);
}

TEST(ppu_policy, world_mirror_reflects_at_the_world_edges) {
  // World columns 116..200 with hscroll 100: screen columns q = 16, r = 100.
  const Refs r = refs(0x01, 80, 64, 100);
  Lines t;
  t.p->hscroll[0] = 100;
  t.margins(64, 64, 64);
  PpuSetWidescreenLayerWorldMirrorBandSlot(t.p, 1, 0, 80, 90, 116, 200);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, 80), 1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, 90), -1);
  const Words got = t.draw(80);
  EXPECT_EQ(at(got, 15), at(r.cont, 16));
  EXPECT_EQ(at(got, 0), at(r.cont, 31));
  expect_columns(got, r.cont, -64, 320, [](int x) {
    const int v = x < 16 ? 31 - x : (x >= 100 ? 199 - x : x);
    return (v >= 16 && v < 100) ? v : -1;   // reflections outside the world stay empty
  }, "world mirror");
  // Slot 0 is taken first; an empty world range never holds.
  PpuSetWidescreenLayerWorldMirrorBand(t.p, 0, 70, 85, 200, 200);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, 80), 1);
  t.p->world_mirror_first[0][0] = 70;
  t.p->world_mirror_last[0][0] = 85;
  t.p->world_mirror_from[0][0] = 10;
  t.p->world_mirror_to[0][0] = 20;
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, 80), 0);
  t.p->world_mirror_to[0][0] = 10;
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(t.p, 0, 80), 1);
}

TEST(ppu_policy, bg3_hud_split_moves_the_hud_into_the_margins) {
  // E = 64, c1 = 48, c2 = 208, split on lines below 20.
  const Refs r = refs(0x04, 10, 64);
  Lines t;
  t.p->tm = 0x04;
  t.margins(64, 64, 64);
  t.p->hud_split = 20;
  t.p->hud_band_first = 48;
  t.p->hud_band_last = 208;
  auto split = [](int x) {
    if (x < -16) return x + 64;   // columns 0..47 at x = -64..-17
    if (x < 48) return -1;
    if (x < 208) return x;
    if (x < 272) return -1;
    return x - 64;                // columns 208..255 at x = 272..319
  };
  expect_columns(t.draw(10), r.view, -64, 320, split, "hud split");
  // Not below the split line; not with a window unless bit 7 is set.
  const Refs r20 = refs(0x04, 20, 64);
  auto view_only = [](int x) { return (x >= 0 && x < 256) ? x : -1; };
  expect_columns(t.draw(20), r20.view, -64, 320, view_only, "below split");
  t.p->tmw = 0x04;
  t.p->windowsel[1] = 0x02;   // BG3: window 1
  t.p->window[0] = 100;
  t.p->window[1] = 110;
  const Words windowed = t.draw(10);
  EXPECT_EQ(at(windowed, -64), kPpuEmptyWord);
  EXPECT_EQ(at(windowed, 105), kPpuEmptyWord);
  EXPECT_EQ(at(windowed, 10), at(r.view, 10));
  t.p->hud_split = 0x80 | 20;
  expect_columns(t.draw(10), r.view, -64, 320, split, "hud split always");
  // Without a configured margin space there is nothing to split into.
  t.p->tmw = 0;
  t.margins(0, 0, 0);
  expect_columns(t.draw(10), r.view, -64, 320, view_only, "no space");
}

TEST(ppu_policy, anchor_band_pins_view_edges_to_the_line_edges) {
  const Refs r = refs(0x01, 100, 64);
  auto anchored = [](int L, int R) {
    return [L, R](int x) {
      if (x < -L || x >= 256 + R) return -1;
      if (x < 48 - L) return x + L;
      if (x < 48) return -1;
      if (x < 208) return x;
      if (x < 208 + R) return -1;
      return x - R;
    };
  };
  {
    Lines t;
    t.margins(64, 64, 64);
    PpuSetWidescreenLayerAnchorBandSlot(t.p, 1, 0, 90, 110, 48, 208);
    expect_columns(t.draw(100), r.view, -64, 320, anchored(64, 64), "anchor");
    // An elastic slot in force on the line turns the anchor off.
    const PpuElasticSegment ident = {0, 256, 0, 256};
    PpuSetWidescreenLayerElasticBandSlot(t.p, 0, 0, 100, 101, &ident, 1);
    expect_columns(t.draw(100), r.view, -64, 320, [](int x) { return (x >= 0 && x < 256) ? x : -1; },
                   "anchor under elastic");
  }
  {
    // Uneven margins; with the HUD always visible the configured space is used.
    Lines t;
    t.margins(16, 40, 64);
    PpuSetWidescreenLayerAnchorBand(t.p, 0, 90, 110, 48, 208);
    expect_columns(t.draw(100), r.view, -64, 320, anchored(16, 40), "anchor uneven");
    t.p->hud_split = 0x80;
    expect_columns(t.draw(100), r.view, -64, 320, anchored(64, 64), "anchor hud");
  }
}

TEST(ppu_policy, margin_gap_splits_and_shifts_segments) {
  Lines t;
  t.margins(64, 64, 64);
  PpuWindows w = {{-64, 320, 0, 0, 0, 0, 0, 0}, 1, 0};
  int16_t sh[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  PpuApplyMarginGap(t.p, 0, &w, sh);
  EXPECT_EQ(w.count, 1);   // no gap set: unchanged
  t.p->margin_gap_a[0] = 16;
  t.p->margin_gap_b[0] = 8;
  PpuApplyMarginGap(t.p, 0, &w, sh);
  ASSERT_EQ(w.count, 3);
  EXPECT_EQ(w.edges[0], -64);
  EXPECT_EQ(w.edges[1], 0);
  EXPECT_EQ(w.edges[2], 256);
  EXPECT_EQ(w.edges[3], 320);
  EXPECT_EQ(sh[0], -16);
  EXPECT_EQ(sh[1], 0);
  EXPECT_EQ(sh[2], 8);
  // A split segment keeps its mask bit and shift; the others move up.
  PpuWindows m = {{-64, -10, 100, 300, 320, 0, 0, 0}, 4, 0x0A};
  int16_t ms[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  PpuApplyMarginGap(t.p, 0, &m, ms);
  // Cut at 0: [-10, 100) becomes [-10, 0) and [0, 100), both masked; cut
  // at 256: [100, 300) becomes [100, 256) and [256, 300), both drawn.
  ASSERT_EQ(m.count, 6);
  const int16_t want_edges[7] = {-64, -10, 0, 100, 256, 300, 320};
  for (int i = 0; i < 7; i++) EXPECT_EQ(m.edges[i], want_edges[i]) << i;
  EXPECT_EQ(m.mask, 0x26);
  const int16_t want_shifts[6] = {1 - 16, 2 - 16, 2, 3, 3 + 8, 4 + 8};
  for (int i = 0; i < 6; i++) EXPECT_EQ(ms[i], want_shifts[i]) << i;
  // No margins: nothing happens.
  t.margins(0, 0, 64);
  PpuWindows z = {{0, 256, 0, 0, 0, 0, 0, 0}, 1, 0};
  int16_t zs[8] = {};
  PpuApplyMarginGap(t.p, 0, &z, zs);
  EXPECT_EQ(z.count, 1);

  // Drawn: the left margin shows the content 16 columns further left, the
  // right margin 8 further right.
  t.margins(64, 64, 64);
  const Words got = t.draw(110);
  Lines wide;
  wide.margins(272, 272, 272);
  const Words cont = wide.draw(110);
  for (int x = -64; x < 320; x++) {
    const int s = x < 0 ? x - 16 : (x < 256 ? x : x + 8);
    ASSERT_EQ(at(got, x), at(cont, s)) << x;
  }
}

// Composed frames with every policy active on some band, per layer.
TEST(ppu_policy, frame_crc_regression) {
  struct Case {
    const char* name;
    uint8_t bgmode;
    uint32_t want;
  } cases[] = {
      {"mode1-all-policies", 0x09, 0x34B6D1A5},
      {"mode0-all-policies", 0x00, 0x061A4617},
  };
  for (const Case& c : cases) {
    ppu_scene::Scene t;
    uint32_t seed = 4242;
    auto rnd = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (int i = 0; i < 32768; i++) t.p->vram[i] = (uint16_t)rnd();
    for (int i = 0; i < 256; i++) t.p->cgram[i] = (uint16_t)(rnd() & 0x7FFF);
    t.hide_sprites();
    t.p->bgmode = c.bgmode;
    for (int n = 0; n < 4; n++) {
      t.p->bgsc[n] = (uint8_t)(0x10 * n + 1);
      t.p->hscroll[n] = (uint16_t)(31 * n + 7);
      t.p->vscroll[n] = (uint16_t)(17 * n + 3);
    }
    t.p->bg_tile_adr[0] = 0x54;
    t.p->bg_tile_adr[1] = 0x76;
    t.p->tm = 0x0F;
    PpuSetExtraSpace(t.p, 64);
    PpuSetWidescreenBg3Widen(t.p, 30);
    PpuSetWidescreenLayerClampBand(t.p, 1, 1, 20);
    PpuSetWidescreenLayerRepeatBand(t.p, 0, 20, 40);
    PpuSetWidescreenLayerStretchBand(t.p, 1, 40, 60);
    PpuSetWidescreenLayerWorldMirrorBand(t.p, 0, 60, 80, 40, 300);
    const PpuElasticSegment seg[3] = {{0, 64, -64, 64}, {64, 192, 64, 192}, {192, 256, 192, 320}};
    PpuSetWidescreenLayerElasticBandSlot(t.p, 3, 1, 80, 100, seg, 3);
    PpuSetWidescreenLayerAnchorBand(t.p, 0, 100, 120, 32, 224);
    PpuSetWidescreenLayerMarginGap(t.p, 1, 24, 40);
    PpuSetWidescreenHudSplit(t.p, 16, 64, 192);
    PpuSetWidescreenLayerMirror(t.p, 0x08);
    t.p->ws_layer_repeat = 0;
    PpuSetWidescreenLayerRepeatBand(t.p, 2, 150, 170);
    t.draw(kPpuRenderPerLine);
    EXPECT_TRUE(t.guards_intact()) << c.name;
    const uint32_t got = t.frame_crc();
    printf("frame crc %-20s 0x%08X\n", c.name, got);
    EXPECT_EQ(got, c.want) << c.name;
  }
}
