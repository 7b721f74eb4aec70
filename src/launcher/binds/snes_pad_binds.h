#pragma once
// The Super Nintendo's pad-mapping store (12 inputs). This program keeps its
// SNES pad layouts in "config.ini" instead; the store is complete for the
// runtimes that read "input.ini".
#include "launcher/binds/pad_binds.h"

GANTRY_PAD_BINDS_DECLARE(gantry_snes_pad_binds, label)

// Store input of a row of the SNES binding table (up down left right a b x y
// l r start select), -1 for any other row.
int gantry_snes_pad_binds_index_from_ui(int row);
// The store's token for a token of the older "config.ini" layout (any case,
// 23 characters at most); null for an empty, overlong or unknown token.
const char* gantry_snes_pad_binds_legacy_token(const char* token);
