#pragma once
// Services of neighbouring subsystems that the machine and the register
// routing call: the mod runtime's cartridge-RAM request, APU write filter and
// frame tick and its text patcher, the play services' run-ahead state, and
// the interpreter's APU-driving flag. Those layers sit above the machine, so
// they install hooks here (defined in neighbours.cpp). MSU-1's register window, the widescreen shadow tilemap's VRAM notice and the
// PPU/DMA trace hooks come from their own modules.
#include <cstdint>

#include "hw/msu1.h"
#include "hw/ppudma.h"
#include "hw/ws_shadow.h"

// The mod runtime's cartridge-RAM request (0: none), APU write filter
// (nonzero: the write is swallowed) and frame tick. The mod runtime installs
// them when it is part of the program; null: no mod runtime, so no request, no
// filter and nothing to tick.
extern uint32_t (*g_mod_synthetic_sram_size_hook)();
extern int (*g_mod_filter_apu_write_hook)(uint16_t addr, uint8_t data);
extern void (*g_mod_frame_tick_hook)();
// The text patcher (src/mods/text_xlate.cpp), told of every VRAM byte the
// data port writes. Installed by the patcher; null: no patcher.
extern void (*g_text_xlate_vram_write_hook)(uint16_t word_index);
// The play services' run-ahead: true while a run-ahead depth above 0 is set.
// Installed by the play services; null: no run-ahead.
extern bool (*g_runahead_active_hook)();

extern uint32_t g_interp_apu_driving;  // set by the interpreter bridge (defined with the APU time line)
