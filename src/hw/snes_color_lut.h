#pragma once
// Output colour tables: an optional correction that maps each 15-bit console
// colour to what a chosen display would show, applied to finished rows of
// 32-bit pixels 0x00RRGGBB.
#include <cstddef>
#include <cstdint>

enum {
  kSnesColorLutRaw = 0,
  kSnesColorLutCrt = 1,
  kSnesColorLutComposite = 2,
  kSnesColorLutTrinitron = 3,
  kSnesColorLutEntries = 32768,
};

// "raw", "crt", "composite", "trinitron" (exact) store 0-3 and return 1;
// anything else, or null, returns 0.
int snes_color_lut_kind_from_name(const char* name, int* kind_out);
// "Raw", "CRT", "Composite", "Trinitron"; kinds above 3 give "Raw".
const char* snes_color_lut_kind_name(int kind);
// 0 for raw (no correction), 1 when the table was built, -1 on a bad kind or
// when the table cannot be allocated. Clears the active flag first.
int snes_color_lut_setup_kind(int kind);
// Builds the kind named by TESSERA_SCREEN; 1 when built, else 0.
int snes_color_lut_setup();
int snes_color_lut_active();
// Maps (or, when inactive, copies) count pixels; source and destination may
// be the same buffer.
void snes_color_lut_map(const uint32_t* source, uint32_t* destination, size_t count);
// The table entry for a 15-bit colour (r | g << 5 | b << 10), or 0 before a
// table was built.
uint32_t snes_color_lut_entry(uint32_t index);
