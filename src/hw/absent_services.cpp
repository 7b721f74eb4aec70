// Absent neighbours of the machine: no mod runtime (no RAM request, no APU
// write filter, no frame tick, no text patcher) and no run-ahead.
#include "hw/neighbours.h"

int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }
void snes_mod_runtime_frame_tick_c() {}
void snes_text_xlate_on_vram_write_c(uint16_t) {}
bool snes_runahead_active() { return false; }
