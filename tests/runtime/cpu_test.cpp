// Guest memory as generated code sees it: WRAM and its mirrors, the I/O
// window, battery RAM, ROM and open bus, region speeds and the paced calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "doubles/ppu_wlog_window.h"
#include "hw/cart.h"
#include "hw/interp816.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/io.h"

namespace {

struct Machine {
  explicit Machine(int type = kCartNone, uint32_t rom_size = 0, uint32_t sram_size = 0) {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    g_memsel = 0;
    g_main_cpu_cycles_estimate = 0;
    g_apu_pace_cycles_estimate = 0;
    if (rom_size) {
      std::vector<uint8_t> rom(rom_size);
      for (uint32_t i = 0; i < rom_size; i++) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 15));
      cart_load(snes->cart, type, rom.data(), rom_size, sram_size);
    }
    g_rom = snes->cart->rom;
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
  }
  ~Machine() {
    snes_free(snes);
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  Snes* snes;
};

std::vector<std::pair<uint32_t, uint32_t>> s_hook_calls;
void stage_hook(uint32_t off, uint32_t pc) { s_hook_calls.push_back({off, pc}); }

}  // namespace

TEST(cpu, wram_and_its_mirrors) {
  Machine m(kCartLoRom, 0x8000);
  CpuState* s = &g_cpu;
  cpu_write8(s, 0x7E, 0x1234, 0x11);
  EXPECT_EQ(g_ram[0x1234], 0x11);
  EXPECT_EQ(cpu_read8(s, 0x00, 0x1234), 0x11);
  EXPECT_EQ(cpu_read8(s, 0xBF, 0x1234), 0x11);
  EXPECT_EQ(s->open_bus, 0x11);
  cpu_write8(s, 0x80, 0x0010, 0x22);
  EXPECT_EQ(g_ram[0x10], 0x22);
  cpu_write8(s, 0x7F, 0x0000, 0x33);
  EXPECT_EQ(g_ram[0x10000], 0x33);

  // Words wrap inside their bank.
  g_ram[0xFFFF] = 0xCD;
  g_ram[0x0000] = 0xAB;
  EXPECT_EQ(cpu_read16(s, 0x7E, 0xFFFF), 0xABCD);
  EXPECT_EQ(s->open_bus, 0xAB);
  cpu_write16(s, 0x7F, 0xFFFF, 0x5566);
  EXPECT_EQ(g_ram[0x1FFFF], 0x66);
  EXPECT_EQ(g_ram[0x10000], 0x55);
  cpu_write16(s, 0x7E, 0x2000, 0x7788);
  EXPECT_EQ(g_ram[0x2000], 0x88);
  EXPECT_EQ(g_ram[0x2001], 0x77);
  // The low mirror's last byte is followed by the I/O window: $2000 is
  // unmapped (no MSU-1), so the bus still holds the low byte.
  g_ram[0x1FFF] = 0x42;
  EXPECT_EQ(cpu_read16(s, 0x00, 0x1FFF), 0x4242);
  cpu_write16(s, 0x00, 0x1FFF, 0x9999);
  EXPECT_EQ(g_ram[0x1FFF], 0x99);
  EXPECT_EQ(g_ram[0x2000], 0x88);  // the high byte went to I/O, not WRAM
}

TEST(cpu, open_bus_and_rom) {
  Machine m(kCartLoRom, 0x20000);
  CpuState* s = &g_cpu;
  uint8_t* rom = m.snes->cart->rom;
  EXPECT_EQ(cpu_read8(s, 0x00, 0x8000), rom[0]);
  EXPECT_EQ(cpu_read8(s, 0x81, 0x8001), rom[0x8001]);
  EXPECT_EQ(cpu_read16(s, 0x00, 0x9000), rom[0x1000] | rom[0x1001] << 8);
  // LoROM $6000-$7FFF without battery RAM: the previous bus byte, unchanged.
  cpu_read8(s, 0x7E, 0x0000);
  g_ram[0] = 0x5D;
  cpu_read8(s, 0x7E, 0x0000);
  EXPECT_EQ(cpu_read8(s, 0x00, 0x6000), 0x5D);
  EXPECT_EQ(s->open_bus, 0x5D);
  EXPECT_EQ(cpu_read16(s, 0x00, 0x6000), 0x5D5D);
  // Writes to ROM change nothing but the bus.
  uint8_t before = rom[0x10];
  cpu_write16(s, 0x00, 0x8010, 0x1234);
  EXPECT_EQ(rom[0x10], before);
  EXPECT_EQ(s->open_bus, 0x12);
  cpu_write8(s, 0x00, 0x6000, 0x77);
  EXPECT_EQ(s->open_bus, 0x77);
}

TEST(cpu, word_read_at_the_end_of_a_rom_piece) {
  // A LoROM bank ends at $FFFF; the next address ($0000 of the same bank) is
  // the WRAM mirror, not the next image byte.
  {
    Machine m(kCartLoRom, 0x20000);
    CpuState* s = &g_cpu;
    g_ram[0] = 0xE1;
    uint8_t* rom = m.snes->cart->rom;
    EXPECT_EQ(cpu_read16(s, 0x00, 0xFFFF), 0xE1 << 8 | rom[0x7FFF]);
    EXPECT_EQ(cpu_read16(s, 0x80, 0xFFFF), 0xE1 << 8 | rom[0x7FFF]);
    // Bank $40 and up: $xx:FFFF is followed by $xx:0000, ROM again.
    EXPECT_EQ(cpu_read16(s, 0x43, 0xFFFF), rom[(0x43u << 15 | 0x0000) & 0x1FFFF] << 8 | rom[(0x43u << 15 | 0x7FFF) & 0x1FFFF]);
  }
  // The last byte of the whole image: no read beyond the buffer.
  {
    Machine m(kCartHiRom, 0x10000);
    CpuState* s = &g_cpu;
    uint8_t* rom = m.snes->cart->rom;
    EXPECT_EQ(cpu_read16(s, 0xC0, 0xFFFF), rom[0] << 8 | rom[0xFFFF]);
    EXPECT_EQ(cpu_read16(s, 0xC0, 0x7FFF), rom[0x8000] << 8 | rom[0x7FFF]);
  }
}

TEST(cpu, no_rom_loaded_reads_open_bus) {
  Machine m;  // machine without a cartridge image
  CpuState* s = &g_cpu;
  g_fail = 0;
  g_ram[3] = 0x3C;
  cpu_read8(s, 0x00, 0x0003);
  EXPECT_EQ(cpu_read8(s, 0x00, 0x8000), 0x3C);
  EXPECT_EQ(cpu_read16(s, 0xC0, 0x1234), 0x3C3C);
  EXPECT_EQ(RomPtr(0x008000), nullptr);
  EXPECT_EQ(g_fail, 1);

  // No machine at all: the same.
  snes_free(m.snes);
  m.snes = snes_init(g_ram);
  g_snes = nullptr;
  EXPECT_EQ(cpu_read8(s, 0x80, 0x8000), 0x3C);
  g_snes = m.snes;
}

TEST(cpu, battery_ram) {
  Machine m(kCartHiRom, 0x20000, 0x2000);
  CpuState* s = &g_cpu;
  cpu_write16(s, 0x20, 0x6000, 0xBEEF);
  EXPECT_EQ(cpu_read16(s, 0xA0, 0x6000), 0xBEEF);
  EXPECT_EQ(m.snes->cart->sram[0], 0xEF);
  // A word at the window's last byte takes its high byte from ROM.
  uint8_t* rom = m.snes->cart->rom;
  cpu_write8(s, 0x00, 0x7FFF, 0x12);
  EXPECT_EQ(cpu_read16(s, 0x00, 0x7FFF), rom[0x8000] << 8 | 0x12);
  EXPECT_EQ(cpu_sram_offset(0x40, 0x6000), -1);
  EXPECT_EQ(cpu_sram_offset(0x01, 0x6000), 0);  // 8 KiB wraps per bank
}

TEST(cpu, region_speed) {
  struct Case {
    uint32_t addr;
    uint8_t memsel;
    uint32_t speed;
  };
  Machine m;
  for (Case c : {Case{0x000000, 0, 8}, Case{0x002100, 0, 6}, Case{0x004016, 0, 12}, Case{0x004200, 0, 6},
                 Case{0x006000, 0, 8}, Case{0x008000, 1, 8}, Case{0x808000, 0, 8}, Case{0x808000, 1, 6},
                 Case{0xC00000, 1, 6}, Case{0xC00000, 0, 8}, Case{0x400000, 1, 8}, Case{0x7E0000, 1, 8},
                 Case{0x803FFF, 1, 6}, Case{0x8041FF, 1, 12}}) {
    g_memsel = c.memsel;
    EXPECT_EQ(cpu_region_speed(c.addr), c.speed) << std::hex << c.addr << " memsel " << int(c.memsel);
  }
  g_memsel = 0;
}

TEST(cpu, paced_accessors) {
  setenv("TESSERA_PACELOG", "1", 1);
  Machine m(kCartLoRom, 0x8000);
  CpuState* s = &g_cpu;
  g_memsel = 1;
  s->master_cycles = 0;
  testing::internal::CaptureStderr();
  cpu_read8_paced(s, 0x80, 0x8000);         // 6
  cpu_read16_paced(s, 0x00, 0x41FF);        // 12 + 6
  cpu_write8_paced(s, 0x7E, 0x0000, 1);     // 8
  cpu_write16_paced(s, 0x80, 0x7FFF, 0);    // 8 + 6
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s->master_cycles, 6u + 18 + 8 + 14);
  EXPECT_EQ(log,
            "[pace] f=0 r8 b=$80 a=$8000 sp=6\n"
            "[pace] f=0 r16 b=$00 a=$41FF sp=18\n"
            "[pace] f=0 w8 b=$7E a=$0000 sp=8\n"
            "[pace] f=0 w16 b=$80 a=$7FFF sp=14\n");
  g_memsel = 0;
}

TEST(cpu, io_window) {
  Machine m(kCartLoRom, 0x8000);
  CpuState* s = &g_cpu;
  {
    PpuWlogWindow log;
    cpu_write8(s, 0x00, 0x2105, 0x09);
    EXPECT_EQ(log.writes(), (std::vector<PpuWlogWrite>{{0x2105, 0x09, 0}}));  // once, from the CPU
  }
  EXPECT_EQ(m.snes->ppu->bgmode, 0x09);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 256u);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 0u);
  cpu_read8(s, 0x80, 0x2140);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 512u);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 256u);
  cpu_read16(s, 0x00, 0x2140);  // one bump for a word
  EXPECT_EQ(g_apu_pace_cycles_estimate, 512u);
  cpu_write8(s, 0x00, 0x420D, 0x01);
  EXPECT_EQ(g_memsel, 1);
  cpu_write16(s, 0x00, 0x4202, 0x0A0C);  // WRMPYA = 12, WRMPYB = 10
  EXPECT_EQ(cpu_read16(s, 0x00, 0x4216), 120);
  // Unmapped I/O reads return the bus.
  cpu_read8(s, 0x7E, 0x0000);
  g_ram[0] = 0x6B;
  cpu_read8(s, 0x7E, 0x0000);
  EXPECT_EQ(cpu_read8(s, 0x00, 0x5000), 0x6B);
  g_memsel = 0;
}

TEST(cpu, wram_store_hooks) {
  Machine m;
  CpuState* s = &g_cpu;
  s_hook_calls.clear();
  cpu_set_stage_window_store_hook(stage_hook);
  g_interp816_cur_pc = 0x818123;
  cpu_write8(s, 0x7E, 0x1E71, 1);  // outside the byte window
  cpu_write8(s, 0x00, 0x1E72, 1);
  cpu_write16(s, 0x7E, 0x1E74, 0x0101);
  cpu_write16(s, 0x7E, 0x1E71, 0x0101);
  cpu_write8(s, 0x7F, 0x1E72, 1);  // bank $7F is another offset
  cpu_set_stage_window_store_hook(nullptr);
  g_interp816_cur_pc = 0;
  std::vector<std::pair<uint32_t, uint32_t>> want = {{0x1E72, 0x818123}, {0x1E75, 0x818123}, {0x1E71, 0x818123}};
  EXPECT_EQ(s_hook_calls, want);
}

// A game watching its own memory installs the watches: they see the
// accessors' byte and word stores and the machine's WMDATA port alike, with
// the value each store replaced.
TEST(cpu, wram_watches_see_every_store_path) {
  Machine m;
  CpuState* s = &g_cpu;
  static std::vector<std::vector<uint32_t>> seen;
  seen.clear();
  g_wram_watch_byte_hook = [](uint32_t off, uint8_t old_value, uint8_t new_value) {
    seen.push_back({1, off, old_value, new_value});
  };
  g_wram_watch_word_hook = [](uint32_t off, uint16_t old_value, uint16_t new_value) {
    seen.push_back({2, off, old_value, new_value});
  };
  g_ram[0x1234] = 0x10;
  cpu_write8(s, 0x7E, 0x1234, 0x11);
  g_ram[0x2000] = 0x34;
  g_ram[0x2001] = 0x12;
  cpu_write16(s, 0x7E, 0x2000, 0x7788);
  WriteReg(0x2181, 0x56);  // WMADD = $1:0056
  WriteReg(0x2182, 0x00);
  WriteReg(0x2183, 0x01);
  g_ram[0x10056] = 0x99;
  WriteReg(0x2180, 0xA5);
  g_wram_watch_byte_hook = nullptr;
  g_wram_watch_word_hook = nullptr;
  cpu_write8(s, 0x7E, 0x1234, 0x12);  // unwatched again
  std::vector<std::vector<uint32_t>> want = {
      {1, 0x1234, 0x10, 0x11}, {2, 0x2000, 0x1234, 0x7788}, {1, 0x10056, 0x99, 0xA5}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(g_ram[0x10056], 0xA5);
}

TEST(cpu, indirect_pointers) {
  Machine m(kCartLoRom, 0x10000);
  m.snes->cpu->db = 0x7E;
  g_ram[0x10] = 0x34;
  g_ram[0x11] = 0x12;
  EXPECT_EQ(IndirPtrDB(0x10, 2), &g_ram[0x1236]);
  m.snes->cpu->db = 0x00;
  g_ram[0x11] = 0x92;
  EXPECT_EQ(IndirPtrDB(0x10, 0), m.snes->cart->rom + 0x1234);
  EXPECT_EQ(IndirPtr_Slow(0x7F0001, 1), &g_ram[0x10002]);
  g_ram[0x1FFFF] = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unreachable!\n");
  EXPECT_EQ(g_ram[0x1FFFF], 1);
}
