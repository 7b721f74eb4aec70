// The check of the generated program's routines against the loaded ROM: the
// digests are those of the guest code the routines were translated from
// (the assembled test image), a ROM load keeps exactly the rows whose bytes
// it holds, and a disabled routine takes its direct callers with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hw/snes.h"
#include "recomp/program.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/program_module.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/tier2_capture.h"
#include "support/test_support.h"

namespace {

// LoROM file offset of a guest address, worked out here rather than through
// the cartridge code the check itself reads with.
uint32_t lorom_offset(uint32_t addr) { return ((addr >> 16) & 0x7F) * 0x8000 + ((addr & 0xFFFF) - 0x8000); }

int row_index(uint32_t pc) {
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i)
    if (g_dispatch_table[i].pc == pc) return int(i);
  return -1;
}

std::vector<std::string> guard_lines(const std::string& err) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = err.find("[rom-guard]", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    out.push_back(err.substr(at, end - at));
    at = end;
  }
  return out;
}

class program_guard : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera_test::reset_runtime();
    snes_program_check_reset_for_tests();
    bool ok = false;
    image = tessera_test::read_file(tessera_test::fixture_dir() + "/gen_rom.bin", &ok);
    ASSERT_TRUE(ok) << "gen_rom.bin missing from " << tessera_test::fixture_dir();
  }
  void TearDown() override {
    g_interp_bridge_bounce_hook = nullptr;
    if (machine) tessera_test::free_machine(machine);
    tessera_test::reset_runtime();
    snes_program_check_reset_for_tests();
  }

  // Loads `rom` the way the host does and returns the check's notices.
  std::vector<std::string> load(const std::vector<uint8_t>& rom) {
    if (machine) tessera_test::free_machine(machine);
    testing::internal::CaptureStderr();
    machine = SnesInit(rom.data(), int(rom.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(machine, nullptr);
    return guard_lines(err);
  }

  // Whether each cell of each row is found in its own state.
  static std::vector<bool> rows_found() {
    std::vector<bool> out;
    for (uint32_t i = 0; i < g_dispatch_table_count; ++i) {
      bool any = false, all = true;
      for (int mx = 0; mx < 4; ++mx) {
        if (!g_dispatch_table[i].entries[mx]) continue;
        g_cpu.m_flag = uint8_t(mx >> 1);
        g_cpu.x_flag = uint8_t(mx & 1);
        const bool hit = cpu_dispatch_has_entry(&g_cpu, g_dispatch_table[i].pc) != 0;
        any |= hit;
        all &= hit;
      }
      EXPECT_EQ(any, all) << std::hex << g_dispatch_table[i].pc;
      out.push_back(all);
    }
    return out;
  }

  // Interprets the caller at `pc` from a cleared work RAM prepared by
  // `setup`; the PCs the bridge bounced into native code.
  template <typename Setup>
  static std::set<uint32_t> bounced_from(uint32_t pc, Setup setup) {
    static std::set<uint32_t>* s_into;
    std::set<uint32_t> into;
    s_into = &into;
    g_interp_bridge_bounce_hook = [](uint32_t target, int, int) { s_into->insert(target & 0xFFFFFF); };
    std::memset(g_ram, 0, 0x10000);
    g_cpu.S = 0x01FF;
    g_cpu.D = 0;
    g_cpu.DB = 0x00;
    g_cpu.emulation = 0;
    g_recomp_stack_top = 0;
    setup();
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    g_interp_bridge_bounce_hook = nullptr;
    return into;
  }
  // The race dispatcher called with the action code of slot 8 ($81:8A17).
  static std::set<uint32_t> dispatch_to_8A17() {
    return bounced_from(0x80C020, [] { g_ram[0xC000] = 0x10; });
  }

  std::vector<uint8_t> image;
  Snes* machine = nullptr;
};

}  // namespace

// Every digest recomputed from the image file; the rows line up with the
// dispatch table; the spans start at the row's PC, leave out the runs the
// routines never reach and take in the dispatcher's slot table; every callee
// is a row of the table.
TEST_F(program_guard, digests_spans_and_callees_match_the_image) {
  ASSERT_EQ(g_dispatch_row_guard_count, g_dispatch_table_count);
  for (uint32_t i = 0; i < g_dispatch_row_guard_count; ++i) {
    const DispatchRowGuard& g = g_dispatch_row_guards[i];
    SCOPED_TRACE(g.label);
    EXPECT_EQ(g.pc, g_dispatch_table[i].pc);
    EXPECT_EQ(g.spans[0].first, g.pc);
    uint32_t h = kFnv1aBasis, prev_last = 0;
    for (const GuestSpan& s : g.spans) {
      if (!s.first && !s.last) break;
      EXPECT_LE(s.first, s.last);
      EXPECT_EQ(s.first >> 16, s.last >> 16) << "a span stays in one bank";
      if (prev_last) {
        EXPECT_GT(s.first, prev_last + 1) << "spans in order, with a gap between";
      }
      prev_last = s.last;
      for (uint32_t a = s.first; a <= s.last; ++a) h = recomp_fnv1a_step(h, image.at(lorom_offset(a)));
    }
    EXPECT_EQ(h, g.fnv1a) << std::hex << "recomputed " << h;
    for (uint32_t pc : g.callees) {
      if (!pc) break;
      EXPECT_GE(row_index(pc), 0) << std::hex << pc;
    }
  }

  auto covered = [](uint32_t row_pc, uint32_t addr) {
    const DispatchRowGuard& g = g_dispatch_row_guards[row_index(row_pc)];
    for (const GuestSpan& s : g.spans)
      if (s.last && addr >= s.first && addr <= s.last) return true;
    return false;
  };
  struct Run {
    uint32_t row, first, last;
    bool inside;
  };
  const Run kRuns[] = {
      {0x81B77B, 0x81B7A3, 0x81B7CC, false},  // before $B7CD
      {0x82A6F1, 0x82A794, 0x82A7A5, false},
      {0x83ED33, 0x83ED61, 0x83ED8A, false},
      {0x8182E6, 0x818320, 0x81833D, true},  // the slot table
  };
  for (const Run& r : kRuns)
    for (uint32_t a = r.first; a <= r.last; ++a) EXPECT_EQ(covered(r.row, a), r.inside) << std::hex << a;
  EXPECT_TRUE(covered(0x81B77B, 0x81B7CD));
  EXPECT_TRUE(covered(0x83ED33, 0x83ED8B));
  EXPECT_TRUE(covered(0x82A6F1, 0x82A7A6));
}

// The image holds every routine's code: nothing is disabled, nothing said,
// and a call into the dispatcher bounces into native code.
TEST_F(program_guard, image_with_the_code_keeps_every_row) {
  EXPECT_TRUE(load(image).empty());
  const std::vector<bool> found = rows_found();
  EXPECT_EQ(std::count(found.begin(), found.end(), true), 37);
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i) EXPECT_FALSE(snes_program_row_disabled(i)) << i;
  EXPECT_TRUE(dispatch_to_8A17().count(0x8182E6));
}

// One changed byte inside $81:8A17's code: it and the dispatcher, which
// calls it directly, run in the interpreter with one notice each; every
// other row, among them the other handlers, still runs natively.
TEST_F(program_guard, changed_byte_disables_the_routine_and_its_direct_caller) {
  image[lorom_offset(0x818A30)] ^= 0x01;
  const std::vector<std::string> lines = load(image);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("$81:8A17 bank_81_8A17: the ROM's bytes differ"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("$81:82E6 Race_8182E6: calls bank_81_8A17 ($81:8A17) directly"), std::string::npos)
      << lines[1];

  const std::vector<bool> found = rows_found();
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i) {
    const uint32_t pc = g_dispatch_table[i].pc;
    EXPECT_EQ(found[i], pc != 0x818A17 && pc != 0x8182E6) << std::hex << pc;
  }
  // The interpreter runs the dispatcher and the handler; the event ring,
  // another row, is still entered natively.
  const std::set<uint32_t> into = dispatch_to_8A17();
  EXPECT_FALSE(into.count(0x8182E6));
  EXPECT_FALSE(into.count(0x818A17));
  g_cpu.m_flag = g_cpu.x_flag = 0;
  EXPECT_TRUE(bounced_from(0x81F080, [] { cpu_unpack_p(&g_cpu, 0x00); }).count(0x828000));
}

// An image without the code (another cartridge): every row is disabled, each
// with its one notice; loading it again repeats them as "[x2]", a third
// time says nothing (bounded diagnostics).
TEST_F(program_guard, image_without_the_code_disables_every_row) {
  bool ok = false;
  const std::vector<uint8_t> other = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin", &ok);
  ASSERT_TRUE(ok);
  const std::vector<std::string> lines = load(other);
  ASSERT_EQ(lines.size(), 37u);
  for (uint32_t i = 0; i < g_dispatch_row_guard_count; ++i) {
    const std::string label = std::string(" ") + g_dispatch_row_guards[i].label + ":";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(label) != std::string::npos; }),
              1)
        << label;
  }
  const std::vector<bool> found = rows_found();
  EXPECT_EQ(std::count(found.begin(), found.end(), true), 0);

  const std::vector<std::string> again = load(other);
  ASSERT_EQ(again.size(), 37u);
  EXPECT_NE(again[0].find("[x2]"), std::string::npos) << again[0];
  EXPECT_TRUE(load(other).empty());
  // The right image afterwards brings every row back.
  EXPECT_TRUE(load(image).empty());
  const std::vector<bool> back = rows_found();
  EXPECT_EQ(std::count(back.begin(), back.end(), true), 37);
}

// The ROM load hands the coverage identity the module that registered itself
// before main: its id and both digests.
TEST_F(program_guard, load_puts_the_module_and_its_digests_in_the_coverage_identity) {
  load(image);
  const ProgramModule* m = snes_program_module_find("main");
  ASSERT_NE(m, nullptr);
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  tier2_capture_write_header(out, "guard", 2);
  std::fclose(out);
  const std::string header(text, size);
  std::free(text);
  EXPECT_NE(header.find(std::string("\"module_id\":\"main\",\"program_digest\":\"") + m->program_digest + "\""),
            std::string::npos)
      << header;
  EXPECT_NE(header.find(std::string("\"generation_digest\":\"") + m->build_digest + "\""), std::string::npos)
      << header;
}
