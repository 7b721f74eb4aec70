// The bank-$81 multiply and its long-call entry, run natively and compared
// with the same guest code run by the interpreter.
#include <random>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

class bank81 : public gen_test::Machine {
 protected:
  // X * Y through the long entry, called as by a JSL from $80:9000.
  RecompSkip multiply_native(uint16_t x, uint16_t y, uint16_t d = 0) {
    prepare(x, y, d);
    return Race_81B664_M0X0(&g_cpu);
  }
  RecompSkip multiply_interpreted(uint16_t x, uint16_t y, uint16_t d = 0) {
    prepare(x, y, d);
    return interp_tier_run_call_frame(&g_cpu, 0x81B664, 0x809000, 3, nullptr);
  }
  void prepare(uint16_t x, uint16_t y, uint16_t d) {
    g_cpu.S = 0x01FF;
    g_cpu.D = d;
    g_cpu.DB = 0x80;
    g_cpu.PB = 0x80;
    set_mx(&g_cpu, 0, 0);
    g_cpu.d_flag = 0;
    g_cpu.X = x;
    g_cpu.Y = y;
    g_cpu.A = 0xBEEF;
    g_cpu.v_flag = 0;
    push_jsl_frame(&g_cpu, 0x809000);
    g_cpu.PB = 0x81;
  }
  uint16_t dp_word(uint16_t d, uint8_t off) { return uint16_t(g_ram[uint16_t(d + off)] | g_ram[uint16_t(d + off + 1)] << 8); }
};

struct MulCase {
  uint16_t x, y, product, y_after;
};
const MulCase kMulCases[] = {
    {3, 5, 15, 5},
    {0x0100, 0x0100, 0x0000, 0x0100},
    {0, 5, 0, 5},
    {0, 0x9000, 0, 0},        // exchanged: 16 passes for a zero product
    {5, 0, 0, 5},             // exchanged: the multiplier is 0, Y ends as 5
    {7, 7, 49, 7},
    {1, 0x9000, 0x9000, 1},   // exchanged by the sign test
    {0x00FF, 0x0101, 0xFFFF, 0x0101},
    {0x0003, 0x5556, 0x0002, 0x5556},
    {0x1234, 0x00F0, uint16_t(0x1234 * 0xF0), 0x1234},
};

}  // namespace

TEST_F(bank81, multiply_matches_the_guest_code_run_by_the_interpreter) {
  for (const MulCase& k : kMulCases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.x << " * " << k.y);
    ASSERT_EQ(multiply_native(k.x, k.y), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    gen_test::Regs native = gen_test::Regs::of(g_cpu);
    uint16_t a9 = dp_word(0, 0xA9), ab = dp_word(0, 0xAB);
    EXPECT_EQ(native.A, k.product);
    EXPECT_EQ(native.X, k.product);
    EXPECT_EQ(native.Y, k.y_after);
    EXPECT_EQ(native.S, 0x01FF);  // back at the JSL caller
    EXPECT_EQ(native.PB, 0x81);   // the RTL's bank byte is the caller's, restored by the JSL caller
    EXPECT_EQ(ab, 0);
    EXPECT_EQ(native.c, 1);
    EXPECT_EQ(native.m, 0);
    EXPECT_EQ(native.x, 0);

    ASSERT_EQ(multiply_interpreted(k.x, k.y), 0u);
    gen_test::Regs interp = gen_test::Regs::of(g_cpu);
    interp.PB = native.PB;  // the interpreter run leaves PB where its caller had it
    EXPECT_EQ(native, interp);
    EXPECT_EQ(a9, dp_word(0, 0xA9));
    EXPECT_EQ(ab, dp_word(0, 0xAB));
  }
}

TEST_F(bank81, multiply_charges_blocks_taken_branches_and_direct_page_penalties) {
  // 3 * 5: BMI taken, two passes both adding, one taken back branch:
  // 6 + (10+1) + 12 + (9+6+13+1) + (9+6+13) + 8 + 6 = 100 cycles.
  struct Case {
    uint8_t memsel;
    uint16_t d;
    uint64_t cycles, master;
  } cases[] = {
      {0, 0x0000, 100, 800},
      {1, 0x0000, 100, 600},  // bank $81 runs at fast-ROM speed
      {0, 0x0100, 100, 800},  // a page-aligned direct page costs nothing
      {0, 0x0101, 111, 888},  // eleven direct-page instructions
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    g_memsel = k.memsel;
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    snes_refresh_state_set(0, 0);  // no DRAM refresh falls into so short a run
    ASSERT_EQ(multiply_native(3, 5, k.d), 0u);
    EXPECT_EQ(g_cpu.A, 15);
    EXPECT_EQ(dp_word(k.d, 0xAB), 0);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    EXPECT_EQ(g_cpu.master_cycles, k.master);
  }
}

TEST_F(bank81, decimal_mode_additions_are_decimal) {
  // The routine never clears D. 6 * 3 adds 6, then 6 << 1 = $000C: a
  // decimal add gives $0018 where binary would give $0012.
  prepare(6, 3, 0);
  g_cpu.d_flag = 1;
  ASSERT_EQ(Race_81B664_M0X0(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.A, 0x0018);
  prepare(6, 3, 0);
  g_cpu.d_flag = 1;
  ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x81B664, 0x809000, 3, nullptr), 0u);
  EXPECT_EQ(g_cpu.A, 0x0018);
}

TEST_F(bank81, a_callee_state_without_a_variant_goes_to_the_interpreter) {
  // The multiply has no 8-bit-accumulator variant; make the guest callee a
  // bare RTS so the interpreted call is easy to see through.
  patch_rom(0x81B668, {0x60});
  prepare(3, 5, 0);
  set_mx(&g_cpu, 1, 0);
  uint64_t hits = interp_tier_hit_count();
  ASSERT_EQ(Race_81B664_M0X0(&g_cpu), 0u);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0u);
  EXPECT_EQ(g_cpu.A, 0xBEEF);  // nothing multiplied
  EXPECT_EQ(g_cpu.X, 3);
}

TEST_F(bank81, entered_by_dispatch_the_rtl_continues_at_the_popped_address) {
  prepare(3, 5, 0);
  g_cpu.host_return_valid = 0;  // no call frame: the dispatcher entered it
  ASSERT_EQ(Race_81B664_M0X0(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.A, 15);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.PB, 0x80);  // continued at $80:9004, the popped target
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank81, an_rtl_to_an_address_other_than_the_expected_one_is_followed_by_the_interpreter) {
  // A routine whose RTL finds the stack as at entry but a return address
  // that was rewritten after its prologue read it.
  struct Probe {
    static RecompSkip run(CpuState* c) {
      gen::Frame f;
      RecompSkip out;
      if (!gen::prologue(c, "probe", 0xB664, &f, &out)) return out;
      g_ram[0x01FE] = 0xC0;  // $80:C060 - 1: a bare RTL the interpreter returns from
      g_ram[0x01FD] = 0x5F;
      return gen::ret(c, 3, f, 0x81B667);
    }
  };
  prepare(3, 5, 0);
  uint64_t hits = interp_tier_hit_count();
  Probe::run(&g_cpu);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank81, alias_runs_the_variant_or_the_interpreter) {
  prepare(3, 5, 0);
  Race_81B664(&g_cpu);
  EXPECT_EQ(g_cpu.A, 15);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank81, a_deadline_inside_the_loop_yields_at_a_block_and_the_interpreter_finishes) {
  static const DispatchEntry kTable[] = {
      {0x81B664, {Race_81B664_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B668, {Race_81B668_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  cpu_select_program(kTable, 2, nullptr, 0);
  g_cpu.S = 0x01FF;
  g_cpu.DB = 0x00;
  g_cpu.D = 0;
  g_cpu.master_cycles = 0;
  uint64_t bounces = g_interp_bridge_bounces;
  interp_bridge_set_master_deadline(1000);
  interp_bridge_run_until_quiescent(&g_cpu, 0x80C000);
  interp_bridge_set_master_deadline(0);
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == 0x81B67C || resume == 0x81B680 || resume == 0x81B683) << std::hex << resume;
  EXPECT_EQ(g_recomp_stack_top, 0u);
  EXPECT_GT(g_interp_bridge_bounces, bounces);  // the native routine ran first
  EXPECT_NE(g_ram[0x1E00] | g_ram[0x1E01] << 8, 0xFFFF);  // not finished yet
  // The next slice starts at the resume PC; the return frames are still on
  // the guest stack, so the interpreter finishes the multiply and the caller.
  interp_bridge_run_until_quiescent(&g_cpu, resume);
  EXPECT_EQ(g_ram[0x1E00] | g_ram[0x1E01] << 8, 0xFFFF);
  EXPECT_EQ(g_cpu.S, 0x01FF);
}

// Seeded random factors, with D's low byte zero and non-zero: registers,
// the two work words and CPU cycles equal the interpreter's.
TEST_F(bank81, multiply_matches_the_interpreter_on_random_factors) {
  std::mt19937 rng(4101);
  for (int round = 0; round < 200; ++round) {
    const uint16_t x = uint16_t(rng() >> (rng() % 16)), y = uint16_t(rng() >> (rng() % 16));
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0x0000);
    SCOPED_TRACE(testing::Message() << std::hex << x << " * " << y << " D " << d);
    g_cpu.cycles = 0;
    ASSERT_EQ(multiply_native(x, y, d), 0u);
    gen_test::Regs native = gen_test::Regs::of(g_cpu);
    const uint64_t native_cycles = g_cpu.cycles;
    const uint16_t a9 = dp_word(d, 0xA9), ab = dp_word(d, 0xAB);
    EXPECT_EQ(native.A, uint16_t(x * y));
    g_cpu.cycles = 0;
    ASSERT_EQ(multiply_interpreted(x, y, d), 0u);
    gen_test::Regs interp = gen_test::Regs::of(g_cpu);
    interp.PB = native.PB;
    EXPECT_EQ(native, interp);
    EXPECT_EQ(native_cycles, g_cpu.cycles);
    EXPECT_EQ(a9, dp_word(d, 0xA9));
    EXPECT_EQ(ab, dp_word(d, 0xAB));
    if (HasFailure()) return;
  }
}
