// Absent DSP-1: the board is mapped, the chip is not there.
#include "hw/coproc/dsp1.h"

Dsp1* dsp1_create() { return nullptr; }
bool dsp1_load_firmware(Dsp1*, const char*) { return false; }
void dsp1_destroy(Dsp1*) {}
void dsp1_reset(Dsp1*) {}
void dsp1_sync(Dsp1*, uint64_t) {}
void dsp1_saveload(Dsp1*, SaveLoadHandler*) {}
uint8_t dsp1_read(Dsp1*, int) { return 0; }
void dsp1_write(Dsp1*, int, uint8_t) {}
