// The distance by table and square root ($81:B77B) and its long entry
// ($81:B773), natively and by the interpreter on the same guest code.
#include <random>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

const gen_test::Entry kLong{bank_81_B773_M0X0, 0x81B773, 0x83EE0F, 3};
const gen_test::Entry kShort{Race_81B77B_M0X0, 0x81B77B, 0x81B773, 2};

uint16_t isqrt(uint32_t s) {
  uint32_t r = 0;
  while ((r + 1) * (r + 1) <= s) ++r;
  return uint16_t(r);
}

class bank81_distance : public gen_test::Compare {
 protected:
  // A and X as given, the table in the data bank `db` ($17: the image's
  // table of squares; $7E: work RAM the test fills).
  static Setup args(uint16_t a, uint16_t x, uint8_t db = 0x17, uint16_t d = 0) {
    return [=] {
      g_cpu.A = a;
      g_cpu.X = x;
      g_cpu.DB = db;
      g_cpu.D = d;
    };
  }
  static void table_entry(unsigned k, uint16_t v) { set_word(0xDD74 + 2 * k, v); }
  static uint16_t dp_word(uint16_t d, uint8_t off) { return word(uint16_t(d + off)); }
};

}  // namespace

// Every 16-bit sum, as table[1] = s and table[2] = 0: the root in A, the
// remainder in dp $08; the interpreter agrees on a spread of them.
TEST_F(bank81_distance, every_sum_gives_its_integer_square_root) {
  for (uint32_t s = 0; s <= 0xFFFF; ++s) {
    const Setup setup = [&, s] {
      args(1, 2, 0x7E)();
      table_entry(1, uint16_t(s));
    };
    if (s % 251 == 0 || s == 0xFFFF || s == 50000) {
      expect_same(kShort, setup);
    } else {
      // Native only, straight on the state the last run left.
      reset_regs();
      setup();
      push_call(kShort);
      clear_clocks();
      ASSERT_EQ(Race_81B77B_M0X0(&g_cpu), 0u);
    }
    const uint16_t r = isqrt(s);
    ASSERT_EQ(g_cpu.A, r) << s;
    ASSERT_EQ(word(0x08), s - uint32_t(r) * r) << s;
    ASSERT_EQ(word(0x12), s);
    ASSERT_EQ(g_cpu.X, 0);
    ASSERT_EQ(g_cpu.Y, 0);
    ASSERT_EQ(g_cpu.c_flag, 0);
    ASSERT_EQ(g_cpu.z_flag, r == 0);
    ASSERT_EQ(g_cpu.S, 0x01FF);
  }
  // The worked examples.
  const struct {
    uint16_t sum, root, rest;
  } examples[] = {{0, 0, 0}, {3, 1, 2}, {4, 2, 0}, {0xFFFF, 255, 510}, {50000, 223, 271}};
  for (const auto& k : examples) {
    run(kShort, true, [&] {
      args(1, 2, 0x7E)();
      table_entry(1, k.sum);
    });
    EXPECT_EQ(g_cpu.A, k.root);
    EXPECT_EQ(word(0x08), k.rest);
  }
}

// Which entry each argument reads, against the image's table of squares.
TEST_F(bank81_distance, arguments_pick_their_entries_by_absolute_low_byte) {
  const struct {
    const char* what;
    uint16_t a, x, root;
  } cases[] = {
      {"-3 reads entry 3", 0xFFFD, 0, 3},
      {"$0105 reads entry 5", 0x0105, 0, 5},
      {"$8000 reads entry 0", 0x8000, 0x8000, 0},
      {"X negative", 0, 0xFFF4, 12},
      {"3-4-5", 3, 0xFFFC, 5},
      {"sum wraps", 0x00FF, 0x00FF, isqrt((2u * 255 * 255) & 0xFFFF)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    expect_same(kShort, args(k.a, k.x));
    EXPECT_EQ(g_cpu.A, k.root);
  }
  // A = X = 0: both lookups read entry 0, w, and the root is that of 2w.
  expect_same(kShort, [] {
    args(0, 0, 0x7E)();
    table_entry(0, 0x1200);
  });
  EXPECT_EQ(g_cpu.A, isqrt(0x2400));
}

TEST_F(bank81_distance, matches_the_interpreter_on_random_states) {
  std::mt19937 rng(0xB77B);
  for (int round = 0; round < 150; ++round) {
    const uint16_t a = uint16_t(rng()), x = uint16_t(rng());
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0x0000);
    const bool decimal = round % 7 == 3;
    SCOPED_TRACE(testing::Message() << std::hex << a << " " << x << " D " << d << " decimal " << decimal);
    const Setup setup = [&] {
      args(a, x, 0x17, d)();
      g_cpu.d_flag = decimal;
      g_cpu.v_flag = round & 1;
    };
    expect_same(round % 2 ? kLong : kShort, setup);
    if (!decimal) {
      const uint32_t ea = (int16_t(a) < 0 ? uint16_t(-a) : a) & 0xFF, ex = (int16_t(x) < 0 ? uint16_t(-x) : x) & 0xFF;
      EXPECT_EQ(g_cpu.A, isqrt((ea * ea + ex * ex) & 0xFFFF));
    }
    if (HasFailure()) return;
  }
}

// The long entry: 6 + routine + 6 cycles, master clocks by the block rule.
TEST_F(bank81_distance, long_entry_charges_its_blocks_at_the_bank_speed) {
  for (int memsel = 0; memsel < 2; ++memsel) {
    g_memsel = uint8_t(memsel);
    const gen_test::Outcome inner = run(kShort, true, args(3, 4));
    const gen_test::Outcome outer = run(kLong, true, args(3, 4));
    EXPECT_EQ(outer.cycles, inner.cycles + 12);
    expect_block_rule(outer, memsel ? 6 : 8);
    EXPECT_EQ(outer.regs.S, 0x01FF);
    EXPECT_EQ(outer.regs.A, 5);
  }
}

// A non-zero result of the routine ends the long entry with one less, the
// RTL not run: a yield at the routine's first block leaves the JSR's return
// address above the JSL's frame when the bridge takes over.
TEST_F(bank81_distance, long_entry_passes_a_nonzero_result_on_without_its_rtl) {
  const DispatchEntry rows[] = {
      {0x81B773, {bank_81_B773_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B77B, {Race_81B77B_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  bool seen = false;
  for (uint64_t deadline = 8; deadline < 2000 && !seen; deadline += 2) {
    cpu_select_program(rows, 2, nullptr, 0);
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    g_cpu.PB = 0x81;
    args(3, 4)();
    clear_clocks();
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x81F090);
    interp_bridge_set_master_deadline(0);
    if (interp_bridge_lle_resume_pc() != 0x81B77B) continue;
    seen = true;
    EXPECT_EQ(g_cpu.S, 0x01FF - 5);  // JSL frame and JSR return address
    EXPECT_EQ(word(0x01FB), 0xB775);
    EXPECT_EQ(g_cpu.PB, 0x81);
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
  cpu_select_interpreted_program();
  EXPECT_TRUE(seen);
}

TEST_F(bank81_distance, yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {
      {0x81B773, {bank_81_B773_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B77B, {Race_81B77B_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  // Both arguments negative: every block of the routine runs.
  const std::vector<uint32_t> order =
      sweep(rows, 0x81B773, 0x81B7FB, 0x81F090, 0x81F095, args(0xFFFD, 0xFFFC, 0x17, 0x0001));
  for (uint32_t pc : {0x81B773, 0x81B77B, 0x81B780, 0x81B784, 0x81B78F, 0x81B793, 0x81B7CD, 0x81B7D7, 0x81B7E3,
                      0x81B7E5, 0x81B7F2, 0x81B7F9, 0x81B776})
    EXPECT_NE(std::find(order.begin(), order.end(), pc), order.end()) << std::hex << pc;
  // Eight passes: the loop head is the yield point of each.
  EXPECT_EQ(std::count(order.begin(), order.end(), 0x81B7D7u), 8);
}
