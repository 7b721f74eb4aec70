// Coprocessor speed: one emulated second of each chip, brought along one
// scanline (1364 master clocks) at a time as the cartridge does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../tests/hw/coproc/cx4_asm.h"
#include "../tests/hw/coproc/dsp1_asm.h"
#include "hw/coproc/cx4.h"
#include "hw/coproc/dsp1.h"

namespace {

constexpr uint64_t kOneSecond = 21477272;
constexpr uint64_t kLine = 1364;

// DSP-1 firmware: a loop of multiply-accumulate work over data RAM with
// pointer updates, data-ROM reads and a conditional branch.
void BM_Dsp1FirmwareOneSecond(benchmark::State& state) {
  using namespace dsp1_asm;
  std::vector<uint32_t> p = {
      ld(0x1234, kDK),
      mov(kROM, kDL),                                // L = data ROM[RP]
      op({2, 5, 0, 1, 0, 1, kMEM, kDA}),             // A = RAM + M, DP+1, RP-1
      op({3, 7, 1, 0, 1, 0, kA, kDB}),               // B = N + C', DPH flip
      op({1, 3, 0, 2, 0, 0, kB, kDMEM}),             // RAM = B, A ^= B, DP-1
      op({0, 11, 1, 0, 0, 0, kNON, kNON}),           // B >>= 1
      jp(0x0A2, 1),                                  // S0 of A set: again
      op({1, 9, 0, 0, 0, 0, kNON, kNON}),            // A + 1
      jp(kJmp, 1),
  };
  std::vector<uint16_t> data(1024);
  for (int i = 0; i < 1024; i++) data[i] = static_cast<uint16_t>(i * 37);
  Dsp1* d = dsp1_create();
  for (size_t i = 0; i < p.size(); i++) d->program[i] = p[i];
  for (int i = 0; i < 1024; i++) d->data_rom[i] = data[i];
  d->firmware_loaded = 1;
  uint64_t t = 0;
  for (auto _ : state) {
    uint64_t end = t + kOneSecond;
    while (t < end) {
      t += kLine;
      dsp1_sync(d, t);
    }
  }
  state.counters["instructions"] = static_cast<double>(d->instructions);
  dsp1_destroy(d);
}
BENCHMARK(BM_Dsp1FirmwareOneSecond)->Unit(benchmark::kMillisecond);

// CX4: a loop of arithmetic, shifts, data-RAM transfers and data-ROM reads.
void BM_Cx4OneSecond(benchmark::State& state) {
  using namespace cx4_asm;
  std::vector<uint16_t> prog = {
      ld_a(0), st_a(r(0)),
      ld_a_reg(r(0)), alu_imm(0x80, 3), st_a(r(0)),   // 2: R0 += 3
      alu_imm(0xD8, 2), alu_reg(0xA8, r(0)),          // A = (A << 2) ^ R0
      st_a(kRamData), wrram_a(0), rdram_a(1),         // RAM round trip
      rdrom_a(), ld_a_reg(kRomData), alu_reg(0x98, r(0)),
      ld_a_reg(kMulLo), alu_imm(0xC8, 5), st_a(r(1)),
      alu_imm(0x50, 0x00), jz(0), jmp(2),
  };
  std::vector<uint8_t> rom(1 << 20, 0);
  for (size_t i = 0; i < prog.size(); i++) {
    rom[2 * i] = prog[i] & 0xFF;
    rom[2 * i + 1] = prog[i] >> 8;
  }
  std::vector<uint8_t> sram(1 << 16);
  Cx4* c = cx4_create(rom.data(), static_cast<uint32_t>(rom.size()), sram.data(), static_cast<uint32_t>(sram.size()));
  cx4_synthesize_data_rom(c->data_rom);
  c->data_rom_ready = 1;
  cx4_write(c, 0x7F49, 0x00);
  cx4_write(c, 0x7F4A, 0x80);
  cx4_write(c, 0x7F4B, 0x00);
  cx4_write(c, 0x7F4F, 0x00);
  uint64_t t = 0;
  for (auto _ : state) {
    uint64_t end = t + kOneSecond;
    while (t < end) {
      t += kLine;
      cx4_sync(c, t);
    }
  }
  state.counters["instructions"] = static_cast<double>(c->instructions);
  state.counters["halted"] = c->k.halted;
  cx4_destroy(c);
}
BENCHMARK(BM_Cx4OneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
