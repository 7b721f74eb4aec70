// The game layer's widescreen work: the track-map locator's full search on a
// random map and on a periodic map that drives every pass to the candidate
// cap, and a busy 800-wide frame drawn with and without the source-mode
// margin hooks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "game/ws_context.h"
#include "game/ws_margin.h"
#include "game/ws_ring.h"
#include "game/ws_settings.h"
#include "game/ws_source.h"
#include "hw/ppu.h"
#include "runtime/cpu.h"
#include "runtime/frame_driver.h"

namespace {

constexpr uint16_t kMapBase = 0x2000;

uint8_t* bank7f() { return g_ram + 0x10000; }

void put16(uint32_t offset, uint16_t v) {
  bank7f()[offset & 0xFFFF] = (uint8_t)v;
  bank7f()[(offset + 1) & 0xFFFF] = (uint8_t)(v >> 8);
}

// A 512 x 512-cell track map: random metatile contents and grid, or one
// metatile everywhere (every view matches at every period).
void make_map(bool periodic) {
  memset(g_ram, 0, sizeof g_ram);
  std::mt19937 rng(7);
  bank7f()[0x0D] = 32;
  bank7f()[0x0E] = 32;
  for (uint32_t m = 0; m < 1023; m++)
    for (uint32_t k = 0; k < 16; k++) put16(0x800F + m * 32 + k * 2, (uint16_t)(1 + rng() % 0xFFFE));
  for (uint32_t i = 0; i < 16384; i++) put16(0x000F + 2 * i, periodic ? 0 : (uint16_t)(rng() % 1023));
}

uint16_t map_tile(int x, int y) {
  x &= 511;
  if (y < 0 || y >= 512) return 0;
  const uint32_t m = (uint32_t)(bank7f()[0x000F + 2 * ((y / 4) * 128 + x / 4)] |
                                (bank7f()[0x000F + 2 * ((y / 4) * 128 + x / 4) + 1] << 8));
  const uint32_t a = 0x800F + m * 32 + (uint32_t)(y % 4) * 8 + (uint32_t)(x % 4) * 2;
  return (uint16_t)(bank7f()[a] | (bank7f()[a + 1] << 8));
}

// BG1 (16x16 tiles) shows the map at offset (ax, ay) for scroll (0, 0).
void show(Ppu* p, int ax, int ay) {
  for (int cy = 0; cy < 32; cy++)
    for (int cx = 0; cx < 32; cx++) p->vram[kMapBase + cy * 32 + cx] = map_tile(cx + ax, cy + ay);
}

Ppu* make_view_ppu() {
  Ppu* p = ppu_init();
  ppu_reset(p);
  p->bgmode = 0x11;
  p->bgsc[0] = kMapBase >> 8;
  return p;
}

void feed_ring(Ppu* p) {
  for (int y = 1; y <= 224; y++) WsRingLine(p, y, 0);
}

void run_search(benchmark::State& state, bool periodic) {
  ws_source_reset_for_tests();
  ws_ring_reset_for_tests();
  make_map(periodic);
  Ppu* p = make_view_ppu();
  show(p, 37, 50);
  feed_ring(p);
  WsSourceFrame(0);  // builds the present set once
  for (auto _ : state) {
    WsSourceInvalidate();
    WsSourceFrame(0);
    benchmark::DoNotOptimize(WsSourceAnchorCount(0));
  }
  state.counters["anchors"] = WsSourceAnchorCount(0);
  state.counters["candidates"] = WsSourceLastCandidates();
  ppu_free(p);
}

void BM_LocatorSearchRandom(benchmark::State& state) { run_search(state, false); }
void BM_LocatorSearchPeriodicAtCap(benchmark::State& state) { run_search(state, true); }

// The busy mode-1 frame of the PPU benchmark with BG1 made of 16x16 tiles
// showing the track, 800 wide.
Ppu* make_busy_ppu() {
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
  p->bgmode = 0x19;
  p->bgsc[0] = kMapBase >> 8;
  p->bgsc[1] = 0x11;
  p->bgsc[2] = 0x22;
  p->bg_tile_adr[0] = 0x32;
  p->bg_tile_adr[1] = 0x04;
  p->obsel = 0x62;
  for (int s = 0; s < 128; s++) {
    const uint32_t x = rnd() % 512, y = rnd() % 224, tile = rnd() & 0xFF, attr = rnd() & 0xFE, large = rnd() & 1;
    p->oam[2 * s] = (uint16_t)((x & 0xFF) | (y << 8));
    p->oam[2 * s + 1] = (uint16_t)(tile | (attr << 8));
    p->high_oam[s >> 2] |= (uint8_t)((((x >> 8) & 1) | (large << 1)) << (2 * (s & 3)));
  }
  p->tm = 0x17;
  p->ts = 0x16;
  p->cgwsel = 0x12;
  p->cgadsub = 0x53;
  p->windowsel[2] = 0x20;
  p->window[0] = 40;
  p->window[1] = 200;
  p->fixed_color = 0x1234;
  PpuSetExtraSpace(p, 272);
  return p;
}

void run_frame(benchmark::State& state, bool hooks) {
  ws_source_reset_for_tests();
  ws_ring_reset_for_tests();
  ws_margin_reset_for_tests();
  make_map(false);
  // A live one-player race with the widest margins.
  g_ram[0x00B4] = 1;
  g_ram[0x0421] = 0xF0;
  g_ram[0x0422] = 0xFF;
  g_ram[0x0423] = 0x10;
  g_ram[0x0424] = 0x01;
  g_ws_extra = 128;
  Ppu* p = make_busy_ppu();
  show(p, 37, 50);
  std::vector<uint32_t> pixels((256 + 2 * 272) * 224);
  WsFrameCtx ctx;
  WsFrameCtxBuild(&ctx, p);
  auto frame = [&] {
    PpuBeginDrawing(p, pixels.data(), pixels.size() / 224 * 4, kPpuRenderPerLine);
    if (hooks) WsMarginFrameBegin(&ctx);
    ppu_frameStart(p);
    for (int y = 1; y <= 224; y++) {
      if (g_snes_beam_line_hook) g_snes_beam_line_hook(p, y, g_snes_beam_line_ctx);
      ppu_runLine(p, y);
    }
    if (hooks) WsMarginFrameEnd();
  };
  frame();  // the locator finds the track
  if (hooks && !WsSourceValid()) state.SkipWithError("the locator found no anchor");
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  ppu_free(p);
}

void BM_BusyFrame800Plain(benchmark::State& state) { run_frame(state, false); }
void BM_BusyFrame800SourceHooks(benchmark::State& state) { run_frame(state, true); }

}  // namespace

BENCHMARK(BM_LocatorSearchRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocatorSearchPeriodicAtCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyFrame800Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyFrame800SourceHooks)->Unit(benchmark::kMicrosecond);
