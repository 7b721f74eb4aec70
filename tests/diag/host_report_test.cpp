/*
 * Checks the log of breadcrumbs, short timed notes that go both to standard error and to a ring in
 * memory, along with the fatal text and the copying of crash reports. The ring, the fatal text and
 * the output directory are shared by the whole process, so the tests that run in this process
 * reset the module before they use it. Most capture standard error around the calls and then read
 * the ring back to compare the two. The test of Die runs in a child process, because Die ends the
 * program.
 */
#include "diag/host_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/fatal.h"

namespace {

// Returns the ring's texts, oldest first. It offers ten cells more than the ring holds, so a call
// that handed back too many would show in the count.
std::vector<std::string> ring() {
  std::vector<HostReportBreadcrumb> cells(kHostReportRingSize + 10);
  int n = host_report_breadcrumbs(cells.data(), int(cells.size()));
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(cells[i].text);
  return out;
}

}  // namespace

TEST(host_report, breadcrumb_line_on_stderr_and_in_the_ring) {
  host_report_reset_for_tests();
  testing::internal::CaptureStderr();
  host_report_init("Kestrelix", "dev");
  host_report_breadcrumb("window %dx%d", 512, 448);
  std::string err = testing::internal::GetCapturedStderr();
  // The first line must come less than 0.1 s after the clock's start; the second may have any
  // time. The init call leaves a breadcrumb of its own, so the ring holds two.
  EXPECT_TRUE(std::regex_match(err, std::regex("\\[host \\+0\\.0\\d\\ds\\] host_report: Kestrelix dev\n"
                                               "\\[host \\+\\d+\\.\\d{3}s\\] window 512x448\n")))
      << err;
  EXPECT_EQ(ring(), (std::vector<std::string>{"host_report: Kestrelix dev", "window 512x448"}));
  char name[kHostReportNameMax], version[kHostReportNameMax];
  host_report_identity(name, version);
  EXPECT_STREQ(name, "Kestrelix");
  EXPECT_STREQ(version, "dev");
}

TEST(host_report, ring_keeps_the_last_160_and_cuts_long_lines) {
  host_report_reset_for_tests();
  testing::internal::CaptureStderr();
  // With the long line below, 201 notes are made for 160 places: the first 41, "note 0" to "note
  // 40", drop out and "note 41" becomes the oldest.
  for (int i = 0; i < 200; i++) host_report_breadcrumb("note %d", i);
  host_report_breadcrumb("%s", std::string(300, 'z').c_str());
  testing::internal::GetCapturedStderr();
  std::vector<std::string> r = ring();
  ASSERT_EQ(r.size(), size_t(kHostReportRingSize));
  EXPECT_EQ(r.front(), "note 41");
  EXPECT_EQ(r[r.size() - 2], "note 199");
  EXPECT_EQ(r.back(), std::string(191, 'z'));
  // A short array gets the newest notes, still oldest first: "note 199" and then the line of z's.
  HostReportBreadcrumb two[2];
  EXPECT_EQ(host_report_breadcrumbs(two, 2), 2);
  EXPECT_STREQ(two[0].text, "note 199");
}

TEST(host_report, fatal_text_is_kept_and_noted) {
  host_report_reset_for_tests();
  testing::internal::CaptureStderr();
  host_report_fatal(std::string(600, 'f').c_str());
  std::string err = testing::internal::GetCapturedStderr();
  // Larger than the limit on the text, so the cut seen below is the report's own and not the
  // buffer's.
  char text[kHostReportFatalMax + 8];
  host_report_fatal_text(text, sizeof(text));
  EXPECT_EQ(std::string(text), std::string(kHostReportFatalMax - 1, 'f'));
  ASSERT_EQ(ring().size(), 1u);
  // The seven characters of "FATAL: " count towards the 191 a breadcrumb can hold, which leaves
  // 184 for the message.
  EXPECT_EQ(ring()[0], "FATAL: " + std::string(191 - 7, 'f'));
  EXPECT_NE(err.find("] FATAL: fff"), std::string::npos);
}

TEST(host_report, die_after_init_records_the_message_first) {
  // This style starts the test program afresh for the child instead of carrying on from a bare
  // fork, so threads in the parent do no harm.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern fixes the order: the breadcrumb comes first, then the error line, and nothing
  // after it.
  EXPECT_EXIT(
      {
        host_report_init("Kestrelix", "dev");
        Die("boom %d", 7);
      },
      testing::ExitedWithCode(1), "\\] FATAL: boom 7\nError: boom 7\n$");
}

TEST(host_report, crash_copies_go_to_the_output_directory) {
  host_report_reset_for_tests();
  tessera_test::TempDir d;
  tessera_test::write_text(d.file("report.json"), "{\"a\": 1}\n");
  // Default: the working directory, named "./crash_report_<UTC stamp>.json".
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  const char* here = host_report_preserve_crash_copy("report.json");
  ASSERT_NE(here, nullptr);
  EXPECT_TRUE(std::regex_match(std::string(here), std::regex("\\./crash_report_\\d{8}_\\d{6}\\.json"))) << here;
  // The returned name is relative, so the copy is read before the working directory is changed
  // back.
  std::string copied = tessera_test::read_text(here);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(copied, "{\"a\": 1}\n");

  host_report_set_output_directory("");  // ignored
  host_report_set_output_directory(nullptr);
  ASSERT_EQ(mkdir(d.file("crashes").c_str(), 0755), 0);
  host_report_set_output_directory(d.file("crashes").c_str());
  const char* there = host_report_preserve_crash_copy(d.file("report.json").c_str());
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(std::string(there).rfind(d.file("crashes/crash_report_"), 0), 0u) << there;
  EXPECT_EQ(tessera_test::read_text(there), "{\"a\": 1}\n");

  // Null is the answer both when the report to copy is missing and, below, when the output
  // directory does not exist.
  EXPECT_EQ(host_report_preserve_crash_copy(d.file("missing.json").c_str()), nullptr);
  host_report_set_output_directory(d.file("no-such-folder").c_str());
  EXPECT_EQ(host_report_preserve_crash_copy(d.file("report.json").c_str()), nullptr);
  host_report_reset_for_tests();
}

TEST(host_report, a_null_fatal_message_reads_null) {
  host_report_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_report_has_fatal(), 0);
  host_report_fatal(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_report_has_fatal(), 1);
  char text[64];
  host_report_fatal_text(text, sizeof(text));
  EXPECT_STREQ(text, "(null)");
  EXPECT_EQ(ring(), std::vector<std::string>{"FATAL: (null)"});
  // With no init call, the first line after a reset must read exactly 0.000 s.
  EXPECT_TRUE(std::regex_match(err, std::regex("\\[host \\+0\\.000s\\] FATAL: \\(null\\)\n"))) << err;
  host_report_reset_for_tests();
}
