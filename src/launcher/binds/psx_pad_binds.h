#pragma once
// The PlayStation's pad-mapping store (24 inputs, sticks included).
#include "launcher/binds/pad_binds.h"

GANTRY_PAD_BINDS_DECLARE(gantry_psx_pad_binds, label)
