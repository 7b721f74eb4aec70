#include "diag/safe_out.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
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
  EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1) << "the cut temporary file was left behind";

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
