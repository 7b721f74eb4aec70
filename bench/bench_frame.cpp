// One host frame of the end-to-end test cartridge, headless: RtlRunFrame with
// the beam-timed driver, the picture drawn into a buffer (per-line renderer
// and whole-line renderer) and a 1/60 s block of audio rendered. Frames per
// second = items per second. BM_SimulateOnly leaves the drawing out.
// BM_HostFrameBusyCart: the same host frame of tests/fixtures/busy_cart.s, a
// guest busy all frame under an H-IRQ on every line (items: frames; the
// guest_insns_per_frame counter gives the interpreted instructions).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/frame_driver.h"
#include "runtime/interp816.h"
#include "runtime/io.h"
#include "runtime/rtl.h"

namespace {

std::vector<uint8_t> load_cart(const char* path) {
  std::vector<uint8_t> rom;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  return rom;
}

RtlGameInfo s_info;

// draw = false: simulation and audio only, to see what drawing costs.
void run_host_frames(benchmark::State& state, uint32_t render_flags, bool draw = true,
                     const char* cart = TESSERA_E2E_CART) {
  std::vector<uint8_t> rom = load_cart(cart);
  if (rom.empty()) {
    state.SkipWithError("cartridge not assembled");
    return;
  }
  s_info = RtlGameInfo{};
  s_info.title = "bench";
  s_info.run_frame = snes_beam_frame_driver_run_frame;
  s_info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  RtlRegisterGame(&s_info);
  Snes* snes = SnesInit(rom.data(), int(rom.size()));
  if (!snes) {
    state.SkipWithError("SnesInit refused the cartridge");
    return;
  }
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
  std::vector<uint32_t> pixels(256 * 224);
  std::vector<int16_t> audio(534 * 2);
  auto host_frame = [&] {
    RtlRunFrame(0);
    if (draw) {
      PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, render_flags);
      s_info.draw_ppu_frame();
    }
    RtlRenderAudio(audio.data(), 534, 2);
  };
  for (int i = 0; i < 10; i++) host_frame();  // past the boot and the sound upload
  const uint64_t insns0 = interp816_insns_total();
  for (auto _ : state) {
    host_frame();
    benchmark::DoNotOptimize(pixels[100 * 256 + 8]);
    benchmark::DoNotOptimize(audio[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["guest_insns_per_frame"] =
      double(interp816_insns_total() - insns0) / double(state.iterations() ? state.iterations() : 1);
  g_rtl_game_info = nullptr;
  snes_free(snes);
}

void BM_HostFramePerLine(benchmark::State& state) { run_host_frames(state, kPpuRenderPerLine); }
void BM_HostFrameWholeLine(benchmark::State& state) { run_host_frames(state, 0); }
void BM_SimulateOnly(benchmark::State& state) { run_host_frames(state, 0, false); }
void BM_HostFrameBusyCart(benchmark::State& state) {
  run_host_frames(state, kPpuRenderPerLine, true, TESSERA_BUSY_CART);
}

}  // namespace

BENCHMARK(BM_HostFramePerLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameWholeLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimulateOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameBusyCart)->Unit(benchmark::kMicrosecond);
