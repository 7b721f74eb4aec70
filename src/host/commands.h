#pragma once
// Host commands (1..152, numbered in config.h) and the setters the game layer
// and the window use: what a key or a pad button bound to a command does, the
// per-frame keyboard poll, the players' connection bits, the window scale and
// the sound gain.
#include <cstdint>

// pressed 1: the command's action; 0: releases a pad bit or Turbo (others
// ignore the release). Ids 0 and above 152 change nothing.
void HandleCommand(uint32_t command, int pressed);
// Clears the pad bit or Turbo of `command` as a key release does.
void ReleaseCommand(uint32_t command);
void HandleVolumeAdjustment(int step);
// A key press that `command` (0: unbound) answers, with the modifiers held:
// a host command (not a pad button) takes the key, and the modifier keys
// held with it, from the pads until each is released; a fresh press that
// presses a pad button, or nothing, is the pads' again. A `repeat` (the key
// held down) never gives a taken key back.
void NoteKeyPress(uint32_t command, int scancode, uint16_t modifiers, bool repeat);
// A host key the main loop answers itself (the options menu's key).
void NoteHostKeyPress(int scancode, uint16_t modifiers);
// A released key is the pads' again.
void NoteKeyRelease(int scancode);
// Player 1 and 2 bits and seats 3..8 from the keyboard state (SDL's array of
// SDL_SCANCODE_COUNT entries), without the keys a host command holds: a
// player whose source is the keyboard, and player 1 set to a gamepad while
// no pad is in its seat.
void PollKeyboardControls(const bool* keyboard_state);
// Bits 30 / 31: players 1 / 2 connected.
uint32_t GetActiveControllers();
// The mixer gain for a volume of 0..100 (clamped).
int32_t VolumeToMixerGain(int volume);

int tessera_desktop_frame_width();
int tessera_desktop_frame_height();
void tessera_desktop_request_clock_reset();
// The game's setters: each applies its value at once and, when saving,
// rewrites the configuration file; 0 when that write failed.
int tessera_desktop_set_widescreen(int on);
int tessera_desktop_set_display(int fullscreen, int aspect, int save);
int tessera_desktop_set_volume(int volume, int save);
void ChangeWindowScale(int delta);
// Follows Config's Fullscreen, DisplayAspect and WindowScale after they
// changed from the given values: the window's fullscreen state and cursor,
// and the window size when it is "Auto" and not fullscreen.
void HostApplyDisplaySettings(int old_fullscreen, int old_aspect, int old_scale);
int MkDir(const char* path);

// The largest window scale for a usable area and border sizes (top, left,
// bottom, right), letting the window overhang by a quarter of a unit.
int WindowScaleLimit(int unit_w, int unit_h, int usable_w, int usable_h, int top, int left, int bottom, int right);
// The window borders assumed where SDL cannot tell them (and before the
// window exists): a title bar above and a pixel on the other sides.
constexpr int kAssumedBorderTop = 31, kAssumedBorderSide = 1;

// Resets every input word and request flag (tests).
void host_commands_reset_for_tests();
