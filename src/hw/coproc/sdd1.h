#pragma once
// S-DD1 coprocessor interface. Until the coprocessor itself lands, sdd1.cpp
// provides an absent instance: create returns null and every call on null
// does nothing and reads 0 / false / -1.
#include <cstdint>

struct SaveLoadHandler;
struct Sdd1;

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_sync();
void sdd1_saveload(Sdd1* sdd1, SaveLoadHandler* h);
uint8_t sdd1_read(Sdd1* sdd1, uint16_t addr);
void sdd1_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t addr, uint8_t* out);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t addr);
int32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t addr);
int32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t offset);
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source, uint32_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
