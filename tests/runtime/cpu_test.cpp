// Guest memory as generated code sees it: WRAM and its mirrors, the I/O
// window, battery RAM, ROM and open bus, region speeds and the paced calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "doubles/ppu_wlog_window.h"
#include "hw/apu.h"
#include "hw/apu_sync.h"
#include "hw/cart.h"
#include "hw/interp816.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"

namespace {

uint64_t s_wall_ms = 1000;

struct Machine {
  explicit Machine(int type = kCartNone, uint32_t rom_size = 0, uint32_t sram_size = 0) {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    // Before the first frame the sound unit is also given the wall time
    // that passed between syncs; these cases own their time, so the wall
    // clock stands still (a loaded machine would otherwise run the sound
    // CPU's boot program between two port reads).
    rtl_apu_set_wall_clock_for_tests([] { return s_wall_ms; });
    rtl_apu_time_line_reset(0);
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
    rtl_apu_set_wall_clock_for_tests(nullptr);
    snes_free(snes);
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  Snes* snes;
};

std::vector<std::pair<uint32_t, uint32_t>> s_hook_calls;
void stage_hook(uint32_t off, uint32_t pc) { s_hook_calls.push_back({off, pc}); }

// What every access of a sweep over the bus left behind: the values read, the
// bus byte and the cartridge's last address after each access, and the work
// and battery RAM after the writes.
struct BusSweep {
  std::vector<uint32_t> seen;
  std::vector<uint8_t> wram, sram;
  bool operator==(const BusSweep&) const = default;
};

// Reads and writes a few bytes of every 8 KiB page of the bus (the first, the
// second, one inside, the last two, so words also cross into the next page),
// from the same starting memory. The I/O window is left out: its registers
// change when read, and no page table serves it.
BusSweep sweep_bus(Snes* snes) {
  CpuState* s = &g_cpu;
  for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  for (uint32_t i = 0; i < g_sram_size; i++) g_sram[i] = static_cast<uint8_t>(i * 5 + 1);
  BusSweep out;
  const uint16_t kOffsets[] = {0x0000, 0x0001, 0x0ABC, 0x1FFE, 0x1FFF};
  auto note = [&](uint32_t v) {
    out.seen.push_back(v);
    out.seen.push_back(s->open_bus);
    out.seen.push_back(snes->cart->last_bus);
  };
  for (int pass = 0; pass < 4; pass++) {
    // From the top down, so the ROM pages of the upper banks come before any
    // access that only the full decode serves.
    for (uint32_t page = 2048; page-- > 0;) {
      const uint8_t b = static_cast<uint8_t>(page >> 3);
      for (uint16_t o : kOffsets) {
        const uint16_t a = static_cast<uint16_t>((page & 7) << 13 | o);
        if (!(b & 0x40) && a >= 0x2000 && a < 0x6000) continue;
        const uint8_t v = static_cast<uint8_t>(page * 3 + o);
        s->open_bus = 0xA5;
        switch (pass) {
          case 0: note(cpu_read8(s, b, a)); break;
          case 1: note(cpu_read16(s, b, a)); break;
          case 2: cpu_write8(s, b, a, v); note(v); break;
          case 3: cpu_write16(s, b, a, static_cast<uint16_t>(v << 8 | (v ^ 0xFF))); note(v); break;
        }
      }
    }
  }
  out.wram.assign(g_ram, g_ram + kWramSize);
  if (g_sram) out.sram.assign(g_sram, g_sram + g_sram_size);
  return out;
}

// The sweep through the page table as the previous accesses left it (made for
// the machine before the last change) against the same sweep through the full
// decode.
void expect_pages_agree(Snes* snes, const char* what) {
  BusSweep paged = sweep_bus(snes);
  cpu_bus_pages_for_tests(false);
  BusSweep decoded = sweep_bus(snes);
  cpu_bus_pages_for_tests(true);
  EXPECT_TRUE(paged == decoded) << what;
}

void use_cart_memory(Snes* snes) {
  g_rom = snes->cart->rom;
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
}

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

// The first off-rails ROM access of the process is reported on standard error
// when TESSERA_OFFRAILS_STDERR asks for it, naming the generated routine
// last entered and the instruction the interpreter was running.
TEST(cpu, off_rails_report) {
  struct Case {
    const char* env;  // null: unset
    const char* func;
    uint32_t interp_pc;
    const char* want;  // null: nothing printed
  };
  const Case cases[] = {
      {nullptr, "bank_81_8050_M0X0", 0x81C5B3, nullptr},
      {"", "bank_81_8050_M0X0", 0x81C5B3, nullptr},
      {"0", "bank_81_8050_M0X0", 0x81C5B3, nullptr},
      {"01", "bank_81_8050_M0X0", 0x81C5B3, nullptr},
      {"1", "bank_81_8050_M0X0", 0x81C5B3,
       "[off-rails-romptr] addr=$C01234 PB=$81 DB=$7E S=$01F3 func=bank_81_8050_M0X0 interp=$81C5B3\n"},
      {"yes", "(none)", 0x008584, "[off-rails-romptr] addr=$C01234 PB=$81 DB=$7E S=$01F3 func=<none> interp=$008584\n"},
  };
  Machine m;  // no cartridge image: every ROM access is off the rails
  const char* saved_func = g_last_recomp_func;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("TESSERA_OFFRAILS_STDERR", c.env, 1);
    else
      unsetenv("TESSERA_OFFRAILS_STDERR");
    cpu_offrails_reset_for_tests();
    g_fail = 0;
    g_cpu.PB = 0x81;
    g_cpu.DB = 0x7E;
    g_cpu.S = 0x01F3;
    g_last_recomp_func = c.func;
    g_interp_wlog_pc24 = c.interp_pc;
    testing::internal::CaptureStderr();
    cpu_read8(&g_cpu, 0xC0, 0x1234);
    cpu_read8(&g_cpu, 0xC0, 0x5678);  // only the first event is told
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fail, 1);
    EXPECT_EQ(err, c.want ? c.want : "");
  }
  g_last_recomp_func = saved_func;
  g_interp_wlog_pc24 = 0;
  unsetenv("TESSERA_OFFRAILS_STDERR");
  cpu_offrails_reset_for_tests();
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

TEST(cpu, the_page_table_agrees_with_the_full_decode) {
  struct Board {
    int type;
    uint32_t rom_size, sram_size;
  };
  // With and without battery RAM; 2 KiB of it mirrors inside a page, so it
  // stays with the decode.
  const Board kBoards[] = {
      {kCartLoRom, 0x8000, 0},      {kCartLoRom, 0x80000, 0x8000}, {kCartLoRom, 0x40000, 0x800},
      {kCartHiRom, 0x100000, 0},    {kCartHiRom, 0x40000, 0x2000}, {kCartHiRom, 0x20000, 0x10000},
  };
  for (const Board& board : kBoards) {
    Machine m(board.type, board.rom_size, board.sram_size);
    expect_pages_agree(m.snes, "new cartridge");
  }

  Machine m(kCartLoRom, 0x40000, 0x8000);
  cpu_bus_pages_for_tests(true);
  expect_pages_agree(m.snes, "LoROM with battery RAM");
  // The battery RAM moves (as the machine set-up hands over the cartridge's),
  // then goes away.
  std::vector<uint8_t> other(0x8000);
  g_sram = other.data();
  expect_pages_agree(m.snes, "battery RAM moved");
  g_sram_size = 0x2000;
  expect_pages_agree(m.snes, "battery RAM smaller");
  g_sram = nullptr;
  g_sram_size = 0;
  expect_pages_agree(m.snes, "battery RAM gone");
  // A new image loaded into the same cartridge, another board.
  std::vector<uint8_t> rom(0x80000);
  for (uint32_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i ^ (i >> 11));
  cart_load(m.snes->cart, kCartHiRom, rom.data(), static_cast<uint32_t>(rom.size()), 0x2000);
  use_cart_memory(m.snes);
  expect_pages_agree(m.snes, "HiROM loaded over LoROM");
  // And the same board again with another size (the new image may sit where
  // the old one was).
  cart_load(m.snes->cart, kCartHiRom, rom.data(), 0x40000, 0);
  use_cart_memory(m.snes);
  expect_pages_agree(m.snes, "smaller HiROM loaded");

  // After a load the first access that needs the full decode brings the table
  // up to date: from then on ROM, work RAM and battery RAM bytes do without it.
  cart_load(m.snes->cart, kCartLoRom, rom.data(), 0x80000, 0x8000);
  use_cart_memory(m.snes);
  cpu_read8(&g_cpu, 0x00, 0x2100);
  const uint64_t decodes = cpu_bus_full_decodes_for_tests();
  EXPECT_EQ(cpu_read8(&g_cpu, 0x81, 0x8000), rom[0x8000]);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x05, 0x9234), rom[0x29235] << 8 | rom[0x29234]);
  cpu_write8(&g_cpu, 0x70, 0x0010, 0x66);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xF0, 0x0010), 0x66);
  cpu_write16(&g_cpu, 0x00, 0x0100, 0x1234);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7E, 0x0100), 0x1234);
  EXPECT_EQ(cpu_bus_full_decodes_for_tests(), decodes);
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

// The sound ports answer in every system bank at $2140-$217F, each address
// the port of its low two bits, through the byte and the word reads and the
// register call alike (and the interpreter's direct read of a port); the
// same offsets in bank $40 are cartridge space, and the registers either
// side are not ports.
TEST(cpu, sound_ports_and_their_mirrors) {
  Machine m(kCartLoRom, 0x8000);
  CpuState* s = &g_cpu;
  Apu* apu = m.snes->apu;
  ASSERT_NE(apu, nullptr);
  // The boot program writes only ports 0 and 1 while it waits.
  apu->out_ports[2] = 0x33;
  apu->out_ports[3] = 0x44;
  for (uint8_t b : {0x00, 0x3F, 0x80, 0xBF}) {
    for (uint16_t a = 0x2140; a <= 0x217F; a++) {
      SCOPED_TRACE(testing::Message() << "bank $" << std::hex << int(b) << " $" << a);
      const uint8_t v = cpu_read8(s, b, a);
      EXPECT_EQ(v, apu->out_ports[a & 3]);
      EXPECT_EQ(s->open_bus, v);
      if ((a & 3) >= 2) {
        EXPECT_EQ(v, (a & 3) == 2 ? 0x33 : 0x44);
      }
      if ((a & 3) == 2) {
        EXPECT_EQ(cpu_read16(s, b, a), 0x4433);
      }
      EXPECT_EQ(ReadReg(a), apu->out_ports[a & 3]);
      // The interpreter's direct port read: the same byte, bus byte, last
      // address and I/O counts as the decoded read.
      const uint64_t io = g_main_cpu_cycles_estimate, pace = g_apu_pace_cycles_estimate;
      m.snes->cart->last_bus = 0;
      s->open_bus = uint8_t(~v);
      EXPECT_EQ(cpu_read8_apu_port(s, b, a), v);
      EXPECT_EQ(s->open_bus, v);
      EXPECT_EQ(m.snes->cart->last_bus, uint32_t(b) << 16 | a);
      EXPECT_EQ(g_main_cpu_cycles_estimate - io, 256u);
      EXPECT_EQ(g_apu_pace_cycles_estimate - pace, 256u);
    }
  }
  g_ram[0x10] = 0x5A;
  WriteReg(0x2181, 0x10);
  WriteReg(0x2182, 0x00);
  WriteReg(0x2183, 0x00);
  EXPECT_EQ(cpu_read8(s, 0x00, 0x2180), 0x5A);  // WMDATA, not a port
  EXPECT_EQ(cpu_read8(s, 0x40, 0x2142), *RomPtr(0x402142));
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
