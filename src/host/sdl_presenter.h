#pragma once
// The SDL presenter: the frame is streamed into an ARGB8888 texture and SDL's
// 2D renderer scales it, letterboxed, into the window. On SDL's software
// renderer with nearest sampling the presenter scales the frame itself onto
// the same pixels, straight into the window surface. Reads its settings from
// g_config and the game's viewport hook from g_game.
#include <SDL3/SDL.h>

#include "host/presenter.h"

extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
// Source rectangle (x and y stay 0) and destination rectangle of the frame,
// recomputed on every BeginDraw.
extern PresentRect g_sdl_renderer_rect;
extern PresentRect g_sdl_present_rect;

bool SdlRenderer_Init(SDL_Window* window);
void SdlRenderer_Destroy();
void SdlRenderer_GetOutputSize(int* width, int* height);
void SdlRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch);
void SdlRenderer_EndDraw();
void SdlRenderer_Reconfigure();
bool SdlRenderer_FrameKept();
// Takes a drawn frame where the presenter scales frames itself (the
// software renderer with nearest sampling); false elsewhere.
bool SdlRenderer_BeginDrawFrom(int width, int height, const uint8_t* pixels, int pitch);

extern const RendererFuncs kSdlRendererFuncs;

// Test seam: called by EndDraw once the frame is rendered, before it is
// presented (the moment the target can be read back).
void sdl_presenter_before_present_hook_for_tests(void (*hook)());

// Test seam: with false, frames on the software renderer are scaled by SDL
// as on every other renderer (the picture must not change).
void sdl_presenter_prescale_for_tests(bool on);
// Whether the presenter scales frames itself on this renderer and surface.
bool sdl_presenter_prescaling_for_tests();
// Test seam: with false, scaled frames go through the output texture
// instead of straight into the window surface (the picture must not change).
void sdl_presenter_window_surface_for_tests(bool on);
// The presenter's own scalers, narrowest first.
enum class SdlScaler { kSse2, kAvx2 };
// Test seam: the presenter's own scaling uses at most `widest` (the picture
// must not change). Returns whether the processor runs that scaler.
bool sdl_presenter_scaler_for_tests(SdlScaler widest);
// How the last frame reached the window.
enum class SdlPresentPath { kSdlScaled, kTexture, kWindowSurface };
SdlPresentPath sdl_presenter_last_path_for_tests();
// How many source rows the last frame scaled here wrote (rows equal to the
// ones its target already shows are not written again).
int sdl_presenter_rows_written_for_tests();
