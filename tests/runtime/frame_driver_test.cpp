// The beam-timed frame driver on the real machine, bridge and interpreter,
// through SnesInit and RtlRunFrame, with the guest programs of
// tests/fixtures/frame_programs.s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_sched.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

enum Program { kNmi = 0, kNmiOff, kWaiISet, kIrqISet, kIrqIClear, kBounce, kFrozen, kStuckNmi, kLongNmi };

// WRAM the programs use.
constexpr uint32_t kNmiCount = 0x10, kStuckEntries = 0x12, kBoots = 0x20, kAfterWai = 0x22, kLoopCount = 0x30, kIrqCount = 0x40,
                   kBounceFlag = 0x50;

uint16_t wram16(uint32_t a) { return uint16_t(g_ram[a] | g_ram[a + 1] << 8); }

// The bridge bookkeeping a frame must start from.
struct BridgeBooks {
  int32_t depth, sched_depth, yield_pc, owner_exit_valid, owner_is_sched, bounce_owner, bounce_base;
  int32_t unwind_active, next_unwind_deadline, bus_timing, apu_driving;
  uint64_t deadline;
  uint32_t stack_top;
  bool operator==(const BridgeBooks&) const = default;
};
BridgeBooks books_now() {
  return BridgeBooks{s_interp_bridge_depth,
                     s_lle_sched_depth,
                     s_sched_yield_pc,
                     s_interp_owner_exit_valid,
                     s_interp_owner_is_scheduler,
                     s_interp_bounce_owner_depth,
                     s_interp_bounce_recomp_base,
                     s_lle_unwind_active,
                     s_lle_next_unwind_is_deadline,
                     int32_t(s_interp_bus_timing_active),
                     int32_t(g_interp_apu_driving),
                     s_lle_master_deadline,
                     g_recomp_stack_top};
}
std::ostream& operator<<(std::ostream& o, const BridgeBooks& b) {
  return o << "depth=" << b.depth << " sched=" << b.sched_depth << " yield=" << b.yield_pc
           << " exit_valid=" << b.owner_exit_valid << " owner_sched=" << b.owner_is_sched
           << " bounce_owner=" << b.bounce_owner << " bounce_base=" << b.bounce_base << " unwind=" << b.unwind_active
           << " next_deadline=" << b.next_unwind_deadline << " bus_timing=" << b.bus_timing
           << " apu_driving=" << b.apu_driving << " deadline=" << b.deadline << " stack=" << b.stack_top;
}

bool s_probe_books;
BridgeBooks s_books_at_frame_start;
void run_frame_hook() {
  if (s_probe_books) s_books_at_frame_start = books_now();
  snes_beam_frame_driver_run_frame();
}

// $00:9000 as generated code: a routine that never finishes, polling the
// watchdog at every block the way generated code does. The bound only keeps
// a broken watchdog from hanging the test.
uint64_t s_spin_checks;
RecompSkip gen_spin(CpuState*) {
  g_last_recomp_func = "bank_00_9000";
  RecompStackPush("bank_00_9000");
  for (s_spin_checks = 0; s_spin_checks < 2000000000ull; s_spin_checks++) WatchdogCheck();
  RecompStackPop();
  return 0;
}
const DispatchEntry kTable[] = {{0x009000, {gen_spin, gen_spin, gen_spin, gen_spin}, 0}};

class frame_driver : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera_test::reset_runtime();
    fresh = books_now();
    s_probe_books = false;
    info = RtlGameInfo{};
    info.title = "frames";
    info.run_frame = run_frame_hook;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    g_rtl_game_info = &info;
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/frame_programs.bin", &ok);
    ASSERT_TRUE(ok);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    cpu_select_program(kTable, 1, nullptr, 0);
  }
  void TearDown() override {
    tessera_test::free_machine(machine);
    cpu_dispatch_reset_for_tests();
  }
  void boot(Program p) {
    g_ram[0] = uint8_t(p);
    RtlRunFrame(0);
  }
  const SnesBeamFrameStats& stats() { return *snes_beam_frame_driver_stats(); }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  BridgeBooks fresh{};
};

}  // namespace

TEST_F(frame_driver, the_boot_frame_starts_at_the_reset_vector_and_runs_no_nmi) {
  EXPECT_EQ(snes_beam_frame_driver_resume_pc(), 0u);
  boot(kNmi);
  EXPECT_EQ(stats().boot, 1);
  EXPECT_EQ(stats().nmis, 0u);
  EXPECT_EQ(g_ram[kBoots], 1);  // the reset code ran once
  EXPECT_EQ(wram16(kNmiCount), 0);
  EXPECT_TRUE(machine->nmi_enable);
  EXPECT_NE(snes_beam_frame_driver_resume_pc(), 0u);
  EXPECT_EQ(snes_beam_frame_driver_wai_halted(), 1);
  for (int frame = 1; frame <= 3; frame++) {
    RtlRunFrame(0);
    EXPECT_EQ(stats().boot, 0);
    EXPECT_EQ(stats().nmis, 1u);
    EXPECT_EQ(wram16(kNmiCount), frame);
  }
  EXPECT_EQ(g_ram[kBoots], 1);
}

TEST_F(frame_driver, with_nmi_disabled_no_handler_runs) {
  boot(kNmiOff);
  for (int frame = 0; frame < 3; frame++) {
    RtlRunFrame(0);
    EXPECT_EQ(stats().boot, 0);
    EXPECT_EQ(stats().nmis, 0u);
  }
  EXPECT_EQ(wram16(kNmiCount), 0);
}

TEST_F(frame_driver, wai_with_i_set_idles_in_line_steps_to_the_deadline) {
  boot(kWaiISet);
  for (int frame = 0; frame < 2; frame++) {
    RtlRunFrame(0);
    SCOPED_TRACE(frame);
    EXPECT_EQ(snes_beam_frame_driver_wai_halted(), 1);
    EXPECT_EQ(stats().bridge_slices, 0u);  // never woken
    EXPECT_EQ(stats().idle_steps, 262u);   // 357,368 / 1364
    EXPECT_EQ(stats().iterations, 262u);
    EXPECT_LE(stats().longest_idle, 1364u);
    EXPECT_EQ(stats().forced, 0);
    EXPECT_EQ(g_cpu.master_cycles, stats().deadline);
    EXPECT_EQ(machine->master_clock, stats().deadline);
  }
  EXPECT_EQ(g_ram[kAfterWai], 0);
}

TEST_F(frame_driver, an_irq_is_serviced_only_with_i_clear) {
  struct Case {
    Program program;
    bool serviced;
  } cases[] = {{kIrqISet, false}, {kIrqIClear, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    RtlReset(0);
    boot(k.program);
    uint16_t irqs = g_ram[kIrqCount], loops = wram16(kLoopCount);
    for (int frame = 0; frame < 3; frame++) {
      RtlRunFrame(0);
      if (k.serviced) {
        EXPECT_EQ(stats().irqs, 1u);
        EXPECT_EQ(g_ram[kIrqCount], irqs + 1);  // once per frame, at line 100
        EXPECT_EQ(wram16(kLoopCount), loops + 1);  // one wake from WAI per IRQ
        // The idle step lands just past the IRQ point instead of a whole line.
        EXPECT_LE(stats().longest_idle, 1364u);
      } else {
        EXPECT_EQ(stats().irqs, 0u);
        EXPECT_EQ(g_ram[kIrqCount], 0);
        EXPECT_GT(wram16(kLoopCount), loops);  // the guest keeps running
        EXPECT_EQ(machine->timeup, 1);          // still pending
      }
      irqs = g_ram[kIrqCount];
      loops = wram16(kLoopCount);
    }
  }
}

TEST_F(frame_driver, a_frame_runs_to_line_225_or_a_whole_frame_from_there) {
  // The boot frame runs from wherever the reset left the beam.
  uint32_t until = snes_master_clocks_until_line(machine, 225);
  uint64_t start = g_cpu.master_cycles;
  boot(kNmiOff);
  EXPECT_EQ(stats().deadline - start, until ? until : 357368u);
  EXPECT_EQ(machine->v, 225);
  EXPECT_EQ(machine->h, 0);
  // From line 225 itself the distance is 0, which means a whole frame.
  ASSERT_EQ(snes_master_clocks_until_line(machine, 225), 0u);
  for (int frame = 0; frame < 3; frame++) {
    start = g_cpu.master_cycles;
    RtlRunFrame(0);
    EXPECT_EQ(stats().deadline - start, 357368u);
    EXPECT_EQ(g_cpu.master_cycles - start, 357368u);
  }
}

TEST_F(frame_driver, an_nmi_handler_that_never_returns_is_abandoned_with_the_stack_kept) {
  boot(kStuckNmi);
  const uint16_t s = g_cpu.S;
  ASSERT_EQ(s, 0x1FFF);
  uint8_t entries = g_ram[kStuckEntries];
  for (int frame = 0; frame < 6; frame++) {
    const uint64_t start = g_cpu.master_cycles;
    RtlRunFrame(0);
    EXPECT_EQ(g_ram[kStuckEntries], uint8_t(entries + 1)) << "frame " << frame;
    entries = g_ram[kStuckEntries];
    // Bounded: a handful of frames of guest time, not the step cap's ~127.
    EXPECT_LE(g_cpu.master_cycles - start, 6u * kSnesMasterPerFrame) << "frame " << frame;
    EXPECT_EQ(g_cpu.S, s) << "the interrupt frames pile up on the stack (frame " << frame << ")";
    EXPECT_EQ(g_cpu.i_flag, 0) << "the interrupted program's flags come back";
  }
}

TEST_F(frame_driver, an_nmi_handler_spanning_more_than_a_frame_still_returns) {
  // Each handler runs past its frame's end (and takes the next frame's time,
  // as it would on the console) but reaches its RTI: the count after the
  // delay goes up every frame and the stack is balanced.
  boot(kLongNmi);
  for (int frame = 1; frame <= 4; frame++) {
    RtlRunFrame(0);
    EXPECT_EQ(wram16(kNmiCount), frame);
    EXPECT_EQ(g_cpu.S, 0x1FFF);
  }
}

TEST_F(frame_driver, reset_starts_the_guest_at_its_reset_vector_again) {
  boot(kIrqIClear);
  RtlRunFrame(0);
  RtlRunFrame(0);
  ASSERT_EQ(stats().boot, 0);
  const uint64_t clock = g_cpu.master_cycles;
  RtlReset(0);
  EXPECT_EQ(snes_beam_frame_driver_resume_pc(), 0u);
  EXPECT_EQ(snes_beam_frame_driver_wai_halted(), 0);
  EXPECT_EQ(g_cpu.master_cycles, clock);  // time goes on
  EXPECT_EQ(g_cpu.emulation, 1);          // registers as after power-on
  EXPECT_EQ(g_cpu.S, 0x01FF);
  RtlRunFrame(0);  // WRAM was cleared, so program 0 boots
  EXPECT_EQ(stats().boot, 1);
  EXPECT_EQ(stats().nmis, 0u);
  EXPECT_EQ(g_ram[kBoots], 1);
  RtlRunFrame(0);
  EXPECT_EQ(stats().nmis, 1u);
  EXPECT_EQ(wram16(kNmiCount), 1);
}

TEST_F(frame_driver, a_watchdog_expiry_inside_a_bounce_leaves_the_next_frame_a_fresh_bridge) {
  boot(kBounce);
  RtlRunFrame(0);
  ASSERT_EQ(wram16(kNmiCount), 1);
  WatchdogSetLimitForTests(0.001);
  g_ram[kBounceFlag] = 1;
  testing::internal::CaptureStderr();
  RtlRunFrame(0);  // NMI wakes the loop, which calls $00:9000 and never returns
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(WatchdogTripped());
  EXPECT_NE(err.find("=== WATCHDOG: Frame 2 exceeded"), std::string::npos) << err;
  EXPECT_NE(err.find("  [0] bank_00_9000\n"), std::string::npos) << err;
  EXPECT_LT(s_spin_checks, 2000000000ull);
  // The report counts the checks the frame made (whole rounds between looks
  // at the clock), at least the spinning routine's own.
  const size_t at = err.find("WatchdogCheck calls: ");
  ASSERT_NE(at, std::string::npos) << err;
  const unsigned long long calls = std::strtoull(err.c_str() + at + 21, nullptr, 10);
  EXPECT_GE(calls, s_spin_checks + 1) << err;
  EXPECT_EQ(calls % 10000, 0u) << err;
  EXPECT_EQ(snes_frame_counter, 3u);  // the frame's bookkeeping still ran
  // The jump left through the bounce, the quiescent run and the driver.

  s_probe_books = true;
  RtlRunFrame(0);
  EXPECT_FALSE(WatchdogTripped());
  EXPECT_EQ(s_books_at_frame_start, fresh);
  // And the guest goes on: the NMI of this frame ran.
  EXPECT_EQ(wram16(kNmiCount), 3);
  EXPECT_EQ(books_now(), fresh);
}

TEST_F(frame_driver, drawing_runs_the_frame_start_once_per_frame) {
  std::vector<uint32_t> pixels(256 * 224);
  boot(kNmiOff);
  ppu_write(g_ppu, 0x00, 0x80);  // forced blank: no sprite sets the flags again
  ppu_write(g_ppu, 0x06, 0x30);  // mosaic size 4 (recorded, replayed before line 1)
  uint8_t odd[2];
  for (int frame = 0; frame < 2; frame++) {
    RtlRunFrame(0);
    g_ppu->time_over = 1;
    g_ppu->range_over = 1;
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderPerLine);
    snes_beam_frame_driver_draw_ppu_frame();
    EXPECT_EQ(ppu_read(g_ppu, 0x3E) & 0xC0, 0);  // STAT77 flags cleared at frame start
    odd[frame] = ppu_read(g_ppu, 0x3F) & 0x80;
    EXPECT_EQ(g_ppu->mosaic_size_cache, 4);
    EXPECT_EQ(g_ppu->mosaic_start[7], 4);
    EXPECT_EQ(g_ppu->mosaic_start[8], 8);
    EXPECT_EQ(g_ppu->mosaic_start_line, 1);  // the replayed write came before the frame start
  }
  EXPECT_NE(odd[0], odd[1]);  // one field flip per drawn frame
}

namespace {
std::vector<int> s_hook_lines, s_observer_lines;
int s_hook_brightness[225];
void line_hook(Ppu* ppu, int line, void* ctx) {
  EXPECT_EQ(ctx, &s_hook_lines);
  EXPECT_EQ(ppu, g_ppu);
  s_hook_lines.push_back(line);
  s_hook_brightness[line] = ppu->inidisp;
}
void observer(Ppu*, int line, void* ctx) {
  EXPECT_EQ(ctx, &s_observer_lines);
  // Each line's hook ran before it rendered, the observer after.
  EXPECT_EQ(s_hook_lines.size(), size_t(line));
  s_observer_lines.push_back(line);
}
}  // namespace

TEST_F(frame_driver, drawing_calls_the_line_hook_before_and_the_observer_after_each_line) {
  std::vector<uint32_t> pixels(256 * 224);
  boot(kNmiOff);
  // Writes recorded during the next frame: full brightness in V-blank, then
  // a change on line 100, in force from line 101 on.
  ppu_rasterRecord(0x2100, 225, 0x0F);
  ppu_rasterRecord(0x2100, 100, 0x05);
  RtlRunFrame(0);
  s_hook_lines.clear();
  s_observer_lines.clear();
  g_snes_beam_line_hook = line_hook;
  g_snes_beam_line_ctx = &s_hook_lines;
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderPerLine);
  snes_beam_frame_driver_draw_ppu_frame_observed(observer, &s_observer_lines);
  g_snes_beam_line_hook = nullptr;
  g_snes_beam_line_ctx = nullptr;
  ASSERT_EQ(s_hook_lines.size(), 224u);
  EXPECT_EQ(s_hook_lines.front(), 1);
  EXPECT_EQ(s_hook_lines.back(), 224);
  EXPECT_EQ(s_observer_lines, s_hook_lines);
  EXPECT_EQ(s_hook_brightness[1], 0x0F);
  EXPECT_EQ(s_hook_brightness[100], 0x0F);
  EXPECT_EQ(s_hook_brightness[101], 0x05);
  EXPECT_EQ(s_hook_brightness[224], 0x05);
}
