// The bridge's handler row for an 8-bit accumulator, 16-bit index (see interp_bridge_step.h).
#include "runtime/interp_bridge_step.h"

constinit const interp816_detail::HandlerRow interp_bridge_bus::kRowM8 =
    interp816_detail::handler_row<interp_bridge_bus::BridgeBus, 1>();
