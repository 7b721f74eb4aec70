#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "runtime/recomp_stack.h"
#include "runtime/write_log.h"
#include "support/test_support.h"

namespace {

std::string slurp(const std::string& path) {
  bool ok = false;
  std::vector<uint8_t> b = tessera_test::read_file(path, &ok);
  return std::string(b.begin(), b.end());
}

std::string golden(const char* name) { return slurp(std::string(TESSERA_SOURCE_DIR) + "/tests/runtime/golden/" + name); }

void clear_env() {
  for (const char* v : {"TESSERA_WLOG", "TESSERA_WLOG_MAXCALLS", "TESSERA_WLOG_FUNC_PREFIX", "TESSERA_WLOG_ADDR",
                        "TESSERA_WLOG_ADDR_CAP", "TESSERA_WLOG_STATE", "TESSERA_WLOG_ADDR_HALT"})
    unsetenv(v);
}

int g_frame = 7;

// Stands in for a generated routine: push, a few writes through the feed
// cpu_write8/cpu_write16 call, pop.
void routine(const char* name, uint16_t a, std::initializer_list<uint16_t> addrs) {
  g_cpu.A = a;
  RecompStackPush(name);
  for (uint16_t addr : addrs) wlog_cpu_write(0x7E, addr, uint8_t(a), 1);
  RecompStackPop();
}

class write_log : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_env();
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
    recomp_set_frame_counter(&g_frame);
    cpu_state_init(&g_cpu, g_ram);
  }
  void TearDown() override {
    clear_env();
    wlog_reset_for_tests();
    recomp_stack_reset_for_tests();
    recomp_set_frame_counter(nullptr);
  }
  tessera_test::TempDir dir;
};

}  // namespace

TEST_F(write_log, both_logs_match_golden_files) {
  setenv("TESSERA_WLOG", dir.file("routine.log").c_str(), 1);
  setenv("TESSERA_WLOG_ADDR", ("100:1ff:" + dir.file("addr.log")).c_str(), 1);
  g_cpu.A = 0x1234;
  g_cpu.X = 0x0010;
  g_cpu.Y = 0x0020;
  g_cpu.m_flag = 1;
  g_cpu.x_flag = 0;
  g_cpu.DB = 0x7E;
  g_cpu.PB = 0x81;

  RecompStackPush("vram_payload_handler_M0X0");
  wlog_cpu_write(0x7E, 0x0150, 0xAB, 1);
  wlog_cpu_write(0x00, 0x01FF, 0xBEEF, 2);  // inside the window once, as width 2
  wlog_cpu_write(0x00, 0x0200, 0x11, 1);    // outside the window
  RecompStackPush("vram_payload_handler_M1X1");  // no second scope while one is open
  wlog_cpu_write(0x7E, 0x0151, 0xCD, 1);
  RecompStackPop();
  g_cpu.A = 0x5678;
  RecompStackPop();

  routine("other_routine", 0x0060, {0x0160});
  routine("vram_payload_handler_M0X0", 0x0002, {});  // wrote nothing: does not count
  routine("vram_payload_handler_M0X0", 0x0003, {0x0170});
  routine("vram_payload_handler_M0X0", 0x0004, {0x0180});
  routine("vram_payload_handler_M0X0", 0x0005, {0x0190});  // past the limit of 3
  wlog_addr_note_direct(0x10180, 0x42, "dma");
  wlog_addr_note_direct(0x00100, 0x43, "wmdata");
  wlog_reset_for_tests();  // closes both files

  EXPECT_EQ(slurp(dir.file("routine.log")), golden("wlog_routine.txt"));
  EXPECT_EQ(slurp(dir.file("addr.log")), golden("wlog_addr.txt"));
}

TEST_F(write_log, prefix_limit_and_cap_switches) {
  setenv("TESSERA_WLOG", dir.file("routine.log").c_str(), 1);
  setenv("TESSERA_WLOG_MAXCALLS", "1", 1);
  setenv("TESSERA_WLOG_FUNC_PREFIX", "bank_81_", 1);
  setenv("TESSERA_WLOG_ADDR", ("0:ffff:" + dir.file("addr.log")).c_str(), 1);
  setenv("TESSERA_WLOG_ADDR_CAP", "0x2", 1);
  EXPECT_EQ(wlog_scope_available(), 1);
  routine("vram_payload_handler_M0X0", 1, {0x10});
  routine("bank_81_8050_M0X0", 2, {0x20, 0x21});
  EXPECT_EQ(wlog_scope_available(), 0);
  routine("bank_81_8050_M0X0", 3, {0x30});
  wlog_reset_for_tests();
  EXPECT_EQ(slurp(dir.file("routine.log")),
            "# CALL 0 bank_81_8050_M0X0 A=0002 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0020=02 w1\n7E:0021=02 w1\n"
            "# EXIT 0 A=0002 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
  EXPECT_EQ(slurp(dir.file("addr.log")),
            "f7      7E:0010=01 w1 vram_payload_handler_M0X0\n"
            "f7      7E:0020=02 w1 bank_81_8050_M0X0\n");
}

TEST_F(write_log, state_dump_suffix) {
  setenv("TESSERA_WLOG_ADDR", ("1000:1000:" + dir.file("addr.log")).c_str(), 1);
  setenv("TESSERA_WLOG_STATE", "", 1);  // merely set counts
  g_cpu.D = 0x0100;
  for (int i = 0; i < 0x60; i++) g_ram[0x100 + i] = uint8_t(0x80 + i);
  g_cpu.A = 1;
  g_cpu.X = 2;
  g_cpu.Y = 3;
  g_cpu.S = 0x1FF;
  g_cpu.DB = 0x7E;
  g_cpu.open_bus = 0x99;
  uint32_t ipc = 0x81C5B3;
  wlog_set_interp_pc_source(&ipc);
  wlog_cpu_write(0x7E, 0x1000, 0x1234, 2);
  wlog_set_interp_pc_source(nullptr);
  wlog_reset_for_tests();
  EXPECT_EQ(slurp(dir.file("addr.log")),
            "f7      7E:1000=1234 w2 (none) A=0001 X=0002 Y=0003 S=01FF D=0100 DB=7E M=1 Xf=1 IPC=81C5B3 "
            "p34=B6B5B4 p38=B9B8 p3C=BDBC p3E=BFBE p42=C2 p46=C6 p4A=CA p4E=CE p52=D2 p53=D3 p54=D5D4 p56=D6 "
            "p57=D7\n");
  EXPECT_EQ(g_cpu.open_bus, 0x99);  // the dump never moves the live bus byte
}

TEST_F(write_log, off_logs_are_two_flag_tests) {
  // Without switches the first write configures the address log as off and
  // from then on neither flag is raised.
  EXPECT_EQ(g_wlog_addr_enabled, -1);
  wlog_cpu_write(0x7E, 0x0000, 0, 1);
  EXPECT_EQ(g_wlog_addr_enabled, 0);
  EXPECT_EQ(g_wlog_scope_active, 0);
  RecompStackPush("vram_payload_handler_M0X0");
  EXPECT_EQ(g_wlog_scope_active, 0);
  RecompStackPop();
  // A file that cannot be opened leaves the log off.
  wlog_reset_for_tests();
  setenv("TESSERA_WLOG_ADDR", "0:ffff:/nonexistent-dir/x.log", 1);
  wlog_cpu_write(0x7E, 0x0000, 0, 1);
  EXPECT_EQ(g_wlog_addr_enabled, 0);
}

TEST_F(write_log, halt_rule_exits_42) {
  const std::string log = dir.file("addr.log");
  setenv("TESSERA_WLOG_ADDR", ("0:ffff:" + log).c_str(), 1);
  setenv("TESSERA_WLOG_ADDR_HALT", "150:80", 1);
  // Below the minimum: logged, no halt.
  wlog_cpu_write(0x7E, 0x0150, 0x7F, 1);
  // The low mirror of the same WRAM byte halts.
  EXPECT_EXIT(wlog_cpu_write(0x00, 0x0150, 0x80, 1), ::testing::ExitedWithCode(42),
              "\\[wlog_addr\\] HALT: write of 80 to g_ram\\[0150\\] at frame=7 func=\\(none\\) IPC=000000 -- exiting "
              "for post-mortem");
  // The high byte of a word write at $014F lands on $0150.
  EXPECT_EXIT(wlog_cpu_write(0x7E, 0x014F, 0x9000, 2), ::testing::ExitedWithCode(42), "write of 90 to g_ram\\[0150\\]");
  // Bank $7F is offset + $10000: $7F:0150 is not the watched byte.
  wlog_cpu_write(0x7F, 0x0150, 0xFF, 1);
  // The halt rule also applies to the machine's own WRAM writes.
  EXPECT_EXIT(wlog_addr_note_direct(0x150, 0xC0, "dma"), ::testing::ExitedWithCode(42), "write of C0");
}

TEST_F(write_log, halt_rule_stops_after_the_cap) {
  const std::string log = dir.file("addr.log");
  setenv("TESSERA_WLOG_ADDR", ("0:ffff:" + log).c_str(), 1);
  setenv("TESSERA_WLOG_ADDR_HALT", "10150:80", 1);
  // Within the cap the watched write halts ...
  EXPECT_EXIT(wlog_cpu_write(0x7F, 0x0150, 0xFF, 1), ::testing::ExitedWithCode(42), "write of FF to g_ram\\[10150\\]");
  // ... past it the same write neither halts (the child gets to exit 0) nor
  // adds a line.
  wlog_reset_for_tests();
  setenv("TESSERA_WLOG_ADDR_CAP", "1", 1);
  EXPECT_EXIT(
      {
        wlog_cpu_write(0x7E, 0x0000, 0x00, 1);
        wlog_cpu_write(0x7F, 0x0150, 0xFF, 1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  wlog_cpu_write(0x7E, 0x0000, 0x00, 1);
  wlog_cpu_write(0x7F, 0x0150, 0xFF, 1);
  wlog_reset_for_tests();  // closes the log
  const std::string text = slurp(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}
