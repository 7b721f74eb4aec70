#pragma once
// Registry of generated program modules. Modules register from start-up
// constructors, before main; the registry keeps pointers, never copies.
#include <cstddef>
#include <cstdint>

#include "runtime/recomp.h"

constexpr uint32_t kProgramModuleMax = 16;

int snes_program_module_register(const ProgramModule* module);
const ProgramModule* snes_program_module_find(const char* id);
uint32_t snes_program_module_count();
const ProgramModule* snes_program_module_at(uint32_t index);
int snes_program_module_rom_matches(const ProgramModule* module, const uint8_t* image, size_t size);
void snes_program_module_select(const ProgramModule* module);
const ProgramModule* snes_program_module_active();

// Tests only: empty the registry and clear the selection.
void snes_program_module_reset_for_tests();
