// The SA-1 on its own: both CPUs' memory maps, protection, bitmap views, the
// arithmetic unit, the bit reader, timers, interrupts, DMA and character
// conversion (against an independent Python model), clocking and the save
// block. Small SA-1 programs are hand-assembled 65816 bytes run on the real
// interpreter core.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/sa1.h"
#include "hw/interp816.h"
#include "util/state_stream.h"
#include "hw/coproc/python_model.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t rom_pattern(uint32_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }
uint8_t bw_pattern(uint32_t i) { return static_cast<uint8_t>(i * 29 + 7); }

// An SA-1 over a synthetic ROM (1 MiB unless asked; each byte a hash of its
// offset) and 256 KiB of BW-RAM.
struct Sa1Rig {
  Bytes rom, bw;
  Sa1* sa1;
  explicit Sa1Rig(uint32_t rom_size = 0x100000, uint32_t bw_size = 0x40000) : rom(rom_size), bw(bw_size) {
    for (uint32_t i = 0; i < rom_size; i++) rom[i] = rom_pattern(i);
    sa1 = sa1_create(rom.data(), rom_size, bw_size ? bw.data() : nullptr, bw_size);
  }
  ~Sa1Rig() { sa1_destroy(sa1); }
  void cw(uint8_t bank, uint16_t off, uint8_t v) { sa1_cpu_write(sa1, bank, off, v); }
  uint8_t cr(uint8_t bank, uint16_t off) { return sa1_cpu_read(sa1, bank, off, 0x5C); }
  void sw(uint32_t addr, uint8_t v) { sa1_bus_write(sa1, addr, v); }
  uint8_t sr(uint32_t addr) { return sa1_bus_read(sa1, addr); }
  // Places SA-1 code at a LoROM address of bank 0 ($8000-$FFFF).
  void code(uint16_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), rom.begin() + (at & 0x7FFF)); }
  // Starts the SA-1 at `crv` with the given NMI and IRQ vectors.
  void release(uint16_t crv, uint16_t cnv = 0, uint16_t civ = 0, uint8_t ccnt = 0x00) {
    cw(0, 0x2203, static_cast<uint8_t>(crv));
    cw(0, 0x2204, static_cast<uint8_t>(crv >> 8));
    cw(0, 0x2205, static_cast<uint8_t>(cnv));
    cw(0, 0x2206, static_cast<uint8_t>(cnv >> 8));
    cw(0, 0x2207, static_cast<uint8_t>(civ));
    cw(0, 0x2208, static_cast<uint8_t>(civ >> 8));
    cw(0, 0x2200, ccnt);
  }
  void run_for(uint64_t clocks) { sa1_sync(sa1, sa1->master_clock + clocks); }
};

// ------------------------------------------------------------ maps

struct MapCase {
  const char* name;
  uint8_t cxb, dxb, exb, fxb;  // $2220-$2223 as written
  uint8_t bank;
  uint16_t off;
  uint32_t rom_offset;  // expected, before the ROM-size wrap
};

TEST(sa1_maps, rom_blocks_with_and_without_the_mapping_flag_on_both_cpus) {
  const MapCase cases[] = {
      {"00_default", 0x00, 0x01, 0x02, 0x03, 0x00, 0x8000, 0x000000},
      {"20_block1", 0x00, 0x01, 0x02, 0x03, 0x20, 0x8123, 0x100123},
      {"3f_top", 0x00, 0x01, 0x02, 0x03, 0x3F, 0xFFFF, 0x1FFFFF},
      {"80_block2", 0x00, 0x01, 0x02, 0x03, 0x80, 0x8000, 0x200000},
      {"a0_block3", 0x00, 0x01, 0x02, 0x03, 0xA0, 0x9000, 0x301000},
      {"cxb_flag_maps_block0", 0x83, 0x01, 0x02, 0x03, 0x00, 0x8000, 0x300000},
      {"cxb_value_without_flag", 0x03, 0x01, 0x02, 0x03, 0x00, 0x8000, 0x000000},
      {"dxb_flag", 0x00, 0x80, 0x02, 0x03, 0x20, 0x8123, 0x000123},
      {"exb_flag", 0x00, 0x01, 0x81, 0x03, 0x80, 0x8001, 0x100001},
      {"fxb_flag_wraps_rom", 0x00, 0x01, 0x02, 0x86, 0xA0, 0x8000, 0x600000},
      {"c0_cxb", 0x02, 0x01, 0x02, 0x03, 0xC0, 0x0000, 0x200000},
      {"d0_dxb", 0x00, 0x01, 0x02, 0x03, 0xD3, 0x1234, 0x131234},
      {"f5_fxb", 0x00, 0x01, 0x02, 0x03, 0xF5, 0x4321, 0x354321},
      {"e0_exb_flag_irrelevant", 0x00, 0x01, 0x80, 0x03, 0xEF, 0xFFFF, 0x0FFFFF},
  };
  for (const MapCase& c : cases) {
    Sa1Rig rig(0x400000);
    rig.cw(0, 0x2220, c.cxb);
    rig.cw(0, 0x2221, c.dxb);
    rig.cw(0, 0x2222, c.exb);
    rig.cw(0, 0x2223, c.fxb);
    const uint32_t at = c.rom_offset % 0x400000;
    EXPECT_EQ(rig.cr(c.bank, c.off), rom_pattern(at)) << c.name << " S-CPU";
    EXPECT_EQ(rig.sr(static_cast<uint32_t>(c.bank) << 16 | c.off), rom_pattern(at)) << c.name << " SA-1";
    uint8_t* p = sa1_cpu_memory_ptr(rig.sa1, c.bank, c.off);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(p - rig.rom.data()), at) << c.name;
  }
}

TEST(sa1_maps, vector_overrides_for_the_s_cpu_and_sa1_fetching_its_own) {
  Sa1Rig rig;
  rig.sw(0x220C, 0x34);  // SNV
  rig.sw(0x220D, 0x12);
  rig.sw(0x220E, 0x78);  // SIV
  rig.sw(0x220F, 0x56);
  EXPECT_EQ(rig.cr(0x00, 0xFFEA), rom_pattern(0x7FEA));  // switches off
  rig.sw(0x2209, 0x50);                                  // NMI and IRQ vector switches
  EXPECT_EQ(rig.cr(0x00, 0xFFEA), 0x34);
  EXPECT_EQ(rig.cr(0x80, 0xFFEB), 0x12);
  EXPECT_EQ(rig.cr(0x00, 0xFFEE), 0x78);
  EXPECT_EQ(rig.cr(0x80, 0xFFEF), 0x56);
  EXPECT_EQ(rig.cr(0x00, 0xFFEC), rom_pattern(0x7FEC));
  EXPECT_EQ(rig.cr(0x01, 0xFFEA), rom_pattern(0xFFEA));  // only banks $00 and $80
  EXPECT_EQ(rig.sr(0x00FFEA), 0x34);                     // the SA-1 sees it too
  EXPECT_EQ(sa1_cpu_memory_ptr(rig.sa1, 0x00, 0xFFEA), nullptr);
  EXPECT_NE(sa1_cpu_memory_ptr(rig.sa1, 0x00, 0xFFEC), nullptr);
  // While the SA-1 fetches its own vectors, bank 0 shows CNV / CIV.
  rig.cw(0, 0x2205, 0xCD);
  rig.cw(0, 0x2206, 0xAB);
  rig.sa1->vector_select = 1;
  EXPECT_EQ(rig.sr(0x00FFEA), 0xCD);
  EXPECT_EQ(rig.sr(0x00FFFB), 0xAB);
  rig.sa1->vector_select = 0;
}

TEST(sa1_maps, iram_bwram_windows_and_linear_banks) {
  Sa1Rig rig;
  rig.sw(0x222A, 0xFF);  // CIWP
  rig.cw(0, 0x2229, 0xFF);  // SIWP
  rig.cw(0, 0x2226, 0x80);  // SBWE
  // I-RAM: $0000 and $3000 on the SA-1, $3000 on the S-CPU (either bank half).
  rig.sw(0x000123, 0x11);
  EXPECT_EQ(rig.cr(0x80, 0x3123), 0x11);
  rig.cw(0x00, 0x37FF, 0x22);
  EXPECT_EQ(rig.sr(0x0007FF), 0x22);
  EXPECT_EQ(rig.sr(0xBF37FF), 0x22);
  EXPECT_EQ(sa1_cpu_memory_ptr(rig.sa1, 0x00, 0x3001), &rig.sa1->iram[1]);
  // S-CPU window through BMAPS; SA-1 window through BMAP.
  rig.cw(0, 0x2224, 0x02);
  rig.cw(0x00, 0x6005, 0x33);
  EXPECT_EQ(rig.bw[0x4005], 0x33);
  EXPECT_EQ(sa1_cpu_memory_ptr(rig.sa1, 0x3F, 0x6005), &rig.bw[0x4005]);
  rig.sw(0x2225, 0x03);
  rig.sw(0x007FFF, 0x44);
  EXPECT_EQ(rig.bw[0x7FFF], 0x44);
  // Banks $40-$4F (both sides) and $40-$5F on the SA-1 are linear.
  rig.cw(0x43, 0x2222, 0x55);
  EXPECT_EQ(rig.bw[0x32222 % 0x40000], 0x55);
  EXPECT_EQ(rig.sr(0x432222), 0x55);
  rig.sw(0x5F0001, 0x66);  // wraps at the BW-RAM size
  EXPECT_EQ(rig.bw[0x1F0001 % 0x40000], 0x66);
  // The S-CPU does not see the SA-1's $0000 I-RAM nor banks $60-$6F as RAM.
  EXPECT_EQ(rig.cr(0x60, 0x0000), 0x5C);
  // Registers: only $2300 reads back on the S-CPU side.
  rig.sw(0x2209, 0x85);
  EXPECT_EQ(rig.cr(0x00, 0x2300), 0x85);
  EXPECT_EQ(rig.cr(0x00, 0x2301), 0x5C);
  EXPECT_EQ(rig.cr(0x00, 0x23FF), 0x5C);
  EXPECT_EQ(rig.sr(0x002300), 0xFF);  // not an SA-1 read register
}

// ------------------------------------------------------------ protection

TEST(sa1_protection, iram_pages_follow_siwp_and_ciwp) {
  Sa1Rig rig;
  rig.cw(0, 0x2229, 0x04);  // S-CPU may write page 2 only
  rig.sw(0x222A, 0x10);     // SA-1 may write page 4 only
  for (int page = 0; page < 8; page++) {
    const uint16_t at = static_cast<uint16_t>(page << 8 | 0x10);
    rig.cw(0, static_cast<uint16_t>(0x3000 + at), 0xA0);
    rig.sw(at + 1, 0xB0);
    EXPECT_EQ(rig.sa1->iram[at], page == 2 ? 0xA0 : 0) << page;
    EXPECT_EQ(rig.sa1->iram[at + 1], page == 4 ? 0xB0 : 0) << page;
  }
}

TEST(sa1_protection, bwram_below_the_protected_size_needs_a_write_enable) {
  for (int bwpa = 0; bwpa < 16; bwpa++) {
    Sa1Rig rig;
    rig.cw(0, 0x2228, static_cast<uint8_t>(bwpa));
    const uint32_t limit = 256u << bwpa;
    for (uint32_t at : {0u, limit - 1, limit, 0x3FFFFu}) {
      if (at > 0x3FFFF) continue;
      rig.cw(static_cast<uint8_t>(0x40 | (at >> 16)), static_cast<uint16_t>(at), 0x77);
      rig.sw(0x400000 + at, 0x78);
      const bool open = at >= limit;
      EXPECT_EQ(rig.bw[at], open ? 0x78 : 0) << "BWPA " << bwpa << " at " << at;
    }
    if (bwpa == 15) {
      rig.cw(0, 0x2226, 0x80);  // SBWE opens everything
      rig.cw(0x40, 0x0000, 0x01);
      EXPECT_EQ(rig.bw[0], 0x01);
      rig.cw(0, 0x2226, 0x00);
      rig.sw(0x2227, 0x80);  // so does CBWE, for both sides
      rig.sw(0x400001, 0x02);
      rig.cw(0x40, 0x0002, 0x03);
      EXPECT_EQ(rig.bw[1], 0x02);
      EXPECT_EQ(rig.bw[2], 0x03);
    }
  }
}

// ------------------------------------------------------------ bitmap views

TEST(sa1_bitmap, pixel_reads_and_writes_touch_only_their_pixel) {
  Sa1Rig rig;
  rig.sw(0x2227, 0x80);
  std::fill(rig.bw.begin(), rig.bw.begin() + 16, 0xA5);
  // 4-bit pixels: byte = address >> 1, low nibble for even addresses.
  rig.sw(0x600003, 0x0C);
  EXPECT_EQ(rig.bw[1], 0xC5);
  rig.sw(0x600002, 0xF3);  // only the low 4 bits count
  EXPECT_EQ(rig.bw[1], 0xC3);
  EXPECT_EQ(rig.sr(0x600003), 0x0C);
  EXPECT_EQ(rig.sr(0x600004), 0x05);
  // 2-bit pixels: byte = address >> 2, bits (address AND 3) x 2.
  rig.sw(0x223F, 0x80);
  rig.sw(0x600006, 0x02);  // byte 1 bits 4-5
  EXPECT_EQ(rig.bw[1], 0xE3);
  EXPECT_EQ(rig.sr(0x600006), 0x02);
  EXPECT_EQ(rig.sr(0x600007), 0x03);
  EXPECT_EQ(rig.sr(0x600004), 0x03);
  // The $6000 window in bitmap mode, BMAP bank 1: pixel address
  // (1 << 13) | 1 is byte $0800, bits 2-3.
  rig.sw(0x2225, 0x81);
  rig.sw(0x006001, 0x01);
  EXPECT_EQ(rig.bw[0x800], 0x04);
  // Protection is tested on the byte address after the shift.
  rig.sw(0x2227, 0x00);
  rig.cw(0, 0x2228, 0x01);  // bytes below 512 protected
  rig.bw[511] = rig.bw[512] = 0xFF;
  rig.sw(0x600000 + 4 * 511, 0x00);
  rig.sw(0x600000 + 4 * 512, 0x00);
  EXPECT_EQ(rig.bw[511], 0xFF);
  EXPECT_EQ(rig.bw[512], 0xFC);
}

// ------------------------------------------------------------ arithmetic

struct ArithCase {
  const char* name;
  uint8_t mcnt;
  int16_t ma;
  uint16_t mb;
  uint64_t mr;
};

TEST(sa1_arith, multiply_divide_table) {
  const ArithCase cases[] = {
      {"divide_minus7_by_2", 0x01, -7, 2, 0x0001FFFC},
      {"divide_7_by_2", 0x01, 7, 2, 0x00010003},
      {"divide_minus1_by_65535", 0x01, -1, 0xFFFF, 0xFFFEFFFF},
      {"divide_by_zero", 0x01, 1234, 0, 0},
      {"multiply_signed", 0x00, -3, 5, 0xFFFFFFF1},
      {"multiply_both_negative", 0x00, -3, 0xFFFB, 15},
      {"multiply_extremes", 0x00, -32768, 0x8000, 0x40000000},
  };
  for (const ArithCase& c : cases) {
    Sa1Rig rig;
    rig.sw(0x2250, c.mcnt);
    rig.sw(0x2251, static_cast<uint8_t>(c.ma));
    rig.sw(0x2252, static_cast<uint8_t>(static_cast<uint16_t>(c.ma) >> 8));
    rig.sw(0x2253, static_cast<uint8_t>(c.mb));
    rig.sw(0x2254, static_cast<uint8_t>(c.mb >> 8));
    uint64_t mr = 0;
    for (int i = 0; i < 5; i++) mr |= static_cast<uint64_t>(rig.sr(0x2306 + i)) << (8 * i);
    EXPECT_EQ(mr, c.mr) << c.name;
    EXPECT_EQ(rig.sa1->r.mb, 0) << c.name;
  }
}

TEST(sa1_arith, accumulate_overflow_and_negative_totals_set_of) {
  Sa1Rig rig;
  auto mac = [&](int16_t a, int16_t b) {
    rig.sw(0x2251, static_cast<uint8_t>(a));
    rig.sw(0x2252, static_cast<uint8_t>(static_cast<uint16_t>(a) >> 8));
    rig.sw(0x2253, static_cast<uint8_t>(b));
    rig.sw(0x2254, static_cast<uint8_t>(static_cast<uint16_t>(b) >> 8));
  };
  rig.sw(0x2250, 0x02);  // accumulate; clears MR
  mac(100, 3);
  mac(-50, 2);
  EXPECT_EQ(rig.sa1->r.mr, 200u);
  EXPECT_EQ(rig.sr(0x230B), 0x00);
  // 1024 x 0x3FFF0001 fits in 40 bits, the 1025th does not.
  rig.sw(0x2250, 0x02);
  for (int i = 0; i < 1024; i++) mac(0x7FFF, 0x7FFF);
  EXPECT_EQ(rig.sr(0x230B), 0x00);
  mac(0x7FFF, 0x7FFF);
  EXPECT_EQ(rig.sr(0x230B), 0x80);
  EXPECT_EQ(rig.sa1->r.mr, (1025ull * 0x3FFF0001ull) & 0xFFFFFFFFFFull);
  // A total below zero sets OF as well.
  Sa1Rig neg;
  neg.sw(0x2250, 0x02);
  neg.sw(0x2251, 0xFF);
  neg.sw(0x2252, 0xFF);
  neg.sw(0x2253, 0x01);
  neg.sw(0x2254, 0x00);
  EXPECT_EQ(neg.sr(0x230B), 0x80);
  EXPECT_EQ(neg.sa1->r.mr, 0xFFFFFFFFFFull);
}

// ------------------------------------------------------------ bit reader

TEST(sa1_bits, variable_length_reads) {
  Sa1Rig rig;
  rig.sw(0x222A, 0xFF);
  const uint8_t data[] = {0xB5, 0x3C, 0x96, 0x0F, 0xE1, 0x77};
  for (int i = 0; i < 6; i++) rig.sw(0x000100 + i, data[i]);
  auto set_vda = [&](uint32_t a) {
    rig.sw(0x2259, static_cast<uint8_t>(a));
    rig.sw(0x225A, static_cast<uint8_t>(a >> 8));
    rig.sw(0x225B, static_cast<uint8_t>(a >> 16));
  };
  auto stream = [&](int bit) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return static_cast<uint16_t>(v >> bit);
  };
  // Auto-increment by 5 bits per $230D read.
  set_vda(0x000100);
  rig.sw(0x2258, 0x85);
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(rig.sr(0x230C), static_cast<uint8_t>(stream(5 * k))) << k;
    EXPECT_EQ(rig.sr(0x230D), static_cast<uint8_t>(stream(5 * k) >> 8)) << k;
  }
  EXPECT_EQ(rig.sa1->r.vda, 0x000103u);
  EXPECT_EQ(rig.sa1->r.bitpos, 1);
  // Without auto-increment, $230C/D do not move; a VBD write with bit 7
  // clear advances at once, and length 0 means 16 (two bytes).
  set_vda(0x000100);
  EXPECT_EQ(rig.sa1->r.bitpos, 0);  // the high byte write clears it
  rig.sw(0x2258, 0x03);
  EXPECT_EQ(rig.sa1->r.bitpos, 3);
  rig.sr(0x230D);
  rig.sr(0x230D);
  EXPECT_EQ(rig.sa1->r.vda, 0x000100u);
  rig.sw(0x2258, 0x00);
  EXPECT_EQ(rig.sa1->r.vda, 0x000102u);
  EXPECT_EQ(rig.sa1->r.bitpos, 3);
  EXPECT_EQ(rig.sr(0x230C), static_cast<uint8_t>(stream(19)));
  // ROM, the BMAPS window and elsewhere.
  set_vda(0x008000);
  EXPECT_EQ(rig.sr(0x230C), rom_pattern(0));
  set_vda(0x700000);
  EXPECT_EQ(rig.sr(0x230D), 0xFF);
}

// ------------------------------------------------------------ timers

struct TimerCase {
  const char* name;
  uint8_t tmc;
  uint16_t hcnt, vcnt;
  std::vector<std::pair<uint64_t, bool>> checks;  // (master clocks since reset, flag set by then)
};

TEST(sa1_timers, hv_and_linear_matches_for_each_enable_combination) {
  const TimerCase cases[] = {
      {"h_only", 0x01, 100, 0, {{398, false}, {400, true}}},
      {"h_only_hcnt0_at_wrap", 0x01, 0, 0, {{1362, false}, {1364, true}}},
      {"h_and_v", 0x03, 100, 2, {{400, false}, {1364 + 400, false}, {2 * 1364 + 398, false}, {2 * 1364 + 400, true}}},
      {"v_only", 0x02, 50, 3, {{3 * 1364 - 2, false}, {3 * 1364, true}}},
      {"v_only_wraps_at_262", 0x02, 0, 0, {{261 * 1364, false}, {262 * 1364, true}}},
      {"neither", 0x00, 0, 0, {{300000, false}}},
      {"linear_h", 0x81, 300, 0, {{1198, false}, {1200, true}}},
      {"linear_h_beyond_the_line", 0x81, 600, 0, {{4 * 2048, false}}},
      {"linear_v", 0x82, 0, 2, {{2 * 2048 - 2, false}, {2 * 2048, true}}},
      {"linear_v_wraps_at_512", 0x82, 0, 0, {{511 * 2048, false}, {512 * 2048, true}}},
      {"linear_h_and_v", 0x83, 10, 300, {{299 * 2048 + 40, false}, {300 * 2048 + 38, false}, {300 * 2048 + 40, true}}},
  };
  for (const TimerCase& c : cases) {
    Sa1Rig rig;
    rig.sw(0x2212, static_cast<uint8_t>(c.hcnt));
    rig.sw(0x2213, static_cast<uint8_t>(c.hcnt >> 8));
    rig.sw(0x2214, static_cast<uint8_t>(c.vcnt));
    rig.sw(0x2215, static_cast<uint8_t>(c.vcnt >> 8));
    rig.sw(0x2210, c.tmc);
    for (auto [t, set] : c.checks) {
      sa1_sync(rig.sa1, t);  // held in reset: only the clock and the timers move
      EXPECT_EQ((rig.sr(0x2301) & 0x40) != 0, set) << c.name << " at " << t;
    }
  }
}

TEST(sa1_timers, counters_latch_and_reset) {
  Sa1Rig rig;
  sa1_sync(rig.sa1, 3 * 1364 + 400);
  EXPECT_EQ(rig.sr(0x2302), 100);  // HCR = H / 4, latched with VCR
  EXPECT_EQ(rig.sr(0x2303), 0);
  EXPECT_EQ(rig.sr(0x2304), 3);
  rig.sw(0x2211, 0);  // CTR
  EXPECT_EQ(rig.sa1->timer_h, 0u);
  EXPECT_EQ(rig.sa1->timer_v, 0);
  // The flag stays set until CIC clears it.
  rig.sw(0x2210, 0x01);
  sa1_sync(rig.sa1, rig.sa1->master_clock + 1364 * 3);
  EXPECT_EQ(rig.sr(0x2301) & 0x40, 0x40);
  rig.sw(0x220B, 0x40);
  EXPECT_EQ(rig.sr(0x2301) & 0x40, 0);
}

// ------------------------------------------------------------ clocking and interrupts

// 65816 bytes.
Bytes lda_imm(uint8_t v) { return {0xA9, v}; }
Bytes sta_abs(uint16_t a) { return {0x8D, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)}; }
Bytes lda_abs(uint16_t a) { return {0xAD, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kSpin = {0x80, 0xFE};  // BRA *

TEST(sa1_clock, nothing_runs_until_released_then_it_starts_at_crv) {
  Sa1Rig rig;
  rig.code(0x9000, cat({{0xEA, 0xEA}, kSpin}));  // NOP NOP, spin
  sa1_sync(rig.sa1, 1000000);
  EXPECT_EQ(sa1_instructions_executed(rig.sa1), 0u);
  EXPECT_EQ(sa1_master_clock(rig.sa1), 1000000u);
  uint32_t seen_pc = 0;
  const uint32_t watch[] = {0x009000};
  ASSERT_EQ(sa1_set_observer(
                rig.sa1, watch, 1,
                [](void* u, const Sa1ObserverRecord* r) {
                  *static_cast<uint32_t*>(u) = r->pc;
                  EXPECT_EQ(r->iram_size, 2048u);
                },
                &seen_pc),
            1);
  rig.release(0x9000, 0, 0, 0x20);  // bit 5 still set: stays held
  rig.run_for(1000);
  EXPECT_EQ(sa1_instructions_executed(rig.sa1), 0u);
  rig.cw(0, 0x2200, 0x00);
  // NOP is 2 cycles = 4 master clocks; the first instruction is at CRV.
  rig.run_for(4);
  EXPECT_EQ(seen_pc, 0x009000u);
  EXPECT_EQ(sa1_instructions_executed(rig.sa1), 1u);
  EXPECT_EQ(rig.sa1->core->pc, 0x9001);
  rig.run_for(4);
  EXPECT_EQ(rig.sa1->core->pc, 0x9002);
  // Held waiting again through CCNT bit 6.
  rig.cw(0, 0x2200, 0x40);
  const uint64_t n = sa1_instructions_executed(rig.sa1);
  rig.run_for(1000);
  EXPECT_EQ(sa1_instructions_executed(rig.sa1), n);
  // Observer refusals.
  const uint32_t bad[] = {0x1000000};
  EXPECT_EQ(sa1_set_observer(rig.sa1, bad, 1, [](void*, const Sa1ObserverRecord*) {}, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(rig.sa1, watch, 5, [](void*, const Sa1ObserverRecord*) {}, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(rig.sa1, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(sa1_set_observer(nullptr, watch, 1, nullptr, nullptr), 0);
}

TEST(sa1_irq, nmi_is_taken_before_irq_and_flags_stay_until_cic) {
  Sa1Rig rig;
  // Reset: open I-RAM, enable NMI and S-CPU IRQ, CLI, spin.
  rig.code(0x8000, cat({lda_imm(0xFF), sta_abs(0x222A), lda_imm(0x90), sta_abs(0x220A), {0x58}, kSpin}));
  // NMI: count, record order, clear the NMI flag, return.
  rig.code(0x8100, cat({{0xEE, 0x10, 0x00}, lda_imm(0x4E), sta_abs(0x0012), lda_imm(0x10), sta_abs(0x220B), {0x40}}));
  // IRQ: copy what the NMI left, count, clear the flag, return.
  rig.code(0x8200, cat({lda_abs(0x0012), sta_abs(0x0013), {0xEE, 0x11, 0x00}, lda_imm(0x80), sta_abs(0x220B), {0x40}}));
  rig.release(0x8000, 0x8100, 0x8200);
  rig.run_for(400);
  rig.cw(0, 0x2200, 0x90);  // IRQ and NMI to the SA-1 at once
  EXPECT_EQ(rig.sr(0x2301) & 0x90, 0x90);
  rig.run_for(2000);
  EXPECT_EQ(rig.sa1->iram[0x10], 1);     // one NMI
  EXPECT_EQ(rig.sa1->iram[0x11], 1);     // one IRQ
  EXPECT_EQ(rig.sa1->iram[0x13], 0x4E);  // ... after the NMI had run
  EXPECT_EQ(rig.sr(0x2301) & 0x90, 0);
  // A disabled source keeps its flag and interrupts nothing.
  rig.sw(0x220A, 0x00);
  rig.cw(0, 0x2200, 0x80);
  rig.run_for(2000);
  EXPECT_EQ(rig.sa1->iram[0x11], 1);
  EXPECT_EQ(rig.sr(0x2301) & 0x80, 0x80);
}

TEST(sa1_irq, sa1_to_s_cpu_irq_and_conversion_irq) {
  Sa1Rig rig;
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 0);
  rig.sw(0x2209, 0x83);  // IRQ to the S-CPU, message 3
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 0);  // SIE off
  rig.cw(0, 0x2201, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 1);
  EXPECT_EQ(rig.cr(0, 0x2300), 0x83);
  rig.cw(0, 0x2202, 0x80);  // SIC
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 0);
  // Character conversion type 1 starting raises the conversion flag.
  rig.cw(0, 0x2201, 0x20);
  rig.sw(0x2230, 0xB0);  // enable, conversion, type 1
  rig.cw(0, 0x2236, 0x00);
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 1);
  EXPECT_EQ(rig.cr(0, 0x2300) & 0x20, 0x20);
  rig.cw(0, 0x2202, 0x20);
  EXPECT_EQ(sa1_cpu_irq_pending(rig.sa1), 0);
  EXPECT_EQ(sa1_cpu_irq_pending(nullptr), 0);
}

TEST(sa1_irq, timer_and_dma_irqs_reach_the_core) {
  Sa1Rig rig;
  rig.code(0x8000, cat({lda_imm(0xFF), sta_abs(0x222A), lda_imm(0x60), sta_abs(0x220A), {0x58}, kSpin}));
  rig.code(0x8200, cat({{0xEE, 0x20, 0x00}, lda_imm(0x60), sta_abs(0x220B), {0x40}}));
  rig.release(0x8000, 0, 0x8200);
  rig.sw(0x2212, 50);
  rig.sw(0x2210, 0x01);  // H match at 200 clocks of every line
  rig.run_for(1364 * 5);
  EXPECT_GE(rig.sa1->iram[0x20], 4);
  EXPECT_LE(rig.sa1->iram[0x20], 6);
}

// ------------------------------------------------------------ DMA and conversion

TEST(sa1_dma, rom_to_iram_and_a_full_65536_byte_bwram_copy) {
  Sa1Rig rig;
  rig.sw(0x2230, 0x80);  // enable, ROM -> I-RAM
  rig.sw(0x2238, 0x10);
  rig.sw(0x2239, 0x00);
  rig.cw(0, 0x2232, 0x00);
  rig.cw(0, 0x2233, 0x90);
  rig.cw(0, 0x2234, 0x00);  // $00:9000 -> ROM $1000
  rig.cw(0, 0x2235, 0x40);
  rig.sa1->extra_cycles = 0;
  rig.cw(0, 0x2236, 0x00);  // starts it
  for (int i = 0; i < 16; i++) EXPECT_EQ(rig.sa1->iram[0x40 + i], rom_pattern(0x1000 + i)) << i;
  EXPECT_EQ(rig.sa1->extra_cycles, 16u);
  EXPECT_EQ(rig.sa1->r.dtc, 0);
  EXPECT_EQ(rig.sr(0x2301) & 0x20, 0x20);
  // BW-RAM -> BW-RAM with DTC 0: 65,536 bytes, 2 extra cycles each.
  for (uint32_t i = 0; i < 0x40000; i++) rig.bw[i] = bw_pattern(i);
  rig.sw(0x2227, 0x80);
  rig.sw(0x2230, 0x85);
  rig.cw(0, 0x2232, 0x00);
  rig.cw(0, 0x2233, 0x00);
  rig.cw(0, 0x2234, 0x00);
  rig.cw(0, 0x2235, 0x00);
  rig.cw(0, 0x2236, 0x00);  // not yet: BW-RAM destinations start on the high byte
  EXPECT_EQ(rig.bw[0x20000], bw_pattern(0x20000));
  rig.sa1->extra_cycles = 0;
  rig.cw(0, 0x2237, 0x02);
  EXPECT_EQ(rig.sa1->extra_cycles, 2u * 65536);
  for (uint32_t i : {0u, 1u, 0x7FFFu, 0xFFFFu}) EXPECT_EQ(rig.bw[0x20000 + i], bw_pattern(i)) << i;
  EXPECT_EQ(rig.bw[0x30000], bw_pattern(0x30000));
}

TEST(sa1_conversion, type1_and_type2_match_the_reference_model) {
  constexpr uint32_t kBw = 0x40000;
  struct T1 {
    int depth, width;
    uint32_t sda;
    std::vector<int> chars;
  };
  const std::vector<T1> t1 = {
      {0, 0, 0x00000, {0, 1, 2}},     {0, 3, 0x01000, {0, 7, 8, 17}}, {1, 0, 0x00200, {0, 1, 5}},
      {1, 2, 0x03F00, {0, 3, 4, 9}},  {1, 5, 0x10000, {0, 31, 32, 70}}, {2, 1, 0x00800, {0, 1, 2, 3}},
      {2, 4, 0x3FFC0, {0, 15, 16, 40}},
  };
  struct T2 {
    int depth;
    uint32_t dda;
    int rows;
  };
  const std::vector<T2> t2 = {{0, 0x000, 16}, {1, 0x180, 16}, {2, 0x6A0, 20}, {1, 0x7C0, 16}};
  std::mt19937 rng(7);
  nlohmann::json job;
  for (const T1& c : t1)
    job["type1"].push_back({{"depth", c.depth}, {"width", c.width}, {"sda", c.sda}, {"bwram_size", kBw}, {"chars", c.chars}});
  std::vector<std::vector<std::vector<int>>> rows(t2.size());
  for (size_t k = 0; k < t2.size(); k++) {
    for (int n = 0; n < t2[k].rows; n++) {
      std::vector<int> row(8);
      for (int& p : row) p = int(rng() & 0xFF);
      rows[k].push_back(row);
    }
    job["type2"].push_back({{"depth", t2[k].depth}, {"dda", t2[k].dda}, {"rows", rows[k]}});
  }
  nlohmann::json want = coproc_test::run_python_model("sa1_conv_model.py", job);

  for (size_t k = 0; k < t1.size(); k++) {
    const T1& c = t1[k];
    Sa1Rig rig;
    for (uint32_t i = 0; i < kBw; i++) rig.bw[i] = bw_pattern(i);
    rig.sw(0x2230, 0xB0);  // enable, character conversion, type 1
    rig.cw(0, 0x2231, static_cast<uint8_t>(c.width << 2 | c.depth));
    rig.cw(0, 0x2232, static_cast<uint8_t>(c.sda));
    rig.cw(0, 0x2233, static_cast<uint8_t>(c.sda >> 8));
    rig.cw(0, 0x2234, static_cast<uint8_t>(c.sda >> 16));
    rig.cw(0, 0x2235, 0x00);
    rig.cw(0, 0x2236, 0x03);  // DDA $0300: conversion 1 becomes active
    ASSERT_EQ(rig.sa1->conv1_active, 1);
    const uint32_t char_bytes = 64u >> c.depth;
    for (size_t j = 0; j < c.chars.size(); j++) {
      const uint32_t t = c.sda + static_cast<uint32_t>(c.chars[j]) * char_bytes;
      const auto& bytes = want["type1"][k][j];
      for (uint32_t b = 0; b < char_bytes; b++) {
        const uint32_t at = (t + b) % kBw;
        // Through the $40-$4F banks (the window would do as well).
        const uint8_t got = rig.cr(static_cast<uint8_t>(0x40 | (at >> 16)), static_cast<uint16_t>(at));
        ASSERT_EQ(got, bytes[b].get<int>()) << "type 1 case " << k << " char " << c.chars[j] << " byte " << b;
      }
    }
    // CDMA bit 7 ends it: plain BW-RAM again.
    rig.cw(0, 0x2231, 0x80);
    EXPECT_EQ(rig.cr(0x40, 0x0005), bw_pattern(5));
  }
  for (size_t k = 0; k < t2.size(); k++) {
    Sa1Rig rig;
    rig.sw(0x2230, 0xA0);  // enable, character conversion, type 2
    rig.cw(0, 0x2231, static_cast<uint8_t>(t2[k].depth));
    rig.cw(0, 0x2235, static_cast<uint8_t>(t2[k].dda));
    rig.cw(0, 0x2236, static_cast<uint8_t>(t2[k].dda >> 8));
    for (size_t n = 0; n < rows[k].size(); n++) {
      const uint16_t base = (n & 1) ? 0x2248 : 0x2240;
      for (int x = 0; x < 8; x++) rig.sw(base + x, static_cast<uint8_t>(rows[k][n][x]));
    }
    Bytes expected(2048, 0);
    for (auto& [at, v] : want["type2"][k].items()) expected[std::stoul(at)] = v.get<uint8_t>();
    for (int i = 0; i < 2048; i++) ASSERT_EQ(rig.sa1->iram[i], expected[i]) << "type 2 case " << k << " at " << i;
  }
}

// ------------------------------------------------------------ save block

Bytes save(Sa1* s) {
  SaveLoadHandler m = state_stream_measure();
  sa1_saveload(s, &m);
  EXPECT_EQ(m.position, 2238u);
  Bytes buf(m.position);
  SaveLoadHandler h = state_stream_memory_save(buf.data(), buf.size());
  sa1_saveload(s, &h);
  return buf;
}

// Reads of plain ROM and BW-RAM go through a page map; with the map emptied
// every read takes the full decode. Both must give the same byte and the same
// wait cycles, for odd and tiny memories, every bank setting written or
// loaded from a save block, and the S-CPU on or off the ROM.
TEST(sa1_maps, the_page_map_agrees_with_the_full_decode) {
  struct Sizes {
    uint32_t rom, bw;
  };
  const Sizes sizes[] = {{0x100000, 0x40000}, {0x0C0000, 0x3000}, {0x800, 0x800}, {0x200000, 0}};
  std::mt19937 rng(11);
  auto compare_all_pages = [&](Sa1Rig& rig, const char* what) {
    Sa1* s = rig.sa1;
    for (uint32_t page = 0; page < 4096; page++) {
      const uint32_t base = page << 12;
      const uint32_t middle = base | static_cast<uint32_t>(rng() & 0xFFF);
      for (uint32_t addr : {base, middle, base | 0xFEAu, base | 0xFEFu, base | 0xFFFu}) {
        for (uint32_t cpu_at : {0x7E0000u, 0x008000u}) {
          sa1_set_cpu_bus_address(s, cpu_at);
          s->extra_cycles = 0;
          const uint8_t mapped = rig.sr(addr);
          const uint32_t mapped_wait = s->extra_cycles;
          const uint8_t* saved = s->read_page[page];
          s->read_page[page] = nullptr;
          s->extra_cycles = 0;
          const uint8_t decoded = rig.sr(addr);
          s->read_page[page] = saved;
          ASSERT_EQ(mapped, decoded) << what << std::hex << " addr $" << addr;
          ASSERT_EQ(mapped_wait, s->extra_cycles) << what << std::hex << " addr $" << addr;
        }
      }
    }
  };
  for (const Sizes& z : sizes) {
    Sa1Rig rig(z.rom, z.bw);
    for (uint32_t i = 0; i < z.bw; i++) rig.bw[i] = bw_pattern(i);
    compare_all_pages(rig, "reset ");
    for (int round = 0; round < 3; round++) {
      for (uint16_t reg = 0x2220; reg <= 0x2223; reg++) rig.cw(0, reg, static_cast<uint8_t>(rng()));
      rig.sw(0x2225, static_cast<uint8_t>(rng() & (round == 2 ? 0xFF : 0x7F)));
      // The S-CPU's replaced vectors also show in the SA-1's view of $00/$80.
      rig.sw(0x2209, round == 1 ? 0x50 : 0x00);
      rig.sw(0x220C, 0x34);
      rig.sw(0x220E, 0x56);
      compare_all_pages(rig, "written ");
    }
    // A block saved under other bank settings brings its map along.
    Sa1Rig other(z.rom, z.bw);
    other.cw(0, 0x2220, 0x85);
    other.cw(0, 0x2223, 0x81);
    other.sw(0x2225, 0x03);
    const Bytes saved = save(other.sa1);
    SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
    sa1_saveload(rig.sa1, &h);
    compare_all_pages(rig, "loaded ");
    EXPECT_EQ(rig.sr(0x008000), rig.rom[0x500000 % z.rom]);
  }
}

TEST(sa1_save, mid_run_round_trip_continues_like_an_uninterrupted_run) {
  // A counting loop in I-RAM with the timer IRQ firing.
  auto program = [](Sa1Rig& rig) {
    rig.code(0x8000, cat({lda_imm(0xFF), sta_abs(0x222A), lda_imm(0x40), sta_abs(0x220A), {0x58},
                          {0xEE, 0x00, 0x01}, {0x80, 0xFB}}));
    rig.code(0x8200, cat({{0xEE, 0x02, 0x01}, lda_imm(0x40), sta_abs(0x220B), {0x40}}));
  };
  auto prepare = [&](Sa1Rig& rig) {
    program(rig);
    rig.sw(0x2212, 77);
    rig.sw(0x2210, 0x01);
    rig.release(0x8000, 0, 0x8200);
  };
  Sa1Rig a, b;
  prepare(a);
  prepare(b);
  a.run_for(50001);
  b.run_for(50001);
  Bytes saved = save(a.sa1);
  Sa1Rig c;
  program(c);
  SaveLoadHandler h = state_stream_memory_load(saved.data(), saved.size());
  sa1_saveload(c.sa1, &h);
  EXPECT_EQ(save(c.sa1), saved);
  for (int i = 0; i < 50; i++) {
    b.run_for(3333);
    sa1_sync(c.sa1, b.sa1->master_clock);
  }
  EXPECT_EQ(save(b.sa1), save(c.sa1));
  EXPECT_GT(b.sa1->iram[0x102], 10);
}

TEST(sa1_save, random_blocks_load_into_range_and_run_cleanly) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; round++) {
    Sa1Rig rig(0x100000, 0x2000);
    Bytes junk(2238);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    SaveLoadHandler h = state_stream_memory_load(junk.data(), junk.size());
    sa1_saveload(rig.sa1, &h);
    EXPECT_LT(rig.sa1->conv_row, 16);
    EXPECT_LE(rig.sa1->vector_select, 2);
    EXPECT_LT(rig.sa1->r.bitpos, 8);
    // Run it from its loaded registers (the clock is the test's); keep it
    // released so that well over 10,000 instructions execute.
    rig.sa1->master_clock = 0;
    const uint64_t start = sa1_instructions_executed(rig.sa1);
    for (int i = 0; i < 400 && sa1_instructions_executed(rig.sa1) - start < 12000; i++) {
      rig.sa1->r.ccnt_reset = rig.sa1->r.ccnt_wait = 0;
      rig.sa1->core->stopped = 0;
      rig.run_for(2000);
      // The S-CPU side over the loaded registers too.
      rig.cr(0x40, static_cast<uint16_t>(rng()));
      rig.cr(0x00, static_cast<uint16_t>(0x6000 + (rng() & 0x1FFF)));
    }
    EXPECT_GE(sa1_instructions_executed(rig.sa1) - start, 10000u);
  }
}

TEST(sa1_lifecycle, reset_values_and_null_instances) {
  Sa1Rig rig;
  rig.sw(0x2220, 0x85);
  rig.sa1->iram[5] = 9;
  sa1_reset(rig.sa1);
  EXPECT_EQ(rig.sa1->r.ccnt_reset, 1);
  EXPECT_EQ(rig.sa1->r.bank_value[0], 0);
  EXPECT_EQ(rig.sa1->r.bank_value[3], 3);
  EXPECT_EQ(rig.sa1->r.bwpa, 15);
  EXPECT_EQ(rig.sa1->r.vbd_len, 16);
  EXPECT_EQ(rig.sa1->open_bus, 0xFF);
  EXPECT_EQ(rig.sa1->iram[5], 0);
  EXPECT_EQ(rig.sa1->core->brk_report, 0);
  sa1_sync(nullptr, 5);
  sa1_reset(nullptr);
  sa1_destroy(nullptr);
  sa1_saveload(nullptr, nullptr);
  EXPECT_EQ(sa1_cpu_read(nullptr, 0, 0x2300, 0xFF), 0);
  EXPECT_EQ(sa1_cpu_memory_ptr(nullptr, 0, 0x3000), nullptr);
  EXPECT_EQ(sa1_instructions_executed(nullptr), 0u);
  EXPECT_EQ(sa1_master_clock(nullptr), 0u);
  // Without BW-RAM: reads give the open-bus byte, writes go nowhere.
  Sa1Rig none(0x100000, 0);
  none.cw(0, 0x2226, 0x80);
  none.cw(0x40, 0x10, 0x12);
  EXPECT_EQ(none.cr(0x40, 0x10), 0x5C);
  EXPECT_EQ(sa1_cpu_memory_ptr(none.sa1, 0x40, 0x10), nullptr);
}

// The S-CPU's reads of plain ROM, handed over without a sync
// (sa1_cpu_rom_read), against the reads through sa1_cpu_read with the chip
// brought up to each read's time first: the same chip at every sync after,
// running or held, whether a read's time lies ahead of the chip or behind it,
// with several reads at one time and more reads between two syncs than wait
// at once. The chip runs the pseudo-random ROM from several start points, so
// its instructions reach open bus (and fetch opcodes from it) now and then.
TEST(sa1_clock, s_cpu_rom_bytes_reach_the_open_bus_as_a_sync_at_each_read_would_leave_it) {
  for (uint16_t start : {0x8000, 0x9123, 0xA456, 0xC789, 0xEABC}) {
    Sa1Rig lazy, ref;
    for (Sa1Rig* rig : {&lazy, &ref}) rig->release(start);
    std::mt19937 rng(start);
    uint64_t t = 0;
    int compared = 0;
    for (int round = 0; round < 300; round++) {
      // 0-40 S-CPU reads, each at the start of an instruction 6-40 clocks on;
      // now and then two at one time.
      const int reads = static_cast<int>(rng() % 41);
      for (int i = 0; i < reads; i++) {
        if (rng() % 4) t += 6 + rng() % 35;
        const uint8_t bank = static_cast<uint8_t>(rng() % 2 ? 0xC0 + rng() % 16 : rng() % 0x40);
        const uint16_t off = static_cast<uint16_t>(0x8000 | rng());
        sa1_sync(ref.sa1, t);
        const uint8_t v = sa1_cpu_read(ref.sa1, bank, off, 0xFF);
        sa1_cpu_rom_read(lazy.sa1, t, v);
      }
      // Held for a while now and then (the S-CPU's write syncs both first).
      if (round % 37 == 5 || round % 37 == 9) {
        for (Sa1Rig* rig : {&lazy, &ref}) {
          sa1_sync(rig->sa1, t);
          rig->cw(0, 0x2200, round % 37 == 5 ? 0x40 : 0x00);
        }
      }
      t += rng() % 200;
      sa1_sync(lazy.sa1, t);
      sa1_sync(ref.sa1, t);
      ASSERT_EQ(save(lazy.sa1), save(ref.sa1)) << "start $" << std::hex << start << std::dec << " round " << round;
      ASSERT_EQ(lazy.bw, ref.bw) << "start $" << std::hex << start << std::dec << " round " << round;
      compared++;
    }
    EXPECT_EQ(compared, 300);
  }
}

// A read of plain ROM the bridge made without the cartridge, left pending
// in the cartridge for the rest of the instruction, reaches the chip's open
// bus before any later access of the same instruction through the cartridge
// (whose byte comes after it), and at the instruction's end otherwise.
TEST(sa1_clock, a_pending_s_cpu_rom_byte_reaches_the_chip_before_the_next_cartridge_access) {
  Bytes rom(0x8000);
  Cart* cart = cart_init(nullptr);
  ASSERT_NE(cart, nullptr);
  cart_load(cart, kCartSa1, rom.data(), static_cast<uint32_t>(rom.size()), 0x2000);
  ASSERT_NE(cart->sa1, nullptr);
  uint64_t clock = 1000;
  cart_set_master_clock_source(cart, &clock);
  auto rom_read = [&](uint8_t v) {
    cart->last_bus = 0x008123;
    cart->sa1_rom_read_byte = v;
    cart->sa1_rom_read_pending = 1;
  };
  // Then a store to I-RAM: its byte is the last on the bus.
  rom_read(0xAB);
  cart_write(cart, 0x00, 0x3000, 0x5C);
  cart_cpu_instruction_done(cart, clock);
  EXPECT_EQ(cart->sa1->open_bus, 0x5C);
  EXPECT_EQ(cart->sa1_rom_read_pending, 0);
  // Then a read of I-RAM.
  clock += 40;
  rom_read(0xCD);
  EXPECT_EQ(cart_read(cart, 0x00, 0x3000), 0x00);
  cart_cpu_instruction_done(cart, clock);
  EXPECT_EQ(cart->sa1->open_bus, 0x00);
  // Nothing after it: the ROM byte, once the chip is there.
  clock += 40;
  rom_read(0xEF);
  cart_cpu_instruction_done(cart, clock);
  cart_sync_coprocessors(cart, clock + 40);
  EXPECT_EQ(cart->sa1->open_bus, 0xEF);
  cart_free(cart);
}

}  // namespace
