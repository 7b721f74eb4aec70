// The Super FX on its own: hand-assembled GSU programs in a synthetic ROM,
// run through the S-CPU's register window and the master-clock sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/superfx.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "util/state_stream.h"
#include "hw/coproc/python_model.h"
#include "support/test_support.h"

namespace {

// GSU opcodes as bytes.
constexpr uint8_t STOP = 0x00, NOP = 0x01, CACHE = 0x02, ALT1 = 0x3D, ALT2 = 0x3E, ALT3 = 0x3F, LOOP = 0x3C;
constexpr uint8_t PLOT = 0x4C, COLOR = 0x4E, GETB = 0xEF, GETC = 0xDF;
constexpr uint8_t TO(int n) { return static_cast<uint8_t>(0x10 | n); }
constexpr uint8_t WITH(int n) { return static_cast<uint8_t>(0x20 | n); }
constexpr uint8_t FROM(int n) { return static_cast<uint8_t>(0xB0 | n); }
constexpr uint8_t INC(int n) { return static_cast<uint8_t>(0xD0 | n); }
using Bytes = std::vector<uint8_t>;
Bytes IBT(int n, int v) { return {static_cast<uint8_t>(0xA0 | n), static_cast<uint8_t>(v)}; }
Bytes IWT(int n, int v) { return {static_cast<uint8_t>(0xF0 | n), static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint16_t kZ = kGsuFlagZ, kCY = kGsuFlagCY, kS = kGsuFlagS, kOV = kGsuFlagOV;
constexpr uint16_t kArith = kZ | kCY | kS | kOV;

// A Super FX over a synthetic 64 KiB ROM and 128 KiB of game RAM. Programs sit
// at $00:8000 (ROM offset 0).
struct SuperFxRig {
  Bytes rom, ram;
  SuperFx* fx;
  uint64_t now = 0;
  explicit SuperFxRig(uint32_t rom_size = 0x10000, uint32_t ram_size = 0x20000) : rom(rom_size), ram(ram_size) {
    superfx_job_log_reset_for_tests();
    fx = superfx_create(rom.data(), rom_size, ram_size ? ram.data() : nullptr, ram_size);
  }
  ~SuperFxRig() { superfx_destroy(fx); }
  void load(const Bytes& prog, uint32_t at = 0) { std::copy(prog.begin(), prog.end(), rom.begin() + at); }
  void io(uint16_t a, uint8_t v) { superfx_cpu_write_io(fx, a, v); }
  uint8_t rd(uint16_t a) { return superfx_cpu_read_io(fx, a); }
  void reg(int n, uint16_t v) {  // never R15: its high byte starts the GSU
    io(static_cast<uint16_t>(0x3000 + 2 * n), static_cast<uint8_t>(v));
    io(static_cast<uint16_t>(0x3001 + 2 * n), static_cast<uint8_t>(v >> 8));
  }
  uint16_t r(int n) const { return fx->s.r[n].value; }
  void start(uint8_t pbr = 0, uint16_t pc = 0x8000) {
    if (fx->s.pbr != pbr) io(0x3034, pbr);  // a PBR write also drops the cache
    io(0x301E, static_cast<uint8_t>(pc));
    io(0x301F, static_cast<uint8_t>(pc >> 8));
  }
  // Runs until STOP; returns the master clocks the instructions before STOP
  // took (from the job record).
  uint64_t run(uint8_t pbr = 0, uint16_t pc = 0x8000) {
    const int64_t carried = fx->s.budget;
    start(pbr, pc);
    for (int i = 0; i < 5000 && superfx_is_running(fx); i++) superfx_sync(fx, now += 4000);
    EXPECT_FALSE(superfx_is_running(fx)) << "the program did not stop";
    SuperFxJobRecord rec{};
    EXPECT_EQ(superfx_job_log(&rec, 1), 1);
    return rec.stop_time - rec.start_time + static_cast<uint64_t>(carried);
  }
};

// ------------------------------------------------------------ instructions

struct InsnCase {
  const char* name;
  std::map<int, uint16_t> in;  // registers before
  uint16_t flags_in;           // SFR bits before (Z, CY, S, OV)
  Bytes prog;                  // STOP appended
  std::map<int, uint16_t> out;
  uint16_t flags_out;          // expected Z/CY/S/OV
  int cycles;                  // master clocks before STOP, -1 unchecked
  uint8_t clsr = 0, cfgr = 0;
};

std::vector<InsnCase> insn_cases() {
  return {
      {"iwt_ibt", {}, 0, cat({IWT(3, 0x1234), IBT(4, -2)}), {{3, 0x1234}, {4, 0xFFFE}}, 0, 36},
      {"add_overflow", {{1, 0x7FFF}, {2, 1}}, 0, {WITH(1), 0x52}, {{1, 0x8000}}, kS | kOV, 18},
      {"adc_carry_out", {{1, 0xFFFF}, {2, 0}}, kCY, {WITH(1), ALT1, 0x52}, {{1, 0}}, kZ | kCY, 24},
      {"add_imm", {{0, 5}}, 0, {ALT2, 0x53}, {{0, 8}}, 0, 18},
      {"adc_imm", {{0, 0x8000}}, kCY, {ALT3, 0x5F}, {{0, 0x8010}}, kS, 18},
      {"sub_borrow", {{0, 5}, {1, 7}}, 0, {0x61}, {{0, 0xFFFE}}, kS, 12},
      {"sbc", {{0, 7}, {1, 5}}, 0, {ALT1, 0x61}, {{0, 1}}, kCY, 18},
      {"sub_imm_overflow", {{0, 0x8000}}, 0, {ALT2, 0x61}, {{0, 0x7FFF}}, kCY | kOV, 18},
      {"cmp_stores_nothing", {{0, 3}, {1, 3}}, 0, {ALT3, 0x61}, {{0, 3}}, kZ | kCY, 18},
      {"and", {{0, 0xF0F0}, {1, 0xFF00}}, 0, {0x71}, {{0, 0xF000}}, kS, 12},
      {"bic", {{0, 0xF0F0}, {1, 0xFF00}}, 0, {ALT1, 0x71}, {{0, 0x00F0}}, 0, 18},
      // R15 as the operand reads the address after the opcode ($8001 from
      // ROM, $0001 from the cache).
      {"and_r15", {{0, 0x00FF}}, 0, {0x7F}, {{0, 0x0001}}, 0, 12},
      {"and_imm", {{0, 0xF0F0}}, 0, {ALT2, 0x7C}, {{0, 0}}, kZ, 18},
      {"bic_imm", {{0, 0xF0FF}}, 0, {ALT3, 0x7F}, {{0, 0xF0F0}}, kS, 18},
      {"mult_signed_slow", {{0, 0x00FE}, {1, 3}}, 0, {0x81}, {{0, 0xFFFA}}, kS, 14},
      {"umult", {{0, 0x00FE}, {1, 3}}, 0, {ALT1, 0x81}, {{0, 0x02FA}}, 0, 20},
      {"mult_imm", {{0, 0x00FE}}, 0, {ALT2, 0x83}, {{0, 0xFFFA}}, kS, 20},
      {"umult_imm", {{0, 0x00FE}}, 0, {ALT3, 0x83}, {{0, 0x02FA}}, 0, 20},
      {"mult_fast_clock", {{0, 2}, {1, 3}}, 0, {0x81}, {{0, 6}}, 0, 11, 1, 0},
      {"mult_fast_multiplier", {{0, 2}, {1, 3}}, 0, {0x81}, {{0, 6}}, 0, 10, 1, 0x20},
      {"fmult", {{0, 0x4000}, {6, 0x4000}}, 0, {0x9F}, {{0, 0x1000}}, 0, 26},
      {"fmult_negative", {{0, 0xFFFF}, {6, 1}}, 0, {0x9F}, {{0, 0xFFFF}}, kS | kCY, 26},
      {"lmult", {{0, 0x4001}, {6, 0x4000}}, 0, {ALT1, 0x9F}, {{0, 0x1000}, {4, 0x4000}}, 0, 32},
      // Signed 16 x 16: the low word in R4, the high word in Rd, CY from bit
      // 15 of the product, Z from the high word.
      {"lmult_negative", {{0, 0xFFFE}, {6, 0x1234}}, 0, {ALT1, 0x9F}, {{0, 0xFFFF}, {4, 0xDB98}}, kS | kCY, 32},
      {"lmult_high_word_zero", {{0, 0x00FF}, {6, 0x0101}}, 0, {ALT1, 0x9F}, {{0, 0}, {4, 0xFFFF}}, kZ | kCY, 32},
      {"lmult_from_to", {{1, 0x8000}, {6, 0x8000}}, 0, {FROM(1), TO(2), ALT1, 0x9F},
       {{2, 0x4000}, {4, 0x0000}, {1, 0x8000}, {0, 0}}, 0, 44},
      // With R4 as the destination the high word is what R4 keeps.
      {"lmult_into_r4", {{1, 0x4001}, {6, 0x4000}}, 0, {FROM(1), TO(4), ALT1, 0x9F}, {{4, 0x1000}}, 0, 44},
      {"fmult_fast", {{0, 0x4000}, {6, 0x4000}}, 0, {0x9F}, {{0, 0x1000}}, 0, 10 + 3, 1, 0x20},
      {"fmult_slow_multiplier_fast_clock", {{0, 1}, {6, 1}}, 0, {0x9F}, {{0, 0}}, kZ, 10 + 7, 1, 0},
      {"merge_zero_z_clear", {{7, 0}, {8, 0}}, kZ, {0x70}, {{0, 0}}, 0, 12},
      {"merge_flags", {{7, 0x1234}, {8, 0x5678}}, 0, {0x70}, {{0, 0x1256}}, kZ | kCY | kOV, 12},
      {"div2_minus_one", {{0, 0xFFFF}}, 0, {ALT1, 0x96}, {{0, 0}}, kZ | kCY, 18},
      {"asr_minus_one", {{0, 0xFFFF}}, 0, {0x96}, {{0, 0xFFFF}}, kS | kCY, 12},
      {"lsr", {{0, 0x8001}}, kS, {0x03}, {{0, 0x4000}}, kCY, 12},
      {"rol", {{0, 0x8000}}, kCY, {0x04}, {{0, 0x0001}}, kCY, 12},
      {"ror", {{0, 0x0001}}, 0, {0x97}, {{0, 0}}, kZ | kCY, 12},
      {"sex", {{0, 0x0080}}, 0, {0x95}, {{0, 0xFF80}}, kS, 12},
      {"lob", {{0, 0x1280}}, 0, {0x9E}, {{0, 0x0080}}, kS, 12},
      {"hib", {{0, 0x8012}}, 0, {0xC0}, {{0, 0x0080}}, kS, 12},
      {"swap", {{0, 0x1234}}, 0, {0x4D}, {{0, 0x3412}}, 0, 12},
      {"not", {{0, 0x00FF}}, 0, {0x4F}, {{0, 0xFF00}}, kS, 12},
      {"inc_wraps", {{5, 0xFFFF}}, 0, {INC(5)}, {{5, 0}}, kZ, 12},
      {"dec_wraps", {{5, 0}}, 0, {0xE5}, {{5, 0xFFFF}}, kS, 12},
      {"or", {{0, 0x0F00}, {1, 0x00F0}}, 0, {0xC1}, {{0, 0x0FF0}}, 0, 12},
      {"xor", {{0, 0x0FF0}, {1, 0x00F0}}, 0, {ALT1, 0xC1}, {{0, 0x0F00}}, 0, 18},
      {"or_imm", {{0, 0x0F00}}, 0, {ALT2, 0xC5}, {{0, 0x0F05}}, 0, 18},
      {"xor_imm", {{0, 0x0F0F}}, 0, {ALT3, 0xCF}, {{0, 0x0F00}}, 0, 18},
      {"from_to_add", {{1, 40}, {3, 2}}, 0, {FROM(1), TO(2), 0x53}, {{2, 42}, {1, 40}, {0, 0}}, 0, 24},
      {"move", {{1, 0xBEEF}}, 0, {WITH(1), TO(2)}, {{2, 0xBEEF}}, 0, 18},
      {"moves_sets_ov", {{1, 0x0080}}, 0, {WITH(2), FROM(1)}, {{2, 0x0080}}, kOV, 18},
      {"link", {}, 0, {0x94}, {{11, 0x8005}}, 0, 12},
      {"alt1_then_alt2_is_alt3", {{0, 1}}, kCY, {ALT1, ALT2, 0x51}, {{0, 3}}, 0, 24},
      // The prefix survives a branch: the delay slot's TO is a MOVE.
      {"prefix_kept_across_branch", {{1, 0x4242}}, 0, {WITH(1), 0x05, 0x00, TO(2)}, {{2, 0x4242}}, 0, -1},
      // BRA +2 from $8001: the delay slot ($8002) runs, $8003 is skipped.
      {"bra_delay_slot", {}, 0, {0x05, 0x02, INC(1), INC(2), INC(3)}, {{1, 1}, {2, 0}, {3, 1}}, 0, -1},
      {"beq_not_taken", {}, 0, {0x09, 0x02, INC(1), INC(2), INC(3)}, {{1, 1}, {2, 1}, {3, 1}}, 0, -1},
      {"loop", {{0, 0}}, 0, cat({IBT(12, 3), IWT(13, 0x8005), {INC(0), LOOP, NOP}}), {{0, 3}, {12, 0}}, kZ, -1},
      // Two word stores: the second waits for the first's buffered bytes.
      {"stw_stw_buffer_wait", {{0, 0xBEEF}, {1, 0x100}, {2, 0x200}}, 0, {0x31, 0x32}, {}, 0, 30},
  };
}

class superfx_insn : public ::testing::TestWithParam<InsnCase> {};

// The case's program, registers, flags, clock and configuration in the rig.
void set_up(SuperFxRig& rig, const InsnCase& c) {
  rig.load(c.prog);
  for (auto [n, v] : c.in) rig.reg(n, v);
  rig.io(0x3030, static_cast<uint8_t>(c.flags_in));
  rig.io(0x3039, c.clsr);
  rig.io(0x3037, c.cfgr);
}

TEST_P(superfx_insn, registers_flags_and_cycles) {
  const InsnCase& c = GetParam();
  SuperFxRig rig;
  set_up(rig, c);
  const uint64_t cycles = rig.run();
  for (auto [n, v] : c.out) EXPECT_EQ(rig.r(n), v) << c.name << " R" << n;
  EXPECT_EQ(rig.fx->s.sfr & kArith, c.flags_out) << c.name;
  if (c.cycles >= 0) {
    EXPECT_EQ(cycles, static_cast<uint64_t>(c.cycles)) << c.name;
  }
  // Every instruction but the prefixes ends with the prefix state cleared.
  EXPECT_EQ(rig.fx->s.sfr & (kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB), 0) << c.name;
}

// The same programs from the instruction cache: the ROM at $00:8000 is also
// at $00:0000, and the cache's window at CBR 0 filled with it through the
// CPU makes every fetch there a hit, so no ROM fetch comes between the
// instructions (clocks differ; R11 and R15 name other addresses).
TEST_P(superfx_insn, registers_and_flags_when_run_from_the_cache) {
  const InsnCase& c = GetParam();
  SuperFxRig rig;
  set_up(rig, c);
  ASSERT_EQ(rig.fx->s.cbr, 0);
  for (int i = 0; i < 512; i++) rig.io(static_cast<uint16_t>(0x3100 + i), rig.rom[i]);
  rig.run(0, 0x0000);
  for (auto [n, v] : c.out) {
    if (n != 11 && n != 15) {
      EXPECT_EQ(rig.r(n), v) << c.name << " R" << n;
    }
  }
  EXPECT_EQ(rig.fx->s.sfr & kArith, c.flags_out) << c.name;
  EXPECT_EQ(rig.fx->s.sfr & (kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB), 0) << c.name;
  EXPECT_EQ(rig.fx->s.cbr, 0) << c.name << ": the program left the cache";
  // The instruction ring's newest entry, the STOP, saw the flags as they are.
  SuperFxTraceEntry stop{};
  ASSERT_TRUE(superfx_trace_entry(rig.fx, 0, &stop));
  EXPECT_EQ(stop.opcode, STOP) << c.name;
  EXPECT_EQ(stop.sfr & kArith, c.flags_out) << c.name;
}

INSTANTIATE_TEST_SUITE_P(table, superfx_insn, ::testing::ValuesIn(insn_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A blank prefix column means the prefix does not change the instruction:
// ALT2 alone acts as the plain form, ALT3 as the ALT1 form, and where the
// ALT1 column is blank too, ALT1 acts as the plain form. Checked for every
// opcode against whole-machine state.
bool has_alt2_form(int op) {
  const int hi = op >> 4, lo = op & 15;
  switch (hi) {
    case 0x5: case 0x6: case 0x8: case 0xA: case 0xF: return true;
    case 0x7: case 0xC: return lo != 0;
    default: return op == 0xDF || op == 0xEF;
  }
}
bool has_alt1_form(int op) {
  const int hi = op >> 4, lo = op & 15;
  if (has_alt2_form(op)) return true;
  if ((hi == 0x3 || hi == 0x4) && lo <= 0xB) return true;
  return op == 0x4C || op == 0x4E || op == 0x96 || (op >= 0x98 && op <= 0x9D) || op == 0x9F;
}

struct Snapshot {
  SuperFxState s;
  Bytes ram;
  uint64_t cycles;
};

Snapshot run_with_prefix(uint8_t prefix, int op) {
  SuperFxRig rig;
  // Operand bytes for the opcodes that take them, then a landing pad.
  rig.load({prefix, static_cast<uint8_t>(op), 0x10, 0x20, NOP, STOP});
  // A landing pad at every register value used as a jump target.
  for (int n = 0; n < 15; n++) rig.reg(n, static_cast<uint16_t>(0x8040 + n * 0x111));
  rig.io(0x3030, kCY);
  Snapshot snap;
  snap.cycles = rig.run();
  snap.s = rig.fx->s;
  snap.ram = rig.ram;
  return snap;
}

void expect_same(const Snapshot& a, const Snapshot& b, const std::string& what) {
  for (int n = 0; n < 16; n++) EXPECT_EQ(a.s.r[n].value, b.s.r[n].value) << what << " R" << n;
  EXPECT_EQ(a.s.sfr, b.s.sfr) << what;
  EXPECT_EQ(a.s.colr, b.s.colr) << what;
  EXPECT_EQ(a.s.por, b.s.por) << what;
  EXPECT_EQ(a.s.pbr, b.s.pbr) << what;
  EXPECT_EQ(a.s.rambr, b.s.rambr) << what;
  EXPECT_EQ(a.s.rombr, b.s.rombr) << what;
  EXPECT_EQ(a.s.ramaddr, b.s.ramaddr) << what;
  EXPECT_TRUE(a.ram == b.ram) << what << " RAM";
  EXPECT_EQ(a.cycles, b.cycles) << what;
}

TEST(superfx_insn_forms, blank_prefix_columns_repeat_their_neighbour) {
  for (int op = 0; op < 256; op++) {
    const bool prefix = (op >= 0x3D && op <= 0x3F);
    const bool branch = op >= 0x05 && op <= 0x0F;
    if (op == 0x00 || prefix || branch) continue;
    char name[16];
    std::snprintf(name, sizeof name, "op %02X", op);
    if (!has_alt2_form(op)) {
      Snapshot plain = run_with_prefix(NOP, op), alt2 = run_with_prefix(ALT2, op);
      Snapshot alt1 = run_with_prefix(ALT1, op), alt3 = run_with_prefix(ALT3, op);
      expect_same(alt2, plain, std::string(name) + " ALT2");
      expect_same(alt3, alt1, std::string(name) + " ALT3");
      if (!has_alt1_form(op)) expect_same(alt1, plain, std::string(name) + " ALT1");
    }
  }
}

// ------------------------------------------------------------ memory, buffers, cache

TEST(superfx_memory, loads_and_stores_through_the_ram_buffer) {
  SuperFxRig rig;
  rig.load(cat({{0x31},                       // STW (R1): $0101 low, $0100 high
                {ALT1, 0x32},                 // STB (R2)
                IWT(3, 0xCAFE), {ALT2, 0xA3, 0x40},  // SMS ($80), R3
                {ALT1, 0xA4, 0x40},           // LMS R4, ($80)
                {ALT1, 0xF5, 0x00, 0x03},     // LM R5, ($0300)
                {ALT2, 0xF3, 0x10, 0x03},     // SM ($0310), R3
                {ALT1, 0x41},                 // LDB (R1) -> R0
                {TO(6), 0x41},                // LDW (R1) -> R6
                IWT(0, 0x7777), {0x90}}));    // SBK: to RAMADDR ($0101)
  rig.ram[0x300] = 0x34;
  rig.ram[0x301] = 0x12;
  rig.reg(0, 0xBEEF);
  rig.reg(1, 0x0101);
  rig.reg(2, 0x0200);
  rig.run();
  EXPECT_EQ(rig.ram[0x200], 0xEF);
  EXPECT_EQ(rig.ram[0x201], 0x00);  // STB wrote one byte
  EXPECT_EQ(rig.ram[0x80], 0xFE);
  EXPECT_EQ(rig.ram[0x81], 0xCA);
  EXPECT_EQ(rig.r(4), 0xCAFE);
  EXPECT_EQ(rig.r(5), 0x1234);
  EXPECT_EQ(rig.ram[0x310], 0xFE);
  EXPECT_EQ(rig.r(0), 0x7777);
  EXPECT_EQ(rig.r(6), 0xBEEF);  // low at $0101, high at $0100
  EXPECT_EQ(rig.ram[0x101], 0x77);
  EXPECT_EQ(rig.ram[0x100], 0x77);
  EXPECT_EQ(rig.fx->s.ramaddr, 0x0101);
}

TEST(superfx_memory, ram_bank_switch_and_rom_bank_switch) {
  SuperFxRig rig;
  rig.rom[0x8000 + 0x10] = 0x5A;  // bank $01:8010
  rig.load(cat({IBT(0, 1), {ALT2, GETC},  // RAMB: RAMBR = 1
                IBT(0, 1), {ALT3, GETC},  // ROMB: ROMBR = 1
                IWT(14, 0x8010), {NOP, NOP, GETB},
                IWT(1, 0x0040), {0x31}}));
  rig.run();
  EXPECT_EQ(rig.fx->s.rambr, 1);
  EXPECT_EQ(rig.fx->s.rombr, 1);
  EXPECT_EQ(rig.r(0), 0x5A);
  EXPECT_EQ(rig.ram[0x10040], 0x5A);  // bank $71
  EXPECT_EQ(rig.ram[0x40], 0);
}

TEST(superfx_buffers, rom_buffer_follows_r14_and_getb_waits_for_it) {
  SuperFxRig rig;
  for (int i = 0; i < 4; i++) rig.rom[0x1000 + i] = static_cast<uint8_t>(0xC1 + i);
  // IWT R14 then GETB at once: GETB spends what is left of the load (the
  // load started after the IWT, one memory access = 6).
  rig.load(cat({IWT(14, 0x9000), {GETB}, {INC(14), TO(1), GETB}, {WITH(2), ALT1, GETB},
                {WITH(3), ALT2, GETB}, {INC(14), TO(4), ALT3, GETB}, {GETC}}));
  rig.reg(2, 0x0011);
  rig.reg(3, 0x2200);
  rig.rom[0x1002] = 0x80;
  rig.run();
  EXPECT_EQ(rig.r(0), 0xC1);
  EXPECT_EQ(rig.r(1), 0xC2);
  EXPECT_EQ(rig.r(2), 0xC211);  // GETBH
  EXPECT_EQ(rig.r(3), 0x22C2);  // GETBL
  EXPECT_EQ(rig.r(4), 0xFF80);  // GETBS
  EXPECT_EQ(rig.fx->s.colr, 0x80);
  EXPECT_EQ(rig.fx->s.sfr & kGsuFlagR, 0);

  // Timing, from the cache (hits of 2): the load IWT started (6 clocks)
  // has 4 left after GETB's fetch, and GETB waits them out.
  SuperFxRig t;
  t.load(cat({{CACHE}, IWT(14, 0x9000), {GETB}}));
  t.run();
  EXPECT_EQ(t.run(), 2u + 2u + 3 * 2u + 2u + 4u);
  // An S-CPU write of R14 starts the load as well.
  SuperFxRig s;
  s.rom[0x1000] = 0x77;
  s.reg(14, 0x9000);
  EXPECT_NE(s.fx->s.sfr & kGsuFlagR, 0);
  s.load({GETB});
  s.run();
  EXPECT_EQ(s.r(0), 0x77);
}

// A ROM load still counting down when the plotter's memory accesses start
// (RPIX's plane reads, a flush at a new 8-pixel group, STOP's flush) is
// finished by them: SFR's R is clear after the run and the byte is in the
// buffer. Run from the cache (hits of 2), so that the load (6 clocks) is
// not finished by the fetches in between.
TEST(superfx_buffers, rom_load_finished_by_plotting_clears_r) {
  Bytes eight_plots(8, PLOT);
  const struct {
    const char* name;
    Bytes program;
  } cases[] = {
      {"rpix", cat({{CACHE}, IWT(14, 0x9000), {ALT1, PLOT}})},
      {"plot_new_group", cat({{CACHE}, IWT(2, 0), IBT(0, 1), {COLOR}, eight_plots, IWT(14, 0x9000), {PLOT}})},
      {"stop_flush", cat({{CACHE}, IWT(2, 0), IBT(0, 1), {COLOR, PLOT}, IWT(14, 0x9000)})},
  };
  for (const auto& c : cases) {
    SuperFxRig rig;
    rig.rom[0x1000] = 0x5A;
    rig.load(c.program);
    rig.run();  // fills the cache lines
    rig.fx->s.rom_byte = 0;
    rig.run();
    EXPECT_EQ(rig.fx->s.sfr & kGsuFlagR, 0) << c.name;
    EXPECT_EQ(rig.fx->s.rom_countdown, 0u) << c.name;
    EXPECT_EQ(rig.fx->s.rom_byte, 0x5A) << c.name;
  }
}

TEST(superfx_cache, cache_instruction_fills_lines_and_hits_are_cheap) {
  for (uint8_t clsr : {0, 1}) {
    SuperFxRig rig;
    rig.load({CACHE, NOP, NOP, NOP, STOP});
    rig.io(0x3039, clsr);
    const uint64_t mem = clsr ? 5 : 6, hit = clsr ? 1 : 2;
    // NOP (ROM), CACHE (ROM), the line fill (16 accesses), two hits.
    EXPECT_EQ(rig.run(), mem + mem + 16 * mem + 2 * hit) << int(clsr);
    EXPECT_EQ(rig.fx->s.cbr, 0x8000);
    EXPECT_EQ(rig.rd(0x303E), 0x00);
    EXPECT_EQ(rig.rd(0x303F), 0x80);
    EXPECT_EQ(rig.fx->s.cache_valid[0], 1);
    EXPECT_EQ(rig.rd(0x3100), CACHE);  // the cached bytes read back through $3100
    // Run again: the line is still valid, every fetch inside it hits.
    EXPECT_EQ(rig.run(), 5 * hit) << int(clsr);
  }
}

// A cache window that wraps from $FFFF to $0000: once both lines are filled,
// every fetch of the program across the wrap hits.
TEST(superfx_cache, a_window_across_the_end_of_the_bank_hits_on_both_sides) {
  for (uint8_t clsr : {0, 1}) {
    SuperFxRig rig;
    Bytes tail{CACHE};
    tail.resize(16, NOP);
    rig.load(tail, 0x7FF0);        // $00:FFF0
    rig.load({INC(1), STOP}, 0);   // $00:0000 (and $8000)
    rig.io(0x3039, clsr);
    rig.run(0, 0xFFF0);
    EXPECT_EQ(rig.fx->s.cbr, 0xFFF0);
    const uint64_t hit = clsr ? 1 : 2;
    // 16 bytes up to $FFFF, then INC and STOP at $0000.
    EXPECT_EQ(rig.run(0, 0xFFF0), 18 * hit) << int(clsr);
    EXPECT_EQ(rig.r(1), 2);
  }
}

TEST(superfx_cache, window_writes_mark_a_line_valid_only_at_its_last_byte) {
  for (bool whole_line : {true, false}) {
    SuperFxRig rig;
    rig.load(cat({IBT(0, 0x11)}));  // what the ROM holds at $00:8000 (= address 0)
    Bytes cached = cat({IBT(0, 0x55), {STOP}});
    cached.resize(16, NOP);
    const int n = whole_line ? 16 : 15;
    for (int i = 0; i < n; i++) rig.io(static_cast<uint16_t>(0x3100 + i), cached[i]);
    EXPECT_EQ(rig.fx->s.cache_valid[0], whole_line ? 1 : 0);
    rig.run(0, 0x0000);
    EXPECT_EQ(rig.r(0), whole_line ? 0x55 : 0x11) << whole_line;
    if (!whole_line) continue;
    // A byte rewritten in a line the GSU already ran from: the next run
    // fetches the new byte.
    rig.io(0x3101, 0x66);
    rig.run(0, 0x0000);
    EXPECT_EQ(rig.r(0), 0x66);
  }
}

TEST(superfx_cache, ljmp_sets_bank_and_cache_base) {
  SuperFxRig rig;
  rig.load({INC(3), STOP}, 0x8000);  // $01:8000
  rig.load({FROM(2), ALT1, 0x99, NOP, STOP});
  rig.reg(9, 0x0081);  // LJMP R9 (opcode $99); bank bit 7 is dropped
  rig.reg(2, 0x8000);
  rig.run();
  EXPECT_EQ(rig.fx->s.pbr, 0x01);
  EXPECT_EQ(rig.r(3), 1);
  EXPECT_EQ(rig.fx->s.cbr, 0x8000);
}

// ------------------------------------------------------------ plotting against the model

struct PlotCase {
  uint8_t scmr, por, scbr;
  std::vector<std::array<int, 3>> plots;
  std::vector<std::array<int, 2>> probes;
};

uint8_t fill_pattern(size_t i) { return static_cast<uint8_t>(i * 73 + 19); }

nlohmann::json run_model(const std::vector<PlotCase>& cases, uint32_t ram_size) {
  nlohmann::json job;
  job["ram_size"] = ram_size;
  for (const PlotCase& c : cases) {
    nlohmann::json jc;
    jc["scmr"] = c.scmr;
    jc["por"] = c.por;
    jc["scbr"] = c.scbr;
    jc["plots"] = c.plots;
    jc["probes"] = c.probes;
    job["cases"].push_back(jc);
  }
  return coproc_test::run_python_model("gsu_plot_model.py", job);
}

// The GSU program for a case: set the plot options, plot every point with its
// colour, read each probe back with RPIX into RAM $0000 + 2i, STOP.
Bytes plot_program(const PlotCase& c) {
  Bytes p = cat({IBT(0, c.por), {ALT1, COLOR}});  // CMODE
  for (auto [x, y, colr] : c.plots)
    p = cat({p, IWT(1, x), IWT(2, y), IWT(0, colr), {COLOR, PLOT}});
  for (size_t i = 0; i < c.probes.size(); i++)
    p = cat({p, IWT(1, c.probes[i][0]), IWT(2, c.probes[i][1]), {ALT1, PLOT},
             {ALT2, 0xF0, static_cast<uint8_t>(2 * i), 0x00}});  // SM ($2i), R0
  p.push_back(STOP);
  return p;
}

std::vector<PlotCase> plot_cases() {
  std::vector<PlotCase> cases;
  std::mt19937 rng(1234);
  // Every depth, every height mode, object mode; plain, dither, plot-colour-0
  // and the high-nibble freeze; random points plus full rows (whole-cache
  // flushes) and single pixels (partial flushes over the existing bytes).
  const uint8_t depths[] = {0, 1, 3};
  const uint8_t heights[] = {0x00, 0x04, 0x20, 0x24};
  const uint8_t pors[] = {0x00, 0x02, 0x01, 0x08, 0x10, 0x12};
  for (uint8_t depth : depths)
    for (uint8_t height : heights)
      for (uint8_t por : pors) {
        if ((por & 0x10) && height) continue;
        PlotCase c{static_cast<uint8_t>(depth | height), por, 64, {}, {}};
        const int max_y = height == 0x04 ? 160 : height == 0x20 ? 192 : height == 0x24 ? 256 : 128;
        for (int i = 0; i < 24; i++)
          c.plots.push_back({int(rng() % 256), int(rng() % max_y), int(rng() % 256)});
        const int row_y = int(rng() % max_y), row_x = int(rng() % 32) * 8;
        for (int i = 0; i < 8; i++) c.plots.push_back({row_x + i, row_y, int(rng() % 256)});
        c.plots.push_back({row_x + 3, row_y, 0});  // transparent unless POR bit 0
        for (int i = 0; i < 6; i++) c.probes.push_back({c.plots[i][0], c.plots[i][1]});
        c.probes.push_back({row_x + 5, row_y});
        cases.push_back(c);
      }
  return cases;
}

TEST(superfx_plot, plot_and_rpix_match_the_reference_model) {
  const uint32_t kRam = 0x20000;
  std::vector<PlotCase> cases = plot_cases();
  nlohmann::json expected = run_model(cases, kRam);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t k = 0; k < cases.size(); k++) {
    const PlotCase& c = cases[k];
    SuperFxRig rig(0x20000, kRam);
    for (size_t i = 0; i < kRam; i++) rig.ram[i] = fill_pattern(i);
    rig.load(plot_program(c));
    rig.io(0x303A, c.scmr);
    rig.io(0x3038, c.scbr);
    rig.run();
    std::vector<uint8_t> want(kRam);
    for (size_t i = 0; i < kRam; i++) want[i] = fill_pattern(i);
    for (auto& [at, v] : expected[k]["changes"].items()) want[std::stoul(at)] = v.get<uint8_t>();
    const auto& probes = expected[k]["probes"];
    for (size_t i = 0; i < probes.size(); i++) {
      // The probe results land in RAM $0000 + 2i (outside the screen at $10000).
      EXPECT_EQ(rig.ram[2 * i], probes[i].get<int>()) << "case " << k << " probe " << i;
      want[2 * i] = rig.ram[2 * i];
      want[2 * i + 1] = rig.ram[2 * i + 1];
    }
    size_t bad = 0;
    for (size_t i = 0; i < kRam; i++)
      if (rig.ram[i] != want[i] && bad++ < 4)
        ADD_FAILURE() << "case " << k << " (scmr " << int(c.scmr) << " por " << int(c.por) << ") RAM $" << std::hex
                      << i << " = " << int(rig.ram[i]) << " want " << int(want[i]);
  }
}

TEST(superfx_plot, transparent_plot_writes_nothing_but_advances_r1) {
  SuperFxRig rig;
  rig.load(cat({IWT(1, 10), IWT(2, 3), IBT(0, 0x10), {COLOR, PLOT, PLOT, ALT1, PLOT}}));
  rig.io(0x303A, 0x01);  // 16 colours
  rig.run();
  EXPECT_EQ(rig.r(1), 12);
  for (uint8_t b : rig.ram) ASSERT_EQ(b, 0);
}

// Colour $10 is opaque with 256 colours and transparent with 16: the S-CPU's
// SCMR write between two runs decides what the second run's PLOT does.
TEST(superfx_plot, a_screen_mode_written_between_runs_decides_transparency) {
  SuperFxRig rig;
  std::fill(rig.ram.begin(), rig.ram.end(), 0xFF);
  rig.load(cat({IWT(1, 10), IWT(2, 3), IBT(0, 0x10), {COLOR, PLOT, ALT1, PLOT}}));
  rig.io(0x303A, 0x03);  // 256 colours
  rig.run();
  const Bytes after_first = rig.ram;
  EXPECT_NE(std::count(after_first.begin(), after_first.end(), 0xFF), static_cast<long>(after_first.size()))
      << "the opaque pixel was not stored";
  rig.io(0x303A, 0x01);  // 16 colours
  rig.run();
  EXPECT_TRUE(rig.ram == after_first) << "the transparent pixel was stored";
}

// Where a row of pixels goes follows SCBR, the depth and height in SCMR and
// POR's object mode as they are at the flush: a second run after one of them
// changed must write what a fresh instance writes in the new layout (full
// rows, a partial one and RPIX's read included).
TEST(superfx_plot, rows_go_where_the_layout_of_the_run_puts_them) {
  struct Layout {
    uint8_t scbr, scmr, por;
  };
  struct Case {
    const char* what;
    Layout first, second;
  };
  const Case cases[] = {
      {"screen base", {0, 0x01, 0}, {3, 0x01, 0}},
      {"height bit 2", {0, 0x01, 0}, {0, 0x05, 0}},
      {"height bit 5", {0, 0x01, 0}, {0, 0x21, 0}},
      {"depth", {0, 0x01, 0}, {0, 0x03, 0}},
      {"object mode", {0, 0x01, 0}, {0, 0x01, 0x10}},
  };
  // POR by CMODE, then 43 pixels along line 9 from x = 21 (full rows and
  // partial ones at both ends), one on line 140, RPIX there.
  const auto program = [](uint8_t por) {
    return cat({IBT(0, por), {ALT1, COLOR}, IBT(0, 0x0B), {COLOR}, IWT(1, 21), IWT(2, 9), IWT(12, 43),
                IWT(13, 0x8013), {LOOP, PLOT}, IWT(1, 200), IWT(2, 140), {PLOT, ALT1, PLOT, STOP, NOP}});
  };
  const auto set = [&program](SuperFxRig& rig, const Layout& l) {
    rig.io(0x3038, l.scbr);
    rig.io(0x303A, l.scmr);
    rig.load(program(l.por));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SuperFxRig changed, fresh;
    set(changed, c.first);
    changed.run();
    ASSERT_NE(std::count(changed.ram.begin(), changed.ram.end(), 0), static_cast<long>(changed.ram.size()));
    std::copy(changed.ram.begin(), changed.ram.end(), fresh.ram.begin());
    set(changed, c.second);
    set(fresh, c.second);
    changed.run();
    fresh.run();
    EXPECT_TRUE(changed.ram == fresh.ram);
    EXPECT_EQ(changed.r(0), fresh.r(0));  // RPIX
  }
}

TEST(superfx_plot, partial_flush_reads_the_byte_and_full_flush_does_not) {
  // One pixel, then RPIX: secondary (empty) and primary (1 pixel, partial)
  // flushes: 2 planes x (read + write). A full row of 8: no reads. Every
  // access and fetch outside the cache takes 6 clocks, 5 with CLSR set.
  for (uint8_t clsr : {0, 1}) {
    const uint64_t mem = clsr ? 5 : 6;
    auto cost = [clsr](int pixels) {
      SuperFxRig rig;
      Bytes p = cat({IWT(2, 0), IBT(0, 1), {COLOR}});
      for (int i = 0; i < pixels; i++) p.push_back(PLOT);
      rig.load(p);
      rig.io(0x303A, 0x00);
      rig.io(0x3039, clsr);
      return rig.run();
    };
    // Baseline fetches: NOP + IWT(3) + IBT(2) + COLOR + n PLOTs.
    // 8 PLOTs: the 8th fills the primary, which moves to the secondary; STOP
    // writes it out: 2 planes x 1 write, no reads.
    EXPECT_EQ(cost(8), mem * (1 + 3 + 2 + 1 + 8) + 2 * mem) << int(clsr);
    // 17 PLOTs: the 9th and the 17th land in new groups, each flushing the
    // full group before them (2 planes x 1 write); STOP writes the primary's
    // single pixel (2 planes x (read + write)).
    SuperFxRig rig;
    Bytes p = cat({IWT(2, 0), IBT(0, 1), {COLOR}});
    for (int i = 0; i < 16; i++) p.push_back(PLOT);
    p.push_back(PLOT);
    rig.load(p);
    rig.io(0x3039, clsr);
    EXPECT_EQ(rig.run(), mem * (1 + 3 + 2 + 1 + 17) + 4 * mem + 2 * 2 * mem) << int(clsr);
    EXPECT_EQ(rig.ram[0], 0xFF);  // tile 0, row 0: plane 0 all set, plane 1 clear
    EXPECT_EQ(rig.ram[1], 0x00);
    EXPECT_EQ(rig.ram[512], 0x80);  // tile 32 (x = 16), row 0: the pixel STOP wrote
    EXPECT_EQ(rig.ram[513], 0x00);
  }
  // One pixel, then RPIX: the partial group costs a read and a write per
  // plane, then RPIX reads both planes.
  SuperFxRig one;
  one.load(cat({IWT(2, 0), IBT(0, 1), {COLOR, PLOT, ALT1, PLOT}}));
  EXPECT_EQ(one.run(), 6u * 10 + 2 * 12 + 2 * 6);
  EXPECT_EQ(one.r(0), 0);  // RPIX at x = 1, where nothing was plotted
}

// A filled row goes to game RAM only inside banks $70-$71: a screen base
// past them (SCBR $80 puts it at $72:0000) writes nothing, and nothing wraps
// round into the RAM's start.
TEST(superfx_plot, a_row_past_game_ram_is_not_written) {
  struct Case {
    uint8_t scbr;
    int64_t at;  // index of the row's plane 0 byte in game RAM; -1: none
  };
  for (const Case& c : {Case{0x00, 0x00000}, Case{0x7F, 0x1FC00}, Case{0x80, -1}, Case{0xFF, -1}}) {
    SuperFxRig rig;
    Bytes p = cat({IWT(2, 0), IBT(0, 1), {COLOR}});
    for (int i = 0; i < 8; i++) p.push_back(PLOT);
    rig.load(p);
    rig.io(0x3038, c.scbr);
    rig.io(0x303A, 0x00);  // 2 planes, 128 lines
    // The same clocks either way: 2 plane writes.
    EXPECT_EQ(rig.run(), 6u * (1 + 3 + 2 + 1 + 8) + 2 * 6) << int(c.scbr);
    for (size_t i = 0; i < rig.ram.size(); i++) {
      const uint8_t want = static_cast<int64_t>(i) == c.at ? 0xFF : 0x00;
      ASSERT_EQ(rig.ram[i], want) << "SCBR " << int(c.scbr) << " byte " << i;
    }
  }
}

// ------------------------------------------------------------ I/O window

TEST(superfx_io, low_byte_of_r15_does_not_start_high_byte_does) {
  SuperFxRig rig;
  rig.load({STOP});
  rig.io(0x301E, 0x00);
  EXPECT_FALSE(superfx_is_running(rig.fx));
  rig.io(0x301F, 0x80);
  EXPECT_TRUE(superfx_is_running(rig.fx));
  EXPECT_NE(rig.rd(0x3030) & kGsuFlagG, 0);
}

TEST(superfx_io, stop_raises_irq_once_and_3031_read_clears_it) {
  SuperFxRig rig;
  rig.load({STOP});
  rig.run();
  EXPECT_TRUE(superfx_irq_line(rig.fx));
  EXPECT_EQ(rig.rd(0x3031) & 0x80, 0x80);
  EXPECT_FALSE(superfx_irq_line(rig.fx));
  EXPECT_EQ(rig.rd(0x3031) & 0x80, 0x00);
  // Masked through CFGR bit 7: no IRQ.
  rig.io(0x3037, 0x80);
  rig.run();
  EXPECT_FALSE(superfx_irq_line(rig.fx));
  EXPECT_EQ(rig.rd(0x3031) & 0x80, 0x00);
}

TEST(superfx_io, fill_table_while_the_gsu_owns_rom_and_ram) {
  SuperFxRig rig;
  rig.rom[0x7FEA] = 0x12;
  rig.ram[0x10] = 0x66;
  rig.load({0x05, 0xFE, NOP});  // BRA to itself: runs until told to stop
  rig.io(0x303A, 0x18);         // RON and RAN
  rig.start();
  superfx_sync(rig.fx, 1000);
  ASSERT_TRUE(superfx_is_running(rig.fx));
  EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x7FEA, 0), 8);
  EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x7FEB, 0), 1);
  EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x7FEE, 0), 12);
  EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x7FE4, 0), 4);
  EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x10, 0x3C), 0x3C);
  // The S-CPU stops it through SFR: ROM and RAM come back, the cache is reset.
  rig.io(0x3030, 0x00);
  EXPECT_FALSE(superfx_is_running(rig.fx));
  EXPECT_EQ(rig.fx->s.cbr, 0);
  EXPECT_EQ(superfx_cpu_read_rom(rig.fx, 0x7FEA, 0), 0x12);
  EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x10, 0x3C), 0x66);
}

TEST(superfx_io, registers_read_back_and_unmapped_read_zero) {
  SuperFxRig rig;
  rig.reg(5, 0xA55A);
  EXPECT_EQ(rig.rd(0x300A), 0x5A);
  EXPECT_EQ(rig.rd(0x300B), 0xA5);
  rig.io(0x3034, 0xFF);
  EXPECT_EQ(rig.rd(0x3034), 0x7F);
  EXPECT_EQ(rig.rd(0x303B), 4);
  rig.io(0x3037, 0xFF);
  EXPECT_EQ(rig.fx->s.cfgr, 0xA0);
  rig.io(0x303A, 0xFF);
  EXPECT_EQ(rig.fx->s.scmr, 0x3F);
  EXPECT_EQ(rig.rd(0x3032), 0);
  EXPECT_EQ(rig.rd(0x3050), 0);
}

TEST(superfx_io, job_log_ring_keeps_the_last_4096_oldest_first) {
  SuperFxRig rig;
  rig.load({STOP});
  for (int i = 0; i < 4100; i++) rig.run();
  std::vector<SuperFxJobRecord> recs(5000);
  ASSERT_EQ(superfx_job_log(recs.data(), 5000), 4096);
  for (int i = 1; i < 4096; i++) ASSERT_GT(recs[i].start_time, recs[i - 1].start_time);
  for (int i = 0; i < 4096; i++) {
    ASSERT_EQ(recs[i].start_address, 0x008000u);
    ASSERT_GT(recs[i].stop_time, recs[i].start_time);
  }
  SuperFxJobRecord last[2];
  ASSERT_EQ(superfx_job_log(last, 2), 2);
  EXPECT_EQ(last[1].start_time, recs[4095].start_time);
  EXPECT_EQ(superfx_job_log(last, 0), 0);
}

TEST(superfx_io, ram_of_size_zero_reads_zero_and_drops_writes) {
  SuperFxRig rig(0x10000, 0);
  rig.load(cat({IWT(0, 0x1234), IWT(1, 0x20), {0x31}, {TO(3), 0x41}, IBT(0, 1), {COLOR, PLOT, ALT1, PLOT}}));
  rig.run();
  EXPECT_EQ(rig.r(3), 0);
  EXPECT_EQ(rig.r(0), 0);  // RPIX of nothing
  superfx_cpu_write_ram(rig.fx, 0x10, 1);
  EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x10, 0), 0);
}

TEST(superfx_io, cartridge_without_game_ram_reads_zero_on_both_sides) {
  // A header that declares no RAM still gets the board's 64 KiB ...
  std::vector<uint8_t> image(0x8000, 0);
  const char title[] = "GSU NO RAM TEST      ";
  std::copy(title, title + 21, image.begin() + 0x7FC0);
  image[0x7FD5] = 0x20;
  image[0x7FD6] = 0x13;  // Super FX
  image[0x7FD7] = 0x05;
  image[0x7FD8] = 0x00;  // no RAM
  image[0x7FFC] = 0x00;
  image[0x7FFD] = 0x80;
  Snes* snes = snes_init(g_ram);
  ASSERT_TRUE(snes_loadRom(snes, image.data(), int(image.size())));
  EXPECT_EQ(snes->cart->type, kCartSuperFx);
  EXPECT_EQ(snes->cart->sram_size, 65536u);
  // ... and a board built with none serves zeros and drops writes, for the
  // S-CPU and for the GSU.
  cart_load(snes->cart, kCartSuperFx, image.data(), 0x8000, 0);
  ASSERT_NE(snes->cart->superfx, nullptr);
  cart_write(snes->cart, 0x70, 0x0010, 0x55);
  cart_write(snes->cart, 0x00, 0x6010, 0x55);
  EXPECT_EQ(cart_read(snes->cart, 0x70, 0x0010), 0);
  EXPECT_EQ(cart_read(snes->cart, 0x00, 0x6010), 0);
  snes_free(snes);
}

TEST(superfx_io, ram_size_not_a_power_of_two_wraps_at_the_size) {
  SuperFxRig rig(0x10000, 40000);
  superfx_cpu_write_ram(rig.fx, 40000 + 5, 0x99);
  EXPECT_EQ(rig.ram[5], 0x99);
  EXPECT_EQ(superfx_cpu_read_ram(rig.fx, 0x1FFFF, 0), rig.ram[0x1FFFF % 40000]);
}

// ------------------------------------------------------------ save block

std::vector<uint8_t> save_block(SuperFx* fx) {
  std::vector<uint8_t> buf(kSuperFxStateSize);
  SaveLoadHandler h = state_stream_memory_save(buf.data(), buf.size());
  superfx_saveload(fx, &h);
  EXPECT_EQ(h.position, kSuperFxStateSize);
  return buf;
}

// Instruction fetches hit the cache through a per-line table derived from CBR
// and the line flags; after every way those change, the table must say
// exactly "inside the 512 bytes at CBR and filled".
TEST(superfx_cache, the_hit_table_follows_the_window_and_the_line_flags) {
  auto expect_table = [](const SuperFx* fx, const char* after) {
    for (uint32_t line = 0; line < 4096; line++) {
      const bool in_window = static_cast<uint16_t>((line << 4) - fx->s.cbr) < 512;
      const bool want = in_window && fx->s.cache_valid[line & 31];
      ASSERT_EQ(fx->line_ready[line] != 0, want) << after << " line $" << std::hex << line;
      // The fetch map holds the cached byte where fetches hit, -1 elsewhere.
      for (uint32_t i = 0; i < 16; i++) {
        const int expect = want ? fx->s.cache[((line & 31) << 4) | i] : -1;
        ASSERT_EQ(fx->fetch_map[(line << 4) | i], expect) << after << " address $" << std::hex << ((line << 4) | i);
      }
    }
  };
  SuperFxRig rig;
  // CACHE at $8000 and again from a line further on.
  rig.load({CACHE, NOP, NOP, STOP});
  rig.load(cat({{CACHE}, IBT(1, 2), {STOP}}), 0x0135);
  rig.run();
  expect_table(rig.fx, "cache at $8000");
  rig.run(0, 0x8135);
  expect_table(rig.fx, "cache at $8135");
  EXPECT_EQ(rig.fx->s.cbr, 0x8130);
  // Window writes through $3100-$32FF: a line becomes valid at its last byte.
  for (uint16_t a = 0x3100; a < 0x3140; a++) rig.io(a, NOP);
  rig.io(0x32FF, STOP);
  expect_table(rig.fx, "window writes");
  // A byte written into a line that already hits replaces what fetches see.
  rig.io(0x3105, INC(3));
  expect_table(rig.fx, "write into a filled line");
  // PBR writes drop the cache; a stop through $3030 moves CBR to 0.
  rig.io(0x3034, 0x00);
  expect_table(rig.fx, "pbr write");
  rig.run();
  rig.start(0, 0x8001);
  rig.io(0x3030, 0x00);
  expect_table(rig.fx, "stopped through $3030");
  // LJMP moves CBR.
  SuperFxRig jump;
  jump.load({INC(3), STOP}, 0x8000);
  jump.load({CACHE, FROM(2), ALT1, 0x99, NOP, STOP});
  jump.reg(9, 0x0001);
  jump.reg(2, 0x8000);
  jump.run();
  expect_table(jump.fx, "ljmp");
  // A loaded block brings its own CBR and lines.
  rig.run(0, 0x8135);
  const std::vector<uint8_t> saved = save_block(rig.fx);
  SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
  superfx_saveload(jump.fx, &h);
  expect_table(jump.fx, "loaded");
  // ... and runs from them as the saved instance does (same hits, same time).
  std::copy(rig.rom.begin(), rig.rom.end(), jump.rom.begin());
  jump.now = rig.now;
  EXPECT_EQ(jump.run(0, 0x8135), rig.run(0, 0x8135));
}

// Each entry of the instruction ring keeps the program bank it ran in, across
// an LJMP, PBR writes and a loaded block, however many instructions ran
// since (more than the ring holds, too).
TEST(superfx_cache, instruction_ring_keeps_each_entrys_program_bank) {
  SuperFxRig rig;
  rig.load({INC(3), STOP}, 0x8000);  // $01:8000
  rig.load({FROM(2), ALT1, 0x99, NOP, STOP});
  rig.reg(9, 0x0001);
  rig.reg(2, 0x8000);
  rig.run();
  // Newest first: STOP, INC and LJMP's delay slot (the NOP already fetched
  // from bank 0) in bank 1; LJMP, ALT1, FROM and the pipeline's NOP in bank 0.
  const auto banks = [&](int n) {
    std::vector<int> out;
    for (int back = 0; back < n; back++) {
      SuperFxTraceEntry e{};
      if (!superfx_trace_entry(rig.fx, back, &e)) break;
      out.push_back(e.pbr);
    }
    return out;
  };
  EXPECT_EQ(banks(8), (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
  // PBR written back to 0 and a program there: the older entries keep bank 1.
  rig.run(0, 0x8000 + 0x10);  // $00:8010 holds zeros: STOP
  EXPECT_EQ(banks(4), (std::vector<int>{0, 0, 1, 1}));
  // A loaded block with another bank: the entries so far keep theirs.
  SuperFxRig other;
  other.io(0x3034, 0x01);
  const std::vector<uint8_t> saved = save_block(other.fx);
  SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
  superfx_saveload(rig.fx, &h);
  EXPECT_EQ(rig.fx->s.pbr, 1);
  EXPECT_EQ(banks(4), (std::vector<int>{0, 0, 1, 1}));
  // 300 instructions in bank 1 (a LOOP on R12): every entry in the ring says 1.
  rig.load(cat({IBT(12, 100), IWT(13, 0x9005), {INC(4), INC(5), 0x3C, INC(6), STOP}}), 0x9000);  // $01:9000
  rig.run(1, 0x9000);
  const std::vector<int> all = banks(256);
  ASSERT_EQ(all.size(), 256u);
  for (int b : all) ASSERT_EQ(b, 1);
}

// A PLOT takes its plain store only where COLR's bits make the pixel opaque
// under the present POR and SCMR, worked out where they change: a run that
// set 256 colours (CMODE), then 16 colours by an S-CPU SCMR write or by a
// loaded state; colour $10 must then be transparent.
TEST(superfx_plot, transparency_follows_a_screen_mode_written_or_loaded) {
  // $8000: CMODE with POR 0, STOP. $8005: plot colour $10 at (10, 3), RPIX, STOP.
  const Bytes prog = cat({IBT(0, 0), {ALT1, COLOR, STOP}, IWT(1, 10), IWT(2, 3), IBT(0, 0x10), {COLOR, PLOT, ALT1, PLOT}});
  for (const char* way : {"written", "loaded"}) {
    SuperFxRig rig;
    std::fill(rig.ram.begin(), rig.ram.end(), 0xFF);
    rig.load(prog);
    rig.io(0x303A, 0x03);  // 256 colours
    rig.run();
    if (way[0] == 'w') {
      rig.io(0x303A, 0x01);  // 16 colours
    } else {
      SuperFxRig other;
      other.io(0x303A, 0x01);
      const std::vector<uint8_t> saved = save_block(other.fx);
      SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
      superfx_saveload(rig.fx, &h);
    }
    rig.run(0, 0x8005);
    EXPECT_EQ(std::count(rig.ram.begin(), rig.ram.end(), 0xFF), static_cast<long>(rig.ram.size()))
        << way << ": the transparent pixel was stored";
  }
}

// ------------------------------------------------------------ stop bound

// SuperFx::stop_free_until, worked out after a sync at every clock of a run:
// no sync before it may reach the STOP (it never lies past the first time
// whose sync does), and where the code lets the scan see the STOP through
// (cache hits of one clock each) it is that time exactly.
struct StopBoundCase {
  const char* name;
  Bytes prog;  // runs from the cache at $00:0000
  std::map<int, uint16_t> regs;
  bool exact;
};

std::vector<StopBoundCase> stop_bound_cases() {
  constexpr uint8_t DEC12 = 0xEC, BRA = 0x05, ADD3 = 0x53;
  return {
      // Prefixes, MOVE, an immediate: the scan follows them to the STOP.
      // (What follows the STOP is never run.)
      {"straight", cat({{NOP, INC(1), WITH(2), TO(3), FROM(4), ALT1, NOP, INC(5)}, IBT(0, 0x3C), {STOP, NOP, NOP, NOP}}),
       {},
       true},
      // Rounds of a body of prefixed ALU steps, the slot behind the LOOP, then
      // STOP: the bound reaches through every round.
      {"loop", {INC(1), FROM(1), TO(2), ADD3, LOOP, INC(4), STOP}, {{12, 6}, {13, 0}}, true},
      // The fixture's pixel loop (PLOT spends more than a clock).
      {"plot_loop", cat({{FROM(1), ALT1, 0xC2, 0x03, 0x03, 0x03, COLOR, LOOP, PLOT}, {NOP, 0x3D, PLOT, STOP}}),
       {{12, 40}, {13, 0}, {2, 3}},
       false},
      // Bodies and slots the rounds do not hold for.
      {"body_decrements_r12", {INC(1), DEC12, LOOP, NOP, STOP}, {{12, 10}, {13, 0}}, false},
      {"body_subtracts_from_r12_through_with", {INC(1), WITH(12), ALT2, 0x62, LOOP, NOP, STOP}, {{12, 9}, {13, 0}}, false},
      {"body_moves_r13", {INC(1), WITH(5), TO(13), LOOP, NOP, STOP}, {{12, 8}, {13, 0}, {5, 5}}, false},
      {"slot_decrements_r12", {INC(1), LOOP, DEC12, STOP}, {{12, 9}, {13, 0}}, false},
      {"branch_out_of_the_body", {INC(1), BRA, 3, NOP, LOOP, NOP, STOP}, {{12, 8}, {13, 0}}, false},
      {"r15_written", cat({IWT(15, 16), {NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, STOP}}), {},
       false},
  };
}

// A rig with the program in valid cache lines at $00:0000 and its registers set.
void stop_bound_rig(SuperFxRig& rig, const StopBoundCase& c) {
  Bytes cached = c.prog;
  cached.resize((cached.size() + 15) & ~size_t{15}, STOP);
  for (size_t i = 0; i < cached.size(); i++) rig.io(static_cast<uint16_t>(0x3100 + i), cached[i]);
  rig.io(0x3039, 1);
  for (const auto& [n, v] : c.regs) rig.reg(n, v);
  rig.start(0, 0x0000);
}

// The first clock whose sync runs the case's STOP, found one clock at a
// time with SCMR set to `scmr` (0 when it does not stop).
uint64_t first_stop_clock(const StopBoundCase& c, uint8_t scmr) {
  SuperFxRig rig;
  if (scmr) rig.io(0x303A, scmr);
  stop_bound_rig(rig, c);
  for (uint64_t t = 1; t < 200000; t++) {
    superfx_sync(rig.fx, t);
    if (!superfx_is_running(rig.fx)) return t;
  }
  return 0;
}

TEST(superfx_stop_bound, no_sync_before_the_bound_reaches_the_stop) {
  for (const StopBoundCase& c : stop_bound_cases()) {
    SCOPED_TRACE(c.name);
    const uint64_t stop_at = first_stop_clock(c, 0);
    ASSERT_NE(stop_at, 0u) << "the program did not stop";
    SuperFxRig rig;
    stop_bound_rig(rig, c);
    uint64_t best = 0;
    for (uint64_t t = 1; superfx_is_running(rig.fx); t++) {
      superfx_sync(rig.fx, t);
      if (!superfx_is_running(rig.fx)) break;
      superfx_note_stop_bound(rig.fx);
      ASSERT_LE(rig.fx->stop_free_until, stop_at) << "after the sync to " << t;
      best = std::max(best, rig.fx->stop_free_until);
    }
    if (c.exact) {
      EXPECT_EQ(best, stop_at);
    }
  }
}

// What the S-CPU does to the chip drops the bound; so does a sync that sets
// the clock back.
TEST(superfx_stop_bound, writes_and_a_clock_set_back_drop_the_bound) {
  const StopBoundCase loop = stop_bound_cases()[1];
  for (int what = 0; what < 3; what++) {
    SCOPED_TRACE(what);
    SuperFxRig rig;
    stop_bound_rig(rig, loop);
    superfx_sync(rig.fx, 20);
    superfx_note_stop_bound(rig.fx);
    ASSERT_GT(rig.fx->stop_free_until, 40u);
    if (what == 0) rig.reg(12, 1);        // R12: one round left
    if (what == 1) rig.io(0x3102, STOP);  // the code itself
    if (what == 2) superfx_sync(rig.fx, 10);
    EXPECT_EQ(rig.fx->stop_free_until, 0u);
  }
}

// A LOOP body's code changed under a running GSU is measured afresh: the
// bound afterwards is the one an instance that never measured the old body
// works out. The code changes by the S-CPU's cache window, by a loaded state
// whose cache holds other code, or by the cache dropped (a PBR write, or a
// loaded state with no line filled) so that the code comes from ROM, which
// holds the body changed.
TEST(superfx_stop_bound, a_changed_loop_body_is_measured_again) {
  constexpr uint8_t DEC12 = 0xEC;
  const StopBoundCase loop = stop_bound_cases()[1];
  Bytes in_rom = loop.prog;
  in_rom[1] = DEC12;  // FROM R1 in the body becomes DEC R12
  const auto load_block = [](SuperFxRig& rig, std::vector<uint8_t> block) {
    SaveLoadHandler h = state_stream_memory_load(block.data(), block.size());
    superfx_saveload(rig.fx, &h);
  };
  const char* const ways[] = {"cache window", "loaded cache", "PBR written", "loaded empty cache"};
  for (int how = 0; how < 4; how++) {
    SCOPED_TRACE(ways[how]);
    SuperFxRig measured, fresh;
    for (SuperFxRig* rig : {&measured, &fresh}) {
      rig->load(in_rom);
      stop_bound_rig(*rig, loop);
      superfx_sync(rig->fx, 20);
    }
    superfx_note_stop_bound(measured.fx);
    const uint64_t before = measured.fx->stop_free_until;
    for (SuperFxRig* rig : {&measured, &fresh}) {
      std::vector<uint8_t> block = save_block(rig->fx);
      if (how == 0) rig->io(0x3101, DEC12);
      if (how == 1) block[offsetof(SuperFxState, cache) + 1] = DEC12;
      if (how == 2) rig->io(0x3034, 0);
      if (how == 3) std::fill_n(block.begin() + offsetof(SuperFxState, cache_valid), 32, 0);
      if (how == 1 || how == 3) load_block(*rig, block);
    }
    superfx_note_stop_bound(measured.fx);
    superfx_note_stop_bound(fresh.fx);
    EXPECT_EQ(measured.fx->stop_free_until, fresh.fx->stop_free_until);
    EXPECT_LT(fresh.fx->stop_free_until, before);
  }
}

// The S-CPU's reads of game RAM or ROM skip the GSU's sync before the bound
// only while the GSU holds that memory (it then reads as fixed bytes); from
// the first clock whose sync reaches the STOP on, every read syncs, and a
// read that syncs a still running GSU works the bound out afresh. One read
// at each clock from the start to past the STOP, on the programs whose bound
// is exact.
TEST(superfx_stop_bound, memory_reads_skip_the_sync_only_before_the_stop) {
  struct Way {
    const char* name;
    uint8_t scmr;  // RAN (game RAM) or RON (ROM) given to the GSU, or neither
    bool ram;
  };
  const Way ways[] = {{"RAM held", 0x08, true}, {"ROM held", 0x10, false}, {"RAM not held", 0x10, true},
                      {"ROM not held", 0x08, false}};
  for (const StopBoundCase& c : stop_bound_cases()) {
    if (!c.exact) continue;
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + w.name);
      const bool held = (w.scmr & (w.ram ? 0x08 : 0x10)) != 0;
      const uint64_t stop_at = first_stop_clock(c, w.scmr);
      ASSERT_NE(stop_at, 0u) << "the program did not stop";
      SuperFxRig rig;
      rig.io(0x303A, w.scmr);
      stop_bound_rig(rig, c);
      superfx_sync(rig.fx, 1);
      superfx_note_stop_bound(rig.fx);
      int skipped = 0;
      for (uint64_t t = 2; t <= stop_at + 8; t++) {
        const uint64_t before = rig.fx->s.master_time;
        superfx_sync_for_memory_read(rig.fx, w.ram, t);
        const bool synced = rig.fx->s.master_time == t;
        ASSERT_EQ(superfx_is_running(rig.fx), t < stop_at) << "after the read at " << t;
        if (!synced) {
          ASSERT_TRUE(held) << "a read of memory the GSU does not hold must sync (at " << t << ")";
          ASSERT_EQ(rig.fx->s.master_time, before);
          skipped++;
        } else if (held && t < stop_at) {
          ASSERT_GT(rig.fx->stop_free_until, t) << "no fresh bound after the sync at " << t;
        }
      }
      if (held) {
        EXPECT_GT(skipped, 0);
      }
    }
  }
}

TEST(superfx_save, mid_run_round_trip_continues_like_an_uninterrupted_run) {
  // A plotting loop: 200 pixels along a diagonal, then STOP.
  const Bytes prog = cat({IBT(0, 0x0B), {COLOR}, IWT(12, 200), IWT(13, 0x8009), {0x4C, INC(2), LOOP, NOP}});
  SuperFxRig a, b;
  a.load(prog);
  b.load(prog);
  a.io(0x303A, 0x01);
  b.io(0x303A, 0x01);
  a.start();
  b.start();
  superfx_sync(a.fx, 5000);
  superfx_sync(b.fx, 5000);
  std::vector<uint8_t> saved = save_block(a.fx);
  // Into a fresh instance (with the RAM as the cartridge would carry it).
  SuperFxRig c;
  c.load(prog);
  std::copy(a.ram.begin(), a.ram.end(), c.ram.begin());
  SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
  superfx_saveload(c.fx, &h);
  EXPECT_EQ(save_block(c.fx), saved);
  for (uint64_t t = 5000; t < 400000; t += 777) {
    superfx_sync(b.fx, t);
    superfx_sync(c.fx, t);
  }
  EXPECT_FALSE(superfx_is_running(b.fx));
  EXPECT_EQ(save_block(b.fx), save_block(c.fx));
  EXPECT_TRUE(b.ram == c.ram);
}

TEST(superfx_save, random_blocks_load_into_range_and_run_cleanly) {
  std::mt19937 rng(99);
  for (int round = 0; round < 40; round++) {
    SuperFxRig rig;
    for (auto& b : rig.rom) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> junk(kSuperFxStateSize);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    SaveLoadHandler h = state_stream_memory_load(junk.data(), junk.size());
    superfx_saveload(rig.fx, &h);
    EXPECT_LT(rig.fx->s.sreg, 16);
    EXPECT_LT(rig.fx->s.dreg, 16);
    EXPECT_LE(rig.fx->s.rambr, 1);
    // Run it from its loaded state; restart it whenever it stops so that
    // well over 10,000 instructions run on the loaded fields.
    rig.fx->s.budget = 0;
    uint64_t t = rig.fx->s.master_time;
    for (int i = 0; i < 50000 && rig.fx->instructions < 12000; i++) {
      rig.fx->s.sfr |= kGsuFlagG;
      superfx_sync(rig.fx, t += 200);
    }
    EXPECT_GE(rig.fx->instructions, 10000u);
  }
}

// The run loop has a form for runs without PC hooks (cache-hit time fixed by
// CLSR) and a general one (hooks, CLSR read on every fetch). A hook at an
// address the GSU can never reach puts a second instance on the general form:
// both must agree after every sync on random programs (ROM fetches, cache
// fills, buffers, plotting, bank switches, STOPs and restarts).
TEST(superfx_run, plain_and_hooked_runs_agree_on_random_programs) {
  std::mt19937 rng(2024);
  const auto never = [](SuperFx*, uint32_t, void*, void*) { ADD_FAILURE() << "the unreachable hook ran"; };
  for (int round = 0; round < 60; round++) {
    SuperFxRig plain, hooked;
    for (size_t i = 0; i < plain.rom.size(); i++) {
      uint8_t b = static_cast<uint8_t>(rng());
      if (b == STOP && rng() % 4) b = NOP;  // fewer STOPs: longer runs
      plain.rom[i] = hooked.rom[i] = b;
    }
    for (size_t i = 0; i < plain.ram.size(); i++) plain.ram[i] = hooked.ram[i] = static_cast<uint8_t>(rng());
    ASSERT_TRUE(superfx_set_pc_hook(hooked.fx, 0xFF0000, never, nullptr));
    const auto both_io = [&](uint16_t a, uint8_t v) {
      plain.io(a, v);
      hooked.io(a, v);
    };
    both_io(0x303A, static_cast<uint8_t>(rng()));  // SCMR
    both_io(0x3037, static_cast<uint8_t>(rng()));  // CFGR
    both_io(0x3038, static_cast<uint8_t>(rng()));  // SCBR
    for (int n = 0; n < 15; n++) {
      const uint16_t v = static_cast<uint16_t>(rng());
      plain.reg(n, v);
      hooked.reg(n, v);
    }
    // Some of the cache filled through the CPU window.
    const int lines = static_cast<int>(rng() % 33);
    for (int i = 0; i < lines * 16; i++) both_io(static_cast<uint16_t>(0x3100 + i), plain.rom[i]);
    uint64_t t = 0;
    for (int step = 0; step < 200; step++) {
      if (!superfx_is_running(plain.fx)) {
        both_io(0x3039, static_cast<uint8_t>(rng() & 1));  // CLSR: 1- or 2-clock cache hits
        both_io(0x301E, static_cast<uint8_t>(rng()));
        both_io(0x301F, static_cast<uint8_t>(0x80 | (rng() & 1)));
      }
      t += 1 + rng() % ((rng() & 1) ? 40 : 3000);
      superfx_sync(plain.fx, t);
      superfx_sync(hooked.fx, t);
      ASSERT_EQ(save_block(plain.fx), save_block(hooked.fx)) << "round " << round << " step " << step;
      ASSERT_EQ(plain.fx->instructions, hooked.fx->instructions) << "round " << round << " step " << step;
      ASSERT_TRUE(plain.ram == hooked.ram) << "round " << round << " step " << step;
      for (int back = 0; back < 256; back++) {
        SuperFxTraceEntry a{}, b{};
        ASSERT_EQ(superfx_trace_entry(plain.fx, back, &a), superfx_trace_entry(hooked.fx, back, &b));
        ASSERT_EQ(a.counter, b.counter);
        ASSERT_EQ(a.r15, b.r15);
        ASSERT_EQ(a.sfr, b.sfr);
        ASSERT_EQ(a.pbr, b.pbr);
        ASSERT_EQ(a.opcode, b.opcode);
      }
    }
  }
}

// The instruction ring is written without a test for its end: a run makes
// room for as many entries as its budget has clocks, and one whose budget
// does not fit holds part of it back until the rest is spent. A run of a
// long loop (RAM stores in it, so the buffer counts down across those
// points) in one sync of ~1.9 M clocks, with a stop short of it, must leave
// what the same program leaves synced a little at a time: state and budget,
// instruction count, the ring's newest 256 entries, the job's stop time.
TEST(superfx_run, one_long_sync_and_many_short_ones_leave_the_same_ring) {
  // From the cache, 50,000 rounds of INC R1, FROM R1, STW (R2), INC R3, LOOP,
  // NOP slot.
  const Bytes prog =
      cat({{CACHE}, IWT(12, 50000), IWT(13, 0x8007), {INC(1), FROM(1), 0x32, INC(3), LOOP, NOP, STOP, NOP}});
  const auto ring = [](SuperFx* fx) {
    std::vector<uint64_t> out;
    for (int back = 0; back < 256; back++) {
      SuperFxTraceEntry e{};
      if (!superfx_trace_entry(fx, back, &e)) break;
      out.push_back(e.counter);
      out.push_back(static_cast<uint64_t>(e.r15) << 32 | static_cast<uint64_t>(e.sfr) << 16 | e.pbr << 8 | e.opcode);
    }
    return out;
  };
  struct Seen {
    std::vector<uint8_t> block;
    uint64_t instructions;
    std::vector<uint64_t> ring;
    Bytes ram;
    bool operator==(const Seen&) const = default;
  };
  // Mid-run first (the long sync's leftover budget carried), then past the STOP.
  const uint64_t kSeenAt[] = {250001, 1900000};
  // One rig at a time: the job log records the last job started.
  const auto run = [&](uint8_t clsr, bool stepwise, SuperFxJobRecord* job) {
    SuperFxRig rig;
    rig.load(prog);
    rig.reg(2, 0x1000);
    rig.io(0x3039, clsr);
    rig.start();
    std::mt19937 rng(clsr);
    std::vector<Seen> seen;
    uint64_t t = 0;
    for (uint64_t at : kSeenAt) {
      while (t < at) {
        t = stepwise ? std::min<uint64_t>(at, t + 1 + rng() % 700) : at;
        superfx_sync(rig.fx, t);
      }
      seen.push_back(Seen{save_block(rig.fx), rig.fx->instructions, ring(rig.fx), rig.ram});
    }
    EXPECT_FALSE(superfx_is_running(rig.fx));
    EXPECT_GT(rig.fx->instructions, 250000u);
    EXPECT_EQ(superfx_job_log(job, 1), 1);
    return seen;
  };
  for (uint8_t clsr : {0, 1}) {
    SCOPED_TRACE(clsr ? "fast clock" : "slow clock");
    SuperFxJobRecord whole_job{}, steps_job{};
    const std::vector<Seen> whole = run(clsr, false, &whole_job);
    const std::vector<Seen> steps = run(clsr, true, &steps_job);
    for (size_t i = 0; i < whole.size(); i++) {
      EXPECT_EQ(whole[i].block, steps[i].block) << kSeenAt[i];
      EXPECT_EQ(whole[i].instructions, steps[i].instructions) << kSeenAt[i];
      EXPECT_EQ(whole[i].ring, steps[i].ring) << kSeenAt[i];
      EXPECT_TRUE(whole[i].ram == steps[i].ram) << kSeenAt[i];
    }
    EXPECT_NE(whole_job.stop_time, 0u);
    EXPECT_EQ(whole_job.stop_time, steps_job.stop_time);
  }
}

// ------------------------------------------------------------ facilities

TEST(superfx_facilities, pc_hook_redirects_and_registers_are_reachable) {
  SuperFxRig rig;
  rig.load(cat({IBT(0, 1), IBT(0, 2), {STOP}}));
  rig.load({INC(5), STOP}, 0x20);  // $8020
  struct Seen {
    int calls = 0;
  } seen;
  ASSERT_TRUE(superfx_set_pc_hook(
      rig.fx, 0x008002,
      [](SuperFx* fx, uint32_t pc, void* user, void*) {
        static_cast<Seen*>(user)->calls++;
        EXPECT_EQ(pc, 0x008002u);
        superfx_hook_redirect(fx, 0x8020);
      },
      &seen));
  rig.run();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(superfx_reg(rig.fx, 0), 1);  // the second IBT never ran
  EXPECT_EQ(superfx_reg(rig.fx, 5), 1);
  superfx_set_reg(rig.fx, 16 + 3, 0x1234);  // n AND 15
  EXPECT_EQ(superfx_reg(rig.fx, 3), 0x1234);
  superfx_clear_pc_hooks(rig.fx);
  EXPECT_EQ(rig.fx->hook_count, 0u);
  rig.ram[0x55] = 0x42;
  EXPECT_EQ(superfx_ram_peek(rig.fx, 0x55), 0x42);
  EXPECT_FALSE(superfx_is_running(nullptr));
}

TEST(superfx_facilities, replay_snapshot_runs_a_copy_on_its_own_ram) {
  SuperFxRig rig;
  rig.load(cat({IWT(1, 0x40), IWT(0, 0x1234), {0x31}}));
  superfx_set_enhancement_mode(rig.fx, 2);
  EXPECT_EQ(superfx_get_enhancement_mode(rig.fx), 2);
  rig.start();
  std::vector<uint8_t> ram_copy(rig.ram.size());
  SuperFx* copy = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  EXPECT_TRUE(superfx_replay_snapshot(rig.fx, ram_copy.data(), copy));
  EXPECT_EQ(ram_copy[0x40], 0x34);
  EXPECT_EQ(rig.ram[0x40], 0);  // the live RAM is untouched
  EXPECT_TRUE(superfx_is_running(rig.fx));
  std::free(copy);
  superfx_set_enhancement_mode(rig.fx, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(rig.fx), 0);
}

TEST(superfx_facilities, presentation_replay_runs_at_its_trigger) {
  SuperFxRig rig;
  rig.load(cat({IWT(1, 0x40), IWT(0, 0x5678), {0x31}}));
  superfx_set_enhancement_mode(rig.fx, 2);
  struct Result {
    int started = 0;
    int done = 0;
    uint16_t r0 = 0;
  } res;
  ASSERT_TRUE(superfx_set_presentation_replay(
      rig.fx, 0x00, 0x8000, [](void* u, SuperFx*, int* run) { static_cast<Result*>(u)->started++, *run = 1; },
      [](void* u, SuperFx* copy) {
        static_cast<Result*>(u)->done++;
        if (copy) static_cast<Result*>(u)->r0 = superfx_reg(copy, 0);
      },
      &res));
  rig.run();
  EXPECT_EQ(res.started, 1);
  EXPECT_EQ(res.done, 1);
  EXPECT_EQ(res.r0, 0x5678);
}

TEST(superfx_facilities, widescreen_replay_draws_into_the_wide_buffers) {
  SuperFxRig rig;
  // RAM $0100/$0102 hold the left and right bounds; the program plots
  // from left to right on line 0.
  rig.ram[0x100] = 0;
  rig.ram[0x102] = 15;
  rig.load(cat({IBT(0, 3), {COLOR}, {0x3D, 0xF1, 0x00, 0x01},  // LM R1, ($0100)
                {0x3D, 0xF3, 0x02, 0x01},                    // LM R3, ($0102)
                IWT(2, 0), {0x4C, FROM(1), 0x63, 0x0B, 0xFB, NOP}}));  // PLOT; CMP R3; BMI back
  rig.io(0x303A, 0x01);
  superfx_set_enhancement_mode(rig.fx, 1);
  ASSERT_TRUE(superfx_set_widescreen(rig.fx, 16, 0x00, 0x8000, 0x100, 0x102, 8));
  EXPECT_FALSE(superfx_set_widescreen(rig.fx, 300, 0, 0x8000, 0x100, 0x102, 8));
  rig.run();
  superfx_latch_widescreen_frame(rig.fx);
  const uint8_t *colour = nullptr, *coverage = nullptr;
  int width = 0, lines = 0;
  ASSERT_TRUE(superfx_get_widescreen_frame(rig.fx, &colour, &coverage, &width, &lines));
  EXPECT_EQ(width, 256 + 32);
  EXPECT_EQ(lines, 8);
  // The replay ran from 16 to 15 + 32: those columns are drawn in colour 3.
  EXPECT_EQ(colour[16], 3);
  EXPECT_EQ(coverage[40], 1);
  EXPECT_EQ(colour[60], 0);
  // A reset keeps the buffers and the width but drops the capture settings.
  superfx_reset(rig.fx);
  ASSERT_TRUE(superfx_get_widescreen_frame(rig.fx, &colour, &coverage, &width, &lines));
  EXPECT_EQ(width, 256 + 32);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(superfx_get_enhancement_mode(rig.fx), 1);
  EXPECT_TRUE(superfx_set_widescreen(rig.fx, 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(superfx_get_widescreen_frame(rig.fx, &colour, &coverage, &width, &lines));
}

TEST(superfx_facilities, the_widest_widescreen_frame_fits_its_buffers) {
  // 256 + 2 x 288 columns at 192 lines is more than 800 x 192 bytes: a plot
  // in the last column of the last line must land inside the buffers.
  SuperFxRig rig;
  rig.ram[0x102] = 15;
  rig.load(cat({IBT(0, 3), {COLOR}, IWT(1, 831), IWT(2, 191), {PLOT}}));
  rig.io(0x303A, 0x01);
  superfx_set_enhancement_mode(rig.fx, 1);
  ASSERT_TRUE(superfx_set_widescreen(rig.fx, 288, 0x00, 0x8000, 0x100, 0x102, 192));
  rig.run();
  superfx_latch_widescreen_frame(rig.fx);
  const uint8_t *colour = nullptr, *coverage = nullptr;
  int width = 0, lines = 0;
  ASSERT_TRUE(superfx_get_widescreen_frame(rig.fx, &colour, &coverage, &width, &lines));
  ASSERT_EQ(width, 832);
  EXPECT_EQ(colour[191 * 832 + 831], 3);
  EXPECT_EQ(coverage[191 * 832 + 831], 1);
}

TEST(superfx_lifecycle, reset_and_null_instances) {
  SuperFxRig rig;
  rig.reg(3, 0x1111);
  rig.load({STOP});
  rig.run();
  // The instruction ring: the pipeline's NOP, then STOP at $8000.
  SuperFxTraceEntry e{};
  ASSERT_TRUE(superfx_trace_entry(rig.fx, 0, &e));
  EXPECT_EQ(e.opcode, STOP);
  EXPECT_EQ(e.counter, 1u);
  EXPECT_EQ(e.r15, 0x8001);
  ASSERT_TRUE(superfx_trace_entry(rig.fx, 1, &e));
  EXPECT_EQ(e.opcode, NOP);
  EXPECT_FALSE(superfx_trace_entry(rig.fx, 2, &e));
  superfx_reset(rig.fx);
  EXPECT_EQ(rig.r(3), 0);
  EXPECT_EQ(rig.fx->s.vcr, 4);
  EXPECT_EQ(rig.fx->s.pipeline, 0x01);
  EXPECT_EQ(rig.fx->s.pcache[0].offset, 0xFFFF);
  EXPECT_EQ(rig.fx->current_pc, -1);
  superfx_sync(nullptr, 100);
  superfx_destroy(nullptr);
  superfx_reset(nullptr);
  superfx_saveload(nullptr, nullptr);
  EXPECT_FALSE(superfx_irq_line(nullptr));
  // A time behind the reached one only moves the clock.
  superfx_sync(rig.fx, 1000);
  superfx_sync(rig.fx, 10);
  EXPECT_EQ(rig.fx->s.master_time, 10u);
  EXPECT_EQ(rig.fx->s.budget, 0);
}

}  // namespace
