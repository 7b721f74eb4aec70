#pragma once
// The launcher's own window: SDL for video, gamepads and sensors, an OpenGL
// 3.3 core context with vsync, the window fitted to the screen, and the
// metrics the screens lay themselves out by.
#include <cstdint>

struct SDL_Window;
struct SDL_GLContextState;

struct LauncherPlatform {
  SDL_Window* window;
  SDL_GLContextState* gl_context;
  int32_t logical_width;   // in the launcher's logical units
  int32_t logical_height;
  int32_t pixel_width;     // drawable size
  int32_t pixel_height;
  float ui_scale;
  float pixel_scale;       // pixels per logical unit, 1 unless the launcher scales itself
};

// Opens the window at a logical size (fitted to the usable screen area when
// both sides are positive). False, with one line on standard error, when SDL,
// the window or the context fails; nothing is left open then.
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* image_path);
void launcher_platform_present(LauncherPlatform* platform);
// Destroys the context and the window, then shuts SDL down unless told to
// keep it for the game (launcher_platform_set_quit_sdl(0)).
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_quit_sdl(int quit);

// ---- The fitting rules, pure so they can be checked on any screen ----------

struct LauncherBounds {
  int x, y, w, h;
  bool valid;  // false: the screen's usable area is unknown
};

struct LauncherBorders {
  int top, left, bottom, right;
};

// The size a window is created at: the request scaled down to leave 64 pixels
// of the usable area free, but not below 820 x 600 where the screen has room.
void launcher_platform_first_fit(int width, int height, LauncherBounds bounds, int* out_width, int* out_height);

struct LauncherSecondFit {
  bool resize;    // false: leave the window as created
  int w, h;
  bool place;     // position at x, y (else centre it)
  int x, y;
  bool maximise;  // the target does not fit: fill the area instead
};

// After the context exists: the request in pixels (times `pixel_scale`),
// limited to the area left by the borders and a margin, placed centred.
LauncherSecondFit launcher_platform_second_fit(int width, int height, float pixel_scale, LauncherBounds bounds,
                                               LauncherBorders borders);

// ZIR_FORCE_USABLE_BOUNDS ("WxH", both positive) as bounds at 0, 0.
bool launcher_platform_forced_bounds(LauncherBounds* bounds);
