#pragma once
// The launcher loop the entry point hands its window and model to.
//
// This is a stand-in until the launcher's screens exist: one window with the
// title, the current view, the ROM's headline and the box art, a band in the
// theme's accent colour along the top edge, the scripted debug driver, and
// window close as quit. It returns the model's action like the real loop.
#include <cstdint>

#include "runtime_ui/launcher_theme.h"

struct LauncherPlatform;
struct LauncherModel;

// Runs until the model's action is set or the window closes (then quit, or
// play in in-game mode); 1 play, 2 quit, 3 relaunch.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
