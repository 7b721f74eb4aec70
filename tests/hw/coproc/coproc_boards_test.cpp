// The coprocessor boards end to end: synthetic cartridges (ca65 programs plus
// a board header and chip data written by the test) booted through SnesInit
// and run by the beam-timed frame driver on the real interpreter, DMA
// controller and cartridge; then save states of each chip in a running
// machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/board_image.h"
#include "hw/coproc/cx4.h"
#include "hw/coproc/dsp1.h"
#include "hw/coproc/dsp1_asm.h"
#include "hw/coproc/sdd1.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

using tessera_test::TempDir;
using coproc_board::board_image;
using coproc_board::kDsp1Board;

std::vector<uint8_t> save_machine(Snes* s) {
  snes_saveload_set_version(10);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
  std::vector<uint8_t> buf(measure.position);
  SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
  snes_saveload(s, &out);
  EXPECT_FALSE(out.failed);
  return buf;
}

size_t cart_block_size(Cart* cart) {
  SaveLoadHandler m = state_stream_measure();
  cart_saveload(cart, &m);
  return m.position;
}

class coproc_boards : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl_reset_for_tests();
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    info = RtlGameInfo{};
    info.title = "coproc";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    snes_frame_counter = 0;
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);  // no firmware file lying around
    unsetenv("TESSERA_DSP1_ROM");
  }
  void TearDown() override {
    free_machine();
    g_rtl_game_info = nullptr;
    snes_frame_counter = 0;
    rtl_reset_for_tests();
    std::filesystem::current_path(old_cwd);
    unsetenv("TESSERA_DSP1_ROM");
  }
  void free_machine() {
    snes_free(machine);
    machine = nullptr;
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
  }
  void boot(const std::vector<uint8_t>& img) {
    rom = img;
    testing::internal::CaptureStderr();
    machine = SnesInit(rom.data(), static_cast<int>(rom.size()));
    boot_log = testing::internal::GetCapturedStderr();
    ASSERT_NE(machine, nullptr);
  }
  // Runs frames until WRAM $00FF says done (or the limit).
  int run_until_done(int limit = 60) {
    for (int f = 0; f < limit; f++) {
      RtlRunFrame(0);
      if (g_ram[0xFF] == 1) return f;
    }
    return -1;
  }
  uint16_t wram16(uint32_t a) { return static_cast<uint16_t>(g_ram[a] | g_ram[a + 1] << 8); }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  TempDir dir;
  std::filesystem::path old_cwd;
  std::string boot_log;
};

TEST_F(coproc_boards, dsp1_command_mode_multiply_inverse_rotate) {
  boot(board_image("coproc_dsp1", kDsp1Board));
  ASSERT_EQ(machine->cart->type, kCartDsp1LoRom);
  EXPECT_NE(boot_log.find("[dsp1] no firmware found"), std::string::npos);
  ASSERT_GE(run_until_done(), 0) << "the program never finished";
  EXPECT_EQ(wram16(0x100), 0x1000);  // 0.5 x 0.25
  EXPECT_EQ(wram16(0x102), 0x7FFF);  // 1 / 0.5 = 0x7FFF x 2^1
  EXPECT_EQ(wram16(0x104), 1);
  uint16_t in[3] = {0x4000, 0x1000, 0x0000}, out[2];
  int n = 0;
  ASSERT_TRUE(dsp1_hle_execute(0x0C, in, 3, out, 2, &n));
  EXPECT_EQ(wram16(0x106), out[0]);
  EXPECT_EQ(wram16(0x108), out[1]);
  EXPECT_EQ(int16_t(wram16(0x108)), -4095);
  EXPECT_EQ(wram16(0x10A), 0x7FFF);  // 0x7FFF x 0x7FFF >> 15 = 0x7FFE, low bit set
  Dsp1* d = machine->cart->dsp1;
  EXPECT_EQ(dsp1_command_count(d, 0x00), 1u);
  EXPECT_EQ(dsp1_command_count(d, 0x20), 1u);
  EXPECT_FALSE(dsp1_hle_failed(d));
}

TEST_F(coproc_boards, dsp1_synthetic_echo_firmware_save_and_load) {
  std::string fw = dir.file("echo.rom");
  {
    std::vector<uint8_t> img = dsp1_asm::image(dsp1_asm::echo_program(false));
    FILE* f = std::fopen(fw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  setenv("TESSERA_DSP1_ROM", fw.c_str(), 1);
  std::vector<uint8_t> img = board_image("coproc_dsp1_echo", kDsp1Board);
  boot(img);
  EXPECT_NE(boot_log.find("(ares firmware byte order)"), std::string::npos);
  ASSERT_TRUE(dsp1_firmware_loaded(machine->cart->dsp1));
  ASSERT_GE(run_until_done(), 0);
  EXPECT_EQ(wram16(0x100), 0x1235);
  EXPECT_EQ(wram16(0x102), 0xABCE);
  EXPECT_EQ(wram16(0x104), 0x0000);
  EXPECT_GT(dsp1_instructions_executed(machine->cart->dsp1), 100000u);

  // The firmware keeps running between accesses: save, load into a fresh
  // machine, save again; then both chips run on to the same time.
  RtlRunFrame(0);
  EXPECT_EQ(cart_block_size(machine->cart), 716u);
  std::vector<uint8_t> first = save_machine(machine);
  Snes* original = machine;
  uint64_t t = machine->cart->dsp1->last_master_time;
  machine = SnesInit(rom.data(), static_cast<int>(rom.size()));
  SaveLoadHandler in = state_stream_memory_load(first.data(), first.size());
  ASSERT_TRUE(snes_load_checked(machine, &in));
  EXPECT_TRUE(save_machine(machine) == first);
  cart_sync_coprocessors(machine->cart, t);  // the loaded chip adopts the machine's time
  for (Snes* s : {original, machine}) cart_sync_coprocessors(s->cart, t + 123457);
  EXPECT_TRUE(save_machine(machine) == save_machine(original)) << "the loaded chip runs on like the original";
  snes_free(original);
}

TEST_F(coproc_boards, sdd1_dma_from_bank_c1_decompresses_into_vram) {
  const std::vector<uint8_t> data = coproc_board::sdd1_plain_data();
  std::vector<uint8_t> img = coproc_board::sdd1_image();
  boot(img);
  ASSERT_EQ(machine->cart->type, kCartSdd1);
  ASSERT_GE(run_until_done(), 0);
  for (size_t w = 0; w < 1024; w++)
    ASSERT_EQ(g_ppu->vram[w], data[2 * w] | data[2 * w + 1] << 8) << "VRAM word " << w;
  EXPECT_EQ(cart_block_size(machine->cart), 118u);

  // The same transfer cut in the middle by a save state: a fresh machine
  // loads it and finishes with the same VRAM.
  free_machine();
  boot(img);
  Snes* s = machine;
  std::memset(g_ppu->vram, 0, sizeof(g_ppu->vram));
  snes_write(s, 0x2115, 0x80);
  snes_write(s, 0x2116, 0);
  snes_write(s, 0x2117, 0);
  const uint8_t regs[][2] = {{0x00, 0x01}, {0x01, 0x18}, {0x02, 0x00}, {0x03, 0x80}, {0x04, 0xC1}, {0x05, 0x00},
                             {0x06, 0x08}};
  for (const auto& r : regs) snes_write(s, 0x4300 | r[0], r[1]);
  cart_write(s->cart, 0x00, 0x4800, 0x01);
  cart_write(s->cart, 0x00, 0x4801, 0x01);
  dma_startDma(s->dma, 0x01, 0);
  for (int i = 0; i < 700 * 2; i++) dma_cycle(s->dma);  // the timer takes every other step
  ASSERT_TRUE(sdd1_dma_active(s->cart->sdd1, 0));
  uint32_t left = s->cart->sdd1->dma[0].remaining;
  EXPECT_GT(left, 1000u);
  EXPECT_LT(left, 2048u);
  std::vector<uint8_t> mid = save_machine(s);
  struct {
    uint16_t vram_addr;
    uint8_t vram_inc_on_high, vram_remap, vram_inc;
  } port = {s->ppu->vram_addr, s->ppu->vram_inc_on_high, s->ppu->vram_remap, s->ppu->vram_inc};
  free_machine();
  boot(img);
  SaveLoadHandler in = state_stream_memory_load(mid.data(), mid.size());
  ASSERT_TRUE(snes_load_checked(machine, &in));
  EXPECT_TRUE(save_machine(machine) == mid);
  EXPECT_EQ(machine->cart->sdd1->dma[0].buffer, nullptr);
  // The PPU's stream keeps its registers and memories but not the VRAM port
  // ($2115 and the address); put it back as the original machine had it.
  machine->ppu->vram_addr = port.vram_addr;
  machine->ppu->vram_inc_on_high = port.vram_inc_on_high;
  machine->ppu->vram_remap = port.vram_remap;
  machine->ppu->vram_inc = port.vram_inc;
  while (dma_cycle(machine->dma)) {
  }
  for (size_t w = 0; w < 1024; w++)
    ASSERT_EQ(g_ppu->vram[w], data[2 * w] | data[2 * w + 1] << 8) << "VRAM word " << w << " after the load";
  EXPECT_FALSE(sdd1_dma_active(machine->cart->sdd1, 0));
}

TEST_F(coproc_boards, cx4_program_halts_and_its_irq_reaches_the_cpu) {
  std::vector<uint8_t> img = coproc_board::cx4_counting_image();
  boot(img);
  ASSERT_EQ(machine->cart->type, kCartCx4);
  Cx4* c = machine->cart->cx4;
  EXPECT_EQ(cart_block_size(machine->cart), 4337u);
  SaveLoadHandler clock = state_stream_measure();
  cx4_saveload_clock(c, &clock);
  EXPECT_EQ(clock.position, 8u);
  RtlRunFrame(0);
  ASSERT_FALSE(c->k.halted) << "still counting";
  // The run goes on through the frame driver until the IRQ is taken.
  for (int f = 0; f < 40 && g_ram[0x10] == 0; f++) RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x10], 1) << "the IRQ handler ran once";
  EXPECT_EQ(g_ram[0x12], 0x5A) << "it read the chip's RAM";
  EXPECT_TRUE(c->k.halted);
  EXPECT_EQ(c->r.r[0], 0x40000u);
  EXPECT_FALSE(cx4_irq_pending(c)) << "acknowledged through $7F51";
  for (int f = 0; f < 3; f++) RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x10], 1);

  // While the chip holds the bus (here a ROM-to-ROM DMA that never ends), the
  // S-CPU's vector reads in banks $00/$80 come from its vector registers.
  Cart* cart = machine->cart;
  uint8_t rom_vector = cart_read(cart, 0x00, 0xFFEE);
  cart_write(cart, 0x00, 0x7F6E, 0xA5);
  cart_write(cart, 0x00, 0x7F6A, 0x3C);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEE), rom_vector) << "not while the chip is idle";
  const uint8_t dma[] = {0x00, 0x80, 0x00, 0x04, 0x00, 0x00, 0x90, 0x00};  // $00:8000 -> $00:9000
  for (int i = 0; i < 8; i++) cart_write(cart, 0x00, static_cast<uint16_t>(0x7F40 + i), dma[i]);
  cart_sync_coprocessors(cart, g_cpu.insn_master_cycles + 1000);
  ASSERT_TRUE(cx4_owns_bus(c));
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEE), 0xA5);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFEA), 0x3C);
  EXPECT_NE(cart_read(cart, 0x01, 0xFFEA), 0x3C) << "other banks read ROM";

  // Mid-run: save, load into a fresh machine, save again; both chips then run
  // on to the same time and agree.
  free_machine();
  boot(img);
  RtlRunFrame(0);
  RtlRunFrame(0);
  ASSERT_FALSE(machine->cart->cx4->k.halted);
  std::vector<uint8_t> mid = save_machine(machine);
  Snes* original = machine;
  uint64_t t = original->cart->cx4->last_master_time;
  machine = SnesInit(rom.data(), static_cast<int>(rom.size()));
  SaveLoadHandler in = state_stream_memory_load(mid.data(), mid.size());
  ASSERT_TRUE(snes_load_checked(machine, &in));
  EXPECT_TRUE(save_machine(machine) == mid);
  cart_sync_coprocessors(machine->cart, t);  // the loaded chip adopts the machine's time
  for (Snes* s : {original, machine}) cart_sync_coprocessors(s->cart, t + 200000);
  EXPECT_GT(machine->cart->cx4->r.r[0], 0u);
  EXPECT_EQ(machine->cart->cx4->r.r[0], original->cart->cx4->r.r[0]);
  EXPECT_TRUE(save_machine(machine) == save_machine(original));
  snes_free(original);
}

}  // namespace
