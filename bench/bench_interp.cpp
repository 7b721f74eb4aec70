// Guest instructions per second of the 65C816 interpreter on a mixed native-
// mode loop (loads, stores, ALU, branches, JSR/RTS) over a flat bus.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hw/interp816.h"

namespace {

struct FlatBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
};

uint8_t fb_read8(void* u, uint32_t a) { return static_cast<FlatBus*>(u)->mem[a & 0xFFFFFF]; }
void fb_write8(void* u, uint32_t a, uint8_t v) { static_cast<FlatBus*>(u)->mem[a & 0xFFFFFF] = v; }
bool fb_read16(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
  auto& m = static_cast<FlatBus*>(u)->mem;
  *out = static_cast<uint16_t>(m[lo & 0xFFFFFF] | m[hi & 0xFFFFFF] << 8);
  return true;
}
bool fb_write16(void* u, uint32_t lo, uint32_t hi, uint16_t v, bool) {
  auto& m = static_cast<FlatBus*>(u)->mem;
  m[lo & 0xFFFFFF] = static_cast<uint8_t>(v);
  m[hi & 0xFFFFFF] = static_cast<uint8_t>(v >> 8);
  return true;
}

// Small program builder with back-patched 16-bit absolute and 8-bit
// relative targets.
struct Asm {
  std::vector<uint8_t>& mem;
  uint32_t pc;
  void b(std::initializer_list<int> bytes) {
    for (int v : bytes) mem[pc++] = static_cast<uint8_t>(v);
  }
  void w(uint16_t v) { b({v & 0xFF, v >> 8}); }
};

// A 16-bit loop over a 32-entry table: per element a load, an add, a store,
// a mask, a subroutine call with its own loads and stores, index steps, a
// compare and a branch; the outer loop restarts with BRA.
void build_program(FlatBus& bus) {
  Asm a{bus.mem, 0x8000};
  a.b({0x18, 0xFB});        // CLC; XCE -> native
  a.b({0xC2, 0x30});        // REP #$30
  uint16_t loop = static_cast<uint16_t>(a.pc);
  a.b({0xA2}); a.w(0x0000);  // LDX #0
  uint16_t inner = static_cast<uint16_t>(a.pc);
  a.b({0xBD}); a.w(0x1000);  // LDA $1000,X
  a.b({0x18});               // CLC
  a.b({0x69}); a.w(0x0003);  // ADC #3
  a.b({0x9D}); a.w(0x2000);  // STA $2000,X
  a.b({0x29}); a.w(0x00FF);  // AND #$00FF
  uint32_t jsr_at = a.pc;
  a.b({0x20}); a.w(0);       // JSR sub (patched)
  a.b({0xE8, 0xE8});         // INX; INX
  a.b({0xE0}); a.w(0x0040);  // CPX #$40
  a.b({0xD0, (inner - static_cast<int>(a.pc + 2)) & 0xFF});  // BNE inner
  a.b({0x80, (loop - static_cast<int>(a.pc + 2)) & 0xFF});   // BRA loop
  uint16_t sub = static_cast<uint16_t>(a.pc);
  a.b({0xA5, 0x10});         // LDA $10
  a.b({0x49}); a.w(0x1234);  // EOR #$1234
  a.b({0x85, 0x12});         // STA $12
  a.b({0xC9}); a.w(0x8000);  // CMP #$8000
  a.b({0xB0, 0x01});         // BCS +1
  a.b({0xEA});               // NOP
  a.b({0x60});               // RTS
  bus.mem[jsr_at + 1] = static_cast<uint8_t>(sub);
  bus.mem[jsr_at + 2] = static_cast<uint8_t>(sub >> 8);
  bus.mem[0xFFFC] = 0x00;
  bus.mem[0xFFFD] = 0x80;
}

void run_bench(benchmark::State& state, bool word_callbacks) {
  FlatBus bus;
  build_program(bus);
  Interp816* cpu = interp816_init(&bus, fb_read8, fb_write8);
  if (word_callbacks) {
    cpu->read16 = fb_read16;
    cpu->write16 = fb_write16;
  }
  interp816_reset(cpu);
  constexpr int kBatch = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) interp816_runOpcode(cpu);
  }
  benchmark::DoNotOptimize(cpu->a);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  interp816_free(cpu);
}

void BM_InterpMixedLoop(benchmark::State& state) { run_bench(state, false); }
void BM_InterpMixedLoopWordCallbacks(benchmark::State& state) { run_bench(state, true); }

}  // namespace

BENCHMARK(BM_InterpMixedLoop);
BENCHMARK(BM_InterpMixedLoopWordCallbacks);
