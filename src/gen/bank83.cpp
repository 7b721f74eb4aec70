// Generated routines of bank $83: the motion phase and frame selector update
// and the direction target lookup and turn step.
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

RecompSkip Race_83ED33_M0X0(CpuState* c) {
  static const char* const kName = "Race_83ED33_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xED33, &f, &out)) return out;

  // $ED33: JSR $EF10.
  GEN_BLOCK(0xED33, 6);
  if (RecompSkip r = gen::jsr_to<Race_83EF10_M0X0, nullptr, nullptr, nullptr>(c, 0xED33, 0xEF10)) return gen::unwind(r);

  // $ED36: REP #$20, SEP #$10; the magnitude history; the path choice.
  GEN_BLOCK(0xED36, 46);
  gen::rep_p(c, 0x20);
  gen::sep_p(c, 0x10);
  lda_abs(c, 0x0F65);
  sta_abs(c, 0x0F67);
  lda_abs(c, 0x0F63);
  sta_abs(c, 0x0F65);
  lda_abs(c, 0x0F69);
  sta_abs(c, 0x0F63);
  lda_abs(c, 0x0F89);
  gen::cmp_a16(c, 0x0001);
  bool held = gen::taken(c, !c->n_flag);
  if (!held) {
    GEN_BLOCK(0xED54, 7);
    lda_abs(c, 0x0F21);
    held = gen::taken(c, !c->z_flag);
    if (!held) {
      GEN_BLOCK(0xED59, 3);  // JMP $EDB1
    }
  }

  if (held) {
    // $ED5C: LDA $0F8F (overwritten below), SEP #$10, JMP $ED8B.
    GEN_BLOCK(0xED5C, 11);
    lda_abs(c, 0x0F8F);
    gen::sep_p(c, 0x10);
    // $ED8B: the step kept, or one toward zero on a decay call.
    GEN_BLOCK(0xED8B, 13);
    lda_abs(c, 0x04C3);
    gen::and16(c, 0x0003);
    gen::cmp_a16(c, 0x0003);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0xED96, 8);
      lda_abs(c, 0x0F8F);
    } else {
      GEN_BLOCK(0xED9B, 10);
      lda_abs(c, 0x0F8F);
      gen::cmp_a16(c, 0x0000);
      if (!gen::taken(c, c->z_flag)) {
        GEN_BLOCK(0xEDA3, 2);
        if (!gen::taken(c, c->n_flag)) {
          GEN_BLOCK(0xEDA5, 5);
          gen::dec_a(c);
        } else {
          GEN_BLOCK(0xEDA8, 2);
          gen::inc_a(c);
        }
      }
    }
    // $EDA9: the step into $0F8F and dp $00; JMP $EE3F.
    GEN_BLOCK(0xEDA9, 12);
    sta_abs(c, 0x0F8F);
    sta_dp(c, 0x00);
  } else {
    // $EDB1: $0F8F cleared; PHB, DB = $17 (the caller's stays on the
    // stack); dx into X, dy into dp $00.
    GEN_BLOCK(0xEDB1, 53);
    gen::sto16(c, 0x0F8F, 0x0000);
    gen::sep_p(c, 0x20);
    gen::push8(c, c->DB);
    gen::lda8(c, 0x17);
    gen::push8(c, uint8_t(c->A));
    gen::plb(c, gen::pull8(c));
    gen::rep_p(c, 0x30);
    lda_abs(c, 0x0F91);
    gen::sec(c);
    gen::sbc16(c, gen::dp_read16(c, 0xA5));
    gen::tax(c);
    lda_abs(c, 0x0F93);
    gen::sec(c);
    gen::sbc16(c, gen::dp_read16(c, 0xA7));
    sta_dp(c, 0x00);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEDCE, 5);
      negate_a(c);
    }
    // $EDD2: |dy| below 3 passes as 0.
    GEN_BLOCK(0xEDD2, 5);
    gen::cmp_a16(c, 0x0003);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEDD7, 6);
      gen::lda16(c, 0x0000);
    } else {
      GEN_BLOCK(0xEDDC, 4);
      lda_dp(c, 0x00);
    }
    // $EDDE: four NOPs, JSL $81:B773 (the distance, with DB = $17).
    GEN_BLOCK(0xEDDE, 16);
    if (RecompSkip r = gen::jsl_to<bank_81_B773_M0X0, nullptr, nullptr, nullptr>(c, 0x83EDE2, 0x81B773))
      return gen::unwind(r);
    // $EDE6: the magnitude in Y, signed like dx.
    GEN_BLOCK(0xEDE6, 18);
    gen::rep_p(c, 0x30);
    gen::tay(c);
    lda_abs(c, 0x0F91);
    gen::sec(c);
    gen::sbc16(c, gen::dp_read16(c, 0xA5));
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEDF1, 9);
      gen::tya(c);
      negate_a(c);
      gen::tay(c);
    }
    // $EDF7: $0F69 = magnitude; s = magnitude + remainder into $0F95.
    GEN_BLOCK(0xEDF7, 21);
    gen::tya(c);
    sta_abs(c, 0x0F69);
    gen::clc(c);
    gen::adc16(c, gen::abs16(c, 0x0F95));
    sta_abs(c, 0x0F95);
    if (!gen::taken(c, !c->z_flag)) {
      GEN_BLOCK(0xEE04, 3);  // BRA $EE23
    } else {
      GEN_BLOCK(0xEE06, 5);
      gen::cmp_a16(c, 0x0000);
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0xEE0B, 5);
        negate_a(c);
      }
      // $EE0F: X = |s|, A = 3, JSL $80:96FD.
      GEN_BLOCK(0xEE0F, 13);
      gen::tax(c);
      gen::lda16(c, 0x0003);
      if (RecompSkip r = gen::jsl_to<bank_80_96FD_M0X0, nullptr, nullptr, nullptr>(c, 0x83EE13, 0x8096FD))
        return gen::unwind(r);
      // $EE17: the quotient in Y, signed like s.
      GEN_BLOCK(0xEE17, 9);
      gen::tay(c);
      lda_abs(c, 0x0F95);
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0xEE1D, 9);
        gen::tya(c);
        negate_a(c);
        gen::tay(c);
      }
    }
    // $EE23: the step into dp $00 and $0F8F; the remainder signed like dx.
    GEN_BLOCK(0xEE23, 24);
    gen::tya(c);
    sta_dp(c, 0x00);
    sta_abs(c, 0x0F8F);
    lda_abs(c, 0x0F91);
    gen::sec(c);
    gen::sbc16(c, gen::dp_read16(c, 0xA5));
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEE31, 9);
      gen::txa(c);
      negate_a(c);
      gen::tax(c);
    }
    // $EE37: STX $0F95, SEP #$30, PLB, REP #$20.
    GEN_BLOCK(0xEE37, 15);
    gen::sto16(c, 0x0F95, c->X);
    gen::sep_p(c, 0x30);
    gen::plb(c, gen::pull8(c));
    gen::rep_p(c, 0x20);
  }

  // $EE3F: negation by $0F47, override by $0F33.
  GEN_BLOCK(0xEE3F, 7);
  lda_abs(c, 0x0F47);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEE44, 13);
    lda_dp(c, 0x00);
    negate_a(c);
    sta_dp(c, 0x00);
  }
  GEN_BLOCK(0xEE4C, 7);
  lda_abs(c, 0x0F33);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEE51, 4);
    sta_dp(c, 0x00);
  }
  // $EE53: phase + step, brought into 0-23 by 24 per pass.
  GEN_BLOCK(0xEE53, 11);
  lda_abs(c, 0x0F83);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x00));
  for (;;) {
    GEN_BLOCK(0xEE59, 5);
    gen::cmp_a16(c, 0x0000);
    if (gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xEE69, 8);
      gen::clc(c);
      gen::adc16(c, 0x0018);
      continue;
    }
    GEN_BLOCK(0xEE5E, 5);
    gen::cmp_a16(c, 0x0018);
    if (gen::taken(c, c->n_flag)) break;
    GEN_BLOCK(0xEE63, 8);
    gen::sec(c);
    gen::sbc16(c, 0x0018);
  }

  // $EE6F: STA $0F83; the byte $0F0B gates the fast-step level.
  GEN_BLOCK(0xEE6F, 17);
  sta_abs(c, 0x0F83);
  gen::sep_p(c, 0x20);
  gen::lda8(c, gen::abs8(c, 0x0F0B));
  gen::rep_p(c, 0x20);
  bool fast = false;
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEE7B, 7);
    lda_abs(c, 0x0F8F);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xEE80, 5);
      negate_a(c);
    }
    GEN_BLOCK(0xEE84, 5);
    gen::cmp_a16(c, 0x0005);
    if (gen::taken(c, !c->n_flag)) {
      // Large step: the level up to 2.
      GEN_BLOCK(0xEE99, 8);
      gen::ldy8(c, gen::abs8(c, 0x0F43));
      gen::cpy8(c, 0x02);
      if (!gen::taken(c, c->z_flag)) {
        GEN_BLOCK(0xEEA0, 6);
        gen::iny(c);
        gen::sto8(c, 0x0F43, uint8_t(c->Y));
      }
      fast = true;
    } else {
      GEN_BLOCK(0xEE89, 5);
      gen::cmp_a16(c, 0x0003);
      if (gen::taken(c, !c->n_flag)) {
        fast = true;
      } else {
        // Small step: the level down by one, the plain group this call.
        GEN_BLOCK(0xEE8E, 6);
        gen::ldy8(c, gen::abs8(c, 0x0F43));
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xEE93, 9);
          gen::dey(c);
          gen::sto8(c, 0x0F43, uint8_t(c->Y));
        }
      }
    }
  }
  bool grouped = false;
  if (fast) {
    GEN_BLOCK(0xEEA4, 6);
    gen::ldy8(c, gen::abs8(c, 0x0F43));
    if (!gen::taken(c, c->z_flag)) {
      // $EEA9: the fast-step cycle, 3 taken off at most once.
      GEN_BLOCK(0xEEA9, 27);
      lda_abs(c, 0x0F83);
      gen::and16(c, 0x0001);
      gen::clc(c);
      gen::adc16(c, gen::abs16(c, 0x0300));
      gen::clc(c);
      gen::adc16(c, gen::abs16(c, 0x0FD9));
      gen::cmp_a16(c, 0x0003);
      if (!gen::taken(c, c->n_flag)) {
        GEN_BLOCK(0xEEBC, 5);
        gen::sec(c);
        gen::sbc16(c, 0x0003);
      }
      GEN_BLOCK(0xEEC0, 21);
      sta_abs(c, 0x0FD9);
      for (int i = 0; i < 6; ++i) gen::asl_a16(c);
      gen::cpy8(c, 0x01);
      if (!gen::taken(c, c->z_flag)) {
        GEN_BLOCK(0xEECD, 8);
        gen::clc(c);
        gen::adc16(c, 0x0820);
      } else {
        GEN_BLOCK(0xEED3, 8);
        gen::clc(c);
        gen::adc16(c, 0x08E0);
      }
      grouped = true;
    }
  }
  if (!grouped) {
    // $EED9: the plain group, 64 times the phase.
    GEN_BLOCK(0xEED9, 22);
    lda_abs(c, 0x0F83);
    for (int i = 0; i < 6; ++i) gen::asl_a16(c);
    gen::clc(c);
    gen::adc16(c, 0x0000);
  }

  // $EEE6: + direction; REP #$10; Y = selector; |$0F69|.
  GEN_BLOCK(0xEEE6, 22);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, 0x0F77));
  gen::rep_p(c, 0x10);
  gen::tay(c);
  lda_abs(c, 0x0F69);
  gen::cmp_a16(c, 0x0000);
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xEEF5, 5);
    negate_a(c);
  }
  // $EEF9: the position remembered; the override $0F4F.
  GEN_BLOCK(0xEEF9, 30);
  sta_abs(c, 0x0F69);
  lda_dp(c, 0xA5);
  sta_abs(c, 0x0F91);
  lda_dp(c, 0xA7);
  sta_abs(c, 0x0F93);
  lda_abs(c, 0x0F4F);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xEF0B, 2);
    gen::tay(c);
  }
  GEN_BLOCK(0xEF0C, 11);
  gen::sto16(c, 0x0F97, c->Y);
  return gen::ret(c, 2, f, 0x83EF0F);
}

void Race_83ED33(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_83ED33_M0X0(c) : interp_tier_dispatch(c, 0x83ED33);
  gen::alias_result(r, "Race_83ED33");
}
