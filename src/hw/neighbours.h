#pragma once
// Services of neighbouring subsystems that the machine and the register
// routing call: the mod runtime's cartridge-RAM request, APU write filter and
// frame tick and its text patcher (defined by src/mods), the play services'
// run-ahead state, and the interpreter's APU-driving flag. MSU-1's register window, the widescreen
// shadow tilemap's VRAM notice and the PPU/DMA trace hooks come from their own
// modules.
#include <cstdint>

#include "diag/ppudma.h"
#include "hw/msu1.h"
#include "hw/ws_shadow.h"

uint32_t snes_mod_runtime_synthetic_sram_size_c();
int snes_mod_runtime_filter_apu_write_c(uint16_t addr, uint8_t data);
void snes_mod_runtime_frame_tick_c();
// The text patcher (src/mods/text_xlate.cpp), told of every VRAM byte the
// data port writes.
void snes_text_xlate_on_vram_write_c(uint16_t word_index);
// The play services' run-ahead: true while a run-ahead depth above 0 is set.
bool snes_runahead_active();

extern uint32_t g_interp_apu_driving;  // owned by the interpreter bridge
