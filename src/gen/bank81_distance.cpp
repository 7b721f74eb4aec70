// Generated routines of bank $81: the distance by table and square root and
// its long-call entry.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// EOR #$FFFF, INC A: A negated, n and z from the result, carry untouched.
inline void negate_a(CpuState* c) {
  gen::eor16(c, 0xFFFF);
  gen::inc_a(c);
}

}  // namespace

RecompSkip bank_81_B773_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_B773_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB773, &f, &out)) return out;

  // $B773: JSR $B77B.
  GEN_BLOCK(0xB773, 6);
  if (RecompSkip r = gen::jsr_to<Race_81B77B_M0X0, nullptr, nullptr, nullptr>(c, 0xB773, 0xB77B)) return gen::unwind(r);

  // $B776: RTL.
  GEN_BLOCK(0xB776, 6);
  return gen::ret(c, 3, f, 0x81B776);
}

void bank_81_B773(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_B773_M0X0(c) : interp_tier_dispatch(c, 0x81B773);
  gen::alias_result(r, "bank_81_B773");
}

RecompSkip Race_81B77B_M0X0(CpuState* c) {
  static const char* const kName = "Race_81B77B_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB77B, &f, &out)) return out;

  // $B77B: CMP #$0000, BPL $B784; $B780: negate.
  GEN_BLOCK(0xB77B, 5);
  gen::cmp_a16(c, 0x0000);
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xB780, 5);
    negate_a(c);
  }
  // $B784: Y = 2 * low byte of |A|; TXA, CMP #$0000, BPL $B793; $B78F: negate.
  GEN_BLOCK(0xB784, 14);
  gen::and16(c, 0x00FF);
  gen::asl_a16(c);
  gen::tay(c);
  gen::txa(c);
  gen::cmp_a16(c, 0x0000);
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xB78F, 5);
    negate_a(c);
  }
  // $B793: X = 2 * low byte of |X|; the two table words added into dp $12;
  // BRA $B7CD (the bytes it jumps over belong to other code).
  GEN_BLOCK(0xB793, 28);
  gen::and16(c, 0x00FF);
  gen::asl_a16(c);
  gen::tax(c);
  gen::clc(c);
  gen::lda16(c, gen::idx_read16(c, 0xDD74, c->Y));
  gen::adc16(c, gen::idx_read16(c, 0xDD74, c->X));
  gen::dp_write16(c, 0x12, c->A);

  // $B7CD: remainder = sum, root = 0, eight passes from Y = $4000.
  GEN_BLOCK(0xB7CD, 14);
  gen::dp_write16(c, 0x08, c->A);
  gen::dp_write16(c, 0x14, 0x0000);
  gen::ldx16(c, 0x0008);
  gen::ldy16(c, 0x4000);
  do {
    // $B7D7: trial = Y + root into dp $10, root >>= 1, CMP $08, BEQ $B7E5.
    GEN_BLOCK(0xB7D7, 25);
    gen::tya(c);
    gen::clc(c);
    gen::adc16(c, gen::dp_read16(c, 0x14));
    gen::dp_write16(c, 0x10, c->A);
    gen::dp_penalty(c);  // LSR dp: one read-modify-write
    cpu_write16(c, 0, gen::dp(c, 0x14), gen::lsr16(c, cpu_read16(c, 0, gen::dp(c, 0x14))));
    gen::cmp_a16(c, gen::dp_read16(c, 0x08));
    bool fits = gen::taken(c, c->z_flag);
    if (!fits) {
      // $B7E3: BCS $B7F2.
      GEN_BLOCK(0xB7E3, 2);
      fits = !gen::taken(c, c->c_flag);
    }
    if (fits) {
      // $B7E5: remainder -= trial, root += Y.
      GEN_BLOCK(0xB7E5, 26);
      gen::lda16(c, gen::dp_read16(c, 0x08));
      gen::sec(c);
      gen::sbc16(c, gen::dp_read16(c, 0x10));
      gen::dp_write16(c, 0x08, c->A);
      gen::tya(c);
      gen::clc(c);
      gen::adc16(c, gen::dp_read16(c, 0x14));
      gen::dp_write16(c, 0x14, c->A);
    }
    // $B7F2: Y >>= 2, DEX, BNE $B7D7.
    GEN_BLOCK(0xB7F2, 12);
    gen::tya(c);
    gen::lsr_a16(c);
    gen::lsr_a16(c);
    gen::tay(c);
    gen::dex(c);
  } while (gen::taken(c, !c->z_flag));

  // $B7F9: LDA $14, RTS.
  GEN_BLOCK(0xB7F9, 10);
  gen::lda16(c, gen::dp_read16(c, 0x14));
  return gen::ret(c, 2, f, 0x81B7FB);
}

void Race_81B77B(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_81B77B_M0X0(c) : interp_tier_dispatch(c, 0x81B77B);
  gen::alias_result(r, "Race_81B77B");
}
