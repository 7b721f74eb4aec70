// Absent CX4: the board is mapped, the chip is not there.
#include "hw/coproc/cx4.h"

Cx4* cx4_create(uint8_t*, uint32_t, uint8_t*, uint32_t) { return nullptr; }
bool cx4_load_firmware(Cx4*, const char*) { return false; }
void cx4_destroy(Cx4*) {}
void cx4_reset(Cx4*) {}
void cx4_sync(Cx4*, uint64_t) {}
void cx4_saveload(Cx4*, SaveLoadHandler*) {}
uint8_t cx4_read(Cx4*, uint32_t) { return 0; }
void cx4_write(Cx4*, uint32_t, uint8_t) {}
uint8_t* cx4_ram_ptr(Cx4*, uint32_t) { return nullptr; }
bool cx4_owns_bus(Cx4*) { return false; }
uint8_t cx4_read_vector_override(Cx4*, uint16_t) { return 0; }
int cx4_irq_pending(Cx4*) { return 0; }
