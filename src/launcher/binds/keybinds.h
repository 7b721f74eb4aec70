#pragma once
// The launcher's keyboard store: two players x 16 buttons as SDL scancodes,
// kept in "keybinds.ini". The running game reads the same file with its own
// 12-button reader; the four extra buttons (l2 r2 l3 r3) serve consoles with
// a deeper button set and are harmless to it.
#include <cstdint>
#include <string>

constexpr int kGantryKeybindsButtons = 16;

// Button indices in store order.
enum GantryKeybindsButton {
  kGkbA, kGkbB, kGkbX, kGkbY, kGkbL, kGkbR, kGkbStart, kGkbSelect,
  kGkbUp, kGkbDown, kGkbLeft, kGkbRight, kGkbL2, kGkbR2, kGkbL3, kGkbR3,
};

// Chooses the file ("keybinds.ini" beside a path that has a folder, else in
// the working directory) and reads it over the default keys; a missing file
// is written with them.
void gantry_keybinds_init(const char* path);
// Writes the buttons the store changed since the file was last read or
// written; every other line stays as the file holds it at the time of
// writing (keys set by hand meanwhile, players 3 to 8), and the store then
// takes what the file holds. A file that cannot be read, or that the user
// made read-only, is left as it is: false, with `error` saying why (the
// store keeps its change; the caller takes it back).
bool gantry_keybinds_save(std::string* error = nullptr);
// Player 2 addresses the second row, any other number the first.
int32_t gantry_keybinds_get_button(int player, int button);
void gantry_keybinds_set_button(int player, int button, int32_t scancode);
void gantry_keybinds_reset_player(int player);
const int32_t (*gantry_keybinds_get())[kGantryKeybindsButtons];
int gantry_keybinds_button_count();
const char* gantry_keybinds_button_name(int button);
// The chosen file ("" before init).
const char* gantry_keybinds_path();
// The lines of the file the last read did not take, in the words the game
// uses for them ("keybinds.ini:25: left: Unknown key: 'Lfet'"), one per line;
// empty when there are none.
const char* gantry_keybinds_notice();
// Why the file cannot be read or will not be written (empty when it can):
// "keybinds.ini cannot be read (<reason>); the game uses the default keys",
// "<file> is read-only", or why it could not be made.
const char* gantry_keybinds_problem();
// The SNES pad word (bit 11 b, 10 y, 9 select, 8 start, 7 up, 6 down, 5 left,
// 4 right, 3 a, 2 x, 1 l, 0 r) from a keyboard-state array indexed by
// scancode; null gives 0.
uint16_t gantry_keybinds_read_player(const bool* keyboard_state, int player);
