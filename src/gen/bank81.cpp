// Generated routines of bank $81: the 16-by-16 multiply and its long-call
// entry.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// 16-bit CPX against a direct-page word.
void cpx16(CpuState* c, uint16_t m) {
  uint16_t d = uint16_t(c->X - m);
  c->c_flag = c->X >= m;
  gen::nz16(c, d);
}

}  // namespace

RecompSkip Race_81B664_M0X0(CpuState* c) {
  static const char* const kName = "Race_81B664_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB664, &f, &out)) return out;

  // $B664: JSR $B668.
  if (!gen::block(c, 0xB664, 6, &out)) return out;
  gen::jsr_push(c, 0xB664);
  RecompSkip r = gen::state_index(c) == 0 ? Race_81B668_M0X0(c)
                                          : interp_tier_run_call_frame(c, gen::pc24(c, 0xB668), 0x81B664, 2, nullptr);
  if (r) {
    RecompStackPop();
    return r - 1;
  }

  // $B667: RTL.
  if (!gen::block(c, 0xB667, 6, &out)) return out;
  return gen::ret(c, 3, f, 0x81B667);
}

void Race_81B664(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_81B664_M0X0(c) : interp_tier_dispatch(c, 0x81B664);
  gen::alias_result(r, "Race_81B664");
}

RecompSkip Race_81B668_M0X0(CpuState* c) {
  static const char* const kName = "Race_81B668_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB668, &f, &out)) return out;

  // $B668: STY $A9, CPX $A9, BMI $B673. The factor the sign test calls
  // smaller becomes the multiplier, so the loop runs once per bit of it.
  if (!gen::block(c, 0xB668, 10, &out)) return out;
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0xA9), c->Y);
  gen::dp_penalty(c);
  cpx16(c, cpu_read16(c, 0, gen::dp(c, 0xA9)));
  if (c->n_flag) {
    gen::extra_cycle(c);
  } else {
    // $B66E: TXY, LDX $A9, STY $A9.
    if (!gen::block(c, 0xB66E, 10, &out)) return out;
    gen::set_y(c, c->X);
    gen::nz16(c, c->Y);
    gen::patch_nz(c);
    gen::dp_penalty(c);
    uint16_t v = cpu_read16(c, 0, gen::dp(c, 0xA9));
    gen::set_x(c, v);
    gen::nz16(c, v);
    gen::patch_nz(c);
    gen::dp_penalty(c);
    cpu_write16(c, 0, gen::dp(c, 0xA9), c->Y);
  }

  // $B673: STX $AB, then A and X cleared.
  if (!gen::block(c, 0xB673, 12, &out)) return out;
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0xAB), c->X);
  gen::set_a(c, 0);
  gen::tax(c);

  for (;;) {
    // $B67C: LSR $AB, BCC $B683.
    if (!gen::block(c, 0xB67C, 9, &out)) return out;
    gen::dp_penalty(c);
    uint16_t m = cpu_read16(c, 0, gen::dp(c, 0xAB));
    c->c_flag = m & 1;
    m = uint16_t(m >> 1);
    gen::nz16(c, m);
    cpu_write16(c, 0, gen::dp(c, 0xAB), m);
    if (!c->c_flag) {
      gen::extra_cycle(c);
    } else {
      // $B680: CLC, ADC $A9.
      if (!gen::block(c, 0xB680, 6, &out)) return out;
      c->c_flag = 0;
      gen::patch_c(c);
      gen::dp_penalty(c);
      gen::set_a(c, gen::adc16(c, c->A, cpu_read16(c, 0, gen::dp(c, 0xA9))));
    }

    // $B683: ASL $A9, CPX $AB, BNE $B67C.
    if (!gen::block(c, 0xB683, 13, &out)) return out;
    gen::dp_penalty(c);
    uint16_t w = cpu_read16(c, 0, gen::dp(c, 0xA9));
    c->c_flag = w >> 15;
    w = uint16_t(w << 1);
    gen::nz16(c, w);
    cpu_write16(c, 0, gen::dp(c, 0xA9), w);
    gen::dp_penalty(c);
    cpx16(c, cpu_read16(c, 0, gen::dp(c, 0xAB)));
    if (c->z_flag) break;
    gen::extra_cycle(c);
  }

  // $B689: TAX, RTS.
  if (!gen::block(c, 0xB689, 8, &out)) return out;
  gen::tax(c);
  return gen::ret(c, 2, f, 0x81B68A);
}

void Race_81B668(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_81B668_M0X0(c) : interp_tier_dispatch(c, 0x81B668);
  gen::alias_result(r, "Race_81B668");
}

// ============================================================================
// Race routines of bank $81: the bookkeeping pass $81:85BB and the lap-line
// handler $81:8050. Everything below is self-contained; its helpers live in
// their own namespace so the other bank-81 routines keep their own.
// ============================================================================

namespace race81 {
namespace {

// A taken conditional branch costs one cycle on top of its block.
inline bool taken(CpuState* c, bool cond) {
  if (cond) gen::extra_cycle(c);
  return cond;
}

// Loads into A at 16 bits (static width), with the live-width write-back.
inline void lda(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
}
inline uint16_t rd(CpuState* c, uint16_t addr) { return cpu_read16(c, c->DB, addr); }
inline void wr(CpuState* c, uint16_t addr, uint16_t v) { cpu_write16(c, c->DB, addr, v); }

// Absolute indexed operands: the 24-bit sum of DB:base and the index, so an
// index past $FFFF carries into the next bank.
inline uint32_t abs_idx(const CpuState* c, uint16_t base, uint16_t idx) {
  return ((uint32_t(c->DB) << 16) + base + idx) & 0xFFFFFF;
}
inline uint16_t rd_idx(CpuState* c, uint16_t base, uint16_t idx) {
  uint32_t a = abs_idx(c, base, idx);
  return cpu_read16(c, uint8_t(a >> 16), uint16_t(a));
}
inline void wr_idx(CpuState* c, uint16_t base, uint16_t idx, uint16_t v) {
  uint32_t a = abs_idx(c, base, idx);
  cpu_write16(c, uint8_t(a >> 16), uint16_t(a), v);
}
// A read through abs,X with an 8-bit index pays a cycle when it crosses a page.
inline uint16_t rd_idx8(CpuState* c, uint16_t base, uint16_t idx) {
  if (((base + idx) & 0xFF00) != (base & 0xFF00)) gen::extra_cycle(c);
  return rd_idx(c, base, idx);
}

// INC A / DEC A take the value and n/z from the live accumulator width.
inline void inc_a(CpuState* c, int delta) {
  gen::set_a(c, uint16_t(c->A + delta));
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  gen::patch_nz(c);
}

inline void cmp16(CpuState* c, uint16_t a, uint16_t m) {
  c->c_flag = a >= m;
  gen::nz16(c, uint16_t(a - m));
}

// 16-bit SBC (A - M - !c), binary or decimal.
inline uint16_t sbc16(CpuState* c, uint16_t a, uint16_t m) {
  uint16_t nm = uint16_t(~m);
  uint32_t r;
  if (!c->d_flag) {
    r = uint32_t(a) + nm + c->c_flag;
    c->v_flag = ((~(a ^ nm) & (a ^ r)) >> 15) & 1;
    c->c_flag = r > 0xFFFF;
  } else {
    // The complement is added nibble by nibble; a nibble that does not carry
    // is corrected down by 6.
    uint32_t carry = c->c_flag;
    uint32_t top_sum = 0;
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
  gen::nz16(c, uint16_t(r));
  return uint16_t(r);
}

// Index-register loads and transfers at the live index width.
inline void ldy(CpuState* c, uint16_t v) {
  gen::set_y(c, v);
  if (c->x_flag) gen::nz8(c, uint8_t(c->Y)); else gen::nz16(c, c->Y);
  gen::patch_nz(c);
}
inline void ldx(CpuState* c, uint16_t v) {
  gen::set_x(c, v);
  if (c->x_flag) gen::nz8(c, uint8_t(c->X)); else gen::nz16(c, c->X);
  gen::patch_nz(c);
}
inline void txa(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  gen::patch_nz(c);
}
inline void inx(CpuState* c, int delta) { ldx(c, uint16_t(c->X + delta)); }

// Long operands, and long indexed: the 24-bit sum of the address and X.
inline uint16_t rd_long(CpuState* c, uint32_t addr) {
  return cpu_read16(c, uint8_t(addr >> 16), uint16_t(addr));
}
inline uint16_t rd_long_x(CpuState* c, uint32_t addr) { return rd_long(c, (addr + c->X) & 0xFFFFFF); }
inline void wr_long(CpuState* c, uint32_t addr, uint16_t v) { cpu_write16(c, uint8_t(addr >> 16), uint16_t(addr), v); }

// Direct-page words.
inline uint16_t rd_dp(CpuState* c, uint8_t off) {
  gen::dp_penalty(c);
  return cpu_read16(c, 0, gen::dp(c, off));
}
inline void wr_dp(CpuState* c, uint8_t off, uint16_t v) {
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, off), v);
}
inline void clc_adc(CpuState* c, uint16_t m) {
  c->c_flag = 0;
  gen::patch_c(c);
  gen::set_a(c, gen::adc16(c, c->A, m));
}
inline void sec_sbc(CpuState* c, uint16_t m) {
  c->c_flag = 1;
  gen::patch_c(c);
  gen::set_a(c, sbc16(c, c->A, m));
}
inline void asl_a(CpuState* c) {
  c->c_flag = c->A >> 15;
  uint16_t v = uint16_t(c->A << 1);
  gen::set_a(c, v);
  gen::nz16(c, v);
}

// JSL $82:8000, the event-ring append. The bank-82 routines are translated
// elsewhere; until a variant for the live state is linked in, the interpreter
// runs the callee from the call frame the JSL pushed. PB comes back before
// the result is looked at.
inline RecompSkip jsl_event_ring(CpuState* c, uint16_t site) {
  uint8_t saved_pb = gen::jsl_push(c, site, 0x82);
  RecompSkip r = interp_tier_run_call_frame(c, 0x828000, 0x810000u | site, 3, nullptr);
  c->PB = saved_pb;
  return r;
}

}  // namespace
}  // namespace race81

#define RACE81_BLOCK(pc, n) \
  if (!gen::block(c, (pc), (n), &out)) return out

RecompSkip Race_8185BB_M0X1(CpuState* c) {
  using namespace race81;
  static const char* const kName = "Race_8185BB_M0X1";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x85BB, &f, &out)) return out;
  uint16_t v;

  // $85BB: REP #$20, then the $0F1F countdown that stops at zero.
  RACE81_BLOCK(0x85BB, 12);
  gen::rep(c, 0x20);
  lda(c, rd(c, 0x0F1F));
  inc_a(c, -1);
  if (!taken(c, c->n_flag)) {
    RACE81_BLOCK(0x85C3, 5);
    wr(c, 0x0F1F, c->A);
  }

  // $85C6: $0F25 counts down only while $0F19 is clear.
  RACE81_BLOCK(0x85C6, 7);
  lda(c, rd(c, 0x0F19));
  if (!taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x85CB, 9);
    lda(c, rd(c, 0x0F25));
    inc_a(c, -1);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x85D1, 5);
      wr(c, 0x0F25, c->A);
    }
  }

  // $85D4: the entry's state counter and countdown.
  RACE81_BLOCK(0x85D4, 11);
  v = cpu_read8(c, c->DB, 0x0FEF);
  gen::set_x(c, v);
  gen::nz8(c, uint8_t(v));
  gen::patch_nz(c);
  lda(c, rd_idx8(c, 0x0351, c->X));
  if (!taken(c, !c->n_flag)) {
    // $85DC: a negative state counts up.
    RACE81_BLOCK(0x85DC, 11);
    inc_a(c, 1);
    wr_idx(c, 0x0351, c->X, c->A);
    goto step4;
  }
  RACE81_BLOCK(0x85E2, 9);
  lda(c, rd_idx8(c, 0x0355, c->X));
  inc_a(c, -1);
  if (taken(c, c->n_flag)) goto expired_state;
  RACE81_BLOCK(0x85E8, 11);
  wr_idx(c, 0x0355, c->X, c->A);
  cmp16(c, c->A, 0x0001);
  if (taken(c, !c->z_flag)) goto step4;

  // $85F0: the countdown just reached 1.
  RACE81_BLOCK(0x85F0, 27);
  wr(c, 0x0F41, 0);
  wr(c, 0x0F37, 0);
  wr(c, 0x0F4F, 0);
  wr(c, 0x0F21, 0);
  lda(c, rd_idx8(c, 0x0351, c->X));
  if (taken(c, c->z_flag)) goto long_delay;
  RACE81_BLOCK(0x8601, 7);
  lda(c, rd(c, 0x0F47));
  if (taken(c, !c->z_flag)) goto long_delay;
  RACE81_BLOCK(0x8606, 11);
  lda(c, 0x0014);
  wr(c, 0x0F49, c->A);
  goto expiry_rest;
long_delay:
  RACE81_BLOCK(0x8623, 8);
  lda(c, 0x0024);
  wr(c, 0x0F49, c->A);
expiry_rest:
  RACE81_BLOCK(0x8629, 26);
  lda(c, 0x0001);
  wr(c, 0x0F0B, c->A);
  lda(c, 0x0002);
  wr(c, 0x0F43, c->A);
  lda(c, rd_idx8(c, 0x0351, c->X));
  cmp16(c, c->A, 0x0009);
  if (taken(c, !c->z_flag)) goto step4;
  RACE81_BLOCK(0x863D, 13);
  lda(c, rd_idx8(c, 0x034D, c->X));
  wr(c, 0x0F47, c->A);
  goto step4;
expired_state:
  RACE81_BLOCK(0x8645, 9);
  lda(c, 0x0000);
  wr_idx(c, 0x0351, c->X, c->A);

step4:
  RACE81_BLOCK(0x864B, 12);
  wr(c, 0x0F51, 0);
  lda(c, rd(c, 0x0F2B));
  if (taken(c, !c->z_flag)) goto step6;

  // $8653: $0F2D settles toward zero; out-of-range values are dropped.
  RACE81_BLOCK(0x8653, 14);
  lda(c, 0x0005);
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  lda(c, rd(c, 0x0F2D));
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x866A, 5);
    cmp16(c, c->A, 0xFE00);
    if (!taken(c, !c->n_flag)) {
      RACE81_BLOCK(0x866F, 10);
      wr(c, 0x0F2B, 0);
      wr(c, 0x0F2D, 0);
    }
  } else {
    RACE81_BLOCK(0x865D, 5);
    cmp16(c, c->A, 0x0200);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x8662, 13);
      wr(c, 0x0F2D, 0);
      wr(c, 0x0F2B, 0);
    }
  }
  RACE81_BLOCK(0x8675, 7);
  lda(c, rd(c, 0x0F19));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x867A, 7);
    lda(c, 0x0002);
    gen::dp_penalty(c);
    cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  }
  RACE81_BLOCK(0x867F, 7);
  lda(c, rd(c, 0x0F2D));
  if (taken(c, c->z_flag)) goto step6;
  RACE81_BLOCK(0x8684, 2);
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x8690, 8);
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::set_a(c, gen::adc16(c, c->A, cpu_read16(c, 0, gen::dp(c, 0x00))));
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x8695, 3);
      lda(c, 0x0000);
    }
  } else {
    RACE81_BLOCK(0x8686, 8);
    c->c_flag = 1;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::set_a(c, sbc16(c, c->A, cpu_read16(c, 0, gen::dp(c, 0x00))));
    if (!taken(c, !c->n_flag)) {
      RACE81_BLOCK(0x868B, 6);
      lda(c, 0x0000);
    }
  }
  RACE81_BLOCK(0x8698, 5);
  wr(c, 0x0F2D, c->A);

step6:
  // $869B: the action flags of this pass are dropped.
  RACE81_BLOCK(0x869B, 55);
  lda(c, 0x0000);
  static const uint16_t kCleared[] = {0x0F2B, 0x0F19, 0x0F1D, 0x0F31, 0x0F33, 0x0F35, 0x0F37, 0x0F23, 0x11E7};
  for (uint16_t a : kCleared) wr(c, a, c->A);
  lda(c, rd(c, 0x0F3B));
  if (!taken(c, c->z_flag)) {
    // A pending event waits while $0F3B counts down.
    RACE81_BLOCK(0x86BE, 10);
    inc_a(c, -1);
    wr(c, 0x0F3B, c->A);
  } else {
    RACE81_BLOCK(0x86C4, 7);
    lda(c, rd(c, 0x0F3D));
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x86C9, 19);
      lda(c, 0x0000);
      wr(c, 0x0F3D, c->A);
      lda(c, 0x0213);
      if (RecompSkip r = jsl_event_ring(c, 0x86D2)) {
        RecompStackPop();
        return r - 1;
      }
    }
  }

  // $86D6: clean-ups while $0F3F is zero.
  RACE81_BLOCK(0x86D6, 7);
  lda(c, rd(c, 0x0F3F));
  if (!taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x86DB, 12);
    wr(c, 0x0F9D, 0);
    lda(c, rd(c, 0x0F4F));
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x86E3, 5);
      cmp16(c, c->A, 0x0600);
      if (!taken(c, c->n_flag)) {
        RACE81_BLOCK(0x86E8, 5);
        cmp16(c, c->A, 0x0610);
        if (!taken(c, !c->n_flag)) {
          RACE81_BLOCK(0x86ED, 5);
          wr(c, 0x0F4F, 0);
        }
      }
    }
    RACE81_BLOCK(0x86F0, 10);
    lda(c, rd(c, 0x0F27));
    v = uint16_t(c->A & 0x0080);
    gen::set_a(c, v);
    gen::nz16(c, v);
    if (!taken(c, !c->z_flag)) {
      RACE81_BLOCK(0x86F8, 5);
      wr(c, 0x0F41, 0);
    }
  }

  // $86FB: $0F3F counts a negative value up, anything else is dropped.
  RACE81_BLOCK(0x86FB, 7);
  lda(c, rd(c, 0x0F3F));
  if (taken(c, !c->n_flag)) {
    RACE81_BLOCK(0x8703, 3);
    lda(c, 0x0000);
  } else {
    RACE81_BLOCK(0x8700, 5);
    inc_a(c, 1);
  }
  RACE81_BLOCK(0x8706, 21);
  wr(c, 0x0F3F, c->A);
  wr(c, 0x0FA7, 0);
  v = cpu_read8(c, c->DB, 0x0FEF);
  gen::set_x(c, v);
  gen::nz8(c, uint8_t(v));
  gen::patch_nz(c);
  lda(c, rd_idx8(c, 0x0FF5, c->X));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x8714, 8);
    inc_a(c, -1);
    wr_idx(c, 0x0FF5, c->X, c->A);
  }
  RACE81_BLOCK(0x8718, 7);
  lda(c, rd_idx8(c, 0x0541, c->X));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x871D, 8);
    inc_a(c, -1);
    wr_idx(c, 0x0541, c->X, c->A);
  }
  RACE81_BLOCK(0x8721, 15);
  wr(c, 0x0F2F, 0);
  gen::rep(c, 0x20);
  lda(c, rd(c, 0x0C9F));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x872B, 7);
    inc_a(c, -1);
    wr(c, 0x0C9F, c->A);
  }
  RACE81_BLOCK(0x872F, 7);
  lda(c, rd(c, 0x0CA1));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x8734, 10);
    inc_a(c, -1);
    wr(c, 0x0CA1, c->A);
  }

  // $8744: RTS.
  RACE81_BLOCK(0x8744, 6);
  return gen::ret(c, 2, f, 0x818744);
}

void Race_8185BB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 1 ? Race_8185BB_M0X1(c) : interp_tier_dispatch(c, 0x8185BB);
  gen::alias_result(r, "Race_8185BB");
}

RecompSkip bank_81_8050_M0X0(CpuState* c) {
  using namespace race81;
  static const char* const kName = "bank_81_8050_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8050, &f, &out)) return out;

  // $8050: a finished racer is left alone.
  RACE81_BLOCK(0x8050, 16);
  gen::rep(c, 0x30);
  ldy(c, rd(c, 0x0FEF));
  lda(c, rd_idx(c, 0x0EF5, c->Y));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x805A, 3);
    goto done;
  }

  // $805D: the zone code under the racer, from bits 10-12 of $0F09.
  {
    static const uint16_t kZoneCodes[] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400};
    static const uint16_t kCompareBlocks[] = {0x805D, 0x806D, 0x8077, 0x8081, 0x808B, 0x8095};
    RACE81_BLOCK(0x805D, 13);
    lda(c, rd(c, 0x0F09));
    {
      uint16_t v = uint16_t(c->A & 0x1C00);
      gen::set_a(c, v);
      gen::nz16(c, v);
    }
    for (int i = 0;; ++i) {
      if (i > 0) RACE81_BLOCK(kCompareBlocks[i], 5);
      cmp16(c, c->A, kZoneCodes[i]);
      if (!taken(c, !c->z_flag)) {
        // LDA #zone, BRA.
        RACE81_BLOCK(uint16_t(kCompareBlocks[i] + (i == 0 ? 11 : 5)), 6);
        lda(c, uint16_t(i));
        break;
      }
      if (i == 5) {
        // $1800 and $1C00 count as the lap line.
        RACE81_BLOCK(0x809F, 3);
        lda(c, 0x0000);
        break;
      }
    }
  }

  // $80A2: zone 0 is the lap line.
  RACE81_BLOCK(0x80A2, 5);
  cmp16(c, c->A, 0x0000);
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x80A7, 3);
    goto zones;
  }
  RACE81_BLOCK(0x80AA, 8);
  lda(c, rd_idx(c, 0x119D, c->Y));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x80AF, 3);
    goto done;
  }

  // $80B2: count the crossing; the clock digits become the racer's display
  // digits and, through the ROM tables, the race time in hundredths.
  RACE81_BLOCK(0x80B2, 154);
  lda(c, 0x0001);
  wr_idx(c, 0x119D, c->Y, c->A);
  ldy(c, rd(c, 0x0FEF));
  wr_dp(c, 0x00, 0);
  {
    static const uint16_t kClock[] = {0x0E0F, 0x0E13, 0x0E17, 0x0E1B};
    static const uint16_t kDigits[] = {0x0E39, 0x0E3D, 0x0E41, 0x0E45};
    static const uint32_t kTables[] = {0x818000, 0x818014, 0x818028, 0x81803C};
    for (int i = 0; i < 4; ++i) {
      lda(c, rd(c, kClock[i]));
      wr_idx(c, kDigits[i], c->Y, c->A);
      asl_a(c);
      gen::tax(c);
      lda(c, rd_long_x(c, kTables[i]));
      clc_adc(c, rd_dp(c, 0x00));
      wr_dp(c, 0x00, c->A);
    }
  }
  lda(c, rd(c, 0x0E1F));
  sec_sbc(c, 0x0004);
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x8110, 5);
    lda(c, rd(c, 0x0E1F));
  } else {
    RACE81_BLOCK(0x810A, 10);
    lda(c, rd(c, 0x0E1F));
    inc_a(c, -1);
  }
  RACE81_BLOCK(0x8113, 14);
  asl_a(c);
  clc_adc(c, rd(c, 0x0300));
  cmp16(c, c->A, 0x000A);
  if (!taken(c, c->n_flag)) {
    RACE81_BLOCK(0x811D, 3);
    lda(c, 0x0009);
  }

  // $8120: the race time at the crossing, then the sum of the recorded laps.
  RACE81_BLOCK(0x8120, 28);
  wr_idx(c, 0x0E35, c->Y, c->A);
  clc_adc(c, rd_dp(c, 0x00));
  wr_dp(c, 0x02, c->A);
  wr_dp(c, 0x00, 0);
  ldx(c, 0x0012);
  cmp16(c, c->Y, 0x0000);
  {
    const bool second = taken(c, !c->z_flag);
    const uint32_t table = second ? 0x7707BF : 0x770755;
    const uint16_t loop_pc = second ? 0x8160 : 0x8132;
    for (;;) {
      RACE81_BLOCK(loop_pc, 11);
      lda(c, rd_long_x(c, table));
      cmp16(c, c->A, 0xEA60);  // an empty slot
      if (!taken(c, c->z_flag)) {
        RACE81_BLOCK(uint16_t(loop_pc + 9), 10);
        clc_adc(c, rd_dp(c, 0x00));
        wr_dp(c, 0x00, c->A);
      }
      RACE81_BLOCK(uint16_t(loop_pc + 14), 6);
      inx(c, -1);
      inx(c, -1);
      if (!taken(c, !c->n_flag)) break;
    }
    // The lap time is the race time less the laps already recorded; it goes
    // into the slot of the lap just finished when there is one.
    RACE81_BLOCK(uint16_t(loop_pc + 18), 33);
    lda(c, rd_dp(c, 0x02));
    sec_sbc(c, rd_dp(c, 0x00));
    wr_dp(c, 0x00, c->A);
    gen::tax(c);
    lda(c, rd(c, 0x0D0F));
    sec_sbc(c, rd_idx(c, 0x0EF1, c->Y));
    inc_a(c, -1);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(uint16_t(loop_pc + 36), second ? 14 : 17);
      asl_a(c);
      ldy(c, c->A);  // TAY
      txa(c, c->X);
      ldx(c, c->Y);  // TYX
      wr_long(c, (table + c->X) & 0xFFFFFF, c->A);
    }
  }

  // $818C: the lap is counted.
  RACE81_BLOCK(0x818C, 45);
  ldy(c, rd(c, 0x0FEF));
  lda(c, 0x0001);
  wr(c, 0x0D11, c->A);
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  inc_a(c, -1);
  wr_idx(c, 0x0EF1, c->Y, c->A);
  lda(c, rd(c, 0x0D0F));
  sec_sbc(c, rd_idx(c, 0x0EF1, c->Y));
  cmp16(c, c->A, 0x0001);
  if (!taken(c, !c->z_flag)) {
    // The crossing that starts the first lap records nothing.
    RACE81_BLOCK(0x81A8, 3);
    goto reset_zones;
  }
  RACE81_BLOCK(0x81B3, 11);
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  cmp16(c, c->A, 0x0001);
  if (!taken(c, !c->z_flag)) {
    // $81BB: the last lap begins; a set byte at $77:074B asks for code $0F
    // in the racer's code ring.
    RACE81_BLOCK(0x81BB, 10);
    gen::sep(c, 0x20);
    {
      uint8_t b = cpu_read8(c, 0x77, 0x074B);
      gen::set_a(c, b);
      gen::nz8(c, b);
      gen::patch_nz(c);
    }
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x81C3, 12);
      gen::rep(c, 0x20);
      lda(c, 0x000F);
      gen::jsr_push(c, 0x81C8);
      // The code-ring routine runs in the interpreter until its translation
      // is linked in.
      RecompSkip r = interp_tier_run_call_frame(c, gen::pc24(c, 0xC5B3), 0x8181C8, 2, nullptr);
      if (r) {
        RecompStackPop();
        return r - 1;
      }
    }
    RACE81_BLOCK(0x81CB, 14);
    gen::rep(c, 0x20);
    ldy(c, rd(c, 0x0FEF));
    lda(c, rd_idx(c, 0x0EF1, c->Y));
  }

  // $81D3: no lap left for this racer (the second racer's count is seen
  // offset by 8) converts the race time, else the lap time.
  RACE81_BLOCK(0x81D3, 5);
  cmp16(c, c->Y, 0x0000);
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x81D8, 5);
    clc_adc(c, 0x0008);
  }
  RACE81_BLOCK(0x81DC, 5);
  cmp16(c, c->A, 0x0008);
  if (taken(c, c->z_flag)) goto race_time;
  RACE81_BLOCK(0x81E1, 5);
  cmp16(c, c->A, 0x0000);
  if (taken(c, c->z_flag)) goto race_time;
  RACE81_BLOCK(0x81E6, 10);
  lda(c, rd_dp(c, 0x00));
  ldx(c, 0x0000);
  goto convert;
race_time:
  RACE81_BLOCK(0x81ED, 12);
  ldx(c, 0x0000);
  lda(c, rd_dp(c, 0x02));
  cmp16(c, c->Y, 0x0000);
  if (taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x81FD, 6);
    wr_long(c, 0x7707D3, c->A);
  } else {
    RACE81_BLOCK(0x81F7, 9);
    wr_long(c, 0x770769, c->A);
  }

convert:
  // $8201: hundredths into minutes, tens of seconds, seconds, tenths and
  // hundredths by repeated subtraction.
  {
    struct Stage {
      uint16_t test_pc, unit, digit;
    };
    static const Stage kStages[] = {
        {0x8201, 6000, 0x0E39}, {0x8218, 1000, 0x0E3D}, {0x822F, 100, 0x0E41}, {0x8246, 10, 0x0E45}};
    for (int i = 0; i < 4; ++i) {
      const Stage& s = kStages[i];
      for (;;) {
        RACE81_BLOCK(s.test_pc, 5);
        cmp16(c, c->A, s.unit);
        if (taken(c, c->n_flag)) break;
        RACE81_BLOCK(uint16_t(s.test_pc + 5), 10);
        inx(c, 1);
        sec_sbc(c, s.unit);
      }
      RACE81_BLOCK(uint16_t(s.test_pc + 12), i < 3 ? 19 : 30);
      wr_dp(c, 0x00, c->A);
      txa(c, c->X);
      wr_idx(c, s.digit, c->Y, c->A);
      lda(c, rd_dp(c, 0x00));
      if (i < 3) {
        ldx(c, 0x0000);
      } else {
        wr_idx(c, 0x0E35, c->Y, c->A);
      }
    }
  }
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  if (!taken(c, !c->z_flag)) {
    // $8262: the last lap is done: the racer is finished.
    RACE81_BLOCK(0x8262, 17);
    lda(c, 0x0001);
    wr_idx(c, 0x0EF5, c->Y, c->A);
    lda(c, 0xFFFF);
    cmp16(c, c->Y, 0x0000);
    if (taken(c, !c->z_flag)) {
      RACE81_BLOCK(0x8275, 5);
      wr(c, 0x034B, c->A);
    } else {
      RACE81_BLOCK(0x8270, 8);
      wr(c, 0x0349, c->A);
    }
  }
  // $8278: four instructions without effect, then the record marker.
  RACE81_BLOCK(0x8278, 17);
  lda(c, 0x0078);
  wr_idx(c, 0x0FF5, c->Y, c->A);

reset_zones:
  RACE81_BLOCK(0x8282, 25);
  ldy(c, rd(c, 0x0FEF));
  lda(c, 0x0000);
  wr_idx(c, 0x1195, c->Y, c->A);
  inc_a(c, 1);
  wr_idx(c, 0x1199, c->Y, c->A);
  goto events;

zones:
  // $8291: the half-way zone releases the lap latch; the others must come
  // in order.
  RACE81_BLOCK(0x8291, 5);
  cmp16(c, c->A, 0x0002);
  if (taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x82A4, 8);
    cmp16(c, c->A, rd_idx(c, 0x1199, c->Y));
    if (taken(c, !c->z_flag)) goto done;
  } else {
    RACE81_BLOCK(0x8296, 8);
    lda(c, rd_idx(c, 0x119D, c->Y));
    if (taken(c, c->z_flag)) goto done;
    RACE81_BLOCK(0x829B, 14);
    inc_a(c, -1);
    wr_idx(c, 0x119D, c->Y, c->A);
    lda(c, 0x0002);
  }
  RACE81_BLOCK(0x82A9, 26);
  wr_idx(c, 0x1195, c->Y, c->A);
  inc_a(c, 1);
  {
    uint16_t v = uint16_t(c->A & 0x0003);
    gen::set_a(c, v);
    gen::nz16(c, v);
  }
  wr_idx(c, 0x1199, c->Y, c->A);
  lda(c, 0x0078);
  wr_idx(c, 0x0FF5, c->Y, c->A);

events:
  // $82B9: the event code follows the racer's speed: slow ($FF00-$00FF)
  // or fast.
  RACE81_BLOCK(0x82B9, 8);
  lda(c, rd_idx(c, 0x04B7, c->Y));
  {
    bool slow;
    if (taken(c, c->n_flag)) {
      RACE81_BLOCK(0x82C5, 5);
      cmp16(c, c->A, 0xFF00);
      slow = taken(c, !c->n_flag);
    } else {
      RACE81_BLOCK(0x82BE, 5);
      cmp16(c, c->A, 0x0100);
      slow = taken(c, c->n_flag);
      if (!slow) {
        RACE81_BLOCK(0x82C3, 3);
      }
    }
    if (slow) {
      RACE81_BLOCK(0x82D3, 11);
      lda(c, 0x0614);
      if (RecompSkip r = jsl_event_ring(c, 0x82D6)) {
        RecompStackPop();
        return r - 1;
      }
    } else {
      RACE81_BLOCK(0x82CA, 11);
      lda(c, 0x0B14);
      if (RecompSkip r = jsl_event_ring(c, 0x82CD)) {
        RecompStackPop();
        return r - 1;
      }
      RACE81_BLOCK(0x82D1, 3);
    }
  }
  RACE81_BLOCK(0x82DA, 11);
  lda(c, 0x020E);
  if (RecompSkip r = jsl_event_ring(c, 0x82DD)) {
    RecompStackPop();
    return r - 1;
  }

done:
  RACE81_BLOCK(0x82E1, 6);
  return gen::ret(c, 2, f, 0x8182E1);
}

void bank_81_8050(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8050_M0X0(c) : interp_tier_dispatch(c, 0x818050);
  gen::alias_result(r, "bank_81_8050");
}

#undef RACE81_BLOCK
