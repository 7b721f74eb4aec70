// The shadow mix verifier driven with synthetic loudness envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/audio_shadow.h"
#include "hw/dsp.h"

namespace {

constexpr int kWindow = 65536;  // samples per decision (1024 entries x 64)

// A slowly swelling, always positive level: followers track it closely.
float swell(long t) { return 0.3f + 0.2f * std::sin(6.2831853f * float(t) / 20000.0f); }

// Feeds whole windows; returns what each window's last call decided.
std::vector<int> feed(ShadowVerifier* v, long* t, int windows, float shadow_scale) {
  // The caller's t moves on by one per sample and is kept between calls, so the swell continues
  // unbroken from one feed to the next.
  std::vector<int> out;
  for (int w = 0; w < windows; ++w) {
    int r = 0;
    for (int k = 0; k < kWindow; ++k, ++*t) {
      const float h = swell(*t);
      // Right is the negative of left, so adding the two channels would give zero; the loudness
      // has to come from each one's magnitude.
      r = shadow_verifier_judge(v, h, -h, h * shadow_scale, -h * shadow_scale);
      // A decision may come only on a window's last sample, which holds only while the verifier
      // has been fed whole windows since its init.
      if (k < kWindow - 1) {
        EXPECT_EQ(r, 0);
      }
    }
    out.push_back(r);
  }
  return out;
}

struct Verifier {
  ShadowVerifier* v = new ShadowVerifier;
  Verifier() { shadow_verifier_init(v); }
  ~Verifier() { delete v; }
};

}  // namespace

TEST(audio_shadow, silence_decides_nothing) {
  Verifier s;
  // The hardware side is almost silent while the shadow is loud: a loud shadow alone counts
  // neither as agreement nor as a strike.
  for (int k = 0; k < 3 * kWindow; ++k) EXPECT_EQ(shadow_verifier_judge(s.v, 0.001f, 0.0f, 0.5f, 0.5f), 0);
  EXPECT_FALSE(s.v->active);
  EXPECT_EQ(s.v->agreements, 0u);
}

TEST(audio_shadow, steady_level_offset_is_calibrated_then_agrees) {
  Verifier s;
  long t = 0;
  const std::vector<int> r = feed(s.v, &t, 4, 1.3f);
  // 0 is no decision, 1 agreement, 2 disagreement. At a steady 1.3 the first three windows stay
  // undecided and the fourth agrees.
  EXPECT_EQ(r, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_TRUE(s.v->calibrated);
  EXPECT_NEAR(s.v->gain, 1.0f / 1.3f, 0.01f);
  // The gain settles near 1 / 1.3 = 0.77, yet this ratio still reads 1.3: it describes the shadow
  // before the gain is applied.
  EXPECT_NEAR(s.v->last_level_ratio, 1.3f, 0.01f);
  EXPECT_GT(s.v->last_correlation, 0.9f);
  EXPECT_TRUE(s.v->active);
}

TEST(audio_shadow, degrades_after_three_strikes_and_needs_more_to_return) {
  Verifier s;
  long t = 0;
  // With equal levels one window is enough to agree and to switch the shadow on.
  EXPECT_EQ(feed(s.v, &t, 1, 1.0f), std::vector<int>{1});
  EXPECT_TRUE(s.v->active);
  // A good window between bad ones takes a strike back.
  EXPECT_EQ(feed(s.v, &t, 2, 8.0f), (std::vector<int>{2, 2}));
  EXPECT_EQ(s.v->strikes, 2);
  EXPECT_EQ(feed(s.v, &t, 1, 1.0f), std::vector<int>{1});
  EXPECT_EQ(s.v->strikes, 1);
  // Strikes go 2, 1, 2 here, so the shadow stays active and no message is pending until the next
  // bad window makes it 3.
  EXPECT_EQ(feed(s.v, &t, 1, 8.0f), std::vector<int>{2});
  EXPECT_TRUE(s.v->active);
  EXPECT_EQ(s.v->pending_message[0], 0);
  EXPECT_EQ(feed(s.v, &t, 1, 8.0f), std::vector<int>{2});  // third strike
  EXPECT_FALSE(s.v->active);
  EXPECT_EQ(s.v->degrade_count, 1u);
  EXPECT_EQ(s.v->required_agreements, 2u);
  EXPECT_NE(std::string(s.v->pending_message).find("level ratio 8.00"), std::string::npos);
  // Two good windows to come back.
  EXPECT_EQ(feed(s.v, &t, 1, 1.0f), std::vector<int>{1});
  EXPECT_FALSE(s.v->active);
  EXPECT_EQ(feed(s.v, &t, 1, 1.0f), std::vector<int>{1});
  EXPECT_TRUE(s.v->active);
}

TEST(audio_shadow, uncorrelated_shadow_is_flagged) {
  Verifier s;
  long t = 0;
  int r = 0;
  for (int k = 0; k < kWindow; ++k, ++t) {
    const float h = swell(t);
    // Half a period out of phase: both levels range over 0.1 to 0.5, so it is the correlation, not
    // the level, that gives the shadow away.
    const float sh = 0.3f + 0.2f * std::sin(6.2831853f * float(t) / 20000.0f + 3.14159f);  // opposite swell
    r = shadow_verifier_judge(s.v, h, h, sh, sh);
  }
  EXPECT_EQ(r, 2);
  EXPECT_LT(s.v->last_correlation, 0.5f);
  EXPECT_TRUE(s.v->low_correlation);
  EXPECT_FALSE(s.v->active);
}

TEST(audio_shadow, required_agreements_cap_at_16) {
  Verifier s;
  // Starts at the cap and active, so the three bad windows below cause a degrade that would
  // otherwise raise the requirement.
  s.v->required_agreements = 16;
  s.v->active = 1;
  long t = 0;
  feed(s.v, &t, 3, 8.0f);
  EXPECT_EQ(s.v->required_agreements, 16u);
}

TEST(audio_shadow, switch_and_process) {
  unsetenv("TESSERA_AUDIO_SHADOW");
  EXPECT_EQ(dsp_shadow_create(), nullptr);
  setenv("TESSERA_AUDIO_SHADOW", "0", 1);
  EXPECT_EQ(dsp_shadow_create(), nullptr);
  // Only the exact text "0" switches it off here; "00" is not read as a number.
  setenv("TESSERA_AUDIO_SHADOW", "00", 1);
  ShadowVerifier* v = dsp_shadow_create();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->armed);
  // Inactive: the hardware mix passes through.
  std::vector<uint8_t> ram(65536, 0);
  // The variable must still be set at this point, because dsp_init creates a shadow of its own,
  // separate from v.
  Dsp* d = dsp_init(ram.data());
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->shadow, nullptr);
  dsp_reset(d);
  int L = 0, R = 0;
  dsp_shadow_process(v, d, 1234, -567, &L, &R);
  EXPECT_EQ(L, 1234);
  EXPECT_EQ(R, -567);
  // Active: the shadow mix replaces it (here one noise voice at full level).
  v->active = 1;
  d->voices[0].noise = 1;
  d->noise_sample = 8192;
  d->voices[0].level = 2048 - 1;
  d->voices[0].vol_left = 64;
  d->master_left = 127;
  dsp_shadow_process(v, d, 1234, -567, &L, &R);
  // 8192 * 2047 / 2048 = 8188, the voice volume 64 / 64 leaves it, and 127 / 128 gives 8124 after
  // truncation.
  EXPECT_EQ(L, int(8192.0 * 2047 / 2048 * 64 / 64 * 127 / 128));
  // No right volume was set, so the shadow's silence replaces the hardware's -567.
  EXPECT_EQ(R, 0);
  dsp_shadow_process(nullptr, d, 5, 6, &L, &R);
  EXPECT_EQ(L, 5);
  dsp_free(d);
  dsp_shadow_free(v);
  // The environment belongs to the whole process, so a leftover value would give later tests' DSPs
  // a shadow too.
  unsetenv("TESSERA_AUDIO_SHADOW");
}
