#pragma once
// Records shared by the generated program and the execution core: the result
// of every generated routine, a dispatch-table row, a RAM-routine guard and a
// program module. Also the few services of neighbours that the bookkeeping
// modules reach through narrow seams until those neighbours are linked in.
#include <cstddef>
#include <cstdint>

#include "runtime/cpu.h"

// Result of every generated routine and every interpreter-tier call made from
// generated code: 0 continue after the call; k >= 1 the caller pops its own
// frame and returns k - 1; RECOMP_UNWIND while an unwind towards the
// interpreter owner is under way (it only counts down, never reaching 0
// within the 64-deep shadow stack).
using RecompSkip = uint32_t;
constexpr RecompSkip RECOMP_UNWIND = 0x40000000u;

using RecompEntryFn = RecompSkip (*)(CpuState*);

// One row of a dispatch table; rows sorted by pc ascending, no pc repeated.
// entries[(M << 1) | X]: M0X0, M0X1, M1X0, M1X1; null where no variant exists.
struct DispatchEntry {
  uint32_t pc;
  RecompEntryFn entries[4];
  uint8_t inline_arg_bytes;
};

// A routine translated from code that lives in work RAM: only entered while
// the live bytes still hash to what they were translated from.
struct RamRoutineGuard {
  uint32_t pc;      // $7E0000-$7FFFFF
  uint32_t length;  // bytes hashed
  uint32_t fnv1a;   // FNV-1a 32 of those bytes
};

// A registered generated program. Owned by the program that defines it
// (static storage); the registry keeps only the pointer.
struct ProgramModule {
  const char* id;     // registry key, never empty
  const char* label;  // second text; nothing reads it
  const DispatchEntry* dispatch_table;
  uint32_t dispatch_count;
  const RamRoutineGuard* ram_guards;
  uint32_t ram_guard_count;
  uint32_t expected_rom_size;  // 0 = any size
  uint8_t rom_sha256[32];
  const char* program_digest;  // 64 lower-case hex digits
  const char* build_digest;    // 64 lower-case hex digits
};

// FNV-1a 32 (offset basis $811C9DC5, prime 16777619).
constexpr uint32_t kFnv1aBasis = 0x811C9DC5u;
inline uint32_t recomp_fnv1a_step(uint32_t h, uint8_t byte) { return (h ^ byte) * 16777619u; }
uint32_t recomp_fnv1a(const uint8_t* bytes, size_t n);


// --- Seams to neighbours (wired by the machine set-up) ---

// Guest byte read used for bookkeeping reads (RAM guards, coverage snapshots,
// write-log register dumps). Defaults to a work-RAM-only reader (banks $7E/$7F
// and the low mirror; anything else gives the open-bus byte); the machine
// set-up installs the full memory map (cpu_read8). Null restores the default.
using RecompRead8Fn = uint8_t (*)(CpuState*, uint8_t bank, uint16_t addr);
void recomp_set_guest_reader(RecompRead8Fn fn);
uint8_t recomp_guest_read8(CpuState* state, uint8_t bank, uint16_t addr);

// Guest byte write used where bookkeeping pushes onto the guest stack (the
// JSR-style dispatch call). Defaults to the same work-RAM-only map; the
// machine set-up installs cpu_write8. Null restores the default.
using RecompWrite8Fn = void (*)(CpuState*, uint8_t bank, uint16_t addr, uint8_t value);
void recomp_set_guest_writer(RecompWrite8Fn fn);
void recomp_guest_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value);

// The frame counter of the per-frame loop, read for diagnostics (abandon log,
// coverage frames, write-log lines). Null (the default) reads as frame 0.
void recomp_set_frame_counter(const int* counter);
int recomp_frame_number();
