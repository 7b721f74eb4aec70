// Absent neighbour of the machine: no text patcher yet.
#include "hw/neighbours.h"

void snes_text_xlate_on_vram_write_c(uint16_t) {}
