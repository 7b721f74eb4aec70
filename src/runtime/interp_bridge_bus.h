#pragma once
// The interpreter bridge's read map and its plain-memory accesses: shared by
// the bus callbacks (interp_bridge_bus.cpp), the core loop (interp_bridge.cpp)
// and the instruction bodies compiled over the bridge's own bus
// (interp_bridge_step.cpp). Main thread only. Not for use outside the bridge.
#include <cstdint>

#include "hw/cart.h"
#include "hw/interp816.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge_internal.h"

// A read of a changing source (the low-RAM mirror among them): a new value
// at its address counts as progress for the quiescence check.
[[gnu::always_inline]] inline void cache_value(uint32_t addr, uint8_t value) {
  InterpBridgeDynValue& slot = s_bridge_dynamic_values[(addr ^ addr >> 8 ^ addr >> 16) & 63];
  if (!slot.valid || slot.addr != addr || slot.value != value) {
    slot.addr = addr;
    slot.value = value;
    slot.valid = 1;
    s_interp_dynamic_progress_epoch++;
  }
}

// Where fast_read finds each 8 KiB page of the bus, worked out once for a
// cartridge and work RAM (program ROM is a power of two of at least 32 KiB, so
// a page never straddles its mirroring): inside a run of the fast path the
// common reads cost one table look-up instead of the region tests. Pages the
// table does not cover take the bridge's general paths.
// Program ROM in banks $80 and up (kPageRomHigh) is the only memory whose
// speed depends on a register (FastROM).
// On the SA-1 board the program ROM follows the chip's bank registers
// (kPageSa1Rom, kPageSa1RomHigh in banks $80 and up): the pages are redone
// when the chip's cpu_rom_epoch moves (sync_sa1_rom_pages). A read there
// leaves its byte for the chip's open bus (Cart::sa1_rom_read_pending) and
// ends a stretch after its step, whose end hands the byte over and tells the
// chip the CPU's side of the ROM (cart_cpu_instruction_done), as a read
// through the cartridge would.
enum : uint8_t {
  kPageGeneral = 0,
  kPageRam = 1,
  kPageLowRam = 2,
  kPageRom = 3,
  kPageRomHigh = 4,
  kPageSa1Rom = 5,
  kPageSa1RomHigh = 6,
};
constexpr uint32_t kMapPages = 1u << 11;  // 24-bit bus / 8 KiB

struct ReadMap {
  Cart* cart;
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t type;
  uint32_t map_epoch;  // the cartridge's, when the map was made
  const Sa1* sa1;
  uint32_t sa1_epoch;  // its cpu_rom_epoch, when its pages were made
  const uint8_t* wram;
  uint8_t* base[kMapPages];  // the page's byte o & $1FFF is base[o & $1FFF]
  uint8_t kind[kMapPages];
};
extern ReadMap s_map;
extern bool s_map_live;  // set while a run of the fast path uses the map
// Redoes the SA-1 board's ROM pages after a change of the chip's bank
// registers (a write to them goes through the bus callbacks, which call it).
void sync_sa1_rom_pages();
[[gnu::always_inline]] inline void keep_sa1_rom_pages_current() {
  if (s_map.sa1 && sa1_cpu_rom_epoch(s_map.sa1) != s_map.sa1_epoch) sync_sa1_rom_pages();
}

namespace interp_bridge_core {
extern uint64_t s_stretch_horizon;  // interp_bridge_core.h
}

// What a map_read of a page of ROM in banks $80 and up or of an SA-1 ROM page
// (above) does besides the read: the bus speed.
[[gnu::always_inline]] inline uint32_t high_or_sa1_page_read(uint8_t kind, uint8_t value) {
  if (kind != kPageRomHigh) {
    interp_bridge_core::s_stretch_horizon = 0;
    s_map.cart->sa1_rom_read_byte = value;
    s_map.cart->sa1_rom_read_pending = 1;
  }
  return kind != kPageSa1Rom && g_memsel ? 6 : 8;
}

// fast_read through the map.
[[gnu::always_inline]] inline bool map_read(CpuState* cpu, uint32_t addr, uint8_t* out) {
  const uint32_t page = addr >> 13;
  const uint8_t kind = s_map.kind[page];
  if (kind == kPageGeneral) return false;
  const uint8_t v = s_map.base[page][addr & 0x1FFF];
  uint32_t speed = 8;
  if (kind >= kPageRomHigh) {
    speed = high_or_sa1_page_read(kind, v);
  } else if (kind == kPageLowRam) {
    s_interp_continuous_read_epoch++;
    cache_value(addr, v);
  }
  // Counted whether or not an instruction is in progress: outside one, the
  // count is cleared before the next instruction starts (the poll gate's
  // peek, which a run may end after, puts it back itself).
  s_interp_bus_cycles++;
  s_interp_bus_master += speed;
  s_map.cart->last_bus = addr;
  cpu->open_bus = v;
  *out = v;
  return true;
}

// Two map_reads of adjacent bytes in one page (the caller checks that).
[[gnu::always_inline]] inline bool map_read_word(CpuState* cpu, uint32_t lo, uint16_t* out) {
  const uint32_t page = lo >> 13;
  const uint8_t kind = s_map.kind[page];
  if (kind == kPageGeneral) return false;
  const uint8_t* p = s_map.base[page] + (lo & 0x1FFF);
  const uint8_t vl = p[0], vh = p[1];
  uint32_t speed = 8;
  if (kind >= kPageRomHigh) {
    speed = high_or_sa1_page_read(kind, vh);
  } else if (kind == kPageLowRam) {
    s_interp_continuous_read_epoch += 2;
    cache_value(lo, vl);
    cache_value(lo + 1, vh);
  }
  s_interp_bus_cycles += 2;
  s_interp_bus_master += 2 * speed;
  s_map.cart->last_bus = lo + 1;
  cpu->open_bus = vh;
  *out = uint16_t(vl | vh << 8);
  return true;
}

// The opcode byte at pc when it lies in work RAM (not the low-RAM mirror,
// whose reads count as progress) or plain program ROM; false otherwise.
inline bool peek_fast(CpuState* cpu, uint32_t pc, uint8_t* out) {
  uint8_t b = uint8_t(pc >> 16);
  uint16_t o = uint16_t(pc);
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom) return false;
  if ((b & 0xFE) == 0x7E) {
    if (cart->type == kCartSdd1) return false;
    *out = cpu->wram[uint32_t(b & 1) << 16 | o];
  } else if (cart->type == kCartLoRom && o >= 0x8000) {
    *out = cart->rom[(uint32_t(b & 0x7F) << 15 | (o & 0x7FFF)) & (cart->rom_size - 1)];
  } else if (cart->type == kCartHiRom && (o >= 0x8000 || (b & 0x40))) {
    *out = cart->rom[(uint32_t(b & 0x3F) << 16 | o) & (cart->rom_size - 1)];
  } else {
    return false;
  }
  return true;
}

// peek_fast through the map (not the low-RAM mirror, whose reads count).
[[gnu::always_inline]] inline bool map_peek(uint32_t pc, uint8_t* out) {
  const uint32_t page = pc >> 13;
  const uint8_t kind = s_map.kind[page];
  if (kind == kPageGeneral || kind == kPageLowRam) return false;
  *out = s_map.base[page][pc & 0x1FFF];
  return true;
}

// One interpreter step of a run that uses the map, with the instruction
// bodies compiled over the bridge's bus: plain-memory reads and work-RAM
// stores inline, everything else through the callbacks below (the same
// accesses in the same order, the same results as interp816_runOpcode over
// them). Only the core loop calls it, inside an instruction's bus timing.
int interp_bridge_step(Interp816* r);
