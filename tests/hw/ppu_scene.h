#pragma once
// Synthetic PPU scenes for the picture tests: characters, maps, sprites and a
// host frame buffer with guard words around it.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "hw/ppu.h"

namespace ppu_scene {

inline uint16_t bgr(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }

inline uint32_t crc32(const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

struct Scene {
  Ppu* p;
  std::vector<uint32_t> frame;  // guard words, rows, guard words
  size_t width = 256;           // pixels per row
  size_t rows = 224;
  static constexpr size_t kGuard = 64;
  static constexpr uint32_t kSentinel = 0xDEADBEEF;

  Scene() {
    p = ppu_init();
    ppu_reset(p);
    g_snes_ppu_dbg_layer_mask = 0xFF;
    g_ppu_margin_tile_hook = nullptr;
    p->inidisp = 0x0F;
  }
  ~Scene() { ppu_free(p); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void margins(int m) {
    p->extra_space = p->extra_left = p->extra_right = (uint16_t)m;
  }

  // Character n at word base; colour(k, r) gives pixel k of row r.
  void char_bpp(int bpp, uint32_t base, int n, const std::function<int(int, int)>& colour) {
    const int words = bpp * 4;
    for (int r = 0; r < 8; r++)
      for (int pl = 0; pl < bpp; pl += 2) {
        uint16_t w = 0;
        for (int k = 0; k < 8; k++) {
          const int c = colour(k, r), bit = 7 - k;
          w |= (uint16_t)((((c >> pl) & 1) << bit) | (((c >> (pl + 1)) & 1) << (8 + bit)));
        }
        p->vram[(base + (uint32_t)(n * words) + (uint32_t)r + (uint32_t)(4 * pl)) & 0x7FFF] = w;
      }
  }
  // Map entry at (row, col) of a 32x32 map at word base.
  void map(uint32_t base, int row, int col, uint16_t entry) { p->vram[(base + row * 32 + col) & 0x7FFF] = entry; }
  void fill_map(uint32_t base, const std::function<uint16_t(int, int)>& entry) {
    for (int r = 0; r < 32; r++)
      for (int c = 0; c < 32; c++) map(base, r, c, entry(r, c));
  }
  // Sprite s: 9-bit X, Y, tile, attribute byte, large size flag.
  void sprite(int s, int x9, int y, int tile, int attr, bool large = false) {
    p->oam[2 * s] = (uint16_t)((x9 & 0xFF) | ((y & 0xFF) << 8));
    p->oam[2 * s + 1] = (uint16_t)((tile & 0xFF) | ((attr & 0xFF) << 8));
    const int sh = 2 * (s & 3);
    uint8_t& hb = p->high_oam[s >> 2];
    hb = (uint8_t)((hb & ~(3 << sh)) | ((((x9 >> 8) & 1) | (large ? 2 : 0)) << sh));
  }
  // Moves every sprite below the picture (Y = 224, small, X = 0).
  void hide_sprites() {
    for (int s = 0; s < 128; s++) sprite(s, 0, 224, 0, 0);
  }

  // Draws a whole frame into a fresh buffer of `rows` rows of
  // 256 + 2 * extra_space pixels (or the given pitch in pixels).
  void draw(uint32_t flags, size_t pitch_px = 0, size_t buffer_rows = 224) {
    width = 256 + 2 * (size_t)p->extra_space;
    rows = buffer_rows;
    if (!pitch_px) pitch_px = width;
    frame.assign(kGuard + pitch_px * rows + kGuard, kSentinel);
    PpuBeginDrawing(p, frame.data() + kGuard, pitch_px * 4, flags, (uint32_t)rows);
    pitch = pitch_px;
    ppu_runLine(p, 0);
    for (int y = 1; y <= 224; y++) ppu_runLine(p, y);
  }
  size_t pitch = 256;
  // Pixel at screen column x (-extra_space .. 255 + extra_space) of line y.
  uint32_t at(int x, int y) const { return frame[kGuard + (size_t)(y - 1) * pitch + (size_t)(x + p->extra_space)]; }
  uint32_t row_crc(int y) const { return crc32(&frame[kGuard + (size_t)(y - 1) * pitch], width * 4); }
  uint32_t frame_crc() const {
    uint32_t c = 0;
    std::vector<uint32_t> rowcrcs;
    for (int y = 1; y <= (int)rows && y <= 224; y++) rowcrcs.push_back(row_crc(y));
    c = crc32(rowcrcs.data(), rowcrcs.size() * 4);
    return c;
  }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; i++)
      if (frame[i] != kSentinel || frame[frame.size() - 1 - i] != kSentinel) return false;
    return true;
  }
};

// 8-bit channel value of a 5-bit channel at full brightness.
inline uint32_t expand(int c) { return (uint32_t)((c << 3) | (c >> 2)); }
inline uint32_t rgb(int r, int g, int b) { return (expand(r) << 16) | (expand(g) << 8) | expand(b); }

}  // namespace ppu_scene
