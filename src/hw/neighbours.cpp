// The hooks through which the layers above the machine take part in it. They
// stay null until those layers install them.
#include "hw/neighbours.h"

#include "hw/coproc/sa1.h"

uint32_t (*g_mod_synthetic_sram_size_hook)();
int (*g_mod_filter_apu_write_hook)(uint16_t, uint8_t);
void (*g_mod_frame_tick_hook)();
void (*g_text_xlate_vram_write_hook)(uint16_t);
bool (*g_runahead_active_hook)();
// Here rather than with the SA-1, so a test double of the SA-1 links beside it.
Sa1InstructionHook g_sa1_instruction_hook;
