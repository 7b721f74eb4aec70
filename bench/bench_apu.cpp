// One second of console audio: eight voices looping a BRR sample with echo
// and the FIR filter on, the SPC700 running, 32,040 S-DSP samples.
#include <benchmark/benchmark.h>

#include <cstring>

#include "hw/apu.h"
#include "hw/dsp.h"
#include "hw/spc.h"

namespace {

Apu* make_busy_apu() {
  Apu* apu = apu_init();
  apu_reset(apu);
  uint8_t* ram = apu->aram;
  // A looping 4-block BRR sample at $1000 with varied filters.
  for (int b = 0; b < 4; ++b) {
    uint8_t* blk = &ram[0x1000 + 9 * b];
    blk[0] = uint8_t(0xB0 | (b << 2) | (b == 3 ? 0x03 : 0x00));
    for (int k = 1; k < 9; ++k) blk[k] = uint8_t(0x1F * k + 0x35 * b);
  }
  ram[0x0200] = 0x00;  // directory at $0200: start and loop $1000
  ram[0x0201] = 0x10;
  ram[0x0202] = 0x00;
  ram[0x0203] = 0x10;
  // The SPC700 spins in a small loop that polls a timer.
  const uint8_t prog[] = {0xE4, 0xFD, 0x2F, 0xFC};  // MOV A,$FD; BRA -4
  std::memcpy(&ram[0x0400], prog, sizeof prog);
  apu->spc->pc = 0x0400;
  apu_cpuWrite(apu, 0xF1, 0x01);
  Dsp* d = apu->dsp;
  dsp_write(d, 0x6C, 0x00);
  dsp_write(d, 0x5D, 0x02);
  dsp_write(d, 0x0C, 0x60);
  dsp_write(d, 0x1C, 0x60);
  dsp_write(d, 0x2C, 0x30);
  dsp_write(d, 0x3C, 0x30);
  dsp_write(d, 0x0D, 0x40);
  dsp_write(d, 0x6D, 0x80);  // echo buffer at $8000
  dsp_write(d, 0x7D, 0x04);
  const int8_t fir[8] = {0x7F, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 8; ++k) dsp_write(d, uint8_t(k << 4 | 0x0F), uint8_t(fir[k]));
  for (int v = 0; v < 8; ++v) {
    const uint8_t base = uint8_t(v << 4);
    dsp_write(d, base | 0, 0x40);
    dsp_write(d, base | 1, 0x30);
    dsp_write(d, base | 2, uint8_t(0x80 + v * 0x11));
    dsp_write(d, base | 3, uint8_t(0x08 + v));
    dsp_write(d, base | 4, 0);
    dsp_write(d, base | 5, 0xCF);
    dsp_write(d, base | 6, 0xE0);
  }
  dsp_write(d, 0x4D, 0xFF);
  dsp_write(d, 0x4C, 0xFF);
  return apu;
}

void BM_ApuOneSecond(benchmark::State& state) {
  Apu* apu = make_busy_apu();
  for (auto _ : state) {
    for (int k = 0; k < 32040 * 32; ++k) apu_cycle(apu);
    dsp_advance(apu->dsp, dsp_available(apu->dsp));  // the host drains the ring
    benchmark::DoNotOptimize(apu->dsp->ring[0]);
  }
  apu_free(apu);
}
BENCHMARK(BM_ApuOneSecond)->Unit(benchmark::kMillisecond);

// The same second as the runtime runs it: in catch-ups of a frame's cycles.
void BM_ApuOneSecondInFrames(benchmark::State& state) {
  Apu* apu = make_busy_apu();
  for (auto _ : state) {
    for (int f = 0; f < 60; ++f) apu_run_cycles(apu, 32040 * 32 / 60);
    dsp_advance(apu->dsp, dsp_available(apu->dsp));
    benchmark::DoNotOptimize(apu->dsp->ring[0]);
  }
  apu_free(apu);
}
BENCHMARK(BM_ApuOneSecondInFrames)->Unit(benchmark::kMillisecond);

void BM_DspSamplesOnly(benchmark::State& state) {
  Apu* apu = make_busy_apu();
  for (auto _ : state) {
    for (int k = 0; k < 32040; ++k) dsp_cycle(apu->dsp);
    dsp_advance(apu->dsp, dsp_available(apu->dsp));
  }
  apu_free(apu);
}
BENCHMARK(BM_DspSamplesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
