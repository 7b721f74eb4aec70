// Register ports, save block, rollback residue and write log of the PPU.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/ppu.h"
#include "util/state_stream.h"

namespace {

struct PpuFixture {
  Ppu* ppu;
  PpuFixture() {
    ppu = ppu_init();
    ppu_reset(ppu);
  }
  ~PpuFixture() { ppu_free(ppu); }
  void w(uint16_t addr, uint8_t v) { ppu_write(ppu, (uint8_t)(addr & 0xFF), v); }
  uint8_t r(uint16_t addr) { return ppu_read(ppu, (uint8_t)(addr & 0xFF)); }
};

uint32_t s_beam_h = 0, s_beam_v = 0;
void beam_probe(void*, uint32_t* h, uint32_t* v) {
  *h = s_beam_h;
  *v = s_beam_v;
}

}  // namespace

TEST(ppu, init_and_reset_state) {
  Ppu* p = ppu_init();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->vram_inc, 0);  // stays 0 until the first reset
  EXPECT_EQ(p->oam_history_fresh, 1);
  EXPECT_EQ(p->oam_history_line, 0xFFFF);

  uint8_t buffer[16];
  uint32_t overlay[4];
  p->pixels = buffer;
  p->pitch = 1024;
  p->render_flags = 9;
  p->overlay_pixels[2] = overlay;
  p->overlay_stride[2] = 1024;
  p->m7hd_scale = 2;
  p->extra_space = 64;
  p->bg3_widen = 40;
  p->inidisp = 0x0F;
  p->vram[5] = 0x1234;
  p->overlay_capture[1].x1 = 10;
  p->oam_history_line = 7;
  ppu_reset(p);
  EXPECT_EQ(p->pixels, buffer);
  EXPECT_EQ(p->pitch, 1024u);
  EXPECT_EQ(p->render_flags, 9u);
  EXPECT_EQ(p->overlay_pixels[2], overlay);
  EXPECT_EQ(p->overlay_stride[2], 1024u);
  EXPECT_EQ(p->m7hd_scale, 2u);
  EXPECT_EQ(p->extra_space, 0);
  EXPECT_EQ(p->bg3_widen, 0);
  EXPECT_EQ(p->inidisp, 0);
  EXPECT_EQ(p->vram[5], 0);
  EXPECT_EQ(p->overlay_capture[1].x1, 0);
  EXPECT_EQ(p->vram_inc, 1);
  EXPECT_EQ(p->oam_history_line, 0xFFFF);
  EXPECT_EQ(p->oam_history_fresh, 1);
  ppu_free(p);
}

TEST(ppu, scroll_and_mode7_latches) {
  PpuFixture f;
  f.w(0x210D, 0x34);
  f.w(0x210D, 0x12);
  EXPECT_EQ(f.ppu->hscroll[0], 0x234);
  EXPECT_EQ(f.ppu->m7matrix[6], 0x1234);

  // Vertical offsets take the low two bits of the second byte over the
  // shared latch; horizontal ones keep the low 3 bits of the H latch.
  f.w(0x2110, 0x78);
  f.w(0x2110, 0x03);
  EXPECT_EQ(f.ppu->vscroll[1], 0x378);
  f.w(0x2111, 0xFF);
  f.w(0x2112, 0x01);          // a V write in between changes the shared latch only
  f.w(0x2111, 0x02);
  EXPECT_EQ(f.ppu->hscroll[2], ((0x0201 & 0x3F8) | (0xFF & 7)));
  EXPECT_EQ(f.ppu->vscroll[2], 0x0100 | 0xFF);

  // Mode-7 matrix words and the 13-bit centre values.
  f.w(0x211B, 0x00);
  f.w(0x211B, 0x01);
  EXPECT_EQ(f.ppu->m7matrix[0], 0x0100);
  f.w(0x211F, 0xFF);
  f.w(0x211F, 0xFF);
  EXPECT_EQ(f.ppu->m7matrix[4], 0x1FFF);
  f.w(0x210E, 0x22);  // also BG1 V offset
  EXPECT_EQ(f.ppu->m7matrix[7], (0x02 << 8) | 0xFF);
}

TEST(ppu, vram_ports_increment_and_remap) {
  PpuFixture f;
  // VMAIN bit 7: the address steps after the high byte only.
  f.w(0x2115, 0x80);
  f.w(0x2116, 0x00);
  f.w(0x2117, 0x10);
  f.w(0x2118, 0xCD);
  EXPECT_EQ(f.ppu->vram_addr, 0x1000);
  f.w(0x2119, 0xAB);
  EXPECT_EQ(f.ppu->vram_addr, 0x1001);
  EXPECT_EQ(f.ppu->vram[0x1000], 0xABCD);

  struct { uint8_t vmain; int step; } incs[] = {{0x00, 1}, {0x01, 32}, {0x02, 128}, {0x03, 128}};
  for (auto& c : incs) {
    f.w(0x2115, c.vmain);
    f.w(0x2116, 0x00);
    f.w(0x2117, 0x20);
    f.w(0x2119, 0x11);  // high byte: no step when stepping on low
    EXPECT_EQ(f.ppu->vram_addr, 0x2000);
    f.w(0x2118, 0x22);
    EXPECT_EQ(f.ppu->vram_addr, 0x2000 + c.step) << (int)c.vmain;
  }

  struct { uint16_t a; uint8_t mode; uint16_t want; } remaps[] = {
      {0x0023, 1, 0x0019}, {0x0047, 2, 0x0039}, {0x0085, 3, 0x0029}, {0x1234, 0, 0x1234}, {0xFFFF, 1, 0xFFFF}};
  for (auto& c : remaps) EXPECT_EQ(ppu_getVramRemap(c.a, c.mode), c.want);

  // A remapped write lands at the translated word; bit 15 is ignored.
  f.w(0x2115, 0x04);  // remap 1, step on low
  f.w(0x2116, 0x23);
  f.w(0x2117, 0x80);
  f.w(0x2119, 0x77);
  f.w(0x2118, 0x66);
  EXPECT_EQ(f.ppu->vram[0x0019], 0x7766);
  EXPECT_EQ(f.ppu->vram_addr, 0x8024);

  // Reads: the address write prefetches; $2139 hands out the low byte and
  // refills when stepping on low.
  f.ppu->vram[0x3000] = 0xA1B2;
  f.ppu->vram[0x3001] = 0xC3D4;
  f.w(0x2115, 0x00);
  f.w(0x2116, 0x00);
  f.w(0x2117, 0x30);
  EXPECT_EQ(f.r(0x213A), 0xA1);
  EXPECT_EQ(f.ppu->vram_addr, 0x3000);
  EXPECT_EQ(f.r(0x2139), 0xB2);
  EXPECT_EQ(f.ppu->vram_addr, 0x3001);
  // The refill reads the address before it steps, so the first word shows
  // twice (the prefetch behaviour games rely on with a dummy read).
  EXPECT_EQ(f.r(0x2139), 0xB2);
  EXPECT_EQ(f.r(0x2139), 0xD4);
  f.w(0x2115, 0x80);
  f.w(0x2116, 0x00);
  f.w(0x2117, 0x30);
  EXPECT_EQ(f.r(0x2139), 0xB2);
  EXPECT_EQ(f.r(0x213A), 0xA1);
  EXPECT_EQ(f.ppu->vram_addr, 0x3001);
  EXPECT_EQ(f.r(0x213A), 0xA1);
  EXPECT_EQ(f.r(0x213A), 0xC3);
}

TEST(ppu, cgram_port) {
  PpuFixture f;
  f.w(0x2121, 0x10);
  f.w(0x2122, 0x34);
  EXPECT_EQ(f.ppu->cgram[0x10], 0);  // waits for its high byte
  f.w(0x2122, 0xFF);
  EXPECT_EQ(f.ppu->cgram[0x10], 0xFF34);
  EXPECT_EQ(f.ppu->cgram_addr, 0x11);
  f.w(0x2121, 0x10);
  EXPECT_EQ(f.r(0x213B), 0x34);
  EXPECT_EQ(f.r(0x213B), 0x7F);
  EXPECT_EQ(f.ppu->cgram_addr, 0x11);
  // The address wraps at 256.
  f.w(0x2121, 0xFF);
  f.w(0x2122, 0x01);
  f.w(0x2122, 0x02);
  EXPECT_EQ(f.ppu->cgram[0xFF], 0x0201);
  EXPECT_EQ(f.ppu->cgram_addr, 0x00);
}

TEST(ppu, oam_port_walks_low_then_high_table) {
  PpuFixture f;
  f.w(0x2102, 0x00);
  f.w(0x2103, 0x00);
  for (int i = 0; i < 256; i++) {
    f.w(0x2104, (uint8_t)i);
    f.w(0x2104, (uint8_t)(i ^ 0xFF));
  }
  EXPECT_EQ(f.ppu->oam[0], 0xFF00);
  EXPECT_EQ(f.ppu->oam[255], 0x00FF);
  EXPECT_EQ(f.ppu->oam_in_high, 1);
  EXPECT_EQ(f.ppu->oam_addr, 0);
  // High-table bytes are stored at once, two per word, 16 words per table.
  for (int i = 0; i < 16; i++) {
    f.w(0x2104, (uint8_t)(0x40 + 2 * i));
    f.w(0x2104, (uint8_t)(0x41 + 2 * i));
  }
  for (int i = 0; i < 32; i++) EXPECT_EQ(f.ppu->high_oam[i], 0x40 + i);
  f.w(0x2104, 0x99);  // word 16 repeats the table from its start
  EXPECT_EQ(f.ppu->high_oam[0], 0x99);
  f.w(0x2104, 0x98);
  for (int i = 17; i < 256; i++) {
    f.w(0x2104, 0);
    f.w(0x2104, 0);
  }
  EXPECT_EQ(f.ppu->oam_in_high, 0);
  EXPECT_EQ(f.ppu->oam_addr, 0);
  f.w(0x2104, 0x12);
  f.w(0x2104, 0x34);
  EXPECT_EQ(f.ppu->oam[0], 0x3412);

  // $2103 bit 0 selects the high table; reads step like writes.
  f.ppu->high_oam[2] = 0x5A;
  f.ppu->high_oam[3] = 0xA5;
  f.w(0x2102, 0x01);
  f.w(0x2103, 0x01);
  EXPECT_EQ(f.r(0x2138), 0x5A);
  EXPECT_EQ(f.r(0x2138), 0xA5);
  EXPECT_EQ(f.ppu->oam_addr, 2);
  f.w(0x2103, 0x00);
  f.w(0x2102, 0x00);
  EXPECT_EQ(f.r(0x2138), 0x12);
  EXPECT_EQ(f.r(0x2138), 0x34);
  EXPECT_EQ(f.ppu->oam_addr, 1);

  // V-blank reloads the port from the written address unless forced blank.
  f.ppu->oam_addr = 0x40;
  f.ppu->oam_second = 1;
  f.w(0x2100, 0x80);
  ppu_handleVblank(f.ppu);
  EXPECT_EQ(f.ppu->oam_addr, 0x40);
  f.w(0x2100, 0x0F);
  ppu_handleVblank(f.ppu);
  EXPECT_EQ(f.ppu->oam_addr, 0x00);
  EXPECT_EQ(f.ppu->oam_second, 0);
}

TEST(ppu, status_reads_and_counter_latch) {
  PpuFixture f;
  EXPECT_EQ(f.r(0x2100), 0);   // write-only registers read 0
  EXPECT_EQ(f.r(0x2140), 0);
  f.w(0x2140, 0x55);           // beyond $2133 ignored completely
  f.w(0x2134, 0x55);

  // Signed multiply: -2 x 3 and $1234 x -128.
  f.w(0x211B, 0xFE);
  f.w(0x211B, 0xFF);
  f.w(0x211C, 0x00);
  f.w(0x211C, 0x03);
  EXPECT_EQ(f.r(0x2134), 0xFA);
  EXPECT_EQ(f.r(0x2135), 0xFF);
  EXPECT_EQ(f.r(0x2136), 0xFF);
  f.w(0x211B, 0x34);
  f.w(0x211B, 0x12);
  f.w(0x211C, 0x00);
  f.w(0x211C, 0x80);
  EXPECT_EQ(f.r(0x2134), 0x00);
  EXPECT_EQ(f.r(0x2135), 0xE6);
  EXPECT_EQ(f.r(0x2136), 0xF6);

  g_ppu_beam_probe = beam_probe;
  s_beam_h = 1000;   // master clocks: dot 250
  s_beam_v = 0x105;
  EXPECT_EQ(f.r(0x2137), 0);
  EXPECT_EQ(f.r(0x213C), 250);
  EXPECT_EQ(f.r(0x213C), 0);
  EXPECT_EQ(f.r(0x213D), 0x05);
  EXPECT_EQ(f.r(0x213C), 250);   // flip-flop came round
  f.ppu->frame_odd = 1;
  EXPECT_EQ(f.r(0x213F), 0xC3);
  EXPECT_EQ(f.r(0x213F), 0x83);  // latch flag cleared by the read
  EXPECT_EQ(f.r(0x213D), 0x05);  // both flip-flops cleared too
  EXPECT_EQ(f.r(0x213D), 0x01);
  g_ppu_beam_probe = nullptr;

  EXPECT_EQ(f.r(0x213E), 0x01);
  f.ppu->time_over = 1;
  EXPECT_EQ(f.r(0x213E), 0x81);
  f.ppu->range_over = 1;
  EXPECT_EQ(f.r(0x213E), 0xC1);

  // Colour data, one field per selected bit.
  f.w(0x2132, 0x20 | 0x1F);
  f.w(0x2132, 0x40 | 0x01);
  f.w(0x2132, 0x80 | 0x10);
  EXPECT_EQ(f.ppu->fixed_color, (0x10 << 10) | (0x01 << 5) | 0x1F);
  f.w(0x2132, 0xE0);
  EXPECT_EQ(f.ppu->fixed_color, 0);

  f.w(0x2133, 0x05);
  ppu_checkOverscan(f.ppu);
  ppu_handleVblank(f.ppu);
  EXPECT_EQ(f.ppu->frame_overscan, 1);
  EXPECT_EQ(f.ppu->frame_interlace, 1);
}

TEST(ppu, save_block_round_trip) {
  PpuFixture f;
  for (int i = 0; i < 32768; i++) f.ppu->vram[i] = (uint16_t)(i * 7 + 3);
  for (int i = 0; i < 256; i++) f.ppu->cgram[i] = (uint16_t)(i * 131);
  for (int i = 0; i < 256; i++) f.ppu->oam[i] = (uint16_t)(i * 257);
  for (int i = 0; i < 32; i++) f.ppu->high_oam[i] = (uint8_t)(i + 1);
  f.w(0x2105, 0x09);
  f.w(0x210D, 0x34);
  f.w(0x210D, 0x01);
  f.w(0x2131, 0x41);
  f.w(0x2130, 0x02);
  f.ppu->oam_addr = 0x22;  // port latches are not part of the block

  std::vector<uint8_t> buf(kPpuSaveBlockSize + 16);
  SaveLoadHandler save = state_stream_memory_save(buf.data(), buf.size());
  ppu_saveload(f.ppu, &save);
  ASSERT_EQ(save.position, 66664u);
  EXPECT_EQ(0, memcmp(buf.data(), "PPU0\x60\x04\x01\x00", 8));
  EXPECT_EQ(buf[8 + 5 - 1], 0x09);            // bgmode is byte 4 of the register block
  EXPECT_EQ(buf[8 + 62], 0x41);               // cgadsub, then cgwsel
  EXPECT_EQ(buf[8 + 63], 0x02);
  EXPECT_EQ(buf[8 + 64], (uint8_t)f.ppu->cgram[0]);
  EXPECT_EQ(buf[8 + 64 + 1056], (uint8_t)f.ppu->vram[0]);

  SaveLoadHandler measure = state_stream_measure();
  ppu_saveload(f.ppu, &measure);
  EXPECT_EQ(measure.position, 66664u);

  PpuFixture g;
  SaveLoadHandler load = state_stream_memory_load(buf.data(), save.position);
  ppu_saveload(g.ppu, &load);
  EXPECT_FALSE(load.failed);
  EXPECT_EQ(0, memcmp(&g.ppu->inidisp, &f.ppu->inidisp, 64));
  EXPECT_EQ(0, memcmp(g.ppu->vram, f.ppu->vram, sizeof g.ppu->vram));
  EXPECT_EQ(0, memcmp(g.ppu->cgram, f.ppu->cgram, sizeof g.ppu->cgram));
  EXPECT_EQ(0, memcmp(g.ppu->oam, f.ppu->oam, sizeof g.ppu->oam));
  EXPECT_EQ(0, memcmp(g.ppu->high_oam, f.ppu->high_oam, sizeof g.ppu->high_oam));
  EXPECT_EQ(g.ppu->hscroll[0], 0x134);
  EXPECT_EQ(g.ppu->oam_addr, 0);

  // A short stream is flagged by the handler.
  PpuFixture h;
  SaveLoadHandler shortload = state_stream_memory_load(buf.data(), 1000);
  ppu_saveload(h.ppu, &shortload);
  EXPECT_TRUE(shortload.failed);
}

TEST(ppu, rollback_residue) {
  PpuFixture f;
  f.ppu->oam_addr = 0x33;
  f.ppu->oam_in_high = 1;
  f.ppu->oam_second = 1;
  f.ppu->oam_buffer = 0x44;
  f.ppu->oam_history_line = 100;
  for (int i = 0; i < 128; i++) {
    f.ppu->oam_history_x[i] = (int16_t)(i - 64);
    f.ppu->oam_history_key[i] = 0x01000000u | (uint32_t)i;
    f.ppu->oam_history_hold[i] = (uint8_t)(i & 3);
  }
  f.ppu->oam_history_seen[3] = 0x81;
  PpuRbResidue res;
  ppu_rb_residue_get(f.ppu, &res);
  EXPECT_EQ(res.oam_addr, 0x33);
  EXPECT_EQ(res.oam_history_line, 100);

  PpuFixture g;
  res.oam_in_high = 7;   // any non-zero byte is stored as 1
  res.oam_second = 2;
  ppu_rb_residue_set(g.ppu, &res);
  EXPECT_EQ(g.ppu->oam_addr, 0x33);
  EXPECT_EQ(g.ppu->oam_in_high, 1);
  EXPECT_EQ(g.ppu->oam_second, 1);
  EXPECT_EQ(g.ppu->oam_buffer, 0x44);
  EXPECT_EQ(0, memcmp(g.ppu->oam_history_x, f.ppu->oam_history_x, 256));
  EXPECT_EQ(0, memcmp(g.ppu->oam_history_key, f.ppu->oam_history_key, 512));
  EXPECT_EQ(g.ppu->oam_history_seen[3], 0x81);
  EXPECT_EQ(0, memcmp(g.ppu->oam_history_hold, f.ppu->oam_history_hold, 128));

  ppu_rb_residue_get(nullptr, &res);
  ppu_rb_residue_set(g.ppu, nullptr);
  ppu_rb_residue_set(nullptr, &res);

  PpuResetWidescreenOamHistory(g.ppu);
  EXPECT_EQ(g.ppu->oam_history_line, 0xFFFF);
  EXPECT_EQ(g.ppu->oam_history_x[5], 0);
  EXPECT_EQ(g.ppu->oam_history_seen[3], 0);
  PpuResetWidescreenOamHistory(nullptr);
}

namespace {
std::vector<std::pair<uint16_t, uint8_t>> s_vram_log;
void vram_log(uint16_t a, uint8_t v) { s_vram_log.emplace_back(a, v); }
}  // namespace

TEST(ppu, register_write_log) {
  PpuFixture f;
  snes_frame_counter = 1000;
  ppu_wlog_mark_line(230);           // V-blank tail of frame 1000: stamp 231
  f.w(0x2100, 0x80);
  ppu_wlog_note_reg(0x420C, 0x03);
  snes_frame_counter = 1001;
  ppu_wlog_mark_line(9);             // stamp 10
  g_ppu_wlog_src = 2;
  f.w(0x2105, 0x01);
  g_ppu_wlog_src = 0;
  f.w(0x2118, 0x01);                 // data ports are not logged
  f.w(0x2122, 0x01);
  snes_frame_counter = 1002;         // no line drawn yet this frame: stamp 0
  f.w(0x2106, 0x00);

  uint32_t frame;
  uint16_t line;
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(frame, 1002u);
  EXPECT_EQ(line, 0);

  PpuWlogEntry items[16];
  int evicted = -1;
  int n = ppu_wlog_collect(1001, items, 16, &evicted);
  EXPECT_EQ(evicted, 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(items[0].addr, 0x2100);
  EXPECT_EQ(items[0].frame, 1001u);
  EXPECT_EQ(items[0].line, 0xFFFF);
  EXPECT_EQ(items[1].addr, 0x420C);
  EXPECT_EQ(items[1].value, 0x03);
  EXPECT_EQ(items[2].addr, 0x2105);
  EXPECT_EQ(items[2].line, 10);
  EXPECT_EQ(items[2].source, 2);
  EXPECT_EQ(ppu_wlog_collect(1001, items, 2, nullptr), 2);
  EXPECT_EQ(ppu_wlog_collect(1001, items, 0, nullptr), 0);

  // The VRAM hook sees byte addresses.
  ppu_set_vram_write_log_hook(vram_log);
  f.w(0x2115, 0x80);
  f.w(0x2116, 0x10);
  f.w(0x2117, 0x00);
  f.w(0x2118, 0xAA);
  f.w(0x2119, 0xBB);
  ppu_set_vram_write_log_hook(nullptr);
  ASSERT_EQ(s_vram_log.size(), 2u);
  EXPECT_EQ(s_vram_log[0], std::make_pair((uint16_t)0x20, (uint8_t)0xAA));
  EXPECT_EQ(s_vram_log[1], std::make_pair((uint16_t)0x21, (uint8_t)0xBB));
}
