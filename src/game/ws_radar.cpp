/*
 * Samples the track map around the player into a static pixel buffer and binds that buffer to the
 * PPU, or unbinds it whenever a condition for the map fails. Both riders are placed by
 * WsRadarRiderCell, which adds their distance from the camera to the ring's world scroll and then
 * the source's anchor, so ring and source must both be valid first.
 */
#include "game/ws_radar.h"

#include <algorithm>
#include <cstdio>

#include "game/ws_context.h"
#include "game/ws_ring.h"
#include "game/ws_settings.h"
#include "game/ws_source.h"
#include "hw/ppu.h"
#include "services/netplay.h"

namespace {

uint16_t s_radar_px[kWsRadarWidth * kWsRadarHeight];
PpuExtraObject s_radar_obj = {0, 190, kWsRadarWidth, kWsRadarHeight, kWsRadarWidth, 3, 1, 127, 1, s_radar_px};

// Rounds down for negative values too: -3 gives -2, where a division would give -1.
int32_t floor_div2(int32_t v) { return v >> 1; }

bool track_at(int32_t x, int32_t y) {
  uint16_t t;
  // The map word is set only when the lookup succeeds, so that test comes first. Palette and flip
  // bits alone do not count as track.
  return WsSourceCell(x, y, &t) && (t & 0x3FF) != 0;
}

void unbind(Ppu* ppu) { PpuSetExtraObjects(ppu, nullptr, 0); }

}  // namespace

int WsRadarRiderCell(uint32_t x_address, uint32_t y_address, int32_t* cx, int32_t* cy) {
  if (!WsRingScrollValid() || !WsSourceValid()) return 0;
  // Taken as a signed 16-bit step, so it holds across the wrap: 0x0005 - 0xFFF0 gives 21.
  const int16_t dx = (int16_t)(uint16_t)(ws_ram16(x_address) - ws_ram16(kWsCamera0X));
  const int16_t dy = (int16_t)(uint16_t)(ws_ram16(y_address) - ws_ram16(kWsCamera0Y));
  if (cx) *cx = WsRingFloor16(WsRingScrollH() + dx) + WsSourceAnchorX(0);
  if (cy) *cy = WsRingFloor16(WsRingScrollV() + dy) + WsSourceAnchorY(0);
  return 1;
}

const uint16_t* WsRadarPixels() { return s_radar_px; }

void WsRadarUpdate(Ppu* ppu, const WsFrameCtx* ctx) {
  if (!ppu) return;
  if (!WsSettingBool(kWsRowMinimap) || !ctx || !ctx->active || ctx->two_player || ctx->extra <= 0 ||
      !WsSourceValid() || snes_netplay_active()) {
    unbind(ppu);
    return;
  }
  int32_t px, py, rx, ry;
  if (!WsRadarRiderCell(kWsRider1X, kWsRider1Y, &px, &py) || !WsRadarRiderCell(kWsRider2X, kWsRider2Y, &rx, &ry)) {
    unbind(ppu);
    return;
  }
  for (int i = 0; i < kWsRadarHeight; i++)
    for (int j = 0; j < kWsRadarWidth; j++) {
      uint16_t c;
      if (i == 0 || i == kWsRadarHeight - 1 || j == 0 || j == kWsRadarWidth - 1) {
        c = kWsRadarBorder;
      } else {
        // One pixel stands for 2 x 2 cells, and column 32, row 16 is the player's.
        const int32_t x = px - 64 + 2 * j, y = py - 32 + 2 * i;
        c = (track_at(x, y) || track_at(x + 1, y) || track_at(x, y + 1) || track_at(x + 1, y + 1)) ? kWsRadarTrack
                                                                                                     : kWsRadarEmpty;
      }
      s_radar_px[i * kWsRadarWidth + j] = c;
    }
  // Keeps a distant rival just inside the border: 32 - 31 = 1 and 32 + 30 = 62.
  const int32_t mx = std::clamp<int32_t>(floor_div2(rx - px), -31, 30);
  const int32_t my = std::clamp<int32_t>(floor_div2(ry - py), -15, 14);
  s_radar_px[(16 + my) * kWsRadarWidth + 32 + mx] = kWsRadarRival;
  // Drawn last, so the player stays visible when both share a pixel.
  s_radar_px[16 * kWsRadarWidth + 32] = kWsRadarPlayer;
  if (FILE* f = WsLogOpen("TESSERA_WS_RADAR_LOG", "# frame,ptx,pty,rtx,rty,ax,ay,pword,rword")) {
    uint16_t pw = 0, rw = 0;
    WsSourceCell(px, py, &pw);
    WsSourceCell(rx, ry, &rw);
    fprintf(f, "%d,%d,%d,%d,%d,%d,%d,%04x,%04x\n", (int)snes_frame_counter, px, py, rx, ry, WsSourceAnchorX(0),
            WsSourceAnchorY(0), pw, rw);
    fflush(f);
  }
  s_radar_obj.x = (int32_t)ppu->extra_right + 190;
  PpuSetExtraObjects(ppu, &s_radar_obj, 1);
}
