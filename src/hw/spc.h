#pragma once
// SPC700: the sound CPU. Runs one whole instruction per call over the APU's
// memory bus (or, for tests, over a plain 64 KiB memory).
#include <cstdint>
#include <cstddef>

struct Apu;
struct SaveLoadHandler;

struct Spc {
  Apu* apu;
  // The 15 bytes from a to stopped are stored whole in save states.
  uint8_t a;
  uint8_t x;
  uint8_t y;
  uint8_t sp;
  uint16_t pc;
  uint8_t c;
  uint8_t z;
  uint8_t v;
  uint8_t n;
  uint8_t i;
  uint8_t h;
  uint8_t p;
  uint8_t b;
  uint8_t stopped;
  uint8_t cycles;  // cycles of the current instruction
  // When set, every access goes to this plain 64 KiB memory instead of the
  // APU's bus (no I/O registers, no boot-ROM overlay). Tests use it.
  uint8_t* flat_ram;
};
static_assert(offsetof(Spc, stopped) + 1 - offsetof(Spc, a) == 15, "SPC700 save block is 15 bytes");

Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
void spc_reset(Spc* spc);
// Runs one instruction (or one idle cycle when stopped); returns its cycles.
int spc_runOpcode(Spc* spc);
void spc_saveload(Spc* spc, SaveLoadHandler* handler);

// PSW packing: C | Z<<1 | I<<2 | H<<3 | B<<4 | P<<5 | V<<6 | N<<7.
uint8_t spc_getPsw(const Spc* spc);
void spc_setPsw(Spc* spc, uint8_t psw);
// Runs the core over a plain memory (nullptr returns it to the APU bus).
void spc_setFlatMemory(Spc* spc, uint8_t* ram);
