#pragma once
// Audio rendering for the host.
//
// The S-DSP fills its output ring at 32,040 Hz on the emulation thread; the
// host's audio callback, on the audio thread, asks RtlRenderAudio for blocks at
// the device's rate. The renderer resamples the ring linearly, steers its step
// by up to half a percent to hold the ring near 2136 frames, waits for that
// fill before it starts, fades in after a start and out on an underflow, then
// mixes MSU-1 and the mod PCM voices on top. After fast-forward it trims the
// backlog and cross-fades from the last sound played.
//
// Everything here runs under the audio lock (RtlApuLock), which the renderer
// takes itself for the whole call.
#include <cstddef>
#include <cstdint>

// Ring fill the renderer aims for and waits for before it starts.
constexpr uint32_t kRtlAudioTargetFill = 2136;
// Frames of fade-in after a start and of fade-out after an underflow.
constexpr int kRtlAudioFadeFrames = 64;
// Frames of cross-fade after a fast-forward trim, and the calls that trim.
constexpr int kRtlAudioRecoveryFadeFrames = 128;
constexpr uint32_t kRtlAudioRecoveryCalls = 30;
constexpr double kRtlAudioRingRate = 32040.0;

// The renderer's state, one process-wide instance (read it for diagnostics;
// it only changes under the audio lock).
struct RtlAudioRenderState {
  double phase;            // fractional read position in ring frames
  double fill_average;     // exponential average of the ring fill; < 0: none yet
  int running;             // 0 until the ring first holds the target fill
  int starved;             // fade-in pending
  int fade_in_pos;         // 0-64
  int fade_out;            // 64-0, counts down per output frame
  int16_t hold_left;       // the last resampled frame, source of fade-outs
  int16_t hold_right;
  // Fast-forward edge handling.
  int fast_forward;
  uint32_t recovery_frames;   // calls left in which to trim
  int recovery_remaining;     // output frames of cross-fade left
  int16_t anchor_left, anchor_right;
  int16_t last_left, last_right;  // the final frame of the last block
};

// Fills `frames` interleaved stereo 16-bit frames (left first). `channels` goes
// unchanged to the mod voice mixer as its channel count.
void RtlRenderAudio(int16_t* buffer, int frames, int channels);

// Output rate: 8,000-192,000 Hz are taken, anything else ignored. 32,040 until set.
void RtlSetAudioOutputRate(int hz);
double RtlAudioOutputRate();

// Fast-forward on/off. Turning it off trims the ring to the target fill (and
// keeps trimming for up to 30 later calls while the backlog keeps coming) and
// cross-fades the output from the last frame played.
void RtlAudioSetFastForward(bool on);

// Console reset: fast-forward off and the whole render state back to its start
// (phase 0, no average, not running, fade-in pending, fade-out 64, recovery
// cleared, last output 0). The hold frame stays, so the output fades from
// whatever was playing instead of clicking.
void RtlAudioRenderReset();
// After a state load: only the resampling state restarts (phase, average,
// running, fade-in, fade-out); fast-forward and its cross-fade are kept.
void RtlAudioRenderRestart();

// Program set-up: MSU-1 reads its output rate from RtlAudioOutputRate, and the
// audio lock's back-pressure reads the real ring fill.
void RtlAudioRenderInstall();

// Frames waiting in the S-DSP output ring (0 without a machine).
size_t RtlAudioRingFill();

// Timing of the frame-boundary APU syncs (gathered under TESSERA_PHASE_MS by
// the per-frame loop, which reports each one with rtl_apu_perf_add).
void rtl_apu_perf_add(uint64_t nanoseconds);
void rtl_apu_perf_snapshot(uint64_t* nanoseconds, uint64_t* count);

const RtlAudioRenderState* rtl_audio_render_state();
