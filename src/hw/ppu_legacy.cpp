// The whole-line renderer: every output pixel is resolved on its own by
// walking the mode's (layer, priority) slots from front to back.
#include "hw/ppu.h"
#include "hw/ppu_internal.h"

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

int anchored_x(const Ppu* ppu, int layer, int x, int y) {
  int slot = -1;
  if (ppu->anchor_band_first[0][layer] <= y && y < ppu->anchor_band_last[0][layer])
    slot = 0;
  else if (ppu->anchor_band_first[1][layer] <= y && y < ppu->anchor_band_last[1][layer])
    slot = 1;
  if (slot < 0) return x;
  const int c1 = ppu->anchor_band_src_first[slot][layer], c2 = ppu->anchor_band_src_last[slot][layer];
  if (c1 == 0 || c1 >= c2) return x;
  const int L = ppu->extra_left, R = ppu->extra_right;
  if (x < c1 - L) return x + L;
  if (x < c1) return kGap;
  if (x < c2) return x;
  if (x < c2 + R) return kGap;
  return x - R;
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
    const int xx = (ppu->m7sel & 1) ? 255 - xm : xm;
    const int px = (ppu->m7matrix[0] * xx + ppu->m7_start_x) >> 8;
    const int py = (ppu->m7matrix[2] * xx + ppu->m7_start_y) >> 8;
    unsigned colour;
    if ((ppu->m7sel & 0x80) && ((unsigned)px >= 1024 || (unsigned)py >= 1024)) {
      if (!(ppu->m7sel & 0x40)) return 0;
      colour = src[((py & 7) * 8 + (px & 7)) & 0x7FFF] >> 8;
    } else {
      const unsigned tile = src[(((py & 0x3F8) << 4) | ((px >> 3) & 0x7F)) & 0x7FFF] & 0xFF;
      colour = src[(tile * 64 + (py & 7) * 8 + (px & 7)) & 0x7FFF] >> 8;
    }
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
      const bool big3 = ppu->bgmode & 0x40;
      const int sh = big3 ? 4 : 3;
      const uint8_t s3 = ppu->bgsc[2];
      auto bg3_entry = [&](int hh, int vv) {
        const int col = (hh >> sh) & 63, row = (vv >> sh) & 63;
        uint32_t a = ((uint32_t)(s3 & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
        if ((col & 32) && (s3 & 1)) a += 1024;
        if ((row & 32) && (s3 & 2)) a += (s3 & 1) ? 2048 : 1024;
        return src[a & 0x7FFF];
      };
      const uint16_t valid = (uint16_t)(0x2000 << L);
      const int hh = ppu->hscroll[2] + 8 * c - 8;
      const uint16_t e1 = bg3_entry(hh, ppu->vscroll[2]);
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
        const uint16_t e2 = bg3_entry(hh, ppu->vscroll[2] + 8);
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
  uint32_t a = ((uint32_t)(s & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
  if ((col & 32) && (s & 1)) a += 1024;
  if ((row & 32) && (s & 2)) a += (s & 1) ? 2048 : 1024;
  const uint16_t entry = src[a & 0x7FFF];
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
  const unsigned bright = ppu->inidisp & 15;
  const bool blank = ppu->inidisp & 0x80;
  const uint8_t cgadsub = ppu->cgadsub, cgwsel = ppu->cgwsel;
  for (int x = x0; x < x1; x++) {
    uint32_t* out = row + E + x;
    if (blank) {
      *out = 0;
      continue;
    }
    int r, g, b;
    const int l = ppu_resolve_pixel(ppu, x, y, 0, &r, &g, &b);
    const bool inside = inside_window(ppu, 5, x);
    const unsigned clip = cgwsel >> 6;
    if (clip == 3 || (clip == 2 && inside) || (clip == 1 && !inside)) r = g = b = 0;
    const unsigned mrule = (cgwsel >> 4) & 3;
    const bool math_window = mrule == 0 || (mrule == 1 && inside) || (mrule == 2 && !inside);
    if (l <= 5 && ((cgadsub >> l) & 1) && math_window) {
      int ar, ag, ab;
      bool sub_backdrop = false;
      if (cgwsel & 2) {
        const int sl = ppu_resolve_pixel(ppu, x, y, 1, &ar, &ag, &ab);
        sub_backdrop = sl == 5;
      }
      if (!(cgwsel & 2) || sub_backdrop) {
        ar = ppu->fixed_color & 31;
        ag = (ppu->fixed_color >> 5) & 31;
        ab = (ppu->fixed_color >> 10) & 31;
      }
      if (cgadsub & 0x80) {
        r -= ar;
        g -= ag;
        b -= ab;
      } else {
        r += ar;
        g += ag;
        b += ab;
      }
      if ((cgadsub & 0x40) && !sub_backdrop) {
        r >>= 1;
        g >>= 1;
        b >>= 1;
      }
      r = r < 0 ? 0 : (r > 31 ? 31 : r);
      g = g < 0 ? 0 : (g > 31 ? 31 : g);
      b = b < 0 ? 0 : (b > 31 ? 31 : b);
    }
    const uint32_t R = (uint32_t)(((r << 3) | (r >> 2)) * bright / 15);
    const uint32_t G = (uint32_t)(((g << 3) | (g >> 2)) * bright / 15);
    const uint32_t B = (uint32_t)(((b << 3) | (b >> 2)) * bright / 15);
    *out = (R << 16) | (G << 8) | B;
  }
}
