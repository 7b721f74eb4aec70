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


// ===========================================================================
// The race action dispatcher $81:82E6, its empty handler and the short action
// handlers it reaches through the table at $81:8320, and the byte-code rings
// at $81:C5B3.
// ===========================================================================

namespace race_dispatch {

// This bank's pair of P conversions: P rebuilt from the flag bytes, and the
// flag bytes (not e) taken back from P.
inline void cpu_mirrors_to_p(CpuState* c) {
  c->P = uint8_t((c->n_flag != 0) << 7 | (c->v_flag != 0) << 6 | (c->m_flag != 0) << 5 | (c->x_flag != 0) << 4 |
                 (c->d_flag != 0) << 3 | (c->i_flag != 0) << 2 | (c->z_flag != 0) << 1 | (c->c_flag != 0));
}
inline void cpu_p_to_mirrors(CpuState* c) {
  c->n_flag = c->P >> 7 & 1;
  c->v_flag = c->P >> 6 & 1;
  c->m_flag = c->P >> 5 & 1;
  c->x_flag = c->P >> 4 & 1;
  c->d_flag = c->P >> 3 & 1;
  c->i_flag = c->P >> 2 & 1;
  c->z_flag = c->P >> 1 & 1;
  c->c_flag = c->P & 1;
  if (c->x_flag) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}
// REP/SEP through the pair, for the blocks that reach P that way.
inline void rep_p(CpuState* c, uint8_t mask) {
  cpu_mirrors_to_p(c);
  c->P = uint8_t(c->P & ~mask);
  cpu_p_to_mirrors(c);
}
inline void sep_p(CpuState* c, uint8_t mask) {
  cpu_mirrors_to_p(c);
  c->P = uint8_t(c->P | mask);
  cpu_p_to_mirrors(c);
}

// 16-bit loads into A and stores from it (absolute operands lie in DB).
inline uint16_t lda16(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
  return v;
}
inline uint16_t lda_abs(CpuState* c, uint16_t addr) { return lda16(c, cpu_read16(c, c->DB, addr)); }
inline void sta_abs(CpuState* c, uint16_t addr) { cpu_write16(c, c->DB, addr, c->A); }
inline uint16_t lda_dp(CpuState* c, uint8_t off) {
  gen::dp_penalty(c);
  return lda16(c, cpu_read16(c, 0, gen::dp(c, off)));
}
inline void sta_dp(CpuState* c, uint8_t off) {
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, off), c->A);
}
// 16-bit compare of A with an operand.
inline void cmp16(CpuState* c, uint16_t m) {
  c->c_flag = c->A >= m;
  gen::nz16(c, uint16_t(c->A - m));
}
inline void clc(CpuState* c) {
  c->c_flag = 0;
  gen::patch_c(c);
}
inline void sec(CpuState* c) {
  c->c_flag = 1;
  gen::patch_c(c);
}
// 16-bit subtract with borrow (A + ~v + c), binary or decimal.
inline uint16_t sbc16(CpuState* c, uint16_t a, uint16_t v) {
  if (!c->d_flag) {
    uint32_t r = uint32_t(a) + uint16_t(~v) + c->c_flag;
    c->v_flag = ((a ^ v) & (a ^ r)) >> 15 & 1;
    c->c_flag = r > 0xFFFF;
    gen::nz16(c, uint16_t(r));
    return uint16_t(r);
  }
  uint16_t nv = uint16_t(~v);
  uint32_t carry = c->c_flag, r = 0, top = 0;
  for (int shift = 0; shift < 16; shift += 4) {
    uint32_t s = (a >> shift & 0xF) + (nv >> shift & 0xF) + carry;
    if (shift == 12) top = r | s << 12;
    carry = s >= 16;
    if (!carry) s = (s - 6) & 0xF;
    r |= (s & 0xF) << shift;
  }
  c->v_flag = ((a ^ v) & (a ^ top)) >> 15 & 1;
  c->c_flag = uint8_t(carry);
  gen::nz16(c, uint16_t(r));
  return uint16_t(r);
}
inline void adc_imm(CpuState* c, uint16_t v) { gen::set_a(c, gen::adc16(c, c->A, v)); }
inline void sbc_imm(CpuState* c, uint16_t v) { gen::set_a(c, sbc16(c, c->A, v)); }

// The inlined REP #$30 / REP #$20 at a routine's entry: flag bytes
// normalised, P rebuilt, the width bytes cleared.
inline void rep_inline(CpuState* c, uint8_t mask) { gen::rep(c, mask); }

// A callee returned non-zero: the caller leaves with one level less.
inline RecompSkip unwind(RecompSkip r) {
  RecompStackPop();
  return r - 1;
}

}  // namespace race_dispatch

RecompSkip Race_8182E6_M0X1(CpuState* c) {
  namespace rd = race_dispatch;
  static const char* const kName = "Race_8182E6_M0X1";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x82E6, &f, &out)) return out;

  // $82E6: REP #$30, LDA $0EE7, BNE $833E.
  if (!gen::block(c, 0x82E6, 10, &out)) return out;
  rd::rep_inline(c, 0x30);
  bool call = false;
  if (rd::lda_abs(c, 0x0EE7) != 0) {
    gen::extra_cycle(c);
  } else {
    // $82ED: the code index from the position word, the map read, the code.
    if (!gen::block(c, 0x82ED, 56, &out)) return out;
    uint16_t p = rd::lda_abs(c, 0x0F09);
    uint16_t lo = uint16_t((p & 0x000F) >> 1);
    rd::lda16(c, lo);
    rd::sta_abs(c, 0x0DE1);
    p = rd::lda_abs(c, 0x0F09);
    rd::lda16(c, uint16_t((p & 0x03F0) >> 2));
    rd::clc(c);
    rd::adc_imm(c, cpu_read16(c, c->DB, 0x0DE1));
    gen::tax(c);
    uint32_t map = 0x7EC000u + c->X;
    uint16_t w = rd::lda16(c, cpu_read16(c, uint8_t(map >> 16), uint16_t(map)));
    // LSR A then ASL A: the ASL shifts out the bit 15 the LSR cleared, so
    // the carry ends clear; bit 0 is cleared, as the AND does anyway.
    c->c_flag = 0;
    rd::lda16(c, uint16_t(w & 0x00FE));
    gen::tax(c);
    if (c->z_flag) {
      // $8313: BRA $833E.
      if (!gen::block(c, 0x8313, 3, &out)) return out;
    } else {
      gen::extra_cycle(c);
      // $8316: CPX #$003C, BPL $833E.
      if (!gen::block(c, 0x8316, 5, &out)) return out;
      c->c_flag = c->X >= 0x003C;
      gen::nz16(c, uint16_t(c->X - 0x003C));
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
      case 4: r = fixed(bank_81_857D_M0X0, 0x857D); break;
      case 8: r = fixed(bank_81_8A17_M0X0, 0x8A17); break;
      case 9: r = fixed(Race_8184D2_M0X0, 0x84D2); break;
      case 11: r = fixed(Race_8184D2_M0X0, 0x84D2); break;
      case 12: r = fixed(bank_81_84DB_M0X0, 0x84DB); break;
      case 14: r = fixed(bank_81_8341_M0X0, 0x8341); break;
      default: {
        // Slot 0, the slots whose handlers are not translated in this file
        // yet, and codes past the table's end take the word the table holds.
        uint16_t target = cpu_read16(c, c->PB, uint16_t(0x8320 + x));
        r = interp_tier_run_call_frame(c, gen::pc24(c, target), 0x81831B, 2, nullptr);
        break;
      }
    }
    if (r) return rd::unwind(r);

    // $831E: BRA $833E, then $833E: REP #$20. A handler that ends with
    // SEP #$20 leaves M=1, X=0; that copy reaches P through the bank's pair.
    if (c->m_flag == 1 && c->x_flag == 0) {
      if (!gen::block(c, 0x831E, 3, &out)) return out;
      if (!gen::block(c, 0x833E, 3, &out)) return out;
      rd::rep_p(c, 0x20);
    } else {
      if (!gen::block(c, 0x831E, 3, &out)) return out;
      if (!gen::block(c, 0x833E, 3, &out)) return out;
      rd::rep_inline(c, 0x20);
    }
  } else {
    // $833E: REP #$20.
    if (!gen::block(c, 0x833E, 3, &out)) return out;
    rd::rep_inline(c, 0x20);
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
  namespace rd = race_dispatch;
  static const char* const kName = "bank_81_8341_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8341, &f, &out)) return out;

  // $8341: REP #$30, LDA $0F09, AND #$4000, BNE $835F.
  if (!gen::block(c, 0x8341, 13, &out)) return out;
  rd::rep_inline(c, 0x30);
  rd::lda16(c, uint16_t(rd::lda_abs(c, 0x0F09) & 0x4000));
  if (c->z_flag) {
    // $834B: $0F9F + $20, $A5 + 8, BRA $8371.
    if (!gen::block(c, 0x834B, 31, &out)) return out;
    rd::lda_abs(c, 0x0F9F);
    rd::clc(c);
    rd::adc_imm(c, 0x0020);
    rd::sta_abs(c, 0x0F9F);
    rd::lda_dp(c, 0xA5);
    rd::clc(c);
    rd::adc_imm(c, 0x0008);
    rd::sta_dp(c, 0xA5);
  } else {
    gen::extra_cycle(c);
    // $835F: $0F9F - $20, $A5 - 8.
    if (!gen::block(c, 0x835F, 28, &out)) return out;
    rd::lda_abs(c, 0x0F9F);
    rd::sec(c);
    rd::sbc_imm(c, 0x0020);
    rd::sta_abs(c, 0x0F9F);
    rd::lda_dp(c, 0xA5);
    rd::sec(c);
    rd::sbc_imm(c, 0x0008);
    rd::sta_dp(c, 0xA5);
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
  namespace rd = race_dispatch;
  static const char* const kName = "bank_81_84DB_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x84DB, &f, &out)) return out;

  // $84DB: REP #$20, LDA $0F53, BNE $8514.
  if (!gen::block(c, 0x84DB, 10, &out)) return out;
  rd::rep_inline(c, 0x20);
  if (rd::lda_abs(c, 0x0F53) != 0) {
    gen::extra_cycle(c);
  } else {
    // $84E2: LDA #$0050, STA $11E7, LDA $0F09, AND #$4000, BNE $84F4.
    if (!gen::block(c, 0x84E2, 18, &out)) return out;
    rd::lda16(c, 0x0050);
    rd::sta_abs(c, 0x11E7);
    rd::lda16(c, uint16_t(rd::lda_abs(c, 0x0F09) & 0x4000));
    uint16_t a5;
    if (c->z_flag) {
      // $84F0: INC $A5, BRA $84F6.
      if (!gen::block(c, 0x84F0, 10, &out)) return out;
      gen::dp_penalty(c);
      a5 = uint16_t(cpu_read16(c, 0, gen::dp(c, 0xA5)) + 1);
    } else {
      gen::extra_cycle(c);
      // $84F4: DEC $A5.
      if (!gen::block(c, 0x84F4, 7, &out)) return out;
      gen::dp_penalty(c);
      a5 = uint16_t(cpu_read16(c, 0, gen::dp(c, 0xA5)) - 1);
    }
    gen::nz16(c, a5);
    cpu_write16(c, 0, gen::dp(c, 0xA5), a5);

    // $84F6: LDA $0FA1, SEC, SBC #$0040, CMP #$FDE0, BPL $8505.
    if (!gen::block(c, 0x84F6, 15, &out)) return out;
    rd::lda_abs(c, 0x0FA1);
    rd::sec(c);
    rd::sbc_imm(c, 0x0040);
    rd::cmp16(c, 0xFDE0);
    if (!c->n_flag) {
      gen::extra_cycle(c);
    } else {
      // $8502: LDA #$FDE0.
      if (!gen::block(c, 0x8502, 3, &out)) return out;
      rd::lda16(c, 0xFDE0);
    }

    // $8505: STA $0FA1, 1 to $0F2F and $0F37.
    if (!gen::block(c, 0x8505, 21, &out)) return out;
    rd::sta_abs(c, 0x0FA1);
    rd::lda16(c, 0x0001);
    rd::sta_abs(c, 0x0F2F);
    rd::lda16(c, 0x0001);
    rd::sta_abs(c, 0x0F37);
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
  namespace rd = race_dispatch;
  static const char* const kName = "bank_81_857D_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x857D, &f, &out)) return out;

  // $857D: REP #$20, 1 to $0F1D, LDA $0F1F, INC A, CMP #$0008, BEQ $8593.
  if (!gen::block(c, 0x857D, 23, &out)) return out;
  rd::rep_inline(c, 0x20);
  rd::lda16(c, 0x0001);
  rd::sta_abs(c, 0x0F1D);
  rd::lda_abs(c, 0x0F1F);
  gen::set_a(c, uint16_t(c->A + 1));
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  rd::cmp16(c, 0x0008);
  if (!c->z_flag) {
    // $858E: STA $0F1F, BRA $85B0.
    if (!gen::block(c, 0x858E, 8, &out)) return out;
    rd::sta_abs(c, 0x0F1F);
  } else {
    gen::extra_cycle(c);
    // $8593: LDA $0F9F, BPL $85A5.
    if (!gen::block(c, 0x8593, 7, &out)) return out;
    rd::lda_abs(c, 0x0F9F);
    if (c->n_flag) {
      // $8598: CMP #$FFE0, BPL $85B0.
      if (!gen::block(c, 0x8598, 5, &out)) return out;
      rd::cmp16(c, 0xFFE0);
      if (!c->n_flag) {
        gen::extra_cycle(c);
      } else {
        // $859D: LDA #$FFE0, STA $0F9F, BRA $85B0.
        if (!gen::block(c, 0x859D, 11, &out)) return out;
        rd::lda16(c, 0xFFE0);
        rd::sta_abs(c, 0x0F9F);
      }
    } else {
      gen::extra_cycle(c);
      // $85A5: CMP #$0020, BMI $85B0.
      if (!gen::block(c, 0x85A5, 5, &out)) return out;
      rd::cmp16(c, 0x0020);
      if (c->n_flag) {
        gen::extra_cycle(c);
      } else {
        // $85AA: LDA #$0020, STA $0F9F.
        if (!gen::block(c, 0x85AA, 8, &out)) return out;
        rd::lda16(c, 0x0020);
        rd::sta_abs(c, 0x0F9F);
      }
    }
  }

  // $85B0: 1 to $0F23.
  if (!gen::block(c, 0x85B0, 8, &out)) return out;
  rd::lda16(c, 0x0001);
  rd::sta_abs(c, 0x0F23);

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
  namespace rd = race_dispatch;
  static const char* const kName = "bank_81_8A17_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8A17, &f, &out)) return out;

  // $8A17: REP #$20, LDA $0F15, BNE $8A26.
  if (!gen::block(c, 0x8A17, 10, &out)) return out;
  rd::rep_inline(c, 0x20);
  if (rd::lda_abs(c, 0x0F15) == 0) {
    // $8A1E: 1 to $0F2F, BRA $8A49.
    if (!gen::block(c, 0x8A1E, 11, &out)) return out;
    rd::lda16(c, 0x0001);
    rd::sta_abs(c, 0x0F2F);
  } else {
    gen::extra_cycle(c);
    // $8A26: LDA $0F17, AND #$00FF, BEQ $8A3F.
    if (!gen::block(c, 0x8A26, 10, &out)) return out;
    rd::lda16(c, uint16_t(rd::lda_abs(c, 0x0F17) & 0x00FF));
    bool subtract = c->z_flag;
    bool done = false;
    if (subtract) {
      gen::extra_cycle(c);
    } else {
      // $8A2E: CMP #$0001, BEQ $8A49.
      if (!gen::block(c, 0x8A2E, 5, &out)) return out;
      rd::cmp16(c, 0x0001);
      if (c->z_flag) {
        gen::extra_cycle(c);
        done = true;
      } else {
        // $8A33: $0F9F + 4, BRA $8A49.
        if (!gen::block(c, 0x8A33, 18, &out)) return out;
        rd::lda_abs(c, 0x0F9F);
        rd::clc(c);
        rd::adc_imm(c, 0x0004);
        rd::sta_abs(c, 0x0F9F);
        done = true;
      }
    }
    if (!done) {
      // $8A3F: $0F9F - 4.
      if (!gen::block(c, 0x8A3F, 15, &out)) return out;
      rd::lda_abs(c, 0x0F9F);
      rd::sec(c);
      rd::sbc_imm(c, 0x0004);
      rd::sta_abs(c, 0x0F9F);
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
  namespace rd = race_dispatch;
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
  rd::cpu_mirrors_to_p(c);
  c->P = uint8_t((c->P | 0x20) & ~0x10);
  c->m_flag = 1;
  c->x_flag = 0;
  c->c_flag = 1;  // CPY #$0000 never borrows
  gen::nz16(c, c->Y);
  const bool second = !c->z_flag;
  if (second) gen::extra_cycle(c);
  const Ring& g = kRings[second ? 1 : 0];
  // Ring 1's blocks sit $25 bytes above ring 0's.
  const uint16_t shift = uint16_t(g.block_pc - 0xC5BC);

  // LDY index, CPY limit, BEQ $C604.
  if (!gen::block(c, g.block_pc, 12, &out)) return out;
  uint16_t y = cpu_read16(c, c->DB, g.index);
  gen::set_y(c, y);
  gen::nz16(c, y);
  gen::patch_nz(c);
  uint16_t limit = cpu_read16(c, c->DB, g.limit);
  c->c_flag = c->Y >= limit;
  gen::nz16(c, uint16_t(c->Y - limit));
  if (c->z_flag) {
    gen::extra_cycle(c);
  } else {
    // STA bytes,Y; CMP #$16; BPL (skip the flag).
    if (!gen::block(c, uint16_t(0xC5C4 + shift), 9, &out)) return out;
    uint32_t at = (uint32_t(c->DB) << 16) + g.bytes + c->Y;
    cpu_write8(c, uint8_t(at >> 16), uint16_t(at), uint8_t(c->A));
    uint8_t code = uint8_t(c->A);
    c->c_flag = code >= 0x16;
    gen::nz8(c, uint8_t(code - 0x16));
    bool check = c->n_flag;
    if (!check) gen::extra_cycle(c);
    if (check) {
      // LDA flag; BEQ (nothing to clear).
      if (!gen::block(c, uint16_t(0xC5CB + shift), 6, &out)) return out;
      uint8_t v = cpu_read8(c, c->DB, g.flag);
      gen::set_a(c, v);
      gen::nz8(c, v);
      gen::patch_nz(c);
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
    uint8_t i = cpu_read8(c, c->DB, g.index);
    gen::set_a(c, uint16_t(i + 1));
    gen::set_a(c, uint16_t(c->A & 0x1F));
    gen::nz8(c, uint8_t(c->A));
    gen::patch_nz(c);
    cpu_write8(c, c->DB, g.index, uint8_t(c->A));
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
// handler $81:8050. Everything below is self-contained; its helpers live in
// their own namespace so the other bank-81 routines keep their own.
// ============================================================================

namespace race81 {
namespace {

// A taken conditional branch costs one cycle on top of its block.
inline bool taken(CpuState* c, bool cond) {
  if (cond) gen::extra_cycle(c);
  return cond;
}

// Loads into A at 16 bits (static width), with the live-width write-back.
inline void lda(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
}
inline uint16_t rd(CpuState* c, uint16_t addr) { return cpu_read16(c, c->DB, addr); }
inline void wr(CpuState* c, uint16_t addr, uint16_t v) { cpu_write16(c, c->DB, addr, v); }

// Absolute indexed operands: the 24-bit sum of DB:base and the index, so an
// index past $FFFF carries into the next bank.
inline uint32_t abs_idx(const CpuState* c, uint16_t base, uint16_t idx) {
  return ((uint32_t(c->DB) << 16) + base + idx) & 0xFFFFFF;
}
inline uint16_t rd_idx(CpuState* c, uint16_t base, uint16_t idx) {
  uint32_t a = abs_idx(c, base, idx);
  return cpu_read16(c, uint8_t(a >> 16), uint16_t(a));
}
inline void wr_idx(CpuState* c, uint16_t base, uint16_t idx, uint16_t v) {
  uint32_t a = abs_idx(c, base, idx);
  cpu_write16(c, uint8_t(a >> 16), uint16_t(a), v);
}
// A read through abs,X with an 8-bit index pays a cycle when it crosses a page.
inline uint16_t rd_idx8(CpuState* c, uint16_t base, uint16_t idx) {
  if (((base + idx) & 0xFF00) != (base & 0xFF00)) gen::extra_cycle(c);
  return rd_idx(c, base, idx);
}

// INC A / DEC A take the value and n/z from the live accumulator width.
inline void inc_a(CpuState* c, int delta) {
  gen::set_a(c, uint16_t(c->A + delta));
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  gen::patch_nz(c);
}

inline void cmp16(CpuState* c, uint16_t a, uint16_t m) {
  c->c_flag = a >= m;
  gen::nz16(c, uint16_t(a - m));
}

// 16-bit SBC (A - M - !c), binary or decimal.
inline uint16_t sbc16(CpuState* c, uint16_t a, uint16_t m) {
  uint16_t nm = uint16_t(~m);
  uint32_t r;
  if (!c->d_flag) {
    r = uint32_t(a) + nm + c->c_flag;
    c->v_flag = ((~(a ^ nm) & (a ^ r)) >> 15) & 1;
    c->c_flag = r > 0xFFFF;
  } else {
    // The complement is added nibble by nibble; a nibble that does not carry
    // is corrected down by 6.
    uint32_t carry = c->c_flag;
    uint32_t top_sum = 0;
    r = 0;
    for (int shift = 0; shift < 16; shift += 4) {
      uint32_t s = ((a >> shift) & 0xF) + ((nm >> shift) & 0xF) + carry;
      if (shift == 12) top_sum = r | (s << 12);
      carry = s >= 16;
      if (!carry) s = (s - 6) & 0xF;
      r |= (s & 0xF) << shift;
    }
    c->v_flag = ((~(a ^ nm) & (a ^ top_sum)) >> 15) & 1;
    c->c_flag = uint8_t(carry);
  }
  gen::nz16(c, uint16_t(r));
  return uint16_t(r);
}

// Index-register loads and transfers at the live index width.
inline void ldy(CpuState* c, uint16_t v) {
  gen::set_y(c, v);
  if (c->x_flag) gen::nz8(c, uint8_t(c->Y)); else gen::nz16(c, c->Y);
  gen::patch_nz(c);
}
inline void ldx(CpuState* c, uint16_t v) {
  gen::set_x(c, v);
  if (c->x_flag) gen::nz8(c, uint8_t(c->X)); else gen::nz16(c, c->X);
  gen::patch_nz(c);
}
inline void txa(CpuState* c, uint16_t v) {
  gen::set_a(c, v);
  if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  gen::patch_nz(c);
}
inline void inx(CpuState* c, int delta) { ldx(c, uint16_t(c->X + delta)); }

// Long operands, and long indexed: the 24-bit sum of the address and X.
inline uint16_t rd_long(CpuState* c, uint32_t addr) {
  return cpu_read16(c, uint8_t(addr >> 16), uint16_t(addr));
}
inline uint16_t rd_long_x(CpuState* c, uint32_t addr) { return rd_long(c, (addr + c->X) & 0xFFFFFF); }
inline void wr_long(CpuState* c, uint32_t addr, uint16_t v) { cpu_write16(c, uint8_t(addr >> 16), uint16_t(addr), v); }

// Direct-page words.
inline uint16_t rd_dp(CpuState* c, uint8_t off) {
  gen::dp_penalty(c);
  return cpu_read16(c, 0, gen::dp(c, off));
}
inline void wr_dp(CpuState* c, uint8_t off, uint16_t v) {
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, off), v);
}
inline void clc_adc(CpuState* c, uint16_t m) {
  c->c_flag = 0;
  gen::patch_c(c);
  gen::set_a(c, gen::adc16(c, c->A, m));
}
inline void sec_sbc(CpuState* c, uint16_t m) {
  c->c_flag = 1;
  gen::patch_c(c);
  gen::set_a(c, sbc16(c, c->A, m));
}
inline void asl_a(CpuState* c) {
  c->c_flag = c->A >> 15;
  uint16_t v = uint16_t(c->A << 1);
  gen::set_a(c, v);
  gen::nz16(c, v);
}

// JSL $82:8000, the event-ring append. The bank-82 routines are translated
// elsewhere; until a variant for the live state is linked in, the interpreter
// runs the callee from the call frame the JSL pushed. PB comes back before
// the result is looked at.
inline RecompSkip jsl_event_ring(CpuState* c, uint16_t site) {
  uint8_t saved_pb = gen::jsl_push(c, site, 0x82);
  RecompSkip r = interp_tier_run_call_frame(c, 0x828000, 0x810000u | site, 3, nullptr);
  c->PB = saved_pb;
  return r;
}

}  // namespace
}  // namespace race81

#define RACE81_BLOCK(pc, n) \
  if (!gen::block(c, (pc), (n), &out)) return out

RecompSkip Race_8185BB_M0X1(CpuState* c) {
  using namespace race81;
  static const char* const kName = "Race_8185BB_M0X1";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x85BB, &f, &out)) return out;
  uint16_t v;

  // $85BB: REP #$20, then the $0F1F countdown that stops at zero.
  RACE81_BLOCK(0x85BB, 12);
  gen::rep(c, 0x20);
  lda(c, rd(c, 0x0F1F));
  inc_a(c, -1);
  if (!taken(c, c->n_flag)) {
    RACE81_BLOCK(0x85C3, 5);
    wr(c, 0x0F1F, c->A);
  }

  // $85C6: $0F25 counts down only while $0F19 is clear.
  RACE81_BLOCK(0x85C6, 7);
  lda(c, rd(c, 0x0F19));
  if (!taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x85CB, 9);
    lda(c, rd(c, 0x0F25));
    inc_a(c, -1);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x85D1, 5);
      wr(c, 0x0F25, c->A);
    }
  }

  // $85D4: the entry's state counter and countdown.
  RACE81_BLOCK(0x85D4, 11);
  v = cpu_read8(c, c->DB, 0x0FEF);
  gen::set_x(c, v);
  gen::nz8(c, uint8_t(v));
  gen::patch_nz(c);
  lda(c, rd_idx8(c, 0x0351, c->X));
  if (!taken(c, !c->n_flag)) {
    // $85DC: a negative state counts up.
    RACE81_BLOCK(0x85DC, 11);
    inc_a(c, 1);
    wr_idx(c, 0x0351, c->X, c->A);
    goto step4;
  }
  RACE81_BLOCK(0x85E2, 9);
  lda(c, rd_idx8(c, 0x0355, c->X));
  inc_a(c, -1);
  if (taken(c, c->n_flag)) goto expired_state;
  RACE81_BLOCK(0x85E8, 11);
  wr_idx(c, 0x0355, c->X, c->A);
  cmp16(c, c->A, 0x0001);
  if (taken(c, !c->z_flag)) goto step4;

  // $85F0: the countdown just reached 1.
  RACE81_BLOCK(0x85F0, 27);
  wr(c, 0x0F41, 0);
  wr(c, 0x0F37, 0);
  wr(c, 0x0F4F, 0);
  wr(c, 0x0F21, 0);
  lda(c, rd_idx8(c, 0x0351, c->X));
  if (taken(c, c->z_flag)) goto long_delay;
  RACE81_BLOCK(0x8601, 7);
  lda(c, rd(c, 0x0F47));
  if (taken(c, !c->z_flag)) goto long_delay;
  RACE81_BLOCK(0x8606, 11);
  lda(c, 0x0014);
  wr(c, 0x0F49, c->A);
  goto expiry_rest;
long_delay:
  RACE81_BLOCK(0x8623, 8);
  lda(c, 0x0024);
  wr(c, 0x0F49, c->A);
expiry_rest:
  RACE81_BLOCK(0x8629, 26);
  lda(c, 0x0001);
  wr(c, 0x0F0B, c->A);
  lda(c, 0x0002);
  wr(c, 0x0F43, c->A);
  lda(c, rd_idx8(c, 0x0351, c->X));
  cmp16(c, c->A, 0x0009);
  if (taken(c, !c->z_flag)) goto step4;
  RACE81_BLOCK(0x863D, 13);
  lda(c, rd_idx8(c, 0x034D, c->X));
  wr(c, 0x0F47, c->A);
  goto step4;
expired_state:
  RACE81_BLOCK(0x8645, 9);
  lda(c, 0x0000);
  wr_idx(c, 0x0351, c->X, c->A);

step4:
  RACE81_BLOCK(0x864B, 12);
  wr(c, 0x0F51, 0);
  lda(c, rd(c, 0x0F2B));
  if (taken(c, !c->z_flag)) goto step6;

  // $8653: $0F2D settles toward zero; out-of-range values are dropped.
  RACE81_BLOCK(0x8653, 14);
  lda(c, 0x0005);
  gen::dp_penalty(c);
  cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  lda(c, rd(c, 0x0F2D));
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x866A, 5);
    cmp16(c, c->A, 0xFE00);
    if (!taken(c, !c->n_flag)) {
      RACE81_BLOCK(0x866F, 10);
      wr(c, 0x0F2B, 0);
      wr(c, 0x0F2D, 0);
    }
  } else {
    RACE81_BLOCK(0x865D, 5);
    cmp16(c, c->A, 0x0200);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x8662, 13);
      wr(c, 0x0F2D, 0);
      wr(c, 0x0F2B, 0);
    }
  }
  RACE81_BLOCK(0x8675, 7);
  lda(c, rd(c, 0x0F19));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x867A, 7);
    lda(c, 0x0002);
    gen::dp_penalty(c);
    cpu_write16(c, 0, gen::dp(c, 0x00), c->A);
  }
  RACE81_BLOCK(0x867F, 7);
  lda(c, rd(c, 0x0F2D));
  if (taken(c, c->z_flag)) goto step6;
  RACE81_BLOCK(0x8684, 2);
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x8690, 8);
    c->c_flag = 0;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::set_a(c, gen::adc16(c, c->A, cpu_read16(c, 0, gen::dp(c, 0x00))));
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(0x8695, 3);
      lda(c, 0x0000);
    }
  } else {
    RACE81_BLOCK(0x8686, 8);
    c->c_flag = 1;
    gen::patch_c(c);
    gen::dp_penalty(c);
    gen::set_a(c, sbc16(c, c->A, cpu_read16(c, 0, gen::dp(c, 0x00))));
    if (!taken(c, !c->n_flag)) {
      RACE81_BLOCK(0x868B, 6);
      lda(c, 0x0000);
    }
  }
  RACE81_BLOCK(0x8698, 5);
  wr(c, 0x0F2D, c->A);

step6:
  // $869B: the action flags of this pass are dropped.
  RACE81_BLOCK(0x869B, 55);
  lda(c, 0x0000);
  static const uint16_t kCleared[] = {0x0F2B, 0x0F19, 0x0F1D, 0x0F31, 0x0F33, 0x0F35, 0x0F37, 0x0F23, 0x11E7};
  for (uint16_t a : kCleared) wr(c, a, c->A);
  lda(c, rd(c, 0x0F3B));
  if (!taken(c, c->z_flag)) {
    // A pending event waits while $0F3B counts down.
    RACE81_BLOCK(0x86BE, 10);
    inc_a(c, -1);
    wr(c, 0x0F3B, c->A);
  } else {
    RACE81_BLOCK(0x86C4, 7);
    lda(c, rd(c, 0x0F3D));
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x86C9, 19);
      lda(c, 0x0000);
      wr(c, 0x0F3D, c->A);
      lda(c, 0x0213);
      if (RecompSkip r = jsl_event_ring(c, 0x86D2)) {
        RecompStackPop();
        return r - 1;
      }
    }
  }

  // $86D6: clean-ups while $0F3F is zero.
  RACE81_BLOCK(0x86D6, 7);
  lda(c, rd(c, 0x0F3F));
  if (!taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x86DB, 12);
    wr(c, 0x0F9D, 0);
    lda(c, rd(c, 0x0F4F));
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x86E3, 5);
      cmp16(c, c->A, 0x0600);
      if (!taken(c, c->n_flag)) {
        RACE81_BLOCK(0x86E8, 5);
        cmp16(c, c->A, 0x0610);
        if (!taken(c, !c->n_flag)) {
          RACE81_BLOCK(0x86ED, 5);
          wr(c, 0x0F4F, 0);
        }
      }
    }
    RACE81_BLOCK(0x86F0, 10);
    lda(c, rd(c, 0x0F27));
    v = uint16_t(c->A & 0x0080);
    gen::set_a(c, v);
    gen::nz16(c, v);
    if (!taken(c, !c->z_flag)) {
      RACE81_BLOCK(0x86F8, 5);
      wr(c, 0x0F41, 0);
    }
  }

  // $86FB: $0F3F counts a negative value up, anything else is dropped.
  RACE81_BLOCK(0x86FB, 7);
  lda(c, rd(c, 0x0F3F));
  if (taken(c, !c->n_flag)) {
    RACE81_BLOCK(0x8703, 3);
    lda(c, 0x0000);
  } else {
    RACE81_BLOCK(0x8700, 5);
    inc_a(c, 1);
  }
  RACE81_BLOCK(0x8706, 21);
  wr(c, 0x0F3F, c->A);
  wr(c, 0x0FA7, 0);
  v = cpu_read8(c, c->DB, 0x0FEF);
  gen::set_x(c, v);
  gen::nz8(c, uint8_t(v));
  gen::patch_nz(c);
  lda(c, rd_idx8(c, 0x0FF5, c->X));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x8714, 8);
    inc_a(c, -1);
    wr_idx(c, 0x0FF5, c->X, c->A);
  }
  RACE81_BLOCK(0x8718, 7);
  lda(c, rd_idx8(c, 0x0541, c->X));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x871D, 8);
    inc_a(c, -1);
    wr_idx(c, 0x0541, c->X, c->A);
  }
  RACE81_BLOCK(0x8721, 15);
  wr(c, 0x0F2F, 0);
  gen::rep(c, 0x20);
  lda(c, rd(c, 0x0C9F));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x872B, 7);
    inc_a(c, -1);
    wr(c, 0x0C9F, c->A);
  }
  RACE81_BLOCK(0x872F, 7);
  lda(c, rd(c, 0x0CA1));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x8734, 10);
    inc_a(c, -1);
    wr(c, 0x0CA1, c->A);
  }

  // $8744: RTS.
  RACE81_BLOCK(0x8744, 6);
  return gen::ret(c, 2, f, 0x818744);
}

void Race_8185BB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 1 ? Race_8185BB_M0X1(c) : interp_tier_dispatch(c, 0x8185BB);
  gen::alias_result(r, "Race_8185BB");
}

RecompSkip bank_81_8050_M0X0(CpuState* c) {
  using namespace race81;
  static const char* const kName = "bank_81_8050_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x8050, &f, &out)) return out;

  // $8050: a finished racer is left alone.
  RACE81_BLOCK(0x8050, 16);
  gen::rep(c, 0x30);
  ldy(c, rd(c, 0x0FEF));
  lda(c, rd_idx(c, 0x0EF5, c->Y));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x805A, 3);
    goto done;
  }

  // $805D: the zone code under the racer, from bits 10-12 of $0F09.
  {
    static const uint16_t kZoneCodes[] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400};
    static const uint16_t kCompareBlocks[] = {0x805D, 0x806D, 0x8077, 0x8081, 0x808B, 0x8095};
    RACE81_BLOCK(0x805D, 13);
    lda(c, rd(c, 0x0F09));
    {
      uint16_t v = uint16_t(c->A & 0x1C00);
      gen::set_a(c, v);
      gen::nz16(c, v);
    }
    for (int i = 0;; ++i) {
      if (i > 0) RACE81_BLOCK(kCompareBlocks[i], 5);
      cmp16(c, c->A, kZoneCodes[i]);
      if (!taken(c, !c->z_flag)) {
        // LDA #zone, BRA.
        RACE81_BLOCK(uint16_t(kCompareBlocks[i] + (i == 0 ? 11 : 5)), 6);
        lda(c, uint16_t(i));
        break;
      }
      if (i == 5) {
        // $1800 and $1C00 count as the lap line.
        RACE81_BLOCK(0x809F, 3);
        lda(c, 0x0000);
        break;
      }
    }
  }

  // $80A2: zone 0 is the lap line.
  RACE81_BLOCK(0x80A2, 5);
  cmp16(c, c->A, 0x0000);
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x80A7, 3);
    goto zones;
  }
  RACE81_BLOCK(0x80AA, 8);
  lda(c, rd_idx(c, 0x119D, c->Y));
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x80AF, 3);
    goto done;
  }

  // $80B2: count the crossing; the clock digits become the racer's display
  // digits and, through the ROM tables, the race time in hundredths.
  RACE81_BLOCK(0x80B2, 154);
  lda(c, 0x0001);
  wr_idx(c, 0x119D, c->Y, c->A);
  ldy(c, rd(c, 0x0FEF));
  wr_dp(c, 0x00, 0);
  {
    static const uint16_t kClock[] = {0x0E0F, 0x0E13, 0x0E17, 0x0E1B};
    static const uint16_t kDigits[] = {0x0E39, 0x0E3D, 0x0E41, 0x0E45};
    static const uint32_t kTables[] = {0x818000, 0x818014, 0x818028, 0x81803C};
    for (int i = 0; i < 4; ++i) {
      lda(c, rd(c, kClock[i]));
      wr_idx(c, kDigits[i], c->Y, c->A);
      asl_a(c);
      gen::tax(c);
      lda(c, rd_long_x(c, kTables[i]));
      clc_adc(c, rd_dp(c, 0x00));
      wr_dp(c, 0x00, c->A);
    }
  }
  lda(c, rd(c, 0x0E1F));
  sec_sbc(c, 0x0004);
  if (taken(c, c->n_flag)) {
    RACE81_BLOCK(0x8110, 5);
    lda(c, rd(c, 0x0E1F));
  } else {
    RACE81_BLOCK(0x810A, 10);
    lda(c, rd(c, 0x0E1F));
    inc_a(c, -1);
  }
  RACE81_BLOCK(0x8113, 14);
  asl_a(c);
  clc_adc(c, rd(c, 0x0300));
  cmp16(c, c->A, 0x000A);
  if (!taken(c, c->n_flag)) {
    RACE81_BLOCK(0x811D, 3);
    lda(c, 0x0009);
  }

  // $8120: the race time at the crossing, then the sum of the recorded laps.
  RACE81_BLOCK(0x8120, 28);
  wr_idx(c, 0x0E35, c->Y, c->A);
  clc_adc(c, rd_dp(c, 0x00));
  wr_dp(c, 0x02, c->A);
  wr_dp(c, 0x00, 0);
  ldx(c, 0x0012);
  cmp16(c, c->Y, 0x0000);
  {
    const bool second = taken(c, !c->z_flag);
    const uint32_t table = second ? 0x7707BF : 0x770755;
    const uint16_t loop_pc = second ? 0x8160 : 0x8132;
    for (;;) {
      RACE81_BLOCK(loop_pc, 11);
      lda(c, rd_long_x(c, table));
      cmp16(c, c->A, 0xEA60);  // an empty slot
      if (!taken(c, c->z_flag)) {
        RACE81_BLOCK(uint16_t(loop_pc + 9), 10);
        clc_adc(c, rd_dp(c, 0x00));
        wr_dp(c, 0x00, c->A);
      }
      RACE81_BLOCK(uint16_t(loop_pc + 14), 6);
      inx(c, -1);
      inx(c, -1);
      if (!taken(c, !c->n_flag)) break;
    }
    // The lap time is the race time less the laps already recorded; it goes
    // into the slot of the lap just finished when there is one.
    RACE81_BLOCK(uint16_t(loop_pc + 18), 33);
    lda(c, rd_dp(c, 0x02));
    sec_sbc(c, rd_dp(c, 0x00));
    wr_dp(c, 0x00, c->A);
    gen::tax(c);
    lda(c, rd(c, 0x0D0F));
    sec_sbc(c, rd_idx(c, 0x0EF1, c->Y));
    inc_a(c, -1);
    if (!taken(c, c->n_flag)) {
      RACE81_BLOCK(uint16_t(loop_pc + 36), second ? 14 : 17);
      asl_a(c);
      ldy(c, c->A);  // TAY
      txa(c, c->X);
      ldx(c, c->Y);  // TYX
      wr_long(c, (table + c->X) & 0xFFFFFF, c->A);
    }
  }

  // $818C: the lap is counted.
  RACE81_BLOCK(0x818C, 45);
  ldy(c, rd(c, 0x0FEF));
  lda(c, 0x0001);
  wr(c, 0x0D11, c->A);
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  inc_a(c, -1);
  wr_idx(c, 0x0EF1, c->Y, c->A);
  lda(c, rd(c, 0x0D0F));
  sec_sbc(c, rd_idx(c, 0x0EF1, c->Y));
  cmp16(c, c->A, 0x0001);
  if (!taken(c, !c->z_flag)) {
    // The crossing that starts the first lap records nothing.
    RACE81_BLOCK(0x81A8, 3);
    goto reset_zones;
  }
  RACE81_BLOCK(0x81B3, 11);
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  cmp16(c, c->A, 0x0001);
  if (!taken(c, !c->z_flag)) {
    // $81BB: the last lap begins; a set byte at $77:074B asks for code $0F
    // in the racer's code ring.
    RACE81_BLOCK(0x81BB, 10);
    gen::sep(c, 0x20);
    {
      uint8_t b = cpu_read8(c, 0x77, 0x074B);
      gen::set_a(c, b);
      gen::nz8(c, b);
      gen::patch_nz(c);
    }
    if (!taken(c, c->z_flag)) {
      RACE81_BLOCK(0x81C3, 12);
      gen::rep(c, 0x20);
      lda(c, 0x000F);
      gen::jsr_push(c, 0x81C8);
      // The code-ring routine runs in the interpreter until its translation
      // is linked in.
      RecompSkip r = interp_tier_run_call_frame(c, gen::pc24(c, 0xC5B3), 0x8181C8, 2, nullptr);
      if (r) {
        RecompStackPop();
        return r - 1;
      }
    }
    RACE81_BLOCK(0x81CB, 14);
    gen::rep(c, 0x20);
    ldy(c, rd(c, 0x0FEF));
    lda(c, rd_idx(c, 0x0EF1, c->Y));
  }

  // $81D3: no lap left for this racer (the second racer's count is seen
  // offset by 8) converts the race time, else the lap time.
  RACE81_BLOCK(0x81D3, 5);
  cmp16(c, c->Y, 0x0000);
  if (!taken(c, c->z_flag)) {
    RACE81_BLOCK(0x81D8, 5);
    clc_adc(c, 0x0008);
  }
  RACE81_BLOCK(0x81DC, 5);
  cmp16(c, c->A, 0x0008);
  if (taken(c, c->z_flag)) goto race_time;
  RACE81_BLOCK(0x81E1, 5);
  cmp16(c, c->A, 0x0000);
  if (taken(c, c->z_flag)) goto race_time;
  RACE81_BLOCK(0x81E6, 10);
  lda(c, rd_dp(c, 0x00));
  ldx(c, 0x0000);
  goto convert;
race_time:
  RACE81_BLOCK(0x81ED, 12);
  ldx(c, 0x0000);
  lda(c, rd_dp(c, 0x02));
  cmp16(c, c->Y, 0x0000);
  if (taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x81FD, 6);
    wr_long(c, 0x7707D3, c->A);
  } else {
    RACE81_BLOCK(0x81F7, 9);
    wr_long(c, 0x770769, c->A);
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
        RACE81_BLOCK(s.test_pc, 5);
        cmp16(c, c->A, s.unit);
        if (taken(c, c->n_flag)) break;
        RACE81_BLOCK(uint16_t(s.test_pc + 5), 10);
        inx(c, 1);
        sec_sbc(c, s.unit);
      }
      RACE81_BLOCK(uint16_t(s.test_pc + 12), i < 3 ? 19 : 30);
      wr_dp(c, 0x00, c->A);
      txa(c, c->X);
      wr_idx(c, s.digit, c->Y, c->A);
      lda(c, rd_dp(c, 0x00));
      if (i < 3) {
        ldx(c, 0x0000);
      } else {
        wr_idx(c, 0x0E35, c->Y, c->A);
      }
    }
  }
  lda(c, rd_idx(c, 0x0EF1, c->Y));
  if (!taken(c, !c->z_flag)) {
    // $8262: the last lap is done: the racer is finished.
    RACE81_BLOCK(0x8262, 17);
    lda(c, 0x0001);
    wr_idx(c, 0x0EF5, c->Y, c->A);
    lda(c, 0xFFFF);
    cmp16(c, c->Y, 0x0000);
    if (taken(c, !c->z_flag)) {
      RACE81_BLOCK(0x8275, 5);
      wr(c, 0x034B, c->A);
    } else {
      RACE81_BLOCK(0x8270, 8);
      wr(c, 0x0349, c->A);
    }
  }
  // $8278: four instructions without effect, then the record marker.
  RACE81_BLOCK(0x8278, 17);
  lda(c, 0x0078);
  wr_idx(c, 0x0FF5, c->Y, c->A);

reset_zones:
  RACE81_BLOCK(0x8282, 25);
  ldy(c, rd(c, 0x0FEF));
  lda(c, 0x0000);
  wr_idx(c, 0x1195, c->Y, c->A);
  inc_a(c, 1);
  wr_idx(c, 0x1199, c->Y, c->A);
  goto events;

zones:
  // $8291: the half-way zone releases the lap latch; the others must come
  // in order.
  RACE81_BLOCK(0x8291, 5);
  cmp16(c, c->A, 0x0002);
  if (taken(c, !c->z_flag)) {
    RACE81_BLOCK(0x82A4, 8);
    cmp16(c, c->A, rd_idx(c, 0x1199, c->Y));
    if (taken(c, !c->z_flag)) goto done;
  } else {
    RACE81_BLOCK(0x8296, 8);
    lda(c, rd_idx(c, 0x119D, c->Y));
    if (taken(c, c->z_flag)) goto done;
    RACE81_BLOCK(0x829B, 14);
    inc_a(c, -1);
    wr_idx(c, 0x119D, c->Y, c->A);
    lda(c, 0x0002);
  }
  RACE81_BLOCK(0x82A9, 26);
  wr_idx(c, 0x1195, c->Y, c->A);
  inc_a(c, 1);
  {
    uint16_t v = uint16_t(c->A & 0x0003);
    gen::set_a(c, v);
    gen::nz16(c, v);
  }
  wr_idx(c, 0x1199, c->Y, c->A);
  lda(c, 0x0078);
  wr_idx(c, 0x0FF5, c->Y, c->A);

events:
  // $82B9: the event code follows the racer's speed: slow ($FF00-$00FF)
  // or fast.
  RACE81_BLOCK(0x82B9, 8);
  lda(c, rd_idx(c, 0x04B7, c->Y));
  {
    bool slow;
    if (taken(c, c->n_flag)) {
      RACE81_BLOCK(0x82C5, 5);
      cmp16(c, c->A, 0xFF00);
      slow = taken(c, !c->n_flag);
    } else {
      RACE81_BLOCK(0x82BE, 5);
      cmp16(c, c->A, 0x0100);
      slow = taken(c, c->n_flag);
      if (!slow) {
        RACE81_BLOCK(0x82C3, 3);
      }
    }
    if (slow) {
      RACE81_BLOCK(0x82D3, 11);
      lda(c, 0x0614);
      if (RecompSkip r = jsl_event_ring(c, 0x82D6)) {
        RecompStackPop();
        return r - 1;
      }
    } else {
      RACE81_BLOCK(0x82CA, 11);
      lda(c, 0x0B14);
      if (RecompSkip r = jsl_event_ring(c, 0x82CD)) {
        RecompStackPop();
        return r - 1;
      }
      RACE81_BLOCK(0x82D1, 3);
    }
  }
  RACE81_BLOCK(0x82DA, 11);
  lda(c, 0x020E);
  if (RecompSkip r = jsl_event_ring(c, 0x82DD)) {
    RecompStackPop();
    return r - 1;
  }

done:
  RACE81_BLOCK(0x82E1, 6);
  return gen::ret(c, 2, f, 0x8182E1);
}

void bank_81_8050(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_81_8050_M0X0(c) : interp_tier_dispatch(c, 0x818050);
  gen::alias_result(r, "bank_81_8050");
}

#undef RACE81_BLOCK
