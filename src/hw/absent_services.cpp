// Absent neighbours of the machine: no text patcher and no run-ahead yet.
#include "hw/neighbours.h"

void snes_text_xlate_on_vram_write_c(uint16_t) {}
bool snes_runahead_active() { return false; }
