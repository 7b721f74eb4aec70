// The generic frame driver: boot policy, the capped run loop, the IRQ during
// drawing, interrupt frames, and its own line-by-line HDMA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

// Programs of tests/fixtures/frame_programs.s, chosen by WRAM $7E:0000.
constexpr uint8_t kProgIrqIClear = 4, kProgFrozen = 6;
constexpr uint32_t kIrqCount = 0x40;

class generic_frame_driver : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera_test::reset_runtime();
    snes_generic_frame_driver_set_boot_policy(nullptr);
    info = *snes_generic_frame_driver_game_info("generic");
    g_rtl_game_info = &info;
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/frame_programs.bin", &ok);
    ASSERT_TRUE(ok);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(snes_generic_frame_driver_resume_pc(), 0u);
  }
  void TearDown() override {
    snes_generic_frame_driver_set_boot_policy(nullptr);
    tessera_test::free_machine(machine);
  }
  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
};

}  // namespace

TEST_F(generic_frame_driver, a_policy_keeps_at_most_eight_pokes) {
  BootPolicy p{};
  p.poke_count = 12;
  for (uint32_t i = 0; i < kBootPolicyMaxPokes; i++) p.pokes[i] = {0x7E0100 + i, uint8_t(i + 1)};
  p.entry_pc = 0x808000;
  snes_generic_frame_driver_set_boot_policy(&p);
  const BootPolicy* kept = snes_generic_frame_driver_boot_policy();
  EXPECT_EQ(kept->poke_count, 8u);
  EXPECT_EQ(kept->pokes[7].address, 0x7E0107u);
  EXPECT_EQ(kept->entry_pc, 0x808000u);
  snes_generic_frame_driver_set_boot_policy(nullptr);
  EXPECT_EQ(kept->poke_count, 0u);
  EXPECT_EQ(kept->entry_pc, 0u);
}

TEST_F(generic_frame_driver, boot_applies_the_policy_and_says_so) {
  struct Case {
    uint32_t pokes;
    uint32_t entry;
    const char* message;  // null: nothing printed
  } cases[] = {
      {0, 0x008000, "[frame-driver] boot policy: 0 poke(s), entry $008000\n"},
      {2, 0, "[frame-driver] boot policy: 2 poke(s), entry $008000\n"},
      {0, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pokes);
    RtlReset(0);
    BootPolicy p{};
    p.poke_count = k.pokes;
    p.pokes[0] = {0x7E0000, kProgFrozen};  // selects the program the reset code runs
    p.pokes[1] = {0xFF7E0060, 0x5A};       // bits above 24 are dropped
    p.entry_pc = k.entry;
    snes_generic_frame_driver_set_boot_policy(&p);
    testing::internal::CaptureStderr();
    RtlRunFrame(0);
    std::string err = testing::internal::GetCapturedStderr();
    if (k.message)
      EXPECT_NE(err.find(k.message), std::string::npos) << err;
    else
      EXPECT_EQ(err.find("[frame-driver]"), std::string::npos) << err;
    EXPECT_EQ(g_ram[0x60], k.pokes == 2 ? 0x5A : 0);
    EXPECT_EQ(g_ram[0x20], 1);  // the reset code ran, from the vector or the entry
  }
}

TEST_F(generic_frame_driver, a_frame_ends_after_64_bridge_runs) {
  g_ram[0] = kProgFrozen;  // NMI on, then a loop that ends every run at once
  const uint64_t start = g_cpu.master_cycles;
  RtlRunFrame(0);
  EXPECT_EQ(snes_generic_frame_driver_last_runs(), 64u);
  EXPECT_LT(g_cpu.master_cycles, start + 357368);  // no catch-up follows
  EXPECT_NE(snes_generic_frame_driver_resume_pc(), 0u);
  // The next frame takes the NMI first.
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x10], 1);
}

TEST_F(generic_frame_driver, drawing_runs_the_irq_handler_at_its_line) {
  g_ram[0] = kProgIrqIClear;  // V-IRQ at line 100, I clear, WAI loop
  RtlRunFrame(0);
  ASSERT_TRUE(machine->virq_enable);
  std::vector<uint32_t> pixels(256 * 224);
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, kPpuRenderPerLine);
  const uint8_t before = g_ram[kIrqCount];
  const uint16_t s = g_cpu.S;
  snes_generic_frame_driver_draw_ppu_frame();
  EXPECT_EQ(g_ram[kIrqCount], before + 1);
  EXPECT_EQ(machine->timeup, 0);
  EXPECT_EQ(g_cpu.S, s);  // the handler's RTI took the frame back off
}

TEST(generic_frame_driver_alone, interrupt_frames_push_the_bank_only_in_native_mode) {
  struct Case {
    uint8_t emulation;
    std::vector<uint8_t> pushed;  // from the top of the stack down
  } cases[] = {{0, {0x12, 0x34, 0x56, 0xA5}}, {1, {0x34, 0x56, 0xA5}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.emulation));
    g_snes = nullptr;
    cpu_state_init(&g_cpu, g_ram);
    g_cpu.emulation = k.emulation;
    g_cpu.S = 0x01F0;
    cpu_unpack_p(&g_cpu, 0xA5);
    g_cpu.P = 0;
    cpu_push_interrupt_frame_at(0x123456);
    EXPECT_EQ(g_cpu.P, 0xA5);  // rebuilt from the flag bytes before the push
    EXPECT_EQ(g_cpu.S, 0x01F0 - k.pushed.size());
    for (size_t i = 0; i < k.pushed.size(); i++) EXPECT_EQ(g_ram[0x01F0 - i], k.pushed[i]) << i;
  }
}

TEST(generic_frame_driver_alone, game_info_wraps_the_driver) {
  const RtlGameInfo* gi = snes_generic_frame_driver_game_info(nullptr);
  EXPECT_STREQ(gi->title, "variant");
  EXPECT_EQ(gi->run_frame, snes_generic_frame_driver_run_frame);
  EXPECT_EQ(gi->draw_ppu_frame, snes_generic_frame_driver_draw_ppu_frame);
  EXPECT_EQ(gi->session_reset, snes_generic_frame_driver_reset);
  EXPECT_STREQ(gi->save_prefix, "save");
  EXPECT_EQ(gi->init, nullptr);
  EXPECT_EQ(gi->end_frame, nullptr);
  std::string longer(80, 'k');
  EXPECT_EQ(std::string(snes_generic_frame_driver_game_info(longer.c_str())->title), std::string(63, 'k'));
  EXPECT_STREQ(snes_generic_frame_driver_game_info("")->title, "variant");
}

// ---- Simple HDMA -------------------------------------------------------------

class simple_hdma : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = snes_init(g_ram);
    g_snes = machine;
    g_ppu = machine->ppu;
    std::memset(g_ram, 0, kWramSize);
  }
  void TearDown() override {
    snes_free(machine);
    g_snes = nullptr;
    g_ppu = nullptr;
  }
  DmaChannel channel(uint8_t bank, uint16_t addr, uint8_t mode, bool indirect) {
    DmaChannel c{};
    c.hdma_active = 1;
    c.a_bank = bank;
    c.a_addr = addr;
    c.mode = mode;
    c.indirect = indirect;
    c.b_addr = 0x26;  // window 1 left edge, a plain register
    c.ind_bank = 0x7E;
    return c;
  }
  Snes* machine = nullptr;
};

TEST_F(simple_hdma, repeat_counts_transfer_every_line_and_plain_counts_hold) {
  const uint8_t table[] = {0x85, 1, 2, 3, 4, 5, 0x05, 9, 0x00};
  std::memcpy(g_ram + 0x1000, table, sizeof table);
  DmaChannel c = channel(0x7E, 0x1000, 0, false);
  SimpleHdma h;
  SimpleHdma_Init(&h, &c);
  EXPECT_EQ(machine->beam_hdma_off, 1);
  ASSERT_NE(h.table, nullptr);
  std::vector<int> seen;
  for (int line = 0; line < 12; line++) {
    machine->ppu->window[0] = 0xEE;  // a line that transfers nothing keeps this
    SimpleHdma_DoLine(&h);
    seen.push_back(machine->ppu->window[0]);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(h.table, nullptr);  // the zero count ended the channel
  EXPECT_EQ(g_ppu_wlog_src, 0);
}

TEST_F(simple_hdma, modes_spread_their_bytes_over_the_registers) {
  // Mode 1: two bytes to $26, $27; mode 4: four bytes to $26-$29.
  struct Case {
    uint8_t mode;
    std::vector<int> regs;
  } cases[] = {{1, {0x11, 0x22, 0, 0}}, {4, {0x11, 0x22, 0x33, 0x44}}, {3, {0x22, 0x44, 0, 0}}};
  const uint8_t table[] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x00};
  std::memcpy(g_ram + 0x1000, table, sizeof table);
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.mode));
    std::memset(machine->ppu->window, 0, 4);
    DmaChannel c = channel(0x7E, 0x1000, k.mode, false);
    SimpleHdma h;
    SimpleHdma_Init(&h, &c);
    SimpleHdma_DoLine(&h);
    std::vector<int> regs(machine->ppu->window, machine->ppu->window + 4);
    EXPECT_EQ(regs, k.regs);
  }
}

TEST_F(simple_hdma, sources_must_stay_inside_wram_or_rom) {
  struct Case {
    uint16_t addr;
    bool transfers;
  } cases[] = {{0xFFFF, false}, {0xFFFD, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.addr);
    std::memset(g_ram, 0, kWramSize);
    g_ram[0x10000 + k.addr] = 0x01;  // one line
    if (k.transfers) {
      g_ram[0x1FFFE] = 0x00;  // indirect address $7E:2000
      g_ram[0x1FFFF] = 0x20;
      g_ram[0x2000] = 0x77;
    }
    machine->ppu->window[0] = 0xEE;
    DmaChannel c = channel(0x7F, k.addr, 0, true);
    SimpleHdma h;
    SimpleHdma_Init(&h, &c);
    SimpleHdma_DoLine(&h);
    EXPECT_EQ(machine->ppu->window[0], k.transfers ? 0x77 : 0xEE);
    EXPECT_EQ(h.table == nullptr, !k.transfers);
  }
  // A disabled channel has no table at all.
  DmaChannel off = channel(0x7E, 0x1000, 0, false);
  off.hdma_active = 0;
  SimpleHdma h;
  SimpleHdma_Init(&h, &off);
  EXPECT_EQ(h.table, nullptr);
}

TEST_F(simple_hdma, pointers_follow_the_memory_map) {
  EXPECT_EQ(SimpleHdma_GetPtr(0x7F1234), g_ram + 0x11234);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7E1234), g_ram + 0x1234);
  EXPECT_EQ(SimpleHdma_GetPtr(0x801FFF), g_ram + 0x1FFF);  // low mirror
  EXPECT_EQ(SimpleHdma_GetPtr(0x001234), g_ram + 0x1234);
}
