/*
 * Opens the launcher's window with its OpenGL context, fits it to the screen, keeps its size
 * metrics current and takes it down again. Opening fits twice: before the window exists the
 * request is shrunk against the primary display, and once the context is current the size is
 * worked out afresh from the same request, using the scale and borders of the display the window
 * landed on. The metrics are read before the second fit, which needs pixel_scale, and again after
 * it. Forced bounds from the environment replace the display's in both fits. One file-wide flag
 * decides whether closing, or a failed window or context, also shuts SDL down.
 */
#include "launcher/launcher_platform.h"

#define SDL_MAIN_HANDLED
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "launcher/gl_functions.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_image.h"

namespace {

// Only the exact value 1 shuts SDL down; every other value leaves it running.
int s_quit_sdl = 1;

void quit_sdl_if_asked() {
  if (s_quit_sdl == 1) SDL_Quit();
}

// Presence is what counts: a variable set to an empty text is still set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr;
}

// The usable area of a display, or the forced one; invalid when neither is
// known.
LauncherBounds usable_bounds(SDL_DisplayID display) {
  LauncherBounds b{};
  if (launcher_platform_forced_bounds(&b)) return b;
  SDL_Rect r;
  // Display 0 is SDL's "no display" answer, so it is not queried and the bounds stay invalid.
  if (display != 0 && SDL_GetDisplayUsableBounds(display, &r)) {
    b = LauncherBounds{r.x, r.y, r.w, r.h, true};
  }
  return b;
}

}  // namespace

bool launcher_platform_forced_bounds(LauncherBounds* bounds) {
  const char* v = std::getenv("ZIR_FORCE_USABLE_BOUNDS");
  int w = 0, h = 0;
  // Both numbers must parse and be positive; "1280x" yields one number and is refused. The bounds
  // are left untouched on refusal.
  if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  // A null pointer is allowed, for a caller that only asks whether bounds are forced.
  if (bounds) *bounds = LauncherBounds{0, 0, w, h, true};
  return true;
}

// One factor scales both sides, then the minimum is applied to each side alone, so the shape can
// change. A request of 1920 x 1000 on a 1024 x 768 area has 960 x 704 free: the factor is min(0.5,
// 0.704) = 0.5, giving 960 x 500, and the height is then raised to 600. Unknown or tiny bounds
// pass the request through.
void launcher_platform_first_fit(int width, int height, LauncherBounds b, int* out_width, int* out_height) {
  int w = width, h = height;
  if (b.valid && b.w > 64 && b.h > 64 && width > 0 && height > 0) {
    const int aw = b.w - 64, ah = b.h - 64;
    if (width > aw || height > ah) {
      const double s = std::min(static_cast<double>(aw) / width, static_cast<double>(ah) / height);
      if (s > 0.0 && s < 1.0) {
        w = static_cast<int>(width * s);
        h = static_cast<int>(height * s);
        // 884 is 820 + 64 and 664 is 600 + 64, so the minimum applies only where it still leaves
        // the 64 pixels free.
        if (b.w >= 884) w = std::max(w, 820);
        if (b.h >= 664) h = std::max(h, 600);
        w = std::min(w, aw);
        h = std::min(h, ah);
        // A very long, thin request can truncate to 0 on its short side; that side then keeps its
        // requested length.
        if (w <= 0) w = width;
        if (h <= 0) h = height;
      }
    }
  }
  *out_width = w;
  *out_height = h;
}

// Example: 1280 x 720 at scale 1.5 wants 1920 x 1080. On a 1920 x 1040 area at 0, 0 with a 30
// pixel title bar and no other borders, the margin is 48, leaving 1872 x 962; the target is cut to
// that and maximise is set. The position becomes x = 24 and y = 30 + (1040 - 992) / 2 = 54.
LauncherSecondFit launcher_platform_second_fit(int width, int height, float pixel_scale, LauncherBounds b,
                                               LauncherBorders border) {
  LauncherSecondFit fit{};
  const float m = pixel_scale > 0.0f ? pixel_scale : 1.0f;
  const int tw = static_cast<int>(width * m), th = static_cast<int>(height * m);
  if (!b.valid) {
    if (m != 1.0f) {
      fit.resize = true;
      fit.w = tw;
      fit.h = th;
    }
    return fit;  // centred by the caller
  }
  const int margin = 2 * static_cast<int>(16 * m);
  const int aw = b.w - margin - border.left - border.right;
  const int ah = b.h - margin - border.top - border.bottom;
  fit.resize = true;
  fit.place = true;
  if (aw > 0 && ah > 0 && (tw > aw || th > ah)) {
    // Each side is limited separately, so unlike the first fit the proportions are not kept.
    fit.w = std::min(tw, aw);
    fit.h = std::min(th, ah);
    fit.maximise = true;
  } else {
    fit.w = tw;
    fit.h = th;
  }
  const int d = b.w - (fit.w + border.left + border.right);
  // x and y are for the content, not the frame, hence the added borders. The lower limits keep the
  // left border and title bar inside the area when the window is larger than it.
  fit.x = b.x + border.left + std::max(0, d / 2);
  fit.y = std::max(b.y + border.top, b.y + border.top + (b.h - (fit.h + border.top + border.bottom)) / 2);
  return fit;
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
  if (!p) return false;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("gantry:platform_open:begin");
  // SDL_MAIN_HANDLED leaves the program's own main in place, so SDL must be told before SDL_Init
  // that startup is done.
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  const int v = SDL_GetVersion();
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", SDL_VERSIONNUM_MAJOR(v), SDL_VERSIONNUM_MINOR(v),
               SDL_VERSIONNUM_MICRO(v), SDL_GetRevision());

  // These attributes shape the context only if they are set before the window is created.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  // Scripted checks may run without showing anything on the desktop.
  if (env_set("ZIR_SCRIPT") && env_set("ZIR_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

  int cw = width, ch = height;
  if (width > 0 && height > 0) launcher_platform_first_fit(width, height, usable_bounds(SDL_GetPrimaryDisplay()), &cw, &ch);

  p->window = SDL_CreateWindow(title ? title : "Launcher", cw, ch, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_asked();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_asked();
    return false;
  }
  // The swap interval and the GL entry points below both depend on a current context.
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  // The run report names the video driver from its last look while SDL was
  // up; a session that ends in the launcher shuts SDL down before the
  // report is written, so it looks now, while the launcher draws.
  host_report_refresh_static();
  // Textures and screenshots call GL through the loaded entry points; a
  // context that lacks them still shows the window, so this is not fatal.
  GlLoadFunctions();
  launcher_platform_refresh_metrics(p);

  if (width > 0 && height > 0) {
    const LauncherBounds b = usable_bounds(SDL_GetDisplayForWindow(p->window));
    LauncherBorders border{};
    if (b.valid) SDL_GetWindowBordersSize(p->window, &border.top, &border.left, &border.bottom, &border.right);
    const LauncherSecondFit fit = launcher_platform_second_fit(width, height, p->pixel_scale, b, border);
    if (fit.resize) {
      SDL_SetWindowSize(p->window, fit.w, fit.h);
      if (fit.place)
        SDL_SetWindowPosition(p->window, fit.x, fit.y);
      else
        SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      // The size must have arrived before the metrics are read again; a
      // maximise may never complete without a window manager, so sync first.
      SDL_SyncWindow(p->window);
      if (fit.maximise) SDL_MaximizeWindow(p->window);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("gantry:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &lw, &lh);
  SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
  p->pixel_width = pw;
  p->pixel_height = ph;
  float scale = SDL_GetWindowDisplayScale(p->window);
  // Written as a negated test so that a NaN falls back to 1 as well as the 0 SDL returns on
  // failure.
  if (!(scale > 0.0f)) scale = 1.0f;
  if (const char* forced = std::getenv("ZIR_FORCE_SCALE")) {
    const float f = std::strtof(forced, nullptr);
    // Forced scales of 1 or less, or above 4, are ignored and the display's own scale stands.
    if (f > 1.0f && f <= 4.0f) scale = f;
  }
  p->logical_width = lw;
  p->logical_height = lh;
  p->ui_scale = scale;
  p->pixel_scale = 1.0f;
  // The system does not scale this window itself: the launcher draws at the
  // scale and counts its layout in smaller logical units.
  if (scale > 1.0f && lw > 0 && pw == lw) {
    // With window and drawable both 1920 x 1080 and a scale of 1.5, the layout gets 1280 x 720
    // units. pixel_scale is then taken from the truncated width, so it agrees with logical_width
    // even when the division is not exact.
    p->logical_width = static_cast<int32_t>(pw / scale);
    p->logical_height = static_cast<int32_t>(ph / scale);
    if (p->logical_width > 0) p->pixel_scale = static_cast<float>(lw) / static_cast<float>(p->logical_width);
  }
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  // The surface borrows the loaded pixels instead of copying them, so they are freed only after it
  // is destroyed.
  if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, px, w * 4)) {
    SDL_SetWindowIcon(p->window, s);
    SDL_DestroySurface(s);
  }
  launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before the window it belongs to. The pointers are cleared, so a second call
// destroys nothing twice, and a null platform still reaches the SDL shutdown.
void launcher_platform_close(LauncherPlatform* p) {
  if (p) {
    if (p->gl_context) {
      SDL_GL_DestroyContext(p->gl_context);
      p->gl_context = nullptr;
    }
    if (p->window) {
      SDL_DestroyWindow(p->window);
      p->window = nullptr;
    }
  }
  quit_sdl_if_asked();
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit; }
