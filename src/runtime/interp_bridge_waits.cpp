// The waits the bridge recognises in guest code: the $D9 wait loop run
// natively, the V-blank wait fast-forward, and the stable polls and joypad
// waits that end a scheduler run.
#include "runtime/interp_bridge.h"

#include "hw/cart.h"
#include "runtime/interp_bridge_apu.h"
#include "runtime/interp_bridge_core.h"

namespace interp_bridge_core {

namespace {

// ---- The $D9 wait loop -----------------------------------------------------

int s_d9_code = -1;  // bytes at $C0:84B2 checked once: 1 match, 0 not
// Give-ups so far; it also decides which of them are printed.
uint64_t s_d9_giveups;
// Limit on loop passes within one call, applied only when no deadline is set.
constexpr uint32_t kD9SpinCap = 1u << 16;

// Books time for one instruction of the native loop. The beam and the coprocessors are brought up
// to the new master time at once, because the loop tests timeup straight afterwards. Both callers
// charge 6 master clocks per cycle.
void d9_advance(CpuState* cpu, Snes* s, uint32_t cycles, uint32_t master) {
  cpu->cycles += cycles;
  cpu->master_cycles += master;
  snes_sync_master_clock(s, cpu->master_cycles);
  cart_sync_coprocessors(s->cart, cpu->master_cycles);
  cpu->insn_master_cycles = cpu->master_cycles;
}

// The branch at $84B4 has displacement $FC, or -4: taken, it goes from $84B6 back to $84B2 in 3
// cycles; not taken, it falls through to $84B6 in 2.
void d9_take_beq(RunCtx& c, Snes* s) {
  if (c.r.z) {
    d9_advance(c.cpu, s, 3, 18);
    c.r.pc = 0x84B2;
  } else {
    d9_advance(c.cpu, s, 2, 12);
    c.r.pc = 0x84B6;
  }
}

}  // namespace

// Runs the load of $D9 and its BEQ without the interpreter. The entry test demands interrupts
// enabled, native mode, an 8-bit accumulator and a zero direct page, so that the load is one byte
// from $00D9. kD9Stopped comes with *result filled in; after kD9Left or kD9GaveUp the registers
// are current and interpretation can go on at r.pc.
int d9_loop(RunCtx& c, uint32_t* result) {
  Snes* s = g_snes;
  Interp816& r = c.r;
  // The bank and PC first: they rule out almost every step.
  if (r.pb != 0xC0 || (r.pc != 0x84B2 && r.pc != 0x84B4) || !s || r.i || !r.mf || r.e || r.dp) return kD9NotHere;
  if (!d9_irq_armed(s) || sw().no_d9ff) return kD9NotHere;
  // The four bytes must be LDA $D9 and BEQ -4. The answer is kept, match or not, until
  // waits_reset_for_tests.
  if (s_d9_code < 0)
    s_d9_code = peek8(c.cpu, 0xC084B2) == 0xA5 && peek8(c.cpu, 0xC084B3) == 0xD9 &&
                peek8(c.cpu, 0xC084B4) == 0xF0 && peek8(c.cpu, 0xC084B5) == 0xFC;
  if (!s_d9_code) return kD9NotHere;
  CpuState* cpu = c.cpu;
  // The beam must be current before the first look at timeup.
  beam_catch_up(cpu);
  const uint8_t* wram = cpu->wram ? cpu->wram : g_ram;
  for (uint32_t spins = 0;; spins++) {
    // Both stop tests come before an instruction and not within one, so the stopped run can resume
    // at r.pc.
    if (s->timeup) {
      *result = stop_at(c, kResumeD9Irq);
      return kD9Stopped;
    }
    if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) {
      *result = stop_at(c, kResumeD9Deadline);
      return kD9Stopped;
    }
    // Without a deadline only TIMEUP or $00D9 can end the wait; when neither
    // comes (beam tracking of the raster IRQ switched off, say) the loop would
    // spin for ever. Hand it back to the interpreter, whose own limits apply.
    if (!s_lle_master_deadline && spins >= kD9SpinCap) {
      uint64_t before = s_d9_giveups++;
      // True when the earlier count is 0, 1, 3, 7 and so on, so the notice appears for give-ups 1,
      // 2, 4, 8.
      if ((before & (before + 1)) == 0)
        std::fprintf(stderr,
                     "[interp_bridge] $D9 wait at $C0:%04X spun %u times with no deadline, no TIMEUP and no change "
                     "of $00D9; interpreting it instead [x%llu]\n",
                     r.pc, kD9SpinCap, (unsigned long long)s_d9_giveups);
      return kD9GaveUp;
    }
    // On entry at $84B4 the load is already done, and the first pass goes straight to the branch
    // with the Z flag it left.
    if (r.pc == 0x84B2) {
      d9_advance(cpu, s, 3, 18);
      uint8_t v = wram[0xD9];
      // An 8-bit load keeps the high byte of A: $1234 with $05 loaded becomes $1205.
      r.a = uint16_t((r.a & 0xFF00) | v);
      r.z = v == 0;
      r.n = v >> 7;
      r.pc = 0x84B4;
      // The load took time, so both limits are tested again. A stop here leaves the PC at $84B4
      // with the flags set for the branch.
      if (s->timeup) {
        *result = stop_at(c, kResumeD9Irq);
        return kD9Stopped;
      }
      if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) {
        *result = stop_at(c, kResumeD9Deadline);
        return kD9Stopped;
      }
    }
    d9_take_beq(c, s);
    if (r.pc == 0x84B6) return kD9Left;
  }
}

namespace {

// ---- The V-blank wait fast-forward -----------------------------------------

constexpr uint32_t kVffPcs[22] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                  0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                  0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
// Master clocks in a frame: 262 lines of 1364.
constexpr uint64_t kFrameMaster = 357368;
constexpr uint64_t kVblankStart = 306900;  // line 225, dot 0
// Most APU time handed to a single flush during a skip.
constexpr uint64_t kVffSlice = 188220;

}  // namespace

// Moves the clock over whole passes of a loop that reads $4212 and branches on its top bit.
// Registers and PC stay as they are, so the guest still makes the read that ends the wait.
void vblank_ff(RunCtx& c) {
  uint32_t pc = pc24(c.r);
  if (pc < 0xC00000 || pc > 0xCCFFFF) return;
  bool listed = false;
  for (uint32_t p : kVffPcs)
    if (p == pc) listed = true;
  if (!listed) return;
  Snes* s = g_snes;
  CpuState* cpu = c.cpu;
  beam_catch_up(cpu);
  const BridgeSwitches& w = sw();
  uint64_t master = cpu->master_cycles, intra = master % kFrameMaster;
  if (w.vff_log)
    std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)master, (unsigned long long)intra, unsigned(s->v),
                 unsigned(s->h), (unsigned long long)s->master_clock, (unsigned long long)s_apu_pending_master);
  // A horizontal IRQ could fall due inside the skipped stretch, so nothing is skipped while it is
  // enabled.
  if (w.no_vblank_ff || snes_frame_counter < 11 || s->hirq_enable) return;
  uint8_t bank = uint8_t(pc >> 16);
  auto at = [&](uint16_t off) { return peek8(cpu, uint32_t(bank) << 16 | uint16_t(pc + off)); };
  uint64_t p;
  uint16_t br_at;
  // p is the cost of one pass: 4 cycles for the absolute load and 3 for the taken branch make 7,
  // or 42 master clocks. The long form takes a cycle more, hence 48, and its branch sits one byte
  // further on.
  if (at(0) == 0xAD && at(1) == 0x12 && at(2) == 0x42) {
    p = 42;
    br_at = 3;
  } else if (at(0) == 0xAF && at(1) == 0x12 && at(2) == 0x42) {
    p = 48;
    br_at = 4;
  } else {
    return;
  }
  uint8_t br = at(br_at);
  uint64_t target = 0, d = 0;
  uint32_t v = s->v, vt = s->vtime;
  if (br == 0x10) {
    if (v < 1 || v > 224) return;
    // A vertical IRQ due before V-blank must not be jumped over, so the skip ends short of its
    // line. It rounds down to whole passes: 100 clocks at 42 a pass skip 84.
    if (s->virq_enable && v < vt && vt < 225) {
      uint64_t line = uint64_t(vt) * kSnesMasterPerLine;
      if (intra < line) {
        d = line - intra - 1;
        if (d >= p) target = master + d - d % p;
      }
    } else if (intra < kVblankStart) {
      // Here the skip rounds up, so that the next read finds V-blank begun: 100 clocks at 42 a
      // pass skip 126.
      d = kVblankStart - intra;
      if (d >= p) target = master + (d + p - 1) / p * p;
    }
  } else if (br == 0x30) {
    // BMI waits for V-blank to end. A vertical IRQ due on this line or a later one of the frame
    // rules the skip out; otherwise it rounds down and does not pass the frame's end.
    if (v < 225 || v > 261) return;
    if (s->virq_enable && v <= vt && vt <= 261) return;
    d = kFrameMaster - intra;
    if (d >= p) target = master + d - d % p;
  } else {
    return;
  }
  if (target <= master) return;
  uint64_t skip = target - master;
  if (w.vff_log)
    std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)master, v, unsigned(s->h), (unsigned long long)d,
                 (unsigned long long)target, (unsigned long long)skip);
  apu_run_booked(cpu);
  // The APU has to live through the skipped time too. With nothing pending, a skip of 250000 is
  // run as 188220 and then 61780.
  uint64_t rest = s_apu_pending_master + skip;
  for (int i = 0; i < 64 && rest; i++) {
    uint64_t chunk = rest < kVffSlice ? rest : kVffSlice;
    s_apu_pending_master = chunk;
    bridge_apu_flush(cpu);
    rest -= chunk;
  }
  s_apu_pending_master += rest;
  cpu->master_cycles = target;
  snes_sync_master_clock(s, target);
}

// ---- Poll records ---------------------------------------------------------

// 1 = yield now (stable poll), 0 = go on.
bool stable_poll(RunCtx& c, uint32_t pc, uint32_t prev_pc) {
  // Only a backward move of at most 64 bytes within the bank counts as closing a poll loop.
  if ((prev_pc >> 16) != (pc >> 16) || prev_pc <= pc || prev_pc - pc > 64) return false;
  const RegWords cur = reg_words(c.r);
  uint64_t we = g_interp_bridge_write_epoch, ve = s_interp_volatile_read_epoch;
  PollRecord* rec = nullptr;
  // A step of 0 marks an unused record, which is why tick + 1 is stored.
  for (int i = 3; i >= 0; i--)
    if (c.polls[i].step && c.polls[i].pc == pc) {
      rec = &c.polls[i];
      break;
    }
  // The same registers at the same PC, with no write and no volatile read in between and at most
  // 256 steps apart, mean that the pass changed nothing.
  if (rec && c.tick + 1 - rec->step <= 256 && rec->write_epoch == we && rec->volatile_epoch == ve && rec->regs == cur)
    return true;
  // A PC seen for the first time takes over the four records in turn.
  if (!rec) rec = &c.polls[c.poll_counter++ % 4];
  rec->regs = cur;
  rec->pc = pc;
  rec->write_epoch = we;
  rec->volatile_epoch = ve;
  rec->step = c.tick + 1;
  return false;
}

// Recognises a taken BEQ that closes a wait on $4218 and $4219, both read as zero. The BNE +5 in
// the pattern leads just past this BEQ, which is the loop's exit.
bool joypad_wait_target(RunCtx& c, uint32_t pc, uint8_t op, uint32_t* target) {
  if (op != 0xF0 || !c.r.z) return false;
  static const uint8_t kPattern[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
  uint32_t bank = pc & 0xFF0000;
  for (int i = 0; i < 8; i++)
    if (peek8(c.cpu, bank | uint16_t(pc - 8 + i)) != kPattern[i]) return false;
  // The displacement must lead backwards: $F6 is -10, which from pc + 2 gives pc - 8, the first
  // load.
  int8_t disp = int8_t(peek8(c.cpu, bank | uint16_t(pc + 1)));
  if (disp >= 0) return false;
  *target = bank | uint16_t(pc + 2 + disp);
  return true;
}

// The next entry to d9_loop compares the code bytes afresh, as a test may have loaded another ROM.
void waits_reset_for_tests() {
  s_d9_code = -1;
  s_d9_giveups = 0;
}

}  // namespace interp_bridge_core
