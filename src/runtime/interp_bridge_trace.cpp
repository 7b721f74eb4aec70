// The bridge's reports for a developer: the bail report of a run that reached
// the step cap, and the traces the TESSERA_* switches turn on around each
// step.
#include "runtime/interp_bridge.h"

#include "hw/cart.h"
#include "hw/coproc/sdd1.h"
#include "runtime/interp_bridge_core.h"

namespace interp_bridge_core {

namespace {

// The bounded notices: how many of each were printed, and the PC of the last
// [diag] report.
int s_bail_prints;
// No 24-bit PC equals this start value, so the first bail prints its [diag] line.
uint32_t s_last_diag_pc = 0xFFFFFFFF;
int s_low_exec_prints;
int s_cop_prints;

}  // namespace

// ---- Bail ------------------------------------------------------------------

uint32_t bail(RunCtx& c) {
  // The report comes first, while the run's registers and rings are as the loop left them. Then
  // the resume PC, the CPU state and the pending APU time are settled, so the caller gets a
  // consistent machine along with the 0.
  CpuState* cpu = c.cpu;
  Interp816& r = c.r;
  uint32_t pc = pc24(r);
  uint8_t op = peek8(cpu, pc);
  if (s_bail_prints < 32) {
    s_bail_prints++;
    // The yield flag has a meaning only in a scheduler run; elsewhere the report shows 0 in its
    // place.
    uint8_t flag = c.sched_mode ? peek8(cpu, c.flag_addr) : 0;
    std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                 c.entry_pc, pc, op, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a, flag);
    std::fprintf(stderr, "[interp_cap] head:");
    // Each entry packs the PC above the opcode byte: $C0849EAD prints as $C0849E/AD.
    for (int i = 0; i < c.first_n; i++) std::fprintf(stderr, " $%06X/%02X", c.first[i] >> 8, c.first[i] & 0xFF);
    std::fprintf(stderr, "\n[interp_cap] edges:");
    // The running total gives the start, oldest edge first: with 3 edges recorded it prints 0 to
    // 2, with 100 it prints 92 to 99.
    uint64_t n = g_interp_edges_n < 8 ? g_interp_edges_n : 8;
    for (uint64_t i = g_interp_edges_n - n; i < g_interp_edges_n; i++) {
      const InterpEdge& e = g_interp_edges[i % kInterpEdgeCapacity];
      std::fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    std::fprintf(stderr, "\n");
  }
  if (sw().interp_trace) {
    itrace_dump(c.entry_pc, c.first, c.first_n, c.trace, c.trace_n);
    interp_bridge_dump_recent_edges(64, stderr);
    interp_bridge_dump_resume_ring(32, stderr);
  }
  // An interrupt run must leave the resume PC alone, as that still belongs to the code it
  // interrupted.
  if (!c.interrupt) interp_resume_set(pc, r.sp, kResumeStepCap);
  sync_interp_to_cpu(&r, cpu);
  bridge_apu_flush(cpu);
  // This line has no count limit. It is held back only while successive bails stop at the same PC.
  if (pc != s_last_diag_pc) {
    s_last_diag_pc = pc;
    std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
                 unsigned(r.mf), unsigned(r.xf), r.db, r.a, r.x, r.y, r.sp);
    // For an absolute compare, the operand shows what the guest is waiting on. Bytes CD 10 42 give
    // $4210, read in the data bank; the casts to 16 bits keep the operand fetch inside the program
    // bank.
    if (op == 0xCD) {
      uint16_t addr = uint16_t(peek8(cpu, (pc & 0xFF0000) | uint16_t(pc + 1)) |
                               peek8(cpu, (pc & 0xFF0000) | uint16_t(pc + 2)) << 8);
      std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", addr, cpu_read8(cpu, r.db, addr));
    }
  }
  return 0;
}

// ---- Traces (only with a trace switch on) ---------------------------------

void trace_before(RunCtx& c, uint32_t pc, uint8_t op, uint32_t prev_pc, uint8_t prev_op, bool have_prev) {
  // Called ahead of the step, so r still holds the state the instruction at pc will start from.
  const BridgeSwitches& w = sw();
  Interp816& r = c.r;
  int frame = int(snes_frame_counter);
  if (w.trap_badpb && (r.pb & 0x40) && int8_t(r.pb) < 0x7E) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
                 "control transfer\n",
                 r.pb, pc, op, frame, r.sp);
    itrace_dump(c.entry_pc, c.first, c.first_n, c.trace, c.trace_n);
    interp_bridge_dump_recent(512, stderr);
    // A null argument flushes every open output stream, so the dumps are out before the process
    // ends with status 43.
    std::fflush(nullptr);
    std::exit(43);
  }
  // The switch's value is the print interval: 1000 prints the ticks that divide by 1000. The outer
  // test also keeps zero out of the remainder below. Ticks up to 3 get a further line, which
  // trace_after pairs with one of its own.
  if (w.pctrace) {
    long step = long(c.tick);
    if (step % w.pctrace == 0) std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", step, pc, op);
    if (step <= 3) std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", step, pc);
  }
  // XCE swaps carry and the emulation flag, so before the step r.c is already the value that e
  // will take.
  if (w.xce_trace && op == 0xFB)
    std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", frame, pc, int(r.e), int(r.c), r.sp);
  // Catches the step that leaves the upper half of a bank for the lower half of the same bank,
  // such as $C08123 to $C00040. Moves to another bank are not reported.
  if (w.interp_trace && have_prev && (prev_pc & 0xFFFF) >= 0x8000 && (pc & 0xFFFF) < 0x8000 &&
      (prev_pc >> 16) == (pc >> 16) && s_low_exec_prints < 8) {
    s_low_exec_prints++;
    std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                 prev_pc, prev_op, pc, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a);
    // trace_n counts all steps of the run while the ring holds 256, so each index is taken modulo
    // 256; at most the last 64 are printed.
    long n = c.trace_n < 64 ? c.trace_n : 64;
    for (long i = c.trace_n - n; i < c.trace_n; i++)
      std::fprintf(stderr, " $%06X/%02X", c.trace[i % 256] >> 8, c.trace[i % 256] & 0xFF);
    std::fprintf(stderr, "\n");
  }
  if (w.interp_trace && op == 0x02 && s_cop_prints < 8) {
    s_cop_prints++;
    std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, unsigned(r.mf),
                 unsigned(r.xf), r.db, r.sp, r.a);
    long n = c.trace_n < 16 ? c.trace_n : 16;
    for (long i = c.trace_n - n; i < c.trace_n; i++)
      std::fprintf(stderr, " $%06X/%02X", c.trace[i % 256] >> 8, c.trace[i % 256] & 0xFF);
    std::fprintf(stderr, "\n");
  }
  // Covers $C2FC40 to $C2FEFF, for at most 3000 lines in the life of the process.
  if (w.c2watch && pc >= 0xC2FC40 && pc < 0xC2FF00) {
    static int s_c2 = 0;
    if (s_c2 < 3000) {
      s_c2++;
      Cart* cart = g_snes ? g_snes->cart : nullptr;
      Sdd1* sd = cart ? cart->sdd1 : nullptr;
      uint8_t reg[4];
      // Without a cartridge or its S-DD1 the four registers print as FF.
      for (int i = 0; i < 4; i++) reg[i] = sd ? sdd1_read(sd, uint16_t(0x4804 + i)) : 0xFF;
      // The bank is split off so that the three bytes after the opcode wrap within it, as an
      // instruction fetch does.
      uint32_t bank = pc & 0xFF0000;
      std::fprintf(stderr,
                   "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                   "r4805=%02X r4806=%02X r4807=%02X\n",
                   frame, pc, unsigned(r.mf), unsigned(r.xf), unsigned(r.e), r.db, r.sp, r.a, op,
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 1)),
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 2)),
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 3)), reg[0], reg[1], reg[2], reg[3]);
    }
  }
}

// Runs once the instruction is done: pc, op and the two before values describe its start, while r
// holds its outcome. Thus r.pb and r.pc already name the next instruction.
void trace_after(RunCtx& c, uint32_t pc, uint8_t op, int cycles, uint16_t d_before, uint16_t s_before,
                 uint64_t delta) {
  const BridgeSwitches& w = sw();
  Interp816& r = c.r;
  int frame = int(snes_frame_counter);
  if (w.pctrace && c.tick <= 3)
    std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", long(c.tick), cycles, r.pb, r.pc);
  // Prints only when the instruction changed the direct page register; the stack pointer is shown
  // with it, since a pull moves both.
  if (w.dtrace && r.dp != d_before)
    std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", frame, pc, op, d_before,
                 r.dp, s_before, r.sp);
  if (w.cyc_watch && pc >= w.cyc_lo && pc <= w.cyc_hi) {
    // Cycles without a bus transfer: 5 cycles with 3 transfers leave 2. The comparison keeps the
    // unsigned subtraction from wrapping when the transfers outnumber the cycles.
    uint32_t internal = cycles > int(s_interp_bus_cycles) ? uint32_t(cycles) - s_interp_bus_cycles : 0;
    std::fprintf(stderr,
                 "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                 frame, pc, op, cycles, s_interp_bus_cycles, (unsigned long long)s_interp_bus_master, internal,
                 (unsigned long long)delta);
  }
}

// Gives each test its full allowance of notices, and lets a [diag] line appear again for a PC
// already reported.
void trace_reset_for_tests() {
  s_bail_prints = 0;
  s_last_diag_pc = 0xFFFFFFFF;
  s_low_exec_prints = 0;
  s_cop_prints = 0;
}

}  // namespace interp_bridge_core
