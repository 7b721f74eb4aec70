// Generated routines of bank $81, continued: the action handlers of the race
// dispatcher that move the race state words (slots 1, 2, 3, 6 and 7) and the
// two step sequences (slots 5 and 13).
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// A word store of A (16-bit static width).
inline void sta(CpuState* c, uint16_t addr) { gen::sto16(c, addr, c->A); }
inline void lda_abs(CpuState* c, uint16_t addr) { gen::lda16(c, gen::abs16(c, addr)); }

}  // namespace

// ---- $81:8745, slot 1: push ------------------------------------------------

RecompSkip bank_81_8745_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_8745_M0X0", 0x8745, &f, &out)) return out;

  // $8745: REP #$20, STZ $0FA1, LDA $0F53, BNE $877E.
  GEN_BLOCK(0x8745, 15);
  gen::rep(c, 0x20);
  gen::sto16(c, 0x0FA1, 0);
  lda_abs(c, 0x0F53);
  if (!gen::taken(c, !c->z_flag)) {
    // $874F: $11E7 := $50, then the direction bit.
    GEN_BLOCK(0x874F, 18);
    gen::lda16(c, 0x0050);
    sta(c, 0x11E7);
    lda_abs(c, 0x0F09);
    gen::and16(c, 0x4000);
    if (!gen::taken(c, c->z_flag)) {
      // $875D: against the direction: $0F9F - $0DE7 - $80.
      GEN_BLOCK(0x875D, 20);
      lda_abs(c, 0x0F9F);
      gen::sec(c);
      gen::sbc16(c, gen::abs16(c, 0x0DE7));
      gen::sec(c);
      gen::sbc16(c, 0x0080);
    } else {
      // $876A: along: $0F9F + $0DE7 + $80.
      GEN_BLOCK(0x876A, 17);
      lda_abs(c, 0x0F9F);
      gen::clc(c);
      gen::adc16(c, gen::abs16(c, 0x0DE7));
      gen::clc(c);
      gen::adc16(c, 0x0080);
    }
    // $8775: STA $0F9F, 1 to $0F2F.
    GEN_BLOCK(0x8775, 13);
    sta(c, 0x0F9F);
    gen::lda16(c, 0x0001);
    sta(c, 0x0F2F);
  }
  // $877E: 1 to $0F37.
  GEN_BLOCK(0x877E, 8);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F37);

  GEN_BLOCK(0x8784, 6);
  return gen::ret(c, 2, f, 0x818784);
}

void bank_81_8745(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8745_M0X0(c) : interp_tier_dispatch(c, 0x818745);
  gen::alias_result(r, "bank_81_8745");
}

// ---- $81:8785, slot 2: trigger scan -----------------------------------------

RecompSkip bank_81_8785_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_8785_M0X0", 0x8785, &f, &out)) return out;

  // $8785: REP #$30, LDA $0FA9, BIT #$0001, BEQ $87E7.
  GEN_BLOCK(0x8785, 13);
  gen::rep(c, 0x30);
  lda_abs(c, 0x0FA9);
  gen::bit_imm16(c, 0x0001);
  if (!gen::taken(c, c->z_flag)) {
    // $878F: the code index of $0FA9 into dp $02, X := 0.
    GEN_BLOCK(0x878F, 37);
    gen::and16(c, 0x000E);
    gen::lsr_a16(c);
    gen::dp_write16(c, 0x02, c->A);
    lda_abs(c, 0x0FA9);
    gen::and16(c, 0x03F0);
    gen::lsr_a16(c);
    gen::lsr_a16(c);
    gen::clc(c);
    gen::adc16(c, gen::dp_read16(c, 0x02));
    gen::dp_write16(c, 0x02, c->A);
    gen::bit_imm16(c, 0x0000);
    gen::ldx16(c, 0x0000);

    for (;;) {
      // $87A8: the $FF entry ends the list.
      GEN_BLOCK(0x87A8, 14);
      gen::lda16(c, gen::read16_24(c, gen::long_x(c, 0x7E20A8)));
      gen::and16(c, 0x00FF);
      gen::cmp_a16(c, 0x00FF);
      if (gen::taken(c, c->z_flag)) break;
      // $87B4: reach - index not negative: this entry is reached.
      GEN_BLOCK(0x87B4, 23);
      gen::lda16(c, gen::read16_24(c, gen::long_x(c, 0x7E20A9)));
      gen::and16(c, 0x00FF);
      gen::clc(c);
      gen::adc16(c, gen::read16_24(c, gen::long_x(c, 0x7E20AB)));
      gen::cmp_a16(c, gen::dp_read16(c, 0x02));
      if (gen::taken(c, !c->n_flag)) {
        // $87CC: SEP #$20 through the bank's P pair; a fired entry ends it.
        GEN_BLOCK(0x87CC, 10);
        gen::sep_p(c, 0x20);
        gen::lda8(c, gen::read8_24(c, gen::long_x(c, 0x7E20AC)));
        if (gen::taken(c, !c->z_flag)) break;
        // $87D4: fire it.
        GEN_BLOCK(0x87D4, 25);
        gen::lda8(c, 0x01);
        gen::write8_24(c, gen::long_x(c, 0x7E20AC), uint8_t(c->A));
        gen::lda8(c, gen::abs8(c, 0x0FEF));
        gen::write8_24(c, gen::long_x(c, 0x7E20AD), uint8_t(c->A));
        gen::tax(c);
        gen::lda8(c, 0x01);
        gen::idx_write8(c, 0x0B88, c->Y, uint8_t(c->A));
        break;
      }
      // $87C4: X += 8, BRA $87A8.
      GEN_BLOCK(0x87C4, 12);
      gen::txa(c);
      gen::clc(c);
      gen::adc16(c, 0x0008);
      gen::tax(c);
    }
  }

  GEN_BLOCK(0x87E7, 6);
  return gen::ret(c, 2, f, 0x8187E7);
}

void bank_81_8785(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8785_M0X0(c) : interp_tier_dispatch(c, 0x818785);
  gen::alias_result(r, "bank_81_8785");
}

// ---- $81:8515, slot 3: damp or nudge ----------------------------------------

RecompSkip bank_81_8515_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_8515_M0X0", 0x8515, &f, &out)) return out;

  // $8515: REP #$30, LDA $0F0D, BPL $8520.
  GEN_BLOCK(0x8515, 10);
  gen::rep(c, 0x30);
  lda_abs(c, 0x0F0D);
  if (!gen::taken(c, !c->n_flag)) {
    // $851C: EOR #$FFFF, INC A.
    GEN_BLOCK(0x851C, 5);
    gen::eor16(c, 0xFFFF);
    gen::inc_a(c);
  }
  // $8520: CMP #$001F, BMI $8538.
  GEN_BLOCK(0x8520, 5);
  gen::cmp_a16(c, 0x001F);
  if (!gen::taken(c, c->n_flag)) {
    // $8525: a large magnitude damps $0F9F.
    GEN_BLOCK(0x8525, 7);
    lda_abs(c, 0x0F9F);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x852A, 2);
      if (!gen::taken(c, !c->n_flag)) {
        // $852C: SEC, ROR A, INC A, BRA $8533.
        GEN_BLOCK(0x852C, 9);
        gen::sec(c);
        gen::ror_a16(c);
        gen::inc_a(c);
      } else {
        // $8531: LSR A, DEC A.
        GEN_BLOCK(0x8531, 4);
        gen::lsr_a16(c);
        gen::dec_a(c);
      }
      // $8533: STA $0F9F, BRA $856E.
      GEN_BLOCK(0x8533, 8);
      sta(c, 0x0F9F);
    }
  } else {
    // $8538: LDA $0F0F, BNE $856E.
    GEN_BLOCK(0x8538, 7);
    lda_abs(c, 0x0F0F);
    if (!gen::taken(c, !c->z_flag)) {
      // $853D: the direction bit picks the state byte that nudges.
      GEN_BLOCK(0x853D, 10);
      lda_abs(c, 0x0F09);
      gen::and16(c, 0x4000);
      const bool against = !gen::taken(c, c->z_flag);
      // $8545 / $8559: SEP #$20, LDA $0F17, CMP #$00 or #$02, BNE $856E.
      GEN_BLOCK(against ? 0x8545 : 0x8559, 11);
      gen::sep_p(c, 0x20);
      gen::lda8(c, gen::abs8(c, 0x0F17));
      gen::cmp_a8(c, against ? 0x00 : 0x02);
      if (!gen::taken(c, !c->z_flag)) {
        if (against) {
          // $854E: REP #$20, $0F9F - 4, BRA $856B.
          GEN_BLOCK(0x854E, 16);
          gen::rep_p(c, 0x20);
          lda_abs(c, 0x0F9F);
          gen::sec(c);
          gen::sbc16(c, 0x0004);
        } else {
          // $8562: REP #$20, $0F9F + 4.
          GEN_BLOCK(0x8562, 13);
          gen::rep_p(c, 0x20);
          lda_abs(c, 0x0F9F);
          gen::clc(c);
          gen::adc16(c, 0x0004);
        }
        // $856B: STA $0F9F.
        GEN_BLOCK(0x856B, 5);
        sta(c, 0x0F9F);
      }
    }
  }
  // $856E: REP #$20 (reached with M=1 from the byte tests), 1 to $0F19,
  // $0F0D to $0F1B.
  GEN_BLOCK(0x856E, 21);
  gen::rep_p(c, 0x20);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F19);
  lda_abs(c, 0x0F0D);
  sta(c, 0x0F1B);

  GEN_BLOCK(0x857C, 6);
  return gen::ret(c, 2, f, 0x81857C);
}

void bank_81_8515(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8515_M0X0(c) : interp_tier_dispatch(c, 0x818515);
  gen::alias_result(r, "bank_81_8515");
}

// ---- $81:8970, slot 6: $0F33 from the state byte and the side flag ----------

RecompSkip bank_81_8970_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_8970_M0X0", 0x8970, &f, &out)) return out;

  // $8970: REP #$20, b := byte $0F17, CMP #$0001, BEQ $89AA.
  GEN_BLOCK(0x8970, 16);
  gen::rep(c, 0x20);
  lda_abs(c, 0x0F17);
  gen::and16(c, 0x00FF);
  gen::cmp_a16(c, 0x0001);
  if (!gen::taken(c, c->z_flag)) {
    // $897D: CMP #$0000, BNE $8997.
    GEN_BLOCK(0x897D, 5);
    gen::cmp_a16(c, 0x0000);
    const bool big = gen::taken(c, !c->z_flag);
    // $8982 / $8997: LDA $0F47, BNE.
    GEN_BLOCK(big ? 0x8997 : 0x8982, 7);
    lda_abs(c, 0x0F47);
    const bool side = gen::taken(c, !c->z_flag);
    // $8987 / $898F / $899C / $89A4: the value for $0F33.
    static constexpr uint16_t kBlock[2][2] = {{0x8987, 0x898F}, {0x899C, 0x89A4}};
    const bool last = big && side;  // $89A4 runs into $89AA
    GEN_BLOCK(kBlock[big][side], last ? 8 : 11);
    gen::lda16(c, big == side ? 0x0002 : 0xFFFE);
    sta(c, 0x0F33);
  }
  // $89AA: 1 to $0F31 and $0FA7, BRA $89B8.
  GEN_BLOCK(0x89AA, 19);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F31);
  gen::lda16(c, 0x0001);
  sta(c, 0x0FA7);

  GEN_BLOCK(0x89B8, 6);
  return gen::ret(c, 2, f, 0x8189B8);
}

void bank_81_8970(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8970_M0X0(c) : interp_tier_dispatch(c, 0x818970);
  gen::alias_result(r, "bank_81_8970");
}

// ---- $81:89B9, slot 7: halve and settle --------------------------------------

RecompSkip bank_81_89B9_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_89B9_M0X0", 0x89B9, &f, &out)) return out;

  // $89B9: LDA $0F3B, BNE $89DD (it runs in its entry state, no REP).
  GEN_BLOCK(0x89B9, 7);
  lda_abs(c, 0x0F3B);
  if (!gen::taken(c, !c->z_flag)) {
    // $89BE: LDA #$0212, two NOPs, JSL $82:8000.
    GEN_BLOCK(0x89BE, 15);
    gen::lda16(c, 0x0212);
    if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x8189C3, 0x828000)) return gen::unwind(r);
    // $89C7: halve $0F9F keeping its sign.
    GEN_BLOCK(0x89C7, 7);
    lda_abs(c, 0x0F9F);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0x89CC, 7);
      gen::sec(c);
      gen::ror_a16(c);
    } else {
      GEN_BLOCK(0x89D0, 2);
      gen::lsr_a16(c);
    }
    // $89D1: STA $0F9F, 0 to $0FA1, JMP $89DD.
    GEN_BLOCK(0x89D1, 16);
    sta(c, 0x0F9F);
    gen::lda16(c, 0x0000);
    sta(c, 0x0FA1);
  }
  // $89DD: 4 to $0F3B and $0F3D, 1 to $0F1D, 7 to dp $00, then $0F9F.
  GEN_BLOCK(0x89DD, 35);
  gen::lda16(c, 0x0004);
  sta(c, 0x0F3B);
  sta(c, 0x0F3D);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F1D);
  gen::lda16(c, 0x0007);
  gen::dp_write16(c, 0x00, c->A);
  lda_abs(c, 0x0F9F);
  bool settle;
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x89F6, 5);
    gen::cmp_a16(c, 0x0030);
    settle = !gen::taken(c, c->n_flag);
    if (settle) {
      GEN_BLOCK(0x89FB, 8);
      gen::sec(c);
      gen::sbc16(c, 0x0005);
    }
  } else {
    GEN_BLOCK(0x8A01, 5);
    gen::cmp_a16(c, 0xFFD0);
    settle = !gen::taken(c, !c->n_flag);
    if (settle) {
      GEN_BLOCK(0x8A06, 5);
      gen::clc(c);
      gen::adc16(c, 0x0005);
    }
  }
  if (settle) {
    // $8A0A: the settled value to $0F9F and $0F35, 4 to $0F31.
    GEN_BLOCK(0x8A0A, 18);
    sta(c, 0x0F9F);
    sta(c, 0x0F35);
    gen::lda16(c, 0x0004);
    sta(c, 0x0F31);
  }

  GEN_BLOCK(0x8A16, 6);
  return gen::ret(c, 2, f, 0x818A16);
}

void bank_81_89B9(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_89B9_M0X0(c) : interp_tier_dispatch(c, 0x8189B9);
  gen::alias_result(r, "bank_81_89B9");
}

// ---- $81:87EB, slot 5: the 48-step sequence ---------------------------------

RecompSkip bank_81_87EB_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_87EB_M0X0", 0x87EB, &f, &out)) return out;
  bool table0;

  // $87EB: REP #$20, LDA $0F3F, BMI $8806 (broken off: bump without the event).
  GEN_BLOCK(0x87EB, 10);
  gen::rep(c, 0x20);
  lda_abs(c, 0x0F3F);
  if (gen::taken(c, c->n_flag)) goto quiet_bump;
  // $87F2: 1 to $0F3F, BRA $8821.
  GEN_BLOCK(0x87F2, 11);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F3F);

  // $8821-$8854: the conditions of a step; any failing one bumps.
  GEN_BLOCK(0x8821, 7);
  lda_abs(c, 0x0F57);
  if (gen::taken(c, !c->z_flag)) goto loud_bump;
  GEN_BLOCK(0x8826, 7);
  lda_abs(c, 0x0FA9);
  if (gen::taken(c, c->n_flag)) goto loud_bump;
  GEN_BLOCK(0x882B, 10);
  lda_abs(c, 0x0F45);
  gen::cmp_a16(c, 0x0003);
  if (gen::taken(c, !c->n_flag)) goto loud_bump;
  GEN_BLOCK(0x8833, 7);
  lda_abs(c, 0x0F47);
  if (!gen::taken(c, c->z_flag)) {
    // Side flag set: $0F9F must not be negative and bit 14 of $0FA9 set.
    GEN_BLOCK(0x8838, 7);
    lda_abs(c, 0x0F9F);
    if (gen::taken(c, c->n_flag)) goto loud_bump;
    GEN_BLOCK(0x883D, 10);
    lda_abs(c, 0x0FA9);
    gen::and16(c, 0x4000);
    if (gen::taken(c, c->z_flag)) goto loud_bump;
    GEN_BLOCK(0x8845, 3);  // BRA $8856
  } else {
    // Side flag clear: $0F9F zero or negative and bit 14 of $0FA9 clear.
    GEN_BLOCK(0x8847, 7);
    lda_abs(c, 0x0F9F);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x884C, 2);
      if (gen::taken(c, !c->n_flag)) goto loud_bump;
    }
    GEN_BLOCK(0x884E, 10);
    lda_abs(c, 0x0FA9);
    gen::and16(c, 0x4000);
    if (gen::taken(c, !c->z_flag)) goto loud_bump;
  }

  // $8856: the step number; the first step needs $0F4F clear.
  GEN_BLOCK(0x8856, 7);
  lda_abs(c, 0x0F9D);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x885B, 7);
    lda_abs(c, 0x0F4F);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x8860, 3);  // JMP $896F
      goto done;
    }
    // $8866: SEP #$10 / LDX #$26 / STX $0FA5 / REP #$10 through the P pair.
    GEN_BLOCK(0x8866, 22);
    gen::sep_p(c, 0x10);
    gen::ldx8(c, 0x26);
    gen::sto8(c, 0x0FA5, uint8_t(c->X));
    gen::rep_p(c, 0x10);
    gen::sto16(c, 0x0F4B, 0);
    gen::sto16(c, 0x0F4D, 0);
  }
  // $8875: Y := $50 into $11E7; step 49 is the end.
  GEN_BLOCK(0x8875, 13);
  gen::ldy16(c, 0x0050);
  gen::sto16(c, 0x11E7, c->Y);
  gen::cmp_a16(c, 0x0031);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x8880, 3);
    goto done;
  }
  GEN_BLOCK(0x8883, 5);
  gen::cmp_a16(c, 0x0030);
  if (!gen::taken(c, !c->z_flag)) {
    // Step 48: flip the side flag and settle.
    GEN_BLOCK(0x8888, 7);
    lda_abs(c, 0x0F47);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x888D, 19);
      gen::lda16(c, 0x0015);
      sta(c, 0x0F49);
      gen::lda16(c, 0x0000);
      sta(c, 0x0F47);
    } else {
      GEN_BLOCK(0x889B, 16);
      gen::lda16(c, 0x002B);
      sta(c, 0x0F49);
      gen::lda16(c, 0x0001);
      sta(c, 0x0F47);
    }
    GEN_BLOCK(0x88A7, 32);
    lda_abs(c, 0x0F9D);
    gen::inc_a(c);
    sta(c, 0x0F9D);
    gen::lda16(c, 0x0000);
    sta(c, 0x0F4F);
    sta(c, 0x0F37);
    lda_abs(c, 0x0F51);
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x88BC, 7);
      gen::dec_a(c);
      sta(c, 0x0F51);
    }
    GEN_BLOCK(0x88C0, 27);
    gen::lda16(c, 0x0080);
    sta(c, 0x0F27);
    gen::lda16(c, 0x0006);
    sta(c, 0x0F25);
    gen::lda16(c, 0x0001);
    sta(c, 0x0F19);
    goto done;
  }

  // $88D5-$88E4: steps 1, 18, 32 and 47 flip bit 4 of $0FA5.
  GEN_BLOCK(0x88D5, 5);
  gen::cmp_a16(c, 0x0001);
  if (gen::taken(c, c->z_flag)) goto flip;
  GEN_BLOCK(0x88DA, 5);
  gen::cmp_a16(c, 0x0012);
  if (gen::taken(c, c->z_flag)) goto flip;
  GEN_BLOCK(0x88DF, 5);
  gen::cmp_a16(c, 0x0020);
  if (gen::taken(c, c->z_flag)) goto flip;
  GEN_BLOCK(0x88E4, 5);
  gen::cmp_a16(c, 0x002F);
  if (gen::taken(c, !c->z_flag)) goto step;
flip:
  GEN_BLOCK(0x88E9, 16);
  gen::sep_p(c, 0x20);
  gen::lda8(c, gen::abs8(c, 0x0FA5));
  gen::eor8(c, 0x10);
  gen::sto8(c, 0x0FA5, uint8_t(c->A));
  gen::rep_p(c, 0x20);
step:
  // $88F5: the step's flags and push.
  GEN_BLOCK(0x88F5, 25);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F41);
  sta(c, 0x0F51);
  sta(c, 0x0F37);
  lda_abs(c, 0x0F47);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x8906, 6);
    gen::lda16(c, 0x01CE);
  } else {
    GEN_BLOCK(0x890B, 3);
    gen::lda16(c, 0xFE32);
  }
  // $890E: store the push, mark the entry, count the step, the phase.
  GEN_BLOCK(0x890E, 44);
  sta(c, 0x0F9F);
  gen::sto16(c, 0x0FA1, 0);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, 0x0008);
  gen::idx_write16(c, 0x0541, c->Y, c->A);
  gen::sto16(c, 0x0F9D, gen::inc16(c, gen::abs16(c, 0x0F9D)));  // INC $0F9D
  lda_abs(c, 0x0F9D);
  gen::lsr_a16(c);
  gen::cmp_a16(c, 0x0010);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x8929, 5);
    gen::sec(c);
    gen::sbc16(c, 0x0010);
  }
  // $892D: $0F4F := $0600 + phase; 8-bit index: Y := step taken, X := $0F0B.
  GEN_BLOCK(0x892D, 25);
  gen::clc(c);
  gen::adc16(c, 0x0600);
  sta(c, 0x0F4F);
  gen::sep_p(c, 0x10);
  gen::ldy8(c, gen::abs8(c, 0x0F9D));
  gen::dey(c);
  gen::ldx8(c, gen::abs8(c, 0x0F0B));
  table0 = gen::taken(c, c->z_flag);
  // $893F / $894D: the profile byte, 8-bit index (page crossing paid).
  GEN_BLOCK(table0 ? 0x894D : 0x893F, 12);
  gen::sep_p(c, 0x20);
  gen::lda8(c, gen::idx8_read8(c, table0 ? 0x8088 : 0x80B8, c->Y));
  gen::rep_p(c, 0x20);
  if (gen::taken(c, c->n_flag)) {
    // $895D: REP #$30 / ORA #$FF00, running on through $8962's REP #$30 in
    // the state it already has.
    GEN_BLOCK(0x895D, 9);
    gen::rep_p(c, 0x30);
    gen::ora16(c, 0xFF00);
    gen::rep_p(c, 0x30);
  } else {
    GEN_BLOCK(table0 ? 0x8956 : 0x8948, 6);
    gen::and16(c, 0x00FF);
    GEN_BLOCK(0x8962, 3);
    gen::rep_p(c, 0x30);
  }
  // $8964: dp $A7 += the profile value; 1 to $0E99.
  GEN_BLOCK(0x8964, 18);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0xA7));
  gen::dp_write16(c, 0xA7, c->A);
  gen::lda16(c, 0x0001);
  sta(c, 0x0E99);
  goto done;

loud_bump:
  // $87FA: the tests set $0F3F to 1, so the event is queued.
  GEN_BLOCK(0x87FA, 7);
  lda_abs(c, 0x0F3F);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x87FF, 11);
    gen::lda16(c, 0x021B);
    if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x818802, 0x828000)) return gen::unwind(r);
  }
quiet_bump:
  // $8806: break the sequence off and push through $81:8745.
  GEN_BLOCK(0x8806, 22);
  gen::lda16(c, 0xFFFC);
  sta(c, 0x0F3F);
  gen::lda16(c, 0x0040);
  sta(c, 0x0DE7);
  gen::jsr_push(c, 0x8812);
  {
    RecompSkip r = gen::state_index(c) == 0
                       ? bank_81_8745_M0X0(c)
                       : interp_tier_run_call_frame(c, gen::pc24(c, 0x8745), 0x818812, 2, nullptr);
    if (r) return gen::unwind(r);
  }
  // $8815: 0 to $0DE7, $FFFF to $0F9D, JMP $896F.
  GEN_BLOCK(0x8815, 16);
  gen::sto16(c, 0x0DE7, 0);
  gen::lda16(c, 0xFFFF);
  sta(c, 0x0F9D);

done:
  GEN_BLOCK(0x896F, 6);
  return gen::ret(c, 2, f, 0x81896F);
}

void bank_81_87EB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_87EB_M0X0(c) : interp_tier_dispatch(c, 0x8187EB);
  gen::alias_result(r, "bank_81_87EB");
}

// ---- $81:83A4, slot 13: the 16-step sequence --------------------------------

RecompSkip bank_81_83A4_M0X0(CpuState* c) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, "bank_81_83A4_M0X0", 0x83A4, &f, &out)) return out;

  // $83A4: REP #$30, Y := $0FEF, s := $0351,Y, BPL $83B7.
  GEN_BLOCK(0x83A4, 16);
  gen::rep(c, 0x30);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, gen::idx_read16(c, 0x0351, c->Y));
  if (!gen::taken(c, !c->n_flag)) goto blocked;
  GEN_BLOCK(0x83B7, 2);
  if (!gen::taken(c, c->z_flag)) {
    // $83B9: running; step 16 ends the sequence.
    GEN_BLOCK(0x83B9, 5);
    gen::cmp_a16(c, 0x0010);
    if (gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x8435, 6);  // LDA #$0000, JMP $83B1
      gen::lda16(c, 0x0000);
      goto store_state;
    }
    GEN_BLOCK(0x83BE, 3);  // JMP $843B
    goto step;
  }
  // $83C1-$83D5: may the sequence start?
  GEN_BLOCK(0x83C1, 7);
  lda_abs(c, 0x0FA1);
  if (gen::taken(c, c->n_flag)) goto blocked;
  GEN_BLOCK(0x83C6, 7);
  lda_abs(c, 0x0F53);
  if (gen::taken(c, !c->z_flag)) goto blocked;
  GEN_BLOCK(0x83CB, 7);
  lda_abs(c, 0x0F4F);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x83D0, 5);
    gen::cmp_a16(c, 0x0610);
    if (gen::taken(c, c->n_flag)) goto outside;
    GEN_BLOCK(0x83D5, 5);
    gen::cmp_a16(c, 0x0620);
    if (gen::taken(c, !c->n_flag)) goto outside;
  }
  // $83DA: 3 to $0355,Y; BIT $0F09 / BVC: the direction bit.
  GEN_BLOCK(0x83DA, 16);
  gen::lda16(c, 0x0003);
  gen::idx_write16(c, 0x0355, c->Y, c->A);
  gen::bit16(c, gen::abs16(c, 0x0F09));
  {
    const bool right = gen::taken(c, !c->v_flag);
    // $83E5 / $8406: the side flag must agree, else JMP $84D1.
    GEN_BLOCK(right ? 0x8406 : 0x83E5, 7);
    lda_abs(c, 0x0F47);
    if (!gen::taken(c, right ? c->z_flag : !c->z_flag)) {
      GEN_BLOCK(right ? 0x840B : 0x83EA, 3);
      goto done;
    }
    // $83ED / $8415: direction, phase $0610, $A5 -/+ 10.
    GEN_BLOCK(right ? 0x8415 : 0x83ED, right ? 35 : 38);
    gen::lda16(c, right ? 0x0001 : 0x0000);
    gen::idx_write16(c, 0x034D, c->Y, c->A);
    gen::lda16(c, 0x0610);
    sta(c, 0x0F4F);
    gen::ldy16(c, gen::abs16(c, 0x0FEF));
    gen::lda16(c, gen::dp_read16(c, 0xA5));
    if (right) {
      gen::clc(c);
      gen::adc16(c, 0x000A);
    } else {
      gen::sec(c);
      gen::sbc16(c, 0x000A);
    }
    gen::dp_write16(c, 0xA5, c->A);
    // $842C: $0F9F := 0; JMP $84AF with A = 0: the count goes to 1.
    GEN_BLOCK(0x842C, 11);
    gen::sto16(c, 0x0F9F, 0);
    gen::lda16(c, 0x0000);
    goto quiet;
  }

step:
  // $843B: the phase, the cleared words, $0FA1 := $01CE, $0F51 counts down.
  GEN_BLOCK(0x843B, 43);
  gen::and16(c, 0x000F);
  gen::clc(c);
  gen::adc16(c, 0x0610);
  sta(c, 0x0F4F);
  gen::sto16(c, 0x0F4B, 0);
  gen::sto16(c, 0x0F4D, 0);
  gen::sto16(c, 0x0F9F, 0);
  gen::lda16(c, 0x01CE);
  sta(c, 0x0FA1);
  lda_abs(c, 0x0F51);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x8459, 7);
    gen::dec_a(c);
    sta(c, 0x0F51);
  }
  // $845D: the flags, the side flag from the direction, X := 2 * s.
  GEN_BLOCK(0x845D, 62);
  gen::lda16(c, 0x0006);
  sta(c, 0x0F25);
  gen::lda16(c, 0x0001);
  sta(c, 0x0F19);
  sta(c, 0x0F41);
  sta(c, 0x0F51);
  sta(c, 0x0F37);
  gen::sec(c);
  gen::sbc16(c, gen::idx_read16(c, 0x034D, c->Y));
  sta(c, 0x0F47);
  gen::lda16(c, gen::idx_read16(c, 0x0351, c->Y));
  gen::asl_a16(c);
  gen::tax(c);
  gen::lda16(c, gen::idx_read16(c, 0x034D, c->Y));
  {
    const bool left = gen::taken(c, c->z_flag);
    // $8483 / $8497: dp $00 := the step's move; $A5 +/- it.
    GEN_BLOCK(left ? 0x8497 : 0x8483, left ? 24 : 27);
    gen::lda16(c, gen::read16_24(c, gen::long_x(c, 0x818372)));
    gen::dp_write16(c, 0x00, c->A);
    gen::lda16(c, gen::dp_read16(c, 0xA5));
    if (left) {
      gen::sec(c);
      gen::sbc16(c, gen::dp_read16(c, 0x00));
    } else {
      gen::clc(c);
      gen::adc16(c, gen::dp_read16(c, 0x00));
    }
    gen::dp_write16(c, 0xA5, c->A);
  }
  // $84A4: step 8 quiets the flags.
  GEN_BLOCK(0x84A4, 16);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, gen::idx_read16(c, 0x0351, c->Y));
  gen::cmp_a16(c, 0x0008);
  if (gen::taken(c, !c->z_flag)) goto count;
quiet:
  GEN_BLOCK(0x84AF, 15);
  gen::sto16(c, 0x0F51, 0);
  gen::sto16(c, 0x0F41, 0);
  gen::sto16(c, 0x0F37, 0);
count:
  // $84B8: s + 1 to $0351,Y, 3 to $0355,Y, BRA $84D1.
  GEN_BLOCK(0x84B8, 20);
  gen::inc_a(c);
  gen::idx_write16(c, 0x0351, c->Y, c->A);
  gen::lda16(c, 0x0003);
  gen::idx_write16(c, 0x0355, c->Y, c->A);
  goto done;

outside:
  // $840E: $0F4F outside the window: LDA #$FFFE, JMP $83B1.
  GEN_BLOCK(0x840E, 6);
  gen::lda16(c, 0xFFFE);
  goto store_state;
blocked:
  GEN_BLOCK(0x83AE, 3);
  gen::lda16(c, 0xFFFE);
store_state:
  GEN_BLOCK(0x83B1, 9);  // STA $0351,Y, JMP $84D1
  gen::idx_write16(c, 0x0351, c->Y, c->A);
done:
  GEN_BLOCK(0x84D1, 6);
  return gen::ret(c, 2, f, 0x8184D1);
}

void bank_81_83A4(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_83A4_M0X0(c) : interp_tier_dispatch(c, 0x8183A4);
  gen::alias_result(r, "bank_81_83A4");
}
