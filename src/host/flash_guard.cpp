/*
 * Mixes a new frame with the last one shown when the mean brightness jumps too far between them.
 * An apply call takes sparse channel means, compares them with the previous input to spot swings
 * that reverse, then with the last output to decide whether to blend. Both sets of means and a
 * pixel copy of the last output live in the guard, so one guard must serve one sequence of frames.
 * After a reset or a size change the next frame passes unchanged and becomes the new reference.
 */
#include "host/flash_guard.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultLimit = 12;
// Frames a reversal of the brightness swing keeps the guard limiting.
constexpr int kFlashWindowFrames = 45;
// Frames in a row the guard limits outside a flashing pattern: a scene that
// really turns bright is shown in full after a short fade.
constexpr int kMaxRun = 2;

uint32_t* row(uint32_t* pixels, int y, int pitch_bytes) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch_bytes);
}

// Channel means over a sparse grid (every fourth pixel of every second row):
// enough to see a flash, cheap enough for every frame.
void channel_means(uint32_t* pixels, int width, int height, int pitch_bytes, int32_t out[3]) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t count = 0;
  for (int y = 0; y < height; y += 2) {
    const uint32_t* r = row(pixels, y, pitch_bytes);
    for (int x = 0; x < width; x += 4) {
      const uint32_t p = r[x];
      sum[0] += p & 0xFF;
      sum[1] += (p >> 8) & 0xFF;
      sum[2] += (p >> 16) & 0xFF;
      count++;
    }
  }
  if (count == 0) count = 1;
  for (int c = 0; c < 3; c++) out[c] = static_cast<int32_t>(sum[c] / count);
}

// Rows are stored packed, without the pitch padding, so the caller must have made room for width *
// height pixels.
void copy_to_reference(RecompFlashGuard* g, uint32_t* pixels, int width, int height, int pitch_bytes) {
  for (int y = 0; y < height; y++)
    std::memcpy(g->reference + static_cast<size_t>(y) * width, row(pixels, y, pitch_bytes),
                static_cast<size_t>(width) * 4);
}

int iabs(int v) { return v < 0 ? -v : v; }

}  // namespace

RecompFlashGuard* recomp_flash_guard_create() {
  // The zeroed fields mean no buffer and no valid frame, so the first apply call allocates the
  // reference.
  auto* g = static_cast<RecompFlashGuard*>(std::calloc(1, sizeof(RecompFlashGuard)));
  if (g) g->limit = kDefaultLimit;
  return g;
}

void recomp_flash_guard_destroy(RecompFlashGuard* guard) {
  if (!guard) return;
  std::free(guard->reference);
  std::free(guard);
}

void recomp_flash_guard_set_limit(RecompFlashGuard* guard, int limit) {
  if (!guard) return;
  guard->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int recomp_flash_guard_get_limit(const RecompFlashGuard* guard) { return guard ? guard->limit : 0; }

void recomp_flash_guard_reset(RecompFlashGuard* guard) {
  if (!guard) return;
  // Both stored means may stay stale here: with valid at 0, apply overwrites them before reading
  // them. The buffer, the limit and the counters survive a reset.
  guard->valid = 0;
  guard->run = 0;
  guard->last_direction = 0;
  guard->flash_window = 0;
}

int recomp_flash_guard_apply(RecompFlashGuard* g, uint32_t* pixels, int width, int height, int pitch_bytes) {
  if (!g || !pixels || width <= 0 || height <= 0 || g->limit == 0) return 0;
  if (pitch_bytes < 0 || static_cast<int64_t>(pitch_bytes) < static_cast<int64_t>(width) * 4) return 0;

  if (!g->reference || g->width != static_cast<uint32_t>(width) || g->height != static_cast<uint32_t>(height)) {
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (g->capacity < need) {
      // When realloc fails, the old buffer and size fields stay as they were, so this frame goes
      // out unfiltered and the next call tries again.
      auto* grown = static_cast<uint32_t*>(std::realloc(g->reference, need * sizeof(uint32_t)));
      if (!grown) return 0;
      g->reference = grown;
      g->capacity = need;
    }
    g->width = static_cast<uint32_t>(width);
    g->height = static_cast<uint32_t>(height);
    recomp_flash_guard_reset(g);
  }

  g->frames++;
  int32_t m[3];
  channel_means(pixels, width, height, pitch_bytes, m);

  // Track the frame-to-frame swing of the input: a swing against the previous
  // one means the picture is flashing, not just changing scene.
  if (g->valid) {
    int delta = 0, sum = 0;
    for (int c = 0; c < 3; c++) {
      const int d = m[c] - g->last_mean[c];
      sum += d;
      if (iabs(d) > delta) delta = iabs(d);
    }
    if (delta > g->max_delta) g->max_delta = delta;
    // The largest channel change gives the size of the swing, the sum its direction: +20, -30, +5
    // is a darkening swing of 30. Changes that cancel out have no direction and leave the last one
    // standing.
    if (delta >= g->limit && sum != 0) {
      const int direction = sum > 0 ? 1 : -1;
      if (g->last_direction != 0 && g->last_direction != direction) {
        // Counts flashing patterns, not reversals: another reversal while the window is open only
        // refills it.
        if (g->flash_window == 0) g->flashes++;
        g->flash_window = kFlashWindowFrames;
      }
      g->last_direction = direction;
    }
  }
  // Runs in the same call that opens the window, so the reversal frame sees 44 and limiting can
  // last through the 43 frames after it.
  if (g->flash_window > 0) g->flash_window--;
  // Taken before any blending, so the softened output cannot hide a swing of the input.
  std::memcpy(g->last_mean, m, sizeof m);

  if (!g->valid) {
    copy_to_reference(g, pixels, width, height, pitch_bytes);
    std::memcpy(g->ref_mean, m, sizeof m);
    g->valid = 1;
    g->run = 0;
    return 0;
  }

  int jump = 0;
  for (int c = 0; c < 3; c++)
    if (iabs(g->ref_mean[c] - m[c]) > jump) jump = iabs(g->ref_mean[c] - m[c]);

  if (jump > g->limit && (g->run < kMaxRun || g->flash_window > 0)) {
    // Blend weight in 256ths. With limit 12, a cut from black to a uniform 100 gives a = 30 and
    // shows 11, then a = 34 and shows 22; the third frame is shown in full unless a flashing
    // window is open.
    int a = g->limit * 256 / jump;
    if (a < 1) a = 1;
    if (a > 255) a = 255;
    for (int y = 0; y < height; y++) {
      uint32_t* cur = row(pixels, y, pitch_bytes);
      uint32_t* ref = g->reference + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; x++) {
        const uint32_t c = cur[x], r = ref[x];
        uint32_t out = c & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
          const int rc = static_cast<int>((r >> shift) & 0xFF);
          const int cc = static_cast<int>((c >> shift) & 0xFF);
          // Arithmetic shift: floor division for a darkening step too.
          const int v = rc + (((cc - rc) * a) >> 8);
          out |= static_cast<uint32_t>(v) << shift;
        }
        // Output and reference must stay equal, as the next limited frame continues the fade from
        // here.
        cur[x] = out;
        ref[x] = out;
      }
    }
    // Measured again because rounding leaves the blended means slightly off the computed target.
    channel_means(pixels, width, height, pitch_bytes, g->ref_mean);
    g->run++;
    g->limited++;
    return 1;
  }

  // A frame shown unchanged ends the run, so a later jump gets its two limited frames again.
  g->run = 0;
  copy_to_reference(g, pixels, width, height, pitch_bytes);
  std::memcpy(g->ref_mean, m, sizeof m);
  return 0;
}

void recomp_flash_guard_get_stats(const RecompFlashGuard* guard, RecompFlashGuardStats* stats) {
  if (!stats) return;
  std::memset(stats, 0, sizeof *stats);
  if (!guard) return;
  stats->frames = guard->frames;
  stats->limited = guard->limited;
  stats->flashes = guard->flashes;
  stats->max_delta = guard->max_delta;
  stats->flashing = guard->flash_window > 0 ? 1 : 0;
}
