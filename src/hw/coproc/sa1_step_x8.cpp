// The SA-1's handler row for a 16-bit accumulator, 8-bit index (see sa1_step.h).
#include "hw/coproc/sa1_step.h"

constinit const interp816_detail::HandlerRow sa1_step::kRowX8 = interp816_detail::handler_row<sa1_step::Sa1Bus, 2>();
