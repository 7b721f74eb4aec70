#pragma once
// placeholder until the real module lands
//
// The picture processor as the machine sees it: the record's VRAM port fields
// used by the word-wide $2118 path, the register ports, the life cycle, the
// register write log and the raster-capture calls. absent_neighbours.cpp gives
// an absent instance (init returns null, every call on null does nothing).
#include <cstdint>

struct SaveLoadHandler;

struct Ppu {
  uint16_t vram_addr;
  uint8_t vram_inc;
  uint16_t vram[0x8000];
};

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
void ppu_saveload(Ppu* ppu, SaveLoadHandler* h);
void ppu_wlog_note_reg(uint16_t addr, uint8_t value);

// Raster capture.
void ppu_rasterFieldBoundary();
void ppu_rasterRecord(uint16_t addr, int line, uint8_t value);
void ppu_rasterReset();

// Widescreen shadow tilemap: told of every VRAM word written.
void WsShadowOnVramWrite(uint16_t word_addr, uint16_t entry);
