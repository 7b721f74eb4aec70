// Absent Super FX: the board is mapped, the chip is not there.
#include "hw/coproc/superfx.h"

SuperFx* superfx_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void superfx_destroy(SuperFx*) {}
void superfx_reset(SuperFx*) {}
void superfx_sync(SuperFx*, uint64_t) {}
void superfx_saveload(SuperFx*, SaveLoadHandler*) {}
uint8_t superfx_cpu_read_io(SuperFx*, uint16_t) { return 0; }
void superfx_cpu_write_io(SuperFx*, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_ram(SuperFx*, uint32_t, int) { return 0; }
void superfx_cpu_write_ram(SuperFx*, uint32_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx*, uint32_t, int) { return 0; }
