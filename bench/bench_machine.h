/*
 * Builds a console from a cartridge file and publishes it through the runtime's globals for as
 * long as one object lives. The constructor loads the image, fills the globals and then sets the
 * registers; the destructor frees the console and clears the pointers. Because those globals are
 * shared, two objects must not overlap in time, and a caller has to check ok() before it runs
 * guest code.
 */
#pragma once
// The console with a fixture cartridge, as the benchmarks of guest code run
// it: native mode, 16-bit registers, DB = $7E, interrupts off.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_sched.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

namespace bench {

// A path that cannot be opened and an empty file both give an empty vector, which the constructor
// takes as failure.
inline std::vector<uint8_t> load_file(const char* path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

struct Machine {
  Snes* snes = nullptr;
  std::vector<uint8_t> rom;
  bool ok() const { return snes != nullptr; }
  explicit Machine(const char* rom_path) {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    rom = load_file(rom_path);
    if (rom.empty()) return;
    snes = snes_init(g_ram);
    g_snes = snes;
    g_ppu = snes->ppu;
    if (!snes_loadRom(snes, rom.data(), int(rom.size()))) {
      snes_free(snes);
      snes = nullptr;
      g_snes = nullptr;
      return;
    }
    // These come from the loaded cartridge, so they are set after snes_loadRom and hold only until
    // snes_free.
    g_rom = snes->cart->rom;
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    g_memsel = 0;
    snes_frame_counter = 0;
    // Comes last so that these values replace whatever the resets above left in the registers.
    regs16();
  }
  ~Machine() {
    if (snes) snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    cpu_dispatch_reset_for_tests();
    interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
  }
  static void regs16() {
    g_cpu.emulation = 0;
    g_cpu.m_flag = 0;
    g_cpu.x_flag = 0;
    g_cpu.i_flag = 1;
    g_cpu.d_flag = 0;
    g_cpu.DB = 0x7E;
    g_cpu.D = 0;
    g_cpu.S = 0x01FF;
  }
};

}  // namespace bench
