#pragma once
// The pieces every generated routine is built from: prologue, block header
// with its time charge, the flag model's helpers, stack pushes and pulls, and
// the RTS/RTL/RTI exits with their decisions about where control goes next.
// Everything is inline so a variant stays straight-line native code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_sched.h"
#include "runtime/interp_tier.h"
#include "runtime/recomp.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

namespace gen {

// The return context a variant captures in its prologue and uses at its exits.
struct Frame {
  uint16_t entry_s;
  uint8_t frame_size;  // 0 from dispatch, 2 after JSR, 3 after JSL
  uint32_t expected;   // expected return address, 0xFFFFFFFF when none
};

inline RecompSkip yield(CpuState* c, uint32_t resume_pc) {
  RecompStackPopYield();
  return interp_bridge_lle_yield_unwind(c, resume_pc);
}

inline uint32_t pc24(const CpuState* c, uint16_t addr) { return uint32_t(c->PB) << 16 | addr; }

// Registers the frame and polls the deadline. Returns false with *out set when
// the routine must yield before doing anything. `sched_yield` makes a routine
// that should never run natively inside a scheduler-mode interpreter run hand
// itself to the interpreter there.
inline bool prologue(CpuState* c, const char* name, uint16_t entry, Frame* f, RecompSkip* out,
                     bool sched_yield = false) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  cpu_dbg_funcname(name);
  if (interp_bridge_lle_master_deadline_reached(c) == 1 || (sched_yield && interp_bridge_in_lle_scheduler() == 1)) {
    *out = yield(c, pc24(c, entry));
    return false;
  }
  f->entry_s = c->S;
  f->frame_size = c->host_return_valid;
  if (cpu_take_tailcall_return_context(&f->entry_s, &f->frame_size) == 1) c->host_return_valid = f->frame_size;
  f->expected = 0xFFFFFFFFu;
  if (f->frame_size == 2 || f->frame_size == 3) {
    uint8_t lo = cpu_read8(c, 0, uint16_t(f->entry_s + 1));
    uint8_t hi = cpu_read8(c, 0, uint16_t(f->entry_s + 2));
    uint8_t bank = f->frame_size == 3 ? cpu_read8(c, 0, uint16_t(f->entry_s + 3)) : c->PB;
    f->expected = uint32_t(bank) << 16 | uint16_t((hi << 8 | lo) + 1);
  }
  if (g_recomp_stack_top > 0) g_cpu_entry_s[g_recomp_stack_top - 1] = f->entry_s;
  return true;
}

// Master clocks per CPU cycle of the running block: fast ROM timing only for
// code in banks $80 and up while MEMSEL is set.
inline uint64_t clocks_per_cycle(const CpuState* c) { return g_memsel && c->PB >= 0x80 ? 6 : 8; }

// Block header: watchdog, deadline poll, then the block's n cycles. Returns
// false with *out set when the routine yields at this block.
inline bool block(CpuState* c, uint16_t pc, uint32_t n, RecompSkip* out) {
  WatchdogCheck();
  if (interp_bridge_lle_master_deadline_reached(c) == 1) {
    *out = yield(c, pc24(c, pc));
    return false;
  }
  c->insn_master_cycles = c->master_cycles;
  c->cycles += n;
  c->master_cycles += n * clocks_per_cycle(c);
  return true;
}

// A block header inside a variant whose locals are `c` (the CpuState) and
// `out` (the result to return on a yield).
#define GEN_BLOCK(pc, n) \
  if (!gen::block(c, (pc), (n), &out)) return out

// One cycle charged inline: a taken branch, a direct-page access with D's low
// byte non-zero, an 8-bit-index page crossing.
inline void extra_cycle(CpuState* c) {
  c->cycles += 1;
  c->master_cycles += clocks_per_cycle(c);
}
inline void dp_penalty(CpuState* c) {
  if (c->D & 0xFF) extra_cycle(c);
}
inline uint16_t dp(const CpuState* c, uint8_t off) { return uint16_t(c->D + off); }
// Direct-page operands, each access charging the D-low penalty once.
inline uint16_t dp_read16(CpuState* c, uint8_t off) {
  dp_penalty(c);
  return cpu_read16(c, 0, dp(c, off));
}
inline uint8_t dp_read8(CpuState* c, uint8_t off) {
  dp_penalty(c);
  return cpu_read8(c, 0, dp(c, off));
}
inline void dp_write16(CpuState* c, uint8_t off, uint16_t v) {
  dp_penalty(c);
  cpu_write16(c, 0, dp(c, off), v);
}
inline void dp_write8(CpuState* c, uint8_t off, uint8_t v) {
  dp_penalty(c);
  cpu_write8(c, 0, dp(c, off), v);
}

// ---- Flags -----------------------------------------------------------------

inline void nz8(CpuState* c, uint8_t v) {
  c->n_flag = v >> 7;
  c->z_flag = v == 0;
}
inline void nz16(CpuState* c, uint16_t v) {
  c->n_flag = v >> 15;
  c->z_flag = v == 0;
}
// n/z from the live width of a register: value bit 7/15 and zero test.
inline void nz_live(CpuState* c, bool wide, uint16_t v) {
  if (wide) nz16(c, v); else nz8(c, uint8_t(v));
}
// Loads and transfers also keep P's n and z bits current.
inline void patch_nz(CpuState* c) {
  c->P = uint8_t((c->P & ~0x82) | c->n_flag << 7 | c->z_flag << 1);
}
inline void patch_c(CpuState* c) { c->P = uint8_t((c->P & ~0x01) | c->c_flag); }

// The P pair: P packed from the flag bytes, and the flag bytes (not e) taken
// back from P. With x set the index registers' high bytes are zero, as the
// CPU keeps them.
inline void cpu_mirrors_to_p(CpuState* c) { c->P = cpu_pack_p(c); }
inline void cpu_p_to_mirrors(CpuState* c) {
  cpu_unpack_p(c, c->P);
  if (c->x_flag) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}
inline void p_to_mirrors(CpuState* c, uint8_t p) {
  c->P = p;
  cpu_p_to_mirrors(c);
}
// REP and SEP, inlined: flag bytes normalised, P rebuilt, the mask applied.
inline void rep(CpuState* c, uint8_t mask) { p_to_mirrors(c, uint8_t(cpu_pack_p(c) & ~mask)); }
inline void sep(CpuState* c, uint8_t mask) { p_to_mirrors(c, uint8_t(cpu_pack_p(c) | mask)); }
// REP and SEP in the blocks that reach P through the bank's pair.
inline void rep_p(CpuState* c, uint8_t mask) {
  cpu_mirrors_to_p(c);
  c->P = uint8_t(c->P & ~mask);
  cpu_p_to_mirrors(c);
}
inline void sep_p(CpuState* c, uint8_t mask) {
  cpu_mirrors_to_p(c);
  c->P = uint8_t(c->P | mask);
  cpu_p_to_mirrors(c);
}
inline void clc(CpuState* c) {
  c->c_flag = 0;
  patch_c(c);
}
inline void sec(CpuState* c) {
  c->c_flag = 1;
  patch_c(c);
}
// A conditional branch: the taken edge costs one cycle on top of the block.
inline bool taken(CpuState* c, bool cond) {
  if (cond) extra_cycle(c);
  return cond;
}

// Register write-back guarded by the live width bytes.
inline void set_a(CpuState* c, uint16_t v) { c->A = c->m_flag ? uint16_t((c->A & 0xFF00) | (v & 0xFF)) : v; }
inline void set_x(CpuState* c, uint16_t v) { c->X = c->x_flag ? uint16_t(v & 0xFF) : v; }
inline void set_y(CpuState* c, uint16_t v) { c->Y = c->x_flag ? uint16_t(v & 0xFF) : v; }

// ---- Memory operands -------------------------------------------------------

// Absolute operands lie in DB.
inline uint16_t abs16(CpuState* c, uint16_t a) { return cpu_read16(c, c->DB, a); }
inline uint8_t abs8(CpuState* c, uint16_t a) { return cpu_read8(c, c->DB, a); }
inline void sto16(CpuState* c, uint16_t a, uint16_t v) { cpu_write16(c, c->DB, a, v); }
inline void sto8(CpuState* c, uint16_t a, uint8_t v) { cpu_write8(c, c->DB, a, v); }
// 24-bit addresses: indexed operands carry into the next bank.
inline uint8_t read8_24(CpuState* c, uint32_t a) { return cpu_read8(c, uint8_t(a >> 16), uint16_t(a)); }
inline uint16_t read16_24(CpuState* c, uint32_t a) { return cpu_read16(c, uint8_t(a >> 16), uint16_t(a)); }
inline void write8_24(CpuState* c, uint32_t a, uint8_t v) { cpu_write8(c, uint8_t(a >> 16), uint16_t(a), v); }
inline void write16_24(CpuState* c, uint32_t a, uint16_t v) { cpu_write16(c, uint8_t(a >> 16), uint16_t(a), v); }
// abs,X / abs,Y: DB:base + index as a 24-bit sum.
inline uint32_t abs_idx(const CpuState* c, uint16_t base, uint16_t idx) {
  return ((uint32_t(c->DB) << 16) + base + idx) & 0xFFFFFF;
}
// long,X: the operand's 24-bit address plus X.
inline uint32_t long_x(const CpuState* c, uint32_t addr) { return (addr + c->X) & 0xFFFFFF; }
// A read through abs,X / abs,Y with an 8-bit static index pays a cycle when
// base + index lies in another page than the base.
inline void page_cross(CpuState* c, uint16_t base, uint16_t idx) {
  if ((uint16_t(base + idx) & 0xFF00) != (base & 0xFF00)) extra_cycle(c);
}

// abs,X / abs,Y reads and writes at 16 and 8 bits.
inline uint16_t idx_read16(CpuState* c, uint16_t base, uint16_t idx) { return read16_24(c, abs_idx(c, base, idx)); }
inline uint8_t idx_read8(CpuState* c, uint16_t base, uint16_t idx) { return read8_24(c, abs_idx(c, base, idx)); }
inline void idx_write16(CpuState* c, uint16_t base, uint16_t idx, uint16_t v) { write16_24(c, abs_idx(c, base, idx), v); }
inline void idx_write8(CpuState* c, uint16_t base, uint16_t idx, uint8_t v) { write8_24(c, abs_idx(c, base, idx), v); }
// The same reads with an 8-bit static index, paying the page-crossing cycle.
inline uint16_t idx8_read16(CpuState* c, uint16_t base, uint16_t idx) {
  page_cross(c, base, idx);
  return idx_read16(c, base, idx);
}
inline uint8_t idx8_read8(CpuState* c, uint16_t base, uint16_t idx) {
  page_cross(c, base, idx);
  return idx_read8(c, base, idx);
}

// ---- Instructions ----------------------------------------------------------
// Loads take their value through the live-width guard and n/z from the
// static width (the suffix); they patch n and z into P.

inline uint16_t lda16(CpuState* c, uint16_t v) {
  set_a(c, v);
  nz16(c, v);
  patch_nz(c);
  return v;
}
inline uint8_t lda8(CpuState* c, uint8_t v) {
  set_a(c, v);
  nz8(c, v);
  patch_nz(c);
  return v;
}
inline void ldx16(CpuState* c, uint16_t v) {
  set_x(c, v);
  nz16(c, v);
  patch_nz(c);
}
inline void ldx8(CpuState* c, uint8_t v) {
  set_x(c, v);
  nz8(c, v);
  patch_nz(c);
}
inline void ldy16(CpuState* c, uint16_t v) {
  set_y(c, v);
  nz16(c, v);
  patch_nz(c);
}
inline void ldy8(CpuState* c, uint8_t v) {
  set_y(c, v);
  nz8(c, v);
  patch_nz(c);
}
// PLB and PLD: n and z from the pulled value.
inline void plb(CpuState* c, uint8_t v) {
  c->DB = v;
  nz8(c, v);
  patch_nz(c);
}
inline void pld(CpuState* c, uint16_t v) {
  c->D = v;
  nz16(c, v);
  patch_nz(c);
}

// Transfers and register increments compute both widths and take value and
// n/z from the live width of the destination.
inline void to_a(CpuState* c, uint16_t v) {
  set_a(c, v);
  nz_live(c, !c->m_flag, c->A);
}
inline void to_x(CpuState* c, uint16_t v) {
  set_x(c, v);
  nz_live(c, !c->x_flag, c->X);
}
inline void to_y(CpuState* c, uint16_t v) {
  set_y(c, v);
  nz_live(c, !c->x_flag, c->Y);
}
inline void tax(CpuState* c) { to_x(c, c->A); patch_nz(c); }
inline void tay(CpuState* c) { to_y(c, c->A); patch_nz(c); }
inline void txa(CpuState* c) { to_a(c, c->X); patch_nz(c); }
inline void tya(CpuState* c) { to_a(c, c->Y); patch_nz(c); }
inline void txy(CpuState* c) { to_y(c, c->X); patch_nz(c); }
inline void tyx(CpuState* c) { to_x(c, c->Y); patch_nz(c); }
inline void inc_a(CpuState* c) { to_a(c, uint16_t(c->A + 1)); }
inline void dec_a(CpuState* c) { to_a(c, uint16_t(c->A - 1)); }
inline void inx(CpuState* c) { to_x(c, uint16_t(c->X + 1)); }
inline void dex(CpuState* c) { to_x(c, uint16_t(c->X - 1)); }
inline void iny(CpuState* c) { to_y(c, uint16_t(c->Y + 1)); }
inline void dey(CpuState* c) { to_y(c, uint16_t(c->Y - 1)); }

// Compares: c = no borrow, n/z from the difference at the static width.
inline void cmp16(CpuState* c, uint16_t r, uint16_t m) {
  c->c_flag = r >= m;
  nz16(c, uint16_t(r - m));
}
inline void cmp8(CpuState* c, uint8_t r, uint8_t m) {
  c->c_flag = r >= m;
  nz8(c, uint8_t(r - m));
}
inline void cmp_a16(CpuState* c, uint16_t m) { cmp16(c, c->A, m); }
inline void cmp_a8(CpuState* c, uint8_t m) { cmp8(c, uint8_t(c->A), m); }
inline void cpx16(CpuState* c, uint16_t m) { cmp16(c, c->X, m); }
inline void cpx8(CpuState* c, uint8_t m) { cmp8(c, uint8_t(c->X), m); }
inline void cpy16(CpuState* c, uint16_t m) { cmp16(c, c->Y, m); }
inline void cpy8(CpuState* c, uint8_t m) { cmp8(c, uint8_t(c->Y), m); }

// BIT: n and v from the operand, z from the AND with A; BIT # sets z only.
inline void bit8(CpuState* c, uint8_t v) {
  c->n_flag = v >> 7;
  c->v_flag = (v >> 6) & 1;
  c->z_flag = (v & c->A & 0xFF) == 0;
}
inline void bit16(CpuState* c, uint16_t v) {
  c->n_flag = v >> 15;
  c->v_flag = (v >> 14) & 1;
  c->z_flag = (v & c->A) == 0;
}
inline void bit_imm16(CpuState* c, uint16_t v) { c->z_flag = (v & c->A) == 0; }

// Logic on A.
inline void and16(CpuState* c, uint16_t m) { uint16_t v = uint16_t(c->A & m); set_a(c, v); nz16(c, v); }
inline void and8(CpuState* c, uint8_t m) { uint8_t v = uint8_t(c->A & m); set_a(c, v); nz8(c, v); }
inline void ora16(CpuState* c, uint16_t m) { uint16_t v = uint16_t(c->A | m); set_a(c, v); nz16(c, v); }
inline void ora8(CpuState* c, uint8_t m) { uint8_t v = uint8_t(c->A | m); set_a(c, v); nz8(c, v); }
inline void eor16(CpuState* c, uint16_t m) { uint16_t v = uint16_t(c->A ^ m); set_a(c, v); nz16(c, v); }
inline void eor8(CpuState* c, uint8_t m) { uint8_t v = uint8_t(c->A ^ m); set_a(c, v); nz8(c, v); }

// Shifts and memory increments on a value at the static width (the caller
// writes the result back: to A, or to memory for a read-modify-write).
inline uint16_t asl16(CpuState* c, uint16_t v) { c->c_flag = v >> 15; v = uint16_t(v << 1); nz16(c, v); return v; }
inline uint16_t lsr16(CpuState* c, uint16_t v) { c->c_flag = v & 1; v = uint16_t(v >> 1); nz16(c, v); return v; }
inline uint16_t ror16(CpuState* c, uint16_t v) {
  uint16_t r = uint16_t(v >> 1 | c->c_flag << 15);
  c->c_flag = v & 1;
  nz16(c, r);
  return r;
}
inline uint8_t asl8(CpuState* c, uint8_t v) { c->c_flag = v >> 7; v = uint8_t(v << 1); nz8(c, v); return v; }
inline uint8_t lsr8(CpuState* c, uint8_t v) { c->c_flag = v & 1; v = uint8_t(v >> 1); nz8(c, v); return v; }
inline uint16_t inc16(CpuState* c, uint16_t v) { v = uint16_t(v + 1); nz16(c, v); return v; }
inline uint16_t dec16(CpuState* c, uint16_t v) { v = uint16_t(v - 1); nz16(c, v); return v; }
inline void asl_a16(CpuState* c) { set_a(c, asl16(c, c->A)); }
inline void lsr_a16(CpuState* c) { set_a(c, lsr16(c, c->A)); }
inline void ror_a16(CpuState* c) { set_a(c, ror16(c, c->A)); }
inline void asl_a8(CpuState* c) { set_a(c, asl8(c, uint8_t(c->A))); }
inline void lsr_a8(CpuState* c) { set_a(c, lsr8(c, uint8_t(c->A))); }

// ADC and SBC, binary or decimal as the d byte says. Decimal: nibble by
// nibble from the lowest; v from the top nibble's sum before its correction;
// the carry taken after the correction.
inline uint16_t adc16_value(CpuState* c, uint16_t a, uint16_t v) {
  uint32_t r;
  if (!c->d_flag) {
    r = uint32_t(a) + v + c->c_flag;
    c->v_flag = ((~(a ^ v) & (a ^ r)) >> 15) & 1;
    c->c_flag = r > 0xFFFF;
  } else {
    uint32_t carry = c->c_flag, top_sum = 0;
    r = 0;
    for (int shift = 0; shift < 16; shift += 4) {
      uint32_t s = ((a >> shift) & 0xF) + ((v >> shift) & 0xF) + carry;
      if (shift == 12) top_sum = (r | (s << 12));
      carry = s >= 10;
      if (carry) s = (s + 6) & 0xF;
      r |= (s & 0xF) << shift;
    }
    c->v_flag = ((~(a ^ v) & (a ^ top_sum)) >> 15) & 1;
    c->c_flag = uint8_t(carry);
  }
  nz16(c, uint16_t(r));
  return uint16_t(r);
}
// SBC adds the complement; a decimal nibble that does not carry is
// corrected down by 6.
inline uint16_t sbc16_value(CpuState* c, uint16_t a, uint16_t m) {
  uint16_t nm = uint16_t(~m);
  uint32_t r;
  if (!c->d_flag) {
    r = uint32_t(a) + nm + c->c_flag;
    c->v_flag = ((~(a ^ nm) & (a ^ r)) >> 15) & 1;
    c->c_flag = r > 0xFFFF;
  } else {
    uint32_t carry = c->c_flag, top_sum = 0;
    r = 0;
    for (int shift = 0; shift < 16; shift += 4) {
      uint32_t s = ((a >> shift) & 0xF) + ((nm >> shift) & 0xF) + carry;
      if (shift == 12) top_sum = r | (s << 12);
      carry = s >= 16;
      if (!carry) s = (s - 6) & 0xF;
      r |= (s & 0xF) << shift;
    }
    c->v_flag = ((~(a ^ nm) & (a ^ top_sum)) >> 15) & 1;
    c->c_flag = uint8_t(carry);
  }
  nz16(c, uint16_t(r));
  return uint16_t(r);
}
inline void adc16(CpuState* c, uint16_t m) { set_a(c, adc16_value(c, c->A, m)); }
inline void sbc16(CpuState* c, uint16_t m) { set_a(c, sbc16_value(c, c->A, m)); }
inline void adc8(CpuState* c, uint8_t m) {
  int a = c->A & 0xFF, v = m, r;
  if (!c->d_flag) {
    r = a + v + c->c_flag;
  } else {
    r = (a & 0xF) + (v & 0xF) + c->c_flag;
    if (r >= 0x0A) r = ((r + 0x06) & 0x0F) | 0x10;
    r = (a & 0xF0) + (v & 0xF0) + r;
  }
  c->v_flag = (~(a ^ v) & (a ^ r) & 0x80) != 0;
  if (c->d_flag && r >= 0xA0) r += 0x60;
  c->c_flag = r > 0xFF;
  nz8(c, uint8_t(r));
  set_a(c, uint8_t(r));
}
inline void sbc8(CpuState* c, uint8_t m) {
  int a = c->A & 0xFF, w = m ^ 0xFF, r;
  if (!c->d_flag) {
    r = a + w + c->c_flag;
    c->v_flag = (~(a ^ w) & (a ^ r) & 0x80) != 0;
  } else {
    r = (a & 0xF) + (w & 0xF) + c->c_flag;
    if (r < 0x10) r = (r - 0x06) & 0x0F;
    r = (a & 0xF0) + (w & 0xF0) + r;
    c->v_flag = (~(a ^ w) & (a ^ r) & 0x80) != 0;
    if (r < 0x100) r -= 0x60;
  }
  c->c_flag = r > 0xFF;
  nz8(c, uint8_t(r));
  set_a(c, uint8_t(r));
}

// ---- Stack -----------------------------------------------------------------

inline void push8(CpuState* c, uint8_t v) {
  cpu_write8(c, 0, c->S, v);
  c->S = uint16_t(c->S - 1);
}
// A word push: one 16-bit write whose high byte lands at S.
inline void push16(CpuState* c, uint16_t v) {
  cpu_write16(c, 0, uint16_t(c->S - 1), v);
  c->S = uint16_t(c->S - 2);
}
inline uint8_t pull8(CpuState* c) {
  c->S = uint16_t(c->S + 1);
  return cpu_read8(c, 0, c->S);
}
inline uint16_t pull16(CpuState* c) {
  c->S = uint16_t(c->S + 1);
  uint16_t v = cpu_read16(c, 0, c->S);
  c->S = uint16_t(c->S + 1);
  return v;
}

// The push half of a JSR at `site` (return address = site + 2).
inline void jsr_push(CpuState* c, uint16_t site) {
  uint16_t ret = uint16_t(site + 2);
  push8(c, uint8_t(ret >> 8));
  push8(c, uint8_t(ret));
  c->host_return_valid = 2;
}
// The push half of a JSL at `site` to `bank`; returns the caller's PB.
inline uint8_t jsl_push(CpuState* c, uint16_t site, uint8_t bank) {
  uint16_t ret = uint16_t(site + 3);
  push8(c, c->PB);
  push8(c, uint8_t(ret >> 8));
  push8(c, uint8_t(ret));
  uint8_t saved = c->PB;
  c->PB = bank;
  c->host_return_valid = 3;
  return saved;
}
inline int state_index(const CpuState* c) { return (c->m_flag & 1) << 1 | (c->x_flag & 1); }
// A JSL to a translated routine: the variant for the live M/X state (a null
// slot has none) runs as a direct call, any other state runs the callee in
// the interpreter from the pushed frame. PB comes back whatever the result.
template <RecompEntryFn M0X0, RecompEntryFn M0X1, RecompEntryFn M1X0, RecompEntryFn M1X1>
inline RecompSkip jsl_to(CpuState* c, uint32_t site24, uint32_t target) {
  uint8_t saved_pb = jsl_push(c, uint16_t(site24), uint8_t(target >> 16));
  auto call = [&](RecompEntryFn fn) {
    return fn ? fn(c) : interp_tier_run_call_frame(c, target, site24 & 0xFFFFFF, 3, nullptr);
  };
  RecompSkip r;
  switch (state_index(c)) {
    case 0: r = call(M0X0); break;
    case 1: r = call(M0X1); break;
    case 2: r = call(M1X0); break;
    default: r = call(M1X1); break;
  }
  c->PB = saved_pb;
  return r;
}
// A JSR at `site` to `target` in the live PB, chosen the same way.
template <RecompEntryFn M0X0, RecompEntryFn M0X1, RecompEntryFn M1X0, RecompEntryFn M1X1>
inline RecompSkip jsr_to(CpuState* c, uint16_t site, uint16_t target) {
  jsr_push(c, site);
  auto call = [&](RecompEntryFn fn) {
    return fn ? fn(c) : interp_tier_run_call_frame(c, pc24(c, target), pc24(c, site), 2, nullptr);
  };
  switch (state_index(c)) {
    case 0: return call(M0X0);
    case 1: return call(M0X1);
    case 2: return call(M1X0);
    default: return call(M1X1);
  }
}
// A JSL whose callee has no translation: the interpreter runs it.
inline RecompSkip jsl_interpreted(CpuState* c, uint32_t site24, uint32_t target) {
  return jsl_to<nullptr, nullptr, nullptr, nullptr>(c, site24, target);
}
// A callee returned non-zero: the caller pops its frame and passes the count
// on, one level less.
inline RecompSkip unwind(RecompSkip r) {
  RecompStackPop();
  return r - 1;
}

// ---- Exits -----------------------------------------------------------------

// Where an RTS (r = 2) or RTL (r = 3) goes, decided in a fixed order from the
// entry S (E), the entry frame size (K), the expected return address (X), S
// before and after the pull (S0, S1) and the pulled target (T). `rule` names
// the deciding step, 'a' to 'k'. The probes are asked lazily, in this order,
// each at most once: has_entry(T), ancestor_skip(S0), targets_owner(S0, S1),
// paired_bounce(); the bounce probe is skipped when S0 and E are exactly
// $8000 apart (neither is above the other as a signed 16-bit difference).
enum class ReturnExit { kNormal, kSkip, kYield, kDispatch, kRewritten, kPopped };
struct ReturnDecision {
  ReturnExit exit;
  int skip;  // frames to unwind for kSkip
  char rule;
};
template <class Probes>
ReturnDecision decide_return(int r, uint16_t E, uint8_t K, uint32_t X, uint16_t S0, uint16_t S1, uint32_t T,
                             Probes& p) {
  int has_entry = -1;  // asked at most once
  auto entry = [&] {
    if (has_entry < 0) has_entry = p.has_entry(T) ? 1 : 0;
    return has_entry == 1;
  };
  if (K == r && S0 == E && T != X && !entry()) return {ReturnExit::kRewritten, 0, 'a'};
  if (K == r && S0 == E && T == X) return {ReturnExit::kNormal, 0, 'b'};
  if (S0 == E) return {ReturnExit::kDispatch, 0, 'c'};
  int k = p.ancestor_skip(S0);
  if (k >= 0) return {ReturnExit::kSkip, k, 'd'};
  if (K == r && T == X && int16_t(S0 - E) >= 0) return {ReturnExit::kNormal, 0, 'e'};
  if (p.targets_owner(S0, S1)) return {ReturnExit::kYield, 0, 'f'};
  if (uint16_t(S0 - E) != 0x8000 && p.paired_bounce()) return {ReturnExit::kRewritten, 0, 'g'};
  if (int16_t(E - S0) <= 0) return {ReturnExit::kDispatch, 0, 'h'};
  if (int16_t(S1 - E) > 0) return {ReturnExit::kRewritten, 0, 'i'};
  if (entry()) return {ReturnExit::kDispatch, 0, 'j'};
  return {ReturnExit::kPopped, 0, 'k'};
}

// The runtime's answers to the return probes.
struct RuntimeReturnProbes {
  CpuState* c;
  bool has_entry(uint32_t t) { return cpu_dispatch_has_entry(c, t) == 1; }
  int ancestor_skip(uint16_t s0) { return cpu_resolve_ancestor_skip(s0); }
  bool targets_owner(uint16_t s0, uint16_t s1) { return interp_bridge_return_targets_owner(s0, s1) == 1; }
  bool paired_bounce() { return interp_bridge_has_direct_paired_bounce() == 1; }
};

// RTS (r = 2) or RTL (r = 3) at guest PC `own`: the normal return, an unwind
// to an ancestor frame, a yield to the interpreter run that owns the return
// address, or going on at the pulled address through the dispatcher or the
// interpreter tier.
inline RecompSkip ret(CpuState* c, int r, const Frame& f, uint32_t own) {
  const uint16_t S0 = c->S;
  uint8_t lo = pull8(c);
  uint8_t hi = pull8(c);
  uint8_t bank = r == 3 ? pull8(c) : c->PB;
  const uint16_t S1 = c->S;
  const uint32_t T = uint32_t(bank) << 16 | uint16_t((hi << 8 | lo) + 1);
  const uint16_t after = uint16_t(f.entry_s + r);
  RuntimeReturnProbes probes{c};
  ReturnDecision d = decide_return(r, f.entry_s, f.frame_size, f.expected, S0, S1, T, probes);
  switch (d.exit) {
    case ReturnExit::kNormal:
      RecompStackPop();
      return 0;
    case ReturnExit::kSkip:
      RecompStackPop();
      return RecompSkip(d.skip);
    case ReturnExit::kYield:
      return yield(c, T);
    case ReturnExit::kDispatch:
      RecompStackPop();
      return cpu_dispatch_pc_from(c, T, after, own);
    case ReturnExit::kRewritten:
      RecompStackPop();
      return interp_tier_dispatch_rewritten_return(c, T, own);
    case ReturnExit::kPopped:
      break;
  }
  RecompStackPop();
  return interp_tier_dispatch_popped_return(c, T, own, after);
}

// RTI: pull P, release the return address (and PB in native mode) unread.
inline RecompSkip rti(CpuState* c) {
  p_to_mirrors(c, pull8(c));
  c->S = uint16_t(c->S + (c->emulation ? 2 : 3));
  RecompStackPop();
  return 0;
}

// A variant alias has no caller to hand a skip count to.
inline void alias_result(RecompSkip r, const char* label) {
  if (r == 0) return;
  std::fprintf(stderr, "[recomp] non-local-return SKIP_%d leaked past void alias %s\n", int(r), label);
  std::abort();
}

}  // namespace gen
