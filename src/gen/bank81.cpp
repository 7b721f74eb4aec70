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
