// The interpreter-tier calls seen from generated code: what each returns when
// its run is handed off to an outer scheduler run, when a bounced routine asks
// for more levels, when the run bails, and how an interrupt run ends. Guest
// programs are tests/fixtures/bridge_tier_programs.s; the generated routines
// are written here by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_sched.h"
#include "runtime/interp_tier.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

// ---- The tier calls under test, one shape ----------------------------------

typedef RecompSkip (*TierCall)(CpuState* c, uint32_t pc);
RecompSkip call_dispatch(CpuState* c, uint32_t pc) { return interp_tier_dispatch(c, pc); }
RecompSkip call_interrupt(CpuState* c, uint32_t pc) { return interp_tier_dispatch_interrupt(c, pc); }
RecompSkip call_balanced(CpuState* c, uint32_t pc) { return interp_tier_dispatch_balanced(c, pc, 0x009300, c->S, 0, 0); }
RecompSkip call_bank_miss(CpuState* c, uint32_t pc) { return interp_tier_dispatch_bank_miss(c, pc, c->S, 0); }

struct TierCase {
  const char* name;
  TierCall call;
};
const TierCase kTierCalls[] = {
    {"dispatch", call_dispatch},
    {"dispatch_interrupt", call_interrupt},
    {"dispatch_balanced", call_balanced},
    {"dispatch_bank_miss", call_bank_miss},
};

// ---- Hand-written generated routines ---------------------------------------

// $00:9300: calls the tier call under test on s_inner_pc, keeps its result and
// returns by RTL, unless the result is an unwind, which it passes upwards as
// every generated frame does.
TierCall s_tier;
uint32_t s_inner_pc;
RecompSkip s_tier_result;
int s_tier_calls;
RecompSkip gen_9300(CpuState* c) {
  static const char* kName = "bank_00_9300";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  uint16_t entry_s = c->S;
  s_tier_result = s_tier(c, s_inner_pc);
  s_tier_calls++;
  RecompStackPop();
  if (s_tier_result == RECOMP_UNWIND) return RECOMP_UNWIND;
  c->S = uint16_t(entry_s + 3);
  return 0;
}

// $00:9400: returns 2 (its caller pops its frame and returns 1): a return
// that leaves two levels at once.
RecompSkip gen_9400(CpuState* c) {
  static const char* kName = "bank_00_9400";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  (void)c;
  RecompStackPop();
  return 2;
}

const DispatchEntry kTable[] = {
    {0x009300, {gen_9300, gen_9300, gen_9300, gen_9300}, 0},
    {0x009400, {gen_9400, gen_9400, gen_9400, gen_9400}, 0},
};

class interp_bridge_tier : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    s_tier = nullptr;
    s_inner_pc = 0;
    s_tier_result = 0xFFFFFFFF;
    s_tier_calls = 0;
    snes = tessera_test::machine_with_fixture("bridge_tier_programs");
    ASSERT_NE(snes, nullptr);
    g_memsel = 0;
    snes_frame_counter = 0;
    std::memset(g_ram, 0, 0x100);
    g_cpu.emulation = 0;
    g_cpu.S = 0x01FF;
    cpu_select_program(kTable, 2, nullptr, 0);
  }
  void TearDown() override {
    snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    cpu_dispatch_reset_for_tests();
    unsetenv("TESSERA_INTERP_STEP_CAP");
  }
  // Records written since `from` with the given site.
  static std::vector<ResumeRecord> records(uint64_t from, int site) {
    std::vector<ResumeRecord> out;
    for (uint64_t n = from; n < interp_bridge_resume_total(); n++) {
      ResumeRecord r;
      if (interp_bridge_resume_get(n, &r) && r.site == site) out.push_back(r);
    }
    return out;
  }
  // Pushes a native-mode interrupt frame (PB, PC, P) returning to pc.
  static void push_interrupt_frame(uint32_t pc, uint8_t p) {
    const uint8_t bytes[4] = {uint8_t(pc >> 16), uint8_t(pc >> 8), uint8_t(pc), p};
    for (uint8_t b : bytes) {
      cpu_write8(&g_cpu, 0, g_cpu.S, b);
      g_cpu.S = uint16_t(g_cpu.S - 1);
    }
  }
  Snes* snes = nullptr;
};

}  // namespace

// ---- Nested hand-off --------------------------------------------------------

TEST_F(interp_bridge_tier, nested_run_at_the_yield_pc_with_the_flag_raised_hands_off_to_the_scheduler_run) {
  for (const TierCase& k : kTierCalls) {
    SCOPED_TRACE(k.name);
    std::memset(g_ram, 0, 0x100);
    g_cpu.S = 0x01FF;
    s_tier = k.call;
    s_tier_calls = 0;
    s_inner_pc = 0x008100;  // raises the flag, then jumps to the yield PC
    uint64_t from = interp_bridge_resume_total();
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008000, 0x008040, 0x0070, 1), 1u);
    // The nested run stopped at the yield PC without executing it and armed
    // an unwind owned by the scheduler run; every tier call reports it.
    EXPECT_EQ(s_tier_calls, 1);
    EXPECT_EQ(s_tier_result, RECOMP_UNWIND);
    std::vector<ResumeRecord> handoff = records(from, kResumeNestedHandoff);
    ASSERT_EQ(handoff.size(), 1u);
    EXPECT_EQ(handoff[0].kind, kResumeUnwindArm);
    EXPECT_EQ(handoff[0].prev_pc, 0u);
    EXPECT_EQ(handoff[0].new_pc, 0x008040u);
    EXPECT_EQ(handoff[0].depth, 2);
    EXPECT_EQ(handoff[0].sched_depth, 1);
    // The scheduler run consumed it at its bounce and went on at the yield
    // PC, where its own flag check ended the slice.
    std::vector<ResumeRecord> consumed = records(from, kResumeYieldUnwind);
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(consumed[0].kind, kResumeUnwindConsume);
    EXPECT_EQ(consumed[0].prev_pc, 0x008000u);
    EXPECT_EQ(consumed[0].new_pc, 0x008040u);
    ResumeRecord last;
    ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &last));
    EXPECT_EQ(last.site, kResumeYieldFlag);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008040u);
    EXPECT_EQ(g_ram[0x60], 0x00);  // the outer run never went on after its JSL
    EXPECT_EQ(g_ram[0x61], 0x00);  // nobody executed the yield PC
    EXPECT_EQ(s_lle_unwind_active, 0);
    EXPECT_EQ(interp_bridge_depth(), 0);
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
}

TEST_F(interp_bridge_tier, nested_run_without_the_flag_or_without_a_scheduler_run_interprets_the_yield_pc) {
  // The flag is down: the nested run executes the yield PC's code and returns.
  g_cpu.S = 0x01FF;
  s_tier = call_dispatch;
  s_inner_pc = 0x008180;
  uint64_t from = interp_bridge_resume_total();
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008000, 0x008040, 0x0070, 1), 1u);
  EXPECT_EQ(s_tier_result, 0u);
  EXPECT_EQ(g_ram[0x61], 0x66);
  EXPECT_EQ(g_ram[0x60], 0x55);  // the outer run went on after its JSL
  EXPECT_TRUE(records(from, kResumeNestedHandoff).empty());
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008040u);

  // The flag is up but the outer run is a plain run: no yield PC to hand to.
  std::memset(g_ram, 0, 0x100);
  g_cpu.S = 0x01FF;
  s_inner_pc = 0x008100;
  from = interp_bridge_resume_total();
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1u);
  EXPECT_EQ(s_tier_result, 0u);
  EXPECT_EQ(g_ram[0x61], 0x66);
  EXPECT_TRUE(records(from, kResumeNestedHandoff).empty());
  EXPECT_EQ(g_cpu.S, 0x0201);  // the outer run's final RTS left its frame
}

// ---- Skip counts passed outwards ---------------------------------------------

TEST_F(interp_bridge_tier, a_nested_run_passes_a_bounced_routines_skip_count_to_its_tier_call) {
  // Inside a bounce (bridge depth 2) the inner run ends with 2 + 2 and every
  // tier call turns that back into 2 for its generated caller.
  for (const TierCase& k : kTierCalls) {
    SCOPED_TRACE(k.name);
    std::memset(g_ram, 0, 0x100);
    g_cpu.S = 0x01FF;
    s_tier = k.call;
    s_inner_pc = 0x008200;
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1u);
    EXPECT_EQ(s_tier_result, 2u);
    EXPECT_EQ(g_ram[0x65], 0x00);  // the inner run did not go on after its JSL
    EXPECT_EQ(g_ram[0x60], 0x55);
    EXPECT_EQ(interp_bridge_depth(), 0);
  }
  // At depth 1 there is no generated caller to pass it to: the run is done.
  std::memset(g_ram, 0, 0x100);
  g_cpu.S = 0x01FF;
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008200), 1u);
  EXPECT_EQ(g_ram[0x65], 0x00);
}

TEST_F(interp_bridge_tier, a_multi_level_return_in_a_scheduler_run_is_a_contained_bail_with_a_bounded_message) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9; i++) {
    g_cpu.S = 0x01FF;
    uint64_t records_before = interp_bridge_resume_total();
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008400, 0x008040, 0x0070, 1), 0u);
    EXPECT_EQ(interp_bridge_resume_total(), records_before);  // no resume PC
    EXPECT_EQ(g_ram[0x66], 0x00);
    EXPECT_EQ(g_cpu.S, 0x01FC);  // registers written back as the routine left them
  }
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "[interp_bridge] yield-mode NLR exit (non-unwind) _air=2 target=$009400 frame=0 site=$008400 sp_pre=$01FC "
      "sp=$01FC s_enter=$01FF - contained bail\n";
  size_t count = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) count++;
  EXPECT_EQ(count, 8u) << err;  // the first 8 times only
  EXPECT_EQ(err.find("stale"), std::string::npos);
  EXPECT_EQ(interp_bridge_depth(), 0);
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);
}

// ---- Interrupt runs -------------------------------------------------------------

TEST_F(interp_bridge_tier, dispatch_interrupt_runs_the_handler_to_its_rti) {
  g_cpu.S = 0x01FF;
  g_cpu.m_flag = g_cpu.x_flag = 1;
  push_interrupt_frame(0x00ABCD, 0x30);
  ASSERT_EQ(g_cpu.S, 0x01FB);
  uint64_t hits = interp_tier_hit_count();
  EXPECT_EQ(interp_tier_dispatch_interrupt(&g_cpu, 0x008500), 0u);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  // The RTS of the handler's subroutine did not end the run; the RTI did.
  EXPECT_EQ(g_ram[0x62], 0xAB);
  EXPECT_EQ(g_ram[0x63], 0xAC);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(cpu_interrupt_context_active(), 0);
  EXPECT_EQ(interp_bridge_depth(), 0);
}

// ---- Bails and balanced returns -------------------------------------------------

TEST_F(interp_bridge_tier, balanced_and_bank_miss_abandon_a_bailed_run_and_restore_the_frame) {
  setenv("TESSERA_INTERP_STEP_CAP", "1000", 1);
  interp_bridge_reset_for_tests();
  struct Case {
    const char* name;
    int kind;  // -1 bank miss
    uint32_t abandon_site;
    uint8_t size;
  } cases[] = {
      {"balanced kind 0: the site", 0, 0x00A000, 3},
      {"balanced kind 1: the PC", 1, 0x008300, 2},
      {"bank miss: the site PC", -1, 0x008300, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recomp_stack_reset_for_tests();
    g_cpu.S = 0x01F0;
    CpuUnresolvedAbandonStats before = cpu_unresolved_abandon_stats();
    testing::internal::CaptureStderr();
    RecompSkip r = k.kind >= 0 ? interp_tier_dispatch_balanced(&g_cpu, 0x008300, 0x00A000, 0x01F0, k.size, k.kind)
                               : interp_tier_dispatch_bank_miss(&g_cpu, 0x008300, 0x01F0, k.size);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_cpu.S, uint16_t(0x01F0 + k.size));  // as if the frame had returned
    EXPECT_EQ(cpu_unresolved_abandon_stats().total_hits, before.total_hits + 1);
    char expect[64];
    std::snprintf(expect, sizeof expect, "[unresolved-abandon] first hit site=$%06X", k.abandon_site);
    EXPECT_NE(err.find(expect), std::string::npos) << err;
    EXPECT_NE(err.find("[interp_cap] entry=$008300"), std::string::npos);
  }
}

TEST_F(interp_bridge_tier, balanced_and_bank_miss_return_0_when_the_routine_returns_to_its_frame) {
  for (int bank_miss : {0, 1}) {
    SCOPED_TRACE(bank_miss);
    std::memset(g_ram, 0, 0x100);
    g_cpu.S = 0x01FF;
    // The generated caller pushed a 2-byte return address.
    cpu_write8(&g_cpu, 0, 0x01FF, 0x12);
    cpu_write8(&g_cpu, 0, 0x01FE, 0x34);
    g_cpu.S = 0x01FD;
    uint64_t abandons = cpu_unresolved_abandon_stats().total_hits;
    RecompSkip r = bank_miss ? interp_tier_dispatch_bank_miss(&g_cpu, 0x008600, 0x01FD, 2)
                             : interp_tier_dispatch_balanced(&g_cpu, 0x008600, 0x00A000, 0x01FD, 2, 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_ram[0x64], 0x12);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(cpu_unresolved_abandon_stats().total_hits, abandons);
  }
}
