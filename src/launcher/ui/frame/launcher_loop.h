#pragma once
// Pieces of the launcher's Dear ImGui loop that stand on their own: asset
// paths beside the executable, the font and style rebuild, and the window
// shown while a mod job prepares the game.
#include <string>

#include "launcher/ui/common/launcher_theme.h"

// The backend's name for logs and the run report.
const char* launcher_backend_name();

// `relative` (null counts as empty) with backslashes turned into slashes;
// returned as is when absolute, else joined to the executable's directory.
// An empty text gives the directory itself.
std::string asset(const char* relative);
// The same join against a given base directory (what `asset` does with
// SDL's base path), for callers and tests that know the base.
std::string asset_in(const char* base, const char* relative);

// The launcher's four font files, resolved once per run.
struct LauncherFontPaths {
  std::string latin;
  std::string japanese;
  std::string symbols;
  std::string emoji;
};
LauncherFontPaths launcher_font_paths();

// What a font rebuild loaded.
struct LauncherFontsBuilt {
  bool main_from_file;  // false: Dear ImGui's own font stands in
  int merged;           // merged fonts whose files opened
};

// Clears the font atlas and loads the launcher's fonts at the theme's size
// and the given rasterizer density (1 when not positive), then makes the
// theme's style current. Missing merged fonts are skipped; a missing main
// font falls back to Dear ImGui's own at the same size.
LauncherFontsBuilt launcher_rebuild_fonts(const LauncherFontPaths& paths, float density, const LauncherTheme& theme);

// Reports every Dear ImGui error (a misuse the library recovers from and
// would otherwise only show as a red box over the screen) on standard error
// as "[gantry] Dear ImGui error in window '<name>': <message>", and an
// item-ID conflict found in a frame as "[gantry] Dear ImGui warning: ...";
// repeats are reported on the 1st, 2nd, 4th, 8th ... occurrence. Watch the
// current context after creating it; check each frame after Render.
void launcher_imgui_watch_errors();
void launcher_imgui_check_frame();

// The "Preparing game" window over the CRT background while a mod job runs.
void draw_busy_window(const LauncherTheme& theme, bool close_after);
