#pragma once
// What the files of the interpreter bridge share beyond interp_bridge_internal.h:
// the developer switches, the register exchange, the beam between events, the
// per-run records with the quiescence check the core loop makes on every step,
// and the functions each file offers the others. The core loop, the bus, the
// sound catch-up, the waits and the traces live in interp_bridge*.cpp. Main
// thread only. Not for use outside the bridge.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hw/interp816.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"

namespace interp_bridge_core {

// ---- Developer switches, read once ----------------------------------------

struct BridgeSwitches {
  bool read;
  uint64_t step_cap;
  uint64_t flush_thresh;
  bool noapu, wlog_state, regwrite_diag, apu_port_diag, no_pollgate, yield_diag, vff_log, no_vblank_ff, no_d9ff;
  bool bounce_env_allows;
  bool interp_target_set;
  uint32_t interp_target;
  // Traces; `traces` is set when any of them is on, so the step pays one test.
  bool traces;
  bool interp_trace, dtrace, xce_trace, c2watch, trap_badpb, yield_stack_diag;
  long pctrace;
  bool cyc_watch;
  unsigned long cyc_lo, cyc_hi;
  bool ibr;
  unsigned long ibr_lo, ibr_hi;
  bool ibr_frame_set;
  long ibr_frame;
};
extern BridgeSwitches s_sw;

// The switches, read from the environment at the first call (out of line,
// interp_bridge_entry.cpp); every later call is one test.
const BridgeSwitches& read_switches();
inline const BridgeSwitches& sw() { return s_sw.read ? s_sw : read_switches(); }

// The refresh charge and when it is next due (interp_bridge_set_refresh_charge).
extern void (*s_refresh_charge)();
extern uint64_t (*s_refresh_due)();

// ---- Small helpers ---------------------------------------------------------

// The exchange runs twice on every interpreted step (around the game's block
// hook), so the core loop gets it inlined; the named functions are the same.
// A, X, Y and S lie in the same order in both records and move as one
// 8-byte word: the reload right after the block hook then reads what the
// write-back stored in a single access instead of stalling on four narrower
// stores.
static_assert(offsetof(CpuState, X) == offsetof(CpuState, A) + 2 && offsetof(CpuState, Y) == offsetof(CpuState, A) + 4 &&
                  offsetof(CpuState, S) == offsetof(CpuState, A) + 6,
              "CpuState keeps A, X, Y, S adjacent");
static_assert(offsetof(Interp816, x) == offsetof(Interp816, a) + 2 && offsetof(Interp816, y) == offsetof(Interp816, a) + 4 &&
                  offsetof(Interp816, sp) == offsetof(Interp816, a) + 6,
              "Interp816 keeps a, x, y, sp adjacent");

[[gnu::always_inline]] inline void regs_from_cpu(const CpuState* cpu, Interp816* r) {
  uint64_t axys;
  std::memcpy(&axys, &cpu->A, 8);
  std::memcpy(&r->a, &axys, 8);
  r->dp = cpu->D;
  r->db = cpu->DB;
  r->pb = cpu->PB;
  r->c = cpu->c_flag != 0;
  r->z = cpu->z_flag != 0;
  r->v = cpu->v_flag != 0;
  r->n = cpu->n_flag != 0;
  r->i = cpu->i_flag != 0;
  r->d = cpu->d_flag != 0;
  r->xf = cpu->x_flag != 0;
  r->mf = cpu->m_flag != 0;
  r->e = cpu->emulation != 0;
}

[[gnu::always_inline]] inline void regs_to_cpu(const Interp816* r, CpuState* cpu) {
  uint64_t axys;
  std::memcpy(&axys, &r->a, 8);
  std::memcpy(&cpu->A, &axys, 8);
  cpu->D = r->dp;
  cpu->DB = r->db;
  cpu->PB = r->pb;
  cpu->c_flag = r->c;
  cpu->z_flag = r->z;
  cpu->v_flag = r->v;
  cpu->n_flag = r->n;
  cpu->i_flag = r->i;
  cpu->d_flag = r->d;
  cpu->x_flag = r->xf;
  cpu->m_flag = r->mf;
  cpu->emulation = r->e;
  cpu->P = interp816_get_p(r);
}


inline uint32_t pc24(const Interp816& r) { return uint32_t(r.pb) << 16 | r.pc; }

inline uint8_t mode_byte(const CpuState* c) {
  return uint8_t((c->emulation & 1) << 2 | (c->m_flag & 1) << 1 | (c->x_flag & 1));
}

inline bool system_bank(uint8_t b) { return !(b & 0x40); }

// ---- The beam between events -------------------------------------------------
//
// Between two events the machine's clock sync only moves the beam along its
// segment (snes_quiet_until), so the core loop leaves those syncs out and
// brings the beam up to the CPU's clock before anything can look at it or
// change it: an access outside work RAM and plain program ROM, a bounce, a
// hook, the end of a run. The step that reaches the next event still syncs,
// so every event happens at the same step as with a sync on every step.
extern uint64_t s_beam_quiet_until;  // 0: the beam is up to date, sync every step
// The master clock the running stretch may run up to (see stretch_horizon);
// bringing the beam up ends the stretch after the step that did it.
extern uint64_t s_stretch_horizon;

inline void beam_catch_up(const CpuState* cpu) {
  s_stretch_horizon = 0;
  if (!s_beam_quiet_until) return;
  const uint64_t known = s_beam_quiet_until;
  s_beam_quiet_until = 0;
  if (g_snes) snes_sync_quiet(g_snes, cpu->master_cycles, known);
}

// ---- Per-run records -------------------------------------------------------

// The registers a snapshot or poll record compares: the interpreter's
// register block from A to the E flag (S, D, PC, PB, DB and the nine flag
// bytes included), 23 bytes read as three words with the byte after E (an
// owner's request line) masked off. Equal words mean equal registers.
struct RegWords {
  uint64_t w[3];
  bool operator==(const RegWords& o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2]; }
};
static_assert(offsetof(Interp816, e) == offsetof(Interp816, a) + 22 &&
                  offsetof(Interp816, pc) == offsetof(Interp816, a) + 8,
              "the register block runs from A to E in 23 bytes");

[[gnu::always_inline]] inline RegWords reg_words(const Interp816& r) {
  RegWords out;
  std::memcpy(out.w, &r.a, sizeof out.w);
  out.w[2] &= 0x00FFFFFFFFFFFFFFull;
  return out;
}

struct Snapshot {
  RegWords regs;
  uint64_t write_epoch;
  uint64_t cont_epoch;
  uint64_t step;  // tick + 1 when taken; 0 = empty
  uint64_t prev;  // step of the snapshot before it in its bucket's chain
  uint32_t repeat;
};

// Only a snapshot with the same PC word can match, so the snapshots are also
// chained by a hash of that word: the search visits, newest first, only those
// that share the bucket.
constexpr int kSnapBuckets = 32;
inline uint32_t snap_bucket(const RegWords& r) { return uint32_t((r.w[1] * 0x9E3779B97F4A7C15ull) >> 59); }

struct PollRecord {
  RegWords regs;
  uint32_t pc;
  uint64_t write_epoch;
  uint64_t volatile_epoch;
  uint64_t step;  // tick + 1 when stored; 0 = empty
};

struct RunCtx {
  CpuState* cpu;
  Interp816 r;
  uint32_t entry_pc;
  int32_t yield_pc;
  bool sched_mode, quiescent, sched_with_yield, interrupt;
  uint16_t flag_addr;
  uint8_t flag_value;
  uint64_t tick;  // instructions looked at in this run, never reset
  Snapshot snaps[64];
  // Newest snapshot step per bucket. Not cleared at the start of a run: an
  // entry counts only while the slot it names still holds that step, and the
  // slots a run can reach hold only its own snapshots or none.
  uint64_t q_head[kSnapBuckets];
  // Where the epoch pair of the snapshots last changed (see quiescent_now).
  uint64_t q_we, q_ce, q_since;
  bool q_monotone;
  // Search every slot in reach by position: on the reference path, and once
  // a step of this run took no snapshot.
  bool q_linear;
  PollRecord polls[4];
  uint32_t poll_counter;
  uint32_t first[8];  // pc << 8 | opcode
  int first_n;
  uint32_t trace[256];
  long trace_n;
  bool ibr;
  uint32_t yield_diag_visits;
};

// The frame watchdog longjmps out of generated code through the core loop's
// frame; the run record must need no destructor.
static_assert(std::is_trivially_destructible_v<RunCtx>, "a watchdog expiry skips destructors");

inline uint32_t finish(RunCtx& c) {
  regs_to_cpu(&c.r, c.cpu);
  bridge_apu_flush(c.cpu);
  return 1;
}

inline uint32_t stop_at(RunCtx& c, uint8_t site) {
  interp_resume_set(pc24(c.r), c.r.sp, site);
  return finish(c);
}

inline uint32_t stop_quiescent(RunCtx& c, uint32_t pc) {
  interp_resume_set(pc, c.r.sp, kResumeQuiescent);
  s_lle_quiescent_yield = 1;
  return finish(c);
}

// ---- Quiescence and poll records ------------------------------------------

// The search of quiescent_now: the first snapshot equal to the registers and
// the epoch pair now, newest first, at most `reach` steps back. 0: none; 1: one
// seen once before it (this step repeats it); 2: one that was itself a
// repeat (the machine is frozen). Out of line: half the steps of busy code
// search nothing, and they keep their registers for the snapshot.
[[gnu::always_inline]] inline int quiescent_search(const RunCtx& c, uint64_t we, uint64_t ce, uint64_t tick,
                                              uint64_t reach) {
  const RegWords cur = reg_words(c.r);
  if (c.q_linear) {
    // Every slot in reach, by position. After a step without a snapshot (the
    // $D9 wait left) a slot may still hold an older snapshot that counts
    // where it lies, which the chains do not follow.
    for (uint64_t k = 1; k <= reach; k++) {
      const Snapshot& sn = c.snaps[(tick - k) & 63];
      if (!sn.step || tick + 1 - sn.step > 256) continue;
      if (sn.write_epoch != we || sn.cont_epoch != ce || !(sn.regs == cur)) continue;
      return sn.repeat == 1 ? 2 : 1;
    }
    return 0;
  }
  // Newest first, so a loop's third sighting meets its second (repeat 1)
  // before any older first sighting: the first equal snapshot at most
  // `reach` steps back decides. Along the bucket's chain the steps only
  // fall; a link whose slot holds another step has left the ring.
  for (uint64_t h = c.q_head[snap_bucket(cur)], above = tick + 1; h && h < above && tick + 1 - h <= reach;) {
    const Snapshot& sn = c.snaps[(h - 1) & 63];
    if (sn.step != h) break;
    if (sn.regs == cur && sn.write_epoch == we && sn.cont_epoch == ce) return sn.repeat == 1 ? 2 : 1;
    above = h;
    h = sn.prev;
  }
  return 0;
}

[[gnu::always_inline]] inline bool quiescent_now(RunCtx& c) {
  // A run starts with every slot empty. The search only reaches slots of
  // earlier steps of this run, and each of those took a snapshot here or had
  // its slot emptied by no_snapshot(), so the slots need no clearing at the
  // start of a run.
  const uint64_t we = g_interp_bridge_write_epoch, ce = s_interp_continuous_read_epoch;
  const uint64_t tick = c.tick;
  // The epochs only grow (short of a reset of the dynamic cache or a rollback
  // load, which may move them back). While they have only grown, a snapshot
  // taken before the pair last changed has a smaller epoch than now and can
  // never match, so the search stops at the first snapshot older than that
  // change instead of looking at all 64 on every step. Where the pair has
  // just changed (busy code: nearly every step writes or reads a changing
  // source), nothing is in reach and only the snapshot is taken.
  // How many steps back the search looks: at most 64, none before the
  // run's first. A run starts with the pair (0, 0) and q_since 0: its first
  // step either finds the pair changed (and starts counting there) or is
  // step 0, or the steps before it left their snapshots out, which empties
  // their slots (no_snapshot). Once the epochs have moved back, q_since stays
  // 0 and every step looks 64 steps back.
  if (we != c.q_we || ce != c.q_ce) {
    if (we < c.q_we || ce < c.q_ce) c.q_monotone = false;
    c.q_since = c.q_monotone ? tick : 0;
    c.q_we = we;
    c.q_ce = ce;
  }
  uint64_t reach = tick - c.q_since;
  if (reach > 64) reach = 64;
  uint32_t repeat = 0;
  if (reach) {
    const int found = quiescent_search(c, we, ce, tick, reach);
    if (found == 2) return true;
    repeat = uint32_t(found);
  }
  const RegWords cur = reg_words(c.r);
  const uint32_t bucket = snap_bucket(cur);
  Snapshot& slot = c.snaps[tick & 63];
  slot.regs = cur;
  slot.write_epoch = we;
  slot.cont_epoch = ce;
  slot.step = tick + 1;
  slot.prev = c.q_head[bucket];
  slot.repeat = repeat;
  c.q_head[bucket] = tick + 1;
  return false;
}

// A step of a quiescent run that takes no snapshot. Among the first 64 its
// slot still holds whatever the run record's memory held and is emptied;
// later it keeps the snapshot of 64 steps before, which the search by
// position counts where it lies.
inline void no_snapshot(RunCtx& c) {
  if (c.tick < 64) c.snaps[c.tick].step = 0;
}

// ---- Offered by the other files ----------------------------------------------

// The sound CPU catch-up (interp_bridge_apu.cpp; the per-instruction half in
// interp_bridge_apu.h).
void apu_flush_before_port_read(CpuState* cpu);
void apu_pending_hand_over();

// The read map and code peeks (interp_bridge_bus.cpp).
bool read_map_ready(const CpuState* cpu);
uint8_t peek8(CpuState* cpu, uint32_t addr);

// The waits (interp_bridge_waits.cpp).
enum D9Result { kD9NotHere, kD9Stopped, kD9Left, kD9GaveUp };
// Whether the machine is set up for the $D9 wait to run natively (d9_loop):
// the V-IRQ at line 216. Changing that is a register write, which brings the
// beam up and so ends a stretch.
inline bool d9_irq_armed(const Snes* s) { return s->virq_enable && s->vtime == 216; }
int d9_loop(RunCtx& c, uint32_t* result);
void vblank_ff(RunCtx& c);
bool stable_poll(RunCtx& c, uint32_t pc, uint32_t prev_pc);
bool joypad_wait_target(RunCtx& c, uint32_t pc, uint8_t op, uint32_t* target);

// The bail report and the traces (interp_bridge_trace.cpp).
uint32_t bail(RunCtx& c);
void trace_before(RunCtx& c, uint32_t pc, uint8_t op, uint32_t prev_pc, uint8_t prev_op, bool have_prev);
void trace_after(RunCtx& c, uint32_t pc, uint8_t op, int cycles, uint16_t d_before, uint16_t s_before,
                 uint64_t delta);

// Whether the last interrupt run was abandoned (interp_bridge.cpp).
extern int s_interrupt_overrun_taken;

// Each file's own counters and notices back to their start (tests).
void run_loop_reset_for_tests();
void apu_reset_for_tests();
void waits_reset_for_tests();
void trace_reset_for_tests();

}  // namespace interp_bridge_core
