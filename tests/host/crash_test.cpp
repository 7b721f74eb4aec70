/*
 * Exercises how the host process ends or restarts itself: crash reports, fatal errors, relaunching
 * and hang-ups. Code that would end the process runs inside run_child, and the parent then checks
 * the exit status and the captured standard error. The relaunch tests instead start a real second
 * process from the test itself and learn its arguments through a record file. That file's path
 * travels in an environment variable, which a static object reads at start-up, so a relaunched
 * copy of this program records and leaves instead of running the tests.
 */
#include "host/crash.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diag/host_report.h"
#include "host/game_host.h"
#include "runtime/cpu.h"
#include "runtime/recomp_stack.h"
#include "support/test_support.h"
#include "util/fatal.h"
#include "util/paths.h"

namespace {

using tessera_test::ChildResult;
using tessera_test::TempDir;
using tessera_test::run_child;
using tessera_test::read_text;

// When started by a relaunch test, this program only records its arguments
// (one per line, after the program path) and ends.
struct RecordArgvWhenRelaunched {
  // Runs during static initialisation, before main, so a relaunched copy never reaches the test
  // runner. Without the variable set it returns at once and the program goes on as usual.
  RecordArgvWhenRelaunched() {
    const char* out = getenv("TESSERA_TEST_RECORD_ARGV");
    if (!out) return;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << cmdline.rdbuf();
    std::string args = ss.str();
    // The kernel separates and ends the arguments in cmdline with NUL bytes; turning each into a
    // newline gives one argument per line, the last included.
    for (char& c : args)
      if (c == 0) c = '\n';
    // Written under another name and then renamed, because the waiting test polls for the final
    // name and must not read a half-written file.
    std::string tmp = std::string(out) + ".part";
    std::ofstream(tmp, std::ios::binary) << args;
    rename(tmp.c_str(), out);
    _exit(0);
  }
} s_record_argv_when_relaunched;

void set_registers() {
  g_cpu.A = 0x1234, g_cpu.X = 0xABCD, g_cpu.Y = 0x0001, g_cpu.S = 0x01FF, g_cpu.D = 0x0300;
  g_cpu.DB = 0x7E, g_cpu.PB = 0x80, g_cpu.P = 0x34, g_cpu.m_flag = 1, g_cpu.x_flag = 1, g_cpu.emulation = 0;
}

// Must agree digit for digit with the values in set_registers; the tests compare the whole report,
// so change both together.
const char kCpuLine[] =
    "  CpuState: A=1234 X=ABCD Y=0001 S=01FF D=0300 DB=7E PB=80 P=34 m=1 x=1 e=0\n";

bool wait_for_file(const std::string& path) {
  return tessera_test::wait_until([&] { return access(path.c_str(), F_OK) == 0; });
}

}  // namespace

// The crash ends with the run report, written in the working directory.
bool ends_with_preserved_copy(std::string& err) {
  static const std::regex kTail("\\[post_mortem\\] crash report preserved: \\./crash_report_\\d{8}_\\d{6}\\.json\n$");
  std::smatch m;
  // The time stamp in the file name varies from run to run, so it is matched by pattern and cut
  // from err. What remains can then be compared exactly.
  if (!std::regex_search(err, m, kTail)) return false;
  err.erase(size_t(m.position(0)));
  return true;
}

TEST(crash, segv_before_any_routine_reports_and_exits_139) {
  TempDir d;
  ChildResult r = run_child([&] {
    // The report goes to the working directory, so the child moves into the temporary folder
    // first. Status 90 tells a failed set-up apart from the expected 139.
    if (chdir(d.path.c_str()) != 0) _exit(90);
    host_install_crash_handler();
    set_registers();
    raise(SIGSEGV);
  });
  // The child exits with 128 plus the signal number, here 128 + 11 = 139, rather than being killed
  // by the signal.
  EXPECT_TRUE(r.exited_with(139)) << r.status;
  EXPECT_TRUE(ends_with_preserved_copy(r.err)) << r.err;
  EXPECT_EQ(r.err, std::string("\n*** CRASH (signal 11) in recomp func: (none) ***\n") + kCpuLine +
                       "Recomp call stack (0 deep):\n");
}

TEST(crash, abort_exits_134_and_names_the_routine_and_stack) {
  TempDir d;
  ChildResult r = run_child([&] {
    if (chdir(d.path.c_str()) != 0) _exit(90);
    host_install_crash_handler();
    set_registers();
    RecompStackPush("Outer_M1X1");
    RecompStackPush("Inner_M0X0");
    abort();
  });
  EXPECT_TRUE(r.exited_with(134)) << r.status;
  EXPECT_TRUE(ends_with_preserved_copy(r.err)) << r.err;
  // The stack is listed innermost first: Inner_M0X0 was pushed last and gets index 0.
  EXPECT_EQ(r.err, std::string("\n*** CRASH (signal 6) in recomp func: Inner_M0X0 ***\n") + kCpuLine +
                       "Recomp call stack (2 deep):\n  [0] Inner_M0X0\n  [1] Outer_M1X1\n");
}

// The fault may strike while another thread holds standard error's lock (or
// malloc's): the report must still come out and the process must end.
TEST(crash, report_does_not_wait_for_a_held_stderr_lock) {
  TempDir d;
  ChildResult r = run_child([&] {
    if (chdir(d.path.c_str()) != 0) _exit(90);
    host_install_crash_handler();
    static std::atomic<bool> held{false};
    std::thread holder([] {
      flockfile(stderr);
      held = true;
      // Keeps the thread alive with the lock held, so a handler that waited for the lock would
      // hang and show up as timed_out.
      pause();
    });
    while (!held) usleep(1000);
    raise(SIGSEGV);
    holder.join();
  });
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited_with(139)) << r.status;
  EXPECT_NE(r.err.find("*** CRASH (signal 11) in recomp func:"), std::string::npos) << r.err;
}

TEST(crash, die_shows_reports_and_runs_atexit_handlers) {
  TempDir d;
  ChildResult r = run_child([&] {
    if (chdir(d.path.c_str()) != 0) _exit(90);
    // SDL2 and SDL3 spell this variable differently; setting both selects the dummy video driver
    // either way, so no real display is needed.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    host_install_fatal_box();
    host_report_init("Kestrelix", "dev");
    atexit([] { fputs("atexit ran\n", stderr); });
    Die("x");
  });
  EXPECT_TRUE(r.exited_with(1)) << r.status;
  // The atexit line appears only if Die ends through exit() and not _exit(), and its place shows
  // that the message comes first.
  EXPECT_NE(r.err.find("] FATAL: x\nError: x\natexit ran\n"), std::string::npos) << r.err;
}

TEST(crash, relaunch_starts_this_program_with_up_to_32_arguments) {
  TempDir d;
  std::string record = d.file("argv.txt");
  setenv("TESSERA_TEST_RECORD_ARGV", record.c_str(), 1);
  // With APPIMAGE set, the relaunch would start that image instead of this executable.
  unsetenv("APPIMAGE");
  std::vector<std::string> words;
  std::vector<const char*> args;
  for (int i = 0; i < 33; i++) words.push_back("arg " + std::to_string(i));
  // The pointers are taken only once words has stopped growing, since a reallocation could move
  // the strings and leave earlier pointers dangling.
  for (const std::string& w : words) args.push_back(w.c_str());

  testing::internal::CaptureStderr();
  // One argument over the limit: the call returns 0, prints nothing and does not cut the list down
  // to 32.
  EXPECT_EQ(tessera_host_relaunch(33, args.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(tessera_host_relaunch(32, args.data()), 1);
  ASSERT_TRUE(wait_for_file(record));
  std::string expect;
  char exe[kPathBufferSize];
  ASSERT_EQ(tessera_exe_path(exe, sizeof(exe)), 1);
  expect = std::string(exe) + "\n";
  for (int i = 0; i < 32; i++) expect += words[size_t(i)] + "\n";
  EXPECT_EQ(read_text(record), expect);
  unsetenv("TESSERA_TEST_RECORD_ARGV");
  // Reaps children that have already ended without blocking on one still running.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(crash, relaunch_inside_an_appimage_starts_the_image) {
  TempDir d;
  std::string image = d.file("Game.AppImage");
  std::string record = d.file("argv.txt");
  // A shell script plays the image: it records its own path and arguments, using the same
  // write-then-rename step.
  std::ofstream(image) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << record << ".part\"\nmv \"" << record
                       << ".part\" \"" << record << "\"\n";
  chmod(image.c_str(), 0755);
  setenv("APPIMAGE", image.c_str(), 1);
  const char* args[] = {"--launcher", "game.sfc"};
  ASSERT_EQ(tessera_host_relaunch(2, args), 1);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_text(record), image + "\n--launcher\ngame.sfc\n");

  // An image that cannot be started is reported and left to the caller.
  std::string broken = d.file("Broken.AppImage");
  // Created without an execute bit, which is what makes the spawn fail with "Permission denied".
  std::ofstream(broken) << "not a program";
  setenv("APPIMAGE", broken.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_host_relaunch(0, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[relaunch] posix_spawn(" + broken + ") failed: Permission denied\n");
  unsetenv("APPIMAGE");
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

namespace {
volatile sig_atomic_t s_terms = 0;
void count_term(int) { s_terms = s_terms + 1; }
}  // namespace

// A hang-up (a closed terminal) takes the road SIGTERM takes at that moment:
// to the handler that catches SIGTERM (SDL's, which turns it into the quit
// event of an orderly end), else the hang-up's own default end. A hang-up
// ignored from the start (nohup) stays ignored.
TEST(crash, a_hang_up_ends_the_program_as_sigterm_does) {
  enum Term { kCaught, kDefault, kIgnored };
  const struct Case {
    const char* name;
    bool hang_up_ignored;
    Term term;
    int exit_code;   // the child's status when it lives on, else -1
    int end_signal;  // the signal that ends it, else 0
  } cases[] = {
      {"SIGTERM caught", false, kCaught, 0, 0},
      {"SIGTERM default", false, kDefault, -1, SIGHUP},
      {"SIGTERM ignored", false, kIgnored, -1, SIGHUP},
      {"hang-up ignored", true, kCaught, 7, 0},
  };
  for (const Case& c : cases) {
    ChildResult r = run_child([&] {
      // Both dispositions are set explicitly because a child inherits them; a test run started
      // under nohup would otherwise change the outcome.
      signal(SIGHUP, c.hang_up_ignored ? SIG_IGN : SIG_DFL);
      signal(SIGTERM, c.term == kCaught ? count_term : c.term == kDefault ? SIG_DFL : SIG_IGN);
      host_end_on_hang_up();
      raise(SIGHUP);
      // Reached only if the hang-up did not end the child: 7 for the ignored case, 0 if count_term
      // ran exactly once, 5 otherwise.
      _exit(c.hang_up_ignored ? 7 : s_terms == 1 ? 0 : 5);
    });
    if (c.end_signal) {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.end_signal) << c.name << ": " << r.status;
    } else {
      EXPECT_TRUE(r.exited_with(c.exit_code)) << c.name << ": " << r.status;
    }
  }
}
