// Guest memory access speed: cpu_read8 over WRAM and over cartridge ROM, the
// two cases that dominate generated code.
#include <benchmark/benchmark.h>

#include <vector>

#include "hw/cart.h"
#include "hw/snes.h"
#include "runtime/cpu.h"

namespace {

// Uses a generated 1 MiB image instead of a fixture file, so the same bytes can be loaded under
// either mapping type.
struct Machine {
  explicit Machine(int type) {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    std::vector<uint8_t> rom(0x100000);
    // 13 is odd, so each aligned run of 256 bytes holds every byte value once.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(i * 13);
    cart_load(snes->cart, type, rom.data(), static_cast<uint32_t>(rom.size()), 0x2000);
    g_rom = snes->cart->rom;
    g_sram = snes->cart->sram;
    g_sram_size = snes->cart->sram_size;
  }
  ~Machine() {
    snes_free(snes);
    g_snes = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  Snes* snes;
};

void BM_read8_wram(benchmark::State& state) {
  Machine m(kCartLoRom);
  uint32_t sum = 0;
  uint16_t a = 0;
  for (auto _ : state) {
    sum += cpu_read8(&g_cpu, 0x7E, a);
    // 97 is odd, so the offset visits all 65,536 bytes of the bank before it repeats; the first
    // wrap goes from 65,475 to 36.
    a = static_cast<uint16_t>(a + 97);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read8_wram);

void BM_read8_low_mirror(benchmark::State& state) {
  Machine m(kCartLoRom);
  uint32_t sum = 0;
  uint16_t a = 0;
  for (auto _ : state) {
    // The mask keeps the address in the first 8 KiB of bank $80, where the SNES mirrors the start
    // of WRAM; hardware registers lie above it.
    sum += cpu_read8(&g_cpu, 0x80, a & 0x1FFF);
    a = static_cast<uint16_t>(a + 97);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read8_low_mirror);

void BM_read8_rom(benchmark::State& state) {
  Machine m(static_cast<int>(state.range(0)));
  uint32_t sum = 0;
  uint16_t a = 0x8000;
  uint8_t bank = 0x80;
  for (auto _ : state) {
    sum += cpu_read8(&g_cpu, bank, a);
    // Setting the top bit after the wrap keeps the address in the ROM half of the bank: $FFB1 + 97
    // wraps to $0012 and becomes $8012.
    a = static_cast<uint16_t>(a + 97) | 0x8000;
    // Cycles through banks $80 to $9F; as LoROM, 32 banks of 32 KiB cover the whole image.
    bank = static_cast<uint8_t>(0x80 | ((bank + 1) & 0x1F));
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read8_rom)->Arg(kCartLoRom)->Arg(kCartHiRom);

void BM_read16_rom(benchmark::State& state) {
  Machine m(kCartLoRom);
  uint32_t sum = 0;
  uint16_t a = 0x8000;
  for (auto _ : state) {
    sum += cpu_read16(&g_cpu, 0x81, a);
    // An even step from an even start keeps the address at or below $FFFE, so no word crosses the
    // end of the bank.
    a = static_cast<uint16_t>(a + 98) | 0x8000;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read16_rom);

void BM_write8_wram(benchmark::State& state) {
  Machine m(kCartLoRom);
  uint16_t a = 0;
  for (auto _ : state) {
    cpu_write8(&g_cpu, 0x7E, a, static_cast<uint8_t>(a));
    a = static_cast<uint16_t>(a + 97);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write8_wram);

}  // namespace
