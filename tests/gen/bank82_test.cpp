// The event ring append at $82:8000, natively and by the interpreter on the
// same guest code: its edge cases, both entry states, random states, the
// block charges and deadline yields at each of its three blocks.
#include <random>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

const gen_test::Entry kRingM0X0{bank_82_8000_M0X0, 0x828000, 0x8182D6, 3};
const gen_test::Entry kRingM0X1{bank_82_8000_M0X1, 0x828000, 0x8182D6, 3};

class bank82 : public gen_test::Compare {
 protected:
  // The ring's head and tail bytes, A, and the caller's flags: C, V and D
  // set so that the routine must hand them back.
  static Setup ring(uint8_t head, uint8_t tail, uint16_t a, int x8) {
    return [=] {
      g_ram[0x2000] = head;
      g_ram[0x2002] = tail;
      g_ram[0x2001] = 0xA1;  // neighbours the routine never touches
      g_ram[0x2003] = 0xA3;
      g_cpu.A = a;
      g_cpu.X = x8 ? 0x0044 : 0x4444;
      g_cpu.Y = x8 ? 0x0055 : 0x5555;
      g_cpu.c_flag = g_cpu.v_flag = g_cpu.d_flag = 1;
      set_mx(&g_cpu, 0, x8);
    };
  }
};

struct RingCase {
  const char* what;
  uint8_t head, tail;
  bool added;
  uint16_t slot;  // where the entry's low byte lands
  uint8_t new_tail;
};
const RingCase kRingCases[] = {
    {"empty at 0", 0, 0, true, 0, 1},
    {"empty at 7", 7, 7, true, 7, 8},
    {"full", 5, 4, false, 0, 4},
    {"full across the wrap", 0, 15, false, 0, 15},
    {"wrap", 3, 15, true, 15, 0},
    {"head out of range", 0x40, 0x3F, true, 0x3F, 0},
    {"tail out of range", 5, 0xFF, true, 0xFF, 0},
};

}  // namespace

TEST_F(bank82, ring_edge_cases_in_both_entry_states) {
  for (int x8 = 0; x8 < 2; ++x8) {
    for (const RingCase& k : kRingCases) {
      SCOPED_TRACE(testing::Message() << k.what << " x8=" << x8);
      const uint16_t value = 0xBEA7;
      const gen_test::Outcome n = expect_same(x8 ? kRingM0X1 : kRingM0X0, ring(k.head, k.tail, value, x8));
      EXPECT_EQ(n.regs.S, 0x01FF);
      EXPECT_EQ(n.regs.X, x8 ? 0x0044 : 0x4444);
      EXPECT_EQ(n.regs.Y, x8 ? 0x0055 : 0x5555);
      EXPECT_EQ(int(n.p), 0x41 | 0x08 | 0x04 | (x8 ? 0x10 : 0));  // V, C, D and I as at entry
      EXPECT_EQ(g_ram[0x2001], 0xA1);
      EXPECT_EQ(g_ram[0x2003], 0xA3);
      if (k.added) {
        EXPECT_EQ(g_ram[0x2006 + k.slot], 0xA7);
        EXPECT_EQ(g_ram[0x2016 + k.slot], 0xBE);
        EXPECT_EQ(g_ram[0x2002], k.new_tail);
        EXPECT_EQ(n.regs.A, 0xBE00 | k.new_tail);
        EXPECT_EQ(n.cycles, 91u);
      } else {
        EXPECT_EQ(g_ram[0x2002], k.tail);
        EXPECT_EQ(n.regs.A, value);
        EXPECT_EQ(n.cycles, 68u);
        for (int i = 0x2006; i < 0x2026; ++i) EXPECT_EQ(g_ram[i], 0) << std::hex << i;
      }
    }
  }
}

// The variants differ only in name: the same ring, A and cycles for the
// same state; only the stack page shows the caller's own index values.
TEST_F(bank82, both_variants_leave_the_same_ring_registers_and_cycles) {
  std::mt19937 rng(8000);
  for (int round = 0; round < 200; ++round) {
    const uint8_t head = uint8_t(rng() % 20), tail = uint8_t(rng() % 20);
    const uint16_t value = uint16_t(rng());
    SCOPED_TRACE(testing::Message() << std::hex << "head " << int(head) << " tail " << int(tail) << " value " << value);
    const gen_test::Outcome wide = expect_same(kRingM0X0, ring(head, tail, value, 0));
    const gen_test::Outcome narrow = expect_same(kRingM0X1, ring(head, tail, value, 1));
    EXPECT_TRUE(std::equal(wide.ram.begin() + 0x200, wide.ram.end(), narrow.ram.begin() + 0x200));
    EXPECT_EQ(wide.regs.A, narrow.regs.A);
    EXPECT_EQ(wide.cycles, narrow.cycles);
    EXPECT_EQ(wide.master, narrow.master);
    if (HasFailure()) return;
  }
}

// Master clocks follow the block rule: 8 per cycle, 6 with fast ROM.
TEST_F(bank82, ring_charges_its_blocks_at_the_bank_speed) {
  for (int memsel = 0; memsel < 2; ++memsel) {
    g_memsel = uint8_t(memsel);
    const gen_test::Outcome added = run(kRingM0X0, true, ring(0, 0, 1, 0));
    const gen_test::Outcome full = run(kRingM0X0, true, ring(1, 0, 1, 0));
    EXPECT_EQ(added.master, 91u * (memsel ? 6 : 8));
    EXPECT_EQ(full.master, 68u * (memsel ? 6 : 8));
  }
}

TEST_F(bank82, ring_yields_at_each_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x828000, {bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr}, 0}};
  for (int x8 = 0; x8 < 2; ++x8) {
    EXPECT_EQ(sweep(rows, 0x828000, 0x828034, 0x81F080, 0x81F085, ring(2, 6, 0x1234, x8), 4),
              (std::vector<uint32_t>{0x828000, 0x828016}));
    EXPECT_EQ(sweep(rows, 0x828000, 0x828034, 0x81F080, 0x81F085, ring(7, 6, 0x1234, x8), 4),
              (std::vector<uint32_t>{0x828000, 0x82802E}));
  }
}

TEST_F(bank82, alias_picks_the_variant_or_the_interpreter) {
  for (int m = 0; m < 2; ++m) {
    for (int x8 = 0; x8 < 2; ++x8) {
      std::memset(g_ram, 0, 0x2100);
      reset_regs();
      ring(0, 3, 0x0102, x8)();
      g_cpu.m_flag = uint8_t(m);
      g_cpu.P = cpu_pack_p(&g_cpu);
      push_call(kRingM0X0);
      clear_clocks();
      const uint64_t hits = interp_tier_hit_count();
      bank_82_8000(&g_cpu);
      EXPECT_EQ(interp_tier_hit_count(), hits + (m ? 1 : 0));
      EXPECT_EQ(g_ram[0x2002], 4);
      EXPECT_EQ(g_ram[0x2009], 0x02);
      EXPECT_EQ(g_cpu.S, 0x01FF);
      EXPECT_EQ(g_recomp_stack_top, 0u);
    }
  }
}

// The bank-$81 callers reach the ring's variants by direct calls: no
// interpreter run for $82:8000, one queued request.
TEST_F(bank82, bank81_callers_append_natively) {
  const gen_test::Entry settle{bank_81_89B9_M0X0, 0x8189B9, 0x818FFD, 2};
  const uint64_t hits = interp_tier_hit_count();
  expect_same(settle, [] { set_word(0x0F9F, 0x0080); });
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);  // the interpreter's own run only
  EXPECT_EQ(g_ram[0x2002], 1);
  EXPECT_EQ(word(0x2006) & 0xFF, 0x12);
  EXPECT_EQ(g_ram[0x2016], 0x02);
}
