// Window segment lists: each layer draws a line as a few horizontal segments,
// each drawn or masked, spanning the widened line -left .. 255 + right.
#include "hw/ppu.h"

namespace {

// Splits a scanline into segments held as a sorted list of edges: segment i runs from edges[i] up
// to but not including edges[i + 1], and bit i of mask says whether the windows cover it.
// PpuWindows_CalcWithExtra starts with one segment of the layer's full width, cuts it at the
// window borders, then builds one bit set per window and joins the two. Whether a background layer
// gets margins is decided by ppu_ws_layer_margin_eligible, whose line bands include their first
// line and exclude their last.
inline bool in_band(uint8_t first, uint8_t last, int y) { return first <= y && y < last; }

// Margin extents of a layer for the offered widths.
void layer_extents(const Ppu* ppu, int layer, int y, int left, int right, int* L, int* R) {
  // Sprites and the colour window, numbered 4 and up, take the offered margins without the
  // per-layer checks.
  if (layer >= 4) {
    *L = left;
    *R = right;
    return;
  }
  if (ppu_ws_layer_margin_eligible(ppu, layer, y)) {
    *L = left;
    *R = right;
  } else {
    *L = 0;
    *R = 0;
  }
}

// Inserts v into the sorted edge list unless present or beyond the last edge.
void insert_edge(PpuWindows* w, int v) {
  int n = w->count + 1;
  if (v > w->edges[n - 1]) return;
  int i = 0;
  while (i < n && w->edges[i] < v) i++;
  if (i < n && w->edges[i] == v) return;
  if (n >= 8) return;
  for (int j = n; j > i; j--) w->edges[j] = w->edges[j - 1];
  w->edges[i] = (int16_t)v;
  w->count++;
}

// Bits of the segments lying between the edges equal to lo and hi.
uint8_t span_mask(const PpuWindows* w, int lo, int hi) {
  uint8_t m = 0;
  for (int i = 0; i < w->count; i++)
    if (w->edges[i] >= lo && w->edges[i + 1] <= hi) m |= (uint8_t)(1 << i);
  return m;
}

}  // namespace

bool ppu_ws_layer_margin_eligible(const Ppu* ppu, int n, int y) {
  if (ppu->ws_layer_mask != 0 && !(ppu->ws_layer_mask & (1 << n))) return false;
  uint8_t bit = (uint8_t)(1 << n);
  if ((ppu->ws_layer_clamp | ppu->ws_layer_mirror | ppu->ws_layer_repeat) & bit) return false;
  if (in_band(ppu->clamp_band_first[n], ppu->clamp_band_last[n], y)) return false;
  if (in_band(ppu->repeat_band_first[n], ppu->repeat_band_last[n], y)) return false;
  if (in_band(ppu->stretch_band_first[n], ppu->stretch_band_last[n], y)) return false;
  // A bg3_widen of 0 keeps layer 2 out of the margins; otherwise it is the first line allowed in.
  if (n == 2 && (ppu->bg3_widen == 0 || y < ppu->bg3_widen)) return false;
  return true;
}

void PpuWindows_Clear(PpuWindows* out, const Ppu* ppu, int layer, int y) {
  int L, R;
  layer_extents(ppu, layer, y, ppu->extra_left, ppu->extra_right, &L, &R);
  out->edges[0] = (int16_t)-L;
  out->edges[1] = (int16_t)(256 + R);
  out->count = 1;
  out->mask = 0;
}

void PpuWindows_CalcWithExtra(PpuWindows* out, const Ppu* ppu, int layer, int y, int left, int right) {
  int L, R;
  layer_extents(ppu, layer, y, left, right, &L, &R);
  out->edges[0] = (int16_t)-L;
  out->edges[1] = (int16_t)(256 + R);
  out->count = 1;
  out->mask = 0;

  int w1l = ppu->window[0], w1r = ppu->window[1], w2l = ppu->window[2], w2r = ppu->window[3];
  if (L || R) {
    // A window touching the screen edge reaches on through the margin.
    if (w1l == 0) w1l = -L;
    if (w2l == 0) w2l = -L;
    if (w1r == 255) w1r = 255 + R;
    if (w2r == 255) w2r = 255 + R;
  }
  if (ppu->window_expansion & (1 << layer)) {
    // Tests the raw registers so that an empty window, left beyond right, is not widened into a
    // real one. With 40 offered on each side, 100..150 becomes 60..190.
    if ((ppu->window_expansion_mode & 1) && ppu->window[0] <= ppu->window[1]) {
      w1l = w1l - left > -L ? w1l - left : -L;
      w1r = w1r + right < 255 + R ? w1r + right : 255 + R;
    }
    if ((ppu->window_expansion_mode & 2) && ppu->window[2] <= ppu->window[3]) {
      w2l = w2l - left > -L ? w2l - left : -L;
      w2r = w2r + right < 255 + R ? w2r + right : 255 + R;
    }
  }

  uint32_t sel = (uint32_t)ppu->windowsel[0] | ((uint32_t)ppu->windowsel[1] << 8) |
                 ((uint32_t)ppu->windowsel[2] << 16) | ((uint32_t)ppu->windowsel[3] << 24);
  unsigned nib = (sel >> (4 * layer)) & 0xF;
  bool w1_on = nib & 2, w2_on = nib & 8;
  // An empty window cuts no edges but stays enabled, so its inverted form covers the whole line.
  bool w1_part = w1_on && w1l <= w1r;
  bool w2_part = w2_on && w2l <= w2r;

  // With no margins, a window of 50..99 turns edges 0, 256 into 0, 50, 100, 256, and span_mask
  // then sets bit 1.
  if (w1_part) {
    if (w1l > out->edges[0]) {
      out->edges[2] = out->edges[1];
      out->edges[1] = (int16_t)w1l;
      out->count = 2;
    }
    if (w1r + 1 < 256 + R) {
      int last = out->count;
      out->edges[last + 1] = out->edges[last];
      out->edges[last] = (int16_t)(w1r + 1);
      out->count++;
    }
  }
  if (w2_part) {
    insert_edge(out, w2l);
    insert_edge(out, w2r + 1);
  }

  uint8_t m1 = w1_part ? span_mask(out, w1l, w1r + 1) : 0;
  // The complement also sets bits at and above count, which stand for no segment.
  if ((nib & 3) == 3) m1 = (uint8_t)~m1;
  uint8_t m2 = w2_part ? span_mask(out, w2l, w2r + 1) : 0;
  if ((nib & 0xC) == 0xC) m2 = (uint8_t)~m2;

  // A disabled window has an empty mask, so OR leaves the other one unchanged, where AND would
  // lose it.
  if (!(w1_on && w2_on)) {
    out->mask = m1 | m2;
  } else {
    unsigned log = (unsigned)ppu->wbgobjlog[0] | ((unsigned)ppu->wbgobjlog[1] << 8);
    switch ((log >> (2 * layer)) & 3) {
      case 0: out->mask = m1 | m2; break;
      case 1: out->mask = m1 & m2; break;
      case 2: out->mask = m1 ^ m2; break;
      default: out->mask = (uint8_t)~(m1 ^ m2); break;
    }
  }
}
