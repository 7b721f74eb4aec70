// The whole machine through the save-state stream, with the real picture and
// sound units: the size of a current stream, a byte-identical round trip
// into a fresh machine, failed loads, and streams holding values no register
// can hold.
#include <gtest/gtest.h>

#include <vector>

#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "util/state_stream.h"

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

// ---- Streams from elsewhere -------------------------------------------------
// A state file may come from another build or be damaged. Values no register
// can hold are brought into range when loaded, so nothing indexes past a
// table, spins or overflows afterwards; streams this program writes load
// unchanged (the round trip above).

namespace {

// Where the blocks of a version-10 stream of a machine without battery RAM
// or coprocessor begin.
constexpr size_t kDspAt = sizeof(Cpu) + kApuSaveBlockSize;
constexpr size_t kDmaAt = kDspAt + kDspSaveBlockSize + 15;
constexpr size_t kPpuAt = kDmaAt + 222;
constexpr size_t kTimingAt = kPpuAt + kPpuSaveBlockSize;
constexpr size_t kVoiceAt = kDspAt + 128;  // 86 bytes per voice
constexpr size_t kVoiceSize = 86;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Loads `bytes` through the checked load at version 10.
bool load(Snes* s, const std::vector<uint8_t>& bytes) {
  snes_saveload_set_version(10);
  SaveLoadHandler in = state_stream_memory_load(bytes.data(), bytes.size());
  return snes_load_checked(s, &in);
}

}  // namespace

TEST(machine_stream, hostile_dma_fields_are_held_to_the_controller) {
  Machine m;
  std::vector<uint8_t> bytes = save(m.snes);
  for (int ch = 0; ch < 8; ch++) {
    bytes[kDmaAt + 26 * ch + 16] = 0xFF;  // mode
    bytes[kDmaAt + 26 * ch + 24] = 0xFF;  // unit index of the transfer in progress
  }
  put16(bytes, kDmaAt + 210, 0xFFFF);  // the pacing timer: $7FFFFFFF
  put16(bytes, kDmaAt + 212, 0x7FFF);
  ASSERT_TRUE(load(m.snes, bytes));
  Dma* dma = m.snes->dma;
  for (const DmaChannel& c : dma->channel) {
    EXPECT_LT(c.mode, 8);
    EXPECT_LT(c.offset_index, 4);
  }
  EXPECT_LE(dma->dma_timer, 30u) << "the next MDMAEN would count this down two units per step";

  // A general DMA and a frame of HDMA on every channel run within the tables.
  for (int ch = 0; ch < 8; ch++) {
    uint16_t base = static_cast<uint16_t>(0x4300 + 16 * ch);
    dma_write(dma, base + 1, 0x80);  // WRAM data port
    dma_write(dma, base + 2, 0x00);
    dma_write(dma, base + 3, 0x10);
    dma_write(dma, base + 4, 0x7E);
    dma_write(dma, base + 5, 4);
    dma_write(dma, base + 6, 0);
  }
  snes_writeReg(m.snes, 0x420B, 0x01);
  EXPECT_EQ(dma->dma_busy, 0);
  dma_startDma(dma, 0xFF, 1);
  dma_initHdma(dma);
  for (int line = 0; line < 8; line++) dma_doHdma(dma);
}

TEST(machine_stream, hostile_beam_position_is_held_to_the_frame) {
  Machine m;
  std::vector<uint8_t> bytes = save(m.snes);
  put16(bytes, kTimingAt + 0, 0xFFFF);  // H
  put16(bytes, kTimingAt + 2, 0xFFFF);  // V
  ASSERT_TRUE(load(m.snes, bytes));
  EXPECT_LT(m.snes->h, kSnesMasterPerLine);
  EXPECT_LT(m.snes->v, kSnesLinesPerFrame);
  // One frame's run is at most a frame long, not billions of clocks.
  EXPECT_LE(snes_master_clocks_until_line(m.snes, 225), kSnesMasterPerFrame);
  snes_advance_master_cycles(m.snes, 2 * kSnesMasterPerLine);
  EXPECT_LT(m.snes->h, kSnesMasterPerLine);
  EXPECT_LT(m.snes->v, kSnesLinesPerFrame);
}

TEST(machine_stream, hostile_voice_pitch_and_envelope_are_held_to_the_dsp) {
  Machine m;
  std::vector<uint8_t> bytes = save(m.snes);
  bytes[kDspAt + 819] = 0;  // not muted
  bytes[kDspAt + 820] = 0;  // not in reset
  put16(bytes, kDspAt + 824, 0x3FFF);  // the noise sample voice 0 plays
  for (int v = 0; v < 8; v++) {
    size_t at = kVoiceAt + kVoiceSize * v;
    put16(bytes, at + 0, 0xFFFF);   // pitch
    bytes[at + 4] = 1;              // pitch modulation by the voice before
    bytes[at + 54] = v == 0;        // voice 0 plays noise
    bytes[at + 66] = 2;             // sustain
    bytes[at + 70] = 1;             // GAIN ...
    bytes[at + 72] = 1;             // ... direct
    put16(bytes, at + 74, 0xFFFF);  // direct GAIN value
    put16(bytes, at + 76, 0xFFFF);  // envelope level
  }
  ASSERT_TRUE(load(m.snes, bytes));
  Dsp* dsp = m.snes->apu->dsp;
  for (const DspVoice& v : dsp->voices) {
    EXPECT_LE(v.pitch, 0x3FFF);
    EXPECT_LE(v.level, 2047);
    EXPECT_LE(v.direct_gain_value, 2047);
  }
  // Pitch modulation by a loud voice stays inside the arithmetic (the
  // sanitizer build stops on an overflow here).
  for (int i = 0; i < 64; i++) dsp_cycle(dsp);
  EXPECT_LE(dsp->voices[0].level, 2047);
}

TEST(machine_stream, hostile_ring_counters_are_held_to_the_ring) {
  Machine m;
  std::vector<uint8_t> bytes = save(m.snes);
  // Read counter one ahead of the write counter: "4,294,967,295 frames waiting".
  put16(bytes, kDspAt + 33652, 0x0010);
  put16(bytes, kDspAt + 33656, 0x0011);
  ASSERT_TRUE(load(m.snes, bytes));
  Dsp* dsp = m.snes->apu->dsp;
  EXPECT_LE(dsp_available(dsp), kDspRingFrames);
  EXPECT_EQ(dsp_output_ring_write(dsp), 0x10u);
}

TEST(machine_stream, failed_old_form_load_keeps_the_pending_hdma_init) {
  Machine m;
  const std::vector<uint8_t> good = save(m.snes);
  // The older layout: the DMA block 216 bytes (no spare bytes after the busy
  // flag), the timing block 40 bytes, no pads or RDNMI; cut in WRAM.
  std::vector<uint8_t> old(good.begin(), good.begin() + kDmaAt + 216);
  old.insert(old.end(), good.begin() + kPpuAt, good.begin() + kTimingAt);
  old.insert(old.end(), 40, 0);
  old.insert(old.end(), 1000, 0);
  dma_hdma_pending_init_set(m.snes->dma, 0x05);
  const std::vector<uint8_t> before = save(m.snes);

  snes_saveload_set_version(7);
  SaveLoadHandler in = state_stream_memory_load(old.data(), old.size());
  EXPECT_FALSE(snes_load_checked(m.snes, &in));
  EXPECT_EQ(dma_hdma_pending_init_get(m.snes->dma), 0x05) << "channels 0 and 2 lost their table reload";
  EXPECT_TRUE(save(m.snes) == before);
}
