/*
 * Connects the game layer to the runtime through the callbacks in kGameInfo. Each simulated frame
 * runs between two cull passes; each drawn frame builds one context that the sprite, radar, margin
 * and HUD steps share. PrepareFrameFor sets the frame width and leaves it at 256 unless widescreen
 * is on and a race is live.
 */
#include "game/game_hooks.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "game/save_unlock.h"
#include "game/ws_context.h"
#include "game/ws_hud.h"
#include "game/ws_margin.h"
#include "game/ws_radar.h"
#include "game/ws_settings.h"
#include "game/ws_sprites.h"
#include "hw/ppu.h"
#include "runtime/frame_driver.h"
#include "runtime/rtl.h"

namespace {

// Kept as a pointer, so PrepareFrame sees a changed setting on its next call.
const uint8_t* s_display_aspect;

double target_aspect(const char* aspect, int ow, int oh) {
  constexpr double kWide = 16.0 / 9.0;
  // Without a usable ratio in the setting, the output's own ratio counts, but never below 16:9:
  // 1024x768 gives 1.78, 2560x1080 gives 2.37.
  const double auto_rule = ow > 0 && oh > 0 && double(ow) / oh >= kWide ? double(ow) / oh : kWide;
  const double asked = WsAspectRatio(aspect);
  return asked > 0 ? asked : auto_rule;
}

}  // namespace

const RtlGameInfo kGameInfo = {
    "kestrelix",      nullptr, GameRunOneFrame, GameDrawPpuFrame, nullptr, "save", nullptr, nullptr, nullptr,
    GameSessionReset, nullptr, 0,               0,                nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,          nullptr, nullptr,
};

void GameBindDisplayAspect(const uint8_t* display_aspect) { s_display_aspect = display_aspect; }

void GameAfterConfig() { WsSettingsLoad(); }

// The frame details are not needed: the tour unlock reads the game's RAM.
void GameAfterRunFrame(const void*) { SaveUnlockTick(); }

void GameRunOneFrame() {
  WsApplyCull();
  snes_beam_frame_driver_run_frame();
  WsApplyCull();
}

void GameDrawPpuFrame() {
  WsFrameCtx ctx;
  WsFrameCtxBuild(&ctx, g_ppu);
  if (ctx.ppu) {
    WsOamFix(ctx.ppu);
    WsRadarUpdate(ctx.ppu, &ctx);
  }
  // Begin installs global PPU hooks and End removes them, so the draw must stay between the two.
  WsMarginFrameBegin(&ctx);
  WsApplyHud(ctx.ppu, &ctx);
  snes_beam_frame_driver_draw_ppu_frame();
  WsMarginFrameEnd();
}

void GameSessionReset() { snes_beam_frame_driver_reset(); }

int PrepareFrameFor(int ow, int oh, int display_aspect, int* width, int* height) {
  *height = 224;
  if (!WsWideEnabled() || !WsInLiveRace()) {
    *width = 256;
    return 0;
  }
  const int m = WsSettingInt(kWsRowMaxWidth);
  const double a = target_aspect(WsSettingValue(kWsRowAspect), ow, oh);
  static const int kNumerators[3] = {7, 1, 7};
  static const int kDenominators[3] = {6, 1, 8};
  const int d = display_aspect >= 0 && display_aspect < 3 ? display_aspect : 0;
  // Columns per unit of aspect: d = 0 gives 6 * 224 / 7 = 192, so 16:9 asks for 341.3 columns,
  // extra is 43 and the width 342.
  const double e = double(kDenominators[d]) * 224.0 / kNumerators[d];
  // The cap is made even because extra rounds to nearest: a cap of 257 would give 1 column per
  // side, 258 in all.
  const double amax = double((m >= 257 ? m : 256) & ~1) / e;
  const double amin = 256.0 / e;
  const double clamped = a < amin ? amin : a;
  const double w = (clamped < amax ? clamped : amax) * e;
  const int extra = int((w - 256.0) * 0.5 + 0.5);
  *width = 256 + 2 * extra;
  return extra;
}

int PrepareFrame(int ow, int oh, int* width, int* height) {
  return PrepareFrameFor(ow, oh, s_display_aspect ? *s_display_aspect : 0, width, height);
}
