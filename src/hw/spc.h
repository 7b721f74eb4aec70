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

// One pass of a loop the core can spin in without changing anything: from
// the loop head back to it, no write, and reads only of bytes that stay put
// until something outside the core changes them (RAM, the boot ROM, the
// input ports, timer outputs standing at 0, the spare and address
// registers). The pass is a function of the bytes it reads, so while they
// read the same every pass is the same: the APU may then count passes
// instead of running them.
constexpr int kSpcIdleMaxReads = 32;
constexpr int kSpcIdleMaxSteps = 12;
struct SpcIdlePass {
  uint8_t state[kSpcIdleMaxSteps][16];  // Spc from a to cycles before each instruction
  uint16_t start[kSpcIdleMaxSteps];     // each instruction's first cycle in the pass
  uint8_t length[kSpcIdleMaxSteps];     // and its cycles
  uint8_t port_reads_before[kSpcIdleMaxSteps + 1];  // $F4-$F7 reads before each instruction
  uint16_t head;
  uint16_t cycles;      // one pass
  uint8_t steps;        // instructions in one pass
  uint8_t reads;        // entries in addr/value
  uint8_t port_mask;    // the input ports the pass reads
  uint8_t timer_mask;   // the timer outputs it reads
  uint16_t addr[kSpcIdleMaxReads];
  uint8_t value[kSpcIdleMaxReads];
};
// Runs one pass from the current state (the core at the loop head) without
// touching anything and fills `pass` when it qualifies: it comes back to the
// same state, within a few instructions. False on a core over flat memory,
// a stopped core, or while the instruction trace records.
bool spc_idle_pass_analyse(const Spc* spc, SpcIdlePass* pass);
