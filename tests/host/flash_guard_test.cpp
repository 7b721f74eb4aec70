/*
 * Checks a limiter that holds back sudden brightness jumps between successive frames, by feeding
 * it uniform frames and reading back what it left in the buffer. The guard edits a frame in place
 * and returns 1 when it dimmed the change, 0 when it let the frame through or refused the call.
 * Each test owns a guard of its own, because a result depends on the frames that guard saw before:
 * the first has nothing to compare with, later ones are measured against the picture last shown.
 * The order of calls within a test therefore matters.
 */
#include "host/flash_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct GuardDeleter {
  void operator()(RecompFlashGuard* g) const { recomp_flash_guard_destroy(g); }
};
using Guard = std::unique_ptr<RecompFlashGuard, GuardDeleter>;

constexpr int kW = 16, kH = 8;

// All three colour channels carry the level, so the low byte alone is enough to read it back.
// Levels must lie in 0 to 255: a larger one would spill into the neighbouring channel.
std::vector<uint32_t> grey(int level) {
  const uint32_t v = static_cast<uint32_t>(level);
  return std::vector<uint32_t>(kW * kH, 0xFF000000u | v << 16 | v << 8 | v);
}

int shown_level(const std::vector<uint32_t>& f) { return static_cast<int>(f[0] & 0xFF); }

// Presents one uniform frame; returns apply's result and the level shown.
int present(RecompFlashGuard* g, int level, int* shown) {
  // A new buffer for each call, since apply overwrites the pixels: what the guard knows of earlier
  // frames has to be its own.
  std::vector<uint32_t> f = grey(level);
  const int changed = recomp_flash_guard_apply(g, f.data(), kW, kH, kW * 4);
  *shown = shown_level(f);
  return changed;
}

}  // namespace

TEST(flash_guard, dark_to_white_dims_two_frames_then_shows_the_third_in_full) {
  Guard g(recomp_flash_guard_create());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 12);
  int shown = -1;
  EXPECT_EQ(present(g.get(), 0, &shown), 0);
  EXPECT_EQ(present(g.get(), 255, &shown), 1);
  EXPECT_EQ(shown, 11);  // 0 + floor(255 * 12 / 256)
  // The second step starts from the 11 just shown, not from black: a = 12 * 256 / 244 = 12, and 11
  // + floor(244 * 12 / 256) = 22.
  EXPECT_EQ(present(g.get(), 255, &shown), 1);
  EXPECT_EQ(shown, 22);
  EXPECT_EQ(present(g.get(), 255, &shown), 0);
  EXPECT_EQ(shown, 255);
  RecompFlashGuardStats s;
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.limited, 2u);
  EXPECT_EQ(s.flashes, 0u);
  EXPECT_EQ(s.max_delta, 255);
  EXPECT_EQ(s.flashing, 0);
}

TEST(flash_guard, a_reversal_keeps_limiting_past_two_frames_for_a_while) {
  Guard g(recomp_flash_guard_create());
  int shown = -1;
  present(g.get(), 0, &shown);
  EXPECT_EQ(present(g.get(), 255, &shown), 1);
  present(g.get(), 0, &shown);  // the swing reverses: a flashing pattern
  RecompFlashGuardStats s;
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.flashes, 1u);
  EXPECT_EQ(s.flashing, 1);
  // White again, held: limited far beyond two frames while the window lasts.
  int limited = 0, last = 0;
  // Ten steps of at most 12 levels cannot reach 255, so the fade must still be under way after the
  // loop.
  for (int i = 0; i < 10; i++) {
    limited += present(g.get(), 255, &shown);
    EXPECT_GT(shown, last) << "frame " << i << " fades up step by step";
    last = shown;
  }
  EXPECT_EQ(limited, 10);
  EXPECT_LT(last, 255);
  recomp_flash_guard_get_stats(g.get(), &s);
  EXPECT_EQ(s.flashes, 1u) << "a reversal inside the window opens no new flash";

  // After a reset the pattern is forgotten: back to two dimmed frames.
  recomp_flash_guard_reset(g.get());
  present(g.get(), 0, &shown);
  // Black counts as a first frame again, so the whites return 1, 1 and 0. The three calls are
  // identical, so the order in which the operands are evaluated does not matter.
  EXPECT_EQ(present(g.get(), 255, &shown) + present(g.get(), 255, &shown) + present(g.get(), 255, &shown), 2);
}

TEST(flash_guard, limit_zero_is_off_and_the_limit_is_clamped) {
  Guard g(recomp_flash_guard_create());
  recomp_flash_guard_set_limit(g.get(), 0);
  int shown = -1;
  EXPECT_EQ(present(g.get(), 0, &shown), 0);
  EXPECT_EQ(present(g.get(), 255, &shown), 0);
  EXPECT_EQ(shown, 255);
  recomp_flash_guard_set_limit(g.get(), -5);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 0);
  recomp_flash_guard_set_limit(g.get(), 300);
  EXPECT_EQ(recomp_flash_guard_get_limit(g.get()), 255);
  EXPECT_EQ(recomp_flash_guard_get_limit(nullptr), 0);
  RecompFlashGuardStats s;
  // Set to something other than 0, so that the check below proves the null call filled in the
  // struct.
  s.frames = 99;
  recomp_flash_guard_get_stats(nullptr, &s);
  EXPECT_EQ(s.frames, 0u);
}

TEST(flash_guard, a_jump_equal_to_the_limit_passes_and_one_above_is_limited) {
  Guard g(recomp_flash_guard_create());
  int shown = -1;
  present(g.get(), 100, &shown);
  EXPECT_EQ(present(g.get(), 112, &shown), 0);
  EXPECT_EQ(shown, 112);
  EXPECT_EQ(present(g.get(), 125, &shown), 1);
  EXPECT_EQ(shown, 123);  // a = 12 * 256 / 13 = 236; 112 + floor(13 * 236 / 256)
}

TEST(flash_guard, darkening_rounds_toward_the_reference_floor_and_keeps_alpha) {
  Guard g(recomp_flash_guard_create());
  std::vector<uint32_t> white(kW * kH, 0x00FFFFFFu);
  recomp_flash_guard_apply(g.get(), white.data(), kW, kH, kW * 4);
  // The two frames differ in alpha (00 and AB), which shows whose alpha ends up in the result.
  std::vector<uint32_t> dark(kW * kH, 0xAB000000u);
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), dark.data(), kW, kH, kW * 4), 1);
  // 255 + floor(-255 * 12 / 256) = 255 - 12 = 243; alpha from the new frame.
  EXPECT_EQ(dark[0], 0xABF3F3F3u);
}

TEST(flash_guard, pitch_padding_and_refusals) {
  Guard g(recomp_flash_guard_create());
  // Two pixels of padding per row: a pitch of 72 bytes for 64 bytes of picture.
  const int pitch_px = kW + 2;
  std::vector<uint32_t> f(pitch_px * kH, 0x12345678u);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) f[y * pitch_px + x] = 0;
  recomp_flash_guard_apply(g.get(), f.data(), kW, kH, pitch_px * 4);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) f[y * pitch_px + x] = 0x00FFFFFFu;
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), f.data(), kW, kH, pitch_px * 4), 1);
  EXPECT_EQ(f[kW], 0x12345678u);
  EXPECT_EQ(f[kW + 1], 0x12345678u);

  EXPECT_EQ(recomp_flash_guard_apply(nullptr, f.data(), kW, kH, kW * 4), 0);
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), nullptr, kW, kH, kW * 4), 0);
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), f.data(), 0, kH, kW * 4), 0);
  // 63 bytes, one short of a full row.
  EXPECT_EQ(recomp_flash_guard_apply(g.get(), f.data(), kW, kH, kW * 4 - 1), 0);
  recomp_flash_guard_destroy(nullptr);
}
