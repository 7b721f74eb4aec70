#pragma once
// Developer dumps of machine state for offline comparison.
//
// Frame dumps ("--framedump <dir>"): every frame in the range
// TESSERA_FRAMEDUMP_START..TESSERA_FRAMEDUMP_END leaves "frame_NNNNNN.json"
// (work RAM CRC-32) and "frame_NNNNNN_wram.bin"; with
// TESSERA_FRAMEDUMP_PIXELS=1 also the presented picture as a BMP, and with
// TESSERA_FRAMEDUMP_VIDEO=1 as well VRAM, CGRAM and the PPU registers.
//
// State dump: one call writes a named set of files describing the machine at
// one moment (the input script's "dump" command).
#include <cstdint>

struct Ppu;

// Arms the dumps into `dir`, made with its parents when missing; false, after
// saying why on standard error, when it is not a folder that can be made.
bool FrameDump_Init(const char* dir);
// The frame loop's callback (installed by FrameDump_Init).
void framedump_callback(uint32_t frame, const uint8_t* wram);
// The finished picture of `frame` (32-bit pixels, rows `pitch` bytes apart).
void FrameDump_Present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height);
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
// True once a frame dump file could not be written (said on standard error
// at the first one).
bool FrameDump_Failed();

// Writes "<dir>/<name>" + ".fb.bgrx", ".fb.bmp", ".wram.bin", ".vram.bin",
// ".cgram.bin", ".oam.bin", ".sram.bin", ".regs.json", ".ppuw.tsv",
// ".dma.tsv", ".gsu.tsv", ".apu.tsv", ".info.json" (those that apply). The
// framebuffer files take 256 columns from `first_column` of each of `height`
// rows. 0 when every binary file was written in full, -1 otherwise.
int snes_state_dump(const char* dir, const char* name, const uint32_t* pixels, int pitch, int first_column,
                    int height, uint32_t frame);

// Tests only: forgets the settings of FrameDump_Init.
void framedump_reset_for_tests();
