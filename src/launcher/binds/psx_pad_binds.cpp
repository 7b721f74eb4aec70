/*
 * Defines the PlayStation pad store from the shared macro and kPsxPadSpec.
 */
#include "launcher/binds/psx_pad_binds.h"

GANTRY_PAD_BINDS_DEFINE(gantry_psx_pad_binds, label, kPsxPadSpec)
