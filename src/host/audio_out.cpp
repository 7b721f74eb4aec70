/*
 * Feeds SDL's playback stream with signed 16-bit stereo sound. Opening the device sizes one block
 * buffer for the output rate; SDL's callback then stages the bytes it is asked for by copying from
 * that block and renders a new one when the block runs out. A primed flag decides whether a new
 * block holds real sound or silence. The block's cursors and the flag are shared between SDL's
 * audio thread and other callers, so the callback and the drop both change them under the audio
 * lock.
 */
#include "host/audio_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "host/config.h"
#include "host/host_state.h"
#include "hw/apu_lock.h"
#include "hw/audio_trace.h"
#include "hw/dsp.h"
#include "runtime/audio_render.h"

SDL_AudioStream* g_audio_stream;
SDL_AudioDeviceID g_audio_device;
int32_t g_frames_per_block;

namespace {

int16_t* g_audiobuffer;
size_t g_audiobuffer_bytes;
size_t g_audiobuffer_cur, g_audiobuffer_end;
bool g_audio_primed;
uint8_t* g_audio_stream_buffer;
size_t g_audio_stream_buffer_size;
SDL_AtomicInt s_first_callback;

// Two limits far apart keep the output from flickering between sound and silence: playing starts
// above the upper one and goes on until a render leaves the ring at or below the lower one.
constexpr size_t kPrimeAbove = 2135;
constexpr size_t kUnprimeAtOrBelow = 3;

void allocate_block(int frames) {
  free(g_audiobuffer);
  g_frames_per_block = frames;
  g_audiobuffer_bytes = size_t(frames) * 2 * sizeof(int16_t);
  g_audiobuffer = static_cast<int16_t*>(calloc(1, g_audiobuffer_bytes));
  g_audiobuffer_cur = g_audiobuffer_end = 0;
  g_audio_primed = false;
}

// Stages n bytes; the caller holds the audio lock.
void fill(uint8_t* out, int n) {
  int done = 0;
  while (done < n) {
    // The cursors count bytes, and a block outlives a call: with 3,200-byte blocks a request for
    // 4,096 takes one whole block and 896 bytes of the next, leaving 2,304 for the next callback.
    if (g_audiobuffer_cur >= g_audiobuffer_end) {
      const size_t fill_level = RtlAudioRingFill();
      if (g_audio_primed || fill_level > kPrimeAbove) {
        g_audio_primed = true;
        RtlRenderAudio(g_audiobuffer, g_frames_per_block, 2);
        if (RtlAudioRingFill() <= kUnprimeAtOrBelow) g_audio_primed = false;
      } else {
        memset(g_audiobuffer, 0, g_audiobuffer_bytes);
        audio_trace_on_output_underflow(uint32_t(fill_level), uint32_t(g_frames_per_block));
      }
      g_audiobuffer_cur = 0;
      g_audiobuffer_end = g_audiobuffer_bytes;
    }
    const size_t left = g_audiobuffer_end - g_audiobuffer_cur;
    const size_t take = size_t(n - done) < left ? size_t(n - done) : left;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(g_audiobuffer) + g_audiobuffer_cur;
    if (g_sdl_audio_mixer_volume >= 128) {
      memcpy(out + done, src, take);
    } else {
      memset(out + done, 0, take);
      // SDL_MixAudio adds to what is in the destination, hence the memset before it. A volume of
      // 64 gives a gain of 0.5.
      SDL_MixAudio(out + done, src, SDL_AUDIO_S16LE, Uint32(take), float(g_sdl_audio_mixer_volume) / 128.0f);
    }
    g_audiobuffer_cur += take;
    done += int(take);
  }
}

}  // namespace

// Adding half the divisor rounds to nearest: 48000 gives 25,648,020 / 32,040 = 800, and 32000
// gives 533.
int AudioFramesPerBlock(int rate) { return (rate * 534 + 16020) / 32040; }

void SDLCALL AudioStreamCallback(void*, SDL_AudioStream* stream, int additional, int) {
  const int n = additional;
  if (n <= 0) return;
  if (g_audio_stream_buffer_size < size_t(n)) {
    // If realloc fails, the old buffer and its recorded size stay valid and this callback delivers
    // nothing.
    uint8_t* grown = static_cast<uint8_t*>(realloc(g_audio_stream_buffer, size_t(n)));
    if (!grown) return;
    g_audio_stream_buffer = grown;
    g_audio_stream_buffer_size = size_t(n);
  }
  if (SDL_CompareAndSwapAtomicInt(&s_first_callback, 0, 1)) host_report_breadcrumb("first audio callback (len=%d)", n);
  RtlApuLock();
  RtlApuNoteCallback();
  fill(g_audio_stream_buffer, n);
  RtlApuUnlock();
  SDL_PutAudioStreamData(stream, g_audio_stream_buffer, n);
}

bool AudioOpenDevice(int rate) {
  int count = 0;
  SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count);
  host_report_breadcrumb("audio outputs: %d device(s)", count);
  // The device chosen in the launcher ("AudioDevice"), by name; the system
  // default when none is chosen or the named one is not connected now.
  SDL_AudioDeviceID chosen = SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK;
  const char* wanted = g_config.audio_device;
  bool found = false;
  for (int i = 0; i < count; i++) {
    const char* name = SDL_GetAudioDeviceName(devices[i]);
    if (i < 8) host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "(null)");
    if (wanted[0] && !found && name && !strcmp(name, wanted)) {
      chosen = devices[i];
      found = true;
    }
  }
  SDL_free(devices);
  if (wanted[0])
    host_report_breadcrumb(found ? "audio output chosen: %s" : "audio output %s is not connected; using the system default",
                           wanted);
  SDL_AudioSpec want{SDL_AUDIO_S16LE, 2, rate};
  g_audio_stream = SDL_OpenAudioDeviceStream(chosen, &want, AudioStreamCallback, nullptr);
  SDL_AudioSpec got = want;
  if (g_audio_stream) {
    g_audio_device = SDL_GetAudioStreamDevice(g_audio_stream);
    SDL_GetAudioStreamFormat(g_audio_stream, &got, nullptr);
  }
  if (!g_audio_device) {
    host_report_breadcrumb("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    return false;
  }
  RtlSetAudioOutputRate(got.freq);
  // SDL opens the stream's device paused, so the block exists before the first callback needs it.
  allocate_block(AudioFramesPerBlock(got.freq));
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", got.freq,
                         rate, got.channels, g_config.audio_samples, g_frames_per_block);
  return true;
}

void AudioCloseDevice() {
  if (g_audio_stream) {
    SDL_PauseAudioStreamDevice(g_audio_stream);
    // The stream goes before the block is freed, because its callback copies from that block.
    SDL_DestroyAudioStream(g_audio_stream);
  }
  g_audio_stream = nullptr;
  g_audio_device = 0;
  free(g_audiobuffer);
  g_audiobuffer = nullptr;
  g_audiobuffer_bytes = g_audiobuffer_cur = g_audiobuffer_end = 0;
}

void AudioDropQueued() {
  {
    RtlApuLockScope lock;
    g_audiobuffer_end = g_audiobuffer_cur;
    g_audio_primed = false;
  }
  // SDL runs the callback with the stream locked, and the callback then takes the audio lock.
  // Clearing the stream inside the scope above would take the two locks in the opposite order and
  // could deadlock.
  if (g_audio_stream) SDL_ClearAudioStream(g_audio_stream);
}

void AudioSetupBlockForTests(int frames_per_block) { allocate_block(frames_per_block); }
bool AudioPrimedForTests() { return g_audio_primed; }
void AudioFillForTests(uint8_t* out, int bytes) {
  RtlApuLock();
  RtlApuNoteCallback();
  fill(out, bytes);
  RtlApuUnlock();
}
