// The bridge's run loop: the core loop that takes the interpreter through its
// stages one instruction at a time, the stretches that run the steps no stage
// needs back to back, and the end of interrupt runs that never return. The
// per-step helpers it inlines are in interp_bridge_core.h (register exchange,
// beam, quiescence) and interp_bridge_apu.h (booking sound time); the bus, the
// sound catch-up, the waits, the traces and the run entry points are in the
// other interp_bridge*.cpp files.
#include "runtime/interp_bridge.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "hw/coproc/cx4.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"
#include "hw/neighbours.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge_apu.h"
#include "runtime/interp_bridge_core.h"
#include "runtime/interp_bridge_step.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"

using namespace interp_bridge_core;

namespace {

[[gnu::always_inline]] inline bool irq_source_pending() {
  Snes* s = g_snes;
  if (!s) return false;
  if (s->timeup) return true;
  Cart* c = s->cart;
  return cart_has_coprocessor(c) && cart_coprocessor_irq_line(c);
}

// 65C816 instruction lengths with one-byte immediates.
constexpr uint8_t kLen[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 00
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 10
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 20
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 30
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 40
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // 50
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 60
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 70
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 80
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 90
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // A0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // B0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // C0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // D0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // E0
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // F0
};

// What the core loop does after an instruction, by opcode: most do nothing.
enum : uint8_t { kOpRti = 1, kOpIndirectJump = 2, kOpCall = 4, kOpReturn = 8 };
constexpr auto kOpClass = [] {
  std::array<uint8_t, 256> t{};
  t[0x40] = kOpRti;
  t[0x6C] = t[0xDC] = t[0x7C] = kOpIndirectJump;
  t[0x20] = t[0x22] = t[0xFC] = kOpCall;
  t[0x60] = t[0x6B] = kOpReturn;
  return t;
}();

// Opcodes whose immediate operand is one byte longer with a 16-bit A (1) or
// 16-bit index registers (2).
constexpr auto kImmWide = [] {
  std::array<uint8_t, 256> t{};
  for (uint8_t op : {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}) t[op] = 1;
  for (uint8_t op : {0xA0, 0xA2, 0xC0, 0xE0}) t[op] = 2;
  return t;
}();

// Lengths by the M and X flags (index M << 1 | X, 1 = 8-bit).
constexpr auto kLenByWidth = [] {
  std::array<std::array<uint8_t, 256>, 4> t{};
  for (int mx = 0; mx < 4; mx++)
    for (int op = 0; op < 256; op++) {
      const uint8_t k = kImmWide[op];
      t[mx][op] = uint8_t(kLen[op] + ((k == 1 && !(mx & 2)) || (k == 2 && !(mx & 1))));
    }
  return t;
}();

inline uint8_t insn_length(uint8_t op, const Interp816& r) { return kLenByWidth[(r.mf & 1) << 1 | (r.xf & 1)][op]; }

// ---- Stretches ---------------------------------------------------------------
//
// Most steps meet no stage: no hook, no scheduler check, nothing due on the
// beam. A stretch runs such steps back to back up to the earliest master
// clock at which a stage could act, with only the records, the instruction
// and its time per step; the step that reaches that clock takes the whole
// time path, and the stretch ends. An instruction that needs a stage after
// it, or that the map cannot serve, goes to the general step instead.

// What a stretch needs to know of an instruction, in one look-up: whether it
// ends the stretch before it runs (calls, the indirect jumps and WAI have
// stages of their own), whether it may change the M or X width (the length
// table to use), whether it returns (stage 22) or is an RTI (stage 17), and
// whether it is a call with its target in its operand (which may stay, see
// interpreted_call), and whether the PC after it may be other than the one
// after its bytes (kStretchJump). STP ends a stretch too: the steps after
// it stand still, which only the general step notes.
enum : uint8_t {
  kStretchEnds = 1,
  kStretchWidth = 2,
  kStretchReturn = 4,
  kStretchCall = 8,
  kStretchRti = 16,
  kStretchJump = 32
};
constexpr auto kStretchOp = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < 256; op++) {
    if (kOpClass[op] & (kOpIndirectJump | kOpCall)) t[op] |= kStretchEnds;
    if (kOpClass[op] & kOpReturn) t[op] |= kStretchReturn;
    if (kOpClass[op] & kOpRti) t[op] |= kStretchRti;
    // Branches, jumps, calls, returns, BRK and COP.
    if (interp_edge_kind_rule(uint8_t(op)) != kEdgeExternal) t[op] |= kStretchJump;
  }
  t[0x44] |= kStretchJump;  // MVP and MVN repeat themselves
  t[0x54] |= kStretchJump;
  t[0xCB] |= kStretchEnds | kStretchJump;  // WAI
  t[0xDB] |= kStretchEnds | kStretchJump;  // STP
  for (int op = 0; op < 256; op++)
    if ((t[op] & kStretchJump) && kImmWide[op]) throw "a jump's length must not depend on the widths";
  t[0x20] |= kStretchCall;  // JSR abs
  t[0x22] |= kStretchCall;  // JSL long
  for (uint8_t op : {0xC2, 0xE2, 0x28, 0xFB, 0x40}) t[op] |= kStretchWidth;  // REP, SEP, PLP, XCE, RTI
  return t;
}();

// What a stretch's steps give back when the run goes on past them.
constexpr uint32_t kStretchGoesOn = UINT32_MAX;
// ...and when the run's first steps are all recorded and the stretch goes on
// without looking at that record.
constexpr uint32_t kStretchFirstDone = UINT32_MAX - 1;

// Whether stage 21 keeps a call to target in the interpreter even where a
// generated routine exists: scheduler runs by the bounce policy, and the
// targets the developer switch, the exclusion list or the file list name.
bool bounce_barred(uint32_t target, bool sched_mode) {
  const BridgeSwitches& w = sw();
  if (sched_mode && !(s_scheduler_aot_policy > 0 ? true : (s_scheduler_aot_policy == 0 ? false : w.bounce_env_allows)))
    return true;
  if (w.interp_target_set && (target & 0x7FFFFF) == (w.interp_target & 0x7FFFFF)) return true;
  for (uint64_t i = 0; i < s_lle_bounce_exclusion_count; i++)
    if ((target & 0x7FFFFF) == (s_lle_bounce_exclusions[i] & 0x7FFFFF)) return true;
  return interp_file_target_listed(target) != 0;
}

// A JSR or JSL that stage 21 cannot bounce: no generated routine in any mode
// at its target, or one the bounce is barred from. A stretch runs it and
// makes the stage's note itself. The target is read from the operand before
// the call runs, so the instruction must lie in one page of program ROM,
// where running it cannot change it (the PC after it is that target).
// The last call found to bounce goes to the general step without the look:
// that step is right for every call, so the shortcut can only cost time.
// The call that stays remembers whether its target has a routine, for the
// stage's note after it runs (the same look at the same target).
uint32_t s_bouncing_call_pc = UINT32_MAX;
uint32_t s_staying_call_target;
bool s_staying_call_has_row;
inline bool interpreted_call(uint32_t pc, uint8_t op, bool sched_mode) {
  if (pc == s_bouncing_call_pc || s_map.kind[pc >> 13] < kPageRom || (pc & 0x1FFF) > 0x1FFC) return false;
  const uint8_t* p = s_map.base[pc >> 13] + (pc & 0x1FFF);
  const uint32_t bank = op == 0x22 ? uint32_t(p[3]) << 16 : pc & 0xFF0000;
  const uint32_t t = bank | uint32_t(p[2]) << 8 | p[1];
  const bool has_row = cpu_dispatch_has_row(t) != 0;
  if (!has_row || bounce_barred(t, sched_mode)) {
    s_staying_call_target = t;
    s_staying_call_has_row = has_row;
    return true;
  }
  s_bouncing_call_pc = pc;
  return false;
}

// The master clock a stretch may run up to from here; one at or below the
// CPU's clock means none. Past it lie the next beam event (the beam is only
// brought up to the CPU there), the deadline of a quiescent run, the
// interrupt overrun and the next refresh charge.
uint64_t stretch_horizon(bool quiescent, uint64_t overrun_at) {
  if (g_interp_bridge_block_hook || g_interp_pre_hook_count || g_interp_bridge_pc_hook || g_tier2_capture_active)
    return 0;
  const Snes* s = g_snes;
  uint64_t h = s_beam_quiet_until;
  if (!s || !h) return 0;
  if (quiescent) {
    // Without a deadline the V-blank wait may act on any step; with TIMEUP
    // set a CLI would end the run at the next one.
    if (!s_lle_master_deadline || s->timeup) return 0;
    h = std::min(h, s_lle_master_deadline);
  }
  if (overrun_at) h = std::min(h, overrun_at);
  if (s_refresh_charge) {
    const uint64_t due = s_refresh_due ? s_refresh_due() : 0;
    if (!due) return 0;
    h = std::min(h, due);
  }
  return h;
}

// ---- Tier-2 periodic flush -------------------------------------------------

uint64_t s_captured_insns;

// Notices of a bounce that left a scheduler run without an unwind.
int s_nlr_prints;

}  // namespace

// ---- Interrupt runs that do not end ----------------------------------------

// An interrupt run is not held to the frame's deadline (a handler may span a
// frame or two), but one still running this far past it is taken to never
// return: it is ended, and the frame driver puts the interrupted program back
// as it was. Without this a stuck handler ran to the step cap every frame.
namespace interp_bridge_core {
int s_interrupt_overrun_taken;
}  // namespace interp_bridge_core

namespace {
constexpr uint64_t kInterruptOverrunClocks = 4ull * kSnesMasterPerFrame;
uint32_t s_interrupt_overruns;

uint32_t end_overrun_interrupt(RunCtx& c) {
  uint32_t n = ++s_interrupt_overruns;
  if ((n & (n - 1)) == 0)
    std::fprintf(stderr,
                 "[interp_bridge] interrupt handler from $%06X still running at $%06X four frames past the frame's "
                 "end; abandoned (%u so far)\n",
                 c.entry_pc, pc24(c.r), n);
  s_interrupt_overrun_taken = 1;
  return finish(c);
}
}  // namespace

// ---- The core loop ---------------------------------------------------------

uint32_t _interp_run_core(CpuState* cpu, uint32_t entry_pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                          uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                          int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt) {
  const BridgeSwitches& w = sw();
  RunCtx c;
  c.cpu = cpu;
  std::memset(&c.r, 0, sizeof c.r);
  Interp816& r = c.r;
  r.user = cpu;
  r.read8 = bridge_bus_read;
  r.write8 = bridge_bus_write;
  r.read16 = bridge_bus_read_word;
  r.write16 = bridge_bus_write_word;
  r.brk_report = 1;
  entry_pc &= 0xFFFFFF;
  c.entry_pc = entry_pc;
  c.yield_pc = yield_pc;
  c.sched_mode = yield_pc != 0;
  c.quiescent = yield_pc == kInterpYieldQuiescent;
  c.sched_with_yield = c.sched_mode && !c.quiescent;
  c.interrupt = interrupt != 0;
  c.flag_addr = flag_addr;
  c.flag_value = flag_value;
  c.tick = 0;
  c.q_we = c.q_ce = c.q_since = 0;
  c.q_monotone = true;
  c.q_linear = g_interp_bridge_reference_path;
  for (PollRecord& p : c.polls) p.step = 0;
  c.poll_counter = 0;
  c.first_n = 0;
  c.trace_n = 0;
  c.yield_diag_visits = 0;
  const bool plain = !c.sched_mode;
  const bool poll_gate =
      !w.no_pollgate && (c.sched_with_yield || (plain && s_lle_sched_depth > 0 && s_sched_yield_pc != 0 &&
                                                s_sched_yield_pc != kInterpYieldQuiescent && s_interp_bridge_depth >= 2));
  const bool nested_handoff = plain && s_lle_sched_depth > 0 && s_sched_yield_pc != 0 &&
                              s_sched_yield_pc != kInterpYieldQuiescent && s_interp_bridge_depth >= 2;

  regs_from_cpu(cpu, &r);
  r.pb = uint8_t(entry_pc >> 16);
  r.pc = uint16_t(entry_pc);
  interp_edge_note(0, entry_pc, kEdgeEntry, 0, cpu->S);
  c.ibr = w.ibr && entry_pc >= w.ibr_lo && entry_pc <= w.ibr_hi &&
          (!w.ibr_frame_set || long(snes_frame_counter) == w.ibr_frame);
  if (c.ibr)
    std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", int(snes_frame_counter),
                 entry_pc, owner_exit_s, cpu->S);

  uint64_t step = 0;
  const uint64_t overrun_at =
      c.interrupt && s_lle_master_deadline ? s_lle_master_deadline + kInterruptOverrunClocks : 0;
  uint64_t seen_write = g_interp_bridge_write_epoch, seen_dyn = s_interp_dynamic_progress_epoch;
  const uint64_t cap = w.step_cap;
  uint32_t prev_pc = 0, expected_fall = entry_pc;
  uint8_t prev_op = 0;
  bool have_prev = false;
  bool d9_off = false;

  const bool ref = g_interp_bridge_reference_path;
  // Coprocessors come with the cartridge; none appears during a run. Those
  // that only the CPU's accesses can observe are brought up by the accesses
  // (and at the run's end); the others, and the reference, every step.
  const bool coproc_sync =
      ref || (g_snes && cart_has_coprocessor(g_snes->cart) && cart_coprocessors_need_step_sync(g_snes->cart));
  // A coprocessor synced every step runs against the beam every step; so
  // does the reference.
  const bool lazy_beam = !coproc_sync;
  // A chip left lazy whose interrupt line may rise by itself.
  const bool lazy_irq_chip = !coproc_sync && g_snes && cart_has_irq_chip(g_snes->cart);
  const bool stage_extras = poll_gate || c.sched_with_yield || nested_handoff || stop_count > 0;
  const bool sa1_board = g_snes && g_snes->cart && g_snes->cart->type == kCartSa1 && g_snes->cart->sa1;
  // The SA-1 follows the CPU on and off the ROM (cart_cpu_instruction_done).
  const bool lazy_sa1 = sa1_board && !coproc_sync;

  // 14. Time, in two halves: the instruction's cycles and master clocks, then
  // the refresh charge, the beam, the coprocessors and the sound time.
  // The master clocks: the bus time, and 6 for each cycle without bus access.
  auto take_master = [&, cpu](int cycles) -> uint64_t {
    const uint32_t bus = s_interp_bus_cycles;
    const uint64_t d = s_interp_bus_master + 6ull * (uint32_t(cycles) > bus ? uint32_t(cycles) - bus : 0);
    cpu->master_cycles += d;
    return d;
  };
  auto take_time = [&, cpu](int cycles) -> uint64_t {
    g_interp_bridge_steps++;
    cpu->cycles += uint64_t(cycles);
    return take_master(cycles);
  };
  auto time_tail = [cpu, sa1_board, lazy_beam, coproc_sync, &w](uint64_t d) {
    if (sa1_board) cart_cpu_instruction_done(g_snes->cart, cpu->insn_master_cycles);
    if (s_refresh_charge) s_refresh_charge();
    cpu->insn_master_cycles = cpu->master_cycles;
    if (Snes* s = g_snes) {
      const uint64_t t = cpu->master_cycles;
      if (!lazy_beam) {
        snes_sync_master_clock(s, t);
        s_beam_quiet_until = 0;
      } else if (!(t > s->master_clock && t < s_beam_quiet_until)) {
        s_beam_quiet_until = snes_sync_quiet(s, t, s_beam_quiet_until);
      }
      if (coproc_sync) cart_sync_coprocessors(s->cart, t);
    }
    if (!(sa1_board && rtl_apu_frame_timeline_active() && !rtl_apu_extended_frame_timing()))
      s_apu_pending_master += d;
    if (s_apu_pending_master >= w.flush_thresh) apu_flush_lazy(cpu);
  };
  // Instructions reach plain memory through the map inline while it is live;
  // the register-write trace wants every store through the callback.
  const bool map_step = s_map_live && !w.regwrite_diag;
  // Stretches (see stretch_horizon) need the map's steps, the lazy beam, a
  // run with no scheduler stage and no trace; whatever else they need is
  // looked at where each one starts.
  const bool stretch_run = map_step && lazy_beam && !stage_extras && !w.traces && !w.wlog_state && !c.ibr;
  const bool return_ends = plain && !c.interrupt;  // stage 22 applies

  beam_catch_up(cpu);
  // A beam that stands at the CPU's clock (where the frame drivers leave it)
  // is where the first step's sync would find it: its quiet stretch is known
  // now, and the first steps may run in a stretch too. Where the caller
  // touched nothing since the last run, that run's quiet end still holds.
  const uint64_t carried = take_beam_carry(cpu);
  if (stretch_run && g_snes && g_snes->master_clock == cpu->master_cycles)
    s_beam_quiet_until = carried ? carried : snes_quiet_until(g_snes);
  for (;; c.tick++) {
    // 0. Stretches: as long as no stage can act, the steps need only their
    // records, the instruction and its time. Each stretch runs up to the
    // first master clock at which one could (a beam event, the refresh
    // charge, the deadline, the interrupt overrun), and gives the step back
    // to the stages below before an instruction that needs them.
    // A stretch's steps are the interpreter's common ones (which WAI and STP,
    // the instructions that end a stretch, leave): none while a developer
    // switch is on, or while the processor is stopped, whose steps stand
    // still (see kStretchJump).
    while (stretch_run && (c.tick > 0 || !first_pc_out) && interp816_common_steps(&r)) {
      // In a quiescent run a coprocessor's interrupt ends the run at the
      // step after it rises, as TIMEUP does: no stretch while the line is
      // up or may rise (an idle chip starts only on an access, which ends
      // the stretch).
      // A chip whose line the stretch can watch is brought up after each step
      // instead (below).
      const bool irq_watch = lazy_irq_chip && c.quiescent && cart_coprocessor_irq_may_rise(g_snes->cart);
      s_stretch_horizon = irq_watch && !cart_coprocessor_irq_watchable(g_snes->cart)
                              ? 0
                              : stretch_horizon(c.quiescent, overrun_at);
      if (cpu->master_cycles >= s_stretch_horizon) break;
      // A stretch's steps reach work RAM alone (the last one excepted, which
      // takes the whole time path).
      if (uint8_t op0; lazy_sa1 && map_peek(pc24(r), &op0))
        cart_cpu_leaves_rom(g_snes->cart, cpu->master_cycles, pc24(r));
      const bool has_refresh = s_refresh_charge != nullptr;
      // Every step below the horizon leaves its refresh charge call out; the
      // step at the horizon makes it with all those before it. So calls are
      // owed when a step ran and the last one did not take the time path.
      const uint64_t tick0 = c.tick;
      bool timed = false;  // this step took the whole time path
      bool at_horizon = false;  // the stretch ends after this step
      cpu->insn_master_cycles = cpu->master_cycles;
      // The handler row of the widths the next instruction starts with,
      // followed like the length table.
      const interp816_detail::HandlerRow* row = interp_bridge_bus::kRows[(r.mf & 1) | (r.xf & 1) << 1];
      // No edge before the run's first step: its fall-through is itself.
      if (!have_prev) expected_fall = pc24(r);
      // Whether expected_fall holds the PC after the last step. After any
      // other instruction than a kStretchJump one it is the PC the step
      // left, which the next one starts at: it is set where the stretch
      // ends.
      bool fall_set = true;
      // The step cap counted down: at least one step is left, as the run
      // bails at the step that reaches the cap.
      uint64_t steps_left = cap - step;
      // The steps themselves, made once for quiescent runs and once for the
      // others, so a step tests none of the quiescent run's stages in vain,
      // and once with and once without room in the first-steps record. The
      // result is the run's when it ends here, kStretchGoesOn or
      // kStretchFirstDone otherwise.
      // The step and cycle counts of the stretch's steps, the bridge's and
      // the interpreter's alike, added once it ends (only tests and the
      // interpreter's slow step read them).
      interp816_detail::StepTally insn_tally{};
      auto steps = [&, cpu](auto quiescent, auto first) __attribute__((always_inline)) -> uint32_t {
        constexpr bool kQuiescent = decltype(quiescent)::value;
        constexpr bool kFirst = decltype(first)::value;  // the first-steps record has room
        // The $D9 wait's steps go to the general step only where it may act.
        const bool d9_watch = kQuiescent && !d9_off && d9_irq_armed(g_snes);
        const uint64_t frame_hi = interp_itrace_frame_hi();
        for (;;) {
          // Stages 1-10 do nothing here: no hook, no scheduler stage, the
          // deadline and the overrun lie past the horizon, no interrupt source
          // can rise before it. The $D9 wait and a snapshot remain.
          const uint32_t pc = pc24(r);
          uint8_t op, op_page;
          if (!map_peek(pc, &op, &op_page)) return kStretchGoesOn;
          const uint8_t kind = kStretchOp[op];
          if ((kind & kStretchEnds) && !((kind & kStretchCall) && interpreted_call(pc, op, c.sched_mode)))
            return kStretchGoesOn;
          if (d9_watch && r.pb == 0xC0 && (r.pc == 0x84B2 || r.pc == 0x84B4)) return kStretchGoesOn;
          if (kQuiescent && quiescent_now(c)) {
            if (has_refresh && c.tick != tick0) s_refresh_charge();
            return stop_quiescent(c, pc);
          }
          // 11.-12.
          interp_itrace_note_step_in_frame(frame_hi, pc, r.sp, op);
          if (fall_set && pc != expected_fall)
            interp_edge_note(prev_pc, pc, interp_edge_kind_of_opcode(prev_op), prev_op, r.sp);
          if (kFirst) c.first[c.first_n++] = pc << 8 | op;
          // 13.
          s_interp_bus_master = 0;
          s_interp_bus_cycles = 0;
          g_interp_wlog_pc24 = pc;
          // The opcode's read is the byte looked at above, which nothing
          // since has changed: only the read's effects remain.
          const int cyc = interp816_common_step_row<interp_bridge_bus::BridgeBus>(
              &r, pc, *row,
              [cpu, op_page, op](Interp816*, uint32_t at) {
                map_read_effects(cpu, at, op_page, op);
                return op;
              },
              insn_tally);
          // 14. Below the horizon, with the beam still lazy (no access outside
          // the map brought it up), the charge call only books time and the
          // beam sync is left out: what remains is the sound time.
          const uint64_t delta = take_master(cyc);
          if (cpu->master_cycles >= s_stretch_horizon) {
            at_horizon = timed = true;
            time_tail(delta);
          } else {
            cpu->insn_master_cycles = cpu->master_cycles;
            s_apu_pending_master += delta;
            if (s_apu_pending_master >= w.flush_thresh) apu_flush_lazy(cpu);
          }
          // 15.
          if (kQuiescent &&
              (g_interp_bridge_write_epoch != seen_write || s_interp_dynamic_progress_epoch != seen_dyn)) {
            apu_flush_lazy(cpu);
            seen_write = g_interp_bridge_write_epoch;
            seen_dyn = s_interp_dynamic_progress_epoch;
            steps_left = cap;
          }
          // 16.-21. nothing for the instructions a stretch runs but 17 for an
          // RTI, 20, and 21's note for a call that stays.
          prev_pc = pc;
          prev_op = op;
          fall_set = kind & kStretchJump;
          if (kind) {
            // A jump's length does not depend on the widths.
            if (fall_set) expected_fall = (pc & 0xFF0000) | uint16_t(pc + kLen[op]);
            // The widths the next instruction starts with.
            if (kind & kStretchWidth) row = interp_bridge_bus::kRows[(r.mf & 1) | (r.xf & 1) << 1];
            // 21. A call that stays interpreted: the gap note where no routine
            // serves this state (with a routine the stage looks with the
            // registers as they are now).
            if (kind & kStretchCall) {
              const uint32_t target = pc24(r);
              bool has = false;
              if (target == s_staying_call_target ? s_staying_call_has_row : cpu_dispatch_has_row(target) != 0) {
                regs_to_cpu(&r, cpu);
                has = cpu_dispatch_has_entry(cpu, target) != 0;
              }
              if (!has)
                tier2_record(pc, target, uint8_t((r.e & 1) << 2 | (r.mf & 1) << 1 | (r.xf & 1)), kTier2CallGap,
                             kTier2Observed);
              // The note's first look at the capture settings may have turned
              // capture on, which every step after it must see: the stretch
              // ends after this step.
              if (g_tier2_capture_active) at_horizon = true;
            }
            // 17. The end of an interrupt handler.
            if ((kind & kStretchRti) && c.interrupt) {
              if (has_refresh && !timed) s_refresh_charge();
              return finish(c);
            }
            // 22.
            if ((kind & kStretchReturn) && return_ends && r.sp > owner_exit_s) {
              if (has_refresh && !timed) s_refresh_charge();
              if (exit_pc_out) *exit_pc_out = pc24(r);
              return finish(c);
            }
          }
          // 23.
          if (--steps_left == 0) {
            if (has_refresh && !timed) s_refresh_charge();
            return bail(c);
          }
          // 2.-3. of the next step while a chip's line may rise: the chip up to
          // the clock, an interrupt due ends the stretch here.
          // A watched line is the GSU's (cart_coprocessor_irq_watchable).
          if (kQuiescent && irq_watch && !r.i) {
            if (cart_watch_superfx_irq_line(g_snes->cart, cpu->master_cycles) || g_snes->timeup) at_horizon = true;
          }
          c.tick++;
          if (at_horizon) return kStretchGoesOn;
          if (kFirst && c.first_n >= 8) return kStretchFirstDone;
        }
      };
      // Bus timing counts throughout: between the steps nothing reaches
      // the bus callbacks.
      s_interp_bus_timing_active = 1;
      uint32_t ended;
      do {
        const std::true_type yes;
        const std::false_type no;
        if (c.first_n < 8)
          ended = c.quiescent ? steps(yes, yes) : steps(no, yes);
        else
          ended = c.quiescent ? steps(yes, no) : steps(no, no);
      } while (ended == kStretchFirstDone);
      g_interp_bridge_steps += insn_tally.insns;
      cpu->cycles += insn_tally.cycles;
      interp816_detail::add_tally(insn_tally);
      s_interp_bus_timing_active = 0;
      if (ended != kStretchGoesOn) return ended;
      if (!fall_set) expected_fall = pc24(r);
      step = cap - steps_left;
      if (c.tick != tick0) {
        have_prev = true;
        if (has_refresh && !timed) s_refresh_charge();
      }
      if (!at_horizon) break;
    }

    // 1. The game's block hook may look at and change the registers. Without
    // one the records are only exchanged where a stage needs CpuState.
    if (g_interp_bridge_block_hook || ref) {
      beam_catch_up(cpu);
      regs_to_cpu(&r, cpu);
      if (g_interp_bridge_block_hook) g_interp_bridge_block_hook(pc24(r), cpu->A, cpu->X, cpu->Y);
      regs_from_cpu(cpu, &r);
    }
    uint32_t pc = pc24(r);

    if (overrun_at && cpu->master_cycles >= overrun_at) return end_overrun_interrupt(c);

    if (c.quiescent) {
      // 2.-3. An interrupt due or the slice's time up ends the run.
      if (step > 0 && !r.i) {
        // A chip the run leaves behind whose line may rise by itself is
        // brought up to the CPU's clock first.
        if (lazy_irq_chip) cart_sync_coprocessor_irq_lines(g_snes->cart, cpu->master_cycles);
        if (irq_source_pending()) return stop_at(c, kResumeIrqPending);
      }
      if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) return stop_at(c, kResumeDeadline);
      // 4. The $D9 wait, run natively.
      if (!d9_off) {
        uint32_t result = 1;
        int d9 = d9_loop(c, &result);
        if (d9 == kD9Stopped) return result;
        if (d9 == kD9GaveUp) d9_off = true;
        if (d9 == kD9Left) {
          no_snapshot(c);
          c.q_linear = true;
          prev_pc = 0xC084B4;
          prev_op = 0xF0;
          have_prev = true;
          expected_fall = 0xC084B6;
          if (++step >= cap) return bail(c);
          continue;
        }
      }
      // 5. V-blank waits skip ahead when nothing bounds the slice.
      if (!s_lle_master_deadline && g_snes && !r.i) vblank_ff(c);
      // 6. A frozen machine ends the run.
      if (quiescent_now(c)) return stop_quiescent(c, pc);
    }

    // 7. Hooks before chosen instructions.
    if (g_interp_pre_hook_count) {
      beam_catch_up(cpu);
      sync_interp_to_cpu(&r, cpu);
      uint32_t redirect = 0;
      int redirected = interp_pre_hooks_run(cpu, pc, &redirect);
      sync_cpu_to_interp(cpu, &r);
      if (redirected) {
        r.pb = uint8_t(redirect >> 16);
        r.pc = uint16_t(redirect);
        if (++step >= cap) return bail(c);
        continue;
      }
    }

    // 8.-10. only concern scheduler runs, nested runs and resumed tasks.
    if (stage_extras) {
      // 8. Poll gate and joypad wait.
      if (poll_gate) {
        const uint64_t ve = s_interp_volatile_read_epoch, bus_master = s_interp_bus_master;
        const uint32_t bus_cycles = s_interp_bus_cycles;
        uint8_t peek = bridge_bus_read(cpu, pc);
        s_interp_volatile_read_epoch = ve;
        s_interp_bus_master = bus_master;
        s_interp_bus_cycles = bus_cycles;
        if (have_prev && stable_poll(c, pc, prev_pc))
          return bridge_cooperative_yield(cpu, &r, pc, yield_pc, kResumeStablePoll);
        uint32_t jt = 0;
        if (joypad_wait_target(c, pc, peek, &jt)) return bridge_cooperative_yield(cpu, &r, jt, yield_pc, kResumeJoypadWait);
      }

      // 9. Yield flag of a scheduler run, or the hand-off of a nested run.
      if (c.sched_with_yield && (pc & 0x7FFFFF) == (uint32_t(yield_pc) & 0x7FFFFF)) {
        if (flag_addr >= 0x2000) beam_catch_up(cpu);
        uint8_t f = cpu_read8(cpu, 0, flag_addr);
        if (f == flag_value) return stop_at(c, kResumeYieldFlag);
        uint32_t bank = pc & 0xFF0000;
        if (peek8(cpu, pc) == 0xAD && peek8(cpu, bank | uint16_t(pc + 1)) == uint8_t(flag_addr) &&
            peek8(cpu, bank | uint16_t(pc + 2)) == uint8_t(flag_addr >> 8) &&
            peek8(cpu, bank | uint16_t(pc + 3)) == 0xD0 && peek8(cpu, bank | uint16_t(pc + 4)) == 0xFB) {
          r.mf = 1;
          r.db = r.pb;
          if (c.tick > 16) {
            if (w.yield_diag && c.yield_diag_visits < 64) {
              c.yield_diag_visits++;
              std::fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                           pc, f, flag_value, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a, unsigned(r.z));
            }
            return finish(c);
          }
        }
      } else if (nested_handoff && (pc & 0x7FFFFF) == (uint32_t(s_sched_yield_pc) & 0x7FFFFF) &&
                 (s_sched_yield_flag_addr < 0x2000 || (beam_catch_up(cpu), true)) &&
                 cpu_read8(cpu, 0, s_sched_yield_flag_addr) == s_sched_yield_flag_value) {
        interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, pc, r.sp, kResumeNestedHandoff,
                           kResumeUnwindArm);
        interp_unwind_arm(pc, s_interp_bridge_depth - 1, 0);
        if (c.ibr)
          std::fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc, r.sp,
                       s_sched_yield_flag_value, s_interp_bridge_depth - 1);
        return finish(c);
      }

      // 10. Stop PCs of a resumed task.
      for (int i = 0; i < stop_count; i++) {
        if ((pc & 0x7FFFFF) != (stop_pcs[i] & 0x7FFFFF)) continue;
        beam_catch_up(cpu);
        sync_interp_to_cpu(&r, cpu);
        bridge_apu_flush(cpu);
        if (cpu_dispatch_has_entry(cpu, pc)) cpu_dispatch_pc_paired(cpu, pc, 0);
        return 1;
      }
    }

    // 11. Records. The opcode is looked at before the interpreter fetches it;
    // from program ROM or work RAM that look has no effect the fetch does not
    // repeat, so it reads the byte directly.
    uint8_t op;
    if (s_map_live ? !map_peek(pc, &op) : (ref || !peek_fast(cpu, pc, &op))) op = bridge_bus_read(cpu, pc);
    interp_itrace_note_step(pc, r.sp, op);
    if (have_prev && pc != expected_fall)
      interp_edge_note(prev_pc, pc, interp_edge_kind_of_opcode(prev_op), prev_op, r.sp);
    if (c.first_n < 8) c.first[c.first_n++] = pc << 8 | op;
    if (w.interp_trace) c.trace[c.trace_n++ % 256] = pc << 8 | op;
    if (w.traces) trace_before(c, pc, op, prev_pc, prev_op, have_prev);

    // 12. Length, for the fall-through PC.
    uint8_t len = insn_length(op, r);

    // 13. Execute.
    uint16_t d_before = r.dp, s_before = r.sp;
    s_interp_bus_master = 0;
    s_interp_bus_cycles = 0;
    s_interp_bus_timing_active = 1;
    g_interp_wlog_pc24 = pc;
    if (w.wlog_state) sync_interp_to_cpu(&r, cpu);
    cpu->insn_master_cycles = cpu->master_cycles;
    if (g_interp_bridge_pc_hook) {
      beam_catch_up(cpu);
      g_interp_bridge_pc_hook(pc, r.mf, r.xf);
    }
    int cyc = map_step ? interp_bridge_step(&r) : interp816_runOpcode(&r);
    s_interp_bus_timing_active = 0;

    // 14. Time.
    if (cyc < 1) cyc = 1;
    if (g_tier2_capture_active) {
      tier2_capture_instruction(pc, r.xf | r.mf << 1, r.e, uint32_t(cyc));
      if ((++s_captured_insns & 0x3FFF) == 0x3FFF) Tier2CoverageTick();
    }
    const uint64_t delta = take_time(cyc);
    time_tail(delta);
    if (w.traces) trace_after(c, pc, op, cyc, d_before, s_before, delta);

    // 15. Progress restarts the count of a quiescent run.
    if (c.quiescent && (g_interp_bridge_write_epoch != seen_write || s_interp_dynamic_progress_epoch != seen_dyn)) {
      apu_flush_lazy(cpu);
      seen_write = g_interp_bridge_write_epoch;
      seen_dyn = s_interp_dynamic_progress_epoch;
      step = 0;
    }

    // 16. WAI.
    if (r.waiting) {
      r.waiting = 0;
      if (c.sched_mode) {
        interp_resume_set(pc24(r), r.sp, kResumeWai);
        s_lle_wai_yield = 1;
        return finish(c);
      }
    }

    const uint8_t op_class = kOpClass[op];
    // 17. The end of an interrupt handler.
    if ((op_class & kOpRti) && c.interrupt) return finish(c);

    // 18.
    if (c.tick == 0 && first_pc_out) *first_pc_out = pc24(r);

    // 19. Indirect jumps without a generated target.
    if (op_class & kOpIndirectJump) {
      sync_interp_to_cpu(&r, cpu);
      if (tier2_capture_enabled() && !cpu_dispatch_has_entry(cpu, pc24(r)))
        tier2_record(pc, pc24(r), mode_byte(cpu), kTier2GotoGap, kTier2Observed);
    }

    // 20.
    expected_fall = (pc & 0xFF0000) | uint16_t(pc + len);
    prev_pc = pc;
    prev_op = op;
    have_prev = true;

    // 21. Calls: bounce into generated code where the target has a routine.
    if (op_class & kOpCall) {
      sync_interp_to_cpu(&r, cpu);
      uint32_t target = pc24(r);
      int has = cpu_dispatch_has_entry(cpu, target);
      if (!has) tier2_record(pc, target, mode_byte(cpu), kTier2CallGap, kTier2Observed);
      if (has && !bounce_barred(target, c.sched_mode)) {
        // Generated code reaches the APU without the bridge: it finds the
        // sound CPU where the flushes so far have put it.
        if (s_apu_pending_master >= w.flush_thresh) apu_book(cpu);
        apu_run_booked(cpu);
        beam_catch_up(cpu);
        uint32_t saved_driving = g_interp_apu_driving;
        int32_t saved_base = s_interp_bounce_recomp_base, saved_owner = s_interp_bounce_owner_depth;
        g_interp_apu_driving = 0;
        s_interp_bounce_recomp_base = int32_t(g_recomp_stack_top);
        s_interp_bounce_owner_depth = s_interp_bridge_depth;
        g_interp_bridge_bounces++;
        if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, cpu->m_flag != 0, cpu->x_flag != 0);
        s_lle_next_unwind_is_deadline = 0;
        interp_edge_note(pc, target, kEdgeAotCall, op, cpu->S);
        g_interp_wlog_pc24 = 0;
        uint16_t sp_pre = cpu->S;
        RecompSkip res = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
        g_interp_apu_driving = saved_driving;
        s_interp_bounce_recomp_base = saved_base;
        s_interp_bounce_owner_depth = saved_owner;
        sync_cpu_to_interp(cpu, &r);
        uint8_t inline_bytes = cpu_dispatch_inline_arg_bytes(target);
        if (c.ibr)
          std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc,
                       target, sp_pre, int(res), cpu->S);
        bool go_on = res == 0;
        if (res != 0 && s_lle_unwind_active) {
          if (s_lle_unwind_is_deadline) {
            if (c.sched_mode) {
              interp_resume_set(s_lle_unwind_pc24, r.sp, kResumeDeadlineUnwind);
              interp_unwind_clear();
            }
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 1;
          }
          if (s_lle_unwind_owner_depth != s_interp_bridge_depth) {
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 1;
          }
          // A yield unwind owned by this run: resume interpreting there.
          uint32_t to = s_lle_unwind_pc24;
          interp_resume_note(pc, to, cpu->S, kResumeYieldUnwind, kResumeUnwindConsume);
          interp_unwind_clear();
          sync_cpu_to_interp(cpu, &r);
          r.pb = uint8_t(to >> 16);
          r.pc = uint16_t(to);
          interp_edge_note(pc, to, kEdgeExternal, op, r.sp);
          expected_fall = to;
          if (c.ibr)
            std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to, r.sp,
                         uint32_t(yield_pc) & 0xFFFFFF, s_lle_sched_depth, s_interp_bridge_depth);
          if (w.yield_stack_diag && snes_frame_counter >= 5390)
            std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                         int(snes_frame_counter), target, sp_pre, r.sp, to);
          if (++step >= cap) return bail(c);
          continue;
        }
        if (res != 0 && !go_on) {
          bool contained = res == 1 && (s_interp_owner_exit_valid != 1 || s_interp_owner_is_scheduler ||
                                        int16_t(cpu->S - s_interp_owner_exit_s) <= 0);
          if (contained) {
            go_on = true;
          } else if (c.sched_mode) {
            if (s_nlr_prints < 8) {
              s_nlr_prints++;
              std::fprintf(stderr,
                           "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                           "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                           int(res), target, int(snes_frame_counter), pc, sp_pre, cpu->S, s_interp_owner_exit_s);
            }
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 0;
          } else {
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return s_interp_bridge_depth < 2 ? 1 : res + 2;
          }
        }
        if (go_on) {
          uint32_t next = (pc + 3 + (op == 0x22 ? 1 : 0) + inline_bytes) & 0xFFFFFF;
          r.pb = uint8_t(next >> 16);
          r.pc = uint16_t(next);
          expected_fall = next;
          if (resume_task) step = 0;
        }
      } else if (c.ibr) {
        std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc, target,
                     r.sp);
      }
    }

    // 22. Returns past the owner's frame end a plain run.
    if ((op_class & kOpReturn) && plain && !c.interrupt) {
      if (c.ibr)
        std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, r.sp,
                     owner_exit_s, int(r.sp > owner_exit_s));
      if (r.sp > owner_exit_s) {
        if (exit_pc_out) *exit_pc_out = pc24(r);
        return finish(c);
      }
    }

    // 23.
    if (++step >= cap) return bail(c);
  }
}

int interp_bridge_took_interrupt_overrun() {
  int r = s_interrupt_overrun_taken;
  s_interrupt_overrun_taken = 0;
  return r;
}

void interp_bridge_core::run_loop_reset_for_tests() {
  s_interrupt_overruns = 0;
  s_nlr_prints = 0;
  s_captured_insns = 0;
  s_bouncing_call_pc = UINT32_MAX;
}
