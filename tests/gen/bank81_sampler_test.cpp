// The bank-$81 track-map sampler: the ten probe results against a model of
// the two-level track map, against the same guest code run by the
// interpreter, and its time charges, in all four entry states.
#include <array>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

using Variant = RecompSkip (*)(CpuState*);
const Variant kVariants[4] = {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1};

struct Scene {
  uint16_t a5, a7;   // reference position
  uint16_t fed;      // $0FED
  uint16_t width;    // $04F1
  uint16_t stride;   // $04F3
  std::array<uint8_t, 20> probes;  // X, Y offset pairs
  uint16_t d = 0;
};

// The ten results and the bookkeeping the routine leaves, from the map alone.
struct Expect {
  uint16_t col, row, row_off;
  uint16_t cells[4];
  uint8_t af, b1;
  uint16_t results[10];
  uint16_t x_exit;
};

class bank81 : public gen_test::Machine {
 protected:
  uint16_t ram16(uint32_t off) const { return uint16_t(g_ram[off & 0x1FFFF] | g_ram[(off + 1) & 0x1FFFF] << 8); }
  void put16(uint32_t off, uint16_t v) {
    g_ram[off] = uint8_t(v);
    g_ram[off + 1] = uint8_t(v >> 8);
  }

  // The map: block numbers in the cell grid (grid index k holds block
  // (k * 7 + 3) mod 211), and a block table whose entries are distinct.
  void load_map(const Scene& s) {
    for (uint32_t k = 0; k < 0x3FF0; ++k) put16(0x10000 + 0x000F + 2 * k, uint16_t((k * 7 + 3) % 211));
    for (uint32_t a = 0x800F; a + 1 < 0x10000; a += 2) put16(0x10000 + a, uint16_t(0x4000 + ((a - 0x800F) >> 1) * 3));
    put16(0x0FED, s.fed);
    put16(0x04F1, s.width);
    put16(0x04F3, s.stride);
    put16(uint16_t(s.d + 0xA5), s.a5);
    put16(uint16_t(s.d + 0xA7), s.a7);
    for (int i = 0; i < 20; ++i) g_ram[i] = s.probes[size_t(i)];
  }

  // The routine's contract, computed from the map.
  Expect model(const Scene& s) const {
    Expect e{};
    bool clamp = s.fed == 0 && (s.a7 & 0x8000);
    e.col = clamp ? 0 : uint16_t(s.a5 >> 6);
    e.row = clamp ? 0 : uint16_t(s.a7 >> 6);
    e.row_off = uint16_t(e.row * s.width * 2);
    auto cell = [&](uint16_t idx) { return ram16(0x10000 + 0x000F + idx); };
    uint16_t base = uint16_t(2 * e.col + e.row_off);
    uint16_t right = uint16_t(e.col + 1 == s.width ? e.row_off : base + 2);
    e.cells[0] = cell(base);
    e.cells[1] = cell(right);
    e.cells[2] = cell(uint16_t(base + s.stride));
    e.cells[3] = cell(uint16_t(right + s.stride));
    e.af = uint8_t(64 - (s.a5 & 63));
    e.b1 = uint8_t(64 - (s.a7 & 63));
    for (int i = 0; i < 10; ++i) {
      uint8_t ox = s.probes[size_t(2 * i)], oy = s.probes[size_t(2 * i + 1)];
      int q = (int8_t(uint8_t(ox - e.af)) >= 0 ? 1 : 0) + (int8_t(uint8_t(oy - e.b1)) >= 0 ? 2 : 0);
      uint16_t sub = uint16_t(((uint8_t(ox + s.a5) & 0x30) >> 3) + ((uint8_t(oy + s.a7) & 0x30) >> 1));
      uint16_t x = uint16_t((e.cells[q] << 5) + sub);
      e.results[i] = ram16(0x10000 + 0x800F + x);
      if (i == 0) e.x_exit = x;
    }
    return e;
  }

  // Entered as by the JSR at $81:8B95 in the given state.
  void prepare(const Scene& s, int state) {
    std::memset(g_ram, 0, 0x20000);
    load_map(s);
    g_cpu.S = 0x01FF;
    g_cpu.D = s.d;
    g_cpu.DB = 0x00;
    g_cpu.PB = 0x81;
    g_cpu.d_flag = 0;
    set_mx(&g_cpu, state >> 1, state & 1);
    g_cpu.A = 0x1234;
    g_cpu.X = state & 1 ? 0x0056 : 0x3456;
    g_cpu.Y = state & 1 ? 0x0078 : 0x5678;
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x8B);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x97);
    g_cpu.host_return_valid = 2;
  }

  void check_against_model(const Scene& s, const Expect& e) {
    EXPECT_EQ(ram16(0x0405), e.col);
    EXPECT_EQ(ram16(0x0407), e.row);
    EXPECT_EQ(ram16(uint16_t(s.d + 0x18)), e.row_off);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ram16(0x0232 + 2 * k), e.cells[k]) << "cell " << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ram16(0x023A + 2 * k), uint16_t(e.cells[k] << 5)) << "cell " << k;
    EXPECT_EQ(g_ram[uint16_t(s.d + 0xAF)], e.af);
    EXPECT_EQ(g_ram[uint16_t(s.d + 0xB1)], e.b1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ram16(0x0260 + 2 * i), e.results[i]) << "probe " << i;
    EXPECT_EQ(g_cpu.A, 0);
    EXPECT_EQ(g_cpu.X, e.x_exit);
    EXPECT_EQ(g_cpu.Y, 0xFFFE);
    EXPECT_EQ(g_cpu.m_flag, 0);
    EXPECT_EQ(g_cpu.x_flag, 0);
    EXPECT_EQ(g_cpu.n_flag, 1);
    EXPECT_EQ(g_cpu.z_flag, 0);
    EXPECT_EQ(g_cpu.S, 0x01FF);
  }
};

using P = std::array<uint8_t, 20>;
const P kSpread = {0x00, 0x00, 0x10, 0x08, 0x3F, 0x3F, 0x40, 0x00, 0x00, 0x40,
                   0x7F, 0x7F, 0xC0, 0x10, 0x20, 0xF0, 0x05, 0x3A, 0x33, 0x21};

struct Case {
  const char* what;
  Scene scene;
};
const Case kCases[] = {
    {"general cell", {0x0140, 0x00C7, 1, 8, 16, kSpread}},
    {"last column wraps right neighbours to column 0", {0x0150, 0x0085, 1, 6, 12, kSpread}},
    {"above the map with $0FED clear: cell (0, 0)", {0x0157, 0xFFF0, 0, 1, 2, kSpread}},
    {"above the map with $0FED set: logical row", {0x0040, 0xFFC0, 1, 1, 2, kSpread}},
    {"one pixel from the right edge", {0x017F, 0x0042, 1, 8, 16, {0x00, 0x00, 0x01, 0x00, 0x00, 0x3E, 0x00, 0x3D, 0x81, 0x00,
                                                                 0x80, 0x00, 0x02, 0x02, 0xFF, 0xFF, 0x3F, 0x3F, 0x01, 0x01}}},
    {"all probes at the reference", {0x0277, 0x0163, 1, 16, 32, P{}}},
    {"non-aligned direct page", {0x0140, 0x00C7, 1, 8, 16, kSpread, 0x0101}},
};

}  // namespace

TEST_F(bank81, sampler_matches_the_map_and_the_interpreter_in_every_entry_state) {
  for (const Case& k : kCases) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE(testing::Message() << k.what << ", state " << state);
      prepare(k.scene, state);
      Expect e = model(k.scene);
      ASSERT_EQ(kVariants[state](&g_cpu), 0u);
      EXPECT_EQ(g_recomp_stack_top, 0u);
      check_against_model(k.scene, e);
      gen_test::Regs native = gen_test::Regs::of(g_cpu);
      std::vector<uint8_t> low(g_ram, g_ram + 0x1000);

      prepare(k.scene, state);
      ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x818A4A, 0x818B95, 2, nullptr), 0u);
      gen_test::Regs interp = gen_test::Regs::of(g_cpu);
      interp.PB = native.PB;
      EXPECT_EQ(native, interp);
      EXPECT_EQ(low, std::vector<uint8_t>(g_ram, g_ram + 0x1000));
    }
  }
}

TEST_F(bank81, sampler_probe_sides_at_the_cell_edges) {
  // $A5 = $0140: 64 pixels to the right edge. Offsets below 64 stay in the
  // left column, 64 moves right; $C0 (64 + $80) is taken for the near side.
  Scene s{0x0140, 0x0140, 1, 8, 16, {63, 0, 64, 0, 0xC0, 0, 0, 63, 0, 64, 64, 64, 0xBF, 0, 0, 0, 0, 0, 0, 0}};
  prepare(s, 0);
  ASSERT_EQ(Race_818A4A_M0X0(&g_cpu), 0u);
  Expect e = model(s);
  uint16_t tl = ram16(0x023A), tr = ram16(0x023C), bl = ram16(0x023E), br = ram16(0x0240);
  ASSERT_NE(tl, tr);
  ASSERT_NE(tl, bl);
  auto entry = [&](uint16_t cell32, uint8_t ox, uint8_t oy) {
    return ram16(0x10000 + 0x800F + uint16_t(cell32 + (((ox + 0x40) & 0x30) >> 3) + (((oy + 0x40) & 0x30) >> 1)));
  };
  EXPECT_EQ(ram16(0x0260), entry(tl, 63, 0));
  EXPECT_EQ(ram16(0x0262), entry(tr, 64, 0));
  EXPECT_EQ(ram16(0x0264), entry(tl, 0xC0, 0));
  EXPECT_EQ(ram16(0x0266), entry(tl, 0, 63));
  EXPECT_EQ(ram16(0x0268), entry(bl, 0, 64));
  EXPECT_EQ(ram16(0x026A), entry(br, 64, 64));
  EXPECT_EQ(ram16(0x026C), entry(tr, 0xBF, 0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ram16(0x0260 + 2 * i), e.results[i]);
}

TEST_F(bank81, sampler_charges_its_blocks_branches_and_direct_page_penalties) {
  // Reference cell from the position, general case; the ten probes take
  // the four sides in a known mix.
  Scene base{0x0140, 0x0140, 1, 8, 16, {0, 0, 64, 0, 0, 64, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  struct Run {
    uint8_t memsel;
    uint16_t d;
  } runs[] = {{0, 0}, {1, 0}, {0, 0x0100}, {0, 0x0101}};
  for (const Run& run : runs) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE(testing::Message() << "memsel " << int(run.memsel) << " D " << run.d << " state " << state);
      Scene s = base;
      s.d = run.d;
      const bool dl = run.d & 0xFF;
      // The multiply's own charge, measured alone with the same operands.
      prepare(s, 0);
      g_cpu.S = 0x01FF;
      g_cpu.X = 5;  // row
      g_cpu.Y = 8;  // width
      push_jsl_frame(&g_cpu, 0x818A79);
      g_cpu.cycles = 0;
      ASSERT_EQ(Race_81B664_M0X0(&g_cpu), 0u);
      const uint64_t multiply = g_cpu.cycles;

      prepare(s, state);
      g_memsel = run.memsel;
      g_cpu.cycles = 0;
      g_cpu.master_cycles = 0;
      snes_refresh_state_set(0, 0);
      ASSERT_EQ(kVariants[state](&g_cpu), 0u);
      // Prefix: 8A4A +1 taken, 8A5D, 8A73, the call, 8A7D +1 taken, 8ABB, 8AE7.
      uint64_t want = 10 + 1 + 42 + 18 + multiply + 20 + 1 + 75 + 132;
      if (dl) want += 2 + 1 + 1 + 8;
      // Seven probes at (0, 0) go left-top (13 + 1 + 10 + 1 + 5); probe 1
      // (64, 0) right-top (13 + 10 + 1 + 8); probe 2 (0, 64) left-bottom
      // (13 + 1 + 10 + 8); probe 3 (64, 64) right-bottom (13 + 10 + 8). Each
      // then 8B62 (78) and a taken BPL but the last.
      want += 7 * 30 + 32 + 32 + 31 + 10 * 78 + 9;
      if (dl) want += 10 * 4;
      want += 6;
      EXPECT_EQ(g_cpu.cycles, want);
      const uint64_t per = run.memsel ? 6 : 8;
      const uint64_t refresh = g_cpu.master_cycles - want * per;
      EXPECT_EQ(refresh % 40, 0u);  // only whole DRAM refresh charges on top
      EXPECT_LE(refresh, 40 * (want * per / 1364 + 1));
      EXPECT_EQ(g_recomp_stack_top, 0u);
    }
  }
}

TEST_F(bank81, sampler_clamped_path_and_last_column_charges) {
  // $0FED clear and $A7 negative: 8A4A, 8A51, 8A55, then the last-column
  // fetch (width 1); all probes at (0, 0), left-top each.
  Scene s{0x0000, 0xFFF0, 0, 1, 2, P{}};
  prepare(s, 0);
  g_cpu.S = 0x01FF;
  g_cpu.X = 0;
  g_cpu.Y = 1;
  push_jsl_frame(&g_cpu, 0x818A79);
  g_cpu.cycles = 0;
  ASSERT_EQ(Race_81B664_M0X0(&g_cpu), 0u);
  const uint64_t multiply = g_cpu.cycles;
  prepare(s, 3);
  g_cpu.cycles = 0;
  ASSERT_EQ(Race_818A4A_M1X1(&g_cpu), 0u);
  uint64_t want = 10 + 6 + 13 + 18 + multiply + 20 + 85 + 132 + 10 * (30 + 78) + 9 + 6;
  EXPECT_EQ(g_cpu.cycles, want);
  Expect e = model(s);
  check_against_model(s, e);
  EXPECT_EQ(ram16(0x0232), ram16(0x0234));  // column 0 twice
}

TEST_F(bank81, sampler_in_decimal_mode_matches_the_interpreter) {
  // The edge and square arithmetic honour the decimal flag.
  Scene s{0x0158, 0x0093, 1, 8, 16, kSpread};
  prepare(s, 0);
  g_cpu.d_flag = 1;
  ASSERT_EQ(Race_818A4A_M0X0(&g_cpu), 0u);
  gen_test::Regs native = gen_test::Regs::of(g_cpu);
  std::vector<uint8_t> low(g_ram, g_ram + 0x1000);
  prepare(s, 0);
  g_cpu.d_flag = 1;
  ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x818A4A, 0x818B95, 2, nullptr), 0u);
  gen_test::Regs interp = gen_test::Regs::of(g_cpu);
  interp.PB = native.PB;
  EXPECT_EQ(native, interp);
  EXPECT_EQ(low, std::vector<uint8_t>(g_ram, g_ram + 0x1000));
}

TEST_F(bank81, sampler_alias_picks_the_variant_for_the_live_state) {
  Scene s{0x0140, 0x00C7, 1, 8, 16, kSpread};
  for (int state = 0; state < 4; ++state) {
    SCOPED_TRACE(state);
    prepare(s, state);
    Race_818A4A(&g_cpu);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    check_against_model(s, model(s));
  }
}

TEST_F(bank81, sampler_yields_at_a_block_and_the_interpreter_finishes) {
  static const DispatchEntry kTable[] = {
      {0x818A4A, {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1}, 0},
      {0x81B664, {Race_81B664_M0X0, nullptr, nullptr, nullptr}, 0},
      {0x81B668, {Race_81B668_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  // An early deadline fires inside the multiply, whose unwind passes up
  // through the sampler's call; a later one inside the probe loop.
  struct Cut {
    uint64_t deadline;
    uint32_t lo, hi;
  } cuts[] = {{700, 0x81B664, 0x81B68A}, {6000, 0x818B39, 0x818B62}};
  for (const Cut& cut : cuts) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE(testing::Message() << "deadline " << cut.deadline << " state " << state);
      Scene s{0x0140, 0x00C7, 1, 8, 16, kSpread};
      prepare(s, state);
      Expect e = model(s);
      cpu_select_program(kTable, 3, nullptr, 0);
      g_cpu.S = 0x01FF;  // the caller's JSR pushes the frame
      g_cpu.master_cycles = 0;
      uint64_t bounces = g_interp_bridge_bounces;
      interp_bridge_set_master_deadline(cut.deadline);
      interp_bridge_run_until_quiescent(&g_cpu, 0x81F010);
      interp_bridge_set_master_deadline(0);
      uint32_t resume = interp_bridge_lle_resume_pc();
      EXPECT_GE(resume, cut.lo) << std::hex << resume;
      EXPECT_LE(resume, cut.hi) << std::hex << resume;
      EXPECT_EQ(g_recomp_stack_top, 0u);
      EXPECT_GT(g_interp_bridge_bounces, bounces);  // the native routine ran first
      EXPECT_EQ(ram16(0x0260), 0);                   // probe 0 is handled last
      // The return frames are still on the guest stack: the interpreter
      // finishes the remaining work and the caller.
      interp_bridge_run_until_quiescent(&g_cpu, resume);
      for (int i = 0; i < 10; ++i) EXPECT_EQ(ram16(0x0260 + 2 * i), e.results[i]) << "probe " << i;
      EXPECT_EQ(g_cpu.S, 0x01FF);
      cpu_select_interpreted_program();
    }
  }
}

TEST_F(bank81, sampler_cell_index_wraps_at_16_bits) {
  // Row $03FF of a 64-cell-wide map: the row offset is $FF80 and column $50
  // carries the cell index past $FFFF, back to the start of the grid.
  Scene s{0x1400, 0xFFC0, 1, 64, 128, kSpread};
  for (int state = 0; state < 4; ++state) {
    SCOPED_TRACE(state);
    prepare(s, state);
    ASSERT_EQ(kVariants[state](&g_cpu), 0u);
    Expect e = model(s);
    EXPECT_EQ(e.row, 0x03FF);
    EXPECT_EQ(e.row_off, 0xFF80);
    check_against_model(s, e);
    EXPECT_EQ(ram16(0x0232), ram16(0x10000 + 0x000F + 0x0020));
    EXPECT_EQ(ram16(0x0234), ram16(0x10000 + 0x000F + 0x0022));
  }
}
