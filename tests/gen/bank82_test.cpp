// The event ring append at $82:8000, natively and by the interpreter on the
// same guest code: its edge cases, both entry states, random states, the
// block charges and deadline yields at each of its three blocks.
#include <array>
#include <functional>
#include <random>
#include <set>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

// Runs translated guest routines and the interpreter from the same start state and pins chosen
// results to fixed figures. A setup function writes registers and RAM, expect_same carries out the
// comparison and returns an outcome, and the test then reads g_ram or the outcome's registers and
// cycles. The ring tests enter the append directly, through its plain-name alias and through a
// bank-$81 caller; the limit tests further down drive a second routine from lists of address and
// value words. Sweeps interrupt the same routines at deadlines and return the addresses where they
// yielded.
const gen_test::Entry kRingM0X0{bank_82_8000_M0X0, 0x828000, 0x8182D6, 3};
const gen_test::Entry kRingM0X1{bank_82_8000_M0X1, 0x828000, 0x8182D6, 3};

// Fixture for both groups of tests; ring() serves the append, while the limit tests build their
// states with limit_state() and take just the inherited helpers from here.
class bank82 : public gen_test::Compare {
 protected:
  // The ring's head and tail bytes, A, and the caller's flags: C, V and D
  // set so that the routine must hand them back.
  static Setup ring(uint8_t head, uint8_t tail, uint16_t a, int x8) {
    // The arguments are captured by value because the lambda runs after ring() has returned, and
    // may run more than once to give every run the same start.
    return [=] {
      g_ram[0x2000] = head;
      g_ram[0x2002] = tail;
      g_ram[0x2001] = 0xA1;  // neighbours the routine never touches
      g_ram[0x2003] = 0xA3;
      g_cpu.A = a;
      // With 8-bit index registers the 65816 holds the high bytes of X and Y at zero, so the
      // narrow state can carry $0044 but not $4444.
      g_cpu.X = x8 ? 0x0044 : 0x4444;
      g_cpu.Y = x8 ? 0x0055 : 0x5555;
      g_cpu.c_flag = g_cpu.v_flag = g_cpu.d_flag = 1;
      set_mx(&g_cpu, 0, x8);
    };
  }
};

// One append with its expected result. The tail is the slot to fill next, and the append is
// refused when the advanced tail would equal the head, so 15 of the 16 slots can be in use: head 5
// with tail 4 is full, since 4 + 1 = 5.
struct RingCase {
  const char* what;
  uint8_t head, tail;
  // False selects the checks for a refused append, which read neither slot nor new_tail.
  bool added;
  uint16_t slot;  // where the entry's low byte lands
  uint8_t new_tail;
};
// The out-of-range rows show that the slot is the old tail as it stands, while the new tail wraps
// before it is compared. Tail $3F stores at $2006 + $3F and advances to 0, not $40, so head $40
// does not count as full.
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
      // The entry and the setup must agree on the index width: the M0X1 body is for x = 1, and
      // ring() sets that flag from the same x8.
      const gen_test::Outcome n = expect_same(x8 ? kRingM0X1 : kRingM0X0, ring(k.head, k.tail, value, x8));
      EXPECT_EQ(n.regs.S, 0x01FF);
      EXPECT_EQ(n.regs.X, x8 ? 0x0044 : 0x4444);
      EXPECT_EQ(n.regs.Y, x8 ? 0x0055 : 0x5555);
      // N and Z are expected clear as well, though $BEA7 is negative and some new tails are 0, so
      // the last operation's result must not show in P.
      EXPECT_EQ(int(n.p), 0x41 | 0x08 | 0x04 | (x8 ? 0x10 : 0));  // V, C, D and I as at entry
      EXPECT_EQ(g_ram[0x2001], 0xA1);
      EXPECT_EQ(g_ram[0x2003], 0xA3);
      if (k.added) {
        // An entry is split over two 16-byte arrays: low bytes from $2006, high bytes from $2016.
        // $BEA7 in slot 7 puts $A7 at $200D and $BE at $201D.
        EXPECT_EQ(g_ram[0x2006 + k.slot], 0xA7);
        EXPECT_EQ(g_ram[0x2016 + k.slot], 0xBE);
        EXPECT_EQ(g_ram[0x2002], k.new_tail);
        // Just the low byte of A is replaced, by the new tail; the high byte is still the
        // caller's. A refused append leaves all of A as it was.
        EXPECT_EQ(n.regs.A, 0xBE00 | k.new_tail);
        EXPECT_EQ(n.cycles, 91u);
      } else {
        EXPECT_EQ(g_ram[0x2002], k.tail);
        EXPECT_EQ(n.regs.A, value);
        EXPECT_EQ(n.cycles, 68u);
        // The range spans both arrays, 32 bytes, so a store made before the full check would be
        // found in either half.
        for (int i = 0x2006; i < 0x2026; ++i) EXPECT_EQ(g_ram[i], 0) << std::hex << i;
      }
    }
  }
}

// The variants differ only in name: the same ring, A and cycles for the
// same state; only the stack page shows the caller's own index values.
TEST_F(bank82, both_variants_leave_the_same_ring_registers_and_cycles) {
  std::mt19937 rng(8000);
  for (int round = 0; round < 64; ++round) {
    // Values up to 19 bring in heads and tails past the last slot, 15, next to ordinary ones.
    const uint8_t head = uint8_t(rng() % 20), tail = uint8_t(rng() % 20);
    const uint16_t value = uint16_t(rng());
    SCOPED_TRACE(testing::Message() << std::hex << "head " << int(head) << " tail " << int(tail) << " value " << value);
    const gen_test::Outcome wide = expect_same(kRingM0X0, ring(head, tail, value, 0));
    const gen_test::Outcome narrow = expect_same(kRingM0X1, ring(head, tail, value, 1));
    // The comparison starts at $0200, which leaves out the direct page and the stack page but
    // keeps the ring at $2000 inside it.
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
    // Head and tail 0 take the append path; head 1 with tail 0 is full, as 0 + 1 = 1. The two
    // paths cost 91 and 68 cycles, so 728 and 544 master clocks at 8, or 546 and 408 at 6.
    const gen_test::Outcome added = run(kRingM0X0, true, ring(0, 0, 1, 0));
    const gen_test::Outcome full = run(kRingM0X0, true, ring(1, 0, 1, 0));
    EXPECT_EQ(added.master, 91u * (memsel ? 6 : 8));
    EXPECT_EQ(full.master, 68u * (memsel ? 6 : 8));
  }
}

TEST_F(bank82, ring_yields_at_each_block_and_the_interpreter_finishes) {
  // The four slots of a row are ordered M0X0, M0X1, M1X0, M1X1. The append has bodies for 16-bit A
  // in both index widths, so the last two stay null.
  const std::vector<DispatchEntry> rows = {{0x828000, {bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr}, 0}};
  for (int x8 = 0; x8 < 2; ++x8) {
    // Tail 6 advances to 7. Against head 2 the entry is added and the second yield is at $8016;
    // against head 7 the ring is full and it is at $802E. Both paths together reach the three
    // blocks.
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
      // ring() has just set m to 0, so the flag is overridden after it, and P must be packed again
      // or it would still describe the old width.
      g_cpu.m_flag = uint8_t(m);
      g_cpu.P = cpu_pack_p(&g_cpu);
      // Either ring entry would do here, because both name the same return address and the same
      // three-byte frame.
      push_call(kRingM0X0);
      clear_clocks();
      const uint64_t hits = interp_tier_hit_count();
      bank_82_8000(&g_cpu);
      // With m = 1 the alias hands the call to the interpreter, which counts one hit; with m = 0
      // it picks a native body by x and the count stays put.
      EXPECT_EQ(interp_tier_hit_count(), hits + (m ? 1 : 0));
      EXPECT_EQ(g_ram[0x2002], 4);
      // Slot 3 is $2006 + 3, and $02 is the low byte of $0102. The check holds for either width of
      // A.
      EXPECT_EQ(g_ram[0x2009], 0x02);
      EXPECT_EQ(g_cpu.S, 0x01FF);
      // The guest stack and the native call stack must both be balanced again, whichever side ran
      // the call.
      EXPECT_EQ(g_recomp_stack_top, 0u);
    }
  }
}

// The bank-$81 callers reach the ring's variants by direct calls: no
// interpreter run for $82:8000, one queued request.
TEST_F(bank82, bank81_callers_append_natively) {
  const gen_test::Entry settle{bank_81_89B9_M0X0, 0x8189B9, 0x818FFD, 2};
  // Read before expect_same, whose interpreter pass adds one hit; a native caller falling back for
  // the append would push the count past that.
  const uint64_t hits = interp_tier_hit_count();
  expect_same(settle, [] { set_word(0x0F9F, 0x0080); });
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);  // the interpreter's own run only
  EXPECT_EQ(g_ram[0x2002], 1);
  // The two bytes of slot 0 together give the queued word $0212.
  EXPECT_EQ(word(0x2006) & 0xFF, 0x12);
  EXPECT_EQ(g_ram[0x2016], 0x02);
}

// ---- Race limit and decay update ($82:A6F1) --------------------------------

namespace {

using gen_test::Mem;
// A start state and the words to pin after it. The after list may be partial, since expect_same
// compares the two runs anyway; it shows that the named branch was really taken.
struct LimitCase {
  const char* what;
  std::vector<Mem> before, after;
  uint8_t save_byte = 0;  // low byte of the word at $77:074A
};

const gen_test::Entry kLimit{Race_82A6F1_M0X0, 0x82A6F1, 0x82F000, 2};

// Block starts as offsets in bank $82. List each address once: the sweep test compares the array's
// size with the size of a set, so a duplicate would fail it.
const uint32_t kLimitBlocks[] = {
    0xA6F1, 0xA6FB, 0xA6FE, 0xA703, 0xA708, 0xA711, 0xA71A, 0xA71F, 0xA724, 0xA72F, 0xA732, 0xA73D, 0xA740, 0xA745,
    0xA750, 0xA753, 0xA75E, 0xA75F, 0xA768, 0xA76B, 0xA772, 0xA777, 0xA77C, 0xA781, 0xA78A, 0xA78C, 0xA7A6, 0xA7A8,
    0xA7BC, 0xA7BE, 0xA7C7, 0xA7CA, 0xA7D1, 0xA7D7, 0xA7DC, 0xA7E4, 0xA7E9, 0xA7EE, 0xA7F1, 0xA7FD, 0xA806, 0xA80B,
    0xA810, 0xA813, 0xA81F, 0xA824, 0xA830, 0xA839, 0xA83E, 0xA843, 0xA846, 0xA848, 0xA850, 0xA85D, 0xA862, 0xA865,
    0xA86B, 0xA86E, 0xA879, 0xA87C, 0xA893, 0xA89D, 0xA8A0, 0xA8A8, 0xA8AD, 0xA8B3, 0xA8B8, 0xA8BE, 0xA8C1,
};

std::function<void()> limit_state(std::vector<Mem> m, uint8_t save_byte = 0, uint16_t d = 0) {
  return [m, save_byte, d] {
    gen_test::Compare::words(m, d)();
    g_sram[0x074A] = save_byte;  // $77:074A through the battery RAM
    // The high byte is non-zero on purpose: save byte 2 makes the word $5A02, so comparing the
    // whole word with 2 would not match.
    g_sram[0x074B] = 0x5A;
  };
}

}  // namespace

TEST_F(bank82, limit_edge_cases) {
  // $0FEF is 0 or 2 and picks a word of a pair, such as $0541 or $0543. Steps of three may cross
  // zero: 1 becomes -2. Limits compare signed: with $11C9 = $9000, $0100 is above the limit and
  // becomes $9000. Cases about small $0F9F values set $11C9 to $0100 so that the limit leaves them
  // alone.
  const LimitCase cases[] = {
      {"entry busy: nothing written", {{0x0541, 9}, {0x0000, 0xBEEF}, {0x0F9F, 0x7000}, {0x11D3, 4}},
       {{0x0000, 0xBEEF}, {0x0F9F, 0x7000}, {0x11D3, 4}}},
      {"busy entry 2", {{0x0FEF, 2}, {0x0543, 1}, {0x11D3, 4}}, {{0x11D3, 4}}},
      {"three toward zero crosses: 1", {{0x121B, 1}, {0x0F9F, 1}, {0x11C9, 0x0100}}, {{0x0F9F, 0xFFFE}}},
      {"three toward zero crosses: -1", {{0x121B, 1}, {0x0F9F, 0xFFFF}, {0x11C9, 0x0100}}, {{0x0F9F, 2}}},
      {"$11CD = $0F not lowered", {{0x121B, 1}, {0x11CD, 0x000F}}, {{0x11CD, 0x000F}}},
      {"$11CD lowered by $10", {{0x121B, 1}, {0x11CD, 0x0010}}, {{0x11CD, 0}}},
      {"fixed $50", {{0x11E7, 1}, {0x033F, 7}, {0x0F9F, 0x1000}, {0x11C9, 2}, {0x1275, 0x20}, {0x11CD, 0x0100}},
       {{0x0000, 0x0050}, {0x033F, 7}, {0x0F9F, 0x002A}, {0x11CD, 0x00AF}}},
      {"sum $0200 gives $0180, level 8", {{0x11CD, 0x0200}, {0x1275, 0xC0}}, {{0x0000, 0x0180}, {0x11CD, 0x017F}}},
      {"level mask not all set", {{0x11CD, 0x0200}, {0x1275, 0x80}}, {{0x11CD, 0x0200}}},
      {"negative sum gives 0, level 0", {{0x11CD, 0x8000}, {0x1275, 0x01}}, {{0x0000, 0}, {0x11CD, 0x7FFF}}},
      {"7b equal entries", {{0x033F, 5}, {0x0FC3, 7}, {0x0FC5, 7}}, {{0x033F, 5}, {0x0000, 5}}},
      {"7b below, counter 0", {{0x0FC3, 5}, {0x0FC5, 1}}, {{0x033F, 0}, {0x0000, 0}}},
      {"7b below, counter down", {{0x0FC3, 5}, {0x0FC5, 1}, {0x033F, 3}}, {{0x033F, 2}, {0x0000, 2}}},
      {"7b above, counter up", {{0x0FC5, 5}, {0x033F, 3}, {0x1277, 10}}, {{0x033F, 4}, {0x0000, 4}}},
      {"7b above, at the cap", {{0x0FC5, 5}, {0x033F, 10}, {0x1277, 10}}, {{0x033F, 10}, {0x0000, 10}}},
      {"7b entry 2", {{0x0FEF, 2}, {0x0FC3, 5}, {0x0341, 1}, {0x1277, 4}}, {{0x0341, 2}, {0x0000, 2}}},
      {"7a bonus", {{0x0C67, 1}, {0x0FEF, 2}, {0x0FC3, 9}, {0x0FC5, 2}, {0x1279, 0x20}}, {{0x0000, 0x0040}}},
      {"7a equal: no bonus", {{0x0C67, 1}, {0x0FEF, 2}, {0x0FC3, 9}, {0x0FC5, 9}, {0x1279, 0x20}}, {{0x0000, 0}}},
      {"7a negative: no bonus", {{0x0C67, 1}, {0x0FEF, 2}, {0x0FC3, 1}, {0x0FC5, 9}, {0x1279, 0x20}}, {{0x0000, 0}}},
      {"$1509 at $B0 lowers", {{0x1509, 0x77B0}, {0x11CD, 0x0020}}, {{0x11CD, 0x0010}}},
      {"$1509 at $AF does not", {{0x1509, 0x00AF}, {0x11CD, 0x0020}}, {{0x11CD, 0x0020}}},
      {"$1501 for entry 2", {{0x0FEF, 2}, {0x1501, 0x00B0}, {0x11CD, 0x0020}}, {{0x11CD, 0x0010}}},
      {"negative, $1509 below $10", {{0x0F9F, 0xFFFF}, {0x1509, 0x0F}, {0x11CD, 0x0020}, {0x11C9, 0x10}},
       {{0x11CD, 0x0010}}},
      {"negative, $1509 at $10", {{0x0F9F, 0xFFFF}, {0x1509, 0x10}, {0x11CD, 0x0020}, {0x11C9, 0x10}},
       {{0x11CD, 0x0020}}},
      {"negative, $1501 below $40", {{0x0FEF, 2}, {0x0F9F, 0xFFFF}, {0x1501, 0x3F}, {0x11CD, 0x0020}},
       {{0x11CD, 0x0010}}},
      {"negative, $1501 at $40", {{0x0FEF, 2}, {0x0F9F, 0xFFFF}, {0x1501, 0x40}, {0x11CD, 0x0020}},
       {{0x11CD, 0x0020}}},
      {"limit $0100: $8000", {{0x11C9, 0x0100}, {0x0F9F, 0x8000}}, {{0x0F9F, 0xFF00}}},
      {"limit $0100: $7F00", {{0x11C9, 0x0100}, {0x0F9F, 0x7F00}}, {{0x0F9F, 0x0100}}},
      {"limit $9000: $0100", {{0x11C9, 0x9000}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x9000}}},
      {"$0FA1 symmetric upper", {{0x0FA1, 0x0400}}, {{0x0FA1, 0x0300}}},
      {"$0FA1 symmetric lower", {{0x0FA1, 0xFB00}, {0x11CD, 0x0100}}, {{0x0FA1, 0xFC80}}},
      {"$0FA1 negative, save byte 2", {{0x0FA1, 0x8000}}, {{0x0FA1, 0x8000}}, 0x02},
      {"$0FA1 negative, save byte $2A", {{0x0FA1, 0xF000}, {0x11D3, 0x7000}}, {{0x0FA1, 0xF000}}, 0x2A},
      {"$0FA1 $0301, save byte 2", {{0x0FA1, 0x0301}}, {{0x0FA1, 0x0300}}, 0x02},
      {"$11D3 counts down", {{0x11D3, 5}}, {{0x11D3, 4}}},
      {"$11D3 stays 0", {}, {{0x11D3, 0}}},
      {"last step: 0 stays", {{0x0F17, 1}, {0x11C9, 0x0100}}, {{0x0F9F, 0}}},
      {"last step: 1 to 0", {{0x0F17, 1}, {0x0F9F, 1}, {0x11C9, 0x0100}}, {{0x0F9F, 0}}},
      {"last step: -1 stays", {{0x0F17, 1}, {0x0F9F, 0xFFFF}, {0x11C9, 0x0100}}, {{0x0F9F, 0xFFFF}}},
      {"last step: -2 to -1", {{0x0F17, 1}, {0x0F9F, 0xFFFE}, {0x11C9, 0x0100}}, {{0x0F9F, 0xFFFF}}},
      {"last step needs 1", {{0x0F17, 0x0101}, {0x0F9F, 5}, {0x11C9, 0x0100}}, {{0x0F9F, 5}}},
  };
  for (const LimitCase& k : cases) {
    SCOPED_TRACE(k.what);
    expect_same(kLimit, limit_state(k.before, k.save_byte));
    for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << "$" << m.addr;
  }
  // The busy exit: Y = [$0FEF], A = [$0541+Y], and WRAM below the stack as set.
  const gen_test::Outcome busy = expect_same(kLimit, limit_state({{0x0FEF, 2}, {0x0543, 0x8001}}));
  EXPECT_EQ(busy.regs.Y, 2);
  EXPECT_EQ(busy.regs.A, 0x8001);
  EXPECT_EQ(busy.regs.m, 0);
  EXPECT_EQ(busy.regs.x, 0);
  // 25 cycles in all, the last 6 being the cost of an RTS.
  EXPECT_EQ(busy.cycles, 16u + 3 + 6);
}

TEST_F(bank82, limit_matches_the_interpreter_on_random_states) {
  static const uint16_t kAddrs[] = {0x0541, 0x0543, 0x121B, 0x121D, 0x0F9F, 0x0FA1, 0x1501, 0x1509, 0x11CD,
                                    0x11C9, 0x11D3, 0x11E7, 0x0C67, 0x0FC3, 0x0FC5, 0x033F, 0x0341, 0x1277,
                                    0x1279, 0x1275, 0x0F17};
  std::mt19937 rng(0xA6F1);
  // Two draws in six are zero and two lie within $200 of zero on either side, so tests for zero,
  // sign and small limits are hit often. Every return casts to uint16_t because the lambda's
  // return type is deduced and must agree.
  auto pick = [&] {
    switch (rng() % 6) {
      case 0:
      case 1: return uint16_t(0);
      case 2: return uint16_t(rng() % 0x200);
      case 3: return uint16_t(0x10000 - rng() % 0x200);
      default: return uint16_t(rng());
    }
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Mem> m;
    for (uint16_t a : kAddrs) m.push_back({a, pick()});
    m.push_back({0x0FEF, uint16_t(rng() % 3 == 0 ? 0 : 2)});
    // Relies on $0541 and $0543 being the first two addresses in kAddrs; keep them there.
    if (rng() % 3) m[0].value = m[1].value = 0;  // mostly not busy
    const uint8_t save = std::array<uint8_t, 4>{0, 2, 0x2A, 0x82}[rng() % 4];
    // $0101 moves the direct page and adds the cycle for a non-zero low byte of D, $0100 moves it
    // without that cycle, and 0 does neither.
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    SCOPED_TRACE(testing::Message() << "round " << round);
    expect_same(kLimit, limit_state(m, save, d));
    if (HasFailure()) return;
  }
}

TEST_F(bank82, limit_yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x82A6F1, {Race_82A6F1_M0X0, nullptr, nullptr, nullptr}, 0}};
  struct Path {
    std::vector<Mem> m;
    uint8_t save;
  };
  // No single state reaches every block, so the paths are chosen for their union; a new branch in
  // the routine needs a path here and its address in kLimitBlocks.
  const std::vector<Path> paths = {
      {{{0x0541, 1}}, 0},
      {{{0x121B, 1}, {0x0F9F, 5}, {0x11CD, 0x20}, {0x11E7, 1}, {0x0F17, 1}}, 0},
      {{{0x121D, 1}, {0x0F9F, 0xFFF0}, {0x0C67, 1}, {0x0FEF, 2}, {0x0FC3, 9}, {0x1279, 0x80}, {0x0F17, 1}}, 2},
      {{{0x1509, 0xB0}, {0x11CD, 0x0300}, {0x0FA1, 0xF000}, {0x1275, 0xFF}, {0x0F17, 1}, {0x0F9F, 0x7000}}, 0},
      {{{0x0FEF, 2}, {0x1501, 0xB0}, {0x0FA1, 0x4000}, {0x11D3, 3}, {0x0F9F, 0x0100}, {0x11CD, 0x8000}}, 0x2A},
      {{{0x0FEF, 2}, {0x0F9F, 0xFFFF}, {0x1501, 0x10}, {0x0FC3, 4}, {0x0341, 2}, {0x1277, 9}, {0x0FA1, 0x8000}}, 2},
      {{{0x0F9F, 0xFFFF}, {0x1509, 0x01}, {0x0FC5, 4}, {0x0FA1, 0x0200}, {0x11C9, 4}}, 2},
      {{{0x0F9F, 0x0001}, {0x0FC3, 4}, {0x033F, 2}, {0x0C67, 1}, {0x0FA1, 0x0400}, {0x11C9, 0x7000}}, 0},
      {{{0x0FC5, 4}, {0x033F, 9}, {0x1277, 9}, {0x0FA1, 0xFF00}, {0x0F9F, 0x8000}}, 0},
      {{{0x0FEF, 2}, {0x0F9F, 0x0001}, {0x0C67, 1}, {0x0FC5, 4}, {0x0FA1, 0x0400}, {0x11D3, 1}}, 2},
      {{{0x0FEF, 2}, {0x0F9F, 0x0001}, {0x0C67, 1}, {0x0FA1, 0x8000}}, 0x2A},
      {{{0x0FC3, 4}, {0x0F9F, 0xFFF0}, {0x0F17, 1}, {0x11C9, 0x100}}, 0},
      {{{0x11CD, 0x8000}}, 0},
  };
  std::set<uint32_t> seen;
  for (const Path& p : paths) {
    for (uint32_t pc : sweep(rows, 0x82A6F1, 0x82A8C1, 0x82F000, 0x82F004, limit_state(p.m, p.save, 0x0001), 12))
      seen.insert(pc);
    if (HasFailure()) return;
  }
  // Names each listed block that no path reached; the size check after it catches a yield at an
  // address that is not listed.
  for (uint32_t pc : kLimitBlocks) EXPECT_TRUE(seen.count(0x820000 | pc)) << std::hex << pc;
  EXPECT_EQ(seen.size(), std::size(kLimitBlocks));
}
