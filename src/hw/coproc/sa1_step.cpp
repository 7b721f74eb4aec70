// The SA-1's step over its own bus, and its handler row for a 16-bit
// accumulator and index (see sa1_step.h).
#include "hw/coproc/sa1_step.h"

namespace sa1_step {

constinit const interp816_detail::HandlerRow kRow16 = interp816_detail::handler_row<Sa1Bus, 0>();
const interp816_detail::HandlerRow* const kRows[4] = {&kRow16, &kRowM8, &kRowX8, &kRowM8X8};

}  // namespace sa1_step

int sa1_step_instruction(Interp816* core) { return interp816_step<sa1_step::Sa1Bus>(core, sa1_step::kRows); }
