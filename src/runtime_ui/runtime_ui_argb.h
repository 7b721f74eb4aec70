#pragma once
// Draws the settings overlay straight into a 32-bit ARGB frame (0xAARRGGBB
// words, rows `stride` bytes apart) with no graphics library: the game image
// darkened, a centred panel with title, list, hint and status, and the toast
// on top. Everything is sized by one whole scale s = height / 224 (at least
// 1), so the menu keeps its proportions on a console frame and on larger
// outputs. Every pixel written gets the alpha byte 0xFF.
//
// A host calls it once per presented frame after drawing the game. Each call
// that shows the status line counts it down by one tick.
#include <cstdint>

#include "runtime_ui/runtime_ui.h"

// Does nothing for a null ui or pixels, a width or height below 1, or a
// stride below width * 4.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t stride);
// The toast alone, at scale s.
void render_toast_argb(RecompRuntimeUi* ui, uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                       int32_t s);

// The drawing primitives, clipped to the frame; rgb is 0xRRGGBB.
struct RuntimeUiFrame {
  uint32_t* pixels;
  int32_t width, height, stride;
};
// alpha 255 fills; 0..254 blends each channel as (a*new + (255-a)*old) / 255.
void runtime_ui_rect(const RuntimeUiFrame& f, int x, int y, int w, int h, uint32_t rgb, int alpha);
// Four opaque bars of thickness t inside the box.
void runtime_ui_outline(const RuntimeUiFrame& f, int x, int y, int w, int h, int t, uint32_t rgb);
// 5x7 glyphs in 6s-wide cells; stops before the first glyph whose right edge
// x + 5s would pass limit.
void runtime_ui_draw_text(const RuntimeUiFrame& f, int x, int y, int s, uint32_t rgb, const char* text, int limit);
