// Generated routines of bank $83: the direction target lookup and turn step.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

inline void lda_abs(CpuState* c, uint16_t a) { gen::lda16(c, gen::abs16(c, a)); }
inline void ldy_abs(CpuState* c, uint16_t a) { gen::ldy16(c, gen::abs16(c, a)); }
inline void sta_abs(CpuState* c, uint16_t a) { gen::sto16(c, a, c->A); }
inline void lda_dp(CpuState* c, uint8_t off) { gen::lda16(c, gen::dp_read16(c, off)); }
inline void sta_dp(CpuState* c, uint8_t off) { gen::dp_write16(c, off, c->A); }
// SEC, ROR A: an arithmetic shift right when A is negative.
inline void sec_ror(CpuState* c) {
  gen::sec(c);
  gen::ror_a16(c);
}
// EOR #$FFFF, INC A: A negated, carry untouched.
inline void negate_a(CpuState* c) {
  gen::eor16(c, 0xFFFF);
  gen::inc_a(c);
}
inline void lsr4(CpuState* c) {
  for (int i = 0; i < 4; ++i) gen::lsr_a16(c);
}

}  // namespace

RecompSkip Race_83EF10_M0X0(CpuState* c) {
  static const char* const kName = "Race_83EF10_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xEF10, &f, &out)) return out;

  // $EF10: REP #$30, the three scratch words cleared, LDA $0F21, BEQ $EF23.
  GEN_BLOCK(0xEF10, 22);
  gen::rep_p(c, 0x30);
  gen::dp_write16(c, 0x00, 0);
  gen::dp_write16(c, 0x02, 0);
  gen::dp_write16(c, 0x04, 0);
  lda_abs(c, 0x0F21);
  if (!gen::taken(c, c->z_flag)) {
    // $EF1D: the target kept: LDA $0F99, JMP $EFC4.
    GEN_BLOCK(0xEF1D, 8);
    lda_abs(c, 0x0F99);
    goto target;
  }

  // Fixed term. $EF23: LDA $0F27, AND #$0080, BEQ $EF35.
  GEN_BLOCK(0xEF23, 10);
  lda_abs(c, 0x0F27);
  gen::and16(c, 0x0080);
  if (!gen::taken(c, c->z_flag)) {
    // $EF2B: second table half, term 0.
    GEN_BLOCK(0xEF2B, 13);
    gen::lda16(c, 0x0040);
    sta_dp(c, 0x04);
    gen::lda16(c, 0x0000);
    goto sum;
  }
  GEN_BLOCK(0xEF35, 7);
  lda_abs(c, 0x0F0B);
  if (gen::taken(c, c->z_flag)) goto scaled;
  GEN_BLOCK(0xEF3A, 7);
  lda_abs(c, 0x0F43);
  if (gen::taken(c, c->z_flag)) goto scaled;
  // $EF3F: the base [$0F0D] into dp $02; the sign of the term from $0F47.
  GEN_BLOCK(0xEF3F, 16);
  lda_abs(c, 0x0F0D);
  sta_dp(c, 0x02);
  lda_abs(c, 0x0F47);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEF49, 6);
    gen::lda16(c, 0x0017);
  } else {
    GEN_BLOCK(0xEF4E, 6);
    gen::lda16(c, 0xFFE9);
  }
  goto sum;

scaled:
  // Scaled term. $EF53: LDA $0E71, BNE $EF5D; $EF58: LDA $0F55, BRA $EF71.
  GEN_BLOCK(0xEF53, 7);
  lda_abs(c, 0x0E71);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xEF58, 8);
    lda_abs(c, 0x0F55);
    goto by32;
  }
  GEN_BLOCK(0xEF5D, 7);
  lda_abs(c, 0x0F23);
  if (!gen::taken(c, c->z_flag)) {
    // $EF62: [$0F9F] halved.
    GEN_BLOCK(0xEF62, 7);
    lda_abs(c, 0x0F9F);
    if (gen::taken(c, !c->n_flag)) goto last_lsr;
    GEN_BLOCK(0xEF67, 3);
    goto last_asr;
  }
  GEN_BLOCK(0xEF69, 7);
  lda_abs(c, 0x0F35);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xEF6E, 5);
    lda_abs(c, 0x0F9F);
  }

by32:
  // $EF71: BMI $EF7A; a fifth shift follows either way.
  GEN_BLOCK(0xEF71, 2);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xEF73, 8);
    lsr4(c);
  last_lsr:
    GEN_BLOCK(0xEF77, 5);
    gen::lsr_a16(c);
    goto sum;
  }
  GEN_BLOCK(0xEF7A, 16);
  for (int i = 0; i < 4; ++i) sec_ror(c);
last_asr:
  GEN_BLOCK(0xEF82, 4);
  sec_ror(c);

sum:
  // $EF84: the term into dp $00; the base from $0F1B or dp $02.
  GEN_BLOCK(0xEF84, 11);
  sta_dp(c, 0x00);
  lda_abs(c, 0x0F19);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEF8B, 8);
    lda_abs(c, 0x0F1B);
  } else {
    GEN_BLOCK(0xEF90, 4);
    lda_dp(c, 0x02);
  }
  // $EF92: base + term, clamped to -31..31 on bit 15 of the wrapped sum.
  GEN_BLOCK(0xEF92, 8);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x00));
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xEF97, 5);
    gen::cmp_a16(c, 0x0020);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xEF9C, 6);
      gen::lda16(c, 0x001F);
    }
  } else {
    GEN_BLOCK(0xEFA1, 5);
    gen::cmp_a16(c, 0xFFE1);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEFA6, 3);
      gen::lda16(c, 0xFFE1);
    }
  }
  // $EFA9: the clamped sum into dp $02; a negative one becomes 32 - v.
  GEN_BLOCK(0xEFA9, 10);
  sta_dp(c, 0x02);
  lda_dp(c, 0x02);
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xEFAF, 10);
    negate_a(c);
    gen::clc(c);
    gen::adc16(c, 0x0020);
  }
  // $EFB7: index + table half; the table's byte is the target.
  GEN_BLOCK(0xEFB7, 22);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x04));
  gen::tay(c);
  gen::lda16(c, gen::idx_read16(c, 0x8008, c->Y));
  gen::and16(c, 0x00FF);
  sta_abs(c, 0x0F99);

target:
  // $EFC4: T into dp $00; A = [$0F49] (+ [$0F4D]).
  GEN_BLOCK(0xEFC4, 16);
  sta_dp(c, 0x00);
  lda_abs(c, 0x0F49);
  ldy_abs(c, 0x0F4D);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEFCE, 7);
    gen::clc(c);
    gen::adc16(c, gen::abs16(c, 0x0F4D));
  }
  GEN_BLOCK(0xEFD2, 7);
  ldy_abs(c, 0x0F4B);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEFD7, 10);
    gen::clc(c);
    gen::adc16(c, gen::abs16(c, 0x0F4B));
    goto store;
  }
  // $EFDE: the turn runs only while [$0F29] - 9 is negative.
  GEN_BLOCK(0xEFDE, 10);
  ldy_abs(c, 0x0F29);
  gen::cpy16(c, 0x0009);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xEFE6, 3);
    goto store;
  }
  GEN_BLOCK(0xEFE9, 11);
  lda_dp(c, 0x00);
  gen::cmp_a16(c, gen::abs16(c, 0x0F49));
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xEFF0, 3);
    goto output;
  }
  {
    // The sense of the turn along the shorter arc.
    bool increase;
    GEN_BLOCK(0xEFF3, 5);
    gen::cmp_a16(c, 0x0020);
    if (gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xF008, 16);
      lda_abs(c, 0x0F49);
      gen::sec(c);
      gen::sbc16(c, gen::dp_read16(c, 0x00));
      gen::cmp_a16(c, 0x0001);
      increase = true;
      if (!gen::taken(c, c->n_flag)) {
        GEN_BLOCK(0xF013, 5);
        gen::cmp_a16(c, 0x0021);
        if (!gen::taken(c, !c->n_flag)) {
          GEN_BLOCK(0xF018, 3);
          increase = false;
        }
      }
    } else {
      GEN_BLOCK(0xEFF8, 12);
      gen::sec(c);
      gen::sbc16(c, gen::abs16(c, 0x0F49));
      gen::cmp_a16(c, 0x0001);
      increase = false;
      if (!gen::taken(c, c->n_flag)) {
        GEN_BLOCK(0xF001, 5);
        gen::cmp_a16(c, 0x0021);
        if (!gen::taken(c, !c->n_flag)) {
          GEN_BLOCK(0xF006, 3);
          increase = true;
        }
      }
    }
    // One step, or up to three while [$0F69] - $10 is not negative, never
    // past T.
    if (increase) {
      GEN_BLOCK(0xF01A, 17);
      ldy_abs(c, 0x0F69);
      lda_abs(c, 0x0F49);
      gen::inc_a(c);
      gen::cpy16(c, 0x0010);
      if (gen::taken(c, c->n_flag)) goto store;
      GEN_BLOCK(0xF026, 9);
      gen::and16(c, 0x003F);
      gen::cmp_a16(c, gen::dp_read16(c, 0x00));
      if (gen::taken(c, c->z_flag)) goto store;
      GEN_BLOCK(0xF02D, 11);
      gen::inc_a(c);
      gen::and16(c, 0x003F);
      gen::cmp_a16(c, gen::dp_read16(c, 0x00));
      if (gen::taken(c, c->z_flag)) goto store;
      GEN_BLOCK(0xF035, 5);
      gen::inc_a(c);
    } else {
      GEN_BLOCK(0xF038, 17);
      ldy_abs(c, 0x0F69);
      lda_abs(c, 0x0F49);
      gen::dec_a(c);
      gen::cpy16(c, 0x0010);
      if (gen::taken(c, c->n_flag)) goto store;
      GEN_BLOCK(0xF044, 9);
      gen::and16(c, 0x003F);
      gen::cmp_a16(c, gen::dp_read16(c, 0x00));
      if (gen::taken(c, c->z_flag)) goto store;
      GEN_BLOCK(0xF04B, 11);
      gen::dec_a(c);
      gen::and16(c, 0x003F);
      gen::cmp_a16(c, gen::dp_read16(c, 0x00));
      if (gen::taken(c, c->z_flag)) goto store;
      GEN_BLOCK(0xF053, 2);
      gen::dec_a(c);
    }
  }

store:
  GEN_BLOCK(0xF054, 8);
  gen::and16(c, 0x003F);
  sta_abs(c, 0x0F49);

output:
  // $F05A: [$0F2D] / 16 toward zero.
  GEN_BLOCK(0xF05A, 7);
  lda_abs(c, 0x0F2D);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xF05F, 11);
    lsr4(c);
  } else {
    GEN_BLOCK(0xF065, 18);
    negate_a(c);
    lsr4(c);
    negate_a(c);
  }
  // $F071: + direction into $0F77; half of [$0FA3] by its sign.
  GEN_BLOCK(0xF071, 19);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, 0x0F49));
  sta_abs(c, 0x0F77);
  lda_abs(c, 0x0FA3);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xF07D, 5);
    gen::lsr_a16(c);
  } else {
    GEN_BLOCK(0xF080, 4);
    sec_ror(c);
  }
  // $F082: the output direction masked; the decay gate on bit 0 of $04C3.
  GEN_BLOCK(0xF082, 25);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, 0x0F77));
  gen::and16(c, 0x003F);
  sta_abs(c, 0x0F77);
  lda_abs(c, 0x04C3);
  gen::bit_imm16(c, 0x0001);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xF094, 7);
    lda_abs(c, 0x0FA3);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0xF099, 2);
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0xF09B, 5);
        gen::inc_a(c);
      } else {
        GEN_BLOCK(0xF09E, 2);
        gen::dec_a(c);
      }
      GEN_BLOCK(0xF09F, 5);
      sta_abs(c, 0x0FA3);
    }
  }
  // $F0A2: the mirror when $0F47 is set.
  GEN_BLOCK(0xF0A2, 7);
  lda_abs(c, 0x0F77);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xF0A7, 7);
    lda_abs(c, 0x0F47);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0xF0AC, 15);
      gen::lda16(c, 0x0040);
      gen::sec(c);
      gen::sbc16(c, gen::abs16(c, 0x0F77));
      sta_abs(c, 0x0F77);
    }
  }

  GEN_BLOCK(0xF0B6, 6);
  return gen::ret(c, 2, f, 0x83F0B6);
}

void Race_83EF10(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_83EF10_M0X0(c) : interp_tier_dispatch(c, 0x83EF10);
  gen::alias_result(r, "Race_83EF10");
}
