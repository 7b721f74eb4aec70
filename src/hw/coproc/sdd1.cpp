// Absent S-DD1: the board is mapped, the chip is not there.
#include "hw/coproc/sdd1.h"

Sdd1* sdd1_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
void sdd1_destroy(Sdd1*) {}
void sdd1_reset(Sdd1*) {}
void sdd1_sync() {}
void sdd1_saveload(Sdd1*, SaveLoadHandler*) {}
uint8_t sdd1_read(Sdd1*, uint16_t) { return 0; }
void sdd1_write(Sdd1*, uint16_t, uint8_t) {}
bool sdd1_cpu_read(Sdd1*, uint32_t, uint8_t*) { return false; }
uint8_t sdd1_mmc_read(Sdd1*, uint32_t) { return 0; }
int32_t sdd1_mmc_offset(Sdd1*, uint32_t) { return -1; }
int32_t sdd1_lorom_window_offset(Sdd1*, uint8_t, uint16_t) { return -1; }
void sdd1_dma_channel_write(Sdd1*, uint16_t, uint8_t) {}
void sdd1_dma_init(Sdd1*, int, uint32_t, uint32_t) {}
bool sdd1_dma_active(Sdd1*, int) { return false; }
uint8_t sdd1_dma_get_byte(Sdd1*, int) { return 0; }
