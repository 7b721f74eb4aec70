#pragma once
// The launcher loop the entry point hands its window and model to.
//
// This is a stand-in until the launcher's screens exist: one window with the
// title, the current view, the ROM's headline and the box art, a band in the
// theme's accent colour along the top edge, the scripted debug driver, and
// window close as quit. It returns the model's action like the real loop.
#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

enum LauncherThemePreset : int32_t {
  kLauncherThemeDefault = 0,
  kLauncherThemePlayStation,
  kLauncherThemeGba,
  kLauncherThemeNds,
  kLauncherThemeN64,
  kLauncherThemeNes,
  kLauncherThemeGbc,
  kLauncherThemeGb,
  kLauncherThemeGenesis,
};

struct LauncherTheme {
  int32_t preset;
  float background[4];
  float accent[4];
};

// The preset for a descriptor's theme key, by its leading letters.
LauncherThemePreset launcher_theme_preset_for_key(const char* key);
LauncherTheme launcher_theme_for_key(const char* key);

// Runs until the model's action is set or the window closes (then quit, or
// play in in-game mode); 1 play, 2 quit, 3 relaunch.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
