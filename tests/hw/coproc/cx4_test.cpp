// CX4: the data ROM and its cross-check file, the HG51B core on synthetic
// programs, the S-CPU window with DMA, bus unit, status and IRQ, clocking and
// the save block.
#include "hw/coproc/cx4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/cx4_asm.h"
#include "support/test_support.h"
#include "util/state_stream.h"
#include "hw/save_block.h"

namespace {

using namespace cx4_asm;
using tessera_test::TempDir;

// Program in ROM at $00:8000 (ROM offset 0), SRAM behind banks $70-$77.
struct Rig {
  Rig() : rom(1 << 20, 0), sram(1 << 16, 0) {
    c = cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), sram.data(), static_cast<uint32_t>(sram.size()));
    cx4_synthesize_data_rom(c->data_rom);
    c->data_rom_ready = 1;
  }
  ~Rig() { cx4_destroy(c); }
  void place(const std::vector<uint16_t>& words, uint32_t offset = 0) {
    for (size_t i = 0; i < words.size(); i++) {
      rom[offset + 2 * i] = words[i] & 0xFF;
      rom[offset + 2 * i + 1] = words[i] >> 8;
    }
  }
  void io(uint16_t addr, uint8_t v) { cx4_write(c, addr, v); }
  uint8_t io(uint16_t addr) { return cx4_read(c, addr); }
  void start(uint8_t pc = 0, uint32_t base = 0x008000, uint16_t page = 0) {
    io(0x7F49, base & 0xFF);
    io(0x7F4A, (base >> 8) & 0xFF);
    io(0x7F4B, base >> 16);
    io(0x7F4D, page & 0xFF);
    io(0x7F4E, page >> 8);
    io(0x7F4F, pc);
  }
  void run(uint64_t clocks = 20000) { cx4_sync(c, c->last_master_time + clocks); }
  void run_to_halt() {
    for (int i = 0; i < 100 && !c->k.halted; i++) run();
  }
  std::vector<uint8_t> rom, sram;
  Cx4* c;
};

struct InTempDir {
  InTempDir() {
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    unsetenv("TESSERA_CX4_ROM");
  }
  ~InTempDir() {
    std::filesystem::current_path(old);
    unsetenv("TESSERA_CX4_ROM");
  }
  TempDir dir;
  std::filesystem::path old;
};

std::vector<uint8_t> rom_file(const uint32_t* table) {
  std::vector<uint8_t> b(3072);
  for (int i = 0; i < 1024; i++) {
    b[3 * i] = table[i] & 0xFF;
    b[3 * i + 1] = (table[i] >> 8) & 0xFF;
    b[3 * i + 2] = (table[i] >> 16) & 0xFF;
  }
  return b;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// ---- data ROM -----------------------------------------------------------------

TEST(cx4, data_rom_from_the_closed_forms) {
  InTempDir in;
  Cx4* c = cx4_create(nullptr, 0, nullptr, 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cx4_load_firmware(c, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
            "required)\n");
  EXPECT_EQ(c->data_rom[0], 0xFFFFFFu);
  EXPECT_EQ(c->data_rom[1], 0x800000u);
  EXPECT_EQ(c->data_rom[2], 0x400000u);
  EXPECT_EQ(c->data_rom[256], 0u);
  EXPECT_EQ(c->data_rom[257], 0x100000u);
  EXPECT_EQ(c->data_rom[512], 0u);
  EXPECT_EQ(c->data_rom[768 + 64], 0x10000u);
  EXPECT_EQ(c->data_rom[896], 0xFFFFFFu);
  EXPECT_TRUE(cx4_firmware_loaded(c));
  cx4_destroy(c);
}

// Writes the synthesized table for the mpmath recomputation driven by the
// separate ctest hw.cx4.data_rom_against_mpmath.
TEST(cx4, data_rom_dump) {
  const char* path = std::getenv("TESSERA_CX4_DUMP");
  if (!path) GTEST_SKIP() << "run by the mpmath check";
  uint32_t t[1024];
  cx4_synthesize_data_rom(t);
  FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  for (uint32_t v : t) std::fprintf(f, "%06X\n", v);
  std::fclose(f);
}

TEST(cx4, cross_check_files) {
  InTempDir in;
  uint32_t synth[1024];
  cx4_synthesize_data_rom(synth);
  auto load = [&](std::string* err) {
    Cx4* c = cx4_create(nullptr, 0, nullptr, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cx4_load_firmware(c, nullptr));
    *err = testing::internal::GetCapturedStderr();
    return c;
  };
  std::string err;
  // Equal: verified, table kept.
  write_file("cx4.rom", rom_file(synth));
  Cx4* c = load(&err);
  EXPECT_EQ(err, "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
  cx4_destroy(c);
  // One entry changed: mismatch report, the file's table is used.
  uint32_t changed[1024];
  std::copy(synth, synth + 1024, changed);
  changed[700] ^= 0x000100;
  write_file("cx4.rom", rom_file(changed));
  c = load(&err);
  char head[256];
  std::snprintf(head, sizeof head,
                "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] 1 of 1024 synthesized entries differ from cx4.rom (first "
                "at 700:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
                synth[700], changed[700]);
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_EQ(c->data_rom[700], changed[700]);
  EXPECT_EQ(c->data_rom[699], synth[699]);
  cx4_destroy(c);
  // 3,071 bytes: ignored with a message, the next name is tried.
  std::vector<uint8_t> short_file = rom_file(synth);
  short_file.pop_back();
  write_file("cx4.rom", short_file);
  write_file("cx4.data.rom", rom_file(synth));
  c = load(&err);
  EXPECT_EQ(err,
            "[cx4] cx4.rom is 3071 bytes, expected 3072 \xE2\x80\x94 ignoring\n"
            "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.data.rom (1024/1024)\n");
  cx4_destroy(c);
  // The variable's file comes first; a longer file passes on its first 3072 bytes.
  std::vector<uint8_t> longer = rom_file(changed);
  longer.resize(5000, 0xAA);
  write_file(in.dir.file("env.bin"), longer);
  setenv("TESSERA_CX4_ROM", in.dir.file("env.bin").c_str(), 1);
  c = load(&err);
  EXPECT_NE(err.find("1 of 1024 synthesized entries differ from " + in.dir.file("env.bin")), std::string::npos);
  cx4_destroy(c);
}

// ---- the core -------------------------------------------------------------------

TEST(cx4, register_constants_and_file) {
  const uint32_t expect[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                               0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  for (int n = 0; n < 16; n++) {
    Rig rig;
    rig.place({ld_a(0x55), ld_a_reg(0x50 + n), st_a(r(n)), halt()});
    rig.start();
    rig.run_to_halt();
    EXPECT_EQ(rig.c->r.a, expect[n]) << n;
    EXPECT_EQ(rig.c->r.r[n], expect[n]) << n;
  }
  Rig rig;  // MUL halves, MDR, MAR, DPR, P through the file; unlisted numbers read 0
  rig.place({ld_a(0xFE), alu_imm(0x98, 3), ld_a_reg(kMulLo), st_a(r(0)), ld_a_reg(kMulHi), st_a(r(1)), ld_a(0x12),
             st_a(kDpr), st_a(kP), ld_a_reg(0x44), st_a(r(2)), ld_a_reg(kPc), st_a(r(3)), halt()});
  rig.start();
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.r[0], 0x0002FAu) << "0xFE x 3, A taken as signed 24-bit but 0xFE is positive";
  EXPECT_EQ(rig.c->r.r[1], 0u);
  EXPECT_EQ(rig.c->r.dpr, 0x12u);
  EXPECT_EQ(rig.c->r.p, 0x12);
  EXPECT_EQ(rig.c->r.r[2], 0u);
  EXPECT_EQ(rig.c->r.r[3], 12u) << "PC reads the next word's index";
}

TEST(cx4, alu_multiply_and_shifts) {
  struct Case {
    const char* name;
    std::vector<uint16_t> prog;
    uint32_t a;
    uint8_t n, z, c, v;
  } cases[] = {
      {"add", {ld_a(0xFF), alu_imm(0x80, 0x01)}, 0x000100, 0, 0, 0, 0},
      {"add shifted <<8", {ld_a(0x01), alu_imm(0x80, 0x01, 2)}, 0x000101, 0, 0, 0, 0},
      {"add carry out of bit 23", {ld_a_reg(0x51), alu_imm(0x80, 0x01)}, 0, 0, 1, 1, 0},
      {"add overflow", {ld_a_reg(0x57), alu_imm(0x80, 0x01)}, 0x800000, 1, 0, 0, 1},
      {"s - op no borrow", {ld_a(0x05), alu_imm(0x90, 0x03)}, 2, 0, 0, 1, 0},
      // V takes the one formula of both directions: bit 23 of (x ^ r) & ~(x ^ y).
      {"s - op borrow", {ld_a(0x03), alu_imm(0x90, 0x05)}, 0xFFFFFE, 1, 0, 0, 1},
      {"op - s", {ld_a(0x03), alu_imm(0x88, 0x05)}, 2, 0, 0, 1, 0},
      {"xnor", {ld_a(0x0F), alu_imm(0xA0, 0xFF)}, 0xFFFF0F, 1, 0, 0, 0},
      {"xor", {ld_a(0x0F), alu_imm(0xA8, 0xFF)}, 0xF0, 0, 0, 0, 0},
      {"and imm keeps N clear", {ld_a_reg(0x51), alu_imm(0xB0, 0x80, 3)}, 0, 0, 1, 0, 0},
      {"and reg", {ld_a_reg(0x51), alu_reg(0xB0, 0x56)}, 0x800000, 1, 0, 0, 0},
      {"or", {ld_a(0x01), alu_imm(0xB8, 0x80, 2)}, 0x000180, 0, 0, 0, 0},
      {"shr 4", {ld_a_reg(0x56), alu_imm(0xC0, 4)}, 0x080000, 0, 0, 0, 0},
      {"asr 4", {ld_a_reg(0x56), alu_imm(0xC8, 4)}, 0xF80000, 1, 0, 0, 0},
      {"asr 24 fills with the sign", {ld_a_reg(0x56), alu_imm(0xC8, 24)}, 0xFFFFFF, 1, 0, 0, 0},
      {"ror 4", {ld_a(0x12), alu_imm(0xD0, 4)}, 0x200001, 0, 0, 0, 0},
      {"ror 24 unchanged", {ld_a(0x12), alu_imm(0xD0, 24)}, 0x12, 0, 0, 0, 0},
      {"shl 4", {ld_a(0x12), alu_imm(0xD8, 4)}, 0x120, 0, 0, 0, 0},
      {"shl 25 is 0", {ld_a(0x12), alu_imm(0xD8, 25)}, 0x12, 0, 0, 0, 0},
      {"shr 31 is 0", {ld_a(0x12), alu_imm(0xC0, 31)}, 0x12, 0, 0, 0, 0},
      {"shr 32 uses the low 5 bits", {ld_a(0x12), alu_imm(0xC0, 33)}, 0x09, 0, 0, 0, 0},
      {"sign extend 8", {ld_a(0x80), w(0x59, 0)}, 0xFFFF80, 1, 0, 0, 0},
      {"sign extend 16", {ld_a_reg(0x58), w(0x5A, 0)}, 0xFF8000, 1, 0, 0, 0},
      {"clear", {ld_a(0x80), clear()}, 0, 0, 0, 0, 0},
      {"swap", {ld_a(0x33), st_a(r(5)), ld_a(0x44), swap(5), st_a(r(6))}, 0x33, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    Rig rig;
    std::vector<uint16_t> p = k.prog;
    p.push_back(halt());
    rig.place(p);
    rig.start();
    rig.run_to_halt();
    SCOPED_TRACE(k.name);
    EXPECT_EQ(rig.c->r.a, k.a);
    EXPECT_EQ(rig.c->r.n, k.n);
    EXPECT_EQ(rig.c->r.z, k.z);
    if (std::string(k.name).rfind("add", 0) == 0 || k.name[0] == 's' || k.name[0] == 'o') {
      EXPECT_EQ(rig.c->r.c, k.c);
      EXPECT_EQ(rig.c->r.v, k.v);
    }
  }
  Rig mul;  // signed 24 x 24 into 48 bits
  mul.place({ld_a_reg(0x51), st_a(r(0)), ld_a(3), alu_reg(0x98, r(0)), halt()});
  mul.start();
  mul.run_to_halt();
  EXPECT_EQ(mul.c->r.mul, 0xFFFFFFFFFFFDull) << "3 x -1";
}

TEST(cx4, skip_jumps_and_eight_deep_calls) {
  Rig rig;
  // Z is set by ld? no: compare sets it. 0: cmp A(0) with 0 -> Z=1; skip when Z = 1.
  rig.place({ld_a(0), alu_imm(0x50, 0), skip(2, 1), ld_a(0x11), skip(2, 0), ld_a(0x22), st_a(r(0)), jz(10),
             ld_a(0x33), halt(), st_a(r(1)), halt()});
  rig.start();
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.r[0], 0x22u) << "the first skip jumped over 0x11, the second did not skip";
  EXPECT_EQ(rig.c->r.r[1], 0x22u) << "JZ taken";

  // Nine nested calls: the stack holds eight, most recent first.
  std::vector<uint16_t> p;
  for (int i = 0; i < 9; i++) p.push_back(jsr(10 + i));       // 0..8 unused except 0
  p.resize(10, nop());
  for (int i = 0; i < 8; i++) p.push_back(jsr(11 + i));       // 10..17 call the next
  p.push_back(halt());                                        // 18
  Rig deep;
  deep.place(p);
  deep.start();
  deep.run_to_halt();
  for (int i = 0; i < 8; i++) EXPECT_EQ(deep.c->stack[i], uint32_t(18 - i)) << i;
  Rig back;  // RTS pops PB and PC
  back.place({jsr(4), st_a(r(2)), halt(), nop(), ld_a(0x7E), rts()});
  back.start();
  back.run_to_halt();
  EXPECT_EQ(back.c->r.r[2], 0x7Eu);
  EXPECT_EQ(back.c->stack[0], 0u);
}

TEST(cx4, page_locks_and_running_off_the_cache) {
  {  // No HALT: the first block goes into page 1 (the other page); off its end the chip halts.
    Rig rig;
    rig.start();
    rig.run_to_halt();
    EXPECT_TRUE(rig.c->k.halted);
    EXPECT_EQ(rig.c->k.cache_page, 1);
    EXPECT_EQ(rig.c->instructions, 256u);
    EXPECT_TRUE(cx4_irq_pending(rig.c));
    EXPECT_EQ(rig.io(0x7F53) & 2, 2) << "flag I in the status";
    rig.io(0x7F51, 1);
    EXPECT_FALSE(cx4_irq_pending(rig.c));
    EXPECT_EQ(rig.io(0x7F53) & 2, 0);
  }
  {  // Page 1 locked: the block loads into page 0; off page 0 the chip moves to
     // page 1 with PB = P once the lock is gone, and runs the next block.
    Rig rig;
    std::vector<uint16_t> block0(256, nop());
    block0[0] = ld_p(1);
    rig.place(block0);
    rig.place({ld_a(0x5A), st_a(r(9)), halt()}, 512);
    rig.io(0x7F4C, 2);
    rig.start();
    rig.run(200);
    EXPECT_EQ(rig.c->k.cache_page, 0);
    rig.io(0x7F4C, 0);
    rig.run_to_halt();
    EXPECT_EQ(rig.c->r.r[9], 0x5Au);
    EXPECT_EQ(rig.c->r.pb, 1);
    EXPECT_EQ(rig.c->k.page_source[1], 0x008200u);
  }
  {  // Page 1 still locked at the wrap: halt.
    Rig rig;
    rig.io(0x7F4C, 2);
    rig.start();
    rig.run_to_halt();
    EXPECT_EQ(rig.c->instructions, 256u);
    EXPECT_EQ(rig.c->r.pb, 0);
  }
  {  // Both pages locked: the load fails, nothing executes, the IRQ is raised.
    Rig rig;
    rig.place({halt()});
    rig.io(0x7F4C, 3);
    rig.start();
    rig.run();
    EXPECT_TRUE(rig.c->k.halted);
    EXPECT_EQ(rig.c->instructions, 0u);
    EXPECT_TRUE(cx4_irq_pending(rig.c));
  }
  {  // IRQ disabled: halting raises nothing.
    Rig rig;
    rig.place({halt()});
    rig.io(0x7F51, 1);
    rig.start();
    rig.run();
    EXPECT_TRUE(rig.c->k.halted);
    EXPECT_FALSE(cx4_irq_pending(rig.c));
  }
}

TEST(cx4, bus_unit_and_wait) {
  Rig rig;
  rig.sram[0x0010] = 0x99;
  // MAR = $700010; read through the RAM-timing register, then WAIT for it.
  rig.place({ld_a(0x70), alu_imm(0xD8, 16), alu_imm(0xB8, 0x10), st_a(kMar), ld_mdr(0), ld_a_reg(kRamBus),
             ld_a_reg(kMdr), st_a(r(0)), wait(), ld_a_reg(kMdr), st_a(r(1)), ld_mdr(0x42),
             st_mdr(kRamBus), wait(), halt()});
  rig.start();
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.r[0], 0u) << "the byte is not there before the countdown ran out";
  EXPECT_EQ(rig.c->r.r[1], 0x99u);
  EXPECT_EQ(rig.sram[0x0010], 0x42) << "bus write of MDR's low byte";
}

TEST(cx4, dma_costs_and_the_rom_to_rom_lock) {
  Rig rig;
  for (int i = 0; i < 16; i++) rig.rom[0x100 + i] = uint8_t(0xA0 + i);
  auto dma = [&](uint32_t src, uint16_t len, uint32_t dst) {
    rig.io(0x7F40, src & 0xFF), rig.io(0x7F41, (src >> 8) & 0xFF), rig.io(0x7F42, src >> 16);
    rig.io(0x7F43, len & 0xFF), rig.io(0x7F44, len >> 8);
    rig.io(0x7F45, dst & 0xFF), rig.io(0x7F46, (dst >> 8) & 0xFF), rig.io(0x7F47, dst >> 16);
  };
  dma(0x008100, 16, 0x006010);
  EXPECT_TRUE(cx4_owns_bus(rig.c));
  EXPECT_EQ(rig.io(0x7F53) & 0xC0, 0xC0);
  uint64_t before = rig.c->cycles;
  rig.run(100);
  EXPECT_EQ(rig.c->cycles - before, 16u * (3 + 1) + 16u * 1) << "ROM reads at 3 wait states, RAM writes at 1";
  for (int i = 0; i < 16; i++) EXPECT_EQ(rig.c->ram[0x10 + i], 0xA0 + i);
  EXPECT_FALSE(cx4_owns_bus(rig.c));
  EXPECT_EQ(cx4_read(rig.c, 0x007010), 0xA0) << "$7xxx mirrors the RAM";
  // SRAM target at 1 wait state.
  rig.io(0x7F50, 0x21);
  before = rig.c->cycles;
  dma(0x008100, 4, 0x700000);
  rig.run(100);
  EXPECT_EQ(rig.c->cycles - before, 4u * (2 + 1) + 4u * (1 + 1));
  EXPECT_EQ(rig.sram[0], 0xA0);
  // ROM to ROM locks the chip; the DMA never ends until $7F53.
  dma(0x008100, 4, 0x008200);
  rig.run(1000);
  EXPECT_TRUE(cx4_locked(rig.c));
  EXPECT_TRUE(cx4_owns_bus(rig.c));
  EXPECT_EQ(cx4_read_vector_override(rig.c, 0xFFEA), 0);
  rig.io(0x7F6A, 0x34);
  EXPECT_EQ(cx4_read_vector_override(rig.c, 0xFFEA), 0x34);
  rig.io(0x7F53, 0);
  EXPECT_FALSE(cx4_locked(rig.c));
}

TEST(cx4, status_byte_start_while_running_and_the_window) {
  Rig rig;
  std::vector<uint16_t> loop = {jmp(0)};
  rig.place(loop);
  EXPECT_EQ(rig.io(0x7F53), 0x00) << "halted, idle";
  rig.start(0);
  rig.run(100);
  EXPECT_EQ(rig.io(0x7F53), 0x40) << "running";
  for (uint16_t a : {0x7F54, 0x7F55, 0x7F56, 0x7F57, 0x7F59, 0x7F5B, 0x7F5F}) EXPECT_EQ(rig.io(a), 0x40) << a;
  EXPECT_EQ(rig.io(0x7F58), 0);
  EXPECT_EQ(rig.io(0x7F5A), 0);
  EXPECT_EQ(cx4_run_ring_count(rig.c), 1u);
  rig.io(0x7F4F, 0x10);  // running: no restart, no record
  EXPECT_EQ(cx4_run_ring_count(rig.c), 1u);
  rig.run(100);
  EXPECT_LT(rig.c->r.pc, 2);
  rig.io(0x7F55, 0);  // suspended until released
  EXPECT_EQ(rig.io(0x7F53) & 1, 1);
  uint64_t n = rig.c->instructions;
  rig.run(1000);
  EXPECT_EQ(rig.c->instructions, n);
  rig.io(0x7F5D, 0);
  rig.run(1000);
  EXPECT_GT(rig.c->instructions, n);
  rig.io(0x7F58, 0);  // suspend for 96 cycles
  n = rig.c->instructions;
  uint64_t cyc = rig.c->cycles;
  rig.run(95 * 21477272 / 20000000);
  EXPECT_EQ(rig.c->instructions, n);
  rig.run(1000);
  EXPECT_GT(rig.c->instructions, n);
  EXPECT_GE(rig.c->cycles - cyc, 96u);
  // Registers through $7F80-$7FAF and the mirror at $7FC0.
  rig.io(0x7F80 + 3 * 4 + 1, 0xBE);
  EXPECT_EQ(rig.c->r.r[4], 0x00BE00u);
  EXPECT_EQ(rig.io(0x7FC0 + 3 * 4 + 1), 0xBE);
  // Data RAM: $7012 is $6012; the direct pointer agrees; $6C00+ is I/O.
  rig.io(0x6012, 0x5C);
  EXPECT_EQ(rig.io(0x7012), 0x5C);
  EXPECT_EQ(*cx4_ram_ptr(rig.c, 0x806012), 0x5C);
  EXPECT_EQ(cx4_ram_ptr(rig.c, 0x006C00), nullptr);
  EXPECT_EQ(cx4_ram_ptr(rig.c, 0x005012), nullptr);
  EXPECT_EQ(rig.io(0x7F50), 0x33);
}

TEST(cx4, rdrom_and_data_ram_transfers) {
  Rig rig;
  rig.place({rdrom(257), ld_a_reg(kRomData), st_a(r(0)), ld_a(2), rdrom_a(), ld_a_reg(kRomData), st_a(r(1)),
             ld_a(0x20), st_a(kDpr), rdram_dpr(0, 0x03), rdram_dpr(1, 0x04), ld_a_reg(kRamData), st_a(r(2)),
             ld_a(0x10), wrram_a(1), halt()});
  rig.c->ram[0x23] = 0x11;
  rig.c->ram[0x24] = 0x22;
  rig.start();
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.r[0], 0x100000u);
  EXPECT_EQ(rig.c->r.r[1], 0x400000u);
  EXPECT_EQ(rig.c->r.r[2], 0x2211u);
  EXPECT_EQ(rig.c->ram[0x10], 0x22);
  EXPECT_EQ(cx4_rdrom_hits(rig.c), 2u);
  EXPECT_EQ(cx4_rdrom_distinct(rig.c), 2u);
  EXPECT_EQ(cx4_rdrom_block_hits(rig.c, 1), 1u);
  uint16_t lo, hi;
  cx4_rdrom_index_range(rig.c, &lo, &hi);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 257);
}

TEST(cx4, one_second_of_master_clocks_is_20000000_cycles_in_any_split) {
  std::mt19937_64 rng(21);
  for (int trial = 0; trial < 2; trial++) {
    Rig rig;
    rig.place({jmp(0)});
    rig.start();
    uint64_t t = 0;
    while (t < 21477272) {
      t = std::min<uint64_t>(t + (trial ? rng() % 50000 + 1 : 1364), 21477272);
      cx4_sync(rig.c, t);
    }
    EXPECT_EQ(static_cast<int64_t>(rig.c->cycles) + rig.c->pending, 20000000) << trial;
  }
  Rig back;  // a sync backwards only moves the clock
  back.place({jmp(0)});
  back.start();
  cx4_sync(back.c, 5000);
  uint64_t n = back.c->instructions;
  cx4_sync(back.c, 1000);
  EXPECT_EQ(back.c->instructions, n);
  EXPECT_EQ(back.c->last_master_time, 1000u);
}

TEST(cx4, run_ring_keeps_program_starts_oldest_first) {
  Rig rig;
  rig.place({halt()});
  for (int i = 0; i < 3; i++) {
    rig.start();
    rig.run_to_halt();
  }
  Cx4RunRecord rec[8];
  EXPECT_EQ(cx4_run_ring_count(rig.c), 3u);
  EXPECT_EQ(cx4_run_ring_copy(rig.c, rec, 8), 3u);
  EXPECT_EQ(rec[0].sequence, 0u);
  EXPECT_EQ(rec[2].sequence, 2u);
  EXPECT_EQ(rec[2].base, 0x008000u);
  EXPECT_EQ(cx4_run_ring_copy(rig.c, rec, 2), 2u);
  EXPECT_EQ(rec[0].sequence, 1u) << "the last two, oldest first";
  EXPECT_EQ(cx4_run_ring_copy(rig.c, rec, 0), 0u);
  EXPECT_EQ(cx4_run_ring_copy(nullptr, rec, 8), 0u);
}

TEST(cx4, rdrom_before_the_data_rom_is_ready_warns_once) {
  std::vector<uint8_t> rom(1 << 16, 0);
  const uint16_t prog[] = {rdrom(1), rdrom(2), halt()};
  for (int i = 0; i < 3; i++) rom[2 * i] = prog[i] & 0xFF, rom[2 * i + 1] = prog[i] >> 8;
  Cx4* c = cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4F, 0);
  testing::internal::CaptureStderr();
  cx4_sync(c, 20000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n[cx4] every result "
            "derived from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
            "initialization.\n");
  EXPECT_EQ(c->r.rom_data, 0u);
  EXPECT_EQ(cx4_rdrom_hits(c), 2u);
  EXPECT_FALSE(cx4_firmware_loaded(c));
  cx4_destroy(c);
}

std::vector<uint8_t> save_block(Cx4* c) { return save_block_of(c, cx4_saveload); }

void load_block(Cx4* c, const std::vector<uint8_t>& b) {
  SaveLoadHandler h = state_stream_memory_load(b.data(), b.size());
  cx4_saveload(c, &h);
}

TEST(cx4, save_block_round_trip_continues_the_run) {
  // A counting loop: R0 += 1 until it reaches 0xFF, then HALT.
  std::vector<uint16_t> prog = {ld_a(0), st_a(r(0)), ld_a_reg(r(0)), alu_imm(0x80, 1), st_a(r(0)),
                                alu_imm(0x50, 0xFF), jz(8), jmp(2), halt()};
  Rig a, b, whole;
  for (Rig* rig : {&a, &b, &whole}) {
    rig->place(prog);
    rig->start();
  }
  a.run(2000);
  std::vector<uint8_t> block = save_block(a.c);
  ASSERT_EQ(block.size(), 4337u);
  load_block(b.c, block);
  SaveLoadHandler clock_save = state_stream_measure();
  cx4_saveload_clock(a.c, &clock_save);
  EXPECT_EQ(clock_save.position, 8u);
  cx4_sync(b.c, a.c->last_master_time);  // a loaded chip adopts the time of its first sync
  EXPECT_EQ(save_block(b.c), block);
  whole.run(2000);
  for (int i = 0; i < 10; i++) {
    b.run(3000);
    whole.run(3000);
  }
  EXPECT_TRUE(b.c->k.halted);
  EXPECT_EQ(b.c->r.r[0], 0xFFu);
  EXPECT_EQ(save_block(b.c), save_block(whole.c));
}

// Everything the instruction loop leaves behind, for comparing two chips.
std::vector<uint8_t> full_state(Cx4* c) {
  std::vector<uint8_t> b = save_block(c);
  for (uint64_t v : {c->instructions, c->cycles, c->rdrom_hits, static_cast<uint64_t>(cx4_rdrom_distinct(c)),
                     static_cast<uint64_t>(c->io_touched)})
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// Runs the chip through the one-word-at-a-time decoder instead of the
// decoded pages while it lives.
struct ReferencePath {
  ReferencePath() { g_cx4_reference_path = true; }
  ~ReferencePath() { g_cx4_reference_path = false; }
};

TEST(cx4, decoded_pages_run_random_programs_like_the_reference_decoder) {
  // Random words over several 512-byte blocks cover every operation, operand
  // form and register, far jumps and calls between blocks through random P,
  // skips over a page's last word, running off the pages, HALTs and bus
  // accesses (MAR mostly pointing at ROM, SRAM and the chip's own window).
  std::mt19937 rng(33);
  for (int trial = 0; trial < 60; trial++) {
    Rig fast, ref;
    std::vector<uint8_t> code(8 * 512);
    for (uint8_t& b : code) b = static_cast<uint8_t>(rng());
    for (Rig* rig : {&fast, &ref}) {
      std::copy(code.begin(), code.end(), rig->rom.begin());
      for (size_t i = 0; i < 0x1000; i++) rig->sram[i] = static_cast<uint8_t>(i * 7);
    }
    const uint32_t mars[] = {0x008123, 0x700040, 0x006010, 0x007F4C, 0xC01234};
    const uint32_t mar = mars[rng() % 5];
    const uint16_t p = static_cast<uint16_t>(rng() % 8);
    for (Rig* rig : {&fast, &ref}) {
      rig->c->r.mar = mar;
      rig->c->r.p = p;
      for (int i = 0; i < 16; i++) rig->c->r.r[i] = static_cast<uint32_t>(i * 0x10101 + trial) & 0xFFFFFF;
      rig->c->r.dpr = static_cast<uint32_t>(trial * 0x35);
      rig->c->r.a = 0x812345;
      for (size_t i = 0; i < sizeof rig->c->ram; i++) rig->c->ram[i] = static_cast<uint8_t>(i * 13 + trial);
      rig->io(0x7F4C, static_cast<uint8_t>(trial % 3 == 0 ? 1 : 0));  // sometimes page 0 locked
      rig->io(0x7F50, static_cast<uint8_t>(trial & 0x11));
    }
    for (int sync = 0; sync < 40; sync++) {
      // A fresh start somewhere every time: random code soon settles in a loop.
      const uint8_t pc = static_cast<uint8_t>(rng());
      const uint16_t page = static_cast<uint16_t>(rng() % 8);
      for (Rig* rig : {&fast, &ref}) {
        rig->io(0x7F53, 0);
        rig->start(pc, 0x008000, page);
      }
      const uint64_t clocks = rng() % 3000 + 1;
      fast.run(clocks);
      {
        ReferencePath reference;
        ref.run(clocks);
      }
      ASSERT_EQ(full_state(fast.c), full_state(ref.c)) << "trial " << trial << " sync " << sync;
    }
  }
}

TEST(cx4, decoded_pages_follow_every_change_of_the_cached_words) {
  // Three programs, each leaving its own mark in A, in consecutive blocks
  // (the mark comes after the word whose check brings the block in).
  const std::vector<uint16_t> prog_a = {nop(), ld_a(0x11), halt()}, prog_b = {nop(), ld_a(0x22), halt()},
                              prog_c = {nop(), ld_a(0x33), halt()};
  Rig rig;
  rig.place(prog_a, 0x000);
  rig.place(prog_b, 0x200);
  rig.place(prog_c, 0x400);
  rig.start(0, 0x008000);
  rig.run_to_halt();
  ASSERT_EQ(rig.c->r.a, 0x11u);
  // Refilling a page that has run: A went into page 1, B goes into page 0,
  // then C replaces A in page 1.
  rig.start(0, 0x008200);
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.a, 0x22u);
  rig.start(0, 0x008400);
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.a, 0x33u);
  EXPECT_EQ(rig.c->k.page_source[1], 0x008400u);

  // A loaded block brings other words for the same block: the chip runs them
  // without reloading the page.
  Rig other;
  other.place(prog_a, 0x000);
  other.place(prog_b, 0x200);
  other.place(prog_b, 0x400);  // B where `rig` has C
  for (uint32_t base : {0x008000, 0x008200, 0x008400}) {  // the pages fill as in `rig`
    other.start(0, base);
    other.run_to_halt();
  }
  ASSERT_EQ(other.c->r.a, 0x22u);
  load_block(rig.c, save_block(other.c));
  cx4_sync(rig.c, rig.c->last_master_time + 1);  // adopts the time
  rig.c->r.a = 0;
  rig.start(0, 0x008400);
  rig.run_to_halt();
  EXPECT_EQ(rig.c->r.a, 0x22u) << "the loaded cache words run, not the ones decoded before";
}

TEST(cx4, damaged_save_blocks_keep_every_index_inside_its_array) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 100; trial++) {
    Rig rig;
    for (size_t i = 0; i < 4096; i++) rig.rom[i] = uint8_t(rng());
    std::vector<uint8_t> junk(4337);
    for (uint8_t& x : junk) x = uint8_t(rng());
    load_block(rig.c, junk);
    ASSERT_LE(rig.c->k.cache_page, 1);
    ASSERT_LE(rig.c->r.pb, 0x7FFF);
    ASSERT_LE(rig.c->k.page_locked[0], 1);
    ASSERT_LE(rig.c->r.a, 0xFFFFFFu);
    ASSERT_LE(rig.c->pending, 20000000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; i++) {
      rig.run(537);  // 10,000 cycles in all
      rig.io(uint16_t(0x7F40 + (rng() & 0x3F)), uint8_t(rng()));
    }
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
