#pragma once
// placeholder until the real module lands
//
// The sound unit as the machine and the register routing see it: the port
// fields, the life cycle, one-cycle stepping, the scheduled port queue and the
// save block. absent_neighbours.cpp gives an absent instance (init returns
// null, every call on null does nothing and returns 0/false).
#include <cstdint>

struct SaveLoadHandler;

struct Apu {
  uint8_t in_ports[4];   // CPU-to-APU, read by the SPC700 at $F4-$F7
  uint8_t out_ports[4];  // APU-to-CPU, written by the SPC700 at $F4-$F7
};

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_cycle(Apu* apu);
void apu_saveload(Apu* apu, SaveLoadHandler* h);
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
// Queues a CPU port write for guest APU time `guest_time`; false when full.
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_time);
// Runs the APU up to guest APU time `guest_time`; false when the budget ran out.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_time, uint64_t budget);
