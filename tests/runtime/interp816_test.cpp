// Per-instruction vectors for the 65C816 interpreter, recorded from hardware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/interp816.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_sched.h"
#include "runtime/write_log.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

// Flat 24-bit bus over a 16 MiB array that remembers every written address,
// so stray writes are caught and the memory is cleaned between cases.
struct VectorBus {
  // The 1 << 24 bytes cover each address the 0xFFFFFF masks can produce, so indexing needs no
  // bounds check. The vector starts zeroed, and run_case zeroes what it touched before returning,
  // so a byte that a case does not list reads as 0.
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  // Masked addresses in the order they were stored, with duplicates kept. run_case empties the
  // list after loading the initial RAM, so only stores made by the instruction itself are in it.
  std::vector<uint32_t> writes;
};

// An address above 24 bits is folded back into the array instead of indexing past it.
uint8_t vb_read8(void* u, uint32_t a) { return static_cast<VectorBus*>(u)->mem[a & 0xFFFFFF]; }
// The address is logged after masking because run_case looks it up among the case's own addresses,
// which are masked in the same way.
void vb_write8(void* u, uint32_t a, uint8_t v) {
  auto* b = static_cast<VectorBus*>(u);
  b->mem[a & 0xFFFFFF] = v;
  b->writes.push_back(a & 0xFFFFFF);
}
// The high byte comes from the address the interpreter passes as hi, not from lo + 1. That keeps
// the decision about where a word wraps inside the interpreter, which is the thing under test.
bool vb_read16(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
  *out = static_cast<uint16_t>(vb_read8(u, lo) | vb_read8(u, hi) << 8);
  // Returning true tells the interpreter that the word was handled. LogRig below returns false
  // instead and shows the access then being repeated as two byte accesses.
  return true;
}
// Both halves go through vb_write8, so a word store leaves two entries in writes and is checked
// for strays like two byte stores. high_first only changes the order of those entries, since the
// two halves land on different addresses.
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

// One bit for each part of the final state, so the exceptions for a case can be ORed into one
// mask. A set bit means that part is not compared. kSHigh is a weaker form of kS: the low byte of
// S is still checked.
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
// were recorded on. Each entry lists the vector files it concerns and the
// fields the difference explains; everything else in those cases is still
// compared. kAll skips the cases outright where the difference changes most
// of the result. Entries for opcodes the data set does not carry document
// the difference and take effect when such files are added.
constexpr unsigned kAll = ~0u;
// One known difference. ignored_fields matches the file name against files as whole words, then
// calls applies on the initial state when there is one, and ORs ignore into the mask for that
// case.
struct Deviation {
  const char* files;  // space-separated file names without ".json"
  unsigned ignore;
  const char* reason;
  bool (*applies)(const nlohmann::json& initial) = nullptr;  // null: every case of the files
};
// Emulation mode with the low byte of D at 0: the hardware wraps direct-page
// addresses inside the page there.
bool emulation_dp_page(const nlohmann::json& in) { return in["e"] == 1 && (in["d"].get<int>() & 0xFF) == 0; }
// Emulation mode with S near the edge of page 1.
bool emulation_stack_edge(const nlohmann::json& in) {
  // S counts as near the edge when its low byte is 0x00 to 0x03 or 0xFC to 0xFF. A push moves down
  // from the first group and a pull moves up from the second, so a few bytes are enough to leave
  // page 1 on hardware that lets them.
  int s = in["s"].get<int>() & 0xFF;
  return in["e"] == 1 && (s < 4 || s > 0xFB);
}
// A case may match more than one entry, and the masks then add up. The long lists rely on C++
// joining adjacent string literals, so each literal that is continued must end in a space, or two
// file names would run together and match nothing.
const Deviation kDeviations[] = {
    {"1b.e 9a.e", kSHigh, "TCS and TXS copy all 16 bits into S in emulation mode too (hardware forces page 1)"},
    {"00.n", kCycles, "BRK takes its base 7 cycles in native mode too (hardware 8)"},
    {"02.e", kAll, "COP pushes PB and vectors through $FFE4 in emulation mode too (hardware $FFF4, no PB)"},
    {"40.e", kS | kPb | kCycles, "RTI pulls PB and takes 7 cycles in emulation mode too"},
    {"10.e 30.e 50.e 70.e 80.e 90.e b0.e d0.e f0.e", kCycles,
     "a taken branch never adds the emulation-mode page-crossing cycle"},
    {"01.e 11.e 12.e 15.e 16.e 21.e 31.e 32.e 34.e 35.e 36.e 41.e 51.e 52.e 55.e 56.e 61.e 71.e 72.e 74.e 75.e "
     "76.e 81.e 91.e 92.e 94.e 95.e 96.e a1.e b1.e b2.e b4.e b5.e b6.e c1.e d1.e d2.e d5.e d6.e e1.e f1.e f2.e "
     "f5.e f6.e",
     kAll, "direct-page operands and pointers never wrap within a page, emulation mode included", emulation_dp_page},
    {"0b.e 2b.e 22.e 6b.e 62.e d4.e f4.e ab.e fc.e", kAll,
     "every stack access stays in page 1 in emulation mode, the 65C816 additions included", emulation_stack_edge},
};

// Fields to leave out for one case of a file.
unsigned ignored_fields(const std::string& file, const nlohmann::json& initial) {
  // The spaces on both sides make the search match whole names only. "1b.e.json" has 9 characters,
  // so the first 4 are kept and the stem becomes " 1b.e ". The name must end in ".json", which
  // vector_files ensures by filtering on the extension.
  const std::string stem = " " + file.substr(0, file.size() - 5) + " ";  // drop ".json"
  unsigned m = 0;
  // All entries are visited and none ends the search early, because a file can be listed under
  // several differences with different conditions.
  for (const auto& d : kDeviations)
    if ((" " + std::string(d.files) + " ").find(stem) != std::string::npos && (!d.applies || d.applies(initial)))
      m |= d.ignore;
  return m;
}

// Collects the outcome of one case. It starts as a success, and only the first failure is
// recorded, so the order of the checks decides which difference is reported.
struct CaseResult {
  bool ok = true;
  std::string why;
  void fail(const char* what, long got, long want) {
    // Later differences are often consequences of the first one, so they must not overwrite its
    // text.
    if (!ok) return;
    ok = false;
    char buf[160];
    // Values are printed in hexadecimal through %lX, so a want of -1, as passed for a stray write,
    // shows up as a run of F digits and means that no value was expected there.
    std::snprintf(buf, sizeof buf, "%s got $%lX want $%lX", what, got, want);
    why = buf;
  }
};

// The registers of a case's initial state.
void load_registers(Interp816& cpu, const nlohmann::json& in) {
  cpu.a = in["a"].get<uint16_t>();
  cpu.x = in["x"].get<uint16_t>();
  cpu.y = in["y"].get<uint16_t>();
  cpu.sp = in["s"].get<uint16_t>();
  cpu.pc = in["pc"].get<uint16_t>();
  cpu.dp = in["d"].get<uint16_t>();
  cpu.pb = in["pbr"].get<uint8_t>();
  cpu.db = in["dbr"].get<uint8_t>();
  cpu.e = in["e"].get<uint8_t>() ? 1 : 0;
  // The vectors hold P as one packed byte, while the interpreter keeps each flag in its own field.
  // interp816_set_p does the unpacking, and compare_registers packs the flags again with
  // interp816_get_p.
  interp816_set_p(&cpu, in["p"].get<uint8_t>());
}

// The registers and cycles after the step against a case's final state.
void compare_registers(CaseResult& res, const Interp816& cpu, int cycles, const nlohmann::json& tc, unsigned ignore) {
  const auto& out = tc["final"];
  // Skips a field whose bit is set in ignore before looking up the expected value; otherwise it
  // compares as long, so 8-bit and 16-bit registers share the same code.
  auto cmp = [&](unsigned field, const char* name, long got, const char* key) {
    if (ignore & field) return;
    long want = out[key].get<long>();
    if (got != want) res.fail(name, got, want);
  };
  cmp(kPc, "pc", cpu.pc, "pc");
  // S cannot use cmp because it may be compared in part. For TCS in emulation mode with A = 0x1234
  // the interpreter leaves S = 0x1234 and the hardware 0x0134; with kSHigh both are masked to 0x34
  // and the case passes. The message still prints the unmasked values.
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
  // The vectors list one entry for each bus cycle, so the expected count is the length of that
  // list. The contents of the entries are not compared.
  if (!(ignore & kCycles)) {
    long want = static_cast<long>(tc["cycles"].size());
    if (cycles != want) res.fail("cycles", cycles, want);
  }
}

// Runs one vector: load the listed RAM, build a new interpreter, execute a single opcode, compare,
// then zero all touched memory. word_callbacks selects whether the interpreter may use 16-bit bus
// accesses, and the expected result is the same either way. The bus must be all zero on entry,
// which the clean-up at the end provides for the next call.
CaseResult run_case(VectorBus& bus, const nlohmann::json& tc, bool word_callbacks, unsigned ignore) {
  const auto& in = tc["initial"];
  const auto& out = tc["final"];
  // Each RAM entry is an [address, value] pair. The bytes are written directly into mem and not
  // through vb_write8, so that they do not count as writes of the instruction.
  for (const auto& r : in["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = r[1].get<uint8_t>();
  bus.writes.clear();

  // Value initialisation clears the pending interrupt, waiting and stopped fields, so the step
  // executes the opcode, and it leaves the word callbacks null unless they are set below.
  Interp816 cpu{};
  cpu.user = &bus;
  cpu.read8 = vb_read8;
  cpu.write8 = vb_write8;
  if (word_callbacks) {
    cpu.read16 = vb_read16;
    cpu.write16 = vb_write16;
  }
  load_registers(cpu, in);

  int cycles = interp816_runOpcode(&cpu);

  CaseResult res;
  compare_registers(res, cpu, cycles, tc, ignore);
  if (!(ignore & kRam)) {
    // The final RAM list serves two checks: the listed bytes must hold the listed values, and any
    // write outside the list is an error, even one that stored the value already there.
    std::vector<uint32_t> listed;
    for (const auto& r : out["ram"]) {
      uint32_t a = r[0].get<uint32_t>() & 0xFFFFFF;
      listed.push_back(a);
      if (bus.mem[a] != r[1].get<uint8_t>()) res.fail("ram byte", bus.mem[a], r[1].get<long>());
    }
    for (uint32_t w : bus.writes)
      if (std::find(listed.begin(), listed.end(), w) == listed.end()) res.fail("stray write at", w, -1);
  }
  // Leave the memory clean for the next case.
  for (const auto& r : in["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = 0;
  // The three loops together cover the operands loaded, the bytes expected to change and the bytes
  // really written. The last set matters when a case fails, since a stray write is in neither list
  // and would otherwise leak into later cases.
  for (const auto& r : out["ram"]) bus.mem[r[0].get<uint32_t>() & 0xFFFFFF] = 0;
  for (uint32_t w : bus.writes) bus.mem[w] = 0;
  return res;
}

std::filesystem::path vector_dir() { return std::filesystem::path(tessera_test::testdata_dir()) / "cpu65816"; }

// Directory iteration has no defined order, so the paths are sorted to keep the log and the order
// of the cases the same on each run.
std::vector<std::filesystem::path> vector_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& ent : std::filesystem::directory_iterator(dir))
    if (ent.path().extension() == ".json") files.push_back(ent.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Runs each usable case twice, once with byte callbacks only and once with word callbacks, and
// counts it as passed only when both runs match. Missing test data skips the test, whereas a
// directory without vector files, or a file that does not parse, fails it.
TEST(interp816, vectors) {
  namespace fs = std::filesystem;
  const fs::path dir = vector_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "65C816 vectors not found at " << dir.string() << " (set TESSERA_TESTDATA)";
  const std::vector<fs::path> files = vector_files(dir);
  ASSERT_FALSE(files.empty()) << "no vector files in " << dir.string();

  // One 16 MiB bus is shared by all cases, because allocating and zeroing it for each case would
  // dominate the run time. This depends on run_case cleaning up after itself.
  VectorBus bus;
  // BRK reports would flood the log; the vectors carry no BRK file, but be safe.
  for (const auto& path : files) {
    std::ifstream f(path);
    // With the last argument false, a syntax error yields a discarded value instead of an
    // exception, and the assertion below can then name the file.
    nlohmann::json cases = nlohmann::json::parse(f, nullptr, false);
    ASSERT_FALSE(cases.is_discarded()) << "unparsable " << path.string();
    const std::string name = path.filename().string();
    int passed = 0, skipped = 0, total = 0, shown = 0;
    for (const auto& tc : cases) {
      total++;
      const unsigned ignore = ignored_fields(name, tc["initial"]);
      if (ignore == kAll) {
        skipped++;  // a documented deviation leaves nothing to compare
        continue;
      }
      CaseResult r1 = run_case(bus, tc, false, ignore);
      CaseResult r2 = run_case(bus, tc, true, ignore);
      // At most three failures are printed for each file. The increment sits in the else branch,
      // so it counts failed cases only, and the check after the loop still fails the file however
      // many were left unprinted.
      if (r1.ok && r2.ok) {
        passed++;
      } else if (shown++ < 3) {
        ADD_FAILURE() << name << " case \"" << tc["name"].get<std::string>() << "\": "
                      << (r1.ok ? "word callbacks: " + r2.why : r1.why);
      }
    }
    std::printf("vectors cpu65816 %s %d/%d\n", name.c_str(), passed, total);
    if (skipped) std::printf("  %d cases skipped as a documented deviation\n", skipped);
    EXPECT_EQ(passed + skipped, total) << name;
  }
}

// ---------------------------------------------------------------------------
// Behaviour the vectors do not reach.

namespace {

// A flat 16 MiB machine with one interpreter in native mode, 8-bit widths
// unless a test says otherwise, and BRK reports off.
struct Rig {
  // Zeroed memory means that an unset byte read as an opcode is a BRK, and a vector that a test
  // did not fill leads to address 0.
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  Interp816 cpu{};
  Rig() {
    // The callbacks receive this pointer back as their first argument and cast it to reach mem.
    cpu.user = this;
    cpu.read8 = [](void* u, uint32_t a) { return static_cast<Rig*>(u)->mem[a & 0xFFFFFF]; };
    cpu.write8 = [](void* u, uint32_t a, uint8_t v) { static_cast<Rig*>(u)->mem[a & 0xFFFFFF] = v; };
    // S starts at 0x01F0 so that tests have room in page 1 both below for pushes and above for
    // pulls. Many expected addresses below, such as 0x01EF for the second pushed byte, depend on
    // this value.
    cpu.sp = 0x01F0;
    cpu.pc = 0x8000;
    cpu.mf = cpu.xf = 1;
    cpu.i = 1;
    cpu.brk_report = 0;
  }
  // Stores bytes at consecutive addresses, wrapping from 0xFFFFFF to 0. Tests use it for data,
  // pointers and vectors; the write is direct, so the callbacks do not see it.
  void put(uint32_t addr, std::initializer_list<int> bytes) {
    for (int b : bytes) mem[addr++ & 0xFFFFFF] = static_cast<uint8_t>(b);
  }
  // Places the program at the current PB:PC, so a test must set pb and pc before calling it. The
  // addresses run on linearly past a bank end, while the interpreter's fetch wraps within the
  // bank, so a program across 0xFFFF has to be placed in two parts with put.
  void code(std::initializer_list<int> bytes) { put(static_cast<uint32_t>(cpu.pb) << 16 | cpu.pc, bytes); }
  // The same for programs assembled at run time, where the operand length depends on the register
  // width.
  void code(const std::vector<int>& bytes) {
    uint32_t at = static_cast<uint32_t>(cpu.pb) << 16 | cpu.pc;
    for (int b : bytes) mem[at++ & 0xFFFFFF] = static_cast<uint8_t>(b);
  }
  // Executes one opcode, takes one interrupt or spends one idle cycle, and returns the cycles that
  // took.
  int step() { return interp816_runOpcode(&cpu); }
};

}  // namespace

TEST(interp816, interrupt_entry) {
  struct Row {
    bool emulation, nmi;
    uint16_t sp;
    uint16_t push_at[4];  // PB, PC high, PC low, P
    uint16_t sp_after;
  };
  const Row rows[] = {
      {false, true, 0x1FF0, {0x1FF0, 0x1FEF, 0x1FEE, 0x1FED}, 0x1FEC},
      {false, false, 0x0101, {0x0101, 0x0100, 0x00FF, 0x00FE}, 0x00FD},
      {true, true, 0x01F0, {0x01F0, 0x01EF, 0x01EE, 0x01ED}, 0x01EC},
      {true, false, 0x0101, {0x0101, 0x0100, 0x01FF, 0x01FE}, 0x01FD},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "e=" << r.emulation << " nmi=" << r.nmi << " sp=" << r.sp);
    Rig m;
    m.put(0xFFEA, {0x00, 0x90});
    m.put(0xFFEE, {0x00, 0xA0});
    m.put(0xFFFA, {0x00, 0xB0});  // emulation vectors must stay unused
    m.put(0xFFFE, {0x00, 0xB0});
    m.cpu.e = r.emulation;
    m.cpu.mf = m.cpu.xf = r.emulation ? 1 : 0;
    m.cpu.sp = r.sp;
    m.cpu.pb = 0x12;
    m.cpu.pc = 0x3456;
    m.cpu.i = 0;
    m.cpu.d = 1;
    m.cpu.c = 1;
    m.cpu.n = 1;
    const uint8_t p_before = interp816_get_p(&m.cpu);
    (r.nmi ? m.cpu.nmi_wanted : m.cpu.irq_wanted) = 1;
    // Eight cycles are the entry alone. That PC equals the vector exactly, as checked below, shows
    // that no handler instruction ran in the same step.
    EXPECT_EQ(m.step(), 8);
    EXPECT_EQ(m.mem[r.push_at[0]], 0x12);
    EXPECT_EQ(m.mem[r.push_at[1]], 0x34);
    EXPECT_EQ(m.mem[r.push_at[2]], 0x56);
    EXPECT_EQ(m.mem[r.push_at[3]], p_before);
    EXPECT_EQ(m.cpu.sp, r.sp_after);
    EXPECT_EQ(m.cpu.pb, 0);
    EXPECT_EQ(m.cpu.pc, r.nmi ? 0x9000 : 0xA000);
    EXPECT_EQ(m.cpu.i, 1);
    EXPECT_EQ(m.cpu.d, 0);
    EXPECT_EQ(m.cpu.nmi_wanted, 0);
    EXPECT_EQ(m.cpu.irq_wanted, 0);
  }
}

// Covers the two halted states. WAI idles until an interrupt is requested, even a masked one, and
// STP ignores requests until a reset.
TEST(interp816, wai_and_stp) {
  Rig m;
  m.code({0xCB, 0xE8, 0xE8});  // WAI; INX; INX
  EXPECT_EQ(m.step(), 3);
  EXPECT_EQ(m.cpu.waiting, 1);
  // Nothing requested: idle steps of one cycle, nothing executes.
  EXPECT_EQ(m.step(), 1);
  EXPECT_EQ(m.step(), 1);
  EXPECT_EQ(m.cpu.pc, 0x8001);
  // IRQ with I = 1 ends the wait without being serviced and stays pending.
  m.cpu.irq_wanted = 1;
  EXPECT_EQ(m.step(), 2);
  EXPECT_EQ(m.cpu.x, 1);
  EXPECT_EQ(m.cpu.waiting, 0);
  EXPECT_EQ(m.cpu.irq_wanted, 1);
  EXPECT_EQ(m.step(), 2);
  EXPECT_EQ(m.cpu.x, 2);
  EXPECT_EQ(m.cpu.irq_wanted, 1);

  // NMI wins over a pending IRQ and ends WAI.
  Rig n;
  n.put(0xFFEA, {0x00, 0x90});
  n.put(0xFFEE, {0x00, 0xA0});
  n.code({0xCB});
  n.cpu.i = 0;
  n.step();
  n.cpu.irq_wanted = 1;
  n.cpu.nmi_wanted = 1;
  EXPECT_EQ(n.step(), 8);
  EXPECT_EQ(n.cpu.pc, 0x9000);
  EXPECT_EQ(n.cpu.waiting, 0);
  EXPECT_EQ(n.cpu.nmi_wanted, 0);
  EXPECT_EQ(n.cpu.irq_wanted, 1);

  // STP: one cycle per step whatever is requested; only a reset ends it.
  Rig s;
  s.put(0xFFFC, {0x00, 0xC0});
  s.code({0xDB, 0xEA});
  EXPECT_EQ(s.step(), 3);
  s.cpu.nmi_wanted = s.cpu.irq_wanted = 1;
  s.cpu.i = 0;
  for (int k = 0; k < 3; k++) EXPECT_EQ(s.step(), 1);
  EXPECT_EQ(s.cpu.pc, 0x8001);
  EXPECT_EQ(s.cpu.nmi_wanted, 1);
  // A reset ends the halt, loads PC from $FFFC, drops the pending NMI and returns to emulation
  // mode with S in page 1.
  interp816_reset(&s.cpu);
  EXPECT_EQ(s.cpu.stopped, 0);
  EXPECT_EQ(s.cpu.pc, 0xC000);
  EXPECT_EQ(s.cpu.sp, 0x0100);
  EXPECT_EQ(s.cpu.e, 1);
  EXPECT_EQ(s.cpu.nmi_wanted, 0);
}

TEST(interp816, init_reset_and_brk_switch) {
  Rig bus;
  bus.put(0xFFFC, {0x34, 0x12});
  // The callbacks cast their user pointer to Rig, so the first argument must be the Rig itself and
  // not its cpu member. The returned interpreter is owned by the test and released with
  // interp816_free.
  Interp816* c = interp816_init(&bus, bus.cpu.read8, bus.cpu.write8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->brk_report, 1);
  EXPECT_EQ(c->read16, nullptr);
  EXPECT_EQ(c->write16, nullptr);
  c->a = 0x5555;
  c->d = 1;
  c->waiting = 1;
  interp816_set_brk_hook_enabled(c, false);
  interp816_reset(c);
  EXPECT_EQ(c->pc, 0x1234);
  EXPECT_EQ(c->a, 0);
  EXPECT_EQ(c->d, 0);
  EXPECT_EQ(c->waiting, 0);
  EXPECT_EQ(interp816_get_p(c), 0x34);
  EXPECT_EQ(c->brk_report, 0);  // a reset keeps the report switch
  // A null interpreter must be accepted; reaching the next line is the whole check.
  interp816_set_brk_hook_enabled(nullptr, true);
  interp816_free(c);
}

// Fixes the saved layout: six little-endian words (12 bytes), PB and DB (2 bytes) and 14 one-byte
// fields, 28 bytes in all. Reordering or inserting fields in this part of the struct breaks
// existing saves, and this test is where that shows.
TEST(interp816, saveload_register_block) {
  Rig m;
  Interp816& c = m.cpu;
  c.a = 0x1234;
  c.x = 0x5678;
  c.y = 0x9ABC;
  c.sp = 0xDEF0;
  c.pc = 0x1357;
  c.dp = 0x2468;
  c.pb = 0x11;
  c.db = 0x22;
  // Neighbouring flags mostly get opposite values, so swapping two adjacent fields changes the
  // saved bytes.
  c.c = 1, c.z = 0, c.v = 1, c.n = 0, c.i = 1, c.d = 0, c.xf = 1, c.mf = 0, c.e = 1;
  c.irq_wanted = 1, c.nmi_wanted = 0, c.waiting = 1, c.stopped = 0, c.brk_report = 1;
  c.cycles = 99;
  uint8_t buf[64] = {};
  SaveLoadHandler h = state_stream_memory_save(buf, sizeof buf);
  interp816_saveload(&c, &h);
  ASSERT_FALSE(h.failed);
  ASSERT_EQ(h.position, 28u);
  const uint8_t want[28] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE, 0x57, 0x13, 0x68, 0x24, 0x11, 0x22,
                            1,    0,    1,    0,    1,    0,    1,    0,    1,    1,    0,    1,    0,    1};
  EXPECT_EQ(0, std::memcmp(buf, want, 28));

  Rig other;
  other.cpu.cycles = 5;
  SaveLoadHandler l = state_stream_memory_load(buf, 28);
  interp816_saveload(&other.cpu, &l);
  ASSERT_FALSE(l.failed);
  // Compares the 28 bytes in the struct itself, which works because the block begins at a and its
  // fields follow each other without padding.
  EXPECT_EQ(0, std::memcmp(&other.cpu.a, &c.a, 28));
  EXPECT_EQ(other.cpu.cycles, 5);  // neither cycles nor the callbacks travel
  EXPECT_EQ(other.cpu.user, &other);

  // A short buffer fails the stream instead of writing a partial block.
  uint8_t small[27] = {};
  // 27 bytes is one less than the block needs, the smallest shortage that has to fail.
  SaveLoadHandler f = state_stream_memory_save(small, sizeof small);
  interp816_saveload(&c, &f);
  EXPECT_TRUE(f.failed);
}

TEST(interp816, pea_c2ae_clears_y) {
  // Only the exact operand 0xC2AE clears Y. 0xC2AF differs in one bit and 0x1234 is unrelated;
  // both must leave 0x77 in place, and all three must still push their operand as a normal PEA
  // does.
  for (uint16_t operand : {0xC2AE, 0xC2AF, 0x1234}) {
    SCOPED_TRACE(operand);
    Rig m;
    m.cpu.y = 0x77;
    m.code({0xF4, operand & 0xFF, operand >> 8});
    EXPECT_EQ(m.step(), 5);
    EXPECT_EQ(m.cpu.y, operand == 0xC2AE ? 0 : 0x77);
    EXPECT_EQ(m.mem[0x01F0], operand >> 8);
    EXPECT_EQ(m.mem[0x01EF], operand & 0xFF);
    EXPECT_EQ(m.cpu.sp, 0x01EE);
  }
}

// A holds the byte count minus one and ends at 0xFFFF. Each step moves one byte and leaves PC on
// the instruction until the last one, so an interrupt can be taken between bytes.
TEST(interp816, block_moves_repeat_over_steps) {
  // MVN with A = 0: one byte, then fall through.
  Rig one;
  one.code({0x54, 0x7E, 0x12});  // MVN $7E,$12 (destination, source)
  one.cpu.xf = 0;
  one.cpu.x = 0x1000;
  one.cpu.y = 0x2000;
  one.put(0x121000, {0xAB});
  EXPECT_EQ(one.step(), 7);
  EXPECT_EQ(one.mem[0x7E2000], 0xAB);
  // With A = 0 one byte is moved, and the count then wraps from 0x0000 to 0xFFFF, which marks the
  // end.
  EXPECT_EQ(one.cpu.a, 0xFFFF);
  EXPECT_EQ(one.cpu.pc, 0x8003);
  EXPECT_EQ(one.cpu.db, 0x7E);
  EXPECT_EQ(one.cpu.x, 0x1001);
  EXPECT_EQ(one.cpu.y, 0x2001);

  // A = 2: three bytes over three steps, the instruction repeating itself.
  Rig three;
  three.code({0x54, 0x7E, 0x12});
  three.cpu.xf = 0;
  three.cpu.a = 2;
  three.cpu.x = 0x1000;
  three.cpu.y = 0x2000;
  three.put(0x121000, {1, 2, 3, 4});
  for (int k = 0; k < 2; k++) {
    three.step();
    EXPECT_EQ(three.cpu.pc, 0x8000);
  }
  three.step();
  EXPECT_EQ(three.cpu.pc, 0x8003);
  EXPECT_EQ(three.mem[0x7E2000], 1);
  EXPECT_EQ(three.mem[0x7E2002], 3);
  // The fourth source byte is 4, so a zero here proves that A = 2 stops after three bytes.
  EXPECT_EQ(three.mem[0x7E2003], 0);
  EXPECT_EQ(three.cpu.a, 0xFFFF);

  // MVP walks downwards; 8-bit indexes wrap within their low byte.
  Rig down;
  // The Rig's indexes are 8 bits wide. X = 0x00 steps down to 0xFF, not 0xFFFF, so the second byte
  // comes from 0x0200FF, and Y goes from 0x10 to 0x0F. The operand bytes give the destination bank
  // 0x01 first, then the source bank 0x02.
  down.code({0x44, 0x01, 0x02});
  down.cpu.a = 1;
  down.cpu.x = 0x00;
  down.cpu.y = 0x10;
  down.put(0x020000, {0x5A});
  down.put(0x0200FF, {0xA5});
  down.step();
  EXPECT_EQ(down.cpu.x, 0xFF);
  EXPECT_EQ(down.cpu.y, 0x0F);
  EXPECT_EQ(down.cpu.pc, 0x8000);
  down.step();
  EXPECT_EQ(down.mem[0x010010], 0x5A);
  EXPECT_EQ(down.mem[0x01000F], 0xA5);
  EXPECT_EQ(down.cpu.pc, 0x8003);
}

TEST(interp816, decimal_arithmetic) {
  struct Row {
    bool wide, sbc;
    uint16_t a, operand;
    uint8_t carry_in;
    uint16_t want;
    uint8_t carry_out;
  };
  // The digits are decimal, so 0x58 + 0x46 with carry in is 58 + 46 + 1 = 105: A becomes 0x05 and
  // carry is set. For SBC a clear carry means a borrow: 0x50 - 0x25 with carry 0 gives 0x24. The
  // 0xAB09 row checks that an 8-bit add leaves the high byte of A alone.
  const Row rows[] = {
      {false, false, 0x0009, 0x01, 0, 0x0010, 0},  {false, false, 0x0099, 0x01, 0, 0x0000, 1},
      {false, false, 0x0058, 0x46, 1, 0x0005, 1},  {false, false, 0xAB09, 0x01, 0, 0xAB10, 0},
      {true, false, 0x0999, 0x0001, 0, 0x1000, 0}, {true, false, 0x9999, 0x0001, 0, 0x0000, 1},
      {true, false, 0x1234, 0x8765, 1, 0x0000, 1}, {false, true, 0x0010, 0x01, 1, 0x0009, 1},
      {false, true, 0x0000, 0x01, 1, 0x0099, 0},   {false, true, 0x0050, 0x25, 0, 0x0024, 1},
      {true, true, 0x1000, 0x0001, 1, 0x0999, 1},  {true, true, 0x0000, 0x0001, 1, 0x9999, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.sbc ? "SBC " : "ADC ") << std::hex << r.a << " " << r.operand
                                    << " c=" << int(r.carry_in));
    Rig m;
    m.cpu.mf = r.wide ? 0 : 1;
    m.cpu.d = 1;
    m.cpu.a = r.a;
    m.cpu.c = r.carry_in;
    const int op = r.sbc ? 0xE9 : 0x69;
    if (r.wide)
      m.code({op, r.operand & 0xFF, r.operand >> 8});
    else
      m.code({op, r.operand & 0xFF});
    // The third cycle in 16-bit mode fetches the second operand byte; decimal mode adds none.
    EXPECT_EQ(m.step(), r.wide ? 3 : 2);
    EXPECT_EQ(m.cpu.a, r.want);
    EXPECT_EQ(m.cpu.c, r.carry_out);
    // Z follows the corrected decimal result at the current width. 0x99 + 0x01 gives 0x00 and sets
    // it, although the binary sum 0x9A is not zero.
    EXPECT_EQ(m.cpu.z, (r.want & (r.wide ? 0xFFFF : 0xFF)) == 0);
  }
}

namespace {

// Bus that logs every access and can refuse the word callbacks.
struct LogRig : Rig {
  // One line per accepted bus access, in order, in the form "r16 7E1234 7E1235". Tests compare
  // whole logs, so the order and the width of the accesses are both checked.
  std::vector<std::string> log;
  bool accept_words = true;
  // The base constructor has already set the registers and the user pointer; only the four
  // callbacks are replaced.
  LogRig() {
    cpu.read8 = [](void* u, uint32_t a) {
      auto* r = static_cast<LogRig*>(u);
      r->note("r8", a, -1);
      return r->mem[a];
    };
    cpu.write8 = [](void* u, uint32_t a, uint8_t v) {
      auto* r = static_cast<LogRig*>(u);
      r->note("w8", a, -1);
      r->mem[a] = v;
    };
    cpu.read16 = [](void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
      auto* r = static_cast<LogRig*>(u);
      // A refused word is not logged, so the log then contains just the byte accesses the
      // interpreter makes in its place.
      if (!r->accept_words) return false;
      r->note("r16", lo, static_cast<long>(hi));
      *out = static_cast<uint16_t>(r->mem[lo] | r->mem[hi] << 8);
      return true;
    };
    cpu.write16 = [](void* u, uint32_t lo, uint32_t hi, uint16_t v, bool high_first) {
      auto* r = static_cast<LogRig*>(u);
      if (!r->accept_words) return false;
      // The high-first request gets its own name in the log, because the bytes in memory would be
      // the same for either order.
      r->note(high_first ? "w16hf" : "w16", lo, static_cast<long>(hi));
      r->mem[lo] = static_cast<uint8_t>(v);
      r->mem[hi] = static_cast<uint8_t>(v >> 8);
      return true;
    };
  }
  // A negative b means a byte access, which has no second address; the real second addresses are
  // never negative.
  void note(const char* kind, uint32_t a, long b) {
    char buf[64];
    if (b < 0)
      std::snprintf(buf, sizeof buf, "%s %06X", kind, a);
    else
      std::snprintf(buf, sizeof buf, "%s %06X %06lX", kind, a, b);
    log.push_back(buf);
  }
  // Data accesses only: the opcode and operand fetches at PB:PC are dropped.
  std::vector<std::string> data_log() const {
    // The prefixes are matched as text: "r8 00800" drops byte reads from 0x008000 to 0x00800F.
    // Word reads of code are not dropped, so the expected lists also show that address operands
    // arrive by single bytes.
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind("r8 00800", 0) != 0 && e.rfind("r8 12FFF", 0) != 0 && e.rfind("r8 120000", 0) != 0) out.push_back(e);
    return out;
  }
};

}  // namespace

TEST(interp816, word_callbacks) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    std::initializer_list<int> code;
    bool accept;
    uint16_t dp;
    V want;
  };
  // Expected accesses for each form. A word at 7EFFFF continues in the next bank at 7F0000, while
  // a direct-page word at 00FFFF wraps to 000000. A read-modify-write stores its high byte first,
  // which appears as w16hf when words are accepted and as w8 7E1235 before w8 7E1234 when they are
  // refused.
  const Row rows[] = {
      {"LDA abs", {0xAD, 0x34, 0x12}, true, 0, V{"r16 7E1234 7E1235"}},
      {"LDA abs at bank end", {0xAD, 0xFF, 0xFF}, true, 0, V{"r16 7EFFFF 7F0000"}},
      {"LDA dp at bank 0 end", {0xA5, 0xFF}, true, 0xFF00, V{"r16 00FFFF 000000"}},
      {"STA abs", {0x8D, 0x34, 0x12}, true, 0, V{"w16 7E1234 7E1235"}},
      {"INC abs", {0xEE, 0x34, 0x12}, true, 0, V{"r16 7E1234 7E1235", "w16hf 7E1234 7E1235"}},
      {"STA abs refused", {0x8D, 0x34, 0x12}, false, 0, V{"w8 7E1234", "w8 7E1235"}},
      {"INC abs refused", {0xEE, 0x34, 0x12}, false, 0, V{"r8 7E1234", "r8 7E1235", "w8 7E1235", "w8 7E1234"}},
      {"LDA (dp)", {0xB2, 0x10}, true, 0, V{"r16 000010 000011", "r16 7E0000 7E0001"}},
      {"LDA [dp]", {0xA7, 0x10}, true, 0, V{"r16 000010 000011", "r8 000012", "r16 000000 000001"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogRig m;
    m.cpu.mf = 0;
    m.cpu.db = 0x7E;
    m.cpu.dp = r.dp;
    m.accept_words = r.accept;
    m.code(r.code);
    m.step();
    EXPECT_EQ(m.data_log(), r.want);
  }
  // A 16-bit immediate is an operand like any other; its high byte stays
  // in the program bank.
  LogRig imm;
  imm.cpu.mf = 0;
  imm.cpu.pb = 0x12;
  imm.cpu.pc = 0xFFFE;
  // The program crosses the end of bank 0x12, so its last byte goes to 0x120000, where the fetch
  // wraps, and not to 0x130000.
  imm.put(0x12FFFE, {0xA9, 0x34});
  imm.put(0x120000, {0x12});
  imm.step();
  EXPECT_EQ(imm.cpu.a, 0x1234);
  EXPECT_EQ(imm.log, (V{"r8 12FFFE", "r16 12FFFF 120000"}));
  EXPECT_EQ(imm.cpu.pc, 0x0001);
}

TEST(interp816, brk_reports_first_eight) {
  Rig m;
  m.put(0xFFE6, {0x00, 0x90});
  // Because the handler starts with BRK too, each step takes another one and the test needs no
  // return. A native BRK pushes four bytes, so S goes from 0x01F0 to 0x01EC before the second
  // report.
  m.put(0x009000, {0x00, 0xEA});  // the handler is another BRK
  m.cpu.pb = 0x12;
  m.cpu.pc = 0x3456;
  m.code({0x00, 0xEA});
  m.cpu.xf = 0;
  testing::internal::CaptureStderr();
  m.step();  // reports are off: silent, and not counted
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  m.cpu.pb = 0x12;
  m.cpu.pc = 0x3456;
  m.cpu.sp = 0x01F0;
  m.cpu.brk_report = 1;
  testing::internal::CaptureStderr();
  // Ten BRKs run at the usual 7 cycles each while only eight lines appear, so reaching the limit
  // silences the report and nothing else.
  for (int k = 0; k < 10; k++) EXPECT_EQ(m.step(), 7);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string first =
      "[brk] architectural BRK at $12:3456 (m=1 x=0 e=0 sp=$01F0) -- vectoring; a guest that reaches BRK is off "
      "the rails\n";
  EXPECT_EQ(err.substr(0, first.size()), first);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8);
  EXPECT_NE(err.find("[brk] architectural BRK at $00:9000 (m=1 x=0 e=0 sp=$01EC)"), std::string::npos);
}

TEST(interp816, addressing_modes) {
  // Each row runs one LDA (or LDX) from $00:8000 with DB = $7E and checks
  // the value that arrives in A and the cycle count, which shows the
  // direct-page, index and width extras.
  struct Row {
    const char* name;
    std::initializer_list<int> code;
    uint8_t e, mf, xf;
    uint16_t x, y, dp, sp;
    uint32_t at;  // where the operand's low byte is placed
    std::initializer_list<std::pair<uint32_t, int>> pointers;
    uint16_t want_a;
    int want_cycles;
  };
  using P = std::pair<uint32_t, int>;
  // The expected cycles are a base plus extras. Plain dp takes 3; a non-zero low byte of D adds 1
  // and a 16-bit A adds 1, giving 5 in the third row. For (dp),Y the base is 5, and 0x34F8 + 0x10
  // = 0x3508 crosses a page, giving 6; a 16-bit index costs that cycle even without a crossing.
  const Row rows[] = {
      {"dp", {0xA5, 0x10}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x000010, {}, 0xAA, 3},
      {"dp, D low byte set", {0xA5, 0x01}, 0, 1, 1, 0, 0, 0x00FF, 0x1F0, 0x000100, {}, 0xAA, 4},
      {"dp 16-bit, D low byte set", {0xA5, 0x01}, 0, 0, 1, 0, 0, 0x00FF, 0x1F0, 0x000100, {}, 0xBBAA, 5},
      {"dp wraps at the bank 0 end", {0xA5, 0x20}, 0, 1, 1, 0, 0, 0xFFF0, 0x1F0, 0x000010, {}, 0xAA, 4},
      {"dp,X with 16-bit X", {0xB5, 0x10}, 0, 1, 0, 0x0100, 0, 0, 0x1F0, 0x000110, {}, 0xAA, 4},
      {"dp,X in emulation leaves page 0", {0xB5, 0xFF}, 1, 1, 1, 2, 0, 0, 0x1F0, 0x000101, {}, 0xAA, 4},
      {"(dp)", {0xB2, 0x10}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x7E3456, {P{0x10, 0x56}, P{0x11, 0x34}}, 0xAA, 5},
      {"(dp,X)", {0xA1, 0x10}, 0, 1, 1, 4, 0, 0, 0x1F0, 0x7E3456, {P{0x14, 0x56}, P{0x15, 0x34}}, 0xAA, 6},
      {"(dp),Y same page", {0xB1, 0x10}, 0, 1, 1, 0, 0x10, 0, 0x1F0, 0x7E3410, {P{0x10, 0x00}, P{0x11, 0x34}}, 0xAA, 5},
      {"(dp),Y page cross", {0xB1, 0x10}, 0, 1, 1, 0, 0x10, 0, 0x1F0, 0x7E3508, {P{0x10, 0xF8}, P{0x11, 0x34}}, 0xAA, 6},
      {"(dp),Y 16-bit index", {0xB1, 0x10}, 0, 1, 0, 0, 0x10, 0, 0x1F0, 0x7E3410, {P{0x10, 0x00}, P{0x11, 0x34}}, 0xAA, 6},
      {"(dp),Y into the next bank", {0xB1, 0x10}, 0, 1, 0, 0, 0x20, 0, 0x1F0, 0x7F0010, {P{0x10, 0xF0}, P{0x11, 0xFF}}, 0xAA, 6},
      {"[dp]", {0xA7, 0x10}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x123456, {P{0x10, 0x56}, P{0x11, 0x34}, P{0x12, 0x12}}, 0xAA, 6},
      {"[dp],Y into the next bank", {0xB7, 0x10}, 0, 1, 0, 0, 1, 0, 0x1F0, 0x130000, {P{0x10, 0xFF}, P{0x11, 0xFF}, P{0x12, 0x12}}, 0xAA, 6},
      {"sr,S", {0xA3, 0x03}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x0001F3, {}, 0xAA, 4},
      {"(sr,S),Y", {0xB3, 0x03}, 0, 1, 1, 0, 5, 0, 0x1F0, 0x7E2005, {P{0x1F3, 0x00}, P{0x1F4, 0x20}}, 0xAA, 7},
      {"abs", {0xAD, 0x34, 0x12}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x7E1234, {}, 0xAA, 4},
      {"abs 16-bit at the bank end", {0xAD, 0xFF, 0xFF}, 0, 0, 1, 0, 0, 0, 0x1F0, 0x7EFFFF, {}, 0xBBAA, 5},
      {"abs,X same page", {0xBD, 0x00, 0x12}, 0, 1, 1, 0x20, 0, 0, 0x1F0, 0x7E1220, {}, 0xAA, 4},
      {"abs,X page cross", {0xBD, 0xF0, 0x12}, 0, 1, 1, 0x20, 0, 0, 0x1F0, 0x7E1310, {}, 0xAA, 5},
      {"abs,Y 16-bit index into the next bank", {0xB9, 0xF0, 0xFF}, 0, 1, 0, 0, 0x20, 0, 0x1F0, 0x7F0010, {}, 0xAA, 5},
      {"long", {0xAF, 0x56, 0x34, 0x12}, 0, 1, 1, 0, 0, 0, 0x1F0, 0x123456, {}, 0xAA, 5},
      {"long,X into the next bank", {0xBF, 0xFF, 0xFF, 0x12}, 0, 1, 0, 1, 0, 0, 0x1F0, 0x130000, {}, 0xAA, 5},
      {"immediate 16-bit", {0xA9, 0xAA, 0xBB}, 0, 0, 1, 0, 0, 0, 0x1F0, 0x008001, {}, 0xBBAA, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig m;
    m.cpu.e = r.e;
    m.cpu.mf = r.mf;
    m.cpu.xf = r.xf;
    m.cpu.x = r.x;
    m.cpu.y = r.y;
    m.cpu.dp = r.dp;
    m.cpu.sp = r.sp;
    m.cpu.db = 0x7E;
    m.cpu.a = 0;
    m.code(r.code);
    for (const auto& p : r.pointers) m.put(p.first, {p.second});
    // 0x008001 marks the immediate row, whose operand is part of the code already placed there.
    if (r.at != 0x008001) {
      m.mem[r.at] = 0xAA;
      // The second byte is 0xBB, so an 8-bit load that read too much would show 0xBBAA. Its
      // address is the next linear one, 7EFFFF being followed by 7F0000, except that the last byte
      // of bank 0 is followed by address 0.
      m.mem[(r.at & 0xFFFF) == 0xFFFF && r.at < 0x10000 ? 0 : (r.at + 1) & 0xFFFFFF] = 0xBB;
    }
    EXPECT_EQ(m.step(), r.want_cycles);
    EXPECT_EQ(m.cpu.a, r.want_a);
  }
}

TEST(interp816, control_flow) {
  // JSR/RTS in the program bank.
  Rig j;
  j.cpu.pb = 0x12;
  j.code({0x20, 0x00, 0x90});
  j.put(0x129000, {0x60});
  EXPECT_EQ(j.step(), 6);
  // JSR pushes the address of its own last byte, 0x8002, high byte first. RTS adds one, which is
  // why execution resumes at 0x8003.
  EXPECT_EQ(j.mem[0x01F0], 0x80);
  EXPECT_EQ(j.mem[0x01EF], 0x02);
  EXPECT_EQ(j.cpu.pc, 0x9000);
  EXPECT_EQ(j.step(), 6);
  EXPECT_EQ(j.cpu.pc, 0x8003);
  EXPECT_EQ(j.cpu.sp, 0x01F0);

  // JSL/RTL across banks.
  Rig l;
  l.cpu.pb = 0x12;
  l.code({0x22, 0x78, 0x56, 0x34});
  l.put(0x345678, {0x6B});
  EXPECT_EQ(l.step(), 8);
  EXPECT_EQ(l.mem[0x01F0], 0x12);
  // JSL pushes PB first and then 0x8003, the address of its last byte, so RTL returns to
  // 0x12:8004.
  EXPECT_EQ(l.mem[0x01EF], 0x80);
  EXPECT_EQ(l.mem[0x01EE], 0x03);
  EXPECT_EQ(l.cpu.pb, 0x34);
  EXPECT_EQ(l.cpu.pc, 0x5678);
  EXPECT_EQ(l.step(), 6);
  EXPECT_EQ(l.cpu.pb, 0x12);
  EXPECT_EQ(l.cpu.pc, 0x8004);

  // Indirect jumps: (abs) in bank 0, [abs] with its bank byte, (abs,X) and
  // JSR (abs,X) in the program bank.
  struct Jump {
    const char* name;
    std::initializer_list<int> code;
    uint32_t ptr;
    std::initializer_list<int> ptr_bytes;
    uint8_t want_pb;
    uint16_t want_pc;
    int cycles;
  };
  // PB is 0x12 in all rows, which tells the banks apart. JMP (abs) reads its pointer at 0x002000
  // in bank 0 but stays in bank 0x12; the indexed forms read theirs at 0x12:2000 + 4. Only JML
  // takes a new bank from the third pointer byte.
  const Jump jumps[] = {
      {"JMP (abs)", {0x6C, 0x00, 0x20}, 0x002000, {0x78, 0x56}, 0x12, 0x5678, 5},
      {"JML [abs]", {0xDC, 0x00, 0x20}, 0x002000, {0x78, 0x56, 0x34}, 0x34, 0x5678, 6},
      {"JMP (abs,X)", {0x7C, 0x00, 0x20}, 0x122004, {0x78, 0x56}, 0x12, 0x5678, 6},
      {"JSR (abs,X)", {0xFC, 0x00, 0x20}, 0x122004, {0x78, 0x56}, 0x12, 0x5678, 8},
  };
  for (const Jump& t : jumps) {
    SCOPED_TRACE(t.name);
    Rig m;
    m.cpu.pb = 0x12;
    m.cpu.x = 4;
    m.code(t.code);
    m.put(t.ptr, t.ptr_bytes);
    EXPECT_EQ(m.step(), t.cycles);
    EXPECT_EQ(m.cpu.pb, t.want_pb);
    EXPECT_EQ(m.cpu.pc, t.want_pc);
  }

  // Branches: +1 when taken, never a page-crossing cycle, also in emulation.
  for (uint8_t e : {0, 1}) {
    Rig b;
    b.cpu.e = e;
    b.cpu.pc = 0x80F0;
    b.code({0xD0, 0x20});
    EXPECT_EQ(b.step(), 3);
    // The next instruction is at 0x80F2, and adding 0x20 gives 0x8112 in another page, yet the
    // branch still takes 3 cycles in both modes.
    EXPECT_EQ(b.cpu.pc, 0x8112);
    Rig n;
    n.cpu.z = 1;
    n.code({0xD0, 0x20});
    EXPECT_EQ(n.step(), 2);
    EXPECT_EQ(n.cpu.pc, 0x8002);
  }
  Rig brl;
  // The 16-bit offset 0xFFFD is -3. Counted from the following instruction at 0x8003, it leads
  // back to the BRL itself.
  brl.code({0x82, 0xFD, 0xFF});
  EXPECT_EQ(brl.step(), 4);
  EXPECT_EQ(brl.cpu.pc, 0x8000);
}

TEST(interp816, software_interrupts_and_rti) {
  struct Row {
    const char* name;
    int op;
    uint8_t e;
    uint16_t vector;
    int cycles;
    bool pushes_pb;
  };
  const Row rows[] = {
      {"BRK native", 0x00, 0, 0xFFE6, 7, true},
      {"BRK emulation", 0x00, 1, 0xFFFE, 7, false},
      {"COP native", 0x02, 0, 0xFFE4, 8, true},
      {"COP emulation", 0x02, 1, 0xFFE4, 8, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig m;
    // Each vector points to 0x90xx, where xx is the vector's own low byte, so the final PC tells
    // which one was used. $FFF4 is filled as well, so using it would show as 0x90F4 and not as a
    // jump to 0.
    for (uint16_t v : {0xFFE4, 0xFFE6, 0xFFF4, 0xFFFE}) m.put(v, {v & 0xFF, 0x90});
    m.cpu.e = r.e;
    m.cpu.pb = r.e ? 0 : 0x12;
    m.cpu.d = 1;
    m.cpu.i = 0;
    m.code({r.op, 0x55});
    uint8_t p = interp816_get_p(&m.cpu);
    EXPECT_EQ(m.step(), r.cycles);
    EXPECT_EQ(m.cpu.pc, 0x9000 | (r.vector & 0xFF));
    EXPECT_EQ(m.cpu.pb, 0);
    EXPECT_EQ(m.cpu.i, 1);
    EXPECT_EQ(m.cpu.d, 0);
    // Walks down the stack in push order. The row that pushes no PB shifts the later bytes up by
    // one, and the final value of at must equal S, so an extra push is noticed too.
    uint16_t at = 0x01F0;
    if (r.pushes_pb) {
      EXPECT_EQ(m.mem[at--], r.e ? 0 : 0x12);
    }
    EXPECT_EQ(m.mem[at--], 0x80);
    EXPECT_EQ(m.mem[at--], 0x02);  // past the signature byte
    // In emulation mode BRK pushes P with bit 4 set; the other rows push P as it was.
    EXPECT_EQ(m.mem[at--], r.op == 0x00 && r.e ? (p | 0x10) : p);
    EXPECT_EQ(m.cpu.sp, at);
  }

  // RTI pulls P, PC and PB in both modes and takes 7 cycles.
  for (uint8_t e : {0, 1}) {
    SCOPED_TRACE(int(e));
    Rig m;
    m.cpu.e = e;
    m.cpu.sp = 0x01EC;
    // Pulls start at S + 1: P = 0xC3, PC low 0x56, PC high 0x34, then PB = 0x12, leaving S four
    // higher. 0xC3 has N, V, Z and C set and M clear, so M tells the modes apart: it becomes 0 in
    // native mode and stays 1 in emulation mode.
    m.put(0x01ED, {0xC3, 0x56, 0x34, 0x12});
    m.code({0x40});
    EXPECT_EQ(m.step(), 7);
    EXPECT_EQ(m.cpu.pc, 0x3456);
    EXPECT_EQ(m.cpu.pb, 0x12);
    EXPECT_EQ(m.cpu.sp, 0x01F0);
    EXPECT_EQ(m.cpu.n, 1);
    EXPECT_EQ(m.cpu.v, 1);
    EXPECT_EQ(m.cpu.c, 1);
    EXPECT_EQ(m.cpu.mf, e ? 1 : 0);
  }
}

TEST(interp816, widths_and_read_modify_write) {
  // 16-bit read-modify-write adds two cycles; accumulator forms add none.
  Rig inc;
  inc.cpu.mf = 0;
  inc.cpu.db = 0x7E;
  inc.code({0xEE, 0x00, 0x20});
  inc.put(0x7E2000, {0xFF, 0x00});
  // INC abs takes 6 cycles with 8-bit data, and the second byte costs one more read and one more
  // write. The word 0x00FF becomes 0x0100, so the carry has to reach the high byte.
  EXPECT_EQ(inc.step(), 8);
  EXPECT_EQ(inc.mem[0x7E2000], 0x00);
  EXPECT_EQ(inc.mem[0x7E2001], 0x01);

  Rig asl;
  asl.cpu.mf = 0;
  asl.cpu.a = 0x8001;
  asl.code({0x0A});
  EXPECT_EQ(asl.step(), 2);
  EXPECT_EQ(asl.cpu.a, 0x0002);
  EXPECT_EQ(asl.cpu.c, 1);

  // TSB/TRB: Z from A AND memory.
  Rig tsb;
  tsb.cpu.a = 0x0F;
  // Two instructions: TSB $10, then TRB $11. With A = 0x0F the first ORs into 0xF0 and gives 0xFF,
  // and as A AND memory is 0 it sets Z. The second clears the low bits of 0xFF, giving 0xF0, and
  // its AND is 0x0F, so Z is cleared.
  tsb.code({0x04, 0x10, 0x14, 0x11});
  tsb.put(0x10, {0xF0, 0xFF});
  EXPECT_EQ(tsb.step(), 5);
  EXPECT_EQ(tsb.mem[0x10], 0xFF);
  EXPECT_EQ(tsb.cpu.z, 1);
  EXPECT_EQ(tsb.step(), 5);
  EXPECT_EQ(tsb.mem[0x11], 0xF0);
  EXPECT_EQ(tsb.cpu.z, 0);

  // Stores take no index cycle.
  Rig sta;
  sta.cpu.db = 0x7E;
  sta.cpu.x = 0x20;
  sta.cpu.a = 0x1234;
  sta.code({0x9D, 0xF0, 0x12});
  // 0x12F0 + 0x20 crosses a page, and the store takes the same 5 cycles as one that does not. The
  // zero at 0x7E1311 shows that the high byte of A was not written.
  EXPECT_EQ(sta.step(), 5);
  EXPECT_EQ(sta.mem[0x7E1310], 0x34);
  EXPECT_EQ(sta.mem[0x7E1311], 0x00);

  // LDA #imm with 8-bit A keeps the high byte; LDX #imm with 8-bit X zero-extends.
  Rig ld;
  ld.cpu.a = 0xAB00;
  ld.cpu.x = 0x0012;
  ld.code({0xA9, 0x80, 0xA2, 0x00});
  ld.step();
  EXPECT_EQ(ld.cpu.a, 0xAB80);
  EXPECT_EQ(ld.cpu.n, 1);
  ld.step();
  EXPECT_EQ(ld.cpu.x, 0x0000);
  EXPECT_EQ(ld.cpu.z, 1);

  // XCE into emulation forces 8-bit widths, S into page 1 and clears the
  // index high bytes; SEP #$10 in native mode clears them too.
  Rig xce;
  xce.cpu.mf = xce.cpu.xf = 0;
  // XCE exchanges C and E, so C must be 1 to enter emulation mode. E was 0, which is why C ends as
  // 0.
  xce.cpu.c = 1;
  xce.cpu.x = 0x1234;
  xce.cpu.y = 0x5678;
  xce.cpu.sp = 0x1FF0;
  xce.code({0xFB, 0xC2, 0x30});
  EXPECT_EQ(xce.step(), 2);
  EXPECT_EQ(xce.cpu.e, 1);
  EXPECT_EQ(xce.cpu.c, 0);
  EXPECT_EQ(xce.cpu.mf, 1);
  EXPECT_EQ(xce.cpu.xf, 1);
  EXPECT_EQ(xce.cpu.x, 0x34);
  EXPECT_EQ(xce.cpu.y, 0x78);
  EXPECT_EQ(xce.cpu.sp, 0x01F0);
  EXPECT_EQ(xce.step(), 3);  // REP #$30 cannot widen anything in emulation
  EXPECT_EQ(xce.cpu.mf, 1);
  EXPECT_EQ(xce.cpu.xf, 1);

  Rig sep;
  sep.cpu.xf = 0;
  sep.cpu.x = 0x1234;
  sep.cpu.y = 0xFFFF;
  sep.code({0xE2, 0x10});
  sep.step();
  EXPECT_EQ(sep.cpu.x, 0x34);
  EXPECT_EQ(sep.cpu.y, 0xFF);

  // 16-bit pushes and pulls take one extra cycle; PLA sets N/Z from 16 bits.
  Rig st;
  st.cpu.mf = 0;
  st.cpu.a = 0x8000;
  // PHA, LDA #$0000, PLA. The load in the middle clears A and sets Z, so the final 0x8000 and its
  // flags can only come from the pull.
  st.code({0x48, 0xA9, 0x00, 0x00, 0x68});
  EXPECT_EQ(st.step(), 4);
  EXPECT_EQ(st.mem[0x01F0], 0x80);
  EXPECT_EQ(st.mem[0x01EF], 0x00);
  st.step();
  EXPECT_EQ(st.step(), 5);
  EXPECT_EQ(st.cpu.a, 0x8000);
  EXPECT_EQ(st.cpu.n, 1);
  EXPECT_EQ(st.cpu.z, 0);

  // PEI pushes the word at its direct-page address; PER pushes PC + offset.
  Rig pe;
  pe.cpu.dp = 0x0001;
  pe.put(0x11, {0xCD, 0xAB});
  // PEI is two bytes, so PER starts at 0x8002 and the next instruction is at 0x8005; adding 0x10
  // gives the pushed 0x8015. PEI reads from D + 0x10 = 0x11 and takes one cycle more because the
  // low byte of D is not zero.
  pe.code({0xD4, 0x10, 0x62, 0x10, 0x00});
  EXPECT_EQ(pe.step(), 7);
  EXPECT_EQ(pe.mem[0x01F0], 0xAB);
  EXPECT_EQ(pe.mem[0x01EF], 0xCD);
  EXPECT_EQ(pe.step(), 6);
  EXPECT_EQ(pe.mem[0x01EE], 0x80);
  EXPECT_EQ(pe.mem[0x01ED], 0x15);

  // Emulation-mode pushes stay in page 1.
  Rig wrap;
  wrap.cpu.e = 1;
  wrap.cpu.sp = 0x0100;
  wrap.cpu.a = 0x42;
  wrap.code({0x48});
  wrap.step();
  EXPECT_EQ(wrap.mem[0x0100], 0x42);
  EXPECT_EQ(wrap.cpu.sp, 0x01FF);
}

TEST(interp816, statistics) {
  Rig m;
  m.cpu.pb = 0x12;
  m.cpu.pc = 0x3400;
  m.code({0xEA, 0xEA, 0xCB});
  // The counters belong to the process and other tests advance them, so only differences are
  // checked.
  const uint64_t insns = interp816_insns_total(), cycles = interp816_cycles_total();
  // The pages are 256 bytes and are numbered by the upper 16 address bits, so code at 0x12:3400
  // counts in page 0x1234.
  const uint64_t page_c = interp816_page_cycles(0x1234), page_i = interp816_page_insns(0x1234);
  m.step();
  m.step();
  m.step();  // WAI executes and counts
  m.step();  // idle: not an instruction
  EXPECT_EQ(interp816_insns_total() - insns, 3u);
  // Two NOPs of 2 cycles and the WAI of 3. The idle step is absent from the cycle total as well as
  // from the instruction count.
  EXPECT_EQ(interp816_cycles_total() - cycles, 7u);
  EXPECT_EQ(interp816_page_insns(0x1234) - page_i, 3u);
  EXPECT_EQ(interp816_page_cycles(0x1234) - page_c, 7u);
  EXPECT_EQ(g_interp816_cur_pc, 0x123402u);
  EXPECT_EQ(interp816_page_count(), 65536u);
  // There are 65536 pages, so 0x10000 is the first index out of range. Such an index reads as 0.
  EXPECT_EQ(interp816_page_cycles(0x10000), 0u);
  EXPECT_EQ(interp816_page_insns(0xFFFFFFFF), 0u);
}

// ---- Opcodes the recorded vectors do not cover --------------------------------
// The vector files hold 51 opcodes, mostly implied and immediate forms. The
// tables below check the others from the documented behaviour: the
// conditional branches, BIT in every form, every ALU operation in every
// addressing mode, read-modify-write and index-register forms, and the stack,
// flag and jump instructions.

namespace {

// Where an operand lives for each ALU addressing mode, with DB = $7E, D = 0,
// S = $01F0, X = 4, Y = 6 (8-bit indexes) and the code at $00:8000.
struct AluMode {
  const char* name;
  // The ALU opcodes combine three operation bits with these five mode bits, so one table serves
  // all eight operations.
  uint8_t low;                           // low five bits of the opcode
  std::initializer_list<int> operand;    // bytes after the opcode (not immediate)
  std::initializer_list<std::pair<uint32_t, int>> pointer;
  uint32_t at;                           // operand's low byte
  // Indexed reads save a cycle when no page is crossed and stores do not, hence 5 and 6 for
  // (dp),Y. The store count for immediate is 0 because that combination is skipped.
  int read_cycles, store_cycles;         // 8-bit, no page cross, D low byte 0
};
using Ptr = std::pair<uint32_t, int>;
// Each mode uses its own pointer cells and target address, so a mode that resolves its operand
// like another one reads an empty cell. For (dp),Y the pointer at 0x40 holds 0x3500, and Y = 6 in
// bank 0x7E gives 0x7E3506.
const AluMode kAluModes[] = {
    {"(dp,X)", 0x01, {0x10}, {Ptr{0x14, 0x56}, Ptr{0x15, 0x34}}, 0x7E3456, 6, 6},
    {"sr,S", 0x03, {0x03}, {}, 0x0001F3, 4, 4},
    {"dp", 0x05, {0x20}, {}, 0x000020, 3, 3},
    {"[dp]", 0x07, {0x30}, {Ptr{0x30, 0x56}, Ptr{0x31, 0x34}, Ptr{0x32, 0x12}}, 0x123456, 6, 6},
    {"immediate", 0x09, {}, {}, 0x008001, 2, 0},
    {"abs", 0x0D, {0x34, 0x12}, {}, 0x7E1234, 4, 4},
    {"long", 0x0F, {0x56, 0x34, 0x12}, {}, 0x123456, 5, 5},
    {"(dp),Y", 0x11, {0x40}, {Ptr{0x40, 0x00}, Ptr{0x41, 0x35}}, 0x7E3506, 5, 6},
    {"(dp)", 0x12, {0x50}, {Ptr{0x50, 0x78}, Ptr{0x51, 0x56}}, 0x7E5678, 5, 5},
    {"(sr,S),Y", 0x13, {0x05}, {Ptr{0x1F5, 0x00}, Ptr{0x1F6, 0x36}}, 0x7E3606, 7, 7},
    {"dp,X", 0x15, {0x60}, {}, 0x000064, 4, 4},
    {"[dp],Y", 0x17, {0x70}, {Ptr{0x70, 0x00}, Ptr{0x71, 0x37}, Ptr{0x72, 0x12}}, 0x123706, 6, 6},
    {"abs,Y", 0x19, {0x00, 0x38}, {}, 0x7E3806, 4, 5},
    {"abs,X", 0x1D, {0x00, 0x39}, {}, 0x7E3904, 4, 5},
    {"long,X", 0x1F, {0x00, 0x3A, 0x12}, {}, 0x123A04, 5, 5},
};

// Sets the registers that the address columns of the tables assume: DB = 0x7E, X = 4, Y = 6 and
// 8-bit indexes. Changing any of them invalidates those columns. wide sets only the width of A.
Rig op_rig(bool wide) {
  Rig m;
  m.cpu.mf = wide ? 0 : 1;
  m.cpu.xf = 1;
  m.cpu.db = 0x7E;
  m.cpu.x = 4;
  m.cpu.y = 6;
  return m;
}

}  // namespace

TEST(interp816, conditional_branches) {
  struct Branch {
    const char* name;
    uint8_t op;
    char flag;  // 'n', 'v', 'c', 'z'
    bool taken_when_set;
  };
  const Branch branches[] = {{"BPL", 0x10, 'n', false}, {"BMI", 0x30, 'n', true}, {"BVC", 0x50, 'v', false},
                             {"BVS", 0x70, 'v', true},  {"BCC", 0x90, 'c', false}, {"BCS", 0xB0, 'c', true},
                             {"BNE", 0xD0, 'z', false}, {"BEQ", 0xF0, 'z', true}};
  for (const Branch& b : branches) {
    for (int e = 0; e < 2; e++) {
      for (int set = 0; set < 2; set++) {
        for (int cross = 0; cross < 2; cross++) {
          SCOPED_TRACE(std::string(b.name) + (e ? " emulation" : " native") + (set ? " flag set" : " flag clear") +
                       (cross ? " page cross" : ""));
          Rig m;
          m.cpu.e = uint8_t(e);
          // All four flags start at 0 and only the tested one is changed, so a branch that looks
          // at the wrong flag fails in the flag-set round.
          m.cpu.n = m.cpu.v = m.cpu.c = 0;
          m.cpu.z = 0;
          uint8_t* f = b.flag == 'n' ? &m.cpu.n : b.flag == 'v' ? &m.cpu.v : b.flag == 'c' ? &m.cpu.c : &m.cpu.z;
          *f = uint8_t(set);
          // A forward branch of +$10 from $80E0 stays in the page; from $80F0
          // it lands in the next one. A backward one is checked too.
          m.cpu.pc = cross ? 0x80F0 : 0x80E0;
          // 0xF0 is an offset of -0x10, so without a crossing the target is 0x80E2 - 0x10 =
          // 0x80D2. With one it is 0x80F2 + 0x10 = 0x8102. Both must take 3 cycles when taken.
          m.code({b.op, cross ? 0x10 : 0xF0});
          const bool taken = (set != 0) == b.taken_when_set;
          const uint16_t next = uint16_t(m.cpu.pc + 2);
          const uint16_t target = uint16_t(next + (cross ? 0x10 : -0x10));
          EXPECT_EQ(m.step(), taken ? 3 : 2);  // taken +1, never a page-crossing cycle
          EXPECT_EQ(m.cpu.pc, taken ? target : next);
          EXPECT_EQ(m.cpu.pb, 0);
        }
      }
    }
  }
  // BRA is always taken and adds no cycle beyond its own three.
  Rig bra;
  bra.cpu.pc = 0x80F0;
  bra.code({0x80, 0x10});
  EXPECT_EQ(bra.step(), 3);
  EXPECT_EQ(bra.cpu.pc, 0x8102);
}

TEST(interp816, bit_in_every_form) {
  struct Form {
    const char* name;
    std::initializer_list<int> code;
    uint32_t at;  // 0: immediate
    int cycles;   // 8-bit, D low byte 0, no page cross
  };
  const Form forms[] = {{"BIT #", {0x89}, 0, 2},
                        {"BIT dp", {0x24, 0x20}, 0x000020, 3},
                        {"BIT abs", {0x2C, 0x34, 0x12}, 0x7E1234, 4},
                        {"BIT dp,X", {0x34, 0x20}, 0x000024, 4},
                        {"BIT abs,X", {0x3C, 0x30, 0x12}, 0x7E1234, 4}};
  struct Value {
    uint16_t v;
    uint16_t a;
  };
  // Top bit only, next bit only, both with A sharing a bit, neither.
  const Value values[] = {{0x8080, 0x0101}, {0x4040, 0x0101}, {0xC1C1, 0x0101}, {0x0101, 0x0202}};
  for (const Form& f : forms) {
    for (int wide = 0; wide < 2; wide++) {
      for (const Value& val : values) {
        SCOPED_TRACE(std::string(f.name) + (wide ? " 16-bit" : " 8-bit") + " value " + std::to_string(val.v));
        Rig m = op_rig(wide);
        m.cpu.a = val.a;
        m.cpu.n = 0;
        // N starts at 0 and V at 1, so the immediate form, which must leave both alone, is told
        // apart from one that loads them from the operand.
        m.cpu.v = 1;
        m.cpu.z = 0;
        std::vector<int> code(f.code);
        if (!f.at) {
          code.push_back(val.v & 0xFF);
          if (wide) code.push_back(val.v >> 8);
        }
        m.code(code);
        if (f.at) m.put(f.at, {val.v & 0xFF, val.v >> 8});
        const uint16_t v = wide ? val.v : val.v & 0xFF;
        const uint16_t a = wide ? val.a : val.a & 0xFF;
        EXPECT_EQ(m.step(), f.cycles + wide);
        EXPECT_EQ(m.cpu.z, (a & v) == 0);
        if (f.at) {
          EXPECT_EQ(m.cpu.n, (v >> (wide ? 15 : 7)) & 1);
          EXPECT_EQ(m.cpu.v, (v >> (wide ? 14 : 6)) & 1);
        } else {
          EXPECT_EQ(m.cpu.n, 0) << "BIT # changes only Z";
          EXPECT_EQ(m.cpu.v, 1);
        }
        EXPECT_EQ(m.cpu.a, val.a);
      }
    }
  }
}

TEST(interp816, alu_operations_in_every_addressing_mode) {
  // The enum order is the opcode order: kind << 5 | low builds the opcode, so LDA abs is 5 << 5 |
  // 0x0D = 0xAD. names is indexed by the same values, so the two lists must be kept in step.
  enum Kind { kOra, kAnd, kEor, kAdc, kSta, kLda, kCmp, kSbc };
  const char* const names[] = {"ORA", "AND", "EOR", "ADC", "STA", "LDA", "CMP", "SBC"};
  for (int kind = kOra; kind <= kSbc; kind++) {
    for (const AluMode& mode : kAluModes) {
      if (kind == kSta && mode.low == 0x09) continue;  // $89 is BIT #
      for (int wide = 0; wide < 2; wide++) {
        const uint8_t op = uint8_t(kind << 5 | mode.low);
        SCOPED_TRACE(std::string(names[kind]) + " " + mode.name + (wide ? " 16-bit" : " 8-bit"));
        Rig m = op_rig(wide);
        // The low bytes 0x3C and 0xC3 are complements, so ORA gives 0xFF and AND gives 0x00,
        // reaching both N and Z. The high bytes differ from the low ones, so an 8-bit operation
        // that touches the upper half is noticed.
        const uint16_t a0 = 0x5A3C, v16 = 0x81C3;
        m.cpu.a = a0;
        m.cpu.c = 1;
        m.cpu.v = 1;
        m.cpu.n = m.cpu.z = 0;
        std::vector<int> code{op};
        code.insert(code.end(), mode.operand);
        if (mode.low == 0x09) {
          code.push_back(v16 & 0xFF);
          if (wide) code.push_back(v16 >> 8);
        }
        m.code(code);
        for (const auto& p : mode.pointer) m.put(p.first, {p.second});
        if (mode.low != 0x09) m.put(mode.at, {v16 & 0xFF, v16 >> 8});

        const uint32_t mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
        const uint32_t a = a0 & mask, v = v16 & mask;
        uint32_t r = a;
        // C and V were set to 1 before the step, so these defaults state that an operation which
        // does not assign them leaves them unchanged.
        int want_c = 1, want_v = 1;
        // Binary addition with carry in 1, matching the flag set above. SBC passes the inverted
        // operand: 0x3C - 0xC3 becomes 0x3C + 0x3C + 1 = 0x79, with no carry, meaning a borrow.
        // Overflow is set when both inputs have the same sign and the sum has the other.
        auto add = [&](uint32_t w) {
          const uint32_t s = a + w + 1;
          want_c = s > mask;
          want_v = ((~(a ^ w) & (a ^ s)) & sign) != 0;
          r = s & mask;
        };
        switch (kind) {
          case kOra: r = a | v; break;
          case kAnd: r = a & v; break;
          case kEor: r = a ^ v; break;
          case kAdc: add(v); break;
          case kSbc: add(v ^ mask); break;
          case kLda: r = v; break;
          case kCmp: {
            // The same subtraction as SBC, but the added 1 is fixed and does not come from the
            // carry flag, and V is left alone.
            const uint32_t d = a + (v ^ mask) + 1;
            want_c = d > mask;
            r = d & mask;
            break;
          }
          default: break;
        }
        const int base = kind == kSta ? mode.store_cycles : mode.read_cycles;
        EXPECT_EQ(m.step(), base + wide);
        EXPECT_EQ(m.cpu.pc, 0x8000 + code.size());
        if (kind == kSta) {
          EXPECT_EQ(m.mem[mode.at], a0 & 0xFF);
          EXPECT_EQ(m.mem[mode.at + 1], wide ? a0 >> 8 : v16 >> 8) << "an 8-bit store writes one byte";
          EXPECT_EQ(m.cpu.a, a0);
          continue;
        }
        // An 8-bit result replaces only the low byte: ORA turns 0x5A3C into 0x5AFF. CMP leaves A
        // as it was.
        const uint16_t want_a = kind == kCmp ? a0 : uint16_t((a0 & ~mask) | r);
        EXPECT_EQ(m.cpu.a, want_a);
        EXPECT_EQ(m.cpu.n, (r & sign) != 0);
        EXPECT_EQ(m.cpu.z, r == 0);
        EXPECT_EQ(m.cpu.c, want_c);
        EXPECT_EQ(m.cpu.v, want_v);
      }
    }
  }
}

TEST(interp816, read_modify_write_in_every_mode) {
  enum Kind { kAsl, kRol, kLsr, kRor, kInc, kDec, kTsb, kTrb };
  struct Op {
    const char* name;
    Kind kind;
    // These columns are copied to codes in the order of the modes table below and share its index,
    // so the two must keep the same order. Zero can stand for a missing form because opcode 0x00
    // is BRK.
    uint8_t dp, abs, dpx, absx;  // 0: no such form
  };
  const Op ops[] = {{"ASL", kAsl, 0x06, 0x0E, 0x16, 0x1E}, {"ROL", kRol, 0x26, 0x2E, 0x36, 0x3E},
                    {"LSR", kLsr, 0x46, 0x4E, 0x56, 0x5E}, {"ROR", kRor, 0x66, 0x6E, 0x76, 0x7E},
                    {"INC", kInc, 0xE6, 0xEE, 0xF6, 0xFE}, {"DEC", kDec, 0xC6, 0xCE, 0xD6, 0xDE},
                    {"TSB", kTsb, 0x04, 0x0C, 0, 0},        {"TRB", kTrb, 0x14, 0x1C, 0, 0}};
  struct Mode {
    const char* name;
    std::initializer_list<int> operand;
    uint32_t at;
    int cycles;  // 8-bit
  };
  const Mode modes[] = {{"dp", {0x20}, 0x000020, 5},
                        {"abs", {0x34, 0x12}, 0x7E1234, 6},
                        {"dp,X", {0x20}, 0x000024, 6},
                        {"abs,X", {0x30, 0x12}, 0x7E1234, 7}};
  for (const Op& op : ops) {
    const uint8_t codes[4] = {op.dp, op.abs, op.dpx, op.absx};
    for (int mi = 0; mi < 4; mi++) {
      if (!codes[mi]) continue;
      const Mode& mode = modes[mi];
      for (int wide = 0; wide < 2; wide++) {
        // Both carry values are run because ROL and ROR shift the old carry in, while INC, DEC,
        // TSB and TRB must pass it through unchanged.
        for (int carry = 0; carry < 2; carry++) {
          SCOPED_TRACE(std::string(op.name) + " " + mode.name + (wide ? " 16-bit" : " 8-bit") + " carry " +
                       std::to_string(carry));
          Rig m = op_rig(wide);
          const uint16_t a0 = 0x5A3C, v16 = 0x81C3;
          m.cpu.a = a0;
          m.cpu.c = uint8_t(carry);
          m.cpu.n = 0;
          m.cpu.z = 0;
          std::vector<int> code{codes[mi]};
          code.insert(code.end(), mode.operand);
          m.code(code);
          m.put(mode.at, {v16 & 0xFF, v16 >> 8});
          const uint32_t mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
          const uint32_t v = v16 & mask, a = a0 & mask;
          uint32_t r = v;
          int want_c = carry;
          // With the 8-bit operand 0xC3 and carry 1, ROL gives 0x187, stored as 0x87, and ROR
          // gives 0x61 | 0x80 = 0xE1. Both leave carry set, since bits 7 and 0 of 0xC3 are both 1.
          switch (op.kind) {
            case kAsl: r = (v << 1) & mask, want_c = (v & sign) != 0; break;
            case kRol: r = ((v << 1) | carry) & mask, want_c = (v & sign) != 0; break;
            case kLsr: r = v >> 1, want_c = v & 1; break;
            case kRor: r = (v >> 1) | (carry ? sign : 0), want_c = v & 1; break;
            case kInc: r = (v + 1) & mask; break;
            case kDec: r = (v - 1) & mask; break;
            case kTsb: r = v | a; break;
            case kTrb: r = v & ~a & mask; break;
          }
          EXPECT_EQ(m.step(), mode.cycles + 2 * wide);
          EXPECT_EQ(m.mem[mode.at], r & 0xFF);
          // The neighbouring byte starts as 0x81 and must still hold it after an 8-bit operation.
          EXPECT_EQ(m.mem[mode.at + 1], wide ? r >> 8 : v16 >> 8);
          EXPECT_EQ(m.cpu.c, want_c);
          // TSB and TRB set Z from A AND the old memory value, not from the result they store, and
          // they do not change N.
          if (op.kind == kTsb || op.kind == kTrb) {
            EXPECT_EQ(m.cpu.z, (a & v) == 0);
            EXPECT_EQ(m.cpu.n, 0);
          } else {
            EXPECT_EQ(m.cpu.z, r == 0);
            EXPECT_EQ(m.cpu.n, (r & sign) != 0);
          }
          EXPECT_EQ(m.cpu.a, a0);
        }
      }
    }
  }
}

TEST(interp816, index_register_loads_stores_and_compares) {
  enum Kind { kLoad, kStore, kCompare, kStz };
  struct Row {
    const char* name;
    uint8_t op;
    Kind kind;
    char reg;  // 'x', 'y'; STZ: 'a' (its width is M)
    std::initializer_list<int> operand;  // empty: immediate
    uint32_t at;
    int cycles;  // 8-bit
    bool indexed_read;  // abs,X or abs,Y read: +1 with a 16-bit index
  };
  const Row rows[] = {
      {"LDX #", 0xA2, kLoad, 'x', {}, 0, 2, false},           {"LDX dp", 0xA6, kLoad, 'x', {0x20}, 0x20, 3, false},
      {"LDX abs", 0xAE, kLoad, 'x', {0x34, 0x12}, 0x7E1234, 4, false},
      {"LDX dp,Y", 0xB6, kLoad, 'x', {0x20}, 0x26, 4, false},
      {"LDX abs,Y", 0xBE, kLoad, 'x', {0x30, 0x12}, 0x7E1236, 4, true},
      {"LDY #", 0xA0, kLoad, 'y', {}, 0, 2, false},           {"LDY dp", 0xA4, kLoad, 'y', {0x20}, 0x20, 3, false},
      {"LDY abs", 0xAC, kLoad, 'y', {0x34, 0x12}, 0x7E1234, 4, false},
      {"LDY dp,X", 0xB4, kLoad, 'y', {0x20}, 0x24, 4, false},
      {"LDY abs,X", 0xBC, kLoad, 'y', {0x30, 0x12}, 0x7E1234, 4, true},
      {"STX dp", 0x86, kStore, 'x', {0x20}, 0x20, 3, false},   {"STX abs", 0x8E, kStore, 'x', {0x34, 0x12}, 0x7E1234, 4, false},
      {"STX dp,Y", 0x96, kStore, 'x', {0x20}, 0x26, 4, false}, {"STY dp", 0x84, kStore, 'y', {0x20}, 0x20, 3, false},
      {"STY abs", 0x8C, kStore, 'y', {0x34, 0x12}, 0x7E1234, 4, false},
      {"STY dp,X", 0x94, kStore, 'y', {0x20}, 0x24, 4, false},
      {"CPX #", 0xE0, kCompare, 'x', {}, 0, 2, false},        {"CPX dp", 0xE4, kCompare, 'x', {0x20}, 0x20, 3, false},
      {"CPX abs", 0xEC, kCompare, 'x', {0x34, 0x12}, 0x7E1234, 4, false},
      {"CPY #", 0xC0, kCompare, 'y', {}, 0, 2, false},        {"CPY dp", 0xC4, kCompare, 'y', {0x20}, 0x20, 3, false},
      {"CPY abs", 0xCC, kCompare, 'y', {0x34, 0x12}, 0x7E1234, 4, false},
      {"STZ dp", 0x64, kStz, 'a', {0x20}, 0x20, 3, false},     {"STZ dp,X", 0x74, kStz, 'a', {0x20}, 0x24, 4, false},
      {"STZ abs", 0x9C, kStz, 'a', {0x34, 0x12}, 0x7E1234, 4, false},
      {"STZ abs,X", 0x9E, kStz, 'a', {0x30, 0x12}, 0x7E1234, 5, false},
  };
  for (const Row& row : rows) {
    for (int wide = 0; wide < 2; wide++) {
      SCOPED_TRACE(std::string(row.name) + (wide ? " 16-bit" : " 8-bit"));
      Rig m = op_rig(false);
      // STZ takes its width from M, all the other rows from X, so only the flag that matters is
      // changed and the other stays at 8 bits.
      if (row.kind == kStz)
        m.cpu.mf = uint8_t(!wide);
      else
        m.cpu.xf = uint8_t(!wide);
      const uint16_t v16 = 0x81C3, reg0 = 0x1234;  // 8-bit: the low byte
      const uint32_t mask = wide ? 0xFFFF : 0xFF;
      // A reference into this Rig, so the same name sets the register before the step and reads it
      // back afterwards.
      uint16_t& reg = row.reg == 'x' ? m.cpu.x : m.cpu.y;
      // The indexed forms index with the other register, which stays 4 or 6.
      if (row.kind != kStz) reg = uint16_t(reg0 & mask);
      std::vector<int> code{row.op};
      code.insert(code.end(), row.operand);
      if (row.operand.size() == 0) {
        code.push_back(v16 & 0xFF);
        if (wide) code.push_back(v16 >> 8);
      }
      m.code(code);
      if (row.at) m.put(row.at, {v16 & 0xFF, v16 >> 8});
      m.cpu.c = 0;
      m.cpu.n = m.cpu.z = 0;
      // The second term is the extra data byte. The third applies to the abs,X and abs,Y loads,
      // where a 16-bit index costs a cycle even without a page crossing, so LDX abs,Y takes 4 + 1
      // + 1 = 6.
      EXPECT_EQ(m.step(), row.cycles + wide + (row.indexed_read && wide));
      EXPECT_EQ(m.cpu.pc, 0x8000 + code.size());
      const uint32_t v = v16 & mask, r0 = reg0 & mask;
      switch (row.kind) {
        case kLoad:
          EXPECT_EQ(reg, v);
          EXPECT_EQ(m.cpu.n, (v >> (wide ? 15 : 7)) & 1);
          EXPECT_EQ(m.cpu.z, v == 0);
          break;
        case kStore:
          EXPECT_EQ(m.mem[row.at], r0 & 0xFF);
          EXPECT_EQ(m.mem[row.at + 1], wide ? r0 >> 8 : v16 >> 8);
          break;
        case kCompare: {
          // Comparison as addition of the inverted operand plus one. With 8 bits 0x34 + 0x3C + 1 =
          // 0x71, with no carry; with 16 bits 0x1234 + 0x7E3C + 1 = 0x9071, with no carry but N
          // set. C is 0 before the step, so a compare that used it as carry in would be off by
          // one.
          const uint32_t d = r0 + (v ^ mask) + 1;
          EXPECT_EQ(m.cpu.c, d > mask);
          EXPECT_EQ(m.cpu.z, (d & mask) == 0);
          EXPECT_EQ(m.cpu.n, (d >> (wide ? 15 : 7)) & 1);
          EXPECT_EQ(reg, r0);
          break;
        }
        case kStz:
          EXPECT_EQ(m.mem[row.at], 0);
          EXPECT_EQ(m.mem[row.at + 1], wide ? 0 : v16 >> 8);
          break;
      }
    }
  }
}

TEST(interp816, stack_flag_and_jump_instructions) {
  // Native mode, S = $01F0, DB = $7E, code at $00:8000.
  auto run = [](std::initializer_list<int> code, auto setup, int cycles) {
    Rig m = op_rig(false);
    m.cpu.i = 0;
    // setup comes before code because it may change PB, as the PHK and JMP cases do, and the
    // program has to be placed in the bank it will run from.
    setup(m);
    m.code(code);
    EXPECT_EQ(m.step(), cycles);
    return m;
  };
  const auto none = [](Rig&) {};
  {
    SCOPED_TRACE("PHP / PLP");
    Rig m = run({0x08}, [](Rig& r) { interp816_set_p(&r.cpu, 0xC3); }, 3);
    EXPECT_EQ(m.mem[0x01F0], 0xC3);
    EXPECT_EQ(m.cpu.sp, 0x01EF);
    Rig p = run({0x28}, [](Rig& r) { r.mem[0x01F1] = 0x35; }, 4);
    EXPECT_EQ(interp816_get_p(&p.cpu), 0x35);
    EXPECT_EQ(p.cpu.sp, 0x01F1);
  }
  {
    SCOPED_TRACE("PHA / PLA at both widths");
    Rig a16 = run({0x48}, [](Rig& r) { r.cpu.mf = 0, r.cpu.a = 0x1234; }, 4);
    EXPECT_EQ(a16.mem[0x01F0], 0x12);
    EXPECT_EQ(a16.mem[0x01EF], 0x34);
    // An 8-bit pull replaces only the low byte, so 0x55 stays in the upper half of A. The index
    // registers have no such hidden half, as PLX below shows with 0x007F.
    Rig l8 = run({0x68}, [](Rig& r) { r.cpu.a = 0x5500, r.mem[0x01F1] = 0x80; }, 4);
    EXPECT_EQ(l8.cpu.a, 0x5580);
    EXPECT_EQ(l8.cpu.n, 1);
    Rig l16 = run({0x68}, [](Rig& r) { r.cpu.mf = 0, r.mem[0x01F1] = 0x00, r.mem[0x01F2] = 0x00; }, 5);
    EXPECT_EQ(l16.cpu.a, 0x0000);
    EXPECT_EQ(l16.cpu.z, 1);
    EXPECT_EQ(l16.cpu.sp, 0x01F2);
  }
  {
    SCOPED_TRACE("PHX / PLX / PHY / PLY");
    Rig phx = run({0xDA}, [](Rig& r) { r.cpu.xf = 0, r.cpu.x = 0xBEEF; }, 4);
    EXPECT_EQ(phx.mem[0x01F0], 0xBE);
    EXPECT_EQ(phx.mem[0x01EF], 0xEF);
    Rig plx = run({0xFA}, [](Rig& r) { r.mem[0x01F1] = 0x7F; }, 4);
    EXPECT_EQ(plx.cpu.x, 0x007F);
    Rig phy = run({0x5A}, [](Rig& r) { r.cpu.y = 0x42; }, 3);
    EXPECT_EQ(phy.mem[0x01F0], 0x42);
    Rig ply = run({0x7A}, [](Rig& r) { r.cpu.xf = 0, r.mem[0x01F1] = 0x00, r.mem[0x01F2] = 0x90; }, 5);
    EXPECT_EQ(ply.cpu.y, 0x9000);
    EXPECT_EQ(ply.cpu.n, 1);
  }
  {
    SCOPED_TRACE("PHB / PLB / PHK / PHD / PLD");
    Rig phb = run({0x8B}, none, 3);
    EXPECT_EQ(phb.mem[0x01F0], 0x7E);
    // PLB sets N and Z from the pulled byte, unlike the pushes; PLD below does so from 16 bits.
    Rig plb = run({0xAB}, [](Rig& r) { r.mem[0x01F1] = 0x00; }, 4);
    EXPECT_EQ(plb.cpu.db, 0x00);
    EXPECT_EQ(plb.cpu.z, 1);
    Rig phk = run({0x4B}, [](Rig& r) { r.cpu.pb = 0x12; }, 3);
    EXPECT_EQ(phk.mem[0x01F0], 0x12);
    Rig phd = run({0x0B}, [](Rig& r) { r.cpu.dp = 0x2100; }, 4);
    EXPECT_EQ(phd.mem[0x01F0], 0x21);
    EXPECT_EQ(phd.mem[0x01EF], 0x00);
    Rig pld = run({0x2B}, [](Rig& r) { r.mem[0x01F1] = 0x00, r.mem[0x01F2] = 0x80; }, 5);
    EXPECT_EQ(pld.cpu.dp, 0x8000);
    EXPECT_EQ(pld.cpu.n, 1);
  }
  {
    SCOPED_TRACE("PEA / PEI / PER");
    Rig pea = run({0xF4, 0x34, 0x12}, none, 5);
    EXPECT_EQ(pea.mem[0x01F0], 0x12);
    EXPECT_EQ(pea.mem[0x01EF], 0x34);
    Rig pei = run({0xD4, 0x20}, [](Rig& r) { r.mem[0x20] = 0x78, r.mem[0x21] = 0x56; }, 6);
    EXPECT_EQ(pei.mem[0x01F0], 0x56);
    EXPECT_EQ(pei.mem[0x01EF], 0x78);
    Rig per = run({0x62, 0x00, 0x10}, none, 6);  // $8003 + $1000
    EXPECT_EQ(per.mem[0x01F0], 0x90);
    EXPECT_EQ(per.mem[0x01EF], 0x03);
    EXPECT_EQ(per.cpu.sp, 0x01EE);
  }
  {
    SCOPED_TRACE("REP / SEP");
    Rig rep = run({0xC2, 0x30}, none, 3);
    EXPECT_EQ(rep.cpu.mf, 0);
    EXPECT_EQ(rep.cpu.xf, 0);
    Rig sep = run({0xE2, 0x10}, [](Rig& r) { r.cpu.xf = 0, r.cpu.x = 0x1234, r.cpu.y = 0xABCD; }, 3);
    EXPECT_EQ(sep.cpu.xf, 1);
    EXPECT_EQ(sep.cpu.x, 0x0034) << "8-bit indexes clear their high bytes";
    EXPECT_EQ(sep.cpu.y, 0x00CD);
    Rig rep_e = run({0xC2, 0x30}, [](Rig& r) { r.cpu.e = 1; }, 3);
    EXPECT_EQ(rep_e.cpu.mf, 1) << "emulation keeps 8-bit widths";
    EXPECT_EQ(rep_e.cpu.xf, 1);
  }
  {
    SCOPED_TRACE("JMP abs / JML long");
    Rig jmp = run({0x4C, 0x34, 0x12}, [](Rig& r) { r.cpu.pb = 0x05; }, 3);
    EXPECT_EQ(jmp.cpu.pb, 0x05);
    EXPECT_EQ(jmp.cpu.pc, 0x1234);
    Rig jml = run({0x5C, 0x56, 0x34, 0x12}, none, 4);
    EXPECT_EQ(jml.cpu.pb, 0x12);
    EXPECT_EQ(jml.cpu.pc, 0x3456);
  }
}

// ---------------------------------------------------------------------------
// The instruction bodies over the interpreter bridge's own bus: its inline
// accesses of program ROM and work RAM must leave exactly what its callbacks
// leave, and the instructions must still do what the vectors recorded.

namespace {

// 64 banks of 64 KiB. It must remain a power of two, because backing uses the size minus one as an
// address mask.
constexpr uint32_t kBridgeRomSize = 0x400000;

// A HiROM machine whose program ROM and work RAM the tests write directly.
struct BridgeRig {
  // The order matters: the runtime is reset before the new machine is published in g_snes, and
  // g_rom is taken only after cart_load, when the cartridge has its image. The image is all zeros
  // and work RAM is cleared last, so each test starts from empty memory.
  BridgeRig() {
    tessera_test::reset_runtime();
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    std::vector<uint8_t> image(kBridgeRomSize);
    cart_load(snes->cart, kCartHiRom, image.data(), kBridgeRomSize, 0);
    g_rom = snes->cart->rom;
    std::memset(g_ram, 0, kWramSize);
  }
  ~BridgeRig() {
    tessera_test::free_machine(snes);
    // The vector test toggles this global, so it is put back for tests that run later.
    g_memsel = 0;
  }
  // Where the byte at addr lives when it is work RAM or program ROM; null for
  // the rest of the bus (I/O, the battery-RAM window).
  uint8_t* backing(uint32_t addr) const {
    // Banks 0x7E and 0x7F are tested first, since they also have bit 6 set and would otherwise
    // pass as ROM. Banks without bit 6 mirror the first 8 KiB of work RAM below 0x2000 and show
    // ROM from 0x8000. For example, 0xC01000 maps to ROM offset 0x001000, and both 0x008000 and
    // 0x808000 map to 0x008000.
    const uint8_t b = static_cast<uint8_t>(addr >> 16);
    const uint16_t o = static_cast<uint16_t>(addr);
    if ((b & 0xFE) == 0x7E) return &g_ram[(b & 1u) << 16 | o];
    if (!(b & 0x40) && o < 0x2000) return &g_ram[o];
    if (o >= 0x8000 || (b & 0x40)) return &snes->cart->rom[((b & 0x3Fu) << 16 | o) & (kBridgeRomSize - 1)];
    return nullptr;
  }
  Snes* snes;
};

std::vector<uint32_t> s_watch_log;  // (kind << 24 | offset), old, new per watched store
std::string s_wlog_path;            // the address write log, when a test turned it on

// What one step leaves that the guest, the bridge's stages or a save can see.
struct StepEffects {
  int cycles = 0;
  std::vector<uint8_t> regs;  // the register block
  uint32_t open_bus = 0, last_bus = 0;
  std::vector<uint8_t> bridge;  // rollback block: bus time, write and read epochs, changing-source cache
  uint64_t volatile_epoch = 0;
  std::vector<uint8_t> memory;  // the bytes at the case's addresses, or all of work RAM
  std::vector<uint32_t> watched;
  std::string wlog;  // the lines the step added to the address write log

  // The first field in which two steps differ ("" when none).
  std::string differs_from(const StepEffects& o) const {
    // The first mismatch wins, with cycles and registers ahead of the bookkeeping, so the message
    // names the most direct symptom.
    if (cycles != o.cycles) return "cycles";
    if (regs != o.regs) return "registers";
    if (open_bus != o.open_bus) return "open bus";
    if (last_bus != o.last_bus) return "last bus address";
    if (bridge != o.bridge) return "bus time, epochs or changing-source cache";
    if (volatile_epoch != o.volatile_epoch) return "volatile-read epoch";
    if (memory != o.memory) return "memory";
    if (watched != o.watched) return "work-RAM watch calls";
    if (wlog != o.wlog) return "write log";
    return "";
  }
};

StepEffects step_once(const BridgeRig& rig, Interp816* r, bool inline_bus, const std::vector<uint32_t>& addrs) {
  StepEffects e;
  s_watch_log.clear();
  // The length of the log file before the step. Cutting the text at this offset afterwards leaves
  // just the lines this step added.
  const size_t logged = s_wlog_path.empty() ? 0 : tessera_test::read_text(s_wlog_path).size();
  e.cycles = interp_bridge_step_for_tests(&g_cpu, r, inline_bus);
  if (!s_wlog_path.empty()) e.wlog = tessera_test::read_text(s_wlog_path).substr(logged);
  // Copies the registers as raw bytes starting at a, the same block that saveload_register_block
  // checks, so flags and pending requests are compared too.
  const uint8_t* regs = reinterpret_cast<const uint8_t*>(&r->a);
  e.regs.assign(regs, regs + kInterp816RegBlockSize);
  e.open_bus = g_cpu.open_bus;
  e.last_bus = rig.snes->cart->last_bus;
  InterpBridgeRbState block;
  // The block is compared byte by byte, so it is cleared first; otherwise padding, or bytes the
  // save does not fill, could differ at random.
  std::memset(&block, 0, sizeof block);
  interp_bridge_rb_state_save(&block);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&block);
  e.bridge.assign(raw, raw + sizeof block);
  e.volatile_epoch = s_interp_volatile_read_epoch;
  if (addrs.empty()) {
    e.memory.assign(g_ram, g_ram + kWramSize);
  } else {
    // The result of backing is dereferenced without a test, so callers may list only addresses in
    // work RAM or program ROM.
    for (uint32_t a : addrs) e.memory.push_back(*rig.backing(a));
  }
  e.watched = s_watch_log;
  return e;
}

// Native mode, 16-bit registers, the stack inside page 1.
void native16(Interp816& r) {
  r.mf = 0;
  r.xf = 0;
  r.sp = 0x01F0;
  r.a = 0xBEEF;
}

// The results of the same step made over both paths, for comparison with each other and, through
// after, with a vector.
struct BothWays {
  StepEffects inline_bus, callbacks;
  Interp816 after;  // the registers after the inline step
};

// The step from `start` over the inline bus, then from the same machine over
// the callbacks. `addrs` lists the bytes the step may touch (all backed);
// empty: all of work RAM.
BothWays step_both_ways(const BridgeRig& rig, const Interp816& start, const std::vector<uint32_t>& addrs) {
  // Everything the first step can change is saved here: the bridge's block, the epoch, open bus
  // and last address kept outside it, and memory. If anything were left out, the second step would
  // start from a different machine and report a difference that is not in the bus code.
  InterpBridgeRbState block;
  std::memset(&block, 0, sizeof block);
  interp_bridge_rb_state_save(&block);
  const uint64_t volatile_epoch = s_interp_volatile_read_epoch;
  const uint8_t open_bus = g_cpu.open_bus;
  const uint32_t last_bus = rig.snes->cart->last_bus;
  std::vector<uint8_t> memory;
  if (addrs.empty()) {
    memory.assign(g_ram, g_ram + kWramSize);
  } else {
    for (uint32_t a : addrs) memory.push_back(*rig.backing(a));
  }

  BothWays out;
  // The step modifies the registers in place, so it works on a copy and start remains intact for
  // the second run.
  out.after = start;
  out.inline_bus = step_once(rig, &out.after, true, addrs);

  interp_bridge_rb_state_load(&block);
  s_interp_volatile_read_epoch = volatile_epoch;
  g_cpu.open_bus = open_bus;
  rig.snes->cart->last_bus = last_bus;
  if (addrs.empty()) {
    std::memcpy(g_ram, memory.data(), kWramSize);
  } else {
    for (size_t i = 0; i < addrs.size(); i++) *rig.backing(addrs[i]) = memory[i];
  }
  // The machine is left as the callback step made it. Callers that read memory afterwards see that
  // result, which equals the inline one when differs_from returns an empty string.
  Interp816 r = start;
  out.callbacks = step_once(rig, &r, false, addrs);
  return out;
}

}  // namespace

TEST(interp816, vectors_over_the_bridge_bus) {
  namespace fs = std::filesystem;
  const fs::path dir = vector_dir();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "65C816 vectors not found at " << dir.string() << " (set TESSERA_TESTDATA)";
  const std::vector<fs::path> files = vector_files(dir);
  ASSERT_FALSE(files.empty()) << "no vector files in " << dir.string();

  BridgeRig rig;
  int run = 0, left_out = 0, shown = 0;
  for (const auto& path : files) {
    std::ifstream f(path);
    nlohmann::json cases = nlohmann::json::parse(f, nullptr, false);
    ASSERT_FALSE(cases.is_discarded()) << "unparsable " << path.string();
    const std::string name = path.filename().string();
    for (const auto& tc : cases) {
      const unsigned ignore = ignored_fields(name, tc["initial"]);
      if (ignore == kAll) continue;
      // Only cases whose every byte is work RAM or program ROM, no two of them
      // the same byte through a mirror, and no ROM byte changed by a store.
      std::vector<uint32_t> addrs;
      std::vector<const uint8_t*> bytes;
      // Decides whether the case can be represented here, since this bus has I/O, mirrors and
      // read-only memory, unlike the flat array the vectors assume.
      bool fits = true;
      for (const char* side : {"initial", "final"}) {
        for (const auto& r : tc[side]["ram"]) {
          const uint32_t a = r[0].get<uint32_t>() & 0xFFFFFF;
          const uint8_t* p = rig.backing(a);
          if (!p) fits = false;
          // The same address in both the initial and final lists is normal. A different address
          // leading to the same byte is a mirror, for example 0x000010 and 0x7E0010, and two
          // values for one cell cannot both hold.
          if (std::find(addrs.begin(), addrs.end(), a) != addrs.end()) continue;
          if (std::find(bytes.begin(), bytes.end(), p) != bytes.end()) fits = false;
          addrs.push_back(a);
          bytes.push_back(p);
        }
      }
      for (const auto& r : tc["final"]["ram"]) {
        const uint32_t a = r[0].get<uint32_t>() & 0xFFFFFF;
        const uint8_t* p = rig.backing(a);
        // Work RAM may change freely. For a ROM address the final value must equal the initial
        // one, because a store there does not reach the ROM and the vector expects it to.
        if (!fits || (p >= g_ram && p < g_ram + kWramSize)) continue;
        for (const auto& i : tc["initial"]["ram"])
          if ((i[0].get<uint32_t>() & 0xFFFFFF) == a && i[1] != r[1]) fits = false;
      }
      if (!fits) {
        left_out++;
        continue;
      }
      for (const auto& r : tc["initial"]["ram"]) *rig.backing(r[0].get<uint32_t>() & 0xFFFFFF) = r[1].get<uint8_t>();
      Interp816 start{};
      load_registers(start, tc["initial"]);
      g_memsel = run & 1;  // program ROM at either speed

      const BothWays b = step_both_ways(rig, start, addrs);
      CaseResult res;
      const std::string diff = b.inline_bus.differs_from(b.callbacks);
      // Reported before the register comparison, because CaseResult keeps the first failure and a
      // disagreement between the two paths is the more specific finding. The zeros only fill the
      // message format.
      if (!diff.empty()) res.fail(("inline and callback steps differ in " + diff + ";").c_str(), 0, 0);
      compare_registers(res, b.after, b.inline_bus.cycles, tc, ignore);
      if (!(ignore & kRam)) {
        for (const auto& r : tc["final"]["ram"]) {
          const uint8_t got = *rig.backing(r[0].get<uint32_t>() & 0xFFFFFF);
          if (got != r[1].get<uint8_t>()) res.fail("ram byte", got, r[1].get<long>());
        }
      }
      if (!res.ok && shown++ < 3)
        ADD_FAILURE() << name << " case \"" << tc["name"].get<std::string>() << "\": " << res.why;
      // Clears the bytes this case used, including the ROM bytes, so the next one starts from
      // zeroed memory.
      for (uint32_t a : addrs) *rig.backing(a) = 0;
      run++;
    }
  }
  std::printf("bridge bus: %d vector cases run, %d left out (memory outside work RAM and program ROM)\n", run,
              left_out);
  // shown is raised by each failing case, not just the three that are printed, so zero means that
  // none failed.
  EXPECT_EQ(shown, 0);
  // Guards the filter above: if a change to it or to backing excluded most cases, the test would
  // otherwise still pass while checking little.
  EXPECT_GT(run, 5000) << "too few cases fit the bridge's plain memory to say anything";
}

// Accesses the inline bus must hand to the callbacks, or make exactly as they
// would: words and operands across the end of a page into another kind of
// memory, stack words across the bank or page end, ROM at either speed, and
// work-RAM stores that something watches.
TEST(interp816, bridge_bus_agrees_with_its_callbacks_at_page_ends_and_watches) {
  BridgeRig rig;
  tessera_test::TempDir dir;
  // step_once reads this file only while the path is set. The environment variable is set before
  // wlog_reset_for_tests, and at the end it is removed before the second reset, so each reset sees
  // the intended setting.
  s_wlog_path = dir.file("addr.log");
  setenv("TESSERA_WLOG_ADDR", ("0000:FFFF:" + s_wlog_path).c_str(), 1);
  wlog_reset_for_tests();
  // The kind sits above the offset in the first entry, 1 for the byte watch and 2 for the stage
  // window, so calls to the two hooks cannot be confused when the logs are compared.
  g_wram_watch_byte_hook = [](uint32_t off, uint8_t old_value, uint8_t new_value) {
    s_watch_log.insert(s_watch_log.end(), {1u << 24 | off, old_value, new_value});
  };
  cpu_set_stage_window_store_hook(
      [](uint32_t off, uint32_t pc) { s_watch_log.insert(s_watch_log.end(), {2u << 24 | off, pc}); });
  struct Case {
    const char* name;
    uint32_t pc;
    std::vector<uint8_t> code;
    void (*regs)(Interp816&);
    bool watched;  // leave the watches installed
  };
  const Case cases[] = {
      {"16-bit read whose high byte is the first I/O address", 0x008000, {0xAD, 0xFF, 0x1F}, native16, false},
      {"16-bit long read from the last work-RAM byte into bank $80", 0x008000, {0xAF, 0xFF, 0xFF, 0x7F}, native16,
       false},
      {"16-bit long read across the two work-RAM banks", 0x008000, {0xAF, 0xFF, 0xFF, 0x7E}, native16, false},
      {"operand split between low RAM and the I/O window", 0x001FFE, {0xAD}, [](Interp816& r) { r.db = 0x7E; }, false},
      {"16-bit store whose high byte goes to the I/O window", 0x008000, {0x8D, 0xFF, 0x1F}, native16, false},
      {"16-bit increment of a word split by the I/O window", 0x008000, {0xEE, 0xFF, 0x1F}, native16, false},
      {"16-bit push at the bottom of bank 0", 0x008000, {0x48},
       [](Interp816& r) { r.mf = 0, r.sp = 0x0000, r.a = 0x1234; }, false},
      {"16-bit pull from the end of low RAM", 0x008000, {0x68}, [](Interp816& r) { r.mf = 0, r.sp = 0x1FFE; }, false},
      {"call from the top of the emulation stack page", 0x008000, {0x20, 0x00, 0x90},
       [](Interp816& r) { r.e = 1, r.sp = 0x0100; }, false},
      {"call and words inside one stack page", 0x008000, {0x22, 0x00, 0x90, 0xC0}, native16, false},
      {"return inside one stack page", 0x008000, {0x60}, native16, false},
      {"16-bit read of fast program ROM", 0xC01000, {0xAD, 0x00, 0x90}, [](Interp816& r) { r.mf = 0, r.db = 0x80; },
       false},
      {"16-bit store to work RAM", 0x7E2000, {0x9D, 0x00, 0x40},
       [](Interp816& r) { native16(r), r.db = 0x7F, r.x = 2; }, false},
      {"watched 16-bit store into the stage window", 0x008000, {0x8D, 0x72, 0x1E}, native16, true},
      {"watched store to the second work-RAM bank", 0x008000, {0x8F, 0x34, 0x12, 0x7F}, native16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbouring bytes differ by 37. The second term makes bytes one page apart differ as well:
    // 37 * 256 is a multiple of 256, so without it every page would hold the same values and a
    // read that wrapped to the wrong page would go unnoticed.
    for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
    // The code goes in after the fill because some cases run from work RAM, at 0x001FFE and
    // 0x7E2000, and would be overwritten by it.
    for (size_t i = 0; i < c.code.size(); i++) *rig.backing(c.pc + static_cast<uint32_t>(i)) = c.code[i];
    g_memsel = 1;
    Interp816 start{};
    interp816_set_p(&start, 0x34);
    c.regs(start);
    start.pb = static_cast<uint8_t>(c.pc >> 16);
    start.pc = static_cast<uint16_t>(c.pc);
    const auto saved_watch = g_wram_watch_byte_hook;
    const auto saved_stage = g_stage_window_store_hook;
    // Most cases run without hooks, so that the inline path is tested on its own as well as with
    // something watching. The saved hooks are put back right after the step for the next case.
    if (!c.watched) {
      g_wram_watch_byte_hook = nullptr;
      g_stage_window_store_hook = nullptr;
    }
    // The empty list makes the comparison cover all of work RAM, so a store that lands on a wrong
    // address is found without naming it.
    const BothWays b = step_both_ways(rig, start, {});
    g_wram_watch_byte_hook = saved_watch;
    g_stage_window_store_hook = saved_stage;
    EXPECT_EQ(b.inline_bus.differs_from(b.callbacks), "");
    // An idle step takes one cycle and leaves PC in place. This check and the next make sure that
    // an instruction really ran, since two steps that did nothing would also agree.
    EXPECT_GT(b.inline_bus.cycles, 1);
    EXPECT_NE(b.after.pc, start.pc);
    // Calls must appear exactly in the watched cases. Equal but empty logs would mean that neither
    // path reported the store.
    EXPECT_EQ(b.inline_bus.watched.empty(), !c.watched);
  }
  // Proves that the write log was active, so the equal log texts compared above were not all
  // empty.
  EXPECT_NE(tessera_test::read_text(s_wlog_path), "");
  g_wram_watch_byte_hook = nullptr;
  cpu_set_stage_window_store_hook(nullptr);
  unsetenv("TESSERA_WLOG_ADDR");
  wlog_reset_for_tests();
  // An empty path stops step_once from reading the log, whose temporary directory belongs to this
  // test.
  s_wlog_path.clear();
}
