/*
 * Checks the averaging of each frame with the one before it, on frames small enough to work out by
 * hand. The blend object keeps the last frame given to apply as it came in. Apply writes the
 * average over the caller's pixels and moves that history on; the holding variant blends with the
 * same history but leaves it alone. Both return 1 when they blended, and 0 when there was no
 * earlier frame of the same size or an argument was refused, so a test primes the history with one
 * apply before it expects a blend.
 */
#include "host/frame_blend.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct BlendDeleter {
  void operator()(RecompFrameBlend* b) const { recomp_frame_blend_destroy(b); }
};
using Blend = std::unique_ptr<RecompFrameBlend, BlendDeleter>;

Blend make() {
  Blend b(recomp_frame_blend_create());
  // EXPECT rather than ASSERT, which can only be used in functions that return void.
  EXPECT_NE(b, nullptr);
  return b;
}

}  // namespace

TEST(frame_blend, average_rounds_each_channel_down) {
  // FF + 00 = 255, and half of it rounded down is 7F. Alpha is averaged like the colours.
  EXPECT_EQ(recomp_frame_blend_average(0xFF000000u, 0x00FFFFFFu), 0x7F7F7F7Fu);
  EXPECT_EQ(recomp_frame_blend_average(0x01030507u, 0x02040608u), 0x01030507u);
  // FF + FF needs nine bits: a carry that is lost or runs into the next channel would show here.
  EXPECT_EQ(recomp_frame_blend_average(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(frame_blend, first_frame_is_stored_then_frames_blend_with_the_unblended_previous) {
  Blend b = make();
  uint32_t a[2] = {0xFF000000u, 0x00000000u};
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), a, 2, 1, 8), 0);
  EXPECT_EQ(a[0], 0xFF000000u) << "the first frame is shown unblended";

  uint32_t c[2] = {0x00FFFFFFu, 0x00000002u};
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), c, 2, 1, 8), 1);
  EXPECT_EQ(c[0], 0x7F7F7F7Fu);
  EXPECT_EQ(c[1], 0x00000001u);

  // The history holds the unblended 0x00FFFFFF, not the blend shown.
  uint32_t d[2] = {0x00FFFFFFu, 0x00000002u};
  // (FF + FF) / 2 = FF in the colours. With the blend 7F7F7F7F as history the result would be
  // 3FBFBFBF.
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), d, 2, 1, 8), 1);
  EXPECT_EQ(d[0], 0x00FFFFFFu);
}

TEST(frame_blend, reset_and_size_change_show_the_next_frame_unblended) {
  Blend b = make();
  uint32_t px[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  recomp_frame_blend_apply(b.get(), px, 2, 2, 8);
  recomp_frame_blend_reset(b.get());
  uint32_t black[4] = {};
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), black, 2, 2, 8), 0);
  EXPECT_EQ(black[0], 0u);

  // Four pixels as before, but 4x1 instead of 2x2: a check of the pixel count alone would miss the
  // change and blend with black.
  uint32_t wide[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), wide, 4, 1, 16), 0) << "a new size starts over";
  EXPECT_EQ(wide[0], 0xFFFFFFFFu);
  recomp_frame_blend_reset(nullptr);
}

TEST(frame_blend, holding_repeats_the_same_blend_and_keeps_the_history) {
  Blend fresh = make();
  uint32_t px[2] = {0x10101010u, 0x20202020u};
  EXPECT_EQ(recomp_frame_blend_apply_holding(fresh.get(), px, 2, 1, 8), 0);
  EXPECT_EQ(px[0], 0x10101010u);
  // Holding stored nothing: the next new frame is still the first.
  EXPECT_EQ(recomp_frame_blend_apply(fresh.get(), px, 2, 1, 8), 0);

  Blend b = make();
  uint32_t first[1] = {0x00000000u};
  recomp_frame_blend_apply(b.get(), first, 1, 1, 4);
  for (int i = 0; i < 3; i++) {
    // Refilled on each pass because the call overwrites it. (FE + 00) / 2 = 7F every time; had a
    // repeat been stored, the next would average FE with FE and show FE.
    uint32_t again[1] = {0x00FEFEFEu};
    EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), again, 1, 1, 4), 1);
    EXPECT_EQ(again[0], 0x007F7F7Fu) << "repeat " << i;
  }
  EXPECT_EQ(b->previous[0], 0u);
  recomp_frame_blend_reset(b.get());
  uint32_t after_reset[1] = {0x00FEFEFEu};
  EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), after_reset, 1, 1, 4), 0);
  EXPECT_EQ(after_reset[0], 0x00FEFEFEu);
}

TEST(frame_blend, pitch_wider_than_the_row_leaves_the_padding_alone) {
  Blend b = make();
  // Rows of five pixels with three of picture; the other two keep a marker value that neither call
  // may change.
  const int w = 3, h = 2, pitch = 5 * 4;
  std::vector<uint32_t> frame(5 * h, 0xDEADBEEFu);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) frame[y * 5 + x] = 0;
  recomp_frame_blend_apply(b.get(), frame.data(), w, h, pitch);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) frame[y * 5 + x] = 0x02020202u;
  EXPECT_EQ(recomp_frame_blend_apply(b.get(), frame.data(), w, h, pitch), 1);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) EXPECT_EQ(frame[y * 5 + x], 0x01010101u);
    EXPECT_EQ(frame[y * 5 + 3], 0xDEADBEEFu);
    EXPECT_EQ(frame[y * 5 + 4], 0xDEADBEEFu);
  }
  EXPECT_EQ(recomp_frame_blend_apply_holding(b.get(), frame.data(), w, h, pitch), 1);
  EXPECT_EQ(frame[3], 0xDEADBEEFu);
}

TEST(frame_blend, refuses_bad_arguments_without_touching_anything) {
  Blend b = make();
  uint32_t px[4] = {1, 2, 3, 4};
  // Each case has a single bad argument, so no other one can be the cause of the refusal. The last
  // pitch is one byte below 2 * 4.
  struct Case {
    RecompFrameBlend* blend;
    uint32_t* pixels;
    int w, h, pitch;
  } cases[] = {
      {nullptr, px, 2, 2, 8}, {b.get(), nullptr, 2, 2, 8}, {b.get(), px, 0, 2, 8},
      {b.get(), px, 2, -1, 8}, {b.get(), px, 2, 2, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recomp_frame_blend_apply(c.blend, c.pixels, c.w, c.h, c.pitch), 0);
    EXPECT_EQ(recomp_frame_blend_apply_holding(c.blend, c.pixels, c.w, c.h, c.pitch), 0);
  }
  // The history buffer comes with the first accepted frame, so a null pointer shows that no
  // refused call stored anything.
  EXPECT_EQ(b->previous, nullptr);
  EXPECT_EQ(px[0], 1u);
  recomp_frame_blend_destroy(nullptr);
}

TEST(frame_blend, every_pixel_of_a_long_row_gets_the_same_average) {
  // Long rows go through the four-pixels-at-a-time path, the tail one by one.
  const int w = 11, h = 3;
  // 11 = 4 + 4 + 3, so each row has two full groups and a tail.
  std::vector<uint32_t> a(w * h), b(w * h);
  uint32_t x = 7;
  for (int i = 0; i < w * h; i++) {
    a[i] = (x = x * 1103515245u + 12345u);
    b[i] = (x = x * 1103515245u + 12345u);
  }
  Blend blend = make();
  // Copies, because the calls write over their pixels while a and b are still needed as the
  // unblended inputs.
  std::vector<uint32_t> first = a, second = b, held = b;
  recomp_frame_blend_apply(blend.get(), first.data(), w, h, w * 4);
  ASSERT_EQ(recomp_frame_blend_apply(blend.get(), second.data(), w, h, w * 4), 1);
  // The history is b by now, so holding b averages it with itself.
  ASSERT_EQ(recomp_frame_blend_apply_holding(blend.get(), held.data(), w, h, w * 4), 1);
  for (int i = 0; i < w * h; i++) {
    EXPECT_EQ(second[i], recomp_frame_blend_average(b[i], a[i])) << i;
    EXPECT_EQ(held[i], recomp_frame_blend_average(b[i], b[i])) << i;
    EXPECT_EQ(blend->previous[i], b[i]) << i;
  }
}
