// How much the sound unit runs: the catch-up before the first frame (guest
// estimate plus wall time while no host consumes audio), and a cartridge
// whose frames alternate long and short, where the sound time must follow
// the picture's time so the output ring stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/dsp.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

class apu_pacing : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera_test::reset_runtime();
    info = RtlGameInfo{};
    info.title = "pacing";
    info.run_frame = snes_beam_frame_driver_run_frame;
    RtlRegisterGame(&info);
  }
  void TearDown() override {
    tessera_test::free_machine(machine);
    machine = nullptr;
  }
  void boot(const char* fixture) {
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/" + fixture, &ok);
    ASSERT_TRUE(ok);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    RtlEnableExtendedFrameTiming();  // as the desktop host runs
    RtlSetAudioOutputRate(32040);
  }
  Dsp* dsp() { return machine->apu->dsp; }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
};

}  // namespace

TEST_F(apu_pacing, long_and_short_frames_keep_the_output_ring_bounded) {
  // Two hosts: one presents every frame for one period (a threaded host),
  // one presents each frame for as many frame periods as it took
  // (RtlLastFramePeriods); both play 534 output frames of audio per period
  // shown. The first is where the ring used to fill up; the second is kept
  // shorter.
  for (bool by_periods : {false, true}) {
    SCOPED_TRACE(by_periods ? "frames shown for the periods they took" : "every frame shown for one period");
    TearDown();
    SetUp();
    boot("long_short_frames.bin");
    // The check below is the unlock's own: past 4096 frames a producing
    // thread waits up to 250 ms for the host. Without the wait (no ring
    // probe, this thread no producer) a failing run ends quickly.
    RtlApuLockSetRingProbe(nullptr);
    RtlApuSetProducerActive(false);
    RtlRunFrame(0);
    const uint64_t master0 = g_cpu.master_cycles, apu0 = machine->apu->apu_cycles;
    double owed = 0;
    uint32_t worst = 0;
    const int frames = by_periods ? 120 : 600;
    for (int frame = 0; frame < frames; frame++) {
      RtlRunFrame(0);
      worst = std::max(worst, dsp_available(dsp()));
      owed += 534.0 * (by_periods ? RtlLastFramePeriods() : 1.0);
      const int n = int(owed);
      owed -= n;
      std::vector<int16_t> block(size_t(n) * 2);
      RtlRenderAudio(block.data(), n, 2);
    }
    EXPECT_GE(g_ram[0x12] | g_ram[0x13] << 8, frames / 2) << "every other frame ran the long DMA";
    EXPECT_LE(worst, 4096u) << "the unlock would hold the game back to let the host catch up";
    // Sound time follows the guest's time: the long frames give back what
    // the short ones were given beyond their clocks.
    const double guest = double(g_cpu.master_cycles - master0) * 17088 / 357368;
    const double sound = double(machine->apu->apu_cycles - apu0);
    EXPECT_NEAR(sound, guest, 2 * 17088.0);
  }
}

TEST_F(apu_pacing, before_the_first_frame_wall_time_runs_the_sound_unit_while_no_host_plays) {
  boot("long_short_frames.bin");
  ASSERT_FALSE(rtl_apu_frame_timeline_active());
  // The wall clock is the test's: 40 ms pass exactly where the case says.
  static uint64_t s_now_ms;
  s_now_ms = 1000;
  rtl_apu_set_wall_clock_for_tests([] { return s_now_ms; });
  const auto wait = [] { s_now_ms += 40; };
  machine->apu_accrual = 0;
  rtl_accumulate_apu_catchup();  // the first call only notes the time
  EXPECT_EQ(machine->apu_accrual, 0.0);
  wait();
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(machine->apu_accrual, 32.0 * 1024) << "at most 32 ms of wall time per call";

  // A host draining the ring plays the sound: no wall time is added while
  // it was seen doing so within the last 250 ms.
  machine->apu_accrual = 0;
  for (int i = 0; i < 64; i++) dsp_cycle(dsp());
  dsp_advance(dsp(), 16);
  wait();
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(machine->apu_accrual, 0.0);

  // While the interpreter runs the sound unit itself, nothing at all.
  g_interp_apu_driving = 1;
  g_apu_pace_cycles_estimate += 7000;
  wait();
  rtl_accumulate_apu_catchup();
  g_interp_apu_driving = 0;
  EXPECT_EQ(machine->apu_accrual, 0.0);

  // Drained 250 ms or longer ago: the host no longer counts as playing.
  s_now_ms += 250;
  machine->apu_accrual = 0;
  rtl_accumulate_apu_catchup();
  EXPECT_GT(machine->apu_accrual, 0.0);
  rtl_apu_set_wall_clock_for_tests(nullptr);
}

// The interpreter leaves the sound CPU behind between looks; generated code
// (and DMA) write the ports through WriteReg, outside the interpreter. Such a
// write must find the sound CPU run up to the CPU's instant, no further, and
// queue the byte for that very cycle; a read must see it there too.
TEST_F(apu_pacing, a_port_write_outside_the_interpreter_finds_the_sound_cpu_at_its_instant) {
  boot("music_cart.bin");
  for (int f = 0; f < 30; f++) RtlRunFrame(0);  // the sound program runs
  EXPECT_EQ(RtlApuLockDepth(), 0) << "a polling stretch gave the audio lock back";
  Apu* apu = machine->apu;
  ASSERT_TRUE(apu->anchor_valid) << "the cartridge wrote the ports";
  ASSERT_EQ(apu_portQueueDepth(apu), 0u);
  const auto instant = [&] { return apu->anchor_apu + (rtl_apu_guest_time_now() - apu->anchor_guest); };

  // A new frame's time line, the CPU 100,000 master clocks into it.
  rtl_apu_frame_timeline_begin();
  g_cpu.master_cycles += 100000;
  const uint64_t behind = apu->apu_cycles;
  ASSERT_LT(behind + 4000, instant()) << "the sound CPU still stands at the frame's start";
  WriteReg(0x2143, 0x5A);
  EXPECT_EQ(apu->apu_cycles, instant());
  ASSERT_EQ(apu_portQueueDepth(apu), 1u);
  EXPECT_EQ(apu->queue[apu->queue_read & (kApuPortQueueSize - 1)].due, apu->apu_cycles);

  // A little later a read brings it up to its own instant and past the write.
  g_cpu.master_cycles += 2000;
  (void)ReadReg(0x2140);
  EXPECT_EQ(apu->apu_cycles, instant());
  EXPECT_EQ(apu->in_ports[3], 0x5A);
}

// A program polling the sound CPU keeps the audio lock across its reads, but
// only for about an eighth of a frame of guest time at a stretch, so the
// host's audio thread is never held off for long.
namespace {
uint64_t s_held_since, s_longest_hold, s_held_steps;
void watch_lock(uint32_t, uint8_t, uint8_t) {
  if (RtlApuLockDepth() == 0) {
    s_held_since = 0;
    return;
  }
  s_held_steps++;
  if (!s_held_since) s_held_since = g_cpu.master_cycles;
  s_longest_hold = std::max(s_longest_hold, g_cpu.master_cycles - s_held_since);
}
}  // namespace

TEST_F(apu_pacing, a_polling_stretch_holds_the_audio_lock_only_briefly) {
  boot("music_cart.bin");
  for (int f = 0; f < 20; f++) RtlRunFrame(0);
  s_held_since = s_longest_hold = s_held_steps = 0;
  g_interp_bridge_pc_hook = watch_lock;
  for (int f = 0; f < 10; f++) RtlRunFrame(0);
  g_interp_bridge_pc_hook = nullptr;
  EXPECT_GT(s_held_steps, 1000u) << "the polling loop ran with the lock held";
  EXPECT_LE(s_longest_hold, 357368u / 8 + 2048) << "held past an eighth of a frame";
  EXPECT_EQ(RtlApuLockDepth(), 0);
}
