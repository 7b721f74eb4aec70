// The run report and crash reports, written by real child processes in a
// temporary working directory: the test plays the host's part with the calls
// the host makes (crash handler, atexit handler, host_report_init, the crash
// drill tick, Die).
#include "diag/post_mortem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diag/host_report.h"
#include "diag/safe_out.h"
#include "host/crash.h"
#include "runtime/cpu.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/fatal.h"

namespace {

using tessera_test::ChildResult;
using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::run_child;
using ojson = nlohmann::ordered_json;

// Runs in the child. The change of folder comes first, because the reports go to the working
// directory. The code 90 is none of those the tests expect, and _exit skips the exit handlers, so
// a failed start cannot pass for a result.
void host_start(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) _exit(90);
  host_report_reset_for_tests();
  recomp_stack_reset_for_tests();
  // Null clears any write failure asked for earlier, so a test that wants one must ask after
  // host_start.
  diag_fail_writes_for_tests(nullptr);
  host_install_crash_handler();
  // Makes a plain exit, and Die, which ends through exit, leave a report with the reason "atexit".
  atexit([] { recomp_post_mortem_dump("atexit", nullptr); });
  host_report_init("Kestrelix", "dev");
}

// Sorted, because readdir promises no order and callers compare whole lists. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A second parser, apart from the JSON library used here, has to accept the file; a missing file
// gives false as well.
bool json_tool_accepts(const std::string& path) {
  std::string cmd = "python3 -m json.tool '" + path + "' > /dev/null";
  return system(cmd.c_str()) == 0;
}

// Matches the start of the name, so last_run_report.json is not counted.
std::vector<std::string> crash_copies(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : files_in(dir))
    if (f.rfind("crash_report_", 0) == 0) out.push_back(f);
  return out;
}

// The volatile pointer keeps the compiler from knowing that it is null and the volatile int keeps
// the store from being dropped. The sanitizer is turned off here so that the write reaches the
// hardware and raises SIGSEGV instead of being reported first.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void null_write() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

}  // namespace

TEST(post_mortem, exit_codes_reports_and_crash_copies) {
  // One way for a process to end and what it must leave behind. The bodies are lambdas without
  // captures, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*body)();
    int exit_code;
    const char* reason;
    bool fatal;
    bool copy;
  };
  // A crash ends with 128 plus the signal's number: 139 for SIGSEGV (11) and 134 for SIGABRT (6).
  // Die leaves through exit with 1, so its reason is "atexit" like a normal end, and the "fatal"
  // member is what sets it apart.
  const Case cases[] = {
      {"normal exit", [] { exit(0); }, 0, "atexit", false, false},
      {"Die", [] { Die("disk %s", "gone"); }, 1, "atexit", true, true},
      {"SIGSEGV", [] { null_write(); }, 139, "signal", false, true},
      {"abort", [] { abort(); }, 134, "signal", false, true},
  };
  const std::regex copy_name("crash_report_\\d{8}_\\d{6}\\.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ChildResult r = run_child([&] {
      host_start(d.path);
      c.body();
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(c.exit_code)) << r.status << "\n" << r.err;
    std::string report = d.file("last_run_report.json");
    ASSERT_TRUE(json_tool_accepts(report)) << read_text(report);
    ojson j = ojson::parse(read_text(report));
    EXPECT_EQ(j["reason"], c.reason);
    EXPECT_EQ(j.contains("fatal"), c.fatal);
    if (c.fatal) {
      EXPECT_EQ(j["fatal"], "disk gone");
    }
    std::vector<std::string> copies = crash_copies(d.path);
    // A normal end writes the report without a word on standard error and keeps no dated copy.
    if (!c.copy) {
      EXPECT_TRUE(copies.empty());
      EXPECT_EQ(r.err.find("[post_mortem]"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0], copy_name)) << copies[0];
    // The copy must match the report byte for byte, not merely hold the same values.
    EXPECT_EQ(read_text(d.file(copies[0])), read_text(report));
    EXPECT_NE(r.err.find("[post_mortem] crash report preserved: ./" + copies[0] + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(d.path).size(), 2u) << "no temporary file is left";
  }
}

TEST(post_mortem, members_in_order_with_registers_probes_and_stack) {
  TempDir d;
  ChildResult r = run_child([&] {
    host_start(d.path);
    // The start-up line of host_start is breadcrumb 1, so numbering from 2 makes breadcrumb n read
    // "note n". These reach 199, and the next is the 200th.
    for (int i = 0; i < 198; i++) host_report_breadcrumb("note %d", i + 2);
    // Holds a quote, a backslash followed by the letter t, a real tab, a control byte and a
    // two-byte UTF-8 letter. The backslash pair and the tab must come out differently, as \\t and
    // \t.
    host_report_breadcrumb("%s", "q\"b\\t\tc\x01 caf\xc3\xa9");
    g_cpu.A = 0x1234, g_cpu.X = 2, g_cpu.Y = 3, g_cpu.S = 0x1FF, g_cpu.D = 0x300;
    g_cpu.DB = 0x7E, g_cpu.PB = 0x80, g_cpu.P = 0x34, g_cpu.m_flag = 1, g_cpu.x_flag = 0, g_cpu.emulation = 0;
    snes_frame_counter = 4242;
    // Gives each address a value that can be worked out again: address 0x9E holds 158 * 7 = 1106,
    // which is 82 in a byte. Neighbours differ, so a probe that is off by one fails.
    for (uint32_t i = 0; i < kWramSize; i++) g_ram[i] = uint8_t(i * 7);
    RecompStackPush("R0");
    RecompStackPush("R1");
    RecompStackPush("R2");
    // The quotes in the name show that routine names are escaped as well.
    g_last_recomp_func = "Say\"Hi\"_M1X1";
    exit(0);
  });
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  std::string text = read_text(d.file("last_run_report.json"));
  ASSERT_TRUE(json_tool_accepts(d.file("last_run_report.json"))) << text;
  ojson j = ojson::parse(text);
  // The ordered JSON type keeps members as they stand in the file. The plain type would sort them
  // by name, and this comparison of order would mean nothing.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expect = {
      "reason", "timestamp", "build", "os", "sdl", "modules", "breadcrumbs", "seh", "status", "cpu", "wram",
      "recomp_stack", "stack_balance", "stack_balance_disabled", "unresolved_abandons", "dispatch_log",
      "ppu_frames", "wram_probes", "dma_events", "trace_recent", "dbpb_recent", "scoped_tripwire",
      "px_tripwire", "threads"};
  EXPECT_EQ(keys, expect);
  EXPECT_TRUE(std::regex_match(std::string(j["timestamp"]), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
  EXPECT_EQ(j["build"]["game"], "Kestrelix");
  EXPECT_EQ(j["build"]["version"], "dev");
  EXPECT_EQ(j["sdl"]["video_driver"], "(none)");
  EXPECT_TRUE(std::regex_match(std::string(j["sdl"]["compiled"]), std::regex("\\d+\\.\\d+\\.\\d+")));
  EXPECT_EQ(j["sdl"]["linked"], j["sdl"]["compiled"]) << "the SDL built here is the one linked";
  EXPECT_EQ(j["modules"][0]["path"], "(main)");
  // The index counts each breadcrumb ever made, here 200, while the ring keeps the last 160,
  // numbers 41 to 200. Event 0 is therefore number 41 and event 159 the odd string.
  EXPECT_EQ(j["breadcrumbs"]["write_idx"], 200);
  ASSERT_EQ(j["breadcrumbs"]["events"].size(), 160u);
  EXPECT_EQ(j["breadcrumbs"]["events"][0]["msg"], "note 41");  // the 41st breadcrumb
  EXPECT_EQ(j["breadcrumbs"]["events"][158]["msg"], "note 199");
  EXPECT_EQ(j["breadcrumbs"]["events"][159]["msg"], "q\"b\\t\tc\x01 caf\xc3\xa9");
  EXPECT_NE(text.find("\"msg\": \"q\\\"b\\\\t\\tc\\u0001 caf\xc3\xa9\"}"), std::string::npos);
  EXPECT_EQ(j["status"]["frame"], 4242);
  EXPECT_EQ(j["cpu"]["A"], 0x1234);
  EXPECT_EQ(j["cpu"]["PB"], 0x80);
  EXPECT_EQ(j["cpu"]["m_flag"], 1);
  // Works out the expected bytes from the fill rule, not from g_ram, which in this process was
  // never filled: the child did that in its own memory.
  auto probe = [&](const char* key, uint32_t offset, uint32_t count) {
    std::vector<int> want;
    for (uint32_t i = 0; i < count; i++) want.push_back(uint8_t((offset + i) * 7));
    EXPECT_EQ(j["wram"][key].get<std::vector<int>>(), want) << key;
  };
  probe("GameMode_0100", 0x100, 16);
  probe("DP_0080", 0x80, 32);
  probe("DP_low_0000", 0, 32);
  probe("sprite_type_009E", 0x9E, 12);
  probe("sprite_status_14C8", 0x14C8, 12);
  probe("player_state_1925", 0x1925, 32);
  // Work RAM starts at 7E0000, so address 7F8000 is offset 0x18000.
  probe("init_sig_7F8000", 0x18000, 4);
  EXPECT_EQ(j["recomp_stack"]["top"], 3);
  EXPECT_EQ(j["recomp_stack"]["last_func"], "Say\"Hi\"_M1X1");
  // The routine pushed last comes first.
  EXPECT_EQ(j["recomp_stack"]["frames"], ojson::parse("[\"R2\",\"R1\",\"R0\"]"));
  EXPECT_NE(text.find("    \"frames\": [\"R2\",\"R1\",\"R0\"]\n"), std::string::npos);
  EXPECT_NE(text.find("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"), std::string::npos);
  // The last 18 characters: the final member carries no comma, and the closing brace ends with a
  // newline.
  EXPECT_EQ(text.substr(text.size() - 18), "  \"threads\": []\n}\n");
}

TEST(post_mortem, empty_stack_and_no_breadcrumbs) {
  TempDir d;
  ChildResult r = run_child([&] {
    // Does its own setup instead of calling host_start, whose init call would leave a breadcrumb.
    if (chdir(d.path.c_str()) != 0) _exit(90);
    host_report_reset_for_tests();
    recomp_stack_reset_for_tests();
    // A null reason is written as "unknown".
    recomp_post_mortem_dump(nullptr, nullptr);
  });
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  std::string text = read_text(d.file("last_run_report.json"));
  EXPECT_NE(text.find("  \"reason\": \"unknown\",\n"), std::string::npos);
  EXPECT_NE(text.find("  \"breadcrumbs\": {\"write_idx\": 0, \"events\": [\n  ]},\n"), std::string::npos);
  EXPECT_NE(text.find("    \"top\": 0,\n    \"last_func\": \"(none)\",\n    \"frames\": []\n"), std::string::npos);
  EXPECT_TRUE(json_tool_accepts(d.file("last_run_report.json")));
}

TEST(post_mortem, crash_drill_fires_on_the_120th_tick_only_when_armed) {
  struct Case {
    const char* value;  // null: unset
    int ticks;
    int exit_code;
  };
  // The counts 119 and 120 stand on either side of the tick that fires. An empty value must leave
  // the drill off just as an unset one does, even after 200 ticks.
  const Case cases[] = {{"die", 119, 0}, {"die", 120, 1}, {"segv", 119, 0}, {"segv", 120, 139},
                        {"", 200, 0},    {nullptr, 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " " + std::to_string(c.ticks));
    TempDir d;
    ChildResult r = run_child([&] {
      // Set in the child, so the test program's own environment stays as it was.
      if (c.value)
        setenv("TESSERA_CRASH_TEST", c.value, 1);
      else
        unsetenv("TESSERA_CRASH_TEST");
      host_start(d.path);
      for (int i = 0; i < c.ticks; i++) host_report_crash_test_tick();
      exit(0);
    });
    EXPECT_TRUE(r.exited_with(c.exit_code)) << r.status << r.err;
    bool fired = c.exit_code != 0;
    // The line naming the mode must be there exactly when the drill fires, so it is compared with
    // fired in both directions.
    EXPECT_EQ(r.err.find(std::string("TESSERA_CRASH_TEST firing (mode=") + (c.value ? c.value : "") + ")") !=
                  std::string::npos,
              fired)
        << r.err;
    EXPECT_EQ(crash_copies(d.path).size(), fired ? 1u : 0u);
    EXPECT_TRUE(json_tool_accepts(d.file("last_run_report.json")));
    if (c.exit_code == 1) {
      EXPECT_NE(r.err.find("Error: TESSERA_CRASH_TEST=die drill\n"), std::string::npos);
    }
  }
}

// The crash may strike while another thread is inside malloc or holds the
// report lock: the report must still be written and the process must end.
TEST(post_mortem, crash_while_other_threads_hold_locks) {
  // Round 0 crashes while a thread keeps allocating and freeing, round 1 while a thread holds the
  // report lock for good.
  for (int holder = 0; holder < 2; holder++) {
    SCOPED_TRACE(holder ? "report lock held" : "malloc loop");
    TempDir d;
    ChildResult r = run_child(
        [&] {
          host_start(d.path);
          host_report_breadcrumb("before the crash");
          std::atomic<bool> ready{false};
          std::thread t([&, holder] {
            if (holder) {
              // The lock is taken before ready is set, so the main thread cannot crash too early;
              // pause then keeps the thread from letting go of it.
              host_report_lock();
              ready = true;
              pause();
            }
            ready = true;
            for (;;) {
              // The volatile pointer stops the compiler from removing the pair of calls. The sizes
              // vary from 64 to 4159 bytes.
              void* volatile p = malloc(size_t(64 + (rand() & 4095)));
              free(p);
            }
          });
          while (!ready) usleep(100);
          // Gives the thread time to get well into its loop, or to settle in pause, before the
          // crash.
          usleep(5000);
          null_write();
        },
        120);
    // A dump that waited for either lock would never finish and would show up here as a timeout.
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(139)) << r.status;
    ASSERT_TRUE(json_tool_accepts(d.file("last_run_report.json"))) << read_text(d.file("last_run_report.json"));
    ojson j = ojson::parse(read_text(d.file("last_run_report.json")));
    EXPECT_EQ(j["reason"], "signal");
    // The breadcrumbs must be in the report even though, in round 1, their lock could not be had.
    EXPECT_EQ(j["breadcrumbs"]["events"].back()["msg"], "before the crash");
    EXPECT_EQ(crash_copies(d.path).size(), 1u);
  }
}

TEST(post_mortem, an_unwritable_report_says_so_and_nothing_else) {
  TempDir d;
  // A directory under the report's name cannot be replaced by a file, whoever runs the test.
  ASSERT_EQ(mkdir(d.file("last_run_report.json").c_str(), 0755), 0);
  ChildResult r = run_child([&] {
    host_start(d.path);
    Die("boom");
  });
  EXPECT_TRUE(r.exited_with(1));
  // Gathers what is neither a breadcrumb nor Die's own message, so one comparison shows that the
  // failure is told, once, with nothing beside it.
  std::string others;
  size_t pos = 0;
  std::string err = r.err;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    std::string line = err.substr(pos, end - pos);
    if (line.rfind("[host +", 0) != 0 && line.rfind("Error: ", 0) != 0) others += line + "\n";
    pos = end + 1;
  }
  EXPECT_EQ(others, "[post_mortem] cannot write last_run_report.json: Is a directory\n");
  // Neither a crash copy nor a temporary file may be left beside the directory.
  EXPECT_EQ(files_in(d.path), std::vector<std::string>{"last_run_report.json"});
}

// While another program holds the working folder (a copy of the game
// stopped in the middle of its write, `flock . sleep 60`), a normal end,
// and one through Die, write nothing there: the report from before stays,
// no crash copy is made, and standard error says why. A crash cannot take
// the lock: its report is written, and kept, all the same.
TEST(post_mortem, a_folder_another_program_holds_is_written_only_by_a_crash) {
  // The written flag is true for the crash alone; the other two ends must leave the earlier report
  // as it was.
  const struct Case {
    const char* name;
    void (*body)();
    int exit_code;
    bool written;
  } cases[] = {
      {"normal exit", [] { exit(0); }, 0, false},
      {"Die", [] { Die("disk %s", "gone"); }, 1, false},
      {"SIGSEGV", [] { null_write(); }, 139, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string before = "{\"reason\": \"the run before\"}\n";
    tessera_test::write_text(d.file("last_run_report.json"), before);
    // Another program's lock: a descriptor of the folder the child's own
    // locks know nothing of.
    const int holder = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes the test fail at once, rather than wait, if the lock cannot be had.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    ChildResult r = run_child([&] {
      host_start(d.path);
      c.body();
    });
    // The lock lasts as long as a descriptor for it is open, so it is let go after the child has
    // ended, not before.
    close(holder);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(c.exit_code)) << r.status << "\n" << r.err;
    const std::string report = read_text(d.file("last_run_report.json"));
    const std::string said = "[post_mortem] cannot write last_run_report.json: another program holds the folder " +
                             d.path + " (another copy of this program in the middle of a write, or stopped in one?)\n";
    if (c.written) {
      EXPECT_TRUE(json_tool_accepts(d.file("last_run_report.json"))) << report;
      EXPECT_EQ(crash_copies(d.path).size(), 1u);
      EXPECT_EQ(r.err.find(said), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(report, before);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    // The first and the last match are the same place, so the message was printed once.
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
    EXPECT_EQ(files_in(d.path), std::vector<std::string>{"last_run_report.json"});
  }
}

TEST(post_mortem, a_failed_crash_copy_is_removed_and_not_named) {
  TempDir d;
  ChildResult r = run_child([&] {
    host_start(d.path);
    // Asked for after host_start, which clears such requests. It hits the dated copy and not the
    // report, so the report must be there and the copy neither left half made nor announced.
    diag_fail_writes_for_tests("crash_report_");
    Die("boom");
  });
  EXPECT_TRUE(r.exited_with(1));
  EXPECT_EQ(r.err.find("crash report preserved"), std::string::npos) << r.err;
  EXPECT_EQ(files_in(d.path), std::vector<std::string>{"last_run_report.json"});
}

TEST(post_mortem, a_failed_report_write_is_reported) {
  TempDir d;
  ChildResult r = run_child([&] {
    host_start(d.path);
    // Now the report itself fails. There is then nothing to copy, so the folder must end up empty,
    // with no temporary file in it.
    diag_fail_writes_for_tests("last_run_report");
    Die("boom");
  });
  EXPECT_TRUE(r.exited_with(1));
  EXPECT_NE(r.err.find("[post_mortem] cannot write last_run_report.json: No space left on device\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("crash report preserved"), std::string::npos) << r.err;
  EXPECT_TRUE(files_in(d.path).empty());
}

// A dump that stalls (here: its file is a FIFO nobody reads) is ended by the
// crash handler's alarm with the crash's own status.
TEST(post_mortem, a_stalled_crash_dump_still_ends_the_process) {
  TempDir d;
  ChildResult r = run_child(
      [&] {
        // The report's temporary file, named after the writing process.
        const std::string tmp = d.file("last_run_report.json.tmp." + std::to_string(getpid()) + ".0");
        // Opening a FIFO for writing waits until someone reads it, so the dump hangs. It is made
        // in the child, because the name holds the writing process's own number, and before
        // host_start, so that it is there when the dump opens the file.
        if (mkfifo(tmp.c_str(), 0644) != 0) _exit(5);
        host_start(d.path);
        null_write();
      },
      120);
  ASSERT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited_with(139)) << r.status;
}

// A fault inside the dump (a routine name that points nowhere) ends the
// process at once with the first crash's status.
TEST(post_mortem, a_second_crash_inside_the_dump_exits_at_once) {
  TempDir d;
  ChildResult r = run_child([&] {
    host_start(d.path);
    // Address 16 is not mapped, so the dump faults when it reads this name from the routine stack.
    // The last routine's name is left valid, so the first crash can still print its own line,
    // which is checked below.
    RecompStackPush(reinterpret_cast<const char*>(uintptr_t(16)));
    g_last_recomp_func = "Valid_M1X1";
    null_write();
  });
  ASSERT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited_with(139)) << r.status;
  EXPECT_NE(r.err.find("*** CRASH (signal 11) in recomp func: Valid_M1X1 ***"), std::string::npos);
}
