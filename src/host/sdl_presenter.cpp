#include "host/sdl_presenter.h"

#include <cstdio>
#include <cstdlib>

#include "host/config.h"
#include "host/game_host.h"
#include "host/host_args.h"
#include "util/fatal.h"

SDL_Renderer* g_renderer;
SDL_Texture* g_texture;
PresentRect g_sdl_renderer_rect;
PresentRect g_sdl_present_rect;

const RendererFuncs kSdlRendererFuncs = {
    SdlRenderer_Init,      SdlRenderer_Destroy, SdlRenderer_GetOutputSize,
    SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure,
};

namespace {

SDL_Window* s_window;
bool s_locked;  // BeginDraw's lock is held until EndDraw
void (*s_before_present_hook)();

void apply_scale_mode() {
  if (g_texture)
    SDL_SetTextureScaleMode(g_texture, g_config.linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
}

// Adaptive sync is not offered by every driver; plain vsync is the next best.
void apply_vsync() {
  const int interval = VSyncInterval();
  if (!SDL_SetRenderVSync(g_renderer, interval) && interval == -1) SDL_SetRenderVSync(g_renderer, 1);
}

SDL_Texture* create_texture(int width, int height) {
  return SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
}

double display_hz() {
  const SDL_DisplayMode* mode = s_window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(s_window)) : nullptr;
  return mode && mode->refresh_rate > 0.0f ? mode->refresh_rate : 60.0;
}

}  // namespace

bool SdlRenderer_Init(SDL_Window* window) {
  s_window = window;
  const Config& c = g_config;
  if (c.shader_path && *c.shader_path)
    std::fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  g_renderer = SDL_CreateRenderer(window, c.output_method == 1 ? "software" : nullptr);
  if (!g_renderer) {
    std::printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  if (c.output_method != 1) apply_vsync();
  if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
    const char* name = SDL_GetRendererName(g_renderer);
    int vsync = -2;
    if (!SDL_GetRenderVSync(g_renderer, &vsync)) vsync = -2;
    std::printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
                display_hz(), g_simulation_hz);
  }
  g_texture = create_texture(g_snes_width, g_snes_height);
  if (!g_texture) {
    std::printf("Failed to create texture: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
  apply_scale_mode();
  return true;
}

void SdlRenderer_Destroy() {
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
  s_window = nullptr;
  s_locked = false;
}

void SdlRenderer_GetOutputSize(int* width, int* height) {
  if (!g_renderer || !SDL_GetRenderOutputSize(g_renderer, width, height)) {
    *width = 0;
    *height = 0;
  }
}

void SdlRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  // Widescreen width changes and the double-size menu overlays change the
  // frame size; the texture follows.
  if (!g_texture || g_texture->w != width || g_texture->h != height) {
    if (g_texture) {
      if (s_locked) SDL_UnlockTexture(g_texture);
      s_locked = false;
      SDL_DestroyTexture(g_texture);
    }
    g_texture = create_texture(width, height);
    if (!g_texture) Die("SDL texture allocation failed");
    apply_scale_mode();
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);

  int ow = 0, oh = 0;
  SdlRenderer_GetOutputSize(&ow, &oh);
  PresentRect dst = PresentLetterbox(width, height, ow, oh, g_config.display_aspect, g_config.ignore_aspect_ratio != 0);
  if (g_game && g_game->gl_viewport) g_game->gl_viewport(width, height, ow, oh, &dst);
  g_sdl_present_rect = dst;
  g_sdl_renderer_rect = PresentRect{0, 0, width, height};

  const SDL_Rect area{0, 0, width, height};
  void* locked = nullptr;
  if (!SDL_LockTexture(g_texture, &area, &locked, pitch)) {
    std::printf("Failed to lock texture: %s\n", SDL_GetError());
    *pitch = 0;
    return;
  }
  s_locked = true;
  *pixels = static_cast<uint8_t*>(locked);
}

void SdlRenderer_EndDraw() {
  if (!g_renderer || !g_texture) return;
  if (s_locked) SDL_UnlockTexture(g_texture);
  s_locked = false;
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  const PresentRect& s = g_sdl_renderer_rect;
  const PresentRect& d = g_sdl_present_rect;
  const SDL_FRect src{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.w),
                      static_cast<float>(s.h)};
  const SDL_FRect dst{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.w),
                      static_cast<float>(d.h)};
  SDL_RenderTexture(g_renderer, g_texture, &src, &dst);
  if (s_before_present_hook) s_before_present_hook();
  SDL_RenderPresent(g_renderer);
}

void SdlRenderer_Reconfigure() {
  if (!g_renderer) return;
  if (g_config.output_method != 1) apply_vsync();
  apply_scale_mode();
}

void sdl_presenter_before_present_hook_for_tests(void (*hook)()) { s_before_present_hook = hook; }
