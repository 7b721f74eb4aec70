#pragma once
// The generated program's tables and module record, and its registration
// with the execution core (run before main in every binary that plays the
// game; see src/program/register_generated.cpp).
#include "runtime/recomp.h"

extern const DispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const RamRoutineGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;
extern ProgramModule g_program_module;

// Fills g_program_module, installs the tables as the dispatcher's built-in
// ones and registers the module; the registry's result (1 accepted).
int snes_program_module_register_generated();
