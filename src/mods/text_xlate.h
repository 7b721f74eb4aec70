#pragma once
// The text translation patcher's flat interface. A translation table names
// places in the cartridge ROM, in WRAM and in VRAM, the untranslated bytes
// expected there and per language the bytes (or the text, through the table's
// glyphs) to put in their place. A host loads a table once the machine exists
// and runs the frame step between emulated frames; the PPU tells the patcher
// of every VRAM byte the game writes, so VRAM patches the game undid come
// back at the next step.
//
// Texts are NUL-terminated UTF-8, buffers belong to the caller, results are
// 1/0, and the last error text belongs to the patcher. Everything runs on the
// emulation thread; nothing takes a lock.
#include <cstdint>

// Loads a table (replacing every earlier table, language, error and count);
// a null or empty language means "off". 1 when the whole table was read.
int snes_text_xlate_init_c(const char* table_path, const char* language);
// Chooses the language (null or empty: "off"); the next frame step re-applies
// the ROM and VRAM patches, or writes the untranslated ROM bytes back.
void snes_text_xlate_set_language_c(const char* language);
// The active language, or "off" while no table is loaded; cut to fit.
void snes_text_xlate_identity_c(char* out, int capacity);
void snes_text_xlate_shutdown_c();
// Applies the patches to the running machine; between frames.
void snes_text_xlate_on_frame_c();
// Called by the PPU after each VRAM byte written through $2118/$2119.
void snes_text_xlate_on_vram_write_c(uint16_t word_index);
const char* snes_text_xlate_last_error_c();
// "stats" (or null) answers a one-line JSON object; the result is the full
// answer's length as snprintf counts it, 0 when nothing was written.
int snes_text_xlate_debug_json_c(const char* command, char* out, int capacity);
