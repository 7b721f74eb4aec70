// Generated routines of bank $82: the event ring append and the race limit
// and decay update.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// $82:8000 appends A to the 16-slot ring at $7E:2000 (head byte $2000, tail
// byte $2002, low bytes from $2006, high bytes from $2016). PHP and REP #$30
// put every entry state into the same 16-bit state and PLP gives the caller
// its flags back, so both variants share this body.
RecompSkip ring_append(CpuState* c, const char* name) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, name, 0x8000, &f, &out)) return out;

  // $8000: PHP, REP #$30, PHX, PHY, PHA, SEP #$30, LDA $7E2002, TAX,
  // INC A, AND #$0F, CMP $7E2000, BEQ $802E.
  GEN_BLOCK(0x8000, 39);
  gen::cpu_mirrors_to_p(c);
  gen::push8(c, c->P);
  gen::rep_p(c, 0x30);
  gen::push16(c, c->X);
  gen::push16(c, c->Y);
  gen::push16(c, c->A);
  gen::sep_p(c, 0x30);
  gen::lda8(c, cpu_read8(c, 0x7E, 0x2002));
  gen::tax(c);
  gen::inc_a(c);
  gen::and8(c, 0x0F);
  gen::cmp_a8(c, cpu_read8(c, 0x7E, 0x2000));
  if (!gen::taken(c, c->z_flag)) {
    // $8016: PLA, STA $7E2006,X, PLA, STA $7E2016,X: the entry at the tail
    // byte as read, unmasked. INX, TXA, AND #$0F, STA $7E2002, REP #$30,
    // PLY, PLX, PLP, RTL.
    GEN_BLOCK(0x8016, 52);
    gen::lda8(c, gen::pull8(c));
    gen::write8_24(c, gen::long_x(c, 0x7E2006), uint8_t(c->A));
    gen::lda8(c, gen::pull8(c));
    gen::write8_24(c, gen::long_x(c, 0x7E2016), uint8_t(c->A));
    gen::inx(c);
    gen::txa(c);
    gen::and8(c, 0x0F);
    cpu_write8(c, 0x7E, 0x2002, uint8_t(c->A));
    gen::rep_p(c, 0x30);
    gen::ldy16(c, gen::pull16(c));
    gen::ldx16(c, gen::pull16(c));
    gen::p_to_mirrors(c, gen::pull8(c));
    return gen::ret(c, 3, f, 0x82802D);
  }

  // $802E: the ring is full. REP #$30, PLA, PLY, PLX, PLP, RTL.
  GEN_BLOCK(0x802E, 28);
  gen::rep_p(c, 0x30);
  gen::lda16(c, gen::pull16(c));
  gen::ldy16(c, gen::pull16(c));
  gen::ldx16(c, gen::pull16(c));
  gen::p_to_mirrors(c, gen::pull8(c));
  return gen::ret(c, 3, f, 0x828034);
}

}  // namespace

RecompSkip bank_82_8000_M0X0(CpuState* c) { return ring_append(c, "bank_82_8000_M0X0"); }
RecompSkip bank_82_8000_M0X1(CpuState* c) { return ring_append(c, "bank_82_8000_M0X1"); }

void bank_82_8000(CpuState* c) {
  RecompSkip r;
  switch (gen::state_index(c)) {
    case 0: r = bank_82_8000_M0X0(c); break;
    case 1: r = bank_82_8000_M0X1(c); break;
    default: r = interp_tier_dispatch(c, 0x828000); break;
  }
  gen::alias_result(r, "bank_82_8000");
}

namespace {

inline void lda_abs(CpuState* c, uint16_t a) { gen::lda16(c, gen::abs16(c, a)); }
inline void sta_abs(CpuState* c, uint16_t a) { gen::sto16(c, a, c->A); }
inline void cmp_abs(CpuState* c, uint16_t a) { gen::cmp_a16(c, gen::abs16(c, a)); }
// EOR #$FFFF, INC A: A negated, carry untouched.
inline void negate_a(CpuState* c) {
  gen::eor16(c, 0xFFFF);
  gen::inc_a(c);
}

}  // namespace

RecompSkip Race_82A6F1_M0X0(CpuState* c) {
  static const char* const kName = "Race_82A6F1_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xA6F1, &f, &out)) return out;

  // $A6F1: REP #$30, Y = [$0FEF], LDA $0541,Y, BEQ $A6FE.
  GEN_BLOCK(0xA6F1, 16);
  gen::rep_p(c, 0x30);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, gen::idx_read16(c, 0x0541, c->Y));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xA6FB, 3);  // JMP $A8C1
    goto done;
  }

  // $A6FE: LDA $121B,Y, BEQ $A71A.
  GEN_BLOCK(0xA6FE, 8);
  gen::lda16(c, gen::idx_read16(c, 0x121B, c->Y));
  if (!gen::taken(c, c->z_flag)) {
    // $A703: $0F9F three toward zero (it may cross).
    GEN_BLOCK(0xA703, 7);
    lda_abs(c, 0x0F9F);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA708, 13);
      gen::sec(c);
      gen::sbc16(c, 0x0003);
    } else {
      GEN_BLOCK(0xA711, 13);
      gen::clc(c);
      gen::adc16(c, 0x0003);
    }
    sta_abs(c, 0x0F9F);
    goto lower;
  }

  // $A71A: the byte at $1509 (offset 0) or $1501 against $B0, or against
  // $10 / $40 while $0F9F is negative.
  GEN_BLOCK(0xA71A, 7);
  lda_abs(c, 0x0F9F);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xA71F, 5);
    gen::cpy16(c, 0x0000);
    const bool other = gen::taken(c, !c->z_flag);
    if (!other) {
      GEN_BLOCK(0xA724, 13);
    } else {
      GEN_BLOCK(0xA732, 13);
    }
    lda_abs(c, other ? 0x1501 : 0x1509);
    gen::and16(c, 0x00FF);
    gen::cmp_a16(c, 0x00B0);
    if (gen::taken(c, c->n_flag)) goto scratch;
    GEN_BLOCK(other ? 0xA73D : 0xA72F, 5);
    gen::dec_a(c);
  } else {
    GEN_BLOCK(0xA740, 5);
    gen::cpy16(c, 0x0000);
    const bool other = gen::taken(c, !c->z_flag);
    if (!other) {
      GEN_BLOCK(0xA745, 13);
    } else {
      GEN_BLOCK(0xA753, 13);
    }
    lda_abs(c, other ? 0x1501 : 0x1509);
    gen::and16(c, 0x00FF);
    gen::cmp_a16(c, other ? 0x0040 : 0x0010);
    if (gen::taken(c, !c->n_flag)) goto scratch;
    GEN_BLOCK(other ? 0xA75E : 0xA750, other ? 2 : 5);
    gen::inc_a(c);
  }

lower:
  // $A75F: $11CD lowered by $10 unless that sets bit 15.
  GEN_BLOCK(0xA75F, 12);
  lda_abs(c, 0x11CD);
  gen::sec(c);
  gen::sbc16(c, 0x0010);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xA768, 5);
    sta_abs(c, 0x11CD);
  }

scratch:
  // $A76B: STZ $00; LDA $11E7, BEQ $A777; $A772: the fixed $0050.
  GEN_BLOCK(0xA76B, 11);
  gen::dp_write16(c, 0x00, 0x0000);
  lda_abs(c, 0x11E7);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xA772, 6);
    gen::lda16(c, 0x0050);
    goto limit;
  }
  // The bonus: from $1279 (7a) or the entries' counter (7b).
  GEN_BLOCK(0xA777, 7);
  gen::ldy16(c, gen::abs16(c, 0x0C67));
  if (gen::taken(c, c->z_flag)) goto counter;
  GEN_BLOCK(0xA77C, 7);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  if (gen::taken(c, c->z_flag)) goto counter;
  GEN_BLOCK(0xA781, 14);
  lda_abs(c, 0x0FC3);
  gen::sec(c);
  gen::sbc16(c, gen::abs16(c, 0x0FC5));
  if (gen::taken(c, c->n_flag)) goto sum;
  GEN_BLOCK(0xA78A, 2);
  if (gen::taken(c, c->z_flag)) goto sum;
  GEN_BLOCK(0xA78C, 14);
  lda_abs(c, 0x1279);
  gen::asl_a16(c);
  gen::dp_write16(c, 0x00, c->A);
  GEN_BLOCK(0xA7A6, 3);  // BRA $A7DC
  goto sum;

counter:
  // $A7A8: the other entry's word against this one's.
  GEN_BLOCK(0xA7A8, 33);
  gen::lda16(c, 0x0002);
  gen::sec(c);
  gen::sbc16(c, gen::abs16(c, 0x0FEF));
  gen::tax(c);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, gen::idx_read16(c, 0x0FC3, c->X));
  gen::sec(c);
  gen::sbc16(c, gen::idx_read16(c, 0x0FC3, c->Y));
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xA7BC, 2);
    if (!gen::taken(c, c->z_flag)) {
      // $A7BE: the counter up while below [$1277].
      GEN_BLOCK(0xA7BE, 15);
      gen::lda16(c, gen::idx_read16(c, 0x033F, c->Y));
      gen::inc_a(c);
      cmp_abs(c, 0x1277);
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0xA7C7, 6);
        gen::idx_write16(c, 0x033F, c->Y, c->A);
      }
    }
    GEN_BLOCK(0xA7CA, 13);
    gen::lda16(c, gen::idx_read16(c, 0x033F, c->Y));
    gen::dp_write16(c, 0x00, c->A);
  } else {
    // $A7D1: the counter down while above 0.
    GEN_BLOCK(0xA7D1, 10);
    gen::lda16(c, gen::idx_read16(c, 0x033F, c->Y));
    gen::dec_a(c);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA7D7, 10);
      gen::idx_write16(c, 0x033F, c->Y, c->A);
      gen::dp_write16(c, 0x00, c->A);
    }
  }

sum:
  // $A7DC: L = [$11CD] + bonus limited to 0..$0180.
  GEN_BLOCK(0xA7DC, 13);
  lda_abs(c, 0x11CD);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x00));
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xA7E4, 6);
    gen::lda16(c, 0x0000);
  } else {
    GEN_BLOCK(0xA7E9, 5);
    gen::cmp_a16(c, 0x0180);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA7EE, 3);
      gen::lda16(c, 0x0180);
    }
  }

limit:
  // $A7F1: L into dp $00; $0F9F clamped to +-(L/2 + [$11C9]).
  GEN_BLOCK(0xA7F1, 20);
  gen::dp_write16(c, 0x00, c->A);
  gen::lsr_a16(c);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, 0x11C9));
  gen::ldx16(c, gen::abs16(c, 0x0F9F));
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xA7FD, 12);
    negate_a(c);
    cmp_abs(c, 0x0F9F);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA806, 8);
      sta_abs(c, 0x0F9F);
    }
  } else {
    GEN_BLOCK(0xA80B, 7);
    cmp_abs(c, 0x0F9F);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xA810, 5);
      sta_abs(c, 0x0F9F);
    }
  }

  // $A813: the byte at $77:074A picks the $0FA1 bounds.
  GEN_BLOCK(0xA813, 14);
  gen::lda16(c, cpu_read16(c, 0x77, 0x074A));
  gen::and16(c, 0x00FF);
  gen::cmp_a16(c, 0x0002);
  if (gen::taken(c, c->z_flag)) goto fixed_bound;
  GEN_BLOCK(0xA81F, 5);
  gen::cmp_a16(c, 0x002A);
  if (gen::taken(c, c->z_flag)) goto fixed_bound;
  // $A824: symmetric bound L/2 + $0300.
  GEN_BLOCK(0xA824, 18);
  gen::lda16(c, gen::dp_read16(c, 0x00));
  gen::lsr_a16(c);
  gen::clc(c);
  gen::adc16(c, 0x0300);
  gen::ldx16(c, gen::abs16(c, 0x0FA1));
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xA830, 12);
    negate_a(c);
    cmp_abs(c, 0x0FA1);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA839, 8);
      sta_abs(c, 0x0FA1);
    }
  } else {
    GEN_BLOCK(0xA83E, 7);
    cmp_abs(c, 0x0FA1);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0xA843, 5);
      sta_abs(c, 0x0FA1);
    }
  }
  GEN_BLOCK(0xA846, 3);  // BRA $A865
  goto countdown;

fixed_bound:
  // $A848: only the upper bound $0300 is ever stored.
  GEN_BLOCK(0xA848, 10);
  gen::lda16(c, 0x0300);
  gen::ldx16(c, gen::abs16(c, 0x0FA1));
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xA850, 19);
    gen::clc(c);
    gen::adc16(c, gen::abs16(c, 0x11D3));
    negate_a(c);
    cmp_abs(c, 0x0FA1);
    if (gen::taken(c, c->n_flag)) goto countdown;
  }
  GEN_BLOCK(0xA85D, 7);
  cmp_abs(c, 0x0FA1);
  if (!gen::taken(c, !c->n_flag)) {
    GEN_BLOCK(0xA862, 5);
    sta_abs(c, 0x0FA1);
  }

countdown:
  // $A865: $11D3 one toward zero.
  GEN_BLOCK(0xA865, 9);
  lda_abs(c, 0x11D3);
  gen::dec_a(c);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xA86B, 5);
    sta_abs(c, 0x11D3);
  }
  // $A86E: level n = min(L >> 4, 8).
  GEN_BLOCK(0xA86E, 17);
  gen::lda16(c, gen::dp_read16(c, 0x00));
  for (int i = 0; i < 4; ++i) gen::lsr_a16(c);
  gen::cmp_a16(c, 0x0008);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0xA879, 3);
    gen::lda16(c, 0x0008);
  }
  // $A87C: the level mask into $0200; all its bits in $1275 lower $11CD.
  GEN_BLOCK(0xA87C, 37);
  gen::tay(c);
  gen::asl_a16(c);
  gen::tax(c);
  gen::lda16(c, gen::idx_read16(c, 0x851B, c->Y));
  gen::and16(c, 0x00FF);
  sta_abs(c, 0x0200);
  lda_abs(c, 0x1275);
  gen::and16(c, gen::abs16(c, 0x0200));
  cmp_abs(c, 0x0200);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xA893, 15);
    lda_abs(c, 0x11CD);
    gen::sec(c);
    gen::sbc16(c, gen::read16_24(c, gen::long_x(c, 0x808524)));
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA89D, 5);
      sta_abs(c, 0x11CD);
    }
  }
  // $A8A0: with [$0F17] = 1, $0F9F one toward zero (-1 stays).
  GEN_BLOCK(0xA8A0, 10);
  lda_abs(c, 0x0F17);
  gen::cmp_a16(c, 0x0001);
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0xA8A8, 7);
    lda_abs(c, 0x0F9F);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0xA8AD, 9);
      lda_abs(c, 0x0F9F);
      gen::dec_a(c);
      if (!gen::taken(c, c->n_flag)) {
        GEN_BLOCK(0xA8B3, 8);
        sta_abs(c, 0x0F9F);
      }
    } else {
      GEN_BLOCK(0xA8B8, 9);
      lda_abs(c, 0x0F9F);
      gen::inc_a(c);
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0xA8BE, 5);
        sta_abs(c, 0x0F9F);
      }
    }
  }

done:
  GEN_BLOCK(0xA8C1, 6);
  return gen::ret(c, 2, f, 0x82A8C1);
}

void Race_82A6F1(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_82A6F1_M0X0(c) : interp_tier_dispatch(c, 0x82A6F1);
  gen::alias_result(r, "Race_82A6F1");
}
