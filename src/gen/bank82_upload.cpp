// Generated routines of bank $82 that run inside the vertical-blank handler:
// the sprite table upload into OAM and its long-call wrapper.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

RecompSkip bank_82_D357_M1X0(CpuState* c) {
  static const char* const kName = "bank_82_D357_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xD357, &f, &out)) return out;

  // $D357: one straight block. The channel is fully programmed and the OAM
  // address reset before MDMAEN starts the 544-byte copy of $00:1381 (the
  // WRAM mirror of $7E:1381) into OAMDATA.
  GEN_BLOCK(0xD357, 53);
  gen::rep(c, 0x20);
  gen::sto16(c, 0x2102, 0x0000);
  gen::sto16(c, 0x4302, gen::lda16(c, 0x1381));
  gen::sto16(c, 0x4305, gen::lda16(c, 0x0220));
  gen::sto16(c, 0x4300, gen::lda16(c, 0x0400));
  gen::sep(c, 0x20);
  gen::sto8(c, 0x4304, gen::lda8(c, 0x00));
  gen::sto8(c, 0x420B, gen::lda8(c, 0x01));
  return gen::ret(c, 2, f, 0x82D37A);
}

void bank_82_D357(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_82_D357_M1X0(c) : interp_tier_dispatch(c, 0x82D357);
  gen::alias_result(r, "bank_82_D357");
}

RecompSkip bank_82_D353_M1X0(CpuState* c) {
  static const char* const kName = "bank_82_D353_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xD353, &f, &out)) return out;

  // $D353: JSR $D357.
  GEN_BLOCK(0xD353, 6);
  if (RecompSkip r = gen::jsr_to<nullptr, nullptr, bank_82_D357_M1X0, nullptr>(c, 0xD353, 0xD357)) return gen::unwind(r);

  // $D356: RTL.
  GEN_BLOCK(0xD356, 6);
  return gen::ret(c, 3, f, 0x82D356);
}

void bank_82_D353(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_82_D353_M1X0(c) : interp_tier_dispatch(c, 0x82D353);
  gen::alias_result(r, "bank_82_D353");
}
