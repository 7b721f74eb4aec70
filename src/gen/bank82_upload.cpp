// Generated routines of bank $82 that run inside the vertical-blank handler:
// the graphics list upload into VRAM, the sprite table upload into OAM, and
// their long-call wrappers.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

constexpr int kListEntries = 81;
constexpr uint16_t kEntryBytes = 39;  // guest bytes of one unrolled list entry

// One of the two unrolled list walks of $82:B8AB. The guest code repeats the
// same 39 bytes per entry with absolute operands; each entry here keeps the
// guest's blocks (their PCs, cycles and yield points) through `first`, the
// PC of entry 0. Walk B raises an address when $0300 is non-zero, walk A
// when the address has bit 7 set. Returns false with *out set on a yield;
// the walk always ends at $D192.
template <bool kWalkB>
bool list_walk(CpuState* c, RecompSkip* out) {
  constexpr uint16_t first = kWalkB ? 0xC53E : 0xB8E3;
  // Walk start (CLC, the first size write, entry 0's bank test).
  if (!gen::block(c, uint16_t(first - 4), 12, out)) return false;
  gen::clc(c);
  gen::sto8(c, 0x4305, uint8_t(c->Y));
  gen::ldx8(c, gen::abs8(c, 0x15A1));
  for (int k = 0; k < kListEntries; ++k) {
    const uint16_t e = uint16_t(first + kEntryBytes * k);
    const uint16_t list = uint16_t(2 * k);
    if (!gen::taken(c, !c->n_flag)) {
      // Bank byte with bit 7: the list ends here.
      return gen::block(c, uint16_t(e + 5), 3, out);
    }
    if (!gen::block(c, uint16_t(e + 8), kWalkB ? 25 : 24, out)) return false;
    gen::sto8(c, 0x4304, uint8_t(c->X));
    gen::sto16(c, 0x4302, gen::lda16(c, gen::abs16(c, uint16_t(0x1645 + list))));
    gen::lda16(c, gen::abs16(c, uint16_t(0x16E9 + list)));
    if (kWalkB) {
      gen::ldx8(c, gen::abs8(c, 0x0300));
    } else {
      gen::bit_imm16(c, 0x0080);
    }
    if (!gen::taken(c, c->z_flag)) {
      if (!gen::block(c, uint16_t(e + 0x19), 3, out)) return false;
      gen::adc16(c, 0x0800);
    }
    const bool last = k == kListEntries - 1;
    if (!gen::block(c, uint16_t(e + 0x1C), last ? (kWalkB ? 11 : 14) : 21, out)) return false;
    gen::sto16(c, 0x2116, c->A);
    gen::ldx8(c, 0x01);
    gen::sto8(c, 0x420B, uint8_t(c->X));
    if (last) break;  // a full list needs no end mark
    gen::sto8(c, 0x4305, uint8_t(c->Y));
    gen::ldx8(c, gen::abs8(c, uint16_t(0x15A1 + list + 2)));
  }
  return true;
}

}  // namespace

RecompSkip bank_82_B8AB_M1X0(CpuState* c) {
  static const char* const kName = "bank_82_B8AB_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB8AB, &f, &out)) return out;

  // $B8AB: SEP #$20, REP #$10, the request byte.
  GEN_BLOCK(0xB8AB, 12);
  gen::sep(c, 0x20);
  gen::rep(c, 0x10);
  gen::lda8(c, gen::abs8(c, 0x0306));
  if (!gen::taken(c, !c->z_flag)) {
    // $B8B4: JMP $D196, no request.
    GEN_BLOCK(0xB8B4, 3);
  } else {
    // $B8B7: clear the request, set up channel 0 for 32-byte VRAM copies.
    GEN_BLOCK(0xB8B7, 47);
    gen::sto8(c, 0x0306, 0x00);
    gen::sto8(c, 0x420B, 0x00);
    gen::sto8(c, 0x2115, gen::lda8(c, 0x80));
    gen::sto8(c, 0x4300, gen::lda8(c, 0x01));
    gen::sto8(c, 0x4301, gen::lda8(c, 0x18));
    gen::sto8(c, 0x4306, gen::lda8(c, 0x00));
    gen::rep_p(c, 0x20);
    gen::sep_p(c, 0x10);
    gen::ldy8(c, 0x20);
    gen::lda16(c, gen::abs16(c, 0x12EB));
    if (gen::taken(c, c->z_flag)) {
      if (!list_walk<false>(c, &out)) return out;
    } else {
      // $B8DC: JMP $C53A.
      GEN_BLOCK(0xB8DC, 3);
      if (!list_walk<true>(c, &out)) return out;
    }
    // $D192: SEP #$20, REP #$10.
    GEN_BLOCK(0xD192, 6);
    gen::sep_p(c, 0x20);
    gen::rep_p(c, 0x10);
  }

  // $D196: RTS.
  GEN_BLOCK(0xD196, 6);
  return gen::ret(c, 2, f, 0x82D196);
}

void bank_82_B8AB(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_82_B8AB_M1X0(c) : interp_tier_dispatch(c, 0x82B8AB);
  gen::alias_result(r, "bank_82_B8AB");
}

RecompSkip bank_82_B8A7_M1X0(CpuState* c) {
  static const char* const kName = "bank_82_B8A7_M1X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xB8A7, &f, &out)) return out;

  // $B8A7: JSR $B8AB.
  GEN_BLOCK(0xB8A7, 6);
  if (RecompSkip r = gen::jsr_to<nullptr, nullptr, bank_82_B8AB_M1X0, nullptr>(c, 0xB8A7, 0xB8AB)) return gen::unwind(r);

  // $B8AA: RTL.
  GEN_BLOCK(0xB8AA, 6);
  return gen::ret(c, 3, f, 0x82B8AA);
}

void bank_82_B8A7(CpuState* c) {
  RecompSkip r = gen::state_index(c) == 2 ? bank_82_B8A7_M1X0(c) : interp_tier_dispatch(c, 0x82B8A7);
  gen::alias_result(r, "bank_82_B8A7");
}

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
