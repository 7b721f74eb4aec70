#pragma once
// The game's debug hooks: places where a game may watch its own guest code.
// The interpreter bridge and the machine sit below the game layer and reach
// these through hooks (g_interp_bridge_block_hook, g_wram_watch_byte_hook,
// g_wram_watch_word_hook) that a game installs once it gives them a body. This
// game watches nothing, so they are empty and not installed: an empty call on
// every WRAM write would only cost time.
#include <cstdint>

// Before every interpreted instruction (24-bit PC and the registers).
void debug_on_block_enter(uint32_t pc, uint16_t a, uint16_t x, uint16_t y);
// After every WRAM byte write (17-bit offset, byte before, byte written).
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
// After a direct WRAM word write of the memory accessors.
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);
