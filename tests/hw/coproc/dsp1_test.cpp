// DSP-1: firmware loading and search, the uPD77C25 interpreter on synthetic
// programs, the host ports, clocking, and the save block.
#include "hw/coproc/dsp1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hw/coproc/dsp1_asm.h"
#include "support/test_support.h"
#include "util/state_stream.h"
#include "hw/save_block.h"

namespace {

using namespace dsp1_asm;
using tessera_test::TempDir;

// Replaces a file of the same name. ASSERT_NE returns from this helper alone, so the calling test
// goes on after a failed open. An empty vector still makes an empty file; the write is skipped
// because data() may then be null.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Runs the test from a fresh working directory without TESSERA_DSP1_ROM, so
// that no firmware lying around changes what the loader finds.
struct InTempDir {
  // The working directory and the environment belong to the whole process, so two of these must
  // not be alive at once.
  InTempDir() {
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const char* env = std::getenv("TESSERA_DSP1_ROM");
    // The value is copied, because the pointer from getenv may not outlast the unsetenv below.
    // had_env tells a variable set to an empty string from one that was not set.
    if (env) saved_env = env, had_env = true;
    unsetenv("TESSERA_DSP1_ROM");
  }
  ~InTempDir() {
    // Leaves the directory while dir still exists, since members are destroyed after this body has
    // run.
    std::filesystem::current_path(old);
    if (had_env) setenv("TESSERA_DSP1_ROM", saved_env.c_str(), 1);
    else unsetenv("TESSERA_DSP1_ROM");
  }
  TempDir dir;
  std::filesystem::path old;
  std::string saved_env;
  bool had_env = false;
};

// A chip with the program in place, as if a firmware image had been loaded.
struct Chip {
  // Fills the arrays directly and without bounds checks, so a program may have at most 2048 words
  // and the data at most 1024. firmware_loaded has to be set by hand: without it dsp1_sync
  // executes nothing, and run would loop forever.
  explicit Chip(const std::vector<uint32_t>& program = {}, const std::vector<uint16_t>& data = {}) {
    d = dsp1_create();
    for (size_t i = 0; i < program.size(); i++) d->program[i] = program[i];
    for (size_t i = 0; i < data.size(); i++) d->data_rom[i] = data[i];
    d->firmware_loaded = 1;
  }
  ~Chip() { dsp1_destroy(d); }
  // Runs exactly n instructions by advancing the master clock one tick at a time.
  void run(uint64_t n) {
    // A master clock is about 0.35 DSP cycles, so one step adds at most one instruction and the
    // loop cannot overshoot n. Larger steps could run past the instruction whose result a test is
    // about to check.
    uint64_t target = d->instructions + n;
    while (d->instructions < target) dsp1_sync(d, d->last_master_time + 1);
  }
  Dsp1* d;
};

// ---- loading -------------------------------------------------------------

TEST(dsp1, firmware_size_and_byte_order) {
  InTempDir in;
  // 0x97C000 tells the byte orders apart: it is stored as 00 C0 97 in ares order and as 97 C0 00
  // reversed. The second word and the data show that the rest of the image is turned round in the
  // same way.
  std::vector<uint32_t> prog = {0x97C000, ld(0x1234, kDA)};
  std::vector<uint16_t> data = {0xBEEF, 0x0102};
  struct Case {
    size_t size;
    bool big;
    const char* expect;
  } cases[] = {
      {8191, false, "[dsp1] dsp1.rom is 8191 bytes, expected 8192 - ignoring\n"},
      {8193, false, "[dsp1] dsp1.rom is 8193 bytes, expected 8192 - ignoring\n"},
      {9000, false, "[dsp1] dsp1.rom is 8193 bytes, expected 8192 - ignoring\n"},
      {8192, false, "[dsp1] loaded dsp1.rom (ares firmware byte order)\n"},
      {8192, true, "[dsp1] loaded dsp1.rom (reversed firmware byte order)\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img = image(prog, data, c.big);
    // Cuts or pads the 8192-byte image. The file of 9000 bytes is reported as 8193 too, because
    // reading stops one byte past the expected size, which is enough to know that the file is too
    // long.
    img.resize(c.size, 0x55);
    write_file("dsp1.rom", img);
    Dsp1* d = dsp1_create();
    testing::internal::CaptureStderr();
    bool ok = dsp1_load_firmware(d, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // A prefix test, since other messages may follow the one about this file.
    EXPECT_EQ(err.rfind(c.expect, 0), 0u) << err;
    EXPECT_EQ(ok, c.size == 8192) << c.size;
    // A refused file leaves the chip in command mode, so after the call it can run either way.
    EXPECT_EQ(dsp1_hle_active(d), c.size != 8192);
    if (ok) {
      EXPECT_EQ(d->program[0], 0x97C000u);
      EXPECT_EQ(d->program[1], ld(0x1234, kDA));
      EXPECT_EQ(d->data_rom[0], 0xBEEF);
      EXPECT_EQ(d->data_rom[1], 0x0102);
    }
    dsp1_destroy(d);
  }
  std::filesystem::remove("dsp1.rom");
}

TEST(dsp1, byte_order_heuristic_without_the_first_instruction) {
  InTempDir in;
  // b0 has both top bits set and b2 has not: big-endian.
  struct Case {
    // The first two rows are settled by the known first word 0x97C000. 0x97 has just one of its
    // two top bits set, so the rule above would not call the second row reversed by itself. In the
    // fourth row both end bytes have both bits set, which decides nothing, and ares order is kept.
    uint8_t b0, b1, b2;
    uint32_t word0;
    const char* order;
  } cases[] = {
      {0x00, 0xC0, 0x97, 0x97C000, "ares"},
      {0x97, 0xC0, 0x00, 0x97C000, "reversed"},
      {0xC1, 0x22, 0x33, 0xC12233, "reversed"},
      {0xC1, 0x22, 0xC3, 0xC322C1, "ares"},
      {0x41, 0x22, 0x33, 0x332241, "ares"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(8192, 0);
    img[0] = c.b0, img[1] = c.b1, img[2] = c.b2;
    write_file("dsp1b.rom", img);
    Dsp1* d = dsp1_create();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dsp1_load_firmware(d, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("(") + c.order + " firmware byte order)"), std::string::npos) << err;
    EXPECT_EQ(d->program[0], c.word0);
    dsp1_destroy(d);
  }
}

TEST(dsp1, search_order_and_fallback) {
  InTempDir in;
  std::filesystem::create_directory("firmware");
  // The mark travels in the immediate of an LD, bits 6 to 21, and loaded_mark shifts it back out.
  // The high byte of an LD has both top bits set, so even mark 0x103, whose word has the low byte
  // 0xC1, is read in ares order.
  auto marked = [](uint16_t mark) { return image({ld(mark, kDA)}); };
  auto loaded_mark = [](Dsp1* d) { return static_cast<uint16_t>((d->program[0] >> 6) & 0xFFFF); };
  std::string last_err;
  // Hands over a new chip, which the caller has to destroy, and leaves the loader's messages in
  // last_err.
  auto load = [&](const char* rom_path = nullptr) {
    Dsp1* d = dsp1_create();
    testing::internal::CaptureStderr();
    dsp1_load_firmware(d, rom_path);
    last_err = testing::internal::GetCapturedStderr();
    return d;
  };
  // Nothing anywhere: command mode, with the policy message.
  Dsp1* d = load();
  EXPECT_EQ(last_err,
            "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
            "firmware.\n");
  EXPECT_TRUE(dsp1_hle_active(d));
  EXPECT_FALSE(dsp1_firmware_loaded(d));
  EXPECT_EQ(dsp1_read(d, 1), 0x84);  // RQM and DRC after the command-mode reset
  dsp1_destroy(d);

  const char* names[] = {"firmware/dsp1.bin", "firmware/dsp1.rom", "firmware/dsp1b.rom",
                         "dsp1.bin",          "dsp1.rom",          "dsp1b.rom"};
  // The names run from lowest to highest priority and earlier files stay in place, so each step
  // proves that the new name beats those before it. At i = 3, dsp1.bin in the working directory
  // wins over three files in firmware.
  for (int i = 0; i < 6; i++) {
    write_file(names[i], marked(static_cast<uint16_t>(0x100 + i)));
    d = load();
    EXPECT_EQ(loaded_mark(d), 0x100 + i) << names[i];
    EXPECT_TRUE(dsp1_firmware_loaded(d));
    dsp1_destroy(d);
  }
  // The variable's file goes before every name; a broken one is skipped.
  write_file(in.dir.file("env.rom"), marked(0x200));
  setenv("TESSERA_DSP1_ROM", in.dir.file("env.rom").c_str(), 1);
  d = load();
  EXPECT_EQ(loaded_mark(d), 0x200);
  dsp1_destroy(d);
  write_file(in.dir.file("env.rom"), std::vector<uint8_t>(100));
  // The six named files still exist, so skipping the broken one ends at the strongest of them,
  // dsp1b.rom with mark 0x105.
  d = load();
  EXPECT_EQ(loaded_mark(d), 0x105);
  EXPECT_NE(last_err.find("env.rom is 100 bytes"), std::string::npos);
  dsp1_destroy(d);
  unsetenv("TESSERA_DSP1_ROM");

  // Beside the ROM, after the working directory.
  for (const char* n : names) std::filesystem::remove(n);
  std::filesystem::create_directory("games");
  write_file("games/dsp1.rom", marked(0x300));
  // game.sfc is not created here: the search needs just the directory part of the path.
  d = load((in.dir.path + "/games/game.sfc").c_str());
  EXPECT_EQ(loaded_mark(d), 0x300);
  dsp1_destroy(d);
}

// ---- the interpreter -------------------------------------------------------

struct AluCase {
  // asl selects the accumulator that starts as q, 0 for A and 1 for B; p is the other operand.
  // other_c is the carry of the accumulator not selected, which SBB, ADC and SHL1 take in. The
  // last two lines of fields are the expected result and flags.
  int alu, asl;
  uint16_t q, p;
  uint8_t other_c, ov1_before, s1_before;
  uint16_t r;
  uint8_t c, ov0, ov1, s0, s1, z;
};

TEST(dsp1, alu_operations_and_flags) {
  const AluCase cases[] = {
      // alu asl q       p       C' ov1 s1 | r      c ov0 ov1 s0 s1 z
      {1, 0, 0x1200, 0x0034, 1, 0, 0, 0x1234, 0, 0, 0, 0, 0, 0},   // OR
      {2, 0, 0xFF0F, 0x0FF0, 0, 0, 0, 0x0F00, 0, 0, 0, 0, 0, 0},   // AND
      {3, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 0x0000, 0, 0, 0, 0, 0, 1},   // XOR
      {4, 0, 0x8000, 0x0001, 0, 0, 0, 0x7FFF, 0, 1, 1, 0, 0, 0},   // SUB overflows
      {4, 0, 0x0000, 0x0001, 0, 0, 0, 0xFFFF, 1, 0, 0, 1, 1, 0},   // SUB borrows
      {5, 0, 0x7FFF, 0x0001, 0, 0, 0, 0x8000, 0, 1, 1, 1, 1, 0},   // ADD overflows
      {5, 0, 0xFFFF, 0x0001, 0, 0, 0, 0x0000, 1, 0, 0, 0, 0, 1},   // ADD carries
      {6, 0, 0x0005, 0x0003, 1, 0, 0, 0x0001, 0, 0, 0, 0, 0, 0},   // SBB uses the other C
      {6, 1, 0x0005, 0x0003, 0, 0, 0, 0x0002, 0, 0, 0, 0, 0, 0},   // SBB on B
      {7, 0, 0xFFFF, 0x0000, 1, 0, 0, 0x0000, 1, 0, 0, 0, 0, 1},   // ADC
      {7, 1, 0x7FFF, 0x0000, 1, 0, 0, 0x8000, 0, 1, 1, 1, 1, 0},   // ADC on B overflows
      {8, 0, 0x0000, 0x1234, 0, 0, 0, 0xFFFF, 1, 0, 0, 1, 1, 0},   // DEC ignores P
      {9, 0, 0x7FFF, 0x1234, 0, 0, 0, 0x8000, 0, 1, 1, 1, 1, 0},   // INC
      {10, 0, 0x00FF, 0x0000, 0, 0, 0, 0xFF00, 0, 0, 0, 1, 1, 0},  // CMP
      {11, 0, 0x8001, 0x0000, 0, 0, 0, 0xC000, 1, 0, 0, 1, 1, 0},  // SHR1 keeps the sign
      {12, 0, 0x8000, 0x0000, 1, 0, 0, 0x0001, 1, 0, 0, 0, 0, 0},  // SHL1 shifts the other C in
      {13, 0, 0x0001, 0x0000, 0, 0, 0, 0x0007, 0, 0, 0, 0, 0, 0},  // SHL2
      {14, 0, 0x0001, 0x0000, 0, 0, 0, 0x001F, 0, 0, 0, 0, 0, 0},  // SHL4
      {15, 0, 0x1234, 0x0000, 0, 0, 0, 0x3412, 0, 0, 0, 0, 0, 0},  // XCHG
      // OV1 rules: a second overflow keeps OV1 only when S0 equals the old S1;
      // S1 is held while OV1 was set.
      {5, 0, 0x7FFF, 0x0001, 0, 1, 1, 0x8000, 0, 1, 1, 1, 1, 0},
      {5, 0, 0x7FFF, 0x0001, 0, 1, 0, 0x8000, 0, 1, 0, 1, 0, 0},
      {5, 0, 0x0001, 0x0001, 0, 1, 1, 0x0002, 0, 0, 1, 0, 1, 0},  // no overflow: OV1 kept
      {1, 0, 0x8000, 0x0000, 0, 1, 0, 0x8000, 0, 0, 0, 1, 0, 0},  // logic clears OV1, S1 held
  };
  for (const AluCase& c : cases) {
    // pselect 1 takes P from the bus, where the source TR puts it, so one instruction brings p to
    // the ALU. The first SBB row then computes 5 - 3 - 1 = 1, the last 1 being the carry of B.
    Chip chip({op({1, c.alu, c.asl, 0, 0, 0, kTR, kNON})});
    Dsp1* d = chip.d;
    Dsp1Flags& f = c.asl ? d->fb : d->fa;
    Dsp1Flags& other = c.asl ? d->fa : d->fb;
    (c.asl ? d->r.b : d->r.a) = c.q;
    d->r.tr = c.p;
    other.c = c.other_c;
    // OV1 and S1 depend on earlier operations, so their old values are set up first. With OV1 = 1
    // and S1 = 0, 0x7FFF + 1 overflows with S0 = 1; that differs from the old S1, so OV1 is
    // cleared, and S1 is held at 0.
    f.ov1 = c.ov1_before;
    f.s1 = c.s1_before;
    chip.run(1);
    SCOPED_TRACE(testing::Message() << "alu " << c.alu << " q " << c.q << " p " << c.p);
    EXPECT_EQ(c.asl ? d->r.b : d->r.a, c.r);
    EXPECT_EQ(f.c, c.c);
    EXPECT_EQ(f.ov0, c.ov0);
    EXPECT_EQ(f.ov1, c.ov1);
    EXPECT_EQ(f.s0, c.s0);
    EXPECT_EQ(f.s1, c.s1);
    EXPECT_EQ(f.z, c.z);
    EXPECT_EQ(c.asl ? d->r.a : d->r.b, 0) << "the other accumulator is untouched";
  }
}

TEST(dsp1, operand_selection_and_product) {
  // P from RAM[DP], the bus, M and N; K x L gives M and N after every instruction.
  Chip chip({ld(0x4000, kDK), ld(0x2000, kDL), op({0, 5, 0, 0, 0, 0, kNON, kNON}), op({2, 5, 0, 0, 0, 0, kNON, kNON}),
             op({3, 5, 1, 0, 0, 0, kNON, kNON}), op({1, 5, 1, 0, 0, 0, kK, kNON})});
  Dsp1* d = chip.d;
  // Word 2 adds RAM[DP] = 7 to A and word 3 adds M; word 4 adds N to B and word 5 the bus, here K.
  // The product needs K and L, so M and N are first checked after two words.
  d->r.dp = 0x12;
  d->ram[0x12] = 7;
  chip.run(2);
  EXPECT_EQ(d->r.m, 0x1000);  // 0x4000 * 0x2000 >> 15
  EXPECT_EQ(d->r.n, 0x0000);
  chip.run(1);
  EXPECT_EQ(d->r.a, 7);
  chip.run(1);
  EXPECT_EQ(d->r.a, 0x1007);
  chip.run(1);
  EXPECT_EQ(d->r.b, 0);
  chip.run(1);
  EXPECT_EQ(d->r.b, 0x4000);
  // Six words have run, so the program counter stands at 6 and these two come next. The full
  // product is -3; shifted left by one it is -6, whose low 16 bits are 0xFFFA.
  d->program[6] = ld(0xFFFF, kDK);  // -1 * 3: M = -1 >> 15 = 0xFFFF, N = low 16 of -3 << 1
  d->program[7] = ld(3, kDL);
  chip.run(2);
  EXPECT_EQ(d->r.m, 0xFFFF);
  EXPECT_EQ(d->r.n, 0xFFFA);
}

TEST(dsp1, sources) {
  struct Case {
    // The program moves the source to TRB, where the result is read. rqm_after separates DR from
    // DRNF: both deliver 0x7777, but DR also raises RQM.
    int src;
    uint16_t expect;
    uint8_t rqm_after;
  } cases[] = {{kTRB, 0x1111, 0}, {kA, 0x2222, 0}, {kB, 0x3333, 0}, {kTR, 0x4444, 0}, {kDP, 0x0055, 0},
               {kRP, 0x0166, 0},  {kROM, 0xABCD, 0}, {kSGN, 0x8000, 0}, {kDR, 0x7777, 1}, {kDRNF, 0x7777, 0},
               {kSR, 0x0400, 0}, {kSIM, 0x9999, 0}, {kSIL, 0x9999, 0}, {kK, 0xAAAA, 0}, {kL, 0xBBBB, 0},
               {kMEM, 0xCCCC, 0}};
  for (const Case& c : cases) {
    Chip chip({mov(c.src, kDTRB)});
    Dsp1* d = chip.d;
    Dsp1Regs& r = d->r;
    r.trb = 0x1111, r.a = 0x2222, r.b = 0x3333, r.tr = 0x4444, r.dp = 0x55, r.rp = 0x166, r.dr = 0x7777;
    // DRC is bit 10 of SR, which gives the expected 0x0400. RQM is bit 15, so the SR case below
    // clears it to keep it out of the value.
    r.si = 0x9999, r.k = 0xAAAA, r.l = 0xBBBB, r.drc = 1;
    d->data_rom[0x166] = 0xABCD;
    d->ram[0x55] = 0xCCCC;
    if (c.src == kSR) r.rqm = 0;
    chip.run(1);
    EXPECT_EQ(r.trb, c.expect) << c.src;
    EXPECT_EQ(r.rqm, c.rqm_after) << c.src;
  }
  Chip sgn({mov(kSGN, kDA)});
  // SGN is 0x8000 while S1 of A is 0 and 0x7FFF while it is 1, which makes it the value to
  // saturate to after an overflow.
  sgn.d->fa.s1 = 1;
  sgn.run(1);
  EXPECT_EQ(sgn.d->r.a, 0x7FFF);
}

TEST(dsp1, destinations) {
  Chip chip({ld(0x0101, kDA), ld(0x0202, kDB), ld(0x0303, kDTR), ld(0x1234, kDDP), ld(0xFFFF, kDRP),
             ld(0x0606, kDDR), ld(0x0808, kSOL), ld(0x0909, kSOM), ld(0x0A0A, kDK), ld(0x0B0B, kKLR),
             ld(0x0C0C, kKLM), ld(0x0D0D, kDL), ld(0x0E0E, kDTRB), ld(0x0F0F, kDMEM)});
  Dsp1* d = chip.d;
  Dsp1Regs& r = d->r;
  // The order of the program matters, as later words use the DP and RP loaded by earlier ones. RP
  // = 0xFFFF is cut to 0x3FF, from where KLR fetches L. DP = 0x34 makes KLM fetch K from 0x74,
  // while the last word writes to 0x34 itself.
  d->data_rom[0x3FF] = 0x5A5A;
  d->ram[0x34 | 0x40] = 0x6B6B;
  chip.run(3);
  EXPECT_EQ(r.a, 0x0101);
  EXPECT_EQ(r.b, 0x0202);
  EXPECT_EQ(r.tr, 0x0303);
  chip.run(1);
  EXPECT_EQ(r.dp, 0x34);  // low 8 bits
  chip.run(1);
  EXPECT_EQ(r.rp, 0x3FF);  // low 10 bits
  chip.run(1);
  EXPECT_EQ(r.dr, 0x0606);
  // Writing DR raises RQM just as reading it does; this is how a program offers a result to the
  // host.
  EXPECT_EQ(r.rqm, 1);
  chip.run(1);
  EXPECT_EQ(r.so, 0x0808);
  chip.run(1);
  EXPECT_EQ(r.so, 0x0909);
  chip.run(1);
  EXPECT_EQ(r.k, 0x0A0A);
  chip.run(1);  // K = value, then L = data ROM[RP]
  EXPECT_EQ(r.k, 0x0B0B);
  EXPECT_EQ(r.l, 0x5A5A);
  chip.run(1);  // L = value, then K = RAM[DP | 0x40]
  EXPECT_EQ(r.l, 0x0C0C);
  EXPECT_EQ(r.k, 0x6B6B);
  chip.run(1);
  EXPECT_EQ(r.l, 0x0D0D);
  chip.run(1);
  EXPECT_EQ(r.trb, 0x0E0E);
  chip.run(1);
  EXPECT_EQ(d->ram[0x34], 0x0F0F);
}

TEST(dsp1, status_register_writes) {
  // SR writes set the control bits, never RQM; DRS survives only while DRC was 0.
  Chip chip({ld(0xFFFF, kDSR), ld(0x0000, kDSR)});
  Dsp1Regs& r = chip.d->r;
  // Set by hand, as no host access is under way. RQM starts at 0, so the 0xFFFF written next would
  // show up if its top bit got through.
  r.drs = 1;
  r.rqm = 0;
  chip.run(1);
  EXPECT_EQ(r.drc, 1);
  EXPECT_EQ(r.drs, 1) << "DRC was 0 before the write";
  EXPECT_EQ(r.rqm, 0);
  // Summing the eight bits checks them together: 8 means that they are all set, and 0 after the
  // second write that they are all clear.
  EXPECT_EQ(r.p0 + r.p1 + r.ei + r.sic + r.soc + r.dma + r.usf0 + r.usf1, 8);
  chip.run(1);
  EXPECT_EQ(r.drs, 0) << "DRC was 1 before the write";
  EXPECT_EQ(r.drc, 0);
  EXPECT_EQ(r.p0 + r.p1 + r.ei + r.sic + r.soc + r.dma + r.usf0 + r.usf1, 0);
}

TEST(dsp1, data_pointer_and_rom_pointer_updates) {
  struct Case {
    // TR = 0x77 is moved to dst. In the fifth row DP = 0x01 becomes 0xF2: the low digit counts up
    // to 2 and the high digit is 0 ^ 15, while RP steps from 0 down to 0x3FF. Where the move
    // itself loads DP or RP, the loaded 0x77 stays as it is.
    int dpl, dphm, rpdcr, dst;
    uint16_t dp_before, rp_before, dp_after, rp_after;
  } cases[] = {
      {1, 0, 0, kNON, 0x2F, 5, 0x20, 5},    // DPL + 1 within 4 bits
      {2, 0, 0, kNON, 0x20, 5, 0x2F, 5},    // DPL - 1 within 4 bits
      {3, 0, 0, kNON, 0x2F, 5, 0x20, 5},    // DPL = 0
      {0, 3, 0, kNON, 0x15, 5, 0x25, 5},    // DPH ^= 3
      {1, 15, 1, kNON, 0x01, 0, 0xF2, 0x3FF},  // both, RP wraps
      {1, 3, 1, kDDP, 0x01, 5, 0x77, 4},    // DP destination: no DP change
      {1, 0, 1, kDRP, 0x01, 5, 0x02, 0x077},  // RP destination: no RP decrement
  };
  for (const Case& c : cases) {
    Chip chip({op({1, 0, 0, c.dpl, c.dphm, c.rpdcr, kTR, c.dst})});
    chip.d->r.dp = c.dp_before;
    chip.d->r.rp = c.rp_before;
    chip.d->r.tr = 0x0077;
    chip.run(1);
    EXPECT_EQ(chip.d->r.dp, c.dp_after) << c.dpl << " " << c.dphm << " " << c.dst;
    EXPECT_EQ(chip.d->r.rp, c.rp_after) << c.dpl << " " << c.dphm << " " << c.dst;
  }
}

TEST(dsp1, every_branch_condition) {
  using Set = void (*)(Dsp1*, bool);
  struct Pair {
    // clear_code jumps while the condition is false and set_code while it is true. For DP the
    // conditions are DPL = 0 (0x0B0) and DPL = 15 (0x0B2); the setters keep 3 in the high digit to
    // show that DPH takes no part.
    int clear_code, set_code;
    Set set;
  };
  const Pair pairs[] = {
      {0x080, 0x082, [](Dsp1* d, bool v) { d->fa.c = v; }},   {0x084, 0x086, [](Dsp1* d, bool v) { d->fb.c = v; }},
      {0x088, 0x08A, [](Dsp1* d, bool v) { d->fa.z = v; }},   {0x08C, 0x08E, [](Dsp1* d, bool v) { d->fb.z = v; }},
      {0x090, 0x092, [](Dsp1* d, bool v) { d->fa.ov0 = v; }}, {0x094, 0x096, [](Dsp1* d, bool v) { d->fb.ov0 = v; }},
      {0x098, 0x09A, [](Dsp1* d, bool v) { d->fa.ov1 = v; }}, {0x09C, 0x09E, [](Dsp1* d, bool v) { d->fb.ov1 = v; }},
      {0x0A0, 0x0A2, [](Dsp1* d, bool v) { d->fa.s0 = v; }},  {0x0A4, 0x0A6, [](Dsp1* d, bool v) { d->fb.s0 = v; }},
      {0x0A8, 0x0AA, [](Dsp1* d, bool v) { d->fa.s1 = v; }},  {0x0AC, 0x0AE, [](Dsp1* d, bool v) { d->fb.s1 = v; }},
      {0x0B1, 0x0B0, [](Dsp1* d, bool v) { d->r.dp = v ? 0x30 : 0x31; }},
      {0x0B3, 0x0B2, [](Dsp1* d, bool v) { d->r.dp = v ? 0x3F : 0x3E; }},
      {0x0B4, 0x0B6, [](Dsp1* d, bool v) { d->r.si_ack = v; }},
      {0x0B8, 0x0BA, [](Dsp1* d, bool v) { d->r.so_ack = v; }},
      {0x0BC, 0x0BE, [](Dsp1* d, bool v) { d->r.rqm = v; }},
  };
  for (const Pair& p : pairs) {
    for (bool v : {false, true}) {
      for (int code : {p.clear_code, p.set_code}) {
        Chip chip({jp(code, 0x456)});
        p.set(chip.d, v);
        chip.run(1);
        // True when set_code meets a true condition or clear_code a false one. A jump not taken
        // goes on to address 1.
        bool taken = (code == p.set_code) == v;
        EXPECT_EQ(chip.d->r.pc, taken ? 0x456 : 1) << std::hex << code << " " << v;
      }
    }
  }
  for (int code : {0x100, 0x101}) {
    Chip chip({jp(code, 0x7FF)});
    chip.run(1);
    EXPECT_EQ(chip.d->r.pc, 0x7FF);
  }
  Chip to_so({jp(0x000, 0x123)});
  // Code 0x000 takes its target from SO and ignores the one in the word: 0xF9AB & 0x7FF = 0x1AB.
  to_so.d->r.so = 0xF9AB;
  to_so.run(1);
  EXPECT_EQ(to_so.d->r.pc, 0x1AB);
  Chip unlisted({jp(0x0C0, 0x123)});
  unlisted.run(1);
  EXPECT_EQ(unlisted.d->r.pc, 1);
}

TEST(dsp1, calls_returns_and_stack_wrap) {
  // 0: call 10; 10: call 20 (through 0x141); 20: RT with a move; 11: RT.
  std::vector<uint32_t> p(32, mov(kNON, kNON));
  // A call pushes the address after itself, so the calls at 0 and 10 leave 1 and 11 on the stack,
  // and the returns take them back in reverse, 11 and then 1.
  p[0] = jp(kCall, 10);
  p[10] = jp(0x141, 20);
  p[11] = rt({0, 0, 0, 0, 0, 0, kNON, kNON});
  p[20] = rt({1, 9, 0, 0, 0, 0, kNON, kNON});  // RT runs its OP part: A + 1
  Chip chip(p);
  Dsp1* d = chip.d;
  chip.run(2);
  EXPECT_EQ(d->r.pc, 20);
  EXPECT_EQ(d->r.sp, 2);
  EXPECT_EQ(d->r.stack[0], 1);
  EXPECT_EQ(d->r.stack[1], 11);
  chip.run(1);
  EXPECT_EQ(d->r.pc, 11);
  EXPECT_EQ(d->r.a, 1);
  chip.run(1);
  EXPECT_EQ(d->r.pc, 1);
  EXPECT_EQ(d->r.sp, 0);

  // 17 nested calls wrap the 16-entry stack; a return below 0 wraps back.
  std::vector<uint32_t> deep(32);
  // The calls at 0 to 16 push 1 to 17. SP counts modulo 16, so it ends at 1, and entry 0 holds 17
  // in place of 1.
  for (int i = 0; i < 17; i++) deep[i] = jp(kCall, i + 1);
  Chip wrap(deep);
  wrap.run(17);
  EXPECT_EQ(wrap.d->r.sp, 1);
  EXPECT_EQ(wrap.d->r.stack[0], 17) << "the 17th call overwrote the first entry";
  Chip under({rt({0, 0, 0, 0, 0, 0, kNON, kNON})});
  // A return lowers SP before it reads: 0 becomes 15, so the address has to come from this entry.
  under.d->r.stack[15] = 0x7AB;
  under.run(1);
  EXPECT_EQ(under.d->r.sp, 15);
  EXPECT_EQ(under.d->r.pc, 0x7AB);
}

// ---- host ports ------------------------------------------------------------

TEST(dsp1, echo_through_the_host_ports_in_16_and_8_bit_modes) {
  for (bool eight : {false, true}) {
    Chip chip(echo_program(eight));
    Dsp1* d = chip.d;
    // Enough instructions to reach the wait at word 2 with RQM raised; a byte sent earlier would
    // come before the program is ready for it.
    chip.run(20);
    ASSERT_TRUE(d->r.rqm);
    // In 16-bit mode the replies are 0x1235, 0x0100 and 0x0000, which cover a carry into the high
    // byte and a wrap. In 8-bit mode one byte goes each way, so the last two replies are both
    // 0x00.
    for (uint16_t word : {0x1234, 0x00FF, 0xFFFF}) {
      if (eight) {
        dsp1_write(d, 0, word & 0xFF);
        EXPECT_EQ(dsp1_read(d, 1) & 0x10, 0) << "8-bit mode never shows DRS";
      } else {
        dsp1_write(d, 0, word & 0xFF);
        EXPECT_EQ(dsp1_read(d, 1), 0x90) << "RQM and DRS between the two bytes";
        dsp1_write(d, 0, word >> 8);
        EXPECT_EQ(dsp1_read(d, 1), 0x00);
      }
      chip.run(20);
      ASSERT_EQ(dsp1_read(d, 1) & 0x80, 0x80);
      uint16_t expect = eight ? static_cast<uint16_t>((word & 0xFF) + 1) : static_cast<uint16_t>(word + 1);
      uint8_t lo = dsp1_read(d, 0);
      EXPECT_EQ(lo, expect & 0xFF);
      if (!eight) {
        EXPECT_EQ(dsp1_read(d, 1) & 0x10, 0x10);
        EXPECT_EQ(dsp1_read(d, 0), expect >> 8);
      }
      EXPECT_EQ(dsp1_read(d, 1) & 0x80, 0) << "the read hands the port back";
      // Lets the program notice the read at word 6, jump back to word 1 and raise RQM for the next
      // word.
      chip.run(20);
    }
    uint64_t writes = dsp1_host_writes(d);
    dsp1_write(d, 1, 0x55);  // status writes do nothing and are not counted
    EXPECT_EQ(dsp1_host_writes(d), writes);
    // A byte counts as a command when it is written in 8-bit mode; in 16-bit mode 0x34 is just the
    // low half of a word.
    EXPECT_EQ(dsp1_command_count(d, 0x34), eight ? 1u : 0u);
  }
}

TEST(dsp1, timing_trace_reports_each_stage_and_the_computation) {
  // The switch is read once per process: look at it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The cycles run from a completed host write to the next rise of RQM. After the command byte,
  // word 2 falls through, word 3 changes SR and word 4 reads DR: 3 cycles. After the first input
  // word, words 5 and 6 take 2, and after the second, words 7 and 8 take 2. The compute line
  // covers the stretch from the last input to the result, so it repeats that 2.
  EXPECT_EXIT(
      {
        setenv("TESSERA_DSP1_TIMING_TRACE", "1", 1);
        // 8-bit command byte, then two 16-bit words, then one word back.
        Chip chip({ld(0x0400, kDSR), mov(kDR, kNON), jp(kJrqm, 2), ld(0x0000, kDSR), mov(kDR, kNON), jp(kJrqm, 5),
                   mov(kDR, kNON), jp(kJrqm, 7), ld(0x4242, kDDR), jp(kJrqm, 9), jp(kJmp, 0)});
        Dsp1* d = chip.d;
        chip.run(10);
        dsp1_write(d, 0, 0x00);
        chip.run(10);
        dsp1_write(d, 0, 0x11);
        dsp1_write(d, 0, 0x11);
        chip.run(10);
        dsp1_write(d, 0, 0x22);
        dsp1_write(d, 0, 0x22);
        chip.run(10);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[dsp1-timing\\] command=00 stage=1 dsp_cycles=3\n"
      "\\[dsp1-timing\\] command=00 stage=2 dsp_cycles=2\n"
      "\\[dsp1-timing\\] command=00 stage=3 dsp_cycles=2\n"
      "\\[dsp1-compute\\] command=00 input=1111,2222 dsp_cycles=2\n");
}

// ---- clocking --------------------------------------------------------------

TEST(dsp1, one_second_of_master_clocks_is_7600000_instructions_in_any_split) {
  std::mt19937_64 rng(1234);
  for (int trial = 0; trial < 3; trial++) {
    Chip chip({jp(kJmp, 0)});
    uint64_t t = 0;
    while (t < 21477272) {
      // Trial 0 uses equal steps, trial 1 steps of 1 to 100 clocks and trial 2 steps of 1 to
      // 200,000. The clamp below makes each trial end on the same clock.
      uint64_t step = trial == 0 ? 1364 : rng() % (trial == 1 ? 100 : 200000) + 1;
      t = std::min<uint64_t>(t + step, 21477272);
      dsp1_sync(chip.d, t);
    }
    // Exact equality needs the fraction of a cycle to be carried from one sync to the next. 1364
    // clocks are about 482.67 cycles; dropping the rest in each of some 15,700 steps would lose
    // over 10,000 instructions.
    EXPECT_EQ(dsp1_instructions_executed(chip.d), 7600000u) << trial;
  }
}

TEST(dsp1, sync_backwards_only_moves_the_clock) {
  Chip chip({jp(kJmp, 0)});
  dsp1_sync(chip.d, 100000);
  uint64_t n = chip.d->instructions;
  dsp1_sync(chip.d, 50000);
  EXPECT_EQ(chip.d->instructions, n);
  EXPECT_EQ(chip.d->last_master_time, 50000u);
  dsp1_sync(chip.d, 100000);
  // The 50,000 clocks from the new time are about 17,690 cycles. Had the chip kept the old time of
  // 100,000, this sync would have run nothing.
  EXPECT_GT(chip.d->instructions, n + 17000);
  // A nested sync (the run guard up) returns at once.
  chip.d->run_guard = 1;
  dsp1_sync(chip.d, 200000);
  EXPECT_EQ(chip.d->last_master_time, 100000u);
}

TEST(dsp1, firmware_mode_without_an_image_warns_once_and_runs_nothing) {
  Dsp1* d = dsp1_create();
  testing::internal::CaptureStderr();
  // Two syncs, so that a repeated warning would show up in the captured text. The chip comes
  // straight from dsp1_create, with neither firmware nor command mode.
  dsp1_sync(d, 1000);
  dsp1_sync(d, 2000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dsp1] firmware missing; DSP-1 will not execute. Set TESSERA_DSP1_ROM or place dsp1b.rom/dsp1.rom "
            "nearby.\n");
  EXPECT_EQ(dsp1_instructions_executed(d), 0u);
  // No cycles are saved up while there is nothing to execute; otherwise a firmware loaded later
  // would start with a burst of them.
  EXPECT_EQ(d->pending, 0);
  dsp1_destroy(d);
  // A null chip is accepted: reads and counts give 0 and a sync does nothing, so callers need no
  // check of their own.
  EXPECT_EQ(dsp1_read(nullptr, 1), 0);
  dsp1_sync(nullptr, 5);
  EXPECT_EQ(dsp1_command_count(nullptr, 3), 0u);
}

// ---- save block ------------------------------------------------------------

std::vector<uint8_t> save_block(Dsp1* d) { return save_block_of(d, dsp1_saveload); }

// The same dsp1_saveload serves both directions, and the handler decides which. It is built on the
// bytes passed in, so they must stay alive until the call returns.
void load_block(Dsp1* d, const std::vector<uint8_t>& bytes) {
  SaveLoadHandler l = state_stream_memory_load(bytes.data(), bytes.size());
  dsp1_saveload(d, &l);
}

TEST(dsp1, save_block_round_trip_continues_the_run) {
  Chip a(echo_program(false)), b(echo_program(false));
  a.run(20);
  // Sends just the low byte, so the block is taken in the middle of a word and has to carry DRS
  // and the half-filled DR.
  dsp1_write(a.d, 0, 0x34);
  dsp1_sync(a.d, a.d->last_master_time + 1000);
  std::vector<uint8_t> block = save_block(a.d);
  ASSERT_EQ(block.size(), 716u);
  load_block(b.d, block);
  dsp1_sync(b.d, a.d->last_master_time);  // a loaded chip adopts the time of its first sync
  EXPECT_EQ(save_block(b.d), block);
  // Both chips get the missing high byte. The word is then 0x1234 and the reply 0x1235, so a
  // loaded chip that had lost the first byte would answer differently.
  for (Dsp1* d : {a.d, b.d}) {
    dsp1_write(d, 0, 0x12);
    dsp1_sync(d, d->last_master_time + 500);
  }
  EXPECT_EQ(dsp1_read(a.d, 0), 0x35);
  EXPECT_EQ(dsp1_read(b.d, 0), 0x35);
  EXPECT_EQ(dsp1_read(b.d, 0), 0x12);
  EXPECT_EQ(save_block(a.d).size(), 716u);
}

// ---- decoded program ---------------------------------------------------------

// Runs the chip word by word, taking each word apart as it runs, while it lives.
struct ReferencePath {
  // The switch is global and applies to any chip synced while it is up. The destructor sets it to
  // false, not to its former value, so an inner object would end an outer one's effect early.
  ReferencePath() { g_dsp1_reference_path = true; }
  ~ReferencePath() { g_dsp1_reference_path = false; }
};

TEST(dsp1, decoded_program_runs_random_firmware_like_the_reference_interpreter) {
  // Random words of every format, jumps mostly on the listed conditions,
  // host traffic between runs and words rewritten while the program runs.
  std::mt19937 rng(33);
  // The codes from 0x000 to 0x0BE are the ones checked in the branch tests above; the last three,
  // 0x0C0, 0x081 and 0x0B5, are outside those lists and test how both paths treat unknown codes.
  const int kBranches[] = {0x000, 0x100, 0x101, 0x140, 0x141, 0x080, 0x082, 0x084, 0x086, 0x088, 0x08A,
                           0x08C, 0x08E, 0x090, 0x092, 0x094, 0x096, 0x098, 0x09A, 0x09C, 0x09E, 0x0A0,
                           0x0A2, 0x0A4, 0x0A6, 0x0A8, 0x0AA, 0x0AC, 0x0AE, 0x0B0, 0x0B1, 0x0B2, 0x0B3,
                           0x0B4, 0x0B6, 0x0B8, 0x0BA, 0x0BC, 0x0BE, 0x0C0, 0x081, 0x0B5};
  auto random_word = [&] {
    uint32_t w = static_cast<uint32_t>(rng()) & 0xFFFFFF;
    // Purely random jump words would mostly carry unlisted codes, so seven out of eight get one
    // from the table. The target may be any int, as jp keeps its low 11 bits.
    if ((w >> 22) == 2 && rng() % 8) w = jp(kBranches[rng() % std::size(kBranches)], static_cast<int>(rng()));
    return w;
  };
  for (int trial = 0; trial < 40; trial++) {
    std::vector<uint32_t> program(2048);
    for (uint32_t& w : program) w = random_word();
    std::vector<uint16_t> data(1024);
    for (uint16_t& x : data) x = static_cast<uint16_t>(rng());
    Chip fast(program, data), ref(program, data);
    for (Chip* chip : {&fast, &ref}) {
      for (int i = 0; i < 256; i++) chip->d->ram[i] = static_cast<uint16_t>(i * 0x0101 + trial);
      chip->d->r.so = static_cast<uint16_t>(trial * 0x111);
    }
    for (int sync = 0; sync < 30; sync++) {
      // The random values are drawn once, before the loop over the chips, so both get the same
      // input. Drawing inside that loop would make them differ for no fault of the interpreter.
      const uint64_t clocks = rng() % 4000 + 1;
      const uint8_t byte = static_cast<uint8_t>(rng());
      const uint32_t at = rng() % 2048, word = random_word();
      const bool rewrite = rng() % 2, host_write = rng() % 2;
      const uint16_t pc = static_cast<uint16_t>(rng() % 2048);  // random code soon settles in a loop
      for (Chip* chip : {&fast, &ref}) {
        chip->d->r.pc = pc;
        // The word is replaced directly in the program array, with no call to announce it, so the
        // decoded path has to notice the change by itself.
        if (rewrite) chip->d->program[at] = word;
        if (host_write) dsp1_write(chip->d, 0, byte);
        else dsp1_read(chip->d, 0);
      }
      dsp1_sync(fast.d, fast.d->last_master_time + clocks);
      {
        // The scope limits the switch to this one sync. Left up, it would make the fast chip run
        // word by word as well, and the test would compare the reference with itself.
        ReferencePath reference;
        dsp1_sync(ref.d, ref.d->last_master_time + clocks);
      }
      // Compares the whole saved state after each sync and stops at the first difference, which is
      // then at most about 1,415 cycles old.
      ASSERT_EQ(save_block(fast.d), save_block(ref.d)) << "trial " << trial << " sync " << sync;
      ASSERT_EQ(fast.d->instructions, ref.d->instructions);
    }
  }
}

TEST(dsp1, a_rewritten_program_word_runs_as_written) {
  // The words run (and so are decoded) before they are replaced.
  Chip chip({ld(0x1111, kDA), jp(kJmp, 0)});
  // Two instructions run the load and the jump back to 0, so the next run starts at the first
  // replaced word.
  chip.run(2);
  EXPECT_EQ(chip.d->r.a, 0x1111);
  chip.d->program[0] = ld(0x2222, kDB);
  chip.d->program[1] = jp(kJmp, 0x10);
  chip.run(2);
  EXPECT_EQ(chip.d->r.b, 0x2222);
  EXPECT_EQ(chip.d->r.pc, 0x10);

  // A firmware file loaded over a program that has run replaces it too.
  InTempDir in;
  // 0x97C000 marks the byte order and is also a jump to address 0 that is taken while RQM is 1.
  // RQM is 0 here, so the program goes on to the LD at address 1.
  write_file("dsp1.rom", image({0x97C000, ld(0x3333, kDA)}));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(dsp1_load_firmware(chip.d, nullptr));
  testing::internal::GetCapturedStderr();
  // The program counter stood at 0x10 before the load. That two instructions reach the LD shows
  // that loading also starts the chip again at address 0.
  chip.run(2);
  EXPECT_EQ(chip.d->r.a, 0x3333);
}

TEST(dsp1, damaged_save_blocks_keep_every_index_inside_its_array) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    std::vector<uint8_t> junk(716);
    for (uint8_t& x : junk) x = static_cast<uint8_t>(rng());
    for (bool hle : {false, true}) {
      Chip chip(echo_program(false));
      // Set before the block is loaded, so that the same junk is taken up once by the interpreter
      // and once by command mode.
      chip.d->command_mode = hle;
      load_block(chip.d, junk);
      const Dsp1Regs& r = chip.d->r;
      // The limits are the array sizes less one: 2048 program words, 1024 data ROM words, 256 RAM
      // words and 16 stack entries.
      ASSERT_LE(r.pc, 0x7FF);
      ASSERT_LE(r.rp, 0x3FF);
      ASSERT_LE(r.dp, 0xFF);
      ASSERT_LE(r.sp, 15);
      const Dsp1HleBlock& h = chip.d->hle;
      ASSERT_LE(h.phase, 3);
      // A command has at most 7 inputs and 4 outputs. The two indexes below count bytes, two for
      // each word, so they depend on the loaded counts and not just on fixed limits.
      ASSERT_LE(h.in_count, 7);
      ASSERT_LE(h.out_count, 4);
      ASSERT_LE(h.in_index, 2 * h.in_count);
      ASSERT_LE(h.out_index, 2 * h.out_count);
      // Random bytes soon hit an unsupported command in command mode, which prints the host ring;
      // capturing keeps that out of the test log.
      testing::internal::CaptureStderr();
      for (int i = 0; i < 100; i++) {
        // 283 clocks are just over 100 cycles, so the junk state is really executed between the
        // host accesses and not merely loaded.
        dsp1_sync(chip.d, chip.d->last_master_time + 283);  // 10,000 cycles in all
        dsp1_write(chip.d, 0, static_cast<uint8_t>(rng()));
        dsp1_read(chip.d, 0);
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
