// The audio callback's block logic on the real S-DSP ring: silence until the
// ring holds more than 2135 frames, rendering while primed, unpriming when it
// runs dry, the volume gain, and dropping the queued block on a state change.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/audio_out.h"
#include "host/host_state.h"
#include "hw/apu.h"
#include "hw/dsp.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"

namespace {

void push_n(Dsp* d, uint32_t n, int16_t l, int16_t r) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = dsp_output_ring_write(d);
    d->ring[(w & (kDspRingFrames - 1)) * 2] = l;
    d->ring[(w & (kDspRingFrames - 1)) * 2 + 1] = r;
    dsp_output_ring_set_write(d, w + 1);
  }
}

class audio_out : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init();
    machine.apu = apu;
    g_snes = &machine;
    dsp = apu->dsp;
    RtlSetAudioOutputRate(32040);
    RtlAudioRenderInstall();
    RtlAudioRenderReset();
    // Let the reset's fade-out run out so the renderer starts from silence.
    std::vector<int16_t> scratch(kRtlAudioFadeFrames * 2);
    RtlRenderAudio(scratch.data(), kRtlAudioFadeFrames, 2);
    g_sdl_audio_mixer_volume = 128;
    AudioSetupBlockForTests(AudioFramesPerBlock(32040));
  }
  void TearDown() override {
    AudioCloseDevice();
    g_snes = nullptr;
    apu_free(apu);
    g_sdl_audio_mixer_volume = 128;
  }
  // One block's bytes through the callback's fill.
  std::vector<int16_t> block() {
    std::vector<int16_t> out(size_t(g_frames_per_block) * 2, 0x5A5A);
    AudioFillForTests(reinterpret_cast<uint8_t*>(out.data()), int(out.size() * 2));
    return out;
  }
  static bool silent(const std::vector<int16_t>& v) {
    for (int16_t s : v)
      if (s) return false;
    return true;
  }
  Snes machine{};
  Apu* apu = nullptr;
  Dsp* dsp = nullptr;
};

TEST_F(audio_out, block_sizes_follow_the_rate) {
  EXPECT_EQ(AudioFramesPerBlock(44100), 735);
  EXPECT_EQ(AudioFramesPerBlock(48000), 800);
  EXPECT_EQ(AudioFramesPerBlock(32040), 534);
}

TEST_F(audio_out, primes_above_2135_frames_and_unprimes_when_dry) {
  push_n(dsp, 2135, 1000, -1000);
  EXPECT_TRUE(silent(block()));
  EXPECT_FALSE(AudioPrimedForTests());
  EXPECT_EQ(dsp_available(dsp), 2135u);  // nothing consumed while unprimed

  push_n(dsp, 1, 1000, -1000);  // 2136
  std::vector<int16_t> first = block();
  EXPECT_TRUE(AudioPrimedForTests());
  EXPECT_FALSE(silent(first));
  // Primed: keeps rendering while the ring drains, then unprimes at <= 3.
  int blocks = 1;
  while (AudioPrimedForTests() && blocks < 20) {
    block();
    blocks++;
  }
  EXPECT_FALSE(AudioPrimedForTests());
  EXPECT_LE(dsp_available(dsp), 3u);
  EXPECT_GE(blocks, 3);
  EXPECT_TRUE(silent(block()));  // dry again: silence until refilled
}

TEST_F(audio_out, half_volume_is_gain_64) {
  push_n(dsp, 6000, 1000, -1000);
  block();  // fade-in
  std::vector<int16_t> full = block();
  EXPECT_EQ(full[400], 1000);
  EXPECT_EQ(full[401], -1000);
  g_sdl_audio_mixer_volume = 64;
  std::vector<int16_t> half = block();
  EXPECT_NEAR(half[400], 500, 2);
  EXPECT_NEAR(half[401], -500, 2);
}

TEST_F(audio_out, a_state_change_drops_the_block_and_primes_again) {
  push_n(dsp, 3000, 1000, -1000);
  // Half a block read: the rest is queued in the block.
  std::vector<int16_t> part(g_frames_per_block, 0);
  AudioFillForTests(reinterpret_cast<uint8_t*>(part.data()), int(part.size() * 2));
  ASSERT_TRUE(AudioPrimedForTests());
  AudioDropQueued();
  EXPECT_FALSE(AudioPrimedForTests());
  dsp_trimSamples(dsp, 0);
  push_n(dsp, 100, 1000, -1000);
  EXPECT_TRUE(silent(block()));  // not the rest of the old block: silence
}

}  // namespace
