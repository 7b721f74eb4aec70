// SA-1 and Super FX speed: one emulated second (21,477,272 master clocks) of
// an SA-1 program and of a GSU plotting loop, synced in steps the size a busy
// S-CPU would give them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"

namespace {

constexpr uint64_t kMasterPerSecond = 21477272;

// An SA-1 loop in native mode that reads ROM and writes BW-RAM, I-RAM and
// the multiplier for every byte of a 1 KiB table.
void BM_Sa1EmulatedSecond(benchmark::State& state) {
  const uint64_t step = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> rom(0x100000), bw(0x40000);
  const uint8_t code[] = {
      0x18, 0xFB,              // clc; xce
      0xE2, 0x20,              // sep #$20 (8-bit A)
      0xC2, 0x10,              // rep #$10 (16-bit X/Y)
      0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // lda #$FF; sta $222A   (CIWP)
      0xA9, 0x80, 0x8D, 0x27, 0x22,  // lda #$80; sta $2227   (CBWE)
      0xA2, 0x00, 0x00,        // loop: ldx #$0000
      0xBF, 0x00, 0x90, 0x00,  // inner: lda $009000,x   (ROM)
      0x9F, 0x00, 0x00, 0x40,  // sta $400000,x   (BW-RAM)
      0x9D, 0x00, 0x01,        // sta $0100,x     (I-RAM)
      0x8D, 0x51, 0x22,        // sta $2251       (MA low)
      0x8D, 0x53, 0x22,        // sta $2253       (MB low)
      0x9C, 0x54, 0x22,        // stz $2254       (multiply)
      0xAD, 0x06, 0x23,        // lda $2306       (MR)
      0xE8,                    // inx
      0xE0, 0x00, 0x04,        // cpx #$0400
      0xD0, 0xE3,              // bne inner
      0x80, 0xDE,              // bra loop
  };
  for (size_t i = 0; i < sizeof code; i++) rom[i] = code[i];
  for (size_t i = 0x1000; i < 0x1400; i++) rom[i] = static_cast<uint8_t>(i * 7);
  Sa1* sa1 = sa1_create(rom.data(), static_cast<uint32_t>(rom.size()), bw.data(), static_cast<uint32_t>(bw.size()));
  sa1_cpu_write(sa1, 0, 0x2203, 0x00);
  sa1_cpu_write(sa1, 0, 0x2204, 0x80);
  sa1_cpu_write(sa1, 0, 0x2200, 0x00);
  uint64_t t = 0;
  for (auto _ : state) {
    const uint64_t end = t + kMasterPerSecond;
    while (t < end) {
      t += step;
      sa1_set_cpu_bus_address(sa1, 0x7E0000);
      sa1_sync(sa1, t);
    }
  }
  state.counters["sa1_instructions"] = static_cast<double>(sa1_instructions_executed(sa1)) / state.iterations();
  sa1_destroy(sa1);
}
BENCHMARK(BM_Sa1EmulatedSecond)->Arg(8)->Arg(1364)->Unit(benchmark::kMillisecond)->Iterations(5);

// The GSU plotter of the Super FX test cartridge: colour (x XOR y) >> 3 over
// a 256 x 128 screen at 4 bpp, from the cache, restarted at every STOP.
void BM_GsuPlottingSecond(benchmark::State& state) {
  const uint64_t step = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> rom(0x10000), ram(0x10000);
  const uint8_t program[] = {
      0x02,                    // cache
      0xF2, 0x00, 0x00,        // iwt r2, #0
      0xF1, 0x00, 0x00,        // row ($8004): iwt r1, #0
      0xFC, 0x00, 0x01,        // iwt r12, #256
      0xFD, 0x0D, 0x80,        // iwt r13, #$800D
      0xB1, 0x3D, 0xC2,        // pixel ($800D): from r1; xor r2
      0x03, 0x03, 0x03, 0x4E,  // lsr x3; color
      0x3C, 0x4C,              // loop; plot
      0xD2,                    // inc r2
      0xF0, 0x80, 0x00,        // iwt r0, #128
      0xB2, 0x3F, 0x60,        // from r2; cmp r0
      0x08, 0xE5,              // bne row (delay slot next)
      0x01,                    // nop
      0x3D, 0x4C,              // rpix
      0x00, 0x01,              // stop; nop
  };
  for (size_t i = 0; i < sizeof program; i++) rom[i] = program[i];
  SuperFx* fx = superfx_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
  superfx_cpu_write_io(fx, 0x303A, 0x19);
  superfx_cpu_write_io(fx, 0x3039, 0x01);
  uint64_t t = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t end = t + kMasterPerSecond;
    while (t < end) {
      if (!superfx_is_running(fx)) {
        superfx_cpu_read_io(fx, 0x3031);
        superfx_cpu_write_io(fx, 0x301E, 0x00);
        superfx_cpu_write_io(fx, 0x301F, 0x80);
        frames++;
      }
      t += step;
      superfx_sync(fx, t);
    }
  }
  state.counters["screens"] = static_cast<double>(frames) / state.iterations();
  state.counters["gsu_instructions"] = static_cast<double>(fx->instructions) / state.iterations();
  superfx_destroy(fx);
}
BENCHMARK(BM_GsuPlottingSecond)->Arg(8)->Arg(1364)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
