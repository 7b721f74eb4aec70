#pragma once
// The launcher's confirmation dialogs. Each is a modal popup that follows a
// flag in the model: raised by its trigger, cleared by its buttons through
// the model's operations; the popup closes in the frame its flag clears.
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// A button that may be disabled and explains itself: `tip` (null or empty:
// none) shows on hover, disabled or not. True when enabled and pressed.
bool launcher_button_with_tip(const char* label, ImVec2 size, bool enabled, const char* tip);

// "Switch BIOS?": a retail BIOS the build does not contain was chosen;
// prepare or rebuild with it, take OpenBIOS, or cancel.
void draw_switch_bios_dialog(LauncherModel* model, const LauncherTheme& theme);
// "BIOS not ready to Play": PLAY found such a BIOS selected.
void draw_bios_play_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Optimize FMV Playback?" and "Apply FMV Timing Opt?": the two rebuilds
// the system panel offers, confirmed before they start.
void draw_fmv_optimize_dialog(LauncherModel* model, const LauncherTheme& theme);
void draw_fmv_timing_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Skip the launcher on boot?": Cancel, or Skip on Boot (SkipLauncher = 1).
void draw_skip_launcher_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Restore default settings?": Cancel, or Restore Defaults (the host's
// defaults over the working settings).
void draw_restore_defaults_dialog(LauncherModel* model, const LauncherTheme& theme);

// The built-in file browser's own modal, while it is open outside the setup
// wizard.
void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme& theme);
