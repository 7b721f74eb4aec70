// The on-screen display's SDL renderer path: the text image drawn unscaled at
// (8, 8) through one cached streaming texture, its messages wrapped to the
// renderer's width.
#include <SDL3/SDL.h>

#include "services/osd.h"

namespace {

SDL_Texture* s_texture = nullptr;
int s_texture_w = 0, s_texture_h = 0;
SDL_Renderer* s_texture_renderer = nullptr;

}  // namespace

void snes_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  const uint32_t* pixels;
  int w, h;
  // Drawn unscaled 8 pixels in from the corner: as wide as fits with as much
  // room on the right.
  int out_w = 0, out_h = 0;
  if (!SDL_GetCurrentRenderOutputSize(renderer, &out_w, &out_h)) out_w = 0;
  if (snes_osd_image(&pixels, &w, &h, out_w > 16 ? out_w - 16 : 0)) {
    if (!s_texture || s_texture_w != w || s_texture_h != h || s_texture_renderer != renderer) {
      // A texture of another renderer went away with that renderer; only one
      // of this renderer may still be destroyed here.
      if (s_texture && s_texture_renderer == renderer) SDL_DestroyTexture(s_texture);
      s_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
      s_texture_renderer = renderer;
      s_texture_w = w;
      s_texture_h = h;
      if (!s_texture) {
        s_texture_w = s_texture_h = 0;
        snes_osd_present_done();
        return;
      }
      SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_BLEND);
    }
    SDL_UpdateTexture(s_texture, nullptr, pixels, w * 4);
    SDL_FRect dst = {8.0f, 8.0f, float(w), float(h)};
    SDL_RenderTexture(renderer, s_texture, nullptr, &dst);
  }
  snes_osd_present_done();
}
