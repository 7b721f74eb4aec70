/*
 * Plays registered PCM clips on a fixed set of voices and adds them to the output. A clip is
 * copied into a slot and named by the slot number plus one; start_voice ties a voice to that id
 * and makes a handle, which later voice calls check through voice_of. The mixer advances each busy
 * voice and frees it when its clip runs out. A voice is free exactly when its clip id is 0, so
 * stopping, unregistering and reaching the end all come down to clearing that field.
 */
#include "hw/mod_audio.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include "hw/apu_lock.h"

namespace {

struct ModClip {
  int16_t* data = nullptr;  // owned, interleaved when stereo
  uint32_t frames = 0;
  uint32_t rate = 0;
  int channels = 0;
};

struct ModVoice {
  int clip = 0;       // clip id, 0 = free
  uint64_t pos = 0;   // frame index << 32 | fraction
  int gain = 100;     // percent
  int pitch = 1024;   // 1024 = the clip's own speed
  bool loop = false;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint32_t generation = 0;
};

ModClip s_clips[SNES_MOD_AUDIO_MAX_CLIPS];
ModVoice s_voices[SNES_MOD_AUDIO_MAX_VOICES];
uint64_t s_total_bytes = 0;
uint32_t s_generation = 0;
int s_cursor = 0;
std::atomic<uint32_t> s_reset_generation{0};

void (*s_lock_fn)() = RtlApuLock;
void (*s_unlock_fn)() = RtlApuUnlock;

struct AudioLock : RtlApuLockScope {
  AudioLock() : RtlApuLockScope(s_lock_fn, s_unlock_fn) {}
};

bool valid_rate(int rate) { return rate >= 8000 && rate <= 192000; }

const ModClip* clip_of(int id) {
  if (id < 1 || id > SNES_MOD_AUDIO_MAX_CLIPS) return nullptr;
  const ModClip& c = s_clips[id - 1];
  return c.data ? &c : nullptr;
}

// Splits a handle into slot and generation: 0x53 means slot 3, generation 5. The match fails once
// the voice has been freed or restarted, so an old handle does not reach the sound that took its
// place.
ModVoice* voice_of(uint32_t handle) {
  uint32_t index = handle & 0xF;
  if (index < 1 || index > SNES_MOD_AUDIO_MAX_VOICES) return nullptr;
  ModVoice& v = s_voices[index - 1];
  if (v.clip == 0 || (v.generation & 0x07FFFFFF) != handle >> 4) return nullptr;
  return &v;
}

uint32_t handle_of(int index) {
  return ((s_voices[index].generation << 4) & 0x7FFFFFF0u) | (uint32_t)(index + 1);
}

uint32_t start_voice(int id, int gain, bool loop, uint32_t start, uint32_t end) {
  const ModClip* clip = clip_of(id);
  if (!clip) return 0;
  if (loop) {
    if (end == 0 || end >= clip->frames) end = clip->frames;
    // For a clip of 1000 frames, start 1200 with end 0 becomes the range 0 to 1000.
    if (start >= end) start = 0;
    if (end - start < 2) return 0;
  } else {
    start = end = 0;
  }

  int chosen = -1;
  for (int i = 0; i < SNES_MOD_AUDIO_MAX_VOICES && chosen < 0; ++i)
    if (s_voices[i].clip == 0) chosen = i;
  if (chosen < 0) {
    // All busy: a one-shot gives way before a loop, searching from the cursor.
    for (int k = 0; k < SNES_MOD_AUDIO_MAX_VOICES && chosen < 0; ++k) {
      // With the cursor at 2, loops on 2 and 3 and a one-shot on 4, voice 4 is taken and the
      // cursor moves to 5, so the next takeover starts its search past the voice just used.
      int i = (s_cursor + k) % SNES_MOD_AUDIO_MAX_VOICES;
      if (!s_voices[i].loop) chosen = i;
    }
    if (chosen < 0) chosen = s_cursor;
    s_cursor = (chosen + 1) % SNES_MOD_AUDIO_MAX_VOICES;
  }

  ModVoice& v = s_voices[chosen];
  v.clip = id;
  v.pos = 0;
  v.pitch = 1024;
  v.gain = std::clamp(gain, 0, 200);
  v.loop = loop;
  v.loop_start = start;
  v.loop_end = end;
  // A fresh number invalidates handles to the sound that was here before.
  v.generation = ++s_generation;
  return handle_of(chosen);
}

// One channel of frame idx, interpolated toward the next frame (the last
// frame holds its value).
inline int32_t sample_at(const ModClip& c, uint32_t idx, uint32_t frac, int ch) {
  int32_t a = c.data[(size_t)idx * c.channels + ch];
  int32_t b = idx + 1 < c.frames ? c.data[(size_t)(idx + 1) * c.channels + ch] : a;
  // Halfway from 100 to 200, frac is 0x80000000 and the result 150. The product needs 64 bits:
  // frac goes up to 2^32 - 1 and the difference up to 65535.
  return a + (int32_t)(((int64_t)frac * (b - a)) / (int64_t)(1ll << 32));
}

}  // namespace

int snes_mod_audio_register_pcm_s16(const int16_t* data, uint32_t frames, int rate, int channels) {
  AudioLock lock;
  if (channels != 1 && channels != 2) return 0;
  if (!valid_rate(rate) || frames == 0 || !data) return 0;
  // Widened before multiplying, so a large stereo frame count cannot wrap and slip under the size
  // limit.
  uint64_t samples = (uint64_t)frames * (uint64_t)channels;
  if (samples > SNES_MOD_AUDIO_MAX_CLIP_SAMPLES) return 0;
  uint64_t bytes = samples * sizeof(int16_t);
  if (s_total_bytes + bytes > SNES_MOD_AUDIO_MAX_BYTES) return 0;
  int slot = -1;
  for (int i = 0; i < SNES_MOD_AUDIO_MAX_CLIPS && slot < 0; ++i)
    if (!s_clips[i].data) slot = i;
  if (slot < 0) return 0;
  int16_t* copy = static_cast<int16_t*>(std::malloc((size_t)bytes));
  if (!copy) return 0;
  std::memcpy(copy, data, (size_t)bytes);
  s_clips[slot] = ModClip{copy, frames, (uint32_t)rate, channels};
  s_total_bytes += bytes;
  return slot + 1;
}

bool snes_mod_audio_unregister(int id) {
  AudioLock lock;
  if (!clip_of(id)) return false;
  // Voices are freed along with the clip because its id is handed out again with the slot; a voice
  // left running would go on with another clip's samples.
  for (ModVoice& v : s_voices)
    if (v.clip == id) v.clip = 0;
  ModClip& c = s_clips[id - 1];
  s_total_bytes -= (uint64_t)c.frames * (uint64_t)c.channels * sizeof(int16_t);
  std::free(c.data);
  c = ModClip();
  return true;
}

bool snes_mod_audio_play(int id, int gain_percent) {
  AudioLock lock;
  return start_voice(id, gain_percent, false, 0, 0) != 0;
}

uint32_t snes_mod_audio_play_voice(int id, int gain_percent) {
  AudioLock lock;
  return start_voice(id, gain_percent, false, 0, 0);
}

uint32_t snes_mod_audio_play_loop(int id, int gain_percent, uint32_t loop_start, uint32_t loop_end) {
  AudioLock lock;
  return start_voice(id, gain_percent, true, loop_start, loop_end);
}

bool snes_mod_audio_set_voice_gain(uint32_t handle, int gain_percent) {
  AudioLock lock;
  ModVoice* v = voice_of(handle);
  if (!v) return false;
  v->gain = std::clamp(gain_percent, 0, 200);
  return true;
}

bool snes_mod_audio_set_voice_pitch(uint32_t handle, int pitch) {
  AudioLock lock;
  ModVoice* v = voice_of(handle);
  if (!v) return false;
  // A quarter to four times the clip's speed. The change is heard from the next mix call, which
  // works out its steps at the start.
  v->pitch = std::clamp(pitch, 256, 4096);
  return true;
}

bool snes_mod_audio_stop_voice(uint32_t handle) {
  AudioLock lock;
  ModVoice* v = voice_of(handle);
  if (!v) return false;
  v->clip = 0;
  return true;
}

bool snes_mod_audio_voice_active(uint32_t handle) {
  AudioLock lock;
  return voice_of(handle) != nullptr;
}

void snes_mod_audio_stop_all() {
  AudioLock lock;
  for (ModVoice& v : s_voices) v.clip = 0;
  s_cursor = 0;
  s_reset_generation.fetch_add(1, std::memory_order_relaxed);
}

uint32_t snes_mod_audio_reset_generation() { return s_reset_generation.load(std::memory_order_relaxed); }

void snes_mod_audio_mix(int16_t* samples, int frames, int rate, int channels) {
  if (!samples || frames <= 0 || !valid_rate(rate) || (channels != 1 && channels != 2)) return;

  // Steps are fixed for the whole call: nothing changes voices while the
  // renderer holds the audio lock.
  uint64_t steps[SNES_MOD_AUDIO_MAX_VOICES];
  bool any = false;
  for (int i = 0; i < SNES_MOD_AUDIO_MAX_VOICES; ++i) {
    const ModVoice& v = s_voices[i];
    steps[i] = 0;
    if (v.clip == 0) continue;
    any = true;
    const ModClip* c = clip_of(v.clip);
    if (!c) continue;
    // A 22050 Hz clip mixed at 44100 Hz gives 0x80000000, half a frame per output frame; pitch
    // 2048 then doubles it to a whole one. The largest case, 24 frames times 4096, still fits in
    // 64 bits.
    uint64_t base = ((uint64_t)c->rate << 32) / (uint64_t)rate;
    int pitch = v.pitch < 1 ? 1024 : v.pitch;
    steps[i] = base * (uint64_t)pitch / 1024;
  }
  if (!any) return;

  for (int f = 0; f < frames; ++f) {
    int16_t* out = samples + (size_t)f * channels;
    int32_t left = out[0];
    int32_t right = channels == 2 ? out[1] : 0;
    for (int i = 0; i < SNES_MOD_AUDIO_MAX_VOICES; ++i) {
      ModVoice& v = s_voices[i];
      if (v.clip == 0) continue;
      const ModClip* c = clip_of(v.clip);
      uint32_t idx = (uint32_t)(v.pos >> 32);
      // Has to come before sample_at, which does not test the index it is given.
      if (!c || idx >= c->frames) {
        v.clip = 0;
        continue;
      }
      uint32_t frac = (uint32_t)v.pos;
      int32_t sl, sr;
      if (c->channels == 2) {
        sl = sample_at(*c, idx, frac, 0);
        sr = sample_at(*c, idx, frac, 1);
        if (channels == 1) sl = sr = (sl + sr) / 2;
      } else {
        sl = sr = sample_at(*c, idx, frac, 0);
      }
      left += v.gain * sl / 100;
      right += v.gain * sr / 100;

      uint64_t next = v.pos + steps[i];
      if (next < v.pos) {  // ran off the end of the position range
        v.clip = 0;
        continue;
      }
      v.pos = next;
      uint32_t nidx = (uint32_t)(v.pos >> 32);
      if (v.loop) {
        if (nidx >= v.loop_end) {
          // Subtracting the loop length keeps the fraction: in a loop from 100 to 200, 200.25
          // becomes 100.25. A step longer than the loop can still land outside; in a loop from 10
          // to 12, 35 becomes 33 and playback goes back to 10.
          v.pos -= (uint64_t)(v.loop_end - v.loop_start) << 32;
          nidx = (uint32_t)(v.pos >> 32);
          if (nidx < v.loop_start || nidx >= v.loop_end) v.pos = (uint64_t)v.loop_start << 32;
        }
      } else if (nidx >= c->frames) {
        v.clip = 0;
      }
    }
    // Clamped once, after all voices are added, so loud voices of opposite sign can cancel first.
    out[0] = (int16_t)std::clamp<int32_t>(left, -32768, 32767);
    if (channels == 2) out[1] = (int16_t)std::clamp<int32_t>(right, -32768, 32767);
  }
}

// Takes no lock itself. Each function falls back on its own, so pass both or neither to keep lock
// and unlock paired.
void snes_mod_audio_set_audio_lock(void (*lock)(), void (*unlock)()) {
  s_lock_fn = lock ? lock : RtlApuLock;
  s_unlock_fn = unlock ? unlock : RtlApuUnlock;
}
