#pragma once
// The sound device: SDL's audio thread pulls blocks of about one guest frame
// from the S-DSP output ring through AudioStreamCallback, which renders them
// with RtlRenderAudio under the audio lock and applies the user's volume.
#include <SDL3/SDL.h>

#include <cstdint>

extern SDL_AudioStream* g_audio_stream;
extern SDL_AudioDeviceID g_audio_device;
extern int32_t g_frames_per_block;

// Opens the default playback device (paused); false after reporting a
// failure. `rate` is the wanted output rate.
bool AudioOpenDevice(int rate);
// Pauses, destroys the stream and frees the block.
void AudioCloseDevice();
void SDLCALL AudioStreamCallback(void* userdata, SDL_AudioStream* stream, int additional, int total);
// A state change: drops the rest of the block in progress and primes again.
void AudioDropQueued();
// Frames per block for an output rate (rate / 60 rounded).
int AudioFramesPerBlock(int rate);

// Test seams: the block size and the staging buffer the callback fills.
void AudioSetupBlockForTests(int frames_per_block);
bool AudioPrimedForTests();
// Runs the callback's fill for `bytes` bytes into `out` without SDL.
void AudioFillForTests(uint8_t* out, int bytes);
