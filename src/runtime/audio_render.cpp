#include "runtime/audio_render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/audio_trace.h"
#include "hw/dsp.h"
#include "hw/mod_audio.h"
#include "hw/msu1.h"
#include "hw/snes.h"

namespace {

constexpr RtlAudioRenderState kStartState = {
    /*phase*/ 0.0, /*fill_average*/ -1.0, /*running*/ 0, /*starved*/ 1, /*fade_in_pos*/ 0,
    /*fade_out*/ kRtlAudioFadeFrames, /*hold*/ 0, 0,
    /*fast_forward*/ 0, /*recovery_frames*/ 0, /*recovery_remaining*/ 0, /*anchor*/ 0, 0,
    /*last*/ 0, 0};

RtlAudioRenderState s_state = kStartState;

// Written from the emulation thread at set-up, read by MSU-1 on the audio
// thread: atomic so neither side needs the lock for it.
std::atomic<double> s_output_rate{kRtlAudioRingRate};

std::atomic<uint64_t> s_perf_ns{0};
std::atomic<uint64_t> s_perf_count{0};


Dsp* ring_dsp() {
  if (!g_snes || !g_snes->apu) return nullptr;
  return g_snes->apu->dsp;
}

int16_t sat16(double v) {
  // Truncate toward zero first, then saturate.
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

// Fills frames [from, count) with the hold frame scaled by the fade-out
// counter, which counts down one step per frame; at 0 the output is silent
// and the hold frame is forgotten.
void fade_out_from_hold(int16_t* buffer, int from, int count) {
  RtlAudioRenderState& s = s_state;
  for (int i = from; i < count; ++i) {
    int16_t l = 0, r = 0;
    if (s.fade_out > 0) {
      s.fade_out--;
      l = static_cast<int16_t>(s.hold_left * s.fade_out / kRtlAudioFadeFrames);
      r = static_cast<int16_t>(s.hold_right * s.fade_out / kRtlAudioFadeFrames);
    }
    buffer[2 * i] = l;
    buffer[2 * i + 1] = r;
  }
  if (s.fade_out == 0) s.hold_left = s.hold_right = 0;
}

void restart_resampler() {
  RtlAudioRenderState& s = s_state;
  s.phase = 0.0;
  s.fill_average = -1.0;
  s.running = 0;
  s.starved = 1;
  s.fade_in_pos = 0;
  s.fade_out = kRtlAudioFadeFrames;
}

// Resamples the ring into the buffer. Until the ring holds the target fill
// (and any fade-out has finished) the block is the fade from the hold frame.
void render_ring(int16_t* buffer, int frames) {
  RtlAudioRenderState& s = s_state;
  Dsp* dsp = ring_dsp();
  const uint32_t fill = dsp ? dsp_available(dsp) : 0;

  if (!s.running) {
    if (s.fade_out != 0 || fill < kRtlAudioTargetFill) {
      fade_out_from_hold(buffer, 0, frames);
      audio_trace_on_output_priming(fill);
      return;
    }
    s.running = 1;
    s.starved = 1;
    s.fade_in_pos = 0;
    s.fill_average = fill;
  } else if (s.fill_average < 0) {
    s.fill_average = fill;
  } else {
    s.fill_average += (fill - s.fill_average) * 0.05;
  }

  // Steer the step by up to half a percent: a fuller ring reads faster.
  double ratio = 1.0 + (s.fill_average - kRtlAudioTargetFill) / kRtlAudioTargetFill * 0.05;
  ratio = std::clamp(ratio, 0.995, 1.005);
  const double step = kRtlAudioRingRate / RtlAudioOutputRate() * ratio;

  // Each output frame reads two neighbouring ring frames; produce only as
  // many as the ring can back.
  int n = frames;
  if (static_cast<double>(fill) < std::trunc((frames - 1) * step + s.phase) + 2) {
    const double room = static_cast<double>(fill) - 2.0 - s.phase;
    if (fill < 2 || room <= 0)
      n = 0;
    else
      n = static_cast<int>(std::min<double>(frames, std::trunc(room / step) + 1));
  }

  for (int i = 0; i < n; ++i) {
    const double pos = i * step + s.phase;
    const uint32_t k = static_cast<uint32_t>(pos);
    const double f = pos - k;
    int16_t l0, r0, l1, r1;
    dsp_peek(dsp, k, &l0, &r0);
    dsp_peek(dsp, k + 1, &l1, &r1);
    int32_t l = sat16(l0 + f * (l1 - l0));
    int32_t r = sat16(r0 + f * (r1 - r0));
    if (s.starved) {
      const int g = std::min(s.fade_in_pos, kRtlAudioFadeFrames);
      l = l * g / kRtlAudioFadeFrames;
      r = r * g / kRtlAudioFadeFrames;
      if (s.fade_in_pos++ >= kRtlAudioFadeFrames - 1) s.starved = 0;
    }
    buffer[2 * i] = static_cast<int16_t>(l);
    buffer[2 * i + 1] = static_cast<int16_t>(r);
  }

  // With no frame produced there is no new last frame: the hold frame keeps
  // what was played before (reading frame n - 1 would read before the buffer).
  if (n > 0) {
    s.hold_left = buffer[2 * (n - 1)];
    s.hold_right = buffer[2 * (n - 1) + 1];
  }
  const double end = n * step + s.phase;
  const double whole = std::trunc(end);
  if (dsp) dsp_advance(dsp, static_cast<uint32_t>(whole));
  s.phase = end - whole;

  if (n < frames) {
    s.starved = 1;
    s.fade_in_pos = 0;
    s.running = 0;
    s.phase = 0.0;
    s.fade_out = kRtlAudioFadeFrames;
    audio_trace_on_output_underflow(fill, static_cast<uint32_t>(frames - n));
    fade_out_from_hold(buffer, n, frames);
  }
}

}  // namespace

void RtlRenderAudio(int16_t* buffer, int frames, int channels) {
  if (!buffer) return;  // nothing to write into
  msu1_read_ahead();  // file reads before the lock, which the emulation waits on
  RtlApuLockScope lock;
  RtlAudioRenderState& s = s_state;

  if (frames > 0) render_ring(buffer, frames);

  msu1_mix(buffer, frames);
  snes_mod_audio_mix(buffer, frames, static_cast<int>(std::trunc(RtlAudioOutputRate() + 0.5)), channels);

  if (frames > 0) {
    // After a fast-forward trim the ring jumps to newer sound: blend from the
    // last frame played into it.
    const int r = s.recovery_remaining;
    if (r > 0) {
      const int m = std::min(r, frames);
      for (int k = 0; k < m; ++k) {
        const int32_t wa = r - 1 - k, wv = 129 - r + k;
        buffer[2 * k] = static_cast<int16_t>((s.anchor_left * wa + buffer[2 * k] * wv) / 128);
        buffer[2 * k + 1] = static_cast<int16_t>((s.anchor_right * wa + buffer[2 * k + 1] * wv) / 128);
      }
      s.recovery_remaining = std::max(0, r - frames);
    }
    s.last_left = buffer[2 * (frames - 1)];
    s.last_right = buffer[2 * (frames - 1) + 1];
  }
}

void RtlSetAudioOutputRate(int hz) {
  if (hz < 8000 || hz > 192000) return;
  s_output_rate.store(static_cast<double>(hz), std::memory_order_relaxed);
}

double RtlAudioOutputRate() { return s_output_rate.load(std::memory_order_relaxed); }

void RtlAudioSetFastForward(bool on) {
  RtlApuLockScope lock;
  RtlAudioRenderState& s = s_state;
  if (!on && !s.fast_forward && s.recovery_frames == 0) return;
  if (on && !s.fast_forward) {
    s.recovery_frames = 0;
    s.recovery_remaining = 0;
  }
  if (!on && s.fast_forward) {
    s.recovery_frames = kRtlAudioRecoveryCalls;
    s.anchor_left = s.last_left;
    s.anchor_right = s.last_right;
    s.recovery_remaining = kRtlAudioRecoveryFadeFrames;
  }
  if (!on && s.recovery_frames > 0) {
    Dsp* dsp = ring_dsp();
    const uint32_t dropped = dsp ? dsp_trimSamples(dsp, kRtlAudioTargetFill) : 0;
    if (dropped > 0) {
      audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
      s.anchor_left = s.last_left;
      s.anchor_right = s.last_right;
      s.recovery_remaining = kRtlAudioRecoveryFadeFrames;
      s.recovery_frames = kRtlAudioRecoveryCalls;
    } else {
      s.recovery_frames--;
    }
  }
  s.fast_forward = on ? 1 : 0;
}

void RtlAudioRenderReset() {
  RtlApuLockScope lock;
  const int16_t hold_left = s_state.hold_left, hold_right = s_state.hold_right;
  s_state = kStartState;
  s_state.hold_left = hold_left;
  s_state.hold_right = hold_right;
}

void RtlAudioRenderRestart() {
  RtlApuLockScope lock;
  restart_resampler();
}

size_t RtlAudioRingFill() {
  Dsp* dsp = ring_dsp();
  return dsp ? dsp_available(dsp) : 0;
}

void RtlAudioRenderInstall() {
  msu1_set_output_rate_source(RtlAudioOutputRate);
  RtlApuLockSetRingProbe(RtlAudioRingFill);
}

void rtl_apu_perf_add(uint64_t nanoseconds) {
  s_perf_ns.fetch_add(nanoseconds, std::memory_order_relaxed);
  s_perf_count.fetch_add(1, std::memory_order_relaxed);
}

void rtl_apu_perf_snapshot(uint64_t* nanoseconds, uint64_t* count) {
  if (nanoseconds) *nanoseconds = s_perf_ns.load(std::memory_order_relaxed);
  if (count) *count = s_perf_count.load(std::memory_order_relaxed);
}

const RtlAudioRenderState* rtl_audio_render_state() { return &s_state; }
