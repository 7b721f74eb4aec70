#pragma once
// The per-instruction half of the bridge's sound CPU catch-up, inline for the
// core loop: booking the guest time a step ran, the flush check that hands it
// over once enough is booked, and the bound on how long a polling stretch keeps
// the audio lock. The catch-up itself and the flush points are in
// interp_bridge_apu.cpp. Main thread only. Not for use outside the bridge.
#include <cstdint>

#include "hw/apu_lock.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_core.h"
#include "runtime/interp_bridge_internal.h"

namespace interp_bridge_core {

// About 3,100 APU cycles: one catch-up stays far below the 10,000-cycle clamp
// of snes_catchupApu.
constexpr uint64_t kApuBookedLimit = 65536;
extern uint64_t s_apu_booked_master;
// Time booked on the timeline before a port read: it only tells the next
// flush point that a catch-up is due there.
extern uint64_t s_apu_booked_timeline;
extern CpuState* s_apu_booked_cpu;

// The CPU's clock, plus 1, of the last flush (bridge_apu_flush) while only
// flush points have touched the sound state since, short of time booked on
// the timeline and the lock (looked at with it); 0 for none. Booked time left
// grown without a flush point after it clears it, and so does a run starting.
// (The pending hook only hands over what a flush point kept, after which one
// more finds nothing booked; a port read on the timeline leaves its time on
// the timeline and nothing booked.)
extern uint64_t s_apu_flushed_at;

inline void apu_book(CpuState* cpu) {
  if (sw().noapu) {
    s_apu_pending_master = 0;
    return;
  }
  s_apu_booked_master += s_apu_pending_master;
  s_apu_pending_master = 0;
  s_apu_booked_cpu = cpu;
}

// The audio lock across a stretch of port reads: a program polling the sound
// CPU reads a port every few instructions, and each read's catch-up would
// take and release the lock. The first read of a stretch takes it and keeps
// it until the run's next flush point or until an eighth of a frame of guest
// time has passed (checked at the next read or the per-instruction flush).
// Then the reads go back to locking one by one for a sixty-fourth of a frame:
// a release followed at once by a new lock on this thread would rarely let
// the waiting audio thread in, while between single reads it gets in. The
// machine's own lock inside a read nests in a held stretch.
constexpr uint64_t kApuLockHoldMaster = 357368 / 8;
constexpr uint64_t kApuLockPauseMaster = 357368 / 64;
extern bool s_apu_lock_held;
extern uint64_t s_apu_lock_since;
extern uint64_t s_apu_lock_pause_until;

inline void apu_lock_release() {
  if (!s_apu_lock_held) return;
  s_apu_lock_held = false;
  RtlApuUnlock();
}

// Ends a stretch that has lasted its time.
inline void apu_lock_bound(const CpuState* cpu) {
  if (!s_apu_lock_held || cpu->master_cycles - s_apu_lock_since < kApuLockHoldMaster) return;
  apu_lock_release();
  s_apu_lock_pause_until = cpu->master_cycles + kApuLockPauseMaster;
}

// A flush point of the run (its end, a bounce, a stop): hands booked time
// over, or on the timeline leaves the catch-up to the next look.
void apu_run_booked(CpuState* cpu);

// A flush point: one more at the same clock with nothing but flush points in
// between would find the booked time as the last left it and leave it so.
inline void apu_flush_point(CpuState* cpu) {
  if (s_apu_flushed_at != cpu->master_cycles + 1 || s_apu_booked_timeline || s_apu_lock_held) apu_run_booked(cpu);
}

// The flush of the per-instruction path; it also bounds how long a polling
// stretch keeps the audio lock when the reads stop.
inline void apu_flush_lazy(CpuState* cpu) {
  apu_lock_bound(cpu);
  apu_book(cpu);
  if (g_interp_bridge_reference_path || s_apu_booked_master + s_apu_booked_timeline >= kApuBookedLimit)
    apu_run_booked(cpu);
  else
    s_apu_flushed_at = 0;
}

}  // namespace interp_bridge_core
