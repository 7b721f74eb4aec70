// Sprite evaluation: pick the line's sprites from OAM under the console's
// limits and draw them into the sprite line, earlier sprites in front.
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/ppu.h"
#include "hw/ppu_internal.h"

namespace {

// Small and large sprite sizes in pixels, by OBSEL bits 5-7.
constexpr uint8_t kSpriteSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

constexpr int kMaxSprites = 32;
constexpr int kMaxSlivers = 34;

int s_ws_edge_clip_on = -1;

// kSpread[b]: the 8 bits of a bit-plane byte spread over 8 bytes, byte k
// holding pixel k (leftmost = bit 7); the second half is the mirrored form.
struct SpreadTables {
  uint64_t t[2][256];
  SpreadTables() {
    for (int b = 0; b < 256; b++) {
      uint64_t n = 0, f = 0;
      for (int k = 0; k < 8; k++) {
        if (b & (0x80 >> k)) n |= 1ull << (8 * k);
        if (b & (1 << k)) f |= 1ull << (8 * k);
      }
      t[0][b] = n;
      t[1][b] = f;
    }
  }
};
const SpreadTables kSpread;

bool edge_clip_switch() {
  if (s_ws_edge_clip_on < 0) {
    const char* v = getenv("TESSERA_WS_OBJ_EDGE_CLIP");
    s_ws_edge_clip_on = (v && v[0] == '0') ? 0 : 1;
  }
  return s_ws_edge_clip_on == 1;
}

inline bool hint_bit(const uint8_t* hints, int s) { return (hints[s >> 3] >> (s & 7)) & 1; }

inline int high_bits(const Ppu* ppu, int s) { return (ppu->high_oam[s >> 2] >> (2 * (s & 3))) & 3; }

// One sprite placed on the line.
struct Placed {
  int s;
  int x;      // left edge after margin placement and the HUD shift
  int x0;     // left edge after margin placement only
  int y;      // OAM Y
  int size;   // width (and unhalved height) in pixels
  int left;   // margin widths this sprite may use
  int right;
};

// Places sprite s: X resolution, margin widths and the HUD shift.
inline void place(const Ppu* ppu, int s, Placed* p) {
  const int yv = ppu->oam[2 * s] >> 8;
  int x = ppu_sprite_resolved_x(ppu, s);
  p->x0 = x;
  int L = ppu->extra_left, R = ppu->extra_right;
  const bool hud = ppu->hud_oam_split != 0 && !(yv < 224 && yv >= ppu->hud_oam_split);
  const bool in_range1 = ppu->hud_oam_count && s >= ppu->hud_oam_first && s < ppu->hud_oam_first + ppu->hud_oam_count;
  const bool in_range2 =
      ppu->hud_oam_count2 && s >= ppu->hud_oam_first2 && s < ppu->hud_oam_first2 + ppu->hud_oam_count2;
  if (hud && (in_range1 || in_range2)) {
    if (ppu->hud_split & 0x80) L = R = ppu->extra_space;
    if (x >= 0 && x < ppu->hud_band_first)
      x -= L;
    else if (x >= ppu->hud_band_last && x < 256)
      x += R;
  }
  p->s = s;
  p->x = x;
  p->y = yv;
  p->left = L;
  p->right = R;
}

// Brings the sprite line index up to date with OAM, OBSEL and SETINI: a
// compare per line while nothing changed; the line sets are rebuilt only
// when a sprite's Y or size (or the sizes in force) moved.
void refresh_line_index(Ppu* ppu) {
  const uint8_t sizes = (uint8_t)((ppu->obsel >> 5) | ((ppu->setini & 2) << 6));
  if (ppu->obj_index_valid && ppu->obj_index_sizes == sizes &&
      memcmp(ppu->obj_index_oam, ppu->oam, sizeof ppu->oam) == 0 &&
      memcmp(ppu->obj_index_high, ppu->high_oam, sizeof ppu->high_oam) == 0)
    return;
  memcpy(ppu->obj_index_oam, ppu->oam, sizeof ppu->oam);
  memcpy(ppu->obj_index_high, ppu->high_oam, sizeof ppu->high_oam);
  uint8_t ys[128], large[16] = {};
  for (int s = 0; s < 128; s++) {
    ys[s] = (uint8_t)(ppu->oam[2 * s] >> 8);
    if ((high_bits(ppu, s) >> 1) & 1) large[s >> 3] |= (uint8_t)(1 << (s & 7));
  }
  if (ppu->obj_index_valid && ppu->obj_index_sizes == sizes && memcmp(ys, ppu->obj_index_y, sizeof ys) == 0 &&
      memcmp(large, ppu->obj_index_large, sizeof large) == 0)
    return;
  memcpy(ppu->obj_index_y, ys, sizeof ys);
  memcpy(ppu->obj_index_large, large, sizeof large);
  ppu->obj_index_sizes = sizes;
  memset(ppu->obj_index_lines, 0, sizeof ppu->obj_index_lines);
  const uint8_t* dims = kSpriteSizes[sizes & 7];
  const bool interlace = (sizes & 0x80) != 0;
  for (int s = 0; s < 128; s++) {
    const int size = dims[(large[s >> 3] >> (s & 7)) & 1];
    const int height = interlace ? size >> 1 : size;
    const uint64_t bit = 1ull << (s & 63);
    for (int r = 0; r < height; r++) ppu->obj_index_lines[(ys[s] + r) & 0xFF][s >> 6] |= bit;
  }
  ppu->obj_index_valid = 1;
}

}  // namespace

int ppu_sprite_resolved_x(const Ppu* ppu, int s) {
  const int x9 = (ppu->oam[2 * s] & 0xFF) | ((high_bits(ppu, s) & 1) << 8);
  if (x9 >= 256 + ppu->extra_right) return x9 - 512;
  if (x9 >= 256 && ppu->oam_right_hints_on && !hint_bit(ppu->oam_right_hints, s)) return x9 - 512;
  return x9;
}

int PpuEvaluateSprites(Ppu* ppu, int y) {
  const bool unlimited = (ppu->render_flags & kPpuRenderNoSpriteLimits) != 0;
  const int first_word = (ppu->oamaddh & 0x80) ? (ppu->oamaddl & 0xFE) : 0;
  const int first = first_word >> 1;
  const uint8_t* sizes = kSpriteSizes[ppu->obsel >> 5];
  const bool interlace = (ppu->setini & 2) != 0;

  // Pass 1: the line list, in rotation order. The line index names the
  // sprites whose rows cover the line; the plain path asks every sprite.
  Placed list[128];
  int n = 0;
  // Adds sprite s to the list when it shows on the line; true once the
  // list is full.
  auto consider = [&](int s) -> bool {
    const int size = sizes[(high_bits(ppu, s) >> 1) & 1];
    const int height = interlace ? size >> 1 : size;
    const int yv = ppu->oam[2 * s] >> 8;
    if (((y - 1 - yv) & 0xFF) >= height) return false;
    Placed p;
    place(ppu, s, &p);
    p.size = size;
    // Sprites wholly in the left margin show only when the game hints them
    // or they have recently moved there smoothly.
    if (p.x0 < 0 && ppu->oam_left_hints_on) {
      const int x = p.x0;
      if (-p.left < x + size && x + size <= 0 && !hint_bit(ppu->oam_left_hints, s) &&
          !(ppu->oam_history_fresh == 1 && ppu->oam_history_hold[s] != 0))
        return false;
    }
    if (p.x + size <= -p.left) return false;
    if (n == kMaxSprites && !unlimited) {
      ppu->range_over = 1;
      return true;
    }
    list[n++] = p;
    return false;
  };
  if (g_ppu_reference_paths) {
    for (int k = 0; k < 128; k++)
      if (consider(((first_word + 2 * k) & 0xFF) >> 1)) break;
  } else {
    refresh_line_index(ppu);
    const uint64_t* on = ppu->obj_index_lines[(y - 1) & 0xFF];
    if (!(on[0] | on[1])) return 0;
    // Sprites first .. 127, then 0 .. first - 1.
    const uint64_t from_first[2] = {first >= 64 ? 0 : ~0ull << first, first < 64 ? ~0ull : ~0ull << (first - 64)};
    uint64_t parts[2][2] = {{on[0] & from_first[0], on[1] & from_first[1]},
                            {on[0] & ~from_first[0], on[1] & ~from_first[1]}};
    bool full = false;
    for (int part = 0; part < 2 && !full; part++)
      for (int w = 0; w < 2 && !full; w++)
        for (uint64_t m = parts[part][w]; m && !full; m &= m - 1) full = consider(64 * w + __builtin_ctzll(m));
  }

  // Pass 2: draw from the last listed to the first, so earlier sprites win.
  const uint16_t* src = ppu->tile_source ? ppu->tile_source : ppu->vram;
  const uint32_t base0 = (uint32_t)(ppu->obsel & 3) * 8192;
  const uint32_t base1 = base0 + (uint32_t)(((ppu->obsel >> 3) & 3) + 1) * 4096;
  const bool keys = ppu->extra_object_count != 0;
  const bool clip_switch = edge_clip_switch();
  const PpuOverlayCapture& cap = ppu->overlay_capture[4];
  const bool cap_live = ppu->overlay_pixels[4] && cap.x0 < cap.x1 && cap.y0 <= y - 1 && y - 1 < cap.y1 &&
                        cap.sprite_count != 0;
  int slivers = 0;
  int stored = 0;
  for (int i = n - 1; i >= 0; i--) {
    const Placed& p = list[i];
    const int s = p.s;
    const uint16_t w1 = ppu->oam[2 * s + 1];
    const int tile = w1 & 0xFF;
    const int attr = w1 >> 8;
    const bool hflip = attr & 0x40, vflip = attr & 0x80;
    const int pal = (attr >> 1) & 7;
    const uint16_t word_base = (uint16_t)(((attr & 0x30) << 10) | 0x2000 | (pal >= 4 ? 0x0400 : 0x0600) |
                                          (128 + pal * 16));
    int r = (y - 1 - p.y) & 0xFF;
    if (interlace) r = (((r << 1) | ppu->frame_odd) ^ 1) & 0xFF;
    if (vflip) r = (p.size - 1 - r) & 0xFF;
    const uint32_t base = (attr & 1) ? base1 : base0;
    const bool edge_clip = clip_switch && ppu->oam_left_hints_on && !hint_bit(ppu->oam_left_hints, s) &&
                           !(ppu->oam_history_fresh == 1 && ppu->oam_history_hold[s] != 0);
    const bool to_overlay = cap_live && s >= cap.first_sprite && s < cap.first_sprite + cap.sprite_count;
    const uint64_t key = (uint64_t)((s - first) & 127) << 32;
    for (int c = 0; c < p.size; c += 8) {
      const int x = p.x + c;
      if (x <= -8 - p.left || x >= 256 + p.right) continue;
      if (slivers == kMaxSlivers && !unlimited) {
        ppu->time_over = 1;
        return stored ? 1 : 0;
      }
      slivers++;
      const int cc = hflip ? p.size - 1 - c : c;
      // The 16 x 16 character table wraps in both directions.
      const int ch = (((tile + (cc >> 3)) & 15) | ((tile & 0xF0) + (r >> 3) * 16)) & 0xFF;
      const uint32_t addr = ((uint32_t)ch * 16 + (uint32_t)(r & 7) + base) & 0x7FFF;
      const uint16_t p01 = src[addr], p23 = src[(addr + 8) & 0x7FFF];
      const uint64_t* t = kSpread.t[hflip ? 1 : 0];
      const uint64_t cols =
          t[p01 & 0xFF] | (t[p01 >> 8] << 1) | (t[p23 & 0xFF] << 2) | (t[p23 >> 8] << 3);
      if (!cols) continue;
      const bool plain = !edge_clip && !to_overlay && x >= -kPpuLineOrigin && x + 8 <= kPpuLineWidth - kPpuLineOrigin;
      if (plain) {
        // The common case: the whole sliver lies in the buffer.
        uint16_t* dst = ppu->obj_line + (x + kPpuLineOrigin);  // x may be negative: origin first
#if defined(__SSE2__)
        if (!keys) {
          // Opaque pixels replace, transparent ones keep the word below.
          const __m128i zero = _mm_setzero_si128();
          const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)cols), zero);
          const __m128i clear = _mm_cmpeq_epi16(c, zero);
          const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
          const __m128i word = _mm_add_epi16(_mm_set1_epi16((short)word_base), c);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                           _mm_or_si128(_mm_and_si128(clear, old), _mm_andnot_si128(clear, word)));
          stored = 1;
          continue;
        }
#endif
        for (int k = 0; k < 8; k++) {
          const unsigned colour = (unsigned)(cols >> (8 * k)) & 0xFF;
          if (!colour) continue;
          dst[k] = (uint16_t)(word_base + colour);
          if (keys) ppu->extra_key[x + k + kPpuLineOrigin] = key;
        }
        stored = 1;
        continue;
      }
      for (int k = 0; k < 8; k++) {
        const int xx = x + k;
        if (xx < -kPpuLineOrigin || xx >= kPpuLineWidth - kPpuLineOrigin) continue;
        const unsigned colour = (unsigned)(cols >> (8 * k)) & 0xFF;
        if (!colour) continue;
        if (edge_clip && xx < 0) continue;
        const int idx = xx + kPpuLineOrigin;
        const uint16_t word = (uint16_t)(word_base + colour);
        bool to_obj = true;
        if (to_overlay && xx >= cap.x0 && xx < cap.x1) {
          ppu->overlay_line[4][idx] = word;
          to_obj = !(cap.flags & 1);
        }
        if (!to_obj) continue;
        ppu->obj_line[idx] = word;
        if (keys) ppu->extra_key[idx] = key;
        stored = 1;
      }
    }
  }
  return stored;
}
