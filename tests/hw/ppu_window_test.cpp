// Window segment lists for every combination of the two windows.
#include <gtest/gtest.h>

#include <vector>

#include "hw/ppu.h"

namespace {

// The destructor frees the instance even when a failed ASSERT returns from the test early.
struct WinFixture {
  Ppu* ppu;
  WinFixture() {
    ppu = ppu_init();
    ppu_reset(ppu);
  }
  ~WinFixture() { ppu_free(ppu); }
};

// A list of count segments has count + 1 edges, so the closing edge takes part in the comparison.
std::vector<int> edges_of(const PpuWindows& w) { return std::vector<int>(w.edges, w.edges + w.count + 1); }

// Segment i runs from edges[i] up to but not including edges[i + 1], and bit i of mask tells
// whether it is masked. A column that no segment holds is reported as a failure instead of passing
// as unmasked.
bool masked_at(const PpuWindows& w, int x) {
  for (int i = 0; i < w.count; i++)
    if (w.edges[i] <= x && x < w.edges[i + 1]) return (w.mask >> i) & 1;
  ADD_FAILURE() << "x=" << x << " outside the segment list";
  return false;
}

}  // namespace

TEST(ppu, windows_documented_cases) {
  WinFixture f;
  Ppu* p = f.ppu;
  PpuWindows w;
  // Window 1 = 16..239 on BG1, enabled, not inverted.
  p->windowsel[0] = 0x02;
  p->window[0] = 16;
  p->window[1] = 239;
  // The right position belongs to the window, so 239 becomes the edge 240. Mask bit 1 is the
  // middle segment, columns 16 to 239.
  PpuWindows_CalcWithExtra(&w, p, 0, 100, 0, 0);
  EXPECT_EQ(edges_of(w), (std::vector<int>{0, 16, 240, 256}));
  EXPECT_EQ(w.mask & 7, 0b010);
  // The outer edges move to 0 - 64 and 256 + 64, while 16 and 240 stay, because neither side of
  // the window touches the screen border.
  PpuWindows_CalcWithExtra(&w, p, 0, 100, 64, 64);
  EXPECT_EQ(edges_of(w), (std::vector<int>{-64, 16, 240, 320}));
  EXPECT_EQ(w.mask & 7, 0b010);

  // A full-width window reaches through the margins.
  p->window[0] = 0;
  p->window[1] = 255;
  PpuWindows_CalcWithExtra(&w, p, 0, 100, 64, 64);
  EXPECT_EQ(edges_of(w), (std::vector<int>{-64, 320}));
  EXPECT_EQ(w.mask & 1, 1);
  // BG3 without widening is not margin-eligible: no margins at all.
  p->windowsel[1] = 0x02;
  PpuWindows_CalcWithExtra(&w, p, 2, 100, 64, 64);
  EXPECT_EQ(edges_of(w), (std::vector<int>{0, 256}));
  EXPECT_EQ(w.mask & 1, 1);
  p->extra_left = p->extra_right = 64;
  PpuWindows_Clear(&w, p, 2, 100);
  EXPECT_EQ(edges_of(w), (std::vector<int>{0, 256}));
  p->bg3_widen = 40;
  PpuWindows_Clear(&w, p, 2, 39);
  EXPECT_EQ(edges_of(w), (std::vector<int>{0, 256}));
  PpuWindows_Clear(&w, p, 2, 40);
  EXPECT_EQ(edges_of(w), (std::vector<int>{-64, 320}));

  // Two windows and the logic.
  p->windowsel[0] = 0x0A;
  p->window[0] = 10;
  p->window[1] = 19;
  p->window[2] = 15;
  p->window[3] = 29;
  // The five segments are outside, window 1 alone, both, window 2 alone, outside. OR sets bits 1
  // to 3, AND bit 2, XOR bits 1 and 3, and XNOR the complement, which 0x1F cuts to the five bits
  // in use.
  const uint8_t want[4] = {0b01110, 0b00100, 0b01010, static_cast<uint8_t>(~0b01010)};
  for (int logic = 0; logic < 4; logic++) {
    p->wbgobjlog[0] = (uint8_t)logic;
    PpuWindows_CalcWithExtra(&w, p, 0, 100, 0, 0);
    EXPECT_EQ(edges_of(w), (std::vector<int>{0, 10, 15, 20, 30, 256}));
    EXPECT_EQ(w.mask & 0x1F, want[logic] & 0x1F) << "logic " << logic;
  }

  // An inverted window whose right edge lies left of its left edge masks all.
  p->windowsel[0] = 0x03;
  p->window[0] = 200;
  p->window[1] = 100;
  PpuWindows_CalcWithExtra(&w, p, 0, 100, 0, 0);
  for (int x = 0; x < 256; x++) EXPECT_TRUE(masked_at(w, x));

  // OBJ and the colour window take the offered widths as they are.
  p->extra_left = 40;
  p->extra_right = 24;
  PpuWindows_Clear(&w, p, 4, 100);
  EXPECT_EQ(edges_of(w), (std::vector<int>{-40, 280}));
  EXPECT_EQ(w.mask & 1, 0);
}

TEST(ppu, windows_margin_eligibility) {
  WinFixture f;
  Ppu* p = f.ppu;
  PpuWindows w;
  p->extra_left = p->extra_right = 32;
  struct Case {
    const char* what;
    void (*set)(Ppu*);
    bool margins;
  } cases[] = {
      {"default", [](Ppu*) {}, true},
      {"mask without the layer", [](Ppu* q) { q->ws_layer_mask = 0x02; }, false},
      {"mask with the layer", [](Ppu* q) { q->ws_layer_mask = 0x01; }, true},
      {"clamp", [](Ppu* q) { q->ws_layer_clamp = 0x01; }, false},
      {"mirror", [](Ppu* q) { q->ws_layer_mirror = 0x01; }, false},
      {"repeat", [](Ppu* q) { q->ws_layer_repeat = 0x01; }, false},
      {"clamp band in force", [](Ppu* q) { q->clamp_band_first[0] = 50; q->clamp_band_last[0] = 101; }, false},
      {"clamp band ended", [](Ppu* q) { q->clamp_band_first[0] = 50; q->clamp_band_last[0] = 100; }, true},
      {"stretch band", [](Ppu* q) { q->stretch_band_first[0] = 100; q->stretch_band_last[0] = 120; }, false},
      {"repeat band", [](Ppu* q) { q->repeat_band_first[0] = 0; q->repeat_band_last[0] = 200; }, false},
  };
  for (const Case& c : cases) {
    // Restoring the whole struct keeps one case out of the next. Otherwise ws_layer_mask = 0x02
    // would still refuse margins in the cases after it.
    Ppu saved = *p;
    c.set(p);
    PpuWindows_Clear(&w, p, 0, 100);
    EXPECT_EQ(edges_of(w), c.margins ? (std::vector<int>{-32, 288}) : (std::vector<int>{0, 256})) << c.what;
    *p = saved;
  }
}

// Every combination of enables, inversions and logic, over window positions
// that touch, overlap, nest, sit apart or are empty, with and without
// margins, checked column by column against the rule itself.
TEST(ppu, windows_every_combination_matches_per_column_rule) {
  WinFixture f;
  Ppu* p = f.ppu;
  struct Pos {
    int l1, r1, l2, r2;
  } positions[] = {{10, 19, 15, 29}, {0, 255, 100, 120}, {0, 50, 200, 255}, {30, 40, 30, 40},
                   {60, 50, 10, 20}, {5, 5, 6, 6},       {100, 200, 0, 0},  {0, 0, 255, 255},
                   {20, 200, 50, 60}, {128, 127, 255, 0}};
  int checked = 0;
  for (int margin : {0, 48}) {
    for (const Pos& pos : positions) {
      for (int nib = 0; nib < 16; nib++) {
        for (int logic = 0; logic < 4; logic++) {
          // Layer 2 is left out because without widening it gets no margins, which would break the
          // outer edge checks below.
          for (int layer : {0, 1, 4, 5}) {
            Ppu* q = p;
            q->windowsel[0] = q->windowsel[1] = q->windowsel[2] = 0;
            // One windowsel byte serves two layers with four bits apiece, so layer 5 uses the high
            // nibble of windowsel[2]. Its logic goes to bits 2 and 3 of wbgobjlog[1].
            q->windowsel[layer / 2] = (uint8_t)(nib << (4 * (layer & 1)));
            q->wbgobjlog[0] = q->wbgobjlog[1] = 0;
            q->wbgobjlog[layer / 4] = (uint8_t)(logic << (2 * (layer & 3)));
            q->window[0] = (uint8_t)pos.l1;
            q->window[1] = (uint8_t)pos.r1;
            q->window[2] = (uint8_t)pos.l2;
            q->window[3] = (uint8_t)pos.r2;
            PpuWindows w;
            PpuWindows_CalcWithExtra(&w, q, layer, 100, margin, margin);
            // Two windows add at most four inner edges, which makes five segments the upper limit.
            ASSERT_GE(w.count, 1);
            ASSERT_LE(w.count, 5);
            ASSERT_EQ(w.edges[0], -margin);
            ASSERT_EQ(w.edges[w.count], 256 + margin);
            for (int i = 0; i < w.count; i++) ASSERT_LT(w.edges[i], w.edges[i + 1]);
            // A side at 0 or 255 reaches through the margin: with margin 48, the window 0..50
            // covers -48..50. A reversed pair such as 60..50 holds no column.
            auto inside = [&](int l, int r, int x) {
              if (margin) {
                if (l == 0) l = -margin;
                if (r == 255) r = 255 + margin;
              }
              return l <= x && x <= r;
            };
            const bool en1 = nib & 2, inv1 = nib & 1, en2 = nib & 8, inv2 = nib & 4;
            for (int x = -margin; x < 256 + margin; x++) {
              // Inversion flips the inside test, but a disabled window masks nothing even with its
              // inversion bit set.
              bool a = en1 && (inside(pos.l1, pos.r1, x) != inv1);
              bool b = en2 && (inside(pos.l2, pos.r2, x) != inv2);
              bool want;
              if (!(en1 && en2))
                want = a || b;
              else
                want = logic == 0 ? (a || b) : logic == 1 ? (a && b) : logic == 2 ? (a != b) : (a == b);
              ASSERT_EQ(masked_at(w, x), want) << "x=" << x << " nib=" << nib << " logic=" << logic
                                                << " layer=" << layer << " margin=" << margin << " win=" << pos.l1
                                                << ".." << pos.r1 << "," << pos.l2 << ".." << pos.r2;
            }
            checked++;
          }
        }
      }
    }
  }
  // The total is 5120 and shows that no loop ran short.
  EXPECT_EQ(checked, 2 * 10 * 16 * 4 * 4);
}

TEST(ppu, windows_expansion_widens_into_margins) {
  WinFixture f;
  Ppu* p = f.ppu;
  // Both nibbles enable window 1, so layers 0 and 1 differ only in the expansion bit.
  p->windowsel[0] = 0x22;
  p->window[0] = 16;
  p->window[1] = 239;
  p->window_expansion = 0x01;
  p->window_expansion_mode = 0x01;
  PpuWindows w;
  PpuWindows_CalcWithExtra(&w, p, 0, 100, 32, 32);
  // 16 - 32 = -16 and 239 + 32 = 271 (within 255 + 32).
  EXPECT_EQ(edges_of(w), (std::vector<int>{-32, -16, 272, 288}));
  EXPECT_EQ(w.mask & 7, 0b010);
  // Not on a layer without the expansion bit.
  PpuWindows_CalcWithExtra(&w, p, 1, 100, 32, 32);
  EXPECT_EQ(edges_of(w), (std::vector<int>{-32, 16, 240, 288}));
}
