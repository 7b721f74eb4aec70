#pragma once
// The save-state test cartridge (tests/fixtures/state_cart.s) booted through
// SnesInit and run one host frame at a time the way the desktop host runs it:
// RtlRunFrame, the picture drawn by the beam-timed driver, and a 1/60 s block
// of sound from RtlRenderAudio. Shared by the play-service tests and the
// benchmark.
#include <cstdint>
#include <cstring>
#include <string>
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
#include "support/test_support.h"

namespace state_test {

constexpr int kWidth = 256, kHeight = 224;
constexpr int kAudioFrames = 534;

inline uint64_t fnv1a(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct StateMachine {
  RtlGameInfo info{};
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);
  int16_t audio[kAudioFrames * 2] = {};

  // Boots the cartridge; false when the fixture is missing or does not load.
  bool boot(const RtlGameInfo* base = nullptr) {
    rtl_reset_for_tests();
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    if (base) info = *base;
    if (!info.title) info.title = "state";
    if (!info.save_prefix) info.save_prefix = "save";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    snes_frame_counter = 0;
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/state_cart.bin", &ok);
    if (!ok) return false;
    machine = SnesInit(rom.data(), static_cast<int>(rom.size()));
    if (!machine) return false;
    RtlEnableExtendedFrameTiming();
    RtlSetAudioOutputRate(32040);
    // The sound renderer outlives machines: start it over too. (It keeps its
    // last output frame to fade from, so a new machine's first block still
    // depends on what played before.)
    RtlAudioRenderReset();
    return true;
  }

  void shutdown() {
    g_rtl_game_info = nullptr;
    snes_free(machine);
    machine = nullptr;
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    snes_frame_counter = 0;
    rtl_reset_for_tests();
  }

  void draw() {
    PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
    info.draw_ppu_frame();
  }
  void render_audio() { RtlRenderAudio(audio, kAudioFrames, 2); }

  // One host frame: simulate, draw, sound.
  void host_frame(uint32_t pad) {
    RtlRunFrame(pad);
    draw();
    render_audio();
  }

  uint64_t wram_hash() const { return fnv1a(g_ram, kWramSize); }
  uint64_t picture_hash() const { return fnv1a(pixels.data(), pixels.size() * 4); }
  uint64_t audio_hash() const { return fnv1a(audio, sizeof audio); }
  uint64_t frame_hash() const { return wram_hash() ^ picture_hash() * 3 ^ audio_hash() * 7; }
};

// A pad pattern that changes every few frames, so input reaches the guest.
inline uint32_t pad_at(int frame) { return (frame / 7) % 3 == 1 ? (1u << 0) | (1u << 8) : (frame % 11 == 3 ? 1u << 5 : 0); }

}  // namespace state_test
