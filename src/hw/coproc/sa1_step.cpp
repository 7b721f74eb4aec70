// The SA-1's handler row for a 16-bit accumulator and index, and the table of
// the four rows (see sa1_step.h).
#include "hw/coproc/sa1_step.h"

namespace sa1_step {

constinit const interp816_detail::HandlerRow kRow16 = interp816_detail::handler_row<Sa1Bus, 0>();
const interp816_detail::HandlerRow* const kRows[4] = {&kRow16, &kRowM8, &kRowX8, &kRowM8X8};

}  // namespace sa1_step
