#pragma once
// Sprites in the widened frame. The game culls objects outside a window kept
// in work RAM and sets the rider sprites' ninth X bit as only a 256-pixel
// screen needs; with RIVAL IN MARGINS on, the cull window is widened around
// every simulated frame, and the rider sprites' ninth X bit is corrected (and
// parked copies hidden) in OAM before each frame is drawn, and per line in
// split-screen mode.
struct Ppu;

// Around every simulated frame (before and after).
void WsApplyCull();
// Before the frame is drawn.
void WsOamFix(Ppu* ppu);
// Before each line in two-player mode.
void WsOamLineFix(Ppu* ppu, int line);

// Cull widening state (tests).
bool WsCullActive();
void ws_sprites_reset_for_tests();
