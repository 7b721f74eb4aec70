#pragma once
// Recording stand-ins for the cartridge coprocessors: create returns a live
// (dummy) instance, and every call is kept as one line of text such as
// "cx4_read 006000" or "dsp1_write 1 42", so tests can see where the cartridge
// routed an access. Link recording_coproc.cpp into a test to use them.
#include <cstdint>
#include <string>
#include <vector>

namespace recording_coproc {

extern std::vector<std::string> calls;
extern uint8_t read_value;  // what every coprocessor read returns
void reset();

}  // namespace recording_coproc
