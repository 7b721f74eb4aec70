// Generated routines of bank $82: the event ring append.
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
