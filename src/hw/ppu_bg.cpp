// Background line renderers: draw the BG layers of the current mode into a
// screen's layer line as pixel words, across the widened line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/ppu.h"
#include "hw/ppu_internal.h"
#include "hw/ws_shadow.h"

// Draws the background layers of one line into a screen's layer line, for the main or the sub
// screen. PpuDrawBackgrounds picks the renderers by mode; each one takes its window segments,
// reads map entries and character rows through the scroll registers, and stores pixel words. In
// modes 0-3 the sprites go in first and a background pixel replaces only a word below its own base
// value, so the depth bits settle the order. In the remaining modes the mode 7 plane is stored
// first without comparing, and the sprites are merged over it. The sprite line must therefore be
// evaluated before either path, and the layer line must already hold comparable words.
uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;
// While this is null, margin pixels keep the entry read from the tilemap. A hook's result replaces
// that entry before the shadow tilemap is asked, so the shadow receives the hooked value.
PpuMarginTileHookFn g_ppu_margin_tile_hook = nullptr;
void* g_ppu_margin_tile_ctx = nullptr;

namespace {

// kExpand[b] spreads the 8 bits of a bit-plane byte over 8 bytes, byte k
// holding the bit of pixel k (leftmost pixel = bit 7); kExpandFlip is the
// mirrored form for horizontally flipped tiles.
struct ExpandTables {
  uint64_t normal[256];
  uint64_t flip[256];
  ExpandTables() {
    for (int b = 0; b < 256; b++) {
      uint64_t n = 0, f = 0;
      for (int k = 0; k < 8; k++) {
        // For b = 0xC0 the two leftmost pixels are set: normal gets bytes 0 and 1 (0x0101), flip
        // gets bytes 6 and 7 (0x0101000000000000).
        if (b & (0x80 >> k)) n |= 1ull << (8 * k);
        if (b & (1 << k)) f |= 1ull << (8 * k);
      }
      normal[b] = n;
      flip[b] = f;
    }
  }
};
// Filled during static initialisation, so a static constructor in another source file must not
// draw: it could still find the tables all zero.
const ExpandTables kExpand;

// Indexed by layer. The top digit places the layers between the sprite depths $E, $A, $6 and $2;
// where two layers share a depth, as 0x3200 and 0x3100 do, the source number below it breaks the
// tie.
constexpr uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
constexpr uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};
// Modes 2 and 3 interleave the two layers with the sprite priorities (front
// to back: sprite 3, BG1 high, sprite 2, BG2 high, sprite 1, BG1 low,
// sprite 0, BG2 low); sprite words have depths $E, $A, $6 and $2.
constexpr uint16_t kMode23Bg1Hi = 0xC000, kMode23Bg1Lo = 0x4000;
// Even the lowest base here, 0x1100, is above the empty word 0x0500, so a low-priority pixel still
// lands on an untouched column.
constexpr uint16_t kMode23Bg2Hi = 0x8100, kMode23Bg2Lo = 0x1100;

// A bound tile_source replaces VRAM for map entries and character data alike. Readers mask their
// index with 0x7FFF, so it has to hold the full 32768 words.
inline const uint16_t* tiles(const Ppu* ppu) { return ppu->tile_source ? ppu->tile_source : ppu->vram; }

// The debug mask uses the same bit order as TM and TS, so clearing bit n there hides layer n on
// both screens.
inline bool layer_enabled(const Ppu* ppu, int layer, int sub) {
  return ((sub ? ppu->ts : ppu->tm) & g_snes_ppu_dbg_layer_mask & (1 << layer)) != 0;
}

inline void layer_segments(PpuWindows* w, const Ppu* ppu, int layer, int y, int sub) {
  if (((sub ? ppu->tsw : ppu->tmw) >> layer) & 1)
    PpuWindows_CalcWithExtra(w, ppu, layer, y, ppu->extra_left, ppu->extra_right);
  else
    PpuWindows_Clear(w, ppu, layer, y);
}

// Each layer owns one 4-bit field in steps of 4096 words: bytes 0x21, 0x43 form 0x4321, and layer
// 2 gets 3 * 4096 = 12288. Fields of 8 and up lie beyond 32768 words, which is why callers mask
// after adding the character offset.
inline uint32_t char_base(const Ppu* ppu, int layer) {
  uint32_t word = (uint32_t)ppu->bg_tile_adr[0] | ((uint32_t)ppu->bg_tile_adr[1] << 8);
  return ((word >> (4 * layer)) & 0xF) * 4096;
}

// Word index of map cell (row, col) for a layer's BGSC, rows and columns
// counted over the whole 32/64-wide, 32/64-tall map.
inline uint32_t map_cell(uint8_t s, int row, int col) {
  // With s = 0x07, row 33 and column 34: 0x400 + 32 + 2 = 0x422, plus 1024 for the right screen
  // and 2048 for the lower pair, gives 0x1022.
  uint32_t a = ((uint32_t)(s & 0xFC) << 8) + (uint32_t)(row & 31) * 32 + (uint32_t)(col & 31);
  if ((col & 32) && (s & 1)) a += 1024;
  // The lower half follows whatever lies above it: two screens of 1024 words in a 64-wide map, a
  // single one in a 32-wide map.
  if ((row & 32) && (s & 2)) a += (s & 1) ? 2048 : 1024;
  return a & 0x7FFF;
}

// Column range where the line enhancer lets pixels of this layer through
// (for a segment drawn with shift d); without an enhancer everything passes.
inline void enhancer_gate(const Ppu* ppu, int layer, int d, int* lo, int* hi) {
  *lo = -kPpuLineOrigin;
  *hi = kPpuLineWidth - kPpuLineOrigin;
  if (!ppu->line_enhancer) return;
  // The insets count in source columns, so the bounds move against the shift: a pixel passes when
  // a <= x + d < 256 - b. Insets 8 and 8 with d = 10 let through x = -2 .. 237.
  int a = ppu->viewport_inset_a[layer], b = ppu->viewport_inset_b[layer];
  if (a == 0 && b == 0) {
    // With no insets only layer 0 is held to the 256 console columns, in screen columns whatever
    // the shift; the other layers pass at full width.
    if (layer == 0) {
      *lo = 0;
      *hi = 256;
    }
    return;
  }
  *lo = a - d;
  *hi = 256 - b - d;
}

// Colour indices of the 8 pixels of one character row, byte k = pixel k.
template <int kBpp>
inline uint64_t decode_row(const uint16_t* src, uint32_t addr, bool hflip) {
  const uint64_t* t = hflip ? kExpand.flip : kExpand.normal;
  uint16_t p01 = src[addr & 0x7FFF];
  // Every table byte is 0 or 1, so shifting the whole 64-bit value by up to 3 never carries into
  // the neighbouring pixel. A word of 0x8080 gives pixel 0 the colour 1 | 2 = 3.
  uint64_t c = t[p01 & 0xFF] | (t[p01 >> 8] << 1);
  if (kBpp == 4) {
    // Planes 2 and 3 lie 8 words after planes 0 and 1 of the same row; the mask wraps the address
    // at the end of the 32768 words.
    uint16_t p23 = src[(addr + 8) & 0x7FFF];
    c |= (t[p23 & 0xFF] << 2) | (t[p23 >> 8] << 3);
  }
  return c;
}

// Store rule, without branches (tile data is too irregular to predict): an
// opaque pixel replaces a column whose word is below its base value.
inline void store_pixel(uint16_t* p, unsigned c, uint16_t basev) {
  // The column is rewritten even when nothing changes, so p must point inside the line also for
  // transparent pixels.
  const uint16_t old = *p;
  *p = (c != 0 && old < basev) ? (uint16_t)(basev + c) : old;
}

// A whole character row at once.
inline void store_char8(uint16_t* dst, uint64_t cols, uint16_t basev) {
#if defined(__SSE2__)
  // This reads and writes all 8 columns whatever their colours, so callers may use it only when
  // the whole character lies inside the segment.
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)cols), zero);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  // SSE2 compares 16-bit values only as signed, where 0xC000 would be negative. Flipping the top
  // bit keeps the unsigned order: 0x0500 becomes 0x8500 (negative) and 0xC000 becomes 0x4000
  // (positive), so the empty word still counts as below.
  const __m128i bias = _mm_set1_epi16((short)0x8000);
  const __m128i base = _mm_set1_epi16((short)basev);
  // Unsigned old < base, done as a signed compare on biased values.
  const __m128i below = _mm_cmplt_epi16(_mm_xor_si128(old, bias), _mm_xor_si128(base, bias));
  // The compare marks the transparent pixels with all ones; the exclusive or inverts that into a
  // mask of the opaque ones.
  const __m128i opaque = _mm_xor_si128(_mm_cmpeq_epi16(c, zero), _mm_set1_epi16(-1));
  const __m128i take = _mm_and_si128(below, opaque);
  const __m128i word = _mm_add_epi16(base, c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_or_si128(_mm_and_si128(take, word), _mm_andnot_si128(take, old)));
#else
  for (int k = 0; k < 8; k++) {
    const uint16_t c = (uint16_t)((cols >> (8 * k)) & 0xFF);
    const uint16_t old = dst[k];
    dst[k] = (c != 0 && old < basev) ? (uint16_t)(basev + c) : old;
  }
#endif
}

// ---- diagnostic probe ----
bool s_bgprobe_init = false;
// A negative first frame means the probe is off, which is how it stays when no frame is
// configured.
int32_t s_bgprobe_f0 = -1, s_bgprobe_f1 = -1;
// Bit n selects layer n; the default of 1 probes layer 0 alone.
uint32_t s_bgprobe_layers = 1;
FILE* s_bgprobe_out = nullptr;

// Reads the probe's environment variables. The init flag is set before anything else, so an unset
// frame variable is looked up once and not again for every line drawn.
void bgprobe_setup() {
  s_bgprobe_init = true;
  const char* f = getenv("TESSERA_BGPROBE_FRAME");
  if (!f || !*f) return;
  char* end = nullptr;
  // "10" probes frame 10 only, "10,20" probes frames 10 to 20 with both ends included.
  s_bgprobe_f0 = (int32_t)strtol(f, &end, 10);
  s_bgprobe_f1 = s_bgprobe_f0;
  if (end && *end == ',') s_bgprobe_f1 = (int32_t)strtol(end + 1, nullptr, 10);
  const char* l = getenv("TESSERA_BGPROBE_LAYERS");
  if (l && *l) s_bgprobe_layers = (uint32_t)strtoul(l, nullptr, 0);
  const char* path = getenv("TESSERA_BGPROBE_FILE");
  if (path && *path) s_bgprobe_out = fopen(path, "w");
  // An unset path and a file that cannot be opened both end up here, so the output handle is never
  // null once a frame is configured.
  if (!s_bgprobe_out) s_bgprobe_out = stderr;
  fputs("frame,layer,sy,sx,w,bgx,bgy,hscroll,vscroll,map_word,map_x,map_y,real,served\n", s_bgprobe_out);
}

// Writes one row for a run of w pixels sharing a map entry. Scrolled positions are reduced to 10
// bits, and the map word is split into its cell within a 32x32 screen: 0x0422 prints as column 2,
// row 1.
void bgprobe_row(int layer, int y, int x, int w, int bgx, int bgy, unsigned hs, unsigned vs, uint32_t map_word,
                 uint16_t real, uint16_t served) {
  fprintf(s_bgprobe_out, "%d,%u,%d,%d,%d,%d,%u,%u,%u,0x%04x,%u,%u,0x%04x,0x%04x\n", (int)snes_frame_counter,
          (unsigned)layer, y, x, w, bgx & 0x3FF, (unsigned)(bgy & 0x3FF), hs, vs, (unsigned)map_word,
          (unsigned)(map_word & 31), (unsigned)((map_word >> 5) & 31), real, served);
}

// Rows of the 8x8 map for line v: the left and right screen rows.
struct MapRows {
  uint32_t row[2];
};

inline MapRows map_rows(uint8_t s, int v) {
  uint32_t base = (uint32_t)(s & 0xFC) << 8;
  // (v & 0xF8) << 2 is (v / 8) * 32, the start of the map row within its screen. For s = 0x07 and
  // v = 0x10B this is 32; adding 0x400 and 2048 gives left row 0xC20 and right row 0x1020.
  uint32_t off = (uint32_t)(v & 0xF8) << 2;
  if ((s & 2) && (v & 0x100)) off += (s & 1) ? 2048 : 1024;
  // The low five bits stay clear so that callers can add a column of 0-31. The right row may pass
  // 0x7FFF, hence the second mask where the sum is used.
  uint32_t left = (base + off) & 0x7FE0;
  return MapRows{{left, (s & 1) ? left + 1024 : left}};
}

// Draws one line of an 8x8-tile layer without mosaic. Within a segment x (screen column) and u
// (layer column) advance together, and the span is cut at character borders so that whole
// characters can be stored eight pixels at a time.
template <int kBpp>
void draw_8x8(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_segments(&win, ppu, layer, y, sub);
  // One source shift per segment: screen column x shows layer column hs + x + shift. The shaping
  // calls may rewrite the segment list and these shifts together, so both must be final before the
  // loop.
  int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Widescreen shaping: BG3's HUD split (on the screen's own line only) or
  // the anchor band, else the margin gap.
  bool shaped;
  if (kBpp == 2)
    shaped = layer == 2 && line == ppu->layer_line[sub] && ppu_policy_hud_split(ppu, y, &win, shift);
  else
    shaped = ppu_policy_anchor_band(ppu, layer, y, &win, shift);
  if (!shaped) PpuApplyMarginGap(ppu, layer, &win, shift);
  const uint16_t* src = tiles(ppu);
  const int hs = ppu->hscroll[layer];
  const int v = y + ppu->vscroll[layer];
  const MapRows rows = map_rows(ppu->bgsc[layer], v);
  const uint32_t cbase = char_base(ppu, layer);
  const int r = v & 7;
  const bool probe = kBpp == 4 && PpuBgProbeActive(layer);
  // The shadow tilemap may serve margin tiles VRAM no longer holds.
  const bool shadow = kBpp == 4 && WsShadowLayerActive(layer);
  constexpr int kCharWords = kBpp * 4;   // 8 words per 2 planes
  constexpr int kPalShift = kBpp == 2 ? 2 : 4;
  // One character row: the map entry at u, its 8 pixels stored from
  // column x - (u & 7), columns k0 .. k0 + n - 1 of them.
  auto char_row = [&](uint16_t entry, int x, int k0, int n) {
    const int row = (entry & 0x8000) ? 7 - r : r;
    const uint64_t cols =
        decode_row<kBpp>(src, cbase + (uint32_t)(entry & 0x3FF) * kCharWords + (uint32_t)row, entry & 0x4000);
    // A row with no set bits is fully transparent, so nothing needs to be read or stored for it.
    if (!cols) return;
    // Entry 0x2C01 has the priority bit and palette 3: with hi = 0xC000 and 4 bits per pixel the
    // base is 0xC030, and colour 5 is stored as 0xC035.
    const uint16_t basev = (uint16_t)(((entry & 0x2000) ? hi : lo) + (((entry >> 10) & 7) << kPalShift));
    // Moved back by k0 so that dst + k is the column of character pixel k: with x = 0 and k0 = 3,
    // pixel 3 lands in column 0.
    uint16_t* dst = line + kPpuLineOrigin + x - k0;
    if (n == 8)
      store_char8(dst, cols, basev);
    else
      for (int k = k0; k < k0 + n; k++) store_pixel(dst + k, (unsigned)(cols >> (8 * k)) & 0xFF, basev);
  };
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    int a = win.edges[i], b = win.edges[i + 1];
    const int d = shift[i];
    if (kBpp == 4) {
      int glo, ghi;
      enhancer_gate(ppu, layer, d, &glo, &ghi);
      // Gating can leave a at or past b; the loops below test x against b first, so such a segment
      // draws nothing.
      if (a < glo) a = glo;
      if (b > ghi) b = ghi;
    }
    int x = a;
    // u goes negative in the left margin and relies on right shifts rounding down. With u = -72,
    // (u >> 8) & 1 is 1 and (u >> 3) & 31 is 23, so the map wraps to column 23 of the right half.
    int u = hs + a + d;
    // The probe must log, and the shadow tilemap may replace, each entry on its own, so this path
    // handles one character or part of one per step instead of using the split below.
    if (probe || shadow) {
      while (x < b) {
        const uint32_t mw = (rows.row[(u >> 8) & 1] + ((u >> 3) & 31)) & 0x7FFF;
        const uint16_t real = src[mw];
        const uint16_t entry = shadow ? WsShadowTile(layer, x, v, hs, mw, real) : real;
        const int k0 = u & 7;
        int n = 8 - k0;
        if (n > b - x) n = b - x;
        if (probe) bgprobe_row(layer, y, x, n, x + d + hs, v, (unsigned)hs, ppu->vscroll[layer], mw, real, entry);
        char_row(entry, x, k0, n);
        x += n;
        u += n;
      }
      continue;
    }
    // A partial character at the left, whole ones, a partial one at the right.
    if (x < b && (u & 7)) {
      // With u = 5 three pixels remain in the character: pixels 5-7 go to the first three columns,
      // after which u is a multiple of 8.
      const int k0 = u & 7;
      int n = 8 - k0;
      if (n > b - x) n = b - x;
      char_row(src[(rows.row[(u >> 8) & 1] + ((u >> 3) & 31)) & 0x7FFF], x, k0, n);
      x += n;
      u += n;
    }
    for (; x + 8 <= b; x += 8, u += 8) char_row(src[(rows.row[(u >> 8) & 1] + ((u >> 3) & 31)) & 0x7FFF], x, 0, 8);
    // u is on a character border here and fewer than 8 columns are left, so the last character
    // starts at its pixel 0.
    if (x < b) char_row(src[(rows.row[(u >> 8) & 1] + ((u >> 3) & 31)) & 0x7FFF], x, 0, b - x);
  }
}

// First mosaic block length for a run starting at `start`; later blocks are
// `size` long. A start far right in the margin would give no positive
// length; such a run simply proceeds in whole blocks.
inline int first_block(const Ppu* ppu, int start, int size) {
  // The table has 256 entries, so margin columns are looked up at the nearest console column.
  int c = start < 0 ? 0 : (start > 255 ? 255 : start);
  // With size 4, start 6 and a table entry of 4 for column 6, the block has 4 + 4 - 6 = 2 columns
  // left.
  int len = size + ppu->mosaic_start[c] - start;
  return len > 0 ? len : size;
}

// Mosaic form of draw_8x8: it samples one pixel at the start of each block and repeats it over the
// block. The shaping policies and the margin gap are not applied here.
template <int kBpp>
void draw_8x8_mosaic(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_segments(&win, ppu, layer, y, sub);
  const uint16_t* src = tiles(ppu);
  const int hs = ppu->hscroll[layer];
  // All lines of a vertical block look up the same starting line, so they read the same map and
  // character row. The window segments above still use the real line y.
  const int my = ppu->mosaic_start[y & 0xFF];
  const int v = my + ppu->vscroll[layer];
  const MapRows rows = map_rows(ppu->bgsc[layer], v);
  const uint32_t cbase = char_base(ppu, layer);
  const int r = v & 7;
  const int size = (ppu->mosaic >> 4) + 1;
  constexpr int kCharWords = kBpp * 4;
  constexpr int kPalShift = kBpp == 2 ? 2 : 4;
  const bool shadow = kBpp == 4 && WsShadowLayerActive(layer);
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int a = win.edges[i], b = win.edges[i + 1];
    int glo = -kPpuLineOrigin, ghi = kPpuLineWidth - kPpuLineOrigin;
    if (kBpp == 4) enhancer_gate(ppu, layer, 0, &glo, &ghi);
    int x = a;
    int len = first_block(ppu, a, size);
    while (x < b) {
      int end = x + len;
      if (end > b) end = b;
      const int u = hs + x;
      const uint32_t mw = (rows.row[(u >> 8) & 1] + ((u >> 3) & 31)) & 0x7FFF;
      uint16_t entry = src[mw];
      if (shadow) entry = WsShadowTile(layer, x, v, hs, mw, entry);
      const int row = (entry & 0x8000) ? 7 - r : r;
      const uint64_t cols =
          decode_row<kBpp>(src, cbase + (uint32_t)(entry & 0x3FF) * kCharWords + (uint32_t)row, entry & 0x4000);
      // The row was already mirrored by the decoder for flipped tiles, so the byte is picked by u
      // alone.
      const unsigned c = (unsigned)(cols >> (8 * (u & 7))) & 0xFF;
      if (c) {
        const uint16_t prio = (entry & 0x2000) ? hi : lo;
        const uint16_t word = (uint16_t)(prio + (((entry >> 10) & 7) << kPalShift) + c);
        // The gate trims only the columns that are stored. x and len advance as if it were absent,
        // so the blocks keep their positions.
        int s0 = x < glo ? glo : x, s1 = end > ghi ? ghi : end;
        for (int xx = s0; xx < s1; xx++) {
          uint16_t* p = line + kPpuLineOrigin + xx;
          if (*p < prio) *p = word;
        }
      }
      x = end;
      len = size;
    }
  }
}

// Mode 3 BG1: 8 bits per pixel, one pixel at a time.
void draw_mode3_bg1(Ppu* ppu, int y, int sub) {
  if (!layer_enabled(ppu, 0, sub)) return;
  uint16_t* line = ppu->layer_line[sub];
  PpuWindows win;
  layer_segments(&win, ppu, 0, y, sub);
  const uint16_t* src = tiles(ppu);
  const bool big = ppu->bgmode & 0x10;
  const int sh = big ? 4 : 3;
  const int size = 1 << sh;
  const int v = y + ppu->vscroll[0];
  const uint8_t s = ppu->bgsc[0];
  const uint32_t cbase = char_base(ppu, 0);
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    for (int x = win.edges[i]; x < win.edges[i + 1]; x++) {
      const int h = x + ppu->hscroll[0];
      // The cell masks wrap the map at 64 cells, 512 pixels with small tiles and 1024 with big
      // ones; map_cell then folds that onto the map size set in BGSC.
      const uint16_t entry = src[map_cell(s, (v >> sh) & 63, (h >> sh) & 63)];
      int r = v & (size - 1), c = h & (size - 1);
      // Mirroring runs over the whole tile, so in a 16x16 tile the four characters change places
      // as well as their pixels.
      if (entry & 0x8000) r = size - 1 - r;
      if (entry & 0x4000) c = size - 1 - c;
      // A big tile uses characters n, n + 1, n + 16 and n + 17, wrapping at 10 bits: the lower
      // right one of 0x3FF is 0x410 & 0x3FF = 0x010.
      uint32_t ch = big ? (uint32_t)((entry & 0x3FF) + 16 * (r >> 3) + (c >> 3)) & 0x3FF : (uint32_t)(entry & 0x3FF);
      const uint32_t addr = ch * 32 + cbase + (uint32_t)(r & 7);
      const int bit = 7 - (c & 7);
      unsigned colour = 0;
      for (int p = 0; p < 4; p++) {
        const uint16_t w = src[(addr + 8 * p) & 0x7FFF];
        // Word p holds plane 2p in its low byte and plane 2p + 1 in its high byte, so four words
        // build the 8-bit colour.
        colour |= (((w >> bit) & 1) << (2 * p)) | (((w >> (8 + bit)) & 1) << (2 * p + 1));
      }
      if (!colour) continue;
      // The palette bits of the entry are not used: the 8-bit colour is itself the CGRAM index.
      const uint16_t prio = (entry & 0x2000) ? kMode23Bg1Hi : kMode23Bg1Lo;
      uint16_t* p = line + kPpuLineOrigin + x;
      if (*p < prio) *p = (uint16_t)(prio + colour);
    }
  }
}

// Sign-extends the low 13 bits: 0x1FFF gives 0x0FFF - 0x1000 = -1, and 0x1000 gives -4096.
inline int sext13(int16_t v) { return ((int)(v & 0x1FFF) ^ 0x1000) - 0x1000; }
// Keeps the sign and the low 10 bits, for a result of -1024 .. 1023: 1025 becomes 1, and -1025
// becomes 1023 - 1024 = -1.
inline int clip10(int d) { return d >= 0 ? (d & 0x3FF) : (d & 0x3FF) - 1024; }

// Modes 4-7 BG1: the rotated and scaled plane.
void draw_mode7_bg1(Ppu* ppu, uint16_t* line, int y, int sub) {
  if (!layer_enabled(ppu, 0, sub)) return;
  PpuWindows win;
  layer_segments(&win, ppu, 0, y, sub);
  const uint16_t* src = tiles(ppu);
  const bool mosaic = ppu->mosaic & 1;
  // The mosaic line is taken before the vertical flip, so blocks are counted from the top of the
  // screen either way.
  int yy = mosaic ? ppu->mosaic_start[y & 0xFF] : y;
  if (ppu->m7sel & 2) yy = 255 - yy;
  const int ma = ppu->m7matrix[0], mb = ppu->m7matrix[1], mc = ppu->m7matrix[2], md = ppu->m7matrix[3];
  const int cx = sext13(ppu->m7matrix[4]), cy = sext13(ppu->m7matrix[5]);
  const int ho = sext13(ppu->m7matrix[6]), vo = sext13(ppu->m7matrix[7]);
  const int dx = clip10(ho - cx), dy = clip10(vo - cy);
  // Positions are in 1/256 plane pixels. Each product drops its low 6 bits by itself, and summing
  // first would change the picture: two products of 63 give 0 + 0 here, but 126 & ~63 is 64. The
  // centre is shifted as unsigned because it may be negative.
  const int32_t px0 = (int32_t)((uint32_t)cx << 8) + ((ma * dx) & ~63) + ((mb * dy) & ~63) + ((mb * yy) & ~63);
  const int32_t py0 = (int32_t)((uint32_t)cy << 8) + ((mc * dx) & ~63) + ((md * dy) & ~63) + ((md * yy) & ~63);
  const bool flip = ppu->m7sel & 1;
  // A flipped line starts at screen column 255 - a and walks backwards through the plane, so both
  // steps change sign.
  const int stepx = flip ? -ma : ma, stepy = flip ? -mc : mc;
  const bool clip = ppu->m7sel & 0x80, fill0 = ppu->m7sel & 0x40;
  const int msize = (ppu->mosaic >> 4) + 1;
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int a = win.edges[i], b = win.edges[i + 1];
    const int xs = flip ? 255 - a : a;
    // The start is computed afresh from each segment's left edge, so skipped segments leave no
    // error in the position.
    int32_t px = px0 + ma * xs, py = py0 + mc * xs;
    if (!mosaic) {
      uint16_t* out = line + kPpuLineOrigin;
      const auto put = [out](int x, unsigned colour) {
        // No comparison is needed because the plane is drawn before the sprites. Depth 5 lies
        // between sprite depths 6 and 2, so the later merge puts only the lowest sprite priority
        // behind it.
        if (colour) out[x] = (uint16_t)(0x5000 + colour);
      };
      if (clip)
        ppu_mode7_span<true>(src, a, b, px, py, stepx, stepy, fill0, put);
      else
        ppu_mode7_span<false>(src, a, b, px, py, stepx, stepy, false, put);
      continue;
    }
    int x = a;
    int len = first_block(ppu, a, msize);
    while (x < b) {
      int end = x + len;
      if (end > b) end = b;
      const unsigned colour = ppu_m7_plane_colour(src, px >> 8, py >> 8, clip, fill0);
      if (colour) {
        for (int xx = x; xx < end; xx++) line[kPpuLineOrigin + xx] = (uint16_t)(0x5000 + colour);
      }
      // Advances by the columns really covered, since the first block and one cut by the segment's
      // end can differ from msize.
      px += stepx * (end - x);
      py += stepy * (end - x);
      x = end;
      len = msize;
    }
  }
}

}  // namespace

// Draws the mode 7 line at the fractional position (x + fx, y + fy), so a caller can sample
// between console pixels. It uses full matrix products, without the 6-bit truncation of
// draw_mode7_bg1, and ignores mosaic.
void ppu_draw_mode7_hd_bg1(Ppu* ppu, int y, int sub, double fx, double fy) {
  uint16_t* line = ppu->layer_line[sub];
  if (layer_enabled(ppu, 0, sub)) {
    PpuWindows win;
    layer_segments(&win, ppu, 0, y, sub);
    const uint16_t* src = tiles(ppu);
    const double yy = (ppu->m7sel & 2) ? 255.0 - (y + fy) : y + fy;
    const double ma = ppu->m7matrix[0], mb = ppu->m7matrix[1], mc = ppu->m7matrix[2], md = ppu->m7matrix[3];
    const int cx = sext13(ppu->m7matrix[4]), cy = sext13(ppu->m7matrix[5]);
    const int dx = clip10(sext13(ppu->m7matrix[6]) - cx), dy = clip10(sext13(ppu->m7matrix[7]) - cy);
    // Plane position = centre + matrix x (screen position + offset - centre),
    // the matrix in 1/256 steps; exact in doubles for every register value.
    const double bx = cx * 256.0 + mb * (dy + yy), by = cy * 256.0 + md * (dy + yy);
    const bool flip = ppu->m7sel & 1, clip = ppu->m7sel & 0x80, fill0 = ppu->m7sel & 0x40;
    for (int i = 0; i < win.count; i++) {
      if ((win.mask >> i) & 1) continue;
      for (int x = win.edges[i]; x < win.edges[i + 1]; x++) {
        const double xs = flip ? 255.0 - (x + fx) : x + fx;
        // Flooring keeps positions left of the plane's origin in the right pixel: -0.5 must become
        // -1, while a plain cast would give 0.
        const int p = (int)std::floor((bx + ma * (dx + xs)) / 256.0);
        const int q = (int)std::floor((by + mc * (dx + xs)) / 256.0);
        const unsigned colour = ppu_m7_plane_colour(src, p, q, clip, fill0);
        if (colour) line[kPpuLineOrigin + x] = (uint16_t)(0x5000 + colour);
      }
    }
  }
  // Outside the layer test, so sprites still appear when BG1 is switched off.
  if (ppu->line_has_objects) PpuDrawSprites(ppu, y, sub, 0);
}

// Tells whether this layer is probed in the current frame. The first call reads the environment,
// so the setup need not be called separately.
int PpuBgProbeActive(int layer) {
  if (!s_bgprobe_init) bgprobe_setup();
  if (s_bgprobe_f0 < 0 || !((s_bgprobe_layers >> layer) & 1)) return 0;
  // Widened to 64 bits so that a frame count above the 32-bit signed range does not turn negative
  // in the comparison.
  int64_t f = snes_frame_counter;
  return (s_bgprobe_f0 <= f && f <= s_bgprobe_f1) ? 1 : 0;
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  draw_8x8<2>(ppu, line, y, sub, layer, hi, lo);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  draw_8x8<4>(ppu, line, y, sub, layer, hi, lo);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  draw_8x8_mosaic<2>(ppu, line, y, sub, layer, hi, lo);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  draw_8x8_mosaic<4>(ppu, line, y, sub, layer, hi, lo);
}

// Draws a 16x16-tile layer pixel by pixel, because in the margins the hook or the shadow tilemap
// may change the entry or the position inside the tile at any column.
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* line, int y, int sub, int layer, int bpp, uint16_t hi, uint16_t lo,
                          int mosaic) {
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_segments(&win, ppu, layer, y, sub);
  const uint16_t* src = tiles(ppu);
  // y is replaced only after the segments are built: windows follow the real line, while tiles,
  // hook and probe see the mosaic line.
  if (mosaic) y = ppu->mosaic_start[y & 0xFF];
  const int hs = ppu->hscroll[layer];
  const int v = y + ppu->vscroll[layer];
  const uint8_t s = ppu->bgsc[layer];
  // (v & 0x1F0) << 1 is (v / 16) * 32: for v = 0x23 it gives 64, the start of map row 2.
  uint32_t row = (((uint32_t)v & 0x1F0) << 1) + ((uint32_t)(s & 0xFC) << 8);
  if ((s & 2) && (v & 0x200)) row += (s & 1) ? 2048 : 1024;
  const uint32_t cbase = char_base(ppu, layer);
  const int char_words = bpp == 2 ? 8 : 16;
  // Moves the palette field straight to its CGRAM offset: palette 3 (0x0C00) becomes 12 with 2
  // bits per pixel and 48 with 4.
  const int pal_shift = bpp == 2 ? 8 : 6;
  const PpuMarginTileHookFn hook = g_ppu_margin_tile_hook;
  const bool probe = PpuBgProbeActive(layer);
  // Margin pixels served from the shadow tilemap take their position inside
  // the 16x16 tile from the world, not from the wrapped tilemap.
  const bool shadow = WsShadowLayerActive(layer) != 0;
  int shadow_wx = 0, shadow_row = v & 15;
  if (shadow) {
    shadow_wx = WsShadowWorldX(layer);
    const int sum = WsShadowPresentWorldY(layer) + ((v - WsShadowScrollY(layer)) & 0x3FF);
    // A negative world position keeps the row taken from the scroll register; the column below
    // follows the same rule.
    if (sum >= 0) shadow_row = sum & 15;
  }
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int a = win.edges[i], b = win.edges[i + 1];
    int run_x = a, run_n = 0;
    uint32_t run_mw = 0;
    uint16_t run_real = 0, run_served = 0;
    for (int x = a; x < b; x++) {
      const int xs = mosaic ? ppu->mosaic_start[x < 0 ? 0 : (x > 255 ? 255 : x)] : x;
      const int h = xs + hs;
      // Bits 4-8 of h choose one of 32 columns of 16 pixels, and bit 9 selects the right screen
      // when the map is 64 wide.
      const uint32_t mw = (row + ((h >> 4) & 31) + (((h & 0x200) && (s & 1)) ? 1024 : 0)) & 0x7FFF;
      const uint16_t real = src[mw];
      uint16_t entry = real;
      int c = h & 15, r = v & 15;
      if (x < 0 || x > 255) {
        if (hook) entry = hook(ppu, layer, x, y, entry, mw, g_ppu_margin_tile_ctx);
        if (shadow) {
          entry = WsShadowTile(layer, x, v, hs, mw, entry);
          r = shadow_row;
          if (x + shadow_wx >= 0) c = (x + shadow_wx) & 15;
        }
      }
      if (probe) {
        // Neighbouring pixels with the same map word and served entry are gathered into one probe
        // row. A change writes the finished run, and the last run is written after the loop.
        if (run_n && (mw != run_mw || entry != run_served)) {
          bgprobe_row(layer, y, run_x, run_n, run_x + hs, v, (unsigned)hs, ppu->vscroll[layer], run_mw, run_real,
                      run_served);
          run_n = 0;
        }
        if (!run_n) {
          run_x = x;
          run_mw = mw;
          run_real = real;
          run_served = entry;
        }
        run_n++;
      }
      // Flipping all four position bits mirrors the whole 16-pixel tile, so bit 3 also swaps the
      // left and right characters.
      if (entry & 0x4000) c ^= 15;
      if (entry & 0x8000) r ^= 15;
      const uint32_t ch = (uint32_t)(entry + (c >> 3) + 16 * (r >> 3)) & 0x3FF;
      const uint32_t addr = cbase + ch * (uint32_t)char_words + (uint32_t)(r & 7);
      const int bit = 7 - (c & 7);
      const uint16_t p01 = src[addr & 0x7FFF];
      unsigned colour = ((p01 >> bit) & 1) | (((p01 >> (8 + bit)) & 1) << 1);
      if (bpp == 4) {
        const uint16_t p23 = src[(addr + 8) & 0x7FFF];
        colour |= (((p23 >> bit) & 1) << 2) | (((p23 >> (8 + bit)) & 1) << 3);
      }
      if (!colour) continue;
      const uint16_t basev = (uint16_t)(((entry & 0x2000) ? hi : lo) + ((entry & 0x1C00) >> pal_shift));
      uint16_t* p = line + kPpuLineOrigin + x;
      if (*p < basev) *p = (uint16_t)(basev + colour);
    }
    if (probe && run_n)
      bgprobe_row(layer, y, run_x, run_n, run_x + hs, v, (unsigned)hs, ppu->vscroll[layer], run_mw, run_real,
                  run_served);
  }
}

// Draws a mode 2 layer, where BG3's map supplies scroll offsets for each 8-pixel column. The
// scroll is therefore worked out anew for every run of up to 8 pixels. Decoded pixels also feed
// the Mode-2 capture planes when these are on.
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t hi, uint16_t lo) {
  uint16_t* line = ppu->layer_line[sub];
  // The Mode-2 capture rows of this line are cleared even when the layer
  // turns out to be off.
  const unsigned planes = ppu->mode2_capture ? ppu_mode2_capture_begin(ppu, layer, y, sub) : 0;
  if (!layer_enabled(ppu, layer, sub)) return;
  PpuWindows win;
  layer_segments(&win, ppu, layer, y, sub);
  int16_t shift[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  ppu_policy_anchor_band(ppu, layer, y, &win, shift);
  const uint16_t* src = tiles(ppu);
  const bool big = ppu->bgmode & (0x10 << layer);
  const int cmask = big ? 1023 : 511, csh = big ? 4 : 3, tmask = big ? 15 : 7;
  // Offset-per-tile: the BG3 map row at BG3's vertical scroll holds the
  // horizontal offsets, the next row the vertical ones; layer tile column c
  // (c = 0 is the partial column at the left edge, which never takes
  // offsets) reads BG3 column c - 1 counted from BG3's horizontal scroll.
  const int sh3 = (ppu->bgmode & 0x40) ? 4 : 3;
  const int row_h = ppu->vscroll[2] >> sh3;
  // The step is 8 lines whatever BG3's tile size: with 16x16 tiles and a vertical scroll of 0 both
  // rows are row 0, so one entry can supply both offsets.
  const int row_v = (ppu->vscroll[2] + 8) >> sh3;
  const uint8_t s3 = ppu->bgsc[2], s = ppu->bgsc[layer];
  const int hs_reg = ppu->hscroll[layer], vs_reg = ppu->vscroll[layer];
  // Bit 13 of an offset entry applies it to layer 0, bit 14 to layer 1.
  const uint16_t valid = (uint16_t)(0x2000 << layer);
  const uint32_t cbase = char_base(ppu, layer);
  uint8_t* cap_pix = (planes & 1) ? ppu->mode2_capture_pixels[y - 1] : nullptr;
  uint8_t* cap_pal = (planes & 2) ? ppu->mode2_capture_palette[y - 1] : nullptr;
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int d = shift[i];
    int a = win.edges[i], b = win.edges[i + 1];
    int glo, ghi;
    enhancer_gate(ppu, layer, d, &glo, &ghi);
    int x = a;
    while (x < b) {
      const int xp = x + d;
      int hs = hs_reg, vs = vs_reg;
      // Counts character borders crossed since screen column 0: with a scroll of 5, columns 0-2
      // give 0 and column 3 gives 1. Left margin columns give 0 or less and so take no offsets.
      const int c = ((xp + hs_reg) >> 3) - (hs_reg >> 3);
      if (c >= 1) {
        const int col = (ppu->hscroll[2] + 8 * c - 8) >> sh3;
        const uint16_t eh = src[map_cell(s3, row_h, col)];
        const uint16_t ev = src[map_cell(s3, row_v, col)];
        // Only the coarse part is replaced: entry 0x2013 with a scroll of 5 gives 0x2010 + 5.
        // Keeping the low 3 bits keeps the run inside one character, so a single map entry serves
        // it. The flag bits vanish under cmask.
        if (eh & valid) hs = (eh & ~7) + (hs_reg & 7);
        if (ev & valid) vs = ev;
      }
      // Runs end every 8 pixels even in 16x16 tiles, because the next column may carry other
      // offsets.
      int run = 8 - ((xp + hs_reg) & 7);
      if (run > b - x) run = b - x;
      const int v = (y + vs) & cmask;
      int h = (xp + hs) & cmask;
      const uint16_t entry = src[map_cell(s, v >> csh, h >> csh)];
      int r = v & tmask;
      if (entry & 0x8000) r ^= tmask;
      const uint16_t prio = (entry & 0x2000) ? hi : lo;
      const uint16_t palv = (uint16_t)(((entry >> 10) & 7) << 4);
      for (int k = 0; k < run; k++, h++) {
        const int xx = x + k;
        // The capture planes are 256 columns wide and ignore the enhancer's gate, so gated pixels
        // are still decoded when they fall inside the planes.
        const bool captured = planes && xx >= 0 && xx < 256;
        if ((xx < glo || xx >= ghi) && !captured) continue;
        int cc = h & tmask;
        if (entry & 0x4000) cc ^= tmask;
        const uint32_t ch = (uint32_t)(entry + (cc >> 3) + 16 * (r >> 3)) & 0x3FF;
        const uint32_t addr = cbase + ch * 16 + (uint32_t)(r & 7);
        const int bit = 7 - (cc & 7);
        const uint16_t p01 = src[addr & 0x7FFF], p23 = src[(addr + 8) & 0x7FFF];
        const unsigned colour = ((p01 >> bit) & 1) | (((p01 >> (8 + bit)) & 1) << 1) | (((p23 >> bit) & 1) << 2) |
                                (((p23 >> (8 + bit)) & 1) << 3);
        if (captured) {
          // Transparent pixels are not written and keep what the start of the capture left there;
          // the palette plane is written for them too.
          if (cap_pix && colour) cap_pix[xx] = (uint8_t)(palv + colour);
          if (cap_pal) cap_pal[xx] = (uint8_t)palv;
        }
        if (!colour || xx < glo || xx >= ghi) continue;
        uint16_t* p = line + kPpuLineOrigin + xx;
        if (*p < prio) *p = (uint16_t)(prio + palv + colour);
      }
      x += run;
    }
  }
}

// Puts the evaluated sprite line into a screen's layer line through the sprite windows. With clear
// set it overwrites each drawn segment, so it must run before the backgrounds; otherwise it merges
// by depth.
void PpuDrawSprites(Ppu* ppu, int y, int sub, int clear) {
  if (!(((sub ? ppu->ts : ppu->tm) & g_snes_ppu_dbg_layer_mask) & 0x10)) return;
  PpuWindows win;
  if (((sub ? ppu->tsw : ppu->tmw) >> 4) & 1) {
    PpuWindows_CalcWithExtra(&win, ppu, 4, y, ppu->extra_left, ppu->extra_right);
  } else {
    win.edges[0] = (int16_t)-ppu->extra_left;
    win.edges[1] = (int16_t)(256 + ppu->extra_right);
    win.count = 1;
    win.mask = 0;
  }
  // Lets HUD sprites reach the full extra space on their lines. Only a list with one drawn segment
  // is widened, so a line that windows cut into pieces keeps its edges.
  if ((ppu->hud_split & 0x80) && ppu->hud_oam_split && (y >= 224 || y < ppu->hud_oam_split) &&
      (ppu->hud_oam_count || ppu->hud_oam_count2) && win.count == 1 && !(win.mask & 1) && ppu->extra_space) {
    win.edges[0] = (int16_t)-ppu->extra_space;
    win.edges[1] = (int16_t)(256 + ppu->extra_space);
  }
  uint16_t* dst = ppu->layer_line[sub];
  for (int i = 0; i < win.count; i++) {
    if ((win.mask >> i) & 1) continue;
    const int a = win.edges[i] + kPpuLineOrigin, b = win.edges[i + 1] + kPpuLineOrigin;
    if (clear) {
      memcpy(dst + a, ppu->obj_line + a, (size_t)(b - a) * sizeof(uint16_t));
    } else {
      // The larger word is in front; on a tie the pixel already in the line stays.
      for (int k = a; k < b; k++)
        if (ppu->obj_line[k] > dst[k]) dst[k] = ppu->obj_line[k];
    }
  }
}

void PpuDrawBackgrounds(Ppu* ppu, int y, int sub) {
  uint16_t* line = ppu->layer_line[sub];
  const int mode = ppu->bgmode & 7;
  // Mosaic counts only with a block size above 1: 0x11 turns it on for layer 0 with size 2, while
  // 0x01 means size 1 and takes the ordinary path.
  auto mosaic_flag = [ppu](int n) { return (ppu->mosaic >= 0x10 && ((ppu->mosaic >> n) & 1)) ? 1 : 0; };
  // A layer whose overlay capture is live on this line is drawn into its
  // capture line, then merged back.
  auto policy = [&](int n, int bpp, uint16_t hi, uint16_t lo) {
    uint16_t* cap = ppu->overlay_pixels[n] ? ppu_overlay_target(ppu, n, y) : nullptr;
    if (bpp == 2)
      PpuDrawBackground_2bpp_policy(ppu, cap ? cap : line, y, sub, n, hi, lo, mosaic_flag(n));
    else
      PpuDrawBackground_4bpp_policy(ppu, cap ? cap : line, y, sub, n, hi, lo, mosaic_flag(n));
    if (cap) ppu_overlay_merge(ppu, n, y, sub);
  };
  // Must come before the layers: this call overwrites the line, and the layers then compare their
  // pixels with the sprite words.
  if (mode < 4 && ppu->line_has_objects) PpuDrawSprites(ppu, y, sub, 1);
  switch (mode) {
    case 0:
      // Each layer gets its own 32 CGRAM entries: layer 2 with palette 3 and colour 1 uses entry
      // 64 + 12 + 1 = 77, stored as 0x324D at high priority.
      for (int n = 0; n < 4; n++) policy(n, 2, (uint16_t)(kMode0Hi[n] + 32 * n), (uint16_t)(kMode0Lo[n] + 32 * n));
      break;
    case 1:
      if (ppu->mode2_capture) {
        PpuCaptureBackground_4bpp(ppu, y, sub, 0);
        PpuCaptureBackground_4bpp(ppu, y, sub, 1);
      }
      policy(0, 4, 0xC000, 0x8000);
      policy(1, 4, 0xB100, 0x7100);
      // Bit 3 of BGMODE lifts high-priority BG3 pixels to depth F, above the front sprites at
      // depth E.
      policy(2, 2, (ppu->bgmode & 8) ? 0xF200 : 0x3200, 0x1200);
      break;
    case 2:
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 0, kMode23Bg1Hi, kMode23Bg1Lo);
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 1, kMode23Bg2Hi, kMode23Bg2Lo);
      break;
    case 3:
      draw_mode3_bg1(ppu, y, sub);
      if (ppu->bgmode & 0x20)
        PpuDrawBackgroundBig(ppu, line, y, sub, 1, 4, kMode23Bg2Hi, kMode23Bg2Lo, 0);
      else
        PpuDrawBackground_4bpp(ppu, line, y, sub, 1, kMode23Bg2Hi, kMode23Bg2Lo);
      break;
    default: {
      uint16_t* cap = ppu->overlay_pixels[0] ? ppu_overlay_target(ppu, 0, y) : nullptr;
      draw_mode7_bg1(ppu, cap ? cap : line, y, sub);
      if (cap) ppu_overlay_merge(ppu, 0, y, sub);
      // Merged after the plane, since the plane's stores do not compare and would wipe out sprites
      // drawn earlier.
      if (ppu->line_has_objects) PpuDrawSprites(ppu, y, sub, 0);
      break;
    }
  }
}
