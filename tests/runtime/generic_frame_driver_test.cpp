// The generic frame driver: boot policy, the capped run loop, the IRQ during
// drawing, interrupt frames, and its own line-by-line HDMA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/sa1.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/write_log.h"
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

namespace {

// What pushing one interrupt frame leaves behind.
struct PushOutcome {
  std::vector<uint8_t> cpu_wram;  // with guard bytes on both sides
  std::vector<uint8_t> wram;      // the machine's
  uint16_t s = 0;
  uint8_t p = 0, open_bus = 0;
  uint32_t last_bus = 0, wram_port = 0;
  std::vector<uint32_t> hooked;  // offset << 16 | old << 8 | new
  std::string log;
  bool operator==(const PushOutcome&) const = default;
};
std::vector<uint32_t> s_hooked;
void watch_hook(uint32_t off, uint8_t old_value, uint8_t new_value) {
  s_hooked.push_back(off << 16 | uint32_t(old_value) << 8 | new_value);
}
void stage_hook(uint32_t off, uint32_t) { s_hooked.push_back(off); }

}  // namespace

// Wherever the stack lies and whatever watches work RAM, an interrupt frame
// leaves what byte writes through the bus leave (the bridge's reference path
// makes them so): the bytes, S, the open bus, the cartridge's last bus
// address, the registers it may reach, the hooks' calls and the write log.
TEST_F(generic_frame_driver, interrupt_frames_leave_what_bus_writes_leave) {
  enum Watch { kNone, kWatchHook, kStageHook, kLog };
  struct Case {
    const char* what;
    uint8_t emulation;
    uint16_t s;
    Watch watch;
  } cases[] = {
      {"low RAM, native", 0, 0x01F0, kNone},
      {"low RAM, emulation", 1, 0x01F0, kNone},
      {"top of the mirror", 0, 0x1FFF, kNone},
      {"wrapping under $0000 into ROM", 0, 0x0002, kNone},
      {"wrapping under $0000, emulation", 1, 0x0001, kNone},
      {"the WRAM port registers", 0, 0x2183, kNone},
      {"program ROM", 0, 0x9000, kNone},
      {"a watched byte", 0, 0x0123, kWatchHook},
      {"the stage window", 0, 0x1E79, kStageHook},
      {"the address log", 0, 0x0140, kLog},
  };
  tessera_test::TempDir dir;
  // The CPU's view of work RAM in a buffer of its own with guard bytes
  // around it: nothing may land outside.
  constexpr uint32_t kGuard = 32;
  std::vector<uint8_t> cpu_wram(kWramSize + 2 * kGuard);
  g_cpu.wram = cpu_wram.data() + kGuard;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto push = [&](bool reference) {
      for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = uint8_t(i * 13 + (i >> 9));
      for (uint32_t i = 0; i < cpu_wram.size(); i++) cpu_wram[i] = uint8_t(i * 7 + 1);
      machine->wram_port_addr = 0x1234;
      g_cpu.emulation = k.emulation;
      g_cpu.S = k.s;
      cpu_unpack_p(&g_cpu, 0xC3);
      g_cpu.open_bus = 0x5A;
      machine->cart->last_bus = 0xABCDEF;
      s_hooked.clear();
      if (k.watch == kWatchHook) g_wram_watch_byte_hook = watch_hook;
      if (k.watch == kStageHook) cpu_set_stage_window_store_hook(stage_hook);
      const std::string log = dir.file(reference ? "reference.log" : "fast.log");
      if (k.watch == kLog) {
        setenv("TESSERA_WLOG_ADDR", ("0:1ff:" + log).c_str(), 1);
        wlog_reset_for_tests();
      }
      g_interp_bridge_reference_path = reference;
      cpu_push_interrupt_frame_at(0x12ABCD);
      g_interp_bridge_reference_path = false;
      g_wram_watch_byte_hook = nullptr;
      cpu_set_stage_window_store_hook(nullptr);
      if (k.watch == kLog) {
        wlog_reset_for_tests();  // closes the log
        unsetenv("TESSERA_WLOG_ADDR");
      }
      PushOutcome o;
      o.cpu_wram = cpu_wram;
      o.wram.assign(g_ram, g_ram + kWramSize);
      o.s = g_cpu.S;
      o.p = g_cpu.P;
      o.open_bus = g_cpu.open_bus;
      o.last_bus = machine->cart->last_bus;
      o.wram_port = machine->wram_port_addr;
      o.hooked = s_hooked;
      o.log = tessera_test::read_text(log);
      return o;
    };
    const PushOutcome reference = push(true);
    const PushOutcome fast = push(false);
    EXPECT_TRUE(fast == reference);
    EXPECT_EQ(fast.s, uint16_t(k.s - (k.emulation ? 3 : 4)));
    EXPECT_EQ(fast.last_bus, uint32_t(uint16_t(k.s - (k.emulation ? 2 : 3))));
    EXPECT_EQ(fast.open_bus, 0xC3);
    if (k.s == 0x01F0) {
      const uint8_t* top = &fast.cpu_wram[kGuard + 0x01F0];
      EXPECT_EQ(top[0], k.emulation ? 0xAB : 0x12);
      EXPECT_EQ(top[-2], k.emulation ? 0xC3 : 0xCD);
    }
    if (k.watch == kWatchHook) {
      EXPECT_EQ(fast.hooked.size(), 4u);
    } else if (k.watch == kStageHook) {
      EXPECT_EQ(fast.hooked.size(), 4u);
    } else if (k.watch == kLog) {
      EXPECT_NE(fast.log.find("00:0140=12"), std::string::npos) << fast.log;
    }
  }
  g_cpu.wram = g_ram;
}

// The vectors the drivers run the handlers from are the bytes the machine
// bus reads at $00:FFxx, on every board, after a patch of the ROM image and
// after another cartridge is loaded in the same slot.
TEST(generic_frame_driver_alone, vectors_are_what_the_bus_reads) {
  Snes* snes = snes_init(g_ram);
  ASSERT_NE(snes, nullptr);
  g_snes = snes;
  cpu_state_init(&g_cpu, g_ram);
  auto image = [](uint8_t salt, size_t size = 0x20000) {
    std::vector<uint8_t> img(size);
    for (size_t i = 0; i < img.size(); i++) img[i] = uint8_t((uint32_t(i) * 2654435761u >> 24) + salt);
    return img;
  };
  auto bus = [&](uint16_t a) { return uint16_t(snes_read(snes, a) | snes_read(snes, a + 1u) << 8); };
  struct Case {
    int type;
    uint32_t bank0_ffxx;  // image offset of $00:FF00
  } cases[] = {{kCartLoRom, 0x7F00}, {kCartHiRom, 0xFF00}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    // The second image is large enough that no other bank mirrors bank 0.
    for (size_t size : {0x20000, 0x400000}) {
      const std::vector<uint8_t> img = image(uint8_t(size >> 16), size);
      cart_load(snes->cart, k.type, img.data(), uint32_t(img.size()), 0);
      g_rom = snes->cart->rom;
      EXPECT_EQ(frame_driver_read_vector(snes, 0xFFEE), img[k.bank0_ffxx + 0xEE] | img[k.bank0_ffxx + 0xEF] << 8);
      EXPECT_EQ(frame_driver_read_vector(snes, 0xFFEA), img[k.bank0_ffxx + 0xEA] | img[k.bank0_ffxx + 0xEB] << 8);
      for (uint32_t a = 0xFFE0; a <= 0xFFFE; a += 2) EXPECT_EQ(frame_driver_read_vector(snes, uint16_t(a)), bus(uint16_t(a))) << a;
      snes->cart->rom[k.bank0_ffxx + 0xEF] ^= 0xFF;
      EXPECT_EQ(frame_driver_read_vector(snes, 0xFFEE), bus(0xFFEE));
    }
  }
  // A board that replaces vectors itself.
  const std::vector<uint8_t> img = image(9);
  cart_load(snes->cart, kCartSa1, img.data(), uint32_t(img.size()), 0);
  g_rom = snes->cart->rom;
  ASSERT_NE(snes->cart->sa1, nullptr);
  const uint16_t plain = bus(0xFFEE);
  snes->cart->sa1->r.scnt_irq_vector = 1;
  snes->cart->sa1->r.siv = uint16_t(plain ^ 0x4321);
  EXPECT_EQ(frame_driver_read_vector(snes, 0xFFEE), uint16_t(plain ^ 0x4321));
  snes_free(snes);
  g_snes = nullptr;
  g_rom = nullptr;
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
