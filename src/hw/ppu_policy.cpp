// Widescreen layer policies: which layers reach into the side margins, how
// the policy front ends fill the margins from the view instead (repeat,
// mirror, stretch, world mirror, elastic bands), and the segment shaping
// steps that move parts of a layer line sideways (HUD split, anchor band,
// margin gap).
#include <cstring>

#include "hw/ppu.h"
#include "hw/ppu_internal.h"

namespace {

inline bool in_band(uint8_t first, uint8_t last, int y) { return first <= y && y < last; }

inline int clamp_margin(int v) { return v < (int)kPpuMaxMargin ? v : (int)kPpuMaxMargin; }

inline bool layer_enabled(const Ppu* ppu, int layer, int sub) {
  return ((sub ? ppu->ts : ppu->tm) & g_snes_ppu_dbg_layer_mask & (1 << layer)) != 0;
}

// Keep-the-larger rule of the margin fills.
inline void offer(uint16_t* dst, uint16_t w) { *dst = w > *dst ? w : *dst; }

// The same over a run of columns, reading the source forward or backward
// (simple loops the compiler turns into vector code).
inline void offer_run(uint16_t* dst, const uint16_t* src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[i] > dst[i] ? src[i] : dst[i];
}
inline void offer_run_reversed(uint16_t* dst, const uint16_t* src_last, int n) {
  for (int i = 0; i < n; i++) dst[i] = src_last[-i] > dst[i] ? src_last[-i] : dst[i];
}
inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }

inline int world_slot(const Ppu* ppu, int layer, int y) {
  for (int s = 0; s < 2; s++)
    if (in_band(ppu->world_mirror_first[s][layer], ppu->world_mirror_last[s][layer], y) &&
        ppu->world_mirror_from[s][layer] < ppu->world_mirror_to[s][layer])
      return s;
  return -1;
}

inline int elastic_slot(const Ppu* ppu, int layer, int y) {
  for (int s = 0; s < 6; s++)
    if (ppu->elastic_count[s][layer] && in_band(ppu->elastic_first[s][layer], ppu->elastic_last[s][layer], y))
      return s;
  return -1;
}

// Both slots need margins on this line and a layer allowed into them.
inline bool policies_possible(const Ppu* ppu, int layer, int y) {
  return (ppu->extra_left || ppu->extra_right) && ppu_ws_layer_margin_eligible(ppu, layer, y);
}

// The renderer a layer line would get without any policy.
void draw_layer(Ppu* ppu, uint16_t* line, int y, int sub, int layer, int bpp, uint16_t hi, uint16_t lo, int mosaic) {
  if (ppu->bgmode & (0x10 << layer)) {
    PpuDrawBackgroundBig(ppu, line, y, sub, layer, bpp, hi, lo, mosaic);
  } else if (bpp == 2) {
    if (mosaic)
      PpuDrawBackground_2bpp_mosaic(ppu, line, y, sub, layer, hi, lo);
    else
      PpuDrawBackground_2bpp(ppu, line, y, sub, layer, hi, lo);
  } else {
    if (mosaic)
      PpuDrawBackground_4bpp_mosaic(ppu, line, y, sub, layer, hi, lo);
    else
      PpuDrawBackground_4bpp(ppu, line, y, sub, layer, hi, lo);
  }
}

// Elastic band: each segment spreads source columns [s0, s1) over the
// destination columns [d0, d1), sampling at the destination pixel centres.
void fill_elastic(const Ppu* ppu, int layer, int slot, const uint16_t* scratch, uint16_t* line, int L, int R) {
  int count = ppu->elastic_count[slot][layer];
  if (count > 8) count = 8;
  for (int k = 0; k < count; k++) {
    const PpuElasticSegment& seg = ppu->elastic_segments[slot][layer][k];
    const int s0 = seg.src_first, s1 = seg.src_end, d0 = seg.dst_first, d1 = seg.dst_end;
    if (s1 <= s0 || d1 <= d0) continue;
    const int xa = d0 > -L ? d0 : -L;
    const int xb = d1 < 256 + R ? d1 : 256 + R;
    if (xa >= xb) continue;
    if (s1 - s0 == d1 - d0) {
      // Equal widths: a plain move by s0 - d0 columns.
      const int lo = imax(xa, d0 - s0), hi = imin(xb, 256 + d0 - s0);
      if (lo < hi) offer_run(line + kPpuLineOrigin + lo, scratch + kPpuLineOrigin + lo + s0 - d0, hi - lo);
      continue;
    }
    // src = s0 + ((2 (x - d0) + 1) (s1 - s0)) / (2 (d1 - d0)), stepped
    // exactly without a division per column.
    const int64_t den = 2 * (int64_t)(d1 - d0);
    const int64_t num = (2 * (int64_t)(xa - d0) + 1) * (int64_t)(s1 - s0);
    int64_t q = num / den, r = num % den;
    const int64_t step = 2 * (int64_t)(s1 - s0);
    const int64_t sq = step / den, sr = step % den;
    for (int x = xa; x < xb; x++) {
      const int64_t src = s0 + q;
      if (src >= 0 && src <= 255) offer(&line[x + kPpuLineOrigin], scratch[src + kPpuLineOrigin]);
      q += sq;
      r += sr;
      if (r >= den) {
        r -= den;
        q++;
      }
    }
  }
}

// World mirror: the world's edges, seen on screen, reflect what lies inside
// them into what lies beyond.
void fill_world(const Ppu* ppu, int layer, int slot, const uint16_t* scratch, uint16_t* line, int L, int R) {
  const int q = (int)ppu->world_mirror_from[slot][layer] - (int)ppu->hscroll[layer];
  const int r = (int)ppu->world_mirror_to[slot][layer] - (int)ppu->hscroll[layer];
  const int lo = -L, hi = 256 + R;
  const uint16_t* s = scratch + kPpuLineOrigin;
  uint16_t* d = line + kPpuLineOrigin;
  // Inside the world columns show themselves.
  int a = imax(q, lo), b = imin(r, hi);
  if (a < b) offer_run(d + a, s + a, b - a);
  // Left of it x shows v = 2q - 1 - x, kept where v lies in the world and
  // on the line.
  a = imax(lo, imax(2 * q - r, 2 * q - hi));
  b = imin(imin(q, hi), 2 * q - lo);
  if (a < b) offer_run_reversed(d + a, s + (2 * q - 1 - a), b - a);
  // Right of it x shows v = 2r - 1 - x.
  a = imax(imax(r, lo), 2 * r - hi);
  b = imin(hi, imin(2 * r - q, 2 * r - lo));
  if (a < b) offer_run_reversed(d + a, s + (2 * r - 1 - a), b - a);
}

// Stretch: the 256 view columns spread over the whole widened line.
void fill_stretch(int E, const uint16_t* scratch, uint16_t* line) {
  const int n = 2 * E + 256;
  // src = 256 i / n; as n >= 256 the source advances by at most one.
  int src = 0, rem = 0;
  for (int i = 0; i < n; i++) {
    offer(&line[i - E + kPpuLineOrigin], scratch[src + kPpuLineOrigin]);
    rem += 256;
    if (rem >= n) {
      rem -= n;
      src++;
    }
  }
}

// Repeat or mirror the view into the margins.
void fill_repeat_mirror(bool repeat, int left, int right, const uint16_t* scratch, uint16_t* line) {
  const uint16_t* s = scratch + kPpuLineOrigin;
  uint16_t* d = line + kPpuLineOrigin;
  offer_run(d, s, 256);
  if (repeat) {
    offer_run(d - left, s + 256 - left, left);
    offer_run(d + 256, s, right);
  } else {
    // Mirroring reflects about the edge column without doubling it.
    offer_run_reversed(d - left, s + left, left);
    offer_run_reversed(d + 256, s + 254, right);
  }
}

void draw_policy(Ppu* ppu, uint16_t* line, int y, int sub, int layer, int bpp, uint16_t hi, uint16_t lo, int mosaic) {
  const uint8_t bit = (uint8_t)(1u << layer);
  const bool repeat_band = in_band(ppu->repeat_band_first[layer], ppu->repeat_band_last[layer], y);
  const bool stretch_band = in_band(ppu->stretch_band_first[layer], ppu->stretch_band_last[layer], y);
  int world = -1, elastic = -1;
  if (policies_possible(ppu, layer, y)) {
    world = world_slot(ppu, layer, y);
    elastic = elastic_slot(ppu, layer, y);
  }
  if (world < 0 && elastic < 0 && !repeat_band && !stretch_band &&
      !((ppu->ws_layer_mirror | ppu->ws_layer_repeat) & bit)) {
    draw_layer(ppu, line, y, sub, layer, bpp, hi, lo, mosaic);
    return;
  }
  // A disabled layer would leave the scratch empty and change nothing.
  if (!layer_enabled(ppu, layer, sub)) return;

  const int E = clamp_margin(ppu->extra_space);
  const int L = clamp_margin(ppu->extra_left), R = clamp_margin(ppu->extra_right);
  // The scratch is filled over every column a renderer or a fill may touch.
  int F = E > L ? E : L;
  F = F > R ? F : R;
  uint16_t scratch[kPpuLineWidth];
  {
    const int a = (kPpuLineOrigin - F) & ~3;
    int b = (kPpuLineOrigin + 256 + F + 3) & ~3;
    if (b > kPpuLineWidth) b = kPpuLineWidth;
    const uint64_t four = 0x0500050005000500ull;
    for (int i = a; i < b; i += 4) memcpy(scratch + i, &four, sizeof four);
  }
  draw_layer(ppu, scratch, y, sub, layer, bpp, hi, lo, mosaic);

  if (elastic >= 0) {
    fill_elastic(ppu, layer, elastic, scratch, line, L, R);
  } else if (world >= 0) {
    fill_world(ppu, layer, world, scratch, line, L, R);
  } else if (stretch_band) {
    fill_stretch(E, scratch, line);
  } else {
    const bool repeat = repeat_band || (ppu->ws_layer_repeat & bit);
    const int left = repeat_band ? E : L;
    const int right = repeat_band ? E : R;
    fill_repeat_mirror(repeat, left, right, scratch, line);
  }
}

// Five segments: view columns 0..c1-1 moved left by L into the left margin,
// c1..c2-1 in place, c2..255 moved right by R; the two gaps undrawn.
void five_segments(PpuWindows* w, int16_t* shifts, int L, int R, int c1, int c2) {
  w->edges[0] = (int16_t)-L;
  w->edges[1] = (int16_t)(c1 - L);
  w->edges[2] = (int16_t)c1;
  w->edges[3] = (int16_t)c2;
  w->edges[4] = (int16_t)(c2 + R);
  w->edges[5] = (int16_t)(256 + R);
  w->count = 5;
  w->mask = 0x0A;
  shifts[0] = (int16_t)L;
  shifts[1] = 0;
  shifts[2] = 0;
  shifts[3] = 0;
  shifts[4] = (int16_t)-R;
}

inline bool single_open_segment(const PpuWindows* w) { return w->count == 1 && !(w->mask & 1); }

// Band columns come from unchecked settings; keep them on the view so the
// shaped segments stay inside the line buffer.
inline int clamp_view(int c) { return c < 0 ? 0 : (c > 256 ? 256 : c); }

// Cuts segment i at x, the new right part taking over its shift and mask bit.
void split_segment(PpuWindows* w, int16_t* shifts, int i, int x) {
  if (w->count >= 7) return;
  const int n = w->count;
  for (int j = n + 1; j > i + 1; j--) w->edges[j] = w->edges[j - 1];
  w->edges[i + 1] = (int16_t)x;
  for (int j = n; j > i + 1; j--) shifts[j] = shifts[j - 1];
  shifts[i + 1] = shifts[i];
  const unsigned low = w->mask & ((1u << (i + 1)) - 1u);
  w->mask = (uint8_t)(low | (((unsigned)w->mask >> i) << (i + 1)));
  w->count++;
}

}  // namespace

int PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int y) {
  if (!ppu || layer < 0 || layer > 3 || !policies_possible(ppu, layer, y)) return -1;
  return world_slot(ppu, layer, y);
}

int PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int y) {
  if (!ppu || layer < 0 || layer > 3 || !policies_possible(ppu, layer, y)) return -1;
  return elastic_slot(ppu, layer, y);
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo,
                                   int mosaic) {
  draw_policy(ppu, line, y, sub, layer, 2, hi, lo, mosaic);
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo,
                                   int mosaic) {
  draw_policy(ppu, line, y, sub, layer, 4, hi, lo, mosaic);
}

bool ppu_policy_hud_split(const Ppu* ppu, int y, PpuWindows* w, int16_t* shifts) {
  const uint8_t h = ppu->hud_split;
  if (y >= (h & 0x7F)) return false;
  const int E = clamp_margin(ppu->extra_space);
  if (!E) return false;
  if (!(h & 0x80) && !single_open_segment(w)) return false;
  five_segments(w, shifts, E, E, clamp_view(ppu->hud_band_first), clamp_view(ppu->hud_band_last));
  return true;
}

bool ppu_policy_anchor_band(const Ppu* ppu, int layer, int y, PpuWindows* w, int16_t* shifts) {
  if (!single_open_segment(w)) return false;
  int slot;
  if (in_band(ppu->anchor_band_first[0][layer], ppu->anchor_band_last[0][layer], y))
    slot = 0;
  else if (in_band(ppu->anchor_band_first[1][layer], ppu->anchor_band_last[1][layer], y))
    slot = 1;
  else
    return false;
  const int c1 = ppu->anchor_band_src_first[slot][layer], c2 = ppu->anchor_band_src_last[slot][layer];
  if (c1 == 0 || c1 >= c2) return false;
  const int E = clamp_margin(ppu->extra_space);
  int L, R;
  if ((ppu->hud_split & 0x80) && E) {
    L = R = E;
  } else {
    L = clamp_margin(ppu->extra_left);
    R = clamp_margin(ppu->extra_right);
  }
  if (!L && !R) return false;
  if (PpuWidescreenLayerElasticBandAt(ppu, layer, y) >= 0) return false;
  five_segments(w, shifts, L, R, clamp_view(c1), clamp_view(c2));
  return true;
}

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* w, int16_t* shifts) {
  if (!ppu || layer < 0 || layer > 3) return;
  const int ga = ppu->margin_gap_a[layer], gb = ppu->margin_gap_b[layer];
  if (!ga && !gb) return;
  if (!ppu->extra_left && !ppu->extra_right) return;
  for (int i = 0; i < w->count; i++)
    if (w->edges[i] < 0 && 0 < w->edges[i + 1]) {
      split_segment(w, shifts, i, 0);
      break;
    }
  for (int i = 0; i < w->count; i++)
    if (w->edges[i] <= 255 && w->edges[i + 1] >= 257) {
      split_segment(w, shifts, i, 256);
      break;
    }
  for (int i = 0; i < w->count; i++) {
    if (w->edges[i + 1] <= 0)
      shifts[i] = (int16_t)(shifts[i] - ga);
    else if (w->edges[i] >= 256)
      shifts[i] = (int16_t)(shifts[i] + gb);
  }
}
