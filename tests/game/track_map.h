#pragma once
// A synthetic track map in bank $7F as the game lays it out, and a BG1 view
// of it: the tile map the game would have written to VRAM for a camera that
// stands at a known offset inside the track map.
#include <cstdint>
#include <random>
#include <vector>

#include "game/ws_ring.h"
#include "game/ws_source.h"
#include "hw/ppu.h"
#include "runtime/cpu.h"

namespace game_test {

struct TrackMap {
  int wmt = 0, hmt = 0;              // metatiles across and down
  std::vector<uint16_t> grid;        // metatile number per grid position
  std::vector<uint16_t> data;        // 16 tile words per metatile number

  uint8_t* bank() const { return g_ram + 0x10000; }
  int cols() const { return wmt * 4; }
  int rows() const { return hmt * 4; }

  // Header bytes as the game stores them (units of 4 metatiles, 0 = 1024).
  void create(uint8_t width_byte, uint8_t height_byte) {
    wmt = (width_byte ? width_byte : 256) * 4;
    hmt = (height_byte ? height_byte : 256) * 4;
    grid.assign((size_t)wmt * hmt, 0);
    data.assign(1023 * 16, 0);
    bank()[0x0D] = width_byte;
    bank()[0x0E] = height_byte;
    set_end(0);
  }
  void set_end(uint16_t end) {
    bank()[0x0B] = (uint8_t)end;
    bank()[0x0C] = (uint8_t)(end >> 8);
  }
  void set_start(uint16_t col, uint16_t row) {
    bank()[0x02] = (uint8_t)(col >> 8);
    bank()[0x03] = (uint8_t)col;
    bank()[0x04] = (uint8_t)(row >> 8);
    bank()[0x05] = (uint8_t)row;
  }
  // Random metatile contents (non-zero words) and a random grid.
  void randomize(uint32_t seed, int metatiles = 1023) {
    std::mt19937 rng(seed);
    for (int m = 0; m < metatiles; m++)
      for (int k = 0; k < 16; k++) data[(size_t)m * 16 + k] = (uint16_t)(1 + rng() % 0xFFFE);
    for (auto& g : grid) g = (uint16_t)(rng() % metatiles);
  }
  // Writes the model into bank $7F (grid only when it fits the 16,384
  // entries a valid header has).
  void store() const {
    if (grid.size() <= 16384)
      for (size_t i = 0; i < grid.size(); i++) {
        const uint32_t a = 0x000F + 2 * (uint32_t)i;
        bank()[a & 0xFFFF] = (uint8_t)grid[i];
        bank()[(a + 1) & 0xFFFF] = (uint8_t)(grid[i] >> 8);
      }
    for (size_t i = 0; i < data.size(); i++) {
      const uint32_t a = 0x800F + 2 * (uint32_t)i;
      bank()[a] = (uint8_t)data[i];
      bank()[a + 1] = (uint8_t)(data[i] >> 8);
    }
  }
  // The tile at track-map cell (x, y) of the model: columns wrap, rows
  // outside read 0.
  uint16_t tile(int x, int y) const {
    if (y < 0 || y >= rows()) return 0;
    x %= cols();
    if (x < 0) x += cols();
    const uint16_t m = grid[(size_t)(y / 4) * wmt + x / 4];
    return data[(size_t)m * 16 + (y % 4) * 4 + x % 4];
  }
  // Copies a block of grid positions (metatile units) elsewhere.
  void copy_block(int mc, int mr, int w, int h, int to_mc, int to_mr) {
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++) grid[(size_t)(to_mr + r) * wmt + to_mc + c] = grid[(size_t)(mr + r) * wmt + mc + c];
  }
};

inline int floor16(int v) { return v >> 4; }

// Writes the BG1 tile map (32x32 at `map_base`) that shows the world cells
// the picture covers at scroll (h, v), cells offset by (ax, ay) in the track
// map; `keep(world_x, world_y)` false writes 0 there. Cells beyond the
// picture's 16x16 window keep what they held.
template <typename Keep>
void show_view(Ppu* ppu, const TrackMap& map, uint16_t map_base, int world_h, int world_v, int ax, int ay, Keep keep) {
  for (int cy = floor16(world_v + 1); cy <= floor16(world_v + 224); cy++)
    for (int cx = floor16(world_h); cx <= floor16(world_h + 255); cx++)
      ppu->vram[(map_base + (cy & 31) * 32 + (cx & 31)) & 0x7FFF] = keep(cx, cy) ? map.tile(cx + ax, cy + ay) : 0;
}
inline void show_view(Ppu* ppu, const TrackMap& map, uint16_t map_base, int world_h, int world_v, int ax, int ay) {
  show_view(ppu, map, map_base, world_h, world_v, ax, ay, [](int, int) { return true; });
}

}  // namespace game_test
