// Cost of one audio block on the audio thread: resampling 800 frames from the
// S-DSP ring to 48 kHz (about 1/60 s), with the mixers idle.
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/apu.h"
#include "hw/dsp.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"

namespace {

constexpr int kBlock = 800;

void BM_RenderAudio48k(benchmark::State& state) {
  Snes machine{};
  machine.apu = apu_init();
  g_snes = &machine;
  Dsp* dsp = machine.apu->dsp;
  RtlSetAudioOutputRate(48000);
  RtlAudioRenderReset();
  std::vector<int16_t> out(kBlock * 2);
  uint32_t n = 0;
  for (auto _ : state) {
    // Keep the ring near its target so every block resamples in full.
    state.PauseTiming();
    while (dsp_available(dsp) < kRtlAudioTargetFill + 600) {
      const uint32_t w = dsp_output_ring_write(dsp);
      dsp->ring[(w & (kDspRingFrames - 1)) * 2] = static_cast<int16_t>(n * 37);
      dsp->ring[(w & (kDspRingFrames - 1)) * 2 + 1] = static_cast<int16_t>(n * -53);
      dsp_output_ring_set_write(dsp, w + 1);
      ++n;
    }
    state.ResumeTiming();
    RtlRenderAudio(out.data(), kBlock, 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  g_snes = nullptr;
  apu_free(machine.apu);
}
BENCHMARK(BM_RenderAudio48k);

}  // namespace
