// The bridge's run entry points and bookkeeping: the state its files share,
// the nesting a run saves and restores around the core loop, the register
// exchange and cooperative yields offered to generated code, the start-up
// wiring of its hooks, and the resets between frames and between tests.
#include "runtime/interp_bridge.h"

#include "hw/neighbours.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_apu.h"
#include "runtime/interp_bridge_core.h"
#include "runtime/interp_tier.h"
#include "runtime/recomp_stack.h"
#include "runtime/write_log.h"

// One half of the epoch pair quiescent_now compares; s_interp_continuous_read_epoch is the other.
// A snapshot counts as a repeat only while both are unchanged, so a write that failed to advance
// this one could let a loop that still does work pass for a frozen machine.
uint64_t g_interp_bridge_write_epoch;
uint64_t g_interp_bridge_steps;
uint64_t g_interp_bridge_bounces;
uint32_t g_interp_wlog_pc24;
InterpBridgePcHook g_interp_bridge_pc_hook;
InterpBridgeBounceHook g_interp_bridge_bounce_hook;
InterpBridgeBlockHook g_interp_bridge_block_hook;
bool g_interp_bridge_reference_path;

uint32_t s_interp_bus_timing_active;
uint32_t s_interp_bus_cycles;
uint64_t s_interp_bus_master;
uint64_t s_apu_pending_master;
uint64_t s_interp_continuous_read_epoch;
uint64_t s_interp_volatile_read_epoch;
uint64_t s_interp_dynamic_progress_epoch;
InterpBridgeDynValue s_bridge_dynamic_values[64];

// Runs now on the host stack, counted by interp_bridge_run_ex2. A longjmp out of a run skips the
// decrement, which is why interp_bridge_frame_reset sets it to zero.
int32_t s_interp_bridge_depth;
int32_t s_sched_yield_pc;
uint16_t s_sched_yield_flag_addr;
uint8_t s_sched_yield_flag_value;
uint16_t s_interp_owner_exit_s;
uint8_t s_interp_owner_exit_valid;
int32_t s_interp_owner_is_scheduler;

void interp_sched_reset_for_tests();
void interp_diag_reset_for_tests();
void interp_tier_reset_for_tests();

namespace interp_bridge_core {

BridgeSwitches s_sw;
void (*s_refresh_charge)();
uint64_t (*s_refresh_due)();
uint64_t s_beam_quiet_until;
uint64_t s_stretch_horizon;
uint64_t s_beam_carry_until;
uint64_t s_beam_carry_clock;
bool s_beam_carry_kept;

// ---- Developer switches, read once ----------------------------------------

namespace {

// Presence alone counts: a variable set to "0" or to nothing still turns the switch on, unlike
// env_on, which wants a non-empty value that does not start with '0'.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

}  // namespace

// Relies on s_sw starting zeroed: fields whose variable is missing or does not parse, such as
// interp_target or ibr_frame, are not written here and keep their zero.
const BridgeSwitches& read_switches() {
  BridgeSwitches& w = s_sw;
  w.read = true;
  const char* cap = std::getenv("TESSERA_INTERP_STEP_CAP");
  if (cap) {
    unsigned long long v = std::strtoull(cap, nullptr, 10);
    // Never below 1000: "5" and text without digits (parsed as 0) both give 1000, while "1001" is
    // taken as it stands.
    w.step_cap = v < 1001 ? 1000 : v;
  } else {
    w.step_cap = 2000000;
  }
  const char* th = std::getenv("TESSERA_LLE_APU_FLUSH_THRESH");
  if (th) {
    // Base 0 takes hex as well as decimal, so "0x400" equals the default 1024. Parsing signed lets
    // a negative value end up as 0 instead of a huge threshold.
    long long v = std::strtoll(th, nullptr, 0);
    w.flush_thresh = v < 1 ? 0 : uint64_t(v);
  } else {
    w.flush_thresh = 1024;
  }
  w.noapu = env_set("TESSERA_INTERP_NOAPU");
  w.wlog_state = env_set("TESSERA_WLOG_STATE");
  w.regwrite_diag = env_set("TESSERA_REGWRITE_DIAG");
  w.apu_port_diag = env_set("TESSERA_APU_PORT_DIAG");
  w.no_pollgate = env_set("TESSERA_NO_POLLGATE");
  w.yield_diag = env_set("TESSERA_YIELD_DIAG");
  w.vff_log = env_on("TESSERA_VFF_LOG");
  w.no_vblank_ff = env_set("TESSERA_NO_VBLANK_FF");
  w.no_d9ff = env_on("TESSERA_NO_D9FF");
  const char* b = std::getenv("TESSERA_LLE_BOUNCE");
  // Bounces are allowed unless the value starts with '0'; an unset or empty variable leaves them
  // on.
  w.bounce_env_allows = !(b && b[0] == '0');
  const char* t = std::getenv("TESSERA_LLE_INTERP_TARGET");
  if (t && *t) {
    char* end = nullptr;
    unsigned long v = std::strtoul(t, &end, 16);
    // strtoul leaves end at t when it found no hex digit, so such text sets no target. The
    // separate flag lets address 0 be a target, and the mask drops anything above 24 bits:
    // "1808000" becomes $808000.
    if (end != t) {
      w.interp_target_set = true;
      w.interp_target = uint32_t(v & 0xFFFFFF);
    }
  }
  w.interp_trace = env_set("TESSERA_INTERP_TRACE");
  w.dtrace = env_set("TESSERA_INTERP_DTRACE");
  w.xce_trace = env_set("TESSERA_XCE_TRACE");
  w.c2watch = env_set("TESSERA_C2WATCH");
  w.trap_badpb = env_set("TESSERA_TRAP_BADPB");
  w.yield_stack_diag = env_set("TESSERA_YIELD_STACK_DIAG");
  const char* pt = std::getenv("TESSERA_INTERP_PCTRACE");
  w.pctrace = pt ? std::strtol(pt, nullptr, 10) : 0;
  if (w.pctrace < 1) w.pctrace = 0;
  const char* cw = std::getenv("TESSERA_CYC_WATCH");
  // Needs both bounds, as "lo-hi" in hex. A half-parsed range may leave cyc_lo written, so only
  // the flag says whether the bounds mean anything.
  w.cyc_watch = cw && *cw && std::sscanf(cw, "%lx-%lx", &w.cyc_lo, &w.cyc_hi) == 2;
  const char* ib = std::getenv("TESSERA_IBRWATCH");
  w.ibr = ib && std::sscanf(ib, "%lx-%lx", &w.ibr_lo, &w.ibr_hi) == 2;
  const char* ibf = std::getenv("TESSERA_IBRWATCH_FRAME");
  if (ibf && *ibf) {
    w.ibr_frame_set = true;
    w.ibr_frame = std::strtol(ibf, nullptr, 0);
  }
  w.traces = w.interp_trace || w.dtrace || w.xce_trace || w.c2watch || w.trap_badpb || w.pctrace || w.cyc_watch;
  return s_sw;
}

}  // namespace interp_bridge_core

using namespace interp_bridge_core;

// ---- Register exchange -----------------------------------------------------

void sync_cpu_to_interp(const CpuState* cpu, Interp816* r) { regs_from_cpu(cpu, r); }

void sync_interp_to_cpu(const Interp816* r, CpuState* cpu) { regs_to_cpu(r, cpu); }

// Gives up control at resume_pc in one of two ways. A run with a yield_pc only records where to
// resume. A run without one also arms an unwind with the depth one below its own. Both then
// publish the registers, flush the sound time and return 1, as finish() does.
uint32_t bridge_cooperative_yield(CpuState* cpu, Interp816* r, uint32_t resume_pc, int32_t yield_pc, uint8_t site) {
  if (yield_pc != 0) {
    interp_resume_set(resume_pc, r->sp, site);
  } else {
    // Must come before the arm call: it reads the unwind state as it was until now, passing the PC
    // of an unwind already under way, or 0.
    interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, r->sp, site, kResumeUnwindArm);
    interp_unwind_arm(resume_pc, s_interp_bridge_depth - 1, 0);
  }
  sync_interp_to_cpu(r, cpu);
  bridge_apu_flush(cpu);
  return 1;
}

void interp_bridge_set_refresh_charge(void (*charge)(), uint64_t (*due)()) {
  s_refresh_charge = charge;
  s_refresh_due = due;
}
int interp_bridge_depth() { return s_interp_bridge_depth; }

// ---- Run entry points ------------------------------------------------------

namespace {

// The name needs 15 bytes: eight for "interp@$", six hex digits and the terminator. That holds
// because scope_name masks the PC to 24 bits first. `used` tells an empty slot from one for PC 0.
struct ScopeName {
  uint8_t used;
  uint32_t pc;
  char name[20];
};
// Entries are never moved or dropped between test resets, so a returned name can stay in
// g_last_recomp_func and in the recent pair without a copy.
ScopeName s_scope_names[4096];

// The two names asked for last: a frame's runs alternate between the
// interrupted program and its interrupt handler.
struct RecentScope {
  uint32_t pc;  // 24-bit PC, UINT32_MAX for none
  const char* name;
};
// UINT32_MAX cannot equal a PC masked to 24 bits, so an empty entry never matches.
RecentScope s_recent_scopes[2] = {{UINT32_MAX, nullptr}, {UINT32_MAX, nullptr}};
uint32_t s_recent_scope_next;  // the entry the next new name replaces

// Open addressing with linear probing. $008000 and $018000 both hash to slot 0, so whichever comes
// second goes to slot 1 if that is free. Stopping at the first unused slot is right only because
// single entries are never removed. The product may wrap at 32 bits without harm, since 4096
// divides 2^32.
const char* scope_name_slow(uint32_t pc) {
  uint32_t slot = (pc * 2481u) % 4096u;
  for (int n = 0; n < 4096; n++, slot = (slot + 1) % 4096u) {
    ScopeName& s = s_scope_names[slot];
    if (!s.used) {
      s.used = 1;
      s.pc = pc;
      std::snprintf(s.name, sizeof s.name, "interp@$%06X", pc);
      return s.name;
    }
    if (s.pc == pc) return s.name;
  }
  // With 4096 other PCs stored, a new one gets this shared literal; the run goes on and only the
  // name is lost.
  return "interp@(table full)";
}

// The entry replaced is the one filled longer ago, whether or not it was used since, because only
// a miss flips the index.
inline const char* scope_name(uint32_t pc) {
  pc &= 0xFFFFFF;
  if (s_recent_scopes[0].pc == pc) return s_recent_scopes[0].name;
  if (s_recent_scopes[1].pc == pc) return s_recent_scopes[1].name;
  const char* name = scope_name_slow(pc);
  s_recent_scopes[s_recent_scope_next] = {pc, name};
  s_recent_scope_next ^= 1;
  return name;
}

}  // namespace

// Every entry point below ends up here. State shared with nested runs is saved in locals, set for
// this run, and put back after the core returns, so runs nest like calls. A new shared field needs
// all three steps, plus a line in interp_bridge_frame_reset for the case where a longjmp skips the
// restore.
uint32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                               uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                               int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt) {
  uint32_t saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  // A scheduler run waiting on a PC names it for the runs nested in it; only
  // such a run changes the name, and it puts the one before back.
  const bool names_yield = yield_pc != 0 && yield_pc != kInterpYieldQuiescent;
  int32_t saved_yield_pc = 0;
  uint16_t saved_flag_addr = 0;
  uint8_t saved_flag_value = 0;
  // Counts each run with a nonzero yield_pc, the quiescent kind included, though that kind leaves
  // the outer run's yield name in place.
  if (yield_pc != 0) s_lle_sched_depth++;
  if (names_yield) {
    saved_yield_pc = s_sched_yield_pc;
    saved_flag_addr = s_sched_yield_flag_addr;
    saved_flag_value = s_sched_yield_flag_value;
    s_sched_yield_pc = yield_pc;
    s_sched_yield_flag_addr = flag_addr;
    s_sched_yield_flag_value = flag_value;
  }
  uint16_t saved_exit_s = s_interp_owner_exit_s;
  uint8_t saved_exit_valid = s_interp_owner_exit_valid;
  int32_t saved_is_sched = s_interp_owner_is_scheduler;
  // Nested code sees the innermost run as the owner, so an interrupt run inside a scheduler run
  // reads as not a scheduler until it returns.
  s_interp_owner_exit_s = owner_exit_s;
  s_interp_owner_exit_valid = 1;
  s_interp_owner_is_scheduler = yield_pc != 0;
  s_interp_bridge_depth++;
  const char* saved_func = g_last_recomp_func;
  const char* name = scope_name(pc);
  g_last_recomp_func = name;
  RecompStackPushInterpreter(name);

  // Saved because a nested run decides this afresh and the outer one must get its own answer back.
  // The reference path keeps the map off.
  const bool saved_map_live = s_map_live;
  s_map_live = !g_interp_bridge_reference_path && read_map_ready(cpu);
  s_apu_flushed_at = 0;
  uint32_t result = _interp_run_core(cpu, pc, owner_exit_s, first_pc_out, exit_pc_out, yield_pc, flag_addr,
                                     flag_value, resume_task, stop_pcs, stop_count, interrupt);
  s_map_live = saved_map_live;
  // Most ways out of the core end at a flush point already.
  apu_flush_point(cpu);
  s_beam_carry_until = beam_catch_up(cpu);
  s_beam_carry_clock = cpu->master_cycles;
  // Whatever runs next (generated code, the frame driver, a save) finds a
  // coprocessor the steps left lazy where a sync after every step would have
  // left it. A coprocessor's catch-up leaves no quiet end to carry.
  if (Cart* cart = g_snes ? g_snes->cart : nullptr; cart_has_coprocessor(cart)) {
    s_beam_carry_until = 0;
    if (!cart_coprocessors_need_step_sync(cart)) cart_sync_coprocessors(cart, cpu->master_cycles);
  }

  // The write log holds this variable's address from start-up, so zero keeps writes made after the
  // run from being put down to its last instruction.
  g_interp_wlog_pc24 = 0;
  recomp_stack_pop_frame();
  s_interp_bridge_depth--;
  g_last_recomp_func = saved_func;
  s_interp_owner_exit_s = saved_exit_s;
  s_interp_owner_exit_valid = saved_exit_valid;
  s_interp_owner_is_scheduler = saved_is_sched;
  if (names_yield) {
    s_sched_yield_pc = saved_yield_pc;
    s_sched_yield_flag_addr = saved_flag_addr;
    s_sched_yield_flag_value = saved_flag_value;
  }
  if (yield_pc != 0) {
    s_lle_sched_depth--;
    // An unwind still armed when a scheduler run ends would otherwise carry on into whatever runs
    // next, so it is dropped here and reported.
    if (s_lle_unwind_active) {
      interp_unwind_clear();
      std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                   s_lle_unwind_pc24);
    }
  }
  // Restored last, so the sound flush and the coprocessor catch-up above still run with the flag
  // set.
  g_interp_apu_driving = saved_driving;
  return result;
}

uint32_t interp_bridge_run(CpuState* cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

// The caller supplies the exit stack pointer here, where the other entry points take the current
// cpu->S.
uint32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, const uint32_t* stop_pcs,
                                   int stop_count) {
  return interp_bridge_run_ex2(cpu, pc, owner_exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, stop_count, 0);
}

// The same as interp_bridge_run_loop with a flag value of 0.
uint32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, 0, 0, nullptr, 0, 0);
}

uint32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, flag_value, 0, nullptr, 0, 0);
}

// Returns no result; stop_quiescent reports through s_lle_quiescent_yield and the resume record.
// For example, a three-instruction loop that leaves registers and epochs alone is first seen at
// step 0, marked a repeat at step 3, and found frozen at step 6.
void interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) {
  interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, kInterpYieldQuiescent, 0, 0, 0, nullptr, 0, 0);
}

void interp_bridge_keep_beam_quiet_end() { s_beam_carry_kept = true; }

// The note goes out before the handler's first instruction. With a yield_pc of 0, the run leaves
// an enclosing scheduler's yield name visible.
void interp_bridge_run_interrupt(CpuState* cpu, uint32_t vector_pc) {
  ppudma_note_interrupt(g_snes ? g_snes->in_nmi : 0);
  interp_bridge_run_ex2(cpu, vector_pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

// ---- Start-up wiring -------------------------------------------------------

namespace {
struct BridgeStartup {
  BridgeStartup() {
    itrace_install_dump_hook();
    wlog_set_interp_pc_source(&g_interp_wlog_pc24);
    interp_tier_install_dispatch_hooks();
    rtl_apu_set_pending_hook(apu_pending_hand_over);
  }
};
// Its constructor runs during static initialisation, so the installers it calls must not count on
// static objects of other files being constructed already.
BridgeStartup s_startup;
}  // namespace

// Does the restoring that a longjmp out of a run skipped. Call it only with no run on the host
// stack: a live run would later decrement the depth from 0 to -1 and put its saved values back
// over these. The epochs, step counts and hooks are kept.
void interp_bridge_frame_reset() {
  s_interp_bridge_depth = 0;
  s_lle_sched_depth = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  s_interp_owner_exit_s = 0;
  s_interp_owner_exit_valid = 0;
  s_interp_owner_is_scheduler = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  interp_unwind_clear();
  s_lle_next_unwind_is_deadline = 0;
  s_lle_master_deadline = 0;
  s_interp_bus_timing_active = 0;
  g_interp_apu_driving = 0;
  g_interp_wlog_pc24 = 0;
  s_interrupt_overrun_taken = 0;
  // After a watchdog expiry: the next step syncs the beam from where it was
  // left; sound time still booked is handed over at the next flush point or
  // look; the audio lock a polling stretch held is given back.
  apu_lock_release();
  s_apu_flushed_at = 0;
  s_map_live = false;
  s_beam_quiet_until = 0;
  s_stretch_horizon = 0;
  s_beam_carry_until = 0;
  s_beam_carry_kept = false;
}

void interp_bridge_reset_for_tests() {
  interp_bridge_frame_reset();
  // Clears `read` too, so the next sw() reads the environment again and a test can change
  // variables between cases.
  s_sw = BridgeSwitches{};
  g_interp_bridge_write_epoch = 0;
  g_interp_bridge_steps = 0;
  g_interp_bridge_bounces = 0;
  g_interp_bridge_pc_hook = nullptr;
  g_interp_bridge_bounce_hook = nullptr;
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  s_apu_pending_master = 0;
  s_beam_quiet_until = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_volatile_read_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  std::memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
  std::memset(s_scope_names, 0, sizeof s_scope_names);
  // Has to go with clearing the table: these entries point into it, and a stale match would return
  // an empty name.
  for (RecentScope& r : s_recent_scopes) r = {UINT32_MAX, nullptr};
  s_recent_scope_next = 0;
  s_refresh_charge = nullptr;
  s_refresh_due = nullptr;
  run_loop_reset_for_tests();
  apu_reset_for_tests();
  waits_reset_for_tests();
  trace_reset_for_tests();
  interp_sched_reset_for_tests();
  interp_diag_reset_for_tests();
  interp_tier_reset_for_tests();
}
