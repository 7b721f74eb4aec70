// The SA-1's handler row for an 8-bit accumulator, 16-bit index (see sa1_step.h).
#include "hw/coproc/sa1_step.h"

constinit const interp816_detail::HandlerRow sa1_step::kRowM8 = interp816_detail::handler_row<sa1_step::Sa1Bus, 1>();
