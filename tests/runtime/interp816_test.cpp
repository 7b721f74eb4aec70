// Per-instruction vectors for the 65C816 interpreter, recorded from hardware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/interp816.h"
#include "support/test_support.h"

namespace {

// Flat 24-bit bus over a 16 MiB array that remembers every written address,
// so stray writes are caught and the memory is cleaned between cases.
struct VectorBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<uint32_t> writes;
};

uint8_t vb_read8(void* u, uint32_t a) { return static_cast<VectorBus*>(u)->mem[a & 0xFFFFFF]; }
void vb_write8(void* u, uint32_t a, uint8_t v) {
  auto* b = static_cast<VectorBus*>(u);
  b->mem[a & 0xFFFFFF] = v;
  b->writes.push_back(a & 0xFFFFFF);
}
bool vb_read16(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
  *out = static_cast<uint16_t>(vb_read8(u, lo) | vb_read8(u, hi) << 8);
  return true;
}
bool vb_write16(void* u, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
  if (high_first) {
    vb_write8(u, hi, static_cast<uint8_t>(v >> 8));
    vb_write8(u, lo, static_cast<uint8_t>(v));
  } else {
    vb_write8(u, lo, static_cast<uint8_t>(v));
    vb_write8(u, hi, static_cast<uint8_t>(v >> 8));
  }
  return true;
}

enum Field : unsigned {
  kPc = 1 << 0,
  kS = 1 << 1,
  kSHigh = 1 << 2,  // only the high byte of S
  kP = 1 << 3,
  kA = 1 << 4,
  kX = 1 << 5,
  kY = 1 << 6,
  kDb = 1 << 7,
  kD = 1 << 8,
  kPb = 1 << 9,
  kE = 1 << 10,
  kRam = 1 << 11,
  kCycles = 1 << 12,
};

// Where this interpreter deliberately differs from the hardware the vectors
// were recorded on. Each entry names the file and the fields the difference
// explains; everything else is still compared.
struct Deviation {
  const char* file;
  unsigned ignore;
  const char* reason;
};
const Deviation kDeviations[] = {
    {"1b.e.json", kSHigh, "TCS copies all 16 bits of A into S in emulation mode too (hardware forces page 1)"},
    {"9a.e.json", kSHigh, "TXS copies all 16 bits of X into S in emulation mode too (hardware forces page 1)"},
};

unsigned ignored_fields(const std::string& file) {
  unsigned m = 0;
  for (const auto& d : kDeviations)
    if (file == d.file) m |= d.ignore;
  return m;
}

struct CaseResult {
  bool ok = true;
  std::string why;
  void fail(const char* what, long got, long want) {
    if (!ok) return;
    ok = false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s got $%lX want $%lX", what, got, want);
    why = buf;
  }
};

CaseResult run_case(VectorBus& bus, const nlohmann::json& tc, bool word_callbacks, unsigned ignore) {
  const auto& in = tc["initial"];
  const auto& out = tc["final"];
  for (const auto& r : in["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = r[1].get<uint8_t>();
  bus.writes.clear();

  Interp816 cpu{};
  cpu.user = &bus;
  cpu.read8 = vb_read8;
  cpu.write8 = vb_write8;
  if (word_callbacks) {
    cpu.read16 = vb_read16;
    cpu.write16 = vb_write16;
  }
  cpu.a = in["a"].get<uint16_t>();
  cpu.x = in["x"].get<uint16_t>();
  cpu.y = in["y"].get<uint16_t>();
  cpu.sp = in["s"].get<uint16_t>();
  cpu.pc = in["pc"].get<uint16_t>();
  cpu.dp = in["d"].get<uint16_t>();
  cpu.pb = in["pbr"].get<uint8_t>();
  cpu.db = in["dbr"].get<uint8_t>();
  cpu.e = in["e"].get<uint8_t>() ? 1 : 0;
  interp816_set_p(&cpu, in["p"].get<uint8_t>());

  int cycles = interp816_runOpcode(&cpu);

  CaseResult res;
  auto cmp = [&](unsigned field, const char* name, long got, const char* key) {
    if (ignore & field) return;
    long want = out[key].get<long>();
    if (got != want) res.fail(name, got, want);
  };
  cmp(kPc, "pc", cpu.pc, "pc");
  if (!(ignore & kS)) {
    long want = out["s"].get<long>();
    long mask = (ignore & kSHigh) ? 0xFF : 0xFFFF;
    if ((cpu.sp & mask) != (want & mask)) res.fail("s", cpu.sp, want);
  }
  cmp(kP, "p", interp816_get_p(&cpu), "p");
  cmp(kA, "a", cpu.a, "a");
  cmp(kX, "x", cpu.x, "x");
  cmp(kY, "y", cpu.y, "y");
  cmp(kDb, "dbr", cpu.db, "dbr");
  cmp(kD, "d", cpu.dp, "d");
  cmp(kPb, "pbr", cpu.pb, "pbr");
  cmp(kE, "e", cpu.e, "e");
  if (!(ignore & kRam)) {
    std::vector<uint32_t> listed;
    for (const auto& r : out["ram"]) {
      uint32_t a = r[0].get<uint32_t>() & 0xFFFFFF;
      listed.push_back(a);
      if (bus.mem[a] != r[1].get<uint8_t>()) res.fail("ram byte", bus.mem[a], r[1].get<long>());
    }
    for (uint32_t w : bus.writes)
      if (std::find(listed.begin(), listed.end(), w) == listed.end()) res.fail("stray write at", w, -1);
  }
  if (!(ignore & kCycles)) {
    long want = static_cast<long>(tc["cycles"].size());
    if (cycles != want) res.fail("cycles", cycles, want);
  }
  // Leave the memory clean for the next case.
  for (const auto& r : in["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = 0;
  for (const auto& r : out["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = 0;
  for (uint32_t w : bus.writes) bus.mem[w] = 0;
  return res;
}

}  // namespace

TEST(interp816, vectors) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(tessera_test::testdata_dir()) / "cpu65816";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "65C816 vectors not found at " << dir.string() << " (set TESSERA_TESTDATA)";
  std::vector<fs::path> files;
  for (const auto& ent : fs::directory_iterator(dir))
    if (ent.path().extension() == ".json") files.push_back(ent.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no vector files in " << dir.string();

  VectorBus bus;
  // BRK reports would flood the log; the vectors carry no BRK file, but be safe.
  for (const auto& path : files) {
    std::ifstream f(path);
    nlohmann::json cases = nlohmann::json::parse(f, nullptr, false);
    ASSERT_FALSE(cases.is_discarded()) << "unparsable " << path.string();
    const std::string name = path.filename().string();
    const unsigned ignore = ignored_fields(name);
    int passed = 0, total = 0, shown = 0;
    for (const auto& tc : cases) {
      total++;
      CaseResult r1 = run_case(bus, tc, false, ignore);
      CaseResult r2 = run_case(bus, tc, true, ignore);
      if (r1.ok && r2.ok) {
        passed++;
      } else if (shown++ < 3) {
        ADD_FAILURE() << name << " case \"" << tc["name"].get<std::string>() << "\": "
                      << (r1.ok ? "word callbacks: " + r2.why : r1.why);
      }
    }
    std::printf("vectors cpu65816 %s %d/%d\n", name.c_str(), passed, total);
    EXPECT_EQ(passed, total) << name;
  }
}
