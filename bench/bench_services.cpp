// Play services on the save-state test cartridge, one core:
//   BM_PlainFrame     one host frame: simulate, draw 256 x 224, render 534 audio frames
//   BM_RewindCapture  one rewind snapshot into its ring slot (interval 1)
//   BM_RunaheadFrame  one host frame with run-ahead 1 (real frame, rollback
//                     image, one speculative frame drawn, rollback load, audio)
//   BM_RollbackSave / BM_RollbackLoad  the two halves of a rollback
// The goals: a rewind capture <= 0.25 of a plain frame; run-ahead 1 <= 2.2 x.
// BM_RewindCapture also reports the default ring's memory (60 snapshots).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/frame_driver.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "services/rewind.h"
#include "services/rollback.h"
#include "services/runahead.h"

namespace {

RtlGameInfo s_info;
std::vector<uint8_t> s_rom;
std::vector<uint32_t> s_pixels(256 * 224);
std::vector<int16_t> s_audio(534 * 2);

bool boot(benchmark::State& state) {
  if (s_rom.empty()) {
    if (FILE* f = std::fopen(TESSERA_STATE_CART, "rb")) {
      uint8_t buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s_rom.insert(s_rom.end(), buf, buf + n);
      std::fclose(f);
    }
  }
  if (s_rom.empty()) {
    state.SkipWithError("state cartridge not assembled: " TESSERA_STATE_CART);
    return false;
  }
  snes_free(g_snes);
  s_info = RtlGameInfo{};
  s_info.title = "bench";
  s_info.save_prefix = "save";
  s_info.run_frame = snes_beam_frame_driver_run_frame;
  s_info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  RtlRegisterGame(&s_info);
  snes_frame_counter = 0;
  if (!SnesInit(s_rom.data(), int(s_rom.size()))) {
    state.SkipWithError("SnesInit refused the cartridge");
    return false;
  }
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
  return true;
}

void draw() {
  PpuBeginDrawing(g_ppu, s_pixels.data(), 256 * 4, kPpuRenderPerLine);
  s_info.draw_ppu_frame();
}

void audio() { RtlRenderAudio(s_audio.data(), 534, 2); }

void host_frame() {
  RtlRunFrame(0);
  draw();
  audio();
}

void warm_up() {
  for (int i = 0; i < 30; i++) host_frame();
}

void BM_PlainFrame(benchmark::State& state) {
  if (!boot(state)) return;
  warm_up();
  for (auto _ : state) host_frame();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond);

void BM_RewindCapture(benchmark::State& state) {
  if (!boot(state)) return;
  warm_up();
  snes_rewind_reset_for_tests();
  setenv("TESSERA_REWIND_INTERVAL", "1", 1);
  std::fflush(stderr);
  snes_rewind_configure();
  for (int i = 0; i < 60; i++) snes_rewind_note_frame();  // the whole default ring in use
  state.counters["ring_bytes"] = double(snes_rewind_memory_bytes());
  for (auto _ : state) snes_rewind_note_frame();
  snes_rewind_reset_for_tests();
  unsetenv("TESSERA_REWIND_INTERVAL");
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMicrosecond);

void capture(void*, int phase) {
  if (phase == 1) draw();
}

void BM_RunaheadFrame(benchmark::State& state) {
  if (!boot(state)) return;
  warm_up();
  snes_runahead_reset_for_tests();
  snes_runahead_set_frames(int(state.range(0)));
  snes_runahead_set_capture(capture, nullptr);
  for (auto _ : state) {
    snes_runahead_run_frame(0);
    audio();
  }
  snes_runahead_reset_for_tests();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunaheadFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RollbackSave(benchmark::State& state) {
  if (!boot(state)) return;
  warm_up();
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  for (auto _ : state) benchmark::DoNotOptimize(RtlRollbackSaveToMemory(buf.data(), buf.size()));
}
BENCHMARK(BM_RollbackSave)->Unit(benchmark::kMicrosecond);

void BM_RollbackLoad(benchmark::State& state) {
  if (!boot(state)) return;
  warm_up();
  std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
  size_t n = RtlRollbackSaveToMemory(buf.data(), buf.size());
  for (auto _ : state) benchmark::DoNotOptimize(RtlRollbackLoadFromMemory(buf.data(), n));
}
BENCHMARK(BM_RollbackLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
