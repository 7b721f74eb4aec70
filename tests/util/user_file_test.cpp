#include "util/user_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

const char* errno_name(int err) {
  switch (err) {
    case ENOENT: return "ENOENT";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case EFBIG: return "EFBIG";
    default: return "other";
  }
}

// What the helper makes of `path` with the cap `max_size`, as one line:
// the open (with the size it saw and whether the descriptor is left in
// blocking mode), then the whole read. Worked out in a child process, so a
// file whose open waits for ever fails the case at the backstop instead of
// stalling the run.
std::string outcome(const std::string& path, uint64_t max_size, std::string* bytes = nullptr) {
  tessera_test::TempDir out;
  const std::string file = out.file("bytes");
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] {
        std::string reason;
        uint64_t size = 0;
        char line[512];
        const int fd = user_file_open(path.c_str(), max_size, &reason, &size);
        if (fd >= 0) {
          const bool blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
          snprintf(line, sizeof line, "open ok size=%llu blocking=%d", static_cast<unsigned long long>(size),
                   blocking ? 1 : 0);
          close(fd);
        } else {
          snprintf(line, sizeof line, "open %s size=%llu '%s'", errno_name(errno),
                   static_cast<unsigned long long>(size), reason.c_str());
        }
        std::string text, read_reason;
        const int got = user_file_read(path.c_str(), max_size, &text, &read_reason);
        fprintf(stderr, "%s; read %d %zu%s%s", line, got, text.size(), got < 0 ? " " : "",
                got < 0 ? read_reason.c_str() : "");
        tessera_test::write_text(file, text);
      },
      120);
  if (bytes) *bytes = tessera_test::read_text(file);
  return r.timed_out ? "timed out" : r.err;
}

TEST(user_file, opens_only_regular_files_within_the_cap_and_never_waits) {
  tessera_test::TempDir dir;
  tessera_test::write_text(dir.file("game.sfc"), "hello\n");
  ASSERT_EQ(symlink(dir.file("game.sfc").c_str(), dir.file("link.sfc").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo.sfc").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder.sfc").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.ini").c_str()), 0);
  // Sparse: its size is what is refused, none of it is read.
  tessera_test::write_text(dir.file("huge.sfc"), "");
  ASSERT_EQ(truncate(dir.file("huge.sfc").c_str(), off_t(3) << 30), 0);
  const struct Case {
    std::string path;
    uint64_t cap;
    std::string expected;
  } cases[] = {
      {dir.file("game.sfc"), 100, "open ok size=6 blocking=1; read 1 6"},
      {dir.file("game.sfc"), 6, "open ok size=6 blocking=1; read 1 6"},
      {dir.file("game.sfc"), 5, "open EFBIG size=6 'it is larger than 5 bytes'; read -1 0 it is larger than 5 bytes"},
      {dir.file("link.sfc"), 100, "open ok size=6 blocking=1; read 1 6"},
      {dir.file("fifo.sfc"), 100, "open EINVAL size=0 'it is not a regular file'; read -1 0 it is not a regular file"},
      {dir.file("folder.sfc"), 100, "open EISDIR size=0 'it is a folder'; read -1 0 it is a folder"},
      {"/dev/zero", kUserRomFileMax, "open EINVAL size=0 'it is not a regular file'; read -1 0 it is not a regular file"},
      {dir.file("zero.ini"), 100, "open EINVAL size=0 'it is not a regular file'; read -1 0 it is not a regular file"},
      {dir.file("huge.sfc"), kUserRomFileMax,
       "open EFBIG size=3221225472 'it is larger than 67108864 bytes'; read -1 0 it is larger than 67108864 bytes"},
      {dir.file("missing.sfc"), 100, "open ENOENT size=0 'No such file or directory'; read 0 0"},
      {"", 100, "open ENOENT size=0 'No such file or directory'; read 0 0"},
      // A file that says it is empty and then gives more than the cap while
      // it is read (as the kernel's own files do) is still held to the cap.
      {"/proc/self/status", 16, "open ok size=0 blocking=1; read -1 0 it is larger than 16 bytes"},
  };
  for (const Case& c : cases) {
    std::string bytes;
    EXPECT_EQ(outcome(c.path, c.cap, &bytes), c.expected) << c.path << " cap " << c.cap;
    if (c.expected.find("read 1 6") != std::string::npos) {
      EXPECT_EQ(bytes, "hello\n") << c.path;
    }
  }
}

// The stream form reads the file, and a probe says yes only where the open
// would (the kinds of file each refuses are the table's above).
TEST(user_file, stream_and_probe) {
  tessera_test::TempDir dir;
  tessera_test::write_text(dir.file("keybinds.ini"), "[player1]\na = X\n");
  ASSERT_EQ(mkdir(dir.file("folder.ini").c_str(), 0755), 0);
  std::string reason;
  uint64_t size = 0;
  FILE* f = user_file_fopen(dir.file("keybinds.ini").c_str(), kUserTextFileMax, &reason, &size);
  ASSERT_NE(f, nullptr) << reason;
  EXPECT_EQ(size, 16u);
  char line[64];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "[player1]\n");
  fclose(f);
  EXPECT_TRUE(user_file_readable(dir.file("keybinds.ini").c_str(), 16));
  EXPECT_FALSE(user_file_readable(dir.file("keybinds.ini").c_str(), 15));
  EXPECT_TRUE(user_file_refused(errno));
  EXPECT_FALSE(user_file_readable(dir.file("folder.ini").c_str(), kUserTextFileMax, &reason));
  EXPECT_TRUE(user_file_refused(errno));
  EXPECT_EQ(reason, "it is a folder");
  EXPECT_EQ(user_file_fopen(dir.file("folder.ini").c_str(), kUserTextFileMax), nullptr);
  EXPECT_FALSE(user_file_readable(dir.file("none.ini").c_str(), kUserTextFileMax));
  EXPECT_FALSE(user_file_refused(errno));
}

}  // namespace
