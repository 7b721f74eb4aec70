#pragma once
// State shared by the files of the interpreter bridge (core loop, tier calls,
// scheduler, diagnostics). Main thread only. Not for use outside the bridge.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/interp_diag.h"
#include "runtime/rtl.h"
#include "runtime/interp_sched.h"

// --- Scheduler (interp_sched.cpp) ---
extern int32_t s_lle_sched_depth;
extern uint32_t s_lle_resume_pc24;
extern uint64_t s_lle_master_deadline;
extern uint32_t s_lle_wai_yield;
extern uint8_t s_lle_quiescent_yield;
extern uint8_t s_lle_unwind_active;
extern uint32_t s_lle_unwind_pc24;
extern int32_t s_lle_unwind_owner_depth;
extern uint32_t s_lle_unwind_is_deadline;
extern uint8_t s_lle_next_unwind_is_deadline;
extern int32_t s_interp_bounce_owner_depth;
extern int32_t s_interp_bounce_recomp_base;
extern uint32_t s_lle_bounce_exclusions[16];
extern uint64_t s_lle_bounce_exclusion_count;
extern int32_t s_scheduler_aot_policy;

// Records a resume-PC change: previous = the current resume PC, kind "set"
// (or the given kind), then makes pc the resume PC.
void interp_resume_set(uint32_t pc, uint16_t s, uint8_t site, uint8_t kind = kResumeSet);
// Records an event without touching the resume PC (unwind arm/consume).
void interp_resume_note(uint32_t prev, uint32_t pc, uint16_t s, uint8_t site, uint8_t kind);
// Arms an unwind towards the run at owner_depth.
void interp_unwind_arm(uint32_t pc, int32_t owner_depth, uint32_t is_deadline);
void interp_unwind_clear();

// --- Bridge bookkeeping (interp_bridge_entry.cpp) ---
extern int32_t s_interp_bridge_depth;
extern int32_t s_sched_yield_pc;
extern uint16_t s_sched_yield_flag_addr;
extern uint8_t s_sched_yield_flag_value;
extern uint16_t s_interp_owner_exit_s;
extern uint8_t s_interp_owner_exit_valid;
extern int32_t s_interp_owner_is_scheduler;

// Core-loop state saved in the rollback block.
extern uint32_t s_interp_bus_timing_active;
extern uint32_t s_interp_bus_cycles;
extern uint64_t s_interp_bus_master;
extern uint64_t s_apu_pending_master;
extern uint64_t s_interp_continuous_read_epoch;
extern uint64_t s_interp_volatile_read_epoch;
extern uint64_t s_interp_dynamic_progress_epoch;
extern InterpBridgeDynValue s_bridge_dynamic_values[64];

// The yield PC of a quiescent run.
constexpr int32_t kInterpYieldQuiescent = -2;

// --- Diagnostics (interp_diag.cpp) ---
enum InterpEdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};
constexpr uint8_t interp_edge_kind_rule(uint8_t op) {
  switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82: case 0x90: case 0xB0: case 0xD0: case 0xF0:
      return kEdgeBranch;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return kEdgeJump;
    case 0x20: case 0x22: case 0xFC: return kEdgeCall;
    case 0x40: case 0x60: case 0x6B: return kEdgeReturn;
    case 0x00: case 0x02: return kEdgeVector;
    default: return kEdgeExternal;
  }
}
// The rule as a table: the core loop looks it up on every taken branch.
struct InterpEdgeKindTable {
  uint8_t kind[256];
  constexpr InterpEdgeKindTable() : kind{} {
    for (int op = 0; op < 256; op++) kind[op] = interp_edge_kind_rule(uint8_t(op));
  }
};
inline constexpr InterpEdgeKindTable kInterpEdgeKinds{};
inline uint8_t interp_edge_kind_of_opcode(uint8_t op) { return kInterpEdgeKinds.kind[op]; }
// Appends one interpreted step to the recent-steps ring (on every step, so
// inline).
// The entry is written as two words: pc and frame, then s, op and the zero
// byte, which stays zero. The
// frame counter moves only between frames (the frame's end, a rollback or
// run-ahead load, a pacing reset), never while guest instructions run: a
// caller noting many steps in a row may read it once and give it here as
// frame_hi (the counter << 32).
inline void interp_itrace_note_step_in_frame(uint64_t frame_hi, uint32_t pc, uint16_t s, uint8_t op) {
  static_assert(offsetof(InterpRecentStep, frame) == 4 && offsetof(InterpRecentStep, s) == 8 &&
                    offsetof(InterpRecentStep, op) == 10 && offsetof(InterpRecentStep, zero) == 11,
                "recent step fields");
  InterpRecentStep* e = &g_itrace_recent[g_itrace_recent_n % kInterpRecentCapacity];
  const uint64_t pc_frame = uint64_t(pc) | frame_hi;
  const uint32_t s_op = uint32_t(s) | uint32_t(op) << 16;
  std::memcpy(reinterpret_cast<unsigned char*>(e), &pc_frame, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(e) + 8, &s_op, 4);
  g_itrace_recent_n++;
}
inline uint64_t interp_itrace_frame_hi() { return uint64_t(uint32_t(snes_frame_counter)) << 32; }
inline void interp_itrace_note_step(uint32_t pc, uint16_t s, uint8_t op) {
  interp_itrace_note_step_in_frame(interp_itrace_frame_hi(), pc, s, op);
}

extern int g_interp_pre_hook_count;
// Calls the hooks registered for pc (23-bit compare) in table order; returns
// 1 and the redirect PC when one of them asked for a redirect.
int interp_pre_hooks_run(CpuState* cpu, uint32_t pc, uint32_t* redirect_pc);
// True when pc is one of the interpret-file targets (loaded on first use).
int interp_file_target_listed(uint32_t pc);

