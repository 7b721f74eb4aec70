// A full 224-line mode-1 frame of all three layers through the background
// line renderers (main screen), with sprites merged first.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hw/ppu.h"

namespace {

Ppu* make_mode1_ppu(int margin) {
  Ppu* p = ppu_init();
  ppu_reset(p);
  uint32_t seed = 99;
  for (int i = 0; i < 32768; i++) {
    seed = seed * 1103515245u + 12345u;
    p->vram[i] = (uint16_t)(seed >> 9);
  }
  p->bgmode = 0x09;
  p->tm = 0x17;
  p->bgsc[0] = 0x01;
  p->bgsc[1] = 0x11;
  p->bgsc[2] = 0x22;
  p->bg_tile_adr[0] = 0x32;
  p->bg_tile_adr[1] = 0x04;
  for (int n = 0; n < 3; n++) {
    p->hscroll[n] = (uint16_t)(13 + 50 * n);
    p->vscroll[n] = (uint16_t)(7 + 30 * n);
  }
  p->bg3_widen = 1;
  p->extra_left = p->extra_right = p->extra_space = (uint16_t)margin;
  p->line_has_objects = 1;
  for (int i = 0; i < kPpuLineWidth; i++) p->obj_line[i] = (i % 37) < 8 ? 0x6480 : kPpuEmptyWord;
  return p;
}

void run_frame(benchmark::State& state, int margin) {
  Ppu* p = make_mode1_ppu(margin);
  for (auto _ : state) {
    for (int y = 1; y <= 224; y++) {
      uint16_t* line = p->layer_line[0];
      for (int i = kPpuLineOrigin - margin; i < kPpuLineOrigin + 256 + margin; i++) line[i] = kPpuEmptyWord;
      PpuDrawBackgrounds(p, y, 0);
    }
    benchmark::DoNotOptimize(p->layer_line[0][kPpuLineOrigin + 100]);
    benchmark::ClobberMemory();
  }
  ppu_free(p);
}

void BM_Mode1Frame(benchmark::State& state) { run_frame(state, 0); }
void BM_Mode1FrameWide64(benchmark::State& state) { run_frame(state, 64); }

}  // namespace

BENCHMARK(BM_Mode1Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode1FrameWide64)->Unit(benchmark::kMicrosecond);
