/*
 * Generates the N64 pad store from the shared macro and derives its file path.
 */
#include "launcher/binds/n64_pad_binds.h"

GANTRY_PAD_BINDS_DEFINE(gantry_n64_pad_binds, source, kN64PadSpec)

void gantry_n64_pad_binds_path(const char* keyboard_file_path, char* out, size_t capacity) {
  gantry_pad_binds_sibling_path(keyboard_file_path, "input.ini", out, capacity);
}
