#pragma once
// A small machine for the generated-routine tests: the real console with the
// assembled guest image, so that a routine can run natively and, for
// comparison, in the interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_tier.h"
#include "runtime/recomp_stack.h"
#include "support/test_support.h"

namespace gen_test {

class Machine : public ::testing::Test {
 protected:
  // The guest image: banks $00, $80 and $81 of the game code at their LoROM
  // addresses plus the test callers and stand-ins (tests/fixtures/gen_*.s),
  // with 8 KiB of battery RAM.
  void SetUp() override {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    snes_ = tessera_test::machine_with_fixture("gen_rom");
    ASSERT_NE(snes_, nullptr) << "gen_rom.bin missing from " << tessera_test::fixture_dir();
    std::memset(g_ram, 0, sizeof g_ram);
    g_sram = snes_->cart->sram;
    g_sram_size = snes_->cart->sram_size;
    g_memsel = 0;
    cpu_select_interpreted_program();  // nothing bounces back into native code
    g_cpu.emulation = 0;
    g_cpu.S = 0x01FF;
  }
  void TearDown() override {
    if (snes_) snes_free(snes_);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    cpu_dispatch_reset_for_tests();
  }

  // Changes guest bytes of the loaded image at a 24-bit LoROM address, for a
  // test that needs the code to take a path the game's data never gives.
  void patch_rom(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    uint32_t off = ((addr >> 16) & 0x7F) * 0x8000 + ((addr & 0xFFFF) - 0x8000);
    for (uint8_t b : bytes) snes_->cart->rom[off++] = b;
  }

  // Live M/X state with P kept in step.
  static void set_mx(CpuState* c, int m, int x) {
    c->m_flag = uint8_t(m);
    c->x_flag = uint8_t(x);
    c->P = cpu_pack_p(c);
  }
  // The bytes a JSL at caller:site pushes, and the hand-over size.
  static void push_jsl_frame(CpuState* c, uint32_t site) {
    uint32_t ret = site + 3;
    cpu_write8(c, 0, c->S--, uint8_t(site >> 16));
    cpu_write8(c, 0, c->S--, uint8_t(ret >> 8));
    cpu_write8(c, 0, c->S--, uint8_t(ret));
    c->host_return_valid = 3;
  }

  Snes* snes_ = nullptr;
};

// The guest-visible part of the CPU state that a routine may change.
struct Regs {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB, m, x, n, v, z, c;
  static Regs of(const CpuState& s) {
    return {s.A, s.X, s.Y, s.S, s.D, s.DB, s.PB, s.m_flag, s.x_flag, s.n_flag, s.v_flag, s.z_flag, s.c_flag};
  }
  bool operator==(const Regs&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Regs& r) {
  return o << std::hex << "A=" << r.A << " X=" << r.X << " Y=" << r.Y << " S=" << r.S << " D=" << r.D
           << " DB=" << int(r.DB) << " PB=" << int(r.PB) << " mx=" << int(r.m) << int(r.x) << " nvzc=" << int(r.n)
           << int(r.v) << int(r.z) << int(r.c);
}

}  // namespace gen_test
