// The scanline compositor: one call per line turns the PPU state into one row
// of 32-bit pixels, with the widescreen margins, the colour window, colour
// math and brightness.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "hw/ppu.h"
#include "hw/ppu_internal.h"

bool g_ppu_reference_paths = false;

namespace {

bool s_layer_mask_read = false;
uint64_t s_row_refusals = 0;

void read_layer_mask_once() {
  if (s_layer_mask_read) return;
  s_layer_mask_read = true;
  const char* v = getenv("TESSERA_LAYER_MASK");
  if (v && *v) g_snes_ppu_dbg_layer_mask = (uint8_t)strtoul(v, nullptr, 0);
}

// 8-bit output level of 5-bit channel value c at brightness b (0-15).
constexpr uint8_t bright_level(unsigned c, unsigned b) { return (uint8_t)((((c << 3) | (c >> 2)) * b * 4370u) >> 16); }

// Full brightness, every 15-bit colour: one load per pixel on the usual
// picture instead of three channel look-ups.
struct FullBrightTable {
  uint32_t rgb[32768];
  FullBrightTable() {
    for (unsigned c = 0; c < 32768; c++)
      rgb[c] = ((uint32_t)bright_level(c & 31, 15) << 16) | ((uint32_t)bright_level((c >> 5) & 31, 15) << 8) |
               bright_level(c >> 10, 15);
  }
};
const FullBrightTable kFullBright;

void build_brightness(Ppu* ppu, unsigned b) {
  for (unsigned c = 0; c < 32; c++) ppu->bright_add[c] = bright_level(c, b);
  for (int c = 32; c < 63; c++) ppu->bright_add[c] = ppu->bright_add[31];
  for (int i = 0; i < 64; i++) ppu->bright_half[i] = ppu->bright_add[i >> 1];
}

void build_mosaic(Ppu* ppu, unsigned size) {
  for (unsigned x = 0; x < 256; x++) ppu->mosaic_start[x] = (uint8_t)(x - x % size);
}

// Fills the live part of a line (rounded outward to groups of four entries)
// with the empty word.
inline void clear_live(uint16_t* line, int m) {
  const int a = (kPpuLineOrigin - m) & ~3;
  int b = (m + 531) & ~3;
  if (b > kPpuLineWidth) b = kPpuLineWidth;
  // Sixteen words at a time (a row clears up to three lines), then the last
  // whole groups of four.
  const __m128i eight = _mm_set1_epi16(0x0500);
  int i = a;
  for (; i + 16 <= b; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), eight);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i + 8), eight);
  }
  const uint64_t four = 0x0500050005000500ull;
  for (; i < b; i += 4) memcpy(line + i, &four, sizeof four);
}

inline int margin_of(const Ppu* ppu) { return ppu->extra_space < (int)kPpuMaxMargin ? (int)ppu->extra_space : (int)kPpuMaxMargin; }

inline bool is_sprite_word(uint16_t w) { return (w & 0x0D00) == 0x0400; }

// R(m, w): the window rule of CGWSEL's clip and math fields.
inline bool window_rule(unsigned m, bool w) {
  switch (m & 3) {
    case 0: return true;
    case 1: return w;
    case 2: return !w;
    default: return false;
  }
}

inline bool in_band(uint8_t first, uint8_t last, int y) { return first <= y && y < last; }

// The X-history that lets left-margin sprites that move smoothly stay
// visible; refreshed on the first line the compositor sees of each frame.
void update_sprite_history(Ppu* ppu, int line) {
  if ((ppu->oam_history_line & 0x8000) || line < ppu->oam_history_line) {
    for (int s = 0; s < 128; s++) {
      const int x = ppu_sprite_resolved_x(ppu, s);
      const uint32_t size_bit = (ppu->high_oam[s >> 2] >> (2 * (s & 3) + 1)) & 1;
      const uint32_t key = ((uint32_t)ppu->oam[2 * s + 1] << 8) | (uint32_t)(ppu->oam[2 * s] >> 8) | (size_bit << 24);
      const uint8_t bit = (uint8_t)(1 << (s & 7));
      if ((ppu->oam_history_seen[s >> 3] & bit) && ppu->oam_history_key[s] == key) {
        int moved = x - ppu->oam_history_x[s];
        if (moved < 0) moved = -moved;
        if (moved >= 1 && moved <= 31)
          ppu->oam_history_hold[s] = 4;
        else if (ppu->oam_history_hold[s])
          ppu->oam_history_hold[s]--;
      } else {
        ppu->oam_history_hold[s] = 0;
        ppu->oam_history_seen[s >> 3] |= bit;
      }
      ppu->oam_history_x[s] = (int16_t)x;
      ppu->oam_history_key[s] = key;
    }
  }
  ppu->oam_history_line = (uint16_t)line;
}

void frame_start(Ppu* ppu) {
  const unsigned size = (ppu->mosaic >> 4) + 1u;
  if (size != ppu->mosaic_size_cache) {
    ppu->mosaic_size_cache = (uint8_t)size;
    build_mosaic(ppu, size);
  }
  ppu->mosaic_start_line = 1;
  ppu->time_over = ppu->range_over = 0;
  ppu->frame_odd ^= 1;
}

// Evaluates the line's sprites and extra objects into the sprite buffers.
void draw_objects(Ppu* ppu, int line) {
  if (ppu->inidisp & 0x80) {
    ppu->line_has_objects = 0;
    return;
  }
  const bool extra = ppu->extra_objects && ppu->extra_object_count;
  if (extra) {
    memset(ppu->extra_line, 0, sizeof ppu->extra_line);
    memset(ppu->extra_key, 0xFF, sizeof ppu->extra_key);
  }
  int any = PpuEvaluateSprites(ppu, line);
  if (extra) {
    const int first = (ppu->oamaddh & 0x80) ? (ppu->oamaddl & 0xFE) >> 1 : 0;
    any |= PpuComposeExtraObjects(ppu->extra_objects, ppu->extra_object_count, line - 1, -kPpuLineOrigin,
                                  kPpuLineWidth, first, ppu->obj_line, ppu->extra_line, ppu->extra_key);
  }
  ppu->line_has_objects = any ? 1 : 0;
}

// Which margin columns are shown on this line, beyond the live part.
struct MarginState {
  bool hud_top;
  bool sprites_full;
  int hud_layer;  // source number shown across the margins, or -1
};

MarginState margin_state(const Ppu* ppu, int line) {
  const uint8_t h = ppu->hud_split;
  MarginState m;
  m.hud_top = (h & 0x80) && (h & 0x7F) && line < (h & 0x7F) && ppu->extra_space;
  m.sprites_full = (h & 0x80) && ppu->hud_oam_split && !(line >= ppu->hud_oam_split && line <= 223) &&
                   (ppu->hud_oam_count || ppu->hud_oam_count2) && ppu->extra_space;
  m.hud_layer = -1;
  if ((h & 0x80) && ppu->extra_space) {
    for (int layer = 0; layer < 4 && m.hud_layer < 0; layer++)
      for (int slot = 0; slot < 2; slot++) {
        const int c1 = ppu->anchor_band_src_first[slot][layer], c2 = ppu->anchor_band_src_last[slot][layer];
        if (in_band(ppu->anchor_band_first[slot][layer], ppu->anchor_band_last[slot][layer], line) && 0 < c1 &&
            c1 < c2) {
          m.hud_layer = layer;
          break;
        }
      }
  }
  return m;
}

// Colour of a pixel word: an extra object's own colour, else CGRAM.
inline uint16_t word_colour(const Ppu* ppu, uint16_t w, int idx, bool extra) {
  if (extra && is_sprite_word(w) && (ppu->extra_line[idx] & 0x8000)) return ppu->extra_line[idx];
  return ppu->cgram[w & 0xFF];
}

// Per-line inputs of the colour stage.
struct ComposeCtx {
  Ppu* ppu;  // read only, but for the colour-math pixel cache
  const uint16_t* main_line;
  const uint16_t* sub_line;
  const uint8_t* add_tab;
  const uint8_t* math_tab;  // bright_half when halving, else bright_add
  uint16_t fixed;
  bool add_sub;
  bool has_sub;  // a sub-screen layer was drawn into sub_line this line
  MarginState ms;
  int live_lo, live_hi;
  // Mode 0 orders BG4 behind BG3 with the source number 1 in its words
  // ($31xx high, $11xx low); its colour math still follows its own enable.
  unsigned bg4_words;  // 1 in mode 0, else 0
};

// Columns [a, b) of one window segment. Colour math is done without
// branches: a pixel without math adds a zero operand through bright_add.
// Adds or subtracts (clamped at 0) the 15-bit colour `op` channel by channel.
template <bool kSubtract>
inline void math_channels(unsigned& r, unsigned& g, unsigned& b, unsigned op) {
  const unsigned orr = op & 31, og = (op >> 5) & 31, ob = (op >> 10) & 31;
  if (kSubtract) {
    r = r > orr ? r - orr : 0;
    g = g > og ? g - og : 0;
    b = b > ob ? b - ob : 0;
  } else {
    r += orr;
    g += og;
    b += ob;
  }
}

template <bool kExtra, bool kSubtract, bool kCheckVisible>
void compose_span(const ComposeCtx& cx, uint32_t* out, int a, int b, unsigned keep, unsigned math_mask) {
  const Ppu* ppu = cx.ppu;
  const uint16_t* cgram = ppu->cgram;
  for (int c = a; c < b; c++) {
    const int idx = c + kPpuLineOrigin;
    const uint16_t M = cx.main_line[idx];
    const unsigned s = (M >> 8) & 0xF;
    if (kCheckVisible) {
      if (!(c >= cx.live_lo && c < cx.live_hi) && !(cx.ms.hud_top && s == 2) && !((int)s == cx.ms.hud_layer) &&
          !(cx.ms.sprites_full && is_sprite_word(M))) {
        out[c] = 0;
        continue;
      }
    }
    const uint16_t col = kExtra ? word_colour(ppu, M, idx, true) : cgram[M & 0xFF];
    unsigned r = col & keep, g = (col >> 5) & keep, bl = (col >> 10) & keep;
    const unsigned ms = s | ((cx.bg4_words & (((M >> 8) & 0xDF) == 0x11)) << 1);
    const bool math = (math_mask >> ms) & 1;
    uint16_t op = cx.fixed;
    const uint8_t* tab = cx.math_tab;
    if (cx.add_sub) {
      const uint16_t S = cx.sub_line[idx];
      const uint16_t sc = kExtra ? word_colour(ppu, S, idx, true) : cgram[S & 0xFF];
      const bool opaque = (S & 0xFF) != 0;
      op = opaque ? sc : op;
      tab = opaque ? tab : cx.add_tab;
    }
    op = math ? op : 0;
    tab = math ? tab : cx.add_tab;
    math_channels<kSubtract>(r, g, bl, op);
    out[c] = ((uint32_t)tab[r] << 16) | ((uint32_t)tab[g] << 8) | tab[bl];
  }
}

// Host pixel of a finished 15-bit colour: the full-brightness table, else
// the line's channel table.
template <bool kFull>
inline uint32_t host_pixel(const uint8_t* tab, unsigned c) {
  if (kFull) return kFullBright.rgb[c];
  return ((uint32_t)tab[c & 31] << 16) | ((uint32_t)tab[(c >> 5) & 31] << 8) | tab[c >> 10];
}

// Colour math on 15-bit colours, channel by channel: the sum clamped at 31
// or the difference at 0, halved when asked (a halved sum needs no clamp).
template <bool kSubtract>
inline unsigned math_colour(unsigned c, unsigned op, bool half) {
  unsigned r = c & 31, g = (c >> 5) & 31, b = c >> 10;
  math_channels<kSubtract>(r, g, b, op);
  if (half) return (r >> 1) | ((g >> 1) << 5) | ((b >> 1) << 10);
  if (!kSubtract) {
    r = r < 31 ? r : 31;
    g = g < 31 ? g : 31;
    b = b < 31 ? b : 31;
  }
  return r | (g << 5) | (b << 10);
}

// The live columns of a segment without extra objects: the same pixels as
// compose_span, with the line's choices made once. Colour math runs only on
// the pixels whose source takes part. With no sub-screen layer drawn the
// operand is the fixed colour throughout, so each CGRAM entry's result is
// worked out once per segment.
template <bool kFull, bool kSubtract, bool kSubLine, bool kMode0>
void compose_span_live(const ComposeCtx& cx, uint32_t* out, int a, int b, unsigned keep, unsigned math_mask) {
  const uint16_t* cgram = cx.ppu->cgram;
  const uint16_t* main_line = cx.main_line + kPpuLineOrigin;
  const uint8_t* tab = cx.add_tab;
  const unsigned km = keep ? 0x7FFFu : 0u;
  if (!math_mask) {
    for (int c = a; c < b; c++) out[c] = host_pixel<kFull>(tab, cgram[main_line[c] & 0xFF] & km);
    return;
  }
  const uint16_t* sub_line = cx.sub_line + kPpuLineOrigin;
  const unsigned fixed = cx.fixed & 0x7FFFu;
  // Halving applies to the fixed colour only when it is the chosen operand,
  // not when it stands in for a transparent sub screen.
  const bool halve = cx.math_tab != cx.add_tab;
  const bool fixed_half = halve && !cx.add_sub;
  uint32_t* tag = cx.ppu->math_tag;
  uint32_t* cached = cx.ppu->math_pixel;
  uint32_t stamp = 0;
  if (!kSubLine) {
    stamp = ++cx.ppu->math_stamp;
    if (!stamp) {
      memset(tag, 0, sizeof cx.ppu->math_tag);
      stamp = cx.ppu->math_stamp = 1;
    }
  }
  for (int c = a; c < b; c++) {
    const uint16_t M = main_line[c];
    const unsigned i = M & 0xFF;
    // Mode 0's BG4 words carry source 1 but follow BG4's (bit 3) enable.
    const unsigned ms =
        kMode0 ? ((M >> 8) & 0xF) | ((((M >> 8) & 0xDF) == 0x11) << 1) : ((unsigned)M >> 8) & 0xF;
    if (!((math_mask >> ms) & 1)) {
      out[c] = host_pixel<kFull>(tab, cgram[i] & km);
      continue;
    }
    if (!kSubLine) {
      if (tag[i] != stamp) {
        tag[i] = stamp;
        cached[i] = host_pixel<kFull>(tab, math_colour<kSubtract>(cgram[i] & km, fixed, fixed_half));
      }
      out[c] = cached[i];
      continue;
    }
    unsigned op = fixed;
    bool half = fixed_half;
    const uint16_t S = sub_line[c];
    if (S & 0xFF) {
      op = cgram[S & 0xFF] & 0x7FFFu;
      half = halve;
    }
    out[c] = host_pixel<kFull>(tab, math_colour<kSubtract>(cgram[i] & km, op, half));
  }
}

template <bool kFull, bool kSubtract>
void compose_live_with(const ComposeCtx& cx, uint32_t* out, int a, int b, unsigned keep, unsigned math_mask) {
  // The sub line matters only where a layer was drawn into it.
  const bool sub_line = cx.add_sub && cx.has_sub;
  if (cx.bg4_words)
    sub_line ? compose_span_live<kFull, kSubtract, true, true>(cx, out, a, b, keep, math_mask)
             : compose_span_live<kFull, kSubtract, false, true>(cx, out, a, b, keep, math_mask);
  else
    sub_line ? compose_span_live<kFull, kSubtract, true, false>(cx, out, a, b, keep, math_mask)
             : compose_span_live<kFull, kSubtract, false, false>(cx, out, a, b, keep, math_mask);
}

template <bool kSubtract>
void compose_live(const ComposeCtx& cx, uint32_t* out, int a, int b, unsigned keep, unsigned math_mask) {
  if (g_ppu_reference_paths)
    compose_span<false, kSubtract, false>(cx, out, a, b, keep, math_mask);
  else if (cx.ppu->brightness_cache == 15)
    compose_live_with<true, kSubtract>(cx, out, a, b, keep, math_mask);
  else
    compose_live_with<false, kSubtract>(cx, out, a, b, keep, math_mask);
}

template <bool kExtra, bool kSubtract>
void compose_segment(const ComposeCtx& cx, uint32_t* out, int a, int b, unsigned keep, unsigned math_mask) {
  // Live columns need no visibility test; margin columns beyond them do.
  const int lo = a > cx.live_lo ? a : cx.live_lo, hi = b < cx.live_hi ? b : cx.live_hi;
  if (lo >= hi) {
    compose_span<kExtra, kSubtract, true>(cx, out, a, b, keep, math_mask);
    return;
  }
  if (a < lo) compose_span<kExtra, kSubtract, true>(cx, out, a, lo, keep, math_mask);
  if (kExtra)
    compose_span<kExtra, kSubtract, false>(cx, out, lo, hi, keep, math_mask);
  else
    compose_live<kSubtract>(cx, out, lo, hi, keep, math_mask);
  if (hi < b) compose_span<kExtra, kSubtract, true>(cx, out, hi, b, keep, math_mask);
}

// Final stage of a drawn line: colour window, visibility, colour math and
// brightness into the host row.
void compose_row(Ppu* ppu, int line, uint32_t* row, bool has_sub) {
  const MarginState ms = margin_state(ppu, line);
  const int E = margin_of(ppu);
  PpuWindows cw;
  PpuWindows_CalcWithExtra(&cw, ppu, 5, line, ppu->extra_left, ppu->extra_right);
  if (ms.hud_top || ms.sprites_full || ms.hud_layer >= 0) {
    PpuWindows_CalcWithExtra(&cw, ppu, 5, line, E, E);
  } else {
    bool banded = (ppu->hud_split & 0x7F) && line < (ppu->hud_split & 0x7F);
    for (int n = 0; n < 4 && !banded; n++)
      banded = in_band(ppu->repeat_band_first[n], ppu->repeat_band_last[n], line) ||
               in_band(ppu->stretch_band_first[n], ppu->stretch_band_last[n], line);
    if (banded && E && cw.count == 1 && !(cw.mask & 1)) {
      cw.edges[0] = (int16_t)-E;
      cw.edges[1] = (int16_t)(256 + E);
    }
  }
  // Full-width or not, column c lands on row pixel c + extra_space; a line
  // that is not full width simply has no segments in the outer margin.
  const uint8_t cgadsub = ppu->cgadsub, cgwsel = ppu->cgwsel;
  const bool half = cgadsub & 0x40, subtract = cgadsub & 0x80;
  const bool line_math = (cgadsub & 0x3F) && (has_sub || half || ppu->fixed_color);
  const bool extra = ppu->extra_objects && ppu->extra_object_count;
  ComposeCtx cx;
  cx.ppu = ppu;
  cx.main_line = ppu->layer_line[0];
  cx.sub_line = ppu->layer_line[1];
  cx.add_tab = ppu->bright_add;
  cx.math_tab = half ? ppu->bright_half : ppu->bright_add;
  cx.fixed = ppu->fixed_color;
  cx.add_sub = cgwsel & 2;
  cx.has_sub = has_sub;
  cx.ms = ms;
  cx.live_lo = -ppu->extra_left;
  cx.live_hi = 256 + ppu->extra_right;
  cx.bg4_words = (ppu->bgmode & 7) == 0 ? 1u : 0u;
  uint32_t* out = row + E;
  for (int i = 0; i < cw.count; i++) {
    int a = cw.edges[i], b = cw.edges[i + 1];
    if (a < -E) a = -E;
    if (b > 256 + E) b = 256 + E;
    if (a >= b) continue;
    const bool w = (cw.mask >> i) & 1;
    const unsigned keep = window_rule(cgwsel >> 6, w) ? 31u : 0u;
    // Sources that take part in colour math here; 6 (sprites with palettes
    // 0-3) never does.
    const unsigned math_mask = (line_math && window_rule(cgwsel >> 4, w)) ? (cgadsub & 0x3Fu) : 0u;
    if (extra)
      subtract ? compose_segment<true, true>(cx, out, a, b, keep, math_mask)
               : compose_segment<true, false>(cx, out, a, b, keep, math_mask);
    else
      subtract ? compose_segment<false, true>(cx, out, a, b, keep, math_mask)
               : compose_segment<false, false>(cx, out, a, b, keep, math_mask);
  }
}

// Whether a line can be drawn into the Mode-7 HD surface at sub-pixel
// resolution: a plain mode-7 picture that nothing else reshapes.
bool mode7_hd_sub_pixels(const Ppu* ppu, int line) {
  if ((ppu->bgmode & 7) != 7 || (ppu->inidisp & 0x80) || (ppu->setini & 0x49) || (ppu->cgwsel & 1)) return false;
  if ((ppu->mosaic >= 0x10 && (ppu->mosaic & 1)) || ppu->line_enhancer || (ppu->hud_split & 0x80)) return false;
  for (int k = 0; k < 5; k++) {
    const PpuOverlayCapture& r = ppu->overlay_capture[k];
    if (ppu->overlay_pixels[k] && r.x0 < r.x1 && r.y0 <= line - 1 && line - 1 < r.y1) return false;
  }
  return true;
}

// The line's `scale` rows of the Mode-7 HD surface (when one is bound):
// the plane drawn at scale x scale sub-pixels where the line allows it, else
// the finished row with every pixel repeated across and down.
void mode7_hd_rows(Ppu* ppu, int line, const uint32_t* row) {
  if (!ppu->m7hd_pixels || line > (int)ppu->m7hd_height) return;
  const uint32_t scale = ppu->m7hd_scale, width = ppu->m7hd_width;
  if (!scale) return;
  uint8_t* base = (uint8_t*)ppu->m7hd_pixels + (uint64_t)scale * (uint64_t)(line - 1) * ppu->m7hd_stride;
  if (!row || width != 256u + 2u * ppu->extra_space || ppu->pitch < width * 4u) {
    for (uint32_t k = 0; k < scale; k++) memset(base + k * ppu->m7hd_stride, 0, (size_t)width * 4);
    return;
  }
  if (scale >= 2 && mode7_hd_sub_pixels(ppu, line)) {
    // One pass of the ordinary colour stage per sub-pixel position, over
    // screen lines holding that position's samples. Columns no window
    // segment writes keep what the finished row shows there.
    const int m = margin_of(ppu);
    const bool sub_math = ((ppu->cgwsel >> 4) & 3) != 3 && (ppu->cgwsel & 2) && (ppu->cgadsub & 0x3F);
    uint32_t pass[kPpuLineWidth];
    for (uint32_t k = 0; k < scale; k++) {
      uint32_t* dst = (uint32_t*)(base + k * ppu->m7hd_stride);
      for (uint32_t j = 0; j < scale; j++) {
        const double fx = (double)j / scale, fy = (double)k / scale;
        clear_live(ppu->layer_line[0], m);
        ppu_draw_mode7_hd_bg1(ppu, line, 0, fx, fy);
        bool has_sub = false;
        if (sub_math) {
          clear_live(ppu->layer_line[1], m);
          if (ppu->ts) {
            ppu_draw_mode7_hd_bg1(ppu, line, 1, fx, fy);
            has_sub = true;
          }
        }
        memcpy(pass, row, (size_t)width * 4);
        compose_row(ppu, line, pass, has_sub);
        for (uint32_t x = 0; x < width; x++) dst[x * scale + j] = pass[x];
      }
    }
    return;
  }
  uint32_t* first = (uint32_t*)base;
  for (uint32_t x = 0; x < width; x++)
    for (uint32_t j = 0; j < scale; j++) first[x * scale + j] = row[x];
  for (uint32_t k = 1; k < scale; k++) memcpy(base + k * ppu->m7hd_stride, first, (size_t)width * scale * 4);
}

}  // namespace

void PpuBeginDrawing(Ppu* ppu, void* pixels, size_t pitch, uint32_t flags, uint32_t rows) {
  read_layer_mask_once();
  if (!ppu) return;
  ppu->pixels = (uint8_t*)pixels;
  ppu->pitch = pitch > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)pitch;
  ppu->pixel_rows = pixels ? rows : 0;
  ppu->render_flags = flags;
}

void ppu_frameStart(Ppu* ppu) {
  if (ppu) frame_start(ppu);
}

size_t PpuOutputRowBytes(const Ppu* ppu) { return (256 + 2 * (size_t)margin_of(ppu)) * 4; }

uint32_t* ppu_host_row(Ppu* ppu, int y) {
  if (!ppu->pixels || y < 1 || (uint32_t)(y - 1) >= ppu->pixel_rows) return nullptr;
  if (ppu->pitch < PpuOutputRowBytes(ppu)) {
    // A buffer narrower than the margin in force would be overrun; leave it
    // alone and say so (1st, 2nd, 4th, 8th ... time).
    s_row_refusals++;
    if ((s_row_refusals & (s_row_refusals - 1)) == 0)
      fprintf(stderr, "[ppu] host row pitch %u is below the %zu bytes a %d-pixel row needs; line not drawn (x%llu)\n",
              (unsigned)ppu->pitch, PpuOutputRowBytes(ppu), 256 + 2 * margin_of(ppu),
              (unsigned long long)s_row_refusals);
    return nullptr;
  }
  return (uint32_t*)(ppu->pixels + (size_t)(y - 1) * ppu->pitch);
}

void ppu_runLine(Ppu* ppu, int line) {
  ppu_wlog_mark_line(line);
  update_sprite_history(ppu, line);
  if (line == 0) {
    frame_start(ppu);
    return;
  }
  if (line < 1 || line > kPpuFrameRows) return;

  // Tables follow their registers lazily. The mosaic table is checked here
  // too: a driver that never runs the frame-start step must still see it.
  const unsigned bright = ppu->inidisp & 0xF;
  if (bright != ppu->brightness_cache) {
    ppu->brightness_cache = (uint8_t)bright;
    build_brightness(ppu, bright);
  }
  const unsigned msize = (ppu->mosaic >> 4) + 1u;
  if (msize != ppu->mosaic_size_cache) {
    ppu->mosaic_size_cache = (uint8_t)msize;
    build_mosaic(ppu, msize);
  }

  const int m = margin_of(ppu);
  clear_live(ppu->obj_line, m);
  if (ppu->overlay_pixels[4]) memset(ppu->overlay_line[4], 0, sizeof ppu->overlay_line[4]);
  draw_objects(ppu, line);

  uint32_t* row = ppu_host_row(ppu, line);
  if (!(ppu->render_flags & kPpuRenderPerLine)) {
    if (row) ppu_draw_whole_line_legacy(ppu, line);
    mode7_hd_rows(ppu, line, row);
    return;
  }
  for (int k = 0; k < 5; k++)
    if (ppu->overlay_pixels[k] && ppu->overlay_stride[k])
      memset((uint8_t*)ppu->overlay_pixels[k] + (size_t)(line - 1) * ppu->overlay_stride[k], 0,
             ppu->overlay_stride[k]);
  if (!row) {
    mode7_hd_rows(ppu, line, nullptr);
    return;
  }
  if (ppu->inidisp & 0x80) {
    memset(row, 0, PpuOutputRowBytes(ppu));
    mode7_hd_rows(ppu, line, row);
    return;
  }
  const bool enhance = ppu->line_enhancer && (ppu->extra_left || ppu->extra_right);
  clear_live(ppu->layer_line[0], m);
  PpuDrawBackgrounds(ppu, line, 0);
  if (enhance) ppu->line_enhancer(ppu, line, 0, ppu->line_enhancer_ctx);
  bool has_sub = false;
  if (((ppu->cgwsel >> 4) & 3) != 3 && (ppu->cgwsel & 2) && (ppu->cgadsub & 0x3F)) {
    clear_live(ppu->layer_line[1], m);
    if (ppu->ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      if (enhance) ppu->line_enhancer(ppu, line, 1, ppu->line_enhancer_ctx);
      has_sub = true;
    }
  }
  compose_row(ppu, line, row, has_sub);
  PpuWriteOverlayRenderLine(ppu, 4, line);
  mode7_hd_rows(ppu, line, row);
}
