#pragma once
// A small machine for the generated-routine tests: the real console with a
// 128 KiB LoROM image whose guest code the test assembles by hand, so that a
// routine can run natively and, for comparison, in the interpreter.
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

namespace gen_test {

class Machine : public ::testing::Test {
 protected:
  static constexpr uint32_t kRomSize = 0x20000;  // banks $80-$83

  // Guest bytes at a 24-bit LoROM address ($8000-$FFFF of a bank).
  void put(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    uint32_t off = ((addr >> 16) & 0x7F) * 0x8000 + ((addr & 0xFFFF) - 0x8000);
    for (uint8_t b : bytes) rom_.at(off++) = b;
  }
  // Fills the image before the machine loads it.
  virtual void assemble() = 0;

  void SetUp() override {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    rom_.assign(kRomSize, 0x00);
    // Internal header: LoROM, 128 KiB, checksum pair consistent.
    const char title[] = "GEN TEST             ";
    std::memcpy(&rom_[0x7FC0], title, 21);
    rom_[0x7FD5] = 0x20;
    rom_[0x7FD7] = 0x07;
    rom_[0x7FDC] = 0xFF;
    rom_[0x7FDD] = 0xFF;
    rom_[0x7FFC] = 0x00;  // reset vector $8000
    rom_[0x7FFD] = 0x80;
    assemble();
    snes_ = snes_init(g_ram);
    g_snes = snes_;
    g_ppu = snes_->ppu;
    ASSERT_TRUE(snes_loadRom(snes_, rom_.data(), int(rom_.size())));
    g_rom = snes_->cart->rom;
    std::memset(g_ram, 0, sizeof g_ram);
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes_, 1);
    g_memsel = 0;
    cpu_select_interpreted_program();  // nothing bounces back into native code
    g_cpu.emulation = 0;
    g_cpu.S = 0x01FF;
  }
  void TearDown() override {
    snes_free(snes_);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    cpu_dispatch_reset_for_tests();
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

  std::vector<uint8_t> rom_;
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
