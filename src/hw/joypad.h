#pragma once
// The two controller ports as the guest sees them: serial reads of $4016/$4017
// with their strobe, the automatic read into $4218-$421F, the WRIO select
// lines, and an optional four-pad multitap on either port.
#include <cstddef>
#include <cstdint>

struct Snes;
struct SaveLoadHandler;

// Stored raw (58 bytes) in save states; the layout is part of the format.
// Masks are 12 bits in serial order: B, Y, Select, Start, Up, Down, Left,
// Right, A, X, L, R (bit 0 = B).
struct JoypadState {
  uint16_t pad[8];
  uint8_t connected[8];
  uint8_t multitap[2];
  uint8_t iobit[2];  // WRIO bit 6 (port 0 select), bit 7 (port 1 select)
  uint16_t latched[8];
  uint8_t counter[4];  // port 0 pair A, port 0 pair B, port 1 pair A, port 1 pair B
  uint16_t auto_read[4];
  uint8_t auto_valid;
  uint8_t zero;
};
static_assert(sizeof(JoypadState) == 58, "JoypadState is a save-state block");

void joypad_set_pad(int player, uint16_t mask);
uint16_t joypad_get_pad(int player);
void joypad_set_connected(int player, bool on);
bool joypad_get_connected(int player);
void joypad_set_multitap(int port, bool on);
bool joypad_get_multitap(int port);
int joypad_player_count();
void joypad_reset_state();

void joypad_write_strobe(Snes* snes, uint8_t value);
uint8_t joypad_read_port(Snes* snes, int port);
uint8_t joypad_read_serial(Snes* snes, int port);
void joypad_write_iobit(Snes* snes, uint8_t value);
uint8_t joypad_read_iobit();
void joypad_auto_read(Snes* snes);
uint8_t joypad_auto_read_reg_addr(Snes* snes, uint16_t addr);
// Bit reversal of a 16-bit mask (B lands in bit 15), and one byte of it.
uint16_t joypad_auto_read_word(uint16_t word);
uint8_t joypad_auto_read_reg(uint16_t word, int byte);

void joypad_saveload(SaveLoadHandler* h);
const void* joypad_state_blob(size_t* size);
