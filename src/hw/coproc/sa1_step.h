#pragma once
// The SA-1's instruction bodies over its own bus: reads of the plain pages of
// its read map (ROM and BW-RAM) and of I-RAM, and stores to I-RAM, inline;
// everything else through sa1_bus_read / sa1_bus_write, the core's callbacks,
// which do the same for every address. The handler rows of the four width
// modes are made in four source files (sa1_step*.cpp) so they compile side by
// side. Not for use outside the SA-1.
#include "hw/coproc/sa1.h"
#include "hw/interp816_ops.h"

namespace sa1_step {

inline Sa1* chip(const Interp816* c) { return static_cast<Sa1*>(c->user); }

// I-RAM as the SA-1 reaches it: $0000-$07FF and $3000-$37FF of banks
// $00-$3F/$80-$BF.
inline bool iram_address(uint32_t addr) {
  const uint32_t a = addr & 0x40F800;
  return a == 0 || a == 0x3000;
}

struct Sa1Bus {
  static constexpr bool kPairs = false;
  static I816_INLINE uint8_t read8(Interp816* c, uint32_t addr) {
    Sa1* s = chip(c);
    const uint32_t page = addr >> 12;
    uint8_t v;
    if (const uint8_t* p = s->read_page[page]) {
      // ROM waits while the S-CPU is on it, BW-RAM always.
      s->extra_cycles += s->read_page_bwram[page] | s->cpu_in_rom;
      v = p[addr & 0xFFF];
    } else if (iram_address(addr)) {
      v = s->iram[addr & 0x7FF];
    } else {
      return sa1_bus_read(s, addr);
    }
    s->open_bus = v;
    return v;
  }
  static I816_INLINE void write8(Interp816* c, uint32_t addr, uint8_t value) {
    Sa1* s = chip(c);
    if (iram_address(addr)) {
      s->open_bus = value;
      if (s->r.ciwp & (1u << ((addr >> 8) & 7))) s->iram[addr & 0x7FF] = value;
      return;
    }
    sa1_bus_write(s, addr, value);
  }
  static I816_INLINE bool read16(Interp816*, uint32_t, uint32_t, uint16_t*) { return false; }
  static I816_INLINE bool write16(Interp816*, uint32_t, uint32_t, uint16_t, bool) { return false; }
};

// The handler rows, by width mode (8-bit A | 8-bit index << 1), for
// interp816_step<Sa1Bus>: the same step as interp816_runOpcode over the core's
// callbacks.
extern const interp816_detail::HandlerRow kRow16;
extern const interp816_detail::HandlerRow kRowM8;
extern const interp816_detail::HandlerRow kRowX8;
extern const interp816_detail::HandlerRow kRowM8X8;
extern const interp816_detail::HandlerRow* const kRows[4];

}  // namespace sa1_step
