// The interpreter bridge against the real machine and interpreter: guest
// programs assembled from tests/fixtures/bridge_programs.s, generated
// routines written here by hand the way the code generator writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_sync.h"
#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_diag.h"
#include "runtime/interp_sched.h"
#include "runtime/interp_tier.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

// ---- Hand-written generated routines -------------------------------------

int s_gen_calls[4];

// $00:9000: returns by RTL to its caller, leaving a value in A that tells
// which variant ran.
RecompSkip gen_9000(CpuState* c, int variant, const char* name) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  s_gen_calls[variant]++;
  c->S = uint16_t(c->S + 3);  // RTL to the expected address
  c->A = variant == 3 ? uint16_t((c->A & 0xFF00) | 0x11) : 0x2200;
  RecompStackPop();
  return 0;
}
RecompSkip gen_9000_m1x1(CpuState* c) { return gen_9000(c, 3, "bank_00_9000_M1X1"); }
RecompSkip gen_9000_m0x0(CpuState* c) { return gen_9000(c, 0, "bank_00_9000_M0X0"); }

// The return decisions of a generated RTL/RTS, in the generator's order.
RecompSkip return_exit(CpuState* c, int R, uint16_t E, uint8_t K, uint32_t X, uint32_t own) {
  uint16_t S0 = c->S;
  uint8_t lo = cpu_read8(c, 0, uint16_t(++c->S));
  uint8_t hi = cpu_read8(c, 0, uint16_t(++c->S));
  uint8_t bank = R == 3 ? cpu_read8(c, 0, uint16_t(++c->S)) : c->PB;
  uint16_t S1 = c->S;
  uint32_t T = uint32_t(bank) << 16 | uint16_t((hi << 8 | lo) + 1);
  auto rewritten = [&] {
    RecompStackPop();
    return interp_tier_dispatch_rewritten_return(c, T, own);
  };
  auto dispatch = [&] {
    RecompStackPop();
    return cpu_dispatch_pc_from(c, T, uint16_t(E + R), own);
  };
  if (K == R && S0 == E && T != X && !cpu_dispatch_has_entry(c, T)) return rewritten();
  if (K == R && S0 == E && T == X) {
    RecompStackPop();
    return 0;
  }
  if (S0 == E) return dispatch();
  int k = cpu_resolve_ancestor_skip(S0);
  if (k >= 0) {
    RecompStackPop();
    return RecompSkip(k);
  }
  if (K == R && T == X && int16_t(S0 - E) >= 0) {
    RecompStackPop();
    return 0;
  }
  if (interp_bridge_return_targets_owner(S0, S1)) {
    RecompStackPopYield();
    return interp_bridge_lle_yield_unwind(c, T);
  }
  if (uint16_t(S0 - E) != 0x8000 && interp_bridge_has_direct_paired_bounce()) return rewritten();
  if (int16_t(E - S0) <= 0) return dispatch();
  if (int16_t(S1 - E) > 0) return rewritten();
  if (cpu_dispatch_has_entry(c, T)) return dispatch();
  RecompStackPop();
  return interp_tier_dispatch_popped_return(c, T, own, uint16_t(E + R));
}

// $00:9100: PLA PLA PLA RTL, which drops its own return address and returns
// to its caller's caller.
RecompSkip gen_9100(CpuState* c) {
  static const char* kName = "bank_00_9100_M1X1";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  if (interp_bridge_lle_master_deadline_reached(c)) {
    RecompStackPopYield();
    return interp_bridge_lle_yield_unwind(c, uint32_t(c->PB) << 16 | 0x9100);
  }
  uint16_t E = c->S;
  uint8_t K = c->host_return_valid;
  if (cpu_take_tailcall_return_context(&E, &K)) c->host_return_valid = K;
  uint32_t X = 0xFFFFFFFF;
  if (K == 2 || K == 3) {
    uint8_t lo = cpu_read8(c, 0, uint16_t(E + 1)), hi = cpu_read8(c, 0, uint16_t(E + 2));
    uint8_t bank = K == 3 ? cpu_read8(c, 0, uint16_t(E + 3)) : c->PB;
    X = uint32_t(bank) << 16 | uint16_t((hi << 8 | lo) + 1);
  }
  if (g_recomp_stack_top > 0) g_cpu_entry_s[g_recomp_stack_top - 1] = E;
  for (int i = 0; i < 3; i++) {
    c->S = uint16_t(c->S + 1);
    c->A = uint16_t((c->A & 0xFF00) | cpu_read8(c, 0, c->S));
  }
  return return_exit(c, 3, E, K, X, 0x009103);
}

// $00:9200: a long loop of 6-cycle blocks, each polling the deadline.
int s_blocks_9200;
RecompSkip gen_9200(CpuState* c) {
  static const char* kName = "bank_00_9200_M1X1";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  for (int i = 0; i < 100000; i++) {
    if (interp_bridge_lle_master_deadline_reached(c)) {
      RecompStackPopYield();
      return interp_bridge_lle_yield_unwind(c, uint32_t(c->PB) << 16 | 0x9200);
    }
    c->insn_master_cycles = c->master_cycles;
    c->cycles += 6;
    c->master_cycles += 48;
    s_blocks_9200++;
  }
  RecompStackPop();
  return 0;
}

const DispatchEntry kTable[] = {
    {0x009000, {gen_9000_m0x0, nullptr, nullptr, gen_9000_m1x1}, 0},
    {0x009100, {nullptr, nullptr, nullptr, gen_9100}, 0},
    {0x009200, {nullptr, nullptr, nullptr, gen_9200}, 0},
};

// ---- The machine -----------------------------------------------------------

class interp_bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    std::memset(s_gen_calls, 0, sizeof s_gen_calls);
    s_blocks_9200 = 0;
    snes = tessera_test::machine_with_fixture("bridge_programs");
    ASSERT_NE(snes, nullptr);
    snes_set_raster_irq_beam_enabled(1);
    g_memsel = 0;
    snes_frame_counter = 0;
    // Native mode, 8-bit registers, interrupts off.
    g_cpu.emulation = 0;
    g_cpu.S = 0x01FF;
    cpu_select_program(kTable, 3, nullptr, 0);
  }
  void TearDown() override {
    snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    cpu_dispatch_reset_for_tests();
    unsetenv("TESSERA_INTERP_STEP_CAP");
  }
  // Last resume record.
  ResumeRecord last_resume() {
    ResumeRecord r{};
    interp_bridge_resume_get(interp_bridge_resume_total() - 1, &r);
    return r;
  }
  Snes* snes = nullptr;
};

std::vector<std::pair<uint32_t, uint64_t>> s_pc_trace;
void record_pc(uint32_t pc, uint8_t, uint8_t) { s_pc_trace.push_back({pc, g_cpu.master_cycles}); }

std::string read_stream(void (*fn)(FILE*)) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

}  // namespace

// ---- Core loop -------------------------------------------------------------

TEST_F(interp_bridge, jsl_bounces_into_the_variant_for_the_live_flags_and_continues) {
  struct Case {
    uint8_t m, x;
    int variant;
    uint8_t lo, hi;
  } cases[] = {{1, 1, 3, 0x11, 0x00}, {0, 0, 0, 0x00, 0x22}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.variant);
    std::memset(s_gen_calls, 0, sizeof s_gen_calls);
    g_ram[0x100] = g_ram[0x101] = 0;
    g_cpu.m_flag = k.m;
    g_cpu.x_flag = k.x;
    g_cpu.S = 0x01FF;
    uint64_t bounces = g_interp_bridge_bounces;
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1u);
    EXPECT_EQ(s_gen_calls[k.variant], 1);
    EXPECT_EQ(g_interp_bridge_bounces, bounces + 1);
    EXPECT_EQ(g_ram[0x100], k.lo);  // the STA after the JSL ran with the routine's A
    EXPECT_EQ(g_ram[0x101], k.hi);
    EXPECT_EQ(g_cpu.S, 0x0201);  // the final RTS left the run's frame
  }
  // The bounce was recorded as an aot_call edge from the JSL.
  bool seen = false;
  for (uint64_t n = 0; n < interp_bridge_edge_total(); n++) {
    InterpEdge e;
    if (interp_bridge_edge_get(n, &e) && e.kind == 7 && e.from == 0x008000 && e.to == 0x009000) seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(interp_bridge, master_clock_is_charged_per_access_region) {
  s_pc_trace.clear();
  g_interp_bridge_pc_hook = record_pc;
  g_cpu.S = 0x01FF;
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008100), 1u);
  ASSERT_GE(s_pc_trace.size(), 3u);
  // LDA long from WRAM: five 8-clock accesses; from $4000: four ROM fetches
  // and one 12-clock access; no internal cycles in either.
  EXPECT_EQ(s_pc_trace[1].second - s_pc_trace[0].second, 40u);
  EXPECT_EQ(s_pc_trace[2].second - s_pc_trace[1].second, 44u);
  // Fast ROM: with MEMSEL set the fetches from $80:8110 cost 6 each.
  s_pc_trace.clear();
  g_memsel = 1;
  g_cpu.S = 0x01FF;
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0x808110), 1u);
  ASSERT_GE(s_pc_trace.size(), 2u);
  EXPECT_EQ(s_pc_trace[1].second - s_pc_trace[0].second, 4 * 6 + 8u);
  g_interp_bridge_pc_hook = nullptr;
}

TEST_F(interp_bridge, a_frozen_wait_ends_a_quiescent_run_and_a_write_prevents_it) {
  g_cpu.S = 0x01FF;
  interp_bridge_run_until_quiescent(&g_cpu, 0x008200);
  ResumeRecord r = last_resume();
  EXPECT_EQ(r.site, kResumeQuiescent);
  EXPECT_TRUE(r.new_pc == 0x008200 || r.new_pc == 0x008204);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  // The third sighting ends it: two passes of the two-instruction loop.
  EXPECT_LE(g_interp_bridge_steps, 6u);

  // With a store in the loop the state never repeats; only the deadline ends it.
  uint64_t start = g_cpu.master_cycles;
  interp_bridge_set_master_deadline(start + 20000);
  interp_bridge_run_until_quiescent(&g_cpu, 0x008210);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(last_resume().site, kResumeDeadline);
  EXPECT_GE(g_cpu.master_cycles, start + 20000);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
}

// The write count can move back (a load of saved bridge state, say). A
// hook in the writing wait puts it back to one value on every pass, so the
// passes repeat themselves exactly, and the run ends as frozen at the branch
// of the third pass, eight steps in. With the hook before the store the
// count steps back once and then stays; with the hook before the load it
// goes up and down on every pass.
namespace {
uint64_t s_rewound_epoch;
void rewind_write_epoch(CpuState*, uint32_t) { g_interp_bridge_write_epoch = s_rewound_epoch; }
}  // namespace

TEST_F(interp_bridge, a_write_count_moved_back_still_lets_a_repeating_wait_freeze) {
  const struct {
    uint32_t hook_pc, end_pc;
    uint64_t steps;
  } cases[] = {{0x008210, 0x008218, 8}, {0x008214, 0x008218, 8}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.hook_pc);
    g_cpu.S = 0x01FF;
    s_rewound_epoch = g_interp_bridge_write_epoch + 1000;
    g_interp_bridge_write_epoch = s_rewound_epoch + 500;
    ASSERT_EQ(interp_bridge_add_pre_opcode_hook(k.hook_pc, rewind_write_epoch), 1);
    const uint64_t steps = g_interp_bridge_steps;
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 20000);
    interp_bridge_run_until_quiescent(&g_cpu, 0x008210);
    interp_bridge_set_master_deadline(0);
    interp_bridge_set_pre_opcode_hook(k.hook_pc, nullptr);
    const ResumeRecord r = last_resume();
    EXPECT_EQ(r.site, kResumeQuiescent);
    EXPECT_EQ(r.new_pc, k.end_pc);
    EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
    EXPECT_EQ(g_interp_bridge_steps - steps, k.steps);
  }
}

TEST_F(interp_bridge, the_step_cap_bails_with_its_report) {
  setenv("TESSERA_INTERP_STEP_CAP", "5000", 1);
  interp_bridge_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008300), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_cap] entry=$008300 last=$008300 op=$80 m=1 x=1 db=$00 sp=$01FF a=$0000 flag=$00\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[interp_cap] head: $008300/80 $008300/80"), std::string::npos);
  EXPECT_NE(err.find("[interp_cap] edges: $000000>$008300(entry x1) $008300>$008300(branch x4999)\n"),
            std::string::npos);
  EXPECT_NE(err.find("[diag] PC=$008300 op=$80 m=1 x=1 db=$00 a=$0000 x16=$0000 y16=$0000 sp=$01FF\n"),
            std::string::npos);
  EXPECT_EQ(last_resume().site, kResumeStepCap);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008300u);
}

// ---- Unwinds ---------------------------------------------------------------

TEST_F(interp_bridge, a_return_past_the_bounce_unwinds_and_interpretation_resumes_there) {
  for (bool quiescent : {true, false}) {
    SCOPED_TRACE(quiescent);
    g_ram[0x30] = g_ram[0x31] = 0;
    g_cpu.S = 0x01FF;
    uint64_t before = interp_bridge_resume_total();
    const uint32_t resume = quiescent ? 0x008404 : 0x008424;  // after main's JSL
    if (quiescent)
      interp_bridge_run_until_quiescent(&g_cpu, 0x008400);
    else
      EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008420), 1u);
    EXPECT_EQ(g_ram[0x30], 0x77);  // main went on after its JSL
    EXPECT_EQ(g_ram[0x31], 0x00);  // the middle routine never resumed
    EXPECT_EQ(g_cpu.S, quiescent ? 0x01FF : 0x0201);
    // Armed by the generated return, consumed by the bounce at $00:8410.
    bool armed = false, consumed = false;
    for (uint64_t n = before; n < interp_bridge_resume_total(); n++) {
      ResumeRecord r;
      ASSERT_TRUE(interp_bridge_resume_get(n, &r));
      if (r.site == kResumeYieldPrimitive && r.kind == kResumeUnwindArm && r.new_pc == resume) armed = true;
      if (r.site == kResumeYieldUnwind && r.kind == kResumeUnwindConsume && r.prev_pc == 0x008410 &&
          r.new_pc == resume)
        consumed = armed;
    }
    EXPECT_TRUE(consumed);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(interp_bridge_depth(), 0);
  }
}

TEST_F(interp_bridge, rewritten_return_in_a_direct_bounce_unwinds_without_interpreting) {
  // As seen from inside a bounce owned by a run at depth 1.
  struct Probe {
    static RecompSkip run(CpuState* c) {
      RecompStackPush("probe");
      RecompStackPop();
      uint64_t steps = g_interp_bridge_steps;
      RecompSkip r = interp_tier_dispatch_rewritten_return(c, 0x008300, 0x009003);
      EXPECT_EQ(g_interp_bridge_steps, steps);
      c->S = uint16_t(c->S + 3);
      return r;
    }
  };
  static const DispatchEntry kProbe[] = {{0x009000, {nullptr, nullptr, nullptr, Probe::run}, 0}};
  cpu_select_program(kProbe, 1, nullptr, 0);
  g_cpu.S = 0x01FF;
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000);
  interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  interp_bridge_set_master_deadline(0);
  // The unwind PC is the return PC: the run resumed at the spin loop.
  ResumeRecord r;
  bool consumed = false;
  for (uint64_t n = 0; n < interp_bridge_resume_total(); n++)
    if (interp_bridge_resume_get(n, &r) && r.site == kResumeYieldUnwind && r.new_pc == 0x008300) consumed = true;
  EXPECT_TRUE(consumed);
}

// ---- Scheduler -------------------------------------------------------------

TEST_F(interp_bridge, deadline_polled_inside_a_bounce_ends_the_slice_with_the_resume_pc) {
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0);  // no deadline
  g_cpu.master_cycles = 5000;
  interp_bridge_set_master_deadline(1000);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0);  // past it, but no bounce
  g_cpu.master_cycles = 0;
  interp_bridge_set_master_deadline(1000);
  g_cpu.S = 0x01FF;
  interp_bridge_run_until_quiescent(&g_cpu, 0x008500);
  interp_bridge_set_master_deadline(0);
  EXPECT_GT(s_blocks_9200, 10);
  EXPECT_GE(g_cpu.master_cycles, 1000u);
  EXPECT_LT(g_cpu.master_cycles, 1200u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009200u);
  EXPECT_EQ(last_resume().site, kResumeDeadlineUnwind);
  EXPECT_EQ(g_cpu.S, 0x01FC);  // the routine's return address stays for the next slice
  // The unwind was consumed: a later yield starts clean.
  testing::internal::CaptureStderr();
  interp_bridge_run_until_quiescent(&g_cpu, 0x008200);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("stale"), std::string::npos);
}

TEST_F(interp_bridge, resume_ring_accessors_and_dump) {
  interp_bridge_set_lle_resume_pc(0x008000);
  interp_bridge_set_lle_resume_pc(0x008100);
  interp_bridge_set_lle_resume_pc(0xC08200);
  std::string out = read_stream([](FILE* f) { interp_bridge_dump_resume_ring(2, f); });
  EXPECT_EQ(out,
            "[interp_resume] last 2 resume-PC writes (of 3 total):\n"
            "  f0      external        set            $008000 -> $008100 sp=0000 depth=0 sched=0\n"
            "  f0      external        set            $008100 -> $C08200 sp=0000 depth=0 sched=0\n");
  for (int i = 3; i < 1500; i++) interp_bridge_set_lle_resume_pc(uint32_t(i));
  ResumeRecord r;
  EXPECT_EQ(interp_bridge_resume_get(0, &r), 0);
  EXPECT_EQ(interp_bridge_resume_get(475, &r), 0);
  EXPECT_EQ(interp_bridge_resume_get(476, &r), 1);
  EXPECT_EQ(r.new_pc, 476u);
  EXPECT_EQ(interp_bridge_resume_get(1500, &r), 0);
  EXPECT_EQ(interp_bridge_resume_get(1499, nullptr), 0);
  EXPECT_STREQ(interp_bridge_resume_site_name(15), "rollback");
  EXPECT_STREQ(interp_bridge_resume_site_name(16), "?");
  EXPECT_STREQ(interp_bridge_resume_kind_name(2), "unwind_consume");
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-7), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(9), 1);
}

TEST_F(interp_bridge, rollback_block_layout_and_round_trip) {
  EXPECT_EQ(interp_bridge_rb_state_size(), 584u);
  interp_bridge_set_lle_resume_pc(0x00ABCD);
  interp_bridge_set_master_deadline(0x1122334455ull);
  g_cpu.S = 0x01FF;
  interp_bridge_run(&g_cpu, 0x008620 + 4);  // a few reads of changing sources fill the cache
  InterpBridgeRbState block;
  std::memset(&block, 0xEE, sizeof block);
  interp_bridge_rb_state_save(&block);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&block);
  EXPECT_EQ(std::memcmp(raw, "SRBI\0\0\0\0", 8), 0);
  uint32_t pc;
  uint64_t deadline;
  std::memcpy(&pc, raw + 56, 4);
  std::memcpy(&deadline, raw + 64, 8);
  EXPECT_EQ(pc, 0x00ABCDu);
  EXPECT_EQ(deadline, 0x1122334455ull);
  uint64_t total = interp_bridge_resume_total();
  interp_bridge_rb_state_load(&block);
  EXPECT_EQ(interp_bridge_resume_total(), total);  // same resume PC: no record
  InterpBridgeRbState again;
  interp_bridge_rb_state_save(&again);
  EXPECT_EQ(std::memcmp(&block, &again, sizeof block), 0);
  // Another resume PC in the block adds one "rollback" record.
  interp_bridge_set_lle_resume_pc(0x001234);
  interp_bridge_rb_state_load(&block);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00ABCDu);
  EXPECT_EQ(last_resume().site, kResumeRollback);
  EXPECT_EQ(last_resume().kind, kResumeRestore);
  // A wrong magic changes nothing.
  std::memcpy(block.magic, "XRBI", 4);
  interp_bridge_set_master_deadline(0);
  interp_bridge_rb_state_load(&block);
  uint64_t after = 0;
  interp_bridge_rb_state_save(&again);
  std::memcpy(&after, reinterpret_cast<uint8_t*>(&again) + 64, 8);
  EXPECT_EQ(after, 0u);
}

// ---- Sound CPU catch-up ------------------------------------------------------

// Before the port schedule's timeline exists the sound CPU is run from the
// accrual. Guest time reaches it in pieces of any size (the flush threshold,
// single instructions, one batch at a port access); the cycles it gets and the
// remainder it keeps must not depend on the pieces. Half a frame of master
// clocks is exactly 8,544 APU cycles (a whole frame at once would meet the
// catch-up's 10,000-cycle clamp).
TEST_F(interp_bridge, apu_catch_up_is_exact_whatever_the_split) {
  struct Case {
    const char* name;
    uint64_t total, piece;
  };
  const Case cases[] = {
      {"half a frame at once", 178684, 178684}, {"half a frame by the flush threshold", 178684, 1024},
      {"half a frame by single instructions", 178684, 6}, {"half a frame by an odd piece", 178684, 4093},
      {"a remainder at once", 100003, 100003}, {"a remainder by pieces", 100003, 777},
  };
  g_interp_apu_driving = 1;  // as in a run: no wall-clock pacing added
  uint64_t first_cycles = 0;
  double first_accrual = -1;
  for (const Case& k : cases) {
    snes->apu_accrual = 0;
    const uint64_t c0 = snes->apu->apu_cycles;
    for (uint64_t left = k.total; left;) {
      uint64_t n = left < k.piece ? left : k.piece;
      s_apu_pending_master = n;
      bridge_apu_flush(&g_cpu);
      left -= n;
    }
    rtl_apu_catch_up_pending();  // the look that takes what the flushes kept
    const uint64_t ran = snes->apu->apu_cycles - c0;
    if (k.total == 178684) {
      EXPECT_EQ(ran, 8544u) << k.name;
      EXPECT_EQ(snes->apu_accrual, 0.0) << k.name;
    } else if (first_accrual < 0) {
      first_cycles = ran;
      first_accrual = snes->apu_accrual;
      EXPECT_EQ(ran, 100003u * 17088 / 357368) << k.name;
    } else {
      EXPECT_EQ(ran, first_cycles) << k.name;
      EXPECT_EQ(snes->apu_accrual, first_accrual) << k.name;  // the same bits
    }
  }
  g_interp_apu_driving = 0;
}

// Time a flush point kept, followed by a batch near the catch-up's
// 10,000-cycle clamp (the skip to a V-IRQ hands time over in such slices):
// together they would pass the clamp, one after the other they do not.
TEST_F(interp_bridge, time_kept_at_a_flush_point_is_not_clamped_with_a_large_batch_after_it) {
  g_interp_apu_driving = 1;
  snes->apu_accrual = 0;
  const uint64_t c0 = snes->apu->apu_cycles;
  s_apu_pending_master = 60000;  // kept: below the bounded amount
  bridge_apu_flush(&g_cpu);
  s_apu_pending_master = 188220;  // 9,000 cycles
  bridge_apu_flush(&g_cpu);
  rtl_apu_catch_up_pending();
  EXPECT_EQ(snes->apu->apu_cycles - c0, (60000u + 188220u) * 2136 / 44671);
  g_interp_apu_driving = 0;
}

// A game that has not written a sound port yet: the sound CPU runs only the
// guest time the interpreter hands over. The interpreter may keep that time
// across the ends of its runs, so whatever looks at the sound unit from
// outside the bridge must first find it run exactly the time booked so far:
// a port read by generated code, a DMA from the ports, a machine save, an
// upload of a sound program. Each look comes after several short runs (each
// end a flush point) inside one frame, on the fast and on the reference path.
namespace {
uint64_t apu_cycles_for_master(uint64_t master) { return master * 2136 / 44671; }  // 17088 / 357368

void save_state_look(Snes* s) {
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
}

// An empty upload stream (its terminator only): the upload itself runs no
// sound cycles.
void upload_look(Snes*) {
  const uint16_t d = g_cpu.D;
  g_cpu.D = 0x0040;
  g_ram[0x40] = 0x00;
  g_ram[0x41] = 0x30;
  g_ram[0x42] = 0x7E;
  std::memset(g_ram + 0x3000, 0, 4);
  EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  g_cpu.D = d;
}
}  // namespace

TEST_F(interp_bridge, a_look_from_outside_the_bridge_finds_the_sound_cpu_run_to_the_booked_time) {
  struct Look {
    const char* name;
    void (*look)(Snes*);
  };
  const Look looks[] = {
      {"a port read by generated code", [](Snes*) { (void)ReadReg(0x2141); }},
      {"a DMA from the ports", [](Snes*) {
         WriteReg(0x4300, 0x80);  // B bus to A bus, one register
         WriteReg(0x4301, 0x40);
         WriteReg(0x4302, 0x00);
         WriteReg(0x4303, 0x20);
         WriteReg(0x4304, 0x7E);
         WriteReg(0x4305, 4);
         WriteReg(0x4306, 0);
         WriteReg(0x420B, 0x01);
       }},
      {"a machine save", save_state_look},
      {"a sound program upload by generated code", upload_look},
  };
  g_ram[0x20] = 0;
  rtl_apu_frame_timeline_begin();
  ASSERT_FALSE(snes->apu->anchor_valid) << "no port was written";
  for (bool reference : {false, true}) {
    g_interp_bridge_reference_path = reference;
    for (const Look& k : looks) {
      const std::string name = std::string(k.name) + (reference ? " (reference path)" : "");
      rtl_apu_catch_up_pending();
      snes->apu_accrual = 0;
      const uint64_t c0 = snes->apu->apu_cycles;
      const uint64_t m0 = g_cpu.master_cycles;
      const uint64_t p0 = interp_bridge_apu_pending_master();
      for (int run = 0; run < 6; run++) {  // 6 x 5,000 clocks: below the bounded amount
        interp_bridge_set_master_deadline(g_cpu.master_cycles + 5000);
        interp_bridge_run_until_quiescent(&g_cpu, 0x008210);  // a wait that writes: ended by the deadline
      }
      interp_bridge_set_master_deadline(0);
      const uint64_t booked = g_cpu.master_cycles - m0 + p0 - interp_bridge_apu_pending_master();
      ASSERT_GT(booked, 25000u) << name;
      const uint64_t before = snes->apu->apu_cycles;
      k.look(snes);
      EXPECT_EQ(snes->apu->apu_cycles - c0, apu_cycles_for_master(booked)) << name;
      if (reference) {
        EXPECT_EQ(before, snes->apu->apu_cycles) << name << ": the reference path catches up at once";
      }
    }
  }
  g_interp_bridge_reference_path = false;
  rtl_apu_time_line_reset(g_cpu.master_cycles);
}

// An SA-1 game's sound CPU goes onto the port schedule's timeline when the
// frame time line opens. Time a flush point kept before that is still run
// from the accrual, as a catch-up at that flush point would have run it; only
// what came after follows the timeline (which, with no port written, runs
// nothing).
TEST_F(interp_bridge, time_kept_before_an_sa1_games_timeline_opens_runs_as_at_its_flush_point) {
  snes_free(snes);
  snes = tessera_test::machine_with_fixture("coproc_sa1_e2e");
  ASSERT_NE(snes, nullptr);
  ASSERT_EQ(snes->cart->type, kCartSa1);
  rtl_apu_time_line_reset(g_cpu.master_cycles);  // no frame time line yet
  g_interp_apu_driving = 1;
  snes->apu_accrual = 0;
  const uint64_t c0 = snes->apu->apu_cycles;
  s_apu_pending_master = 30000;
  bridge_apu_flush(&g_cpu);
  rtl_apu_frame_timeline_begin();
  s_apu_pending_master = 2000;
  bridge_apu_flush(&g_cpu);
  rtl_apu_catch_up_pending();
  EXPECT_EQ(snes->apu->apu_cycles - c0, apu_cycles_for_master(30000));
  g_interp_apu_driving = 0;
  rtl_apu_time_line_reset(g_cpu.master_cycles);
}

// ---- The game's wait loops --------------------------------------------------

namespace {
void virq_at(Snes* s, int enabled, uint16_t line) {
  snes_writeReg(s, 0x4209, uint8_t(line));
  snes_writeReg(s, 0x420A, uint8_t(line >> 8));
  snes_writeReg(s, 0x4200, enabled ? 0x20 : 0x00);
}
}  // namespace

TEST_F(interp_bridge, d9_wait_runs_natively_until_timeup_or_a_change) {
  virq_at(snes, 1, 216);
  ASSERT_EQ(snes->vtime, 216);
  ASSERT_TRUE(snes->virq_enable);
  g_cpu.i_flag = 0;
  g_cpu.D = 0;
  g_ram[0xD9] = 0;
  uint64_t steps = g_interp_bridge_steps;
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  EXPECT_EQ(last_resume().site, kResumeD9Irq);
  EXPECT_EQ(snes->v, 216);
  EXPECT_TRUE(snes->timeup);
  EXPECT_EQ(g_interp_bridge_steps, steps);  // nothing was interpreted
  // Every LDA and taken BEQ charged 18 clocks.
  EXPECT_EQ(g_cpu.master_cycles % 18, 0u);
  EXPECT_EQ(g_cpu.cycles * 6, g_cpu.master_cycles);

  // With $00D9 set the loop is left at $C0:84B6.
  snes->timeup = 0;
  g_ram[0xD9] = 1;
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  EXPECT_EQ(last_resume().site, kResumeQuiescent);
  EXPECT_EQ(last_resume().new_pc, 0xC084B6u);
}

// With a deadline the run's steps go in stretches; a stretch that comes to
// the wait (here from a few steps before it) hands it to the native loop.
TEST_F(interp_bridge, d9_wait_met_in_a_stretch_runs_natively) {
  virq_at(snes, 1, 216);
  g_cpu.i_flag = 0;
  g_cpu.D = 0;
  g_ram[0xD9] = 0;
  snes_sync_master_clock(snes, g_cpu.master_cycles);
  ASSERT_EQ(snes->master_clock, g_cpu.master_cycles);
  const uint64_t steps = g_interp_bridge_steps;
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 2 * kSnesMasterPerFrame);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084A0);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(last_resume().site, kResumeD9Irq);
  EXPECT_EQ(snes->v, 216);
  EXPECT_TRUE(snes->timeup);
  EXPECT_EQ(g_interp_bridge_steps, steps + 3);  // the lead-in only
}

TEST_F(interp_bridge, d9_wait_without_vtime_irq_is_interpreted) {
  virq_at(snes, 0, 216);
  g_cpu.i_flag = 0;
  g_ram[0xD9] = 0;
  interp_bridge_set_master_deadline(20000);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(last_resume().site, kResumeDeadline);
  EXPECT_GT(g_interp_bridge_steps, 100u);
}

TEST_F(interp_bridge, d9_wait_that_can_never_end_falls_back_to_the_interpreter) {
  // Raster IRQs not tracked on the beam: TIMEUP never comes, no deadline.
  setenv("TESSERA_INTERP_STEP_CAP", "3000", 1);
  interp_bridge_reset_for_tests();
  snes_set_raster_irq_beam_enabled(0);
  virq_at(snes, 1, 216);
  g_cpu.i_flag = 0;
  g_ram[0xD9] = 0;
  testing::internal::CaptureStderr();
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  std::string err = testing::internal::GetCapturedStderr();
  snes_set_raster_irq_beam_enabled(1);
  EXPECT_NE(err.find("[interp_bridge] $D9 wait at $C0:84B2 spun 65536 times with no deadline"), std::string::npos)
      << err;
  EXPECT_EQ(last_resume().site, kResumeStepCap);  // the interpreter's own limit ended it
}

TEST_F(interp_bridge, vblank_wait_fast_forwards_to_the_target) {
  snes_frame_counter = 11;
  g_cpu.i_flag = 0;
  struct Case {
    int virq;
    uint16_t vtime;
    uint64_t first_lda_master;
  } cases[] = {
      {0, 0x1FF, 306920},  // first whole 42-clock period at or after line 225 dot 0
      {1, 150, 204566},    // last whole period before line 150
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.vtime);
    snes_reset(snes, 0);
    snes->master_clock = 0;
    virq_at(snes, k.virq, k.vtime);
    g_cpu.master_cycles = 100 * 1364;
    snes_sync_master_clock(snes, g_cpu.master_cycles);
    ASSERT_EQ(snes->v, 100);
    s_pc_trace.clear();
    g_interp_bridge_pc_hook = record_pc;
    interp_bridge_run_until_quiescent(&g_cpu, 0xC2DB39);
    g_interp_bridge_pc_hook = nullptr;
    ASSERT_FALSE(s_pc_trace.empty());
    EXPECT_EQ(s_pc_trace[0].first, 0xC2DB39u);
    EXPECT_EQ(s_pc_trace[0].second, k.first_lda_master);
  }
}

TEST_F(interp_bridge, poll_gate_and_joypad_wait_yield_in_scheduler_runs) {
  g_ram[0x40] = 0;
  struct Case {
    uint32_t pc;
    uint8_t site;
    uint32_t resume;
  } cases[] = {{0x008600, kResumeJoypadWait, 0x008600}, {0x008620, kResumeStablePoll, 0x008620}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pc);
    g_cpu.S = 0x01FF;
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, k.pc, 0x008700, 0x0040, 1), 1u);
    EXPECT_EQ(last_resume().site, k.site);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), k.resume);
  }
  // The yield flag at the yield PC.
  g_ram[0x40] = 5;
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008640, 0x008640, 0x0040, 5), 1u);
  EXPECT_EQ(last_resume().site, kResumeYieldFlag);
}

// ---- Diagnostics -------------------------------------------------------------

TEST_F(interp_bridge, a_loop_makes_one_branch_edge_with_a_count) {
  g_cpu.x_flag = 0;
  g_cpu.S = 0x01FF;
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008700), 1u);
  InterpEdge e{};
  bool found = false;
  for (uint64_t n = 0; n < interp_bridge_edge_total(); n++)
    if (interp_bridge_edge_get(n, &e) && e.kind == 1 && e.from == 0x008704) {
      found = true;
      break;
    }
  ASSERT_TRUE(found);
  EXPECT_EQ(e.to, 0x008703u);
  EXPECT_EQ(e.count, 999u);
  EXPECT_EQ(e.op, 0xD0);
  std::string out = read_stream([](FILE* f) { interp_bridge_dump_recent_edges(2, f); });
  char expect[512];
  std::snprintf(expect, sizeof expect,
                "[interp_edges] last 2 control transfers (of %llu recorded):\n"
                "  f0     ..0      entry    $000000 -> $008700 op=00 sp=01FF x1\n"
                "  f0     ..0      branch   $008704 -> $008703 op=D0 sp=01FF x999\n",
                (unsigned long long)interp_bridge_edge_total());
  EXPECT_EQ(out, expect);
  // Three steps, three edges and the resume records.
  std::string all = read_stream([](FILE* f) { interp_bridge_dump_recent(3, f); });
  EXPECT_NE(all.find("[interp_recent] last 3 interp steps (of "), std::string::npos);
  EXPECT_NE(all.find("  f0      $008703 op=CA sp=01FF\n  f0      $008704 op=D0 sp=01FF\n  f0      $008706 op=60 sp=01FF\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("[interp_edges] last 2 control transfers"), std::string::npos);  // only two were recorded
  EXPECT_NE(all.find("[interp_resume] last 0 resume-PC writes (of 0 total):\n"), std::string::npos);
}

// A transfer counts again when it is among the last eight recorded (same
// from, to and kind) and is recorded anew otherwise: the records match a
// plain list kept the same way, through the first eight records, repeats
// at every distance up to eight and past it, and the ring's wrap.
TEST_F(interp_bridge, edges_count_again_only_among_the_last_eight) {
  struct Model {
    uint32_t from, to, count;
    uint8_t kind;
  };
  std::vector<Model> model;
  uint32_t seed = 12345;
  const uint64_t total = uint64_t(kInterpEdgeCapacity) + 300;
  while (interp_bridge_edge_total() < total) {
    seed = seed * 1103515245u + 12345u;
    // Ten transfers of two kinds, from one of two PCs: repeats come at every
    // distance; now and then a run of new ones pushes the old past eight.
    const uint32_t pick = seed >> 16;
    const bool fresh = (pick & 0x3F) == 0;
    const uint32_t from = fresh ? 0x100000 + (seed & 0xFFFF) : 0x008000 + (pick % 5) * 2;
    const uint32_t to = 0x7E0000 | (pick % 10);
    const uint8_t kind = uint8_t(1 + (pick >> 8) % 2);
    interp_edge_note(from, to | 0x5F000000, kind, 0xD0, 0x1FF);  // bits above the 24-bit bus are dropped
    bool again = false;
    for (size_t i = 1; i <= 8 && i <= model.size(); i++) {
      Model& m = model[model.size() - i];
      if (m.from == from && m.to == to && m.kind == kind) {
        m.count++;
        again = true;
        break;
      }
    }
    if (!again) model.push_back({from, to, 1, kind});
    ASSERT_EQ(interp_bridge_edge_total(), model.size());
  }
  int checked = 0;
  for (uint64_t n = total - kInterpEdgeCapacity; n < total; n++) {
    InterpEdge e{};
    ASSERT_EQ(interp_bridge_edge_get(n, &e), 1);
    const Model& m = model[n];
    ASSERT_TRUE(e.from == m.from && e.to == m.to && e.kind == m.kind && e.count == m.count)
        << "record " << n << ": " << e.from << "->" << e.to << " kind " << int(e.kind) << " x" << e.count
        << ", wanted " << m.from << "->" << m.to << " kind " << int(m.kind) << " x" << m.count;
    checked += m.count > 1;
  }
  EXPECT_GT(checked, 1000);  // repeats were counted
}

TEST_F(interp_bridge, edge_accessor_refuses_overwritten_entries) {
  for (uint32_t i = 0; i < uint32_t(kInterpEdgeCapacity) + 10; i++) interp_edge_note(i, i + 1, 2, 0x4C, 0x1FF);
  InterpEdge e;
  EXPECT_EQ(interp_bridge_edge_get(9, &e), 0);
  EXPECT_EQ(interp_bridge_edge_get(10, &e), 1);
  EXPECT_EQ(e.from, 10u);
  EXPECT_EQ(interp_bridge_edge_capacity(), 16384);
  EXPECT_STREQ(interp_bridge_edge_kind_name(7), "aot_call");
  EXPECT_STREQ(interp_bridge_edge_kind_name(9), "?");
}

namespace {
int s_hook_order[4];
int s_hook_n;
void hook_a(CpuState*, uint32_t) { s_hook_order[s_hook_n++] = 1; }
void hook_b(CpuState*, uint32_t) {
  s_hook_order[s_hook_n++] = 2;
  interp_bridge_pre_opcode_redirect(0x008108);  // skip both loads, straight to the RTS
}
}  // namespace

TEST_F(interp_bridge, pre_opcode_hooks_run_in_order_and_may_redirect) {
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x808100, hook_a), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008100, hook_a), 1);  // same 23-bit PC, same hook: kept once
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008100, hook_b), 1);
  EXPECT_EQ(interp_bridge_add_pre_opcode_hook(0x008100, nullptr), 0);
  s_hook_n = 0;
  g_cpu.S = 0x01FF;
  uint64_t steps = g_interp_bridge_steps;
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008100), 1u);
  EXPECT_EQ(s_hook_n, 2);
  EXPECT_EQ(s_hook_order[0], 1);
  EXPECT_EQ(s_hook_order[1], 2);
  EXPECT_EQ(g_interp_bridge_steps, steps + 1);  // only the RTS ran
  interp_bridge_set_pre_opcode_hook(0, nullptr);
}

TEST_F(interp_bridge, interpret_file_targets_are_sorted_and_deny_bounces) {
  tessera_test::TempDir dir;
  std::string path = dir.file("targets.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("c08000\nzz\n7e2000\n009000\n", f);
  std::fclose(f);
  setenv("TESSERA_LLE_INTERP_TARGET_FILE", path.c_str(), 1);
  interp_bridge_reset_for_tests();
  EXPECT_EQ(rtl_aot_node_denied(0x7E2000), 1);
  EXPECT_EQ(rtl_aot_node_denied(0xC08000), 1);
  EXPECT_EQ(rtl_aot_node_denied(0x408000), 0);
  // $00:9000 is listed: the JSL is interpreted (LDA #$99; RTL) instead of bounced.
  g_cpu.S = 0x01FF;
  ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1u);
  EXPECT_EQ(s_gen_calls[3], 0);
  EXPECT_EQ(g_ram[0x100], 0x99);
  unsetenv("TESSERA_LLE_INTERP_TARGET_FILE");
  interp_bridge_reset_for_tests();
}

TEST_F(interp_bridge, tier_call_frame_repairs_the_stack_after_a_bail) {
  setenv("TESSERA_INTERP_STEP_CAP", "2000", 1);
  interp_bridge_reset_for_tests();
  g_cpu.S = 0x01FC;  // the generated caller pushed 3 return bytes
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x008300, 0x00A000, 3, nullptr), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(interp_tier_hit_count(), 1u);
  // A callee that returns by RTL balances: result 0, S back above the frame.
  g_cpu.S = 0x01FC;
  cpu_write8(&g_cpu, 0, 0x01FD, 0xFF);
  cpu_write8(&g_cpu, 0, 0x01FE, 0x9F);
  cpu_write8(&g_cpu, 0, 0x01FF, 0x00);
  uint32_t exit_pc = 0;
  EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x009000, 0x00A000, 3, &exit_pc), 0u);
  EXPECT_EQ(g_cpu.S, 0x01FF);
}
