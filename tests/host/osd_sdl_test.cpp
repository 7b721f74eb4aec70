#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "services/osd.h"

namespace {
uint32_t g_now = 5000;
uint32_t ticks() { return g_now; }
}  // namespace

// The text image lands unscaled at (8, 8) on SDL's software renderer.
TEST(osd_sdl, draws_the_text_image_at_8_8) {
  snes_osd_reset_for_tests();
  snes_osd_set_clock_for_tests(ticks, nullptr, nullptr);
  SDL_Surface* surface = SDL_CreateSurface(120, 60, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
  SDL_RenderClear(renderer);

  snes_osd_draw_sdl(nullptr);
  snes_osd_push("T", 0);
  snes_osd_draw_sdl(renderer);
  SDL_RenderPresent(renderer);
  EXPECT_TRUE(snes_osd_needs_present());  // the message is still up
  auto pixel = [&](int x, int y) {
    return static_cast<const uint32_t*>(surface->pixels)[y * (surface->pitch / 4) + x];
  };
  EXPECT_EQ(pixel(7, 7), 0xFF0000FFu);
  EXPECT_EQ(pixel(8, 8), 0xFF202020u);
  EXPECT_EQ(pixel(8 + 4, 8 + 4), 0xFFFFFFFFu);  // 'T' top bar
  EXPECT_EQ(pixel(8 + 23, 8 + 23), 0xFF202020u);
  EXPECT_EQ(pixel(8 + 24, 8 + 24), 0xFF0000FFu);

  // A longer text grows the cached texture; an expired message draws nothing
  // and clears the pending clean-up presentation.
  snes_osd_push("TTTT", 0);
  snes_osd_draw_sdl(renderer);
  SDL_RenderPresent(renderer);
  EXPECT_EQ(pixel(8 + 60, 8 + 4), 0xFFFFFFFFu);
  g_now += 2000;
  EXPECT_TRUE(snes_osd_needs_present());
  SDL_RenderClear(renderer);
  snes_osd_draw_sdl(renderer);
  SDL_RenderPresent(renderer);
  EXPECT_FALSE(snes_osd_needs_present());
  EXPECT_EQ(pixel(8, 8), 0xFF0000FFu);

  SDL_DestroyRenderer(renderer);
  SDL_DestroySurface(surface);
  snes_osd_reset_for_tests();
  snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
}
