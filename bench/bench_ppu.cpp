// A full 224-line mode-1 frame of all three layers through the background
// line renderers (main screen), with sprites merged first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

// A busy frame through the whole compositor: mode 1 with all three layers
// plus the sprites on the main screen, two layers on the sub screen, 128
// sprites of mixed sizes, colour math (half add of the sub screen) inside a
// colour window, drawn into a host buffer `margin` columns wider per side.
Ppu* make_busy_ppu(int margin) {
  Ppu* p = ppu_init();
  ppu_reset(p);
  uint32_t seed = 12345;
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 32768; i++) p->vram[i] = (uint16_t)rnd();
  for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(rnd() & 0x7FFF);
  p->inidisp = 0x0F;
  p->bgmode = 0x09;
  p->bgsc[0] = 0x01;
  p->bgsc[1] = 0x11;
  p->bgsc[2] = 0x22;
  p->bg_tile_adr[0] = 0x32;
  p->bg_tile_adr[1] = 0x04;
  p->obsel = 0x62;
  for (int n = 0; n < 3; n++) {
    p->hscroll[n] = (uint16_t)(13 + 50 * n);
    p->vscroll[n] = (uint16_t)(7 + 30 * n);
  }
  for (int s = 0; s < 128; s++) {
    const uint32_t x = rnd() % 512, y = rnd() % 224, tile = rnd() & 0xFF, attr = rnd() & 0xFE, large = rnd() & 1;
    p->oam[2 * s] = (uint16_t)((x & 0xFF) | (y << 8));
    p->oam[2 * s + 1] = (uint16_t)(tile | (attr << 8));
    p->high_oam[s >> 2] |= (uint8_t)((((x >> 8) & 1) | (large << 1)) << (2 * (s & 3)));
  }
  p->bg3_widen = 1;
  p->extra_space = p->extra_left = p->extra_right = (uint16_t)margin;
  p->tm = 0x17;
  p->ts = 0x16;
  p->cgwsel = 0x12;
  p->cgadsub = 0x53;
  p->windowsel[2] = 0x20;
  p->window[0] = 40;
  p->window[1] = 200;
  p->fixed_color = 0x1234;
  return p;
}

// The busy frame with a widescreen policy in force for every drawn layer on
// every line: bands of repeat, stretch, world mirror and elastic fills
// rotate through BG1 and BG2, BG3 gets the HUD split, world mirror, elastic
// and repeat bands, plus anchor bands and margin gaps.
void set_all_policies(Ppu* p) {
  PpuSetExtraSpace(p, p->extra_space);
  PpuSetWidescreenBg3Widen(p, 1);
  const PpuElasticSegment seg[3] = {{0, 64, -272, 64}, {64, 192, 64, 192}, {192, 256, 192, 528}};
  PpuSetWidescreenLayerRepeatBand(p, 0, 1, 60);
  PpuSetWidescreenLayerWorldMirrorBand(p, 0, 60, 120, 40, 400);
  PpuSetWidescreenLayerElasticBandSlot(p, 1, 0, 120, 180, seg, 3);
  PpuSetWidescreenLayerStretchBand(p, 0, 180, 225);
  PpuSetWidescreenLayerStretchBand(p, 1, 1, 60);
  PpuSetWidescreenLayerAnchorBand(p, 1, 1, 60, 48, 208);
  PpuSetWidescreenLayerElasticBandSlot(p, 0, 1, 60, 120, seg, 3);
  PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 1, 120, 180, 100, 300);
  PpuSetWidescreenLayerRepeatBand(p, 1, 180, 225);
  PpuSetWidescreenLayerMarginGap(p, 1, 16, 24);
  PpuSetWidescreenHudSplit(p, 40, 48, 208);
  PpuSetWidescreenHudAlwaysVisible(p, 1);
  PpuSetWidescreenLayerWorldMirrorBand(p, 2, 40, 120, 0, 512);
  PpuSetWidescreenLayerElasticBandSlot(p, 5, 2, 120, 200, seg, 3);
  PpuSetWidescreenLayerRepeatBand(p, 2, 200, 225);
}

void run_busy(benchmark::State& state, int margin, uint32_t flags, bool policies = false) {
  Ppu* p = make_busy_ppu(margin);
  if (policies) set_all_policies(p);
  const size_t width = 256 + 2 * (size_t)margin;
  std::vector<uint32_t> pixels(width * 224);
  for (auto _ : state) {
    PpuBeginDrawing(p, pixels.data(), width * 4, flags);
    ppu_runLine(p, 0);
    for (int y = 1; y <= 224; y++) ppu_runLine(p, y);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  ppu_free(p);
}

void BM_BusyFrame256(benchmark::State& state) { run_busy(state, 0, kPpuRenderPerLine); }
void BM_BusyFrame800(benchmark::State& state) { run_busy(state, 272, kPpuRenderPerLine); }
void BM_BusyFrame256Legacy(benchmark::State& state) { run_busy(state, 0, 0); }
void BM_BusyFrame800Legacy(benchmark::State& state) { run_busy(state, 272, 0); }
void BM_BusyFrame800AllPolicies(benchmark::State& state) { run_busy(state, 272, kPpuRenderPerLine, true); }

}  // namespace

BENCHMARK(BM_BusyFrame256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame800AllPolicies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame256Legacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame800Legacy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode1Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode1FrameWide64)->Unit(benchmark::kMicrosecond);
