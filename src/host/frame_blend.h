#pragma once
// Frame blending: each presented picture is the average of the current
// simulated frame and the one before it, which smooths the flicker of sprites
// the game draws only every other frame. The blender keeps an unblended copy
// of the last frame it was given.
//
// Pixels are 32-bit words of four 8-bit channels; the average rounds each
// channel down. Width, height and pitch are in pixels, pixels and bytes.
#include <cstddef>
#include <cstdint>

struct RecompFrameBlend {
  uint32_t* previous;  // the last frame given, unblended
  size_t capacity;     // pixels `previous` holds
  uint32_t width, height;
  int32_t valid;       // `previous` may be blended with
};

// A zeroed blender, or null when out of memory.
RecompFrameBlend* recomp_frame_blend_create();
// Frees the buffer and the object; null is ignored.
void recomp_frame_blend_destroy(RecompFrameBlend* blend);
// Forgets the stored frame (a state load, a reset, rewind): the next frame is
// shown unblended. Null is ignored.
void recomp_frame_blend_reset(RecompFrameBlend* blend);

// A new simulated frame: blends it in place with the stored one and stores
// the unblended frame. Returns 1 when it blended, 0 when it only stored (the
// first frame after a reset or a size change) or refused the arguments.
int recomp_frame_blend_apply(RecompFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch_bytes);
// The same simulated frame presented again: shows the same blend and leaves
// the stored frame alone, so the history advances once per simulated frame.
// Returns 1 when it blended.
int recomp_frame_blend_apply_holding(RecompFrameBlend* blend, uint32_t* pixels, int width, int height,
                                     int pitch_bytes);

// The per-channel average of two pixels, rounded down.
inline uint32_t recomp_frame_blend_average(uint32_t a, uint32_t b) {
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}
