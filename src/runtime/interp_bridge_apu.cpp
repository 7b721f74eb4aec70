// The bridge's sound CPU catch-up: the guest time the steps book, handed to
// the sound CPU at the run's flush points or when something looks at the
// sound unit, and the audio lock held across a stretch of port reads.
#include "runtime/interp_bridge.h"

#include <cmath>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/cart.h"
#include "hw/neighbours.h"
#include "runtime/interp_bridge_apu.h"
#include "runtime/interp_bridge_core.h"

namespace interp_bridge_core {

// ---- Sound CPU catch-up ----------------------------------------------------
//
// The per-instruction path only books the guest time it runs; the sound CPU
// runs it when something looks at it. On the port schedule's timeline the
// sound CPU is run to a position computed from the guest clock, so booked
// time means nothing there: the machine's port read and the port write path
// (RtlApuWrite) catch it up to the CPU's instant themselves, and the frame's
// end runs it to the frame's end, in one batch each. Off the timeline the
// accrual takes the master clocks at the exact ratio 17088 / 357368 and
// carries the remainder, so any split of the same time gives the same whole
// cycles. Until the game's first port write a flush point (the end of a
// run, a bounce, a stop) keeps the booked time too, up to a bounded amount
// (snes_catchupApu clamps one catch-up to 10,000 cycles), and whatever looks
// at the sound unit (a port access from anywhere, a DMA into the ports, an
// upload, the frame's end, a machine save or load) first takes what is
// booked through the pending hook: a game that does not talk to the sound
// CPU yet gets one catch-up per bounded amount instead of one per run.

constexpr uint64_t kApuRatioNum = 2136;   // 17088 / 8
constexpr uint64_t kApuRatioDen = 44671;  // 357368 / 8
// The booked time (interp_bridge_apu.h).
uint64_t s_apu_booked_master;
uint64_t s_apu_booked_timeline;
CpuState* s_apu_booked_cpu;
// Off the timeline: the part of the booked time a flush point kept (always
// below kApuBookedLimit), and the CPU's clock at that flush point.
uint64_t s_apu_held_master;
uint64_t s_apu_held_at;

// The machine's APU accrual holds whole cycles plus a fraction that is always
// a multiple of 1 / 44671: the fraction is recovered exactly from the double,
// the sum is taken in integers, and the double is rebuilt the same way every
// time, so it carries the same bits however the time was split.
void split_apu_accrual(const Snes* s, uint64_t* whole, uint64_t* rem) {
  double a = s->apu_accrual > 0 ? s->apu_accrual : 0;
  double w = std::floor(a);
  uint64_t r = uint64_t(std::llround((a - w) * double(kApuRatioDen)));
  *whole = uint64_t(w) + r / kApuRatioDen;
  *rem = r % kApuRatioDen;
}
void set_apu_accrual(Snes* s, uint64_t whole, uint64_t rem) {
  s->apu_accrual = double(whole) + double(rem) / double(kApuRatioDen);
}
void accrue_apu_master(Snes* s, uint64_t master) {
  uint64_t whole, rem;
  split_apu_accrual(s, &whole, &rem);
  uint64_t num = rem + master * kApuRatioNum;
  set_apu_accrual(s, whole + num / kApuRatioDen, num % kApuRatioDen);
}

// Whether the sound CPU follows the port schedule's timeline, where a catch-up
// runs it to the position of the CPU's clock (rather than adding to the
// accrual).
[[gnu::always_inline]] inline bool apu_on_timeline() {
  Snes* s = g_snes;
  if (!s) return false;
  if (s->apu && s->apu->anchor_valid && rtl_apu_extended_frame_timing()) return true;
  Cart* cart = s->cart;
  return cart && cart->type == kCartSa1 && cart->sa1 && rtl_apu_frame_timeline_active();
}

// Whether the sound CPU has an anchor on the port schedule (the game wrote a
// port): off the timeline (without extended frame timing) a catch-up then
// also runs it to the CPU's clock, and a run to a clock does not add up over
// splits the way the accrual does, so such time is never kept.
inline bool apu_anchored() {
  const Snes* s = g_snes;
  return s && s->apu && s->apu->anchor_valid;
}

// Master time into the accrual and its whole cycles run.
void apu_run_accrued(Snes* s, uint64_t master) {
  if (s) accrue_apu_master(s, master);
  snes_catchupApu(s);
  if (s) {
    uint64_t whole, rem;
    split_apu_accrual(s, &whole, &rem);
    set_apu_accrual(s, whole, rem);
  }
}

// The catch-up itself: the booked time into the accrual (off the timeline),
// then the sound CPU run to the CPU's clock.
void apu_catch_up_booked(CpuState* cpu) {
  if (!s_apu_booked_master) return;
  uint64_t master = s_apu_booked_master;
  const uint64_t held = s_apu_held_master;
  s_apu_booked_master = 0;
  s_apu_held_master = 0;
  RtlApuLock();
  Snes* s = g_snes;
  if (apu_on_timeline()) {
    rtl_apu_set_last_sync_master(cpu->master_cycles);
  } else {
    // Time a flush point kept is run on its own when what came after it is
    // large: together they could pass the clamp of one catch-up, where run
    // at the flush point they would not. Below the bounded amount the
    // accrual makes one catch-up the same as two.
    bool only_held = master == held;
    if (held && master > kApuBookedLimit) {
      rtl_apu_set_last_sync_master(s_apu_held_at);
      apu_run_accrued(s, held);
      master -= held;
      only_held = false;
    }
    rtl_apu_set_last_sync_master(only_held ? s_apu_held_at : cpu->master_cycles);
    apu_run_accrued(s, master);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

// On the timeline booked time is only forgotten (the next look at the sound
// CPU runs it to the clock); the reference path catches up at every flush.
inline bool apu_lazy_now() { return !g_interp_bridge_reference_path && apu_on_timeline(); }

// A catch-up put off at a flush point (the end of a run, a bounce, a stop,
// the bounded amount): the master time it was due at, 0 for none. Whoever
// looks at the sound unit next first runs it there, so the sound CPU stands
// where a catch-up at the flush point would have left it: that can differ
// from a catch-up to a later time when a port write falls due on exactly
// that cycle (it is applied with one more cycle run) or when the frame's end
// gives sound time back and ends the frame before the CPU's clock.
uint64_t s_apu_owed_master;

// Time a flush point kept off the timeline, looked at only once the sound
// unit went onto it (its first port write, a loaded machine, an SA-1 frame
// time line opening): it is run as the flush point would have run it, and
// only what came after follows the timeline.
[[gnu::noinline]] void apu_settle_held_now() {
  RtlApuLock();
  rtl_apu_set_last_sync_master(s_apu_held_at);
  apu_run_accrued(g_snes, s_apu_held_master);
  s_apu_booked_master -= s_apu_held_master;
  s_apu_held_master = 0;
  RtlApuUnlock();
}
inline void apu_settle_held() {
  if (s_apu_held_master) apu_settle_held_now();
}

void apu_drop_booked(CpuState* cpu) {
  apu_settle_held();
  s_apu_booked_master = 0;
  s_apu_booked_timeline = 0;
  rtl_apu_set_last_sync_master(cpu->master_cycles);
  s_apu_owed_master = cpu->master_cycles;
}

// The audio lock across a stretch of port reads (interp_bridge_apu.h): taken
// at the first read of a stretch.
bool s_apu_lock_held;
uint64_t s_apu_lock_since;
uint64_t s_apu_lock_pause_until;

inline void apu_lock_hold(const CpuState* cpu) {
  apu_lock_bound(cpu);
  if (s_apu_lock_held || cpu->master_cycles < s_apu_lock_pause_until) return;
  RtlApuLock();
  s_apu_lock_held = true;
  s_apu_lock_since = cpu->master_cycles;
}

uint64_t s_apu_flushed_at;

// A flush point of the run (its end, a bounce, a stop): hands booked time
// over, or on the timeline leaves the catch-up to the next look.
void apu_run_booked(CpuState* cpu) {
  apu_lock_release();
  if (s_apu_booked_timeline) {
    s_apu_booked_master += s_apu_booked_timeline;
    s_apu_booked_timeline = 0;
  }
  if (!s_apu_booked_master) return;
  if (apu_lazy_now()) {
    apu_drop_booked(cpu);
  } else if (g_interp_bridge_reference_path || s_apu_booked_master >= kApuBookedLimit || apu_anchored()) {
    apu_catch_up_booked(cpu);
  } else {
    // Kept for the next look (the pending hook) or the bounded amount.
    s_apu_held_master = s_apu_booked_master;
    s_apu_held_at = cpu->master_cycles;
  }
}

[[gnu::noinline]] void apu_hand_over_now() {
  if (s_apu_owed_master) {
    const uint64_t master = s_apu_owed_master;
    s_apu_owed_master = 0;
    RtlApuLock();
    rtl_sync_apu_to_master_locked(master);
    RtlApuUnlock();
  }
  // Booked time on the timeline waits for the next flush point.
  if (!s_apu_booked_master || !s_apu_booked_cpu) return;
  if (apu_lazy_now()) {
    apu_settle_held();
    return;
  }
  // The time is the interpreter's, handed over as at a flush point inside
  // its run: the pacing for guest time run outside it (before the frame time
  // line exists) stays with the looker's own catch-up that follows.
  const uint32_t saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  apu_catch_up_booked(s_apu_booked_cpu);
  g_interp_apu_driving = saved_driving;
}
// Installed as the APU time line's pending hook: the sound unit is about to
// be looked at or fed (a port access from anywhere, a DMA into the ports,
// the frame's end, a machine save or load). Called on every port read.
void apu_pending_hand_over() {
  if (s_apu_owed_master | s_apu_booked_master) apu_hand_over_now();
}

// The flush before a read of an APU port: the machine's port read runs the
// sound CPU to the CPU's clock itself.
void apu_flush_before_port_read(CpuState* cpu) {
  apu_lock_hold(cpu);
  apu_book(cpu);
  if (s_apu_booked_master && apu_lazy_now()) {
    apu_settle_held();
    s_apu_booked_timeline += s_apu_booked_master;
    s_apu_booked_master = 0;
    return;
  }
  apu_run_booked(cpu);
}

void apu_reset_for_tests() {
  s_apu_flushed_at = 0;
  s_apu_booked_master = 0;
  s_apu_booked_timeline = 0;
  s_apu_held_master = 0;
  s_apu_owed_master = 0;
  s_apu_lock_pause_until = 0;
}

}  // namespace interp_bridge_core

using namespace interp_bridge_core;

void bridge_apu_flush(CpuState* cpu) {
  apu_book(cpu);
  apu_run_booked(cpu);
  s_apu_flushed_at = cpu->master_cycles + 1;
}

uint64_t interp_bridge_apu_pending_master() { return s_apu_pending_master; }
