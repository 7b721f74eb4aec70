#pragma once
// Developer self-tests that prove the overlays open and close: a virtual
// gamepad that plays the save-state browser's and rewind's pad gestures
// ("OVERLAY_SELFTEST_PAD"), and the scripted browser runs of the switches
// "OVERLAY_SELFTEST" and "OVERLAY_SELFTEST_LOADAT". All messages go to
// standard error; failures do not change the exit status.
#include <SDL3/SDL.h>

#include <cstdint>

// At start-up, before the gamepads are opened.
void OverlaySelftestPadAttach();
void OverlaySelftestPadDetach();
// The virtual pad's id, 0 when there is none (it then takes seat 1 alone).
SDL_JoystickID OverlaySelftestPadId();
// Main loop, once per new frame number.
void OverlaySelftestPadFrame(uint32_t frame);
// Inside the browser and rewind loops, once per pump.
void OverlaySelftestPadTick(uint32_t pump);
void SelftestPadReleaseAll();
bool OverlaySelftestPadFailed();

// Main-loop hooks of the two browser switches (read on first use).
void OverlaySelftestLoadAt(uint32_t frame);
void OverlaySelftestOpenAt(uint32_t frame);

// Forgets the switches and the pad's progress (tests).
void overlay_selftest_reset_for_tests();
