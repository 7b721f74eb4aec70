#pragma once
// DSP-1 coprocessor interface. Until the coprocessor itself lands, dsp1.cpp
// provides an absent instance: create returns null and every call on null
// does nothing and reads 0.
#include <cstdint>

struct SaveLoadHandler;
struct Dsp1;

Dsp1* dsp1_create();
bool dsp1_load_firmware(Dsp1* dsp, const char* path);
void dsp1_destroy(Dsp1* dsp);
void dsp1_reset(Dsp1* dsp);
void dsp1_sync(Dsp1* dsp, uint64_t master_time);
void dsp1_saveload(Dsp1* dsp, SaveLoadHandler* h);
// port 0 is the data register, 1 the status register.
uint8_t dsp1_read(Dsp1* dsp, int port);
void dsp1_write(Dsp1* dsp, int port, uint8_t value);
