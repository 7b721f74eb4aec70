// The variant selectors: the live M/X state picks the generated variant or
// hands the routine to the interpreter at its own PC; a non-zero result ends
// the process with the leak message.
#include <csignal>

#include "gen/gen_compare.h"
#include "hw/ppu.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

class selectors : public gen_test::Compare {};

struct SelectorCase {
  void (*selector)(CpuState*);
  uint32_t pc, site;
  uint8_t kind;
  const char* variants[4];  // the variant each state runs, null: the interpreter
};

// The routines with a cheap entry: the ring append, and the two long-call
// wrappers with their callees (a zero request byte and an empty table).
const SelectorCase kCases[] = {
    {bank_82_8000, 0x828000, 0x8182D6, 3, {"bank_82_8000_M0X0", "bank_82_8000_M0X1", nullptr, nullptr}},
    {bank_82_D353, 0x82D353, 0x80F100, 3, {nullptr, nullptr, "bank_82_D353_M1X0", nullptr}},
    {bank_82_D357, 0x82D357, 0x82F100, 2, {nullptr, nullptr, "bank_82_D357_M1X0", nullptr}},
    {bank_82_B8A7, 0x82B8A7, 0x80F100, 3, {nullptr, nullptr, "bank_82_B8A7_M1X0", nullptr}},
    {bank_82_B8AB, 0x82B8AB, 0x82F100, 2, {nullptr, nullptr, "bank_82_B8AB_M1X0", nullptr}},
};

}  // namespace

// Each state of each routine: the selector leaves the same registers and
// WRAM as the interpreter's run from the routine's PC, and only the states
// without a variant reach the guest code.
TEST_F(selectors, the_live_state_picks_the_variant_or_the_interpreter) {
  for (const SelectorCase& k : kCases) {
    for (int mx = 0; mx < 4; ++mx) {
      SCOPED_TRACE(testing::Message() << std::hex << k.pc << " state " << mx);
      const gen_test::Entry e{nullptr, k.pc, k.site, k.kind};
      auto prepare = [&] {
        std::memset(g_ram, 0, sizeof g_ram);
        reset_regs();
        g_cpu.DB = 0x80;
        g_cpu.A = 0x0214;
        set_mx(&g_cpu, mx >> 1, mx & 1);
        push_call(e);
        clear_clocks();
      };
      prepare();
      ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, k.pc, k.site, k.kind, nullptr), 0u);
      gen_test::Regs want = gen_test::Regs::of(g_cpu);
      const std::vector<uint8_t> want_ram(g_ram, g_ram + sizeof g_ram);

      prepare();
      k.selector(&g_cpu);
      EXPECT_EQ(g_recomp_stack_top, 0u);
      gen_test::Regs got = gen_test::Regs::of(g_cpu);
      got.PB = want.PB;  // the interpreter's run hands PB back to its caller
      EXPECT_EQ(got, want);
      EXPECT_TRUE(std::equal(want_ram.begin(), want_ram.end(), g_ram));

      // Which tier ran: with the guest routine cut down to its return, only
      // the interpreter sees the change (6 cycles for the return alone).
      uint8_t* first = &snes_->cart->rom[((k.pc >> 16) & 0x7F) * 0x8000 + ((k.pc & 0xFFFF) - 0x8000)];
      const uint8_t saved = *first;
      *first = k.kind == 3 ? 0x6B : 0x60;  // RTL / RTS
      prepare();
      k.selector(&g_cpu);
      *first = saved;
      EXPECT_EQ(g_cpu.cycles == 6, k.variants[mx] == nullptr) << g_cpu.cycles;
    }
  }
}

// A selector has no caller to pass a skip count to: any non-zero result
// ends the process with the label and the count as a signed number.
TEST(selectors_death, a_leaked_result_aborts_with_the_label) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(gen::alias_result(1, "bank_82_D353"), testing::KilledBySignal(SIGABRT),
              "\\[recomp\\] non-local-return SKIP_1 leaked past void alias bank_82_D353\n");
  EXPECT_EXIT(gen::alias_result(RECOMP_UNWIND, "Race_818A4A"), testing::KilledBySignal(SIGABRT),
              "\\[recomp\\] non-local-return SKIP_1073741824 leaked past void alias Race_818A4A\n");
}
