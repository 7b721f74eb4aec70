#pragma once
// Self-contained 65C816 interpreter. One record per CPU; every memory access
// goes through the owner's bus callbacks, so the same core serves the main
// CPU's interpreter tier and the SA-1. An owner may also compile the
// instruction bodies over its own bus (hw/interp816_ops.h).
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;

typedef uint8_t (*Interp816Read8Fn)(void* user, uint32_t addr);
typedef void (*Interp816Write8Fn)(void* user, uint32_t addr, uint8_t value);
// Word callbacks: they get the address of the low and of the high byte
// (which need not be adjacent) and return true when they did the access;
// false hands it back to two byte accesses.
typedef bool (*Interp816Read16Fn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out);
typedef bool (*Interp816Write16Fn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t value,
                                   bool high_first);

struct Interp816 {
  void* user;
  Interp816Read8Fn read8;
  Interp816Write8Fn write8;
  Interp816Read16Fn read16;    // optional
  Interp816Write16Fn write16;  // optional
  // Register block (saved as one 28-byte run, 16-bit fields little-endian).
  uint16_t a, x, y, sp, pc, dp;
  uint8_t pb, db;
  uint8_t c, z, v, n, i, d, xf, mf, e;  // each 0 or 1; xf/mf 1 = 8-bit
  uint8_t irq_wanted, nmi_wanted;       // set by the owner, cleared when taken
  uint8_t waiting;                      // WAI
  uint8_t stopped;                      // STP; only a reset clears it
  uint8_t brk_report;                   // report executed BRKs on stderr
  // Cycles of the step in progress (the step's result).
  uint8_t cycles;
};

constexpr size_t kInterp816RegBlockSize = 28;
static_assert(offsetof(Interp816, cycles) - offsetof(Interp816, a) == kInterp816RegBlockSize,
              "register block must be 28 contiguous bytes");

// PB<<16 | address of the opcode being executed (any instance).
extern uint32_t g_interp816_cur_pc;

Interp816* interp816_init(void* user, Interp816Read8Fn read8, Interp816Write8Fn write8);
void interp816_free(Interp816* cpu);
void interp816_reset(Interp816* cpu);
void interp816_set_brk_hook_enabled(Interp816* cpu, bool on);
void interp816_saveload(Interp816* cpu, SaveLoadHandler* handler);
// One instruction or one interrupt sequence; returns its cycles (>= 1).
int interp816_runOpcode(Interp816* cpu);

// Packed status byte N V M X D I Z C, built on demand from the flag bytes.
inline uint8_t interp816_get_p(const Interp816* cpu) {
  return static_cast<uint8_t>(cpu->n << 7 | cpu->v << 6 | cpu->mf << 5 | cpu->xf << 4 | cpu->d << 3 |
                              cpu->i << 2 | cpu->z << 1 | cpu->c);
}
// Loads the flag bytes from a status byte with the width rules: emulation
// forces 8-bit widths, S into page 1 and clears the index high bytes; an
// 8-bit index width in native mode clears the index high bytes.
void interp816_set_p(Interp816* cpu, uint8_t p);

// Process-wide statistics (every instance counts into them).
uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
uint64_t interp816_page_cycles(uint32_t page);
uint64_t interp816_page_insns(uint32_t page);
uint32_t interp816_page_count();

// Print to stderr and clear: sampled PCs (TESSERA_PHASE_MS) and opcode
// timings (TESSERA_INTERP_OPCODE_HIST).
void interp816_perf_dump();
void interp816_opcode_hist_dump();

// Monotonic host clock in nanoseconds.
int64_t tessera_host_now_ns();
