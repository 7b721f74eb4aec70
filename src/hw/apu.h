#pragma once
// The APU: SPC700, 64 KiB of sound RAM, three timers, the four ports each
// way, the S-DSP, and the queue that delivers the CPU's port writes at the
// guest time the CPU made them.
#include <cstddef>
#include <cstdint>

#include "hw/spc.h"

struct Dsp;
struct SaveLoadHandler;

struct ApuTimer {
  uint8_t divider;  // countdown to the next inner tick (128 or 16 cycles)
  uint8_t inner;    // inner counter, compared with the target
  uint8_t target;   // 0 means 256
  uint8_t out;      // 4-bit output counter ($FD-$FF), cleared by reading
  uint8_t enabled;
};
static_assert(sizeof(ApuTimer) == 5, "timer record is 5 bytes");

struct ApuPortWrite {
  uint64_t due;  // APU cycle at which the write lands
  uint8_t port;
  uint8_t value;
  uint8_t unused[6];
};
static_assert(sizeof(ApuPortWrite) == 16, "queue entry is 16 bytes");

constexpr uint32_t kApuPortQueueSize = 1024;

struct Apu {
  Spc* spc;
  Dsp* dsp;
  // From aram to the zero bytes after spc_cycles_left: the save-state block.
  uint8_t aram[65536];
  uint8_t ipl_readable;
  uint8_t dsp_address;
  uint8_t zero0[2];
  uint32_t cycle_count;  // low 5 bits pace the S-DSP
  uint8_t in_ports[4];   // CPU to APU, read by the SPC700 at $F4-$F7
  uint8_t spare_regs[2]; // $F8, $F9
  uint8_t out_ports[4];  // APU to CPU, written by the SPC700 at $F4-$F7
  ApuTimer timers[3];
  uint8_t spc_cycles_left;
  uint8_t zero1[6];
  // Port-write queue and its time base; not in the save stream.
  ApuPortWrite queue[kApuPortQueueSize];
  uint32_t queue_read;
  uint32_t queue_write;
  uint64_t apu_cycles;    // cycles run since reset
  uint64_t anchor_guest;  // guest APU-cycle time of the anchor
  uint64_t anchor_apu;    // APU cycle counter at the anchor
  uint64_t last_guest;    // guest time of the last queued write
  uint64_t last_due;      // due cycle of the last queued write
  uint8_t anchor_valid;
  // The timers lag behind the APU's cycle counter and are counted forward in
  // one step when something looks at them (the SPC700 reading or programming
  // them, a single apu_cycle, the save block, apu_timers_catch_up);
  // timer_cycle is the cycle their state stands at.
  uint64_t timer_cycle;
  // The idle loop the SPC700 was last found spinning in (see
  // apu_run_cycles), and loop heads that did not qualify, tried again after
  // a growing number of arrivals.
  SpcIdlePass idle;
  uint8_t idle_valid;
  uint8_t idle_ipl;           // the boot ROM overlay the pass was read with
  uint8_t idle_echo_overlap;  // the echo buffer holds a byte the pass reads
  uint32_t idle_echo_key;     // for this echo buffer (0: not worked out)
  struct IdleMiss {
    uint16_t head;
    uint16_t wait;   // arrivals to let pass before the next look
    uint8_t misses;
  } idle_miss[16];
  // The CPU-side port bytes hold still: a port read's catch-up ended with the
  // SPC700 in the cached idle loop, whose passes write nothing before cycle
  // ports_hold_until (see apu_ports_hold_look). While the APU stands at
  // ports_hold_at (nothing ran or changed it since), a read whose catch-up
  // would end by then gives the same bytes without running; the cycles are
  // run in one later batch, with the same results. UINT64_MAX: no hold.
  uint64_t ports_hold_at;
  uint64_t ports_hold_until;
  // The furthest APU cycle a held read stood for: without the hold the APU
  // would already be there, so every other catch-up runs it at least that
  // far (apu_run_to_held_reads), and nothing else sees the difference.
  uint64_t ports_read_to;
};
constexpr size_t kApuSaveBlockSize = 65576;
static_assert(offsetof(Apu, zero1) + sizeof(Apu::zero1) - offsetof(Apu, aram) == kApuSaveBlockSize,
              "APU save block layout");
static_assert(offsetof(Apu, cycle_count) - offsetof(Apu, aram) == 65540, "APU save block layout");
static_assert(offsetof(Apu, timers) - offsetof(Apu, aram) == 65554, "APU save block layout");

// The queue's state as rollback images carry it.
#pragma pack(push, 1)
struct ApuPortSchedSnapshot {
  ApuPortWrite queue[kApuPortQueueSize];
  uint32_t queue_read;
  uint32_t queue_write;
  uint64_t apu_cycles;
  uint64_t anchor_guest;
  uint64_t anchor_apu;
  uint64_t last_guest;
  uint64_t last_due;
  uint8_t anchor_valid;
};
#pragma pack(pop)
static_assert(sizeof(ApuPortSchedSnapshot) == 16433, "port schedule snapshot is 16,433 bytes");

// Timer 0's inner-counter wraps since start (statistics).
extern uint64_t g_apu_timer0_total_ticks;

// The 64-byte boot program mapped at $FFC0-$FFFF while IPL readable is set.
extern const uint8_t kApuBootRom[64];

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_clearPortQueue(Apu* apu);
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value);
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_time);
uint32_t apu_portQueueDepth(const Apu* apu);
void apu_cycle(Apu* apu);
// Brings the timers (Apu::timers) up to the APU's cycle counter.
void apu_timers_catch_up(Apu* apu);
// n cycles, the same as n calls of apu_cycle: the batch goes from one
// SPC700 instruction, S-DSP sample or due port write to the next; the timers
// are left behind (see Apu::timer_cycle). Where the SPC700 spins in an idle
// loop (SpcIdlePass) a batch of 12 cycles or more counts the loop's
// instructions instead of running them, up to the first one that could read
// something new (a due port write, a timer output leaving 0, an S-DSP echo
// write into the loop's bytes), still making every S-DSP sample at its
// cycle.
void apu_run_cycles(Apu* apu, uint64_t n);
// Tests only: 0 runs every pass of an idle loop.
extern int g_apu_idle_skip;
// Tests only: 0 never lets the port bytes hold (every port read catches up).
extern int g_apu_ports_hold;
// Whether a port read at guest time `g` may take the port bytes as they are
// without running the APU: the catch-up would end at or before the cycle
// from which the SPC700 could leave its idle loop (apu_ports_hold_look).
inline bool apu_ports_hold(Apu* apu, uint64_t g) {
  if (apu->ports_hold_at != apu->apu_cycles || apu->queue_read != apu->queue_write || !apu->anchor_valid ||
      g < apu->anchor_guest)
    return false;
  uint64_t target = apu->anchor_apu + (g - apu->anchor_guest);
  if (target < apu->last_due) target = apu->last_due;
  if (target > apu->ports_hold_until) return false;
  if (target > apu->ports_read_to) apu->ports_read_to = target;
  return true;
}
// Runs the APU up to the furthest instant a held port read stood for, where
// it would stand without the hold. Every catch-up that is not a port read's
// starts with it (apu_runToGuestCycle does it itself).
void apu_run_to_held_reads(Apu* apu);
// After a port read's catch-up: when the SPC700 stands in its cached idle
// loop with nothing queued, works out the first cycle at which one of the
// loop's reads could see something new (a timer output leaving 0, an S-DSP
// echo write into a byte it reads); until then it writes nothing, so the port
// bytes hold. Otherwise forgets any hold.
void apu_ports_hold_look(Apu* apu);
// The byte an SPC700 read of `addr` would give now, without the read's
// effects, or -1 where a read is not repeatable (S-DSP data at $F3, a timer
// output other than 0). Brings the timers up to date.
int apu_idle_peek(Apu* apu, uint16_t addr);
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_time, uint64_t budget);
bool apu_runUntilPortQueueEmpty(Apu* apu, uint64_t budget);
bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t budget);
bool apu_finishHleTransfer(Apu* apu, uint16_t entry, uint64_t budget);
void apu_port_sched_save(const Apu* apu, ApuPortSchedSnapshot* snapshot);
void apu_port_sched_restore(Apu* apu, const ApuPortSchedSnapshot* snapshot);
uint8_t apu_cpuRead(Apu* apu, uint16_t addr);
void apu_cpuWrite(Apu* apu, uint16_t addr, uint8_t value);
void apu_saveload(Apu* apu, SaveLoadHandler* handler);
