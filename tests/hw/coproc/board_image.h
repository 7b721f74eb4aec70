#pragma once
// Cartridge images of the coprocessor boards for tests: the assembled ca65
// program with the board's internal header, and the chip data the board
// tests put beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hw/coproc/cx4_asm.h"
#include "hw/coproc/sdd1_encoder.h"
#include "support/test_support.h"

namespace coproc_board {

enum Board { kDsp1Board, kSdd1Board, kCx4Board };

// The assembled program in the first 32 KiB, padded to `size`, with the
// internal header of the board.
inline std::vector<uint8_t> board_image(const std::string& fixture, Board board, size_t size = 0x8000) {
  bool ok = false;
  std::vector<uint8_t> img = tessera_test::read_file(tessera_test::fixture_dir() + "/" + fixture + ".bin", &ok);
  EXPECT_TRUE(ok) << fixture;
  img.resize(size, 0);
  uint8_t* h = &img[0x7FC0];
  const char name[] = "TESSERA COPROC TEST  ";
  for (int i = 0; i < 21; i++) h[i] = static_cast<uint8_t>(name[i]);
  h[0x15] = 0x20;  // LoROM, slow
  h[0x17] = 0x0A;
  h[0x18] = 0x00;  // no battery RAM
  h[0x19] = 0x01;
  h[0x1A] = 0x33;  // extended header
  switch (board) {
    case kDsp1Board: h[0x16] = 0x03; h[0x1A] = 0x01; break;
    case kSdd1Board: h[0x16] = 0x43; break;
    case kCx4Board: h[0x16] = 0xF3; h[-1] = 0x10; break;
  }
  h[0x1C] = 0xFF, h[0x1D] = 0xFF, h[0x1E] = 0x00, h[0x1F] = 0x00;
  return img;
}

// The 2 KiB the S-DD1 program decompresses into VRAM, and its image with the
// compressed stream at $C1:8000 (through bank register 0).
inline std::vector<uint8_t> sdd1_plain_data() {
  std::mt19937 rng(2024);
  std::vector<uint8_t> data(2048);
  for (size_t i = 0; i < data.size(); i++) data[i] = (i / 16) % 4 == 0 ? uint8_t(rng()) : uint8_t(i & 0x0F);
  return data;
}

inline std::vector<uint8_t> sdd1_image() {
  std::vector<uint8_t> stream = sdd1_enc::compress(0x00, 0x20, sdd1_plain_data());
  std::vector<uint8_t> img = board_image("coproc_sdd1", kSdd1Board, 0x20000);
  std::copy(stream.begin(), stream.end(), img.begin() + 0x18000);
  return img;
}

// The CX4 program image: the chip counts R0 up to R1 = 0x40000 (a few frames
// of work), then writes 0x5A to RAM byte 0 and halts, which raises its IRQ.
inline std::vector<uint8_t> cx4_counting_image(const std::string& fixture = "coproc_cx4") {
  using namespace cx4_asm;
  std::vector<uint16_t> prog = {ld_a(0x04), alu_imm(0xD8, 16), st_a(r(1)), ld_a(0), st_a(r(0)),
                                ld_a_reg(r(0)), alu_imm(0x80, 1), st_a(r(0)), alu_reg(0x50, r(1)), jz(11),
                                jmp(5), ld_a(0x5A), st_a(kRamData), ld_a(0), wrram_a(0), halt()};
  std::vector<uint8_t> img = board_image(fixture, kCx4Board);
  for (size_t i = 0; i < prog.size(); i++) {
    img[0x4000 + 2 * i] = prog[i] & 0xFF;
    img[0x4000 + 2 * i + 1] = prog[i] >> 8;
  }
  return img;
}

}  // namespace coproc_board
