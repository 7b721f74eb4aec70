// S-DD1: bank mapping and the LoROM window, the registers and the two
// transfer paths, the decompressor against hand streams and a test-side
// compressor, and the save block.
#include "hw/coproc/sdd1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "hw/coproc/sdd1_encoder.h"
#include "hw/dma.h"
#include "util/state_stream.h"
#include "hw/save_block.h"

namespace {

// Owns a ROM image and the device built over it. The device reads this vector in place, so bytes
// stored after construction are visible to it, and the vector must not be resized while s is in
// use. The destructor body runs before members are destroyed, so the device goes first and the ROM
// after it. Don't copy a Chip: both copies would destroy the same s.
struct Chip {
  explicit Chip(uint32_t rom_size = 1 << 20) : rom(rom_size) { s = sdd1_create(rom.data(), rom_size, nullptr, 0); }
  ~Chip() { sdd1_destroy(s); }
  // The offset is linear in the ROM, not a bus address, and the caller must keep offset plus size
  // within it. With the power-on bank registers, linear 0x10000 is bus address $C10000.
  void place(uint32_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); i++) rom[offset + i] = bytes[i];
  }
  // Channel registers as the S-CPU writes them, then $4800/$4801.
  void arm_watch(int ch, uint32_t source, uint16_t count) {
    // Each channel has 16 registers, so channel 1 starts at $4310: its source goes to $4312-$4314
    // and its count to $4315-$4316, low byte first.
    uint16_t base = static_cast<uint16_t>(0x4300 + 16 * ch);
    sdd1_dma_channel_write(s, base + 2, source & 0xFF);
    sdd1_dma_channel_write(s, base + 3, (source >> 8) & 0xFF);
    sdd1_dma_channel_write(s, base + 4, (source >> 16) & 0xFF);
    sdd1_dma_channel_write(s, base + 5, count & 0xFF);
    sdd1_dma_channel_write(s, base + 6, count >> 8);
  }
  // Both masks carry one bit per channel, e.g. 0x04 for channel 2, and a channel is armed only
  // with its bit set in both registers.
  void enable(uint8_t en, uint8_t trig) {
    sdd1_write(s, 0x4800, en);
    sdd1_write(s, 0x4801, trig);
  }
  std::vector<uint8_t> rom;
  Sdd1* s;
};

std::vector<uint8_t> decompress(const std::vector<uint8_t>& stream, size_t n) {
  std::vector<uint8_t> out(n);
  std::vector<uint8_t> in = stream;
  // Zero padding lets the decoder look beyond the last codeword without leaving the buffer. With n
  // = 37 and a 64-byte stream the input grows to 64 + 74 + 16 = 154 bytes.
  in.resize(stream.size() + 2 * n + 16, 0);
  sdd1_decompress(out.data(), in.data(), static_cast<uint32_t>(n));
  return out;
}

// An entry is the index's bits below its leading 1, inverted and then reversed, which is what
// compress() undoes when it ends a run with an LPS. Index 9 is 1001: low bits 001, inverted 110,
// reversed 011, so 3. Index 240 has low bits 1110000, giving 1111000 = 120.
TEST(sdd1, run_count_table) {
  const uint8_t first16[16] = {0, 0, 1, 0, 3, 1, 2, 0, 7, 3, 5, 1, 6, 2, 4, 0};
  for (int i = 0; i < 16; i++) EXPECT_EQ(sdd1_run_count(i), first16[i]) << i;
  EXPECT_EQ(sdd1_run_count(240), 120);
  EXPECT_EQ(sdd1_run_count(255), 0);
  EXPECT_EQ(sdd1_run_count(128), 127);
}

TEST(sdd1, bank_mapping_and_lorom_window) {
  Chip chip(4 << 20);
  Sdd1* s = chip.s;
  // $4804 picks the 1 MiB bank shown at $C0-$CF: 2 << 20 plus the low 20 bits 0x12345 is 0x212345.
  sdd1_write(s, 0x4804, 2);
  EXPECT_EQ(sdd1_mmc_offset(s, 0xC12345), 0x212345);
  chip.rom[0x212345] = 0x77;
  EXPECT_EQ(sdd1_mmc_read(s, 0xC12345), 0x77);
  sdd1_write(s, 0x4807, 0xFF);  // kept as 0x8F
  EXPECT_EQ(sdd1_read(s, 0x4807), 0x8F);
  EXPECT_EQ(sdd1_mmc_offset(s, 0xF00000), -1) << "bank 0x0F is beyond a 4 MiB ROM";
  // $4805 hasn't been written yet, so its initial value 1 puts $D0-$DF at 0x100000.
  EXPECT_EQ(sdd1_mmc_offset(s, 0xD54321), 0x154321);

  // Banks $20-$3F and $A0-$BF fold onto $00-$1F / $80-$9F by $4805 / $4807 bit 7.
  sdd1_write(s, 0x4805, 0x01);
  sdd1_write(s, 0x4807, 0x03);
  // Each LoROM bank holds 32 KiB, so bank $20 starts at 0x20 * 0x8000 = 0x100000. With bit 7 set
  // the bank is folded to $00 and the offset becomes 0. The low bits of the register play no part
  // here.
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0x20, 0x8000), 0x100000);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0xA0, 0x8123), 0x100123);
  sdd1_write(s, 0x4805, 0x81);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0x20, 0x8000), 0x000000);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0xA0, 0x8123), 0x100123) << "$A0 follows $4807 only";
  sdd1_write(s, 0x4807, 0x80);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0xA0, 0x8123), 0x000123);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0x1F, 0xFFFF), 0x0FFFFF);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0x00, 0x7FFF), -1);
  EXPECT_EQ(sdd1_lorom_window_offset(s, 0x40, 0x8000), -1);
  // Registers: bit 3 of the address reads 0 and ignores writes.
  sdd1_write(s, 0x4808, 0x12);
  // If $4808 were a mirror of $4800, this would read 0x12. Likewise $480C would show the 2 that
  // $4804 still holds.
  EXPECT_EQ(sdd1_read(s, 0x4800), 0);
  EXPECT_EQ(sdd1_read(s, 0x480C), 0);
  sdd1_reset(s);
  // Reset restores the identity mapping, bank register i selecting megabyte i, which undoes the
  // values written above.
  for (int i = 0; i < 4; i++) EXPECT_EQ(sdd1_read(s, uint16_t(0x4804 + i)), i);
  EXPECT_EQ(sdd1_mmc_offset(nullptr, 0xC00000), -1);
  EXPECT_EQ(sdd1_read(nullptr, 0x4804), 0);
}

// A 0 codeword stands for a full MPS run and every MPS starts at 0, so zeros come out whatever the
// header selects. The odd length 37 also makes the bitplane types stop halfway through a byte
// pair.
TEST(sdd1, all_zero_streams_decode_to_zeros) {
  for (int type : {0x00, 0x40, 0x80, 0xC0})
    for (int code : {0x00, 0x10, 0x20, 0x30}) {
      std::vector<uint8_t> stream(64, 0);
      stream[0] = static_cast<uint8_t>(type | code);
      EXPECT_EQ(decompress(stream, 37), std::vector<uint8_t>(37, 0)) << type << " " << code;
    }
}

// One LPS as the very first codeword, then only MPS codewords: the first
// context's MPS flips to 1 and every other context keeps MPS 0, so each output
// bit is 1 exactly where the bit's context equals the first one. The bitplane
// order, the context formula and the bit placement all show in the pattern.
TEST(sdd1, hand_streams_for_each_bitplane_type_and_context_code) {
  for (int type : {0x00, 0x40, 0x80, 0xC0}) {
    for (int code : {0x00, 0x10, 0x20, 0x30}) {
      std::vector<uint8_t> stream(600, 0);
      // The header fills the top four bits, so 0x08 is the first codeword bit. State 0 uses code
      // 0, where a lone '1' is a complete codeword: an LPS after an empty run.
      stream[0] = static_cast<uint8_t>(type | code | 0x08);  // codeword '1' right after the header
      const size_t n = 48;
      std::vector<uint8_t> expect(n, 0);
      uint16_t prev[8] = {};
      int plane = sdd1_enc::first_plane(type), first_ctx = -1;
      std::vector<int> bits;
      for (int b = 0; b < int(n) * 8; b++) {
        plane = sdd1_enc::next_plane(type, plane, b);
        int ctx = sdd1_enc::context(code, plane, prev[plane]);
        if (first_ctx < 0) first_ctx = ctx;
        int bit = ctx == first_ctx;
        // The expected bit is fed back into the plane's history, so later contexts depend on
        // earlier output just as in the decoder.
        prev[plane] = static_cast<uint16_t>(prev[plane] << 1 | bit);
        bits.push_back(bit);
      }
      for (size_t i = 0; i < n; i++) {
        for (int j = 0; j < 8; j++) {
          if (type == 0xC0) {
            // This type fills one byte after another, lowest bit first.
            expect[i] |= bits[8 * i + j] << j;
          } else {
            // The other types fill two bytes at once, alternating between them from the top bit
            // down. Generated bit 18 is pair 1, j = 1, second = 0, so it lands in byte 2, bit 6.
            size_t pair = i / 2, second = i % 2;
            expect[i] |= bits[16 * pair + 2 * j + second] << (7 - j);
          }
        }
      }
      std::vector<uint8_t> got = decompress(stream, n);
      EXPECT_EQ(got, expect) << "type " << type << " code " << code;
      EXPECT_EQ(got[0] & (type == 0xC0 ? 0x01 : 0x80), type == 0xC0 ? 0x01 : 0x80) << "first decoded bit";
    }
  }
}

TEST(sdd1, random_bitplane_data_round_trips_through_the_compressor) {
  std::mt19937 rng(99);
  for (int type : {0x00, 0x40, 0x80, 0xC0}) {
    for (int code : {0x00, 0x10, 0x20, 0x30}) {
      for (int trial = 0; trial < 3; trial++) {
        // Lengths run from 1 to 900, so odd ones occur too; for those the compressor feeds a 0 for
        // the absent partner byte.
        size_t n = 1 + rng() % 900;
        std::vector<uint8_t> data(n);
        // Tile-like data: long runs of zeros and ones with some noise, and
        // plain noise in the last trial.
        for (size_t i = 0; i < n; i++) {
          uint32_t r = rng();
          // The first two trials alternate 32-byte bands of 0x00 and 0xFF with about one byte in
          // seven replaced by noise. That gives long runs as well as LPS codewords that cut them
          // short.
          data[i] = trial == 2 ? uint8_t(r) : (r % 7 == 0 ? uint8_t(r >> 8) : (i / 32 % 2 ? 0xFF : 0x00));
        }
        std::vector<uint8_t> stream = sdd1_enc::compress(type, code, data);
        ASSERT_EQ(decompress(stream, n), data) << "type " << type << " code " << code << " n " << n;
      }
    }
  }
}

TEST(sdd1, dma_path_delivers_count_bytes_and_count_0_means_65536) {
  Chip chip;
  std::mt19937 rng(5);
  std::vector<uint8_t> data(65536);
  for (size_t i = 0; i < data.size(); i++) data[i] = (i / 64 % 3 == 0) ? uint8_t(rng()) : 0;
  std::vector<uint8_t> stream = sdd1_enc::compress(0x00, 0x10, data);
  chip.place(0x10000, stream);
  Sdd1* s = chip.s;
  // The return value is the transfer length, so 0 here says that the channel was not taken over.
  EXPECT_EQ(sdd1_dma_init(s, 2, 0xC10000, 0), 0u) << "not armed";
  EXPECT_FALSE(sdd1_dma_active(s, 2));
  chip.enable(0x04, 0x04);
  EXPECT_EQ(sdd1_dma_init(s, 2, 0xC10000, 0), 65536u);
  EXPECT_EQ(sdd1_dma_src_addr(s, 2), 0xC10000u);
  std::vector<uint8_t> got;
  while (sdd1_dma_active(s, 2) && got.size() < 70000) got.push_back(sdd1_dma_get_byte(s, 2));
  EXPECT_EQ(got, data);
  EXPECT_EQ(sdd1_read(s, 0x4801), 0) << "the channel's trigger bit is cleared at the end";
  // Reading beyond the end yields 0 and must not restart the transfer.
  EXPECT_EQ(sdd1_dma_get_byte(s, 2), 0);
  EXPECT_GT(s->dma[2].current, 0xC10000u);
}

TEST(sdd1, cpu_read_path_arming_and_disarming) {
  Chip chip;
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  chip.place(0x2000, sdd1_enc::compress(0xC0, 0x00, data));
  Sdd1* s = chip.s;
  // Writing the channel registers alone arms nothing; the read below is still declined until $4800
  // and $4801 are set.
  chip.arm_watch(1, 0xC02000, 10);
  uint8_t v = 0xEE;
  EXPECT_FALSE(sdd1_cpu_read(s, 0xC02000, &v)) << "not enabled";
  chip.enable(0x02, 0x02);
  EXPECT_TRUE(s->watch[1].armed);
  EXPECT_FALSE(sdd1_cpu_read(s, 0xC02001, &v)) << "no channel has this source";
  // A declined read must not start decompression, so there is no buffer yet.
  EXPECT_EQ(s->watch[1].buffer, nullptr);
  for (int i = 0; i < 4; i++) {
    // The address stays the same on every read: each hit on the source address hands out the next
    // decompressed byte.
    ASSERT_TRUE(sdd1_cpu_read(s, 0xC02000, &v));
    EXPECT_EQ(v, data[i]);
  }
  sdd1_write(s, 0x4801, 0x00);  // disarm: the buffer goes
  EXPECT_FALSE(s->watch[1].armed);
  EXPECT_EQ(s->watch[1].buffer, nullptr);
  EXPECT_FALSE(sdd1_cpu_read(s, 0xC02000, &v));
  // The channel registers are not written again, so source and count must survive the disarm.
  // Output starts over at data[0], not at the fifth byte where the first pass stopped.
  sdd1_write(s, 0x4801, 0x02);  // re-armed: decompresses afresh
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(sdd1_cpu_read(s, 0xC02000, &v));
    EXPECT_EQ(v, data[i]);
  }
  EXPECT_EQ(sdd1_read(s, 0x4801), 0) << "read to the end: trigger bit and armed flag cleared";
  EXPECT_FALSE(s->watch[1].armed);
  EXPECT_FALSE(sdd1_cpu_read(s, 0xC02000, &v));
}

TEST(sdd1, debugging_switches) {
  // Both switches are read once per process: look at them in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern fixes the order of the log lines as well as their text. $C20123 goes through $4804
  // = 0 to linear 0x20123, where the 0xC0 was placed.
  EXPECT_EXIT(
      {
        setenv("TESSERA_SDD1_DEBUG", "", 1);
        setenv("TESSERA_MMC_MAP", "1", 1);
        Chip chip;
        chip.place(0x20123, {0xC0});
        sdd1_write(chip.s, 0x4800, 0x01);
        sdd1_dma_channel_write(chip.s, 0x4312, 0x34);
        sdd1_mmc_read(chip.s, 0xC20123);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[SDD1_WRITE\\] \\$4800=\\$01 \\(raw=\\$4800\\)\n"
      "\\[SDD1_CH_WRITE\\] ch1 \\$4312=\\$34\n"
      "\\[MMC_MAP\\] addr24=C20123 off=020123 p4=00 p5=01 p6=02 p7=03\n"
      "\\[SDD1_MMC_READ\\] addr24=C20123 -> linear_off=020123 rom_size=1048576 byte=C0 \\(r4804=00 r4805=01 "
      "r4806=02 r4807=03\\)\n");
  // The value "0" must turn the map log off. The anchors require "end" to be the only thing on
  // stderr, so a stray log line fails the test.
  EXPECT_EXIT(
      {
        setenv("TESSERA_MMC_MAP", "0", 1);
        Chip chip;
        sdd1_mmc_offset(chip.s, 0xC20123);
        std::fprintf(stderr, "end\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^end\n$");
}

std::vector<uint8_t> save_block(Sdd1* s) { return save_block_of(s, sdd1_saveload); }

void load_block(Sdd1* s, const std::vector<uint8_t>& b) {
  SaveLoadHandler h = state_stream_memory_load(b.data(), b.size());
  sdd1_saveload(s, &h);
}

TEST(sdd1, restored_mid_transfer_resumes_at_its_next_byte) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(3000);
  for (uint8_t& x : data) x = uint8_t(rng() % 4 == 0 ? rng() : 0x55);
  // The save block doesn't carry the ROM, so both chips need the same stream at the same place.
  Chip a, b;
  std::vector<uint8_t> stream = sdd1_enc::compress(0x80, 0x30, data);
  a.place(0x4000, stream);
  b.place(0x4000, stream);
  // A DMA unit whose channel 3 has walked the A bus as the transfer went.
  Dma dma_a{}, dma_b{};
  sdd1_bind_dma(a.s, &dma_a);
  sdd1_bind_dma(b.s, &dma_b);
  a.enable(0x08, 0x08);
  sdd1_dma_init(a.s, 3, 0xC04000, 3000);
  std::vector<uint8_t> got;
  for (int i = 0; i < 1234; i++) got.push_back(sdd1_dma_get_byte(a.s, 3));
  // The A-bus address stands 1234 bytes past the source's low word, 0x4000, matching the number of
  // bytes already delivered. Keep it in step with the loop above.
  dma_a.channel[3].a_addr = static_cast<uint16_t>(0x4000 + 1234);
  std::vector<uint8_t> block = save_block(a.s);
  // The 118 bytes cannot hold the 1766 output bytes still due, so a restored chip has to get them
  // from the ROM stream again.
  ASSERT_EQ(block.size(), 118u);
  load_block(b.s, block);
  EXPECT_EQ(save_block(b.s), block);
  // The DMA unit's registers are not in the chip's block, so they are carried over separately,
  // before the first byte is fetched from b.
  dma_b.channel[3] = dma_a.channel[3];
  // The source machine goes on too, after loading its own state (buffers dropped).
  load_block(a.s, block);
  EXPECT_EQ(a.s->dma[3].buffer, nullptr);
  std::vector<uint8_t> rest_a, rest_b;
  while (sdd1_dma_active(b.s, 3)) rest_b.push_back(sdd1_dma_get_byte(b.s, 3));
  while (sdd1_dma_active(a.s, 3)) rest_a.push_back(sdd1_dma_get_byte(a.s, 3));
  got.insert(got.end(), rest_b.begin(), rest_b.end());
  EXPECT_EQ(got, data);
  // Loading into the running chip and into a fresh one must lead to the same remaining bytes.
  EXPECT_EQ(rest_a, rest_b);
}

TEST(sdd1, damaged_save_blocks_stay_in_range) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 8; trial++) {
    // A 64 KiB ROM is far smaller than the 16 MiB that the bank registers can select, so random
    // banks and sources often point beyond its end.
    Chip chip(1 << 16);
    for (uint8_t& x : chip.rom) x = uint8_t(rng());
    Dma dma{};
    for (DmaChannel& c : dma.channel) c.a_addr = uint16_t(rng());
    sdd1_bind_dma(chip.s, &dma);
    // As long as a real block, so every field gets loaded with random bits.
    std::vector<uint8_t> junk(118);
    for (uint8_t& x : junk) x = uint8_t(rng());
    load_block(chip.s, junk);
    for (int ch = 0; ch < 8; ch++) {
      const Sdd1DmaChannel& c = chip.s->dma[ch];
      ASSERT_LE(c.active, 1u);
      ASSERT_LE(c.decompressed, 1u);
      ASSERT_LE(c.source, 0xFFFFFFu);
      // 65536 is itself legal, being what a count of 0 means.
      ASSERT_LE(c.remaining, 65536u);
    }
    // The bytes returned don't matter; what counts is that all eight channels can be drained from
    // such a state without leaving the ROM or their buffers.
    for (int i = 0; i < 10000; i++) sdd1_dma_get_byte(chip.s, i & 7);
    uint8_t v;
    for (int i = 0; i < 100; i++) sdd1_cpu_read(chip.s, 0xC00000 | (rng() & 0xFFFF), &v);
  }
}

}  // namespace
