// The whole machine through the save-state stream, with the real picture and
// sound units: the size of a current stream and a byte-identical round trip
// into a fresh machine.
#include <gtest/gtest.h>

#include <vector>

#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "services/state_stream.h"

namespace {

std::vector<uint8_t> save(Snes* s) {
  snes_saveload_set_version(10);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
  std::vector<uint8_t> buf(measure.position);
  SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
  snes_saveload(s, &out);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.position, buf.size());
  return buf;
}

struct Machine {
  Machine() {
    snes = snes_init(g_ram);
    g_snes = snes;
    g_ppu = snes->ppu;
    snes_reset(snes, 1);
  }
  ~Machine() {
    if (g_snes == snes) g_snes = nullptr;
    if (g_ppu == snes->ppu) g_ppu = nullptr;
    snes_free(snes);
  }
  Snes* snes;
};

}  // namespace

TEST(machine_stream, current_stream_size_without_sram_or_chip) {
  Machine m;
  // Cpu 24, APU 65,576, S-DSP 33,664, SPC700 15, DMA 222, PPU 8 + 64 + 66,592,
  // timing 96, WRAM 131,072, port 4, latches 7, pads 58, RDNMI 1.
  EXPECT_EQ(save(m.snes).size(), 297403u);
}

TEST(machine_stream, round_trip_into_a_fresh_machine_is_byte_identical) {
  std::vector<uint8_t> first;
  {
    Machine m;
    Snes* s = m.snes;
    // Some state in every unit: picture registers and VRAM, sound RAM and DSP
    // registers, a DMA channel, WRAM and the beam.
    ppu_write(s->ppu, 0x05, 0x09);
    ppu_write(s->ppu, 0x16, 0x34);
    ppu_write(s->ppu, 0x18, 0xAB);
    ppu_write(s->ppu, 0x19, 0xCD);
    ppu_write(s->ppu, 0x21, 0x10);
    ppu_write(s->ppu, 0x22, 0x1F);
    ppu_write(s->ppu, 0x22, 0x7C);
    s->apu->aram[0x1234] = 0x56;
    dsp_write(s->apu->dsp, 0x0C, 0x7F);
    dma_write(s->dma, 0x4312, 0x99);
    g_ram[0x00100] = 0x42;
    g_ram[0x1FFFF] = 0x24;
    snes_advance_master_cycles(s, 100000);
    for (int i = 0; i < 5000; i++) apu_cycle(s->apu);
    first = save(s);
  }
  // Scribble over WRAM so the load has to restore it.
  for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = static_cast<uint8_t>(i * 7);
  Machine fresh;
  snes_saveload_set_version(10);
  SaveLoadHandler in = state_stream_memory_load(first.data(), first.size());
  snes_saveload(fresh.snes, &in);
  ASSERT_FALSE(in.failed);
  EXPECT_EQ(in.position, first.size());
  std::vector<uint8_t> second = save(fresh.snes);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_TRUE(second == first) << "a loaded machine saves differently";
  EXPECT_EQ(g_ram[0x00100], 0x42);
  EXPECT_EQ(fresh.snes->apu->aram[0x1234], 0x56);
}

TEST(machine_stream, a_failed_load_leaves_the_machine_as_it_was) {
  Machine donor;
  ppu_write(donor.snes->ppu, 0x05, 0x03);
  g_ram[0x10] = 0x77;
  std::vector<uint8_t> good = save(donor.snes);

  Machine m;
  Snes* s = m.snes;
  ppu_write(s->ppu, 0x05, 0x01);
  s->apu->aram[0x200] = 0x11;
  g_ram[0x10] = 0x55;
  snes_advance_master_cycles(s, 5000);
  const std::vector<uint8_t> before = save(s);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> foreign(good.size());
  for (size_t i = 0; i < foreign.size(); i++) foreign[i] = static_cast<uint8_t>(i * 31 + 7);
  const Case cases[] = {
      {"truncated in the sound RAM", std::vector<uint8_t>(good.begin(), good.begin() + 40000)},
      {"truncated in WRAM", std::vector<uint8_t>(good.begin(), good.end() - 1000)},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"not a machine stream", foreign},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    snes_saveload_set_version(10);
    SaveLoadHandler in = state_stream_memory_load(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(snes_load_checked(s, &in)) << c.what;
    EXPECT_TRUE(save(s) == before) << c.what << ": the machine changed";
  }

  // A good stream still loads.
  SaveLoadHandler in = state_stream_memory_load(good.data(), good.size());
  EXPECT_TRUE(snes_load_checked(s, &in));
  EXPECT_EQ(g_ram[0x10], 0x77);
  EXPECT_TRUE(save(s) == good);
}
