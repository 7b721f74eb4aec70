// Guest instructions per second through the interpreter bridge over the real
// machine (work RAM, cartridge ROM, PPU and APU clocks advancing), next to the
// bare interpreter on the same bus, and the cost of a bounce into a generated
// routine. The guest programs are tests/fixtures/bridge_bench.s.
//
//   BM_InterpOnMachineBus  the interpreter alone, cpu_read8/cpu_write8 as bus
//   BM_BridgePlainRun      interp_bridge_run of a counted loop (~8.2 k steps)
//   BM_BridgeQuiescentSlice  interp_bridge_run_until_quiescent slices of one
//                          frame's worth of master clocks, as the frame drivers
//   BM_BridgeBounce        JSL into a registered generated routine, DEX, BNE
//   BM_BridgeInterpretedCall  the same loop with the routine kept in the
//                          interpreter (JSL + RTL interpreted)
// Items are guest instructions (bounces for BM_BridgeBounce and its twin).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/cart.h"
#include "hw/interp816.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_sched.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

namespace {

std::vector<uint8_t> load_rom() {
  std::vector<uint8_t> rom;
  if (FILE* f = std::fopen(TESSERA_BRIDGE_BENCH_ROM, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  return rom;
}

// $00:9000 as the code generator would write it: a routine whose only
// instruction is RTL.
RecompSkip gen_9000(CpuState* c) {
  static const char* kName = "bank_00_9000";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  c->S = uint16_t(c->S + 3);
  RecompStackPop();
  return 0;
}
const DispatchEntry kTable[] = {{0x009000, {gen_9000, gen_9000, gen_9000, gen_9000}, 0}};

// The machine of the bridge tests: the fixture cartridge, native mode,
// 16-bit registers, DB = $7E, interrupts off.
struct Machine {
  Snes* snes = nullptr;
  std::vector<uint8_t> rom;
  bool ok() const { return snes != nullptr; }
  Machine() {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    rom = load_rom();
    if (rom.empty()) return;
    snes = snes_init(g_ram);
    g_snes = snes;
    g_ppu = snes->ppu;
    if (!snes_loadRom(snes, rom.data(), int(rom.size()))) {
      snes_free(snes);
      snes = nullptr;
      g_snes = nullptr;
      return;
    }
    g_rom = snes->cart->rom;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    g_memsel = 0;
    snes_frame_counter = 0;
    cpu_select_program(kTable, 1, nullptr, 0);
    regs16();
  }
  ~Machine() {
    if (snes) snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    cpu_dispatch_reset_for_tests();
    interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
  }
  static void regs16() {
    g_cpu.emulation = 0;
    g_cpu.m_flag = 0;
    g_cpu.x_flag = 0;
    g_cpu.i_flag = 1;
    g_cpu.d_flag = 0;
    g_cpu.DB = 0x7E;
    g_cpu.D = 0;
    g_cpu.S = 0x01FF;
  }
};

// ---- The interpreter alone on the machine's bus ---------------------------

uint8_t mb_read8(void* u, uint32_t a) {
  return cpu_read8(static_cast<CpuState*>(u), uint8_t(a >> 16), uint16_t(a));
}
void mb_write8(void* u, uint32_t a, uint8_t v) {
  cpu_write8(static_cast<CpuState*>(u), uint8_t(a >> 16), uint16_t(a), v);
}

void BM_InterpOnMachineBus(benchmark::State& state) {
  Machine m;
  if (!m.ok()) return state.SkipWithError("fixture not assembled: " TESSERA_BRIDGE_BENCH_ROM);
  Interp816* r = interp816_init(&g_cpu, mb_read8, mb_write8);
  interp816_reset(r);
  r->e = 0;
  r->mf = r->xf = 0;
  r->i = 1;
  r->db = 0x7E;
  r->sp = 0x01FF;
  r->pb = 0x00;
  r->pc = 0x8100;  // the endless loop
  constexpr int kBatch = 4096;
  for (auto _ : state)
    for (int i = 0; i < kBatch; i++) interp816_runOpcode(r);
  benchmark::DoNotOptimize(r->a);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
  interp816_free(r);
}

// ---- The bridge ------------------------------------------------------------

void BM_BridgePlainRun(benchmark::State& state) {
  Machine m;
  if (!m.ok()) return state.SkipWithError("fixture not assembled: " TESSERA_BRIDGE_BENCH_ROM);
  uint64_t steps0 = g_interp_bridge_steps;
  for (auto _ : state) {
    Machine::regs16();
    g_cpu.Y = 16;
    if (interp_bridge_run(&g_cpu, 0x008000) != 1) return state.SkipWithError("run did not end by its RTS");
  }
  state.SetItemsProcessed(int64_t(g_interp_bridge_steps - steps0));
  state.counters["steps_per_run"] = double(g_interp_bridge_steps - steps0) / double(state.iterations());
}

void BM_BridgeQuiescentSlice(benchmark::State& state) {
  Machine m;
  if (!m.ok()) return state.SkipWithError("fixture not assembled: " TESSERA_BRIDGE_BENCH_ROM);
  constexpr uint64_t kSlice = 357368;  // one frame of master clocks
  uint32_t pc = 0x008100;
  uint64_t steps0 = g_interp_bridge_steps;
  for (auto _ : state) {
    interp_bridge_set_master_deadline(g_cpu.master_cycles + kSlice);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    pc = interp_bridge_lle_resume_pc();
  }
  state.SetItemsProcessed(int64_t(g_interp_bridge_steps - steps0));
  state.counters["steps_per_slice"] = double(g_interp_bridge_steps - steps0) / double(state.iterations());
}

void run_calls(benchmark::State& state, bool bounce) {
  Machine m;
  if (!m.ok()) return state.SkipWithError("fixture not assembled: " TESSERA_BRIDGE_BENCH_ROM);
  if (!bounce) {
    static const uint32_t kKeep[] = {0x009000};
    interp_bridge_set_lle_bounce_exclusions(kKeep, 1);
  }
  constexpr uint16_t kCalls = 4096;
  uint64_t bounces0 = g_interp_bridge_bounces;
  for (auto _ : state) {
    Machine::regs16();
    g_cpu.X = kCalls;
    if (interp_bridge_run(&g_cpu, 0x008200) != 1) return state.SkipWithError("run did not end by its RTS");
  }
  if (bounce && g_interp_bridge_bounces - bounces0 != uint64_t(state.iterations()) * kCalls)
    return state.SkipWithError("calls were not bounced");
  state.SetItemsProcessed(int64_t(state.iterations()) * kCalls);
}

void BM_BridgeBounce(benchmark::State& state) { run_calls(state, true); }
void BM_BridgeInterpretedCall(benchmark::State& state) { run_calls(state, false); }

}  // namespace

BENCHMARK(BM_InterpOnMachineBus);
BENCHMARK(BM_BridgePlainRun);
BENCHMARK(BM_BridgeQuiescentSlice);
BENCHMARK(BM_BridgeBounce);
BENCHMARK(BM_BridgeInterpretedCall);
