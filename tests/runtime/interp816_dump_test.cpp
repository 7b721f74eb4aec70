// The two developer dumps. The switches behind them are read once per
// process, so this executable turns them on before the first step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/interp816.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "support/test_support.h"

namespace {

const bool s_env_ready = [] {
  setenv("TESSERA_PHASE_MS", "1", 1);
  setenv("TESSERA_INTERP_OPCODE_HIST", "1", 1);
  return true;
}();

struct Machine {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 16);
  Interp816 cpu{};
  explicit Machine(std::initializer_list<int> code) {
    cpu.user = this;
    cpu.read8 = [](void* u, uint32_t a) { return static_cast<Machine*>(u)->mem[a & 0xFFFF]; };
    cpu.write8 = [](void* u, uint32_t a, uint8_t v) { static_cast<Machine*>(u)->mem[a & 0xFFFF] = v; };
    cpu.pc = 0x8000;
    cpu.sp = 0x01FF;
    cpu.mf = cpu.xf = cpu.i = 1;
    uint32_t at = 0x8000;
    for (int b : code) mem[at++] = static_cast<uint8_t>(b);
  }
  void run(int steps) {
    for (int k = 0; k < steps; k++) interp816_runOpcode(&cpu);
  }
};

std::string capture(void (*dump)()) {
  testing::internal::CaptureStderr();
  dump();
  return testing::internal::GetCapturedStderr();
}

uint32_t bucket_of(uint32_t pc) { return static_cast<uint32_t>(pc * 0x9E3779B1u) >> 20; }

}  // namespace

TEST(interp816_dump, pc_samples) {
  ASSERT_TRUE(s_env_ready);
  capture(interp816_perf_dump);  // start from an empty table
  // NOP; NOP; BRA back: every 8th step samples, and over 2400 steps each of
  // the three PCs is sampled exactly 100 times.
  Machine m({0xEA, 0xEA, 0x80, 0xFC});
  m.run(2400);
  std::vector<uint32_t> pcs = {0x8000, 0x8001, 0x8002};
  std::sort(pcs.begin(), pcs.end(), [](uint32_t l, uint32_t r) { return bucket_of(l) < bucket_of(r); });
  std::string want = "[phase] top interp PCs (sampled 300):\n";
  for (uint32_t pc : pcs) {
    char line[64];
    std::snprintf(line, sizeof line, "  $%06X  100 (33.3%%)\n", pc);
    want += line;
  }
  EXPECT_EQ(capture(interp816_perf_dump), want);
  // The dump cleared what it printed.
  EXPECT_EQ(capture(interp816_perf_dump), "[phase] top interp PCs (sampled 0):\n");

  // More than 16 hot PCs: only the 16 highest are listed.
  Machine wide({0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
                0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xEA});
  wide.run(21 * 8 * 10);
  std::string out = capture(interp816_perf_dump);
  EXPECT_EQ(out.rfind("[phase] top interp PCs (sampled 210):\n", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 17);
  EXPECT_NE(out.find("  10 (4.8%)\n"), std::string::npos) << out;
}

TEST(interp816_dump, opcode_timings) {
  capture(interp816_opcode_hist_dump);
  // BRA to itself: every 64th executed opcode is timed.
  Machine m({0x80, 0xFE});
  m.run(640);
  std::string out = capture(interp816_opcode_hist_dump);
  int samples = -1;
  unsigned long long total = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "[opcode_hist] samples=%d totalhost_ns=%llu\n", &samples, &total), 2) << out;
  EXPECT_EQ(samples, 10);
  char line[128];
  std::snprintf(line, sizeof line, "  op=80 cnt=10 tot_ns=%llu avg=%llu (%.1f%%)\n", total, total / 10,
                total ? 100.0 : 0.0);
  EXPECT_EQ(out.substr(out.find('\n') + 1), line);
  EXPECT_EQ(capture(interp816_opcode_hist_dump), "[opcode_hist] samples=0 totalhost_ns=0\n");
}

TEST(interp816_dump, host_clock_is_monotonic) {
  int64_t a = tessera_host_now_ns();
  int64_t b = tessera_host_now_ns();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

// The bridge's runs sample their steps as a lone interpreter does: every
// eighth of the 1000-pass counted loop's steps.
TEST(interp816_dump, bridge_runs_sample_every_eighth_step) {
  ASSERT_TRUE(s_env_ready);
  tessera_test::reset_runtime();
  Snes* snes = tessera_test::machine_with_fixture("bridge_programs");
  ASSERT_NE(snes, nullptr);
  g_cpu.emulation = 0;
  g_cpu.x_flag = 0;
  g_cpu.S = 0x01FF;
  capture(interp816_perf_dump);
  const uint64_t insns = interp816_insns_total();
  interp_bridge_run(&g_cpu, 0x008700);
  const uint64_t ran = interp816_insns_total() - insns;
  tessera_test::free_machine(snes);
  EXPECT_GE(ran, 2000u);
  const std::string out = capture(interp816_perf_dump);
  unsigned long sampled = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "[phase] top interp PCs (sampled %lu):", &sampled), 1) << out;
  EXPECT_GE(sampled + 1, ran / 8) << out;
  EXPECT_LE(sampled, ran / 8 + 1) << out;
}
