#pragma once
// The side margins of BG1. The PPU draws BG1's margins from the same wrapped
// 32x32 tile map, which shows the wrong part of the track there. "clamp"
// keeps BG1 out of the margins; "source" lets the PPU draw them and swaps
// every margin tile that is not the real world cell for the tile the game's
// full track map holds there (or a blank tile when the map gives no agreed
// answer). The per-line and per-tile hooks live only for one draw.
#include <cstdint>

struct Ppu;
struct WsFrameCtx;

// 4 for "clamp", 2 for "source" (reported in the status line).
int WsMarginPolicy();
void WsMarginReset();
void WsMarginFrameBegin(const WsFrameCtx* ctx);
// The frame driver's line hook and the PPU's margin tile hook.
void WsMarginLine(Ppu* ppu, int line);
uint16_t WsMarginTile(Ppu* ppu, int layer, int x, int line, uint16_t tile, uint32_t tile_address);
void WsMarginFrameEnd();
void WsMarginLogVisit(int cell_x, int cell_y, int world_x, int world_y, uint16_t real, uint16_t mask, int masked);

// The blank 16x16 character found at the last line 1 (0xFFFF: none).
uint16_t WsMarginMaskWord();
void ws_margin_reset_for_tests();
