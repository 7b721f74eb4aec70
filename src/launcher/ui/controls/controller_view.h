#pragma once
// The controller configuration view (launcher view 2): one player's input
// source, controller profile, deadzone, mouse, camera keys, bindings with
// click-to-capture and Auto Map, light gun and shortcuts. The view only
// starts captures in the model; the launcher loop delivers the input.
#include <cstddef>

#include "launcher/launcher_input.h"
#include "launcher/ui/common/launcher_theme.h"
#include "launcher/ui/frame/launcher_pages.h"

struct LauncherModel;

// Draws the view for the model's selected player into the current window.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
// The registry's panel (`panel_controller_config_draw`) and the pad code
// labels (`settings_pad_button_label`, `settings_pad_label`) are declared
// with the launcher's pages.

// The bindings section's status line while Auto Map runs for `player` or a
// binding capture is pending: the text and its theme colour slot; false when
// there is none.
bool controller_binding_status(const LauncherModel* model, int player, char* out, size_t size, int* slot);

// Auto Map's progress, shared across frames: the number of rows started and
// the player it runs for (-1 each when idle).
extern int s_automap_i;
extern int s_automap_player;
// Stops a running Auto Map together with the capture of the row it waits
// on (Escape, "Cancel Auto Map", leaving the view); nothing when it is idle.
void controller_automap_stop(LauncherModel* model);

// The PlayStation tables drawn in place of the binding table with the "psx"
// profile: the gamepad table for a player on a pad with a GUID, else the
// keyboard table with two keys per input.
void draw_psx_binding_tables(LauncherModel* model, const LauncherTheme& theme, int player);
// A keyboard slot's label ("(unbound)" when empty), how many of the player's
// 48 key slots carry `label`, and a slot's tooltip text.
void psx_key_slot_label(const LauncherModel* model, int player, int input, int slot, char* out, size_t size);
int psx_key_label_count(const LauncherModel* model, int player, const char* label);
void psx_key_tooltip(const LauncherModel* model, int player, int input, int slot, char* out, size_t size);
// Until when (ImGui time) "Input Profile Saved!" shows under each table.
extern double s_profile_saved_until;
extern double s_kb_profile_saved_until;

// The connected pad of player 1 (joystick id, else GUID; first match), or null.
const LauncherGamepadInfo* controller_player_pad(const LauncherModel* model, int player);
// The motion meter's output for a gyro rate (rad/s) and sensitivity, held to
// -1536..1536.
float controller_gyro_output(float rate, float sensitivity);
