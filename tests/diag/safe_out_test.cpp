#include "diag/safe_out.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/interrupted_write.h"
#include "support/test_support.h"

TEST(safe_out, utc_dates) {
  struct Case {
    int64_t seconds;
    int y;
    unsigned mo, d, h, mi, s;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {1709622489, 2024, 3, 5, 7, 8, 9},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {4107542399, 2100, 2, 28, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SafeUtc t = safe_utc_from_seconds(c.seconds);
    EXPECT_EQ(t.year, c.y) << c.seconds;
    EXPECT_EQ(t.month, c.mo);
    EXPECT_EQ(t.day, c.d);
    EXPECT_EQ(t.hour, c.h);
    EXPECT_EQ(t.minute, c.mi);
    EXPECT_EQ(t.second, c.s);
  }
}

// The crash and run reports go through SafeFile: cut short mid-write, or
// killed before the commit's rename, the previous report stays byte for
// byte; killed right after the commit, the new one is whole.
TEST(safe_out, report_file_is_replaced_whole) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("report.json");
  const std::string old_text = "{\"old\":true}\n";
  std::string new_text = "{\"log\":\"";
  new_text.append(40000, 'x');  // more than the writer's buffer: several write(2) calls
  new_text += "\"}\n";
  auto write = [&](bool commit) {
    static SafeFile f;
    if (!safe_file_open(&f, path.c_str())) _exit(3);
    f.out.put(new_text.data(), new_text.size());
    if (!commit) {
      f.out.flush();
      raise(SIGKILL);  // the whole temporary file written, no rename yet
    }
    safe_file_commit(&f);
  };
  tessera_test::expect_old_file_survives_size_limit(path, old_text, 4096, [&] { write(true); });
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    EXPECT_NE(e.path().filename().string().rfind("report.json.tmp", 0), 0u)
        << "the cut temporary file was left behind: " << e.path();

  tessera_test::write_old_file(path, old_text);
  pid_t pid = fork();
  if (pid == 0) {
    write(false);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(tessera_test::slurp_file(path), old_text) << "a report killed before its rename replaced the old one";

  tessera_test::expect_new_file_whole_after_kill(path, old_text, new_text, [&] { write(true); });
}

// Two copies of the program writing the same report: the one that finishes
// later still publishes its whole report; neither truncates or takes the
// other's temporary file.
TEST(safe_out, two_writers_of_one_report_keep_their_own_bytes) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("report.json");
  const std::string first = "{\"first\":true}\n", second = "{\"second\":true}\n";
  static SafeFile f;
  ASSERT_TRUE(safe_file_open(&f, path.c_str()));
  f.out.put(first.data(), first.size());
  ASSERT_TRUE(f.out.flush());
  // The other copy writes and publishes its report meanwhile.
  pid_t pid = fork();
  if (pid == 0) {
    static SafeFile other;
    if (!safe_file_open(&other, path.c_str())) _exit(3);
    other.out.put(second.data(), second.size());
    _exit(safe_file_commit(&other) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tessera_test::slurp_file(path), second);
  EXPECT_TRUE(safe_file_commit(&f)) << safe_strerror(f.error);
  EXPECT_EQ(tessera_test::slurp_file(path), first);
}
