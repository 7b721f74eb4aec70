#pragma once
// Checks that a writer of a user file replaces it atomically: a child process
// whose file-size limit lies below the new file's size (SIGXFSZ ignored, so
// the write fails with EFBIG), and a child killed just before the rename,
// must both leave the old file byte for byte; a child killed as soon as the
// writer returned (the rename done) must leave the new file whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "util/atomic_file.h"

namespace tessera_test {

inline std::string slurp_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_old_file(const std::string& path, const std::string& old_bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << old_bytes;
}

// The mid-write case alone, for writers that go through their own
// temporary file (the crash-report writer must not use the shared one).
inline void expect_old_file_survives_size_limit(const std::string& path, const std::string& old_bytes,
                                                rlim_t size_limit, const std::function<void()>& write) {
  write_old_file(path, old_bytes);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {size_limit, size_limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    write();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "size-limited child ended with status " << status;
  EXPECT_EQ(slurp_file(path), old_bytes) << "a write over the file-size limit damaged " << path;
}

inline void expect_old_file_survives_interrupted_writes(const std::string& path, const std::string& old_bytes,
                                                        rlim_t size_limit, const std::function<void()>& write) {
  expect_old_file_survives_size_limit(path, old_bytes, size_limit, write);
  write_old_file(path, old_bytes);
  pid_t pid = fork();
  if (pid == 0) {
    atomic_file_before_rename_hook_for_tests([](const char*) { raise(SIGKILL); });
    write();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer never reached its rename";
  EXPECT_EQ(slurp_file(path), old_bytes) << "a writer killed before its rename changed " << path;
}

// A child killed right after the writer returned: the new file is there whole.
inline void expect_new_file_whole_after_kill(const std::string& path, const std::string& old_bytes,
                                             const std::string& new_bytes, const std::function<void()>& write) {
  write_old_file(path, old_bytes);
  pid_t pid = fork();
  if (pid == 0) {
    write();
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer did not return";
  EXPECT_EQ(slurp_file(path), new_bytes) << "a writer killed after its rename left " << path << " incomplete";
}

// The whole set for a writer that replaces `path`: cut by the file-size
// limit, killed before its rename, and killed right after it returned. The
// new contents are what the same write leaves, from the same old file, in a
// child that flushes every stream before it ends (so a writer that leaves
// bytes in a buffer is caught by the kill); they must differ from the old
// ones, or the after-rename case could not tell a write from none.
inline void expect_crash_safe_replace(const std::string& path, const std::string& old_bytes, rlim_t size_limit,
                                      const std::function<void()>& write) {
  write_old_file(path, old_bytes);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    write();
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the uninterrupted write ended with status " << status;
  const std::string new_bytes = slurp_file(path);
  ASSERT_NE(new_bytes, old_bytes) << "the write left " << path << " as it was";
  expect_old_file_survives_interrupted_writes(path, old_bytes, size_limit, write);
  expect_new_file_whole_after_kill(path, old_bytes, new_bytes, write);
}

}  // namespace tessera_test
