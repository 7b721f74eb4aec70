#pragma once
// Seams between the PPU's source files; not for other modules.
#include "hw/ppu.h"

// Raster capture's view of a register write made through ppu_write.
void ppu_raster_note_write(const Ppu* ppu, uint8_t reg, uint8_t value);
// The beam line V (0-261) as the machine reports it, 0 without a probe.
uint32_t ppu_beam_line();
// Last value written to HDMAEN, kept for the field snapshots.
uint8_t ppu_wlog_last_hdmaen();

// Sprite s's X as the widened line places it: its 9-bit X, moved to the
// left (minus 512) unless it lies in the right margin and may be drawn there.
int ppu_sprite_resolved_x(const Ppu* ppu, int s);
// The host row for line y (1-224), or null when no buffer is bound or the row
// would not fit it (too few rows, or a pitch narrower than the row).
uint32_t* ppu_host_row(Ppu* ppu, int y);

// Segment shaping inside the plain renderers. Each replaces the segment list
// (and its shifts) when it applies on this line and returns true.
// The BG3 HUD split (2-bit renderer, BG3 drawn into the screen's line).
bool ppu_policy_hud_split(const Ppu* ppu, int y, PpuWindows* segments, int16_t* shifts);
// The anchor band (4-bit and mode-2 renderers).
bool ppu_policy_anchor_band(const Ppu* ppu, int layer, int y, PpuWindows* segments, int16_t* shifts);

// Overlay capture routing for the capture-aware layers: the capture line to
// draw layer n into on line y, or null when its capture is not live (then
// the layer goes straight into the screen's line).
uint16_t* ppu_overlay_target(Ppu* ppu, int layer, int y);
// After drawing into the capture line: write the surface row (main screen)
// and merge the capture line into the screen's line.
void ppu_overlay_merge(Ppu* ppu, int layer, int y, int sub);
// The Mode-7 HD surface's renderer: BG1's plane sampled in doubles at screen
// position (x + fx, y + fy) for every column of the screen's line, then the
// line's sprites merged over it as in mode 7.
void ppu_draw_mode7_hd_bg1(Ppu* ppu, int y, int sub, double fx, double fy);
// Mode-2 capture inside the mode-2 renderer: which planes line y captures
// for this layer (bit 0 pixels, bit 1 palettes), after clearing those rows.
unsigned ppu_mode2_capture_begin(Ppu* ppu, int layer, int y, int sub);

// Colour index of the Mode-7 plane at pixel (p, q): the tile map in the low
// bytes of 128-tile VRAM rows, 64 pixels per tile in the high bytes. Outside
// the 1024 x 1024 plane, with clipping on, character 0 (fill) or nothing;
// with clipping off the plane repeats.
inline unsigned ppu_m7_plane_colour(const uint16_t* src, int p, int q, bool clip, bool fill0) {
  if (clip && (unsigned)(p | q) > 1023)
    return fill0 ? (uint8_t)(src[((q & 7) << 3) | (p & 7)] >> 8) : 0;
  const unsigned tile = src[(((q >> 3) & 0x7F) << 7) | ((p >> 3) & 0x7F)] & 0xFF;
  return src[(tile * 64 + ((q & 7) << 3) + (p & 7)) & 0x7FFF] >> 8;
}

// One unmosaicked span of the Mode-7 plane, columns a to b - 1, starting at
// plane position (px, py) in 1/256 pixels and moving (stepx, stepy) a column:
// emit(x, colour) gets every column's colour index (0 = none). The clipping
// choice is made once per span, so the plain plane costs a shift and two
// loads a pixel.
template <bool kClip, typename Emit>
inline void ppu_mode7_span(const uint16_t* src, int a, int b, int32_t px, int32_t py, int stepx, int stepy,
                           bool fill0, Emit&& emit) {
  if (kClip) {
    for (int x = a; x < b; x++, px += stepx, py += stepy) emit(x, ppu_m7_plane_colour(src, px >> 8, py >> 8, true, fill0));
    return;
  }
  // The repeating plane: map cell and pixel straight from the 1/256 pixel
  // positions (the same words ppu_m7_plane_colour reads).
  for (int x = a; x < b; x++, px += stepx, py += stepy) {
    const unsigned tile = src[((unsigned)(py >> 4) & 0x3F80u) | ((unsigned)(px >> 11) & 0x7Fu)] & 0xFF;
    emit(x, src[(tile << 6) | ((unsigned)(py >> 5) & 0x38u) | ((unsigned)(px >> 8) & 7u)] >> 8);
  }
}
