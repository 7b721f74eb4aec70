#pragma once
// One frame of the launcher: the window over the CRT background, the header
// with its navigation, the current view's body, the footer with PLAY (or
// RESUME) and the confirmation dialogs.
#include <cstddef>

#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;
struct LauncherModPreparation;

// The loop's mod preparation while a run lasts (null outside a run, and
// while mods need no preparation).
extern LauncherModPreparation* s_launch_commit;

void draw_ui(LauncherModel* model, const LauncherTheme& theme, float window_width);

// The Settings page (view 1) in the body region.
void draw_settings_page(LauncherModel* model, const LauncherTheme& theme);

// Whether PLAY can be pressed: the model can launch, or the BIOS prompt
// would explain why it cannot.
bool launcher_play_enabled(const LauncherModel* model);
// What a disabled PLAY says on hover; a ROM message gives two lines (the
// headline, then the message).
void launcher_play_tooltip(const LauncherModel* model, char* out, size_t size);
// What PLAY does when pressed; true when it set the action.
bool launcher_play_pressed(LauncherModel* model);
