#pragma once
// Super FX (GSU) coprocessor interface. Until the coprocessor itself lands,
// superfx.cpp provides an absent instance: create returns null and every call
// on null does nothing and reads 0.
#include <cstdint>

struct SaveLoadHandler;
struct SuperFx;

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void superfx_destroy(SuperFx* fx);
void superfx_reset(SuperFx* fx);
void superfx_sync(SuperFx* fx, uint64_t master_time);
void superfx_saveload(SuperFx* fx, SaveLoadHandler* h);
uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr);
void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value);
uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t addr, int flags);
void superfx_cpu_write_ram(SuperFx* fx, uint32_t addr, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t addr, int flags);
