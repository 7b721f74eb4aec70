// The generated program's catalogue and its registration: the table's shape,
// lookups through the dispatcher's built-in tables, and the module that the
// start-up registration (linked into this binary, which never names it)
// leaves in the registry.
#include <cstdio>
#include <set>

#include "gen/gen_machine.h"
#include "recomp/program.h"
#include "runtime/interp_sched.h"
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

namespace {

// Stands in for a table cell: calls the real one and keeps its result and
// the name of the frame its prologue pushed (the slot above the caller's
// frames still holds it after the pop).
RecompEntryFn s_cell;
RecompSkip s_cell_result;
const char* s_cell_frame;
RecompSkip call_cell(CpuState* c) {
  const uint32_t top = g_recomp_stack_top;
  g_recomp_stack[top] = nullptr;
  s_cell_result = s_cell(c);
  s_cell_frame = g_recomp_stack[top];
  return s_cell_result;
}

}  // namespace

// Every cell, reached by a long call from the interpreter in the cell's M/X
// state once the frame's deadline has passed, yields before anything else:
// RECOMP_UNWIND, resume at the row's PC, its frame named label_MmXx.
TEST_F(program, every_cell_yields_at_its_row_when_the_deadline_has_passed) {
  int cells = 0;
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i) {
    const DispatchEntry& row = g_dispatch_table[i];
    for (int mx = 0; mx < 4; ++mx) {
      if (!row.entries[mx]) continue;
      ++cells;
      char name[40];
      std::snprintf(name, sizeof name, "%s_M%dX%d", g_dispatch_row_guards[i].label, mx >> 1, mx & 1);
      SCOPED_TRACE(name);
      s_cell = row.entries[mx];
      s_cell_result = 0;
      s_cell_frame = nullptr;
      const DispatchEntry wrapped = {row.pc, {call_cell, call_cell, call_cell, call_cell}, 0};
      cpu_select_program(&wrapped, 1, nullptr, 0);
      // $7E:1F80: JSL to the row, then a spin.
      const uint8_t caller[] = {0x22, uint8_t(row.pc), uint8_t(row.pc >> 8), uint8_t(row.pc >> 16), 0x80, 0xFE};
      std::memcpy(g_ram + 0x1F80, caller, sizeof caller);
      g_cpu.S = 0x01FF;
      g_cpu.D = 0;
      g_cpu.DB = 0x7E;
      g_cpu.emulation = 0;
      set_mx(&g_cpu, mx >> 1, mx & 1);
      g_cpu.master_cycles = 0;
      g_recomp_stack_top = 0;
      interp_bridge_set_master_deadline(1);  // passed by the time the call lands
      interp_bridge_run_until_quiescent(&g_cpu, 0x7E1F80);
      interp_bridge_set_master_deadline(0);
      EXPECT_EQ(s_cell_result, RECOMP_UNWIND);
      EXPECT_EQ(interp_bridge_lle_resume_pc(), row.pc) << std::hex << interp_bridge_lle_resume_pc();
      EXPECT_STREQ(s_cell_frame, name);
      EXPECT_EQ(g_recomp_stack_top, 0u);
    }
  }
  EXPECT_EQ(cells, 50);
}
