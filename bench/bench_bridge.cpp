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

#include "bench_machine.h"
#include "hw/interp816.h"
#include "runtime/interp_sched.h"

namespace {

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

// The machine of the bridge tests with the one generated routine above.
struct Machine : bench::Machine {
  Machine() : bench::Machine(TESSERA_BRIDGE_BENCH_ROM) {
    if (ok()) cpu_select_program(kTable, 1, nullptr, 0);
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
