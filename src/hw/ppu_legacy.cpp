// The whole-line renderer: every output pixel is resolved on its own by
// walking the mode's (layer, priority) slots from front to back.
#include "hw/ppu.h"
#include "hw/ppu_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kModes = 10;
constexpr int kSprites = 4;

// Slots, front to back; unused entries hold layer 5, priority 5.
constexpr uint8_t kLayerCount[kModes] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
constexpr uint8_t kLayers[kModes][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3},  // 0
    {4, 0, 1, 4, 0, 1, 4, 2, 4, 2, 5, 5},  // 1
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},  // 2
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},  // 3
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},  // 4
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},  // 5
    {4, 0, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5},  // 6
    {4, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5, 5},  // 7
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2, 5, 5},  // 8: mode 1 with BG3 in front
    {4, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5, 5},  // 9: mode 7 with EXTBG
};
constexpr uint8_t kPriorities[kModes][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0},
    {3, 1, 1, 2, 0, 0, 1, 1, 0, 0, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5},
    {3, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5, 5},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0, 5, 5},
    {3, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5, 5},
};
// Bits per pixel of BG1-BG4; 5 = no such layer, 7 = EXTBG.
constexpr uint8_t kDepths[kModes][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

inline int mode_index(const Ppu* ppu) {
  const int mode = ppu->bgmode & 7;
  if (mode == 1 && (ppu->bgmode & 8)) return 8;
  if (mode == 7 && (ppu->setini & 0x40)) return 9;
  return mode;
}

inline const uint16_t* tiles(const Ppu* ppu) { return ppu->tile_source ? ppu->tile_source : ppu->vram; }

// Inside test of one layer's window at column x (inclusive edges, no margin
// widening); layer 5 is the colour window.
bool inside_window(const Ppu* ppu, int layer, int x) {
  const uint32_t sel = (uint32_t)ppu->windowsel[0] | ((uint32_t)ppu->windowsel[1] << 8) |
                       ((uint32_t)ppu->windowsel[2] << 16) | ((uint32_t)ppu->windowsel[3] << 24);
  const unsigned nib = (sel >> (4 * layer)) & 0xF;
  const bool on1 = nib & 2, on2 = nib & 8;
  if (!on1 && !on2) return false;
  const bool in1 = (ppu->window[0] <= x && x <= ppu->window[1]) != ((nib & 1) != 0);
  const bool in2 = (ppu->window[2] <= x && x <= ppu->window[3]) != ((nib & 4) != 0);
  if (on1 && !on2) return in1;
  if (on2 && !on1) return in2;
  const unsigned log = (unsigned)ppu->wbgobjlog[0] | ((unsigned)ppu->wbgobjlog[1] << 8);
  switch ((log >> (2 * layer)) & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

inline int sext13(int16_t v) { return ((int)(v & 0x1FFF) ^ 0x1000) - 0x1000; }
inline int clip10(int d) { return d >= 0 ? (d & 0x3FF) : (d & 0x3FF) - 1024; }

// Remainder with the sign of the dividend (C's %).
inline int mosaic_floor(int v, int s) { return v - v % s; }

// The column a layer samples under an anchor band on this line, or
// INT_MIN-like -100000 for the undrawn gaps; x itself when no band applies.
constexpr int kGap = -100000;

// The anchor band of one layer on one line, resolved once.
struct Anchor {
  bool on;
  int c1, c2, left, right;
};

Anchor anchor_for(const Ppu* ppu, int layer, int y) {
  int slot = -1;
  if (ppu->anchor_band_first[0][layer] <= y && y < ppu->anchor_band_last[0][layer])
    slot = 0;
  else if (ppu->anchor_band_first[1][layer] <= y && y < ppu->anchor_band_last[1][layer])
    slot = 1;
  if (slot < 0) return Anchor{false, 0, 0, 0, 0};
  const int c1 = ppu->anchor_band_src_first[slot][layer], c2 = ppu->anchor_band_src_last[slot][layer];
  if (c1 == 0 || c1 >= c2) return Anchor{false, 0, 0, 0, 0};
  return Anchor{true, c1, c2, ppu->extra_left, ppu->extra_right};
}

inline int anchor_map(const Anchor& a, int x) {
  if (!a.on) return x;
  if (x < a.c1 - a.left) return x + a.left;
  if (x < a.c1) return kGap;
  if (x < a.c2) return x;
  if (x < a.c2 + a.right) return kGap;
  return x - a.right;
}

int anchored_x(const Ppu* ppu, int layer, int x, int y) { return anchor_map(anchor_for(ppu, layer, y), x); }

// Word address of map cell (col, row) (0-63 each) of a layer whose screen
// register is `sc`.
inline uint32_t map_address(uint8_t sc, int col, int row) {
  uint32_t a = ((uint32_t)(sc & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
  if ((col & 32) && (sc & 1)) a += 1024;
  if ((row & 32) && (sc & 2)) a += (sc & 1) ? 2048 : 1024;
  return a;
}

// Mode 7: the plane's colour at screen column xm (after mosaic) of the line
// whose start m7_start_x/y holds; 0 = no pixel.
inline unsigned m7_colour(const Ppu* ppu, const uint16_t* src, int xm) {
  const int xx = (ppu->m7sel & 1) ? 255 - xm : xm;
  return ppu_m7_plane_colour(src, (ppu->m7matrix[0] * xx + ppu->m7_start_x) >> 8,
                             (ppu->m7matrix[2] * xx + ppu->m7_start_y) >> 8, ppu->m7sel & 0x80, ppu->m7sel & 0x40);
}

// Offset-per-tile: the BG3 map entry for column c (>= 1) at vertical
// position vv.
inline uint16_t opt_entry(const Ppu* ppu, const uint16_t* src, int c, int vv) {
  const int sh = (ppu->bgmode & 0x40) ? 4 : 3;
  const int hh = ppu->hscroll[2] + 8 * c - 8;
  return src[map_address(ppu->bgsc[2], (hh >> sh) & 63, (vv >> sh) & 63) & 0x7FFF];
}

// Colour (0 = none) of BG layer L at column x of line y for slot priority p;
// *pal gets the tile's palette bits.
unsigned bg_colour(const Ppu* ppu, int L, int prio, int x, int y, int mode, int depth, bool main_screen,
                   int* pal) {
  const uint16_t* src = tiles(ppu);
  *pal = 0;
  const bool mosaic_on = ((ppu->mosaic >> L) & 1) && (ppu->mosaic >> 4);
  int xm = x, ym = y;
  if (mosaic_on) {
    const int s = (ppu->mosaic >> 4) + 1;
    xm = mosaic_floor(x, s);
    ym = y - (y - ppu->mosaic_start_line) % s;
  }
  if (mode == 7) {
    unsigned colour = m7_colour(ppu, src, xm);
    if (depth == 7) {
      if (((colour >> 7) & 1) != (unsigned)(prio == 1)) return 0;
      colour &= 0x7F;
    }
    return colour;
  }
  const bool hires = mode == 5 || mode == 6;
  int h = xm + ppu->hscroll[L];
  int vscroll = ppu->vscroll[L];
  if (hires) h = (main_screen && !mosaic_on) ? 2 * h + 1 : 2 * h;
  // Offset-per-tile: BG3's map moves columns of BG1/BG2.
  if (mode == 2 || mode == 4 || mode == 6) {
    const int hs = ppu->hscroll[L];
    const int c = (h - (mode == 6 ? ((2 * hs) & 0xFFF0) : (hs & ~7))) >> (mode == 6 ? 4 : 3);
    if (c >= 1) {
      const uint16_t valid = (uint16_t)(0x2000 << L);
      const uint16_t e1 = opt_entry(ppu, src, c, ppu->vscroll[2]);
      auto apply_h = [&](uint16_t e) {
        h = mode == 6 ? ((16 * c + 2 * (e & 0x3F8)) | (h & 15)) : ((8 * c + (e & 0x3F8)) | (h & 7));
      };
      if (mode == 4) {
        if (e1 & valid) {
          if (e1 & 0x8000)
            vscroll = e1;
          else
            apply_h(e1);
        }
      } else {
        const uint16_t e2 = opt_entry(ppu, src, c, ppu->vscroll[2] + 8);
        if (e1 & valid) apply_h(e1);
        if (e2 & valid) vscroll = e2;
      }
    }
  }
  int v = ym + vscroll;
  if (hires && (ppu->setini & 1)) v = (ppu->frame_odd == 0 && !mosaic_on) ? 2 * v + 1 : 2 * v;
  h &= 0x3FF;
  v &= 0x3FF;
  const bool tall = ppu->bgmode & (0x10 << L);
  const bool wide = tall || hires;
  const int shw = wide ? 4 : 3, shh = tall ? 4 : 3;
  const uint8_t s = ppu->bgsc[L];
  const int col = h >> shw, row = v >> shh;
  const uint16_t entry = src[map_address(s, col, row) & 0x7FFF];
  if (((entry >> 13) & 1) != (unsigned)prio) return 0;
  const bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  int r = v & 7;
  if (vflip) r = 7 - r;
  const int bit = hflip ? (h & 7) : 7 - (h & 7);
  uint32_t ch = entry & 0x3FF;
  if (wide && (((h >> 3) & 1) != (unsigned)hflip)) ch += 1;
  if (tall && (((v >> 3) & 1) != (unsigned)vflip)) ch += 16;
  ch &= 0x3FF;
  const uint32_t word = (uint32_t)ppu->bg_tile_adr[0] | ((uint32_t)ppu->bg_tile_adr[1] << 8);
  const uint32_t addr = ch * 4 * (uint32_t)depth + (uint32_t)r + ((word >> (4 * L)) & 0xF) * 4096;
  unsigned colour = 0;
  for (int plane = 0; plane < depth; plane += 2) {
    const uint16_t w = src[(addr + 4 * (uint32_t)plane) & 0x7FFF];
    colour |= (((w >> bit) & 1u) << plane) | (((w >> (8 + bit)) & 1u) << (plane + 1));
  }
  if (!colour) return 0;
  *pal = (entry >> 10) & 7;
  return colour;
}

}  // namespace

int ppu_resolve_pixel(Ppu* ppu, int x, int y, int sub, int* r, int* g, int* b) {
  const int m = mode_index(ppu);
  const int mode = ppu->bgmode & 7;
  const uint8_t* depths = kDepths[m];
  int n = kLayerCount[m];
  if (n < 1) n = 1;
  const unsigned enabled = (sub ? ppu->ts : ppu->tm) & g_snes_ppu_dbg_layer_mask;
  const unsigned windowed = sub ? ppu->tsw : ppu->tmw;
  const bool margins = ppu->extra_left || ppu->extra_right;
  for (int i = 0; i < n; i++) {
    const int L = kLayers[m][i], p = kPriorities[m][i];
    if (L > 4 || !((enabled >> L) & 1)) continue;
    if (((windowed >> L) & 1) && inside_window(ppu, L, x)) continue;
    if (L == kSprites) {
      const int idx = x + kPpuLineOrigin;
      if (idx < 0 || idx >= kPpuLineWidth) continue;
      const uint16_t w = ppu->obj_line[idx];
      if ((w >> 12) != (unsigned)(4 * p + 2) || !(w & 0xFF)) continue;
      uint16_t col = ppu->cgram[w & 0xFF];
      if (ppu->extra_object_count && (w & 0x0D00) == 0x0400 && (ppu->extra_line[idx] & 0x8000))
        col = ppu->extra_line[idx];
      *r = col & 31;
      *g = (col >> 5) & 31;
      *b = (col >> 10) & 31;
      return (w >> 8) & 0xF;
    }
    const int depth = depths[L] == 7 ? 8 : depths[L];
    if (depth == 5) continue;
    int xs = x;
    if (mode != 7 && margins && !((windowed >> L) & 1)) {
      xs = anchored_x(ppu, L, x, y);
      if (xs == kGap) continue;
    }
    int pal = 0;
    const unsigned c = bg_colour(ppu, L, p, xs, y, mode, depths[L], sub == 0, &pal);
    if (!c) continue;
    if (depths[L] == 8 && (ppu->cgwsel & 1)) {
      *r = (int)(((c & 7) << 2) | ((pal & 1) << 1));
      *g = (int)((((c >> 3) & 7) << 2) | (((pal >> 1) & 1) << 1));
      *b = (int)(((c >> 6) << 3) | (((pal >> 2) & 1) << 2));
      return L;
    }
    const unsigned index = (c + (unsigned)(pal + (mode == 0 ? 8 * L : 0)) * (1u << depth)) & 0xFF;
    const uint16_t col = ppu->cgram[index];
    *r = col & 31;
    *g = (col >> 5) & 31;
    *b = (col >> 10) & 31;
    return L;
  }
  const uint16_t col = ppu->cgram[0];
  *r = col & 31;
  *g = (col >> 5) & 31;
  *b = (col >> 10) & 31;
  return 5;
}


// ---- the line path ----
// ppu_resolve_pixel answers for one column; drawing a line that way walks
// every slot and fetches a map entry and the character planes per slot and
// per pixel. The line path gives the same answer for a whole row at once.
// Each background layer is decoded once per line, one map entry and one
// plane row per 8 pixels, and sprites come straight from obj_line. A layer's
// pixel can only show in the one slot its priority selects, so the first
// slot with a pixel is the layer candidate with the lowest slot index: every
// candidate is packed as (slot << 24) | (tag << 16) | colour reference and
// the screen keeps the smallest word per column; kNoPixel marks none. The
// reference is a CGRAM index, or with bit 15 set a 15-bit colour (direct
// colour, extra objects); only the winners are looked up.
namespace {

// Words stay below $80000000 so that they compare the same signed or not.
constexpr uint8_t kNoSlot = 0x7F;
constexpr uint32_t kNoPixel = 0x7FFFFFFFu;

// kNoPixel where `none`, else 0 (to be or'ed into a word).
inline uint32_t none_if(bool none) { return kNoPixel & (0u - (uint32_t)none); }

inline uint32_t pack(unsigned slot, unsigned tag, uint16_t colour) {
  return ((uint32_t)slot << 24) | ((uint32_t)tag << 16) | colour;
}

// A word's tag byte: the source number (bits 0-3), whether the source takes
// part in colour math (bit 7) and whether it is source 5, which the sub
// screen treats as its backdrop (bit 6).
constexpr uint8_t kTagMath = 0x80, kTagBackdrop = 0x40;

// Byte j of kSpread[b] is the bit of b that pixel j shows (bit 7 - j), of
// kSpreadFlipped[b] the bit of a mirrored character (bit j).
struct SpreadTables {
  uint64_t plain[256], flipped[256];
  constexpr SpreadTables() : plain(), flipped() {
    for (int b = 0; b < 256; b++)
      for (int j = 0; j < 8; j++) {
        plain[b] |= (uint64_t)((b >> (7 - j)) & 1) << (8 * j);
        flipped[b] |= (uint64_t)((b >> j) & 1) << (8 * j);
      }
  }
};
constexpr SpreadTables kSpread;

struct LineSetup {
  int y, m, mode, x0, count;
  bool margins;
  uint8_t slot_of[5][4];  // slot index of (layer, priority), kNoSlot when absent
  uint8_t tag_of[16];     // tag byte by source number
};

inline uint16_t direct_colour(unsigned c, unsigned pal) {
  const unsigned r = ((c & 7) << 2) | ((pal & 1) << 1);
  const unsigned g = (((c >> 3) & 7) << 2) | (((pal >> 1) & 1) << 1);
  const unsigned b = ((c >> 6) << 3) | (((pal >> 2) & 1) << 2);
  return (uint16_t)(r | (g << 5) | (b << 10));
}

// Inside flags of one layer's window (layer 5: the colour window) for the
// line's columns.
void window_row(const Ppu* ppu, int layer, const LineSetup& ls, uint8_t* inside) {
  const uint32_t sel = (uint32_t)ppu->windowsel[0] | ((uint32_t)ppu->windowsel[1] << 8) |
                       ((uint32_t)ppu->windowsel[2] << 16) | ((uint32_t)ppu->windowsel[3] << 24);
  const unsigned nib = (sel >> (4 * layer)) & 0xF;
  const bool on1 = nib & 2, on2 = nib & 8;
  // Truth table over (in window 1) + 2 x (in window 2), inversion included.
  uint8_t table[4];
  const unsigned log = (((unsigned)ppu->wbgobjlog[0] | ((unsigned)ppu->wbgobjlog[1] << 8)) >> (2 * layer)) & 3;
  for (int k = 0; k < 4; k++) {
    const bool in1 = ((k & 1) != 0) != ((nib & 1) != 0), in2 = ((k & 2) != 0) != ((nib & 4) != 0);
    bool v;
    if (!on1 && !on2)
      v = false;
    else if (on1 && !on2)
      v = in1;
    else if (on2 && !on1)
      v = in2;
    else
      v = log == 0 ? (in1 || in2) : log == 1 ? (in1 && in2) : log == 2 ? (in1 != in2) : (in1 == in2);
    table[k] = v;
  }
  // The flags change only where a window edge starts or ends: fill the
  // runs between those columns.
  const int w0 = ppu->window[0], w1 = ppu->window[1], w2 = ppu->window[2], w3 = ppu->window[3];
  const int end = ls.x0 + ls.count;
  int cuts[6];
  int ncuts = 0;
  cuts[ncuts++] = ls.x0;
  const int edges[4] = {w0, w1 + 1, w2, w3 + 1};
  for (const int c : edges)
    if (c > ls.x0 && c < end) cuts[ncuts++] = c;
  cuts[ncuts++] = end;
  for (int a = 1; a < ncuts; a++)  // insertion sort of at most six
    for (int b = a; b > 0 && cuts[b] < cuts[b - 1]; b--) {
      const int t = cuts[b];
      cuts[b] = cuts[b - 1];
      cuts[b - 1] = t;
    }
  for (int k = 0; k + 1 < ncuts; k++) {
    const int x = cuts[k];
    if (cuts[k + 1] > x)
      std::memset(inside + (x - ls.x0), table[(w0 <= x && x <= w1) | ((w2 <= x && x <= w3) << 1)],
                  (size_t)(cuts[k + 1] - x));
  }
}

constexpr uint16_t kLiteral = 0x8000;

// One background layer's character-row decoder for one line.
struct TileDecoder {
  const uint16_t* src;
  const uint8_t* slot_of;
  unsigned tag;
  int depth;
  bool direct, wide, tall;
  int shw, shh;
  uint8_t sc;
  uint32_t char_base;
  unsigned pal_offset;

  // The 8 packed pixels of the character row at (h, v) (10-bit each),
  // pixel k being the one h & 7 = k shows.
  template <int kDepth>
  inline void decode_depth(int h, int v, uint32_t* words) const {
    const uint16_t entry = src[map_address(sc, h >> shw, v >> shh) & 0x7FFF];
    const uint8_t slot = slot_of[(entry >> 13) & 1];
    if (slot == kNoSlot) {
      for (int k = 0; k < 8; k++) words[k] = kNoPixel;
      return;
    }
    const bool hflip = entry & 0x4000, vflip = entry & 0x8000;
    int r = v & 7;
    if (vflip) r = 7 - r;
    uint32_t ch = entry & 0x3FF;
    if (wide && (((h >> 3) & 1) != (unsigned)hflip)) ch += 1;
    if (tall && (((v >> 3) & 1) != (unsigned)vflip)) ch += 16;
    ch &= 0x3FF;
    const uint32_t addr = ch * 4 * (uint32_t)kDepth + (uint32_t)r + char_base;
    const uint64_t* spread = hflip ? kSpread.flipped : kSpread.plain;
    uint64_t indices = 0;
    for (int plane = 0; plane < kDepth; plane += 2) {
      const uint16_t w = src[(addr + 4 * (uint32_t)plane) & 0x7FFF];
      indices |= (spread[w & 0xFF] << plane) | (spread[w >> 8] << (plane + 1));
    }
    if (!indices) {
      for (int k = 0; k < 8; k++) words[k] = kNoPixel;
      return;
    }
    const unsigned pal = (entry >> 10) & 7;
    const uint32_t head = pack(slot, tag, 0);
    // Colour 0 is transparent; select rather than branch, since whether a
    // pixel is opaque follows no pattern a predictor could learn.
    if (kDepth == 8 && direct) {
      for (int k = 0; k < 8; k++) {
        const unsigned c = (unsigned)(indices >> (8 * k)) & 0xFF;
        words[k] = (head | kLiteral | direct_colour(c, pal)) | none_if(c == 0);
      }
    } else {
      // The palette bits sit above the colour bits, so the CGRAM index is
      // the colour with the palette base or'ed in (the base is 0 at 8 bits).
      const uint32_t base = head | (((pal + pal_offset) << kDepth) & 0xFF);
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128(), none = _mm_set1_epi32((int)kNoPixel), b = _mm_set1_epi32((int)base);
      const __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)indices), zero);
      const __m128i lo = _mm_unpacklo_epi16(c16, zero), hi = _mm_unpackhi_epi16(c16, zero);
      _mm_storeu_si128((__m128i*)words,
                       _mm_or_si128(_mm_or_si128(lo, b), _mm_and_si128(_mm_cmpeq_epi32(lo, zero), none)));
      _mm_storeu_si128((__m128i*)(words + 4),
                       _mm_or_si128(_mm_or_si128(hi, b), _mm_and_si128(_mm_cmpeq_epi32(hi, zero), none)));
#else
      for (int k = 0; k < 8; k++) {
        const unsigned c = (unsigned)(indices >> (8 * k)) & 0xFF;
        words[k] = (base | c) | none_if(c == 0);
      }
#endif
    }
  }
  inline void decode(int h, int v, uint32_t* words) const {
    if (depth == 2)
      decode_depth<2>(h, v, words);
    else if (depth == 4)
      decode_depth<4>(h, v, words);
    else
      decode_depth<8>(h, v, words);
  }
};

// Decodes background layer L for one screen into packed pixels (`out` has
// room for ls.count + 8 words): `main_screen`
// matters only in the hi-res modes, `anchored` when the anchor band may apply.
void decode_layer(const Ppu* ppu, const LineSetup& ls, int L, bool main_screen, bool anchored, uint32_t* out) {
  const uint16_t* src = tiles(ppu);
  const int mode = ls.mode, y = ls.y;
  const int depth_code = kDepths[ls.m][L];
  const bool direct = depth_code == 8 && (ppu->cgwsel & 1);
  const bool mosaic_on = ((ppu->mosaic >> L) & 1) && (ppu->mosaic >> 4);
  const int ms = (ppu->mosaic >> 4) + 1;
  const int ym = mosaic_on ? y - (y - ppu->mosaic_start_line) % ms : y;
  const Anchor an = anchored ? anchor_for(ppu, L, y) : Anchor{false, 0, 0, 0, 0};
  const uint8_t* slot_of = ls.slot_of[L];
  const int n = ls.count, x0 = ls.x0;

  if (mode == 7) {
    const bool extbg = depth_code == 7;
    const unsigned tag = ls.tag_of[L];
    // One column's word from its colour index: EXTBG's top bit picks the
    // priority slot.
    const auto put = [&](int i, unsigned c) {
      uint8_t slot = slot_of[0];
      if (extbg) {
        slot = slot_of[(c >> 7) & 1];
        c &= 0x7F;
      }
      out[i] = !c || slot == kNoSlot
                   ? kNoPixel
                   : pack(slot, tag, direct ? (uint16_t)(kLiteral | direct_colour(c, 0)) : (uint16_t)(c & 0xFF));
    };
    if (!mosaic_on && !an.on) {
      // Column by column the plane position moves by a fixed step.
      const bool flip = ppu->m7sel & 1;
      const int ma = ppu->m7matrix[0], mc = ppu->m7matrix[2];
      const int xx = flip ? 255 - x0 : x0;
      const int32_t px = ma * xx + ppu->m7_start_x, py = mc * xx + ppu->m7_start_y;
      if (ppu->m7sel & 0x80)
        ppu_mode7_span<true>(src, 0, n, px, py, flip ? -ma : ma, flip ? -mc : mc, ppu->m7sel & 0x40, put);
      else
        ppu_mode7_span<false>(src, 0, n, px, py, flip ? -ma : ma, flip ? -mc : mc, false, put);
      return;
    }
    for (int i = 0; i < n; i++) {
      const int xs = anchor_map(an, x0 + i);
      out[i] = kNoPixel;
      if (xs == kGap) continue;
      put(i, m7_colour(ppu, src, mosaic_on ? mosaic_floor(xs, ms) : xs));
    }
    return;
  }

  const bool hires = mode == 5 || mode == 6;
  const bool opt = mode == 2 || mode == 4 || mode == 6;
  const bool tall = ppu->bgmode & (0x10 << L);
  const uint32_t word = (uint32_t)ppu->bg_tile_adr[0] | ((uint32_t)ppu->bg_tile_adr[1] << 8);
  const TileDecoder dec{src,
                        slot_of,
                        ls.tag_of[L],
                        depth_code,
                        direct,
                        tall || hires,
                        tall,
                        (tall || hires) ? 4 : 3,
                        tall ? 4 : 3,
                        ppu->bgsc[L],
                        ((word >> (4 * L)) & 0xF) * 4096,
                        mode == 0 ? 8u * (unsigned)L : 0u};
  const int hs = ppu->hscroll[L];
  uint32_t tile[8];

  if (!hires && !opt && !mosaic_on && !an.on) {
    // The common case: one line of the map, one column per pixel.
    // After a first partial character every character starts at h & 7 = 0
    // and is decoded straight into the row (which has room for the overhang).
    const int v = (ym + ppu->vscroll[L]) & 0x3FF;
    int i = 0;
    const int first = (x0 + hs) & 0x3FF;
    if (first & 7) {
      dec.decode(first, v, tile);
      const int k = first & 7;
      i = 8 - k < n ? 8 - k : n;
      for (int j = 0; j < i; j++) out[j] = tile[k + j];
    }
    for (; i < n; i += 8) dec.decode((x0 + i + hs) & 0x3FF, v, out + i);
    return;
  }

  // Hi-res, offset-per-tile, mosaic or an anchor band: the column is worked
  // out per pixel, the character row decoded only when it changes.
  const bool interlace = hires && (ppu->setini & 1);
  const int opt_base = mode == 6 ? ((2 * hs) & 0xFFF0) : (hs & ~7);
  const int opt_shift = mode == 6 ? 4 : 3;
  const uint16_t valid = (uint16_t)(0x2000 << L);
  uint32_t tile_key = ~0u;
  int opt_col = -1;
  uint16_t opt_e1 = 0, opt_e2 = 0;
  for (int i = 0; i < n; i++) {
    const int xs = anchor_map(an, x0 + i);
    if (xs == kGap) {
      out[i] = kNoPixel;
      continue;
    }
    const int xm = mosaic_on ? mosaic_floor(xs, ms) : xs;
    int h = xm + hs;
    int vscroll = ppu->vscroll[L];
    if (hires) h = (main_screen && !mosaic_on) ? 2 * h + 1 : 2 * h;
    if (opt) {
      const int c = (h - opt_base) >> opt_shift;
      if (c >= 1) {
        if (c != opt_col) {
          opt_col = c;
          opt_e1 = opt_entry(ppu, src, c, ppu->vscroll[2]);
          opt_e2 = mode == 4 ? 0 : opt_entry(ppu, src, c, ppu->vscroll[2] + 8);
        }
        auto apply_h = [&](uint16_t e) {
          h = mode == 6 ? ((16 * c + 2 * (e & 0x3F8)) | (h & 15)) : ((8 * c + (e & 0x3F8)) | (h & 7));
        };
        if (mode == 4) {
          if (opt_e1 & valid) {
            if (opt_e1 & 0x8000)
              vscroll = opt_e1;
            else
              apply_h(opt_e1);
          }
        } else {
          if (opt_e1 & valid) apply_h(opt_e1);
          if (opt_e2 & valid) vscroll = opt_e2;
        }
      }
    }
    int v = ym + vscroll;
    if (interlace) v = (ppu->frame_odd == 0 && !mosaic_on) ? 2 * v + 1 : 2 * v;
    h &= 0x3FF;
    v &= 0x3FF;
    const uint32_t key = ((uint32_t)v << 7) | (uint32_t)(h >> 3);
    if (key != tile_key) {
      tile_key = key;
      dec.decode(h, v, tile);
    }
    out[i] = tile[h & 7];
  }
}

// Decoded rows of one line, shared by the two screens when they decode a
// layer the same way (at most two ways per layer and line), and the sprites.
struct LayerCache {
  uint32_t rows[4][2][kPpuLineWidth + 8];
  int8_t key[4][2];
  uint32_t sprites[kPpuLineWidth];
  bool sprites_done;
};

// The line's sprite pixels, packed like the layers'.
void pack_sprites(const Ppu* ppu, const LineSetup& ls, uint32_t* out) {
  const uint16_t* obj = ppu->obj_line + kPpuLineOrigin + ls.x0;
  // The word's top nibble gives the slot (only 4p + 2 holds a sprite of
  // priority p; anything else is no pixel), bits 8-11 the source.
  uint32_t slot_part[16], tag_part[16];
  for (int k = 0; k < 16; k++) {
    const uint8_t slot = (k & 3) == 2 ? ls.slot_of[kSprites][k >> 2] : kNoSlot;
    slot_part[k] = slot == kNoSlot ? kNoPixel : pack(slot, 0, 0);
    tag_part[k] = pack(0, ls.tag_of[k], 0);
  }
  for (int i = 0; i < ls.count; i++) {
    const uint16_t w = obj[i];
    out[i] = slot_part[w >> 12] | tag_part[(w >> 8) & 15] | (w & 0xFF) | none_if(!(w & 0xFF));
  }
  if (ppu->extra_object_count) {
    // Extra objects' own colours, where an opaque one lies on a sprite word.
    const uint16_t* extra_line = ppu->extra_line + kPpuLineOrigin + ls.x0;
    for (int i = 0; i < ls.count; i++)
      if ((out[i] >> 24) != kNoSlot && (obj[i] & 0x0D00) == 0x0400 && (extra_line[i] & 0x8000))
        out[i] = (out[i] & 0xFFFF0000u) | kLiteral | extra_line[i];
  }
}

// Keeps the front-most of `row` and `out` per column, `row` only outside its
// window when `inside` is given.
inline void merge_row(uint32_t* out, const uint32_t* row, const uint8_t* inside, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), none = _mm_set1_epi32((int)kNoPixel);
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadu_si128((const __m128i*)(out + i));
    __m128i b = _mm_loadu_si128((const __m128i*)(row + i));
    if (inside) {
      int four;
      std::memcpy(&four, inside + i, 4);
      const __m128i in = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
      b = _mm_or_si128(b, _mm_andnot_si128(_mm_cmpeq_epi32(in, zero), none));
    }
    const __m128i lt = _mm_cmplt_epi32(b, a);
    _mm_storeu_si128((__m128i*)(out + i), _mm_or_si128(_mm_and_si128(lt, b), _mm_andnot_si128(lt, a)));
  }
#endif
  for (; i < n; i++) {
    const uint32_t w = row[i] | (inside ? none_if(inside[i]) : 0u);
    out[i] = w < out[i] ? w : out[i];
  }
}

// Resolves one screen's row into packed words: the front-most slot with a
// pixel per column, the backdrop (slot kNoSlot, source 5) where none has;
// then the colour references become 15-bit colours.
void resolve_screen(const Ppu* ppu, const LineSetup& ls, int sub, LayerCache* cache, uint8_t* inside,
                    uint32_t* out) {
  const unsigned enabled = (sub ? ppu->ts : ppu->tm) & g_snes_ppu_dbg_layer_mask;
  const unsigned windowed = sub ? ppu->tsw : ppu->tmw;
  const uint32_t backdrop = pack(kNoSlot, ls.tag_of[5], 0);
  const int n = ls.count;
  for (int i = 0; i < n; i++) out[i] = backdrop;
  for (int L = 0; L < 4; L++) {
    if (!((enabled >> L) & 1) || kDepths[ls.m][L] == 5) continue;
    if (ls.slot_of[L][0] == kNoSlot && ls.slot_of[L][1] == kNoSlot) continue;
    const bool win = (windowed >> L) & 1;
    const bool mosaic_on = ((ppu->mosaic >> L) & 1) && (ppu->mosaic >> 4);
    const bool hires_main = (ls.mode == 5 || ls.mode == 6) && !mosaic_on && !sub;
    const bool anchored = ls.mode != 7 && ls.margins && !win;
    const int8_t key = (int8_t)((hires_main ? 1 : 0) | (anchored ? 2 : 0));
    const int k = (cache->key[L][0] < 0 || cache->key[L][0] == key) ? 0 : 1;
    uint32_t* row = cache->rows[L][k];
    if (cache->key[L][k] != key) {
      decode_layer(ppu, ls, L, !sub, anchored, row);
      cache->key[L][k] = key;
    }
    if (win) window_row(ppu, L, ls, inside);
    merge_row(out, row, win ? inside : nullptr, n);
  }
  if ((enabled >> kSprites) & 1) {
    if (!cache->sprites_done) {
      pack_sprites(ppu, ls, cache->sprites);
      cache->sprites_done = true;
    }
    const bool win = (windowed >> kSprites) & 1;
    if (win) window_row(ppu, kSprites, ls, inside);
    merge_row(out, cache->sprites, win ? inside : nullptr, n);
  }
  const uint16_t* cgram = ppu->cgram;
  for (int i = 0; i < n; i++) {
    const uint32_t w = out[i];
    const uint32_t literal = 0u - ((w >> 15) & 1);
    out[i] = (w & 0xFFFF0000u) | (cgram[w & 0xFF] & ~literal) | (w & 0x7FFF & literal);
  }
}

// What the last steps need to know about the line.
struct Finish {
  bool clip_in, clip_out;  // black clip inside / outside the colour window
  bool math_in, math_out;  // colour math allowed inside / outside it
  bool use_sub;            // the addend comes from the sub screen
  bool subtract, half;
  uint16_t fixed;
  unsigned bright;
};

// One pixel's last steps: black clip, colour math, brightness.
inline uint32_t finish_pixel(const Finish& f, uint32_t w, uint32_t s, bool in) {
  int r = w & 31, g = (w >> 5) & 31, b = (w >> 10) & 31;
  if (in ? f.clip_in : f.clip_out) r = g = b = 0;
  if (((w >> 16) & kTagMath) && (in ? f.math_in : f.math_out)) {
    // The addend: the sub screen's pixel, or the fixed colour where the sub
    // screen shows its backdrop (and then no halving).
    const bool sub_backdrop = f.use_sub && ((s >> 16) & kTagBackdrop);
    const uint32_t a = (f.use_sub && !sub_backdrop) ? s : f.fixed;
    const int ar = a & 31, ag = (a >> 5) & 31, ab = (a >> 10) & 31;
    if (f.subtract) {
      r -= ar;
      g -= ag;
      b -= ab;
    } else {
      r += ar;
      g += ag;
      b += ab;
    }
    if (f.half && !sub_backdrop) {
      r >>= 1;
      g >>= 1;
      b >>= 1;
    }
    r = r < 0 ? 0 : (r > 31 ? 31 : r);
    g = g < 0 ? 0 : (g > 31 ? 31 : g);
    b = b < 0 ? 0 : (b > 31 ? 31 : b);
  }
  auto level = [&f](int c) { return (uint32_t)(((c << 3) | (c >> 2)) * (int)f.bright / 15); };
  return (level(r) << 16) | (level(g) << 8) | level(b);
}

// The last steps for a whole row from the resolved main and sub words (the
// sub words are read only when f.use_sub). Eight pixels at a time in 16-bit
// lanes where SSE2 is there (always on x86-64); the brightness scale
// e x b / 15 is (e x b x 4370) >> 16, exact for every e x b up to 255 x 15.
void finish_row(const Finish& f, const uint32_t* main_row, const uint32_t* sub_row, const uint8_t* inside, int n,
                uint32_t* out) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i five = _mm_set1_epi16(31), zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
  const __m128i tag_math = _mm_set1_epi16(kTagMath), tag_backdrop = _mm_set1_epi16(kTagBackdrop);
  auto flag = [](bool b) { return _mm_set1_epi16(b ? -1 : 0); };
  const __m128i clip_in = flag(f.clip_in), clip_out = flag(f.clip_out);
  const __m128i math_in = flag(f.math_in), math_out = flag(f.math_out);
  const __m128i half = flag(f.half);
  const __m128i fixed = _mm_set1_epi16((short)f.fixed);
  const __m128i scale = _mm_set1_epi16((short)f.bright), recip = _mm_set1_epi16(4370);
  auto select = [](__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); };
  auto channel = [five](__m128i c, int shift) { return _mm_and_si128(_mm_srli_epi16(c, shift), five); };
  // Low halves (colours) and tag bytes of eight words, as 16-bit lanes.
  auto colours = [](const uint32_t* w) {
    const __m128i a = _mm_loadu_si128((const __m128i*)w), b = _mm_loadu_si128((const __m128i*)(w + 4));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
  };
  auto tags = [](const uint32_t* w) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_loadu_si128((const __m128i*)w), b = _mm_loadu_si128((const __m128i*)(w + 4));
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), byte), _mm_and_si128(_mm_srli_epi32(b, 16), byte));
  };
  for (; i + 8 <= n; i += 8) {
    const __m128i c = colours(main_row + i);
    const __m128i t = tags(main_row + i);
    const __m128i in = _mm_xor_si128(
        _mm_cmpeq_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(inside + i)), zero), zero), ones);
    const __m128i keep = _mm_xor_si128(select(in, clip_in, clip_out), ones);
    const __m128i math = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(t, tag_math), tag_math), select(in, math_in, math_out));
    __m128i a = fixed, halve = half;
    if (f.use_sub) {
      const __m128i sub_backdrop =
          _mm_cmpeq_epi16(_mm_and_si128(tags(sub_row + i), tag_backdrop), tag_backdrop);
      a = select(sub_backdrop, fixed, colours(sub_row + i));
      halve = _mm_andnot_si128(sub_backdrop, half);
    }
    __m128i ch[3];
    for (int k = 0; k < 3; k++) {
      const __m128i m = _mm_and_si128(channel(c, 5 * k), keep);
      const __m128i ad = channel(a, 5 * k);
      __m128i v = f.subtract ? _mm_sub_epi16(m, ad) : _mm_add_epi16(m, ad);
      v = select(halve, _mm_srai_epi16(v, 1), v);
      v = _mm_min_epi16(_mm_max_epi16(v, zero), five);
      v = select(math, v, m);
      const __m128i e = _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2));
      ch[k] = _mm_mulhi_epu16(_mm_mullo_epi16(e, scale), recip);
    }
    // ch[0] red, ch[1] green, ch[2] blue: words 0x00RRGGBB.
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(ch[1], 8), ch[2]);
    _mm_storeu_si128((__m128i*)(out + i), _mm_unpacklo_epi16(gb, ch[0]));
    _mm_storeu_si128((__m128i*)(out + i + 4), _mm_unpackhi_epi16(gb, ch[0]));
  }
#endif
  for (; i < n; i++) out[i] = finish_pixel(f, main_row[i], f.use_sub ? sub_row[i] : 0, inside[i] != 0);
}

}  // namespace

void ppu_draw_whole_line_legacy(Ppu* ppu, int y) {
  uint32_t* row = ppu_host_row(ppu, y);
  if (!row) return;
  if ((ppu->bgmode & 7) == 7) {
    int yy = y;
    if ((ppu->mosaic & 1) && (ppu->mosaic >> 4)) yy = y - (y - ppu->mosaic_start_line) % ((ppu->mosaic >> 4) + 1);
    if (ppu->m7sel & 2) yy = (255 - yy) & 0xFF;
    const int ma = ppu->m7matrix[0], mb = ppu->m7matrix[1], mc = ppu->m7matrix[2], md = ppu->m7matrix[3];
    const int cx = sext13(ppu->m7matrix[4]), cy = sext13(ppu->m7matrix[5]);
    const int dx = clip10(sext13(ppu->m7matrix[6]) - cx), dy = clip10(sext13(ppu->m7matrix[7]) - cy);
    ppu->m7_start_x = (int32_t)((uint32_t)cx << 8) + ((ma * dx) & ~63) + ((mb * dy) & ~63) + ((mb * yy) & ~63);
    ppu->m7_start_y = (int32_t)((uint32_t)cy << 8) + ((mc * dx) & ~63) + ((md * dy) & ~63) + ((md * yy) & ~63);
  }
  const int E = ppu->extra_space < (int)kPpuMaxMargin ? (int)ppu->extra_space : (int)kPpuMaxMargin;
  int x0 = -ppu->extra_left, x1 = 256 + ppu->extra_right;
  if (x0 < -E) x0 = -E;
  if (x1 > 256 + E) x1 = 256 + E;
  if (x1 <= x0) return;
  uint32_t* out = row + E + x0;
  const int count = x1 - x0;
  if (ppu->inidisp & 0x80) {
    for (int i = 0; i < count; i++) out[i] = 0;
    return;
  }

  LineSetup ls;
  ls.y = y;
  ls.m = mode_index(ppu);
  ls.mode = ppu->bgmode & 7;
  ls.x0 = x0;
  ls.count = count;
  ls.margins = ppu->extra_left || ppu->extra_right;
  std::memset(ls.slot_of, kNoSlot, sizeof ls.slot_of);
  for (int i = 0; i < kLayerCount[ls.m]; i++)
    if (kLayers[ls.m][i] <= kSprites) ls.slot_of[kLayers[ls.m][i]][kPriorities[ls.m][i]] = (uint8_t)i;
  const uint8_t cgadsub = ppu->cgadsub, cgwsel = ppu->cgwsel;
  for (unsigned source = 0; source < 16; source++)
    ls.tag_of[source] = (uint8_t)(source | ((source <= 5 && ((cgadsub >> source) & 1)) ? kTagMath : 0) |
                                  (source == 5 ? kTagBackdrop : 0));

  const unsigned clip = cgwsel >> 6, mrule = (cgwsel >> 4) & 3;
  const bool use_sub = (cgwsel & 2) && mrule != 3 && (cgadsub & 0x3F);

  LayerCache cache;
  std::memset(cache.key, -1, sizeof cache.key);
  cache.sprites_done = false;
  uint8_t inside[kPpuLineWidth];
  uint32_t main_row[kPpuLineWidth], sub_row[kPpuLineWidth];
  resolve_screen(ppu, ls, 0, &cache, inside, main_row);
  if (use_sub) resolve_screen(ppu, ls, 1, &cache, inside, sub_row);
  window_row(ppu, 5, ls, inside);

  Finish f;
  f.clip_in = clip == 3 || clip == 2;
  f.clip_out = clip == 3 || clip == 1;
  f.math_in = mrule == 0 || mrule == 1;
  f.math_out = mrule == 0 || mrule == 2;
  f.use_sub = use_sub;
  f.subtract = cgadsub & 0x80;
  f.half = cgadsub & 0x40;
  f.fixed = ppu->fixed_color & 0x7FFF;
  f.bright = ppu->inidisp & 15;
  finish_row(f, main_row, sub_row, inside, count, out);
}
