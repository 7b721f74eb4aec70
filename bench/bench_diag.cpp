// Diagnostics costs on the emulation thread.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hw/audio_trace.h"

// One emulated second of audio-trace recording: 32,040 samples and 2,000
// port events (the S-DSP and the port paths report every one).
static void BM_AudioTraceOneSecond(benchmark::State& state) {
  audio_trace_reset_for_tests();
  int16_t level = 0;
  for (auto _ : state) {
    for (int i = 0; i < 32040; i++) {
      audio_trace_on_sample(level, int16_t(-level), false, 1024);
      level = int16_t(level + 37);
      if (i % 16 == 0) {
        uint8_t port = uint8_t(i >> 4), value = uint8_t(i >> 6);
        switch ((i >> 4) % 4) {
          case 0: audio_trace_on_cpu_port_write(port, value); break;
          case 1: audio_trace_on_cpu_port_apply(port, value); break;
          case 2: audio_trace_on_spc_port_read(port, value); break;
          default: audio_trace_on_spc_port_write(port, value); break;
        }
      }
    }
  }
}
BENCHMARK(BM_AudioTraceOneSecond)->Unit(benchmark::kMillisecond);

static void BM_MonotonicClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(audio_trace_wall_ms());
}
BENCHMARK(BM_MonotonicClockRead);
