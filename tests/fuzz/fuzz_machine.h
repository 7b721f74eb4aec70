#pragma once
// Shared by the libFuzzer targets: one game table whose hooks run the
// beam-timed frame driver, the per-run resets the tests use, and host frames
// (simulate, draw, take an audio block) as the desktop host runs them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// `save_prefix` names the game's save-state slot files ("<prefix><n>.sav").
inline void init_once(const char* save_prefix = nullptr) {
  static RtlGameInfo info;
  info.title = "fuzz";
  info.save_prefix = save_prefix;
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

// A 32 KiB LoROM image: native mode, NMI on, a WAI loop; the NMI handler
// counts at $10 and returns.
inline std::vector<uint8_t> tiny_rom() {
  std::vector<uint8_t> rom(0x8000, 0);
  const uint8_t code[] = {
      0x78,              // sei
      0x18, 0xFB,        // clc; xce
      0xC2, 0x30,        // rep #$30
      0xA2, 0xFF, 0x1F,  // ldx #$1FFF
      0x9A,              // txs
      0xE2, 0x20,        // sep #$20
      0xA9, 0x80,        // lda #$80
      0x8D, 0x00, 0x42,  // sta $4200
      0x58,              // cli
      0xCB,              // wai
      0x80, 0xFD,        // bra wai
  };
  std::memcpy(rom.data(), code, sizeof code);
  const uint8_t nmi[] = {0xEE, 0x10, 0x00, 0x40};  // inc $0010; rti
  std::memcpy(rom.data() + 0x100, nmi, sizeof nmi);
  std::memcpy(rom.data() + 0x7FC0, "TESSERA FUZZ STATE   ", 21);
  rom[0x7FD5] = 0x20;  // LoROM
  rom[0x7FD7] = 0x05;  // 32 KiB
  rom[0x7FD9] = 0x01;
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  auto vec = [&](uint32_t at, uint16_t v) {
    rom[at] = static_cast<uint8_t>(v);
    rom[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  vec(0x7FEA, 0x8100);  // native NMI
  vec(0x7FFA, 0x8100);
  vec(0x7FFC, 0x8000);  // reset
  return rom;
}

inline void free_machine(Snes* snes) {
  snes_free(snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
}

}  // namespace fuzz_machine
