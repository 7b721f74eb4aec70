#pragma once
// The binding front: the one interface through which the launcher reads and
// changes input bindings. Every operation looks at the model's console
// profile first and does only what that console's binding files need; an
// operation that does not apply returns without effect. After each change
// the affected file is written at once and the model's labels are rebuilt,
// so the screens never format a binding themselves.
//
// Players are numbered 1..8 here (the model stores them 0..7).
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherGamepadInfo;

// The two paths given to the binding load, kept as given (null or empty: the
// defaults "config.ini" and the profile's key file).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

// Remembers both paths, loads the profile's binding stores, builds every
// label, sets the default hotkey labels and reads [KeyMap] over them.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
// Rebuilds the labels of players 1..8 from the stores.
void launcher_binds_refresh(LauncherModel* model);
// Binds one key to one button row of a player.
void launcher_binds_set_button(LauncherModel* model, int player, int row, int scancode);
// Binds one pad input to a row: kind 0 clears, 1 a gamepad button (index),
// 2 a gamepad axis half (index, direction +1/-1).
void launcher_binds_set_pad_button(LauncherModel* model, int player, int row, int kind, int index, int direction);
// Restores the profile's default bindings of one player.
void launcher_binds_reset_player(LauncherModel* model, int player);
// Hotkey 0..17 of [KeyMap]: keycode 0 unbinds ("None").
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int keycode, int modifiers);

// SNES gamepad layouts ([GamepadMap]) and controller profiles
// ([Controller.<guid>]) in the configuration file; players 1 and 2.
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);

// The other consoles' binding operations.
// "psx" and "gb"/"gbc": one slot (0 primary, 1 alternate) of one input.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int input, int slot, int code);
// "n64": one binding of input.cfg (a key goes to the keyboard device, any
// other kind to the controller device when the player is on a gamepad).
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code);
// "nes" camera keys 0..11.
void launcher_binds_set_camera(LauncherModel* model, int key, int code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
// PlayStation and N64 pad profiles in "input.ini" (players 1..8 unless said).
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);  // 0..7
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size);
int launcher_binds_psx_name_is_custom(const char* guid);

// Light gun: records both flags and writes them to the NES key file (the
// remembered key-file path, else "keybinds.ini"), whatever the profile.
void launcher_binds_set_zapper(int mouse, int crosshair);
// The flags last recorded by launcher_binds_set_zapper.
void launcher_binds_zapper_flags(int* mouse, int* crosshair);
