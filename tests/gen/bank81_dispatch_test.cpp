// The bank-$81 race action dispatcher, its handlers and the byte-code rings,
// run natively and compared with the same guest code run by the interpreter.
#include <array>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

// Each test enters a routine through a two-byte JSR frame built by prepare(). compare() runs the
// native routine and then the guest code from one memory snapshot, checks registers and WRAM
// against each other, and finally puts the native results back so that the caller can check exact
// values.
class bank81 : public gen_test::Machine {
 protected:
  // Little-endian, as the guest stores words. The offset counts from $7E:0000 and the byte after
  // it is read too.
  static uint16_t word(uint32_t off) { return uint16_t(g_ram[off] | g_ram[off + 1] << 8); }
  static void set_word(uint32_t off, uint16_t v) {
    g_ram[off] = uint8_t(v);
    g_ram[off + 1] = uint8_t(v >> 8);
  }

  // The registers as a JSR from $81:9000 leaves them, in state m/x.
  void prepare(int m, int x, uint16_t a = 0xBEEF, uint16_t xr = 0x0077, uint16_t y = 0x0033) {
    // The two bytes pushed below form $8FFF, the last byte of a JSR at $81:8FFD. RTS adds one and
    // would continue at $9000, and S ends at $01FF again. The interpreter runs are given the same
    // call address, $818FFD.
    g_cpu.S = 0x01FF;
    g_cpu.D = 0;
    g_cpu.DB = 0x80;
    g_cpu.PB = 0x81;
    set_mx(&g_cpu, m, x);
    g_cpu.d_flag = 0;
    g_cpu.A = a;
    // With 8-bit index registers the CPU holds their high bytes at zero, so a state with x = 1
    // must not start with anything there.
    g_cpu.X = x ? uint16_t(xr & 0xFF) : xr;
    g_cpu.Y = x ? uint16_t(y & 0xFF) : y;
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x8F);
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0xFF);
    g_cpu.host_return_valid = 2;
  }

  // Runs `native` and then the guest code at `pc` in the interpreter from the
  // same starting memory and registers, and expects the same results.
  template <typename Setup>
  void compare(RecompSkip (*native)(CpuState*), uint32_t pc, int m, int x, Setup setup) {
    // Only the first 8 KB is cleared. Words higher up, such as the map word at $C000, keep their
    // value from the case before, so setup has to write each one it depends on.
    std::memset(g_ram, 0, 0x2000);
    setup();
    std::array<uint8_t, 0x20000> start;
    // The snapshot is taken after setup and before prepare() pushes the frame; each run then
    // pushes its own.
    std::memcpy(start.data(), g_ram, start.size());
    prepare(m, x);
    // A failed ASSERT only leaves compare(), not the test that called it, so a caller that must
    // stop has to check HasFatalFailure() itself.
    ASSERT_EQ(native(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    // Copied out now because the interpreter run below reuses g_cpu.
    gen_test::Regs n = gen_test::Regs::of(g_cpu);
    std::array<uint8_t, 0x20000> after;
    std::memcpy(after.data(), g_ram, after.size());

    std::memcpy(g_ram, start.data(), start.size());
    prepare(m, x);
    ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, pc, 0x818FFD, 2, nullptr), 0u);
    gen_test::Regs i = gen_test::Regs::of(g_cpu);
    EXPECT_EQ(n, i);
    for (uint32_t a = 0; a < after.size(); ++a) {
      // The two runs may leave different bytes in released stack space. The stack pointer itself
      // is still compared, through Regs.
      if (a >= 0x100 && a < 0x200) continue;  // stack page scratch
      if (after[a] != g_ram[a]) {
        ADD_FAILURE() << std::hex << "WRAM $" << a << " native " << int(after[a]) << " interpreter " << int(g_ram[a]);
        // One differing byte is enough to report; a wrong pointer could otherwise print thousands
        // of lines.
        break;
      }
    }
    std::memcpy(g_ram, after.data(), after.size());  // leave the native result to inspect
    // Of the registers only the widths, A, X and Y are put back. The others still come from the
    // interpreter, and the comparison above has already reported it if they differ.
    g_cpu.m_flag = n.m;
    g_cpu.x_flag = n.x;
    g_cpu.A = n.A;
    g_cpu.X = n.X;
    g_cpu.Y = n.Y;
  }
};

// The 16-bit address reaches the first 64 KB of WRAM, and the value is written as a word, so it
// also overwrites the byte after the address.
struct Mem {
  uint16_t addr, value;
};

// ---- Dispatcher ------------------------------------------------------------

struct DispatchCase {
  const char* what;
  // These go to $0EE7, to $0F09 and to the map at $C000, at the offset code_index() gives for the
  // position.
  uint16_t inhibit, position, map_word;
  // Zero here means that A and X are not checked against a fixed value; compare() still checks
  // them against the interpreter.
  uint16_t code;                   // expected A = X after the routine (when no handler ran)
  uint16_t mark_addr, mark_value;  // a word the handler writes, or 0
};
// The code is the map word's low byte with bit 0 dropped, and the slot is half the code: $12FF
// gives $FE, while $0002 and $0003 both give slot 1. Codes from 60 up are rejected. Codes 30 to 58
// pass that check although slot 14 (code 28) is the last one with a handler of its own.
const DispatchCase kDispatch[] = {
    {"inhibited", 1, 0x0000, 0x0003, 0, 0, 0},
    {"map word $0001 gives code 0", 0, 0x0000, 0x0001, 0, 0, 0},
    {"map word $12FF gives code 254, out of range", 0, 0x0000, 0x12FF, 0xFE, 0, 0},
    {"code 60 is out of range", 0, 0x0000, 0x003C, 0x3C, 0, 0},
    {"map word $0003 runs slot 1", 0, 0x0000, 0x0003, 0, 0x11E7, 0x0050},
    {"slot 2, nothing to scan", 0, 0x0000, 0x0004, 0, 0, 0},
    {"slot 3", 0, 0x0000, 0x0006, 0, 0x0F19, 1},
    {"slot 5 bumps", 0, 0x0000, 0x000A, 0, 0x0F3F, 0xFFFC},
    {"slot 6", 0, 0x0000, 0x000C, 0, 0x0F31, 1},
    {"slot 7", 0, 0x0000, 0x000E, 0, 0x0F3B, 4},
    {"slot 10 is the lap-line handler", 0, 0x0000, 0x0014, 0, 0x119D, 1},
    {"slot 13 starts its sequence", 0, 0x0000, 0x001A, 0, 0x0351, 1},
    {"code 58 takes a word past the table ($8500, inside other code)", 0, 0x0000, 0x003A, 0, 0, 0},
    {"position $03FF reads index 259", 0, 0x03FF, 0x0003, 0, 0x11E7, 0x0050},
    {"position $FC00 reads index 0", 0, 0xFC00, 0x0001, 0, 0, 0},
    {"position $0155 reads index 2 + 84", 0, 0x0155, 0x0006, 0, 0x0F19, 1},
    {"slot 9 is the empty handler", 0, 0x0000, 0x0012, 0, 0, 0},
    {"slot 11 is the empty handler", 0, 0x0000, 0x0016, 0, 0, 0},
    {"slot 4", 0, 0x0000, 0x0008, 0, 0x0F23, 1},
    {"slot 8", 0, 0x0000, 0x0010, 0, 0x0F2F, 1},
    {"slot 12", 0, 0x0000, 0x0018, 0, 0x11E7, 0x0050},
    {"slot 14", 0, 0x0000, 0x001C, 0, 0x0F9F, 0x0120},
};

// A byte offset, not a word index, so odd results occur and neighbouring words overlap. For $0155
// the low digit gives 5 >> 1 = 2 and the next six bits give $150 >> 2 = 84, together 86. The
// largest is $03FF: 7 + 252 = 259. Bits 10 to 15 are ignored, so $FC00 gives 0.
uint16_t code_index(uint16_t p) { return uint16_t(((p & 0x000F) >> 1) + ((p & 0x03F0) >> 2)); }

}  // namespace

TEST_F(bank81, race_dispatch_matches_the_guest_code_run_by_the_interpreter) {
  for (const DispatchCase& k : kDispatch) {
    SCOPED_TRACE(k.what);
    auto setup = [&] {
      set_word(0x0EE7, k.inhibit);
      set_word(0x0F09, k.position);
      // A known start for the word several handlers move: slot 14 takes it from $0100 to $0120.
      set_word(0x0F9F, 0x0100);
      set_word(0xC000 + code_index(k.position), k.map_word);
    };
    compare(Race_8182E6_M0X1, 0x8182E6, 0, 1, setup);
    // Stops only when a run itself failed. After a plain mismatch the remaining cases still run.
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_cpu.m_flag, 0);
    EXPECT_EQ(g_cpu.x_flag, 0);
    if (k.mark_addr) {
      EXPECT_EQ(word(k.mark_addr), k.mark_value) << std::hex << k.mark_addr;
    }
    // The inhibit word is still in A, and X has its entry value, because the routine leaves before
    // it reads the position or the map.
    if (k.inhibit) {
      EXPECT_EQ(g_cpu.A, k.inhibit);
      EXPECT_EQ(g_cpu.X, 0x0077);
      EXPECT_EQ(word(0x0DE1), 0);  // nothing else read or written
    } else if (k.code != 0) {
      EXPECT_EQ(g_cpu.A, k.code);
      EXPECT_EQ(g_cpu.X, k.code);
    }
  }
}

// Every slot of the table reaches its own native handler: no interpreter
// run at all, a word only that handler writes.
TEST_F(bank81, race_dispatch_reaches_the_native_handlers) {
  struct Case {
    uint16_t map_word;
    std::initializer_list<Mem> before;
    uint16_t addr, value;
  } cases[] = {
      {0x0002, {}, 0x11E7, 0x0050},                         // 1 push
      {0x0004, {{0x0FA9, 1}}, 0x20AC, 0x0001},              // 2 trigger fires
      {0x0006, {}, 0x0F19, 1},                              // 3 damp or nudge
      {0x0008, {}, 0x0F23, 1},                              // 4 count and clamp
      {0x000A, {{0x0F3F, 0xFFFE}}, 0x0F3F, 0xFFFC},         // 5 quiet bump
      {0x000C, {}, 0x0F31, 1},                              // 6 turn
      {0x000E, {{0x0F3B, 2}}, 0x0F3B, 4},                   // 7 halve and settle
      {0x0010, {}, 0x0F2F, 1},                              // 8 nudge by state
      {0x0012, {}, 0x0F9F, 0x0100},                         // 9 empty
      {0x0014, {{0x0EF5, 1}}, 0x0EF5, 1},                   // 10 lap line, finished racer
      {0x0016, {}, 0x0F9F, 0x0100},                         // 11 empty
      {0x0018, {}, 0x11E7, 0x0050},                         // 12 step and lower
      {0x001A, {{0x0351, 0xFFFF}}, 0x0351, 0xFFFE},         // 13 blocked
      {0x001C, {}, 0x0F9F, 0x0120},                         // 14 move along
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.map_word);
    // Cleared up to $2100, further than in the other tests, because the trigger case scans the
    // list at $20A8 and an old entry there would change its result.
    std::memset(g_ram, 0, 0x2100);
    set_word(0x0F9F, 0x0100);
    set_word(0xC000, k.map_word);
    // Written after the defaults, so a case can override them.
    for (const Mem& m : k.before) set_word(m.addr, m.value);
    prepare(0, 1);
    uint64_t hits = interp_tier_hit_count();
    ASSERT_EQ(Race_8182E6_M0X1(&g_cpu), 0u);
    // An unchanged count proves that neither the dispatcher nor the handler fell back to the
    // interpreter; the result alone would look the same.
    EXPECT_EQ(interp_tier_hit_count(), hits);
    EXPECT_EQ(word(k.addr), k.value) << std::hex << k.addr;
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(g_cpu.m_flag, 0);
  }
}

// The trigger handler's success path returns with M=1, X=0: the dispatcher
// continues in the copy whose REP goes through the bank's P pair and leaves
// M=0 with the handler's X.
TEST_F(bank81, race_dispatch_after_a_trigger_continues_in_the_m1_copy) {
  // One unfired entry whose reach ($0034) the index 0 has reached, then the
  // end of the list.
  auto setup = [&] {
    // Map word 4 is code 4, slot 2, the trigger handler.
    set_word(0xC000, 0x0004);
    set_word(0x0FA9, 0x0001);
    set_word(0x0FEF, 0x0033);
    // The entry starts at $20A8. Its byte 3 is the reach; the handler writes byte 4 (fired) and
    // byte 5 (the $0FEF byte), which are checked below.
    g_ram[0x20AB] = 0x34;
    // Entries are eight bytes apart, so $20B0 is the start of the second one, and $FF there ends
    // the scan.
    g_ram[0x20A8 + 8] = 0xFF;
  };
  compare(Race_8182E6_M0X1, 0x8182E6, 0, 1, setup);
  EXPECT_EQ(g_ram[0x20AC], 1);        // fired
  EXPECT_EQ(g_ram[0x20AD], 0x33);     // the $0FEF byte
  // The value $33 also serves as the index, so the byte set is $0BBB.
  EXPECT_EQ(g_ram[0x0B88 + 0x33], 1);  // DB:$0B88 + Y
  EXPECT_EQ(g_cpu.m_flag, 0);
  EXPECT_EQ(g_cpu.X, 0x0033);  // the 16-bit accumulator after the trigger
}

TEST_F(bank81, race_dispatch_codes_past_the_table_take_the_word_that_follows_it) {
  // Code 30 reads the word at $81:833E; point it at a marker handler.
  patch_rom(0x81833E, {0x30, 0xF0});
  // The patch above stores the handler address low byte first, so the word is $F030. Code 30 finds
  // it because the table starts at $8320, and $8320 + $1E = $833E.
  std::memset(g_ram, 0, 0x2000);
  set_word(0xC000, 0x001E);
  prepare(0, 1);
  uint64_t hits = interp_tier_hit_count();
  ASSERT_EQ(Race_8182E6_M0X1(&g_cpu), 0u);
  // The patched address has no native routine, so the dispatcher hands that one call to the
  // interpreter.
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(g_ram[0x1F00], 0x1E);
  EXPECT_EQ(g_cpu.A, 0x001E);
  EXPECT_EQ(g_cpu.m_flag, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

TEST_F(bank81, race_dispatch_charges_its_blocks_and_taken_branches) {
  struct Case {
    const char* what;
    uint16_t inhibit, map_word;
    // Written as the sum of the blocks passed: each 1 is a taken branch and the last 6 is the
    // dispatcher's RTS. Code 60 gives 10 + 56 + 1 + 5 + 1 + 3 + 6 = 82 cycles, which is 656 master
    // clocks at 8 per cycle or 492 at 6. In the last case (12 + 6) is the empty handler's own
    // time.
    uint64_t cycles;
  } cases[] = {
      {"inhibited", 1, 0x0000, 10 + 1 + 3 + 6},
      {"code 0", 0, 0x0000, 10 + 56 + 3 + 3 + 6},
      {"code 60", 0, 0x003C, 10 + 56 + 1 + 5 + 1 + 3 + 6},
      {"empty handler", 0, 0x0012, 10 + 56 + 1 + 5 + 8 + (12 + 6) + 3 + 3 + 6},
  };
  for (uint8_t memsel : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << " memsel " << int(memsel));
      std::memset(g_ram, 0, 0x2000);
      set_word(0x0EE7, k.inhibit);
      set_word(0xC000, k.map_word);
      prepare(0, 1);
      g_memsel = memsel;
      // The counters are cleared after prepare(), so that its stack writes cannot count towards
      // the routine.
      g_cpu.cycles = 0;
      g_cpu.master_cycles = 0;
      snes_refresh_state_set(0, 0);
      ASSERT_EQ(Race_8182E6_M0X1(&g_cpu), 0u);
      EXPECT_EQ(g_cpu.cycles, k.cycles);
      EXPECT_EQ(g_cpu.master_cycles, k.cycles * (memsel ? 6 : 8));
    }
  }
  // g_memsel is a global, so the last value of the loop would otherwise stay in force.
  g_memsel = 0;
}

TEST_F(bank81, race_dispatch_alias_runs_the_variant_or_the_interpreter) {
  std::memset(g_ram, 0, 0x2000);
  set_word(0xC000, 0x0003);
  prepare(0, 1);
  Race_8182E6(&g_cpu);
  EXPECT_EQ(word(0x11E7), 0x0050);  // slot 1 ran
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0u);

  // M=1 has no variant: the interpreter runs the guest code.
  set_word(0x11E7, 0);
  prepare(1, 1);
  uint64_t hits = interp_tier_hit_count();
  Race_8182E6(&g_cpu);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  EXPECT_EQ(word(0x11E7), 0x0050);
  EXPECT_EQ(g_cpu.m_flag, 0);
}

TEST_F(bank81, race_dispatch_yields_at_a_block_when_the_deadline_passes) {
  // The four slots stand for M0X0, M0X1, M1X0 and M1X1. The dispatcher is listed for m = 0, x = 1
  // and the empty handler for m = 0, x = 0, the state in which the dispatcher calls it.
  static const DispatchEntry kRows[] = {
      {0x8182E6, {nullptr, Race_8182E6_M0X1, nullptr, nullptr}, 0},
      {0x8184D2, {Race_8184D2_M0X0, nullptr, nullptr, nullptr}, 0},
  };
  cpu_select_program(kRows, 2, nullptr, 0);
  // Passes after the interpreter has made the calls and bounced into the
  // dispatcher, before the dispatcher is through.
  const uint64_t kDeadline = 200;
  uint64_t bounces = g_interp_bridge_bounces;
  // $80:C020 sets M=0, X=1 and calls the dispatcher through a trampoline in
  // bank $81 (JSR $82E6 / RTL); afterwards it stores A at $1E00.
  std::memset(g_ram, 0, 0x2000);
  set_word(0xC000, 0x0012);  // the empty handler
  g_cpu.S = 0x01FF;
  g_cpu.DB = 0x00;
  g_cpu.D = 0;
  // The deadline is an absolute master clock value, so the clock has to start from zero for 200 to
  // mean 200 clocks into the run.
  g_cpu.master_cycles = 0;
  interp_bridge_set_master_deadline(kDeadline);
  interp_bridge_run_until_quiescent(&g_cpu, 0x80C020);
  // Removes the deadline; otherwise the second run would meet one that has already passed.
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_recomp_stack_top, 0u);
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_GT(g_interp_bridge_bounces, bounces);
  EXPECT_EQ(word(0x1E00), 0);  // the caller has not finished
  // $82ED is the block after the dispatcher's first one. The routine gives up there with its state
  // stored in g_cpu, and the interpreter can continue from that address.
  EXPECT_EQ(resume, 0x8182EDu) << std::hex << resume;  // the first block's charge passed it
  // Picks up in the middle of the dispatcher, on the same stack. The final store at $1E00 and S
  // back at $01FF show that no return address was lost or used twice.
  interp_bridge_run_until_quiescent(&g_cpu, resume);
  EXPECT_EQ(word(0x1E00), 0x0012);  // the code the dispatcher left in A
  EXPECT_EQ(g_cpu.S, 0x01FF);
}

// ---- Handlers --------------------------------------------------------------

namespace {
// The lists refer to arrays that live as long as the case array they are written in, so a case
// must not be copied out to outlive it.
struct HandlerCase {
  const char* what;
  std::initializer_list<Mem> before, after;
};
}  // namespace

// Bit $4000 of $0F09 chooses the direction of a $20 step: set, $0000 goes down to $FFE0; clear,
// $7FF0 goes up to $8010, past the signed limit without a clamp.
TEST_F(bank81, move_handler) {
  const HandlerCase cases[] = {
      {"against the direction bit", {{0x0F09, 0x4000}, {0x0F9F, 0x0000}, {0x00A5, 0x0004}},
       {{0x0F9F, 0xFFE0}, {0x00A5, 0xFFFC}}},
      {"along", {{0x0F09, 0x0000}, {0x0F9F, 0x7FF0}, {0x00A5, 0xFFFC}}, {{0x0F9F, 0x8010}, {0x00A5, 0x0004}}},
  };
  for (const HandlerCase& k : cases) {
    SCOPED_TRACE(k.what);
    compare(bank_81_8341_M0X0, 0x818341, 0, 0, [&] {
      for (const Mem& m : k.before) set_word(m.addr, m.value);
    });
    // Reads the native run's memory, which compare() has put back.
    for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << m.addr;
  }
}

// $0FA1 drops by $40 with a signed floor of $FDE0: $FE00 - $40 = $FDC0 is below it, so $FDE0 is
// stored. $8000 must reach the floor as well, although $8000 - $40 wraps to the positive $7FC0.
// $00A5 moves by one, down when bit $4000 of $0F09 is set and up when it is clear.
TEST_F(bank81, step_and_lower_handler) {
  const HandlerCase cases[] = {
      {"inhibited", {{0x0F53, 1}, {0x0FA1, 0x0100}, {0x00A5, 5}}, {{0x0FA1, 0x0100}, {0x00A5, 5}, {0x11E7, 0}, {0x0F2F, 0}}},
      {"$0000 lowers to $FFC0", {{0x0FA1, 0x0000}, {0x00A5, 5}},
       {{0x0FA1, 0xFFC0}, {0x00A5, 6}, {0x11E7, 0x50}, {0x0F2F, 1}, {0x0F37, 1}}},
      {"$FE00 stops at the floor", {{0x0FA1, 0xFE00}, {0x0F09, 0x4000}, {0x00A5, 5}}, {{0x0FA1, 0xFDE0}, {0x00A5, 4}}},
      {"$8000 goes to the floor", {{0x0FA1, 0x8000}}, {{0x0FA1, 0xFDE0}}},
      {"$0100 lowers to $00C0", {{0x0FA1, 0x0100}, {0x0F09, 0x4000}, {0x00A5, 0}}, {{0x0FA1, 0x00C0}, {0x00A5, 0xFFFF}}},
  };
  for (const HandlerCase& k : cases) {
    SCOPED_TRACE(k.what);
    compare(bank_81_84DB_M0X0, 0x8184DB, 0, 0, [&] {
      for (const Mem& m : k.before) set_word(m.addr, m.value);
    });
    for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << m.addr;
  }
}

// The counter stops only at exactly 7; from 9 it goes on to 10. While it holds at 7, $0F9F is
// limited to -$20..$20 as a signed number, so $FF00 (-256) becomes $FFE0. The call that counts
// from 6 to 7 does not clamp yet.
TEST_F(bank81, count_and_clamp_handler) {
  const HandlerCase cases[] = {
      {"6 counts to 7", {{0x0F1F, 6}, {0x0F9F, 0x0050}}, {{0x0F1F, 7}, {0x0F9F, 0x0050}, {0x0F1D, 1}, {0x0F23, 1}}},
      {"7 holds, $0050 clamps", {{0x0F1F, 7}, {0x0F9F, 0x0050}}, {{0x0F1F, 7}, {0x0F9F, 0x0020}}},
      {"7 holds, $FF00 clamps", {{0x0F1F, 7}, {0x0F9F, 0xFF00}}, {{0x0F1F, 7}, {0x0F9F, 0xFFE0}}},
      {"7 holds, $0010 stays", {{0x0F1F, 7}, {0x0F9F, 0x0010}}, {{0x0F9F, 0x0010}, {0x0F23, 1}}},
      {"7 holds, $FFF0 stays", {{0x0F1F, 7}, {0x0F9F, 0xFFF0}}, {{0x0F9F, 0xFFF0}}},
      {"9 counts to 10", {{0x0F1F, 9}}, {{0x0F1F, 10}}},
  };
  for (const HandlerCase& k : cases) {
    SCOPED_TRACE(k.what);
    compare(bank_81_857D_M0X0, 0x81857D, 0, 0, [&] {
      for (const Mem& m : k.before) set_word(m.addr, m.value);
    });
    for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << m.addr;
  }
}

// The step is 4 either way and wraps: $FFFE + 4 = $0002. $FF00 counts as state 0, so the high byte
// of $0F17 plays no part in the choice.
TEST_F(bank81, nudge_by_state_handler) {
  const HandlerCase cases[] = {
      {"gate closed", {{0x0F15, 0}, {0x0F9F, 0x0100}}, {{0x0F2F, 1}, {0x0F9F, 0x0100}}},
      {"state 0 subtracts", {{0x0F15, 1}, {0x0F17, 0xFF00}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x00FC}, {0x0F2F, 0}}},
      {"state 1 holds", {{0x0F15, 1}, {0x0F17, 0x0001}, {0x0F9F, 0x0100}}, {{0x0F9F, 0x0100}}},
      {"state 3 adds", {{0x0F15, 1}, {0x0F17, 0x0003}, {0x0F9F, 0xFFFE}}, {{0x0F9F, 0x0002}}},
  };
  for (const HandlerCase& k : cases) {
    SCOPED_TRACE(k.what);
    compare(bank_81_8A17_M0X0, 0x818A17, 0, 0, [&] {
      for (const Mem& m : k.before) set_word(m.addr, m.value);
    });
    for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << m.addr;
  }
}

TEST_F(bank81, empty_handler_changes_nothing_but_time) {
  std::memset(g_ram, 0, 0x2000);
  prepare(0, 0);
  g_cpu.cycles = 0;
  gen_test::Regs before = gen_test::Regs::of(g_cpu);
  ASSERT_EQ(Race_8184D2_M0X0(&g_cpu), 0u);
  gen_test::Regs after = gen_test::Regs::of(g_cpu);
  // The snapshot was taken with the return address still on the stack; RTS takes those two bytes
  // off, and S is the one register allowed to change.
  before.S = 0x01FF;
  EXPECT_EQ(after, before);
  EXPECT_EQ(g_cpu.cycles, 18u);
  EXPECT_EQ(g_recomp_stack_top, 0u);
}

// ---- Code rings ------------------------------------------------------------

TEST_F(bank81, code_rings) {
  struct Case {
    const char* what;
    // Zero selects ring 0 and the other values used here, 1 and 2, select ring 1.
    uint16_t y;
    uint8_t code;
    std::initializer_list<Mem> before;
    std::initializer_list<std::pair<uint16_t, uint8_t>> after;  // bytes
    // False when the ring is full, that is when the write index equals the word two bytes before
    // it ($0CE1 or $0D0B). Nothing is written then.
    bool stored;
  } cases[] = {
      {"ring 0 stores and advances", 0, 0x20, {{0x0CE3, 5}, {0x0CE1, 9}, {0x12D9, 1}, {0x0C9F, 7}},
       {{0x0CC0, 0x20}, {0x0CE3, 6}, {0x12D9, 1}, {0x0C9F, 7}}, true},
      {"ring 0 wraps and clears the flag pair", 0, 0x0F, {{0x0CE3, 31}, {0x0CE1, 9}, {0x12D9, 1}, {0x0C9F, 7}},
       {{0x0CDA, 0x0F}, {0x0CE3, 0}, {0x12D9, 0}, {0x0C9F, 0}}, true},
      {"ring 0 full drops the code", 0, 0x20, {{0x0CE3, 3}, {0x0CE1, 3}}, {{0x0CBE, 0}, {0x0CE3, 3}}, false},
      {"ring 1 code $96 clears the flag pair", 2, 0x96, {{0x0D0D, 0}, {0x0D0B, 1}, {0x12DB, 1}, {0x0CA1, 9}},
       {{0x0CE5, 0x96}, {0x0D0D, 1}, {0x12DB, 0}, {0x0CA1, 0}}, true},
      {"ring 1 code $95 leaves the flag", 1, 0x95, {{0x0D0D, 4}, {0x0D0B, 1}, {0x12DB, 1}, {0x0CA1, 9}},
       {{0x0CE9, 0x95}, {0x0D0D, 5}, {0x12DB, 1}, {0x0CA1, 9}}, true},
      {"code $16 leaves the flag", 0, 0x16, {{0x0CE3, 0}, {0x0CE1, 9}, {0x12D9, 1}, {0x0C9F, 9}},
       {{0x0CBB, 0x16}, {0x12D9, 1}, {0x0C9F, 9}}, true},
      {"code $15 clears the flag", 0, 0x15, {{0x0CE3, 0}, {0x0CE1, 9}, {0x12D9, 1}, {0x0C9F, 9}},
       {{0x0CBB, 0x15}, {0x12D9, 0}, {0x0C9F, 0}}, true},
      {"ring 1 full", 1, 0x20, {{0x0D0D, 7}, {0x0D0B, 7}}, {{0x0CEC, 0}, {0x0D0D, 7}}, false},
  };
  // Ring 0 starts at $0CBB and ring 1 at $0CE5, so index 5 in ring 0 is $0CC0. After index 31
  // comes 0. In these cases ring 0 clears its flag pair for codes $0F and $15 but not for $16 or
  // $20, and ring 1 does so for $96 but not for $95.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::memset(g_ram, 0, 0x2000);
    for (const Mem& m : k.before) set_word(m.addr, m.value);
    std::array<uint8_t, 0x2000> start;
    std::memcpy(start.data(), g_ram, start.size());
    // The high byte $AB is a marker: the routine works with an 8-bit A and must leave that half
    // alone.
    prepare(0, 0, uint16_t(0xAB00 | k.code), 0x0077, k.y);
    // Read before the call because the routine advances it; Y is expected to return the old index.
    uint16_t index = word(k.y ? 0x0D0D : 0x0CE3);
    ASSERT_EQ(bank_81_C5B3_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    gen_test::Regs n = gen_test::Regs::of(g_cpu);
    for (auto [addr, v] : k.after) EXPECT_EQ(g_ram[addr], v) << std::hex << addr;
    EXPECT_EQ(n.m, 1);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.Y, index);
    EXPECT_EQ(n.A >> 8, 0xAB);
    // After a store A's low byte holds the advanced index, for example 6 after writing at 5. A
    // dropped code is still in A.
    EXPECT_EQ(n.A & 0xFF, k.stored ? g_ram[k.y ? 0x0D0D : 0x0CE3] : k.code);

    std::array<uint8_t, 0x2000> native;
    std::memcpy(native.data(), g_ram, native.size());
    std::memcpy(g_ram, start.data(), start.size());
    prepare(0, 0, uint16_t(0xAB00 | k.code), 0x0077, k.y);
    ASSERT_EQ(interp_tier_run_call_frame(&g_cpu, 0x81C5B3, 0x818FFD, 2, nullptr), 0u);
    EXPECT_EQ(n, gen_test::Regs::of(g_cpu));
    // Starts at $0200, so the direct page and the stack page are left out of the comparison.
    EXPECT_EQ(std::memcmp(native.data() + 0x200, g_ram + 0x200, 0x1E00), 0);
  }
}

TEST_F(bank81, code_ring_blocks_and_branches_are_charged) {
  // Ring 1, code $96, flag set: 11+1, 12, 9, 6, 8, 12, then RTS 6.
  std::memset(g_ram, 0, 0x2000);
  // The write index is 0, so 1 here keeps the ring from counting as full.
  set_word(0x0D0B, 1);
  g_ram[0x12DB] = 1;
  prepare(0, 0, 0x0096, 0, 1);
  g_cpu.cycles = 0;
  ASSERT_EQ(bank_81_C5B3_M0X0(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.cycles, 12u + 12 + 9 + 6 + 8 + 12 + 6);
  // Ring 0, full: 11, 12+1, 6.
  std::memset(g_ram, 0, 0x2000);
  // With all memory zero both index words are equal, which is the full case, so the code is
  // dropped after two blocks.
  prepare(0, 0, 0x0020, 0, 0);
  g_cpu.cycles = 0;
  ASSERT_EQ(bank_81_C5B3_M0X0(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.cycles, 11u + 13 + 6);
}
