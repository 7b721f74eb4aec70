#pragma once
// The track-map locator. During a race the game keeps its whole track map in
// bank $7F but shows it only through BG1's wrapped 32x32 tile map. The
// locator finds where the ring's world cells sit inside that track map (an
// anchor: a column and row offset) by matching the tiles the ring has seen,
// checks the anchor every frame, and answers which tile lies at a world cell.
// One locator per split-screen viewport.
#include <cstdint>

// Bank $7F layout of the track map (offsets within the bank).
enum : uint32_t {
  kWsMapStartCol = 0x0002,   // big-endian start column hint
  kWsMapStartRow = 0x0004,   // big-endian start row hint
  kWsMapDataEnd = 0x000B,    // end offset of the metatile data
  kWsMapWidth = 0x000D,      // width in units of 4 metatiles, 0 = 1024
  kWsMapHeight = 0x000E,
  kWsMapCells = 0x000F,      // metatile numbers, row by row
  kWsMapTiles = 0x800F,      // 32 bytes per metatile: 4 rows of 4 tile words
};

enum { kWsSourceMaxAnchors = 8 };

// Once per frame per active viewport, after the frame is drawn.
void WsSourceFrame(int vp);
// Drops the anchors of both viewports.
void WsSourceInvalidate();
// 1 with the tile when every anchor of the viewport agrees on the tile at
// world cell (wx, wy).
int WsSourceAgree(int vp, int32_t wx, int32_t wy, uint16_t* tile);
int WsSourceValid();
int32_t WsSourceAnchorX(int i);
int32_t WsSourceAnchorY(int i);
// The tile at track-map cell (x, y); rows outside the map read 0. 0 when the
// lookup fails.
int WsSourceCell(int32_t x, int32_t y, uint16_t* tile);

// Diagnostics and tests: anchors of either viewport, retries, map size.
int WsSourceAnchorCount(int vp);
int32_t WsSourceAnchorXVp(int vp, int i);
int32_t WsSourceAnchorYVp(int vp, int i);
int WsSourceRetries(int vp);
int32_t WsSourceCols();
int32_t WsSourceRows();
// Candidates the last full-search pass tried (benchmarks).
int WsSourceLastCandidates();
void ws_source_reset_for_tests();
