// Absent sound unit: the machine runs without it. Every call
// on the (null) instance does nothing and reads 0.
#include "hw/apu.h"

Apu* apu_init() { return nullptr; }
void apu_free(Apu*) {}
void apu_reset(Apu*) {}
void apu_cycle(Apu*) {}
void apu_saveload(Apu*, SaveLoadHandler*) {}
void apu_writePortNow(Apu*, uint8_t, uint8_t) {}
bool apu_schedulePortWrite(Apu*, uint8_t, uint8_t, uint64_t) { return false; }
bool apu_runToGuestCycle(Apu*, uint64_t, uint64_t) { return false; }
