// Generated routines of bank $81: the camera update.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// Moves a camera over a 512-unit plane and works out which strips of a 32 by 32 map of 16-unit
// cells to request. The deltas at $04F9 (vertical) and $04F5 (horizontal) first update positions
// and running totals; the new positions then give the top-left cell, row times 32 plus column.
// From that cell the vertical half can request a row of 17 cells and the horizontal half a column
// of 16, each as one or two runs of start and count.
inline void lda_abs(CpuState* c, uint16_t a) { gen::lda16(c, gen::abs16(c, a)); }
inline void sta_abs(CpuState* c, uint16_t a) { gen::sto16(c, a, c->A); }
inline void lda_long(CpuState* c, uint32_t a) { gen::lda16(c, gen::read16_24(c, a)); }
inline void sta_long(CpuState* c, uint32_t a) { gen::write16_24(c, a, c->A); }
// LDA abs, CLC, ADC abs, AND #$01FF, STA abs: a view position moved on the
// 512-unit plane.
inline void move_position(CpuState* c, uint16_t pos, uint16_t delta) {
  lda_abs(c, pos);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, delta));
  // Deltas are signed by wrap-around: position 0 plus $FFFF gives $FFFF, which the mask turns into
  // $01FF, the opposite edge.
  gen::and16(c, 0x01FF);
  sta_abs(c, pos);
}
// LDA long, CLC, ADC abs, STA long, LSR A, STA long: an accumulator and its
// half-rate copy.
inline void accumulate(CpuState* c, uint32_t acc, uint16_t delta, uint32_t half) {
  lda_long(c, acc);
  gen::clc(c);
  gen::adc16(c, gen::abs16(c, delta));
  sta_long(c, acc);
  // The shift is logical and comes after the full total is stored, so a total of $FFFE stays
  // intact while its half becomes $7FFF.
  gen::lsr_a16(c);
  sta_long(c, half);
}
// LDA #$FFFF, STA start1, STA start2, LDA #$0000, STA count1, STA count2:
// no request in this direction.
inline void no_request(CpuState* c, uint16_t start1, uint16_t start2, uint16_t count1, uint16_t count2) {
  gen::lda16(c, 0xFFFF);
  sta_abs(c, start1);
  sta_abs(c, start2);
  gen::lda16(c, 0x0000);
  sta_abs(c, count1);
  sta_abs(c, count2);
}

}  // namespace

RecompSkip CameraUpdate_M0X0(CpuState* c) {
  static const char* const kName = "CameraUpdate_M0X0";
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, kName, 0xAE59, &f, &out)) return out;

  GEN_BLOCK(0xAE59, 7);
  lda_abs(c, 0x04F9);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xAE5E, 20);
    move_position(c, 0x0501, 0x04F9);
  }
  GEN_BLOCK(0xAE6B, 7);
  lda_abs(c, 0x04F5);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xAE70, 20);
    move_position(c, 0x04FD, 0x04F5);
  }
  // $AE7D: both accumulators and their halves; $131D crosses the full ones.
  GEN_BLOCK(0xAE7D, 61);
  accumulate(c, 0x7E202A, 0x04F9, 0x7E2032);
  accumulate(c, 0x7E2026, 0x04F5, 0x7E202E);
  lda_abs(c, 0x131D);
  if (!gen::taken(c, c->z_flag)) {
    GEN_BLOCK(0xAEA4, 24);
    // Only the halves are replaced, so the running totals carry on unchanged into the next call.
    lda_long(c, 0x7E2026);
    sta_long(c, 0x7E2032);
    lda_long(c, 0x7E202A);
    sta_long(c, 0x7E202E);
  }

  // $AEB4: the top-left cell into dp $00; LDY $04F9, BEQ $AF28.
  GEN_BLOCK(0xAEB4, 44);
  // Doubling the vertical position and clearing five bits gives row times 32. Vertical $123 gives
  // $240, horizontal $0A5 gives column $0A, and the cell is $24A: row 18, column 10.
  lda_abs(c, 0x0501);
  gen::asl_a16(c);
  gen::and16(c, 0xFFE0);
  gen::dp_write16(c, 0x00, c->A);
  lda_abs(c, 0x04FD);
  for (int i = 0; i < 4; ++i) gen::lsr_a16(c);
  gen::clc(c);
  gen::adc16(c, gen::dp_read16(c, 0x00));
  gen::dp_write16(c, 0x00, c->A);
  // Y is loaded only for its flags: zero means no vertical movement, negative means up. A must
  // keep the cell number through both branches.
  gen::ldy16(c, gen::abs16(c, 0x04F9));
  {
    bool request = false;
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0xAECE, 2);
      if (!gen::taken(c, c->n_flag)) {
        // Moving down: the row 14 further on.
        GEN_BLOCK(0xAED0, 15);
        gen::clc(c);
        gen::adc16(c, 0x01C0);
        // Wraps past the last of the 1024 cells: $24A + $1C0 = $40A becomes $00A, row 0.
        gen::and16(c, 0x03FF);
        gen::cmp_a16(c, gen::abs16(c, 0x0515));
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xAEDC, 8);
          sta_abs(c, 0x0515);
          request = true;
        }
      } else {
        GEN_BLOCK(0xAEE1, 7);
        // Moving up needs no offset, as the top-left cell is already on the new row. Each
        // direction remembers its own last cell, so an unchanged cell is not requested twice.
        gen::cmp_a16(c, gen::abs16(c, 0x0519));
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xAEE6, 5);
          sta_abs(c, 0x0519);
          request = true;
        }
      }
    }
    if (request) {
      GEN_BLOCK(0xAEE9, 10);
      sta_abs(c, 0x050D);
      gen::bit_imm16(c, 0x0010);
      if (!gen::taken(c, c->z_flag)) {
        // Column 16 or more: split at the row's end.
        GEN_BLOCK(0xAEF1, 52);
        gen::and16(c, 0xFFE0);
        sta_abs(c, 0x0511);
        lda_abs(c, 0x050D);
        gen::and16(c, 0x000F);
        gen::dp_write16(c, 0x02, c->A);
        // Cell $25A has column 26, so 16 - 10 = 6 cells finish the row and 17 - 6 = 11 continue
        // from its start at $240.
        gen::lda16(c, 0x0010);
        gen::sec(c);
        gen::sbc16(c, gen::dp_read16(c, 0x02));
        sta_abs(c, 0x0533);
        gen::lda16(c, 0x0011);
        gen::sec(c);
        gen::sbc16(c, gen::abs16(c, 0x0533));
        sta_abs(c, 0x0537);
      } else {
        GEN_BLOCK(0xAF14, 27);
        gen::lda16(c, 0x0011);
        sta_abs(c, 0x0533);
        gen::lda16(c, 0xFFFF);
        sta_abs(c, 0x0511);
        gen::lda16(c, 0x0000);
        sta_abs(c, 0x0537);
      }
    } else {
      GEN_BLOCK(0xAF28, 26);
      // Reached with no movement or an unchanged cell, so an earlier request is cleared here.
      no_request(c, 0x050D, 0x0511, 0x0533, 0x0537);
    }
  }

  // $AF3A: LDA $00, LDY $04F5, BEQ $AFA7.
  GEN_BLOCK(0xAF3A, 11);
  // The vertical half has changed A, so the cell is reloaded, and before LDY because this load
  // also sets the flags.
  gen::lda16(c, gen::dp_read16(c, 0x00));
  gen::ldy16(c, gen::abs16(c, 0x04F5));
  {
    bool request = false;
    if (!gen::taken(c, c->z_flag)) {
      GEN_BLOCK(0xAF41, 2);
      if (!gen::taken(c, c->n_flag)) {
        // Moving right: the column 16 further on, in the same row.
        GEN_BLOCK(0xAF43, 5);
        // Adding or subtracting 16 by this bit wraps the column without touching the row: $24A
        // becomes $25A, and $25A would become $24A.
        gen::bit_imm16(c, 0x0010);
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xAF48, 12);
          gen::sec(c);
          gen::sbc16(c, 0x0010);
        } else {
          GEN_BLOCK(0xAF50, 9);
          gen::clc(c);
          gen::adc16(c, 0x0010);
        }
        gen::dp_write16(c, 0x00, c->A);
        GEN_BLOCK(0xAF56, 7);
        gen::cmp_a16(c, gen::abs16(c, 0x0521));
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xAF5B, 8);
          sta_abs(c, 0x0521);
          request = true;
        }
      } else {
        GEN_BLOCK(0xAF60, 7);
        gen::cmp_a16(c, gen::abs16(c, 0x051D));
        if (!gen::taken(c, c->z_flag)) {
          GEN_BLOCK(0xAF65, 5);
          sta_abs(c, 0x051D);
          request = true;
        }
      }
    }
    if (request) {
      GEN_BLOCK(0xAF68, 10);
      sta_abs(c, 0x0505);
      gen::cmp_a16(c, 0x0220);
      if (!gen::taken(c, c->n_flag)) {
        // Row 17 or more: split at the map's bottom.
        GEN_BLOCK(0xAF70, 54);
        gen::and16(c, 0x001F);
        sta_abs(c, 0x0509);
        lda_abs(c, 0x0505);
        // Dropping bit $0200 leaves row minus 16. Cell $25A is row 18, so 2 cells wrap to the top,
        // starting at $01A, and 14 come first.
        gen::and16(c, 0x01E0);
        for (int i = 0; i < 5; ++i) gen::lsr_a16(c);
        sta_abs(c, 0x052F);
        lda_abs(c, 0x052F);
        gen::lda16(c, 0x0010);
        gen::sec(c);
        gen::sbc16(c, gen::abs16(c, 0x052F));
        sta_abs(c, 0x052B);
      } else {
        GEN_BLOCK(0xAF93, 27);
        gen::lda16(c, 0x0010);
        sta_abs(c, 0x052B);
        gen::lda16(c, 0xFFFF);
        sta_abs(c, 0x0509);
        gen::lda16(c, 0x0000);
        sta_abs(c, 0x052F);
      }
    } else {
      GEN_BLOCK(0xAFA7, 26);
      no_request(c, 0x0505, 0x0509, 0x052B, 0x052F);
    }
  }

  GEN_BLOCK(0xAFB9, 19);
  gen::lda16(c, 0xFFFF);
  sta_abs(c, 0x050F);
  sta_abs(c, 0x0507);
  return gen::ret(c, 2, f, 0x81AFC2);
}

void CameraUpdate(CpuState* c) {
  // The generated body handles only state index 0; other states run from the same entry address
  // through the interpreter.
  RecompSkip r = gen::state_index(c) == 0 ? CameraUpdate_M0X0(c) : interp_tier_dispatch(c, 0x81AE59);
  gen::alias_result(r, "CameraUpdate");
}
