#pragma once
// Seams between the PPU's source files; not for other modules.
#include "hw/ppu.h"

// Raster capture's view of a register write made through ppu_write.
void ppu_raster_note_write(const Ppu* ppu, uint8_t reg, uint8_t value);
// The beam line V (0-261) as the machine reports it, 0 without a probe.
uint32_t ppu_beam_line();
// Last value written to HDMAEN, kept for the field snapshots.
uint8_t ppu_wlog_last_hdmaen();

// Sprite s's X as the widened line places it: its 9-bit X, moved to the
// left (minus 512) unless it lies in the right margin and may be drawn there.
int ppu_sprite_resolved_x(const Ppu* ppu, int s);
// The host row for line y (1-224), or null when no buffer is bound or the row
// would not fit it (too few rows, or a pitch narrower than the row).
uint32_t* ppu_host_row(Ppu* ppu, int y);
