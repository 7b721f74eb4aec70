#pragma once
// Dispatch by guest PC and live M/X state into the generated program, with the
// mirror-bank retry for ROM space and the RAM-routine guards.
#include <cstdint>
#include <cstdio>

#include "runtime/recomp.h"

RecompSkip cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s_after_return, uint32_t own_pc);
RecompSkip cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s);
RecompSkip cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t call_pc);
RecompSkip cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                       void* resume_record);
RecompSkip cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_size);
int cpu_dispatch_has_entry(CpuState* state, uint32_t target);
// Whether any routine is registered at target or at the mirror the lookup
// would try, whatever the mode: without one cpu_dispatch_has_entry is 0 for
// every state.
int cpu_dispatch_has_row(uint32_t target);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target);
const char* cpu_dispatch_entry_reason(uint32_t target, int mx_index);

// Installs tables for dispatch; a null table means the built-in tables, a
// non-null table with 0 rows means nothing is translated.
void cpu_select_program(const DispatchEntry* table, uint32_t rows, const RamRoutineGuard* guards, uint32_t guard_rows);
// Every lookup misses: all guest code runs in the interpreter.
void cpu_select_interpreted_program();

int cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t rom_offset, uint32_t length);

void cpu_dispatch_found_totals(uint64_t* found, uint64_t* not_found);
int cpu_dispatch_log_count();
const void* cpu_dispatch_log_at(int index);
void CpuDispatchLogDumpJson(FILE* out);

// --- Seams ---

// The generated program's own tables (g_dispatch_table with
// g_dispatch_table_count rows, g_ram_routine_guards with
// g_ram_routine_guard_count rows), used whenever no program is selected.
// Installed once by the generated program's registration; until then the
// built-in tables are empty.
void cpu_dispatch_set_builtin_tables(const DispatchEntry* table, uint32_t rows, const RamRoutineGuard* guards,
                                     uint32_t guard_rows);

// The interpreter tier that dispatch falls back to. Absent hooks (null) mean
// no interpreter is linked: a fallback then continues as a plain return
// (S <- the given S, result 0) for the popped-return path and as a return
// past the call for the call paths (S back above the pushed bytes, result 0).
struct DispatchInterpHooks {
  RecompSkip (*dispatch_popped_return)(CpuState*, uint32_t target, uint32_t own_pc, uint16_t s);
  RecompSkip (*run_call)(CpuState*, uint32_t target, uint32_t call_pc);
  RecompSkip (*run_call_frame)(CpuState*, uint32_t target, uint32_t call_pc, uint8_t frame_size, void* resume);
};
void cpu_dispatch_set_interp_hooks(const DispatchInterpHooks* hooks);

// The cartridge's ROM mapping: host pointer of the ROM byte at bank:addr or
// null (cart_getRomPtr), and the ROM image. A null mapper means no machine:
// the mirror retry goes ahead unchecked and ROM-mapping checks fail.
using DispatchRomPtrFn = const uint8_t* (*)(uint8_t bank, uint16_t addr);
// Installing a mapper (a ROM was loaded) also runs the ROM check below.
void cpu_dispatch_set_rom_mapper(DispatchRomPtrFn fn, const uint8_t* rom, uint32_t rom_size);

// The generated program's check of its routines against the loaded ROM's
// bytes, run with the new mapper each time one is installed. It marks the
// rows it cannot vouch for with cpu_dispatch_disable_rows.
using DispatchRomCheckFn = void (*)(DispatchRomPtrFn rom_ptr);
void cpu_dispatch_set_rom_check(DispatchRomCheckFn fn);
// Row i of `table` with disabled[i] non-zero is looked up as a routine
// without any translated variant: the interpreter runs it. A null table
// disables nothing. The arrays must outlive their use.
void cpu_dispatch_disable_rows(const DispatchEntry* table, const uint8_t* disabled, uint32_t rows);

// Tests only: zero the counters and the guard-notice table, select nothing,
// disable no row.
void cpu_dispatch_reset_for_tests();
