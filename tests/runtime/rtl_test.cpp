// The per-frame loop and its neighbours: pad sanitising, the multitap switch,
// the input filter, the DRAM refresh charge and the watchdog's bookkeeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hw/joypad.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"

namespace {

int s_frames_run;
bool s_filter_result = true;
uint32_t s_filter_seen;

void count_frame() { s_frames_run++; }
bool filter(uint32_t* word) {
  s_filter_seen = *word;
  return s_filter_result;
}

struct rtl : ::testing::Test {
  void SetUp() override {
    rtl_reset_for_tests();
    joypad_reset_state();
    info = RtlGameInfo{};
    info.title = "kestrelix";
    info.run_frame = count_frame;
    info.input_filter = filter;
    g_rtl_game_info = &info;
    s_frames_run = 0;
    s_filter_result = true;
    snes_frame_counter = 0;
    machine = SnesInit(nullptr, 0);
    ASSERT_NE(machine, nullptr);
  }
  void TearDown() override {
    g_rtl_game_info = nullptr;
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(machine);
    unsetenv("SNES_MULTITAP");
    rtl_reset_for_tests();
  }
  RtlGameInfo info;
  Snes* machine = nullptr;
};

}  // namespace

TEST_F(rtl, pads_are_sanitised_per_player) {
  // Player 1: Up+Down (bits 4, 5) and Left (bit 6) and A (bit 8).
  // Player 2: Left+Right (bits 6, 7) and B (bit 0).
  uint32_t p1 = 0x030 | 0x040 | 0x100;
  uint32_t p2 = 0x0C0 | 0x001;
  RtlRunFrame(p1 | p2 << 12);
  EXPECT_EQ(joypad_get_pad(0), 0x040 | 0x100) << "Up+Down cleared, Left kept";
  EXPECT_EQ(joypad_get_pad(1), 0x001) << "Left+Right cleared";
  EXPECT_EQ(machine->input1_word, 0x140);
  EXPECT_EQ(machine->input2_word, 0x001);
  EXPECT_EQ(s_frames_run, 1);
  EXPECT_EQ(snes_frame_counter, 1u);

  RtlSetPadState(3, 0xFFFF);
  EXPECT_EQ(RtlGetPadState(3), 0xFFF & ~0x30 & ~0xC0);
}

TEST_F(rtl, input_filter_can_skip_a_frame) {
  s_filter_result = false;
  EXPECT_EQ(RtlRunFrame(0x123), 0);
  EXPECT_EQ(s_filter_seen, 0x123u);
  EXPECT_EQ(s_frames_run, 0);
  EXPECT_EQ(snes_frame_counter, 0u);
}

TEST_F(rtl, multitap_switch) {
  struct Case {
    const char* value;
    int seats;
    const char* message;
  };
  const Case cases[] = {
      {"both", 8, "tessera: multitap port1=1 port2=1 (8 seats)\n"},
      {"port1", 5, "tessera: multitap port1=1 port2=0 (5 seats)\n"},
      {"2", 5, "tessera: multitap port1=0 port2=1 (5 seats)\n"},
      {"off", 2, "tessera: multitap port1=0 port2=0 (2 seats)\n"},
      {"3", 2,
       "SNES_MULTITAP=3 not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n"},
  };
  for (const Case& c : cases) {
    rtl_reset_for_tests();
    joypad_reset_state();
    setenv("SNES_MULTITAP", c.value, 1);
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    RtlRunFrame(0);  // read once: nothing printed the second time
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.message) << c.value;
    EXPECT_EQ(RtlPlayerCount(), c.seats) << c.value;
  }
}

TEST_F(rtl, refresh_charge) {
  struct Case {
    uint64_t phase, elapsed;
    uint64_t charged, phase_after;
  };
  const Case cases[] = {
      {0, 1363, 0, 1363},          // less than a line: nothing yet
      {0, 1364, 40, 0},            // one line: 40 clocks
      {1000, 2 * 1364, 80, 1000},  // two lines and a remainder
      {0, 5588307, 4096 * 40, 5588307 % 1364},
      {0, 5588308, 0, 0},  // a skipped stretch is dropped, not charged
  };
  for (const Case& c : cases) {
    g_cpu.master_cycles = 1000;
    snes_refresh_state_set(c.phase, 1000);
    g_cpu.master_cycles += c.elapsed;
    uint64_t before = g_cpu.master_cycles;
    snes_refresh_charge();
    EXPECT_EQ(g_cpu.master_cycles - before, c.charged) << c.elapsed;
    uint64_t phase, upto;
    snes_refresh_state_get(&phase, &upto);
    EXPECT_EQ(phase, c.phase_after) << c.elapsed;
    EXPECT_EQ(upto, g_cpu.master_cycles) << c.elapsed;
  }
  // Never charged before: the first check only anchors.
  snes_refresh_state_set(0, 0);
  g_cpu.master_cycles = 50000;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, 50000u);
  // An exempt interval is not charged.
  g_cpu.master_cycles += 10 * 1364;
  snes_refresh_exempt();
  uint64_t before = g_cpu.master_cycles;
  snes_refresh_charge();
  EXPECT_EQ(g_cpu.master_cycles, before);
}

TEST_F(rtl, native_mode_and_no_rom_setup) {
  SnesEnterNativeMode();
  EXPECT_EQ(machine->cpu->e, 0);
  EXPECT_EQ(machine->cpu->sp, 0x01FF);
  EXPECT_EQ(machine->cpu->mf, 0);
  EXPECT_EQ(machine->cpu->xf, 0);
  EXPECT_EQ(machine->cpu->i, 1);
  // Without a ROM the cartridge gets 2 KiB of battery RAM.
  EXPECT_EQ(g_sram_size, 2048u);
  ASSERT_NE(g_sram, nullptr);
  g_sram[5] = 9;
  RtlReset(1);
  EXPECT_EQ(g_sram[5], 9) << "bit 0 keeps battery RAM";
  RtlReset(0);
  EXPECT_EQ(g_sram[5], 0);
  EXPECT_EQ(RtlStateGeneration() >= 2, true);
}

// MEMSEL ($420D) is a CPU register: a reset or a new machine starts with
// banks $80-$FF at the slow ROM speed, not at what the last guest chose.
TEST_F(rtl, reset_and_a_new_machine_clear_the_fast_rom_setting) {
  g_memsel = 1;
  RtlReset(1);
  EXPECT_EQ(g_memsel, 0);
  g_memsel = 1;
  snes_free(machine);
  machine = SnesInit(nullptr, 0);
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(g_memsel, 0);
}

TEST_F(rtl, watchdog_does_not_look_on_frame_zero) {
  // Frame 0: every check only charges refresh; nothing can trip.
  WatchdogFrameStart();
  snes_frame_counter = 0;
  for (int i = 0; i < 30000; i++) WatchdogCheck();
  EXPECT_FALSE(WatchdogTripped());
}
