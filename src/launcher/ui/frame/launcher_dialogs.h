#pragma once
// The launcher's confirmation dialogs. Each is a modal popup that follows a
// flag in the model: raised by its trigger, cleared by its buttons through
// the model's operations; the popup closes in the frame its flag clears.
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

// "Switch BIOS?": a retail BIOS the build does not contain was chosen.
void draw_bios_switch_dialog(LauncherModel* model, const LauncherTheme& theme);
// "BIOS not ready to Play": raised by PLAY while the BIOS blocks it.
void draw_bios_play_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Optimize FMV Playback?" and "Apply FMV Timing Opt?": the two rebuilds.
void draw_pgo_dialog(LauncherModel* model, const LauncherTheme& theme);
void draw_fmv_timing_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Skip the launcher on boot?": Cancel, or Skip on Boot (SkipLauncher = 1).
void draw_skip_launcher_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Restore default settings?": Cancel, or Restore Defaults (the host's
// defaults over the working settings).
void draw_restore_defaults_dialog(LauncherModel* model, const LauncherTheme& theme);

// The built-in file browser's own modal, while it is open outside the setup
// wizard.
void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme& theme);
