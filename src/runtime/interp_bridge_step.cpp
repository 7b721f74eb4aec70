// The bridge's bus: the out-of-line accesses, the handler row for a 16-bit
// accumulator and index, and the step.
#include "runtime/interp_bridge_step.h"

namespace interp_bridge_bus {

[[gnu::noinline]] uint16_t read_word_rest(Interp816* s, uint32_t lo, uint32_t hi, bool word_callback) {
  uint16_t v;
  if (word_callback && bridge_bus_read_word(s->user, lo, hi, &v)) return v;
  const uint8_t l = BridgeBus::read8(s, lo);
  return uint16_t(l | BridgeBus::read8(s, hi) << 8);
}

[[gnu::noinline]] void write_word_rest(Interp816* s, uint32_t lo, uint32_t hi, uint16_t value, bool high_first,
                                       bool word_callback) {
  if (high_first) {
    BridgeBus::write8(s, hi, uint8_t(value >> 8));
    BridgeBus::write8(s, lo, uint8_t(value));
    return;
  }
  if (word_callback && bridge_bus_write_word(s->user, lo, hi, value, false)) return;
  BridgeBus::write8(s, lo, uint8_t(value));
  BridgeBus::write8(s, hi, uint8_t(value >> 8));
}

// 16-bit accumulator and index.
constinit const interp816_detail::HandlerRow kRow16 = interp816_detail::handler_row<BridgeBus, 0>();

const interp816_detail::HandlerRow* const kRows[4] = {&kRow16, &kRowM8, &kRowX8, &kRowM8X8};

}  // namespace interp_bridge_bus

int interp_bridge_step(Interp816* r) {
  return interp816_step<interp_bridge_bus::BridgeBus>(r, interp_bridge_bus::kRows);
}
