// The IRQ entry: a hand-over routine that charges its first block and hands the whole
// handler to the interpreter, in every entry state.
#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "runtime/rtl.h"

namespace {

uint64_t s_first_master;

class bank00 : public gen_test::Machine {
 protected:
  void assemble() override {
    // $00:8584: SEP #$20 / LDA #$77 / STA $7E1F02 / RTI
    put(0x008584, {0xE2, 0x20, 0xA9, 0x77, 0x8F, 0x02, 0x1F, 0x7E, 0x40});
    // The interrupted code: it returns long to its own caller, which ends the
    // interpreter's run (a run ends at a return past the frame it began in).
    put(0x818000, {0x6B});
  }
  // The interrupted routine's caller frame, then the interrupt frame.
  void push_frames(uint8_t p) {
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x80);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x90);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x02);
    push_irq_frame(0x818000, p);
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

TEST_F(bank00, irq_entry_runs_the_handler_in_the_interpreter_in_every_state) {
  for (int state = 0; state < 4; state++) {
    SCOPED_TRACE(state);
    g_ram[0x1F02] = 0;
    g_cpu.S = 0x01F0;
    push_frames(0x05);
    uint16_t s0 = g_cpu.S;
    g_cpu.PB = 0x00;
    set_mx(&g_cpu, state >> 1, state & 1);
    uint64_t hits = interp_tier_hit_count();
    uint64_t cycles0 = g_cpu.cycles;
    I_IRQ(&g_cpu);  // the alias: every state has a variant
    EXPECT_EQ(g_ram[0x1F02], 0x77);
    EXPECT_EQ(interp_tier_hit_count(), hits + 1);
    // The handler's RTI released its frame and the interrupted code returned.
    EXPECT_EQ(g_cpu.S, uint16_t(s0 + 7));
    EXPECT_EQ(g_cpu.PB, 0x80);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(cpu_pack_p(&g_cpu) & 0xCF, 0x05 & 0xCF);
    // The entry routine's 6 cycles, then SEP (3), LDA (2), STA long (5), RTI (7), RTL (6).
    EXPECT_EQ(g_cpu.cycles - cycles0, 6u + 3 + 2 + 5 + 7 + 6);
  }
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
    snes_->cart->rom[0x0584] = 0x40;
    g_cpu.master_cycles = 1000;
    snes_refresh_state_set(0, 0);
    s_first_master = 0;
    g_interp_bridge_pc_hook = [](uint32_t, uint8_t, uint8_t) {
      if (!s_first_master) s_first_master = g_cpu.master_cycles;
    };
    g_cpu.cycles = 0;
    ASSERT_EQ(I_IRQ_M1X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, 6u + 7 + 6);
    // The entry routine's share is what the clock shows when the handler's first
    // instruction starts.
    EXPECT_EQ(s_first_master, 1000u + k.entry_master);
    g_interp_bridge_pc_hook = nullptr;
  }
}
