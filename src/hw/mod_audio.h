#pragma once
// Mod PCM voices: a small sample player for mod plugins.
//
// A plugin registers 16-bit PCM clips (copied; up to 64 clips and 16 MiB in
// all) and plays them on eight voices with a gain, a pitch and an optional
// loop range. The host's audio renderer mixes the voices into its output
// after the S-DSP and MSU-1.
//
// Every operation except snes_mod_audio_mix and snes_mod_audio_reset_generation
// takes the audio lock; the mixer runs inside the renderer, which already
// holds it. Refusals return 0 or false and print nothing.
#include <cstdint>

constexpr int SNES_MOD_AUDIO_MAX_CLIPS = 64;
constexpr int SNES_MOD_AUDIO_MAX_VOICES = 8;
constexpr uint64_t SNES_MOD_AUDIO_MAX_BYTES = 16ull * 1024 * 1024;
constexpr uint64_t SNES_MOD_AUDIO_MAX_CLIP_SAMPLES = 8388608;

// Registers a clip of `frames` frames (interleaved when stereo). Returns its
// id, 1-64, or 0 when refused: channels not 1 or 2, rate outside
// 8000-192000 Hz, no frames, no data, more than 8,388,608 samples, the total
// would pass 16 MiB, no free slot, or no memory.
int snes_mod_audio_register_pcm_s16(const int16_t* data, uint32_t frames, int rate, int channels);

// Frees a clip and every voice playing it. False for an id without a clip.
bool snes_mod_audio_unregister(int id);

// Voice handles: ((generation << 4) & 0x7FFFFFF0) | (voice index + 1); never 0.
// A handle stays valid while its voice plays; a reused voice refuses it.
bool snes_mod_audio_play(int id, int gain_percent);
uint32_t snes_mod_audio_play_voice(int id, int gain_percent);
// Loops frames [start, end) after the first pass. end 0 (or past the clip)
// means the clip's end; start at or past end means 0; fewer than two frames
// in the loop is refused.
uint32_t snes_mod_audio_play_loop(int id, int gain_percent, uint32_t loop_start, uint32_t loop_end);

bool snes_mod_audio_set_voice_gain(uint32_t handle, int gain_percent);  // clamped to 0-200
bool snes_mod_audio_set_voice_pitch(uint32_t handle, int pitch);        // 1024 = own speed; 256-4096
bool snes_mod_audio_stop_voice(uint32_t handle);
bool snes_mod_audio_voice_active(uint32_t handle);

// Frees every voice (reset and state load); bumps the reset generation so that
// plugins can tell their voices were stopped behind their back.
void snes_mod_audio_stop_all();
uint32_t snes_mod_audio_reset_generation();

// Adds every voice to `frames` interleaved 16-bit frames of `channels` (1 or
// 2) channels at `rate` Hz (8000-192000). Anything else does nothing.
void snes_mod_audio_mix(int16_t* samples, int frames, int rate, int channels);

// --- seams ---------------------------------------------------------------
// The lock the voices take: the audio lock (RtlApuLock / RtlApuUnlock) unless
// replaced; nulls restore the audio lock.
void snes_mod_audio_set_audio_lock(void (*lock)(), void (*unlock)());
