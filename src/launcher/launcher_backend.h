#pragma once
// The launcher's user-interface loop: a Dear ImGui context on the launcher
// window, its pictures and fonts, then one frame at a time: events and
// binding capture, gamepads, every screen (or the busy window while a mod
// job prepares the game), the debug driver, present. It returns the model's
// action once that is set or the window closes.
#include <cstdint>

#include "runtime_ui/launcher_theme.h"

struct LauncherPlatform;
struct LauncherModel;

// 1 play (or resume), 2 quit, 3 relaunch. Closing the window with no action
// quits, or in in-game mode commits the mods and resumes.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
