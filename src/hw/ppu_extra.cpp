// Extra objects: owner-drawn 15-bit pictures that join the sprite line at a
// sprite's depth and place in the sprite order, margins included.
#include "hw/ppu.h"

// Only the pointer is kept, so the array must outlive its use by the PPU; a null array forces the
// count to 0, which also makes the line renderers ignore extra_line.
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count) {
  if (!ppu) return;
  ppu->extra_objects = objects;
  ppu->extra_object_count = objects ? count : 0;
}

int PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int origin, int columns,
                           int first, uint16_t* words, uint16_t* colours, uint64_t* keys) {
  if (!objects || !words || !colours || !keys || columns <= 0) return 0;
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const PpuExtraObject& o = objects[i];
    if (!o.pixels || o.key == 0 || o.priority > 3 || o.order < 0 || o.stride < o.width) continue;
    const int64_t dy = (int64_t)row - o.y;
    if (dy < 0 || dy >= o.height) continue;
    int64_t j0 = (int64_t)o.x - origin, j1 = j0 + o.width;
    if (j0 < 0) j0 = 0;
    if (j1 > columns) j1 = columns;
    if (j0 >= j1) continue;
    // Sprite order wraps modulo 128 from first, and smaller keys win: order 2 with first 126 gives
    // (2 - 126) & 0x7F = 4.
    const uint64_t key = ((uint64_t)((o.order - first) & 0x7F) << 32) | o.key;
    // The top nibble is 4p + 2, as for sprites. Blended objects get source 4, which colour math
    // can affect, others source 6, which it cannot: priority 1 unblended gives 0x6680.
    const uint16_t word = (uint16_t)((o.priority << 14) | 0x2480 | (o.blend ? 0x0040 : 0x0200));
    const uint16_t* src = o.pixels + (size_t)dy * o.stride;
    for (int64_t j = j0; j < j1; j++) {
      const uint16_t px = src[(int64_t)origin + j - o.x];
      // On equal keys the pixel already there stays.
      if (!(px & 0x8000) || key >= keys[j]) continue;
      words[j] = word;
      colours[j] = px;
      keys[j] = key;
      drawn = 1;
    }
  }
  return drawn;
}
