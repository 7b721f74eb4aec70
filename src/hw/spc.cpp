/*
 * Interprets the sound CPU one instruction per call. run fetches an opcode, sets the cycle count
 * from the table and hands over to exec, which works on the Spc record and reaches memory through
 * rd and wr. The Core template is compiled for each bus, so flat memory, the live APU and the
 * effect-free probe share one decoder. spc_idle_pass_analyse drives the probe form over a copy of
 * the registers to find a loop that comes back to its start unchanged. Memory or an APU must be
 * attached before spc_reset for it to read the start address at 0xFFFE.
 */
#include "hw/spc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/apu.h"
#include "util/state_stream.h"

namespace {

// Cycles per opcode, not counting the 2 a taken conditional branch adds.
// SLEEP and STOP halt the core; what they cost before the halt is not
// observable, so they carry the plain 3.
constexpr uint8_t kCycles[256] = {
    //0 1 2 3 4 5 6 7 8 9 A B C D E F
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // Fx
};

struct TraceEntry {
  uint16_t pc;
  uint8_t op;
};
constexpr uint32_t kTraceSize = 65536;
TraceEntry s_trace[kTraceSize];
uint32_t s_trace_head = 0;
uint32_t s_trace_count = 0;
// -1 until the environment has been looked at, then 0 or 1 for the rest of the run.
int s_trace_on = -1;

bool spc_trace_enabled() {
  if (s_trace_on < 0) s_trace_on = std::getenv("TESSERA_SPC_TRACE") != nullptr ? 1 : 0;
  return s_trace_on == 1;
}

void spc_trace_halt(uint16_t pc, uint8_t op) {
  const char* name = op == 0xEF ? "SLEEP" : op == 0xFF ? "STOP" : "other";
  std::fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op, name,
               s_trace_count);
  // Oldest entry: with head 2 and count 5 the unsigned difference wraps and the mask gives slot
  // 65533.
  uint32_t start = (s_trace_head - s_trace_count) & (kTraceSize - 1);
  for (uint32_t k = 0; k < s_trace_count; ++k) {
    const TraceEntry& e = s_trace[(start + k) & (kTraceSize - 1)];
    std::fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.op);
  }
  s_trace_count = 0;
}

// The bus: the APU's, with plain ARAM decided inline; a flat memory; or the
// idle-pass probe, which reads the APU without any effect, records what it
// read and refuses writes.
enum Bus { kBusApu, kBusFlat, kBusProbe };

// Built afresh for one instruction or one idle pass; the registers and memory it points at belong
// to the caller.
template <int B>
struct Core {
  Spc* s;
  uint8_t* ram;
  SpcIdlePass* probe = nullptr;
  // Stays set once raised. The instruction in hand still runs to its end, so the caller must look
  // here after each run before using the result.
  bool refused = false;

  uint8_t probe_rd(uint16_t a) {
    const int v = apu_idle_peek(s->apu, a);
    if (v < 0 || probe->reads == kSpcIdleMaxReads) {
      refused = true;
      return 0;
    }
    if (a >= 0xF4 && a <= 0xF7) {
      // steps is the instruction now running, and entry steps + 1 was seeded with the total before
      // it, so the entry ends up as the port reads made through this step.
      probe->port_reads_before[probe->steps + 1]++;
      probe->port_mask = uint8_t(probe->port_mask | 1u << (a - 0xF4));
    } else if (a >= 0xFD && a <= 0xFF) {
      probe->timer_mask = uint8_t(probe->timer_mask | 1u << (a - 0xFD));
    }
    // Opcode and operand fetches land here too, since fetch goes through rd; they use up the read
    // limit as well.
    probe->addr[probe->reads] = a;
    probe->value[probe->reads] = uint8_t(v);
    probe->reads++;
    return uint8_t(v);
  }

  [[gnu::always_inline]] inline uint8_t rd(uint16_t a) {
    if constexpr (B == kBusFlat) {
      return ram[a];
    } else if constexpr (B == kBusProbe) {
      return probe_rd(a);
    } else {
      if ((a & 0xFFF0) == 0x00F0 || a >= 0xFFC0) return apu_cpuRead(s->apu, a);
      return ram[a];
    }
  }
  [[gnu::always_inline]] inline void wr(uint16_t a, uint8_t v) {
    if constexpr (B == kBusFlat) {
      ram[a] = v;
    } else if constexpr (B == kBusProbe) {
      (void)a, (void)v;
      refused = true;
    } else {
      // Unlike reads, writes at 0xFFC0 and above go straight to ARAM.
      if ((a & 0xFFF0) == 0x00F0) apu_cpuWrite(s->apu, a, v);
      else ram[a] = v;
    }
  }

  [[gnu::always_inline]] inline uint8_t fetch() { return rd(s->pc++); }
  [[gnu::always_inline]] inline uint16_t fetch16() {
    // Read in its own statement: the operands of | have no fixed order in C++, and the low byte
    // comes first.
    uint8_t lo = fetch();
    return static_cast<uint16_t>(lo | fetch() << 8);
  }
  [[gnu::always_inline]] inline uint16_t dp(uint8_t o) const { return static_cast<uint16_t>((s->p ? 0x100 : 0) | o); }
  // The pointer's high byte comes from the same page: o = 0xFF takes it from offset 0x00, not from
  // the next page.
  [[gnu::always_inline]] inline uint16_t rd16dp(uint8_t o) { return static_cast<uint16_t>(rd(dp(o)) | rd(dp(uint8_t(o + 1))) << 8); }
  [[gnu::always_inline]] inline void nz(uint8_t v) {
    s->n = v >> 7;
    s->z = v == 0;
  }
  [[gnu::always_inline]] inline void nz16(uint16_t v) {
    s->n = v >> 15;
    s->z = v == 0;
  }
  // sp names the next free byte in page 1, whatever the P flag says. A push writes and then lowers
  // it, a pop raises it and then reads.
  [[gnu::always_inline]] inline void push(uint8_t v) { wr(static_cast<uint16_t>(0x100 | s->sp--), v); }
  [[gnu::always_inline]] inline uint8_t pop() { return rd(static_cast<uint16_t>(0x100 | ++s->sp)); }
  [[gnu::always_inline]] inline void pushPc() {
    push(static_cast<uint8_t>(s->pc >> 8));
    push(static_cast<uint8_t>(s->pc));
  }
  [[gnu::always_inline]] inline void popPc() {
    uint8_t lo = pop();
    s->pc = static_cast<uint16_t>(lo | pop() << 8);
  }
  [[gnu::always_inline]] inline void branch(bool take) {
    // The displacement is consumed even when the branch is not taken, and it counts from the byte
    // after it: 0xFE on a two-byte branch at 0x0200 leads back to 0x0200.
    int8_t rel = static_cast<int8_t>(fetch());
    if (take) {
      s->pc = static_cast<uint16_t>(s->pc + rel);
      s->cycles += 2;
    }
  }

  // Operand addresses.
  [[gnu::always_inline]] inline uint16_t aDp() { return dp(fetch()); }
  [[gnu::always_inline]] inline uint16_t aDpX() { return dp(uint8_t(fetch() + s->x)); }
  [[gnu::always_inline]] inline uint16_t aDpY() { return dp(uint8_t(fetch() + s->y)); }
  [[gnu::always_inline]] inline uint16_t aAbs() { return fetch16(); }
  [[gnu::always_inline]] inline uint16_t aAbsX() { return uint16_t(fetch16() + s->x); }
  [[gnu::always_inline]] inline uint16_t aAbsY() { return uint16_t(fetch16() + s->y); }
  [[gnu::always_inline]] inline uint16_t aIndX() { return dp(s->x); }
  [[gnu::always_inline]] inline uint16_t aDpXInd() { return rd16dp(uint8_t(fetch() + s->x)); }
  // Y is added after the pointer is read, over all 16 bits: a pointer of 0x12F0 with Y = 0x20
  // gives 0x1310.
  [[gnu::always_inline]] inline uint16_t aDpIndY() { return uint16_t(rd16dp(fetch()) + s->y); }

  // ALU.
  [[gnu::always_inline]] inline uint8_t opOr(uint8_t a, uint8_t b) { uint8_t r = a | b; nz(r); return r; }
  [[gnu::always_inline]] inline uint8_t opAnd(uint8_t a, uint8_t b) { uint8_t r = a & b; nz(r); return r; }
  [[gnu::always_inline]] inline uint8_t opEor(uint8_t a, uint8_t b) { uint8_t r = a ^ b; nz(r); return r; }
  [[gnu::always_inline]] inline void opCmp(uint8_t a, uint8_t b) {
    int r = a - b;
    // Carry set means no borrow, that is a >= b, unsigned. V and H are left alone.
    s->c = r >= 0;
    nz(uint8_t(r));
  }
  [[gnu::always_inline]] inline uint8_t opAdc(uint8_t a, uint8_t b) {
    int r = a + b + s->c;
    // Overflow: both operands share a sign and the result has the other. 0x7F + 0x01 with no carry
    // in gives 0x80 with V, H and N set and C clear.
    s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
    s->h = ((a ^ b ^ r) & 0x10) != 0;
    s->c = r > 0xFF;
    nz(uint8_t(r));
    return uint8_t(r);
  }
  // Adding the complement makes C an inverted borrow: 0x50 - 0x20 with C set is 0x50 + 0xDF + 1 =
  // 0x130, so 0x30 with C still set.
  [[gnu::always_inline]] inline uint8_t opSbc(uint8_t a, uint8_t b) { return opAdc(a, uint8_t(~b)); }
  // Selects the 8-bit ALU operation of rows 0-B (OR AND EOR CMP ADC SBC);
  // CMP leaves the target alone.
  [[gnu::always_inline]] inline uint8_t alu(int row, uint8_t a, uint8_t b) {
    switch (row >> 1) {
      case 0: return opOr(a, b);
      case 1: return opAnd(a, b);
      case 2: return opEor(a, b);
      case 3: opCmp(a, b); return a;
      case 4: return opAdc(a, b);
      default: return opSbc(a, b);
    }
  }

  [[gnu::always_inline]] inline uint8_t asl(uint8_t v) { s->c = v >> 7; v = uint8_t(v << 1); nz(v); return v; }
  [[gnu::always_inline]] inline uint8_t rol(uint8_t v) { uint8_t c = s->c; s->c = v >> 7; v = uint8_t(v << 1 | c); nz(v); return v; }
  [[gnu::always_inline]] inline uint8_t lsr(uint8_t v) { s->c = v & 1; v >>= 1; nz(v); return v; }
  [[gnu::always_inline]] inline uint8_t ror(uint8_t v) { uint8_t c = s->c; s->c = v & 1; v = uint8_t(v >> 1 | c << 7); nz(v); return v; }
  [[gnu::always_inline]] inline uint8_t dec(uint8_t v) { v--; nz(v); return v; }
  [[gnu::always_inline]] inline uint8_t inc(uint8_t v) { v++; nz(v); return v; }

  // Stores read their target once before writing it: the bus sees that read
  // (it clears a timer output or shows up as a port read).
  [[gnu::always_inline]] inline void store(uint16_t a, uint8_t v) {
    (void)rd(a);
    wr(a, v);
  }

  [[gnu::always_inline]] inline uint16_t ya() const { return static_cast<uint16_t>(s->y << 8 | s->a); }
  [[gnu::always_inline]] inline void setYa(uint16_t v) {
    s->a = uint8_t(v);
    s->y = uint8_t(v >> 8);
  }

  [[gnu::always_inline]] inline int run() {
    // A halted core runs nothing yet reports one cycle, so a caller that counts cycles still moves
    // forward.
    if (s->stopped) {
      s->cycles = 1;
      return 1;
    }
    uint16_t opPc = s->pc;
    uint8_t op = fetch();
    if (B == kBusApu && s_trace_on != 0 && spc_trace_enabled()) {
      s_trace[s_trace_head] = {opPc, op};
      s_trace_head = (s_trace_head + 1) & (kTraceSize - 1);
      if (s_trace_count < kTraceSize) s_trace_count++;
    }
    // Must come before exec: branch adds its two cycles to this value.
    s->cycles = kCycles[op];
    exec(op);
    if (B == kBusApu && s->stopped && s_trace_on == 1) spc_trace_halt(opPc, op);
    return s->cycles;
  }

  [[gnu::always_inline]] inline void exec(uint8_t op) {
    const int row = op >> 4;
    const int col = op & 15;
    // Columns 1-3 are regular: TCALL, SET1/CLR1, BBS/BBC.
    switch (col) {
      case 1: {
        pushPc();
        // The vectors run downwards, row 0 at 0xFFDE to row 15 at 0xFFC0.
        uint16_t vec = uint16_t(0xFFDE - 2 * row);
        uint8_t lo = rd(vec);
        s->pc = uint16_t(lo | rd(uint16_t(vec + 1)) << 8);
        return;
      }
      case 2: {
        uint16_t a = aDp();
        uint8_t m = rd(a);
        // Two rows share a bit number, the even one setting and the odd one clearing: opcode 0x52
        // is row 5, so it clears bit 2.
        uint8_t bit = uint8_t(1u << (row >> 1));
        wr(a, (row & 1) ? uint8_t(m & ~bit) : uint8_t(m | bit));
        return;
      }
      case 3: {
        uint8_t m = rd(aDp());
        bool set = (m >> (row >> 1)) & 1;
        branch((row & 1) ? !set : set);
        return;
      }
      default: break;
    }
    // Columns 4-9 of rows 0-B: the 8-bit ALU in its addressing modes.
    if (row < 0xC && col >= 4 && col <= 9) {
      const bool odd = row & 1;
      switch (col) {
        case 4: s->a = alu(row, s->a, rd(odd ? aDpX() : aDp())); return;
        case 5: s->a = alu(row, s->a, rd(odd ? aAbsX() : aAbs())); return;
        case 6: s->a = alu(row, s->a, rd(odd ? aAbsY() : aIndX())); return;
        case 7: s->a = alu(row, s->a, rd(odd ? aDpIndY() : aDpXInd())); return;
        case 8:
          if (!odd) {
            s->a = alu(row, s->a, fetch());
          } else {  // dp, #imm
            uint8_t imm = fetch();
            uint16_t d = aDp();
            uint8_t r = alu(row, rd(d), imm);
            // A compare must not write back: the store could reach the I/O registers and would
            // make the probe refuse the pass.
            if ((row >> 1) != 3) wr(d, r);
          }
          return;
        case 9:
          if (!odd) {  // dp, dp (source byte first)
            uint8_t src = rd(aDp());
            uint16_t d = aDp();
            uint8_t r = alu(row, rd(d), src);
            if ((row >> 1) != 3) wr(d, r);
          } else {  // (X), (Y)
            uint8_t src = rd(dp(s->y));
            uint16_t d = dp(s->x);
            uint8_t r = alu(row, rd(d), src);
            if ((row >> 1) != 3) wr(d, r);
          }
          return;
      }
    }

    Spc& r = *s;
    switch (op) {
      // Column 0: branches and flag operations.
      case 0x00: return;
      case 0x10: branch(!r.n); return;
      case 0x20: r.p = 0; return;
      case 0x30: branch(r.n); return;
      case 0x40: r.p = 1; return;
      case 0x50: branch(!r.v); return;
      case 0x60: r.c = 0; return;
      case 0x70: branch(r.v); return;
      case 0x80: r.c = 1; return;
      case 0x90: branch(!r.c); return;
      case 0xA0: r.i = 1; return;
      case 0xB0: branch(r.c); return;
      case 0xC0: r.i = 0; return;
      case 0xD0: branch(!r.z); return;
      case 0xE0: r.v = 0; r.h = 0; return;
      case 0xF0: branch(r.z); return;

      // MOV stores of A (C4-C7, D4-D7) and loads (E4-E8, F4-F7).
      case 0xC4: store(aDp(), r.a); return;
      case 0xD4: store(aDpX(), r.a); return;
      case 0xC5: store(aAbs(), r.a); return;
      case 0xD5: store(aAbsX(), r.a); return;
      case 0xC6: store(aIndX(), r.a); return;
      case 0xD6: store(aAbsY(), r.a); return;
      case 0xC7: store(aDpXInd(), r.a); return;
      case 0xD7: store(aDpIndY(), r.a); return;
      case 0xE4: r.a = rd(aDp()); nz(r.a); return;
      case 0xF4: r.a = rd(aDpX()); nz(r.a); return;
      case 0xE5: r.a = rd(aAbs()); nz(r.a); return;
      case 0xF5: r.a = rd(aAbsX()); nz(r.a); return;
      case 0xE6: r.a = rd(aIndX()); nz(r.a); return;
      case 0xF6: r.a = rd(aAbsY()); nz(r.a); return;
      case 0xE7: r.a = rd(aDpXInd()); nz(r.a); return;
      case 0xF7: r.a = rd(aDpIndY()); nz(r.a); return;
      case 0xE8: r.a = fetch(); nz(r.a); return;

      // X and Y moves and compares.
      case 0xC8: opCmp(r.x, fetch()); return;
      case 0xC9: store(aAbs(), r.x); return;
      case 0xD8: store(aDp(), r.x); return;
      case 0xD9: store(aDpY(), r.x); return;
      case 0xE9: r.x = rd(aAbs()); nz(r.x); return;
      case 0xF8: r.x = rd(aDp()); nz(r.x); return;
      case 0xF9: r.x = rd(aDpY()); nz(r.x); return;
      case 0xCD: r.x = fetch(); nz(r.x); return;
      case 0xCB: store(aDp(), r.y); return;
      case 0xDB: store(aDpX(), r.y); return;
      case 0xCC: store(aAbs(), r.y); return;
      case 0xEB: r.y = rd(aDp()); nz(r.y); return;
      case 0xFB: r.y = rd(aDpX()); nz(r.y); return;
      case 0xEC: r.y = rd(aAbs()); nz(r.y); return;
      case 0x8D: r.y = fetch(); nz(r.y); return;
      case 0x1E: opCmp(r.x, rd(aAbs())); return;
      case 0x3E: opCmp(r.x, rd(aDp())); return;
      case 0x5E: opCmp(r.y, rd(aAbs())); return;
      case 0x7E: opCmp(r.y, rd(aDp())); return;
      case 0xAD: opCmp(r.y, fetch()); return;
      case 0x8F: {  // MOV dp, #imm
        uint8_t imm = fetch();
        uint16_t d = aDp();
        (void)rd(d);
        wr(d, imm);
        return;
      }
      case 0xFA: {  // MOV dp, dp (source first)
        uint8_t v = rd(aDp());
        wr(aDp(), v);
        return;
      }
      case 0xAF: wr(dp(r.x), r.a); r.x++; return;
      case 0xBF: r.a = rd(dp(r.x)); r.x++; nz(r.a); return;

      // Register transfers.
      case 0x5D: r.x = r.a; nz(r.x); return;
      case 0x7D: r.a = r.x; nz(r.a); return;
      case 0x9D: r.x = r.sp; nz(r.x); return;
      // The one transfer here that leaves N and Z alone.
      case 0xBD: r.sp = r.x; return;
      case 0xDD: r.a = r.y; nz(r.a); return;
      case 0xFD: r.y = r.a; nz(r.y); return;

      // 1-bit operations on a 13-bit address and a 3-bit bit number.
      case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: case 0xCA: case 0xEA: {
        uint16_t w = fetch16();
        // Operand 0xA123 is address 0x0123, bit 5.
        uint16_t a = w & 0x1FFF;
        int bitn = w >> 13;
        uint8_t m = rd(a);
        uint8_t bit = (m >> bitn) & 1;
        switch (op) {
          case 0x0A: r.c |= bit; break;
          case 0x2A: r.c |= bit ^ 1; break;
          case 0x4A: r.c &= bit; break;
          case 0x6A: r.c &= bit ^ 1; break;
          case 0x8A: r.c ^= bit; break;
          case 0xAA: r.c = bit; break;
          case 0xCA: wr(a, uint8_t((m & ~(1 << bitn)) | (r.c << bitn))); break;
          case 0xEA: wr(a, uint8_t(m ^ (1 << bitn))); break;
        }
        return;
      }

      // 16-bit operations on a direct-page word (the high byte wraps
      // inside the page).
      case 0x1A: case 0x3A: {
        uint8_t o = fetch();
        uint16_t w = rd16dp(o);
        w = uint16_t(op == 0x3A ? w + 1 : w - 1);
        wr(dp(o), uint8_t(w));
        wr(dp(uint8_t(o + 1)), uint8_t(w >> 8));
        nz16(w);
        return;
      }
      case 0x5A: {
        uint16_t w = rd16dp(fetch());
        int res = ya() - w;
        r.c = res >= 0;
        nz16(uint16_t(res));
        return;
      }
      case 0x7A: {
        uint16_t w = rd16dp(fetch());
        uint16_t y = ya();
        // The incoming carry takes no part. H is the carry out of bit 11, as in 0x0FFF + 0x0001.
        uint32_t res = uint32_t(y) + w;
        r.c = res > 0xFFFF;
        r.v = (~(y ^ w) & (y ^ res) & 0x8000) != 0;
        r.h = ((y ^ w ^ res) & 0x1000) != 0;
        setYa(uint16_t(res));
        nz16(uint16_t(res));
        return;
      }
      case 0x9A: {
        uint16_t w = rd16dp(fetch());
        uint16_t y = ya();
        int res = int(y) - int(w);
        r.c = res >= 0;
        r.v = ((y ^ w) & (y ^ uint16_t(res)) & 0x8000) != 0;
        // H, like C, is set when there was no borrow: 0x1000 - 0x0001 borrows from bit 12, so H is
        // clear while C is set.
        r.h = ((y ^ w ^ uint16_t(res)) & 0x1000) == 0;
        setYa(uint16_t(res));
        nz16(uint16_t(res));
        return;
      }
      case 0xBA: {
        uint16_t w = rd16dp(fetch());
        setYa(w);
        nz16(w);
        return;
      }
      case 0xDA: {
        uint8_t o = fetch();
        (void)rd(dp(o));
        wr(dp(o), r.a);
        wr(dp(uint8_t(o + 1)), r.y);
        return;
      }

      // Shifts, rotates, INC/DEC.
      case 0x0B: case 0x2B: case 0x4B: case 0x6B: case 0x8B: case 0xAB:
      case 0x1B: case 0x3B: case 0x5B: case 0x7B: case 0x9B: case 0xBB:
      case 0x0C: case 0x2C: case 0x4C: case 0x6C: case 0x8C: case 0xAC: {
        uint16_t a = col == 0xC ? aAbs() : (row & 1) ? aDpX() : aDp();
        uint8_t m = rd(a);
        switch (row >> 1) {
          case 0: m = asl(m); break;
          case 1: m = rol(m); break;
          case 2: m = lsr(m); break;
          case 3: m = ror(m); break;
          case 4: m = dec(m); break;
          default: m = inc(m); break;
        }
        wr(a, m);
        return;
      }
      case 0x1C: r.a = asl(r.a); return;
      case 0x3C: r.a = rol(r.a); return;
      case 0x5C: r.a = lsr(r.a); return;
      case 0x7C: r.a = ror(r.a); return;
      case 0x9C: r.a = dec(r.a); return;
      case 0xBC: r.a = inc(r.a); return;
      case 0xDC: r.y = dec(r.y); return;
      case 0xFC: r.y = inc(r.y); return;
      case 0x1D: r.x = dec(r.x); return;
      case 0x3D: r.x = inc(r.x); return;

      // Stack.
      case 0x0D: push(spc_getPsw(s)); return;
      case 0x2D: push(r.a); return;
      case 0x4D: push(r.x); return;
      case 0x6D: push(r.y); return;
      case 0x8E: spc_setPsw(s, pop()); return;
      case 0xAE: r.a = pop(); return;
      case 0xCE: r.x = pop(); return;
      case 0xEE: r.y = pop(); return;

      // Test-and-set / test-and-clear.
      case 0x0E: case 0x4E: {
        uint16_t a = aAbs();
        uint8_t m = rd(a);
        // N and Z come from A minus the old byte, as in a compare, not from the value written; C
        // stays as it was.
        nz(uint8_t(r.a - m));
        wr(a, op == 0x0E ? uint8_t(m | r.a) : uint8_t(m & ~r.a));
        return;
      }

      // Compare-and-branch, decrement-and-branch.
      case 0x2E: {
        uint8_t m = rd(aDp());
        // Compared directly and not through opCmp, so the flags survive; the same holds for the
        // decrement-and-branch forms.
        branch(r.a != m);
        return;
      }
      case 0xDE: {
        uint8_t m = rd(aDpX());
        branch(r.a != m);
        return;
      }
      case 0x6E: {
        uint16_t a = aDp();
        uint8_t m = uint8_t(rd(a) - 1);
        wr(a, m);
        branch(m != 0);
        return;
      }
      // Y = 0 wraps to 255 and branches, so a loop entered with 0 runs 256 times.
      case 0xFE: r.y--; branch(r.y != 0); return;

      // Multiply, divide, decimal adjust, nibble swap.
      case 0xCF: {
        uint16_t res = uint16_t(r.y * r.a);
        setYa(res);
        // The flags look at the high byte alone: 0x0F * 0x0F = 0x00E1 sets Z although the product
        // is not zero.
        nz(r.y);
        return;
      }
      case 0x9E: {
        // The divider is a 9-step shift-and-subtract: while Y < 2X the result
        // is the plain quotient and remainder; beyond that the hardware gives
        // its own (documented) values, and X = 0 follows the same rule.
        uint16_t yav = ya();
        r.h = (r.y & 15) >= (r.x & 15);
        r.v = r.y >= r.x;
        // False for X = 0, which keeps the division below from dividing by zero. YA = 0x0305 by 2
        // is 386 (0x182), remainder 1: A keeps 0x82 and V stands for the lost ninth bit.
        if (r.y < (r.x << 1)) {
          r.a = uint8_t(yav / r.x);
          r.y = uint8_t(yav % r.x);
        } else {
          // Cannot go negative, as Y >= 2X makes YA at least X << 9, and 256 - X is at least 1.
          // With X = 0 and YA = 0x1234, A = 255 - 0x12 = 0xED and Y = 0x34.
          unsigned rest = yav - (unsigned(r.x) << 9);
          r.a = uint8_t(255 - rest / (256 - r.x));
          r.y = uint8_t(r.x + rest % (256 - r.x));
        }
        nz(r.a);
        return;
      }
      case 0xDF:
        // The high digit goes first, and adding 0x60 leaves the low digit's test unchanged. 0x15 +
        // 0x27 = 0x3C becomes 0x42; 0x9A becomes 0x00 with C set.
        if (r.a > 0x99 || r.c) {
          r.a = uint8_t(r.a + 0x60);
          r.c = 1;
        }
        if ((r.a & 15) > 9 || r.h) r.a = uint8_t(r.a + 6);
        nz(r.a);
        return;
      case 0xBE:
        // After a subtraction a clear C or H means a borrow, hence the inverted tests. 0x42 - 0x15
        // leaves 0x2D with H clear, which becomes 0x27.
        if (r.a > 0x99 || !r.c) {
          r.a = uint8_t(r.a - 0x60);
          r.c = 0;
        }
        if ((r.a & 15) > 9 || !r.h) r.a = uint8_t(r.a - 6);
        nz(r.a);
        return;
      case 0x9F: r.a = uint8_t(r.a >> 4 | r.a << 4); nz(r.a); return;
      case 0xED: r.c ^= 1; return;

      // Control flow.
      case 0x0F: {
        pushPc();
        // Pushed before B is set, so the saved flags hold the old B. The order, PC and then PSW,
        // is the one RETI (0x7F) undoes.
        push(spc_getPsw(s));
        r.b = 1;
        r.i = 0;
        uint8_t lo = rd(0xFFDE);
        r.pc = uint16_t(lo | rd(0xFFDF) << 8);
        return;
      }
      case 0x1F: {
        uint16_t a = aAbsX();
        uint8_t lo = rd(a);
        r.pc = uint16_t(lo | rd(uint16_t(a + 1)) << 8);
        return;
      }
      case 0x2F: {
        int8_t rel = int8_t(fetch());
        r.pc = uint16_t(r.pc + rel);
        return;
      }
      case 0x3F: {
        // The operand must be fetched before pushPc, so that the return address is the next
        // instruction; 0x4F does the same.
        uint16_t a = aAbs();
        pushPc();
        r.pc = a;
        return;
      }
      case 0x4F: {
        uint8_t u = fetch();
        pushPc();
        r.pc = uint16_t(0xFF00 | u);
        return;
      }
      case 0x5F: r.pc = aAbs(); return;
      case 0x6F: popPc(); return;
      case 0x7F: spc_setPsw(s, pop()); popPc(); return;
      case 0xEF: case 0xFF: r.stopped = 1; return;
      default: return;
    }
  }
};

}  // namespace

// Packs C into bit 0 up to N in bit 7. Nothing is masked, so each flag field has to hold exactly 0
// or 1.
uint8_t spc_getPsw(const Spc* s) {
  return uint8_t(s->c | s->z << 1 | s->i << 2 | s->h << 3 | s->b << 4 | s->p << 5 | s->v << 6 | s->n << 7);
}

void spc_setPsw(Spc* s, uint8_t psw) {
  s->c = psw & 1;
  s->z = (psw >> 1) & 1;
  s->i = (psw >> 2) & 1;
  s->h = (psw >> 3) & 1;
  s->b = (psw >> 4) & 1;
  s->p = (psw >> 5) & 1;
  s->v = (psw >> 6) & 1;
  s->n = (psw >> 7) & 1;
}

// The zeroed record has no flat memory, so it runs on the APU bus, and its PC stays 0 until
// spc_reset. The caller releases it with spc_free; the Apu is just pointed to.
Spc* spc_init(Apu* apu) {
  Spc* s = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  if (!s) return nullptr;
  s->apu = apu;
  return s;
}

void spc_free(Spc* spc) { std::free(spc); }

void spc_reset(Spc* s) {
  if (!s) return;
  s->a = s->x = s->y = s->sp = 0;
  spc_setPsw(s, 0);
  s->stopped = 0;
  s->cycles = 0;
  if (s->flat_ram) {
    s->pc = uint16_t(s->flat_ram[0xFFFE] | s->flat_ram[0xFFFF] << 8);
  } else if (s->apu) {
    // Read through the APU and not from ARAM, because 0xFFC0 and above is decoded there.
    uint8_t lo = apu_cpuRead(s->apu, 0xFFFE);
    s->pc = uint16_t(lo | apu_cpuRead(s->apu, 0xFFFF) << 8);
  } else {
    s->pc = 0;
  }
}

// Without flat memory an APU must be attached, since its aram is dereferenced at once.
int spc_runOpcode(Spc* s) {
  if (s->flat_ram) {
    Core<kBusFlat> core{s, s->flat_ram};
    return core.run();
  }
  Core<kBusApu> core{s, s->apu->aram};
  return core.run();
}

// Looks for one pass of a loop from the present PC that leaves the registers as they were. It
// steps a copy until PC returns to the start; a write, a refused read, a halt, too many steps or a
// changed register gives false, and pass may then be partly filled.
bool spc_idle_pass_analyse(const Spc* s, SpcIdlePass* pass) {
  if (!s || !s->apu || s->flat_ram || s->stopped || spc_trace_enabled()) return false;
  static_assert(offsetof(Spc, cycles) + 1 - offsetof(Spc, a) == sizeof pass->state[0], "a to cycles");
  Spc copy = *s;
  pass->reads = pass->port_mask = pass->timer_mask = pass->steps = 0;
  pass->port_reads_before[0] = 0;
  Core<kBusProbe> core{&copy, s->apu->aram, pass};
  uint32_t cycles = 0;
  // Loops worth counting are a handful of instructions; longer ones are
  // doing work.
  while (pass->steps < kSpcIdleMaxSteps) {
    const int k = pass->steps;
    // Entry k describes the machine before step k: registers, cycle offset and port reads so far.
    std::memcpy(pass->state[k], &copy.a, sizeof pass->state[k]);
    pass->start[k] = uint16_t(cycles);
    // Seeds the running total that probe_rd raises during this step, so it must precede run.
    pass->port_reads_before[k + 1] = pass->port_reads_before[k];
    const int c = core.run();
    if (core.refused || copy.stopped) return false;
    pass->length[k] = uint8_t(c);
    cycles += uint32_t(c);
    pass->steps++;
    if (copy.pc == s->pc) {
      // A counting loop comes back to the same PC with another register value and is turned down
      // here. cycles lies in the compared bytes, so the instruction before the head must also have
      // cost the same as the one that closes the loop.
      if (std::memcmp(&copy.a, &s->a, sizeof pass->state[0]) != 0) return false;
      pass->head = s->pc;
      pass->cycles = uint16_t(cycles);
      return true;
    }
  }
  return false;
}

void spc_setFlatMemory(Spc* spc, uint8_t* ram) {
  // The buffer stays the caller's and is indexed with 16-bit addresses, so it must span 64 KB.
  // Null goes back to the APU bus; the registers are left alone.
  if (spc) spc->flat_ram = ram;
}

void spc_saveload(Spc* spc, SaveLoadHandler* h) {
  if (!spc || !h) return;
  // These 15 bytes from a onwards go as one block, which makes the order and size of the fields
  // part of the stream format.
  h->transfer(h, &spc->a, 15);
}
