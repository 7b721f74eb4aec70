#pragma once
// The launcher's confirmation dialogs. Each is a modal popup that follows a
// flag in the model: raised by its trigger, cleared by its buttons through
// the model's operations; the popup closes in the frame its flag clears.
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// "Skip the launcher on boot?": Cancel, or Skip on Boot (SkipLauncher = 1).
void draw_skip_launcher_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Restore default settings?": Cancel, or Restore Defaults (the host's
// defaults over the working settings).
void draw_restore_defaults_dialog(LauncherModel* model, const LauncherTheme& theme);

// The built-in file browser's own modal, while it is open outside the setup
// wizard.
void draw_builtin_picker_host(LauncherModel* model, const LauncherTheme& theme);
