#pragma once
// Test-side encoder of HG51B instruction words (high byte: operation and
// shift or flag selector, low byte: immediate, register number or target).
#include <cstdint>

namespace cx4_asm {

constexpr uint16_t w(int hi, int lo) { return static_cast<uint16_t>((hi & 0xFF) << 8 | (lo & 0xFF)); }

constexpr uint16_t nop() { return 0x0000; }
constexpr uint16_t halt() { return 0xFC00; }
constexpr uint16_t wait() { return 0x1C00; }
constexpr uint16_t jmp(int t, bool far = false) { return w(far ? 0x0A : 0x08, t); }
constexpr uint16_t jz(int t) { return w(0x0C, t); }
constexpr uint16_t jsr(int t, bool far = false) { return w(far ? 0x2A : 0x28, t); }
constexpr uint16_t rts() { return 0x3C00; }
// flag: 0 V, 1 C, 2 Z, 3 N; skips the next word when the flag equals `value`.
constexpr uint16_t skip(int flag, int value) { return w(0x24 + flag, value & 1); }
constexpr uint16_t inc_mar() { return 0x4000; }
constexpr uint16_t ld_a_reg(int reg) { return w(0x60, reg); }
constexpr uint16_t ld_mdr_reg(int reg) { return w(0x61, reg); }
constexpr uint16_t ld_mar_reg(int reg) { return w(0x62, reg); }
constexpr uint16_t ld_p_r(int r) { return w(0x63, r); }
constexpr uint16_t ld_a(int imm) { return w(0x64, imm); }
constexpr uint16_t ld_mdr(int imm) { return w(0x65, imm); }
constexpr uint16_t ld_p(int imm) { return w(0x67, imm); }
constexpr uint16_t rdram_a(int k) { return w(0x68 + k, 0); }
constexpr uint16_t rdram_dpr(int k, int imm) { return w(0x6C + k, imm); }
constexpr uint16_t rdrom_a() { return 0x7000; }
constexpr uint16_t rdrom(int index) { return w(0x74 | ((index >> 8) & 3), index); }
constexpr uint16_t ld_p_hi(int imm) { return w(0x7D, imm); }
// ALU: op is the group byte (0x80 ADD, 0x88 op-s, 0x90 s-op, 0x98 MUL, 0xA0 XNOR,
// 0xA8 XOR, 0xB0 AND, 0xB8 OR, 0xC0 SHR, 0xC8 ASR, 0xD0 ROR, 0xD8 SHL, 0x48/0x50
// compares); shift selects A << {0, 1, 8, 16}.
constexpr uint16_t alu_reg(int op, int reg, int shift = 0) { return w(op | (shift & 3), reg); }
constexpr uint16_t alu_imm(int op, int imm, int shift = 0) { return w(op | 4 | (shift & 3), imm); }
constexpr uint16_t st_a(int reg) { return w(0xE0, reg); }
constexpr uint16_t st_mdr(int reg) { return w(0xE1, reg); }
constexpr uint16_t wrram_a(int k) { return w(0xE8 + k, 0); }
constexpr uint16_t wrram_dpr(int k, int imm) { return w(0xEC + k, imm); }
constexpr uint16_t swap(int r) { return w(0xF0, r); }
constexpr uint16_t clear() { return 0xF800; }

// Register numbers.
constexpr int kMulHi = 0x01, kMulLo = 0x02, kMdr = 0x03, kRomData = 0x08, kRamData = 0x0C, kMar = 0x13, kDpr = 0x1C,
              kPc = 0x20, kP = 0x28, kRomBus = 0x2E, kRamBus = 0x2F;
constexpr int r(int n) { return 0x60 + n; }

}  // namespace cx4_asm
