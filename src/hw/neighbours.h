#pragma once
// placeholder until the real modules land
//
// Services of neighbouring subsystems that the machine and the register
// routing call: the mod runtime's cartridge-RAM request and APU write filter,
// two pieces of execution-core state (the guest frame number and the
// interpreter's APU-driving flag) and the widescreen shadow tilemap's VRAM
// notice. MSU-1's register window comes from its own module.
// absent_services.cpp gives them absent values.
#include <cstdint>

#include "hw/msu1.h"

int snes_mod_runtime_synthetic_sram_size_c();
int snes_mod_runtime_filter_apu_write_c(uint16_t addr, uint8_t data);

extern uint32_t snes_frame_counter;
extern uint32_t g_interp_apu_driving;  // owned by the interpreter bridge

// PPU/DMA trace: told of every interrupt run with the machine's in-NMI byte.
void ppudma_note_interrupt(uint8_t in_nmi);

// Widescreen shadow tilemap: told of every VRAM word written.
void WsShadowOnVramWrite(uint16_t word_addr, uint16_t entry);
