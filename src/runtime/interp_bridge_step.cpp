// The interpreter's instruction bodies over the bridge's bus. A run of the
// fast path spends most of its time in guest reads of program ROM and work
// RAM and in stores to work RAM; here those take the read map inline instead
// of a callback per access, doing what the callbacks would.
#include "hw/interp816_ops.h"
#include "hw/snes.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/write_log.h"

namespace {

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

struct BridgeBus {
  static I816_INLINE uint8_t read8(Interp816* s, uint32_t addr) {
    uint8_t v;
    if (map_read(owner(s), addr, &v)) return v;
    return bridge_bus_read(s->user, addr);
  }
  static I816_INLINE void write8(Interp816* s, uint32_t addr, uint8_t value) {
    if (plain_store(addr)) return store(owner(s), addr, value);
    bridge_bus_write(s->user, addr, value);
  }
  static I816_INLINE bool read16(Interp816* s, uint32_t lo, uint32_t hi, uint16_t* out) {
    if (s_map.kind[lo >> 13] == kPageGeneral) return bridge_bus_read_word(s->user, lo, hi, out);
    // On a plain page the callback reads a word only when both bytes lie in
    // it, and declines it otherwise.
    if (hi != lo + 1 || (lo & 0x1FFF) == 0x1FFF) return false;
    return map_read_word(owner(s), lo, out);
  }
  static I816_INLINE bool write16(Interp816* s, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
    // The callback declines read-modify-write stores (high byte first).
    if (high_first) return false;
    if (hi == lo + 1 && (lo & 0x1FFF) != 0x1FFF && plain_store(lo)) {
      store(owner(s), lo, uint8_t(value));
      store(owner(s), lo + 1, uint8_t(value >> 8));
      return true;
    }
    return bridge_bus_write_word(s->user, lo, hi, value, false);
  }
  // Both bytes in one plain page: what two byte accesses would do, with one
  // look-up.
  static I816_INLINE bool read_pair(Interp816* s, uint32_t first, uint32_t second, uint16_t* out) {
    return second == first + 1 && (first & 0x1FFF) != 0x1FFF && map_read_word(owner(s), first, out);
  }
  static I816_INLINE bool write_pair(Interp816* s, uint32_t first, uint32_t second, uint8_t first_value,
                                     uint8_t second_value) {
    if ((first ^ second) >> 13 || !plain_store(first)) return false;
    store(owner(s), first, first_value);
    store(owner(s), second, second_value);
    return true;
  }
};

}  // namespace

int interp_bridge_step(Interp816* r) { return interp816_step<BridgeBus>(r); }
