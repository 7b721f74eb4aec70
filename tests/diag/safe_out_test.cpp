#include "diag/safe_out.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/interrupted_write.h"
#include "support/test_support.h"

TEST(safe_out, json_escape_table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"tab\there", "tab\\there"},
      {"nl\ncr\r", "nl\\ncr\\r"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes 0x80 and up pass unchanged
  };
  for (const Case& c : cases) {
    char buf[128];
    size_t n = json_escape(buf, sizeof(buf), c.in.c_str());
    EXPECT_EQ(std::string(buf, n), c.out) << c.in;
  }
  // Cut silently: the escaped length plus 6 never reaches the capacity.
  char small[16];
  json_escape(small, sizeof(small), std::string(40, 'x').c_str());
  EXPECT_EQ(std::string(small), std::string(10, 'x'));
  json_escape(small, sizeof(small), "\x01\x01\x01");
  EXPECT_EQ(std::string(small), "\\u0001\\u0001");
}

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
