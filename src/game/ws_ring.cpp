/*
 * Unrolls BG1's wrapping 10-bit scroll into a world position that keeps counting, and notes what
 * stood in each cell the lines cross. WsRingLine does the work: a viewport's first line adds the
 * scroll made since the last frame or begins a new scene, and later lines measure their offset
 * from that line. The accessors only read what it left behind. WsRingFrameEnd closes the frame,
 * after which lines are ignored until the next first line.
 */
#include "game/ws_ring.h"

#include <cstring>

#include "hw/ppu.h"

namespace {

struct Viewport {
  int32_t generation;
  int32_t scene_valid;
  int32_t scroll_valid;
  int32_t frame_active;
  uint16_t map_base;
  uint16_t frame_map_base;
  uint8_t bg_mode;
  // The scroll at the last first line, the base for the step to the next frame.
  uint16_t last_h, last_v;
  // The scroll at this frame's first line, the base for changes between its lines.
  uint16_t line_h, line_v;
  int32_t world_h, world_v;
  int32_t frame_h, frame_v;
  WsRingCell cells[32][32];
  // No line recorded since the cells were last cleared: the reset every
  // frame without widescreen then has nothing to clear.
  bool cells_clear;
};

Viewport s_vp[2];

// Any index other than 1 means the first viewport.
Viewport& vp_of(int vp) { return s_vp[vp == 1 ? 1 : 0]; }

// The upper six bits give the map's word address: 0x58 becomes 0x5800.
uint16_t bg1_map_base(const Ppu* ppu) { return (uint16_t)((ppu->bgsc[0] & 0xFC) << 8); }

}  // namespace

int32_t WsRingFloor16(int32_t v) { return v >> 4; }
int32_t WsRingMod16(int32_t v) { return v & 15; }

int32_t WsWrapDelta10(uint32_t a, uint32_t b) {
  // Takes the shorter way round: from 1020 to 5 is +9, from 5 to 1020 is -9.
  const int32_t d = (int32_t)((a - b) & 1023u);
  return d >= 512 ? d - 1024 : d;
}

int WsRingLine(Ppu* ppu, int line, int vp_index) {
  if (!ppu) return 0;
  Viewport& vp = vp_of(vp_index);
  const int first_line = vp_index == 1 ? 114 : 1;
  const uint16_t h_now = ppu->hscroll[0], v_now = ppu->vscroll[0];
  int began = 0;
  if (line == first_line) {
    const uint16_t base = bg1_map_base(ppu);
    const uint8_t mode = ppu->bgmode;
    if (vp.scene_valid && base == vp.map_base && mode == vp.bg_mode) {
      if (vp.scroll_valid) {
        vp.world_h += WsWrapDelta10(h_now, vp.last_h);
        vp.world_v += WsWrapDelta10(v_now, vp.last_v);
      } else {
        // After a reset the old position means nothing, so the raw scroll starts the count again
        // within the same scene.
        vp.world_h = h_now;
        vp.world_v = v_now;
        vp.scroll_valid = 1;
      }
    } else {
      // Another map or mode makes the recorded cells worthless, so they go and the generation
      // moves on.
      memset(vp.cells, 0, sizeof vp.cells);
      vp.cells_clear = true;
      vp.generation++;
      vp.scene_valid = 1;
      vp.map_base = base;
      vp.bg_mode = mode;
      vp.world_h = h_now;
      vp.world_v = v_now;
      vp.scroll_valid = 1;
      began = 1;
    }
    vp.last_h = vp.line_h = h_now;
    vp.last_v = vp.line_v = v_now;
    vp.frame_h = vp.world_h;
    vp.frame_v = vp.world_v;
    vp.frame_map_base = base;
    vp.frame_active = 1;
  } else if (!vp.frame_active) {
    return 0;  // the viewport's first line was not seen this frame
  }
  // A scroll changed between lines shifts this line only; the frame's base stays.
  const int32_t x0 = vp.frame_h + WsWrapDelta10(h_now, vp.line_h);
  const int32_t y = vp.frame_v + WsWrapDelta10(v_now, vp.line_v) + line;
  const int32_t cy = WsRingFloor16(y);
  const uint32_t row_base = (uint32_t)vp.frame_map_base + (uint32_t)(cy & 31) * 32u;
  const int32_t frame = (int32_t)snes_frame_counter;
  // The ring has 32 rows and columns like the tile map, so a newer world cell replaces the one 32
  // cells away.
  WsRingCell* row = vp.cells[cy & 31];
  vp.cells_clear = false;
  for (int offset = 0; offset < 256;) {
    const int32_t x = x0 + offset;
    const int32_t cx = WsRingFloor16(x);
    WsRingCell& c = row[cx & 31];
    c.world_x = cx;
    c.world_y = cy;
    c.tile = ppu->vram[(row_base + (uint32_t)(cx & 31)) & 0x7FFF];
    c.seen = 1;
    c.frame = frame;
    // Steps to the next cell edge: x = 37 is 5 pixels into its cell, so 11 more reach 48.
    offset += 16 - WsRingMod16(x);
  }
  return began;
}

void WsRingReset() {
  for (Viewport& vp : s_vp) {
    if (!vp.cells_clear) memset(vp.cells, 0, sizeof vp.cells);
    vp.cells_clear = true;
    // With scene_valid left set, the next first line does not raise the generation unless map or
    // mode changed.
    vp.scroll_valid = 0;
    vp.frame_active = 0;
  }
}

void WsRingFrameEnd() {
  for (Viewport& vp : s_vp) vp.frame_active = 0;
}

int WsRingFrameActive(int vp) { return vp_of(vp).frame_active; }
int WsRingSceneGeneration(int vp) { return vp_of(vp).generation; }
int WsRingScrollValidVp(int vp) { return vp_of(vp).scroll_valid; }
int32_t WsRingScrollHVp(int vp) { return vp_of(vp).world_h; }
int32_t WsRingScrollVVp(int vp) { return vp_of(vp).world_v; }
int WsRingScrollValid() { return WsRingScrollValidVp(0); }
int32_t WsRingScrollH() { return WsRingScrollHVp(0); }
int32_t WsRingScrollV() { return WsRingScrollVVp(0); }

const WsRingCell* WsRingSeenCell(int vp, int row, int col) { return &vp_of(vp).cells[row & 31][col & 31]; }

uint16_t WsRingMapAddr(int vp, int col, int row) {
  return (uint16_t)(((uint32_t)vp_of(vp).frame_map_base + (uint32_t)(row & 31) * 32u + (uint32_t)(col & 31)) &
                    0x7FFF);
}

void WsRingLineScroll(const Ppu* ppu, int vp_index, int32_t* x, int32_t* y) {
  const Viewport& vp = vp_of(vp_index);
  if (x) *x = vp.frame_h + WsWrapDelta10(ppu->hscroll[0], vp.line_h);
  if (y) *y = vp.frame_v + WsWrapDelta10(ppu->vscroll[0], vp.line_v);
}

void ws_ring_reset_for_tests() { memset(s_vp, 0, sizeof s_vp); }
