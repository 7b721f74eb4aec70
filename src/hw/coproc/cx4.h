#pragma once
// CX4 coprocessor interface. Until the coprocessor itself lands, cx4.cpp
// provides an absent instance: create returns null and every call on null
// does nothing and reads 0 / false / null.
#include <cstdint>

struct SaveLoadHandler;
struct Cx4;

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
bool cx4_load_firmware(Cx4* cx4, const char* path);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
void cx4_sync(Cx4* cx4, uint64_t master_time);
void cx4_saveload(Cx4* cx4, SaveLoadHandler* h);
// addr is the 24-bit S-CPU address (bank << 16 | offset).
uint8_t cx4_read(Cx4* cx4, uint32_t addr);
void cx4_write(Cx4* cx4, uint32_t addr, uint8_t value);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint32_t addr);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t addr);
int cx4_irq_pending(Cx4* cx4);
