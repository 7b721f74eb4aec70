// The generated program's catalogue and its registration: the table's shape,
// lookups through the dispatcher's built-in tables, and the module that the
// start-up registration (linked into this binary, which never names it)
// leaves in the registry.
#include <set>

#include "gen/gen_machine.h"
#include "recomp/program.h"
#include "runtime/program_module.h"

namespace {

class program : public gen_test::Machine {
 protected:
  void SetUp() override {
    gen_test::Machine::SetUp();
    cpu_select_program(nullptr, 0, nullptr, 0);  // the built-in tables
  }
  static bool found(uint32_t pc, int m, int x) {
    set_mx(&g_cpu, m, x);
    return cpu_dispatch_has_entry(&g_cpu, pc) != 0;
  }
};

}  // namespace

TEST_F(program, table_is_sorted_unique_and_its_counts_agree) {
  ASSERT_EQ(g_dispatch_table_count, 37u);
  int cells = 0;
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i) {
    const DispatchEntry& row = g_dispatch_table[i];
    if (i) {
      EXPECT_LT(g_dispatch_table[i - 1].pc, row.pc) << i;
    }
    EXPECT_EQ(row.pc >> 24, 0u);
    EXPECT_EQ(row.inline_arg_bytes, 0);
    for (RecompEntryFn fn : row.entries) cells += fn != nullptr;
  }
  EXPECT_EQ(cells, 50);
  ASSERT_EQ(g_ram_routine_guard_count, 1u);
  EXPECT_EQ(g_ram_routine_guards[0].pc, 0xFFFFFFFFu);
  EXPECT_EQ(g_ram_routine_guards[0].length, 0u);
}

// Each cell found exactly in its own M/X state; between rows, past the end
// and before the first row nothing is found; the mirror bank of a ROM-space
// row finds that row.
TEST_F(program, lookups_find_the_cells_of_the_live_state_only) {
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i) {
    const DispatchEntry& row = g_dispatch_table[i];
    for (int mx = 0; mx < 4; ++mx)
      EXPECT_EQ(found(row.pc, mx >> 1, mx & 1), row.entries[mx] != nullptr) << std::hex << row.pc << " " << mx;
    if (i + 1 < g_dispatch_table_count && g_dispatch_table[i + 1].pc != row.pc + 1) {
      for (int mx = 0; mx < 4; ++mx) EXPECT_FALSE(found(row.pc + 1, mx >> 1, mx & 1)) << std::hex << row.pc + 1;
    }
  }
  EXPECT_FALSE(found(0x83EF11, 0, 0));
  EXPECT_FALSE(found(0xBFFFFF, 0, 0));
  EXPECT_FALSE(found(0x008583, 0, 0));
  EXPECT_TRUE(found(0x808584, 0, 0));
  EXPECT_TRUE(found(0x808584, 1, 1));
  EXPECT_TRUE(found(0x018050, 0, 0));
}

TEST_F(program, registration_before_main_names_the_module_and_refuses_a_second_main) {
  const ProgramModule* m = snes_program_module_find("main");
  ASSERT_EQ(m, &g_program_module);
  EXPECT_STREQ(m->label, "");
  EXPECT_EQ(m->dispatch_table, g_dispatch_table);
  EXPECT_EQ(m->dispatch_count, g_dispatch_table_count);
  EXPECT_EQ(m->ram_guards, g_ram_routine_guards);
  EXPECT_EQ(m->ram_guard_count, g_ram_routine_guard_count);
  EXPECT_EQ(m->expected_rom_size, 0x200000u);
  for (const char* digest : {m->program_digest, m->build_digest}) {
    ASSERT_EQ(std::strlen(digest), 64u);
    for (const char* p = digest; *p; ++p) EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'));
  }

  ProgramModule second = g_program_module;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_module_register(&second), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[program-module] duplicate module id 'main'"), std::string::npos) << err;
  EXPECT_EQ(snes_program_module_find("main"), &g_program_module);
}
