#pragma once
// The minimap: in one-player widescreen races a 64x32 map of the track
// around the player, read from the game's full track map through the
// locator, with a marker for the rival. Handed to the PPU as one extra object
// near the bottom right corner of the widened frame.
#include <cstdint>

struct Ppu;
struct WsFrameCtx;

enum { kWsRadarWidth = 64, kWsRadarHeight = 32 };
enum : uint16_t {
  kWsRadarBorder = 0xD294,
  kWsRadarEmpty = 0x8842,
  kWsRadarTrack = 0x83E0,
  kWsRadarRival = 0x801F,
  kWsRadarPlayer = 0xFFFF,
};

void WsRadarUpdate(Ppu* ppu, const WsFrameCtx* ctx);
// The track-map cell of a rider given the work-RAM addresses of its X and Y.
int WsRadarRiderCell(uint32_t x_address, uint32_t y_address, int32_t* cx, int32_t* cy);
// The minimap's pixels (64 x 32, row by row).
const uint16_t* WsRadarPixels();
