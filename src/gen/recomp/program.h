#pragma once
// The generated program's tables and module record, and its registration
// with the execution core (run before main in every binary that plays the
// game; see src/program/register_generated.cpp).
#include "runtime/dispatch.h"
#include "runtime/recomp.h"

extern const DispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const RamRoutineGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;
extern ProgramModule g_program_module;

// Fills g_program_module, installs the tables as the dispatcher's built-in
// ones with the ROM check below, and registers the module; the registry's
// result (1 accepted).
int snes_program_module_register_generated();

// ---- ROM-byte check ----------------------------------------------------------
// Each translation is only as good as the guest code it was made from. Row i
// of g_dispatch_row_guards belongs to row i of g_dispatch_table and lists the
// guest bytes its routine was translated from (inclusive 24-bit ranges, read
// through the cartridge mapping), their FNV-1a 32, and the rows it calls
// directly (JSR, JSL, tail jump, table call) without asking the dispatcher.
constexpr int kRowGuardSpans = 6;
constexpr int kRowGuardCallees = 13;
struct GuestSpan {
  uint32_t first, last;  // {0, 0} ends the list
};
struct DispatchRowGuard {
  uint32_t pc;
  const char* label;
  uint32_t fnv1a;
  GuestSpan spans[kRowGuardSpans];
  uint32_t callees[kRowGuardCallees];  // PCs of rows; 0 ends the list
};
extern const DispatchRowGuard g_dispatch_row_guards[];
extern const uint32_t g_dispatch_row_guard_count;

// FNV-1a 32 of a row's spans as the mapping shows them; false when a byte
// of them is not mapped.
bool snes_program_row_digest(const DispatchRowGuard& row, DispatchRomPtrFn rom_ptr, uint32_t* digest);

// The check itself (installed with cpu_dispatch_set_rom_check): a row whose
// bytes differ or are not mapped is disabled, then every row that calls a
// disabled row directly, since such a call would bypass the dispatcher. One
// notice per disabled routine. With no mapper every row is disabled.
void snes_program_check_rom(DispatchRomPtrFn rom_ptr);
// Whether every row's bytes are mapped and equal to those it was made from:
// the check above would leave every routine native. Changes nothing.
bool snes_program_rom_holds_routines(DispatchRomPtrFn rom_ptr);
// Whether the last check disabled row i of g_dispatch_table.
bool snes_program_row_disabled(uint32_t row);
// Tests only: the notices count from the start again.
void snes_program_check_reset_for_tests();
