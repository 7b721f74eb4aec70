/*
 * Averages a frame, in place, with a stored copy of an earlier one. Only the apply call writes
 * pixels into that copy; the holding call just reads it. The valid flag tells whether the copy may
 * be used: a reset or a new size clears it, and the next successful apply call sets it. Both calls
 * share blend_row, whose template argument decides whether the raw input replaces the copy as the
 * row is blended.
 */
#include "host/frame_blend.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool args_ok(const RecompFrameBlend* blend, const uint32_t* pixels, int width, int height, int pitch_bytes) {
  return blend && pixels && width > 0 && height > 0 && pitch_bytes >= 0 &&
         static_cast<int64_t>(pitch_bytes) >= static_cast<int64_t>(width) * 4;
}

// Makes room for a frame of a new size; the stored frame stops counting.
bool resize(RecompFrameBlend* blend, int width, int height) {
  size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (blend->capacity < need) {
    // If this fails, the old buffer, its size and the valid flag are untouched, so a later call
    // can try again.
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(blend->previous, need * sizeof(uint32_t)));
    if (!grown) return false;
    blend->previous = grown;
    blend->capacity = need;
  }
  blend->width = static_cast<uint32_t>(width);
  blend->height = static_cast<uint32_t>(height);
  blend->valid = 0;
  return true;
}

// Says nothing about valid: after a reset the size still matches although the pixels must not be
// used.
bool same_size(const RecompFrameBlend* blend, int width, int height) {
  return blend->previous && blend->width == static_cast<uint32_t>(width) &&
         blend->height == static_cast<uint32_t>(height);
}

uint32_t* row(uint32_t* pixels, int y, int pitch_bytes) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch_bytes);
}

// These loops run over every pixel of every presented frame: four pixels at a
// time with SSE2 (part of every x86-64 processor), the rest one by one.
#if defined(__SSE2__)
inline __m128i average4(__m128i a, __m128i b) {
  // Shared bits count in full and differing bits by half. The mask clears the bit that the shift
  // moves in from the neighbouring channel. For 3 and 6: 2 + (5 >> 1) = 4.
  const __m128i half = _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), _mm_set1_epi32(0x7F7F7F7F));
  // No channel sum exceeds 255, so adding 32-bit lanes carries nothing across.
  return _mm_add_epi32(_mm_and_si128(a, b), half);
}
#endif

// kStore: a new frame, which replaces the stored one; else a repeated
// present, which leaves it alone.
template <bool kStore>
void blend_row(uint32_t* dst, uint32_t* prev, int width) {
  int x = 0;
#if defined(__SSE2__)
  // A width of 10 takes two steps here and leaves two pixels to the loop below. The loads are
  // unaligned because a row may start at any pixel address.
  for (; x + 4 <= width; x += 4) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), average4(cur, old));
    // Stores the pixels read before dst was overwritten; storing the average instead would leave a
    // trail of older frames.
    if (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + x), cur);
  }
#endif
  for (; x < width; x++) {
    const uint32_t cur = dst[x];
    dst[x] = recomp_frame_blend_average(cur, prev[x]);
    if (kStore) prev[x] = cur;
  }
}

}  // namespace

RecompFrameBlend* recomp_frame_blend_create() {
  return static_cast<RecompFrameBlend*>(std::calloc(1, sizeof(RecompFrameBlend)));
}

void recomp_frame_blend_destroy(RecompFrameBlend* blend) {
  if (!blend) return;
  std::free(blend->previous);
  std::free(blend);
}

void recomp_frame_blend_reset(RecompFrameBlend* blend) {
  if (blend) blend->valid = 0;
}

int recomp_frame_blend_apply(RecompFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch_bytes) {
  if (!args_ok(blend, pixels, width, height, pitch_bytes)) return 0;
  if (!same_size(blend, width, height) && !resize(blend, width, height)) return 0;
  // Read after resize, which clears the flag, so a buffer of a new size is filled before it is
  // blended with.
  const int was_valid = blend->valid;
  for (int y = 0; y < height; y++) {
    uint32_t* dst = row(pixels, y, pitch_bytes);
    uint32_t* prev = blend->previous + static_cast<size_t>(y) * width;
    if (was_valid) {
      blend_row<true>(dst, prev, width);
    } else {
      std::memcpy(prev, dst, static_cast<size_t>(width) * 4);
    }
  }
  blend->valid = 1;
  return was_valid;
}

int recomp_frame_blend_apply_holding(RecompFrameBlend* blend, uint32_t* pixels, int width, int height,
                                     int pitch_bytes) {
  if (!args_ok(blend, pixels, width, height, pitch_bytes)) return 0;
  if (!same_size(blend, width, height)) {
    // The result can be ignored, as the frame stays unblended either way. No pixels are stored
    // here, so holding calls return 0 until an apply call fills the buffer.
    resize(blend, width, height);
    return 0;
  }
  if (!blend->valid) return 0;
  for (int y = 0; y < height; y++) {
    uint32_t* dst = row(pixels, y, pitch_bytes);
    blend_row<false>(dst, blend->previous + static_cast<size_t>(y) * width, width);
  }
  return 1;
}
