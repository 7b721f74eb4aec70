#pragma once
// Software drawing for the in-game panels (save-state menu, rewind strip, the
// options menu, the variant selector): rectangles, outlines, discs, pad-button
// icons and an 8x8 bitmap font scaled by whole factors, plus the copies that
// place a finished panel or frame into a bigger buffer. Pixels are 0xAARRGGBB.
// There is no drawing state: every call names its buffer and all coordinates,
// and every primitive clips per pixel, so shapes may run off the buffer.
#include <cstdint>

// Glyphs 8 rows each, top row first, bit 0 the leftmost pixel. The on-screen
// display's `FONT8X8` covers the codes 32..126 with its own lower case; the
// overlay font `FONT8` covers 32..95 (capitals only), the same shapes but for
// its narrower caret and underscore.
extern const uint8_t FONT8X8[95][8];
extern const uint8_t (&FONT8)[64][8];

// Panel buffers: width x height pixels, rows tightly packed.
void snes_ovl_fill_rect(uint32_t* buf, int width, int height, int x, int y, int w, int h, uint32_t color);
void snes_ovl_stroke_rect(uint32_t* buf, int width, int height, int x, int y, int w, int h, uint32_t color);
void snes_ovl_fill_disc(uint32_t* buf, int width, int height, int cx, int cy, int radius, uint32_t color);
// 'a'..'z' draw as capitals; anything else outside 32..95 draws as '?'.
void snes_ovl_draw_char(uint32_t* buf, int width, int height, int x, int y, char c, uint32_t color, int scale);
void snes_ovl_draw_text(uint32_t* buf, int width, int height, int x, int y, const char* text, uint32_t color,
                        int scale);
// A 19 x 19 round pad-button icon with its letter, top-left corner at (x, y).
void snes_ovl_draw_button(uint32_t* buf, int width, int height, int x, int y, char letter, uint32_t color);

// Copies into destinations addressed by a row pitch in bytes.
// Where snes_ovl_blit_panel puts a panel_w x panel_h panel in a dst_w x
// dst_h frame: the largest rectangle of the panel's shape, centred. All zero
// for an empty frame or panel.
void snes_ovl_panel_rect(int dst_w, int dst_h, int panel_w, int panel_h, int* x, int* y, int* w, int* h);
// The panel scaled to the largest centred size that keeps its aspect ratio.
void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* panel, int panel_w,
                         int panel_h);
// The panel scaled by nearest neighbour into x..x+w-1 x y..y+h-1, blended by
// its alpha (0 keeps the destination, 255 replaces it).
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* panel,
                              int panel_w, int panel_h, int x, int y, int w, int h);
// The whole source scaled by nearest neighbour over the whole destination,
// copied as it is (alpha included).
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int dst_w, int dst_h, const uint32_t* src, int src_pitch,
                            int src_w, int src_h);
