#pragma once
// The N64's pad-mapping store (18 inputs); keyboard binds stay in the
// runner's own "input.cfg".
#include "launcher/binds/pad_binds.h"

GANTRY_PAD_BINDS_DECLARE(gantry_n64_pad_binds, source)

// The N64 mapping file: "input.ini" beside the keyboard file.
void gantry_n64_pad_binds_path(const char* keyboard_file_path, char* out, size_t capacity);
