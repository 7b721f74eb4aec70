// The direction target lookup and turn step ($83:EF10), natively and by the
// interpreter on the same guest code: the edge cases by group, random
// states, and deadline sweeps that together yield at every one of its
// blocks. The target table at $80:8008 of the image maps index i to i.
#include <random>
#include <set>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

struct Mem {
  uint16_t addr, value;
};
struct Case {
  const char* what;
  std::vector<Mem> before, after;
};

const gen_test::Entry kTurn{Race_83EF10_M0X0, 0x83EF10, 0x83ED33, 2};

// Every block of the routine.
const uint32_t kBlocks[] = {
    0xEF10, 0xEF1D, 0xEF23, 0xEF2B, 0xEF35, 0xEF3A, 0xEF3F, 0xEF49, 0xEF4E, 0xEF53, 0xEF58, 0xEF5D,
    0xEF62, 0xEF67, 0xEF69, 0xEF6E, 0xEF71, 0xEF73, 0xEF77, 0xEF7A, 0xEF82, 0xEF84, 0xEF8B, 0xEF90,
    0xEF92, 0xEF97, 0xEF9C, 0xEFA1, 0xEFA6, 0xEFA9, 0xEFAF, 0xEFB7, 0xEFC4, 0xEFCE, 0xEFD2, 0xEFD7,
    0xEFDE, 0xEFE6, 0xEFE9, 0xEFF0, 0xEFF3, 0xEFF8, 0xF001, 0xF006, 0xF008, 0xF013, 0xF018, 0xF01A,
    0xF026, 0xF02D, 0xF035, 0xF038, 0xF044, 0xF04B, 0xF053, 0xF054, 0xF05A, 0xF05F, 0xF065, 0xF071,
    0xF07D, 0xF080, 0xF082, 0xF094, 0xF099, 0xF09B, 0xF09E, 0xF09F, 0xF0A2, 0xF0A7, 0xF0AC, 0xF0B6,
};

class bank83 : public gen_test::Compare {
 protected:
  static Setup words(std::vector<Mem> m, uint16_t d = 0) {
    return [m, d] {
      g_cpu.D = d;
      for (const Mem& w : m) set_word(w.addr, w.value);
    };
  }
  // Each case compared with the interpreter, then its named words checked.
  void cases(std::initializer_list<Case> list) {
    for (const Case& k : list) {
      SCOPED_TRACE(k.what);
      expect_same(kTurn, words(k.before));
      for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << "$" << m.addr;
    }
  }
};

// A kept target: $0F21 set and $0F99 = T.
std::vector<Mem> kept(uint16_t t, std::vector<Mem> more) {
  more.push_back({0x0F21, 1});
  more.push_back({0x0F99, t});
  return more;
}

}  // namespace

TEST_F(bank83, term_edge_cases) {
  cases({
      {"kept target", kept(20, {{0x0F49, 20}}), {{0x0000, 20}, {0x0002, 0}, {0x0004, 0}, {0x0F99, 20}}},
      {"$0F55 = -1 stays -1", {{0x0F55, 0xFFFF}}, {{0x0002, 0xFFFF}, {0x0F99, 33}}},
      {"$0F55 = 31 gives 0", {{0x0F55, 0x001F}}, {{0x0002, 0}, {0x0F99, 0}}},
      {"$0F55 / 32", {{0x0F55, 0x0100}}, {{0x0002, 8}, {0x0F99, 8}}},
      {"halving keeps -1", {{0x0E71, 1}, {0x0F23, 1}, {0x0F9F, 0xFFFF}}, {{0x0002, 0xFFFF}}},
      {"halving", {{0x0E71, 1}, {0x0F23, 1}, {0x0F9F, 0x0015}}, {{0x0002, 10}}},
      {"$0F35 / 32", {{0x0E71, 1}, {0x0F35, 0xFF00}}, {{0x0002, 0xFFF8}, {0x0F99, 40}}},
      {"$0F9F / 32 when $0F35 is 0", {{0x0E71, 1}, {0x0F9F, 0x0060}}, {{0x0002, 3}}},
      {"fixed +23 with high-byte words", {{0x0F0B, 0x0100}, {0x0F43, 0x0200}, {0x0F47, 1}, {0x0F0D, 5}},
       {{0x0002, 28}, {0x0F99, 28}}},
      {"fixed -23", {{0x0F0B, 1}, {0x0F43, 1}, {0x0F0D, 5}}, {{0x0002, 0xFFEE}, {0x0F99, 50}}},
      {"fixed base ignored with $0F19", {{0x0F0B, 1}, {0x0F43, 1}, {0x0F0D, 5}, {0x0F19, 1}, {0x0F1B, 2}},
       {{0x0002, 0xFFEB}}},
      {"second half, base $0F1B", {{0x0F27, 0x0080}, {0x0F19, 1}, {0x0F1B, 5}}, {{0x0004, 0x40}, {0x0F99, 0x45}}},
      {"second half, base 0", {{0x0F27, 0x00FF}, {0x0F0B, 1}, {0x0F43, 1}, {0x0F0D, 9}}, {{0x0F99, 0x40}}},
  });
}

TEST_F(bank83, clamp_and_index_edge_cases) {
  const struct {
    uint16_t sum;
    uint16_t index;
  } sums[] = {{0, 0},       {31, 31},      {0x0020, 31},  {0x7FFF, 31},  {0xFFFF, 33},
              {0xFFE1, 63}, {0xFFE0, 63},  {0x8000, 63}};
  for (const auto& k : sums) {
    SCOPED_TRACE(testing::Message() << std::hex << "sum " << k.sum);
    expect_same(kTurn, words({{0x0F19, 1}, {0x0F1B, k.sum}}));
    EXPECT_EQ(word(0x0F99), k.index);
  }
  // Base $7FF0 plus a term of 32 wraps to $8010: index 63.
  expect_same(kTurn, words({{0x0F19, 1}, {0x0F1B, 0x7FF0}, {0x0F55, 0x0400}}));
  EXPECT_EQ(word(0x0F99), 63);
}

TEST_F(bank83, turn_edge_cases) {
  cases({
      {"63 toward 0", kept(0, {{0x0F49, 63}}), {{0x0F49, 0}}},
      {"0 toward 63", kept(63, {{0x0F49, 0}}), {{0x0F49, 63}}},
      {"distance 32, T below 32", kept(8, {{0x0F49, 40}}), {{0x0F49, 39}}},
      {"distance 32, T of 32 or more", kept(40, {{0x0F49, 8}}), {{0x0F49, 9}}},
      {"one step at $0F", kept(20, {{0x0F49, 10}, {0x0F69, 0x000F}}), {{0x0F49, 11}}},
      {"three steps at $10", kept(20, {{0x0F49, 10}, {0x0F69, 0x0010}}), {{0x0F49, 13}}},
      {"three steps stop at T 12", kept(12, {{0x0F49, 10}, {0x0F69, 0x0010}}), {{0x0F49, 12}}},
      {"three steps stop at T 11", kept(11, {{0x0F49, 10}, {0x0F69, 0x0010}}), {{0x0F49, 11}}},
      {"down three", kept(2, {{0x0F49, 10}, {0x0F69, 0x0010}}), {{0x0F49, 7}}},
      {"$8010 gives one step", kept(20, {{0x0F49, 10}, {0x0F69, 0x8010}}), {{0x0F49, 11}}},
      {"$8000 gives three", kept(20, {{0x0F49, 10}, {0x0F69, 0x8000}}), {{0x0F49, 13}}},
      {"T of 64 or more takes full steps", kept(70, {{0x0F49, 10}, {0x0F69, 0x0010}}), {{0x0F49, 7}}},
      {"T equal: not written", kept(70, {{0x0F49, 70}}), {{0x0F49, 70}}},
  });
}

TEST_F(bank83, gate_edge_cases) {
  cases({
      {"gate 9: $0F4D added", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 9}}), {{0x0F49, 15}}},
      {"gate 9 wraps", kept(20, {{0x0F49, 62}, {0x0F4D, 5}, {0x0F29, 9}}), {{0x0F49, 3}}},
      {"gate 8: turn, $0F4D ignored", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 8}}), {{0x0F49, 11}}},
      {"gate -1: turn", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 0xFFFF}}), {{0x0F49, 11}}},
      {"$0F4B adds both", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F4B, 2}, {0x0F29, 0}}), {{0x0F49, 17}}},
  });
}

TEST_F(bank83, decay_mirror_and_output_edge_cases) {
  cases({
      {"decay held by $04C3", kept(10, {{0x0F49, 10}, {0x04C3, 1}, {0x0FA3, 5}}), {{0x0FA3, 5}, {0x0F77, 12}}},
      {"5 decays to 4", kept(10, {{0x0F49, 10}, {0x0FA3, 5}}), {{0x0FA3, 4}}},
      {"-5 decays to -4", kept(10, {{0x0F49, 10}, {0x0FA3, 0xFFFB}}), {{0x0FA3, 0xFFFC}, {0x0F77, 7}}},
      {"0 stays", kept(10, {{0x0F49, 10}}), {{0x0FA3, 0}, {0x0F77, 10}}},
      {"$0FA3 = -1 gives -1", kept(10, {{0x0F49, 10}, {0x0FA3, 0xFFFF}}), {{0x0F77, 9}}},
      {"$0F2D = -15 gives 0", kept(10, {{0x0F49, 10}, {0x0F2D, 0xFFF1}}), {{0x0F77, 10}}},
      {"$0F2D = -16 gives -1", kept(10, {{0x0F49, 10}, {0x0F2D, 0xFFF0}}), {{0x0F77, 9}}},
      {"$0F2D = $8000 gives $F800", kept(10, {{0x0F49, 10}, {0x0F2D, 0x8000}}), {{0x0F77, 10}}},
      {"$0F2D = 40 gives 2", kept(10, {{0x0F49, 10}, {0x0F2D, 40}}), {{0x0F77, 12}}},
      {"mirror of 0", kept(0, {{0x0F49, 0}, {0x0F47, 1}}), {{0x0F77, 0}}},
      {"mirror of 1", kept(1, {{0x0F49, 1}, {0x0F47, 1}}), {{0x0F77, 63}}},
      {"mirror of 32", kept(32, {{0x0F49, 32}, {0x0F47, 1}}), {{0x0F77, 32}}},
      {"mirror of 63", kept(63, {{0x0F49, 63}, {0x0F47, 1}}), {{0x0F77, 1}}},
  });
  // The exit registers: Y as the last load left it, A the mirrored value or 0.
  expect_same(kTurn, words(kept(1, {{0x0F49, 1}, {0x0F47, 1}, {0x0F29, 7}})));
  EXPECT_EQ(g_cpu.A, 63);
  EXPECT_EQ(g_cpu.Y, 7);
  EXPECT_EQ(g_cpu.c_flag, 1);
  expect_same(kTurn, words(kept(20, {{0x0F49, 10}, {0x0F69, 0x0033}})));
  EXPECT_EQ(g_cpu.A, 0);
  EXPECT_EQ(g_cpu.Y, 0x0033);
  EXPECT_EQ(g_cpu.z_flag, 1);
}

TEST_F(bank83, matches_the_interpreter_on_random_states) {
  static const uint16_t kAddrs[] = {0x0F21, 0x0F27, 0x0F0B, 0x0F43, 0x0F0D, 0x0F47, 0x0E71, 0x0F23, 0x0F55, 0x0F35, 0x0F9F,
                                    0x0F19, 0x0F1B, 0x0F99, 0x0F49, 0x0F4D, 0x0F4B, 0x0F29, 0x0F69, 0x0F2D, 0x0FA3, 0x04C3};
  std::mt19937 rng(0xEF10);
  auto pick = [&] {
    switch (rng() % 5) {
      case 0: return uint16_t(0);
      case 1: return uint16_t(rng() % 64);
      case 2: return uint16_t(0x10000 - rng() % 64);
      default: return uint16_t(rng());
    }
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<Mem> m;
    for (uint16_t a : kAddrs) m.push_back({a, pick()});
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    SCOPED_TRACE(testing::Message() << "round " << round);
    const bool decimal = round % 11 == 5;
    expect_same(kTurn, [&] {
      words(m, d)();
      g_cpu.d_flag = decimal;
    });
    if (HasFailure()) return;
  }
}

// D's low byte non-zero: one more cycle per direct-page access.
TEST_F(bank83, direct_page_penalty_and_block_rule) {
  const Setup path = words(kept(40, {{0x0F49, 8}}));
  const gen_test::Outcome plain = run(kTurn, true, path);
  const gen_test::Outcome odd = run(kTurn, true, [&] {
    path();
    g_cpu.D = 0x0001;
  });
  // $EF10 three, $EFC4 and $EFE9 one each; one step, so no $F026 or $F02D.
  EXPECT_EQ(odd.cycles, plain.cycles + 5);
  g_memsel = 1;
  const gen_test::Outcome fast = run(kTurn, true, path);
  expect_block_rule(fast, 6);
  expect_block_rule(plain, 8);
}

TEST_F(bank83, yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x83EF10, {Race_83EF10_M0X0, nullptr, nullptr, nullptr}, 0}};
  const std::vector<std::vector<Mem>> paths = {
      kept(20, {{0x0F49, 10}, {0x0F4D, 1}, {0x0F4B, 1}}),
      {{0x0F27, 0x80}, {0x0F19, 1}, {0x0F1B, 0x40}, {0x0F29, 9}, {0x0F2D, 0xFFF0}, {0x0FA3, 0xFFFE}, {0x0F47, 1},
       {0x0F49, 5}},
      {{0x0F0B, 1}, {0x0F43, 1}, {0x0F47, 1}, {0x0F49, 23}, {0x0FA3, 2}},
      {{0x0F0B, 1}, {0x0F43, 1}, {0x0F49, 10}, {0x0F69, 0x10}},
      {{0x0F55, 0x0100}, {0x0F19, 1}, {0x0F1B, 0xFF00}, {0x0F49, 60}, {0x0F69, 0x10}},
      {{0x0E71, 1}, {0x0F23, 1}, {0x0F9F, 4}},
      {{0x0E71, 1}, {0x0F23, 1}, {0x0F9F, 0xFFF0}},
      {{0x0E71, 1}, {0x0F35, 0xFF00}},
      {{0x0E71, 1}, {0x0F9F, 0x0040}},
      kept(8, {{0x0F49, 40}}),
      kept(8, {{0x0F49, 5}}),
  };
  std::set<uint32_t> seen;
  for (const auto& p : paths) {
    for (uint32_t pc : sweep(rows, 0x83EF10, 0x83F0B6, 0x83F800, 0x83F804, words(p, 0x0001))) seen.insert(pc);
    if (HasFailure()) return;
  }
  for (uint32_t pc : kBlocks) EXPECT_TRUE(seen.count(0x830000 | pc)) << std::hex << pc;
  EXPECT_EQ(seen.size(), std::size(kBlocks));
}
