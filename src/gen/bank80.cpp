// Generated routines of bank $80: the frame display routine that ends the
// vertical-blank handler, the shared interrupt exit, and the hardware divide
// with its long-call wrapper.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// The 8-bit BIT: n and v straight from the operand, z from the AND with A.
void bit8(CpuState* c, uint8_t v) {
  c->n_flag = v >> 7;
  c->v_flag = (v >> 6) & 1;
  c->z_flag = (v & c->A & 0xFF) == 0;
}

void lda8_imm(CpuState* c, uint8_t v) {
  gen::set_a(c, v);
  gen::nz8(c, v);
  gen::patch_nz(c);
}

// 8-bit load from DB:addr into A, stored at DB:to.
void copy8(CpuState* c, uint16_t from, uint16_t to) {
  uint8_t v = cpu_read8(c, c->DB, from);
  lda8_imm(c, v);
  cpu_write8(c, c->DB, to, uint8_t(c->A));
}

// The two bank-82 routines the frame display calls by JSL are translated
// elsewhere; until a variant for the live state is linked in, the interpreter
// runs them from the call frame the JSL pushed.
RecompSkip jsl_untranslated(CpuState* c, uint16_t site, uint32_t target) {
  uint8_t saved_pb = gen::jsl_push(c, site, uint8_t(target >> 16));
  RecompSkip r = interp_tier_run_call_frame(c, target, 0x800000u | site, 3, nullptr);
  c->PB = saved_pb;
  return r;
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
    bit8(c, cpu_read8(c, c->DB, 0x4212));
    if (c->v_flag) break;
    gen::extra_cycle(c);
  }

  // $85AE: forced blank, frame flags, scroll resets, then the OAM upload.
  if (!gen::block(c, 0x85AE, 43, &out)) return out;
  lda8_imm(c, 0x80);
  cpu_write8(c, c->DB, 0x2100, uint8_t(c->A));
  lda8_imm(c, 0xFF);
  gen::dp_penalty(c);
  cpu_write8(c, 0, gen::dp(c, 0x57), uint8_t(c->A));
  lda8_imm(c, 0x01);
  cpu_write8(c, c->DB, 0x1233, uint8_t(c->A));
  lda8_imm(c, 0x00);
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x2110, uint8_t(c->A));
  cpu_write8(c, c->DB, 0x210E, uint8_t(c->A));
  if (RecompSkip r = jsl_untranslated(c, 0x85CA, 0x82D353)) {
    RecompStackPop();
    return r - 1;
  }

  // $85CE: the per-frame bank-82 update.
  if (!gen::block(c, 0x85CE, 8, &out)) return out;
  if (RecompSkip r = jsl_untranslated(c, 0x85CE, 0x82B8A7)) {
    RecompStackPop();
    return r - 1;
  }

  // $85D2: colour 0, pad copies, brightness step.
  if (!gen::block(c, 0x85D2, 67, &out)) return out;
  gen::rep(c, 0x20);
  gen::set_a(c, 0x0000);
  gen::nz16(c, 0x0000);
  gen::patch_nz(c);
  cpu_write16(c, c->DB, 0x2121, c->A);
  gen::set_a(c, 0x1CE7);
  gen::nz16(c, 0x1CE7);
  gen::patch_nz(c);
  cpu_write16(c, c->DB, 0x2122, c->A);
  gen::sep(c, 0x20);
  gen::rep(c, 0x10);
  copy8(c, 0x4218, 0x030D);
  copy8(c, 0x4219, 0x030F);
  copy8(c, 0x421A, 0x030E);
  copy8(c, 0x421B, 0x0310);
  lda8_imm(c, cpu_read8(c, c->DB, 0x0FE7));
  {
    // INC A at the live width of A.
    uint16_t wide = uint16_t(c->A + 1);
    gen::set_a(c, wide);
    if (c->m_flag) gen::nz8(c, uint8_t(c->A)); else gen::nz16(c, c->A);
  }
  {
    // CMP #$0F (8-bit).
    uint8_t a = uint8_t(c->A);
    uint8_t d = uint8_t(a - 0x0F);
    c->c_flag = a >= 0x0F;
    gen::nz8(c, d);
  }
  if (c->n_flag) {
    gen::extra_cycle(c);  // BMI taken: brightness still below the top
  } else {
    if (!gen::block(c, 0x8604, 2, &out)) return out;
    lda8_imm(c, 0x0F);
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
  bit8(c, cpu_read8(c, 0, gen::dp(c, 0x01)));     // only marks time
  gen::rep(c, 0x20);
  uint16_t q = cpu_read16(c, c->DB, 0x4214);
  gen::set_a(c, q);
  gen::nz16(c, q);
  gen::patch_nz(c);
  uint16_t rem = cpu_read16(c, c->DB, 0x4216);
  gen::set_x(c, rem);
  if (c->x_flag) gen::nz8(c, uint8_t(rem)); else gen::nz16(c, rem);
  gen::patch_nz(c);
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
  uint16_t v = gen::pull16(c);  // PLA
  gen::set_a(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
  v = gen::pull16(c);  // PLY
  gen::set_y(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
  v = gen::pull16(c);  // PLX
  gen::set_x(c, v);
  gen::nz16(c, v);
  gen::patch_nz(c);
  v = gen::pull16(c);  // PLD
  c->D = v;
  gen::nz16(c, v);
  gen::patch_nz(c);
  uint8_t b = gen::pull8(c);  // PLB
  c->DB = b;
  gen::nz8(c, b);
  gen::patch_nz(c);
  gen::sep(c, 0x20);
  return gen::rti(c);
}

void bank_80_B0E1(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_80_B0E1_M1X0(c) : interp_tier_dispatch(c, 0x80B0E1);
  gen::alias_result(r, "bank_80_B0E1");
}
