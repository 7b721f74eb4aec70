// The race routines of bank $81 (the bookkeeping pass and the lap-line
// handler) run natively and, for comparison, as guest code in the
// interpreter.
#include <random>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

// Runs two bank-$81 routines, $81:85BB and $81:8050, and checks them against tables of expected
// words, against the interpreter started from the same state, and against expected cycle counts.
// The usual path is to fill g_ram and battery RAM, call enter for the registers and a return
// frame, run the routine, then read the outcome back with w and events. Both kinds of run work on
// the same global g_cpu and g_ram, so the first run's results have to be copied out before the
// second one starts. WRAM must be cleared before enter, not after, because the return frame lives
// in it.
constexpr uint16_t kDB = 0x80;  // absolute operands reach low WRAM through the bank-$80 mirror

class bank81 : public gen_test::Machine {
 protected:
  // Words are little-endian, low byte first, as the 65816 stores them; off indexes g_ram directly,
  // so a low-WRAM address such as $0F1F is used as it stands.
  uint16_t w(uint32_t off) const { return uint16_t(g_ram[off] | g_ram[off + 1] << 8); }
  void setw(uint32_t off, uint16_t v) {
    g_ram[off] = uint8_t(v);
    g_ram[off + 1] = uint8_t(v >> 8);
  }
  // The ring's queued codes, oldest first.
  std::vector<uint16_t> events() const {
    std::vector<uint16_t> out;
    // $2000 holds the index of the oldest code and $2002 the index after the newest; equal indices
    // mean an empty ring. Low and high bytes sit in separate 16-byte arrays. The mask wraps the
    // walk, so indices 14 and 1 yield slots 14, 15 and 0. $2002 must stay below 16, or the masked
    // index never meets it and the loop does not end.
    for (unsigned i = g_ram[0x2000]; i != g_ram[0x2002]; i = (i + 1) & 0x0F)
      out.push_back(uint16_t(g_ram[0x2006 + i] | g_ram[0x2016 + i] << 8));
    return out;
  }

  // Registers as the caller at $81:9000 leaves them before its JSR.
  void enter(int m, int x, uint16_t d = 0) {
    // The two pushes below land at $01FF and $01FE and leave S at $01FD. The routine's RTS pops
    // both, which is why the tests expect S to be $01FF again afterwards.
    g_cpu.S = 0x01FF;
    g_cpu.D = d;
    g_cpu.DB = kDB;
    g_cpu.PB = 0x81;
    set_mx(&g_cpu, m, x);
    g_cpu.d_flag = 0;
    g_cpu.A = 0x1234;
    // X and Y are kept below $100 so that the same values are valid with 8-bit and 16-bit index
    // registers.
    g_cpu.X = 0x0056;
    g_cpu.Y = 0x0078;
    g_recomp_stack_top = 0;
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x90);  // JSR at $81:9000 pushes $9002
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x02);
    g_cpu.host_return_valid = 2;
  }
  RecompSkip run_interpreted(uint32_t pc) { return interp_tier_run_call_frame(&g_cpu, pc, 0x819000, 2, nullptr); }

  // Runs `native` and the interpreter from the same WRAM and registers and
  // expects the same guest-visible outcome.
  template <class Native, class Setup>
  void expect_same_as_interpreter(Native native, uint32_t pc, int m, int x, Setup setup) {
    // The snapshots are taken before setup, so memory filled by the test beforehand is restored
    // for the second run. Setup itself runs twice and must do the same thing both times: random
    // values have to be drawn outside it.
    std::vector<uint8_t> before(g_ram, g_ram + sizeof g_ram);
    std::vector<uint8_t> sram_before(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    setup();
    ASSERT_EQ(native(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    // The native registers and memory are copied here because the interpreter run below reuses the
    // same globals. On return, g_ram holds the interpreter's result, not the native one.
    gen_test::Regs nat = gen_test::Regs::of(g_cpu);
    std::vector<uint8_t> after(g_ram, g_ram + sizeof g_ram);
    std::vector<uint8_t> sram_after(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    // Setup rebuilds the registers but need not rebuild memory, so WRAM and battery RAM are put
    // back by hand before it runs again.
    std::memcpy(g_ram, before.data(), before.size());
    std::copy(sram_before.begin(), sram_before.end(), snes_->cart->sram);
    setup();
    ASSERT_EQ(run_interpreted(pc), 0u);
    gen_test::Regs in = gen_test::Regs::of(g_cpu);
    in.PB = nat.PB;  // the interpreter run leaves PB where its caller had it
    EXPECT_EQ(nat, in);
    (void)m;
    (void)x;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != g_ram[i]) {
        // Stops at the first differing byte, since one wrong store could otherwise flood the log
        // with thousands of failures.
        ADD_FAILURE() << std::hex << "WRAM $" << i << ": native " << int(after[i]) << " interpreter " << int(g_ram[i]);
        break;
      }
    EXPECT_TRUE(std::equal(sram_after.begin(), sram_after.end(), snes_->cart->sram)) << "battery RAM differs";
  }
};

// ---- $81:85BB bookkeeping pass -------------------------------------------

struct PassCase {
  const char* what;
  // Addresses not listed start at zero, because the test clears WRAM before loading these words.
  std::vector<std::pair<uint16_t, uint16_t>> in;    // word at DB:address
  // Only the listed words are compared with expected values; stray writes elsewhere are caught by
  // the comparison with the interpreter.
  std::vector<std::pair<uint16_t, uint16_t>> want;  // word after the pass
};

// Many rows sit on both sides of a limit. $0F2D moves toward zero by 5 and stops there: $01FF
// becomes $01FA, -8 becomes -3, and 3 and -3 both become 0. From $0200 up, or $FDFF down, it is
// dropped to 0 at once. With $0F19 set the step is 2, so $0010 becomes $000E, and $0000 shows the
// step used. A nonzero $0F2B leaves both words untouched. For $0F1F, $8000 still counts down to
// $7FFF while $9000 stays.
const PassCase kPassCases[] = {
    {"countdown stops at zero", {{0x0F1F, 0}}, {{0x0F1F, 0}}},
    {"countdown from $8000", {{0x0F1F, 0x8000}}, {{0x0F1F, 0x7FFF}}},
    {"countdown leaves negative values", {{0x0F1F, 0x9000}, {0x0F25, 5}}, {{0x0F1F, 0x9000}, {0x0F25, 4}}},
    {"$0F19 holds $0F25 and halves the step",
     {{0x0F19, 1}, {0x0F25, 5}, {0x0F2D, 0x0010}},
     {{0x0F25, 5}, {0x0F2D, 0x000E}, {0x0000, 2}, {0x0F19, 0}}},
    {"negative state counts up", {{0x0351, 0xFFFF}, {0x0355, 7}}, {{0x0351, 0}, {0x0355, 7}}},
    {"expired countdown resets the state", {{0x0351, 4}, {0x0355, 0}}, {{0x0351, 0}, {0x0355, 0}}},
    {"countdown to 2 does nothing else", {{0x0355, 3}, {0x0F49, 0x7777}}, {{0x0355, 2}, {0x0F49, 0x7777}}},
    {"expiry with state 0",
     {{0x0355, 2}, {0x0F41, 9}, {0x0F4F, 9}, {0x0F21, 9}, {0x0F27, 0x0080}, {0x0F3F, 3}},
     {{0x0355, 1}, {0x0F41, 0}, {0x0F4F, 0}, {0x0F21, 0}, {0x0F49, 0x0024}, {0x0F0B, 1}, {0x0F43, 2}}},
    {"expiry with state 9 copies $034D",
     {{0x0351, 9}, {0x0355, 2}, {0x034D, 0x4321}, {0x0F47, 0}},
     {{0x0F49, 0x0014}, {0x0F47, 0x4321}, {0x0351, 9}}},
    {"expiry with $0F47 set takes the long delay",
     {{0x0351, 3}, {0x0355, 2}, {0x0F47, 5}},
     {{0x0F49, 0x0024}, {0x0F47, 5}}},
    {"settle $01FF", {{0x0F2D, 0x01FF}}, {{0x0F2D, 0x01FA}, {0x0000, 5}}},
    {"drop $0200", {{0x0F2D, 0x0200}}, {{0x0F2D, 0}}},
    {"settle $FE00", {{0x0F2D, 0xFE00}}, {{0x0F2D, 0xFE05}}},
    {"drop $FDFF", {{0x0F2D, 0xFDFF}}, {{0x0F2D, 0}}},
    {"3 settles to 0", {{0x0F2D, 3}}, {{0x0F2D, 0}}},
    {"-3 settles to 0", {{0x0F2D, 0xFFFD}}, {{0x0F2D, 0}}},
    {"-8 settles to -3", {{0x0F2D, 0xFFF8}}, {{0x0F2D, 0xFFFD}}},
    {"gate closed", {{0x0F2B, 1}, {0x0F2D, 0x0300}, {0x0000, 0xAAAA}}, {{0x0F2B, 0}, {0x0F2D, 0x0300}, {0x0000, 0xAAAA}}},
    {"flags cleared",
     {{0x0F1D, 1}, {0x0F31, 1}, {0x0F33, 1}, {0x0F35, 1}, {0x0F37, 1}, {0x0F23, 1}, {0x11E7, 1}, {0x0F51, 1},
      {0x0FA7, 1}, {0x0F2F, 1}},
     {{0x0F1D, 0}, {0x0F31, 0}, {0x0F33, 0}, {0x0F35, 0}, {0x0F37, 0}, {0x0F23, 0}, {0x11E7, 0}, {0x0F51, 0},
      {0x0FA7, 0}, {0x0F2F, 0}}},
    {"event held back", {{0x0F3B, 1}, {0x0F3D, 1}}, {{0x0F3B, 0}, {0x0F3D, 1}}},
    {"clean-up clears $0F4F in range", {{0x0F4F, 0x0605}, {0x0F9D, 3}, {0x0F41, 4}}, {{0x0F4F, 0}, {0x0F9D, 0}, {0x0F41, 0}}},
    {"clean-up keeps $0F4F = $0610", {{0x0F4F, 0x0610}, {0x0F27, 0x0080}, {0x0F41, 4}}, {{0x0F4F, 0x0610}, {0x0F41, 4}}},
    {"no clean-up while $0F3F counts", {{0x0F3F, 5}, {0x0F9D, 3}, {0x0F4F, 0x0605}}, {{0x0F3F, 0}, {0x0F9D, 3}, {0x0F4F, 0x0605}}},
    {"negative $0F3F counts up", {{0x0F3F, 0xFFFE}}, {{0x0F3F, 0xFFFF}}},
    {"entry countdowns", {{0x0FF5, 0}, {0x0541, 2}, {0x0C9F, 1}, {0x0CA1, 0}}, {{0x0FF5, 0}, {0x0541, 1}, {0x0C9F, 0}, {0x0CA1, 0}}},
};

}  // namespace

TEST_F(bank81, bookkeeping_pass_steps_the_race_state) {
  for (const PassCase& k : kPassCases) {
    SCOPED_TRACE(k.what);
    std::memset(g_ram, 0, sizeof g_ram);
    // Loaded before the helper takes its snapshot, so both of its runs start from these words
    // although setup calls nothing but enter.
    for (auto [a, v] : k.in) setw(a, v);
    auto setup = [&] { enter(0, 1); };
    expect_same_as_interpreter(Race_8185BB_M0X1, 0x8185BB, 0, 1, setup);
    // The interpreter's run is what is left in WRAM; check it against the
    // expectation too, then the native run once more for the registers.
    std::memset(g_ram, 0, sizeof g_ram);
    for (auto [a, v] : k.in) setw(a, v);
    enter(0, 1);
    // This second native run exists because the helper left the interpreter's memory and registers
    // behind; the checks below must see the native ones.
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    for (auto [a, v] : k.want) EXPECT_EQ(w(a), v) << std::hex << "$" << a;
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.m_flag, 0);
    EXPECT_EQ(g_cpu.x_flag, 1);
    EXPECT_EQ(g_cpu.Y, 0x0078);
    // The pass leaves its $0FEF index in X and the last countdown word, $0CA1, in A. No table row
    // sets $0FEF, so X is 0 here; the random test covers other indices through the register
    // comparison.
    EXPECT_EQ(g_cpu.X, g_ram[0x0FEF]);
    EXPECT_EQ(g_cpu.A, w(0x0CA1));
  }
}

TEST_F(bank81, bookkeeping_pass_queues_a_held_event_once) {
  std::memset(g_ram, 0, sizeof g_ram);
  // $0F3B delays the event by one pass. The first pass clears $0F3B and queues nothing, the second
  // queues $0213 and clears $0F3D, and the third finds nothing left to queue.
  setw(0x0F3B, 1);
  setw(0x0F3D, 1);
  enter(0, 1);
  ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
  EXPECT_TRUE(events().empty());
  for (int call = 0; call < 2; ++call) {
    // WRAM is deliberately not cleared between calls, so the state left by one pass feeds the
    // next.
    enter(0, 1);
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.PB, 0x81);
    EXPECT_EQ(g_cpu.x_flag, 1);  // the ring routine hands P back
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
  EXPECT_EQ(events(), std::vector<uint16_t>{0x0213});
  EXPECT_EQ(w(0x0F3D), 0);
  // The JSL's return bytes: PB, then $86D5.
  EXPECT_EQ(g_ram[0x01FD], 0x81);
  // These bytes lie below the final S, where the return popped them without erasing them. With the
  // JSR frame at $01FF and $01FE, the JSL's three bytes fall at $01FD to $01FB. The following call
  // of enter rewrites just the upper two addresses, so the bytes from the second pass are still
  // there after the third.
  EXPECT_EQ(g_ram[0x01FC], 0x86);
  EXPECT_EQ(g_ram[0x01FB], 0xD5);
}

TEST_F(bank81, bookkeeping_pass_matches_the_interpreter_on_random_states) {
  // The fixed seed makes the sequence of states repeat from run to run, so a failing round number
  // can be reproduced.
  std::mt19937 rng(8185);
  const uint16_t kWords[] = {0x0F1F, 0x0F25, 0x0F19, 0x0F41, 0x0F37, 0x0F4F, 0x0F21, 0x0F47, 0x0F49, 0x0F2B,
                             0x0F2D, 0x0F3B, 0x0F3D, 0x0F3F, 0x0F27, 0x0C9F, 0x0CA1, 0x0F9D};
  // The values come in pairs around the limits, such as $01FF and $0200 or $FDFF and $FE00 for
  // $0F2D, and $7FFF and $8000 for the sign tests. Uniform 16-bit numbers would rarely hit them.
  const uint16_t kValues[] = {0, 1, 2, 3, 5, 9, 0x01FF, 0x0200, 0x0605, 0x0610, 0x7FFF, 0x8000, 0xFDFF, 0xFE00, 0xFFF8, 0xFFFF};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::memset(g_ram, 0, sizeof g_ram);
    for (uint16_t a : kWords) setw(a, kValues[rng() % 16]);
    // One round in four takes an arbitrary byte, which lets indexed accesses cross a page; the
    // others take an even index from 0 to 14.
    uint8_t x = uint8_t(rng() % 4 == 0 ? rng() : (rng() % 8) * 2);
    g_ram[0x0FEF] = x;
    for (uint16_t base : {0x034D, 0x0351, 0x0355, 0x0FF5, 0x0541}) setw(uint16_t(base + x), kValues[rng() % 16]);
    uint16_t d = rng() % 3 == 0 ? 0x0101 : 0;
    uint8_t dec = rng() % 5 == 0;
    auto setup = [&] {
      enter(0, 1, d);
      // Must come after enter, which clears the decimal flag. P is then repacked so that the
      // packed register agrees with the separate flag fields.
      g_cpu.d_flag = dec;
      g_cpu.P = cpu_pack_p(&g_cpu);
    };
    expect_same_as_interpreter(Race_8185BB_M0X1, 0x8185BB, 0, 1, setup);
    // A failed ASSERT in the helper returns from the helper alone, so the loop has to look for the
    // failure itself; it stops at the first bad round.
    if (HasFailure()) break;
  }
}

TEST_F(bank81, bookkeeping_pass_charges_its_blocks) {
  struct Case {
    uint8_t memsel;
    uint16_t d;
    uint8_t x;
    uint64_t cycles;
  } cases[] = {
      // All-zero state: 85BB(+1) 85C6 85CB(+1) 85D4(+1) 85E2(+1) 8645 864B 8653 865D(+1) 8675(+1) 867F(+1)
      // 869B(+1) 86C4(+1) 86D6 86DB(+1) 86F0 86F8 86FB 8700(+1) 8709(+1) 870F(+1) 8721(+1) 872A(+1)
      // 8738(+1) 8744.
      {0, 0x0000, 0x00, 284},
      {1, 0x0000, 0x00, 284},
      {0, 0x0101, 0x00, 285},  // one direct-page store on this path
      {0, 0x0000, 0xB0, 287},  // $0351,X, $0355,X and $0FF5,X cross a page; $0541,X does not
      {0, 0x0000, 0xC0, 288},  // all four cross
  };
  // The extra cycles follow the 65816's rules: one for a direct-page access when the low byte of D
  // is nonzero, one when an indexed address crosses a page. With x = $B0, $0351 + $B0 = $0401
  // crosses but $0541 + $B0 = $05F1 does not; with $C0 the latter reaches $0601 and costs the
  // fourth cycle.
  for (const Case& k : cases) {
    std::memset(g_ram, 0, sizeof g_ram);
    g_memsel = k.memsel;
    enter(0, 1, k.d);
    g_ram[0x0FEF] = k.x;
    // The counters are reset after enter so that nothing done in the preparation is counted.
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    snes_refresh_state_set(0, 0);
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    // The run is long enough for line 0's DRAM refresh (40 master clocks),
    // which the block headers' watchdog charges.
    EXPECT_EQ(g_cpu.master_cycles, k.cycles * (k.memsel ? 6 : 8) + 40);
  }
}

// ---- $81:8050 lap-line handler --------------------------------------------

namespace {

using Words = std::vector<std::pair<uint16_t, uint16_t>>;

struct LapCase {
  const char* what;
  // Either 0 or 2, and added to the base of paired words: $0EF1 belongs to the first racer and
  // $0EF3 to the second.
  uint16_t y;          // racer offset at $0FEF
  Words in, want;      // WRAM words (DB = $80 mirror)
  Words sram_in, sram_want;  // battery-RAM words, seen in bank $77
  std::vector<uint16_t> events;
};

// 60000 in decimal. Lap times are counted in hundredths of a second, so as a time it would be ten
// minutes.
constexpr uint16_t E = 0xEA60;  // empty lap slot

// A clock of m:ts s.t with `frames` into the tenth.
Words clock(uint16_t m, uint16_t ts, uint16_t s, uint16_t t, uint16_t frames) {
  // The expected race time is 6000 m + 1000 ts + 100 s + 10 t plus the hundredths for the frames.
  // For clock(1, 2, 3, 4, 2) that is 6000 + 2000 + 300 + 40 + 4 = 8344, with 2 frames giving 4
  // hundredths.
  return {{0x0E0F, m}, {0x0E13, ts}, {0x0E17, s}, {0x0E1B, t}, {0x0E1F, frames}};
}
Words operator+(Words a, const Words& b) {
  // Order matters when the result is loaded: pairs are written front to back, so a slot in b
  // overrides the empty value that empty_laps gave it in a. In a list of expected words, a
  // repeated address with two values could not pass.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Words empty_laps(uint16_t table) {
  Words w;
  // Ten slots take $14 bytes, so the word right after them is $0769 for the first racer and $07D3
  // for the second. That word holds the race time and is not filled here.
  for (int k = 0; k < 10; ++k) w.push_back({uint16_t(table + 2 * k), E});
  return w;
}

// A lap time is the race time minus the filled slots: 9000 - 3000 - 3100 = 2900 for the second
// racer's lap. The slot index uses the count before it is decremented, so 5 laps with 3 remaining
// gives 5 - 3 - 1 = 1. The zone is in bits 10 to 12 of $0F09, so $2C03 means zone 3; zones 0 and 6
// are the lap line. The first event is $0614 while $04B7 or $04B9, taken as signed, lies between
// -$100 and $FF, and $0B14 outside that range.
const LapCase kLapCases[] = {
    {"first crossing records no lap",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 3}, {0x1199, 2}, {0x04B7, 0x0050}} + clock(0, 1, 2, 3, 0),
     Words{{0x119D, 1}, {0x0EF1, 2}, {0x0D11, 1}, {0x1195, 0}, {0x1199, 1}, {0x0E39, 0}, {0x0E3D, 1}, {0x0E41, 2},
           {0x0E45, 3}, {0x0E35, 0}, {0x0FF5, 0}, {0x0EF5, 0}},
     empty_laps(0x0755),
     empty_laps(0x0755),
     {0x0614, 0x020E}},
    {"last crossing finishes the first racer",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 1}, {0x04B7, 0x0100}} + clock(1, 2, 3, 4, 2),
     Words{{0x0EF1, 0}, {0x0EF5, 1}, {0x0349, 0xFFFF}, {0x034B, 0}, {0x0E39, 1}, {0x0E3D, 2}, {0x0E41, 3},
           {0x0E45, 4}, {0x0E35, 4}, {0x0FF5, 0x0078}, {0x1195, 0}, {0x1199, 1}},
     empty_laps(0x0755) + Words{{0x0755, 2500}, {0x0757, 2600}},
     // Slot k = laps - remaining - 1 = 1 takes the lap time.
     Words{{0x0755, 2500}, {0x0757, 8344 - 5100}, {0x0759, E}, {0x0769, 8344}},
     {0x0B14, 0x020E}},
    {"second racer's lap skips an empty slot in the middle",
     2,
     Words{{0x0D0F, 5}, {0x0EF3, 3}, {0x04B9, 0xFF00}} + clock(1, 3, 0, 0, 0),
     Words{{0x0EF3, 2}, {0x0EF7, 0}, {0x119F, 1}, {0x0E3B, 0}, {0x0E3F, 2}, {0x0E43, 9}, {0x0E47, 0}, {0x0E37, 0},
           {0x0FF7, 0x0078}, {0x1197, 0}, {0x119B, 1}},
     empty_laps(0x07BF) + Words{{0x07BF, 3000}, {0x07C3, 3100}},
     Words{{0x07BF, 3000}, {0x07C1, 2900}, {0x07C3, 3100}, {0x07D3, 0}},
     {0x0614, 0x020E}},
    {"last lap begins with the ring code",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 2}, {0x04B7, 0xFEFF}, {0x0CE1, 9}} + clock(0, 4, 0, 0, 9),
     Words{{0x0CBB, 0x000F}, {0x0CE3, 1}, {0x0EF1, 1}, {0x0EF5, 0}},
     empty_laps(0x0755) + Words{{0x074A, 0x0100}},
     Words{},
     {0x0B14, 0x020E}},
    {"last lap begins without the ring code",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 2}, {0x0CE1, 9}} + clock(0, 4, 0, 0, 9),
     Words{{0x0CBB, 0}, {0x0CE3, 0}, {0x0EF1, 1}},
     empty_laps(0x0755) + Words{{0x074C, 0x00FF}},  // a neighbour byte does not count
     Words{},
     {0x0614, 0x020E}},
    {"eight laps left takes the race-time path for the first racer",
     0,
     Words{{0x0D0F, 10}, {0x0EF1, 9}} + clock(0, 5, 0, 0, 0),
     Words{{0x0EF1, 8}, {0x0EF5, 0}, {0x0349, 0}, {0x0E3D, 5}},
     empty_laps(0x0755) + Words{{0x0755, 2000}},
     Words{{0x0769, 5000}, {0x0755, 3000}},
     {0x0614, 0x020E}},
    {"a race time of $9770 or more lands whole in the hundredths",
     0,
     Words{{0x0D0F, 2}, {0x0EF1, 1}} + clock(6, 5, 0, 0, 0),
     Words{{0x0E39, 0}, {0x0E3D, 0}, {0x0E41, 0}, {0x0E45, 0}, {0x0E35, 41000}, {0x0EF5, 1}},
     empty_laps(0x0755) + Words{{0x0755, 1000}},
     Words{{0x0769, 41000}, {0x0755, 40000}},
     {0x0614, 0x020E}},
    {"zone $1800 is the lap line", 0, Words{{0x0F09, 0x1800}, {0x0D0F, 3}, {0x0EF1, 3}}, Words{{0x119D, 1}, {0x0EF1, 2}},
     empty_laps(0x0755), Words{}, {0x0614, 0x020E}},
    {"latched racer ignores the lap line", 0, Words{{0x119D, 1}, {0x0EF1, 3}}, Words{{0x119D, 1}, {0x0EF1, 3}, {0x0D11, 0}},
     Words{}, Words{}, {}},
    {"finished racer changes nothing", 2, Words{{0x0EF7, 1}, {0x0F09, 0x0800}, {0x119F, 1}}, Words{{0x119F, 1}, {0x1197, 0}},
     Words{}, Words{}, {}},
    {"half-way zone releases the latch", 2, Words{{0x0F09, 0x0800}, {0x119F, 1}, {0x04B9, 0x7000}},
     Words{{0x119F, 0}, {0x1197, 2}, {0x119B, 3}, {0x0FF7, 0x0078}}, Words{}, Words{}, {0x0B14, 0x020E}},
    {"half-way zone without the latch", 0, Words{{0x0F09, 0x0800}}, Words{{0x1195, 0}, {0x1199, 0}, {0x0FF5, 0}},
     Words{}, Words{}, {}},
    {"expected zone is recorded", 0, Words{{0x0F09, 0x0C00 | 0x2003}, {0x1199, 3}},
     Words{{0x1195, 3}, {0x1199, 0}, {0x0FF5, 0x0078}}, Words{}, Words{}, {0x0614, 0x020E}},
    {"unexpected zone is ignored", 0, Words{{0x0F09, 0x0400}, {0x1199, 3}}, Words{{0x1195, 0}, {0x1199, 3}},
     Words{}, Words{}, {}},
    {"zone 5", 0, Words{{0x0F09, 0x1400}, {0x1199, 5}}, Words{{0x1195, 5}, {0x1199, 2}}, Words{}, Words{}, {0x0614, 0x020E}},
};

}  // namespace

TEST_F(bank81, lap_line_handler_matches_the_guest_code_and_the_race_rules) {
  for (const LapCase& k : kLapCases) {
    SCOPED_TRACE(k.what);
    // Rebuilds the complete starting memory from zero, so it can be called again before the
    // interpreter run without any snapshot to restore.
    auto load = [&] {
      std::memset(g_ram, 0, sizeof g_ram);
      std::memset(snes_->cart->sram, 0, snes_->cart->sram_size);
      setw(0x0FEF, k.y);
      for (auto [a, v] : k.in) setw(a, v);
      // Goes through the bus in bank $77 rather than into the sram array, so the test needs no
      // knowledge of how that bank maps to the cartridge's RAM.
      for (auto [a, v] : k.sram_in) cpu_write16(&g_cpu, 0x77, a, v);
    };
    load();
    std::vector<uint8_t> sram_before(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    enter(0, 0);
    ASSERT_EQ(bank_81_8050_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.PB, 0x81);
    // The expected words are checked before the interpreter runs, while memory still holds the
    // native result.
    for (auto [a, v] : k.want) EXPECT_EQ(w(a), v) << std::hex << "$" << a;
    for (auto [a, v] : k.sram_want) EXPECT_EQ(cpu_read16(&g_cpu, 0x77, a), v) << std::hex << "$77:" << a;
    EXPECT_EQ(events(), k.events);
    gen_test::Regs nat = gen_test::Regs::of(g_cpu);
    std::vector<uint8_t> ram(g_ram, g_ram + sizeof g_ram);
    std::vector<uint8_t> sram(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    // A crossing or zone that queues no event is one the handler ignored, and it must leave
    // battery RAM as it was loaded.
    if (k.events.empty()) {
      EXPECT_EQ(sram, sram_before);
    }

    load();
    enter(0, 0);
    ASSERT_EQ(run_interpreted(0x818050), 0u);
    gen_test::Regs in = gen_test::Regs::of(g_cpu);
    in.PB = nat.PB;
    EXPECT_EQ(nat, in);
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), g_ram)) << "WRAM differs from the interpreter's";
    EXPECT_TRUE(std::equal(sram.begin(), sram.end(), snes_->cart->sram)) << "battery RAM differs";
  }
}

TEST_F(bank81, lap_line_handler_matches_the_interpreter_on_random_states) {
  std::mt19937 rng(8050);
  const uint16_t kZones[] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400, 0x1800, 0x1C00};
  // $00FF and $0100, and $FEFF and $FF00, straddle the two limits that decide between events $0614
  // and $0B14.
  const uint16_t kSpeeds[] = {0x0000, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFEFF, 0xFF00, 0xFFFF};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    uint16_t y = rng() % 2 ? 2 : 0;
    uint16_t laps = uint16_t(1 + rng() % 10);
    std::vector<uint16_t> slots(10);
    for (auto& s : slots) s = rng() % 3 ? 0xEA60 : uint16_t(rng() % 7000);
    // The numbers are drawn once per round and only reduced inside setup, because setup runs twice
    // and must build the same state for both runs.
    uint16_t words[16];
    for (auto& wv : words) wv = uint16_t(rng());
    uint16_t d = rng() % 3 == 0 ? 0x0101 : 0;
    uint8_t ring = uint8_t(rng() % 2);
    auto setup = [&] {
      std::memset(g_ram, 0, sizeof g_ram);
      std::memset(snes_->cart->sram, 0, snes_->cart->sram_size);
      setw(0x0FEF, y);
      setw(uint16_t(0x0EF5 + y), words[0] % 4 == 0 ? 1 : 0);
      // $E3FF is the complement of the zone mask $1C00: the zone comes from kZones while the
      // remaining bits are noise the handler has to ignore.
      setw(0x0F09, uint16_t(kZones[words[1] % 8] | (words[2] & 0xE3FF)));
      setw(uint16_t(0x119D + y), words[3] % 3);
      setw(uint16_t(0x1199 + y), words[4] % 6);
      setw(0x0E0F, words[5] % 10);
      setw(0x0E13, words[6] % 6);
      setw(0x0E17, words[7] % 10);
      setw(0x0E1B, words[8] % 10);
      setw(0x0E1F, words[9] % 7);
      setw(0x0300, words[10] % 4);
      setw(0x0D0F, laps);
      // Gives 0 to laps inclusive. A value equal to laps is the start crossing, where the slot
      // index laps - remaining - 1 is -1 and no lap is recorded.
      setw(uint16_t(0x0EF1 + y), uint16_t(words[11] % (laps + 1)));
      setw(uint16_t(0x04B7 + y), kSpeeds[words[12] % 8]);
      uint32_t table = y ? 0x07BF : 0x0755;
      for (int k = 0; k < 10; ++k) cpu_write16(&g_cpu, 0x77, uint16_t(table + 2 * k), slots[k]);
      cpu_write8(&g_cpu, 0x77, 0x074B, ring);
      // The masks keep both indices within the ring's 16 slots. The ring counts as full when the
      // index after $2002 equals $2000, for example 3 and 2.
      g_ram[0x2000] = uint8_t(words[13] & 0x0F);  // a ring that may be full
      g_ram[0x2002] = uint8_t(words[14] & 0x0F);
      enter(0, 0, d);
    };
    expect_same_as_interpreter(bank_81_8050_M0X0, 0x818050, 0, 0, setup);
    if (HasFailure()) break;
  }
}

TEST_F(bank81, lap_line_handler_charges_its_blocks) {
  struct Case {
    const char* what;
    Words in;
    uint64_t cycles;
  } cases[] = {
      // $8050 (BEQ not taken), $805A JMP, $82E1 RTS.
      {"finished", {{0x0EF5, 1}}, 16 + 3 + 6},
      // $8050(+1) $805D(+1) $806D(+1) $8077 ... zone 2: $807C LDA/BRA, $80A2(+0) $80A7 JMP,
      // $8291 $8296(+1 BEQ taken) $82E1.
      {"half-way without latch", {{0x0F09, 0x0800}}, 17 + 14 + 6 + 5 + 6 + 5 + 3 + 5 + 9 + 6},
  };
  // The sums add up to 25 cycles for the finished racer and 76 for the half-way zone. Both paths
  // leave $1195 at 0 and queue nothing, which confirms that the short path was the one measured.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::memset(g_ram, 0, sizeof g_ram);
    for (auto [a, v] : k.in) setw(a, v);
    enter(0, 0);
    g_cpu.cycles = 0;
    ASSERT_EQ(bank_81_8050_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    EXPECT_EQ(w(0x1195), 0);
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(bank81, race_aliases_run_the_variant_or_the_interpreter) {
  // Entered in its own state, each alias runs its variant; in another state
  // the interpreter runs the same guest code.
  struct Case {
    void (*alias)(CpuState*);
    int m, x;
    bool interpreted;
  } cases[] = {
      {Race_8185BB, 0, 1, false}, {Race_8185BB, 0, 0, true}, {bank_81_8050, 0, 0, false}, {bank_81_8050, 1, 1, true},
  };
  for (const Case& k : cases) {
    std::memset(g_ram, 0, sizeof g_ram);
    setw(0x0F1F, 5);
    setw(0x0EF5, 1);  // the lap-line handler returns at once
    enter(k.m, k.x);
    uint64_t hits = interp_tier_hit_count();
    k.alias(&g_cpu);
    // The hit counter is compared as a difference, since earlier tests may have raised it. One hit
    // means the alias fell back to the interpreter for a register-width state that has no variant
    // here.
    EXPECT_EQ(interp_tier_hit_count() - hits, k.interpreted ? 1u : 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
}

TEST_F(bank81, bookkeeping_pass_yields_at_a_block_and_the_interpreter_finishes_it) {
  static const DispatchEntry kTable[] = {
      {0x8185BB, {nullptr, Race_8185BB_M0X1, nullptr, nullptr}, 0},
  };
  // Deadlines are in master clocks. An all-zero pass takes 284 * 8 = 2272 clocks plus refresh, so
  // these are meant to cut in at different depths of the routine.
  for (uint64_t deadline : {100u, 600u, 1500u}) {
    SCOPED_TRACE(deadline);
    std::memset(g_ram, 0, sizeof g_ram);
    setw(0x0F1F, 5);
    setw(0x0F2D, 0xFFF8);
    setw(0x0F3D, 1);
    setw(0x0CA1, 3);
    cpu_select_program(kTable, 1, nullptr, 0);
    // The registers are set by hand instead of by enter, because execution starts at the caller,
    // $81:F000, and not inside the routine with a return frame already pushed.
    g_cpu.S = 0x01FF;
    g_cpu.DB = 0x80;
    g_cpu.D = 0;
    g_cpu.master_cycles = 0;
    g_recomp_stack_top = 0;
    uint64_t bounces = g_interp_bridge_bounces;
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x81F000);
    // The deadline has to be cleared before resuming, otherwise the second run would be stopped by
    // it again.
    interp_bridge_set_master_deadline(0);
    uint32_t resume = interp_bridge_lle_resume_pc();
    // The resume address must lie inside the pass, and the bounce count below must have grown;
    // together they show that native code started the pass and gave it up part way.
    EXPECT_GE(resume, 0x8185BBu);
    EXPECT_LE(resume, 0x818744u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_GT(g_interp_bridge_bounces, bounces);
    interp_bridge_run_until_quiescent(&g_cpu, resume);
    // Each word moved by exactly one step: 5 to 4, -8 to -3, 3 to 2, and one queued event. A block
    // that was repeated or skipped at the hand-over would change one of them.
    EXPECT_EQ(w(0x0F1F), 4);
    EXPECT_EQ(w(0x0F2D), 0xFFFD);
    EXPECT_EQ(w(0x0CA1), 2);
    EXPECT_EQ(events(), std::vector<uint16_t>{0x0213});
    EXPECT_EQ(g_cpu.S, 0x01FF);
    // Deselects this test's table, so later tests do not dispatch through it.
    cpu_select_interpreted_program();
  }
}

// A scripted three-lap race for both racers on the cartridge's battery RAM:
// each racer crosses the line at the start and after every lap, passing the
// half-way zone in between. Native and interpreted races end in the same
// WRAM, battery RAM and CPU cycles; the lap table holds the three laps.
TEST_F(bank81, lap_line_handler_runs_a_three_lap_race_for_both_racers) {
  struct Clock {
    uint16_t min, tens, sec, tenths;
  };
  // Crossing times of racer 0 and racer 1 (start, lap 1, lap 2, lap 3).
  const Clock kTimes[2][4] = {{{0, 0, 0, 0}, {0, 3, 1, 5}, {1, 0, 2, 4}, {1, 3, 5, 0}},
                              {{0, 0, 0, 2}, {0, 3, 3, 0}, {1, 0, 6, 1}, {1, 4, 0, 9}}};
  auto race = [&](bool native) {
    std::memset(g_ram, 0, sizeof g_ram);
    std::memset(snes_->cart->sram, 0, snes_->cart->sram_size);
    for (int k = 0; k < 10; ++k) {
      cpu_write16(&g_cpu, 0x77, uint16_t(0x0755 + 2 * k), 0xEA60);
      cpu_write16(&g_cpu, 0x77, uint16_t(0x07BF + 2 * k), 0xEA60);
    }
    cpu_write8(&g_cpu, 0x77, 0x074B, 1);  // the last lap's ring code
    // Three laps need a count of 4, because the start crossing uses up one without recording a
    // time. The later crossings then find 3, 2 and 1 remaining and fill slots 4 - 3 - 1 = 0, 1 and
    // 2.
    setw(0x0D0F, 4);
    setw(0x0EF1, 4);
    setw(0x0EF3, 4);
    setw(0x0CE1, 9);  // room in both code rings
    setw(0x0D0B, 9);
    g_cpu.cycles = 0;
    for (int crossing = 0; crossing < 4; ++crossing) {
      for (uint16_t y : {0, 2}) {
        const Clock& t = kTimes[y / 2][crossing];
        setw(0x0FEF, y);
        setw(0x0E0F, t.min);
        setw(0x0E13, t.tens);
        setw(0x0E17, t.sec);
        setw(0x0E1B, t.tenths);
        // The order is required: crossing the line sets the racer's latch, and the next crossing
        // would be ignored unless the half-way zone had released it.
        for (uint16_t zone : {0x0000, 0x0800}) {  // the line, then the half-way zone
          setw(0x0F09, zone);
          uint64_t cycles = g_cpu.cycles;
          enter(0, 0);
          // Puts back the running total saved before enter, so the final count covers just the
          // handler's calls.
          g_cpu.cycles = cycles;
          RecompSkip r = native ? bank_81_8050_M0X0(&g_cpu) : run_interpreted(0x818050);
          EXPECT_EQ(r, 0u);
        }
      }
    }
  };
  // The interpreter goes first here so that the native race's memory is what remains for the
  // checks on lap times and digits below.
  race(false);
  const std::vector<uint8_t> ram(g_ram, g_ram + sizeof g_ram);
  const std::vector<uint8_t> sram(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
  const uint64_t cycles = g_cpu.cycles;
  race(true);
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), g_ram)) << "WRAM differs from the interpreter's";
  EXPECT_TRUE(std::equal(sram.begin(), sram.end(), snes_->cart->sram)) << "battery RAM differs";
  EXPECT_EQ(g_cpu.cycles, cycles);

  // Racer 0: laps of 31.50, 30.90 and 32.60 s, race time 95.00 s.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x0755), 3150);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x0757), 3090);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x0759), 3260);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x075B), 0xEA60);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x0769), 9500);
  // Racer 1: its laps are measured from the race clock's zero, as the sum of
  // the table's slots is (the start crossing at 0.20 s records nothing).
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x07BF), 3300);
  // The second crossing is at 1:06.1, or 6610 hundredths, and 6610 - 3300 = 3310. The third is at
  // 10090, and 10090 - 3300 - 3310 = 3480.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x07C1), 3310);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x07C3), 3480);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x77, 0x07D3), 10090);
  EXPECT_EQ(w(0x0EF5), 1);  // both finished
  EXPECT_EQ(w(0x0EF7), 1);
  EXPECT_EQ(w(0x0349), 0xFFFF);
  EXPECT_EQ(w(0x034B), 0xFFFF);
  EXPECT_EQ(g_ram[0x0CBB], 0x0F);  // the last lap's code in each racer's ring
  EXPECT_EQ(g_ram[0x0CE5], 0x0F);
  // The finish converts the race time into the display digits: 1:35.00.
  EXPECT_EQ(w(0x0E39), 1);
  EXPECT_EQ(w(0x0E3D), 3);
  EXPECT_EQ(w(0x0E41), 5);
  EXPECT_EQ(w(0x0E45), 0);
  EXPECT_EQ(w(0x0E35), 0);
}
