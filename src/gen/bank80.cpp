// Generated routines of bank $80: the frame display routine that ends the
// vertical-blank handler, the shared interrupt exit, and the hardware divide
// with its long-call wrapper.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// 8-bit load from DB:addr into A, stored at DB:to.
void copy8(CpuState* c, uint16_t from, uint16_t to) {
  gen::lda8(c, gen::abs8(c, from));
  cpu_write8(c, c->DB, to, uint8_t(c->A));
}

}  // namespace

RecompSkip FrameDisplay_M1X0(CpuState* c) {
  static const char* const kName = "FrameDisplay_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x85A5, &f, &out, /*sched_yield=*/true)) return out;

  // $85A5: SEP #$20, REP #$10.
  if (!gen::block(c, 0x85A5, 6, &out)) return out;
  gen::sep(c, 0x20);
  gen::rep(c, 0x10);

  // $85A9: wait for horizontal blank (BIT $4212 / BVC).
  for (;;) {
    if (!gen::block(c, 0x85A9, 6, &out)) return out;
    gen::bit8(c, cpu_read8(c, c->DB, 0x4212));
    if (c->v_flag) break;
    gen::extra_cycle(c);
  }

  // $85AE: forced blank, frame flags, scroll resets, then the OAM upload.
  if (!gen::block(c, 0x85AE, 43, &out)) return out;
  gen::lda8(c, 0x80);
  cpu_write8(c, c->DB, 0x2100, uint8_t(c->A));
  gen::lda8(c, 0xFF);
  gen::dp_penalty(c);
  cpu_write8(c, 0, gen::dp(c, 0x57), uint8_t(c->A));
  gen::lda8(c, 0x01);
  cpu_write8(c, c->DB, 0x1233, uint8_t(c->A));
  gen::lda8(c, 0x00);
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x2110, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  if (RecompSkip r = gen::jsl_to<nullptr, nullptr, bank_82_D353_M1X0, nullptr>(c, 0x8085CA, 0x82D353)) {
    RecompStackPop();
    return r - 1;
  }

  // $85CE: the per-frame bank-82 update.
  if (!gen::block(c, 0x85CE, 8, &out)) return out;
  if (RecompSkip r = gen::jsl_to<nullptr, nullptr, bank_82_B8A7_M1X0, nullptr>(c, 0x8085CE, 0x82B8A7)) {
    RecompStackPop();
    return r - 1;
  }

  // $85D2: colour 0, pad copies, brightness step.
  if (!gen::block(c, 0x85D2, 67, &out)) return out;
  gen::rep(c, 0x20);
  gen::lda16(c, 0x0000);
  cpu_write16(c, c->DB, 0x2121, c->A);
  gen::lda16(c, 0x1CE7);
  cpu_write16(c, c->DB, 0x2122, c->A);
  gen::sep(c, 0x20);
  gen::rep(c, 0x10);
  copy8(c, 0x4218, 0x030D);
  copy8(c, 0x4219, 0x030F);
  copy8(c, 0x421A, 0x030E);
  copy8(c, 0x421B, 0x0310);
  gen::lda8(c, cpu_read8(c, c->DB, 0x0FE7));
  gen::inc_a(c);
  gen::cmp_a8(c, 0x0F);
  if (c->n_flag) {
    gen::extra_cycle(c);  // BMI taken: brightness still below the top
  } else {
    if (!gen::block(c, 0x8604, 2, &out)) return out;
    gen::lda8(c, 0x0F);
  }

  // $8606: store the brightness, then leave through the shared interrupt exit.
  if (!gen::block(c, 0x8606, 12, &out)) return out;
  cpu_write8(c, c->DB, 0x0FE7, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x2100, uint8_t(c->A));
  c->PB = 0x80;
  c->host_return_valid = f.frame_size;
  cpu_tailcall_inherit_return_context(f.entry_s, f.frame_size);
  RecompSkip r = bank_80_B0E1_M1X0(c);
  RecompStackPop();
  return r;
}

void FrameDisplay(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? FrameDisplay_M1X0(c) : interp_tier_dispatch(c, 0x8085A5);
  gen::alias_result(r, "FrameDisplay");
}

RecompSkip bank_80_96FD_M0X0(CpuState* c) {
  static const char* const kName = "bank_80_96FD_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x96FD, &f, &out)) return out;

  // $96FD: JSR $9701.
  if (!gen::block(c, 0x96FD, 6, &out)) return out;
  gen::jsr_push(c, 0x96FD);
  RecompSkip r = gen::state_index(c) == 0 ? bank_80_9701_M0X0(c)
                                          : interp_tier_run_call_frame(c, gen::pc24(c, 0x9701), 0x8096FD, 2, nullptr);
  if (r) {
    RecompStackPop();
    return r - 1;
  }

  // $9700: RTL.
  if (!gen::block(c, 0x9700, 6, &out)) return out;
  return gen::ret(c, 3, f, 0x809700);
}

void bank_80_96FD(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_80_96FD_M0X0(c) : interp_tier_dispatch(c, 0x8096FD);
  gen::alias_result(r, "bank_80_96FD");
}

RecompSkip bank_80_9701_M0X0(CpuState* c) {
  static const char* const kName = "bank_80_9701_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0x9701, &f, &out)) return out;

  if (!gen::block(c, 0x9701, 44, &out)) return out;
  gen::sep(c, 0x20);
  cpu_write16(c, c->DB, 0x4204, c->X);           // dividend
  cpu_write8(c, c->DB, 0x4206, uint8_t(c->A));   // divisor, starts the divider
  gen::dp_penalty(c);
  gen::bit8(c, cpu_read8(c, 0, gen::dp(c, 0x01)));     // only marks time
  gen::rep(c, 0x20);
  gen::lda16(c, gen::abs16(c, 0x4214));  // quotient
  gen::ldx16(c, gen::abs16(c, 0x4216));  // remainder
  return gen::ret(c, 2, f, 0x809718);
}

void bank_80_9701(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 0 ? bank_80_9701_M0X0(c) : interp_tier_dispatch(c, 0x809701);
  gen::alias_result(r, "bank_80_9701");
}

RecompSkip bank_80_B0E1_M1X0(CpuState* c) {
  static const char* const kName = "bank_80_B0E1_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB0E1, &f, &out)) return out;

  if (!gen::block(c, 0xB0E1, 37, &out)) return out;
  gen::rep(c, 0x30);
  gen::lda16(c, gen::pull16(c));  // PLA
  gen::ldy16(c, gen::pull16(c));  // PLY
  gen::ldx16(c, gen::pull16(c));  // PLX
  gen::pld(c, gen::pull16(c));
  gen::plb(c, gen::pull8(c));
  gen::sep(c, 0x20);
  return gen::rti(c);
}

void bank_80_B0E1(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_80_B0E1_M1X0(c) : interp_tier_dispatch(c, 0x80B0E1);
  gen::alias_result(r, "bank_80_B0E1");
}
