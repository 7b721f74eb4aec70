// The bank-$80 routines: the hardware divide and its long entry, the shared
// interrupt exit, and the frame display routine, on the real machine.
#include <array>
#include <random>

#include "gen/gen_machine.h"
#include "hw/joypad.h"
#include "hw/ppu.h"
#include "recomp/funcs.h"
#include "runtime/rtl.h"

namespace {

class bank80 : public gen_test::Machine {
 protected:
  void prepare_divide(uint16_t a, uint16_t x, uint16_t d = 0) {
    g_cpu.S = 0x01FF;
    g_cpu.D = d;
    g_cpu.DB = 0x80;
    g_cpu.PB = 0x83;
    set_mx(&g_cpu, 0, 0);
    g_cpu.A = a;
    g_cpu.X = x;
    g_cpu.Y = 0x4444;
    push_jsl_frame(&g_cpu, 0x83EE13);
    g_cpu.PB = 0x80;
  }

  // What the NMI entry leaves on the stack before the display routine runs:
  // the interrupt frame (PB, PC, P), then DB, D, X, Y and A as PHB, PHD,
  // PHX, PHY and PHA push them.
  struct Saved {
    uint16_t A, X, Y, D;
    uint8_t DB, P;
    uint32_t pc;
  };
  void push_interrupt_frame(const Saved& s) {
    auto b = [](uint8_t v) { cpu_write8(&g_cpu, 0, g_cpu.S--, v); };
    b(uint8_t(s.pc >> 16));
    b(uint8_t(s.pc >> 8));
    b(uint8_t(s.pc));
    b(s.P);
    b(s.DB);
    b(uint8_t(s.D >> 8));
    b(uint8_t(s.D));
    b(uint8_t(s.X >> 8));
    b(uint8_t(s.X));
    b(uint8_t(s.Y >> 8));
    b(uint8_t(s.Y));
    b(uint8_t(s.A >> 8));
    b(uint8_t(s.A));
    g_cpu.host_return_valid = 0;  // entered through the dispatch table
  }
};

struct DivCase {
  uint16_t a, x, quotient, remainder;
};
const DivCase kDivCases[] = {
    {0x0007, 0x0064, 0x000E, 0x0002},
    {0x1203, 0xFFFF, 0x5555, 0x0000},  // only A's low byte is the divisor
    {0x00FF, 0x1234, 0x0012, 0x0046},
    {0x0000, 0x1234, 0xFFFF, 0x1234},  // divide by zero as the hardware does it
};

}  // namespace

TEST_F(bank80, divide_through_the_long_entry_matches_the_interpreted_guest_code) {
  for (const DivCase& k : kDivCases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.x << " / " << k.a);
    prepare_divide(k.a, k.x);
    ASSERT_EQ(bank_80_96FD_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    gen_test::Regs native = gen_test::Regs::of(g_cpu);
    EXPECT_EQ(native.A, k.quotient);
    EXPECT_EQ(native.X, k.remainder);
    EXPECT_EQ(native.Y, 0x4444);
    EXPECT_EQ(native.S, 0x01FF);
    EXPECT_EQ(native.m, 0);
    EXPECT_EQ(native.x, 0);
    EXPECT_EQ(native.z, k.remainder == 0);  // n and z from the remainder
    EXPECT_EQ(native.n, k.remainder >> 15);

    prepare_divide(k.a, k.x);
    ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x8096FD, 0x83EE13, 3, nullptr), 0u);
    gen_test::Regs interp = gen_test::Regs::of(g_cpu);
    interp.PB = native.PB;
    EXPECT_EQ(native, interp);
  }
}

// Seeded random dividends and divisors, with D's low byte zero and
// non-zero (the BIT of dp $01 pays for it): registers and CPU cycles equal
// the interpreter's.
TEST_F(bank80, divide_matches_the_interpreter_on_random_operands) {
  std::mt19937 rng(9701);
  for (int round = 0; round < 100; ++round) {
    const uint16_t a = uint16_t(rng()), x = uint16_t(rng());
    const uint16_t d = round % 2 ? 0x0101 : 0x0100;
    SCOPED_TRACE(testing::Message() << std::hex << x << " / " << a << " D " << d);
    prepare_divide(a, x, d);
    g_cpu.cycles = 0;
    ASSERT_EQ(bank_80_96FD_M0X0(&g_cpu), 0u);
    gen_test::Regs native = gen_test::Regs::of(g_cpu);
    const uint64_t cycles = g_cpu.cycles;
    if ((a & 0xFF) != 0) {
      EXPECT_EQ(native.A, x / (a & 0xFF));
      EXPECT_EQ(native.X, x % (a & 0xFF));
    }
    prepare_divide(a, x, d);
    g_cpu.cycles = 0;
    ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x8096FD, 0x83EE13, 3, nullptr), 0u);
    gen_test::Regs interp = gen_test::Regs::of(g_cpu);
    interp.PB = native.PB;
    EXPECT_EQ(native, interp);
    EXPECT_EQ(cycles, g_cpu.cycles);
    if (HasFailure()) return;
  }
}

TEST_F(bank80, divide_charges_its_blocks_at_the_bank_speed) {
  // 6 (JSR) + 44 (divide) + 6 (RTL) cycles; the BIT of dp $01 pays one more
  // when D's low byte is non-zero.
  struct Case {
    uint8_t memsel;
    uint16_t d;
    uint64_t cycles, master;
  } cases[] = {{0, 0x0000, 56, 448}, {1, 0x0000, 56, 336}, {1, 0x0001, 57, 342}};
  for (const auto& k : cases) {
    g_memsel = k.memsel;
    prepare_divide(7, 100, k.d);
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    snes_refresh_state_set(0, 0);
    ASSERT_EQ(bank_80_96FD_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.A, 14);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    EXPECT_EQ(g_cpu.master_cycles, k.master);
  }
}

TEST_F(bank80, divide_called_by_jsr_in_another_state_runs_in_the_interpreter) {
  prepare_divide(7, 100);
  set_mx(&g_cpu, 0, 1);
  g_cpu.X = 100;
  cpu_write8(&g_cpu, 0, 0x4205, 0);  // an 8-bit STX leaves the dividend's high byte alone
  uint64_t hits = interp_tier_hit_count();
  ASSERT_EQ(bank_80_96FD_M0X0(&g_cpu), 0u);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(g_cpu.A, 14);  // the guest code sets its own widths for the result
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank80, interrupt_exit_restores_the_saved_registers_and_releases_the_frame) {
  struct Case {
    uint8_t emulation, p;
    uint16_t s_release;
    uint16_t x, y;
  } cases[] = {
      {0, 0xC3, 13, 0x9ABC, 0x5678},  // native: PB is part of the frame
      {1, 0xC3, 12, 0x9ABC, 0x5678},
      {0, 0x30, 13, 0x00BC, 0x0078},  // pulled x = 1 clears the index high bytes
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.p));
    g_cpu.S = 0x01F0;
    g_cpu.emulation = k.emulation;
    push_interrupt_frame({0x1234, 0x9ABC, 0x5678, 0x0300, 0x7E, k.p, 0x808123});
    uint16_t s0 = g_cpu.S;
    g_cpu.PB = 0x80;
    set_mx(&g_cpu, 1, 0);
    g_cpu.cycles = 0;
    ASSERT_EQ(bank_80_B0E1_M1X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(g_cpu.A, 0x1234);
    EXPECT_EQ(g_cpu.X, k.x);
    EXPECT_EQ(g_cpu.Y, k.y);
    EXPECT_EQ(g_cpu.D, 0x0300);
    EXPECT_EQ(g_cpu.DB, 0x7E);
    EXPECT_EQ(g_cpu.S, uint16_t(s0 + k.s_release));
    EXPECT_EQ(cpu_pack_p(&g_cpu), k.p);
    EXPECT_EQ(g_cpu.cycles, 37u);
  }
}

namespace {
// What the frame display leaves behind, for the native run and the
// interpreter's run of the same guest code.
struct DisplayResult {
  gen_test::Regs regs;
  uint64_t cycles;
  std::array<uint8_t, 0x2000> ram;
  uint8_t inidisp, windowsel0;
  uint16_t vscroll0, vscroll1, cgram0;
};
}  // namespace

// The interrupt exit's guest code run by the interpreter to its RTI leaves
// the same registers, flags, stack and cycles as the native routine (native
// mode: the frame display runs with e = 0).
TEST_F(bank80, interrupt_exit_matches_the_interpreter) {
  struct Case {
    uint8_t emulation, p;
  } cases[] = {{0, 0xC3}, {0, 0x30}, {0, 0x0C}, {0, 0x03}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.emulation) << " " << int(k.p));
    gen_test::Regs out[2];
    uint64_t cycles[2];
    for (int native = 0; native < 2; ++native) {
      g_cpu.S = 0x01F0;
      g_cpu.emulation = k.emulation;
      push_interrupt_frame({0x1234, 0x9ABC, 0x5678, 0x0300, 0x7E, k.p, 0x808123});
      g_cpu.PB = 0x80;
      g_cpu.DB = 0x11;
      g_cpu.A = g_cpu.X = g_cpu.Y = 0;
      set_mx(&g_cpu, 1, 0);
      g_cpu.cycles = 0;
      if (native) {
        ASSERT_EQ(bank_80_B0E1_M1X0(&g_cpu), 0u);
        EXPECT_EQ(g_recomp_stack_top, 0u);
      } else {
        interp_bridge_run_interrupt(&g_cpu, 0x80B0E1);
      }
      out[native] = gen_test::Regs::of(g_cpu);
      out[native].PB = 0x80;  // the interpreter's RTI takes PB from the frame; the native exit leaves it
      cycles[native] = g_cpu.cycles;
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(cycles[1], cycles[0]);
    EXPECT_EQ(cycles[1], 37u);
  }
  g_cpu.emulation = 0;
}

TEST_F(bank80, frame_display_fades_in_copies_the_pads_and_matches_the_interpreter) {
  struct Case {
    uint8_t before, after;
  } cases[] = {{0x03, 0x04}, {0x0E, 0x0F}, {0x0F, 0x0F}, {0x8F, 0x90}};
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.before));
    auto run = [&](bool native) {
      std::memset(g_ram, 0, 0x2000);
      for (uint32_t b = 0; b < 544; ++b) g_ram[0x1381 + b] = uint8_t(b * 5 + k.before);
      std::memset(snes_->ppu->oam, 0, sizeof snes_->ppu->oam);
      g_ram[0x0FE7] = k.before;
      snes_->input1_word = 0x0A51;
      snes_->input2_word = 0x0C03;
      snes_->ppu->inidisp = 0x8F;
      snes_->ppu->vscroll[0] = snes_->ppu->vscroll[1] = 0x0123;
      snes_->ppu->cgram[0] = 0x7FFF;
      snes_->ppu->windowsel[0] = 0;
      snes_->h = 1100;  // inside H-blank: the first poll ends the wait
      g_cpu.master_cycles = snes_->master_clock;  // the machine is not behind the CPU
      g_cpu.S = 0x01F0;
      g_cpu.emulation = 0;
      push_interrupt_frame({0x1234, 0x9ABC, 0x5678, 0x0000, 0x7E, 0x03, 0x808123});
      g_cpu.PB = 0x80;
      g_cpu.DB = 0x00;
      g_cpu.D = 0x0000;
      set_mx(&g_cpu, 1, 0);
      g_cpu.cycles = 0;
      if (native) {
        EXPECT_EQ(FrameDisplay_M1X0(&g_cpu), 0u);
        EXPECT_EQ(g_recomp_stack_top, 0u);
      } else {
        interp_bridge_run_interrupt(&g_cpu, 0x8085A5);
      }
      DisplayResult r{gen_test::Regs::of(g_cpu), g_cpu.cycles, {}, snes_->ppu->inidisp, snes_->ppu->windowsel[0],
                      snes_->ppu->vscroll[0], snes_->ppu->vscroll[1], snes_->ppu->cgram[0]};
      std::memcpy(r.ram.data(), g_ram, r.ram.size());
      return r;
    };
    const DisplayResult i = run(false);
    const DisplayResult n = run(true);
    EXPECT_EQ(n.regs, i.regs);
    EXPECT_EQ(n.cycles, i.cycles);
    for (uint32_t a = 0x200; a < 0x2000; ++a) {
      if (n.ram[a] != i.ram[a]) {
        ADD_FAILURE() << std::hex << "WRAM $" << a << " native " << int(n.ram[a]) << " interpreter " << int(i.ram[a]);
        break;
      }
    }
    EXPECT_EQ(n.inidisp, i.inidisp);
    EXPECT_EQ(n.vscroll0, i.vscroll0);
    EXPECT_EQ(n.vscroll1, i.vscroll1);
    EXPECT_EQ(n.cgram0, i.cgram0);
    EXPECT_EQ(n.windowsel0, i.windowsel0);

    EXPECT_EQ(n.ram[0x0FE7], k.after);
    EXPECT_EQ(n.inidisp, k.after);  // forced blank lifted with the new brightness
    EXPECT_EQ(n.ram[0x1233], 0x01);
    EXPECT_EQ(n.ram[0x0057], 0xFF);
    EXPECT_EQ(n.ram[0x030D], joypad_auto_read_reg(0x0A51, 0));
    EXPECT_EQ(n.ram[0x030F], joypad_auto_read_reg(0x0A51, 1));
    EXPECT_EQ(n.ram[0x030E], joypad_auto_read_reg(0x0C03, 0));
    EXPECT_EQ(n.ram[0x0310], joypad_auto_read_reg(0x0C03, 1));
    EXPECT_EQ(n.vscroll0, 0);
    EXPECT_EQ(n.vscroll1, 0);
    // Two 16-bit stores: address 0 with a low byte of 0, then $E7 completing
    // colour 0 and $1C landing in the register after the data port.
    EXPECT_EQ(n.cgram0 & 0x7FFF, 0x6700);
    EXPECT_EQ(n.windowsel0, 0x1C);
    // Both bank-82 calls ran and returned: the sprite table reached OAM (the
    // graphics upload had no request and left everything alone).
    for (uint32_t b = 0; b < 512; ++b)
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(snes_->ppu->oam)[b], n.ram[0x1381 + b]) << "OAM byte " << b;
    // The interrupt exit restored what the entry saved and released the frame.
    EXPECT_EQ(n.regs.A, 0x1234);
    EXPECT_EQ(n.regs.X, 0x9ABC);
    EXPECT_EQ(n.regs.Y, 0x5678);
    EXPECT_EQ(n.regs.DB, 0x7E);
    EXPECT_EQ(n.regs.S, uint16_t(0x01F0));
    EXPECT_EQ(n.regs.PB, 0x80);
  }
}

TEST_F(bank80, frame_display_polls_hblank_until_the_beam_reaches_it) {
  // Each HVBJOY read moves the beam on; starting two reads further from
  // H-blank costs two more polls of 6 cycles and two taken branches.
  auto run_from = [&](uint16_t h) {
    g_cpu.S = 0x01F0;
    g_cpu.emulation = 0;
    push_interrupt_frame({0, 0, 0, 0, 0, 0x00, 0x808000});
    g_cpu.PB = 0x80;
    g_cpu.DB = 0x00;
    set_mx(&g_cpu, 1, 0);
    snes_->h = h;
    uint64_t c0 = g_cpu.cycles;
    EXPECT_EQ(FrameDisplay_M1X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    return g_cpu.cycles - c0;
  };
  uint64_t near = run_from(1024 - 64);
  uint64_t far = run_from(1024 - 3 * 64);
  EXPECT_EQ(far - near, 14u);
}

TEST_F(bank80, aliases_select_the_variant_or_the_interpreter) {
  prepare_divide(7, 100);
  bank_80_96FD(&g_cpu);
  EXPECT_EQ(g_cpu.A, 14);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  // In a state without a variant the whole wrapper runs in the interpreter.
  prepare_divide(7, 100);
  set_mx(&g_cpu, 1, 1);
  g_cpu.X = 100;
  uint64_t hits = interp_tier_hit_count();
  bank_80_96FD(&g_cpu);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(g_cpu.A, 14);
}

namespace {
bool s_saw_hblank_poll;
}

TEST_F(bank80, inside_a_scheduler_run_frame_display_leaves_everything_to_the_interpreter) {
  static const DispatchEntry kTable[] = {{0x8085A5, {nullptr, nullptr, FrameDisplay_M1X0, nullptr}, 0}};
  cpu_select_program(kTable, 1, nullptr, 0);
  g_cpu.S = 0x01FF;
  g_cpu.DB = 0x00;
  snes_->h = 1100;
  s_saw_hblank_poll = false;
  g_interp_bridge_pc_hook = [](uint32_t pc, uint8_t, uint8_t) {
    if (pc == 0x8085A9) s_saw_hblank_poll = true;
  };
  uint64_t bounces = g_interp_bridge_bounces;
  // The caller stacks an interrupt frame that returns to its own spin, the
  // registers the interrupt exit pulls, then JSLs to the display routine.
  interp_bridge_run_scheduler(&g_cpu, 0x80C040, 0x80C056, 0);
  g_interp_bridge_pc_hook = nullptr;
  EXPECT_GT(g_interp_bridge_bounces, bounces);  // the call reached the native routine
  EXPECT_TRUE(s_saw_hblank_poll);               // which handed the guest code to the interpreter
  EXPECT_EQ(g_ram[0x1233], 0x01);               // and the interpreter did the work
  EXPECT_EQ(g_recomp_stack_top, 0u);
}
