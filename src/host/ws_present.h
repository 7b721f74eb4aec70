#pragma once
// The last step of every drawn frame before blending and the on-screen
// display: copies the PPU's picture (ARGB rows packed at the frame width)
// into the presenter's target, whose rows may be longer, and carries the
// developer frame dump to BMP files.
//
// Frame dump switches, read from the environment once, on the first call:
//   TESSERA_FRAME_BMP        one file, rewritten every 60th present, or ...
//   TESSERA_FRAME_BMP_FRAME  ... written once at this guest frame (>= 0)
//   TESSERA_FRAME_BMP_DIR    a numbered series "<dir>/frame_%06d.bmp"
//   TESSERA_FRAME_BMP_START  first guest frame of the series (0)
//   TESSERA_FRAME_BMP_END    last guest frame of the series (2147483647)
//   TESSERA_FRAME_BMP_STEP   frames between series files (60; <= 0 gives 60)
// Guest frame numbers are the machine's frame counter (snes_frame_counter).
#include <cstdint>

void RtlWidescreenPresent(uint32_t* target, int target_pitch_bytes, const uint32_t* source, int width, int height);
// The frame dump alone, for a frame the presenter takes from `source` itself.
void RtlWidescreenDump(const uint32_t* source, int width, int height);

// Forgets the switches read and the dump progress, so a test can set the
// environment again.
void rtl_widescreen_present_reset_for_tests();
