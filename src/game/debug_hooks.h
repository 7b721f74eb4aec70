#pragma once
// The game's debug hooks: places where a game may watch its own guest code.
// This game watches nothing, so they are empty; the callers still make the
// calls so that a game that needs them only has to fill them in.
#include <cstdint>

// Before every interpreted instruction (24-bit PC and the registers).
void debug_on_block_enter(uint32_t pc, uint16_t a, uint16_t x, uint16_t y);
// After every WRAM byte write (17-bit offset, byte before, byte written).
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
// After a direct WRAM word write of the memory accessors.
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);
