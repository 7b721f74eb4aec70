/*
 * Runs guest code in the interpreter on behalf of generated routines and translates the way each
 * run ended into a RecompSkip. The entry points share one path: count the hit, take the CPU mode,
 * announce the target to tier-2 capture, run the bridge, then record the outcome. A bridge result
 * of 0 is a bail, 1 a plain return, and 2 or more carries a skip of result minus 2. They differ
 * mainly in how they check or repair the guest stack after a return or a bail. An armed unwind
 * normally takes precedence over the result, so that generated callers keep unwinding.
 */
#include "runtime/interp_tier.h"

#include <cstdlib>

#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"
#include "runtime/write_log.h"

namespace {

uint64_t s_tier_hits;

bool s_wlog_target_read;
uint32_t s_wlog_target;

uint32_t wlog_target() {
  if (!s_wlog_target_read) {
    s_wlog_target_read = true;
    const char* v = std::getenv("TESSERA_WLOG_INTERP_TARGET");
    // Parsed as hex and cut to 24 bits, to match the masked PCs it is compared with.
    s_wlog_target = v ? uint32_t(std::strtoul(v, nullptr, 16) & 0xFFFFFF) : 0xBB8CB5;
  }
  return s_wlog_target;
}

// Packs the flags as emulation, M, X from bit 2 down: native mode with M set and X clear gives 2.
// Callers take it before the run, which may change the flags.
uint8_t mode_byte(const CpuState* c) {
  return uint8_t((c->emulation & 1) << 2 | (c->m_flag & 1) << 1 | (c->x_flag & 1));
}

void hit() {
  s_tier_hits++;
  tier2_note_tier_hit();
}

// The yield marks are tested first because a run that stopped to yield neither completed nor
// bailed, whatever its result says. It must be called before anything consumes those marks.
int outcome(uint32_t r) {
  if (s_lle_unwind_active || s_lle_wai_yield) return kTier2Yielded;
  return r ? kTier2Completed : kTier2Bail;
}

uint32_t plain_run(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first = nullptr, uint32_t* exit_pc = nullptr,
                   int interrupt = 0) {
  return interp_bridge_run_ex2(cpu, pc, exit_s, first, exit_pc, 0, 0, 0, 0, nullptr, 0, interrupt);
}

}  // namespace

RecompSkip interp_tier_dispatch(CpuState* cpu, uint32_t pc) {
  pc &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  tier2_discover(pc, pc, mode, 0, -1);
  uint32_t r = plain_run(cpu, pc, cpu->S);
  tier2_record(pc, pc, mode, 0, outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  // Results 0, 1 and 2 all become 0, and 5 becomes a skip of 3; a bail is not told apart here.
  return r >= 3 ? r - 2 : 0;
}

RecompSkip interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc) {
  pc &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  // The interrupt context covers only the discovery; the run learns of it through its last
  // argument.
  cpu_interrupt_context_enter();
  tier2_discover(pc, pc, mode, 0, -1);
  cpu_interrupt_context_leave();
  uint32_t r = plain_run(cpu, pc, cpu->S, nullptr, nullptr, 1);
  tier2_record(pc, pc, mode, 0, outcome(r));
  // Here a skip result is returned even if an unwind is armed, unlike in the other calls.
  if (r >= 2) return r - 2;
  return s_lle_unwind_active ? RECOMP_UNWIND : 0;
}

RecompSkip interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t size,
                                         int kind) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  if (kind == 0) tier2_discover(site, pc, mode, 0, -1);
  bool scoped = pc == wlog_target();
  if (scoped) wlog_scope_enter("interp:scoped_target");
  // Starts as pc so that the record below has a usable address even if the run stores none.
  uint32_t first = pc;
  uint32_t r = plain_run(cpu, pc, exit_s, &first);
  // Left straight after the run, before the returns below, so that every enter has its exit.
  if (scoped) wlog_scope_exit();
  if (kind == 0)
    tier2_record(site, pc, mode, 0, outcome(r));
  else
    tier2_record(pc, first, mode, uint8_t(kind), outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  if (r >= 2) return r - 2;
  if (r == 0) return RecompSkip(cpu_unresolved_abandon_balanced(cpu, kind ? pc : site, exit_s, size));
  // A balanced return leaves S at exit_s plus the frame size, wrapped to 16 bits: FFFE plus 3 is
  // 0001. Any other S may mean that outer frames were returned through, so it is resolved to a
  // skip.
  if (cpu->S != uint16_t(exit_s + size)) {
    int k = cpu_resolve_post_return_skip(cpu->S);
    if (k > 0) return RecompSkip(k);
  }
  return 0;
}

// With a bounce owner present the target is not run here: the request to continue at pc goes back
// to the owner, which avoids nesting another interpreter run.
RecompSkip interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t size,
                                        int kind) {
  if (cpu_interrupt_context_active()) return interp_tier_dispatch_interrupt(cpu, pc);
  if (s_interp_bounce_owner_depth <= 0) return interp_tier_dispatch_balanced(cpu, pc, site, exit_s, size, kind);
  return interp_bridge_lle_yield_unwind(cpu, pc);
}

RecompSkip interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t size) {
  return interp_tier_dispatch_tail_ex(cpu, pc, site, exit_s, size, 0);
}

RecompSkip interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t ret, uint32_t own, uint16_t restore_s) {
  ret &= 0xFFFFFF;
  own &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  tier2_discover(own, ret, mode, 0, -1);
  uint32_t r = plain_run(cpu, ret, cpu->S);
  tier2_record(own, ret, mode, 0, outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  if (r >= 2) return r - 2;
  // After a bail the stack pointer cannot be relied on, so the caller's value is put back.
  if (r == 0) cpu->S = restore_s;
  return 0;
}

RecompSkip interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t ret, uint32_t own) {
  ret &= 0xFFFFFF;
  own &= 0xFFFFFF;
  if (s_interp_bounce_owner_depth > 0) {
    if (s_interp_bounce_recomp_base < 0) return interp_bridge_lle_yield_unwind(cpu, ret);
    // True when the return belongs to the owner's own frame, for instance with S at 1FEE against
    // an owner exit S of 1FF0. The yield also needs a direct bounce; otherwise the address is run
    // here.
    bool owner_frame = s_interp_bounce_recomp_base == 0 || s_interp_owner_exit_valid != 1 ||
                       s_interp_owner_is_scheduler || int16_t(cpu->S - s_interp_owner_exit_s) <= 0;
    if (interp_bridge_has_direct_paired_bounce() && owner_frame) return interp_bridge_lle_yield_unwind(cpu, ret);
  }
  hit();
  uint8_t mode = mode_byte(cpu);
  tier2_discover(own, ret, mode, 0, -1);
  uint16_t s0 = cpu->S;
  uint32_t r = plain_run(cpu, ret, s0);
  tier2_record(own, ret, mode, 0, outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  if (r >= 2) return r - 2;
  if (r == 1) {
    int k = cpu_resolve_post_return_skip(cpu->S);
    // A plain return is reported as at least 1, never as 0, so the caller does not continue as if
    // its own return had been normal.
    return k >= 2 ? RecompSkip(k) : 1;
  }
  cpu->S = s0;
  return 0;
}

RecompSkip interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t call_pc, uint8_t size,
                                      void* exit_pc_out) {
  target &= 0xFFFFFF;
  call_pc &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  tier2_discover(call_pc, target, mode, 0, -1);
  uint16_t s0 = cpu->S;
  uint32_t r = plain_run(cpu, target, s0, nullptr, static_cast<uint32_t*>(exit_pc_out));
  tier2_record(call_pc, target, mode, 0, outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  if (r >= 2) return r - 2;
  if (r == 1) {
    if (cpu->S == uint16_t(s0 + size)) return 0;
    int k = cpu_resolve_post_return_skip(cpu->S);
    return k >= 2 ? RecompSkip(k) : 1;
  }
  // After a bail, S is set as if the callee had pulled its return frame: from 1FF0 with size 2 it
  // becomes 1FF2.
  cpu->S = uint16_t(s0 + size);
  return 0;
}

RecompSkip interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc) {
  // The frame size is 2, a return address without a bank byte.
  return interp_tier_run_call_frame(cpu, target, call_pc, 2, nullptr);
}

RecompSkip interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t size) {
  site &= 0xFFFFFF;
  hit();
  uint8_t mode = mode_byte(cpu);
  tier2_discover(site, site, mode, kTier2BankMiss, -1);
  uint32_t r = plain_run(cpu, site, exit_s);
  tier2_record(site, site, mode, kTier2BankMiss, outcome(r));
  if (s_lle_unwind_active) return RECOMP_UNWIND;
  if (r >= 2) return r - 2;
  if (r == 1) return 0;
  return RecompSkip(cpu_unresolved_abandon_balanced(cpu, site, exit_s, size));
}

uint64_t interp_tier_hit_count() { return s_tier_hits; }

void interp_tier2_stats(int* rows, uint64_t* completed, uint64_t* bail) {
  int n = tier2_capture_counts().distinct_sites;
  uint64_t c = 0, b = 0;
  for (int i = 0; i < n; i++) {
    Tier2RecordView v;
    if (!tier2_capture_record_at(i, &v)) continue;
    c += v.completed;
    b += v.bail;
  }
  // Counts all distinct sites, including those whose record could not be fetched for the sums.
  if (rows) *rows = n;
  if (completed) *completed = c;
  if (bail) *bail = b;
}

void interp_tier_install_dispatch_hooks() {
  // Static, so the address handed to dispatch stays valid after this call returns.
  static const DispatchInterpHooks kHooks = {interp_tier_dispatch_popped_return, interp_tier_run_call,
                                             interp_tier_run_call_frame};
  cpu_dispatch_set_interp_hooks(&kHooks);
}

void interp_tier_reset_for_tests() {
  s_tier_hits = 0;
  s_wlog_target_read = false;
  interp_tier_install_dispatch_hooks();
}
