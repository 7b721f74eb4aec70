// One host frame of the end-to-end test cartridge, headless: RtlRunFrame with
// the beam-timed driver, the picture drawn into a buffer (per-line renderer
// and whole-line renderer) and a 1/60 s block of audio rendered. Frames per
// second = items per second. BM_SimulateOnly leaves the drawing out.
// BM_HostFrameBusyCart: the same host frame of tests/fixtures/busy_cart.s, a
// guest busy all frame under an H-IRQ on every line (items: frames; the
// guest_insns_per_frame counter gives the interpreted instructions).
// BM_HostFrameMusicCart / BM_HostFrameHdmaCart: tests/fixtures/music_cart.s
// (8 BRR voices with echo, the CPU polling the ports) and hdma_cart.s (8 HDMA
// channels on every line). BM_MusicFrameSoundWork: the sound work of one
// frame of the music cartridge alone (17,088 sound-unit cycles and the 1/60 s
// block rendered), to set against BM_HostFrameMusicCart.
// BM_HostFrameSa1Cart / BM_HostFrameGsuCart: the coprocessor boards with both
// CPUs busy all frame (tests/fixtures/coproc_sa1_busy.s: the SA-1 and the
// S-CPU both running from ROM and exchanging IRQs; coproc_gsu_busy.s: the GSU
// plotting without a break while the S-CPU polls it from WRAM).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "hw/apu.h"
#include "hw/interp816.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/frame_driver.h"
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
void BM_HostFrameMusicCart(benchmark::State& state) {
  run_host_frames(state, kPpuRenderPerLine, true, TESSERA_MUSIC_CART);
}
void BM_HostFrameHdmaCart(benchmark::State& state) {
  run_host_frames(state, kPpuRenderPerLine, true, TESSERA_HDMA_CART);
}

void BM_HostFrameSa1Cart(benchmark::State& state) {
  run_host_frames(state, kPpuRenderPerLine, true, TESSERA_COPROC_SA1_BUSY);
}
void BM_HostFrameGsuCart(benchmark::State& state) {
  run_host_frames(state, kPpuRenderPerLine, true, TESSERA_COPROC_GSU_BUSY);
}

void BM_MusicFrameSoundWork(benchmark::State& state) {
  std::vector<uint8_t> rom = load_cart(TESSERA_MUSIC_CART);
  if (rom.empty()) return state.SkipWithError("cartridge not assembled");
  s_info = RtlGameInfo{};
  s_info.title = "bench";
  s_info.run_frame = snes_beam_frame_driver_run_frame;
  s_info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  RtlRegisterGame(&s_info);
  Snes* snes = SnesInit(rom.data(), int(rom.size()));
  if (!snes) return state.SkipWithError("SnesInit refused the cartridge");
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
  std::vector<int16_t> audio(534 * 2);
  for (int i = 0; i < 30; i++) {  // past the upload: the voices play
    RtlRunFrame(0);
    RtlRenderAudio(audio.data(), 534, 2);
  }
  // One frame of sound-unit time: 357,368 master clocks at the APU's ratio.
  constexpr uint64_t kApuCyclesPerFrame = 17088;
  for (auto _ : state) {
    apu_run_cycles(snes->apu, kApuCyclesPerFrame);
    RtlRenderAudio(audio.data(), 534, 2);
    benchmark::DoNotOptimize(audio[0]);
  }
  state.SetItemsProcessed(state.iterations());
  g_rtl_game_info = nullptr;
  snes_free(snes);
}

}  // namespace

BENCHMARK(BM_HostFramePerLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameWholeLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimulateOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameBusyCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameMusicCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameHdmaCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameSa1Cart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameGsuCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MusicFrameSoundWork)->Unit(benchmark::kMicrosecond);
