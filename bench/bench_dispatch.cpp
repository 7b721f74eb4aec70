// Cost of the per-transfer dispatch lookup and of the write-log feed that
// every guest write pays while both logs are off.
#include <benchmark/benchmark.h>

#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"
#include "runtime/write_log.h"

namespace {
RecompSkip routine(CpuState*) { return 0; }

DispatchEntry s_table[37];

void setup_table() {
  for (int i = 0; i < 37; i++) s_table[i] = {uint32_t(0x808000 + 0x100 * i), {routine, routine, routine, routine}, 0};
  cpu_select_program(s_table, 37, nullptr, 0);
}

void BM_dispatch_has_entry(benchmark::State& state) {
  setup_table();
  CpuState st{};
  cpu_state_init(&st, g_ram);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cpu_dispatch_has_entry(&st, 0x808000 + 0x100 * (i++ % 40)));
  }
}
BENCHMARK(BM_dispatch_has_entry);

void BM_dispatch_pc_from_hit(benchmark::State& state) {
  setup_table();
  CpuState st{};
  cpu_state_init(&st, g_ram);
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cpu_dispatch_pc_from(&st, 0x808000 + 0x100 * (i++ % 37), 0x1F0, 0));
}
BENCHMARK(BM_dispatch_pc_from_hit);

void BM_wlog_feed_off(benchmark::State& state) {
  wlog_cpu_write(0x7E, 0, 0, 1);  // first write configures the address log (off)
  uint16_t a = 0;
  for (auto _ : state) {
    wlog_cpu_write(0x7E, a++, 0x12, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_wlog_feed_off);

void BM_stack_push_pop(benchmark::State& state) {
  for (auto _ : state) {
    RecompStackPush("bank_81_8050_M0X0");
    RecompStackPop();
  }
}
BENCHMARK(BM_stack_push_pop);
}  // namespace
