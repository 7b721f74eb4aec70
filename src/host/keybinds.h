#pragma once
// The running game's keyboard layout for the SNES pads, "keybinds.ini": one
// section per player, one line per button naming an SDL key. The launcher
// keeps its own 16-button reader and writer of the same file; this one writes
// the 12-button form only when the file is missing or when asked to save.
#include <cstdint>

constexpr int kKeybindsPlayers = 8;
constexpr int kKeybindsButtons = 12;

// Resets to the defaults, finds the file and reads it; a missing file is
// written with the defaults. `exe_path` is the executable's path: the file
// lives beside it (or beside $APPIMAGE), unless that folder cannot be written,
// in which case the working directory's file is used, as the launcher does.
void keybinds_init(const char* exe_path);
// Writes the file with the current table (atomically); a file that cannot
// be read, or that the user made read-only, is left as it is and said on
// standard error.
void keybinds_save();

// The player's pad word in the runtime's serial order (bit 0 b, 1 y, 2 select,
// 3 start, 4 up, 5 down, 6 left, 7 right, 8 a, 9 x, 10 l, 11 r) from SDL's
// keyboard state array; null gives 0. Players 1..8; any other number is 1.
uint16_t keybinds_read_player_runner(const bool* keyboard_state, int player);
// The same buttons in the register order (bit 0 r, 1 l, 2 x, 3 a, 4 right,
// 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b).
uint16_t keybinds_read_player(const bool* keyboard_state, int player);

// Rows are players 1..8, columns the buttons a b x y l r start select up down
// left right; entries are SDL scancodes, 0 unbound.
const int32_t (*keybinds_get())[kKeybindsButtons];
int keybinds_button_count();
const char* keybinds_button_name(int index);
int32_t keybinds_get_button(int player, int button);
void keybinds_set_button(int player, int button, int32_t scancode);
void keybinds_reset_player(int player);
