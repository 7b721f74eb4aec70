#include "runtime/audio_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/dsp.h"
#include "hw/mod_audio.h"
#include "hw/msu1.h"
#include "hw/snes.h"
#include "support/test_support.h"

namespace {

// Appends one frame to the real S-DSP output ring the way the producer does:
// store at the write position, then move the write counter.
void push(Dsp* d, int16_t l, int16_t r) {
  ASSERT_LT(dsp_available(d), kDspRingFrames);
  const uint32_t w = dsp_output_ring_write(d);
  d->ring[(w & (kDspRingFrames - 1)) * 2] = l;
  d->ring[(w & (kDspRingFrames - 1)) * 2 + 1] = r;
  dsp_output_ring_set_write(d, w + 1);
}

void push_n(Dsp* d, uint32_t n, int16_t l, int16_t r) {
  for (uint32_t i = 0; i < n; ++i) push(d, l, r);
}

std::vector<int16_t> render(int frames, int channels = 2) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5A5A);
  RtlRenderAudio(out.data(), frames, channels);
  return out;
}

const RtlAudioRenderState& st() { return *rtl_audio_render_state(); }

class audio_render : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TESSERA_MSU1");
    msu1_reset_for_tests();
    snes_mod_audio_stop_all();
    apu = apu_init();
    machine.apu = apu;
    g_snes = &machine;
    dsp = apu->dsp;
    RtlSetAudioOutputRate(32040);
    RtlAudioRenderInstall();
    // From a quiet start: reset, then let the reset's fade-out run out so the
    // hold frame is silence and the renderer waits for the start fill.
    RtlAudioRenderReset();
    render(kRtlAudioFadeFrames);
  }
  void TearDown() override {
    RtlApuLockSetWaitHooksForTests(nullptr, nullptr);
    RtlApuLockSetRingProbe(nullptr);
    RtlAudioRenderReset();
    render(kRtlAudioFadeFrames);
    g_snes = nullptr;
    apu_free(apu);
    snes_mod_audio_stop_all();
    unsetenv("TESSERA_MSU1");
    msu1_reset_for_tests();
  }
  // Starts the renderer on a ring of constant frames and plays past the
  // fade-in, leaving `left_over` frames in the ring.
  void start_constant(int16_t l, int16_t r) {
    push_n(dsp, kRtlAudioTargetFill, l, r);
    render(100);
    ASSERT_EQ(st().running, 1);
    ASSERT_EQ(st().starved, 0);
  }
  Snes machine{};
  Apu* apu = nullptr;
  Dsp* dsp = nullptr;
};

TEST_F(audio_render, waits_for_start_fill_then_fades_in) {
  // One frame short of the start fill: silence, nothing consumed.
  push_n(dsp, kRtlAudioTargetFill - 1, 6400, -6400);
  std::vector<int16_t> out = render(200);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill - 1);
  EXPECT_EQ(st().running, 0);

  // The frame that completes the fill starts output with a 64-frame fade-in;
  // at 32,040 Hz and exactly the target fill one ring frame is read per
  // output frame.
  push(dsp, 6400, -6400);
  out = render(100);
  EXPECT_EQ(st().running, 1);
  for (int i = 0; i < 100; ++i) {
    const int expect = i < 64 ? 6400 * i / 64 : 6400;
    ASSERT_EQ(out[2 * i], expect) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], -expect) << "frame " << i;
  }
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill - 100);
  EXPECT_EQ(st().phase, 0.0);
}

TEST_F(audio_render, linear_interpolation_at_output_rate) {
  // A ramp (left 10 x index, right -10 x index) shows every read position:
  // at 48 kHz each output frame advances 32040 / 48000 = 0.6675 ring frames.
  RtlSetAudioOutputRate(48000);
  for (uint32_t i = 0; i < kRtlAudioTargetFill; ++i) push(dsp, (int16_t)(10 * i), (int16_t)(-10 * (int)i));
  std::vector<int16_t> out = render(480);
  struct Case {
    int frame;
    int16_t left;
  } cases[] = {{64, 427}, {100, 667}, {479, 3197}};  // trunc(10 x 0.6675 x frame), toward zero
  for (const Case& c : cases) {
    EXPECT_EQ(out[2 * c.frame], c.left) << "frame " << c.frame;
    EXPECT_EQ(out[2 * c.frame + 1], -c.left) << "frame " << c.frame;
  }
  // 480 x 0.6675 = 320.4: 320 ring frames consumed, 0.4 carried.
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill - 320);
  EXPECT_NEAR(st().phase, 0.4, 1e-9);
}

TEST_F(audio_render, rate_steer_keeps_ring_near_target) {
  // The step follows the fill average: 1 + (avg - 2136) / 2136 x 0.05, held
  // within half a percent either way. Rendering 1100 frames at 32,040 Hz
  // right at the start (average = fill) consumes trunc(1100 x ratio).
  struct Case {
    uint32_t fill;
    uint32_t consumed;
    double phase;
  } cases[] = {
      {2136, 1100, 0.0},    // on target
      {2200, 1101, 0.648},  // ratio 1.0014981...
      {2350, 1105, 0.5},    // past +0.5 %: clamped
      {8000, 1105, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    RtlAudioRenderReset();
    render(kRtlAudioFadeFrames);
    dsp_trimSamples(dsp, 0);
    push_n(dsp, c.fill, 1000, 1000);
    render(1100);
    EXPECT_EQ(c.fill - dsp_available(dsp), c.consumed);
    EXPECT_NEAR(st().phase, c.phase, 1e-3);
  }

  // Below target the average moves 5 % of the way per call and the ring is
  // read slower: from 2136 with 1136 left the average becomes 2086 and
  // 500 frames read 499.41 ring frames.
  RtlAudioRenderReset();
  render(kRtlAudioFadeFrames);
  dsp_trimSamples(dsp, 0);
  push_n(dsp, 2136, 1000, 1000);
  render(1000);
  ASSERT_EQ(dsp_available(dsp), 1136u);
  render(500);
  EXPECT_DOUBLE_EQ(st().fill_average, 2086.0);
  EXPECT_EQ(dsp_available(dsp), 1136u - 499u);
  EXPECT_NEAR(st().phase, 500 * (1.0 - 50.0 / 2136 * 0.05) - 499, 1e-9);

  // Far below target the step is held at -0.5 %.
  RtlAudioRenderReset();
  render(kRtlAudioFadeFrames);
  dsp_trimSamples(dsp, 0);
  push_n(dsp, 2136, 1000, 1000);
  render(2000);  // leaves 136 frames
  for (int i = 0; i < 200; ++i) {
    push_n(dsp, 10, 1000, 1000);
    render(1);
  }
  ASSERT_LT(st().fill_average, 2136 * 0.9);
  const uint32_t before = dsp_available(dsp);
  const double phase = st().phase;
  render(100);
  EXPECT_EQ(before - dsp_available(dsp), (uint32_t)std::trunc(100 * 0.995 + phase));
}

TEST_F(audio_render, underflow_fades_out_from_last_frame_and_waits_again) {
  start_constant(3200, -1600);
  // Leave a single frame: nothing can be resampled (n = 0). The whole block
  // fades from the frame played last, not from anything before the buffer.
  dsp_trimSamples(dsp, 1);
  std::vector<int16_t> out = render(100);
  for (int i = 0; i < 100; ++i) {
    const int g = i < 64 ? 63 - i : 0;
    ASSERT_EQ(out[2 * i], 3200 * g / 64) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], -1600 * g / 64) << "frame " << i;
  }
  EXPECT_EQ(st().running, 0);
  EXPECT_EQ(st().hold_left, 0);
  EXPECT_EQ(dsp_available(dsp), 1u);

  // It waits for the start fill again.
  push_n(dsp, kRtlAudioTargetFill - 2, 3200, -1600);
  out = render(50);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  push(dsp, 3200, -1600);
  out = render(50);
  EXPECT_EQ(st().running, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2 * 32], 1600);
}

TEST_F(audio_render, empty_block_keeps_previous_hold_frame) {
  start_constant(3200, -1600);
  // An n = 0 block while the fade-out is still going: the second block goes on
  // from the same hold frame where the first stopped.
  dsp_trimSamples(dsp, 0);
  std::vector<int16_t> first = render(10);
  EXPECT_EQ(first[0], 3200 * 63 / 64);
  EXPECT_EQ(st().hold_left, 3200);
  EXPECT_EQ(st().fade_out, 54);
  std::vector<int16_t> second = render(10);
  EXPECT_EQ(second[0], 3200 * 53 / 64);
  EXPECT_EQ(second[1], -1600 * 53 / 64);
}

TEST_F(audio_render, partial_underflow_fades_from_last_resampled_frame) {
  start_constant(3200, -1600);
  dsp_trimSamples(dsp, 12);  // room for 11 output frames (k + 1 must exist)
  std::vector<int16_t> out = render(40);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(out[2 * i], 3200) << i;
  for (int i = 11; i < 40; ++i) ASSERT_EQ(out[2 * i], 3200 * (63 - (i - 11)) / 64) << i;
  EXPECT_EQ(st().running, 0);
}

TEST_F(audio_render, output_rate_accepts_8k_to_192k_only) {
  struct Case {
    int hz;
    double expect;
  } cases[] = {{44100, 44100}, {7999, 44100}, {8000, 8000}, {192001, 8000}, {192000, 192000},
               {0, 192000},    {-48000, 192000}, {48000, 48000}};
  for (const Case& c : cases) {
    RtlSetAudioOutputRate(c.hz);
    EXPECT_EQ(RtlAudioOutputRate(), c.expect) << c.hz;
  }
}

TEST_F(audio_render, fast_forward_trims_and_cross_fades) {
  start_constant(1000, -1000);
  EXPECT_EQ(st().last_left, 1000);

  RtlAudioSetFastForward(true);
  // Fast-forward piles sound up; new material is louder.
  dsp_trimSamples(dsp, 0);
  push_n(dsp, 7000, 3000, -3000);

  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill);
  EXPECT_EQ(st().recovery_remaining, 128);
  EXPECT_EQ(st().recovery_frames, kRtlAudioRecoveryCalls);
  EXPECT_EQ(st().anchor_left, 1000);

  // 128 frames blend from the last output into the new sound; no step between
  // neighbouring frames is bigger than the blend's own slope.
  std::vector<int16_t> out = render(200);
  EXPECT_EQ(out[0], (1000 * 127 + 3000 * 1) / 128);
  EXPECT_EQ(out[1], (-1000 * 127 - 3000 * 1) / 128);
  EXPECT_EQ(out[2 * 127], 3000);
  int prev = 1000;
  for (int i = 0; i < 200; ++i) {
    ASSERT_LE(std::abs(out[2 * i] - prev), 17) << "click at frame " << i;
    prev = out[2 * i];
  }
  EXPECT_EQ(st().recovery_remaining, 0);

  // Later calls with fast-forward off keep trimming while a backlog arrives;
  // each trim restarts the cross-fade and the 30-call window.
  push_n(dsp, 1000, 3000, -3000);
  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill);
  EXPECT_EQ(st().recovery_remaining, 128);
  // Without a backlog the window runs out after 30 calls...
  for (uint32_t i = 0; i < kRtlAudioRecoveryCalls; ++i) RtlAudioSetFastForward(false);
  EXPECT_EQ(st().recovery_frames, 0u);
  // ...after which nothing is trimmed any more.
  push_n(dsp, 1000, 3000, -3000);
  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(dsp), kRtlAudioTargetFill + 1000);

  // Turning it on again cancels a cross-fade in progress.
  RtlAudioSetFastForward(true);
  RtlAudioSetFastForward(false);
  EXPECT_EQ(st().recovery_remaining, 128);
  RtlAudioSetFastForward(true);
  EXPECT_EQ(st().recovery_remaining, 0);
  EXPECT_EQ(st().recovery_frames, 0u);
  RtlAudioSetFastForward(false);
}

TEST_F(audio_render, reset_fades_from_hold_and_restarts) {
  start_constant(6400, 6400);
  RtlAudioSetFastForward(true);
  RtlAudioRenderReset();
  EXPECT_EQ(st().fast_forward, 0);
  EXPECT_EQ(st().running, 0);
  EXPECT_EQ(st().fill_average, -1.0);
  EXPECT_EQ(st().fade_out, 64);
  EXPECT_EQ(st().last_left, 0);
  // The reset fades out what was playing even though the ring is full enough,
  // and consumes nothing while it does.
  push_n(dsp, kRtlAudioTargetFill, 6400, 6400);
  const uint32_t fill = dsp_available(dsp);
  std::vector<int16_t> out = render(100);
  EXPECT_EQ(out[0], 6400 * 63 / 64);
  EXPECT_EQ(out[2 * 63], 0);
  EXPECT_EQ(dsp_available(dsp), fill);
  // The next block starts with a fade-in.
  out = render(100);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2 * 99], 6400);

  // The state-load restart keeps fast-forward's cross-fade.
  RtlAudioSetFastForward(true);
  RtlAudioSetFastForward(false);
  RtlAudioRenderRestart();
  EXPECT_EQ(st().running, 0);
  EXPECT_EQ(st().recovery_remaining, 128);
}

TEST_F(audio_render, empty_or_null_block_changes_nothing) {
  push_n(dsp, 3000, 100, 100);
  RtlRenderAudio(nullptr, 100, 2);
  int16_t one[2] = {7, 7};
  RtlRenderAudio(one, 0, 2);
  RtlRenderAudio(one, -5, 2);
  EXPECT_EQ(one[0], 7);
  EXPECT_EQ(st().running, 0);
  EXPECT_EQ(dsp_available(dsp), 3000u);

  // Without a machine the renderer plays silence.
  g_snes = nullptr;
  std::vector<int16_t> out = render(100);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(RtlAudioRingFill(), 0u);
  g_snes = &machine;
}

void write_pcm(const std::string& path, int frames) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < frames; ++i) {
    int16_t fr[2] = {(int16_t)i, (int16_t)(-i)};
    std::fwrite(fr, sizeof fr, 1, f);
  }
  std::fclose(f);
}

TEST_F(audio_render, msu1_and_mod_voices_mix_on_top) {
  // MSU-1 plays a ramp track (left = i, right = -i) at 44.1 kHz; at a 22,050 Hz
  // output it must read two track frames per output frame, which it learns
  // from the renderer's output rate.
  tessera_test::TempDir dir;
  const std::string base = dir.file("game");
  write_pcm(base + "-1.pcm", 4000);
  setenv("TESSERA_MSU1", base.c_str(), 1);
  msu1_reset_for_tests();
  ASSERT_EQ(msu1_init(), 1);
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 1);
  ASSERT_EQ(msu1_read(0x2000) & 0x10, 0x10);

  // A mod voice: a mono clip of 500 at 22,050 Hz.
  std::vector<int16_t> clip(2000, 500);
  const int id = snes_mod_audio_register_pcm_s16(clip.data(), (uint32_t)clip.size(), 22050, 1);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(snes_mod_audio_play(id, 100));

  RtlSetAudioOutputRate(22050);
  start_constant(1000, 1000);  // 100 frames: fade-in, mixers running too
  std::vector<int16_t> out = render(50);
  for (int i = 0; i < 50; ++i) {
    const int msu = 2 * (100 + i);  // the track is 100 output frames in
    ASSERT_EQ(out[2 * i], 1000 + msu + 500) << i;
    ASSERT_EQ(out[2 * i + 1], 1000 - msu + 500) << i;
  }

  // While the renderer primes, the mixers still play over the silence.
  RtlAudioRenderReset();
  render(kRtlAudioFadeFrames);
  dsp_trimSamples(dsp, 0);
  out = render(4);
  EXPECT_EQ(out[0], 2 * 214 + 500);
  EXPECT_EQ(out[1], -2 * 214 + 500);
  EXPECT_TRUE(snes_mod_audio_unregister(id));
}

TEST_F(audio_render, renders_on_another_thread_while_main_fills) {
  // The audio thread renders while the emulation thread runs the S-DSP and
  // writes frames, each side under the audio lock.
  RtlSetAudioOutputRate(44100);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<int16_t> out(735 * 2);
    while (!stop.load()) {
      RtlRenderAudio(out.data(), 735, 2);
      for (int i = 0; i < 735; ++i) {
        const int l = out[2 * i], r = out[2 * i + 1];
        if (l < 0 || l > 2000 || r != -l) bad++;
      }
      blocks++;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 300; ++round) {
    RtlApuLock();
    // Muted after reset, the S-DSP produces silent frames through its own path.
    for (int i = 0; i < 16; ++i) dsp_cycle(dsp);
    for (int i = 0; i < 400 && dsp_available(dsp) < kDspRingFrames; ++i) push(dsp, 2000, -2000);
    RtlApuUnlock();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  audio.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(blocks.load(), 0);
}

TEST_F(audio_render, back_pressure_waits_for_renderer_to_drain) {
  RtlSetAudioOutputRate(44100);
  RtlApuLockResetThreadForTests();
  // Not the producer: the release never waits on a ring nobody drains.
  RtlApuLock();
  push_n(dsp, 6000, 100, 100);
  RtlApuUnlock();
  EXPECT_EQ(dsp_available(dsp), 6000u);

  // As the producer with the renderer pulling blocks, the outermost unlock
  // waits until the ring is back at 4096 frames or less. The wait's clock
  // stands still, so only the drain (never a slow renderer thread meeting
  // the time budget) ends it.
  RtlApuLockSetWaitHooksForTests([] { return int64_t{0}; }, nullptr);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<int16_t> out(735 * 2);
    while (!stop.load()) {
      RtlApuLock();
      RtlApuNoteCallback();
      RtlApuUnlock();
      RtlRenderAudio(out.data(), 735, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  RtlApuSetProducerActive(true);
  RtlApuLock();
  push_n(dsp, 1000, 100, 100);
  RtlApuUnlock();
  RtlApuSetProducerActive(false);
  RtlApuLock();
  const uint32_t after = dsp_available(dsp);
  RtlApuUnlock();
  stop = true;
  audio.join();
  EXPECT_LE(after, 4096u);
  RtlApuLockResetThreadForTests();
}

TEST_F(audio_render, frame_boundary_sync_timing) {
  uint64_t ns0 = 0, n0 = 0;
  rtl_apu_perf_snapshot(&ns0, &n0);
  rtl_apu_perf_add(1500);
  rtl_apu_perf_add(500);
  uint64_t ns = 0, n = 0;
  rtl_apu_perf_snapshot(&ns, nullptr);
  rtl_apu_perf_snapshot(nullptr, &n);
  rtl_apu_perf_snapshot(nullptr, nullptr);
  EXPECT_EQ(ns - ns0, 2000u);
  EXPECT_EQ(n - n0, 2u);
}

}  // namespace
