// The direction target lookup and turn step ($83:EF10), natively and by the
// interpreter on the same guest code: the edge cases by group, random
// states, and deadline sweeps that together yield at every one of its
// blocks. The target table at $80:8008 of the image maps index i to i.
#include <random>
#include <set>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

using gen_test::Mem;

// Drives two bank-$83 routines from lists of RAM words and compares the native run with the
// interpreter's. The first half covers the turn step, which picks a target direction, moves the
// current one toward it on a circle of 64 and writes an output direction; the second half covers
// the motion update, which has the turn step among its callees. Fixed figures are read back from
// RAM after the comparison, so state passes through g_ram and g_cpu. The sweeps collect yield
// addresses and match them against the block lists.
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

// Fixture for both routines; the motion tests go to expect_same and words() directly.
class bank83 : public gen_test::Compare {
 protected:
  // Bound to kTurn, so it does not fit the motion tests. A row holds a name, the words to set and
  // the words expected afterwards.
  void cases(std::initializer_list<gen_test::WordCase> list) { word_cases(kTurn, list); }
};

// A kept target: $0F21 set and $0F99 = T.
std::vector<Mem> kept(uint16_t t, std::vector<Mem> more) {
  more.push_back({0x0F21, 1});
  more.push_back({0x0F99, t});
  return more;
}

}  // namespace

// With $0F99 showing the index itself, the figures can be followed by hand. Division by 32 rounds
// down, so -1 stays -1 and $FF00 gives -8. A negative sum n becomes index 32 + |n|: base 5 with
// -23 is -18, stored as $FFEE, and gives 50. In the second half $40 is added to the base, so 5
// gives $45.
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
  // The base alone is the sum here, as no other term is set. Sums from 0 clamp at 31; negative
  // ones give 32 + |n|, clamped at 63, so $FFE1 (-31) and $FFE0 (-32) both end at 63.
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

// The shorter way round is taken: 63 reaches 0 by going up. At distance 32 T decides, down when it
// is below 32 and up otherwise. The choice of one or three steps fits the sign of the 16-bit
// difference $0F69 - $10: $8010 gives $8000, negative, so one step; $8000 gives $7FF0, so three.
// Several steps stop early on reaching T.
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

// The gate compares signed: 9 replaces the turn by adding $0F4D, while 8 and -1 still turn. Sums
// wrap at 64, so 62 + 5 = 67 gives 3. A non-zero $0F4B adds both words even at gate 0: 10 + 5 + 2
// = 17.
TEST_F(bank83, gate_edge_cases) {
  cases({
      {"gate 9: $0F4D added", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 9}}), {{0x0F49, 15}}},
      {"gate 9 wraps", kept(20, {{0x0F49, 62}, {0x0F4D, 5}, {0x0F29, 9}}), {{0x0F49, 3}}},
      {"gate 8: turn, $0F4D ignored", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 8}}), {{0x0F49, 11}}},
      {"gate -1: turn", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F29, 0xFFFF}}), {{0x0F49, 11}}},
      {"$0F4B adds both", kept(20, {{0x0F49, 10}, {0x0F4D, 5}, {0x0F4B, 2}, {0x0F29, 0}}), {{0x0F49, 17}}},
  });
}

// The two output terms round differently. $0FA3 is halved downward and before its decay: -5 adds
// -3, so 10 becomes 7 although -4 is stored. $0F2D is divided by 16 toward zero, so -15 adds
// nothing and -16 adds -1. $F800 is -2048, a multiple of 64, and leaves the direction at 10. The
// mirror is 64 - d, with 0 staying 0.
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
  // Direction 1 mirrors to 63. It already equals T, so nothing turns and Y still holds the gate
  // word, 7.
  EXPECT_EQ(g_cpu.A, 63);
  EXPECT_EQ(g_cpu.Y, 7);
  EXPECT_EQ(g_cpu.c_flag, 1);
  expect_same(kTurn, words(kept(20, {{0x0F49, 10}, {0x0F69, 0x0033}})));
  EXPECT_EQ(g_cpu.A, 0);
  // Here a turn from 10 toward 20 takes place, so $0F69 is loaded after the gate word and is what
  // Y keeps.
  EXPECT_EQ(g_cpu.Y, 0x0033);
  EXPECT_EQ(g_cpu.z_flag, 1);
}

TEST_F(bank83, matches_the_interpreter_on_random_states) {
  static const uint16_t kAddrs[] = {0x0F21, 0x0F27, 0x0F0B, 0x0F43, 0x0F0D, 0x0F47, 0x0E71, 0x0F23, 0x0F55, 0x0F35, 0x0F9F,
                                    0x0F19, 0x0F1B, 0x0F99, 0x0F49, 0x0F4D, 0x0F4B, 0x0F29, 0x0F69, 0x0F2D, 0x0FA3, 0x04C3};
  std::mt19937 rng(0xEF10);
  // Three draws in five are zero or within 63 of it, the range of valid directions and of small
  // negative terms; the other two span all 16 bits.
  auto pick = [&] {
    switch (rng() % 5) {
      case 0: return uint16_t(0);
      case 1: return uint16_t(rng() % 64);
      case 2: return uint16_t(0x10000 - rng() % 64);
      default: return uint16_t(rng());
    }
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Mem> m;
    for (uint16_t a : kAddrs) m.push_back({a, pick()});
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Rounds 5, 16, 27 and so on run with D set, where the 65816 adds and subtracts in BCD; the
    // native code has to give the same digits.
    const bool decimal = round % 11 == 5;
    expect_same(kTurn, [&] {
      words(m, d)();
      // Set after words() so that the flag stands whatever the word setup does to the registers.
      g_cpu.d_flag = decimal;
    });
    if (HasFailure()) return;
  }
}

// D's low byte non-zero: one more cycle per direct-page access.
TEST_F(bank83, direct_page_penalty_and_block_rule) {
  // Distance 32 with T = 40 turns up by one step, which fixes the blocks passed and so the number
  // of direct-page accesses counted below.
  const Setup path = words(kept(40, {{0x0F49, 8}}));
  const gen_test::Outcome plain = run(kTurn, true, path);
  const gen_test::Outcome odd = run(kTurn, true, [&] {
    path();
    g_cpu.D = 0x0001;
  });
  // $EF10 three, $EFC4 and $EFE9 one each; one step, so no $F026 or $F02D.
  EXPECT_EQ(odd.cycles, plain.cycles + 5);
  // Switched after the plain and odd runs, which must be charged at 8; the next run is charged at
  // 6.
  g_memsel = 1;
  const gen_test::Outcome fast = run(kTurn, true, path);
  expect_block_rule(fast, 6);
  expect_block_rule(plain, 8);
}

TEST_F(bank83, yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x83EF10, {Race_83EF10_M0X0, nullptr, nullptr, nullptr}, 0}};
  // The first path keeps its target and adds both gate words; the others cover the second half,
  // the fixed terms of either sign, the $0F55, $0F23, $0F35 and $0F9F terms, clamps at both ends
  // and turns both ways. Removing one can leave a block unvisited and fail the coverage check.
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
    // D = 1 keeps the direct-page penalty in play, so a resumed run must also account for that
    // extra cycle.
    for (uint32_t pc : sweep(rows, 0x83EF10, 0x83F0B6, 0x83F800, 0x83F804, words(p, 0x0001), 12)) seen.insert(pc);
    if (HasFailure()) return;
  }
  for (uint32_t pc : kBlocks) EXPECT_TRUE(seen.count(0x830000 | pc)) << std::hex << pc;
  // An exact match also rejects a yield at an address outside kBlocks, which the loop above would
  // not notice.
  EXPECT_EQ(seen.size(), std::size(kBlocks));
}

// ---- Motion phase and frame selector update ($83:ED33) ---------------------

namespace {

const gen_test::Entry kMotion{Race_83ED33_M0X0, 0x83ED33, 0x83F810, 2};

// Offsets in bank $83, each listed once because their number is compared with the size of a set.
// They end below $EF10, where the turn step begins.
const uint32_t kMotionBlocks[] = {
    0xED33, 0xED36, 0xED54, 0xED59, 0xED5C, 0xED8B, 0xED96, 0xED9B, 0xEDA3, 0xEDA5, 0xEDA8, 0xEDA9,
    0xEDB1, 0xEDCE, 0xEDD2, 0xEDD7, 0xEDDC, 0xEDDE, 0xEDE6, 0xEDF1, 0xEDF7, 0xEE04, 0xEE06, 0xEE0B,
    0xEE0F, 0xEE17, 0xEE1D, 0xEE23, 0xEE31, 0xEE37, 0xEE3F, 0xEE44, 0xEE4C, 0xEE51, 0xEE53, 0xEE59,
    0xEE5E, 0xEE63, 0xEE69, 0xEE6F, 0xEE7B, 0xEE80, 0xEE84, 0xEE89, 0xEE8E, 0xEE93, 0xEE99, 0xEEA0,
    0xEEA4, 0xEEA9, 0xEEBC, 0xEEC0, 0xEECD, 0xEED3, 0xEED9, 0xEEE6, 0xEEF5, 0xEEF9, 0xEF0B, 0xEF0C,
};

// A held call: $0F21 keeps the turn step's target too, so with $0F49 = T
// the output direction is [$0F49] and nothing turns.
std::vector<Mem> held(uint16_t step, uint16_t direction, std::vector<Mem> more) {
  more.push_back({0x0F21, 1});
  more.push_back({0x0F99, direction});
  more.push_back({0x0F49, direction});
  more.push_back({0x0F8F, step});
  return more;
}

}  // namespace

// $0F89 of 0 or $8001 takes the movement path, 1 or $8000 holds, and $0F21 = 1 holds in the cases
// tried with it. The starting words tell the paths apart: 5 / 3 leaves step 1 and remainder 2,
// while a held call keeps step 4 and remainder 5.
TEST_F(bank83, motion_path_choice) {
  const struct {
    const char* what;
    uint16_t f89, f21;
    bool held;
  } cases[] = {
      {"0, 0: movement", 0, 0, false},     {"1: held", 1, 0, true},          {"$8000: held", 0x8000, 0, true},
      {"$8001, 0: movement", 0x8001, 0, false}, {"$8001, 1: held", 0x8001, 1, true}, {"0, 1: held", 0, 1, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Remainder 5, no movement: the movement path divides 5 by 3.
    expect_same(kMotion, words({{0x0F89, k.f89}, {0x0F21, k.f21}, {0x0F95, 5}, {0x0F8F, 4}}));
    EXPECT_EQ(word(0x0F95), k.held ? 5 : 2);
    EXPECT_EQ(word(0x0F8F), k.held ? 4 : 1);
  }
}

// The step moves by one toward zero when both low bits of $04C3 are set, so 3 and 7 decay it but 1
// and 2 do not. Zero stays zero.
TEST_F(bank83, motion_held_decay) {
  const struct {
    uint16_t c3, step, after;
  } cases[] = {{3, 3, 2}, {3, 0xFFFD, 0xFFFE}, {3, 0, 0}, {7, 3, 2}, {1, 3, 3}, {2, 0xFFFD, 0xFFFD}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.c3 << " " << k.step);
    expect_same(kMotion, words(held(k.step, 0, {{0x04C3, k.c3}, {0x0F83, 10}})));
    EXPECT_EQ(word(0x0F8F), k.after);
    // The phase advances by the step after its decay: 10 + 2 = 12, or 10 - 2 = 8. Adding 24 first
    // keeps the operand of % positive for a negative step.
    EXPECT_EQ(word(0x0F83), uint16_t((10 + int16_t(k.after) + 24) % 24));
  }
}

// The movement figures: [$0F95], the previous and current X, the expected
// step and remainder; dy = 0 unless given.
TEST_F(bank83, motion_movement_figures) {
  const struct {
    const char* what;
    uint16_t rem, prev_x, x, prev_y, y, step, rem_after, magnitude;
  } cases[] = {
      {"no movement", 0, 0, 0, 0, 0, 0, 0, 0},
      {"s = 8", 1, 7, 0, 0, 0, 2, 2, 7},
      {"s = -8", 0xFFFF, 0, 7, 0, 0, 0xFFFE, 0xFFFE, 7},
      {"s = 0", 2, 0, 2, 0, 0, 0xFFFE, 0, 2},
      {"|dy| 2 passes 0", 0, 0, 0, 2, 0, 0, 0, 0},
      {"|dy| 1 passes 0", 0, 0, 0, 0, 1, 0, 0, 0},
      {"|dy| 3 passes dy", 0, 0, 0, 3, 0, 1, 0, 3},
      {"dy -3 passes dy", 0, 0, 0, 0, 3, 1, 0, 3},
      {"3-4-5", 0, 3, 0, 4, 0, 1, 2, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const gen_test::Outcome n = expect_same(kMotion, [&] {
      words({{0x0F95, k.rem}, {0x0F91, k.prev_x}, {0x0F93, k.prev_y}, {0x00A5, k.x}, {0x00A7, k.y}})();
      // A known caller's bank, because the movement path switches DB while it works; the check on
      // regs.DB below shows that it was put back.
      g_cpu.DB = 0x80;
    });
    EXPECT_EQ(word(0x0F8F), k.step);
    EXPECT_EQ(word(0x0F95), k.rem_after);
    EXPECT_EQ(word(0x0F69), k.magnitude);
    // The current position becomes the previous one for the next call, on both axes.
    EXPECT_EQ(word(0x0F91), k.x);
    EXPECT_EQ(word(0x0F93), k.y);
    EXPECT_EQ(n.regs.DB, 0x80);
    EXPECT_EQ(n.regs.S, 0x01FF);
    EXPECT_EQ(n.regs.m, 0);
    EXPECT_EQ(n.regs.x, 0);
  }
}

// The phase stays in 0 to 23: 22 + 5 = 27 wraps to 3 and 1 - 3 = -2 to 22. $0F47 negates the step,
// and a non-zero $0F33 takes its place, negation included, so 10 + 4 = 14.
TEST_F(bank83, motion_phase_and_modifiers) {
  const struct {
    const char* what;
    std::vector<Mem> m;
    uint16_t phase;
  } cases[] = {
      {"22 + 5", held(5, 0, {{0x0F83, 22}}), 3},
      {"1 - 3", held(0xFFFD, 0, {{0x0F83, 1}}), 22},
      {"negated", held(3, 0, {{0x0F83, 10}, {0x0F47, 1}}), 7},
      {"override", held(3, 0, {{0x0F83, 10}, {0x0F47, 1}, {0x0F33, 4}}), 14},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    expect_same(kMotion, words(k.m));
    EXPECT_EQ(word(0x0F83), k.phase);
    EXPECT_EQ(word(0x0F8F), word(0x0F8F));  // the stored step keeps its value
  }
  // $8000: 1366 passes through the loop head, each its own block.
  const gen_test::Outcome n = expect_same(kMotion, words(held(0, 0, {{0x0F83, 0x8000}})));
  EXPECT_EQ(word(0x0F83), 16);
  // The baseline starts at the phase the long run ends with: -32768 + 1366 * 24 = 16. Both runs
  // then do the same work apart from the passes, 14 cycles each, so the difference counts the
  // passes.
  const gen_test::Outcome one = run(kMotion, true, words(held(0, 0, {{0x0F83, 0x0010}})));
  EXPECT_EQ(n.cycles - one.cycles, 1366u * (5 + 1 + 8));  // head (taken BMI) and the add-back
}

TEST_F(bank83, motion_fast_step_level_and_selector) {
  // Successive calls with |step| 5: the level goes 1, 2, 2.
  std::vector<uint8_t> levels;
  for (int call = 0; call < 3; ++call) {
    // The level is handed over by hand because each comparison starts from its own setup; the
    // third call shows that it stops at 2.
    const uint8_t before = call == 0 ? 0 : levels.back();
    expect_same(kMotion, words(held(5, 0, {{0x0F0B, 1}, {0x0F43, before}})));
    levels.push_back(g_ram[0x0F43]);
  }
  EXPECT_EQ(levels, (std::vector<uint8_t>{1, 2, 2}));
  // The plain selector is phase * 64 + direction: 5 * 64 + $10 = $0150. With a raised level the
  // cycle replaces the phase and an offset is added, $08E0 for level 1 and $0820 for the others
  // tried. The cycle is $0300 + $0FD9, plus 1 for an odd phase, less 3 once if it is 3 or more: 3
  // gives 0, but 10 gives 7.
  const struct {
    const char* what;
    std::vector<Mem> m;
    uint8_t level;
    uint16_t selector;
  } cases[] = {
      {"plain: phase 5, direction $10", held(3, 0x10, {{0x0F83, 2}}), 0, 0x0150},
      {"level 1, cycle 2", held(3, 0x10, {{0x0F83, 2}, {0x0F0B, 1}, {0x0F43, 1}, {0x0FD9, 1}}), 1, 0x0960 + 0x10},
      {"level 2, cycle 2", held(3, 0x10, {{0x0F83, 2}, {0x0F0B, 1}, {0x0F43, 2}, {0x0FD9, 1}}), 2, 0x08A0 + 0x10},
      {"|step| 4 keeps the level", held(4, 0, {{0x0F0B, 1}, {0x0F43, 1}}), 1, 0x08E0},
      {"|step| 2 lowers and uses the plain group", held(0xFFFE, 0, {{0x0F83, 5}, {0x0F0B, 1}, {0x0F43, 2}}), 1,
       0x00C0},
      {"$0F0B zero keeps the level", held(9, 0, {{0x0F43, 1}}), 1, 0x0240},
      {"level $FF wraps to 0", held(5, 0, {{0x0F0B, 1}, {0x0F43, 0xFF}}), 0, 0x0140},
      {"level 3 rises, offset $0820", held(5, 0, {{0x0F0B, 1}, {0x0F43, 3}}), 4, 0x0820 + 0x0040},
      {"override $0F4F", held(3, 0x10, {{0x0F4F, 0x1234}}), 0, 0x1234},
      {"cycle: 2 + 0 + odd phase", held(3, 0, {{0x0F0B, 1}, {0x0F43, 1}, {0x0F83, 2}, {0x0FD9, 2}}), 1, 0x08E0},
      {"cycle: 10, even phase", held(3, 0, {{0x0F0B, 1}, {0x0F43, 1}, {0x0F83, 1}, {0x0300, 10}}), 1,
       7 * 64 + 0x08E0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const gen_test::Outcome n = expect_same(kMotion, words(k.m));
    EXPECT_EQ(g_ram[0x0F43], k.level);
    EXPECT_EQ(word(0x0F97), k.selector);
    EXPECT_EQ(n.regs.Y, k.selector);
    // A ends with the override word, which is 0 where the case leaves it unset; when it is set,
    // the selector in Y is that same word.
    EXPECT_EQ(n.regs.A, word(0x0F4F));
  }
  // $0F69 ends as its absolute value; $8000 stays.
  expect_same(kMotion, words(held(0, 0, {{0x0F69, 0xFFF0}})));
  EXPECT_EQ(word(0x0F69), 0x10);
  EXPECT_EQ(word(0x0F63), 0xFFF0);
  expect_same(kMotion, words(held(0, 0, {{0x0F69, 0x8000}})));
  EXPECT_EQ(word(0x0F69), 0x8000);
}

TEST_F(bank83, motion_matches_the_interpreter_on_random_states) {
  static const uint16_t kAddrs[] = {0x0F69, 0x0F63, 0x0F65, 0x0F89, 0x0F21, 0x04C3, 0x0F8F, 0x0F91, 0x0F93,
                                    0x0F95, 0x0F47, 0x0F33, 0x0F83, 0x0300, 0x0FD9, 0x0F4F, 0x0F49, 0x0F99,
                                    0x0F29, 0x0F69, 0x0F2D, 0x0FA3};
  std::mt19937 rng(0xED33);
  auto pick = [&] {
    switch (rng() % 6) {
      case 0:
      case 1: return uint16_t(0);
      case 2: return uint16_t(rng() % 40);
      case 3: return uint16_t(0x10000 - rng() % 40);
      // Three quarters of these draws stay below $400 and the rest span 16 bits, so long phase
      // loops do occur but do not fill the run.
      default: return uint16_t(rng() % 4 ? rng() % 0x400 : rng());
    }
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<Mem> m;
    for (uint16_t a : kAddrs) m.push_back({a, pick()});
    // Narrow ranges here, since a zero $0F0B switches the level logic off and levels 0 to 3 cover
    // the plain group, both offsets and the rise past 2.
    m.push_back({0x0F0B, uint16_t(rng() % 2)});
    m.push_back({0x0F43, uint16_t(rng() % 4)});
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    // The position words are read through the direct page, so their addresses must follow this
    // round's D.
    m.push_back({uint16_t(d + 0xA5), pick()});
    m.push_back({uint16_t(d + 0xA7), pick()});
    SCOPED_TRACE(testing::Message() << "round " << round);
    expect_same(kMotion, words(m, d));
    if (HasFailure()) return;
  }
}

// A yield inside the movement path leaves DB = $17 with the caller's DB on
// the stack; the interpreter's finish equals the uninterrupted run.
TEST_F(bank83, motion_yield_inside_the_movement_path) {
  const std::vector<DispatchEntry> rows = {
      {0x8096FD, {bank_80_96FD_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x809701, {bank_80_9701_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B773, {bank_81_B773_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B77B, {Race_81B77B_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x83ED33, {Race_83ED33_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x83EF10, {Race_83EF10_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  // Distance 7 plus remainder 1 is 8, hence the step of 2 and remainder of 2 expected after the
  // resume.
  const Setup moving = words({{0x0F95, 1}, {0x0F91, 7}, {0x0F83, 3}});
  int checked = 0;
  for (uint64_t deadline = 8; deadline < 40000; deadline += 6) {
    // Selected again on every pass, because the pass before may have ended on the interpreted
    // program.
    cpu_select_program(rows.data(), uint32_t(rows.size()), nullptr, 0);
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    g_cpu.PB = 0x83;
    moving();
    clear_clocks();
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x83F810);
    // Zero lifts the deadline; left in place, it would also apply to the resumed run.
    interp_bridge_set_master_deadline(0);
    const uint32_t resume = interp_bridge_lle_resume_pc();
    // Yields outside this stretch, in the callees or where DB is still the caller's, say nothing
    // about the switched bank and are skipped.
    if (resume < 0x83EDBB || resume > 0x83EE37) continue;
    ++checked;
    EXPECT_EQ(g_cpu.DB, 0x17) << std::hex << resume;
    // The 65816 stack pointer rests below the last byte pushed, so that byte is at S + 1.
    EXPECT_EQ(g_ram[uint16_t(g_cpu.S + 1)], 0x80) << std::hex << resume;  // the caller's DB
    // From here the interpreter alone finishes, starting from registers and stack as the native
    // code left them at the yield.
    cpu_select_interpreted_program();
    interp_bridge_run_until_quiescent(&g_cpu, resume);
    EXPECT_EQ(g_cpu.DB, 0x80);
    EXPECT_EQ(word(0x0F8F), 2);
    EXPECT_EQ(word(0x0F95), 2);
    // Breaks out instead of returning, so that the interpreted program is selected again below for
    // whatever runs next.
    if (HasFailure()) break;
  }
  cpu_select_interpreted_program();
  // Guards against an empty pass: if no deadline fell in the stretch, the loop would have checked
  // nothing.
  EXPECT_GT(checked, 10);
}

TEST_F(bank83, motion_yields_at_every_block_and_the_interpreter_finishes) {
  // The callees have rows too, so the calls made inside the motion update can be dispatched
  // natively during the sweep.
  const std::vector<DispatchEntry> rows = {
      {0x8096FD, {bank_80_96FD_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x809701, {bank_80_9701_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B773, {bank_81_B773_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B77B, {Race_81B77B_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x83ED33, {Race_83ED33_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x83EF10, {Race_83EF10_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  const std::vector<std::vector<Mem>> paths = {
      held(3, 0, {{0x04C3, 3}, {0x0F0B, 1}, {0x0F43, 1}, {0x0F83, 30}, {0x0F47, 1}, {0x0F4F, 5}}),
      held(0xFFFD, 0, {{0x04C3, 3}, {0x0F0B, 1}, {0x0F43, 1}, {0x0F83, 1}, {0x0F33, 2}, {0x0F69, 0xFFFF}}),
      held(0xFFF0, 0, {{0x04C3, 3}, {0x0F0B, 1}, {0x0F43, 0}}),
      held(0xFFF0, 0, {{0x04C3, 3}, {0x0F0B, 1}, {0x0F43, 2}, {0x0F83, 2}, {0x0300, 5}}),
      held(5, 0, {{0x0F0B, 1}, {0x0F43, 0}}),
      held(1, 0, {{0x0F0B, 1}, {0x0F43, 2}}),
      held(1, 0, {{0x0F0B, 1}, {0x0F43, 0}}),
      // D = 1: the position words are dp $A5 and $A7 at $00A6 and $00A8.
      {{0x0F95, 0xFFFF}, {0x00A6, 7}, {0x0F93, 4}},
      {{0x0F95, 1}, {0x0F91, 7}, {0x00A8, 4}},
      {{0x0F95, 2}, {0x00A6, 2}},
      {{0x0F89, 0x8001}, {0x0F95, 0}, {0x0F91, 30}},
  };
  std::set<uint32_t> seen;
  for (const auto& p : paths) {
    for (uint32_t pc : sweep(rows, 0x83ED33, 0x83EF0F, 0x83F810, 0x83F814, words(p, 0x0001), 12)) seen.insert(pc);
    if (HasFailure()) return;
  }
  for (uint32_t pc : kMotionBlocks) EXPECT_TRUE(seen.count(0x830000 | pc)) << std::hex << pc;
  // The exact count also means that yields inside the callees do not appear among the addresses
  // sweep returns.
  EXPECT_EQ(seen.size(), std::size(kMotionBlocks));
}

// D's low byte set: every direct-page access of both paths (and of the
// callees) costs what the guest code costs; master clocks by the block rule.
TEST_F(bank83, motion_direct_page_charge_and_block_rule) {
  const std::vector<Mem> moving = {{0x0F93, 3}, {0x0F95, 1}, {0x0F47, 1}, {0x0F33, 2}, {0x00A6, 5}};
  const std::vector<Mem> held_path = held(3, 0, {{0x0F47, 1}, {0x0F33, 2}});
  // $0100 serves as the baseline because the extra cycle depends on D's low byte, which is zero
  // there.
  const uint64_t moving_plain = expect_same(kMotion, words(moving, 0x0100)).cycles;
  const uint64_t moving_odd = expect_same(kMotion, words(moving, 0x0001)).cycles;
  const uint64_t held_plain = expect_same(kMotion, words(held_path, 0x0100)).cycles;
  const uint64_t held_odd = expect_same(kMotion, words(held_path, 0x0001)).cycles;
  // A lower bound, not an equality: the callees make direct-page accesses of their own on top of
  // the routine's 13.
  EXPECT_GT(moving_odd, moving_plain + 13);  // its own 13 and the callees'
  EXPECT_GT(held_odd, held_plain + 7);
  expect_block_rule(run(kMotion, true, words(moving, 1)), 8);
  g_memsel = 1;
  expect_block_rule(run(kMotion, true, words(moving, 1)), 6);
}
