#pragma once
// Widescreen shadow tilemap: for BG1 and BG2, a world-space map of tilemap
// entries remembered from what the layer showed (and from every VRAM write
// into its tilemap), so that the background renderers can draw margin tiles
// the console's 32/64-column tilemap no longer holds. Where the world map
// knows nothing it can fold a periodic tilemap row, use a configured blank
// tile, or keep the renderer's own entry.
//
// An owner activates a layer by giving it the view's world position
// (WsShadowSetWorld) or by switching on periodic folding, and calls
// WsShadowFrame once per frame; requests are consumed every frame, so a layer
// stays active only while its owner keeps asking. Layers are 0 (BG1) and 1
// (BG2); any other index does nothing and reads as 0.
#include <cstdint>

struct Ppu;

enum {
  kWsShadowColumns = 4096,   // world map width in tiles
  kWsShadowRows = 512,       // world map height in tiles
  kWsShadowStatCount = 12,
};

// Order of the margin statistics counters.
enum WsShadowStat {
  kWsStatLeftHits,
  kWsStatLeftMisses,
  kWsStatRightHits,
  kWsStatRightMisses,
  kWsStatPrefilled,
  kWsStatGuessesReplaced,
  kWsStatLeftFolds,
  kWsStatRightFolds,
  kWsStatLeftBlanks,
  kWsStatRightBlanks,
  kWsStatLeftFallbacks,
  kWsStatRightFallbacks,
};

// ---- settings ----
void WsShadowSetWorld(int layer, int x, int y);
void WsShadowSetScroll(int layer, int x, int y);
void WsShadowSetPeriodicFold(int layer);
void WsShadowSetBlankTile(int layer, uint32_t tile);   // $10000 or above: none
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int n);
void WsShadowSetRejectEastEcho(int layer, int on);
void WsShadowSetWestKeep(int layer, int n);            // 0..32
void WsShadowSetEastKeep(int layer, int n);            // 0..32
void WsShadowSetRespectGameWrites(int layer, int n);   // 0..250 frames
// Forgets every remembered cell and all activity; settings, positions and the
// maps' allocation stay.
void WsShadowReset();

// ---- single cells (column 0-4095, row 0-511) ----
void WsShadowPrefillTile(int layer, int column, int row, uint16_t entry);
void WsShadowForceTile(int layer, int column, int row, uint16_t entry);
void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t entry);
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t entry);
void WsShadowInvalidateTile(int layer, int column, int row);
int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out);
// 0 unknown, 1 real, 2 guessed.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* out);
// Edge extension helpers of an older design; kept as no-ops for callers.
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);

// ---- queries ----
int WsShadowLayerActive(int layer);
int WsShadowWorldX(int layer);
int WsShadowWorldY(int layer);
int WsShadowScrollX(int layer);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);
void WsShadowGetMarginStats(int layer, uint64_t* out12);

// ---- hooks ----
// Every VRAM word written, with its word address and new value.
void WsShadowOnVramWrite(uint16_t word_addr, uint16_t entry);
// The entry a renderer should draw for the tile whose first drawn pixel is at
// screen column x; v is the layer's vertical coordinate of the line, map_word
// the VRAM word the renderer read and entry what it read there.
uint16_t WsShadowTile(int layer, int x, int v, int hscroll, uint32_t map_word, uint16_t entry);
// Once per frame, before drawing: takes over the requests and captures the
// visible tilemap into the world map.
void WsShadowFrame(const Ppu* ppu);
