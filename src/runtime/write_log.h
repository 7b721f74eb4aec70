#pragma once
// Developer write logs: a per-routine log of the writes one generated routine
// makes during a call, and an address log of every write into a window of
// addresses (with an optional halt rule). Both are off unless their switches
// name a file.
#include <cstdint>

#include "runtime/recomp.h"

// Tested by the write feed on every guest write: a scope of the per-routine
// log is open / the address log is on (1) or not yet configured (-1).
extern uint8_t g_wlog_scope_active;
extern int8_t g_wlog_addr_enabled;

void wlog_note_write_slow(uint8_t bank, uint16_t addr, uint32_t value, int width);

// Feed of cpu_write8 (width 1) and cpu_write16 (width 2), called before the
// write is performed. With both logs off this is two flag tests.
inline bool wlog_cpu_writes_wanted() { return g_wlog_scope_active | uint8_t(g_wlog_addr_enabled); }
inline void wlog_cpu_write(uint8_t bank, uint16_t addr, uint32_t value, int width) {
  if (wlog_cpu_writes_wanted()) wlog_note_write_slow(bank, addr, value, width);
}

// Per-routine log (TESSERA_WLOG, TESSERA_WLOG_MAXCALLS, TESSERA_WLOG_FUNC_PREFIX).
int wlog_scope_available();
void wlog_scope_enter(const char* routine_name);
void wlog_scope_exit();
// Called by the shadow stack: a frame was pushed at index / is about to be
// popped from index. Opens and closes the scope of a matching routine. Inline
// tests first: whether a scope may open at all (1 until the settings are read
// and while they name a file) and whether one is open.
extern uint8_t g_wlog_scope_possible;
void wlog_stack_pushed_slow(int index, const char* name);
void wlog_stack_popping_slow(int index);
inline void wlog_stack_pushed(int index, const char* name) {
  if (g_wlog_scope_possible) wlog_stack_pushed_slow(index, name);
}
inline void wlog_stack_popping(int index) {
  if (g_wlog_scope_active) wlog_stack_popping_slow(index);
}

// Address log (TESSERA_WLOG_ADDR, TESSERA_WLOG_ADDR_CAP, TESSERA_WLOG_STATE,
// TESSERA_WLOG_ADDR_HALT).
void wlog_addr_lazy();
void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint32_t value, int width, const char* note);
// The machine's WRAM write-log hook (WRAM data port and DMA writes).
void wlog_addr_note_direct(uint32_t wram_offset, uint8_t value, const char* note);

// Seams wired by the interpreter bridge: the interpreter's current PC shown as
// IPC (null reads 0), and the dump of its last steps run before a halt exit.
void wlog_set_interp_pc_source(const uint32_t* pc);
// That PC (24 bits; 0 when no source is wired).
uint32_t wlog_interp_pc();
void wlog_set_halt_dump_hook(void (*dump)());

// Tests only: close both logs and forget their settings, so the switches are
// read again on the next use.
void wlog_reset_for_tests();
