/*
 * Tests program lookup and child processes against real files and /bin/sh. The lookup test builds
 * two folders and points PATH at them, with a guard that puts the old value back. The process test
 * starts one script in three output modes, drains the pipes, then waits for the exit status; two
 * last runs cover a killed child and a program that does not exist.
 */
#include "util/spawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

struct PathGuard {
  std::string saved;
  bool had;
  PathGuard() {
    const char* p = std::getenv("PATH");
    // Kept apart from the text, so that an unset PATH is not restored as an empty one.
    had = p != nullptr;
    if (p) saved = p;
  }
  ~PathGuard() {
    if (had)
      setenv("PATH", saved.c_str(), 1);
    else
      unsetenv("PATH");
  }
};

TEST(spawn, find_program_on_path) {
  // Declared before anything changes PATH, so an early return from a failed ASSERT restores it
  // too.
  PathGuard guard;
  tessera_test::TempDir tmp;
  const std::string a = tmp.file("a"), b = tmp.file("b");
  std::filesystem::create_directories(a + "/tool");  // a folder of that name does not count
  std::filesystem::create_directories(b);
  tessera_test::write_text(a + "/plain", "");  // not executable
  tessera_test::write_text(b + "/tool", "#!/bin/sh\n");
  chmod((b + "/tool").c_str(), 0755);
  tessera_test::write_text(b + "/plain", "#!/bin/sh\n");
  chmod((b + "/plain").c_str(), 0755);
  // Folder a comes first, so both names must be passed over there before b supplies the match.
  setenv("PATH", (a + ":" + b).c_str(), 1);
  char out[512];
  ASSERT_EQ(spawn_find_program("tool", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), b + "/tool");
  ASSERT_EQ(spawn_find_program("plain", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), b + "/plain");
  EXPECT_EQ(spawn_find_program("missing", out, sizeof out), 0);
  // A name that already holds a path is accepted as it is.
  EXPECT_EQ(spawn_find_program((b + "/tool").c_str(), out, sizeof out), 1);
  EXPECT_EQ(spawn_find_program("tool", out, 8), 0);  // the answer does not fit
  unsetenv("PATH");
  EXPECT_EQ(spawn_find_program("tool", out, sizeof out), 0);
}

TEST(spawn, pipes_and_exit_codes) {
  // Arguments reach the child as they are, never through a shell.
  const char* echo[] = {"/bin/sh", "-c", "printf '%s|' \"$@\"; printf 'err' >&2; exit 4", "sh", "a b", "$(x)", nullptr};
  // The word "sh" becomes $0, so printf sees only the last two arguments and ends each with a bar.
  for (SpawnOutput mode : {kSpawnStdoutPipe, kSpawnStdoutStderrPipe, kSpawnSeparatePipes}) {
    SpawnedChild child;
    ASSERT_EQ(spawn_child(echo, mode, &child), 0);
    std::string out, err;
    char buf[256];
    ssize_t n;
    while ((n = read(child.out_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(child.out_fd);
    if (mode == kSpawnSeparatePipes) {
      while ((n = read(child.err_fd, buf, sizeof buf)) > 0) err.append(buf, size_t(n));
      close(child.err_fd);
    } else {
      EXPECT_EQ(child.err_fd, -1);
    }
    int status = 0;
    // Wait only after reading to end of file: a child blocked on a full pipe would never exit.
    ASSERT_EQ(spawn_wait(child.pid, &status), 0);
    EXPECT_EQ(spawn_exit_code(status), 4);
    EXPECT_EQ(out, mode == kSpawnStdoutStderrPipe ? "a b|$(x)|err" : "a b|$(x)|");
    EXPECT_EQ(err, mode == kSpawnSeparatePipes ? "err" : "");
  }
  const char* killed[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
  // Death by a signal gives 1, while -1 is kept for a program that could not be started.
  EXPECT_EQ(spawn_run(killed, kSpawnDiscard), 1);
  const char* missing[] = {"/nonexistent/program", nullptr};
  EXPECT_EQ(spawn_run(missing, kSpawnDiscard), -1);
}

}  // namespace
