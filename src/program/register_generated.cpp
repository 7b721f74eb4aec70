// Registers the generated program before main. Built as an object linked
// straight into each binary that plays the game: inside a static library
// nothing would name this file and the linker would drop its initializer.
#include "recomp/program.h"

namespace {
[[maybe_unused]] const int s_registered = snes_program_module_register_generated();
}  // namespace
