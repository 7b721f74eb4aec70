#pragma once
// SA-1 coprocessor interface. Until the coprocessor itself lands, sa1.cpp
// provides an absent instance: create returns null and every call on null
// does nothing and reads 0 / null.
#include <cstdint>

struct SaveLoadHandler;
struct Sa1;

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_sync(Sa1* sa1, uint64_t master_time);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t addr);
void sa1_saveload(Sa1* sa1, SaveLoadHandler* h);
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t offset, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t offset);
int sa1_cpu_irq_pending(Sa1* sa1);
