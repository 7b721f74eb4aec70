/*
 * Keeps the state by which generated code and the interpreter bridge agree when a frame slice
 * stops and where the next one starts. Generated code first asks whether the master clock has
 * reached the deadline; a yes leaves a mark, which the following yield moves into an armed unwind
 * request before returning RECOMP_UNWIND. Two stack tests tell returning code whether it is going
 * back to the interpreter run that bounced into it. Resume-PC changes and armed yields also go
 * into a ring for diagnosis. A rollback image carries the resume PC, the WAI mark and the
 * deadline, but neither the unwind request nor the ring.
 */
#include "runtime/interp_sched.h"

#include <cstdlib>
#include <cstring>

#include "hw/neighbours.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

int32_t s_lle_sched_depth;
uint32_t s_lle_resume_pc24;
// In master cycles; 0 means no deadline is set.
uint64_t s_lle_master_deadline;
uint32_t s_lle_wai_yield;
uint8_t s_lle_quiescent_yield;
uint8_t s_lle_unwind_active;
uint32_t s_lle_unwind_pc24;
int32_t s_lle_unwind_owner_depth;
uint32_t s_lle_unwind_is_deadline;
// Left by a deadline test that answered yes. Arming or clearing an unwind resets it, so one expiry
// marks one unwind.
uint8_t s_lle_next_unwind_is_deadline;
int32_t s_interp_bounce_owner_depth;
// Index into g_cpu_entry_s; negative means no base is known, and the stack tests check for that
// before indexing.
int32_t s_interp_bounce_recomp_base = -1;
uint32_t s_lle_bounce_exclusions[16];
uint64_t s_lle_bounce_exclusion_count;
int32_t s_scheduler_aot_policy = -1;

namespace {

ResumeRecord s_ring[kResumeRingCapacity];
// Counts every record ever pushed, not the ones kept; record n sits in slot n %
// kResumeRingCapacity until a later one overwrites it.
uint64_t g_resume_ring_n;

// Indexed by InterpResumeSite, so the order must follow the enum values.
const char* const kSiteNames[16] = {"irq_pending", "deadline",       "d9_irq",        "d9_deadline",
                                    "quiescent",   "stable_poll",    "joypad_wait",   "nested_handoff",
                                    "yield_flag",  "wai",            "deadline_unwind", "yield_unwind",
                                    "yield_primitive", "step_cap",   "external",      "rollback"};
const char* const kKindNames[4] = {"set", "unwind_arm", "unwind_consume", "restore"};

void push_record(uint32_t prev, uint32_t pc, uint16_t s, uint8_t site, uint8_t kind) {
  ResumeRecord& r = s_ring[g_resume_ring_n % kResumeRingCapacity];
  r.prev_pc = prev & 0xFFFFFF;
  r.new_pc = pc & 0xFFFFFF;
  r.frame = snes_frame_counter;
  r.s = s;
  r.site = site;
  r.kind = kind;
  // Only the low byte is kept and it is signed, so a depth of 130 would read back as -126.
  r.depth = static_cast<int8_t>(s_interp_bridge_depth & 0xFF);
  r.sched_depth = static_cast<int8_t>(s_lle_sched_depth & 0xFF);
  g_resume_ring_n++;
}

// Developer switches of this file, read once.
struct SchedSwitches {
  bool read;
  bool deadline_diag;
  bool trap_yield;
  unsigned long trap_lo, trap_hi;
};
SchedSwitches s_sw;

const SchedSwitches& sw() {
  if (!s_sw.read) {
    s_sw.read = true;
    s_sw.deadline_diag = std::getenv("TESSERA_DEADLINE_DIAG") != nullptr;
    const char* t = std::getenv("TESSERA_TRAP_YIELD");
    // Both ends must parse as hex: 8000-80FF arms the trap for that inclusive range, 8000 alone
    // leaves it off.
    s_sw.trap_yield = t && std::sscanf(t, "%lx-%lx", &s_sw.trap_lo, &s_sw.trap_hi) == 2;
  }
  return s_sw;
}

int s_suppressed_diag;
int s_fired_diag;

}  // namespace

// The record is pushed first because it needs the old resume PC as its previous value.
void interp_resume_set(uint32_t pc, uint16_t s, uint8_t site, uint8_t kind) {
  push_record(s_lle_resume_pc24, pc, s, site, kind);
  s_lle_resume_pc24 = pc & 0xFFFFFF;
}

// Logs without touching the resume PC, for unwind events that have a previous PC of their own.
void interp_resume_note(uint32_t prev, uint32_t pc, uint16_t s, uint8_t site, uint8_t kind) {
  push_record(prev, pc, s, site, kind);
}

// Takes over the pending deadline mark: the caller passes its value in is_deadline and the mark is
// reset here, so a later yield cannot inherit it.
void interp_unwind_arm(uint32_t pc, int32_t owner_depth, uint32_t is_deadline) {
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc & 0xFFFFFF;
  s_lle_unwind_owner_depth = owner_depth;
  s_lle_unwind_is_deadline = is_deadline;
  s_lle_next_unwind_is_deadline = 0;
}

// The unwind PC keeps its last value; it means something only while the active flag is set.
void interp_unwind_clear() {
  s_lle_unwind_active = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
}

int interp_bridge_in_lle_scheduler() { return s_lle_sched_depth > 0 ? 1 : 0; }
uint32_t interp_bridge_lle_resume_pc() { return s_lle_resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc) { interp_resume_set(pc, 0, kResumeExternal); }

void interp_bridge_set_master_deadline(uint64_t deadline) { s_lle_master_deadline = deadline; }

// Reading consumes the mark, so a second call returns 0 until another WAI yield sets it.
int interp_bridge_lle_took_wai() {
  int r = s_lle_wai_yield ? 1 : 0;
  s_lle_wai_yield = 0;
  return r;
}

int interp_bridge_lle_took_quiescent() {
  int r = s_lle_quiescent_yield ? 1 : 0;
  s_lle_quiescent_yield = 0;
  return r;
}

int interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
  // Reaching the deadline exactly counts: with a deadline of 1000, cycle 1000 is past and 999 is
  // not.
  bool past = cpu && s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline;
  // An unwind needs both a scheduler run and a bounce owner to return to. If one is missing the
  // answer is 0 and no mark is left, so the caller carries on past the deadline.
  if (past && (s_lle_sched_depth <= 0 || s_interp_bounce_owner_depth <= 0)) {
    if (sw().deadline_diag && s_suppressed_diag < 8) {
      s_suppressed_diag++;
      std::fprintf(stderr,
                   "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
                   "deadline=%llu\n",
                   s_lle_sched_depth, s_interp_bounce_owner_depth, (unsigned long long)cpu->master_cycles,
                   (unsigned long long)s_lle_master_deadline);
    }
    return 0;
  }
  if (!past) return 0;
  s_lle_next_unwind_is_deadline = 1;
  if (sw().deadline_diag && s_fired_diag < 4) {
    s_fired_diag++;
    std::fprintf(stderr,
                 "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
                 "D=%04X PB=%02X m=%u x=%u\n",
                 (unsigned long long)cpu->master_cycles, (unsigned long long)s_lle_master_deadline, s_lle_sched_depth,
                 s_interp_bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, unsigned(cpu->m_flag),
                 unsigned(cpu->x_flag));
  }
  return 1;
}

// Turns a yield into an unwind request for the current bounce owner. The caller must pass the
// returned RECOMP_UNWIND up, since the request itself only sits in the shared state.
RecompSkip interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc) {
  resume_pc &= 0xFFFFFF;
  const SchedSwitches& s = sw();
  if (s.trap_yield && resume_pc >= s.trap_lo && resume_pc <= s.trap_hi) {
    std::fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
                 int(snes_frame_counter), resume_pc, cpu ? cpu->S : 0,
                 g_last_recomp_func ? g_last_recomp_func : "?", int(s_lle_next_unwind_is_deadline),
                 s_interp_bounce_owner_depth);
    std::fflush(stderr);
  }
  // A tail-call context left pending by the routine that yields belongs to
  // a call that will never be made now.
  cpu_take_tailcall_return_context(nullptr, nullptr);
  // Logged before arming, which would overwrite the PC reported here as the previous one.
  interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, cpu ? cpu->S : 0,
                     kResumeYieldPrimitive, kResumeUnwindArm);
  interp_unwind_arm(resume_pc, s_interp_bounce_owner_depth, s_lle_next_unwind_is_deadline);
  return RECOMP_UNWIND;
}

// Tells whether the generated frames above the bounce base were all entered with the base's own
// stack pointer, that is, with nothing pushed between them. With base 2 and top 5, entries 3 and 4
// are compared with entry 2. An unknown base, or no frame above it, counts as direct.
int interp_bridge_has_direct_paired_bounce() {
  if (s_interp_bounce_owner_depth <= 0) return 0;
  int32_t base = s_interp_bounce_recomp_base;
  int32_t top = static_cast<int32_t>(g_recomp_stack_top);
  if (base < 0 || base + 1 >= top) return 1;
  uint16_t base_s = g_cpu_entry_s[base];
  for (int32_t i = base + 1; i < top; i++)
    if (g_cpu_entry_s[i] != base_s) return 0;
  return 1;
}

// Decides from the stack pointer before (s0) and after (s1) the pull whether a return leaves
// generated code for the owning interpreter run. The differences are taken as signed 16-bit values
// so that they survive a wrap: 0001 against FFFF is 2, not a large negative number.
int interp_bridge_return_targets_owner(uint16_t s0, uint16_t s1) {
  if (s_interp_bounce_owner_depth <= 0) return 0;
  int32_t base = s_interp_bounce_recomp_base;
  if (base < 0 || !s_interp_owner_exit_valid) return 0;
  if (base >= static_cast<int32_t>(g_recomp_stack_top) || base >= kRecompStackMax) return 0;
  // At or below the base frame's entry S, the pull still takes bytes pushed since that entry, so
  // the return is an inner one.
  if (static_cast<int16_t>(s0 - g_cpu_entry_s[base]) <= 0) return 0;
  if (s_interp_owner_is_scheduler) return 1;
  // The stack grows down: with an owner exit S of 1FF0, a pull ending at 1FF0 still belongs to the
  // owner, while 1FF2 has gone beyond it.
  return static_cast<int16_t>(s1 - s_interp_owner_exit_s) <= 0 ? 1 : 0;
}

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int count) {
  if (!pcs || count <= 0) {
    s_lle_bounce_exclusion_count = 0;
    return;
  }
  // The table holds 16 entries; further PCs are dropped.
  int n = count < 16 ? count : 16;
  for (int i = 0; i < n; i++) s_lle_bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
  s_lle_bounce_exclusion_count = static_cast<uint64_t>(n);
}

int interp_bridge_set_scheduler_aot_policy(int policy) {
  // Reduced to its sign, so the stored policy is 1, 0 or -1, where -1 is also the start value.
  s_scheduler_aot_policy = policy > 0 ? 1 : (policy < 0 ? -1 : 0);
  return s_scheduler_aot_policy;
}

uint64_t interp_bridge_resume_total() { return g_resume_ring_n; }
int interp_bridge_resume_capacity() { return kResumeRingCapacity; }

// n is the absolute record number, not a slot. After 1030 records, 6 to 1029 can be read; 5 has
// been overwritten and returns 0.
int interp_bridge_resume_get(uint64_t n, ResumeRecord* out) {
  if (!out || n >= g_resume_ring_n || g_resume_ring_n - n > kResumeRingCapacity) return 0;
  *out = s_ring[n % kResumeRingCapacity];
  return 1;
}

const char* interp_bridge_resume_site_name(int site) { return site >= 0 && site < 16 ? kSiteNames[site] : "?"; }
const char* interp_bridge_resume_kind_name(int kind) { return kind >= 0 && kind < 4 ? kKindNames[kind] : "?"; }

void interp_bridge_dump_resume_ring(int count, FILE* out) {
  if (!out) out = stderr;
  uint64_t kept = g_resume_ring_n < kResumeRingCapacity ? g_resume_ring_n : kResumeRingCapacity;
  // A count of zero or less, or one larger than what is kept, prints everything kept, oldest
  // first.
  uint64_t n = count <= 0 || uint64_t(count) > kept ? kept : uint64_t(count);
  std::fprintf(out, "[interp_resume] last %d resume-PC writes (of %llu total):\n", int(n),
               (unsigned long long)g_resume_ring_n);
  for (uint64_t i = g_resume_ring_n - n; i < g_resume_ring_n; i++) {
    const ResumeRecord& r = s_ring[i % kResumeRingCapacity];
    std::fprintf(out, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", int(r.frame),
                 interp_bridge_resume_site_name(r.site), interp_bridge_resume_kind_name(r.kind), r.prev_pc, r.new_pc,
                 r.s, int(r.depth), int(r.sched_depth));
  }
}

size_t interp_bridge_rb_state_size() { return sizeof(InterpBridgeRbState); }

void interp_bridge_rb_state_save(InterpBridgeRbState* b) {
  if (!b) return;
  // Clears the magic and the reserved word; the assignments below fill the other fields, so no
  // stale bytes of the caller's buffer end up in the image.
  std::memset(b, 0, 8);
  std::memcpy(b->magic, "SRBI", 4);
  b->apu_pending_master = s_apu_pending_master;
  b->write_epoch = g_interp_bridge_write_epoch;
  b->continuous_read_epoch = s_interp_continuous_read_epoch;
  b->dynamic_progress_epoch = s_interp_dynamic_progress_epoch;
  b->bus_master = s_interp_bus_master;
  b->bus_cycles = s_interp_bus_cycles;
  b->bus_timing_active = s_interp_bus_timing_active;
  b->resume_pc24 = s_lle_resume_pc24;
  b->wai_yield = s_lle_wai_yield;
  b->master_deadline = s_lle_master_deadline;
  std::memcpy(b->dynamic_values, s_bridge_dynamic_values, sizeof b->dynamic_values);
}

void interp_bridge_rb_state_load(const InterpBridgeRbState* b) {
  // A block without the magic is refused before anything is changed, so a bad image leaves the
  // bridge as it was.
  if (!b || std::memcmp(b->magic, "SRBI", 4) != 0) return;
  s_apu_pending_master = b->apu_pending_master;
  g_interp_bridge_write_epoch = b->write_epoch;
  s_interp_continuous_read_epoch = b->continuous_read_epoch;
  s_interp_dynamic_progress_epoch = b->dynamic_progress_epoch;
  s_interp_bus_master = b->bus_master;
  s_interp_bus_cycles = b->bus_cycles;
  s_interp_bus_timing_active = b->bus_timing_active;
  // Only a real change is logged, so repeated rollbacks to the same PC do not push older records
  // out of the ring.
  if (b->resume_pc24 != s_lle_resume_pc24) interp_resume_set(b->resume_pc24, 0, kResumeRollback, kResumeRestore);
  s_lle_resume_pc24 = b->resume_pc24;
  s_lle_wai_yield = b->wai_yield;
  s_lle_master_deadline = b->master_deadline;
  std::memcpy(s_bridge_dynamic_values, b->dynamic_values, sizeof s_bridge_dynamic_values);
}

void interp_sched_reset_for_tests() {
  s_lle_sched_depth = 0;
  s_lle_resume_pc24 = 0;
  s_lle_master_deadline = 0;
  s_lle_wai_yield = 0;
  s_lle_quiescent_yield = 0;
  interp_unwind_clear();
  // Needed separately because clearing the unwind keeps its PC.
  s_lle_unwind_pc24 = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  s_lle_bounce_exclusion_count = 0;
  s_scheduler_aot_policy = -1;
  std::memset(s_ring, 0, sizeof s_ring);
  g_resume_ring_n = 0;
  // Also resets the read flag, so the next use reads the environment again.
  s_sw = SchedSwitches{};
  s_suppressed_diag = s_fired_diag = 0;
}
