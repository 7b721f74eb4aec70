#pragma once
// The interpreter's instruction bodies over the bridge's bus. A run of the
// fast path spends most of its time in guest reads of program ROM and work
// RAM and in stores to work RAM; over this bus those take the read map inline
// instead of a callback per access, doing what the callbacks would. The
// handler rows of the four width modes are made in four source files
// (interp_bridge_step*.cpp) so they compile side by side. Not for use outside
// the bridge.
#include "hw/interp816_ops.h"
#include "hw/snes.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/write_log.h"

namespace interp_bridge_bus {

inline CpuState* owner(const Interp816* s) { return static_cast<CpuState*>(s->user); }

// A byte store the bridge makes itself: work RAM or the low-RAM mirror with
// nothing watching work RAM (the memory accessors' store hooks run only
// behind the callback).
inline bool plain_store(uint32_t addr) {
  const uint8_t kind = s_map.kind[addr >> 13];
  return (kind == kPageRam || kind == kPageLowRam) && !g_stage_window_store_hook && !g_wram_watch_byte_hook;
}

// bridge_bus_write's work-RAM store with cpu_write8's part inline: the bus
// time (an instruction is always in progress here), the write epoch, the
// write log, the last bus address, the byte and the open bus.
[[gnu::always_inline]] inline void store(CpuState* cpu, uint32_t addr, uint8_t value) {
  s_interp_bus_cycles++;
  s_interp_bus_master += 8;
  g_interp_bridge_write_epoch++;
  wlog_cpu_write(uint8_t(addr >> 16), uint16_t(addr), value, 1);
  s_map.cart->last_bus = addr;
  s_map.base[addr >> 13][addr & 0x1FFF] = value;
  cpu->open_bus = value;
}

// Two such stores into one page, `first` then `second`: the same bus time,
// write epoch, last bus address, bytes and open bus as two store() calls,
// made at once unless the write log wants to see each byte.
[[gnu::always_inline]] inline void store_two(CpuState* cpu, uint32_t first, uint32_t second, uint8_t first_value,
                                             uint8_t second_value) {
  if (wlog_cpu_writes_wanted()) {
    store(cpu, first, first_value);
    store(cpu, second, second_value);
    return;
  }
  s_interp_bus_cycles += 2;
  s_interp_bus_master += 16;
  g_interp_bridge_write_epoch += 2;
  s_map.cart->last_bus = second;
  uint8_t* page = s_map.base[first >> 13];
  page[first & 0x1FFF] = first_value;
  page[second & 0x1FFF] = second_value;
  cpu->open_bus = second_value;
}

// The accesses the inline paths below leave: the word callbacks where they
// may take the word, else byte by byte. Out of line, so that each instruction
// body holds only the plain-memory paths.
uint16_t read_word_rest(Interp816* s, uint32_t lo, uint32_t hi, bool word_callback);
void write_word_rest(Interp816* s, uint32_t lo, uint32_t hi, uint16_t value, bool high_first, bool word_callback);

// Both bytes of a word on one page the inline paths serve.
inline bool one_page(uint32_t first, uint32_t second) { return second == first + 1 && (first & 0x1FFF) != 0x1FFF; }

// The word accesses always report done: where the inline path does not
// apply, the rest above makes the accesses the instruction body would have
// made after a declined word.
struct BridgeBus {
  static constexpr bool kPairs = true;
  static I816_INLINE uint8_t read8(Interp816* s, uint32_t addr) {
    uint8_t v;
    if (map_read(owner(s), addr, &v)) return v;
    return bridge_bus_read(s->user, addr);
  }
  static I816_INLINE void write8(Interp816* s, uint32_t addr, uint8_t value) {
    if (plain_store(addr)) return store(owner(s), addr, value);
    bridge_bus_write(s->user, addr, value);
  }
  // The word callback reads a word of a plain page only when both bytes lie
  // in it, and declines it otherwise.
  static I816_INLINE bool read16(Interp816* s, uint32_t lo, uint32_t hi, uint16_t* out) {
    if (!one_page(lo, hi) || !map_read_word(owner(s), lo, out)) *out = read_word_rest(s, lo, hi, true);
    return true;
  }
  // The word callback stores a word of work RAM in one page, low byte first;
  // a read-modify-write store (high byte first) it declines, and the two byte
  // stores on one page are the same two inline stores.
  static I816_INLINE bool write16(Interp816* s, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    if (one_page(lo, hi) && plain_store(lo)) {
      if (high_first)
        store_two(owner(s), hi, lo, uint8_t(value >> 8), uint8_t(value));
      else
        store_two(owner(s), lo, hi, uint8_t(value), uint8_t(value >> 8));
    } else {
      write_word_rest(s, lo, hi, value, high_first, true);
    }
    return true;
  }
  // Both bytes in one plain page: what two byte accesses would do, with one
  // look-up.
  static I816_INLINE bool read_pair(Interp816* s, uint32_t first, uint32_t second, uint16_t* out) {
    if (!one_page(first, second) || !map_read_word(owner(s), first, out))
      *out = read_word_rest(s, first, second, false);
    return true;
  }
  static I816_INLINE bool write_pair(Interp816* s, uint32_t first, uint32_t second, uint8_t first_value,
                                     uint8_t second_value) {
    if (!((first ^ second) >> 13) && plain_store(first)) {
      store_two(owner(s), first, second, first_value, second_value);
    } else {
      write8(s, first, first_value);
      write8(s, second, second_value);
    }
    return true;
  }
};

// The handler rows, by width mode (8-bit A | 8-bit index << 1).
extern const interp816_detail::HandlerRow kRow16;
extern const interp816_detail::HandlerRow kRowM8;
extern const interp816_detail::HandlerRow kRowX8;
extern const interp816_detail::HandlerRow kRowM8X8;
extern const interp816_detail::HandlerRow* const kRows[4];

}  // namespace interp_bridge_bus
