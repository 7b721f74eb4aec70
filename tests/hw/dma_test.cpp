// DMA and HDMA against the real B-bus: the PPU (read back through its
// register write log and its memories) and the WRAM data port.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "doubles/ppu_wlog_window.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "util/state_stream.h"

namespace {

struct Machine {
  Machine() {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    dma = snes->dma;
  }
  ~Machine() { snes_free(snes); }
  void channel(int ch, uint8_t ctrl, uint8_t b, uint32_t a, uint16_t size) {
    uint16_t base = static_cast<uint16_t>(0x4300 + ch * 16);
    dma_write(dma, base + 0, ctrl);
    dma_write(dma, base + 1, b);
    dma_write(dma, base + 2, a & 0xFF);
    dma_write(dma, base + 3, (a >> 8) & 0xFF);
    dma_write(dma, base + 4, (a >> 16) & 0xFF);
    dma_write(dma, base + 5, size & 0xFF);
    dma_write(dma, base + 6, size >> 8);
  }
  Snes* snes;
  Dma* dma;
};

}  // namespace

TEST(dma, registers_after_reset) {
  Machine m;
  for (int ch = 0; ch < 8; ch++) {
    for (int r = 0; r < 16; r++) {
      uint16_t addr = static_cast<uint16_t>(0x4300 + ch * 16 + r);
      uint8_t want = (r >= 0xC && r <= 0xE) ? 0 : 0xFF;
      EXPECT_EQ(dma_read(m.dma, addr), want) << std::hex << addr;
    }
  }
  dma_write(m.dma, 0x4310, 0x4B);
  EXPECT_EQ(dma_read(m.dma, 0x4310), 0x4B);
  EXPECT_EQ(m.dma->channel[1].mode, 3);
  EXPECT_EQ(m.dma->channel[1].fixed, 1);
  EXPECT_EQ(m.dma->channel[1].indirect, 1);
  dma_write(m.dma, 0x431F, 0x12);
  EXPECT_EQ(dma_read(m.dma, 0x431B), 0x12);
  dma_write(m.dma, 0x431D, 0x99);  // ignored
  EXPECT_EQ(dma_read(m.dma, 0x431D), 0);
}

TEST(dma, general_transfer_modes) {
  // B base $2126: the four window positions are plain registers the write
  // log keeps, so every byte the pattern sends shows with its register.
  struct Case {
    uint8_t mode;
    std::vector<uint8_t> regs;  // B registers of the first 8 bytes
  };
  std::vector<Case> cases = {
      {0, {0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}}, {1, {0x26, 0x27, 0x26, 0x27, 0x26, 0x27, 0x26, 0x27}},
      {2, {0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}}, {3, {0x26, 0x26, 0x27, 0x27, 0x26, 0x26, 0x27, 0x27}},
      {4, {0x26, 0x27, 0x28, 0x29, 0x26, 0x27, 0x28, 0x29}}, {5, {0x26, 0x27, 0x26, 0x27, 0x26, 0x27, 0x26, 0x27}},
      {6, {0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}}, {7, {0x26, 0x26, 0x27, 0x27, 0x26, 0x26, 0x27, 0x27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    Machine m;
    for (int i = 0; i < 8; i++) g_ram[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
    m.channel(2, c.mode, 0x26, 0x7E0100, 8);
    PpuWlogWindow log;
    snes_writeReg(m.snes, 0x420B, 0x04);
    std::vector<PpuWlogWrite> w = log.writes();
    ASSERT_EQ(w.size(), 8u);
    uint8_t last[4] = {};
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(w[i].addr, 0x2100 + c.regs[i]);
      EXPECT_EQ(w[i].value, 0xA0 + i);
      EXPECT_EQ(w[i].source, 1);  // logged as general DMA
      last[c.regs[i] - 0x26] = w[i].value;
    }
    // The registers hold the last byte each one was sent.
    for (int r = 0; r < 4; r++) EXPECT_EQ(m.snes->ppu->window[r], last[r]) << r;
    EXPECT_EQ(g_ppu_wlog_src, 0);
    EXPECT_EQ(dma_read(m.dma, 0x4322), 0x08);  // A address advanced
    EXPECT_EQ(dma_read(m.dma, 0x4325), 0x00);  // size counted down
    EXPECT_EQ(m.dma->channel[2].dma_active, 0);
  }
}

TEST(dma, fixed_decrement_direction_and_order) {
  Machine m;
  Ppu* ppu = m.snes->ppu;
  g_ram[0x10] = 0x5A;
  // Fixed source to two channels; the lower channel runs first: CGADD is set
  // to 1, then 2, and only then do three bytes reach CGDATA.
  m.channel(3, 0x08, 0x22, 0x7E0010, 3);
  m.channel(1, 0x10, 0x21, 0x7E0012, 2);  // decrement
  g_ram[0x12] = 0x01;
  g_ram[0x11] = 0x02;
  PpuWlogWindow log;
  snes_writeReg(m.snes, 0x420B, 0x0A);
  std::vector<std::pair<uint8_t, uint8_t>> want = {{0x21, 0x01}, {0x21, 0x02}};
  EXPECT_EQ(log.pairs(), want);      // CGDATA itself is not logged...
  EXPECT_EQ(ppu->cgram[2], 0x5A5A);  // ...so its bytes are read back from CGRAM
  EXPECT_EQ(ppu->cgram[0], 0);
  EXPECT_EQ(ppu->cgram_addr, 3);
  EXPECT_EQ(ppu->cgram_second, 1);  // the third byte waits for its partner
  EXPECT_EQ(ppu->cgram_buffer, 0x5A);
  EXPECT_EQ(dma_read(m.dma, 0x4332), 0x10);  // fixed: unchanged
  EXPECT_EQ(dma_read(m.dma, 0x4312), 0x10);  // decremented twice

  // Decrement wraps within the bank: VMDATAL gets $77 then $88, each
  // stepping the VRAM address by one.
  g_ram[0x10000] = 0x77;
  g_ram[0x1FFFF] = 0x88;
  m.channel(0, 0x10, 0x18, 0x7F0000, 2);
  snes_writeReg(m.snes, 0x420B, 0x01);
  EXPECT_EQ(ppu->vram[0], 0x0077);
  EXPECT_EQ(ppu->vram[1], 0x0088);
  EXPECT_EQ(ppu->vram_addr, 2);
  EXPECT_EQ(dma_read(m.dma, 0x4303), 0xFF);
  EXPECT_EQ(dma_read(m.dma, 0x4304), 0x7F);

  // B to A through the real WRAM data port: WRAM $0000.. into $7F:0100..
  for (int i = 0; i < 4; i++) g_ram[i] = static_cast<uint8_t>(0xC0 + i);
  snes_writeBBus(m.snes, 0x81, 0x00);
  snes_writeBBus(m.snes, 0x82, 0x00);
  snes_writeBBus(m.snes, 0x83, 0x00);
  m.channel(0, 0x80, 0x80, 0x7F0100, 4);
  snes_writeReg(m.snes, 0x420B, 0x01);
  EXPECT_EQ(0, std::memcmp(&g_ram[0x10100], "\xC0\xC1\xC2\xC3", 4));
  EXPECT_EQ(m.snes->wram_port_addr, 4u);
}

TEST(dma, size_zero_moves_64k) {
  Machine m;
  m.snes->wram_port_addr = 0x10000;
  for (uint32_t i = 0; i < 0x10000; i++) g_ram[i] = static_cast<uint8_t>(i ^ (i >> 8));
  m.channel(5, 0x00, 0x80, 0x7E0000, 0);  // WRAM $7E:0000.. -> port at $7F:0000..
  snes_writeReg(m.snes, 0x420B, 0x20);
  EXPECT_EQ(0, std::memcmp(&g_ram[0x10000], &g_ram[0], 0x10000));
  EXPECT_EQ(m.snes->wram_port_addr, 0u);  // 65,536 bytes later, wrapped at $20000
  EXPECT_EQ(dma_read(m.dma, 0x4353), 0x00);  // A address wrapped to $0000
}

namespace {

// A 224-line frame of HDMA, line by line, with what each line sent.
std::vector<std::vector<std::pair<uint8_t, uint8_t>>> run_frame(Machine& m, int lines,
                                                                void (*mid)(Machine&, int) = nullptr) {
  std::vector<std::vector<std::pair<uint8_t, uint8_t>>> out;
  dma_initHdma(m.dma);
  for (int line = 0; line < lines; line++) {
    if (mid) mid(m, line);
    PpuWlogWindow log;
    dma_doHdma(m.dma);
    for (const PpuWlogWrite& w : log.writes()) EXPECT_EQ(w.source, 2);
    out.push_back(log.pairs());
  }
  return out;
}

}  // namespace

TEST(dma, hdma_frame_schedule) {
  Machine m;
  // Channel 0, mode 0 direct to $2100: 3 lines of $0F (count, one unit once),
  // then a repeat run of 4 lines each with its own byte, then the end.
  const uint8_t table0[] = {0x03, 0x0F, 0x84, 0x01, 0x02, 0x03, 0x04, 0x00};
  std::memcpy(&g_ram[0x2000], table0, sizeof(table0));
  m.channel(0, 0x00, 0x00, 0x7E2000, 0);
  // Channel 1, mode 1 indirect to $210D/$210E: 2 lines repeat from $7E:3000,
  // then 200 lines ($80 | 100 twice would be too many; 100 plain lines) once.
  const uint8_t table1[] = {0x82, 0x00, 0x30, 0x64, 0x10, 0x30, 0x00};
  std::memcpy(&g_ram[0x2100], table1, sizeof(table1));
  const uint8_t data1[] = {0x11, 0x12, 0x21, 0x22};
  std::memcpy(&g_ram[0x3000], data1, sizeof(data1));
  g_ram[0x3010] = 0x31;
  g_ram[0x3011] = 0x32;
  m.channel(1, 0x41, 0x0D, 0x7E2100, 0);
  dma_write(m.dma, 0x4317, 0x7E);  // indirect bank
  snes_writeReg(m.snes, 0x420C, 0x03);
  dma_hdma_pending_init_set(m.dma, 0);  // the frame start below loads the tables

  auto frame = run_frame(m, 224);
  using W = std::vector<std::pair<uint8_t, uint8_t>>;
  EXPECT_EQ(frame[0], (W{{0x00, 0x0F}, {0x0D, 0x11}, {0x0E, 0x12}}));
  EXPECT_EQ(frame[1], (W{{0x0D, 0x21}, {0x0E, 0x22}}));
  EXPECT_EQ(frame[2], (W{{0x0D, 0x31}, {0x0E, 0x32}}));
  for (int line = 3; line < 7; line++) {
    W want = {{0x00, static_cast<uint8_t>(line - 2)}};
    EXPECT_EQ(frame[line], want) << line;
  }
  for (int line = 7; line < 224; line++) EXPECT_TRUE(frame[line].empty()) << line;
  EXPECT_EQ(m.dma->channel[0].terminated, 1);
  EXPECT_EQ(m.dma->channel[1].terminated, 1);  // 2 + 100 lines, then the 0 entry

  // The next frame starts the same tables over.
  auto again = run_frame(m, 3);
  EXPECT_EQ(again[0], frame[0]);
}

TEST(dma, hdma_enable_mid_frame) {
  Machine m;
  const uint8_t table[] = {0x81, 0x0A, 0x81, 0x0B, 0x81, 0x0C, 0x81, 0x0D, 0x00};
  std::memcpy(&g_ram[0x2000], table, sizeof(table));
  m.channel(0, 0x00, 0x00, 0x7E2000, 0);
  snes_writeReg(m.snes, 0x420C, 0x01);
  dma_hdma_pending_init_set(m.dma, 0);
  auto frame = run_frame(m, 8, [](Machine& mm, int line) {
    if (line == 1) snes_writeReg(mm.snes, 0x420C, 0x01);  // already on: nothing restarts
    if (line == 2) snes_writeReg(mm.snes, 0x420C, 0x00);  // off
    if (line == 3) snes_writeReg(mm.snes, 0x420C, 0x01);  // on again: reload next line
  });
  using W = std::vector<std::pair<uint8_t, uint8_t>>;
  EXPECT_EQ(frame[0], (W{{0x00, 0x0A}}));
  EXPECT_EQ(frame[1], (W{{0x00, 0x0B}}));
  EXPECT_TRUE(frame[2].empty());  // disabled
  EXPECT_TRUE(frame[3].empty());  // re-enabled: the table reloads, no transfer
  EXPECT_EQ(frame[4], (W{{0x00, 0x0A}}));
  EXPECT_EQ(frame[5], (W{{0x00, 0x0B}}));
}

TEST(dma, hdma_count_waits_and_priming) {
  Machine m;
  const uint8_t table[] = {0x05, 0x44, 0x01, 0x55, 0x00};
  std::memcpy(&g_ram[0x2000], table, sizeof(table));
  m.channel(0, 0x00, 0x31, 0x7E2000, 0);
  snes_writeReg(m.snes, 0x420C, 0x01);
  dma_hdma_pending_init_set(m.dma, 0);
  dma_initHdma(m.dma);
  DmaChannel before = m.dma->channel[0];
  {
    PpuWlogWindow log;
    dma_primeHdmaFirstLine(m.dma);
    EXPECT_EQ(log.pairs(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x31, 0x44}}));
    EXPECT_EQ(m.snes->ppu->cgadsub, 0x44);
  }
  EXPECT_EQ(0, std::memcmp(&before, &m.dma->channel[0], sizeof(DmaChannel)));  // nothing moved on
  std::vector<size_t> per_line;
  for (int line = 0; line < 8; line++) {
    PpuWlogWindow log;
    dma_doHdma(m.dma);
    per_line.push_back(log.writes().size());
  }
  EXPECT_EQ(per_line, (std::vector<size_t>{1, 0, 0, 0, 0, 1, 0, 0}));  // $05: first line, then 4 waits
}

TEST(dma, beam_runs_hdma) {
  Machine m;
  const uint8_t table[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00};
  std::memcpy(&g_ram[0x2000], table, sizeof(table));
  m.channel(0, 0x00, 0x00, 0x7E2000, 0);
  snes_writeReg(m.snes, 0x420C, 0x01);
  // The pending reload happens on the first line the beam passes dot 1024.
  PpuWlogWindow log;
  snes_sync_master_clock(m.snes, 4ull * 1364);
  EXPECT_EQ(log.pairs(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x00, 0x01}, {0x00, 0x02}, {0x00, 0x03}}));
  EXPECT_EQ(m.snes->ppu->inidisp, 0x03);
  log.open();
  snes_set_hdma_beam_enabled(m.snes, 0);
  snes_sync_master_clock(m.snes, 8ull * 1364);
  EXPECT_TRUE(log.writes().empty());
  EXPECT_EQ(m.snes->ppu->inidisp, 0x03);
}

TEST(dma, save_block_round_trip) {
  Machine m;
  m.channel(6, 0xC3, 0x80, 0x123456, 0xABCD);
  dma_write(m.dma, 0x436A, 0x55);
  m.dma->dma_timer = 24;  // within what the controller holds (a load caps it)
  m.dma->dma_busy = 1;
  std::vector<uint8_t> buf(222);
  SaveLoadHandler save = state_stream_memory_save(buf.data(), buf.size());
  dma_saveload(m.dma, &save);
  EXPECT_EQ(save.position, 222u);
  EXPECT_EQ(buf[6 * 26 + 0], 0x80);  // B address at offset 0 of the channel
  EXPECT_EQ(buf[6 * 26 + 16], 3);    // mode at offset 16
  EXPECT_EQ(buf[6 * 26 + 20], 1);    // from-B at offset 20
  EXPECT_EQ(buf[210], 24);           // timer behind 2 zero bytes
  EXPECT_EQ(buf[214], 1);            // busy

  Machine other;
  SaveLoadHandler load = state_stream_memory_load(buf.data(), buf.size());
  dma_saveload(other.dma, &load);
  EXPECT_EQ(load.position, 222u);
  EXPECT_EQ(0, std::memcmp(other.dma->channel, m.dma->channel, sizeof(m.dma->channel)));
  EXPECT_EQ(other.dma->dma_timer, 24u);
  EXPECT_EQ(other.dma->dma_busy, 1);
  EXPECT_EQ(dma_read(other.dma, 0x4360), 0xC3);
}

TEST(dma, estimates_and_offmap) {
  Machine m;
  EXPECT_EQ(dma_hdmaMasterEstimate(m.dma), 0u);
  m.channel(0, 0x41, 0x0D, 0x7E2000, 0);  // mode 1 (2 bytes), indirect
  snes_writeReg(m.snes, 0x420C, 0x01);
  EXPECT_EQ(dma_hdmaMasterEstimate(m.dma), 224u * (8 + 16 + 16) + 4160);
  EXPECT_TRUE(dma_source_is_offmap(1, 0, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(1, 1, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(2, 0, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(5, 0, 0x7F, 0x1000));
}
