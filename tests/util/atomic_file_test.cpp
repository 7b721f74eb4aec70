#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tessera_atomic_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
};

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const std::string& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Runs `body` in a child process and returns its wait status.
template <class F>
int in_child(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(atomic_file, creates_and_replaces_keeping_mode) {
  TempDir d;
  std::string p = d.file("config.ini");
  std::string err;
  ASSERT_TRUE(atomic_file_write(p.c_str(), std::string("first\n"), &err)) << err;
  EXPECT_EQ(slurp(p), "first\n");
  chmod(p.c_str(), 0600);
  ASSERT_TRUE(atomic_file_write(p.c_str(), std::string("second\n"), &err)) << err;
  EXPECT_EQ(slurp(p), "second\n");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST(atomic_file, symbolic_link_stays_a_link) {
  TempDir d;
  fs::create_directory(d.path / "real");
  std::string target = d.file("real/config.ini");
  spit(target, "old");
  std::string link = d.file("config.ini");
  ASSERT_EQ(symlink("real/config.ini", link.c_str()), 0);
  ASSERT_TRUE(atomic_file_write(link.c_str(), std::string("new")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(atomic_file_resolve_target(link.c_str()), target);
}

TEST(atomic_file, every_failing_step_keeps_the_old_bytes) {
  const AtomicFileStep steps[] = {kAtomicStepOpen, kAtomicStepWrite, kAtomicStepSync, kAtomicStepRename};
  const char* words[] = {"cannot create", "cannot write", "cannot flush", "cannot replace"};
  for (int i = 0; i < 4; i++) {
    TempDir d;
    std::string p = d.file("save.txt");
    spit(p, "precious");
    atomic_file_fail_step_for_tests(steps[i]);
    std::string err;
    EXPECT_FALSE(atomic_file_write(p.c_str(), std::string("replacement"), &err));
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    EXPECT_EQ(slurp(p), "precious") << "step " << i;
    EXPECT_FALSE(fs::exists(p + ".tmp")) << "step " << i;
    EXPECT_NE(err.find(words[i]), std::string::npos) << err;
    EXPECT_NE(err.find("save.txt"), std::string::npos) << err;
  }
}

TEST(atomic_file, folder_in_place_of_the_file_is_refused) {
  TempDir d;
  fs::create_directory(d.path / "config.ini");
  std::string err;
  EXPECT_FALSE(atomic_file_write(d.file("config.ini").c_str(), std::string("x"), &err));
  EXPECT_TRUE(fs::is_directory(d.path / "config.ini"));
  EXPECT_FALSE(err.empty());
}

TEST(atomic_file, killed_before_rename_and_file_size_limit_keep_the_old_bytes) {
  TempDir d;
  std::string p = d.file("slot.sav");
  spit(p, "old contents");
  int st = in_child([&] {
    atomic_file_before_rename_hook_for_tests([](const char*) { raise(SIGKILL); });
    atomic_file_write(p.c_str(), std::string(4096, 'n'));
  });
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(slurp(p), "old contents");

  st = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
    bool ok = atomic_file_write(p.c_str(), std::string(4096, 'n'));
    _exit(ok ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(slurp(p), "old contents");
  EXPECT_FALSE(fs::exists(p + ".tmp"));
}

TEST(atomic_file, read_existing_tells_missing_text_and_refused) {
  TempDir d;
  std::string out, err;
  EXPECT_EQ(atomic_file_read_existing(d.file("none.ini").c_str(), &out, &err), 0);
  spit(d.file("ok.ini"), "a = 1\r\n");
  EXPECT_EQ(atomic_file_read_existing(d.file("ok.ini").c_str(), &out, &err), 1);
  EXPECT_EQ(out, "a = 1\r\n");
  spit(d.file("nul.ini"), std::string("a\0b", 3));
  EXPECT_EQ(atomic_file_read_existing(d.file("nul.ini").c_str(), &out, &err), -1);
  EXPECT_NE(err.find("NUL"), std::string::npos);
  fs::create_directory(d.path / "dir.ini");
  EXPECT_EQ(atomic_file_read_existing(d.file("dir.ini").c_str(), &out, &err), -1);

  // Unreadable: CI runs as root, so drop to another user in a child first.
  std::string locked = d.file("locked.ini");
  spit(locked, "secret");
  chmod(locked.c_str(), 0000);
  chmod(d.path.c_str(), 0755);
  int st = in_child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    std::string o, e;
    _exit(atomic_file_read_existing(locked.c_str(), &o, &e) == -1 ? 0 : 2);
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}
