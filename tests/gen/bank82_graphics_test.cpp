// The graphics list upload at $82:B8AB and its long entry at $82:B8A7: both
// list walks against the interpreter on the real machine, the blocks in
// VRAM, the guest time of each path and the yield points of every entry.
#include <set>
#include <utility>

#include "gen/gen_compare.h"
#include "hw/ppu.h"
#include "recomp/funcs.h"

namespace {

constexpr int kEntries = 81;

class bank82_graphics : public gen_test::Compare {
 protected:
  const gen_test::Entry kUpload{bank_82_B8AB_M1X0, 0x82B8AB, 0x82F100, 2};
  const gen_test::Entry kWrapper{bank_82_B8A7_M1X0, 0x82B8A7, 0x80F100, 3};

  // A request for `n` entries (n < 81 ends with a bank byte of $80), entry k
  // sourcing 32 bytes of WRAM at $7E:4000 + 32k for VRAM word `vram(k)`.
  static void list(int n, bool walk_b, uint8_t raise, uint16_t (*vram)(int)) {
    g_ram[0x0306] = 0x01;
    set_word(0x12EB, walk_b ? 0x0100 : 0);
    g_ram[0x0300] = raise;
    for (int k = 0; k < kEntries; ++k) {
      g_ram[0x15A1 + 2 * k] = k < n ? 0x7E : 0x80;
      set_word(0x1645 + 2 * k, uint16_t(0x4000 + 32 * k));
      set_word(0x16E9 + 2 * k, vram(k));
    }
    for (int b = 0; b < kEntries * 32; ++b) g_ram[0x4000 + b] = uint8_t(b * 13 + 1);
  }
  // Bit 7 always clear, so walk A raises none of them.
  static uint16_t spread(int k) { return uint16_t(0x1000 + (k >> 3) * 0x100 + (k & 7) * 16); }
  // The VRAM words entry k's transfer should have written.
  static void expect_block_in_vram(const Snes* s, int k, uint16_t word) {
    for (int w = 0; w < 16; ++w) {
      const uint32_t src = 0x4000 + 32 * k + 2 * w;
      ASSERT_EQ(s->ppu->vram[(word + w) & 0x7FFF], uint16_t(g_ram[src] | g_ram[src + 1] << 8))
          << "entry " << k << " word " << w;
    }
  }
};

}  // namespace

// 0, 1, 5 and 81 entries in both walks: the same registers, WRAM and cycles
// as the guest code, the guest time the block table gives, every block in
// VRAM and nothing after the list's end.
TEST_F(bank82_graphics, both_walks_send_the_list_and_match_the_interpreter) {
  struct Case {
    int n;
    bool walk_b;
    uint64_t cycles;
  } cases[] = {{0, false, 88},   {1, false, 88 + 47}, {5, false, 88 + 5 * 47}, {81, false, 3885},
               {0, true, 90},    {1, true, 90 + 48},  {5, true, 90 + 5 * 48},  {81, true, 3965}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.n << (k.walk_b ? " walk B" : " walk A"));
    std::memset(snes_->ppu->vram, 0, sizeof snes_->ppu->vram);
    const gen_test::Outcome o = expect_same(kUpload, [&] {
      list(k.n, k.walk_b, 0, spread);
      set_mx(&g_cpu, 1, 0);
    });
    EXPECT_EQ(o.cycles, k.cycles);
    EXPECT_EQ(o.ram[0x0306], 0);
    EXPECT_EQ(o.regs.m, 1);
    EXPECT_EQ(o.regs.x, 0);
    EXPECT_EQ(o.regs.Y, 0x0020);
    EXPECT_EQ(o.regs.X, k.n < kEntries ? 0x0080 : 0x0001);
    EXPECT_EQ(o.regs.A, k.n ? spread(k.n - 1) : uint16_t(k.walk_b ? 0x0100 : 0));
    for (int e = 0; e < k.n; ++e) expect_block_in_vram(snes_, e, spread(e));
    EXPECT_EQ(snes_->ppu->vram[spread(k.n) & 0x7FFF], 0) << "past the list";
  }
}

// The routine's write log for 0, 1, 5 and 81 entries in both walks: the
// channel set up once, then per entry its bank, source and VRAM address
// before MDMAEN, the size again after every transfer but the 81st. Entries
// alternate between WRAM banks $7E and $7F; a list ends at a bank byte of
// $80 or $FF. Without a request nothing at all is written.
TEST_F(bank82_graphics, write_logs_follow_the_walks) {
  using Call = gen_test::WriteLog::Call;
  struct Case {
    int n;
    bool walk_b;
    uint8_t end;
  } cases[] = {{0, false, 0x80}, {1, false, 0x80}, {5, false, 0xFF}, {81, false, 0},
               {0, true, 0xFF},  {1, true, 0x80},  {5, true, 0x80},  {81, true, 0}};
  gen_test::WriteLog log("bank_82_B8AB_M");
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.n << (k.walk_b ? " walk B" : " walk A"));
    const auto setup = [&] {
      list(k.n, k.walk_b, 1, [](int e) { return uint16_t(0x2000 + 0x100 * e + (e & 1) * 0x80); });
      for (int e = 0; e < kEntries; ++e) g_ram[0x15A1 + 2 * e] = e < k.n ? uint8_t(0x7E + (e & 1)) : k.end;
      set_mx(&g_cpu, 1, 0);
    };
    expect_same(kUpload, setup);
    log.take();  // the interpreter's run logs nothing, the native one is checked below
    run(kUpload, true, setup);
    Call want;
    auto put = [&](uint16_t addr, uint8_t value) { want.push_back({0x800000u | addr, value}); };
    for (auto [addr, value] : {std::pair<uint16_t, uint8_t>{0x0306, 0x00}, {0x420B, 0x00}, {0x2115, 0x80},
                               {0x4300, 0x01}, {0x4301, 0x18}, {0x4306, 0x00}, {0x4305, 0x20}})
      put(addr, value);
    for (int e = 0; e < k.n; ++e) {
      const uint16_t src = uint16_t(0x4000 + 32 * e);
      // Walk A raises only the odd entries (bit 7 set), walk B every one.
      const uint16_t vram = uint16_t(0x2000 + 0x100 * e + (e & 1) * 0x80 + ((k.walk_b || (e & 1)) ? 0x0800 : 0));
      put(0x4304, uint8_t(0x7E + (e & 1)));
      put(0x4302, uint8_t(src));
      put(0x4303, uint8_t(src >> 8));
      put(0x2116, uint8_t(vram));
      put(0x2117, uint8_t(vram >> 8));
      put(0x420B, 0x01);
      if (e < kEntries - 1) put(0x4305, 0x20);
    }
    const std::vector<Call> calls = log.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], want);
  }
  run(kWrapper, true, [] {
    list(5, false, 0, spread);
    g_ram[0x0306] = 0;
    set_mx(&g_cpu, 1, 0);
  });
  EXPECT_TRUE(log.take().empty());
}

TEST_F(bank82_graphics, without_a_request_nothing_is_written) {
  for (const gen_test::Entry& e : {kUpload, kWrapper}) {
    SCOPED_TRACE(testing::Message() << std::hex << e.pc);
    std::memset(snes_->ppu->vram, 0, sizeof snes_->ppu->vram);
    const gen_test::Outcome o = expect_same(e, [&] {
      list(5, false, 0, spread);
      g_ram[0x0306] = 0;
      g_cpu.A = 0xAB77;
      set_mx(&g_cpu, 1, 0);
    });
    EXPECT_EQ(o.cycles, e.kind == 2 ? 21u : 33u);
    EXPECT_EQ(o.regs.A, 0xAB00);
    EXPECT_EQ(o.regs.X, 0x2222);
    EXPECT_EQ(o.regs.Y, 0x3333);
    EXPECT_EQ(o.p & 0x82, 0x02);  // N=0, Z=1
    for (uint16_t w : snes_->ppu->vram) ASSERT_EQ(w, 0);
  }
}

// Where the $0800 raise applies, and the carry that one raise leaves for
// the next, in binary and decimal mode.
TEST_F(bank82_graphics, address_raises_follow_the_walk_and_carry_on) {
  struct Case {
    const char* what;
    bool walk_b, decimal;
    uint8_t raise;
    uint16_t in[2], out[2];
  } cases[] = {
      {"walk A: bit 7 raises", false, false, 0, {0x6480, 0x6470}, {0x6C80, 0x6470}},
      {"walk A: carry into the next raise", false, false, 0, {0xFF80, 0x0080}, {0x0780, 0x0881}},
      {"walk B with $0300 set", true, false, 1, {0x6470, 0x6480}, {0x6C70, 0x6C80}},
      {"walk B with $0300 clear", true, false, 0, {0x6470, 0x6480}, {0x6470, 0x6480}},
      {"walk A, decimal", false, true, 0, {0x6480, 0x1280}, {0x7280, 0x2080}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    static const Case* s_case;
    s_case = &k;
    std::memset(snes_->ppu->vram, 0, sizeof snes_->ppu->vram);
    const gen_test::Outcome o = expect_same(kWrapper, [&] {
      list(2, k.walk_b, k.raise, [](int e) { return e < 2 ? s_case->in[e] : uint16_t(0); });
      g_cpu.d_flag = k.decimal;
      set_mx(&g_cpu, 1, 0);
    });
    for (int e = 0; e < 2; ++e) expect_block_in_vram(snes_, e, k.out[e]);
    EXPECT_EQ(o.regs.A, k.out[1]);
    EXPECT_EQ((o.p >> 3) & 1, k.decimal ? 1 : 0);
  }
}

// Other entry states run the guest code in the interpreter, also through
// the wrapper.
TEST_F(bank82_graphics, other_entry_states_take_the_interpreter) {
  for (int mx : {0, 1, 3}) {
    SCOPED_TRACE(mx);
    std::memset(snes_->ppu->vram, 0, sizeof snes_->ppu->vram);
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    list(3, false, 0, spread);
    set_mx(&g_cpu, mx >> 1, mx & 1);
    push_call(kWrapper);
    clear_clocks();
    EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x82B8A7, kWrapper.site, 3, nullptr), 0u);
    for (int e = 0; e < 3; ++e) expect_block_in_vram(snes_, e, spread(e));
    EXPECT_EQ(g_cpu.m_flag, 1);
    EXPECT_EQ(g_cpu.x_flag, 0);
  }
}

// Every block of the walks yields at its own PC and the interpreter
// finishes from there: with every address raised, entry k's store block
// resumes at $B8FF + 39k in walk A and $C55A + 39k in walk B. Twelve
// entries keep the sweep short; the full list's path is timed above.
TEST_F(bank82_graphics, every_entry_yields_at_its_blocks_in_both_walks) {
  constexpr int kSwept = 12;
  const std::vector<DispatchEntry> rows = {{0x82B8A7, {nullptr, nullptr, bank_82_B8A7_M1X0, nullptr}, 0},
                                           {0x82B8AB, {nullptr, nullptr, bank_82_B8AB_M1X0, nullptr}, 0}};
  for (bool walk_b : {false, true}) {
    SCOPED_TRACE(walk_b);
    std::vector<uint32_t> order = sweep(rows, 0x82B8A7, 0x82D196, 0x82F020, 0x82F025, [walk_b] {
      list(kSwept, walk_b, 1, [](int k) { return uint16_t(0x0080 | k << 8); });
      set_mx(&g_cpu, 1, 0);
    }, 12);
    if (HasFailure()) return;
    const std::set<uint32_t> seen(order.begin(), order.end());
    const uint16_t first = walk_b ? 0xC53E : 0xB8E3;
    for (int k = 0; k < kSwept; ++k) {
      const uint16_t e = uint16_t(first + 39 * k);
      for (uint16_t pc : {uint16_t(e + 8), uint16_t(e + 0x19), uint16_t(e + 0x1C)})
        EXPECT_TRUE(seen.count(0x820000 | pc)) << std::hex << pc;
    }
    const uint16_t end_exit = uint16_t(first + 39 * kSwept + 5);
    for (uint16_t pc : {uint16_t(0xB8A7), uint16_t(0xB8AB), uint16_t(0xB8B7), end_exit, uint16_t(0xD192),
                        uint16_t(0xD196), uint16_t(0xB8AA)})
      EXPECT_TRUE(seen.count(0x820000 | pc)) << std::hex << pc;
    EXPECT_TRUE(seen.count(walk_b ? 0x82C53A : 0x82B8DF));
  }
}

// A full list of 81 entries, sampled across it: for each sampled k, the
// deadlines that fall inside entry k (found by halving) are swept, entry k's
// main, add and store blocks each yield at their own PC ($B8EB, $B8FC and
// $B8FF + 39k in walk A, $C546, $C557 and $C55A + 39k in walk B) and the
// interpreter finishes equal. Sweeping all 81 entries would take too long
// in the sanitizer build.
TEST_F(bank82_graphics, sampled_entries_of_a_full_list_yield_at_their_blocks) {
  const std::vector<DispatchEntry> rows = {{0x82B8A7, {nullptr, nullptr, bank_82_B8A7_M1X0, nullptr}, 0},
                                           {0x82B8AB, {nullptr, nullptr, bank_82_B8AB_M1X0, nullptr}, 0}};
  // Resume PCs in the order a run reaches them: the wrapper's JSR block,
  // the routine, then the wrapper's RTL and the caller.
  const auto reached = [](uint32_t pc) -> uint32_t {
    if (pc == 0x82B8A7) return 0;
    return pc >= 0x82B8AB && pc <= 0x82D196 ? pc : 0xFFFFFF;
  };
  for (bool walk_b : {false, true}) {
    SCOPED_TRACE(walk_b);
    const Setup setup = [walk_b] {
      list(kEntries, walk_b, 1, [](int k) { return uint16_t(0x0080 | k << 8); });
      set_mx(&g_cpu, 1, 0);
    };
    // The first deadline at which the run yields at `pc` or later.
    const auto first_deadline = [&](uint32_t pc) {
      uint64_t lo = 8, hi = 400000;
      while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (reached(yield_at(rows, 0x82F020, setup, mid)) >= pc)
          hi = mid;
        else
          lo = mid + 1;
      }
      return lo;
    };
    const uint16_t first = walk_b ? 0xC53E : 0xB8E3;
    for (int k : {0, 1, 40, 79, 80}) {
      SCOPED_TRACE(k);
      const uint32_t main = 0x820000 | uint16_t(first + 39 * k + 8);
      const uint64_t from = first_deadline(main), to = first_deadline(k < 80 ? main + 39 : 0x82D192);
      ASSERT_LT(from, to);
      EXPECT_EQ(sweep(rows, 0x82B8A7, 0x82D196, 0x82F020, 0x82F025, setup, 8, nullptr, from, to),
                (std::vector<uint32_t>{main, main + 0x11, main + 0x14}));
      if (HasFailure()) return;
    }
  }
}
