/*
 * Runs Die in death-test child processes and matches exit code and stderr, where the hooks and the
 * atexit handler leave markers that expose their order.
 */
#include "util/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void note_atexit() {
  fputs("atexit handler ran\n", stderr);
}
void report_hook(const char* message) { fprintf(stderr, "report<%s>\n", message); }
void show_hook(const char* message) { fprintf(stderr, "show<%s>\n", message); }

}  // namespace

TEST(fatal, die_reports_shows_prints_and_exits_through_atexit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Hooks and handler are installed inside the statement, so they exist in the child process
  // alone.
  EXPECT_EXIT(
      {
        atexit(note_atexit);
        fatal_set_report_hook(report_hook);
        fatal_set_show_hook(show_hook);
        Die("cannot open %s (%d)", "x.ini", 5);
      },
      testing::ExitedWithCode(1),
      "report<cannot open x.ini \\(5\\)>\nshow<cannot open x.ini \\(5\\)>\nError: cannot open x.ini \\(5\\)\n"
      "atexit handler ran\n");
}

TEST(fatal, die_without_hooks_still_exits_with_the_message) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors make extra output around the message fail the test.
  EXPECT_EXIT(Die("x"), testing::ExitedWithCode(1), "^Error: x\n$");
}
