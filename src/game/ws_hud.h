#pragma once
// The expanded race HUD: the lap and time blocks the game draws on BG3 near
// the corners of the 256-pixel picture move out into the corners of the
// widened frame, while the rest of BG3 keeps to the picture. Programmed every
// drawn frame, after the host has reset the PPU's margin state.
struct Ppu;
struct WsFrameCtx;

void WsApplyHud(Ppu* ppu, const WsFrameCtx* ctx);
