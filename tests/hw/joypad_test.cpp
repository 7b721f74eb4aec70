// Controller ports: serial reads, strobe, auto-read at line 225, the live
// $4218 registers and the multitap pairs.
#include <gtest/gtest.h>

#include "hw/joypad.h"
#include "hw/snes.h"
#include "runtime/cpu.h"

namespace {

struct Machine {
  Machine() {
    snes = snes_init(g_ram);
    g_snes = snes;
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    snes_reset(snes, 1);
  }
  ~Machine() {
    joypad_set_multitap(0, false);
    joypad_set_multitap(1, false);
    snes_free(snes);
  }
  void strobe() {
    snes_writeReg(snes, 0x4016, 1);
    snes_writeReg(snes, 0x4016, 0);
  }
  Snes* snes;
};

constexpr uint16_t kB = 1 << 0, kY = 1 << 1, kStart = 1 << 3, kUp = 1 << 4, kA = 1 << 8, kR = 1 << 11;

}  // namespace

TEST(joypad, serial_read_of_a_plain_port) {
  Machine m;
  m.snes->input1_word = kB | kStart | kA | kR;
  m.snes->input2_word = kY;
  m.strobe();
  std::vector<int> bits;
  for (int i = 0; i < 17; i++) bits.push_back(snes_readReg(m.snes, 0x4016));
  // B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R, four zeros, then 1s.
  EXPECT_EQ(bits, (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(m.snes->port_read_count[0], 16);
  EXPECT_EQ(snes_readReg(m.snes, 0x4017), 0);
  EXPECT_EQ(snes_readReg(m.snes, 0x4017), 1);
  // While the strobe is high the port shows the live B button and stays put.
  snes_writeReg(m.snes, 0x4016, 1);
  m.snes->input1_word = 0;
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 0);
  m.snes->input1_word = kB;
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  // The write that ends the strobe latches again.
  m.snes->input1_word = kY;
  snes_writeReg(m.snes, 0x4016, 0);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 0);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  EXPECT_EQ(m.snes->port_latched[0], kY);
}

TEST(joypad, auto_read_at_line_225) {
  Machine m;
  snes_writeReg(m.snes, 0x4200, 0x01);
  m.snes->input1_word = kB | kUp;
  m.snes->input2_word = kA;
  snes_sync_master_clock(m.snes, 225ull * 1364 + 10);
  EXPECT_EQ(m.snes->auto_joy_timer, 4224 - 10);
  EXPECT_EQ(snes_readReg(m.snes, 0x4212) & 1, 1);
  // B in bit 15, Up in bit 11; A in bit 7 of port 2.
  EXPECT_EQ(snes_readReg(m.snes, 0x4218), 0x00);
  EXPECT_EQ(snes_readReg(m.snes, 0x4219), 0x88);
  EXPECT_EQ(snes_readReg(m.snes, 0x421A), 0x80);
  EXPECT_EQ(snes_readReg(m.snes, 0x421B), 0x00);
  EXPECT_EQ(snes_readReg(m.snes, 0x421C), 0x00);
  // Serial reads after an auto-read give 1s.
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  EXPECT_EQ(m.snes->port_read_count[0], 16);
  // Without a multitap $4218 follows the live pad word.
  m.snes->input1_word = kR;
  EXPECT_EQ(snes_readReg(m.snes, 0x4218), 0x10);
  EXPECT_EQ(snes_readReg(m.snes, 0x4219), 0x00);
  snes_sync_master_clock(m.snes, 226ull * 1364 + 10);
  EXPECT_EQ(m.snes->auto_joy_timer, 4224 - 10 - 64 - 1364);  // the $4212 nudge counted too
  snes_sync_master_clock(m.snes, 229ull * 1364);
  EXPECT_EQ(snes_readReg(m.snes, 0x4212) & 1, 0);
}

TEST(joypad, multitap_pairs) {
  Machine m;
  joypad_set_multitap(0, true);
  EXPECT_EQ(joypad_player_count(), 5);
  for (int p = 0; p < 5; p++) EXPECT_TRUE(joypad_get_connected(p)) << p;
  EXPECT_FALSE(joypad_get_connected(5));
  joypad_set_pad(0, kB);
  joypad_set_pad(1, kY);
  joypad_set_pad(2, kB | kY);
  joypad_set_pad(3, 0);
  joypad_set_pad(4, kA);
  joypad_set_connected(3, false);
  snes_writeReg(m.snes, 0x4201, 0x40);  // port 0 select line 1: pair A (players 0, 1)
  snes_writeReg(m.snes, 0x4016, 1);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 2);  // strobe high: data line 2 up
  snes_writeReg(m.snes, 0x4016, 0);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);  // B of player 0, B of player 1
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 2);  // Y
  for (int i = 2; i < 16; i++) snes_readReg(m.snes, 0x4016);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 3);  // 17th read: both connected
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 3);
  snes_writeReg(m.snes, 0x4201, 0x00);  // pair B (players 2, 3)
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);
  for (int i = 2; i < 16; i++) snes_readReg(m.snes, 0x4016);
  EXPECT_EQ(snes_readReg(m.snes, 0x4016), 1);  // player 3 unplugged
  // Port 1 without its own tap serves player 4.
  EXPECT_EQ(snes_readReg(m.snes, 0x4017), 0);
  for (int i = 1; i < 8; i++) snes_readReg(m.snes, 0x4017);
  EXPECT_EQ(snes_readReg(m.snes, 0x4017), 1);  // A of player 4

  // Auto-read takes the pair WRIO selects; $4218 shows the latched result.
  snes_writeReg(m.snes, 0x4201, 0x40);
  joypad_auto_read(m.snes);
  EXPECT_EQ(snes_readReg(m.snes, 0x4219), 0x80);  // JOY1 = player 0
  EXPECT_EQ(snes_readReg(m.snes, 0x421D), 0x40);  // JOY3 = player 1 (Y)
  EXPECT_EQ(snes_readReg(m.snes, 0x421A), 0x80);  // JOY2 = player 4 (A)
  joypad_set_pad(0, 0);
  EXPECT_EQ(snes_readReg(m.snes, 0x4219), 0x80);  // not live with a multitap
}

TEST(joypad, players_out_of_range_and_reset) {
  Machine m;
  joypad_set_pad(8, 0xFFF);
  EXPECT_EQ(joypad_get_pad(8), 0);
  joypad_set_pad(7, 0xFFFF);
  EXPECT_EQ(joypad_get_pad(7), 0xFFF);
  EXPECT_EQ(joypad_read_port(m.snes, 2), 1);
  EXPECT_EQ(joypad_read_port(nullptr, 0), 1);
  joypad_set_multitap(1, true);
  joypad_set_multitap(0, true);
  EXPECT_EQ(joypad_player_count(), 8);
  joypad_reset_state();
  EXPECT_TRUE(joypad_get_multitap(0));
  EXPECT_TRUE(joypad_get_connected(7));
  EXPECT_EQ(joypad_get_pad(7), 0);
  EXPECT_EQ(joypad_auto_read_word(0x0001), 0x8000);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 1), 0x80);
  EXPECT_EQ(SwapInputBits(0x8001), 0x8001);
}
