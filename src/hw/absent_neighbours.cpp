// Absent picture and sound units: the machine runs without them. Every call
// on the (null) instances does nothing and reads 0.
#include "hw/apu.h"
#include "hw/ppu.h"

Ppu* ppu_init() { return nullptr; }
void ppu_free(Ppu*) {}
void ppu_reset(Ppu*) {}
uint8_t ppu_read(Ppu*, uint8_t) { return 0; }
void ppu_write(Ppu*, uint8_t, uint8_t) {}
void ppu_saveload(Ppu*, SaveLoadHandler*) {}
void ppu_wlog_note_reg(uint16_t, uint8_t) {}
void ppu_rasterFieldBoundary() {}
void ppu_rasterRecord(uint16_t, int, uint8_t) {}
void ppu_rasterReset() {}
void WsShadowOnVramWrite(uint16_t, uint16_t) {}

Apu* apu_init() { return nullptr; }
void apu_free(Apu*) {}
void apu_reset(Apu*) {}
void apu_cycle(Apu*) {}
void apu_saveload(Apu*, SaveLoadHandler*) {}
void apu_writePortNow(Apu*, uint8_t, uint8_t) {}
bool apu_schedulePortWrite(Apu*, uint8_t, uint8_t, uint64_t) { return false; }
bool apu_runToGuestCycle(Apu*, uint64_t, uint64_t) { return false; }
