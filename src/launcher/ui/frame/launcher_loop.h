#pragma once
// Pieces of the launcher's Dear ImGui loop that stand on their own: asset
// paths beside the executable, the font and style rebuild, and the window
// shown while a mod job prepares the game.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/ui/common/launcher_theme.h"

struct ImDrawData;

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

// When the loop builds its next frame. An idle launcher must not cost a core
// where the buffer swap does not wait for the display (no vsync under a
// virtual X server, in many virtual machines and remote desktops, or when the
// driver turns it off): frames are due once per display refresh while
// something moves (`live`) or input has just arrived, and only every
// kLauncherIdleFrameNs otherwise. Where the swap does wait, a frame is due
// again by the time the swap returns, so the two never stack.
struct LauncherPacer {
  uint64_t period_ns = 16666667;  // one refresh of the window's display
  uint64_t last_frame_ns = 0;     // when the last frame was built; 0 before the first
  uint64_t settle_until_ns = 0;   // frames stay due every refresh until then
};
// Input lets a few frames follow at the full rate: hover colours, popups
// fading in and windows that fit their content a frame later settle there.
constexpr uint64_t kLauncherSettleNs = 250000000;
// The slowest rate at which an idle launcher still looks again (texts that
// expire, the state of jobs it does not hear from).
constexpr uint64_t kLauncherIdleFrameNs = 250000000;

// Whether what Dear ImGui holds wants frames at the full rate: input waiting
// to be taken in, a key or mouse button held, an item held (a slider being
// dragged). A text field that has the keys but nothing typed does not: its
// cursor blinks at the idle rate, so an open file browser, whose name field
// has the keys from the start, idles as the dashboard does.
bool launcher_imgui_wants_frames();

// The display's refresh rate in Hz; unknown (0 or less) counts as 60.
void launcher_pacer_set_refresh(LauncherPacer* pacer, float hz);
// Input arrived at `now_ns`.
void launcher_pacer_input(LauncherPacer* pacer, uint64_t now_ns);
// Nanoseconds from `now_ns` until the next frame is due; 0 when it is.
uint64_t launcher_pacer_wait_ns(const LauncherPacer* pacer, uint64_t now_ns, bool live);
// A frame was built at `now_ns`.
void launcher_pacer_frame_built(LauncherPacer* pacer, uint64_t now_ns);

// The picture last put on screen, as the draw data that made it: a frame
// whose draw data are the same shows nothing new and is not rendered.
struct LauncherPicture {
  std::vector<unsigned char> shown;
  std::vector<unsigned char> next;
  bool valid = false;
};
// True when `draw` would show something else than the remembered picture, or
// has textures to create or update; then `draw` becomes the remembered
// picture. A null `draw` is never new.
bool launcher_picture_changed(LauncherPicture* picture, const ImDrawData* draw);
// The screen may no longer hold the picture (first frame, window exposed or
// resized, fonts rebuilt): the next frame is new whatever it draws.
void launcher_picture_forget(LauncherPicture* picture);
