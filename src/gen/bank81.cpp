// Generated routines of bank $81: the multiply and its long-call entry, the
// track-map sampler, the race dispatcher with its short handlers, the code
// rings, the bookkeeping pass and the lap-line handler. The dispatcher's
// other handlers are in bank81_handlers.cpp.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"


RecompSkip Race_81B664_M0X0(CpuState* c) {
  static const char* const kName = "Race_81B664_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB664, &f, &out)) return out;

  // $B664: JSR $B668.
  if (!gen::block(c, 0xB664, 6, &out)) return out;
  if (RecompSkip r = gen::jsr_to<Race_81B668_M0X0, nullptr, nullptr, nullptr>(c, 0xB664, 0xB668)) return gen::unwind(r);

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
  gen::cpx16(c, cpu_read16(c, 0, gen::dp(c, 0xA9)));
  if (c->n_flag) {
    gen::extra_cycle(c);
  } else {
    // $B66E: TXY, LDX $A9, STY $A9.
    if (!gen::block(c, 0xB66E, 10, &out)) return out;
    gen::txy(c);
    gen::ldx16(c, gen::dp_read16(c, 0xA9));
    gen::dp_write16(c, 0xA9, c->Y);
  }

  // $B673: STX $AB, then A and X cleared.
  if (!gen::block(c, 0xB673, 12, &out)) return out;
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0xAB), c->X);
  gen::lda16(c, 0x0000);
  gen::tax(c);

  for (;;) {
    // $B67C: LSR $AB, BCC $B683.
    if (!gen::block(c, 0xB67C, 9, &out)) return out;
    gen::dp_penalty(c);  // LSR dp: one read-modify-write
    cpu_write16(c, 0, gen::dp(c, 0xAB), gen::lsr16(c, cpu_read16(c, 0, gen::dp(c, 0xAB))));
    if (!c->c_flag) {
      gen::extra_cycle(c);
    } else {
      // $B680: CLC, ADC $A9.
      if (!gen::block(c, 0xB680, 6, &out)) return out;
      gen::clc(c);
      gen::adc16(c, gen::dp_read16(c, 0xA9));
    }

    // $B683: ASL $A9, CPX $AB, BNE $B67C.
    if (!gen::block(c, 0xB683, 13, &out)) return out;
    gen::dp_penalty(c);  // ASL dp: one read-modify-write
    cpu_write16(c, 0, gen::dp(c, 0xA9), gen::asl16(c, cpu_read16(c, 0, gen::dp(c, 0xA9))));
    gen::dp_penalty(c);
    gen::cpx16(c, cpu_read16(c, 0, gen::dp(c, 0xAB)));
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

// ===========================================================================
// $81:8A4A track-map sampler: reads the block-table entry under each of ten
// probe points around the reference position ($A5, $A7) into $0260-$0273.
// The routine starts with REP #$30, so all four entry states run the same
// body; each variant is still its own instantiation with its own name and its
// own call switch.
// ===========================================================================

namespace sampler_818A4A {

// Cell-grid and block-table reads.
constexpr uint32_t kCellGrid = 0x7F000F;
constexpr uint32_t kBlockTable = 0x7F800F;

// The guest body. `name` is the variant's own name for the shadow stack.
template <int kVariant>
RecompSkip body(CpuState* c, const char* name) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, name, 0x8A4A, &f, &out)) return out;
  auto ld_abs16 = [&](uint16_t a) { return cpu_read16(c, c->DB, a); };
  auto st_abs16 = [&](uint16_t a, uint16_t v) { cpu_write16(c, c->DB, a, v); };

  // $8A4A: REP #$30, LDA $0FED, BNE $8A5D.
  if (!gen::block(c, 0x8A4A, 10, &out)) return out;
  gen::rep(c, 0x30);
  gen::lda16(c, ld_abs16(0x0FED));
  bool reference_from_position = !c->z_flag;
  if (reference_from_position) {
    gen::extra_cycle(c);
  } else {
    // $8A51: LDA $A7, BPL $8A5D.
    if (!gen::block(c, 0x8A51, 6, &out)) return out;
    gen::dp_penalty(c);
    gen::lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA7)));
    if (!c->n_flag) {
      gen::extra_cycle(c);
      reference_from_position = true;
    } else {
      // $8A55: above the top of the map: cell (0, 0). STZ, STZ, BRA $8A73.
      if (!gen::block(c, 0x8A55, 13, &out)) return out;
      st_abs16(0x0405, 0);
      st_abs16(0x0407, 0);
    }
  }
  if (reference_from_position) {
    // $8A5D: row = $A7 >> 6 into $0407, column = $A5 >> 6 into $0405.
    if (!gen::block(c, 0x8A5D, 42, &out)) return out;
    gen::dp_penalty(c);
    gen::lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA7)));
    for (int i = 0; i < 6; ++i) gen::lsr_a16(c);
    st_abs16(0x0407, c->A);
    gen::dp_penalty(c);
    gen::lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA5)));
    for (int i = 0; i < 6; ++i) gen::lsr_a16(c);
    st_abs16(0x0405, c->A);
  }

  // $8A73: LDX $0407, LDY $04F1, JSL $81B664 (A = row * width).
  if (!gen::block(c, 0x8A73, 18, &out)) return out;
  gen::ldx16(c, ld_abs16(0x0407));
  gen::ldy16(c, ld_abs16(0x04F1));
  {
    uint8_t saved_pb = gen::jsl_push(c, 0x8A79, 0x81);
    RecompSkip r;
    switch (gen::state_index(c)) {
      case 0: r = Race_81B664_M0X0(c); break;
      default: r = interp_tier_run_call_frame(c, 0x81B664, 0x818A79, 3, nullptr); break;
    }
    c->PB = saved_pb;
    if (r) {
      RecompStackPop();
      return r - 1;
    }
  }

  // $8A7D: ASL A, STA $18, LDA $0405, INC A, CMP $04F1, BNE $8ABB.
  if (!gen::block(c, 0x8A7D, 20, &out)) return out;
  gen::asl_a16(c);
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0x18), c->A);
  gen::lda16(c, ld_abs16(0x0405));
  gen::inc_a(c);
  gen::cmp_a16(c, ld_abs16(0x04F1));
  auto cell = [&](uint16_t dst) {
    gen::lda16(c, gen::read16_24(c, gen::long_x(c, kCellGrid)));
    st_abs16(dst, c->A);
  };
  auto row_start = [&] {  // X = 2 * column + [$18]
    gen::lda16(c, ld_abs16(0x0405));
    gen::asl_a16(c);
    gen::dp_penalty(c);
    gen::clc(c);
    gen::adc16(c, cpu_read16(c, 0, gen::dp(c, 0x18)));
    gen::tax(c);
  };
  auto next_row = [&] {  // X += row stride
    gen::txa(c);
    gen::clc(c);
    gen::adc16(c, ld_abs16(0x04F3));
    gen::tax(c);
  };
  if (c->z_flag) {
    // $8A89: last column: the right-hand neighbours wrap to column 0.
    if (!gen::block(c, 0x8A89, 85, &out)) return out;
    row_start();
    cell(0x0232);
    next_row();
    cell(0x0236);
    gen::dp_penalty(c);
    gen::ldx16(c, cpu_read16(c, 0, gen::dp(c, 0x18)));
    cell(0x0234);
    next_row();
    cell(0x0238);
  } else {
    gen::extra_cycle(c);
    // $8ABB: the general case.
    if (!gen::block(c, 0x8ABB, 75, &out)) return out;
    row_start();
    cell(0x0232);
    gen::inx(c);
    gen::inx(c);
    cell(0x0234);
    next_row();
    cell(0x0238);
    gen::dex(c);
    gen::dex(c);
    cell(0x0236);
  }

  // $8AE7: distances to the cell's right and lower edges, the four cells
  // times 32 (their block-table offsets), A = 0, Y = 18.
  if (!gen::block(c, 0x8AE7, 132, &out)) return out;
  gen::sep(c, 0x20);
  auto edge = [&](uint8_t pos, uint8_t dst) {  // dst = $3F - (pos & $3F) + 1
    gen::dp_penalty(c);
    gen::lda8(c, cpu_read8(c, 0, gen::dp(c, pos)));
    gen::and8(c, 0x3F);
    gen::dp_penalty(c);
    cpu_write8(c, 0, gen::dp(c, dst), uint8_t(c->A));
    gen::lda8(c, 0x3F);
    c->c_flag = 1;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::sbc8(c, cpu_read8(c, 0, gen::dp(c, dst)));
    gen::inc_a(c);
    gen::dp_penalty(c);
    cpu_write8(c, 0, gen::dp(c, dst), uint8_t(c->A));
  };
  edge(0xA5, 0xAF);
  edge(0xA7, 0xB1);
  gen::rep(c, 0x20);
  static constexpr uint16_t kCells[4][2] = {{0x0232, 0x023A}, {0x0234, 0x023C}, {0x0236, 0x023E}, {0x0238, 0x0240}};
  for (const auto& cl : kCells) {
    gen::lda16(c, ld_abs16(cl[0]));
    for (int i = 0; i < 5; ++i) gen::asl_a16(c);
    st_abs16(cl[1], c->A);
  }
  gen::lda16(c, 0x0000);
  gen::ldy16(c, 0x0012);

  for (;;) {
    // $8B39: SEP #$20, LDA $0000,Y, CMP $AF, BMI $8B53 (left column).
    if (!gen::block(c, 0x8B39, 13, &out)) return out;
    gen::sep(c, 0x20);
    gen::lda8(c, gen::idx_read8(c, 0x0000, c->Y));
    gen::dp_penalty(c);
    gen::cmp_a8(c, cpu_read8(c, 0, gen::dp(c, 0xAF)));
    if (!c->n_flag) {
      // $8B42: right column. LDA $0001,Y, CMP $B1, BMI $8B4E (top row).
      if (!gen::block(c, 0x8B42, 10, &out)) return out;
      gen::lda8(c, gen::idx_read8(c, 0x0001, c->Y));
      gen::dp_penalty(c);
      gen::cmp_a8(c, cpu_read8(c, 0, gen::dp(c, 0xB1)));
      if (!c->n_flag) {
        // $8B49: LDX $0240, BRA $8B62.
        if (!gen::block(c, 0x8B49, 8, &out)) return out;
        gen::ldx16(c, ld_abs16(0x0240));
      } else {
        gen::extra_cycle(c);
        // $8B4E: LDX $023C, BRA $8B62.
        if (!gen::block(c, 0x8B4E, 8, &out)) return out;
        gen::ldx16(c, ld_abs16(0x023C));
      }
    } else {
      gen::extra_cycle(c);
      // $8B53: left column. LDA $0001,Y, CMP $B1, BMI $8B5F (top row).
      if (!gen::block(c, 0x8B53, 10, &out)) return out;
      gen::lda8(c, gen::idx_read8(c, 0x0001, c->Y));
      gen::dp_penalty(c);
      gen::cmp_a8(c, cpu_read8(c, 0, gen::dp(c, 0xB1)));
      if (!c->n_flag) {
        // $8B5A: LDX $023E, BRA $8B62.
        if (!gen::block(c, 0x8B5A, 8, &out)) return out;
        gen::ldx16(c, ld_abs16(0x023E));
      } else {
        gen::extra_cycle(c);
        // $8B5F: LDX $023A.
        if (!gen::block(c, 0x8B5F, 5, &out)) return out;
        gen::ldx16(c, ld_abs16(0x023A));
      }
    }

    // $8B62: the 16-pixel square under the probe inside the chosen cell:
    // 8 * sub-row + 2 * sub-column, plus the cell's block offset; the entry
    // found there is the probe's result.
    if (!gen::block(c, 0x8B62, 78, &out)) return out;
    st_abs16(0x0238, c->X);
    gen::lda8(c, gen::idx_read8(c, 0x0000, c->Y));
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::adc8(c, cpu_read8(c, 0, gen::dp(c, 0xA5)));
    gen::and8(c, 0x30);
    gen::lsr_a8(c);
    gen::lsr_a8(c);
    cpu_write8(c, c->DB, 0x0246, uint8_t(c->A));
    gen::lda8(c, gen::idx_read8(c, 0x0001, c->Y));
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::adc8(c, cpu_read8(c, 0, gen::dp(c, 0xA7)));
    gen::and8(c, 0x30);
    c->c_flag = 0;
    gen::patch_c(c);
    gen::adc8(c, cpu_read8(c, c->DB, 0x0246));
    gen::lsr_a8(c);
    gen::rep(c, 0x20);
    gen::clc(c);
    gen::adc16(c, ld_abs16(0x0238));
    gen::tax(c);
    gen::lda16(c, gen::read16_24(c, gen::long_x(c, kBlockTable)));
    gen::idx_write16(c, 0x0260, c->Y, c->A);
    gen::lda16(c, 0x0000);
    gen::dey(c);
    gen::dey(c);
    if (c->n_flag) break;
    gen::extra_cycle(c);
  }

  // $8B94: RTS.
  if (!gen::block(c, 0x8B94, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x818B94);
}

}  // namespace sampler_818A4A

RecompSkip Race_818A4A_M0X0(CpuState* c) { return sampler_818A4A::body<0>(c, "Race_818A4A_M0X0"); }
RecompSkip Race_818A4A_M0X1(CpuState* c) { return sampler_818A4A::body<1>(c, "Race_818A4A_M0X1"); }
RecompSkip Race_818A4A_M1X0(CpuState* c) { return sampler_818A4A::body<2>(c, "Race_818A4A_M1X0"); }
RecompSkip Race_818A4A_M1X1(CpuState* c) { return sampler_818A4A::body<3>(c, "Race_818A4A_M1X1"); }

void Race_818A4A(CpuState* c) {
  RecompSkip r = 0;
  switch (gen::state_index(c)) {
    case 0: r = Race_818A4A_M0X0(c); break;
    case 1: r = Race_818A4A_M0X1(c); break;
    case 2: r = Race_818A4A_M1X0(c); break;
    default: r = Race_818A4A_M1X1(c); break;
  }
  gen::alias_result(r, "Race_818A4A");
}


// ===========================================================================
// The race action dispatcher $81:82E6, its empty handler and the short action
// handlers it reaches through the table at $81:8320, and the byte-code rings
// at $81:C5B3.
// ===========================================================================


RecompSkip Race_8182E6_M0X1(CpuState* c) {
  static const char* const kName = "Race_8182E6_M0X1";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x82E6, &f, &out)) return out;

  // $82E6: REP #$30, LDA $0EE7, BNE $833E.
  if (!gen::block(c, 0x82E6, 10, &out)) return out;
  gen::rep(c, 0x30);
  bool call = false;
  if (gen::lda16(c, gen::abs16(c, 0x0EE7)) != 0) {
    gen::extra_cycle(c);
  } else {
    // $82ED: the code index from the position word, the map read, the code.
    if (!gen::block(c, 0x82ED, 56, &out)) return out;
    uint16_t p = gen::lda16(c, gen::abs16(c, 0x0F09));
    uint16_t lo = uint16_t((p & 0x000F) >> 1);
    gen::lda16(c, lo);
    gen::sto16(c, 0x0DE1, c->A);
    p = gen::lda16(c, gen::abs16(c, 0x0F09));
    gen::lda16(c, uint16_t((p & 0x03F0) >> 2));
    gen::clc(c);
    gen::adc16(c, cpu_read16(c, c->DB, 0x0DE1));
    gen::tax(c);
    uint32_t map = 0x7EC000u + c->X;
    uint16_t w = gen::lda16(c, cpu_read16(c, uint8_t(map >> 16), uint16_t(map)));
    // LSR A then ASL A: the ASL shifts out the bit 15 the LSR cleared, so
    // the carry ends clear; bit 0 is cleared, as the AND does anyway.
    c->c_flag = 0;
    gen::lda16(c, uint16_t(w & 0x00FE));
    gen::tax(c);
    if (c->z_flag) {
      // $8313: BRA $833E.
      if (!gen::block(c, 0x8313, 3, &out)) return out;
    } else {
      gen::extra_cycle(c);
      // $8316: CPX #$003C, BPL $833E.
      if (!gen::block(c, 0x8316, 5, &out)) return out;
      gen::cpx16(c, 0x003C);
      if (!c->n_flag) {
        gen::extra_cycle(c);
      } else {
        call = true;
      }
    }
  }

  if (call) {
    // $831B: JSR ($8320,X).
    if (!gen::block(c, 0x831B, 8, &out)) return out;
    gen::jsr_push(c, 0x831B);
    const uint16_t x = c->X;
    const bool native = gen::state_index(c) == 0;
    auto fixed = [&](RecompSkip (*variant)(CpuState*), uint16_t target) -> RecompSkip {
      return native ? variant(c) : interp_tier_run_call_frame(c, gen::pc24(c, target), 0x81831B, 2, nullptr);
    };
    RecompSkip r;
    switch (x < 30 ? x >> 1 : 15) {
      case 1: r = fixed(bank_81_8745_M0X0, 0x8745); break;
      case 2: r = fixed(bank_81_8785_M0X0, 0x8785); break;
      case 3: r = fixed(bank_81_8515_M0X0, 0x8515); break;
      case 4: r = fixed(bank_81_857D_M0X0, 0x857D); break;
      case 5: r = fixed(bank_81_87EB_M0X0, 0x87EB); break;
      case 6: r = fixed(bank_81_8970_M0X0, 0x8970); break;
      case 7: r = fixed(bank_81_89B9_M0X0, 0x89B9); break;
      case 8: r = fixed(bank_81_8A17_M0X0, 0x8A17); break;
      case 9: r = fixed(Race_8184D2_M0X0, 0x84D2); break;
      case 10: r = fixed(bank_81_8050_M0X0, 0x8050); break;
      case 11: r = fixed(Race_8184D2_M0X0, 0x84D2); break;
      case 12: r = fixed(bank_81_84DB_M0X0, 0x84DB); break;
      case 13: r = fixed(bank_81_83A4_M0X0, 0x83A4); break;
      case 14: r = fixed(bank_81_8341_M0X0, 0x8341); break;
      default: {
        // Slot 0 (never reached: code 0 calls nothing) and codes past the
        // table's end take the word the table holds.
        uint16_t target = cpu_read16(c, c->PB, uint16_t(0x8320 + x));
        r = interp_tier_run_call_frame(c, gen::pc24(c, target), 0x81831B, 2, nullptr);
        break;
      }
    }
    if (r) return gen::unwind(r);

    // $831E: BRA $833E, then $833E: REP #$20. A handler that ends with
    // SEP #$20 leaves M=1, X=0; that copy reaches P through the bank's pair.
    if (c->m_flag == 1 && c->x_flag == 0) {
      if (!gen::block(c, 0x831E, 3, &out)) return out;
      if (!gen::block(c, 0x833E, 3, &out)) return out;
      gen::rep_p(c, 0x20);
    } else {
      if (!gen::block(c, 0x831E, 3, &out)) return out;
      if (!gen::block(c, 0x833E, 3, &out)) return out;
      gen::rep(c, 0x20);
    }
  } else {
    // $833E: REP #$20.
    if (!gen::block(c, 0x833E, 3, &out)) return out;
    gen::rep(c, 0x20);
  }

  // $8340: RTS.
  if (!gen::block(c, 0x8340, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x818340);
}

void Race_8182E6(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 1 ? Race_8182E6_M0X1(c) : interp_tier_dispatch(c, 0x8182E6);
  gen::alias_result(r, "Race_8182E6");
}

RecompSkip Race_8184D2_M0X0(CpuState* c) {
  static const char* const kName = "Race_8184D2_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x84D2, &f, &out)) return out;
  // $84D2: no guest effect.
  if (!gen::block(c, 0x84D2, 12, &out)) return out;
  // $84D5: RTS.
  if (!gen::block(c, 0x84D5, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x8184D5);
}

void Race_8184D2(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? Race_8184D2_M0X0(c) : interp_tier_dispatch(c, 0x8184D2);
  gen::alias_result(r, "Race_8184D2");
}

// Slot 14: move $0F9F by $20 and the reference X position $A5 by 8, both
// against or along the direction bit.
RecompSkip bank_81_8341_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_8341_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8341, &f, &out)) return out;

  // $8341: REP #$30, LDA $0F09, AND #$4000, BNE $835F.
  if (!gen::block(c, 0x8341, 13, &out)) return out;
  gen::rep(c, 0x30);
  gen::lda16(c, uint16_t(gen::lda16(c, gen::abs16(c, 0x0F09)) & 0x4000));
  if (c->z_flag) {
    // $834B: $0F9F + $20, $A5 + 8, BRA $8371.
    if (!gen::block(c, 0x834B, 31, &out)) return out;
    gen::lda16(c, gen::abs16(c, 0x0F9F));
    gen::clc(c);
    gen::adc16(c, 0x0020);
    gen::sto16(c, 0x0F9F, c->A);
    gen::lda16(c, gen::dp_read16(c, 0xA5));
    gen::clc(c);
    gen::adc16(c, 0x0008);
    gen::dp_write16(c, 0xA5, c->A);
  } else {
    gen::extra_cycle(c);
    // $835F: $0F9F - $20, $A5 - 8.
    if (!gen::block(c, 0x835F, 28, &out)) return out;
    gen::lda16(c, gen::abs16(c, 0x0F9F));
    gen::sec(c);
    gen::sbc16(c, 0x0020);
    gen::sto16(c, 0x0F9F, c->A);
    gen::lda16(c, gen::dp_read16(c, 0xA5));
    gen::sec(c);
    gen::sbc16(c, 0x0008);
    gen::dp_write16(c, 0xA5, c->A);
  }

  // $8371: RTS.
  if (!gen::block(c, 0x8371, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x818371);
}

void bank_81_8341(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8341_M0X0(c) : interp_tier_dispatch(c, 0x818341);
  gen::alias_result(r, "bank_81_8341");
}

// Slot 12: step $A5 by one and lower $0FA1 by $40 down to its floor.
RecompSkip bank_81_84DB_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_84DB_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x84DB, &f, &out)) return out;

  // $84DB: REP #$20, LDA $0F53, BNE $8514.
  if (!gen::block(c, 0x84DB, 10, &out)) return out;
  gen::rep(c, 0x20);
  if (gen::lda16(c, gen::abs16(c, 0x0F53)) != 0) {
    gen::extra_cycle(c);
  } else {
    // $84E2: LDA #$0050, STA $11E7, LDA $0F09, AND #$4000, BNE $84F4.
    if (!gen::block(c, 0x84E2, 18, &out)) return out;
    gen::lda16(c, 0x0050);
    gen::sto16(c, 0x11E7, c->A);
    gen::lda16(c, uint16_t(gen::lda16(c, gen::abs16(c, 0x0F09)) & 0x4000));
    uint16_t a5;
    if (c->z_flag) {
      // $84F0: INC $A5, BRA $84F6.
      if (!gen::block(c, 0x84F0, 10, &out)) return out;
      gen::dp_penalty(c);
      a5 = gen::inc16(c, cpu_read16(c, 0, gen::dp(c, 0xA5)));
    } else {
      gen::extra_cycle(c);
      // $84F4: DEC $A5.
      if (!gen::block(c, 0x84F4, 7, &out)) return out;
      gen::dp_penalty(c);
      a5 = gen::dec16(c, cpu_read16(c, 0, gen::dp(c, 0xA5)));
    }
    cpu_write16(c, 0, gen::dp(c, 0xA5), a5);

    // $84F6: LDA $0FA1, SEC, SBC #$0040, CMP #$FDE0, BPL $8505.
    if (!gen::block(c, 0x84F6, 15, &out)) return out;
    gen::lda16(c, gen::abs16(c, 0x0FA1));
    gen::sec(c);
    gen::sbc16(c, 0x0040);
    gen::cmp_a16(c, 0xFDE0);
    if (!c->n_flag) {
      gen::extra_cycle(c);
    } else {
      // $8502: LDA #$FDE0.
      if (!gen::block(c, 0x8502, 3, &out)) return out;
      gen::lda16(c, 0xFDE0);
    }

    // $8505: STA $0FA1, 1 to $0F2F and $0F37.
    if (!gen::block(c, 0x8505, 21, &out)) return out;
    gen::sto16(c, 0x0FA1, c->A);
    gen::lda16(c, 0x0001);
    gen::sto16(c, 0x0F2F, c->A);
    gen::lda16(c, 0x0001);
    gen::sto16(c, 0x0F37, c->A);
  }

  // $8514: RTS.
  if (!gen::block(c, 0x8514, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x818514);
}

void bank_81_84DB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_84DB_M0X0(c) : interp_tier_dispatch(c, 0x8184DB);
  gen::alias_result(r, "bank_81_84DB");
}

// Slot 4: count $0F1F up to 7; on the call that would make it 8, clamp
// $0F9F to -$20..$20 instead.
RecompSkip bank_81_857D_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_857D_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x857D, &f, &out)) return out;

  // $857D: REP #$20, 1 to $0F1D, LDA $0F1F, INC A, CMP #$0008, BEQ $8593.
  if (!gen::block(c, 0x857D, 23, &out)) return out;
  gen::rep(c, 0x20);
  gen::lda16(c, 0x0001);
  gen::sto16(c, 0x0F1D, c->A);
  gen::lda16(c, gen::abs16(c, 0x0F1F));
  gen::inc_a(c);
  gen::cmp_a16(c, 0x0008);
  if (!c->z_flag) {
    // $858E: STA $0F1F, BRA $85B0.
    if (!gen::block(c, 0x858E, 8, &out)) return out;
    gen::sto16(c, 0x0F1F, c->A);
  } else {
    gen::extra_cycle(c);
    // $8593: LDA $0F9F, BPL $85A5.
    if (!gen::block(c, 0x8593, 7, &out)) return out;
    gen::lda16(c, gen::abs16(c, 0x0F9F));
    if (c->n_flag) {
      // $8598: CMP #$FFE0, BPL $85B0.
      if (!gen::block(c, 0x8598, 5, &out)) return out;
      gen::cmp_a16(c, 0xFFE0);
      if (!c->n_flag) {
        gen::extra_cycle(c);
      } else {
        // $859D: LDA #$FFE0, STA $0F9F, BRA $85B0.
        if (!gen::block(c, 0x859D, 11, &out)) return out;
        gen::lda16(c, 0xFFE0);
        gen::sto16(c, 0x0F9F, c->A);
      }
    } else {
      gen::extra_cycle(c);
      // $85A5: CMP #$0020, BMI $85B0.
      if (!gen::block(c, 0x85A5, 5, &out)) return out;
      gen::cmp_a16(c, 0x0020);
      if (c->n_flag) {
        gen::extra_cycle(c);
      } else {
        // $85AA: LDA #$0020, STA $0F9F.
        if (!gen::block(c, 0x85AA, 8, &out)) return out;
        gen::lda16(c, 0x0020);
        gen::sto16(c, 0x0F9F, c->A);
      }
    }
  }

  // $85B0: 1 to $0F23.
  if (!gen::block(c, 0x85B0, 8, &out)) return out;
  gen::lda16(c, 0x0001);
  gen::sto16(c, 0x0F23, c->A);

  // $85B6: RTS.
  if (!gen::block(c, 0x85B6, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x8185B6);
}

void bank_81_857D(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_857D_M0X0(c) : interp_tier_dispatch(c, 0x81857D);
  gen::alias_result(r, "bank_81_857D");
}

// Slot 8: without the $0F15 gate only $0F2F is set; with it $0F9F moves by 4
// as the state byte $0F17 says.
RecompSkip bank_81_8A17_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_8A17_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8A17, &f, &out)) return out;

  // $8A17: REP #$20, LDA $0F15, BNE $8A26.
  if (!gen::block(c, 0x8A17, 10, &out)) return out;
  gen::rep(c, 0x20);
  if (gen::lda16(c, gen::abs16(c, 0x0F15)) == 0) {
    // $8A1E: 1 to $0F2F, BRA $8A49.
    if (!gen::block(c, 0x8A1E, 11, &out)) return out;
    gen::lda16(c, 0x0001);
    gen::sto16(c, 0x0F2F, c->A);
  } else {
    gen::extra_cycle(c);
    // $8A26: LDA $0F17, AND #$00FF, BEQ $8A3F.
    if (!gen::block(c, 0x8A26, 10, &out)) return out;
    gen::lda16(c, uint16_t(gen::lda16(c, gen::abs16(c, 0x0F17)) & 0x00FF));
    bool subtract = c->z_flag;
    bool done = false;
    if (subtract) {
      gen::extra_cycle(c);
    } else {
      // $8A2E: CMP #$0001, BEQ $8A49.
      if (!gen::block(c, 0x8A2E, 5, &out)) return out;
      gen::cmp_a16(c, 0x0001);
      if (c->z_flag) {
        gen::extra_cycle(c);
        done = true;
      } else {
        // $8A33: $0F9F + 4, BRA $8A49.
        if (!gen::block(c, 0x8A33, 18, &out)) return out;
        gen::lda16(c, gen::abs16(c, 0x0F9F));
        gen::clc(c);
        gen::adc16(c, 0x0004);
        gen::sto16(c, 0x0F9F, c->A);
        done = true;
      }
    }
    if (!done) {
      // $8A3F: $0F9F - 4.
      if (!gen::block(c, 0x8A3F, 15, &out)) return out;
      gen::lda16(c, gen::abs16(c, 0x0F9F));
      gen::sec(c);
      gen::sbc16(c, 0x0004);
      gen::sto16(c, 0x0F9F, c->A);
    }
  }

  // $8A49: RTS.
  if (!gen::block(c, 0x8A49, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x818A49);
}

void bank_81_8A17(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8A17_M0X0(c) : interp_tier_dispatch(c, 0x818A17);
  gen::alias_result(r, "bank_81_8A17");
}

// One code appended to one of the two 32-byte code rings; Y picks the ring.
RecompSkip bank_81_C5B3_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_C5B3_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xC5B3, &f, &out)) return out;

  struct Ring {
    uint16_t block_pc;  // first block of the ring's path
    uint16_t bytes, index, limit, flag, cleared;
  };
  static const Ring kRings[2] = {{0xC5BC, 0x0CBB, 0x0CE3, 0x0CE1, 0x12D9, 0x0C9F},
                                 {0xC5E1, 0x0CE5, 0x0D0D, 0x0D0B, 0x12DB, 0x0CA1}};

  // $C5B3: SEP #$20 and REP #$10 (M and X stored together), CPY #$0000,
  // BNE $C5E1.
  if (!gen::block(c, 0xC5B3, 11, &out)) return out;
  gen::cpu_mirrors_to_p(c);
  c->P = uint8_t((c->P | 0x20) & ~0x10);
  c->m_flag = 1;
  c->x_flag = 0;
  gen::cpy16(c, 0x0000);
  const bool second = !c->z_flag;
  if (second) gen::extra_cycle(c);
  const Ring& g = kRings[second ? 1 : 0];
  // Ring 1's blocks sit $25 bytes above ring 0's.
  const uint16_t shift = uint16_t(g.block_pc - 0xC5BC);

  // LDY index, CPY limit, BEQ $C604.
  if (!gen::block(c, g.block_pc, 12, &out)) return out;
  gen::ldy16(c, gen::abs16(c, g.index));
  gen::cpy16(c, gen::abs16(c, g.limit));
  if (c->z_flag) {
    gen::extra_cycle(c);
  } else {
    // STA bytes,Y; CMP #$16; BPL (skip the flag).
    if (!gen::block(c, uint16_t(0xC5C4 + shift), 9, &out)) return out;
    gen::idx_write8(c, g.bytes, c->Y, uint8_t(c->A));
    gen::cmp_a8(c, 0x16);
    bool check = c->n_flag;
    if (!check) gen::extra_cycle(c);
    if (check) {
      // LDA flag; BEQ (nothing to clear).
      if (!gen::block(c, uint16_t(0xC5CB + shift), 6, &out)) return out;
      gen::lda8(c, gen::abs8(c, g.flag));
      if (c->z_flag) {
        gen::extra_cycle(c);
      } else {
        // STZ cleared; STZ flag.
        if (!gen::block(c, uint16_t(0xC5D0 + shift), 8, &out)) return out;
        cpu_write8(c, c->DB, g.cleared, 0);
        cpu_write8(c, c->DB, g.flag, 0);
      }
    }
    // LDA index, INC A, AND #$1F, STA index.
    if (!gen::block(c, uint16_t(0xC5D6 + shift), 12, &out)) return out;
    gen::lda8(c, gen::abs8(c, g.index));
    gen::inc_a(c);
    gen::and8(c, 0x1F);
    gen::sto8(c, g.index, uint8_t(c->A));
    if (!second) {
      // $C5DF: BRA $C604.
      if (!gen::block(c, 0xC5DF, 3, &out)) return out;
    }
  }

  // $C604: RTS.
  if (!gen::block(c, 0xC604, 6, &out)) return out;
  return gen::ret(c, 2, f, 0x81C604);
}

void bank_81_C5B3(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_C5B3_M0X0(c) : interp_tier_dispatch(c, 0x81C5B3);
  gen::alias_result(r, "bank_81_C5B3");
}


// ============================================================================
// Race routines of bank $81: the bookkeeping pass $81:85BB and the lap-line
// handler $81:8050. Their calls of $82:8000 (the event ring) run in the
// interpreter until the bank-82 variants are linked in.
// ============================================================================

RecompSkip Race_8185BB_M0X1(CpuState* c) {
  static const char* const kName = "Race_8185BB_M0X1";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x85BB, &f, &out)) return out;

  // $85BB: REP #$20, then the $0F1F countdown that stops at zero.
  GEN_BLOCK(0x85BB, 12);
  gen::rep(c, 0x20);
  gen::lda16(c, gen::abs16(c, 0x0F1F));
  gen::dec_a(c);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x85C3, 5);
    gen::sto16(c, 0x0F1F, c->A);
  }

  // $85C6: $0F25 counts down only while $0F19 is clear.
  GEN_BLOCK(0x85C6, 7);
  gen::lda16(c, gen::abs16(c, 0x0F19));
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x85CB, 9);
    gen::lda16(c, gen::abs16(c, 0x0F25));
    gen::dec_a(c);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0x85D1, 5);
      gen::sto16(c, 0x0F25, c->A);
    }
  }

  // $85D4: the entry's state counter and countdown.
  GEN_BLOCK(0x85D4, 11);
  gen::ldx8(c, gen::abs8(c, 0x0FEF));
  gen::lda16(c, gen::idx8_read16(c, 0x0351, c->X));
  if (!gen::taken(c, !c->n_flag)) {
    // $85DC: a negative state counts up.
    GEN_BLOCK(0x85DC, 11);
    gen::inc_a(c);
    gen::idx_write16(c, 0x0351, c->X, c->A);
    goto step4;
  }
  GEN_BLOCK(0x85E2, 9);
  gen::lda16(c, gen::idx8_read16(c, 0x0355, c->X));
  gen::dec_a(c);
  if (gen::taken(c, c->n_flag)) goto expired_state;
  GEN_BLOCK(0x85E8, 11);
  gen::idx_write16(c, 0x0355, c->X, c->A);
  gen::cmp16(c, c->A, 0x0001);
  if (gen::taken(c, !c->z_flag)) goto step4;

  // $85F0: the countdown just reached 1.
  GEN_BLOCK(0x85F0, 27);
  gen::sto16(c, 0x0F41, 0);
  gen::sto16(c, 0x0F37, 0);
  gen::sto16(c, 0x0F4F, 0);
  gen::sto16(c, 0x0F21, 0);
  gen::lda16(c, gen::idx8_read16(c, 0x0351, c->X));
  // $0F49 := $0014 when $0351,X is non-zero and $0F47 zero, else $0024.
  if (gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x8613, 6);  // LDA #$0024, BRA $860E
    gen::lda16(c, 0x0024);
  } else {
    GEN_BLOCK(0x8601, 7);
    gen::lda16(c, gen::abs16(c, 0x0F47));
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x8606, 6);  // LDA #$0024, BRA $860E
      gen::lda16(c, 0x0024);
    } else {
      GEN_BLOCK(0x860B, 3);  // LDA #$0014
      gen::lda16(c, 0x0014);
    }
  }
  GEN_BLOCK(0x860E, 8);  // STA $0F49, BRA $8629
  gen::sto16(c, 0x0F49, c->A);

  GEN_BLOCK(0x8629, 26);
  gen::lda16(c, 0x0001);
  gen::sto16(c, 0x0F0B, c->A);
  gen::lda16(c, 0x0002);
  gen::sto16(c, 0x0F43, c->A);
  gen::lda16(c, gen::idx8_read16(c, 0x0351, c->X));
  gen::cmp16(c, c->A, 0x0009);
  if (gen::taken(c, !c->z_flag)) goto step4;
  GEN_BLOCK(0x863D, 13);
  gen::lda16(c, gen::idx8_read16(c, 0x034D, c->X));
  gen::sto16(c, 0x0F47, c->A);
  goto step4;
expired_state:
  GEN_BLOCK(0x8645, 9);
  gen::lda16(c, 0x0000);
  gen::idx_write16(c, 0x0351, c->X, c->A);

step4:
  GEN_BLOCK(0x864B, 12);
  gen::sto16(c, 0x0F51, 0);
  gen::lda16(c, gen::abs16(c, 0x0F2B));
  if (gen::taken(c, !c->z_flag)) goto step6;

  // $8653: $0F2D settles toward zero; out-of-range values are dropped.
  GEN_BLOCK(0x8653, 14);
  gen::lda16(c, 0x0005);
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  gen::lda16(c, gen::abs16(c, 0x0F2D));
  if (gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x866A, 5);
    gen::cmp16(c, c->A, 0xFE00);
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0x866F, 10);
      gen::sto16(c, 0x0F2B, 0);
      gen::sto16(c, 0x0F2D, 0);
    }
  } else {
    GEN_BLOCK(0x865D, 5);
    gen::cmp16(c, c->A, 0x0200);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0x8662, 13);
      gen::sto16(c, 0x0F2D, 0);
      gen::sto16(c, 0x0F2B, 0);
    }
  }
  GEN_BLOCK(0x8675, 7);
  gen::lda16(c, gen::abs16(c, 0x0F19));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x867A, 7);
    gen::lda16(c, 0x0002);
    gen::dp_penalty(c);
    cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  }
  GEN_BLOCK(0x867F, 7);
  gen::lda16(c, gen::abs16(c, 0x0F2D));
  if (gen::taken(c, c->z_flag)) goto step6;
  GEN_BLOCK(0x8684, 2);
  if (gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x8690, 8);
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::adc16(c, cpu_read16(c, 0, gen::dp(c, 0x00)));
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0x8695, 3);
      gen::lda16(c, 0x0000);
    }
  } else {
    GEN_BLOCK(0x8686, 8);
    c->c_flag = 1;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::sbc16(c, cpu_read16(c, 0, gen::dp(c, 0x00)));
    if (!gen::taken(c, !c->n_flag)) {
      GEN_BLOCK(0x868B, 6);
      gen::lda16(c, 0x0000);
    }
  }
  GEN_BLOCK(0x8698, 5);
  gen::sto16(c, 0x0F2D, c->A);

step6:
  // $869B: the action flags of this pass are dropped.
  GEN_BLOCK(0x869B, 55);
  gen::lda16(c, 0x0000);
  static const uint16_t kCleared[] = {0x0F2B, 0x0F19, 0x0F1D, 0x0F31, 0x0F33, 0x0F35, 0x0F37, 0x0F23, 0x11E7};
  for (uint16_t a : kCleared) gen::sto16(c, a, c->A);
  gen::lda16(c, gen::abs16(c, 0x0F3B));
  if (!gen::taken(c, c->z_flag)) {
    // A pending event waits while $0F3B counts down.
    GEN_BLOCK(0x86BE, 10);
    gen::dec_a(c);
    gen::sto16(c, 0x0F3B, c->A);
  } else {
    GEN_BLOCK(0x86C4, 7);
    gen::lda16(c, gen::abs16(c, 0x0F3D));
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x86C9, 19);
      gen::lda16(c, 0x0000);
      gen::sto16(c, 0x0F3D, c->A);
      gen::lda16(c, 0x0213);
      if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x8186D2, 0x828000)) {
        RecompStackPop();
        return r - 1;
      }
    }
  }

  // $86D6: clean-ups while $0F3F is zero.
  GEN_BLOCK(0x86D6, 7);
  gen::lda16(c, gen::abs16(c, 0x0F3F));
  if (!gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x86DB, 12);
    gen::sto16(c, 0x0F9D, 0);
    gen::lda16(c, gen::abs16(c, 0x0F4F));
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x86E3, 5);
      gen::cmp16(c, c->A, 0x0600);
      if (!gen::taken(c, c->n_flag)) {
        GEN_BLOCK(0x86E8, 5);
        gen::cmp16(c, c->A, 0x0610);
        if (!gen::taken(c, !c->n_flag)) {
          GEN_BLOCK(0x86ED, 5);
          gen::sto16(c, 0x0F4F, 0);
        }
      }
    }
    GEN_BLOCK(0x86F0, 10);
    gen::lda16(c, gen::abs16(c, 0x0F27));
    gen::and16(c, 0x0080);
    if (!gen::taken(c, !c->z_flag)) {
      GEN_BLOCK(0x86F8, 5);
      gen::sto16(c, 0x0F41, 0);
    }
  }

  // $86FB: $0F3F counts a negative value up, anything else is dropped.
  GEN_BLOCK(0x86FB, 7);
  gen::lda16(c, gen::abs16(c, 0x0F3F));
  if (gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x8708, 2);  // INC A
    gen::inc_a(c);
  } else {
    GEN_BLOCK(0x8700, 6);  // LDA #0, BRA $8709
    gen::lda16(c, 0x0000);
  }
  GEN_BLOCK(0x8709, 8);  // STA $0F3F, BRA $870F
  gen::sto16(c, 0x0F3F, c->A);
  // $870F: the entry's two countdowns, read with the 8-bit index.
  GEN_BLOCK(0x870F, 16);
  gen::sto16(c, 0x0FA7, 0);
  gen::ldx8(c, gen::abs8(c, 0x0FEF));
  gen::lda16(c, gen::idx8_read16(c, 0x0FF5, c->X));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x871A, 11);  // DEC A, STA $0FF5,X, BRA $8721
    gen::dec_a(c);
    gen::idx_write16(c, 0x0FF5, c->X, c->A);
  }
  GEN_BLOCK(0x8721, 7);
  gen::lda16(c, gen::idx8_read16(c, 0x0541, c->X));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x8726, 8);
    gen::dec_a(c);
    gen::idx_write16(c, 0x0541, c->X, c->A);
  }
  GEN_BLOCK(0x872A, 15);
  gen::sto16(c, 0x0F2F, 0);
  gen::rep(c, 0x20);
  gen::lda16(c, gen::abs16(c, 0x0C9F));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x8734, 7);
    gen::dec_a(c);
    gen::sto16(c, 0x0C9F, c->A);
  }
  GEN_BLOCK(0x8738, 7);
  gen::lda16(c, gen::abs16(c, 0x0CA1));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x873D, 10);  // DEC A, STA $0CA1, BRA $8744
    gen::dec_a(c);
    gen::sto16(c, 0x0CA1, c->A);
  }

  // $8744: RTS.
  GEN_BLOCK(0x8744, 6);
  return gen::ret(c, 2, f, 0x818744);
}

void Race_8185BB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 1 ? Race_8185BB_M0X1(c) : interp_tier_dispatch(c, 0x8185BB);
  gen::alias_result(r, "Race_8185BB");
}

RecompSkip bank_81_8050_M0X0(CpuState* c) {
  static const char* const kName = "bank_81_8050_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8050, &f, &out)) return out;

  // $8050: a finished racer is left alone.
  GEN_BLOCK(0x8050, 16);
  gen::rep(c, 0x30);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, gen::idx_read16(c, 0x0EF5, c->Y));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x805A, 3);
    goto done;
  }

  // $805D: the zone code under the racer, from bits 10-12 of $0F09.
  {
    static const uint16_t kZoneCodes[] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400};
    static const uint16_t kCompareBlocks[] = {0x805D, 0x806D, 0x8077, 0x8081, 0x808B, 0x8095};
    GEN_BLOCK(0x805D, 13);
    gen::lda16(c, gen::abs16(c, 0x0F09));
    gen::and16(c, 0x1C00);
    for (int i = 0;; ++i) {
      if (i > 0) GEN_BLOCK(kCompareBlocks[i], 5);
      gen::cmp16(c, c->A, kZoneCodes[i]);
      if (!gen::taken(c, !c->z_flag)) {
        // LDA #zone, BRA.
        GEN_BLOCK(uint16_t(kCompareBlocks[i] + (i == 0 ? 11 : 5)), 6);
        gen::lda16(c, uint16_t(i));
        break;
      }
      if (i == 5) {
        // $1800 and $1C00 count as the lap line.
        GEN_BLOCK(0x809F, 3);
        gen::lda16(c, 0x0000);
        break;
      }
    }
  }

  // $80A2: zone 0 is the lap line.
  GEN_BLOCK(0x80A2, 5);
  gen::cmp16(c, c->A, 0x0000);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x80A7, 3);
    goto zones;
  }
  GEN_BLOCK(0x80AA, 8);
  gen::lda16(c, gen::idx_read16(c, 0x119D, c->Y));
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x80AF, 3);
    goto done;
  }

  // $80B2: count the crossing; the clock digits become the racer's display
  // digits and, through the ROM tables, the race time in hundredths.
  GEN_BLOCK(0x80B2, 154);
  gen::lda16(c, 0x0001);
  gen::idx_write16(c, 0x119D, c->Y, c->A);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::dp_write16(c, 0x00, 0);
  {
    static const uint16_t kClock[] = {0x0E0F, 0x0E13, 0x0E17, 0x0E1B};
    static const uint16_t kDigits[] = {0x0E39, 0x0E3D, 0x0E41, 0x0E45};
    static const uint32_t kTables[] = {0x818000, 0x818014, 0x818028, 0x81803C};
    for (int i = 0; i < 4; ++i) {
      gen::lda16(c, gen::abs16(c, kClock[i]));
      gen::idx_write16(c, kDigits[i], c->Y, c->A);
      gen::asl_a16(c);
      gen::tax(c);
      gen::lda16(c, gen::read16_24(c, gen::long_x(c, kTables[i])));
      gen::clc(c);
      gen::adc16(c, gen::dp_read16(c, 0x00));
      gen::dp_write16(c, 0x00, c->A);
    }
  }
  gen::lda16(c, gen::abs16(c, 0x0E1F));
  gen::sec(c);
  gen::sbc16(c, 0x0004);
  if (gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x8110, 5);
    gen::lda16(c, gen::abs16(c, 0x0E1F));
  } else {
    GEN_BLOCK(0x810A, 10);
    gen::lda16(c, gen::abs16(c, 0x0E1F));
    gen::dec_a(c);
  }
  GEN_BLOCK(0x8113, 14);
  gen::asl_a16(c);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, 0x0300));
  gen::cmp16(c, c->A, 0x000A);
  if (!gen::taken(c, c->n_flag)) {
    GEN_BLOCK(0x811D, 3);
    gen::lda16(c, 0x0009);
  }

  // $8120: the race time at the crossing, then the sum of the recorded laps.
  GEN_BLOCK(0x8120, 28);
  gen::idx_write16(c, 0x0E35, c->Y, c->A);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x00));
  gen::dp_write16(c, 0x02, c->A);
  gen::dp_write16(c, 0x00, 0);
  gen::ldx16(c, 0x0012);
  gen::cmp16(c, c->Y, 0x0000);
  {
    const bool second = gen::taken(c, !c->z_flag);
    const uint32_t table = second ? 0x7707BF : 0x770755;
    const uint16_t loop_pc = second ? 0x8160 : 0x8132;
    for (;;) {
      GEN_BLOCK(loop_pc, 11);
      gen::lda16(c, gen::read16_24(c, gen::long_x(c, table)));
      gen::cmp16(c, c->A, 0xEA60);  // an empty slot
      if (!gen::taken(c, c->z_flag)) {
        GEN_BLOCK(uint16_t(loop_pc + 9), 10);
        gen::clc(c);
        gen::adc16(c, gen::dp_read16(c, 0x00));
        gen::dp_write16(c, 0x00, c->A);
      }
      GEN_BLOCK(uint16_t(loop_pc + 14), 6);
      gen::dex(c);
      gen::dex(c);
      if (!gen::taken(c, !c->n_flag)) break;
    }
    // The lap time is the race time less the laps already recorded; it goes
    // into the slot of the lap just finished when there is one.
    GEN_BLOCK(uint16_t(loop_pc + 18), 33);
    gen::lda16(c, gen::dp_read16(c, 0x02));
    gen::sec(c);
    gen::sbc16(c, gen::dp_read16(c, 0x00));
    gen::dp_write16(c, 0x00, c->A);
    gen::tax(c);
    gen::lda16(c, gen::abs16(c, 0x0D0F));
    gen::sec(c);
    gen::sbc16(c, gen::idx_read16(c, 0x0EF1, c->Y));
    gen::dec_a(c);
    if (!gen::taken(c, c->n_flag)) {
      GEN_BLOCK(uint16_t(loop_pc + 36), second ? 14 : 17);
      gen::asl_a16(c);
      gen::tay(c);  // TAY
      gen::txa(c);
      gen::tyx(c);  // TYX
      gen::write16_24(c, (table + c->X) & 0xFFFFFF, c->A);
    }
  }

  // $818C: the lap is counted.
  GEN_BLOCK(0x818C, 45);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, 0x0001);
  gen::sto16(c, 0x0D11, c->A);
  gen::lda16(c, gen::idx_read16(c, 0x0EF1, c->Y));
  gen::dec_a(c);
  gen::idx_write16(c, 0x0EF1, c->Y, c->A);
  gen::lda16(c, gen::abs16(c, 0x0D0F));
  gen::sec(c);
  gen::sbc16(c, gen::idx_read16(c, 0x0EF1, c->Y));
  gen::cmp16(c, c->A, 0x0001);
  if (!gen::taken(c, !c->z_flag)) {
    // The crossing that starts the first lap records nothing.
    GEN_BLOCK(0x81A8, 3);
    goto reset_zones;
  }
  GEN_BLOCK(0x81B3, 11);
  gen::lda16(c, gen::idx_read16(c, 0x0EF1, c->Y));
  gen::cmp16(c, c->A, 0x0001);
  if (!gen::taken(c, !c->z_flag)) {
    // $81BB: the last lap begins; a set byte at $77:074B asks for code $0F
    // in the racer's code ring.
    GEN_BLOCK(0x81BB, 10);
    gen::sep(c, 0x20);
    gen::lda8(c, cpu_read8(c, 0x77, 0x074B));
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0x81C3, 12);
      gen::rep(c, 0x20);
      gen::lda16(c, 0x000F);
      gen::jsr_push(c, 0x81C8);
      RecompSkip r = gen::state_index(c) == 0
                         ? bank_81_C5B3_M0X0(c)
                         : interp_tier_run_call_frame(c, gen::pc24(c, 0xC5B3), 0x8181C8, 2, nullptr);
      if (r) return gen::unwind(r);
    }
    GEN_BLOCK(0x81CB, 14);
    gen::rep(c, 0x20);
    gen::ldy16(c, gen::abs16(c, 0x0FEF));
    gen::lda16(c, gen::idx_read16(c, 0x0EF1, c->Y));
  }

  // $81D3: no lap left for this racer (the second racer's count is seen
  // offset by 8) converts the race time, else the lap time.
  GEN_BLOCK(0x81D3, 5);
  gen::cmp16(c, c->Y, 0x0000);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0x81D8, 5);
    gen::clc(c);
    gen::adc16(c, 0x0008);
  }
  GEN_BLOCK(0x81DC, 5);
  gen::cmp16(c, c->A, 0x0008);
  if (gen::taken(c, c->z_flag)) goto race_time;
  GEN_BLOCK(0x81E1, 5);
  gen::cmp16(c, c->A, 0x0000);
  if (gen::taken(c, c->z_flag)) goto race_time;
  GEN_BLOCK(0x81E6, 10);
  gen::lda16(c, gen::dp_read16(c, 0x00));
  gen::ldx16(c, 0x0000);
  goto convert;
race_time:
  GEN_BLOCK(0x81ED, 12);
  gen::ldx16(c, 0x0000);
  gen::lda16(c, gen::dp_read16(c, 0x02));
  gen::cmp16(c, c->Y, 0x0000);
  if (gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x81FD, 6);
    gen::write16_24(c, 0x7707D3, c->A);
  } else {
    GEN_BLOCK(0x81F7, 9);
    gen::write16_24(c, 0x770769, c->A);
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
        GEN_BLOCK(s.test_pc, 5);
        gen::cmp16(c, c->A, s.unit);
        if (gen::taken(c, c->n_flag)) break;
        GEN_BLOCK(uint16_t(s.test_pc + 5), 10);
        gen::inx(c);
        gen::sec(c);
        gen::sbc16(c, s.unit);
      }
      GEN_BLOCK(uint16_t(s.test_pc + 12), i < 3 ? 19 : 30);
      gen::dp_write16(c, 0x00, c->A);
      gen::txa(c);
      gen::idx_write16(c, s.digit, c->Y, c->A);
      gen::lda16(c, gen::dp_read16(c, 0x00));
      if (i < 3) {
        gen::ldx16(c, 0x0000);
      } else {
        gen::idx_write16(c, 0x0E35, c->Y, c->A);
      }
    }
  }
  gen::lda16(c, gen::idx_read16(c, 0x0EF1, c->Y));
  if (!gen::taken(c, !c->z_flag)) {
    // $8262: the last lap is done: the racer is finished.
    GEN_BLOCK(0x8262, 17);
    gen::lda16(c, 0x0001);
    gen::idx_write16(c, 0x0EF5, c->Y, c->A);
    gen::lda16(c, 0xFFFF);
    gen::cmp16(c, c->Y, 0x0000);
    if (gen::taken(c, !c->z_flag)) {
      GEN_BLOCK(0x8275, 5);
      gen::sto16(c, 0x034B, c->A);
    } else {
      GEN_BLOCK(0x8270, 8);
      gen::sto16(c, 0x0349, c->A);
    }
  }
  // $8278: four instructions without effect, then the record marker.
  GEN_BLOCK(0x8278, 17);
  gen::lda16(c, 0x0078);
  gen::idx_write16(c, 0x0FF5, c->Y, c->A);

reset_zones:
  GEN_BLOCK(0x8282, 25);
  gen::ldy16(c, gen::abs16(c, 0x0FEF));
  gen::lda16(c, 0x0000);
  gen::idx_write16(c, 0x1195, c->Y, c->A);
  gen::inc_a(c);
  gen::idx_write16(c, 0x1199, c->Y, c->A);
  goto events;

zones:
  // $8291: the half-way zone releases the lap latch; the others must come
  // in order.
  GEN_BLOCK(0x8291, 5);
  gen::cmp16(c, c->A, 0x0002);
  if (gen::taken(c, !c->z_flag)) {
    GEN_BLOCK(0x82A4, 8);
    gen::cmp16(c, c->A, gen::idx_read16(c, 0x1199, c->Y));
    if (gen::taken(c, !c->z_flag)) goto done;
  } else {
    GEN_BLOCK(0x8296, 8);
    gen::lda16(c, gen::idx_read16(c, 0x119D, c->Y));
    if (gen::taken(c, c->z_flag)) goto done;
    GEN_BLOCK(0x829B, 14);
    gen::dec_a(c);
    gen::idx_write16(c, 0x119D, c->Y, c->A);
    gen::lda16(c, 0x0002);
  }
  GEN_BLOCK(0x82A9, 26);
  gen::idx_write16(c, 0x1195, c->Y, c->A);
  gen::inc_a(c);
  gen::and16(c, 0x0003);
  gen::idx_write16(c, 0x1199, c->Y, c->A);
  gen::lda16(c, 0x0078);
  gen::idx_write16(c, 0x0FF5, c->Y, c->A);

events:
  // $82B9: the event code follows the racer's speed: slow ($FF00-$00FF)
  // or fast.
  GEN_BLOCK(0x82B9, 8);
  gen::lda16(c, gen::idx_read16(c, 0x04B7, c->Y));
  {
    bool slow;
    if (gen::taken(c, c->n_flag)) {
      GEN_BLOCK(0x82C5, 5);
      gen::cmp16(c, c->A, 0xFF00);
      slow = !gen::taken(c, c->n_flag);
    } else {
      GEN_BLOCK(0x82BE, 5);
      gen::cmp16(c, c->A, 0x0100);
      slow = gen::taken(c, c->n_flag);
      if (!slow) {
        GEN_BLOCK(0x82C3, 3);
      }
    }
    if (slow) {
      GEN_BLOCK(0x82CA, 11);
      gen::lda16(c, 0x0614);
      if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x8182CD, 0x828000)) {
        RecompStackPop();
        return r - 1;
      }
      GEN_BLOCK(0x82D1, 3);
    } else {
      GEN_BLOCK(0x82D3, 11);
      gen::lda16(c, 0x0B14);
      if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x8182D6, 0x828000)) {
        RecompStackPop();
        return r - 1;
      }
    }
  }
  GEN_BLOCK(0x82DA, 11);
  gen::lda16(c, 0x020E);
  if (RecompSkip r = gen::jsl_to<bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr>(c, 0x8182DD, 0x828000)) {
    RecompStackPop();
    return r - 1;
  }

done:
  GEN_BLOCK(0x82E1, 6);
  return gen::ret(c, 2, f, 0x8182E1);
}

void bank_81_8050(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8050_M0X0(c) : interp_tier_dispatch(c, 0x818050);
  gen::alias_result(r, "bank_81_8050");
}

