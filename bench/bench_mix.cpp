// Cost of the mixers that run on the audio thread for every output block
// (about 1/60 s: 800 frames at 48 kHz).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/mod_audio.h"
#include "hw/msu1.h"

namespace {

// 48,000 / 60 frames; the output buffers hold twice as many samples because they are stereo.
constexpr int kBlock = 800;

double rate_48k() { return 48000.0; }

void BM_Msu1Mix48k(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessera-bench-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so tmpl holds the real folder name from
  // here on.
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("no temp folder");
    return;
  }
  std::string base = tmpl + "/b";
  {
    // Ten seconds of a looping track.
    std::vector<int16_t> pcm;
    // 441,000 stereo frames at the MSU-1 rate of 44.1 kHz, with a different ramp on each side.
    for (int i = 0; i < 441000; ++i) {
      pcm.push_back((int16_t)(i * 31 % 20000 - 10000));
      pcm.push_back((int16_t)(i * 17 % 20000 - 10000));
    }
    FILE* f = std::fopen((base + "-1.pcm").c_str(), "wb");
    // The MSU-1 header: the signature, then a 32-bit loop point of zero, so a repeat starts again
    // at the first frame.
    std::fwrite("MSU1\0\0\0\0", 1, 8, f);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  setenv("TESSERA_MSU1", base.c_str(), 1);
  msu1_reset_for_tests();
  msu1_init();
  msu1_set_output_rate_source(rate_48k);
  // Track number 1, low byte first, matches the "-1.pcm" file name; volume and control follow once
  // the track is chosen.
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2006, 200);
  // Play and repeat bits: ten seconds last only 600 blocks, and without the repeat later
  // iterations would time a stopped track.
  msu1_write(0x2007, 3);
  std::vector<int16_t> out(kBlock * 2);
  for (auto _ : state) {
    msu1_mix(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  msu1_reset_for_tests();
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Msu1Mix48k);

void BM_ModAudioMix8Voices48k(benchmark::State& state) {
  std::vector<int16_t> pcm;
  for (int i = 0; i < 44100; ++i) {
    pcm.push_back((int16_t)(i * 31 % 20000 - 10000));
    pcm.push_back((int16_t)(i * 17 % 20000 - 10000));
  }
  int id = snes_mod_audio_register_pcm_s16(pcm.data(), 44100, 44100, 2);
  // Eight looping voices share one sample at pitch values from 900 to 1180, so they do not all
  // read it in step.
  for (int v = 0; v < 8; ++v) {
    uint32_t h = snes_mod_audio_play_loop(id, 60, 0, 0);
    snes_mod_audio_set_voice_pitch(h, 900 + v * 40);
  }
  std::vector<int16_t> out(kBlock * 2);
  for (auto _ : state) {
    snes_mod_audio_mix(out.data(), kBlock, 48000, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  // The voices play from the registered sample, so they are stopped before it is unregistered.
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(id);
}
BENCHMARK(BM_ModAudioMix8Voices48k);

}  // namespace
