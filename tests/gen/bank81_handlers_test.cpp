// The race handlers of slots 1, 2, 3, 6, 7 and the two step sequences: each
// run natively and by the interpreter on the same guest code from the same
// state (registers, WRAM, CPU cycles), the handlers' edge cases, seeded
// random states, and deadline sweeps that yield at every block of a path.
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "gen/gen_compare.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

struct Mem {
  uint16_t addr, value;
};

struct Outcome {
  gen_test::Regs regs;
  uint64_t cycles, master;
  std::vector<uint8_t> ram;
};

std::function<void()> ram_words(std::initializer_list<Mem> m) {
  std::vector<Mem> v(m);
  return [v] {
    for (const Mem& w : v) {
      g_ram[w.addr] = uint8_t(w.value);
      g_ram[w.addr + 1] = uint8_t(w.value >> 8);
    }
  };
}

struct Case {
  const char* what;
  std::initializer_list<Mem> before, after;
};

class bank81_handlers : public gen_test::Compare {
 protected:
  // The event ring's queued codes, oldest first.
  static std::vector<uint16_t> events() {
    std::vector<uint16_t> out;
    for (unsigned i = g_ram[0x2000]; i != g_ram[0x2002]; i = (i + 1) & 0x0F)
      out.push_back(uint16_t(g_ram[0x2006 + i] | g_ram[0x2016 + i] << 8));
    return out;
  }

  // Registers as the dispatcher's JSR leaves them (M=0, X=0, return frame of
  // a JSR at $81:8FFD).
  static void enter(uint16_t d = 0) {
    g_cpu.S = 0x01FF;
    g_cpu.D = d;
    g_cpu.DB = 0x80;
    g_cpu.PB = 0x81;
    set_mx(&g_cpu, 0, 0);
    g_cpu.d_flag = 0;
    g_cpu.A = 0xBEEF;
    g_cpu.X = 0x0077;
    g_cpu.Y = 0x0033;
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x8F);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0xFF);
    g_cpu.host_return_valid = 2;
    g_recomp_stack_top = 0;
  }

  using Setup = std::function<void()>;
  // One run from a clean low WRAM: `setup` fills memory and may adjust the
  // registers after the entry frame is pushed.
  Outcome run(RecompEntryFn native, uint32_t pc, const Setup& setup, uint16_t d = 0) {
    std::memset(g_ram, 0, 0x2200);
    enter(d);
    setup();
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    snes_refresh_state_set(0, 0);
    RecompSkip r = native ? native(&g_cpu) : interp_tier_run_call_frame(&g_cpu, pc, 0x818FFD, 2, nullptr);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    Outcome o{gen_test::Regs::of(g_cpu), g_cpu.cycles, g_cpu.master_cycles, std::vector<uint8_t>(g_ram, g_ram + 0x2200)};
    o.regs.PB = 0x81;  // the interpreter run leaves PB where its caller had it
    return o;
  }
  // Native and interpreted runs agree on registers, WRAM and CPU cycles; the
  // native run's state is left in place for the caller to inspect.
  Outcome expect_same(RecompEntryFn native, uint32_t pc, const Setup& setup, uint16_t d = 0) {
    Outcome i = run(nullptr, pc, setup, d);
    Outcome n = run(native, pc, setup, d);
    EXPECT_EQ(n.regs, i.regs);
    EXPECT_EQ(n.cycles, i.cycles);
    for (size_t a = 0; a < n.ram.size(); ++a) {
      if (a >= 0x100 && a < 0x200) continue;  // stack scratch below S
      if (n.ram[a] != i.ram[a]) {
        ADD_FAILURE() << std::hex << "WRAM $" << a << " native " << int(n.ram[a]) << " interpreter " << int(i.ram[a]);
        break;
      }
    }
    return n;
  }

  // A table of cases: each compared with the interpreter, then the words it
  // names checked in the native run's WRAM.
  void cases(RecompEntryFn native, uint32_t pc, std::initializer_list<Case> list) {
    for (const Case& k : list) {
      SCOPED_TRACE(k.what);
      expect_same(native, pc, ram_words(k.before));
      for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << "$" << m.addr;
    }
  }

  // Deadline sweep: the routine at `pc` called through the test's table
  // caller, with the master-clock deadline moved forward step by step. Every
  // yield inside the routine resumes at a block PC; the interpreter then
  // finishes, and the end state equals the uninterrupted run's. Returns the
  // distinct resume PCs in the order they appeared.
  std::vector<uint32_t> sweep(RecompEntryFn native, uint32_t pc, uint32_t end, const Setup& setup, bool x8 = false) {
    DispatchEntry row{pc, {nullptr, nullptr, nullptr, nullptr}, 0};
    row.entries[x8 ? 1 : 0] = native;
    return sweep_rows({row}, pc, end, x8 ? 0x81F060 : 0x81F050, x8 ? 0x81F06A : 0x81F059, [&] {
      setup();
      set_word(0x1E80, uint16_t(pc));
    });
  }
  // The same with any caller (which ends in a NOP and a spin) and the rows
  // of every routine that runs natively; resume PCs from `pc` to `end` count.
  // `charged_over` gives, per resume PC, the cycles the native blocks run
  // before it charge over the guest code's (the table of deliberate
  // differences below).
  std::vector<uint32_t> sweep_rows(std::vector<DispatchEntry> rows, uint32_t pc, uint32_t end, uint32_t caller,
                                   uint32_t spin, const Setup& setup,
                                   std::function<uint64_t(uint32_t)> charged_over = nullptr) {
    return Compare::sweep(std::move(rows), pc, end, caller, spin, [&] {
      setup();
      g_cpu.Y = 0x0033;
      g_cpu.A = 0x0020;
    }, 6, charged_over);
  }
};

}  // namespace

TEST_F(bank81_handlers, push_edge_cases) {
  cases(bank_81_8745_M0X0, 0x818745,
            {
                {"held back", {{0x0F53, 1}, {0x0FA1, 9}, {0x0F9F, 0x0100}},
                 {{0x0FA1, 0}, {0x0F37, 1}, {0x0F9F, 0x0100}, {0x11E7, 0}, {0x0F2F, 0}}},
                {"against", {{0x0F09, 0x4000}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x0080}, {0x11E7, 0x50}, {0x0F2F, 1}}},
                {"along", {{0x0F9F, 0xFF00}}, {{0x0F9F, 0xFF80}}},
                {"with $0DE7", {{0x0F09, 0x4000}, {0x0F9F, 0x0100}, {0x0DE7, 0x40}}, {{0x0F9F, 0x0040}}},
            });
}

TEST_F(bank81_handlers, damp_or_nudge_edge_cases) {
  cases(bank_81_8515_M0X0, 0x818515,
            {
                {"32 damps 100", {{0x0F0D, 0xFFE0}, {0x0F9F, 0x0064}}, {{0x0F9F, 0x0031}, {0x0F19, 1}, {0x0F1B, 0xFFE0}}},
                {"32 damps -100", {{0x0F0D, 0xFFE0}, {0x0F9F, 0xFF9C}}, {{0x0F9F, 0xFFCF}}},
                {"1 becomes -1", {{0x0F0D, 0x0020}, {0x0F9F, 1}}, {{0x0F9F, 0xFFFF}}},
                {"-1 becomes 0", {{0x0F0D, 0x0020}, {0x0F9F, 0xFFFF}}, {{0x0F9F, 0}}},
                {"zero stays", {{0x0F0D, 0x0040}, {0x0F9F, 0}}, {{0x0F9F, 0}, {0x0F19, 1}}},
                {"$8000 stays $8000 and damps", {{0x0F0D, 0x8000}, {0x0F9F, 0x0010}}, {{0x0F9F, 0x0007}}},
                {"small, against, byte 0", {{0x0F09, 0x4000}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x00FC}, {0x0F19, 1}}},
                {"small, against, byte 2", {{0x0F09, 0x4000}, {0x0F17, 2}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x0100}}},
                {"small, along, byte 2", {{0x0F17, 2}, {0x0F9F, 0x0100}, {0x0F0D, 0x001E}}, {{0x0F9F, 0x0104}, {0x0F1B, 0x1E}}},
                {"small, held by $0F0F", {{0x0F0F, 1}, {0x0F17, 2}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x0100}}},
            });
}

TEST_F(bank81_handlers, turn_edge_cases) {
  cases(bank_81_8970_M0X0, 0x818970,
            {
                {"byte 0", {{0x0F33, 9}}, {{0x0F33, 2}, {0x0F31, 1}, {0x0FA7, 1}}},
                {"byte 2", {{0x0F17, 2}}, {{0x0F33, 0xFFFE}}},
                {"byte 1 leaves it", {{0x0F17, 1}, {0x0F33, 9}}, {{0x0F33, 9}, {0x0F31, 1}, {0x0FA7, 1}}},
                {"side flag, byte 0", {{0x0F47, 1}}, {{0x0F33, 0xFFFE}}},
                {"side flag, byte 7", {{0x0F47, 1}, {0x0F17, 0xFF07}}, {{0x0F33, 2}}},
            });
}

TEST_F(bank81_handlers, halve_and_settle_edge_cases) {
  cases(bank_81_89B9_M0X0, 0x8189B9,
            {
                {"expired: halve, then settle", {{0x0F9F, 0x0080}, {0x0FA1, 7}},
                 {{0x0F9F, 0x003B}, {0x0F35, 0x003B}, {0x0F31, 4}, {0x0FA1, 0}, {0x0F3B, 4}}},
                {"running: inside the band", {{0x0F3B, 2}, {0x0F9F, 0x002F}},
                 {{0x0F9F, 0x002F}, {0x0F3B, 4}, {0x0F3D, 4}, {0x0F1D, 1}, {0x0000, 7}, {0x0F31, 0}}},
                {"-48 stays", {{0x0F3B, 2}, {0x0F9F, 0xFFD0}}, {{0x0F9F, 0xFFD0}}},
                {"-49 settles", {{0x0F3B, 2}, {0x0F9F, 0xFFCF}}, {{0x0F9F, 0xFFD4}}},
                {"expired negative halves with its sign", {{0x0F9F, 0xFF00}}, {{0x0F9F, 0xFF85}}},
            });
  // The event is queued exactly when $0F3B was zero.
  expect_same(bank_81_89B9_M0X0, 0x8189B9, ram_words({{0x0F9F, 0x0080}}));
  EXPECT_EQ(events(), std::vector<uint16_t>{0x0212});
  expect_same(bank_81_89B9_M0X0, 0x8189B9, ram_words({{0x0F3B, 1}}));
  EXPECT_TRUE(events().empty());
}

TEST_F(bank81_handlers, trigger_scan_edge_cases) {
  // Code index 20 ($0FA9 = $0051: bit 0, and $0050 >> 2), entries of reach
  // 10 and 25, then the end of the list.
  auto list = [](uint8_t fired) {
    return [fired] {
      set_word(0x0FA9, 0x0051);
      set_word(0x0FEF, 0x0042);
      // Entry 0: reach 10; entry 1: reach 25 (+256 when fired); then $FF.
      g_ram[0x20A8] = 0x01, g_ram[0x20A9] = 10;
      g_ram[0x20B0] = 0x01, g_ram[0x20B1] = 5, g_ram[0x20B3] = 20, g_ram[0x20B4] = fired;
      g_ram[0x20B8] = 0xFF;
    };
  };
  expect_same(bank_81_8785_M0X0, 0x818785, ram_words({{0x0FA9, 0x0050}}));
  EXPECT_EQ(g_cpu.m_flag, 0);
  EXPECT_EQ(word(0x0002), 0);  // nothing read beyond $0FA9

  expect_same(bank_81_8785_M0X0, 0x818785, list(0));
  EXPECT_EQ(word(0x0002), 20);
  EXPECT_EQ(g_ram[0x20B4], 1);
  EXPECT_EQ(g_ram[0x20B5], 0x42);
  EXPECT_EQ(g_ram[0x0B88 + 0x33], 1);
  EXPECT_EQ(g_cpu.m_flag, 1);
  EXPECT_EQ(g_cpu.X & 0xFF, 0x42);

  // Fired: its reach is 281 now; the scan stops there and changes nothing.
  expect_same(bank_81_8785_M0X0, 0x818785, list(1));
  EXPECT_EQ(g_ram[0x20B5], 0);
  EXPECT_EQ(g_ram[0x0B88 + 0x33], 0);
  EXPECT_EQ(g_cpu.X, 8);
  EXPECT_EQ(g_cpu.m_flag, 1);
}

TEST_F(bank81_handlers, sequence16_edge_cases) {
  cases(bank_81_83A4_M0X0, 0x8183A4,
            {
                {"blocked stays blocked", {{0x0351, 0xFFFF}, {0x0355, 7}}, {{0x0351, 0xFFFE}, {0x0355, 7}}},
                {"16 ends", {{0x0351, 16}}, {{0x0351, 0}}},
                {"$0605 blocks the start", {{0x0F4F, 0x0605}}, {{0x0351, 0xFFFE}, {0x0355, 0}}},
                {"$0615 lets it start", {{0x0F4F, 0x0615}, {0x00A5, 100}}, {{0x0351, 1}, {0x00A5, 110}}},
                {"$0620 blocks", {{0x0F4F, 0x0620}}, {{0x0351, 0xFFFE}}},
                {"negative $0FA1 blocks", {{0x0FA1, 0x8000}}, {{0x0351, 0xFFFE}}},
                {"bit 14 against the side flag", {{0x0F09, 0x4000}}, {{0x0355, 3}, {0x0351, 0}, {0x0F4F, 0}}},
                {"start to the right",
                 {{0x00A5, 100}, {0x0F9F, 9}, {0x0F51, 1}, {0x0F41, 1}, {0x0F37, 1}},
                 {{0x034D, 1}, {0x0F4F, 0x0610}, {0x00A5, 110}, {0x0F9F, 0}, {0x0F51, 0}, {0x0F41, 0}, {0x0F37, 0},
                  {0x0351, 1}, {0x0355, 3}}},
                {"start to the left", {{0x0F09, 0x4000}, {0x0F47, 1}, {0x00A5, 100}},
                 {{0x034D, 0}, {0x00A5, 90}, {0x0351, 1}}},
                {"step 3 to the right", {{0x0351, 3}, {0x034D, 1}, {0x00A5, 100}, {0x0F51, 2}},
                 {{0x0F4F, 0x0613}, {0x0FA1, 0x01CE}, {0x0F47, 0}, {0x00A5, 103}, {0x0351, 4}, {0x0355, 3}, {0x0F51, 1},
                  {0x0F25, 6}, {0x0F19, 1}, {0x0000, 3}}},
                {"step 8 quiets the flags", {{0x0351, 8}, {0x00A5, 100}},
                 {{0x0F51, 0}, {0x0F41, 0}, {0x0F37, 0}, {0x0351, 9}, {0x00A5, 92}, {0x0F47, 1}}},
                {"step 15", {{0x0351, 15}}, {{0x0351, 16}}},
            });
  // The entry selected by $0FEF.
  expect_same(bank_81_83A4_M0X0, 0x8183A4, ram_words({{0x0FEF, 2}, {0x0353, 16}, {0x0351, 5}}));
  EXPECT_EQ(word(0x0353), 0);
  EXPECT_EQ(word(0x0351), 5);
  EXPECT_EQ(g_cpu.Y, 2);
}

TEST_F(bank81_handlers, sequence48_edge_cases) {
  cases(bank_81_87EB_M0X0, 0x8187EB,
        {
                {"broken off: quiet bump", {{0x0F3F, 0xFFFE}, {0x0F9F, 0x0100}},
                 {{0x0F3F, 0xFFFC}, {0x0DE7, 0}, {0x0F9D, 0xFFFF}, {0x0F9F, 0x01C0}, {0x0F37, 1}}},
                {"$0F57 bumps", {{0x0F57, 1}}, {{0x0F3F, 0xFFFC}, {0x0F9D, 0xFFFF}}},
                {"first step", {{0x0F47, 1}, {0x0FA9, 0x4000}, {0x0FEF, 4}, {0x00A7, 0x0100}},
                 {{0x0F3F, 1}, {0x0FA5, 0x0026}, {0x11E7, 0x50}, {0x0F9F, 0x01CE}, {0x0FA1, 0}, {0x0545, 8},
                  {0x0F9D, 1}, {0x0F4F, 0x0600}, {0x0E99, 1}, {0x0F41, 1}, {0x0F51, 1}, {0x0F37, 1}}},
                {"side clear, $0F9F zero: allowed", {{0x0F9F, 0}}, {{0x0F3F, 1}, {0x0F9D, 1}}},
                {"side clear, $0F9F = 1: bump", {{0x0F9F, 1}}, {{0x0F3F, 0xFFFC}}},
                {"first step held by $0F4F", {{0x0F4F, 5}}, {{0x0F9D, 0}, {0x0FA5, 0}, {0x11E7, 0}}},
                {"step 1 flips bit 4", {{0x0F9D, 1}, {0x0FA5, 0x26}}, {{0x0FA5, 0x36}, {0x0F9D, 2}}},
                {"step 33", {{0x0F9D, 33}}, {{0x0F4F, 0x0601}, {0x0F9D, 34}}},
                {"step 48 flips the side", {{0x0F9D, 48}, {0x0F47, 1}, {0x0FA9, 0x4000}, {0x0F51, 3}},
                 {{0x0F49, 0x15}, {0x0F47, 0}, {0x0F9D, 49}, {0x0F4F, 0}, {0x0F27, 0x80}, {0x0F25, 6}, {0x0F19, 1},
                  {0x0F51, 2}}},
                {"step 49 only sets $11E7", {{0x0F9D, 49}, {0x0F4F, 7}}, {{0x11E7, 0x50}, {0x0F9D, 49}, {0x0F4F, 7}}},
            });
  // Broken off: no event; a bump after a fresh test failure queues $021B.
  expect_same(bank_81_87EB_M0X0, 0x8187EB, ram_words({{0x0F3F, 0xFFFE}}));
  EXPECT_TRUE(events().empty());
  expect_same(bank_81_87EB_M0X0, 0x8187EB, ram_words({{0x0F57, 1}}));
  EXPECT_EQ(events(), std::vector<uint16_t>{0x021B});
}

// From $0F9D = 0, 49 calls take steps 0-47 and the side flip: $A7 moves by
// the sum of the 48 profile bytes; the 50th call meets $0F9F pointing against
// the new side and bumps. The interpreter's 50 calls end in the same state.
TEST_F(bank81_handlers, sequence48_runs_its_48_steps) {
  for (int table = 0; table < 2; ++table) {
    SCOPED_TRACE(table);
    Outcome out[2];
    for (int native = 0; native < 2; ++native) {
      std::memset(g_ram, 0, 0x2200);
      set_word(0x0F47, 1);
      set_word(0x0FA9, 0x4000);
      set_word(0x0F0B, uint16_t(table));
      set_word(0x00A7, 0x1000);
      g_cpu.cycles = 0;
      for (int call = 1; call <= 50; ++call) {
        enter();
        g_cpu.master_cycles = 0;
        RecompSkip r = native ? bank_81_87EB_M0X0(&g_cpu)
                              : interp_tier_run_call_frame(&g_cpu, 0x8187EB, 0x818FFD, 2, nullptr);
        ASSERT_EQ(r, 0u);
        if (call == 49) {
          int sum = 0;
          const uint32_t base = table ? 0x80B8 : 0x8088;
          for (int i = 0; i < 48; ++i) sum += int8_t(cpu_read8(&g_cpu, 0x80, uint16_t(base + i)));
          EXPECT_EQ(word(0x00A7), uint16_t(0x1000 + sum));
          EXPECT_EQ(word(0x0F9D), 49);
          EXPECT_EQ(word(0x0F47), 0);
          EXPECT_EQ(word(0x0F49), 0x15);
        }
      }
      EXPECT_EQ(word(0x0F3F), 0xFFFC);  // the 50th bumped
      EXPECT_EQ(word(0x0F9D), 0xFFFF);
      out[native] = {gen_test::Regs::of(g_cpu), g_cpu.cycles, 0, std::vector<uint8_t>(g_ram + 0x200, g_ram + 0x2200)};
    }
    EXPECT_EQ(out[1].regs, out[0].regs);
    EXPECT_EQ(out[1].cycles, out[0].cycles);
    EXPECT_TRUE(out[1].ram == out[0].ram);
  }
}

// The profile read with an 8-bit index pays the page-crossing cycle: from
// Y = $48 at DB:$80B8 and from Y = $78 at DB:$8088.
TEST_F(bank81_handlers, sequence48_profile_read_pays_the_page_crossing) {
  struct Cross {
    uint16_t step_taken;
    uint16_t table;
  } cases[] = {{0x47, 1}, {0x48, 1}, {0x77, 0}, {0x78, 0}};
  uint64_t cycles[4];
  for (int i = 0; i < 4; ++i) {
    const Cross& k = cases[i];
    Outcome n = expect_same(bank_81_87EB_M0X0, 0x8187EB,
                            ram_words({{0x0F47, 1}, {0x0FA9, 0x4000}, {0x0F9D, k.step_taken}, {0x0F0B, k.table}}));
    EXPECT_EQ(n.regs.Y, k.step_taken);
    cycles[i] = n.cycles;
  }
  EXPECT_EQ(cycles[1], cycles[0] + 1);
  EXPECT_EQ(cycles[3], cycles[2] + 1);
}

// Seeded random states over the words each handler reads, with D's low
// byte zero and non-zero.
TEST_F(bank81_handlers, handlers_match_the_interpreter_on_random_states) {
  struct Routine {
    RecompEntryFn fn;
    uint32_t pc;
    std::vector<uint16_t> words;
  } routines[] = {
      {bank_81_8745_M0X0, 0x818745, {0x0F53, 0x0F09, 0x0F9F, 0x0DE7}},
      {bank_81_8515_M0X0, 0x818515, {0x0F0D, 0x0F9F, 0x0F0F, 0x0F09, 0x0F17}},
      {bank_81_8970_M0X0, 0x818970, {0x0F17, 0x0F47, 0x0F33}},
      {bank_81_89B9_M0X0, 0x8189B9, {0x0F3B, 0x0F9F}},
      {bank_81_83A4_M0X0, 0x8183A4, {0x0351, 0x034D, 0x0FA1, 0x0F53, 0x0F4F, 0x0F09, 0x0F47, 0x0F51, 0x00A5}},
      {bank_81_87EB_M0X0, 0x8187EB,
       {0x0F3F, 0x0F57, 0x0FA9, 0x0F45, 0x0F47, 0x0F9F, 0x0F9D, 0x0F4F, 0x0F51, 0x0F0B, 0x00A7, 0x0FA5}},
      {bank_81_8785_M0X0, 0x818785, {0x0FA9, 0x20A9, 0x20AB, 0x20B1, 0x20B3}},
      {bank_81_8341_M0X0, 0x818341, {0x0F09, 0x0F9F, 0x00A5}},
      {bank_81_84DB_M0X0, 0x8184DB, {0x0F53, 0x0F09, 0x0FA1, 0x00A5}},
      {bank_81_857D_M0X0, 0x81857D, {0x0F1F, 0x0F9F}},
      {bank_81_8A17_M0X0, 0x818A17, {0x0F15, 0x0F17, 0x0F9F}},
      {bank_81_C5B3_M0X0, 0x81C5B3, {0x0CE3, 0x0CE1, 0x0D0D, 0x0D0B, 0x12D9, 0x12DB, 0x0C9F}},
      {Race_8182E6_M0X1, 0x8182E6, {0x0EE7, 0x0F09, 0xC000, 0xC002, 0xC004, 0xC006}},
  };
  std::mt19937 rng(2101);
  for (const Routine& r : routines) {
    for (int round = 0; round < 120; ++round) {
      SCOPED_TRACE(testing::Message() << std::hex << r.pc << " round " << std::dec << round);
      std::vector<uint16_t> values;
      for (size_t i = 0; i < r.words.size(); ++i) {
        uint32_t v = rng();
        // Small values reach the interesting comparisons more often.
        values.push_back(v % 3 == 0 ? uint16_t(v >> 8) : uint16_t((v >> 8) % 64 - 8));
      }
      const uint16_t d = rng() % 3 == 0 ? 0x0101 : (rng() % 2 ? 0x0100 : 0x0000);
      auto setup = [&] {
        for (size_t i = 0; i < r.words.size(); ++i) set_word(r.words[i], values[i]);
        // The 16-step counter stays in its range: an index far past the move
        // table reads unmapped space, where the native read sees the last
        // data byte and the interpreter the last fetched one.
        if (r.pc == 0x8183A4) set_word(0x0351, uint16_t(values[0] % 24 - 4));
        if (r.pc == 0x81C5B3) {
          // Write indexes stay byte values; A's low byte is the code, Y the ring.
          g_ram[0x0CE4] = g_ram[0x0D0E] = 0;
          g_cpu.A = values[0];
          g_cpu.Y = values[1] & 1 ? 2 : 0;
        }
        if (r.pc == 0x8182E6) {
          // The dispatcher is entered with 8-bit index registers; the map
          // words at the first indexes pick the slots.
          set_mx(&g_cpu, 0, 1);
          g_cpu.X &= 0xFF;
          g_cpu.Y &= 0xFF;
          set_word(0x0F09, uint16_t(values[1] & 0x0007));
          set_word(0x0EE7, uint16_t(values[0] % 8 == 0));
          set_word(0x0F3B, 1);  // slot 7 queues nothing
          set_word(0x0EF5, 1);  // slot 10: a finished racer
          set_word(0x0FA9, 0);  // slot 2: no scan (a list without its $FF end has no bound)
          // Codes of the slots (codes 30-58 take words from code past the
          // table, which leads nowhere in this image; the empty handler of
          // slots 9 and 11 is in the table of deliberate differences).
          static constexpr uint8_t kSlots[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14};
          for (int i = 0; i < 8; ++i) {
            const uint16_t v = uint16_t(values[2 + i / 2] >> (i % 2 * 5));
            g_ram[0xC000 + i] = uint8_t(kSlots[v % 13] * 2 | (v >> 15));
          }
        }
        if (r.pc == 0x818785) {
          g_ram[0x20A8] = 1;
          g_ram[0x20B0] = 1;
          g_ram[0x20B8] = 0xFF;
        }
        // Direct-page words the routines use follow D.
        for (uint8_t off : {0x00, 0x02, 0xA5, 0xA7}) set_word(uint16_t(d + off), word(off));
      };
      expect_same(r.fn, r.pc, setup, d);
      if (HasFailure()) {
        for (size_t i = 0; i < r.words.size(); ++i)
          ADD_FAILURE() << std::hex << "$" << r.words[i] << " = " << values[i] << " D " << d;
        return;
      }
    }
  }
}

// A yield at every block of a path: resume PCs come in block order and the
// interpreter's finish equals the uninterrupted run.
TEST_F(bank81_handlers, deadline_sweeps_resume_at_every_block_of_a_path) {
  struct Path {
    const char* what;
    RecompEntryFn fn;
    uint32_t pc, end;
    std::function<void()> setup;
    std::vector<uint32_t> blocks;
    bool x8 = false;
  } paths[] = {
      {"move along", bank_81_8341_M0X0, 0x818341, 0x818371, ram_words({}), {0x818341, 0x81834B, 0x818371}},
      {"step and lower", bank_81_84DB_M0X0, 0x8184DB, 0x818514, ram_words({}),
       {0x8184DB, 0x8184E2, 0x8184F0, 0x8184F6, 0x818505, 0x818514}},
      {"count", bank_81_857D_M0X0, 0x81857D, 0x8185B6, ram_words({}), {0x81857D, 0x81858E, 0x8185B0, 0x8185B6}},
      {"nudge by state", bank_81_8A17_M0X0, 0x818A17, 0x818A49, ram_words({{0x0F15, 1}, {0x0F17, 3}}),
       {0x818A17, 0x818A26, 0x818A2E, 0x818A33, 0x818A49}},
      {"code ring 1", bank_81_C5B3_M0X0, 0x81C5B3, 0x81C604, ram_words({{0x0D0B, 9}}),
       {0x81C5B3, 0x81C5E1, 0x81C5E9, 0x81C5FB, 0x81C604}},
      {"lap line, finished racer", bank_81_8050_M0X0, 0x818050, 0x8182E1, ram_words({{0x0EF5, 1}}),
       {0x818050, 0x81805A, 0x8182E1}},
      {"bookkeeping pass", Race_8185BB_M0X1, 0x8185BB, 0x818744, ram_words({}),
       {0x8185BB, 0x8185C6, 0x8185CB, 0x8185D4, 0x8185E2, 0x818645, 0x81864B, 0x818653, 0x81865D, 0x818675,
        0x81867F, 0x81869B, 0x8186C4, 0x8186D6, 0x8186DB, 0x8186F0, 0x8186F8, 0x8186FB, 0x818700, 0x818709,
        0x81870F, 0x818721, 0x81872A, 0x818738, 0x818744},
       true},
      {"dispatcher, code 0", Race_8182E6_M0X1, 0x8182E6, 0x818340, ram_words({}),
       {0x8182E6, 0x8182ED, 0x818313, 0x81833E, 0x818340}, true},
      {"push against", bank_81_8745_M0X0, 0x818745, 0x818784, ram_words({{0x0F09, 0x4000}}),
       {0x818745, 0x81874F, 0x81875D, 0x818775, 0x81877E, 0x818784}},
      {"damp a negative push", bank_81_8515_M0X0, 0x818515, 0x81857C, ram_words({{0x0F0D, 0xFFC0}, {0x0F9F, 0x8000}}),
       {0x818515, 0x81851C, 0x818520, 0x818525, 0x81852A, 0x81852C, 0x818533, 0x81856E, 0x81857C}},
      {"nudge along", bank_81_8515_M0X0, 0x818515, 0x81857C, ram_words({{0x0F17, 2}}),
       {0x818515, 0x818520, 0x818538, 0x81853D, 0x818559, 0x818562, 0x81856B, 0x81856E, 0x81857C}},
      {"turn", bank_81_8970_M0X0, 0x818970, 0x8189B8, ram_words({{0x0F17, 3}, {0x0F47, 1}}),
       {0x818970, 0x81897D, 0x818997, 0x8189A4, 0x8189AA, 0x8189B8}},
      {"halve and settle", bank_81_89B9_M0X0, 0x8189B9, 0x818A16, ram_words({{0x0F9F, 0xFF00}}),
       {0x8189B9, 0x8189BE, 0x8189C7, 0x8189CC, 0x8189D1, 0x8189DD, 0x818A01, 0x818A06, 0x818A0A, 0x818A16}},
      {"16-step start", bank_81_83A4_M0X0, 0x8183A4, 0x8184D1, ram_words({{0x00A5, 50}}),
       {0x8183A4, 0x8183B7, 0x8183C1, 0x8183C6, 0x8183CB, 0x8183DA, 0x818406, 0x818415, 0x81842C, 0x8184AF,
        0x8184B8, 0x8184D1}},
      {"16-step start against the side", bank_81_83A4_M0X0, 0x8183A4, 0x8184D1, ram_words({{0x0F47, 1}}),
       {0x8183A4, 0x8183B7, 0x8183C1, 0x8183C6, 0x8183CB, 0x8183DA, 0x818406, 0x81840B, 0x8184D1}},
      {"16-step outside the phase window", bank_81_83A4_M0X0, 0x8183A4, 0x8184D1, ram_words({{0x0F4F, 0x0605}}),
       {0x8183A4, 0x8183B7, 0x8183C1, 0x8183C6, 0x8183CB, 0x8183D0, 0x81840E, 0x8183B1, 0x8184D1}},
      {"16-step over", bank_81_83A4_M0X0, 0x8183A4, 0x8184D1, ram_words({{0x0351, 16}}),
       {0x8183A4, 0x8183B7, 0x8183B9, 0x818435, 0x8183B1, 0x8184D1}},
      {"16-step step", bank_81_83A4_M0X0, 0x8183A4, 0x8184D1, ram_words({{0x0351, 4}, {0x034D, 0}, {0x0F51, 2}}),
       {0x8183A4, 0x8183B7, 0x8183B9, 0x8183BE, 0x81843B, 0x818459, 0x81845D, 0x818497, 0x8184A4, 0x8184B8,
        0x8184D1}},
      {"48-step step", bank_81_87EB_M0X0, 0x8187EB, 0x81896F,
       ram_words({{0x0F47, 1}, {0x0FA9, 0x4000}, {0x0F9D, 1}, {0x0F0B, 1}}),
       {0x8187EB, 0x8187F2, 0x818821, 0x818826, 0x81882B, 0x818833, 0x818838, 0x81883D, 0x818845, 0x818856,
        0x818875, 0x818883, 0x8188D5, 0x8188E9, 0x8188F5, 0x818906, 0x81890E, 0x81892D, 0x81893F, 0x81895D,
        0x818964, 0x81896F}},
      {"48-step step, positive profile byte", bank_81_87EB_M0X0, 0x8187EB, 0x81896F,
       ram_words({{0x0F47, 1}, {0x0FA9, 0x4000}, {0x0F9D, 40}}),
       {0x8187EB, 0x8187F2, 0x818821, 0x818826, 0x81882B, 0x818833, 0x818838, 0x81883D, 0x818845, 0x818856,
        0x818875, 0x818883, 0x8188D5, 0x8188DA, 0x8188DF, 0x8188E4, 0x8188F5, 0x818906, 0x81890E, 0x818929,
        0x81892D, 0x81894D, 0x818956, 0x818962, 0x818964, 0x81896F}},
      {"48-step bump", bank_81_87EB_M0X0, 0x8187EB, 0x81896F, ram_words({{0x0F57, 1}}),
       {0x8187EB, 0x8187F2, 0x818821, 0x8187FA, 0x8187FF, 0x818806, 0x818815, 0x81896F}},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    std::vector<uint32_t> order = sweep(p.fn, p.pc, p.end, p.setup, p.x8);
    EXPECT_EQ(order, p.blocks);
    if (HasFailure()) return;
  }
}

// The bookkeeping pass's expiry actions: the three ways to $0F49.
TEST_F(bank81_handlers, bookkeeping_expiry_sweeps) {
  const std::vector<uint32_t> pre = {0x8185BB, 0x8185C6, 0x8185CB, 0x8185D4, 0x8185E2, 0x8185E8, 0x8185F0};
  const std::vector<uint32_t> post = {0x81864B, 0x818653, 0x81865D, 0x818675, 0x81867F, 0x81869B, 0x8186C4,
                                      0x8186D6, 0x8186DB, 0x8186F0, 0x8186F8, 0x8186FB, 0x818700, 0x818709,
                                      0x81870F, 0x818721, 0x81872A, 0x818738, 0x818744};
  struct Way {
    const char* what;
    std::function<void()> setup;
    std::vector<uint32_t> middle;
  } ways[] = {
      {"state 0: $0024", ram_words({{0x0355, 2}}), {0x818613, 0x81860E, 0x818629}},
      {"state 3, side clear: $0014", ram_words({{0x0355, 2}, {0x0351, 3}}), {0x818601, 0x81860B, 0x81860E, 0x818629}},
      {"state 3, side set: $0024", ram_words({{0x0355, 2}, {0x0351, 3}, {0x0F47, 1}}),
       {0x818601, 0x818606, 0x81860E, 0x818629}},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    std::vector<uint32_t> want = pre;
    want.insert(want.end(), w.middle.begin(), w.middle.end());
    want.insert(want.end(), post.begin(), post.end());
    EXPECT_EQ(sweep(Race_8185BB_M0X1, 0x8185BB, 0x818744, w.setup, true), want);
    if (HasFailure()) return;
  }
}

// The trigger scan yields between entries and resumes at $87A8 with X and
// dp $02 as the native run left them.
TEST_F(bank81_handlers, trigger_scan_yields_between_entries) {
  const DispatchEntry row{0x818785, {bank_81_8785_M0X0, nullptr, nullptr, nullptr}, 0};
  bool seen = false;
  for (uint64_t deadline = 8; deadline < 6000 && !seen; deadline += 6) {
    std::memset(g_ram, 0, 0x2200);
    set_word(0x0FA9, 0x00F1);  // index 60
    for (int e = 0; e < 4; ++e) g_ram[0x20A8 + 8 * e] = 1, g_ram[0x20A9 + 8 * e] = uint8_t(10 * e);
    g_ram[0x20A8 + 32] = 0xFF;
    set_word(0x1E80, 0x8785);
    g_cpu.S = 0x01FF;
    g_cpu.DB = 0x80;
    g_cpu.D = 0;
    g_cpu.master_cycles = 0;
    g_recomp_stack_top = 0;
    cpu_select_program(&row, 1, nullptr, 0);
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x81F050);
    interp_bridge_set_master_deadline(0);
    if (interp_bridge_lle_resume_pc() == 0x8187A8 && g_cpu.X != 0) {
      seen = true;
      EXPECT_EQ(g_cpu.X % 8, 0);
      EXPECT_EQ(word(0x0002), 60);
      interp_bridge_run_until_quiescent(&g_cpu, 0x8187A8);
      EXPECT_EQ(g_cpu.S, 0x01FF);
    }
    cpu_select_interpreted_program();
  }
  EXPECT_TRUE(seen);
}

// Fast-ROM timing: blocks in bank $81 charge 6 master clocks per cycle with
// MEMSEL set, 8 without.
TEST_F(bank81_handlers, memsel_and_direct_page_charges) {
  for (uint8_t memsel : {0, 1}) {
    for (uint16_t d : {0x0100, 0x0101}) {
      SCOPED_TRACE(testing::Message() << "memsel " << int(memsel) << " D " << std::hex << d);
      g_memsel = memsel;
      Outcome n = run(bank_81_89B9_M0X0, 0x8189B9, ram_words({{0x0F3B, 2}}), d);
      g_memsel = 0;
      // $89B9 7+1, $89DD 35 (+1 for dp $00 with D's low byte set), $89F6 5+1, RTS 6.
      const uint64_t want = 8 + 35 + 6 + 6 + (d & 0xFF ? 1 : 0);
      EXPECT_EQ(n.cycles, want);
      EXPECT_EQ(n.master, want * (memsel ? 6 : 8));
    }
  }
}

// Where no guest instruction sequence fits the address range a block has
// and the cycle count it charges, the translation charges the figure and the
// guest code (which the interpreter runs) takes its own time. One row per
// such block: the native run's cycles minus the interpreter's.
TEST_F(bank81_handlers, deliberate_differences) {
  struct Row {
    const char* block;
    RecompEntryFn fn;
    uint32_t pc;
    std::function<void()> setup;
    int64_t native_minus_guest;
  } rows[] = {
      // $84D2: 12 cycles in three bytes without effect; the guest has NOP x3 (6).
      {"$81:84D2 empty handler", Race_8184D2_M0X0, 0x8184D2, ram_words({}), 12 - 6},
      // $8A89: 85 cycles for the last-column fetch; its guest code takes 84
      // (LDA, ASL, CLC, ADC dp, TAX, four LDA long,X / STA pairs, two
      // TXA/ADC/TAX steps, LDX dp, BRA).
      {"$81:8A89 sampler, last column", Race_818A4A_M0X0, 0x818A4A,
       ram_words({{0x04F1, 1}, {0x04F3, 2}}), 85 - 84},
      // $8ABB: 75 cycles for the general fetch; its guest code takes 74
      // (LDA, ASL, ADC dp, TAX, four LDA long,X / STA pairs, INX x2, one
      // TXA/ADC/TAX step, DEX x2).
      {"$81:8ABB sampler, general case", Race_818A4A_M0X0, 0x818A4A,
       ram_words({{0x04F1, 4}, {0x04F3, 8}}), 75 - 74},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.block);
    Outcome i = run(nullptr, r.pc, r.setup);
    Outcome n = run(r.fn, r.pc, r.setup);
    EXPECT_EQ(n.regs, i.regs);
    EXPECT_EQ(int64_t(n.cycles) - int64_t(i.cycles), r.native_minus_guest);
  }
}

// The long-call entries of bank $80 and $81 called by JSL from interpreted
// code: yields at every block, through the callee and back at the RTL.
TEST_F(bank81_handlers, long_entry_deadline_sweeps) {
  const std::vector<DispatchEntry> multiply = {
      {0x81B664, {Race_81B664_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B668, {Race_81B668_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  // 3 * 5: the factors stay, two passes, each adding.
  EXPECT_EQ(sweep_rows(multiply, 0x81B664, 0x81B68A, 0x80C070, 0x80C07D, ram_words({})),
            (std::vector<uint32_t>{0x81B664, 0x81B668, 0x81B673, 0x81B67C, 0x81B680, 0x81B683, 0x81B67C, 0x81B680,
                                   0x81B683, 0x81B689, 0x81B667}));
  const std::vector<DispatchEntry> divide = {
      {0x8096FD, {bank_80_96FD_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x809701, {bank_80_9701_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  EXPECT_EQ(sweep_rows(divide, 0x8096FD, 0x809718, 0x80C080, 0x80C08D, ram_words({})),
            (std::vector<uint32_t>{0x8096FD, 0x809701, 0x809700}));
}

// The track-map sampler with its multiply native too: yields at each of its
// blocks, ten passes through the probe loop.
TEST_F(bank81_handlers, sampler_deadline_sweep) {
  const std::vector<DispatchEntry> rows = {
      {0x818A4A, {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1}, 0},
      {0x81B664, {Race_81B664_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B668, {Race_81B668_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  std::vector<uint32_t> want = {0x818A4A, 0x818A51, 0x818A5D, 0x818A73, 0x818A7D, 0x818ABB, 0x818AE7};
  for (int probe = 0; probe < 10; ++probe) want.insert(want.end(), {0x818B39, 0x818B53, 0x818B5F, 0x818B62});
  want.push_back(0x818B94);
  // Past $8ABB the native run has charged that block's figure, one cycle
  // over its guest code.
  auto over = [](uint32_t resume) { return resume > 0x818ABB ? uint64_t(1) : uint64_t(0); };
  EXPECT_EQ(sweep_rows(rows, 0x818A4A, 0x818B94, 0x81F070, 0x81F074, ram_words({{0x04F1, 4}, {0x04F3, 8}}), over),
            want);
}
