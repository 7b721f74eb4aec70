// Translated routines against the interpreter tier on the same guest code
// (the generated-routine image, tests/fixtures/gen_rom.s): five cases, each
// entered as by a JSR from its own bank with the same prepared words.
//
//   BM_GenNative/<case>       the translated routine, called directly
//   BM_GenInterpreted/<case>  interp_tier_run_call_frame on its guest PC
//
// Items are guest instructions: for both the count the interpreter executes
// for the case, so items per second compare directly; the counter
// "guest_insns" gives that count. Each iteration includes writing the case's
// words and the call frame (a few dozen stores).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bench_machine.h"
#include "recomp/funcs.h"
#include "runtime/interp_tier.h"

namespace {

struct Word {
  uint16_t addr, value;
};

struct Case {
  const char* name;
  RecompEntryFn native;
  uint32_t pc;
  int m, x;
  uint16_t a, xr, y;
  std::vector<Word> words;
};

// Bytes of 0-3 in the track map's cell grid and any words in its block table,
// as the whole-program image keeps them: every read stays in bank $7F.
void fill_track_map() {
  uint16_t sum = 0;
  for (uint32_t i = 0; i < 0x10000; i += 2) {
    sum = uint16_t(sum + 0x0107);
    const uint16_t v = i < 0x8000 ? uint16_t(sum & 0x0303) : sum;
    g_ram[0x10000 + i] = uint8_t(v);
    g_ram[0x10000 + i + 1] = uint8_t(v >> 8);
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> k = {
      // X * Y with a multiplier of 16 significant bits: 16 passes.
      {"multiply_16_passes", Race_81B668_M0X0, 0x81B668, 0, 0, 0, 0xC003, 0x0005, {}},
      // Ten probes around a reference cell in the middle of a 4-wide map.
      {"sampler",
       Race_818A4A_M0X0,
       0x818A4A,
       0,
       0,
       0,
       0,
       0,
       {{0x04F1, 4}, {0x04F3, 8}, {0x0FED, 1}, {0x00A5, 0x0097}, {0x00A7, 0x0145}, {0x0000, 0x1E22},
        {0x0002, 0x48A8}, {0x0004, 0x5CFE}, {0x0006, 0x5964}, {0x0008, 0x3F5A}, {0x000A, 0x3460},
        {0x000C, 0x61F6}, {0x000E, 0x059C}, {0x0010, 0x20D2}, {0x0012, 0x7918}}},
      // The bookkeeping pass on the edges its random test draws from.
      {"bookkeeping_pass",
       Race_8185BB_M0X1,
       0x8185BB,
       0,
       1,
       0,
       0,
       0,
       {{0x0F1F, 0x0605}, {0x0F25, 3}, {0x0F19, 0x0200}, {0x0F41, 5}, {0x0F37, 1}, {0x0F4F, 0x0610},
        {0x0F21, 2}, {0x0F47, 9}, {0x0F49, 0x01FF}, {0x0F2B, 1}, {0x0F2D, 0x01FF}, {0x0F3B, 1}, {0x0F3D, 0},
        {0x0F3F, 0xFFFE}, {0x0F27, 0x0080}, {0x0C9F, 1}, {0x0CA1, 0}, {0x0F9D, 3}, {0x0FEF, 2},
        {0x034F, 0x4321}, {0x0353, 9}, {0x0357, 2}, {0x0FF7, 1}, {0x0543, 2}}},
      // A kept target three steps away at magnitude $10.
      {"turn_step",
       Race_83EF10_M0X0,
       0x83EF10,
       0,
       0,
       0,
       0,
       0,
       {{0x0F21, 1}, {0x0F99, 20}, {0x0F49, 10}, {0x0F69, 0x0010}}},
      // The movement path: a 3-4-5 move with the distance and the turn step.
      {"motion_phase",
       Race_83ED33_M0X0,
       0x83ED33,
       0,
       0,
       0,
       0,
       0,
       {{0x0F95, 0}, {0x0F91, 3}, {0x0F93, 4}, {0x00A5, 0}, {0x00A7, 0}, {0x0F21, 1}, {0x0F99, 20},
        {0x0F49, 10}}},
  };
  return k;
}

// Registers as the tests' callers leave them, the case's words, then the
// two return bytes of a JSR from the routine's bank.
void prepare(const Case& k) {
  g_cpu.S = 0x01FF;
  g_cpu.D = 0;
  g_cpu.DB = 0x80;
  g_cpu.emulation = 0;
  g_cpu.m_flag = uint8_t(k.m);
  g_cpu.x_flag = uint8_t(k.x);
  g_cpu.n_flag = g_cpu.v_flag = g_cpu.z_flag = g_cpu.c_flag = g_cpu.d_flag = 0;
  g_cpu.i_flag = 1;
  g_cpu.P = cpu_pack_p(&g_cpu);
  g_cpu.A = k.a;
  g_cpu.X = k.x ? uint16_t(k.xr & 0xFF) : k.xr;
  g_cpu.Y = k.x ? uint16_t(k.y & 0xFF) : k.y;
  for (const Word& w : k.words) {
    g_ram[w.addr] = uint8_t(w.value);
    g_ram[w.addr + 1] = uint8_t(w.value >> 8);
  }
  const uint16_t ret = 0xF002;  // a JSR at $F000 of the routine's bank
  g_ram[0x01FF] = uint8_t(ret >> 8);
  g_ram[0x01FE] = uint8_t(ret);
  g_cpu.S = 0x01FD;
  g_cpu.host_return_valid = 2;
  g_cpu.PB = uint8_t(k.pc >> 16);
}

RecompSkip interpreted(const Case& k) {
  prepare(k);
  return interp_tier_run_call_frame(&g_cpu, k.pc, (k.pc & 0xFF0000) | 0xF000, 2, nullptr);
}

// Guest instructions the interpreter runs for the case.
uint64_t guest_instructions(const Case& k) {
  const uint64_t before = g_interp_bridge_steps;
  interpreted(k);
  return g_interp_bridge_steps - before;
}

void run_case(benchmark::State& state, bool native) {
  bench::Machine m(TESSERA_GEN_BENCH_ROM);
  if (!m.ok()) return state.SkipWithError("fixture not assembled: " TESSERA_GEN_BENCH_ROM);
  cpu_select_interpreted_program();  // the interpreter's calls stay interpreted
  const Case& k = cases()[size_t(state.range(0))];
  state.SetLabel(k.name);
  fill_track_map();
  const uint64_t insns = guest_instructions(k);
  if (!insns) return state.SkipWithError("the interpreter ran no instructions");
  for (auto _ : state) {
    RecompSkip r;
    if (native) {
      prepare(k);
      r = k.native(&g_cpu);
    } else {
      r = interpreted(k);
    }
    if (r) return state.SkipWithError("the routine did not return");
    benchmark::DoNotOptimize(g_cpu.A);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * insns));
  state.counters["guest_insns"] = double(insns);
}

void BM_GenNative(benchmark::State& state) { run_case(state, true); }
void BM_GenInterpreted(benchmark::State& state) { run_case(state, false); }

void all_cases(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < cases().size(); i++) b->Arg(int64_t(i));
}

}  // namespace

BENCHMARK(BM_GenNative)->Apply(all_cases);
BENCHMARK(BM_GenInterpreted)->Apply(all_cases);
