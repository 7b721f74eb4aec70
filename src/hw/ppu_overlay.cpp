// Overlay layer captures (a host draws one layer of the picture separately,
// from its own ARGB surface) and the Mode-2 layer capture (colour and
// palette bytes of BG1/BG2 per line for a host that recolours them).
#include <cstring>

#include "hw/ppu.h"
#include "hw/ppu_internal.h"

namespace {

// An overlay line passes through a per-layer row: ppu_overlay_target clears and hands out
// overlay_line, and once a layer is drawn there, ppu_overlay_merge converts it to ARGB on the
// surface and folds it into the normal layer line. The target call must come first, since merging
// reads whatever the row holds. Mode-2 capture runs apart from this: PpuCaptureBackground_4bpp
// asks ppu_mode2_capture_begin which planes to fill, then decodes the tiles itself. Lines count
// from 1, so line y lands in row y - 1.
inline bool capture_live(const Ppu* ppu, int n, int y) {
  if (!ppu->overlay_pixels[n] || !ppu->overlay_stride[n]) return false;
  const PpuOverlayCapture& c = ppu->overlay_capture[n];
  return c.x0 < c.x1 && c.y0 < c.y1 && c.y0 < y && y <= c.y1;
}

inline const uint16_t* tiles(const Ppu* ppu) { return ppu->tile_source ? ppu->tile_source : ppu->vram; }

// Word index of map cell (row, col) over the whole 32/64-wide, 32/64-tall map.
inline uint32_t map_cell(uint8_t s, int row, int col) {
  uint32_t a = ((uint32_t)(s & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
  if ((col & 32) && (s & 1)) a += 1024;
  // The lower half follows two 1024-word screens in a 64-wide map but only one in a 32-wide map.
  // With both size bits set, row 33, column 34 is 32 + 2 + 1024 + 2048 = 3106 words past the base.
  if ((row & 32) && (s & 2)) a += (s & 1) ? 2048 : 1024;
  return a & 0x7FFF;
}

}  // namespace

uint16_t* ppu_overlay_target(Ppu* ppu, int layer, int y) {
  if (!capture_live(ppu, layer, y)) return nullptr;
  memset(ppu->overlay_line[layer], 0, sizeof ppu->overlay_line[layer]);
  return ppu->overlay_line[layer];
}

void ppu_overlay_merge(Ppu* ppu, int layer, int y, int sub) {
  // Only the sub 0 pass writes the surface, so the other pass cannot overwrite it.
  if (sub == 0) PpuWriteOverlayRenderLine(ppu, layer, y);
  const int E = ppu->extra_space < (int)kPpuMaxMargin ? (int)ppu->extra_space : (int)kPpuMaxMargin;
  const int a = (kPpuLineOrigin - E) & ~3;
  int b = (kPpuLineOrigin + 256 + E + 3) & ~3;
  if (b > kPpuLineWidth) b = kPpuLineWidth;
  const PpuOverlayCapture& c = ppu->overlay_capture[layer];
  const uint16_t* src = ppu->overlay_line[layer];
  uint16_t* dst = ppu->layer_line[sub];
  // An exclusive capture keeps the layer off the screen inside its columns.
  int skip0 = 0, skip1 = 0;
  if (c.flags & 1) {
    skip0 = c.x0 + kPpuLineOrigin;
    skip1 = c.x1 + kPpuLineOrigin;
  }
  for (int i = a; i < b; i++) {
    if (i >= skip0 && i < skip1) continue;
    if (src[i] > dst[i]) dst[i] = src[i];
  }
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y) {
  if (!ppu || slot < 0 || slot > 4 || !capture_live(ppu, slot, y)) return;
  const PpuOverlayCapture& c = ppu->overlay_capture[slot];
  const int stride = (int)ppu->overlay_stride[slot];
  const int w = stride / 4;
  // The view is centred in the surface: a stride of 1408 bytes gives w = 352 and m = 48, so
  // columns -48 to 303 fit.
  int m = (w - 256) / 2;
  if (m < 0) m = 0;
  // Surface column 0 shows screen column -m.
  const int lo = c.x0 > -m ? c.x0 : -m;
  const int hi = c.x1 < w - m ? c.x1 : w - m;
  if (hi > 528 || lo < -kPpuLineOrigin || lo >= hi) return;
  // The pointer is advanced by m so that out[x] accepts negative margin columns down to -m.
  uint32_t* out = (uint32_t*)((uint8_t*)ppu->overlay_pixels[slot] + (size_t)stride * (size_t)(y - 1)) + m;
  const uint16_t* src = ppu->overlay_line[slot] + kPpuLineOrigin;
  for (int x = lo; x < hi; x++) {
    const unsigned t = src[x] & 0xFF;
    if (!t) {
      // Writing zero also erases what an earlier frame left in this pixel.
      out[x] = 0;
      continue;
    }
    const uint16_t col = ppu->cgram[t];
    out[x] = 0xFF000000u | ((uint32_t)ppu->bright_add[col & 31] << 16) |
             ((uint32_t)ppu->bright_add[(col >> 5) & 31] << 8) | ppu->bright_add[(col >> 10) & 31];
  }
}

unsigned ppu_mode2_capture_begin(Ppu* ppu, int layer, int y, int sub) {
  if (sub != 0 || y < 1 || y > kPpuFrameRows || !ppu->mode2_capture) return 0;
  unsigned planes = 0;
  if (ppu->mode2_capture == layer + 1) {
    memset(ppu->mode2_capture_pixels[y - 1], 0, sizeof ppu->mode2_capture_pixels[y - 1]);
    planes |= 1;
  }
  // The palette plane comes from layer 0 whichever layer mode2_capture selects for pixels, so a
  // value of 2 takes palettes from layer 0 and colours from layer 1.
  if (layer == 0) {
    memset(ppu->mode2_capture_palette[y - 1], 0, sizeof ppu->mode2_capture_palette[y - 1]);
    planes |= 2;
  }
  // A layer off the main screen leaves its rows cleared.
  if (!(ppu->tm & g_snes_ppu_dbg_layer_mask & (1 << layer))) return 0;
  return planes;
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer) {
  if (!ppu || layer < 0 || layer > 1) return;
  const unsigned planes = ppu_mode2_capture_begin(ppu, layer, y, sub);
  if (!planes) return;
  PpuWindows win;
  if ((ppu->tmw >> layer) & 1)
    PpuWindows_CalcWithExtra(&win, ppu, layer, y, ppu->extra_left, ppu->extra_right);
  else
    PpuWindows_Clear(&win, ppu, layer, y);
  const uint16_t* src = tiles(ppu);
  const bool big = ppu->bgmode & (0x10 << layer);
  const int cmask = big ? 1023 : 511, csh = big ? 4 : 3, tmask = big ? 15 : 7;
  const uint8_t s = ppu->bgsc[layer];
  const uint32_t word = (uint32_t)ppu->bg_tile_adr[0] | ((uint32_t)ppu->bg_tile_adr[1] << 8);
  // Each layer has its own nibble: a low byte of 0x21 puts layer 0 at word 0x1000 and layer 1 at
  // 0x2000.
  const uint32_t cbase = ((word >> (4 * layer)) & 0xF) * 4096;
  const int v = (y + ppu->vscroll[layer]) & cmask;
  uint8_t* pix = ppu->mode2_capture_pixels[y - 1];
  uint8_t* pal = ppu->mode2_capture_palette[y - 1];
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int a = win.edges[i] > 0 ? win.edges[i] : 0;
    const int b = win.edges[i + 1] < 256 ? win.edges[i + 1] : 256;
    for (int x = a; x < b; x++) {
      const int h = (ppu->hscroll[layer] + x) & cmask;
      const uint16_t entry = src[map_cell(s, v >> csh, h >> csh)];
      int r = v & tmask, c = h & tmask;
      // With 16-pixel tiles the XOR spans all 16 rows, so row 3 becomes 12 and the 8-pixel halves
      // swap too.
      if (entry & 0x8000) r ^= tmask;
      if (entry & 0x4000) c ^= tmask;
      const uint32_t ch = (uint32_t)(entry + (c >> 3) + 16 * (r >> 3)) & 0x3FF;
      const uint32_t addr = cbase + ch * 16 + (uint32_t)(r & 7);
      const int bit = 7 - (c & 7);
      const uint16_t p01 = src[addr & 0x7FFF], p23 = src[(addr + 8) & 0x7FFF];
      const unsigned colour = ((p01 >> bit) & 1) | (((p01 >> (8 + bit)) & 1) << 1) | (((p23 >> bit) & 1) << 2) |
                              (((p23 >> (8 + bit)) & 1) << 3);
      const unsigned palv = ((entry >> 10) & 7) << 4;
      if ((planes & 1) && colour) pix[x] = (uint8_t)(palv + colour);
      // Unlike the pixel, the palette is stored even where the colour is 0.
      if (planes & 2) pal[x] = (uint8_t)palv;
    }
  }
}
