#pragma once
// The 65C816 interpreter's instruction bodies, written once over a bus policy
// B. interp816.cpp instantiates them over the owner's callbacks (every owner's
// `interp816_runOpcode`); an owner whose memory the instructions should reach
// without a call per access instantiates them again over its own policy and
// steps with `interp816_step<B>`. Not for other use.
//
// A policy is a type with four static functions, called in the same order and
// with the same arguments as the callbacks of the record:
//   uint8_t read8(Interp816*, uint32_t addr);
//   void write8(Interp816*, uint32_t addr, uint8_t value);
//   bool read16(Interp816*, uint32_t lo, uint32_t hi, uint16_t* out);   // false: two read8
//   bool write16(Interp816*, uint32_t lo, uint32_t hi, uint16_t value, bool high_first);  // false: two write8
// A policy with `kPairs` true also takes the byte pairs an instruction reads
// or writes back to back at adjacent addresses (a 16-bit operand, a stack
// word), which it may make at once where that changes nothing; false leaves
// them to two byte accesses:
//   bool read_pair(Interp816*, uint32_t first, uint32_t second, uint16_t* out);  // first is the low byte
//   bool write_pair(Interp816*, uint32_t first, uint32_t second, uint8_t first_value, uint8_t second_value);
// Every address it gets is below 1 << 24.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hw/interp816.h"

#define I816_LIKELY(x) __builtin_expect(!!(x), 1)
#define I816_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define I816_INLINE inline __attribute__((always_inline))

namespace interp816_detail {

using S = Interp816;

// ---------------------------------------------------------------------------
// Process-wide statistics and switches (interp816.cpp); every instantiation
// counts into them.

constexpr uint32_t kPageCount = 65536;
// Per 256-byte page of executed opcodes; the two counts side by side so one
// step touches one cache line.
struct PageCount {
  uint64_t cycles;
  uint64_t insns;
};
extern uint64_t s_steps;
extern uint64_t s_insns;
extern uint64_t s_cycles_total;
extern PageCount s_page[kPageCount];
// Developer switches, read once: bit 0 = read, bit 1 = PC sampling
// (TESSERA_PHASE_MS), bit 2 = opcode timing (TESSERA_INTERP_OPCODE_HIST).
extern uint8_t s_switches;

// The step with anything unusual about it (developer switches on or not yet
// read, a request, WAI or STP pending), over the record's callbacks; `step`
// is the step's number. Out of line so the common step needs few registers.
int slow_step(S* s, uint64_t step);

// Base cycles per opcode; the executing code adds the width, direct-page,
// index, branch and mode extras.
inline constexpr uint8_t kBaseCycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

// The record as the instruction bodies see it: the registers through ->, the
// memory through bus policy B.
template <class B>
struct Cpu {
  S* p;
  S* operator->() const { return p; }
  operator S*() const { return p; }
};

// The owner's callbacks (the word callbacks are optional).
struct CallbackBus {
  static I816_INLINE uint8_t read8(S* s, uint32_t a) { return s->read8(s->user, a); }
  static I816_INLINE void write8(S* s, uint32_t a, uint8_t v) { s->write8(s->user, a, v); }
  static I816_INLINE bool read16(S* s, uint32_t lo, uint32_t hi, uint16_t* out) {
    return s->read16 && s->read16(s->user, lo, hi, out);
  }
  static I816_INLINE bool write16(S* s, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
    return s->write16 && s->write16(s->user, lo, hi, v, high_first);
  }
  // Every byte of a pair through its own callback.
  static constexpr bool kPairs = false;
};

// ---------------------------------------------------------------------------
// Bus helpers.

struct Ad {
  uint32_t lo, hi;  // addresses of the operand's low and high byte
};

template <class B>
I816_INLINE uint8_t rd8(Cpu<B> s, uint32_t a) {
  return B::read8(s, a);
}
template <class B>
I816_INLINE void wr8(Cpu<B> s, uint32_t a, uint8_t v) {
  B::write8(s, a, v);
}

template <class B>
I816_INLINE uint16_t rdw(Cpu<B> s, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (B::read16(s, lo, hi, &v)) return v;
  uint16_t l = rd8(s, lo);
  return static_cast<uint16_t>(l | rd8(s, hi) << 8);
}

// Operand value of width W at an effective address.
template <bool W, class B>
I816_INLINE uint16_t rdv(Cpu<B> s, const Ad& ad) {
  if constexpr (W)
    return rdw(s, ad.lo, ad.hi);
  else
    return rd8(s, ad.lo);
}

template <bool W, class B>
I816_INLINE void wrv(Cpu<B> s, const Ad& ad, uint16_t v) {
  if constexpr (W) {
    if (B::write16(s, ad.lo, ad.hi, v, false)) return;
    wr8(s, ad.lo, static_cast<uint8_t>(v));
    wr8(s, ad.hi, static_cast<uint8_t>(v >> 8));
  } else {
    wr8(s, ad.lo, static_cast<uint8_t>(v));
  }
}

// Read-modify-write stores go high byte first, like the hardware's write-back.
template <bool W, class B>
I816_INLINE void wrv_rmw(Cpu<B> s, const Ad& ad, uint16_t v) {
  if constexpr (W) {
    if (B::write16(s, ad.lo, ad.hi, v, true)) return;
    wr8(s, ad.hi, static_cast<uint8_t>(v >> 8));
    wr8(s, ad.lo, static_cast<uint8_t>(v));
  } else {
    wr8(s, ad.lo, static_cast<uint8_t>(v));
  }
}

I816_INLINE uint32_t pc24(const S* s) { return static_cast<uint32_t>(s->pb) << 16 | s->pc; }

template <class B>
I816_INLINE uint8_t fetch8(Cpu<B> s) {
  uint8_t v = rd8(s, pc24(s));
  s->pc++;
  return v;
}

template <class B>
I816_INLINE uint16_t fetch16(Cpu<B> s) {
  if constexpr (B::kPairs) {
    uint16_t v;
    if (B::read_pair(s, pc24(s), static_cast<uint32_t>(s->pb) << 16 | static_cast<uint16_t>(s->pc + 1), &v)) {
      s->pc = static_cast<uint16_t>(s->pc + 2);
      return v;
    }
  }
  uint16_t l = fetch8(s);
  return static_cast<uint16_t>(l | fetch8(s) << 8);
}

// Stack: bank 0; in emulation mode S stays in page 1 after every byte.
I816_INLINE uint16_t stack_below(const S* s, uint16_t sp) {
  return s->e ? static_cast<uint16_t>(0x100 | ((sp - 1) & 0xFF)) : static_cast<uint16_t>(sp - 1);
}
I816_INLINE uint16_t stack_above(const S* s, uint16_t sp) {
  return s->e ? static_cast<uint16_t>(0x100 | ((sp + 1) & 0xFF)) : static_cast<uint16_t>(sp + 1);
}
template <class B>
I816_INLINE void push8(Cpu<B> s, uint8_t v) {
  wr8(s, s->sp, v);
  s->sp = s->e ? static_cast<uint16_t>(0x100 | ((s->sp - 1) & 0xFF)) : static_cast<uint16_t>(s->sp - 1);
}
template <class B>
I816_INLINE uint8_t pull8(Cpu<B> s) {
  s->sp = s->e ? static_cast<uint16_t>(0x100 | ((s->sp + 1) & 0xFF)) : static_cast<uint16_t>(s->sp + 1);
  return rd8(s, s->sp);
}
// High byte first, at S, then the low byte below it.
template <class B>
I816_INLINE void push16(Cpu<B> s, uint16_t v) {
  if constexpr (B::kPairs) {
    const uint16_t at = s->sp, below = stack_below(s, at);
    if (B::write_pair(s, at, below, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v))) {
      s->sp = stack_below(s, below);
      return;
    }
  }
  push8(s, static_cast<uint8_t>(v >> 8));
  push8(s, static_cast<uint8_t>(v));
}
template <class B>
I816_INLINE uint16_t pull16(Cpu<B> s) {
  if constexpr (B::kPairs) {
    const uint16_t lo = stack_above(s, s->sp), hi = stack_above(s, lo);
    uint16_t v;
    if (B::read_pair(s, lo, hi, &v)) {
      s->sp = hi;
      return v;
    }
  }
  uint16_t l = pull8(s);
  return static_cast<uint16_t>(l | pull8(s) << 8);
}

template <class B>
I816_INLINE uint16_t vector(Cpu<B> s, uint16_t addr) { return rdw(s, addr, static_cast<uint16_t>(addr + 1)); }

// ---------------------------------------------------------------------------
// Flags.

I816_INLINE void nz8(S* s, uint32_t v) {
  s->z = (v & 0xFF) == 0;
  s->n = (v >> 7) & 1;
}
I816_INLINE void nz16(S* s, uint32_t v) {
  s->z = (v & 0xFFFF) == 0;
  s->n = (v >> 15) & 1;
}
template <bool W>
I816_INLINE void nzw(S* s, uint32_t v) {
  if constexpr (W)
    nz16(s, v);
  else
    nz8(s, v);
}

I816_INLINE void load_p(S* s, uint8_t p) {
  s->n = (p >> 7) & 1;
  s->v = (p >> 6) & 1;
  s->mf = (p >> 5) & 1;
  s->xf = (p >> 4) & 1;
  s->d = (p >> 3) & 1;
  s->i = (p >> 2) & 1;
  s->z = (p >> 1) & 1;
  s->c = p & 1;
  if (s->e) {
    s->mf = s->xf = 1;
    s->sp = static_cast<uint16_t>(0x100 | (s->sp & 0xFF));
    s->x &= 0xFF;
    s->y &= 0xFF;
  } else if (s->xf) {
    s->x &= 0xFF;
    s->y &= 0xFF;
  }
}

// ---------------------------------------------------------------------------
// Addressing modes. Each returns the operand's low and high byte addresses
// and charges its own extra cycles (direct-page low byte, index).

I816_INLINE void dlow(S* s) { s->cycles += (s->dp & 0xFF) != 0; }

I816_INLINE Ad bank0_pair(uint32_t a) { return {a & 0xFFFF, (a + 1) & 0xFFFF}; }
I816_INLINE Ad long_pair(uint32_t a) { return {a & 0xFFFFFF, (a + 1) & 0xFFFFFF}; }

I816_INLINE Ad am_imm(S* s, bool wide) {
  Ad ad{pc24(s), static_cast<uint32_t>(s->pb) << 16 | static_cast<uint16_t>(s->pc + 1)};
  s->pc = static_cast<uint16_t>(s->pc + (wide ? 2 : 1));
  return ad;
}
template <class B>
I816_INLINE Ad am_dp(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  return bank0_pair(static_cast<uint32_t>(s->dp) + op);
}
template <class B>
I816_INLINE Ad am_dpi(Cpu<B> s, uint16_t idx) {
  uint8_t op = fetch8(s);
  dlow(s);
  return bank0_pair(static_cast<uint32_t>(s->dp) + op + idx);
}
template <class B>
I816_INLINE uint32_t dp_ptr16(Cpu<B> s, uint32_t at) {
  Ad p = bank0_pair(at);
  return rdw(s, p.lo, p.hi);
}
// (dp)
template <class B>
I816_INLINE Ad am_dp_ind(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  return long_pair(static_cast<uint32_t>(s->db) << 16 | dp_ptr16(s, static_cast<uint32_t>(s->dp) + op));
}
// (dp,X)
template <class B>
I816_INLINE Ad am_dpx_ind(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  return long_pair(static_cast<uint32_t>(s->db) << 16 | dp_ptr16(s, static_cast<uint32_t>(s->dp) + op + s->x));
}
template <bool X8>
I816_INLINE void index_cycle(S* s, uint32_t base, uint32_t eff) {
  if constexpr (!X8)
    s->cycles++;
  else
    s->cycles += (base >> 8) != (eff >> 8);
}
// (dp),Y
template <bool Rd, bool X8, class B>
I816_INLINE Ad am_dp_ind_y(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  uint32_t base = static_cast<uint32_t>(s->db) << 16 | dp_ptr16(s, static_cast<uint32_t>(s->dp) + op);
  uint32_t eff = (base + s->y) & 0xFFFFFF;
  if constexpr (Rd) index_cycle<X8>(s, base, eff);
  return long_pair(eff);
}
template <class B>
I816_INLINE uint32_t dp_ptr24(Cpu<B> s, uint32_t at) {
  uint32_t w = dp_ptr16(s, at);
  return w | static_cast<uint32_t>(rd8(s, (at + 2) & 0xFFFF)) << 16;
}
// [dp]
template <class B>
I816_INLINE Ad am_dp_long(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  return long_pair(dp_ptr24(s, static_cast<uint32_t>(s->dp) + op));
}
// [dp],Y
template <class B>
I816_INLINE Ad am_dp_long_y(Cpu<B> s) {
  uint8_t op = fetch8(s);
  dlow(s);
  return long_pair(dp_ptr24(s, static_cast<uint32_t>(s->dp) + op) + s->y);
}
// sr,S
template <class B>
I816_INLINE Ad am_sr(Cpu<B> s) {
  uint8_t op = fetch8(s);
  return bank0_pair(static_cast<uint32_t>(s->sp) + op);
}
// (sr,S),Y
template <class B>
I816_INLINE Ad am_sr_ind_y(Cpu<B> s) {
  uint8_t op = fetch8(s);
  uint32_t base = static_cast<uint32_t>(s->db) << 16 | dp_ptr16(s, static_cast<uint32_t>(s->sp) + op);
  return long_pair(base + s->y);
}
template <class B>
I816_INLINE Ad am_abs(Cpu<B> s) {
  uint16_t w = fetch16(s);
  return long_pair(static_cast<uint32_t>(s->db) << 16 | w);
}
template <bool Rd, bool X8, class B>
I816_INLINE Ad am_absi(Cpu<B> s, uint16_t idx) {
  uint16_t w = fetch16(s);
  uint32_t base = static_cast<uint32_t>(s->db) << 16 | w;
  uint32_t eff = (base + idx) & 0xFFFFFF;
  if constexpr (Rd) index_cycle<X8>(s, base, eff);
  return long_pair(eff);
}
template <class B>
I816_INLINE uint32_t fetch24(Cpu<B> s) {
  uint32_t w = fetch16(s);
  return w | static_cast<uint32_t>(fetch8(s)) << 16;
}
template <class B>
I816_INLINE Ad am_long(Cpu<B> s) { return long_pair(fetch24(s)); }
template <class B>
I816_INLINE Ad am_longx(Cpu<B> s) { return long_pair(fetch24(s) + s->x); }

// ---------------------------------------------------------------------------
// Operations. V is the operand value already read at the operation's width.

template <bool W>
I816_INLINE void set_a(S* s, uint32_t r) {
  if constexpr (W)
    s->a = static_cast<uint16_t>(r);
  else
    s->a = static_cast<uint16_t>((s->a & 0xFF00) | (r & 0xFF));
}

template <bool W>
I816_INLINE void op_lda(S* s, uint16_t v) {
  set_a<W>(s, v);
  nzw<W>(s, v);
}
template <bool W>
I816_INLINE void op_ldx(S* s, uint16_t v) {
  s->x = v;
  nzw<W>(s, v);
}
template <bool W>
I816_INLINE void op_ldy(S* s, uint16_t v) {
  s->y = v;
  nzw<W>(s, v);
}
template <bool W>
I816_INLINE void op_ora(S* s, uint16_t v) {
  uint32_t r = s->a | v;
  set_a<W>(s, r);
  nzw<W>(s, r);
}
template <bool W>
I816_INLINE void op_and(S* s, uint16_t v) {
  uint32_t r = s->a & v;
  set_a<W>(s, r);
  nzw<W>(s, r);
}
template <bool W>
I816_INLINE void op_eor(S* s, uint16_t v) {
  uint32_t r = s->a ^ v;
  set_a<W>(s, r);
  nzw<W>(s, r);
}
template <bool W>
I816_INLINE void op_bit(S* s, uint16_t v) {
  constexpr uint32_t top = W ? 0x8000 : 0x80;
  s->z = ((s->a & v) & (W ? 0xFFFF : 0xFF)) == 0;
  s->n = (v & top) != 0;
  s->v = (v & (top >> 1)) != 0;
}
template <bool W>
I816_INLINE void op_bit_imm(S* s, uint16_t v) {
  s->z = ((s->a & v) & (W ? 0xFFFF : 0xFF)) == 0;
}
template <bool W>
I816_INLINE void compare(S* s, uint32_t reg, uint32_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  uint32_t r = (reg & mask) + ((v & mask) ^ mask) + 1;
  s->c = r > mask;
  nzw<W>(s, r);
}
template <bool W>
I816_INLINE void op_cmp(S* s, uint16_t v) {
  compare<W>(s, s->a, v);
}
template <bool W>
I816_INLINE void op_cpx(S* s, uint16_t v) {
  compare<W>(s, s->x, v);
}
template <bool W>
I816_INLINE void op_cpy(S* s, uint16_t v) {
  compare<W>(s, s->y, v);
}

template <bool W>
inline void op_adc(S* s, uint16_t value) {
  int32_t a = s->a, v = value, r;
  if constexpr (!W) {
    a &= 0xFF;
    v &= 0xFF;
    if (!s->d) {
      r = a + v + s->c;
    } else {
      r = (a & 0xF) + (v & 0xF) + s->c;
      if (r >= 0x0A) r = ((r + 0x06) & 0x0F) | 0x10;
      r = (a & 0xF0) + (v & 0xF0) + r;
    }
    s->v = (~(a ^ v) & (a ^ r) & 0x80) != 0;
    if (s->d && r >= 0xA0) r += 0x60;
    s->c = r > 0xFF;
    set_a<false>(s, static_cast<uint32_t>(r));
    nz8(s, static_cast<uint32_t>(r));
  } else {
    if (!s->d) {
      r = a + v + s->c;
    } else {
      r = (a & 0xF) + (v & 0xF) + s->c;
      if (r >= 0x0A) r = ((r + 0x06) & 0x0F) | 0x10;
      r = (a & 0xF0) + (v & 0xF0) + r;
      if (r >= 0xA0) r = ((r + 0x60) & 0xFF) | 0x100;
      r = (a & 0xF00) + (v & 0xF00) + r;
      if (r >= 0xA00) r = ((r + 0x600) & 0xFFF) | 0x1000;
      r = (a & 0xF000) + (v & 0xF000) + r;
    }
    s->v = (~(a ^ v) & (a ^ r) & 0x8000) != 0;
    if (s->d && r >= 0xA000) r += 0x6000;
    s->c = r > 0xFFFF;
    s->a = static_cast<uint16_t>(r);
    nz16(s, static_cast<uint32_t>(r));
  }
}

template <bool W>
inline void op_sbc(S* s, uint16_t value) {
  if (!s->d) {
    op_adc<W>(s, static_cast<uint16_t>(value ^ (W ? 0xFFFF : 0xFF)));
    return;
  }
  // Decimal subtraction with the borrow fix-ups applied nibble by nibble;
  // signed arithmetic so an intermediate below zero stays a borrow.
  int32_t a = s->a, w = (value ^ (W ? 0xFFFF : 0xFF)), r;
  if constexpr (!W) {
    a &= 0xFF;
    w &= 0xFF;
    r = (a & 0xF) + (w & 0xF) + s->c;
    if (r < 0x10) r = (r - 0x06) & (r < 0x06 ? 0x0F : 0x1F);
    r = (a & 0xF0) + (w & 0xF0) + r;
    s->v = (~(a ^ w) & (a ^ r) & 0x80) != 0;
    if (r < 0x100) r -= 0x60;
    s->c = r > 0xFF;
    set_a<false>(s, static_cast<uint32_t>(r));
    nz8(s, static_cast<uint32_t>(r));
  } else {
    r = (a & 0xF) + (w & 0xF) + s->c;
    if (r < 0x10) r = (r - 0x06) & (r < 0x06 ? 0x0F : 0x1F);
    r = (a & 0xF0) + (w & 0xF0) + r;
    if (r < 0x100) r = (r - 0x60) & (r < 0x60 ? 0xFF : 0x1FF);
    r = (a & 0xF00) + (w & 0xF00) + r;
    if (r < 0x1000) r = (r - 0x600) & (r < 0x600 ? 0xFFF : 0x1FFF);
    r = (a & 0xF000) + (w & 0xF000) + r;
    s->v = (~(a ^ w) & (a ^ r) & 0x8000) != 0;
    if (r < 0x10000) r -= 0x6000;
    s->c = r > 0xFFFF;
    s->a = static_cast<uint16_t>(r);
    nz16(s, static_cast<uint32_t>(r));
  }
}

// Read-modify-write operations return the new value.
template <bool W>
I816_INLINE uint16_t op_asl(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  s->c = (v >> (W ? 15 : 7)) & 1;
  uint32_t r = (static_cast<uint32_t>(v) << 1) & mask;
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_lsr(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  uint32_t x = v & mask;
  s->c = x & 1;
  uint32_t r = x >> 1;
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_rol(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  uint32_t r = ((static_cast<uint32_t>(v) << 1) | s->c) & mask;
  s->c = (v >> (W ? 15 : 7)) & 1;
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_ror(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  uint32_t x = v & mask;
  uint32_t r = (x >> 1) | (static_cast<uint32_t>(s->c) << (W ? 15 : 7));
  s->c = x & 1;
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_inc(S* s, uint16_t v) {
  uint32_t r = (v + 1u) & (W ? 0xFFFF : 0xFF);
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_dec(S* s, uint16_t v) {
  uint32_t r = (v - 1u) & (W ? 0xFFFF : 0xFF);
  nzw<W>(s, r);
  return static_cast<uint16_t>(r);
}
template <bool W>
I816_INLINE uint16_t op_tsb(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  s->z = (s->a & v & mask) == 0;
  return static_cast<uint16_t>((v | s->a) & mask);
}
template <bool W>
I816_INLINE uint16_t op_trb(S* s, uint16_t v) {
  constexpr uint32_t mask = W ? 0xFFFF : 0xFF;
  s->z = (s->a & v & mask) == 0;
  return static_cast<uint16_t>(v & ~s->a & mask);
}

// Accumulator forms of the shifts and INC/DEC: 8-bit acts on the low byte.
template <bool M8, uint16_t (*F8)(S*, uint16_t), uint16_t (*F16)(S*, uint16_t)>
I816_INLINE void acc_rmw(S* s) {
  if constexpr (M8)
    set_a<false>(s, F8(s, s->a & 0xFF));
  else
    s->a = F16(s, s->a);
}

// Index register width follows xf; 8-bit keeps the high byte at zero.
template <bool X8>
I816_INLINE uint16_t idx_fit(uint32_t v) {
  return static_cast<uint16_t>(X8 ? (v & 0xFF) : (v & 0xFFFF));
}
template <bool X8>
I816_INLINE void nz_x(S* s, uint32_t v) {
  nzw<!X8>(s, v);
}

template <class B>
I816_INLINE void branch(Cpu<B> s, bool cond) {
  int8_t rel = static_cast<int8_t>(fetch8(s));
  if (cond) {
    s->pc = static_cast<uint16_t>(s->pc + rel);
    s->cycles++;
  }
}

// Pushes PB, PC and P, then enters the handler in bank 0.
template <class B>
void interrupt_sequence(Cpu<B> s, uint16_t vec) {
  push8(s, s->pb);
  push8(s, static_cast<uint8_t>(s->pc >> 8));
  push8(s, static_cast<uint8_t>(s->pc));
  push8(s, interp816_get_p(s));
  s->cycles++;
  s->i = 1;
  s->d = 0;
  s->pb = 0;
  s->pc = vector(s, vec);
}

// Prints the first executed BRKs (out of line, rare).
void report_brk(const S* s, uint16_t at);

// Operation/addressing-mode combinations, expanded per width.
// `narrow` is the width parameter that selects the 8-bit form (M8 for A, X8 for X/Y).
#define WIDTH_READ(opc, narrow, mode, fn) \
  OPDEF(opc) {                            \
    const Ad ad = mode;                   \
    if constexpr (narrow) {               \
      fn<false>(s, rdv<false>(s, ad));    \
    } else {                              \
      s->cycles++;                        \
      fn<true>(s, rdv<true>(s, ad));      \
    }                                     \
  }
#define WIDTH_STORE(opc, narrow, mode, val) \
  OPDEF(opc) {                              \
    const Ad ad = mode;                     \
    if constexpr (narrow) {                 \
      wrv<false>(s, ad, val);               \
    } else {                                \
      s->cycles++;                          \
      wrv<true>(s, ad, val);                \
    }                                       \
  }
#define A_READ(opc, mode, fn) WIDTH_READ(opc, M8, mode, fn)
#define X_READ(opc, mode, fn) WIDTH_READ(opc, X8, mode, fn)
#define A_STORE(opc, mode, val) WIDTH_STORE(opc, M8, mode, val)
#define X_STORE(opc, mode, val) WIDTH_STORE(opc, X8, mode, val)
#define A_RMW(opc, mode, fn)                                  \
  OPDEF(opc) {                                                \
    const Ad ad = mode;                                       \
    if constexpr (M8) {                                       \
      wrv_rmw<false>(s, ad, fn<false>(s, rdv<false>(s, ad))); \
    } else {                                                  \
      s->cycles += 2;                                         \
      wrv_rmw<true>(s, ad, fn<true>(s, rdv<true>(s, ad)));    \
    }                                                         \
  }
// The eight-operation group: (dp,X) sr,S dp [dp] #imm abs long, then
// (dp),Y (dp) (sr,S),Y dp,X [dp],Y abs,Y abs,X long,X.
#define A_GROUP(base, fn)                               \
  A_READ(base + 0x01, am_dpx_ind(s), fn)                \
  A_READ(base + 0x03, am_sr(s), fn)                     \
  A_READ(base + 0x05, am_dp(s), fn)                     \
  A_READ(base + 0x07, am_dp_long(s), fn)                \
  A_READ(base + 0x09, am_imm(s, !M8), fn)               \
  A_READ(base + 0x0D, am_abs(s), fn)                    \
  A_READ(base + 0x0F, am_long(s), fn)                   \
  A_READ(base + 0x11, (am_dp_ind_y<true, X8>(s)), fn)   \
  A_READ(base + 0x12, am_dp_ind(s), fn)                 \
  A_READ(base + 0x13, am_sr_ind_y(s), fn)               \
  A_READ(base + 0x15, am_dpi(s, s->x), fn)              \
  A_READ(base + 0x17, am_dp_long_y(s), fn)              \
  A_READ(base + 0x19, (am_absi<true, X8>(s, s->y)), fn) \
  A_READ(base + 0x1D, (am_absi<true, X8>(s, s->x)), fn) \
  A_READ(base + 0x1F, am_longx(s), fn)
#define SHIFT_GROUP(base, fn)             \
  A_RMW(base + 0x06, am_dp(s), fn)        \
  A_RMW(base + 0x0E, am_abs(s), fn)       \
  A_RMW(base + 0x16, am_dpi(s, s->x), fn) \
  A_RMW(base + 0x1E, (am_absi<false, X8>(s, s->x)), fn)

// One definition per opcode: Op<code>::run<B, M8, X8> executes it over bus B at the given
// register widths (M8: 8-bit accumulator, X8: 8-bit index), with `s->cycles`
// already at the base count and PC past the opcode. Each opcode and width
// mode becomes its own small function, so no width is tested at run time.
template <int Code>
struct Op;
#define OPDEF(opc)                       \
  template <>                            \
  struct Op<(opc)> {                     \
    template <class B, bool M8, bool X8> \
    static void run(Cpu<B> s);           \
  };                                     \
  template <class B, bool M8, bool X8>   \
  I816_INLINE void Op<(opc)>::run([[maybe_unused]] Cpu<B> s)

template <uint8_t op, bool M8, bool X8, class B>
I816_INLINE void push_index(Cpu<B> s) {
  uint16_t r = op == 0xDA ? s->x : s->y;
  if constexpr (X8) {
    push8(s, static_cast<uint8_t>(r));
  } else {
    push16(s, r);
    s->cycles++;
  }
}
template <uint8_t op, bool M8, bool X8, class B>
I816_INLINE void pull_index(Cpu<B> s) {
  uint16_t r;
  if constexpr (X8) {
    r = pull8(s);
    nz8(s, r);
  } else {
    r = pull16(s);
    nz16(s, r);
    s->cycles++;
  }
  (op == 0xFA ? s->x : s->y) = r;
}
template <uint8_t op, bool M8, bool X8, class B>
I816_INLINE void block_move(Cpu<B> s) {
  uint8_t dst = fetch8(s);
  uint8_t src = fetch8(s);
  s->db = dst;
  uint8_t b = rd8(s, static_cast<uint32_t>(src) << 16 | s->x);
  wr8(s, static_cast<uint32_t>(dst) << 16 | s->y, b);
  uint16_t before = s->a;
  s->a = static_cast<uint16_t>(before - 1);
  if (op == 0x54) {
    s->x = idx_fit<X8>(s->x + 1u);
    s->y = idx_fit<X8>(s->y + 1u);
  } else {
    s->x = idx_fit<X8>(s->x - 1u);
    s->y = idx_fit<X8>(s->y - 1u);
  }
  if (before != 0) s->pc = static_cast<uint16_t>(s->pc - 3);
}
template <uint8_t op, bool M8, bool X8>
I816_INLINE void index_to_a(S* s) {
  uint16_t r = op == 0x8A ? s->x : s->y;
  if constexpr (M8) {
    set_a<false>(s, r);
    nz8(s, r);
  } else {
    s->a = r;
    nz16(s, r);
  }
}

A_GROUP(0x00, op_ora)
A_GROUP(0x20, op_and)
A_GROUP(0x40, op_eor)
A_GROUP(0x60, op_adc)
A_GROUP(0xA0, op_lda)
A_GROUP(0xC0, op_cmp)
A_GROUP(0xE0, op_sbc)
SHIFT_GROUP(0x00, op_asl)
SHIFT_GROUP(0x20, op_rol)
SHIFT_GROUP(0x40, op_lsr)
SHIFT_GROUP(0x60, op_ror)
SHIFT_GROUP(0xC0, op_dec)
SHIFT_GROUP(0xE0, op_inc)

// STA
A_STORE(0x81, am_dpx_ind(s), s->a)
A_STORE(0x83, am_sr(s), s->a)
A_STORE(0x85, am_dp(s), s->a)
A_STORE(0x87, am_dp_long(s), s->a)
A_STORE(0x8D, am_abs(s), s->a)
A_STORE(0x8F, am_long(s), s->a)
A_STORE(0x91, (am_dp_ind_y<false, X8>(s)), s->a)
A_STORE(0x92, am_dp_ind(s), s->a)
A_STORE(0x93, am_sr_ind_y(s), s->a)
A_STORE(0x95, am_dpi(s, s->x), s->a)
A_STORE(0x97, am_dp_long_y(s), s->a)
A_STORE(0x99, (am_absi<false, X8>(s, s->y)), s->a)
A_STORE(0x9D, (am_absi<false, X8>(s, s->x)), s->a)
A_STORE(0x9F, am_longx(s), s->a)
// STZ
A_STORE(0x64, am_dp(s), 0)
A_STORE(0x74, am_dpi(s, s->x), 0)
A_STORE(0x9C, am_abs(s), 0)
A_STORE(0x9E, (am_absi<false, X8>(s, s->x)), 0)
// STX, STY
X_STORE(0x86, am_dp(s), s->x)
X_STORE(0x8E, am_abs(s), s->x)
X_STORE(0x96, am_dpi(s, s->y), s->x)
X_STORE(0x84, am_dp(s), s->y)
X_STORE(0x8C, am_abs(s), s->y)
X_STORE(0x94, am_dpi(s, s->x), s->y)
// LDX, LDY, CPX, CPY
X_READ(0xA2, am_imm(s, !X8), op_ldx)
X_READ(0xA6, am_dp(s), op_ldx)
X_READ(0xAE, am_abs(s), op_ldx)
X_READ(0xB6, am_dpi(s, s->y), op_ldx)
X_READ(0xBE, (am_absi<true, X8>(s, s->y)), op_ldx)
X_READ(0xA0, am_imm(s, !X8), op_ldy)
X_READ(0xA4, am_dp(s), op_ldy)
X_READ(0xAC, am_abs(s), op_ldy)
X_READ(0xB4, am_dpi(s, s->x), op_ldy)
X_READ(0xBC, (am_absi<true, X8>(s, s->x)), op_ldy)
X_READ(0xE0, am_imm(s, !X8), op_cpx)
X_READ(0xE4, am_dp(s), op_cpx)
X_READ(0xEC, am_abs(s), op_cpx)
X_READ(0xC0, am_imm(s, !X8), op_cpy)
X_READ(0xC4, am_dp(s), op_cpy)
X_READ(0xCC, am_abs(s), op_cpy)
// BIT
A_READ(0x89, am_imm(s, !M8), op_bit_imm)
A_READ(0x24, am_dp(s), op_bit)
A_READ(0x2C, am_abs(s), op_bit)
A_READ(0x34, am_dpi(s, s->x), op_bit)
A_READ(0x3C, (am_absi<true, X8>(s, s->x)), op_bit)
// TSB, TRB
A_RMW(0x04, am_dp(s), op_tsb)
A_RMW(0x0C, am_abs(s), op_tsb)
A_RMW(0x14, am_dp(s), op_trb)
A_RMW(0x1C, am_abs(s), op_trb)

// Accumulator shifts and INC/DEC.
OPDEF(0x0A) { acc_rmw<M8, op_asl<false>, op_asl<true>>(s); }
OPDEF(0x2A) { acc_rmw<M8, op_rol<false>, op_rol<true>>(s); }
OPDEF(0x4A) { acc_rmw<M8, op_lsr<false>, op_lsr<true>>(s); }
OPDEF(0x6A) { acc_rmw<M8, op_ror<false>, op_ror<true>>(s); }
OPDEF(0x1A) { acc_rmw<M8, op_inc<false>, op_inc<true>>(s); }
OPDEF(0x3A) { acc_rmw<M8, op_dec<false>, op_dec<true>>(s); }

// Index increments and decrements.
OPDEF(0xE8) { s->x = idx_fit<X8>(s->x + 1u); nz_x<X8>(s, s->x); }
OPDEF(0xCA) { s->x = idx_fit<X8>(s->x - 1u); nz_x<X8>(s, s->x); }
OPDEF(0xC8) { s->y = idx_fit<X8>(s->y + 1u); nz_x<X8>(s, s->y); }
OPDEF(0x88) { s->y = idx_fit<X8>(s->y - 1u); nz_x<X8>(s, s->y); }

// Branches.
OPDEF(0x10) { branch(s, !s->n); }
OPDEF(0x30) { branch(s, s->n); }
OPDEF(0x50) { branch(s, !s->v); }
OPDEF(0x70) { branch(s, s->v); }
OPDEF(0x90) { branch(s, !s->c); }
OPDEF(0xB0) { branch(s, s->c); }
OPDEF(0xD0) { branch(s, !s->z); }
OPDEF(0xF0) { branch(s, s->z); }
OPDEF(0x80) {
  int8_t rel = static_cast<int8_t>(fetch8(s));
  s->pc = static_cast<uint16_t>(s->pc + rel);
}
OPDEF(0x82) {
  uint16_t rel = fetch16(s);
  s->pc = static_cast<uint16_t>(s->pc + rel);
}

// Jumps, calls and returns.
OPDEF(0x4C) { s->pc = fetch16(s); }
OPDEF(0x5C) {
  uint32_t t = fetch24(s);
  s->pc = static_cast<uint16_t>(t);
  s->pb = static_cast<uint8_t>(t >> 16);
}
OPDEF(0x6C) {
  uint16_t p = fetch16(s);
  s->pc = rdw(s, p, static_cast<uint16_t>(p + 1));
}
OPDEF(0x7C) {
  uint16_t p = static_cast<uint16_t>(fetch16(s) + s->x);
  uint32_t bank = static_cast<uint32_t>(s->pb) << 16;
  s->pc = rdw(s, bank | p, bank | static_cast<uint16_t>(p + 1));
}
OPDEF(0xDC) {
  uint16_t p = fetch16(s);
  uint16_t w = rdw(s, p, static_cast<uint16_t>(p + 1));
  s->pb = rd8(s, static_cast<uint16_t>(p + 2));
  s->pc = w;
}
OPDEF(0x20) {
  uint16_t t = fetch16(s);
  push16(s, static_cast<uint16_t>(s->pc - 1));
  s->pc = t;
}
OPDEF(0x22) {
  uint32_t t = fetch24(s);
  push8(s, s->pb);
  push16(s, static_cast<uint16_t>(s->pc - 1));
  s->pc = static_cast<uint16_t>(t);
  s->pb = static_cast<uint8_t>(t >> 16);
}
OPDEF(0xFC) {
  uint16_t p = static_cast<uint16_t>(fetch16(s) + s->x);
  push16(s, static_cast<uint16_t>(s->pc - 1));
  uint32_t bank = static_cast<uint32_t>(s->pb) << 16;
  s->pc = rdw(s, bank | p, bank | static_cast<uint16_t>(p + 1));
}
OPDEF(0x60) { s->pc = static_cast<uint16_t>(pull16(s) + 1); }
OPDEF(0x6B) {
  s->pc = static_cast<uint16_t>(pull16(s) + 1);
  s->pb = pull8(s);
}
OPDEF(0x40) {
  load_p(s, pull8(s));
  s->pc = pull16(s);
  s->pb = pull8(s);
  s->cycles++;
}

// Software interrupts.
OPDEF(0x00) {
  if (s->brk_report) report_brk(s, static_cast<uint16_t>(s->pc - 1));
  s->pc++;
  if (!s->e) push8(s, s->pb);
  push16(s, s->pc);
  push8(s, static_cast<uint8_t>(interp816_get_p(s) | (s->e ? 0x10 : 0)));
  s->i = 1;
  s->d = 0;
  s->pb = 0;
  s->pc = vector(s, s->e ? 0xFFFE : 0xFFE6);
}
OPDEF(0x02) {
  s->pc++;
  push8(s, s->pb);
  push16(s, s->pc);
  push8(s, interp816_get_p(s));
  s->cycles++;
  s->i = 1;
  s->d = 0;
  s->pb = 0;
  s->pc = vector(s, 0xFFE4);
}

// Stack.
OPDEF(0x08) { push8(s, interp816_get_p(s)); }
OPDEF(0x28) { load_p(s, pull8(s)); }
OPDEF(0x48) {
  if constexpr (M8) {
    push8(s, static_cast<uint8_t>(s->a));
  } else {
    push16(s, s->a);
    s->cycles++;
  }
}
OPDEF(0x68) {
  if constexpr (M8) {
    set_a<false>(s, pull8(s));
    nz8(s, s->a);
  } else {
    s->a = pull16(s);
    nz16(s, s->a);
    s->cycles++;
  }
}
OPDEF(0xDA) { push_index<0xDA, M8, X8>(s); }
OPDEF(0x5A) { push_index<0x5A, M8, X8>(s); }
OPDEF(0xFA) { pull_index<0xFA, M8, X8>(s); }
OPDEF(0x7A) { pull_index<0x7A, M8, X8>(s); }
OPDEF(0x8B) { push8(s, s->db); }
OPDEF(0x4B) { push8(s, s->pb); }
OPDEF(0xAB) { s->db = pull8(s); nz8(s, s->db); }
OPDEF(0x0B) { push16(s, s->dp); }
OPDEF(0x2B) { s->dp = pull16(s); nz16(s, s->dp); }
OPDEF(0xF4) {
  uint16_t w = fetch16(s);
  // Kept in step with the translated program: the game pushes $C2AE on
  // its way into a path that expects Y = 0.
  if (w == 0xC2AE) s->y = 0;
  push16(s, w);
}
OPDEF(0xD4) {
  const Ad ad = am_dp(s);
  push16(s, rdw(s, ad.lo, ad.hi));
}
OPDEF(0x62) {
  uint16_t rel = fetch16(s);
  push16(s, static_cast<uint16_t>(s->pc + rel));
}

// Block moves.
OPDEF(0x54) { block_move<0x54, M8, X8>(s); }
OPDEF(0x44) { block_move<0x44, M8, X8>(s); }

// Flags.
OPDEF(0x18) { s->c = 0; }
OPDEF(0x38) { s->c = 1; }
OPDEF(0x58) { s->i = 0; }
OPDEF(0x78) { s->i = 1; }
OPDEF(0xB8) { s->v = 0; }
OPDEF(0xD8) { s->d = 0; }
OPDEF(0xF8) { s->d = 1; }
OPDEF(0xC2) { load_p(s, static_cast<uint8_t>(interp816_get_p(s) & ~fetch8(s))); }
OPDEF(0xE2) { load_p(s, static_cast<uint8_t>(interp816_get_p(s) | fetch8(s))); }
OPDEF(0xFB) {
  uint8_t t = s->c;
  s->c = s->e;
  s->e = t;
  load_p(s, interp816_get_p(s));
}

// Transfers.
OPDEF(0xAA) { s->x = idx_fit<X8>(s->a); nz_x<X8>(s, s->x); }
OPDEF(0xA8) { s->y = idx_fit<X8>(s->a); nz_x<X8>(s, s->y); }
OPDEF(0xBA) { s->x = idx_fit<X8>(s->sp); nz_x<X8>(s, s->x); }
OPDEF(0x9B) { s->y = idx_fit<X8>(s->x); nz_x<X8>(s, s->y); }
OPDEF(0xBB) { s->x = idx_fit<X8>(s->y); nz_x<X8>(s, s->x); }
OPDEF(0x8A) { index_to_a<0x8A, M8, X8>(s); }
OPDEF(0x98) { index_to_a<0x98, M8, X8>(s); }
// The full 16-bit value goes into S, in emulation mode too.
OPDEF(0x1B) { s->sp = s->a; }
OPDEF(0x9A) { s->sp = s->x; }
OPDEF(0x3B) { s->a = s->sp; nz16(s, s->a); }
OPDEF(0x5B) { s->dp = s->a; nz16(s, s->dp); }
OPDEF(0x7B) { s->a = s->dp; nz16(s, s->a); }
OPDEF(0xEB) {
  s->a = static_cast<uint16_t>(s->a >> 8 | s->a << 8);
  nz8(s, s->a);
}

// Odds and ends.
OPDEF(0xEA) {}
OPDEF(0x42) { fetch8(s); }  // WDM: operand byte read and ignored
OPDEF(0xCB) { s->waiting = 1; }
OPDEF(0xDB) { s->stopped = 1; }


#undef WIDTH_READ
#undef WIDTH_STORE
#undef A_READ
#undef X_READ
#undef A_STORE
#undef X_STORE
#undef A_RMW
#undef A_GROUP
#undef SHIFT_GROUP
#undef OPDEF

// ---------------------------------------------------------------------------
// Dispatch: one handler per opcode and width mode (index M8 | X8 << 1).

using Handler = void (*)(S*);
using HandlerRow = std::array<Handler, 256>;

template <class B, int Code, int Mode>
__attribute__((noinline)) void handler(S* s) {
  Op<Code>::template run<B, (Mode & 1) != 0, (Mode & 2) != 0>(Cpu<B>{s});
}

template <class B, int Mode, size_t... Code>
constexpr HandlerRow handler_row(std::index_sequence<Code...>) {
  return {&handler<B, static_cast<int>(Code), Mode>...};
}

// The 256 handlers of one width mode over bus B. An owner may make each row
// in its own source file (the rows take long to compile).
template <class B, int Mode>
constexpr HandlerRow handler_row() {
  return handler_row<B, Mode>(std::make_index_sequence<256>{});
}

template <class B>
inline constexpr HandlerRow kHandlers[4] = {handler_row<B, 0>(), handler_row<B, 1>(), handler_row<B, 2>(),
                                            handler_row<B, 3>()};

I816_INLINE int width_mode(const S* s) { return (s->mf != 0) | (s->xf != 0) << 1; }

// Fetches the opcode at PB:PC and returns it with PC past it and
// `s->cycles` at its base count.
// `fetch(s, at)` makes the opcode's read.
template <class B, class Fetch>
I816_INLINE uint8_t begin_insn(S* s, uint32_t at, Fetch fetch) {
  g_interp816_cur_pc = at;
  const uint8_t op = fetch(s, at);
  s->pc++;
  s->cycles = kBaseCycles[op];
  return op;
}
template <class B>
I816_INLINE uint8_t begin_insn(S* s, uint32_t at) {
  return begin_insn<B>(s, at, [](S* r, uint32_t a) { return rd8(Cpu<B>{r}, a); });
}

// The step and instruction totals of a run of common steps, kept by an owner
// that runs many steps in a row and added to the process-wide ones at once
// (add_tally): nothing but the slow step and the accessors reads those
// totals, and the slow step gets them brought up to date first. The counts
// per page are still made on every step.
struct StepTally {
  uint64_t insns;
  uint64_t cycles;
};
I816_INLINE void add_tally(StepTally& t) {
  s_steps += t.insns;
  s_insns += t.insns;
  s_cycles_total += t.cycles;
  t.insns = 0;
  t.cycles = 0;
}

I816_INLINE int count_insn(const S* s, uint32_t at) {
  const uint8_t c = s->cycles;
  s_insns++;
  s_cycles_total += c;
  PageCount& pg = s_page[at >> 8];
  pg.cycles += c;
  pg.insns++;
  return c;
}

// `interp816_runOpcode` over bus policy B, with run(s, op) executing the
// fetched opcode: the same step, the same statistics. Unusual steps (pending
// interrupts, WAI, STP, developer switches) take the record's callbacks, so an
// owner's callbacks must do what its policy does.
// `fetch(s, at)` makes the opcode's read on the common step (the policy's
// read8, or what the owner knows to be the same).
template <class B, class Fetch, class Run>
I816_INLINE int step_with(S* s, Fetch fetch, Run run) {
  const uint64_t step = ++s_steps;
  uint32_t pending;
  std::memcpy(&pending, &s->irq_wanted, sizeof pending);  // irq, nmi, waiting, stopped
  if (I816_UNLIKELY((s_switches != 1) | (pending != 0))) return slow_step(s, step);
  const uint32_t at = pc24(s);
  run(s, begin_insn<B>(s, at, fetch));
  return count_insn(s, at);
}
template <class B, class Run>
I816_INLINE int step_with(S* s, Run run) {
  return step_with<B>(s, [](S* r, uint32_t a) { return rd8(Cpu<B>{r}, a); }, run);
}

template <class B>
I816_INLINE void dispatch(S* s, uint8_t op) {
  kHandlers<B>[width_mode(s)][op](s);
}

}  // namespace interp816_detail

// One step over bus policy B with the handler table made here.
template <class B>
I816_INLINE int interp816_step(Interp816* s) {
  using namespace interp816_detail;
  return step_with<B>(s, [](S* r, uint8_t op) { dispatch<B>(r, op); });
}

// One step over bus policy B with the rows of each width mode made by the
// owner (rows[width mode], mode = 8-bit A | 8-bit index << 1).
template <class B>
I816_INLINE int interp816_step(Interp816* s, const interp816_detail::HandlerRow* const* rows) {
  using namespace interp816_detail;
  return step_with<B>(s, [rows](S* r, uint8_t op) { (*rows[width_mode(r)])[op](r); });
}

// Whether the record's next steps are common ones (no developer switch on,
// no interrupt pending, neither WAI nor STP in effect) and stay so for as
// long as the owner runs instructions other than WAI and STP.
inline bool interp816_common_steps(const Interp816* s) {
  using namespace interp816_detail;
  uint32_t pending;
  std::memcpy(&pending, &s->irq_wanted, sizeof pending);  // irq, nmi, waiting, stopped
  return s_switches == 1 && pending == 0;
}

// One common step (interp816_common_steps, checked by the caller) over bus
// policy B with the row of the record's current width mode already chosen by
// the caller (rows[width mode] above), and the opcode's read made by
// `fetch(s, at)`, which must have the effects of B::read8: for an owner that
// runs many steps, follows the width changes itself and has already looked
// the opcode up. Returns the instruction's cycles (at least 2).
// The step and instruction totals go to `tally` (see StepTally), which the
// caller adds with add_tally. `at` is the record's PC (PB << 16 | PC), which
// such an owner has already worked out for its look at the opcode.
template <class B, class Fetch>
I816_INLINE int interp816_common_step_row(Interp816* s, uint32_t at, const interp816_detail::HandlerRow& row,
                                          Fetch fetch, interp816_detail::StepTally& tally) {
  using namespace interp816_detail;
  row[begin_insn<B>(s, at, fetch)](s);
  const uint8_t c = s->cycles;
  tally.insns++;
  tally.cycles += c;
  PageCount& pg = s_page[at >> 8];
  pg.cycles += c;
  pg.insns++;
  return c;
}
