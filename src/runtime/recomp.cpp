/*
 * Hashes byte runs with FNV-1a and sends guest byte accesses and frame-number queries through
 * replaceable pointers, with work-RAM fallbacks for the accesses.
 */
#include "runtime/recomp.h"

#include <cstring>

uint32_t recomp_fnv1a(const uint8_t* bytes, size_t n) {
  uint32_t h = kFnv1aBasis;
  for (size_t i = 0; i < n; i++) h = recomp_fnv1a_step(h, bytes[i]);
  return h;
}

// --- Seams ---
namespace {
uint8_t wram_only_read8(CpuState* state, uint8_t bank, uint16_t addr) {
  uint8_t* wram = state->wram ? state->wram : g_ram;
  uint8_t v;
  // Bit 0 of the bank picks the 64 KiB half: $7F:1234 gives index $11234. The next test admits
  // banks $00-$3F and $80-$BF, whose first 8 KiB mirror the start of work RAM.
  if (bank == 0x7E || bank == 0x7F)
    v = wram[(uint32_t(bank & 1) << 16) | addr];
  else if (!(bank & 0x40) && addr < 0x2000)
    v = wram[addr];
  else
    return state->open_bus;
  state->open_bus = v;
  return v;
}

void wram_only_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) {
  uint8_t* wram = state->wram ? state->wram : g_ram;
  if (bank == 0x7E || bank == 0x7F)
    wram[(uint32_t(bank & 1) << 16) | addr] = value;
  else if (!(bank & 0x40) && addr < 0x2000)
    wram[addr] = value;
  // Unlike a read, a write outside work RAM still changes the open-bus byte, although nothing is
  // stored.
  state->open_bus = value;
}

RecompRead8Fn s_reader = wram_only_read8;
RecompWrite8Fn s_writer = wram_only_write8;
const int* s_frame_counter = nullptr;
}  // namespace

void recomp_set_guest_reader(RecompRead8Fn fn) { s_reader = fn ? fn : wram_only_read8; }
uint8_t recomp_guest_read8(CpuState* state, uint8_t bank, uint16_t addr) { return s_reader(state, bank, addr); }

void recomp_set_guest_writer(RecompWrite8Fn fn) { s_writer = fn ? fn : wram_only_write8; }
void recomp_guest_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) { s_writer(state, bank, addr, value); }

void recomp_set_frame_counter(const int* counter) { s_frame_counter = counter; }
int recomp_frame_number() { return s_frame_counter ? *s_frame_counter : 0; }
