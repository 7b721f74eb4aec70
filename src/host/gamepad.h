#pragma once
// Gamepads: up to eight seats, each served by one SDL gamepad or raw joystick;
// buttons, the left stick and the triggers become host commands through the
// bindings of config.ini, and two button chords (gestures) open rewind and
// the in-game launcher.
#include <SDL3/SDL.h>

#include <cstdint>

struct PadGesture {
  uint32_t pad_bits;    // required SNES pad bits
  uint32_t click_bits;  // bit 7 left stick click, bit 8 right stick click
  uint8_t enabled;
  uint8_t latched;
};
extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Marks all eight slots free.
void GamepadSlotsReset();
void OpenAllGamepads();
// Forgets every seat (closing raw joysticks) and assigns the pads again, as
// after a change of which seats take a gamepad.
void GamepadsReopenAll();
void OpenOneGamepad(SDL_JoystickID id);
void OpenOneJoystick(SDL_JoystickID id);
// True for the device events it handles (consumed even without a slot).
bool HandleDeviceEvent(const SDL_Event* event);
void HandleGamepadInput(int slot, int button, bool down);
void HandleGamepadAxisInput(int slot, int axis, int value);
// The SNES direction bits of a left-stick position (0 inside the dead zone).
uint8_t GamepadStickBits(int x, int y, uint32_t deadzone);

int PadGestureParse(const char* text, PadGesture* gesture, uint32_t* click_bits, const char* tag, const char* key);
int PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                        const char* key);
bool PadGesturePressed(PadGesture* gesture);
void PushExtraSeats();

int32_t GamepadSlotInstance(int slot);  // -1 free
uint8_t GamepadStick(int slot);
// Forgets the slot's stick directions (keyboard directions take over).
void GamepadClearStick(int slot);
uint32_t GamepadHeld(int slot);
// Current pad bits of players 1 and 2 from every source but the script.
uint32_t CurrentPadBits();
