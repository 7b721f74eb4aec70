// SPC700 core against the external per-instruction vectors: every opcode,
// registers, PSW, every RAM byte the case lists, no write to a byte it does
// not list, and the cycle count.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "hw/spc.h"
#include "support/test_support.h"

namespace {

// Every byte a case does not list holds this pattern, so a write there shows
// (unless it happens to write the very value the pattern has at that byte).
std::vector<uint8_t> background() {
  std::vector<uint8_t> b(65536);
  for (size_t a = 0; a < b.size(); a++) b[a] = static_cast<uint8_t>(a * 7 + 0x5B);
  return b;
}

bool run_case(const nlohmann::json& c, std::vector<uint8_t>& ram, const std::vector<uint8_t>& back, Spc& spc,
              std::string* why) {
  const auto& in = c["initial"];
  const auto& out = c["final"];
  for (const auto& kv : in["ram"]) ram[kv[0].get<int>()] = kv[1].get<uint8_t>();
  spc.a = in["a"];
  spc.x = in["x"];
  spc.y = in["y"];
  spc.sp = in["sp"];
  spc.pc = in["pc"];
  spc_setPsw(&spc, in["psw"].get<uint8_t>());
  spc.stopped = 0;
  const int cycles = spc_runOpcode(&spc);
  char buf[256];
  bool ok = true;
  auto check = [&](const char* what, int got, int want) {
    if (got != want && ok) {
      std::snprintf(buf, sizeof buf, "%s: got %d want %d", what, got, want);
      *why = buf;
      ok = false;
    }
  };
  check("a", spc.a, out["a"]);
  check("x", spc.x, out["x"]);
  check("y", spc.y, out["y"]);
  check("sp", spc.sp, out["sp"]);
  check("pc", spc.pc, out["pc"]);
  check("psw", spc_getPsw(&spc), out["psw"]);
  for (const auto& kv : out["ram"]) {
    const int addr = kv[0];
    if (ok && ram[addr] != kv[1].get<int>()) {
      std::snprintf(buf, sizeof buf, "ram[%04x]: got %d want %d", addr, ram[addr], kv[1].get<int>());
      *why = buf;
      ok = false;
    }
  }
  int want_cycles = static_cast<int>(c["cycles"].size());
  const int op = ram[in["pc"].get<int>()];
  // SLEEP and STOP halt the core; the recording shows a few idle cycles of
  // the halted core after it, which the core does not charge to the
  // instruction itself (it idles one cycle per step from then on).
  if ((op == 0xEF || op == 0xFF) && spc.stopped && cycles <= want_cycles) want_cycles = cycles;
  check("cycles", cycles, want_cycles);
  // Put the listed bytes back; anything else that differs now was written
  // without the case listing it.
  for (const auto& kv : in["ram"]) ram[kv[0].get<int>()] = back[kv[0].get<int>()];
  for (const auto& kv : out["ram"]) ram[kv[0].get<int>()] = back[kv[0].get<int>()];
  if (std::memcmp(ram.data(), back.data(), ram.size()) != 0) {
    size_t a = 0;
    while (ram[a] == back[a]) a++;
    check("stray write at", static_cast<int>(a), -1);
    ram = back;
  }
  return ok;
}

}  // namespace

TEST(spc, vectors) {
  const std::string dir = tessera_test::testdata_dir() + "/spc700";
  if (!std::filesystem::exists(dir + "/00.json")) {
    GTEST_SKIP() << "SPC700 vectors not found in " << dir << " (set TESSERA_TESTDATA)";
  }
  const std::vector<uint8_t> back = background();
  std::vector<uint8_t> ram = back;
  Spc spc{};
  spc_setFlatMemory(&spc, ram.data());
  int total_failed = 0;
  for (int op = 0; op < 256; ++op) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x.json", op);
    std::ifstream f(dir + "/" + name);
    ASSERT_TRUE(f.good()) << name;
    const nlohmann::json cases = nlohmann::json::parse(f);
    int passed = 0;
    std::string first_failure;
    for (const auto& c : cases) {
      std::string why;
      if (run_case(c, ram, back, spc, &why)) passed++;
      else if (first_failure.empty()) first_failure = c["name"].get<std::string>() + ": " + why;
    }
    std::printf("vectors spc700 %s %d/%zu\n", name, passed, cases.size());
    if (passed != static_cast<int>(cases.size())) {
      ADD_FAILURE() << name << " first failure " << first_failure;
      total_failed += static_cast<int>(cases.size()) - passed;
    }
  }
  EXPECT_EQ(total_failed, 0);
}

// DIV YA,X beyond the plain quotient: while Y < 2X it is YA / X and YA % X;
// beyond that the divider gives its own values (X = 0 included), which the
// vectors above confirm. Hand-worked cases: A, Y out and the V flag.
TEST(spc, div_edges) {
  struct Case {
    uint8_t a, y, x, want_a, want_y, want_v;
  };
  const Case cases[] = {
      {0x34, 0x00, 0x00, 0xFF, 0x34, 1},  // 0 / 0
      {0x34, 0x05, 0x00, 0xFA, 0x34, 1},  // Y >= 2X with X = 0: 255 - Y, remainder A
      {0x00, 0x01, 0x02, 0x80, 0x00, 0},  // 256 / 2
      {0x10, 0x03, 0x02, 0x88, 0x00, 1},  // 784 / 2 = 392: low byte, V set
      {0xFF, 0xFF, 0x01, 0x01, 0xFE, 1},  // Y >= 2X: 255 - (65535 - 512) / 255, 1 + (65535 - 512) % 255
  };
  std::vector<uint8_t> ram(65536, 0);
  Spc spc{};
  spc_setFlatMemory(&spc, ram.data());
  for (const Case& c : cases) {
    ram[0x0300] = 0x9E;
    spc.pc = 0x0300;
    spc.a = c.a;
    spc.y = c.y;
    spc.x = c.x;
    EXPECT_EQ(spc_runOpcode(&spc), 12);
    EXPECT_EQ(spc.a, c.want_a) << int(c.a) << "," << int(c.y) << "/" << int(c.x);
    EXPECT_EQ(spc.y, c.want_y);
    EXPECT_EQ(spc.v, c.want_v);
  }
}
