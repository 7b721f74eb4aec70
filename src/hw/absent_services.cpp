// Absent neighbours of the machine: no mod runtime (no RAM request, no APU
// write filter), and the execution-core state at rest.
#include "hw/neighbours.h"

int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }

uint32_t snes_frame_counter;

// The PPU/DMA trace records nothing in this program.
void ppudma_note_interrupt(uint8_t) {}

void WsShadowOnVramWrite(uint16_t, uint16_t) {}
