#pragma once
// The scanline ring: follows BG1's camera line by line and records, for each
// 16x16 cell the visible picture covers, which world cell it is and which
// tile-map entry stood there this frame. One ring per split-screen viewport
// (0: the whole frame or the top half; 1: the bottom half).
#include <cstdint>

struct Ppu;

struct WsRingCell {
  int32_t world_x;
  int32_t world_y;
  uint16_t tile;
  uint8_t seen;
  int32_t frame;
};

// Called before each drawn line of a viewport; 1 when this call began a new
// scene (map base or BG mode changed at the viewport's first line).
int WsRingLine(Ppu* ppu, int line, int vp);
// Clears the cells and the scroll of both viewports; the scene stays.
void WsRingReset();
void WsRingFrameEnd();

int WsRingFrameActive(int vp);
int WsRingSceneGeneration(int vp);
int WsRingScrollValidVp(int vp);
int32_t WsRingScrollHVp(int vp);
int32_t WsRingScrollVVp(int vp);
int WsRingScrollValid();
int32_t WsRingScrollH();
int32_t WsRingScrollV();
const WsRingCell* WsRingSeenCell(int vp, int row, int col);
uint16_t WsRingMapAddr(int vp, int col, int row);
// The world scroll of the line the PPU is drawing.
void WsRingLineScroll(const Ppu* ppu, int vp, int32_t* x, int32_t* y);

int32_t WsRingFloor16(int32_t v);
int32_t WsRingMod16(int32_t v);
// Difference of two 10-bit scroll values, taken as a step of -512..511.
int32_t WsWrapDelta10(uint32_t a, uint32_t b);

// Both viewports back to nothing seen, generation 0 (tests).
void ws_ring_reset_for_tests();
