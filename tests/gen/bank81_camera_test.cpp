// The camera update ($81:AE59), natively and by the interpreter on the same
// guest code: its edge cases, two calls in a row, random states, the
// direct-page charge and the yield sweep.
#include <random>
#include <set>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

using gen_test::Mem;  // WRAM offsets: $7E:2026 is $2026

const gen_test::Entry kCamera{CameraUpdate_M0X0, 0x81AE59, 0x81F0C0, 2};

// The request words when a direction has none.
const std::vector<Mem> kNoRow = {{0x050D, 0xFFFF}, {0x0511, 0xFFFF}, {0x0533, 0}, {0x0537, 0}};
// $FFFF stands for no start cell and 0 for no length. A request has two parts, each a start word
// with its length: here $0505 goes with $052B, and $0509 with $052F for the part that wraps past
// the last row of the map.
const std::vector<Mem> kNoColumn = {{0x0505, 0xFFFF}, {0x0509, 0xFFFF}, {0x052B, 0}, {0x052F, 0}};

// Takes the left list by value, so the shared constants above stay unchanged. A braced list cannot
// be an operand of +, which is why callers spell a literal list out as std::vector<Mem>{...}.
std::vector<Mem> operator+(std::vector<Mem> a, const std::vector<Mem>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class bank81_camera : public gen_test::Compare {
 protected:
  // Every call ends with A = $FFFF and the two constant words set.
  void cases(std::initializer_list<gen_test::WordCase> list) {
    word_cases(kCamera, list, [] {
      EXPECT_EQ(g_cpu.A, 0xFFFF);
      EXPECT_EQ(word(0x050F), 0xFFFF);
      EXPECT_EQ(word(0x0507), 0xFFFF);
    });
  }
};

}  // namespace

// Positions are kept to nine bits: $01F8 + $10 = $0208 becomes $0008, and $0004 - $10 becomes
// $01F4. The accumulators $202A and $2026 take the same deltas but keep all 16 bits. Their halves
// are logical shifts, so $FFF0 gives $7FF8, not a negative number. With $131D set the halving is
// skipped and the two outputs swap sources: $2032 gets $2026 ($0202) and $202E gets $202A ($1000).
TEST_F(bank81_camera, positions_and_accumulators) {
  cases({
      {"both deltas zero",
       {{0x0501, 0x0123}, {0x04FD, 0x0045}, {0x202A, 0x1234}, {0x2026, 0x0F00}, {0x0515, 7}, {0x0519, 8}, {0x051D, 9},
        {0x0521, 10}},
       std::vector<Mem>{{0x0501, 0x0123}, {0x04FD, 0x0045}, {0x202A, 0x1234}, {0x2026, 0x0F00}, {0x2032, 0x091A},
                        {0x202E, 0x0780}, {0x0515, 7}, {0x0519, 8}, {0x051D, 9}, {0x0521, 10}} +
           kNoRow + kNoColumn},
      {"positions wrap", {{0x0501, 0x01F8}, {0x04F9, 0x0010}, {0x04FD, 0x0004}, {0x04F5, 0xFFF0}},
       {{0x0501, 0x0008}, {0x04FD, 0x01F4}, {0x202A, 0x0010}, {0x2026, 0xFFF0}, {0x202E, 0x7FF8}}},
      {"half of $FFFE", {{0x202A, 0xFFFE}}, {{0x2032, 0x7FFF}}},
      {"crossed full rate", {{0x131D, 1}, {0x202A, 0x1000}, {0x2026, 0x0200}, {0x04F5, 0x0002}},
       {{0x2032, 0x0202}, {0x202E, 0x1000}}},
  });
}

// A start word is row * 32 + column. Moving down, $013F + 1 = $0140 is row 20; the requested row
// is 14 further on, 34 mod 32 = 2, so column 3 gives 2 * 32 + 3 = $0043. Moving up requests the
// row of the position itself. A row is 17 cells long: from column 20 only 12 fit before column 32,
// and the other 5 start at column 0 ($00A0). From column 15 all 17 just fit.
TEST_F(bank81_camera, row_requests) {
  cases({
      {"down at row 20, column 3", {{0x0501, 0x013F}, {0x04F9, 1}, {0x04FD, 0x0030}},
       {{0x050D, 0x0043}, {0x0515, 0x0043}, {0x0533, 17}, {0x0511, 0xFFFF}, {0x0537, 0}}},
      {"down, edge unchanged", {{0x0501, 0x013F}, {0x04F9, 1}, {0x04FD, 0x0030}, {0x0515, 0x0043}},
       kNoRow + std::vector<Mem>{{0x0515, 0x0043}}},
      {"up at column 20, row 5", {{0x0501, 0x0051}, {0x04F9, 0xFFFF}, {0x04FD, 0x0140}},
       {{0x050D, 0x00B4}, {0x0519, 0x00B4}, {0x0511, 0x00A0}, {0x0002, 4}, {0x0533, 12}, {0x0537, 5}}},
      {"up at column 15", {{0x0501, 0x0051}, {0x04F9, 0xFFFF}, {0x04FD, 0x00F0}},
       {{0x050D, 0x00AF}, {0x0533, 17}, {0x0511, 0xFFFF}, {0x0537, 0}}},
      {"up, edge unchanged", {{0x0501, 0x0051}, {0x04F9, 0xFFFF}, {0x0519, 0x00A0}}, kNoRow},
  });
}

// Moving right requests the column 16 past the position: 20 + 16 = 36, mod 32 = 4. Moving left
// requests the position's own column, starting at its row: row 17, column 3 is 17 * 32 + 3 =
// $0223. A column is 16 cells long, so from row 17 it takes 15 cells down to row 31 and 1 more
// from row 0, at start word 3.
TEST_F(bank81_camera, column_requests) {
  cases({
      {"right from column 20", {{0x04FD, 0x013F}, {0x04F5, 1}},
       {{0x0505, 4}, {0x0521, 4}, {0x0000, 4}, {0x052B, 16}, {0x0509, 0xFFFF}, {0x052F, 0}}},
      {"right from column 3", {{0x04FD, 0x002F}, {0x04F5, 1}}, {{0x0505, 19}, {0x0521, 19}, {0x0000, 19}}},
      {"right, edge unchanged", {{0x04FD, 0x002F}, {0x04F5, 1}, {0x0521, 19}}, kNoColumn},
      {"left at row 16", {{0x0501, 0x0100}, {0x04FD, 0x0031}, {0x04F5, 0xFFFF}},
       {{0x0505, 0x0203}, {0x051D, 0x0203}, {0x052B, 16}, {0x0509, 0xFFFF}, {0x052F, 0}}},
      {"left at row 17", {{0x0501, 0x0110}, {0x04FD, 0x0031}, {0x04F5, 0xFFFF}},
       {{0x0505, 0x0223}, {0x052B, 15}, {0x052F, 1}, {0x0509, 3}}},
      {"left at row 31", {{0x0501, 0x01F0}, {0x04FD, 0x0031}, {0x04F5, 0xFFFF}},
       {{0x0505, 0x03E3}, {0x052B, 1}, {0x052F, 15}, {0x0509, 3}}},
      {"left, edge unchanged", {{0x04FD, 0x0031}, {0x04F5, 0xFFFF}, {0x051D, 3}}, kNoColumn},
  });
  // Y leaves with the horizontal delta.
  expect_same(kCamera, words({{0x04F5, 0xFFFF}}));
  EXPECT_EQ(g_cpu.Y, 0xFFFF);
  EXPECT_EQ(g_cpu.n_flag, 1);
  EXPECT_EQ(g_cpu.z_flag, 0);
}

// Two calls: the first requests a row and a column, the second with the
// edges where they were requests nothing.
TEST_F(bank81_camera, second_call_with_the_edge_unchanged_requests_nothing) {
  // Both positions step over a 16-pixel cell border here, $013F to $0140 and $002F to $0030, so a
  // row and a column are requested and their edge words are stored.
  run(kCamera, true, words({{0x0501, 0x013F}, {0x04F9, 1}, {0x04FD, 0x002F}, {0x04F5, 1}}));
  // Without these two checks the second half would also pass if the first call had requested
  // nothing.
  ASSERT_EQ(word(0x050D), 0x0043);
  ASSERT_NE(word(0x0505), 0xFFFF);
  // Second call on the same memory: a delta that stays in the same cells.
  g_cpu.S = 0x01FF;
  // The first call's return released its frame, so the second call needs a new one.
  push_call(kCamera);
  set_word(0x04F9, 1);
  set_word(0x04F5, 1);
  // The positions are now $0140 and $0030. Taking one off lets the delta of 1 bring them back to
  // the same cells, so the edges computed again equal the stored ones.
  set_word(0x0501, word(0x0501) - 1);
  set_word(0x04FD, word(0x04FD) - 1);
  // Called directly, without a setup, because the edge words left by the first call are what is
  // being tested.
  ASSERT_EQ(CameraUpdate_M0X0(&g_cpu), 0u);
  for (const Mem& m : kNoRow + kNoColumn) EXPECT_EQ(word(m.addr), m.value) << std::hex << m.addr;
}

TEST_F(bank81_camera, matches_the_interpreter_on_random_states) {
  static const uint16_t kAddrs[] = {0x04F5, 0x04F9, 0x04FD, 0x0501, 0x2026, 0x202A, 0x131D,
                                    0x0515, 0x0519, 0x051D, 0x0521};
  std::mt19937 rng(0xAE59);
  for (int round = 0; round < 150; ++round) {
    std::vector<Mem> m;
    // About two values in three stay below $0400, near the range of real positions; the rest use
    // all 16 bits.
    for (uint16_t a : kAddrs) m.push_back({a, uint16_t(rng() % 3 ? rng() % 0x400 : rng())});
    // The first two entries of kAddrs are the deltas, so the order of that table matters here. In
    // about half the rounds each becomes 0 to -31, a small move left or up.
    if (rng() % 2) m[0].value = uint16_t(-int(rng() % 32));
    if (rng() % 2) m[1].value = uint16_t(-int(rng() % 32));
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    SCOPED_TRACE(testing::Message() << "round " << round);
    expect_same(kCamera, [&] {
      // The decimal flag is set last, after the words and D are in place. It is on in rounds 4,
      // 13, 22 and so on, which all have D = $0100.
      words(m, d)();
      g_cpu.d_flag = round % 9 == 4;
    });
    if (HasFailure()) return;
  }
}

// The longest direct-page path pays seven cycles more with D's low byte set.
TEST_F(bank81_camera, direct_page_charge_and_block_rule) {
  // Up to row 5 and right to column 20, so the row request splits at the map edge (12 + 5 cells)
  // and a column is requested in the same call.
  const std::vector<Mem> m = {{0x0501, 0x0051}, {0x04F9, 0xFFFF}, {0x04FD, 0x013F}, {0x04F5, 1}};
  const gen_test::Outcome plain = run(kCamera, true, words(m));
  const gen_test::Outcome odd = run(kCamera, true, words(m, 0x0001));
  EXPECT_EQ(odd.cycles, plain.cycles + 7);
  expect_block_rule(plain, 8);
  // Both earlier runs are already measured. From here a CPU cycle costs 6 master clocks instead of
  // 8.
  g_memsel = 1;
  expect_block_rule(run(kCamera, true, words(m)), 6);
}

TEST_F(bank81_camera, yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x81AE59, {CameraUpdate_M0X0, nullptr, nullptr, nullptr}, 0}};
  // Together the paths must enter each block listed below. The sixth stores edges that already
  // match: row 0 + 14 gives 14 * 32 = $01C0 and column 0 + 16 gives $0010, so both requests are
  // skipped.
  const std::vector<std::vector<Mem>> paths = {
      {},
      {{0x0501, 0x013F}, {0x04F9, 1}, {0x04FD, 0x013F}, {0x04F5, 1}, {0x131D, 1}},
      {{0x0501, 0x0051}, {0x04F9, 0xFFFF}, {0x04FD, 0x002F}, {0x04F5, 1}},
      {{0x0501, 0x0110}, {0x04F9, 0xFFFF}, {0x04FD, 0x0031}, {0x04F5, 0xFFFF}, {0x0519, 0x0220}},
      {{0x0501, 0x0100}, {0x04F9, 1}, {0x04FD, 0x0031}, {0x04F5, 0xFFFF}, {0x0515, 0x0043 + 0x0200 - 0x0140}},
      {{0x04F9, 1}, {0x0515, 0x01C0}, {0x04F5, 1}, {0x0521, 0x0010}},
      {{0x04F5, 0xFFFF}, {0x04FD, 1}, {0x051D, 0}},
  };
  std::set<uint32_t> seen;
  for (const auto& p : paths) {
    // D is 1 so that the extra direct-page cycles are part of the charges while the deadline
    // moves.
    for (uint32_t pc : sweep(rows, 0x81AE59, 0x81AFC2, 0x81F0C0, 0x81F0C4, words(p, 0x0001), 12)) seen.insert(pc);
    if (HasFailure()) return;
  }
  const uint32_t blocks[] = {0xAE59, 0xAE5E, 0xAE6B, 0xAE70, 0xAE7D, 0xAEA4, 0xAEB4, 0xAECE, 0xAED0, 0xAEDC,
                             0xAEE1, 0xAEE6, 0xAEE9, 0xAEF1, 0xAF14, 0xAF28, 0xAF3A, 0xAF41, 0xAF43, 0xAF48,
                             0xAF50, 0xAF56, 0xAF5B, 0xAF60, 0xAF65, 0xAF68, 0xAF70, 0xAF93, 0xAFA7, 0xAFB9};
  for (uint32_t pc : blocks) EXPECT_TRUE(seen.count(0x810000 | pc)) << std::hex << pc;
  // With the loop above this makes the two sets equal: a yield at an address outside the list
  // fails too.
  EXPECT_EQ(seen.size(), std::size(blocks));
}
