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

// ===========================================================================
// $81:8A4A track-map sampler: reads the block-table entry under each of ten
// probe points around the reference position ($A5, $A7) into $0260-$0273.
// The routine starts with REP #$30, so all four entry states run the same
// body; each variant is still its own instantiation with its own name and its
// own call switch.
// ===========================================================================

namespace sampler_818A4A {

// Guest operand addressing: abs,Y is a 24-bit sum from DB, long,X from the
// operand's bank, both carrying across the bank boundary.
inline uint32_t abs_y(const CpuState* c, uint16_t addr) { return (uint32_t(c->DB) << 16) + addr + c->Y; }
inline uint32_t long_x(const CpuState* c, uint32_t addr) { return (addr + c->X) & 0xFFFFFF; }
inline uint8_t rd8(CpuState* c, uint32_t a24) { return cpu_read8(c, uint8_t(a24 >> 16), uint16_t(a24)); }
inline uint16_t rd16(CpuState* c, uint32_t a24) { return cpu_read16(c, uint8_t(a24 >> 16), uint16_t(a24)); }
inline void wr16(CpuState* c, uint32_t a24, uint16_t v) { cpu_write16(c, uint8_t(a24 >> 16), uint16_t(a24), v); }

// Loads: the value goes through the live-width guard, n/z from the static width.
inline void lda16(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
}
inline void lda8(CpuState* c, uint8_t v) {
  gen::set_a(c, v);
  gen::nz8(c, v);
  gen::patch_nz(c);
}
inline void ldx16(CpuState* c, uint16_t v) {
  gen::set_x(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
}
inline void ldy16(CpuState* c, uint16_t v) {
  gen::set_y(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
}

// Transfers and register increments take value and n/z from the live width
// of the destination.
inline void txa(CpuState* c) {
  gen::set_a(c, c->X);
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  gen::patch_nz(c);
}
inline void inc_a(CpuState* c) {
  gen::set_a(c, c->m_flag ? uint16_t(c->A + 1) & 0xFF : uint16_t(c->A + 1));
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
}
inline void inx(CpuState* c, int delta) {
  gen::set_x(c, uint16_t(c->X + delta));
  if (c->x_flag) gen::nz8(c, uint8_t(c->X)); else gen::nz16(c, c->X);
}
inline void iny(CpuState* c, int delta) {
  gen::set_y(c, uint16_t(c->Y + delta));
  if (c->x_flag) gen::nz8(c, uint8_t(c->Y)); else gen::nz16(c, c->Y);
}

// Shifts of A at the static width.
inline void asl_a16(CpuState* c) {
  uint16_t a = c->A;
  c->c_flag = a >> 15;
  a = uint16_t(a << 1);
  gen::nz16(c, a);
  gen::set_a(c, a);
}
inline void lsr_a16(CpuState* c) {
  uint16_t a = c->A;
  c->c_flag = a & 1;
  a = uint16_t(a >> 1);
  gen::nz16(c, a);
  gen::set_a(c, a);
}
inline void lsr_a8(CpuState* c) {
  uint8_t a = uint8_t(c->A);
  c->c_flag = a & 1;
  a = uint8_t(a >> 1);
  gen::nz8(c, a);
  gen::set_a(c, a);
}
inline void and_a8(CpuState* c, uint8_t m) {
  uint8_t a = uint8_t(c->A & m);
  gen::nz8(c, a);
  gen::set_a(c, a);
}

// 8-bit compare: n/z from the difference, c = no borrow.
inline void cmp8(CpuState* c, uint8_t m) {
  uint8_t a = uint8_t(c->A);
  c->c_flag = a >= m;
  gen::nz8(c, uint8_t(a - m));
}
inline void cmp16(CpuState* c, uint16_t m) {
  c->c_flag = c->A >= m;
  gen::nz16(c, uint16_t(c->A - m));
}

// 8-bit ADC, binary or decimal (nibble-wise, v from the top nibble's sum
// before its correction).
inline void adc8(CpuState* c, uint8_t m) {
  int a = c->A & 0xFF, v = m, r;
  if (!c->d_flag) {
    r = a + v + c->c_flag;
  } else {
    r = (a & 0xF) + (v & 0xF) + c->c_flag;
    if (r >= 0x0A) r = ((r + 0x06) & 0x0F) | 0x10;
    r = (a & 0xF0) + (v & 0xF0) + r;
  }
  c->v_flag = (~(a ^ v) & (a ^ r) & 0x80) != 0;
  if (c->d_flag && r >= 0xA0) r += 0x60;
  c->c_flag = r > 0xFF;
  gen::nz8(c, uint8_t(r));
  gen::set_a(c, uint8_t(r));
}

// 8-bit SBC: the complement added nibble by nibble; in decimal mode a nibble
// sum below 16 is corrected by -6 and carries nothing.
inline void sbc8(CpuState* c, uint8_t m) {
  int a = c->A & 0xFF, w = m ^ 0xFF, r;
  if (!c->d_flag) {
    r = a + w + c->c_flag;
    c->v_flag = (~(a ^ w) & (a ^ r) & 0x80) != 0;
  } else {
    r = (a & 0xF) + (w & 0xF) + c->c_flag;
    if (r < 0x10) r = (r - 0x06) & 0x0F;
    r = (a & 0xF0) + (w & 0xF0) + r;
    c->v_flag = (~(a ^ w) & (a ^ r) & 0x80) != 0;
    if (r < 0x100) r -= 0x60;
  }
  c->c_flag = r > 0xFF;
  gen::nz8(c, uint8_t(r));
  gen::set_a(c, uint8_t(r));
}

// ADC with the carry cleared first (CLC; ADC), 16-bit.
inline void add16(CpuState* c, uint16_t m) {
  c->c_flag = 0;
  gen::patch_c(c);
  gen::set_a(c, gen::adc16(c, c->A, m));
}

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
  lda16(c, ld_abs16(0x0FED));
  bool reference_from_position = !c->z_flag;
  if (reference_from_position) {
    gen::extra_cycle(c);
  } else {
    // $8A51: LDA $A7, BPL $8A5D.
    if (!gen::block(c, 0x8A51, 6, &out)) return out;
    gen::dp_penalty(c);
    lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA7)));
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
    lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA7)));
    for (int i = 0; i < 6; ++i) lsr_a16(c);
    st_abs16(0x0407, c->A);
    gen::dp_penalty(c);
    lda16(c, cpu_read16(c, 0, gen::dp(c, 0xA5)));
    for (int i = 0; i < 6; ++i) lsr_a16(c);
    st_abs16(0x0405, c->A);
  }

  // $8A73: LDX $0407, LDY $04F1, JSL $81B664 (A = row * width).
  if (!gen::block(c, 0x8A73, 18, &out)) return out;
  ldx16(c, ld_abs16(0x0407));
  ldy16(c, ld_abs16(0x04F1));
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
  asl_a16(c);
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0x18), c->A);
  lda16(c, ld_abs16(0x0405));
  inc_a(c);
  cmp16(c, ld_abs16(0x04F1));
  auto cell = [&](uint16_t dst) {
    lda16(c, rd16(c, long_x(c, kCellGrid)));
    st_abs16(dst, c->A);
  };
  auto row_start = [&] {  // X = 2 * column + [$18]
    lda16(c, ld_abs16(0x0405));
    asl_a16(c);
    gen::dp_penalty(c);
    add16(c, cpu_read16(c, 0, gen::dp(c, 0x18)));
    gen::tax(c);
  };
  auto next_row = [&] {  // X += row stride
    txa(c);
    add16(c, ld_abs16(0x04F3));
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
    ldx16(c, cpu_read16(c, 0, gen::dp(c, 0x18)));
    cell(0x0234);
    next_row();
    cell(0x0238);
  } else {
    gen::extra_cycle(c);
    // $8ABB: the general case.
    if (!gen::block(c, 0x8ABB, 75, &out)) return out;
    row_start();
    cell(0x0232);
    inx(c, 1);
    inx(c, 1);
    cell(0x0234);
    next_row();
    cell(0x0238);
    inx(c, -1);
    inx(c, -1);
    cell(0x0236);
  }

  // $8AE7: distances to the cell's right and lower edges, the four cells
  // times 32 (their block-table offsets), A = 0, Y = 18.
  if (!gen::block(c, 0x8AE7, 132, &out)) return out;
  gen::sep(c, 0x20);
  auto edge = [&](uint8_t pos, uint8_t dst) {  // dst = $3F - (pos & $3F) + 1
    gen::dp_penalty(c);
    lda8(c, cpu_read8(c, 0, gen::dp(c, pos)));
    and_a8(c, 0x3F);
    gen::dp_penalty(c);
    cpu_write8(c, 0, gen::dp(c, dst), uint8_t(c->A));
    lda8(c, 0x3F);
    c->c_flag = 1;
    gen::patch_c(c);
    gen::dp_penalty(c);
    sbc8(c, cpu_read8(c, 0, gen::dp(c, dst)));
    inc_a(c);
    gen::dp_penalty(c);
    cpu_write8(c, 0, gen::dp(c, dst), uint8_t(c->A));
  };
  edge(0xA5, 0xAF);
  edge(0xA7, 0xB1);
  gen::rep(c, 0x20);
  static constexpr uint16_t kCells[4][2] = {{0x0232, 0x023A}, {0x0234, 0x023C}, {0x0236, 0x023E}, {0x0238, 0x0240}};
  for (const auto& cl : kCells) {
    lda16(c, ld_abs16(cl[0]));
    for (int i = 0; i < 5; ++i) asl_a16(c);
    st_abs16(cl[1], c->A);
  }
  lda16(c, 0x0000);
  ldy16(c, 0x0012);

  for (;;) {
    // $8B39: SEP #$20, LDA $0000,Y, CMP $AF, BMI $8B53 (left column).
    if (!gen::block(c, 0x8B39, 13, &out)) return out;
    gen::sep(c, 0x20);
    lda8(c, rd8(c, abs_y(c, 0x0000)));
    gen::dp_penalty(c);
    cmp8(c, cpu_read8(c, 0, gen::dp(c, 0xAF)));
    if (!c->n_flag) {
      // $8B42: right column. LDA $0001,Y, CMP $B1, BMI $8B4E (top row).
      if (!gen::block(c, 0x8B42, 10, &out)) return out;
      lda8(c, rd8(c, abs_y(c, 0x0001)));
      gen::dp_penalty(c);
      cmp8(c, cpu_read8(c, 0, gen::dp(c, 0xB1)));
      if (!c->n_flag) {
        // $8B49: LDX $0240, BRA $8B62.
        if (!gen::block(c, 0x8B49, 8, &out)) return out;
        ldx16(c, ld_abs16(0x0240));
      } else {
        gen::extra_cycle(c);
        // $8B4E: LDX $023C, BRA $8B62.
        if (!gen::block(c, 0x8B4E, 8, &out)) return out;
        ldx16(c, ld_abs16(0x023C));
      }
    } else {
      gen::extra_cycle(c);
      // $8B53: left column. LDA $0001,Y, CMP $B1, BMI $8B5F (top row).
      if (!gen::block(c, 0x8B53, 10, &out)) return out;
      lda8(c, rd8(c, abs_y(c, 0x0001)));
      gen::dp_penalty(c);
      cmp8(c, cpu_read8(c, 0, gen::dp(c, 0xB1)));
      if (!c->n_flag) {
        // $8B5A: LDX $023E, BRA $8B62.
        if (!gen::block(c, 0x8B5A, 8, &out)) return out;
        ldx16(c, ld_abs16(0x023E));
      } else {
        gen::extra_cycle(c);
        // $8B5F: LDX $023A.
        if (!gen::block(c, 0x8B5F, 5, &out)) return out;
        ldx16(c, ld_abs16(0x023A));
      }
    }

    // $8B62: the 16-pixel square under the probe inside the chosen cell:
    // 8 * sub-row + 2 * sub-column, plus the cell's block offset; the entry
    // found there is the probe's result.
    if (!gen::block(c, 0x8B62, 78, &out)) return out;
    st_abs16(0x0238, c->X);
    lda8(c, rd8(c, abs_y(c, 0x0000)));
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    adc8(c, cpu_read8(c, 0, gen::dp(c, 0xA5)));
    and_a8(c, 0x30);
    lsr_a8(c);
    lsr_a8(c);
    cpu_write8(c, c->DB, 0x0246, uint8_t(c->A));
    lda8(c, rd8(c, abs_y(c, 0x0001)));
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    adc8(c, cpu_read8(c, 0, gen::dp(c, 0xA7)));
    and_a8(c, 0x30);
    c->c_flag = 0;
    gen::patch_c(c);
    adc8(c, cpu_read8(c, c->DB, 0x0246));
    lsr_a8(c);
    gen::rep(c, 0x20);
    add16(c, ld_abs16(0x0238));
    gen::tax(c);
    lda16(c, rd16(c, long_x(c, kBlockTable)));
    wr16(c, abs_y(c, 0x0260), c->A);
    lda16(c, 0x0000);
    iny(c, -1);
    iny(c, -1);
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
