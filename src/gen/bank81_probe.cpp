// Generated routines of bank $81: the profile lookup under the ten probe
// points ($81:8B98) and its entry through the track-map sampler ($81:8B95).
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

inline uint16_t abs_w(CpuState* c, uint16_t a) { return gen::abs16(c, a); }
inline void sta16(CpuState* c, uint16_t a) { gen::sto16(c, a, c->A); }
inline void sta8(CpuState* c, uint16_t a) { gen::sto8(c, a, uint8_t(c->A)); }
inline void sta8_y(CpuState* c, uint16_t base) { gen::idx_write8(c, base, c->Y, uint8_t(c->A)); }
inline void lda8_y(CpuState* c, uint16_t base) { gen::lda8(c, gen::idx_read8(c, base, c->Y)); }

// CLC, ADC fine position, AND #$0F: a probe point's cell coordinate from
// its offset byte (8 bits, the sum wraps).
inline void coordinate(CpuState* c, uint16_t offset, uint16_t fine) {
  lda8_y(c, offset);
  gen::clc(c);
  gen::adc8(c, gen::abs8(c, fine));
  gen::and8(c, 0x0F);
}

// The body of $81:8B98 from its first block to the RTS, shared by both
// entries: $81:8B95 runs it behind its call with its own blocks and yields.
// Every REP and SEP goes through the one pair of flag routines.
RecompSkip profile_lookup(CpuState* c, const gen::Frame& f) {
  RecompSkip out;
  // $8B98: REP #$30, $12C5 = 7, the fine position, $0EEF cleared, Y = $12,
  // then the REP #$20 at $8BB6.
  GEN_BLOCK(0x8B98, 46);
  gen::rep_p(c, 0x30);
  gen::lda16(c, 0x0007);
  sta16(c, 0x12C5);
  gen::lda16(c, gen::dp_read16(c, 0xA5));
  gen::and16(c, 0x000F);
  sta16(c, 0x02A6);
  gen::lda16(c, gen::dp_read16(c, 0xA7));
  gen::and16(c, 0x000F);
  sta16(c, 0x02A8);
  gen::sto16(c, 0x0EEF, 0x0000);
  gen::ldy16(c, 0x0012);
  gen::rep_p(c, 0x20);

  for (;;) {
    // $8BB8: the entry into $02C0,Y and dp $18; LDX $12C7, BEQ $8BD5.
    GEN_BLOCK(0x8BB8, 23);
    gen::lda16(c, gen::idx_read16(c, 0x0260, c->Y));
    gen::idx_write16(c, 0x02C0, c->Y, c->A);
    gen::dp_write16(c, 0x18, c->A);
    gen::ldx16(c, abs_w(c, 0x12C7));
    if (!gen::taken(c, c->z_flag)) {
      // $8BC5: the palette against the lowest so far.
      GEN_BLOCK(0x8BC5, 17);
      c->A = uint16_t(c->A >> 8 | c->A << 8);  // XBA
      gen::nz8(c, uint8_t(c->A));
      gen::and16(c, 0x001C);
      gen::lsr_a16(c);
      gen::lsr_a16(c);
      gen::cmp_a16(c, abs_w(c, 0x12C5));
      if (!gen::taken(c, !c->n_flag)) {
        GEN_BLOCK(0x8BD0, 5);
        sta16(c, 0x12C5);
      }
      GEN_BLOCK(0x8BD3, 4);
      gen::lda16(c, gen::dp_read16(c, 0x18));
    }
    // $8BD5: BIT #$03FF, BNE $8C03.
    GEN_BLOCK(0x8BD5, 5);
    gen::bit_imm16(c, 0x03FF);
    if (!gen::taken(c, !c->z_flag)) {
      // Character 0: a marker instead of a profile.
      GEN_BLOCK(0x8BDA, 5);
      gen::and16(c, 0x1C00);
      bool seven = false;
      if (!gen::taken(c, c->z_flag)) {
        GEN_BLOCK(0x8BDF, 5);
        gen::cmp_a16(c, 0x1C00);
        seven = gen::taken(c, c->z_flag);
        if (!seven) {
          GEN_BLOCK(0x8BE4, 9);
          gen::lda16(c, gen::dp_read16(c, 0x18));
          sta16(c, 0x0FAB);
        }
      }
      if (!seven) {
        GEN_BLOCK(0x8BE9, 22);
        gen::lda16(c, 0x0000);
        gen::idx_write16(c, 0x02C0, c->Y, c->A);
        gen::sep_p(c, 0x20);
        gen::lda8(c, 0xA0);
      } else {
        GEN_BLOCK(0x8BF9, 13);
        gen::sep_p(c, 0x20);
        gen::lda8(c, 0x7F);
      }
      sta8_y(c, 0x0230);
    } else {
      // $8C03: flips, the character index i, the record offset 32i and the
      // axis bit.
      GEN_BLOCK(0x8C03, 76);
      gen::and16(c, 0x8000);
      sta16(c, 0x0200);
      gen::lda16(c, gen::dp_read16(c, 0x18));
      gen::and16(c, 0x4000);
      sta16(c, 0x0202);
      gen::lda16(c, gen::dp_read16(c, 0x18));
      gen::tax(c);
      gen::and16(c, 0x000F);
      gen::lsr_a16(c);
      gen::dp_write16(c, 0x14, c->A);
      gen::txa(c);
      gen::and16(c, 0x03F0);
      gen::lsr_a16(c);
      gen::lsr_a16(c);
      gen::adc16(c, gen::dp_read16(c, 0x14));
      gen::tax(c);
      for (int i = 0; i < 5; ++i) gen::asl_a16(c);
      gen::dp_write16(c, 0x14, c->A);
      gen::sep_p(c, 0x20);
      gen::lda8(c, gen::read8_24(c, gen::long_x(c, 0x7EC000)));
      c->z_flag = (c->A & 0x01) == 0;  // BIT #$01
      if (!gen::taken(c, c->z_flag)) {
        // Horizontal profile: across = horizontal, flipped by bit 14.
        GEN_BLOCK(0x8C34, 6);
        gen::lda8(c, gen::abs8(c, 0x0203));
        if (!gen::taken(c, !c->z_flag)) {
          GEN_BLOCK(0x8C39, 28);
          gen::lda8(c, 0x04);
          sta8_y(c, 0x0290);
          coordinate(c, 0x0000, 0x02A6);
        } else {
          GEN_BLOCK(0x8C4C, 27);
          gen::lda8(c, 0x03);
          sta8_y(c, 0x0290);
          coordinate(c, 0x0000, 0x02A6);
          gen::eor8(c, 0x0F);
        }
        sta8_y(c, 0x0231);
        GEN_BLOCK(0x8C5F, 6);
        gen::lda8(c, gen::abs8(c, 0x0201));
        // $8C64 and $8C72 do the same: a vertical flip leaves the along
        // coordinate as it is.
        if (!gen::taken(c, !c->z_flag)) {
          GEN_BLOCK(0x8C64, 21);
        } else {
          GEN_BLOCK(0x8C72, 21);
        }
        coordinate(c, 0x0001, 0x02A8);
        sta8_y(c, 0x0230);
      } else {
        // Vertical profile: along = vertical, flipped by bit 15.
        GEN_BLOCK(0x8C80, 6);
        gen::lda8(c, gen::abs8(c, 0x0201));
        if (!gen::taken(c, !c->z_flag)) {
          GEN_BLOCK(0x8C85, 28);
          gen::lda8(c, 0x00);
          sta8_y(c, 0x0290);
          coordinate(c, 0x0001, 0x02A8);
        } else {
          GEN_BLOCK(0x8C98, 27);
          gen::lda8(c, 0x01);
          sta8_y(c, 0x0290);
          coordinate(c, 0x0001, 0x02A8);
          gen::eor8(c, 0x0F);
        }
        sta8_y(c, 0x0231);
        GEN_BLOCK(0x8CAB, 6);
        gen::lda8(c, gen::abs8(c, 0x0203));
        if (!gen::taken(c, !c->z_flag)) {
          GEN_BLOCK(0x8CB0, 21);
          coordinate(c, 0x0000, 0x02A6);
        } else {
          GEN_BLOCK(0x8CBE, 20);
          coordinate(c, 0x0000, 0x02A6);
          gen::eor8(c, 0x0F);
        }
        sta8_y(c, 0x0230);
      }
      // $8CCC: the pair 32i + 2p and its limit byte.
      GEN_BLOCK(0x8CCC, 33);
      lda8_y(c, 0x0230);
      gen::asl_a8(c);
      gen::rep_p(c, 0x20);
      gen::and16(c, 0x00FF);
      gen::clc(c);
      gen::adc16(c, gen::dp_read16(c, 0x14));
      gen::tax(c);
      gen::sep_p(c, 0x20);
      gen::lda8(c, gen::read8_24(c, gen::long_x(c, 0x7EA000)));
      gen::cmp_a8(c, 0xA0);
      if (!gen::taken(c, !c->z_flag)) {
        GEN_BLOCK(0x8CE3, 8);
        sta8_y(c, 0x0230);
      } else {
        // $8CE8: along - (limit - 1); contact when not negative.
        GEN_BLOCK(0x8CE8, 24);
        gen::dec_a(c);
        sta8(c, 0x0216);
        lda8_y(c, 0x0231);
        gen::sec(c);
        gen::sbc8(c, gen::abs8(c, 0x0216));
        sta8_y(c, 0x0230);
        if (!gen::taken(c, c->n_flag)) {
          GEN_BLOCK(0x8CF8, 6);
          gen::lda8(c, 0x01);
          sta8(c, 0x0EEF);
        }
      }
    }
    // $8CFD: the value byte, negated for a horizontally flipped entry.
    GEN_BLOCK(0x8CFD, 12);
    gen::lda8(c, gen::read8_24(c, gen::long_x(c, 0x7EA001)));
    gen::ldx16(c, abs_w(c, 0x0202));
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x8D06, 4);
      gen::eor8(c, 0xFF);
      gen::inc_a(c);
    }
    // $8D09: STA $0231,Y, DEY, DEY, BMI $8D13; $8D10: JMP $8BB6.
    GEN_BLOCK(0x8D09, 11);
    sta8_y(c, 0x0231);
    gen::dey(c);
    gen::dey(c);
    if (gen::taken(c, c->n_flag)) break;
    GEN_BLOCK(0x8D10, 3);
    GEN_BLOCK(0x8BB6, 3);
    gen::rep_p(c, 0x20);
  }

  GEN_BLOCK(0x8D13, 6);
  return gen::ret(c, 2, f, 0x818D13);
}

RecompSkip lookup_entry(CpuState* c, const char* name) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, name, 0x8B98, &f, &out)) return out;
  return profile_lookup(c, f);
}

RecompSkip sampler_then_lookup(CpuState* c, const char* name) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, name, 0x8B95, &f, &out)) return out;
  // $8B95: JSR $8A4A; every entry state has a variant of the sampler.
  GEN_BLOCK(0x8B95, 6);
  if (RecompSkip r = gen::jsr_to<Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1>(c, 0x8B95,
                                                                                                          0x8A4A))
    return gen::unwind(r);
  return profile_lookup(c, f);
}

}  // namespace

RecompSkip bank_81_8B95_M0X0(CpuState* c) { return sampler_then_lookup(c, "bank_81_8B95_M0X0"); }
RecompSkip bank_81_8B95_M0X1(CpuState* c) { return sampler_then_lookup(c, "bank_81_8B95_M0X1"); }
RecompSkip bank_81_8B95_M1X0(CpuState* c) { return sampler_then_lookup(c, "bank_81_8B95_M1X0"); }
RecompSkip bank_81_8B95_M1X1(CpuState* c) { return sampler_then_lookup(c, "bank_81_8B95_M1X1"); }
RecompSkip bank_81_8B98_M0X0(CpuState* c) { return lookup_entry(c, "bank_81_8B98_M0X0"); }
RecompSkip bank_81_8B98_M0X1(CpuState* c) { return lookup_entry(c, "bank_81_8B98_M0X1"); }
RecompSkip bank_81_8B98_M1X0(CpuState* c) { return lookup_entry(c, "bank_81_8B98_M1X0"); }
RecompSkip bank_81_8B98_M1X1(CpuState* c) { return lookup_entry(c, "bank_81_8B98_M1X1"); }

void bank_81_8B95(CpuState* c) {
  static constexpr RecompEntryFn kVariants[4] = {bank_81_8B95_M0X0, bank_81_8B95_M0X1, bank_81_8B95_M1X0,
                                                 bank_81_8B95_M1X1};
  gen::alias_result(kVariants[gen::state_index(c)](c), "bank_81_8B95");
}
void bank_81_8B98(CpuState* c) {
  static constexpr RecompEntryFn kVariants[4] = {bank_81_8B98_M0X0, bank_81_8B98_M0X1, bank_81_8B98_M1X0,
                                                 bank_81_8B98_M1X1};
  gen::alias_result(kVariants[gen::state_index(c)](c), "bank_81_8B98");
}
