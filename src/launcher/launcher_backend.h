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

// Loads the screens' pictures (box art, pad art, brand mark and wordmark,
// cartridges, verdict icons, memory card, flag sheet) from "assets/img/"
// under `base_dir`, the program's directory in a run; a picture that cannot
// be read stays absent. Needs the launcher window's GL context.
void launcher_backend_load_textures(const LauncherModel* model, const char* base_dir);
// Deletes every picture the load made.
void launcher_backend_free_textures();
