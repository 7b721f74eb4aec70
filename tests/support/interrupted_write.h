#pragma once
// Checks that a writer of a user file replaces it atomically: a child process
// whose file-size limit lies below the new file's size (SIGXFSZ ignored, so
// the write fails with EFBIG), and a child killed just before the rename,
// must both leave the old file byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

inline void expect_old_file_survives_interrupted_writes(const std::string& path, const std::string& old_bytes,
                                                        rlim_t size_limit, const std::function<void()>& write) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << old_bytes;
  }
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

  pid = fork();
  if (pid == 0) {
    atomic_file_before_rename_hook_for_tests([](const char*) { raise(SIGKILL); });
    write();
    _exit(0);
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer never reached its rename";
  EXPECT_EQ(slurp_file(path), old_bytes) << "a writer killed before its rename changed " << path;
}

}  // namespace tessera_test
