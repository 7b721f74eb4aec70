// Absent neighbours of the machine: no mod runtime (no RAM request, no APU
// write filter, no frame tick), and the execution-core state at rest.
#include "hw/neighbours.h"

int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }
void snes_mod_runtime_frame_tick_c() {}

uint32_t g_interp_apu_driving;
