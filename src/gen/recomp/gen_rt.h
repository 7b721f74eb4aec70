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

// ---- Flags -----------------------------------------------------------------

inline void nz8(CpuState* c, uint8_t v) {
  c->n_flag = v >> 7;
  c->z_flag = v == 0;
}
inline void nz16(CpuState* c, uint16_t v) {
  c->n_flag = v >> 15;
  c->z_flag = v == 0;
}
// Loads and transfers also keep P's n and z bits current.
inline void patch_nz(CpuState* c) {
  c->P = uint8_t((c->P & ~0x82) | c->n_flag << 7 | c->z_flag << 1);
}
inline void patch_c(CpuState* c) { c->P = uint8_t((c->P & ~0x01) | c->c_flag); }

// P rebuilt from the flag bytes and back, around the instructions that treat
// P as a whole. With x set the index registers' high bytes are zero.
inline void p_to_mirrors(CpuState* c, uint8_t p) {
  cpu_unpack_p(c, p);
  if (c->x_flag) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}
inline void rep(CpuState* c, uint8_t mask) { p_to_mirrors(c, uint8_t(cpu_pack_p(c) & ~mask)); }
inline void sep(CpuState* c, uint8_t mask) { p_to_mirrors(c, uint8_t(cpu_pack_p(c) | mask)); }

// Register write-back guarded by the live width bytes.
inline void set_a(CpuState* c, uint16_t v) { c->A = c->m_flag ? uint16_t((c->A & 0xFF00) | (v & 0xFF)) : v; }
inline void set_x(CpuState* c, uint16_t v) { c->X = c->x_flag ? uint16_t(v & 0xFF) : v; }
inline void set_y(CpuState* c, uint16_t v) { c->Y = c->x_flag ? uint16_t(v & 0xFF) : v; }

// Transfers take value and n/z from the destination's live width.
inline void tax(CpuState* c) {
  set_x(c, c->A);
  if (c->x_flag) nz8(c, uint8_t(c->X)); else nz16(c, c->X);
  patch_nz(c);
}

// Binary or decimal add with carry at 16 bits (A + v + c).
inline uint16_t adc16(CpuState* c, uint16_t a, uint16_t v) {
  uint32_t r;
  if (!c->d_flag) {
    r = uint32_t(a) + v + c->c_flag;
    c->v_flag = ((~(a ^ v) & (a ^ r)) >> 15) & 1;
    c->c_flag = r > 0xFFFF;
  } else {
    uint32_t carry = c->c_flag;
    r = 0;
    uint32_t top_sum = 0;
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

// ---- Stack -----------------------------------------------------------------

inline void push8(CpuState* c, uint8_t v) {
  cpu_write8(c, 0, c->S, v);
  c->S = uint16_t(c->S - 1);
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

// ---- Exits -----------------------------------------------------------------

// RTS (r = 2) or RTL (r = 3) at guest PC `own`, deciding between the normal
// return, an unwind to an ancestor frame, a yield to the interpreter run that
// owns the return address, and continuing at the pulled address through the
// dispatcher or the interpreter tier.
inline RecompSkip ret(CpuState* c, int r, const Frame& f, uint32_t own) {
  const uint16_t E = f.entry_s;
  const uint8_t K = f.frame_size;
  const uint16_t S0 = c->S;
  uint8_t lo = pull8(c);
  uint8_t hi = pull8(c);
  uint8_t bank = r == 3 ? pull8(c) : c->PB;
  const uint16_t S1 = c->S;
  const uint32_t T = uint32_t(bank) << 16 | uint16_t((hi << 8 | lo) + 1);
  const uint16_t after = uint16_t(E + r);
  auto rewritten = [&] {
    RecompStackPop();
    return interp_tier_dispatch_rewritten_return(c, T, own);
  };
  auto dispatch = [&] {
    RecompStackPop();
    return cpu_dispatch_pc_from(c, T, after, own);
  };
  if (K == r && S0 == E && T != f.expected && cpu_dispatch_has_entry(c, T) == 0) return rewritten();
  if (K == r && S0 == E && T == f.expected) {
    RecompStackPop();
    return 0;
  }
  if (S0 == E) return dispatch();
  int k = cpu_resolve_ancestor_skip(S0);
  if (k >= 0) {
    RecompStackPop();
    return RecompSkip(k);
  }
  if (K == r && T == f.expected && int16_t(S0 - E) >= 0) {
    RecompStackPop();
    return 0;
  }
  if (interp_bridge_return_targets_owner(S0, S1) == 1) return yield(c, T);
  if (uint16_t(S0 - E) != 0x8000 && interp_bridge_has_direct_paired_bounce() == 1) return rewritten();
  if (int16_t(E - S0) <= 0) return dispatch();
  if (int16_t(S1 - E) > 0) return rewritten();
  if (cpu_dispatch_has_entry(c, T) == 1) return dispatch();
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
