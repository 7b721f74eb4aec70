// The IRQ entry: a hand-over routine that charges its first block and hands the whole
// handler to the interpreter, in every entry state.
#include <array>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "runtime/rtl.h"

namespace {

uint64_t s_first_master;

class bank00 : public gen_test::Machine {
 protected:
  // The interrupted routine's caller frame, then the interrupt frame.
  void push_frames(uint8_t p) {
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x80);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x90);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x02);
    push_irq_frame(0x81F040, p);  // the interrupted code counts in WRAM
  }
  // The native-mode interrupt frame: PB, PC, P.
  void push_irq_frame(uint32_t pc, uint8_t p) {
    cpu_write8(&g_cpu, 0, g_cpu.S--, uint8_t(pc >> 16));
    cpu_write8(&g_cpu, 0, g_cpu.S--, uint8_t(pc >> 8));
    cpu_write8(&g_cpu, 0, g_cpu.S--, uint8_t(pc));
    cpu_write8(&g_cpu, 0, g_cpu.S--, p);
    g_cpu.host_return_valid = 0;
  }
};

}  // namespace

// The handler's run ends at its RTI: the interrupted code (which counts in
// WRAM) is not run by the hand-over; the state equals what an interrupt run
// of the handler leaves, with the entry routine's 6 cycles on top.
TEST_F(bank00, irq_entry_runs_the_handler_in_the_interpreter_to_its_rti) {
  static constexpr RecompEntryFn kVariants[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};
  for (int state = 0; state < 4; state++) {
    SCOPED_TRACE(state);
    auto arrange = [&] {
      std::memset(g_ram, 0, 0x2000);
      g_ram[0x1F02] = 0;
      g_cpu.S = 0x01F0;
      push_frames(0x05);
      g_cpu.PB = 0x00;
      g_cpu.DB = 0x00;
      set_mx(&g_cpu, state >> 1, state & 1);
      g_cpu.cycles = 0;
      g_cpu.master_cycles = 0;
      snes_refresh_state_set(0, 0);
    };
    arrange();
    interp_bridge_run_interrupt(&g_cpu, 0x008584);
    const gen_test::Regs want = gen_test::Regs::of(g_cpu);
    const uint64_t want_cycles = g_cpu.cycles;
    std::array<uint8_t, 0x2000> want_ram;
    std::memcpy(want_ram.data(), g_ram, want_ram.size());

    arrange();
    const uint16_t s0 = g_cpu.S;
    uint64_t hits = interp_tier_hit_count();
    ASSERT_EQ(kVariants[state](&g_cpu), 0u);
    EXPECT_EQ(interp_tier_hit_count(), hits + 1);
    EXPECT_EQ(g_ram[0x1F02], 0x77);
    EXPECT_EQ(g_ram[0x1F10], 0) << "the interrupted code ran inside the hand-over";
    EXPECT_EQ(g_cpu.S, uint16_t(s0 + 4));  // P, PC and PB released
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(gen_test::Regs::of(g_cpu), want);
    EXPECT_EQ(g_cpu.cycles, want_cycles + 6);
    EXPECT_EQ(std::memcmp(g_ram, want_ram.data(), want_ram.size()), 0);
  }
  // The alias has a variant for every state and never falls back.
  g_cpu.S = 0x01F0;
  push_frames(0x05);
  g_cpu.PB = 0x00;
  set_mx(&g_cpu, 1, 0);
  I_IRQ(&g_cpu);
  EXPECT_EQ(g_ram[0x1F10], 0);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank00, irq_entry_charges_its_block_before_the_handler_runs) {
  struct Case {
    uint8_t memsel, pb;
    uint64_t entry_master;
  } cases[] = {{0, 0x00, 48}, {1, 0x00, 48}, {1, 0x80, 36}};
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.pb));
    g_memsel = k.memsel;
    g_cpu.S = 0x01F0;
    push_frames(0x05);
    g_cpu.PB = k.pb;
    set_mx(&g_cpu, 1, 1);
    // Make the handler an immediate RTI so nearly all time is the entry routine's.
    patch_rom(0x008584, {0x40});
    g_cpu.master_cycles = 1000;
    snes_refresh_state_set(0, 0);
    s_first_master = 0;
    g_interp_bridge_pc_hook = [](uint32_t, uint8_t, uint8_t) {
      if (!s_first_master) s_first_master = g_cpu.master_cycles;
    };
    g_cpu.cycles = 0;
    ASSERT_EQ(I_IRQ_M1X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, 6u + 7);
    // The entry routine's share is what the clock shows when the handler's first
    // instruction starts.
    EXPECT_EQ(s_first_master, 1000u + k.entry_master);
    g_interp_bridge_pc_hook = nullptr;
  }
}
