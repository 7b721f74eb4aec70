/*
 * Keeps one shared controller state: button masks go in, a latch freezes them, and the guest reads
 * the frozen copy bit by bit or as whole words. A strobe write or the automatic read triggers the
 * latch, which also rewinds the bit counters. While no multitap is on, each latch takes the first
 * two masks from the Snes input words; with one on either port, the masks given to joypad_set_pad
 * are used.
 */
#include "hw/joypad.h"

#include "hw/snes.h"
#include "util/state_stream.h"

namespace {

JoypadState s_joy;

bool any_multitap() { return s_joy.multitap[0] || s_joy.multitap[1]; }

// The first player a port serves (with a multitap: the first of its four).
int first_player(int port) {
  if (port == 0) return 0;
  // A tap on port 0 takes players 0 to 3, so port 1 begins at 4; otherwise port 0 has only player
  // 0 and port 1 begins at 1.
  return s_joy.multitap[0] ? 4 : 1;
}

void latch(Snes* snes) {
  if (!any_multitap() && snes) {
    s_joy.pad[0] = snes->input1_word & 0xFFF;
    s_joy.pad[1] = snes->input2_word & 0xFFF;
  }
  for (int i = 0; i < 8; i++) s_joy.latched[i] = s_joy.pad[i];
  for (uint8_t& c : s_joy.counter) c = 0;
  if (snes) {
    snes->port_latched[0] = s_joy.latched[0];
    snes->port_latched[1] = s_joy.latched[1];
  }
}

uint16_t reverse16(uint16_t w) {
  uint16_t r = 0;
  for (int i = 0; i < 16; i++)
    if (w & (1u << i)) r |= static_cast<uint16_t>(1u << (15 - i));
  return r;
}

}  // namespace

void joypad_set_pad(int player, uint16_t mask) {
  if (player >= 0 && player < 8) s_joy.pad[player] = mask & 0xFFF;
}

uint16_t joypad_get_pad(int player) { return (player >= 0 && player < 8) ? s_joy.pad[player] : 0; }

void joypad_set_connected(int player, bool on) {
  if (player >= 0 && player < 8) s_joy.connected[player] = on ? 1 : 0;
}

bool joypad_get_connected(int player) { return player >= 0 && player < 8 && s_joy.connected[player]; }

int joypad_player_count() { return 2 + (s_joy.multitap[0] ? 3 : 0) + (s_joy.multitap[1] ? 3 : 0); }

void joypad_set_multitap(int port, bool on) {
  if (port < 0 || port > 1) return;
  uint8_t v = on ? 1 : 0;
  // An unchanged setting leaves early, so players marked as disconnected stay so; a real change
  // marks the whole new player count as connected.
  if (s_joy.multitap[port] == v) return;
  s_joy.multitap[port] = v;
  for (int i = 0; i < joypad_player_count(); i++) s_joy.connected[i] = 1;
}

bool joypad_get_multitap(int port) { return port >= 0 && port <= 1 && s_joy.multitap[port]; }

void joypad_reset_state() {
  uint8_t taps[2] = {s_joy.multitap[0], s_joy.multitap[1]};
  s_joy = JoypadState{};
  s_joy.multitap[0] = taps[0];
  s_joy.multitap[1] = taps[1];
  for (int i = 0; i < joypad_player_count(); i++) s_joy.connected[i] = 1;
}

void joypad_write_strobe(Snes* snes, uint8_t value) {
  if (!snes) return;
  // Latches on each write that sets the strobe and once more on the write that drops it, so 1 then
  // 0 latches twice; 0 after 0 leaves a read in progress alone.
  if ((value & 1) || snes->strobe_latch) {
    latch(snes);
    snes->port_read_count[0] = 0;
    snes->port_read_count[1] = 0;
  }
  snes->strobe_latch = value & 1;
}

uint8_t joypad_read_port(Snes* snes, int port) {
  if (!snes || port < 0 || port > 1) return 1;
  int first = first_player(port);
  if (!s_joy.multitap[port]) {
    if (snes->strobe_latch) {
      uint16_t live = any_multitap() ? s_joy.pad[first] : (port == 0 ? snes->input1_word : snes->input2_word);
      return live & 1;
    }
    uint8_t& c = s_joy.counter[port * 2];
    // Reads 1 to 12 give the buttons, 13 to 16 give 0 because the masks have 12 bits, and later
    // ones give 1.
    uint8_t bit = c < 16 ? (s_joy.latched[first] >> c) & 1 : 1;
    // Stops at 255, since a wrap to 0 would play the buttons again.
    if (c < 255) c++;
    if (snes->port_read_count[port] < 16) snes->port_read_count[port]++;
    return bit;
  }
  if (snes->strobe_latch) return 2;
  bool pair_b = s_joy.iobit[port] == 0;
  // Each pair has its own counter, so the guest can switch the select line mid-read and resume
  // either pair where it stopped.
  uint8_t& c = s_joy.counter[port * 2 + (pair_b ? 1 : 0)];
  int p1 = first + (pair_b ? 2 : 0);
  int p2 = p1 + 1;
  uint8_t r;
  // Bit 0 carries the first player of the pair and bit 1 the second; the seventeenth read tells
  // which of them are connected.
  if (c < 16)
    r = static_cast<uint8_t>(((s_joy.latched[p1] >> c) & 1) | ((s_joy.latched[p2] >> c) & 1) << 1);
  else if (c == 16)
    r = static_cast<uint8_t>((s_joy.connected[p1] ? 1 : 0) | (s_joy.connected[p2] ? 2 : 0));
  else
    r = 3;
  if (c < 255) c++;
  return r;
}

uint8_t joypad_read_serial(Snes* snes, int port) { return joypad_read_port(snes, port) & 1; }

void joypad_write_iobit(Snes*, uint8_t value) {
  s_joy.iobit[0] = (value >> 6) & 1;
  s_joy.iobit[1] = (value >> 7) & 1;
}

uint8_t joypad_read_iobit() { return static_cast<uint8_t>(s_joy.iobit[1] << 7 | s_joy.iobit[0] << 6); }

void joypad_auto_read(Snes* snes) {
  latch(snes);
  for (int port = 0; port < 2; port++) {
    int first = first_player(port);
    if (!s_joy.multitap[port]) {
      s_joy.auto_read[port] = reverse16(s_joy.latched[first]);
      s_joy.auto_read[port + 2] = 0;
      // Counts the 16 bits as already shifted out, so a serial read that follows gets 1 rather
      // than button B.
      s_joy.counter[port * 2] = 16;
    } else {
      bool pair_b = s_joy.iobit[port] == 0;
      int p1 = first + (pair_b ? 2 : 0);
      s_joy.auto_read[port] = reverse16(s_joy.latched[p1]);
      // The pair's second player goes two words up: port 1 fills words 1 and 3, seen at $421A and
      // $421E.
      s_joy.auto_read[port + 2] = reverse16(s_joy.latched[p1 + 1]);
      s_joy.counter[port * 2 + (pair_b ? 1 : 0)] = 16;
    }
  }
  if (snes) {
    snes->port_read_count[0] = 16;
    snes->port_read_count[1] = 16;
  }
  s_joy.auto_valid = 1;
}

uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t addr) {
  if (addr < 0x4218 || addr > 0x421F) return 0;
  int n = (addr - 0x4218) >> 1;
  int byte = addr & 1;
  if (any_multitap()) {
    uint16_t w = s_joy.auto_valid ? s_joy.auto_read[n] : 0;
    return static_cast<uint8_t>(byte ? w >> 8 : w & 0xFF);
  }
  if (!snes || n >= 2) return 0;
  // Without a multitap the registers follow the live pads, not the line-225 latch.
  uint16_t live = n == 0 ? snes->input1_word : snes->input2_word;
  return joypad_auto_read_reg(live, byte);
}

uint16_t joypad_auto_read_word(uint16_t word) { return reverse16(word); }

uint8_t joypad_auto_read_reg(uint16_t word, int byte) {
  uint16_t r = reverse16(word);
  return static_cast<uint8_t>(byte ? r >> 8 : r & 0xFF);
}

void joypad_saveload(SaveLoadHandler* h) {
  if (h) h->transfer(h, &s_joy, sizeof(s_joy));
}

// Points at the live state, not a copy, so later calls change what it shows.
const void* joypad_state_blob(size_t* size) {
  if (size) *size = sizeof(s_joy);
  return &s_joy;
}
