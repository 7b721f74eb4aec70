#pragma once
// Shared by the libFuzzer targets: one game table whose hooks run the
// beam-timed frame driver, the per-run resets the tests use, and host frames
// (simulate, draw, take an audio block) as the desktop host runs them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

namespace fuzz_machine {

inline void init_once() {
  static RtlGameInfo info;
  info.title = "fuzz";
  info.run_frame = snes_beam_frame_driver_run_frame;
  info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  // A guest that never lets time pass bails sooner; keeps each input quick.
  setenv("TESSERA_INTERP_STEP_CAP", "20000", 0);
  RtlRegisterGame(&info);
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
}

inline void reset_runtime() {
  rtl_reset_for_tests();
  interp_bridge_reset_for_tests();
  recomp_stack_reset_for_tests();
  cpu_dispatch_reset_for_tests();
  snes_frame_counter = 0;
}

inline void host_frames(int n) {
  static std::vector<uint32_t> pixels(256 * 224);
  static int16_t audio[534 * 2];
  for (int i = 0; i < n; i++) {
    RtlRunFrame(0);
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderPerLine);
    snes_beam_frame_driver_draw_ppu_frame();
    RtlRenderAudio(audio, 534, 2);
  }
}

inline void free_machine(Snes* snes) {
  snes_free(snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
}

}  // namespace fuzz_machine
