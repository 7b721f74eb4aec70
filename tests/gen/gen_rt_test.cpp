// The translation kit: the RTS/RTL decision list as one table, checked against
// both ways the rules are written down (the compact list that probes the
// paired bounce whenever S moved, and the spelled-out signed comparisons),
// and a few rows with the real shadow stack and dispatch behind the probes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/recomp_stack.h"

namespace {

using gen::ReturnExit;

// Scripted probe answers; each probe counts how often it was asked.
struct FakeProbes {
  bool entry = false;
  int skip = -1;
  bool owner = false;
  bool paired = false;
  int entry_calls = 0, skip_calls = 0, owner_calls = 0, paired_calls = 0;
  bool has_entry(uint32_t) { return ++entry_calls, entry; }
  int ancestor_skip(uint16_t) { return ++skip_calls, skip; }
  bool targets_owner(uint16_t, uint16_t) { return ++owner_calls, owner; }
  bool paired_bounce() { return ++paired_calls, paired; }
};

struct Row {
  const char* what;
  int r;                // 2 RTS, 3 RTL
  uint16_t E;           // entry S
  uint8_t K;            // entry frame size
  uint32_t X, T;        // expected and pulled return address
  uint16_t S0;          // S before the pull
  FakeProbes probes;    // answers
  ReturnExit exit;
  char rule;
  int paired_calls;     // how often the paired-bounce probe must be asked
};

constexpr uint32_t kX = 0x818FFF, kOther = 0x819123;

const Row kRows[] = {
    {"a: rewritten address without a variant", 2, 0x1F0, 2, kX, kOther, 0x1F0, {}, ReturnExit::kRewritten, 'a', 0},
    {"b: the normal return", 2, 0x1F0, 2, kX, kX, 0x1F0, {}, ReturnExit::kNormal, 'b', 0},
    {"b: RTL", 3, 0x1F0, 3, kX, kX, 0x1F0, {}, ReturnExit::kNormal, 'b', 0},
    {"c: rewritten address with a variant", 2, 0x1F0, 2, kX, kOther, 0x1F0, {.entry = true}, ReturnExit::kDispatch,
     'c', 0},
    {"c: entered by dispatch", 2, 0x1F0, 0, 0xFFFFFFFF, kX, 0x1F0, {}, ReturnExit::kDispatch, 'c', 0},
    {"c: RTS out of a JSL frame", 2, 0x1F0, 3, kX, kX, 0x1F0, {}, ReturnExit::kDispatch, 'c', 0},
    {"d: an ancestor's return address", 2, 0x1F0, 2, kX, kOther, 0x1F4, {.skip = 2}, ReturnExit::kSkip, 'd', 0},
    {"d: skip 0 still wins over e", 2, 0x1F0, 2, kX, kX, 0x1F4, {.skip = 0}, ReturnExit::kSkip, 'd', 0},
    {"e: expected address with S above the entry S", 2, 0x1F0, 2, kX, kX, 0x1F4, {}, ReturnExit::kNormal, 'e', 0},
    {"e: not with S below", 2, 0x1F0, 2, kX, kX, 0x1EC, {}, ReturnExit::kPopped, 'k', 1},
    {"f: the owner's frame", 2, 0x1F0, 2, kX, kOther, 0x1F4, {.owner = true}, ReturnExit::kYield, 'f', 0},
    {"g: paired bounce, S above", 2, 0x1F0, 2, kX, kOther, 0x1F4, {.paired = true}, ReturnExit::kRewritten, 'g', 1},
    {"g: paired bounce, S below", 2, 0x1F0, 2, kX, kOther, 0x1E0, {.paired = true}, ReturnExit::kRewritten, 'g', 1},
    {"h: S above the entry S", 2, 0x1F0, 2, kX, kOther, 0x1F4, {}, ReturnExit::kDispatch, 'h', 1},
    {"i: S below, the pull ends above", 2, 0x1F0, 2, kX, kOther, 0x1EF, {}, ReturnExit::kRewritten, 'i', 1},
    {"j: S below, the target has a variant", 2, 0x1F0, 2, kX, kOther, 0x1E0, {.entry = true}, ReturnExit::kDispatch,
     'j', 1},
    {"k: S below, no variant", 2, 0x1F0, 2, kX, kOther, 0x1E0, {}, ReturnExit::kPopped, 'k', 1},
    {"k: RTL, S below", 3, 0x1F0, 3, kX, kOther, 0x1E0, {}, ReturnExit::kPopped, 'k', 1},
    {"$8000: the paired probe is skipped", 2, 0x0100, 2, kX, kOther, 0x8100, {.paired = true},
     ReturnExit::kDispatch, 'h', 0},
    {"$8000 the other way round", 2, 0x8100, 2, kX, kOther, 0x0100, {.paired = true}, ReturnExit::kDispatch, 'h',
     0},
};

gen::ReturnDecision decide(const Row& k, FakeProbes& p) {
  return gen::decide_return(k.r, k.E, k.K, k.X, k.S0, uint16_t(k.S0 + k.r), k.T, p);
}

// The list spelled out with signed comparisons only, step for step as the
// translated-routine conventions give it (g asks the probe when S0 - E >= 0
// or E - S0 > 0; h takes E - S0 < 0; k is the popped-return exit).
template <class P>
char spelled_out(int r, uint16_t E, uint8_t K, uint32_t X, uint16_t S0, uint16_t S1, uint32_t T, P& p, int* skip) {
  auto sd = [](uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)); };
  if (K == r && S0 == E && T != X && !p.has_entry(T)) return 'a';
  if (K == r && S0 == E && T == X) return 'b';
  if (S0 == E) return 'c';
  if ((*skip = p.ancestor_skip(S0)) >= 0) return 'd';
  if (K == r && T == X && sd(S0, E) >= 0) return 'e';
  if (p.targets_owner(S0, S1)) return 'f';
  if ((sd(S0, E) >= 0 || sd(E, S0) > 0) && p.paired_bounce()) return 'g';
  if (sd(E, S0) < 0) return 'h';
  if (sd(S1, E) > 0) return 'i';
  if (p.has_entry(T)) return 'j';
  return 'k';
}

}  // namespace

TEST(gen_rt, return_decision_list_table) {
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.what);
    FakeProbes p = k.probes;
    gen::ReturnDecision d = decide(k, p);
    EXPECT_EQ(d.exit, k.exit);
    EXPECT_EQ(d.rule, k.rule);
    if (d.exit == ReturnExit::kSkip) {
      EXPECT_EQ(d.skip, k.probes.skip);
    }
    EXPECT_EQ(p.paired_calls, k.paired_calls);
    EXPECT_LE(p.entry_calls, 1);
    EXPECT_LE(p.skip_calls, 1);
    EXPECT_LE(p.owner_calls, 1);
  }
}

// Every combination of probe answers over states around the entry S, the
// wrap and the $8000 distance: the compact list and the spelled-out one end
// in the same exit by the same rule.
TEST(gen_rt, return_decision_list_agrees_with_the_spelled_out_rules) {
  std::mt19937 rng(21);
  const uint16_t kEntries[] = {0x01F0, 0x0000, 0xFFFE, 0x8000, 0x7FFF};
  const int kOffsets[] = {0, 1, 2, 3, -1, -2, -3, 4, -4, 0x7FFF, -0x7FFF, 0x8000};
  int rows = 0;
  for (uint16_t E : kEntries) {
    for (int off : kOffsets) {
      for (int r : {2, 3}) {
        for (uint8_t K : {0, 2, 3}) {
          for (int answers = 0; answers < 32; ++answers) {
            FakeProbes a;
            a.entry = answers & 1;
            a.skip = (answers & 2) ? int(rng() % 3) : -1;
            a.owner = answers & 4;
            a.paired = answers & 8;
            const bool expected_target = answers & 16;
            FakeProbes b = a;
            const uint16_t S0 = uint16_t(E + off);
            const uint16_t S1 = uint16_t(S0 + r);
            const uint32_t T = expected_target ? kX : kOther;
            gen::ReturnDecision d = gen::decide_return(r, E, K, kX, S0, S1, T, a);
            int skip = -1;
            char rule = spelled_out(r, E, K, kX, S0, S1, T, b, &skip);
            ASSERT_EQ(d.rule, rule) << std::hex << "E=" << E << " S0=" << S0 << " K=" << int(K) << " r=" << r
                                    << " answers=" << answers;
            if (rule == 'd') {
              EXPECT_EQ(d.skip, skip);
            }
            ++rows;
          }
        }
      }
    }
  }
  EXPECT_EQ(rows, 5 * 12 * 2 * 3 * 32);
}

// Rows with the runtime behind the probes: the shadow stack arranged so that
// the pulled address belongs to an ancestor (d), and a routine entered by
// dispatch whose return goes on where no routine row exists (c).
namespace {
class gen_rt_runtime : public gen_test::Machine {};
}  // namespace

TEST_F(gen_rt_runtime, return_rows_with_the_shadow_stack_arranged) {
  // d: two frames below ours were entered at S = $01F8 (size 2) and $01FC;
  // an RTS with S0 = $01F8 returns through the first of them.
  g_cpu.S = 0x01FC;
  g_cpu.host_return_valid = 2;
  RecompStackPush("outer");
  g_cpu.S = 0x01F8;
  g_cpu.host_return_valid = 2;
  RecompStackPush("middle");
  g_cpu.S = 0x01F0;
  g_cpu.host_return_valid = 2;
  RecompStackPush("ours");
  gen::RuntimeReturnProbes probes{&g_cpu};
  int k = probes.ancestor_skip(0x01F8);
  gen::ReturnDecision d = gen::decide_return(2, 0x01F0, 2, kX, 0x01F8, 0x01FA, kOther, probes);
  EXPECT_EQ(d.rule, 'd');
  EXPECT_EQ(d.skip, k);
  EXPECT_GE(k, 1);

  // c through the real exit: entered by dispatch, the RTS finds the stack as
  // at entry and no routine row exists for $81:9123, so S and PB are set and
  // the result is 0.
  recomp_stack_reset_for_tests();
  g_cpu.S = 0x01F0;
  g_cpu.PB = 0x81;
  cpu_write8(&g_cpu, 0, 0x01F1, 0x22);
  cpu_write8(&g_cpu, 0, 0x01F2, 0x91);
  RecompStackPush("ours");
  gen::Frame f{0x01F0, 0, 0xFFFFFFFF};
  EXPECT_EQ(gen::ret(&g_cpu, 2, f, 0x818000), 0u);
  EXPECT_EQ(g_cpu.S, 0x01F2);
  EXPECT_EQ(g_cpu.PB, 0x81);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

// The prologue's return context: nothing expected when entered by dispatch;
// the return address from two stack bytes after a JSR (bank PB) or three
// after a JSL; and a pending tail-call context replacing both entry S and
// frame size, stored into the frame's entry-S slot and handed back to the
// return-frame size.
TEST_F(gen_rt_runtime, prologue_takes_the_return_context) {
  struct Row {
    const char* what;
    uint8_t frame_size;
    bool tail;
    uint16_t entry_s;
    uint32_t expected;
  } rows[] = {
      {"dispatch", 0, false, 0x01F0, 0xFFFFFFFF},
      {"JSR", 2, false, 0x01F0, 0x819124},
      {"JSL", 3, false, 0x01F0, 0x7E9124},
      {"tail call from a JSL frame", 0, true, 0x01E0, 0x7E5679},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    recomp_stack_reset_for_tests();
    g_cpu.S = 0x01F0;
    g_cpu.PB = 0x81;
    cpu_write8(&g_cpu, 0, 0x01F1, 0x23);  // lo, hi, bank above S
    cpu_write8(&g_cpu, 0, 0x01F2, 0x91);
    cpu_write8(&g_cpu, 0, 0x01F3, 0x7E);
    cpu_write8(&g_cpu, 0, 0x01E1, 0x78);  // the jumping routine's frame
    cpu_write8(&g_cpu, 0, 0x01E2, 0x56);
    cpu_write8(&g_cpu, 0, 0x01E3, 0x7E);
    g_cpu.host_return_valid = r.frame_size;
    if (r.tail) cpu_tailcall_inherit_return_context(0x01E0, 3);
    gen::Frame f;
    RecompSkip out = 0;
    ASSERT_TRUE(gen::prologue(&g_cpu, "probe", 0x9000, &f, &out));
    EXPECT_EQ(f.entry_s, r.entry_s);
    EXPECT_EQ(f.expected, r.expected);
    EXPECT_EQ(g_cpu_entry_s[g_recomp_stack_top - 1], r.entry_s);
    if (r.tail) {
      EXPECT_EQ(g_cpu.host_return_valid, 3);
    }
    RecompStackPop();
  }
}

// A variant alias has no caller to hand a non-zero result to.
TEST(gen_rt, alias_with_a_non_zero_result_aborts) {
  EXPECT_DEATH(gen::alias_result(3, "FrameDisplay"), "non-local-return SKIP_3 leaked past void alias FrameDisplay");
  gen::alias_result(0, "FrameDisplay");  // a zero result returns quietly
}

// The same table with the runtime behind the probes it can arrange: a
// dispatch row at the pulled address when the row wants a variant there,
// the shadow stack with an ancestor frame entered at S0 when the row wants
// an ancestor skip. The bridge's owner and paired-bounce answers stay
// scripted (they need a live interpreter run).
TEST_F(gen_rt_runtime, return_decision_list_with_the_shadow_stack_and_dispatch_arranged) {
  struct Mixed {
    const FakeProbes& fake;
    bool has_entry(uint32_t t) { return cpu_dispatch_has_entry(&g_cpu, t) == 1; }
    int ancestor_skip(uint16_t s0) { return cpu_resolve_ancestor_skip(s0); }
    bool targets_owner(uint16_t, uint16_t) { return fake.owner; }
    bool paired_bounce() { return fake.paired; }
  };
  for (const Row& k : kRows) {
    SCOPED_TRACE(k.what);
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    set_mx(&g_cpu, 0, 0);
    DispatchEntry row{k.T, {Race_8184D2_M0X0, Race_8184D2_M0X0, Race_8184D2_M0X0, Race_8184D2_M0X0}, 0};
    if (k.probes.entry) {
      cpu_select_program(&row, 1, nullptr, 0);
    } else {
      cpu_select_interpreted_program();
    }
    if (k.probes.skip >= 0) {
      g_cpu.S = k.S0;  // an ancestor entered at S0
      g_cpu.host_return_valid = uint8_t(k.r);
      RecompStackPush("ancestor");
    }
    g_cpu.S = k.E;
    g_cpu.host_return_valid = k.K;
    RecompStackPush("ours");
    g_cpu_entry_s[g_recomp_stack_top - 1] = k.E;
    Mixed probes{k.probes};
    gen::ReturnDecision d = gen::decide_return(k.r, k.E, k.K, k.X, k.S0, uint16_t(k.S0 + k.r), k.T, probes);
    EXPECT_EQ(d.exit, k.exit);
    EXPECT_EQ(d.rule, k.rule);
    if (d.rule == 'd') {
      EXPECT_GE(d.skip, 0);
    }
  }
  recomp_stack_reset_for_tests();
  cpu_dispatch_reset_for_tests();
}
