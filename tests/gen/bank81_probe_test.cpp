// The profile lookup under the probe points ($81:8B98) and its entry through
// the track-map sampler ($81:8B95), natively and by the interpreter on the
// same guest code: one-slot fixtures, every limit against every along
// coordinate, all entry states, random states and the yield sweeps.
#include <random>
#include <set>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"

namespace {

constexpr RecompEntryFn kLookup[4] = {bank_81_8B98_M0X0, bank_81_8B98_M0X1, bank_81_8B98_M1X0, bank_81_8B98_M1X1};
constexpr RecompEntryFn kSampler[4] = {bank_81_8B95_M0X0, bank_81_8B95_M0X1, bank_81_8B95_M1X0, bank_81_8B95_M1X1};

gen_test::Entry lookup(int state = 0) { return {kLookup[state], 0x818B98, 0x81F0A0, 2}; }
gen_test::Entry sampler(int state = 0) { return {kSampler[state], 0x818B95, 0x81F0B0, 2}; }

// Character index of a character number, as the guest computes it.
unsigned char_index(uint16_t c) { return ((c & 0x03F0) >> 2) + ((c & 0x000F) >> 1); }

constexpr uint32_t kProfiles = 0xA000, kAttributes = 0xC000;  // in WRAM bank $7E

// The sampler's general-case fetch block charges one cycle over its guest
// code (a difference the sampler's own tests list), so every run through
// $81:8B95 that passes it is one cycle over the interpreter's.
constexpr uint64_t kSamplerOver = 1;

class bank81_probe : public gen_test::Compare {
 protected:
  // Slot k's entry and point offsets; every other slot holds entry 0.
  struct Slot {
    uint16_t entry;
    uint8_t dx, dy;
  };
  static void slot(int k, Slot s) {
    set_word(0x0260 + 2 * k, s.entry);
    g_ram[2 * k] = s.dx;
    g_ram[2 * k + 1] = s.dy;
  }
  // Profile pair p of character index i, and the axis bit of i.
  static void pair(unsigned i, unsigned p, uint8_t limit, uint8_t value) {
    g_ram[kProfiles + 32 * i + 2 * p] = limit;
    g_ram[kProfiles + 32 * i + 2 * p + 1] = value;
  }
  static void axis(unsigned i, bool horizontal) { g_ram[kAttributes + i] = horizontal ? 0x01 : 0xFE; }
  static uint8_t first(int k) { return g_ram[0x0230 + 2 * k]; }
  static uint8_t second(int k) { return g_ram[0x0231 + 2 * k]; }
  static uint8_t code(int k) { return g_ram[0x0290 + 2 * k]; }
};

}  // namespace

TEST_F(bank81_probe, character_zero_entries) {
  // Palette 0 everywhere, $0202 non-zero from earlier code: markers, the
  // value byte at $7E:A001 + [$12C7] negated, nothing else touched.
  expect_same(lookup(), [] {
    set_word(0x12C7, 0x0004);
    g_ram[kProfiles + 1 + 4] = 0x05;
    set_word(0x0202, 0x4000);
    set_word(0x0200, 0x1234);
    set_word(0x0FAB, 0x5678);
    set_word(0x0EEF, 0xFFFF);
    for (int k = 0; k < 10; ++k) g_ram[0x0290 + 2 * k] = 0xEE;
  });
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(word(0x02C0 + 2 * k), 0);
    EXPECT_EQ(first(k), 0xA0);
    EXPECT_EQ(second(k), 0xFB);
    EXPECT_EQ(code(k), 0xEE);
  }
  EXPECT_EQ(word(0x0200), 0x1234);
  EXPECT_EQ(word(0x0FAB), 0x5678);
  EXPECT_EQ(word(0x0EEF), 0);
  EXPECT_EQ(word(0x12C5), 0);  // the lowest palette, tracked

  // Palette 7 keeps its entry and gets $7F; palettes 2 (slot 7) and 5
  // (slot 2): $0FAB ends with slot 2's, both $02C0 fields cleared.
  expect_same(lookup(), [] {
    slot(4, {0x1C00, 0, 0});
    slot(7, {0x0800, 0, 0});
    slot(2, {0x1400, 0, 0});
  });
  EXPECT_EQ(first(4), 0x7F);
  EXPECT_EQ(word(0x02C4 + 4), 0x1C00);
  EXPECT_EQ(word(0x0FAB), 0x1400);
  EXPECT_EQ(word(0x02C0 + 14), 0);
  EXPECT_EQ(word(0x02C0 + 4), 0);
  EXPECT_EQ(word(0x12C5), 7);  // $12C7 = 0: no search
  EXPECT_EQ(g_cpu.A, 0x00FF & g_cpu.A);  // slot 0: character 0, palette 0

  // The search sees every entry: lowest palette 3 among 7s.
  expect_same(lookup(), [] {
    set_word(0x12C7, 1);
    for (int k = 0; k < 10; ++k) slot(k, {0x1C00, 0, 0});
    slot(6, {0x0C05, 0, 0});
  });
  EXPECT_EQ(word(0x12C5), 3);
  expect_same(lookup(), [] {
    set_word(0x12C7, 1);
    for (int k = 0; k < 10; ++k) slot(k, {0x1C00, 0, 0});
  });
  EXPECT_EQ(word(0x12C5), 7);
}

// A character-0 slot whose value byte index [$12C7] carries the long address
// into bank $7F.
TEST_F(bank81_probe, character_zero_index_reaches_bank_7f) {
  expect_same(lookup(), [] {
    set_word(0x12C7, 0xFFF0);
    g_ram[0x10000 + 0x9FF1] = 0x42;  // $7E:A001 + $FFF0 = $7F:9FF1
  });
  EXPECT_EQ(second(0), 0x42);
}

TEST_F(bank81_probe, axis_bit_and_flips) {
  struct Case {
    const char* what;
    bool horizontal;
    uint16_t flips;
    uint8_t code, first_pair, along_first;
    bool negated;
  };
  // Point offsets: horizontal 3, vertical 9 (fine position 0), so the
  // across/along coordinates are 3/9 or 9/3, inverted to 12/6 where a flip
  // applies.
  const Case cases[] = {
      {"vertical", false, 0x0000, 0, 3, 9, false},
      {"vertical, V flip", false, 0x8000, 1, 3, 6, false},
      {"vertical, H flip", false, 0x4000, 0, 12, 9, true},
      {"vertical, both", false, 0xC000, 1, 12, 6, true},
      {"horizontal", true, 0x0000, 4, 9, 3, false},
      {"horizontal, V flip (no inversion)", true, 0x8000, 4, 9, 3, false},
      {"horizontal, H flip", true, 0x4000, 3, 9, 12, true},
      {"horizontal, both", true, 0xC000, 3, 9, 12, true},
  };
  const uint16_t character = 0x0135;
  const unsigned i = char_index(character);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const gen_test::Outcome n = expect_same(lookup(), [&] {
      slot(3, {uint16_t(character | k.flips | 0x0C00), 3, 9});
      axis(i, k.horizontal);
      for (unsigned p = 0; p < 16; ++p) pair(i, p, uint8_t(p + 1), uint8_t(0x10 + p));
    });
    EXPECT_EQ(code(3), k.code);
    // Limit p + 1 of pair p: first byte = along - p.
    EXPECT_EQ(first(3), uint8_t(k.along_first - k.first_pair));
    EXPECT_EQ(second(3), k.negated ? uint8_t(-(0x10 + k.first_pair)) : 0x10 + k.first_pair);
    EXPECT_EQ(word(0x0200), k.flips & 0x8000);
    (void)n;
  }
}

// Every limit byte against every along coordinate: first byte a - L + 1,
// contact exactly when a >= L - 1; $A0 is a marker; $00 always touches.
TEST_F(bank81_probe, limits_against_every_along_coordinate) {
  std::vector<uint8_t> limits = {0xA0, 0x00};
  for (int l = 1; l <= 0x10; ++l) limits.push_back(uint8_t(l));
  for (uint8_t limit : limits) {
    for (uint8_t a = 0; a < 16; ++a) {
      SCOPED_TRACE(testing::Message() << "limit " << int(limit) << " along " << int(a));
      expect_same(lookup(), [&] {
        // Offset $F1 + a and fine position $0F: the 8-bit sum wraps to a.
        slot(5, {0x0002, 0, uint8_t(0xF1 + a)});
        g_cpu.D = 0;
        set_word(0xA7, 0x001F);
        axis(char_index(2), false);
        pair(char_index(2), 0, limit, 0x33);
      });
      if (limit == 0xA0) {
        EXPECT_EQ(first(5), 0xA0);
        EXPECT_EQ(g_ram[0x0EEF], 0);
      } else {
        EXPECT_EQ(first(5), uint8_t(a - limit + 1));
        EXPECT_EQ(g_ram[0x0EEF], (limit == 0 || a >= limit - 1) ? 1 : 0);
        EXPECT_EQ(g_ram[0x0216], uint8_t(limit - 1));
      }
      if (HasFailure()) return;
    }
  }
}

// Every entry state of both routines gives the same memory and exit
// registers: M = 1, X = 0 on return.
TEST_F(bank81_probe, every_entry_state_gives_the_same_result) {
  std::mt19937 rng(0x8B98);
  const Setup scene = [seed = rng()] {
    std::mt19937 r(seed);
    for (int k = 0; k < 20; ++k) g_ram[k] = uint8_t(r());
    for (int k = 0; k < 10; ++k) set_word(0x0260 + 2 * k, uint16_t(r()));
    for (int k = 0; k < 0x2080; ++k) g_ram[kProfiles + k] = uint8_t(r());
    for (int k = 0; k < 0x104; ++k) g_ram[kAttributes + k] = uint8_t(r());
    set_word(0xA5, uint16_t(r()));
    set_word(0xA7, uint16_t(r()));
    set_word(0x12C7, 1);
  };
  std::vector<gen_test::Outcome> runs;
  for (int state = 0; state < 4; ++state) {
    SCOPED_TRACE(state);
    runs.push_back(expect_same(lookup(state), [&] {
      scene();
      set_mx(&g_cpu, state >> 1, state & 1);
      g_cpu.X &= state & 1 ? 0xFF : 0xFFFF;
      g_cpu.Y &= state & 1 ? 0xFF : 0xFFFF;
    }));
    EXPECT_EQ(runs.back().regs.m, 1);
    EXPECT_EQ(runs.back().regs.x, 0);
    EXPECT_EQ(runs.back().regs.Y, 0xFFFE);
    EXPECT_EQ(runs.back().regs.S, 0x01FF);
  }
  for (int state = 1; state < 4; ++state) {
    EXPECT_EQ(runs[state].regs, runs[0].regs);
    EXPECT_TRUE(std::equal(runs[0].ram.begin() + 0x200, runs[0].ram.end(), runs[state].ram.begin() + 0x200));
  }
  // Through the sampler: each state matches the interpreter's run of the
  // same guest code (the sampler's call, then the lookup).
  for (int state = 0; state < 4; ++state) {
    SCOPED_TRACE(state);
    expect_same(sampler(state), [&] {
      scene();
      set_mx(&g_cpu, state >> 1, state & 1);
      g_cpu.X &= state & 1 ? 0xFF : 0xFFFF;
      g_cpu.Y &= state & 1 ? 0xFF : 0xFFFF;
      set_word(0x04F1, 4);  // the sampler's map width and origin
      set_word(0x0407, 2);
    }, kSamplerOver);
  }
}

TEST_F(bank81_probe, matches_the_interpreter_on_random_states) {
  std::mt19937 rng(0x8B95);
  for (int round = 0; round < 40; ++round) {
    const uint32_t seed = rng();
    const uint16_t d = round % 3 == 0 ? 0x0101 : (round % 3 == 1 ? 0x0100 : 0);
    const bool decimal = round % 5 == 2;
    SCOPED_TRACE(testing::Message() << "round " << round);
    expect_same(round % 2 ? sampler() : lookup(), [&] {
      std::mt19937 r(seed);
      g_cpu.D = d;
      g_cpu.d_flag = decimal;
      for (int k = 0; k < 20; ++k) g_ram[k] = uint8_t(r());
      for (int k = 0; k < 10; ++k) {
        uint16_t e = uint16_t(r());
        if (r() % 3 == 0) e &= 0xFC00;  // character 0 now and then
        set_word(0x0260 + 2 * k, e);
      }
      for (int k = 0; k < 0x2080; ++k) g_ram[kProfiles + k] = r() % 4 == 0 ? 0xA0 : uint8_t(r() % 24);
      for (int k = 0; k < 0x104; ++k) g_ram[kAttributes + k] = uint8_t(r());
      set_word(uint16_t(d + 0xA5), uint16_t(r()));
      set_word(uint16_t(d + 0xA7), uint16_t(r()));
      set_word(0x12C7, r() % 2 ? 0 : uint16_t(r() % 64));
      set_word(0x0202, uint16_t(r()));
      set_word(0x04F1, 4);
      set_word(0x0407, 2);
    }, round % 2 ? kSamplerOver : 0);
    if (HasFailure()) return;
  }
}

// A non-zero result of the sampler ends the entry with one less and no
// lookup work: the sampler yields at its first block.
TEST_F(bank81_probe, sampler_result_passes_on_without_the_lookup) {
  const DispatchEntry rows[] = {
      {0x818A4A, {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1}, 0},
      {0x818B95, {bank_81_8B95_M0X0, bank_81_8B95_M0X1, bank_81_8B95_M1X0, bank_81_8B95_M1X1}, 0},
  };
  bool seen = false;
  for (uint64_t deadline = 8; deadline < 400 && !seen; deadline += 2) {
    cpu_select_program(rows, 2, nullptr, 0);
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    g_cpu.PB = 0x81;
    set_word(0x12C5, 0x5555);
    clear_clocks();
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x81F0B0);
    interp_bridge_set_master_deadline(0);
    if (interp_bridge_lle_resume_pc() != 0x818A4A) continue;
    seen = true;
    EXPECT_EQ(g_cpu.S, 0x01FF - 4);  // both return addresses still there
    EXPECT_EQ(word(0x12C5), 0x5555);  // the lookup's first store not made
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
  cpu_select_interpreted_program();
  EXPECT_TRUE(seen);
}

TEST_F(bank81_probe, yields_at_every_block_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {
      {0x818A4A, {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1}, 0},
      {0x818B95, {bank_81_8B95_M0X0, bank_81_8B95_M0X1, bank_81_8B95_M1X0, bank_81_8B95_M1X1}, 0},
      {0x818B98, {bank_81_8B98_M0X0, bank_81_8B98_M0X1, bank_81_8B98_M1X0, bank_81_8B98_M1X1}, 0},
  };
  // Ten slots that between them take every block: each kind of character-0
  // entry, both axes with each flip, limits $A0, 0 and 15.
  const Setup scene = [] {
    set_word(0x12C7, 1);
    // Character indices 2 to 8, one per slot.
    const uint16_t entries[10] = {0x0000, 0x1C00, 0x0800, 0x0C05, 0x4006, 0x8009, 0xC00B, 0x000D, 0x400F, 0x8421};
    for (int k = 0; k < 10; ++k) slot(k, {entries[k], uint8_t(k), uint8_t(3 * k)});
    for (int k = 3; k < 10; ++k) {
      const unsigned i = char_index(entries[k] & 0x03FF);
      axis(i, k >= 6);
      for (unsigned p = 0; p < 16; ++p) pair(i, p, k == 4 ? 0xA0 : (k == 5 ? 0x00 : 0x0F), 0x21);
    }
    set_word(0x0202, 0x4000);
  };
  std::set<uint32_t> seen;
  // Blocks are 3 cycles or more: a step of 16 master clocks reaches each.
  for (uint32_t pc : sweep(rows, 0x818B98, 0x818D13, 0x81F0A0, 0x81F0A4, scene, 16)) seen.insert(pc);
  const std::set<uint32_t> lookup_blocks = seen;
  for (uint32_t pc : sweep(rows, 0x818B95, 0x818D13, 0x81F0B0, 0x81F0B4, [&] {
         scene();
         set_word(0x04F1, 4);
         set_word(0x0407, 2);
         g_cpu.D = 0x0001;
       }, 16, [](uint32_t resume) { return resume > 0x818ABB && resume != 0x818B95 ? kSamplerOver : 0; }))
    seen.insert(pc);
  const uint32_t blocks[] = {0x8B95, 0x8B98, 0x8BB8, 0x8BC5, 0x8BD0, 0x8BD3, 0x8BD5, 0x8BDA, 0x8BDF, 0x8BE4, 0x8BE9, 0x8BF9,
                             0x8C03, 0x8C34, 0x8C39, 0x8C4C, 0x8C5F, 0x8C64, 0x8C72, 0x8C80, 0x8C85, 0x8C98, 0x8CAB, 0x8CB0,
                             0x8CBE, 0x8CCC, 0x8CE3, 0x8CE8, 0x8CF8, 0x8CFD, 0x8D06, 0x8D09, 0x8D10, 0x8BB6, 0x8D13};
  for (uint32_t pc : blocks) {
    if (pc != 0x8B95) {
      EXPECT_TRUE(lookup_blocks.count(0x810000 | pc)) << std::hex << pc;
    }
    EXPECT_TRUE(seen.count(0x810000 | pc)) << std::hex << pc;
  }
}
