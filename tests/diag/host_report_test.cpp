#include "diag/host_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "util/fatal.h"

namespace {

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
  for (int i = 0; i < 200; i++) host_report_breadcrumb("note %d", i);
  host_report_breadcrumb("%s", std::string(300, 'z').c_str());
  testing::internal::GetCapturedStderr();
  std::vector<std::string> r = ring();
  ASSERT_EQ(r.size(), size_t(kHostReportRingSize));
  EXPECT_EQ(r.front(), "note 41");
  EXPECT_EQ(r[r.size() - 2], "note 199");
  EXPECT_EQ(r.back(), std::string(191, 'z'));
  HostReportBreadcrumb two[2];
  EXPECT_EQ(host_report_breadcrumbs(two, 2), 2);
  EXPECT_STREQ(two[0].text, "note 199");
}

TEST(host_report, fatal_text_is_kept_and_noted) {
  host_report_reset_for_tests();
  testing::internal::CaptureStderr();
  host_report_fatal(std::string(600, 'f').c_str());
  std::string err = testing::internal::GetCapturedStderr();
  char text[kHostReportFatalMax + 8];
  host_report_fatal_text(text, sizeof(text));
  EXPECT_EQ(std::string(text), std::string(kHostReportFatalMax - 1, 'f'));
  ASSERT_EQ(ring().size(), 1u);
  EXPECT_EQ(ring()[0], "FATAL: " + std::string(191 - 7, 'f'));
  EXPECT_NE(err.find("] FATAL: fff"), std::string::npos);
}

TEST(host_report, die_after_init_records_the_message_first) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host_report_init("Kestrelix", "dev");
        Die("boom %d", 7);
      },
      testing::ExitedWithCode(1), "\\] FATAL: boom 7\nError: boom 7\n$");
}
