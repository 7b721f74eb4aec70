/*
 * Programs the PPU's BG3 bands so that the race HUD spreads into the margins. One-player frames
 * use one elastic band for the top rows, split-screen frames use three: a band per half and one
 * for the divider. When the frame is not active or the setting is off, BG3 is clamped over all 224
 * lines.
 */
#include "game/ws_hud.h"

#include "game/ws_context.h"
#include "game/ws_settings.h"
#include "hw/ppu.h"

namespace {

constexpr int kBg3 = 2;

void clear_slots(Ppu* ppu) {
  for (int slot = 0; slot < 3; slot++) PpuSetWidescreenLayerElasticBandSlot(ppu, slot, kBg3, 0, 0, nullptr, 0);
}

PpuElasticSegment seg(int s0, int s1, int d0, int d1) {
  return PpuElasticSegment{(int16_t)s0, (int16_t)s1, (int16_t)d0, (int16_t)d1};
}

}  // namespace

void WsApplyHud(Ppu* ppu, const WsFrameCtx* ctx) {
  if (!ppu) return;
  if (!ctx || !ctx->active || !WsSettingBool(kWsRowHud)) {
    clear_slots(ppu);
    PpuSetWidescreenLayerClampBand(ppu, kBg3, 0, 224);
    PpuSetWidescreenBg3Widen(ppu, 0);
    return;
  }
  const int e = ctx->extra;
  if (!ctx->two_player) {
    // Lap block to the far left edge, time block right by the margin; the
    // rest of BG3 stays clamped below the HUD rows.
    clear_slots(ppu);
    PpuSetWidescreenLayerClampBand(ppu, kBg3, 32, 224);
    PpuSetWidescreenBg3Widen(ppu, 17);
    // With e = 43, columns 17 to 64 land at -39 to 8 and columns 193 to 256 at 236 to 299.
    const PpuElasticSegment top[2] = {seg(17, 64, 4 - e, 51 - e), seg(193, 256, 193 + e, 256 + e)};
    PpuSetWidescreenLayerElasticBandSlot(ppu, 0, kBg3, 17, 32, top, 2);
    return;
  }
  // The bands below fill all three slots, so no clearing is needed here.
  PpuSetWidescreenLayerClampBand(ppu, kBg3, 0, 0);
  PpuSetWidescreenBg3Widen(ppu, 10);
  const PpuElasticSegment half[3] = {seg(17, 64, 4 - e, 51 - e), seg(64, 192, 64, 192),
                                     seg(192, 256, 192 + e, 256 + e)};
  // Stretches the whole 256-column divider from -e to 256 + e, so it spans the widened frame.
  const PpuElasticSegment divider[1] = {seg(0, 256, -e, 256 + e)};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, kBg3, 10, 112, half, 3);
  PpuSetWidescreenLayerElasticBandSlot(ppu, 1, kBg3, 112, 114, divider, 1);
  PpuSetWidescreenLayerElasticBandSlot(ppu, 2, kBg3, 114, 224, half, 3);
}
