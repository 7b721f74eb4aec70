// DSP-1 firmware core: the uPD77C25 interpreter, the host ports, clocking
// against the master clock, the firmware search and the save block.
#include "hw/coproc/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/state_stream.h"

namespace {

// The two rates form the fraction dsp1_sync scales elapsed time by: one DSP cycle, and so one
// instruction, lasts about 2.83 master ticks.
constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kDspHz = 7600000;
// Program word 0 as load_file expects it; reading the file's first three bytes in both orders and
// comparing with this settles the byte order.
constexpr uint32_t kFirstInstruction = 0x97C000;

// Shared by all instances, so the message in dsp1_sync appears once per process.
bool s_guard_reported;

// The environment is looked up on the first call and the answer kept, so changing the variable
// later has no effect. A value whose first character is 1 turns tracing on.
bool timing_trace_on() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("TESSERA_DSP1_TIMING_TRACE");
    on = (v && v[0] == '1') ? 1 : 0;
  }
  return on == 1;
}

// Bits 2 to 6 read as zero, and the DRS bit is forced to zero while DRC selects 8-bit transfers.
// The host sees just the upper byte: with only RQM and DRC set the word is 0x8400 and dsp1_read
// returns 0x84.
uint16_t compose_sr(const Dsp1Regs& r) {
  return static_cast<uint16_t>(r.rqm << 15 | r.usf1 << 14 | r.usf0 << 13 | (r.drc ? 0 : r.drs) << 12 | r.dma << 11 |
                               r.drc << 10 | r.soc << 9 | r.sic << 8 | r.ei << 7 | r.p1 << 1 | r.p0);
}

// The RQM and DRS positions (bits 15 and 12) of the written value are ignored, because those two
// follow the data register handshake instead.
void write_sr(Dsp1Regs& r, uint16_t v) {
  bool drc_was = r.drc;
  r.p0 = v & 1;
  r.p1 = (v >> 1) & 1;
  r.ei = (v >> 7) & 1;
  r.sic = (v >> 8) & 1;
  r.soc = (v >> 9) & 1;
  r.drc = (v >> 10) & 1;
  r.dma = (v >> 11) & 1;
  r.usf0 = (v >> 13) & 1;
  r.usf1 = (v >> 14) & 1;
  // This tests DRC as it was before the write, so leaving 8-bit mode starts the next 16-bit
  // transfer at its low byte.
  if (drc_was) r.drs = 0;
}

// Data RAM, program, data ROM and statistics keep their contents. With last_master_time at zero
// the next sync measures from master time 0, unless adopt_clock makes it take over the given time.
void clear_core(Dsp1* d) {
  d->pending = 0;
  d->clock_remainder = 0;
  d->last_master_time = 0;
  d->r = Dsp1Regs{};
  d->fa = Dsp1Flags{};
  d->fb = Dsp1Flags{};
}

// Must run once per instruction, before the ALU and the destination write, since source 8 has a
// side effect and the others must deliver the values from before the instruction.
[[gnu::always_inline]] inline uint16_t read_src(Dsp1* d, uint32_t src) {
  Dsp1Regs& r = d->r;
  switch (src) {
    case 0: return r.trb;
    case 1: return r.a;
    case 2: return r.b;
    case 3: return r.tr;
    case 4: return r.dp;
    case 5: return r.rp;
    case 6: return d->data_rom[r.rp & 0x3FF];
    // Gives the limit to clamp an overflowed A to. For example 0x7FFF + 1 leaves 0x8000 in A with
    // S1 set, and this source then supplies 0x7FFF.
    case 7: return d->fa.s1 ? 0x7FFF : 0x8000;
    // Reading DR this way raises RQM, which asks the host for the next transfer; source 9 reads
    // the same register without touching the handshake.
    case 8: r.rqm = 1; return r.dr;
    case 9: return r.dr;
    case 10: return compose_sr(r);
    case 11:
    case 12: return r.si;
    case 13: return r.k;
    case 14: return r.l;
    default: return d->ram[r.dp & 0xFF];
  }
}

// M and N always hold the product of K and L, so they change only when K or L does.
inline void update_product(Dsp1Regs& r) {
  // The signed 32-bit product is split so that M takes bits 15 to 30 and N the low 15 bits moved
  // up by one. 0x4000 times 0x4000 is 0x10000000, giving M = 0x2000 and N = 0; 3 times 5 gives M =
  // 0 and N = 30.
  int32_t product = static_cast<int32_t>(static_cast<int16_t>(r.k)) * static_cast<int16_t>(r.l);
  r.m = static_cast<uint16_t>(product >> 15);
  r.n = static_cast<uint16_t>(static_cast<uint32_t>(product) << 1);
}

// The masks keep DP within 8 bits and RP within 10, which decode_word relies on when it leaves out
// pointer updates. Destination 0 discards the value.
[[gnu::always_inline]] inline void write_dst(Dsp1* d, uint16_t v, uint32_t dst) {
  Dsp1Regs& r = d->r;
  switch (dst) {
    case 0: break;
    case 1: r.a = v; break;
    case 2: r.b = v; break;
    case 3: r.tr = v; break;
    case 4: r.dp = v & 0xFF; break;
    case 5: r.rp = v & 0x3FF; break;
    // Filling DR raises RQM, so the host can see that a word is ready.
    case 6: r.dr = v; r.rqm = 1; break;
    case 7: write_sr(r, v); break;
    case 8:
    case 9: r.so = v; break;
    case 10: r.k = v; update_product(r); break;
    // Loads both factors in one instruction, K from the bus and L from the data ROM. RP must still
    // hold its old value here, which is why the callers decrement it after the write.
    case 11: r.k = v; r.l = d->data_rom[r.rp & 0x3FF]; update_product(r); break;
    // The mirror case: L comes from the bus and K from data RAM with address bit 6 forced on, so
    // DP = 0x05 reads word 0x45.
    case 12: r.l = v; r.k = d->ram[(r.dp | 0x40) & 0xFF]; update_product(r); break;
    case 13: r.l = v; update_product(r); break;
    case 14: r.trb = v; break;
    default: d->ram[r.dp & 0xFF] = v; break;
  }
}

// One ALU operation; inlined with constant fn and use_b where the decoded
// program dispatches on them.
[[gnu::always_inline]] inline void alu_apply(Dsp1* d, uint32_t fn, bool use_b, uint32_t psel, uint16_t bus) {
  // The chosen accumulator and its own flags are updated together, while the carry-in comes from
  // the other accumulator's flags. That lets a 32-bit sum keep its low half in one accumulator and
  // its high half in the other.
  uint16_t& q = use_b ? d->r.b : d->r.a;
  Dsp1Flags& f = use_b ? d->fb : d->fa;
  const Dsp1Flags& other = use_b ? d->fa : d->fb;
  uint16_t p;
  switch (psel) {
    case 0: p = d->ram[d->r.dp & 0xFF]; break;
    case 1: p = bus; break;
    case 2: p = d->r.m; break;
    default: p = d->r.n; break;
  }
  uint16_t x = q, r;
  // arith marks the operations whose carry and overflow are computed from the operands; subtract
  // picks the overflow formula.
  bool arith = false, subtract = false;
  uint8_t carry = 0;
  switch (fn) {
    case 1: r = x | p; break;
    case 2: r = x & p; break;
    case 3: r = x ^ p; break;
    case 4: r = static_cast<uint16_t>(x - p); arith = subtract = true; break;
    case 5: r = static_cast<uint16_t>(x + p); arith = true; break;
    case 6: r = static_cast<uint16_t>(x - p - other.c); arith = subtract = true; break;
    case 7: r = static_cast<uint16_t>(x + p + other.c); arith = true; break;
    // Decrement and increment set p to 1 so that the shared flag formulas below see the real
    // second operand.
    case 8: p = 1; r = static_cast<uint16_t>(x - 1); arith = subtract = true; break;
    case 9: p = 1; r = static_cast<uint16_t>(x + 1); arith = true; break;
    case 10: r = static_cast<uint16_t>(~x); break;
    // Shift right repeats the sign bit and passes the lost bit 0 to carry. The shift left below
    // takes its new bit 0 from the other accumulator's carry and gives bit 15 to its own.
    case 11: r = static_cast<uint16_t>((x >> 1) | (x & 0x8000)); carry = x & 1; break;
    case 12: r = static_cast<uint16_t>((x << 1) | other.c); carry = x >> 15; break;
    case 13: r = static_cast<uint16_t>((x << 2) | 3); break;
    case 14: r = static_cast<uint16_t>((x << 4) | 15); break;
    default: r = static_cast<uint16_t>(x << 8 | x >> 8); break;
  }
  // The OV1 rule compares with S1 as it stood before this operation, so it is saved before the
  // next lines may change it.
  uint8_t prev_s1 = f.s1;
  uint8_t s0 = r >> 15;
  // S1 follows the result's sign until an overflow is outstanding, then stays frozen, so it
  // remembers the direction of that overflow.
  if (!f.ov1) f.s1 = s0;
  f.s0 = s0;
  f.z = r == 0;
  if (arith) {
    // Signed overflow shows in bit 15. An addition overflows when the result's sign differs from
    // both operands: for 0x7FFF + 1 = 0x8000 the expression is 0x8001. A subtraction needs
    // operands of unlike sign and a result that differs from x.
    uint16_t ov = subtract ? ((x ^ p) & (r ^ x)) : ((r ^ p) & (r ^ x));
    uint8_t ov0 = ov >> 15;
    // Bit 15 of r ^ x ^ p is the carry or borrow into the top bit, and folding in the overflow
    // turns it into the one going out. 0 - 1 = 0xFFFF gives 0xFFFE with no overflow, so C = 1.
    f.c = ((r ^ x ^ p ^ ov) >> 15) & 1;
    // A first overflow sets OV1. A further one keeps it set when it goes the same way as the
    // first, and clears it when it goes the other way, because the two then cancel. Without a new
    // overflow OV1 keeps its value.
    if (ov0) f.ov1 = f.ov1 ? (s0 == prev_s1) : 1;
    f.ov0 = ov0;
  } else {
    // Logic operations and shifts clear both overflow flags, which also lets S1 follow the sign
    // again from the next operation on. Carry is zero except for the bit shifted out by operations
    // 11 and 12.
    f.c = carry;
    f.ov0 = 0;
    f.ov1 = 0;
  }
  q = r;
}

[[gnu::always_inline]] inline void alu(Dsp1* d, uint32_t op, uint16_t bus) {
  alu_apply(d, (op >> 16) & 15, (op >> 15) & 1, (op >> 20) & 3, bus);
}

// Mostly even codes in pairs, clear then set. The DPL tests at 0x0B0 to 0x0B3 also use odd codes,
// and a code not listed is a jump that is not taken. decode_word has to classify every code the
// same way.
[[gnu::always_inline]] inline bool branch_taken(const Dsp1* d, uint32_t brch) {
  const Dsp1Regs& r = d->r;
  switch (brch) {
    case 0x100: case 0x101: return true;
    case 0x080: return !d->fa.c;
    case 0x082: return d->fa.c;
    case 0x084: return !d->fb.c;
    case 0x086: return d->fb.c;
    case 0x088: return !d->fa.z;
    case 0x08A: return d->fa.z;
    case 0x08C: return !d->fb.z;
    case 0x08E: return d->fb.z;
    case 0x090: return !d->fa.ov0;
    case 0x092: return d->fa.ov0;
    case 0x094: return !d->fb.ov0;
    case 0x096: return d->fb.ov0;
    case 0x098: return !d->fa.ov1;
    case 0x09A: return d->fa.ov1;
    case 0x09C: return !d->fb.ov1;
    case 0x09E: return d->fb.ov1;
    case 0x0A0: return !d->fa.s0;
    case 0x0A2: return d->fa.s0;
    case 0x0A4: return !d->fb.s0;
    case 0x0A6: return d->fb.s0;
    case 0x0A8: return !d->fa.s1;
    case 0x0AA: return d->fa.s1;
    case 0x0AC: return !d->fb.s1;
    case 0x0AE: return d->fb.s1;
    case 0x0B0: return (r.dp & 15) == 0;
    case 0x0B1: return (r.dp & 15) != 0;
    case 0x0B2: return (r.dp & 15) == 15;
    case 0x0B3: return (r.dp & 15) != 15;
    case 0x0B4: return !r.si_ack;
    case 0x0B6: return r.si_ack;
    case 0x0B8: return !r.so_ack;
    case 0x0BA: return r.so_ack;
    case 0x0BC: return !r.rqm;
    case 0x0BE: return r.rqm;
    default: return false;
  }
}

// Called when an instruction raises RQM, so the count is what the program spent since the host's
// last completed transfer.
void print_trace(Dsp1* d) {
  unsigned long long cycles = d->instructions - d->trace.stage_start;
  std::fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->trace.command, d->trace.stage,
               cycles);
  int in_count = 0;
  // The command byte makes the stage 1 and each input word adds one. A command with two input
  // words therefore has all its input at stage 3, and the cycles from there are its computing
  // time.
  if (dsp1_hle_command_shape(d->trace.command, &in_count, nullptr) && d->trace.stage == in_count + 1) {
    std::fprintf(stderr, "[dsp1-compute] command=%02x input=", d->trace.command);
    for (int i = 0; i < d->trace.word_count; i++) std::fprintf(stderr, "%s%04x", i ? "," : "", d->trace.words[i]);
    std::fprintf(stderr, " dsp_cycles=%llu\n", cycles);
  }
}

// Reference form of one instruction, which run_decoded must match in every effect. The tracing
// variant also counts instructions and reports when RQM rises; the plain variant leaves the
// counting to dsp1_sync.
template <bool kTrace>
inline void step(Dsp1* d) {
  Dsp1Regs& r = d->r;
  uint8_t rqm_before = r.rqm;
  uint32_t op = d->program[r.pc & 0x7FF];
  // PC moves on before the word executes, so a call pushes the address after itself and a jump
  // simply overwrites PC.
  r.pc = (r.pc + 1) & 0x7FF;
  switch (op >> 22) {
    case 0:
    case 1: {
      uint16_t bus = read_src(d, (op >> 4) & 15);
      // The ALU runs between the source read and the destination write. It works on the old
      // registers, and a move into the same accumulator replaces its result while the flags stay.
      // Function 0 leaves accumulators and flags alone.
      if ((op >> 16) & 15) alu(d, op, bus);
      uint32_t dst = op & 15;
      write_dst(d, bus, dst);
      // A move into DP wins over the DP update fields of the same word, just as a move into RP
      // suppresses the RP decrement below.
      if (dst != 4) {
        uint16_t dpl = r.dp & 15;
        switch ((op >> 13) & 3) {
          case 1: dpl = (dpl + 1) & 15; break;
          case 2: dpl = (dpl - 1) & 15; break;
          case 3: dpl = 0; break;
          default: break;
        }
        // The low digit wraps within its 16-word row and the high digit is changed by XOR.
        // Stepping DP = 0x2F up gives 0x20, and an XOR field of 1 then makes it 0x30.
        r.dp = static_cast<uint16_t>(((r.dp & 0xF0) | dpl) ^ (((op >> 9) & 15) << 4));
      }
      if (dst != 5 && ((op >> 8) & 1)) r.rp = (r.rp - 1) & 0x3FF;
      // Type 1 does everything type 0 does and then returns. The pop mirrors the push in the call
      // case, and the 16-entry stack wraps instead of failing when it is nested too deeply.
      if (op >> 22) {
        r.sp = (r.sp - 1) & 15;
        r.pc = r.stack[r.sp] & 0x7FF;
      }
      break;
    }
    case 2: {
      uint32_t brch = (op >> 13) & 0x1FF;
      uint16_t na = (op >> 2) & 0x7FF;
      // Condition 0 is a jump to the address held in SO, ignoring the target field.
      if (brch == 0) {
        r.pc = r.so & 0x7FF;
      } else if (brch == 0x140 || brch == 0x141) {
        r.stack[r.sp & 15] = r.pc;
        r.sp = (r.sp + 1) & 15;
        r.pc = na;
      } else if (branch_taken(d, brch)) {
        r.pc = na;
      }
      break;
    }
    default:
      // The remaining type loads the 16-bit immediate from bits 6 to 21 into a destination, with
      // no ALU work or pointer update.
      write_dst(d, static_cast<uint16_t>((op >> 6) & 0xFFFF), op & 15);
      break;
  }
  if constexpr (kTrace) {
    d->instructions++;
    if (!rqm_before && r.rqm) print_trace(d);
  } else {
    (void)rqm_before;
  }
}

// ---- the decoded program ------------------------------------------------------
//
// Each program word is taken apart once into the source, ALU operation,
// destination and pointer updates (OP, RT, LD) or the jump's condition and
// target (JP); the interpreter then goes from part to part through label
// tables. A decoded word keeps the raw word it came from and is decoded again
// whenever the program holds another word there.

enum : uint8_t {
  // These numbers index kHandlers in run_decoded, so both lists must keep the same order. Numbers
  // below 16 are the source field itself.
  kHandlerLd = 16,  // 0-15: OP or RT reading that source
  kHandlerJumpNever,
  kHandlerJumpSo,
  kHandlerJump,
  kHandlerCall,
  kHandlerJumpIf,
  kHandlerJumpDplIs,
  kHandlerJumpDplIsNot,
  kHandlerCount
};
// Same order as kTail in run_decoded; a tail is what remains to be done after the destination
// write.
enum : uint8_t { kTailNone, kTailDp, kTailRp, kTailDpRp, kTailPointersReturn };

// Depends on nothing but the word, so an entry stays valid as long as its raw word equals the
// program word.
Dsp1Decoded decode_word(uint32_t op) {
  Dsp1Decoded e{};
  e.raw = op;
  e.dp_keep = 15;
  const uint32_t type = op >> 22;
  if (type <= 1) {
    e.handler = static_cast<uint8_t>((op >> 4) & 15);
    const uint32_t fn = (op >> 16) & 15;
    // Index into kAlu: function times two, plus one for accumulator B. Adding to B is function 5
    // and gives 11, the A5b label. Function 0 gives 0 whichever accumulator is named, which skips
    // the ALU.
    e.alu = static_cast<uint8_t>(fn ? (fn << 1 | ((op >> 15) & 1)) : 0);
    e.psel = static_cast<uint8_t>((op >> 20) & 3);
    e.dst = static_cast<uint8_t>(op & 15);
    if (e.dst != 4) {  // a DP destination leaves DP as written
      switch ((op >> 13) & 3) {
        case 1: e.dp_add = 1; break;
        // Adding 15 and keeping four bits steps the digit down by one with wrap: 0x20 becomes
        // 0x2F.
        case 2: e.dp_add = 15; break;
        case 3: e.dp_keep = 0; break;
        default: break;
      }
      e.dp_xor = static_cast<uint8_t>(((op >> 9) & 15) << 4);
    }
    e.rp_dec = e.dst != 5 && ((op >> 8) & 1);
    // DP never holds more than 8 bits (every write keeps 8), so a word that
    // neither steps DPL nor flips DPH leaves it alone.
    const bool dp_moves = e.dp_add || !e.dp_keep || e.dp_xor;
    // A returning word uses one combined tail whether or not its pointers move; the others get the
    // shortest tail that covers their updates.
    e.tail = type == 1   ? kTailPointersReturn
             : dp_moves ? (e.rp_dec ? kTailDpRp : kTailDp)
                        : (e.rp_dec ? kTailRp : kTailNone);
    return e;
  }
  if (type != 2) {
    e.handler = kHandlerLd;
    e.value = static_cast<uint16_t>((op >> 6) & 0xFFFF);
    e.dst = static_cast<uint8_t>(op & 15);
    e.tail = kTailNone;
    return e;
  }
  const uint32_t brch = (op >> 13) & 0x1FF;
  e.value = static_cast<uint16_t>((op >> 2) & 0x7FF);
  // Stays in force for condition codes that none of the branches below recognise, matching the
  // default of branch_taken.
  e.handler = kHandlerJumpNever;
  if (brch == 0) {
    e.handler = kHandlerJumpSo;
  } else if (brch == 0x100 || brch == 0x101) {
    e.handler = kHandlerJump;
  } else if (brch == 0x140 || brch == 0x141) {
    e.handler = kHandlerCall;
  } else if (brch >= 0x080 && brch <= 0x0AE && !(brch & 1)) {
    // Pairs of clear / set tests of C, Z, OV0, OV1, S0, S1, each for A then B.
    static constexpr uint16_t kFlag[6] = {offsetof(Dsp1Flags, c), offsetof(Dsp1Flags, z), offsetof(Dsp1Flags, ov0),
                                          offsetof(Dsp1Flags, ov1), offsetof(Dsp1Flags, s0), offsetof(Dsp1Flags, s1)};
    // The index packs three choices. For 0x096 it is 11: 11 >> 2 = 2 picks OV0, bit 1 picks B's
    // flags and bit 0 asks for a set flag, as in branch_taken.
    const uint32_t k = (brch - 0x080) >> 1;
    e.handler = kHandlerJumpIf;
    e.cond_offset = static_cast<uint16_t>(((k >> 1) & 1 ? offsetof(Dsp1, fb) : offsetof(Dsp1, fa)) + kFlag[k >> 2]);
    e.cond_want = k & 1;
  } else if (brch >= 0x0B0 && brch <= 0x0B3) {
    // Bit 0 of the code selects the negated test and bit 1 the digit compared with. 0x0B3 jumps
    // when the low digit of DP is not 15.
    e.handler = (brch & 1) ? kHandlerJumpDplIsNot : kHandlerJumpDplIs;
    e.cond_want = (brch & 2) ? 15 : 0;
  } else if (brch >= 0x0B4 && brch <= 0x0BE && !(brch & 1)) {
    // 0x0BE gives k = 5, so which = 2 selects RQM and the wanted value is 1.
    const uint32_t k = (brch - 0x0B4) >> 1;  // SI-ack, SO-ack, RQM; clear then set
    const uint32_t which = k >> 1;
    e.handler = kHandlerJumpIf;
    e.cond_offset = static_cast<uint16_t>(offsetof(Dsp1, r) + (which == 0   ? offsetof(Dsp1Regs, si_ack)
                                                               : which == 1 ? offsetof(Dsp1Regs, so_ack)
                                                                            : offsetof(Dsp1Regs, rqm)));
    e.cond_want = k & 1;
  }
  return e;
}
static_assert(offsetof(Dsp1, hle) < 0x10000, "condition offsets fit 16 bits");

// Refreshes an entry whose program word has changed, as after a firmware load; kept out of line
// because the loop rarely needs it.
[[gnu::noinline]] const Dsp1Decoded* redecode(Dsp1* d, uint32_t pc) {
  d->decoded[pc] = decode_word(d->program[pc]);
  return &d->decoded[pc];
}

// Runs exactly n (> 0) instructions, as n calls of step<false> would.
void run_decoded(Dsp1* d, int64_t n) {
  // Each instruction passes through up to four jumps: handler, ALU operation, destination and
  // tail. Entries are label addresses, so their positions must agree with the numbers decode_word
  // stores.
  static const void* const kHandlers[kHandlerCount] = {
      &&S0, &&S1, &&S2, &&S3, &&S4, &&S5, &&S6, &&S7, &&S8, &&S9, &&S10, &&S11, &&S12, &&S13, &&S14, &&S15,
      &&Ld, &&JumpNever, &&JumpSo, &&Jump, &&Call, &&JumpIf, &&JumpDplIs, &&JumpDplIsNot};
  // Indexed by function times two plus accumulator. The first pair goes straight to the
  // destination step because function 0 does no ALU work.
  static const void* const kAlu[32] = {&&ToDst, &&ToDst, &&A1a,  &&A1b,  &&A2a,  &&A2b,  &&A3a,  &&A3b,
                                       &&A4a,   &&A4b,   &&A5a,  &&A5b,  &&A6a,  &&A6b,  &&A7a,  &&A7b,
                                       &&A8a,   &&A8b,   &&A9a,  &&A9b,  &&A10a, &&A10b, &&A11a, &&A11b,
                                       &&A12a,  &&A12b,  &&A13a, &&A13b, &&A14a, &&A14b, &&A15a, &&A15b};
  static const void* const kDst[16] = {&&D0, &&D1, &&D2,  &&D3,  &&D4,  &&D5,  &&D6,  &&D7,
                                       &&D8, &&D9, &&D10, &&D11, &&D12, &&D13, &&D14, &&D15};
  static const void* const kTail[5] = {&&End, &&Dp, &&Rp, &&DpRp, &&PointersReturn};
  Dsp1Regs& r = d->r;
  const Dsp1Decoded* e;
  uint16_t bus = 0;
  // PC lives here during the run: nothing outside this function reads it.
  uint32_t pc = r.pc & 0x7FF;

Next:
  e = &d->decoded[pc];
  // Loading firmware writes the program words without touching the decoded entries, so this
  // comparison is what keeps stale ones from running.
  if (e->raw != d->program[pc]) [[unlikely]]
    e = redecode(d, pc);
  pc = (pc + 1) & 0x7FF;
  goto* kHandlers[e->handler];

// Each label passes a constant source number, so the switch in read_src can fold to the one case;
// the ALU and destination labels below work the same way.
#define DSP1_SOURCE(k)     \
  S##k : bus = read_src(d, k); \
  goto* kAlu[e->alu];
  DSP1_SOURCE(0) DSP1_SOURCE(1) DSP1_SOURCE(2) DSP1_SOURCE(3) DSP1_SOURCE(4) DSP1_SOURCE(5) DSP1_SOURCE(6)
  DSP1_SOURCE(7) DSP1_SOURCE(8) DSP1_SOURCE(9) DSP1_SOURCE(10) DSP1_SOURCE(11) DSP1_SOURCE(12) DSP1_SOURCE(13)
  DSP1_SOURCE(14) DSP1_SOURCE(15)
#undef DSP1_SOURCE

#define DSP1_ALU(fn)                          \
  A##fn##a : alu_apply(d, fn, false, e->psel, bus); \
  goto* kDst[e->dst];                         \
  A##fn##b : alu_apply(d, fn, true, e->psel, bus);  \
  goto* kDst[e->dst];
  DSP1_ALU(1) DSP1_ALU(2) DSP1_ALU(3) DSP1_ALU(4) DSP1_ALU(5) DSP1_ALU(6) DSP1_ALU(7) DSP1_ALU(8) DSP1_ALU(9)
  DSP1_ALU(10) DSP1_ALU(11) DSP1_ALU(12) DSP1_ALU(13) DSP1_ALU(14) DSP1_ALU(15)
#undef DSP1_ALU

Ld:
  // The immediate takes the place of the bus value and joins the common path after the ALU step.
  bus = e->value;
ToDst:
  goto* kDst[e->dst];

#define DSP1_DESTINATION(k) \
  D##k : write_dst(d, bus, k); \
  goto* kTail[e->tail];
  DSP1_DESTINATION(0) DSP1_DESTINATION(1) DSP1_DESTINATION(2) DSP1_DESTINATION(3) DSP1_DESTINATION(4)
  DSP1_DESTINATION(5) DSP1_DESTINATION(6) DSP1_DESTINATION(7) DSP1_DESTINATION(8) DSP1_DESTINATION(9)
  DSP1_DESTINATION(10) DSP1_DESTINATION(11) DSP1_DESTINATION(12) DSP1_DESTINATION(13) DSP1_DESTINATION(14)
  DSP1_DESTINATION(15)
#undef DSP1_DESTINATION

DpRp:
  // Falls through to the DP update on purpose; the two pointers do not depend on each other.
  r.rp = (r.rp - 1) & 0x3FF;
Dp:
  // One expression covers step, clear and hold. DP = 0x2F with dp_add 1, dp_keep 15 and dp_xor
  // 0x10 gives 0x20 and then 0x30, the same as in step.
  r.dp = static_cast<uint16_t>(((r.dp & 0xF0) | ((r.dp + e->dp_add) & e->dp_keep)) ^ e->dp_xor);
  goto End;
Rp:
  r.rp = (r.rp - 1) & 0x3FF;
  goto End;
// Pointers first and the return last, as in step; PC is taken from the stack into the local copy.
PointersReturn:
  r.dp = static_cast<uint16_t>(((r.dp & 0xF0) | ((r.dp + e->dp_add) & e->dp_keep)) ^ e->dp_xor);
  if (e->rp_dec) r.rp = (r.rp - 1) & 0x3FF;
  r.sp = (r.sp - 1) & 15;
  pc = r.stack[r.sp] & 0x7FF;
  goto End;

JumpSo:
  pc = r.so & 0x7FF;
  goto End;
Jump:
  pc = e->value;
  goto End;
Call:
  r.stack[r.sp & 15] = static_cast<uint16_t>(pc);
  r.sp = (r.sp + 1) & 15;
  pc = e->value;
  goto End;
JumpIf:
  // Reads the flag or register byte at the stored offset within Dsp1, reduces it to 0 or 1 and
  // compares it with the wanted value.
  if ((reinterpret_cast<const uint8_t*>(d)[e->cond_offset] != 0) == e->cond_want) pc = e->value;
  goto End;
JumpDplIs:
  if ((r.dp & 15) == e->cond_want) pc = e->value;
  goto End;
JumpDplIsNot:
  if ((r.dp & 15) != e->cond_want) pc = e->value;
  goto End;

JumpNever:
End:
  // Every path arrives here once per instruction. The count is tested after the work, which is why
  // n must be greater than zero.
  if (--n > 0) goto Next;
  // The local PC has to be stored back, or the next run, a save state or step would continue from
  // the old address.
  r.pc = static_cast<uint16_t>(pc);
}

// Restarts the cycle count that print_trace reports at the transfer just completed.
void trace_stage(Dsp1* d) {
  d->trace.stage++;
  d->trace.stage_start = d->instructions;
}

// Words beyond the seventh are not kept but still advance the stage, so the stage count stays
// true.
void trace_word(Dsp1* d, uint16_t word) {
  if (d->trace.word_count < 7) d->trace.words[d->trace.word_count++] = word;
  trace_stage(d);
}

// Reads one candidate file; false (and a message for a wrong size) when it is
// not a firmware image.
bool load_file(Dsp1* d, const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // One byte more than a valid image, so a longer file reads as 8193 bytes and fails the size test
  // instead of passing as a truncated one.
  uint8_t buf[kDsp1FirmwareBytes + 1];
  size_t n = std::fread(buf, 1, sizeof(buf), f);
  bool unreadable = std::ferror(f) != 0;  // a folder, or a read error: skipped silently
  std::fclose(f);
  if (unreadable) return false;
  if (n != kDsp1FirmwareBytes) {
    std::fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, static_cast<unsigned>(n));
    return false;
  }
  // The first word is tried in both orders: bytes 00 C0 97 mean low byte first, 97 C0 00 high byte
  // first. If neither matches, the order is guessed as high byte first when the top two bits are
  // set in the first byte but not in the third.
  uint32_t le = buf[0] | buf[1] << 8 | buf[2] << 16;
  uint32_t be = buf[0] << 16 | buf[1] << 8 | buf[2];
  bool big;
  if (le == kFirstInstruction) big = false;
  else if (be == kFirstInstruction) big = true;
  else big = (buf[0] & 0xC0) == 0xC0 && (buf[2] & 0xC0) != 0xC0;
  // The image holds 2048 program words of three bytes, then from offset 6144 the 1024 data words
  // of two bytes, 8192 in all. Nothing is overwritten until the file has passed the checks above.
  for (int i = 0; i < 2048; i++) {
    const uint8_t* p = buf + 3 * i;
    d->program[i] = big ? (p[0] << 16 | p[1] << 8 | p[2]) : (p[0] | p[1] << 8 | p[2] << 16);
  }
  for (int i = 0; i < 1024; i++) {
    const uint8_t* p = buf + 6144 + 2 * i;
    d->data_rom[i] = static_cast<uint16_t>(big ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
  }
  d->firmware_loaded = 1;
  clear_core(d);
  if (d->command_mode) dsp1_hle_reset_block(d);
  std::fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, big ? "reversed" : "ares");
  return true;
}

}  // namespace

// Makes dsp1_sync run step for each instruction instead of run_decoded; the timing trace uses step
// regardless of this setting.
bool g_dsp1_reference_path = false;

Dsp1* dsp1_create() {
  // Zeroed memory is the starting state of every counter, flag and register; dsp1_destroy pairs
  // with it through free.
  Dsp1* d = static_cast<Dsp1*>(std::calloc(1, sizeof(Dsp1)));
  if (!d) return nullptr;
  // A zeroed entry already carries raw word 0 and would match a zero program word, so run_decoded
  // would never decode it. It therefore has to be correct from the start.
  const Dsp1Decoded zero = decode_word(0);  // the program starts out as zero words
  for (Dsp1Decoded& e : d->decoded) e = zero;
  return d;
}

void dsp1_destroy(Dsp1* d) { std::free(d); }

void dsp1_reset(Dsp1* d) {
  if (!d) return;
  clear_core(d);
  if (d->command_mode) dsp1_hle_reset_block(d);
}

// Tries the environment variable, then the working directory and its firmware folder, then the
// folder of the game ROM; the first accepted file wins. A false result still leaves a working
// instance, in command mode.
bool dsp1_load_firmware(Dsp1* d, const char* rom_path) {
  if (!d) return false;
  d->firmware_loaded = 0;
  d->command_mode = 0;
  const char* env = std::getenv("TESSERA_DSP1_ROM");
  if (env && *env && load_file(d, env)) return true;
  static const char* const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin",
                                       "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  for (const char* name : kNames)
    if (load_file(d, name)) return true;
  if (rom_path && *rom_path && std::strlen(rom_path) <= 1003) {
    std::string dir(rom_path);
    size_t cut = dir.find_last_of("/\\");
    // Keeps the separator, so roms/game.sfc gives roms/. A path without one gives an empty prefix.
    dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
    for (int i = 0; i < 3; i++)
      if (load_file(d, (dir + kNames[i]).c_str())) return true;
  }
  // Must be set before the reset, which clears the command-level state only in this mode.
  d->command_mode = 1;
  dsp1_reset(d);
  std::fprintf(stderr,
               "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
               "firmware.\n");
  return false;
}

void dsp1_sync(Dsp1* d, uint64_t master_time) {
  // run_guard makes a nested call return at once, so time is not counted twice while instructions
  // are running.
  if (!d || d->run_guard) return;
  // Time that stands still or runs backwards, or the first sync after a state load, just sets a
  // new starting point and executes nothing.
  if (master_time <= d->last_master_time || d->adopt_clock) {
    d->adopt_clock = 0;
    d->last_master_time = master_time;
    return;
  }
  // The remainder carries the fraction of a cycle to the next call, so short syncs add up exactly.
  // Three master ticks give 22800000, which is one cycle with 1322728 left over.
  uint64_t total = (master_time - d->last_master_time) * kDspHz + d->clock_remainder;
  uint64_t cycles = total / kMasterHz;
  d->clock_remainder = static_cast<uint32_t>(total % kMasterHz);
  d->last_master_time = master_time;
  // Without firmware there is nothing to interpret, so the cycles only run down the command-level
  // delay.
  if (d->command_mode) {
    dsp1_hle_count_down(d, cycles);
    return;
  }
  d->pending += static_cast<int64_t>(cycles);
  if (d->pending <= 0) return;
  d->run_guard = 1;
  if (!d->firmware_loaded) {
    if (d->missing_firmware_count++ == 0)
      std::fprintf(stderr,
                   "[dsp1] firmware missing; DSP-1 will not execute. Set TESSERA_DSP1_ROM or place "
                   "dsp1b.rom/dsp1.rom nearby.\n");
    // Cycles that cannot be executed are dropped, so they do not pile up and all run at once
    // later.
    d->pending = 0;
  } else {
    // One instruction per cycle: the allowance of pending + 4096 is never
    // reached, but stays as the bound of the loop.
    int64_t n = d->pending, allowance = d->pending + 4096;
    if (n > allowance) n = allowance;
    if (timing_trace_on()) {
      for (int64_t i = 0; i < n; i++) step<true>(d);
    } else {
      if (g_dsp1_reference_path) {
        for (int64_t i = 0; i < n; i++) step<false>(d);
      } else {
        run_decoded(d, n);
      }
      // Added here for both untraced paths, since step counts for itself only when tracing.
      d->instructions += static_cast<uint64_t>(n);
    }
    d->pending -= n;
    if (d->pending > 0) {
      if (!s_guard_reported) {
        s_guard_reported = true;
        std::fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
      }
      d->pending = 0;
    }
  }
  d->run_guard = 0;
}

uint8_t dsp1_read(Dsp1* d, int port) {
  if (!d) return 0;
  d->host_reads++;
  Dsp1Regs& r = d->r;
  // An odd port returns status and leaves the handshake alone, so the host can poll it freely.
  if (port & 1) return static_cast<uint8_t>(compose_sr(r) >> 8);
  if (d->command_mode) return dsp1_hle_host_read(d);
  // In 8-bit mode a single read completes the transfer and lowers RQM.
  if (r.drc) {
    r.rqm = 0;
    return r.dr & 0xFF;
  }
  // In 16-bit mode the low byte comes first and RQM stays up; the second read returns the high
  // byte, lowers RQM and resets DRS for the next word.
  if (!r.drs) {
    r.drs = 1;
    return r.dr & 0xFF;
  }
  r.rqm = 0;
  r.drs = 0;
  if (timing_trace_on()) trace_stage(d);
  return static_cast<uint8_t>(r.dr >> 8);
}

void dsp1_write(Dsp1* d, int port, uint8_t value) {
  // Writes to the status port are ignored and not counted.
  if (!d || (port & 1)) return;
  d->host_writes++;
  if (d->command_mode) {
    dsp1_hle_host_write(d, value);
    return;
  }
  Dsp1Regs& r = d->r;
  bool trace = timing_trace_on();
  if (r.drc) {
    // A byte that arrives in 8-bit mode while RQM is up is taken as a command. The test has to
    // come before RQM is lowered below.
    if (r.rqm) {
      d->histogram[value]++;
      if (trace) {
        d->trace.command = value;
        d->trace.stage = 0;
        d->trace.word_count = 0;
      }
    }
    if (trace) trace_stage(d);
    r.rqm = 0;
    r.dr = static_cast<uint16_t>((r.dr & 0xFF00) | value);
    return;
  }
  if (!r.drs) {
    r.dr = static_cast<uint16_t>((r.dr & 0xFF00) | value);
    r.drs = 1;
    return;
  }
  // The second byte completes the word and hands it to the program by lowering RQM: 0x34 followed
  // by 0x12 leaves DR = 0x1234.
  r.dr = static_cast<uint16_t>(value << 8 | (r.dr & 0xFF));
  r.rqm = 0;
  r.drs = 0;
  if (trace) trace_word(d, r.dr);
}

// The order and sizes of these transfers are the save format, used for both directions. Program
// and data ROM are not in it, so the firmware must already be loaded.
void dsp1_saveload(Dsp1* d, SaveLoadHandler* h) {
  if (!d || !h) return;
  h->transfer(h, d->ram, sizeof(d->ram));
  h->transfer(h, &d->r, sizeof(d->r));
  h->transfer(h, &d->fa, sizeof(d->fa));
  h->transfer(h, &d->fb, sizeof(d->fb));
  h->transfer(h, &d->pending, sizeof(d->pending));
  h->transfer(h, &d->clock_remainder, sizeof(d->clock_remainder));
  h->transfer(h, &d->hle, sizeof(d->hle));
  if (h->saving) return;
  // The last master time is not saved, so the next sync has to adopt the current one instead of
  // running the difference.
  d->adopt_clock = 1;
  // A damaged or foreign stream must not leave a pointer or index outside
  // its array, nor a flag outside 0/1; valid blocks pass unchanged.
  Dsp1Regs& r = d->r;
  r.pc &= 0x7FF;
  r.rp &= 0x3FF;
  r.dp &= 0xFF;
  r.sp &= 15;
  for (uint8_t* bit : {&r.p0, &r.p1, &r.ei, &r.sic, &r.soc, &r.drc, &r.dma, &r.drs, &r.usf0, &r.usf1, &r.rqm,
                       &r.si_ack, &r.so_ack})
    *bit &= 1;
  for (Dsp1Flags* f : {&d->fa, &d->fb})
    for (uint8_t* bit : {&f->ov0, &f->ov1, &f->z, &f->c, &f->s0, &f->s1}) *bit &= 1;
  update_product(r);  // a foreign block may carry M and N that K x L never gave
  // dsp1_sync leaves the remainder below kMasterHz, and this restores that range.
  if (d->clock_remainder >= kMasterHz) d->clock_remainder %= kMasterHz;
  // Pending cycles are spent within the sync that earned them; a stream that
  // claims more than a second of them would stall the next sync.
  if (d->pending > static_cast<int64_t>(kDspHz) || d->pending < -static_cast<int64_t>(kDspHz)) d->pending = 0;
  Dsp1HleBlock& b = d->hle;
  b.phase &= 3;
  // The counts are limited before the indexes, because each index counts bytes and may reach twice
  // its word count.
  if (b.in_count > 7) b.in_count = 7;
  if (b.out_count > 4) b.out_count = 4;
  if (b.in_index > 2 * b.in_count) b.in_index = static_cast<uint8_t>(2 * b.in_count);
  if (b.out_index > 2 * b.out_count) b.out_index = static_cast<uint8_t>(2 * b.out_count);
  b.state.valid &= 1;
}

int dsp1_firmware_loaded(const Dsp1* d) { return d ? static_cast<int>(d->firmware_loaded) : 0; }
int dsp1_hle_active(const Dsp1* d) { return d ? static_cast<int>(d->command_mode) : 0; }
// The phase means something only in command mode, so with firmware running this reports no
// failure.
int dsp1_hle_failed(const Dsp1* d) { return d && d->command_mode && d->hle.phase == kDsp1Stopped; }
int dsp1_hle_failed_command(const Dsp1* d) { return d ? d->hle.stopped_command : 0; }
uint64_t dsp1_instructions_executed(const Dsp1* d) { return d ? d->instructions : 0; }
uint64_t dsp1_host_reads(const Dsp1* d) { return d ? d->host_reads : 0; }
uint64_t dsp1_host_writes(const Dsp1* d) { return d ? d->host_writes : 0; }
uint64_t dsp1_command_count(const Dsp1* d, int byte) { return d ? d->histogram[byte & 0xFF] : 0; }

// Presents the 256 words as 512 bytes, low byte at the even address. Addresses wrap: 0x203 becomes
// 3, the high byte of word 1.
uint8_t dsp1_read_data_ram(const Dsp1* d, uint32_t address) {
  if (!d) return 0;
  address &= 0x1FF;
  uint16_t w = d->ram[address >> 1];
  return static_cast<uint8_t>((address & 1) ? w >> 8 : w);
}

void dsp1_write_data_ram(Dsp1* d, uint32_t address, uint8_t value) {
  if (!d) return;
  // Wraps like the read side, and the other half of the word is preserved.
  uint16_t& w = d->ram[(address >> 1) & 0xFF];
  w = (address & 1) ? static_cast<uint16_t>((w & 0x00FF) | value << 8) : static_cast<uint16_t>((w & 0xFF00) | value);
}
