#pragma once
// The presenter: the six operations that own the window's drawing surface
// (and two optional ones, FrameKept and BeginDrawFrom).
// Two implementations exist, the SDL presenter (sdl_presenter.h: SDL's 2D
// renderer scales a streaming texture) and the OpenGL presenter
// (gl_presenter.h: a texture drawn directly or through a shader preset).
// Every caller goes through the live table `g_renderer_funcs`, filled once at
// start-up.
//
// Also here: the letterbox rule both share, the swap-interval rule, the
// renderer choices offered to the launcher and the hit test that lets the user
// move and resize a borderless window. The presenters read their settings from
// g_config and the game's hooks from its descriptor (g_game).
#include <SDL3/SDL.h>

#include <cstdint>

struct SDL_Window;

struct RendererFuncs {
  bool (*Init)(SDL_Window* window);
  void (*Destroy)();
  // Drawable size of the window in pixels; both 0 when it cannot be read.
  void (*GetOutputSize)(int* width, int* height);
  // Opens a frame of width x height 0xAARRGGBB pixels; hands out its first
  // pixel (null when no frame can be drawn) and the row pitch in bytes.
  void (*BeginDraw)(int width, int height, uint8_t** pixels, int* pitch);
  void (*EndDraw)();
  // Re-reads the presentation settings (swap interval, filtering, shader).
  void (*Reconfigure)();
  // Optional: true when the frame the last BeginDraw handed out stays
  // readable, and holds what was drawn into it, until the next BeginDraw.
  bool (*FrameKept)();
  // Optional: opens a frame whose width x height pixels are already drawn at
  // `pixels`, rows `pitch` bytes apart; EndDraw presents them from there, so
  // the caller leaves them unchanged until then. False when this frame cannot
  // be taken so (nothing is opened: the caller then draws it after BeginDraw).
  bool (*BeginDrawFrom)(int width, int height, const uint8_t* pixels, int pitch);
};
extern RendererFuncs g_renderer_funcs;

// An Init that fails says why through this: the line ("Failed to create
// renderer: <SDL's words>") goes on standard output as always, and is kept so
// that start-up can show it where a player started from the desktop looks.
void PresenterInitFailed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The last line PresenterInitFailed printed, without its newline.
const char* PresenterInitFailure();

// A rectangle in output pixels, origin top-left.
using PresentRect = SDL_Rect;

// The game's viewport hook (its descriptor's gl_viewport): given the frame
// size and the output size it may change the rectangle the frame is drawn
// into.
typedef void (*PresentViewportHook)(int frame_width, int frame_height, int output_width, int output_height,
                                    SDL_Rect* rect);

// Pixel aspect ratio for DisplayAspect: 0 (4:3) 7/6, 1 (8:7) 1/1, 2 (1:1) 7/8;
// other values count as 0.
void PresentPixelAspect(int display_aspect, int* num, int* den);

// Where a width x height frame goes in an output of ow x oh pixels: scaled to
// fit with the pixel aspect, centred, and stretched to the full width or
// height when the gap would be at most one source pixel's worth of output (no
// one-pixel border). Without letterboxing (ignore_aspect) or without a usable
// size: the whole output, at least 1 x 1.
PresentRect PresentLetterbox(int width, int height, int ow, int oh, int display_aspect, bool ignore_aspect);

// The swap interval to use, 0, 1 or -1 (adaptive): 0 when presentation is
// decoupled from the display or frame delay is off, else from VSync.
int VSyncInterval();

// Renderer choices offered to the launcher: "auto", "opengl", then SDL's
// render drivers (at most 12 entries).
constexpr int kRendererChoicesMax = 12;
extern char g_renderer_id[kRendererChoicesMax][32];
extern char g_renderer_label[kRendererChoicesMax][32];
extern const char* g_renderer_label_ptr[kRendererChoicesMax];
extern int g_renderer_count;

// Fills the choice list once from SDL's render drivers.
void RendererEnumerate();
// Fills the choice list once from `count` driver names given by `driver`.
void RendererEnumerateFrom(int count, const char* (*driver)(int index));
// The choice Config asks for: its Renderer (any case), else the id
// OutputMethod names ("software", "opengl", "auto"). A Renderer this build
// does not offer falls back to OutputMethod's choice; with `report` that, and
// a Renderer that overrules OutputMethod, are told on standard error.
int RendererChoiceIndex(bool report = true);
// Applies choice `index` (out of range: "auto") to g_config's Renderer and
// OutputMethod and, for a named SDL driver, to SDL's render-driver hint. A
// Renderer this build does not offer is kept as written when `index` is the
// choice it falls back to.
void RendererApply(int index);
// Empties the choice list so it can be filled again.
void renderer_choices_reset_for_tests();

// The hit-test rule: normal in fullscreen, draggable with Ctrl held, else a
// 20-pixel resize band along each edge of a width x height window.
SDL_HitTestResult HitTestArea(int x, int y, int width, int height, bool fullscreen, bool ctrl_held);
// SDL's hit-test callback for the game window.
SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* point, void* data);
