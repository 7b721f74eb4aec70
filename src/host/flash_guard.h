#pragma once
// Flash guard: a presentation filter that softens sudden brightness jumps
// between consecutive presented frames. It measures the mean of each colour
// channel and, when a mean jumps by more than a limit, blends the new frame
// toward the previously presented one so that the jump shrinks to the limit.
// At most two frames in a row are limited, unless the brightness has swung
// back and forth recently (a flashing pattern), which keeps it limiting.
//
// Self-contained; the host does not switch it on.
#include <cstddef>
#include <cstdint>

struct RecompFlashGuard {
  uint32_t* reference;  // the last presented frame
  size_t capacity;      // pixels `reference` holds
  uint32_t width, height;
  int32_t valid;
  int32_t limit;  // largest allowed change of a channel mean, 0..255
  int32_t ref_mean[3];
  int32_t last_mean[3];
  int32_t run;             // frames limited in a row
  int32_t last_direction;  // +1, -1, 0: sign of the last large swing
  int32_t flash_window;    // frames left in the flashing state
  uint64_t frames;
  uint64_t limited;
  uint64_t flashes;
  int32_t max_delta;
};

struct RecompFlashGuardStats {
  uint64_t frames;
  uint64_t limited;
  uint64_t flashes;
  int32_t max_delta;
  int32_t flashing;  // 1 while a flashing pattern was seen recently
};

// A guard with limit 12, or null when out of memory.
RecompFlashGuard* recomp_flash_guard_create();
void recomp_flash_guard_destroy(RecompFlashGuard* guard);
// Clamps to 0..255; 0 switches the guard off.
void recomp_flash_guard_set_limit(RecompFlashGuard* guard, int limit);
int recomp_flash_guard_get_limit(const RecompFlashGuard* guard);
// Forgets the reference frame and any flashing pattern.
void recomp_flash_guard_reset(RecompFlashGuard* guard);
// Filters one frame of 32-bit pixels in place (channels are bytes 0..2 of a
// pixel; byte 3 is kept). Returns 1 when it changed the frame.
int recomp_flash_guard_apply(RecompFlashGuard* guard, uint32_t* pixels, int width, int height, int pitch_bytes);
// Zeroes `stats`, then fills it when the guard is not null.
void recomp_flash_guard_get_stats(const RecompFlashGuard* guard, RecompFlashGuardStats* stats);
