#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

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

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
  EXPECT_EQ(names_in(d.path), std::vector<std::string>{"config.ini"});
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
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"save.txt"}) << "step " << i;
    // The file asked for, not the temporary one, which is gone.
    EXPECT_EQ(err, std::string(words[i]) + " " + p + ": " + strerror(EIO)) << "step " << i;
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
  // Only the killed write's temporary file is left beside it.
  const std::vector<std::string> names = names_in(d.path);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "slot.sav");
  EXPECT_EQ(names[1].rfind("slot.sav.tmp.", 0), 0u) << names[1];
}

// Two processes writing one file at the same time (two copies of the program
// in one folder): each write has a temporary file of its own, so neither
// truncates nor publishes the other's bytes. The first writer is held just
// before its rename while the second starts. The second does not wait for
// it: it writes nothing and says who holds the folder; only under an
// AtomicLockWait (the program at quit) does it wait, said, and then replace
// the file whole.
TEST(atomic_file, two_writers_of_one_file_keep_their_own_bytes) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "under a wait" : "no wait");
    TempDir d;
    const std::string p = d.file("save0.sav");
    spit(p, "old contents");
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    static int s_ready, s_go;
    s_ready = to_parent[1];
    s_go = to_child[0];
    const std::string first(5000, 'A'), second(3000, 'B');
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      atomic_file_before_rename_hook_for_tests([](const char* tmp) {
        // Its own name: "<file>.tmp.<this process>.<n>".
        const std::string mine = std::string(".tmp.") + std::to_string(getpid()) + ".";
        const char ok = std::string(tmp).find(mine) != std::string::npos ? 'y' : 'n';
        if (write(s_ready, &ok, 1) != 1) _exit(4);
        char go;
        if (read(s_go, &go, 1) != 1) _exit(5);
      });
      std::string err;
      const bool ok = atomic_file_write(p.c_str(), first, &err);
      if (!ok) fprintf(stderr, "%s\n", err.c_str());
      _exit(ok ? 0 : 3);
    }
    char named = 0;
    ASSERT_EQ(read(to_parent[0], &named, 1), 1);
    EXPECT_EQ(named, 'y') << "the temporary file does not carry the writer's process id";
    std::string err;
    bool second_ok = false;
    if (!waits) {
      // The first holds the folder: nothing of the second's reaches it.
      testing::internal::CaptureStderr();
      second_ok = atomic_file_write(p.c_str(), second, &err);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_FALSE(second_ok);
      EXPECT_EQ(err, "cannot write " + p + ": another program holds the folder " + d.path.string() +
                         " (another copy of this program in the middle of a write, or stopped in one?)");
      EXPECT_EQ(slurp(p), "old contents");
    }
    // Under a wait the second writer meets the first one's lock and waits
    // (its wait hook runs) until the first has published.
    static std::atomic<int> s_waiting;
    s_waiting = 0;
    atomic_file_set_wait_hook([](const char*, double) { s_waiting = 1; });
    std::thread writer;
    if (waits) {
      writer = std::thread([&] {
        const AtomicLockWait wait(600);
        second_ok = atomic_file_write(p.c_str(), second, &err);
        EXPECT_TRUE(wait.waited());
      });
      EXPECT_TRUE(tessera_test::wait_until([] { return s_waiting.load() != 0; }))
          << "the second writer did not wait for the first";
      EXPECT_EQ(slurp(p), "old contents");
    }
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (writer.joinable()) writer.join();
    atomic_file_set_wait_hook(nullptr);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first writer failed: " << status;
    EXPECT_EQ(second_ok, waits) << err;
    EXPECT_EQ(slurp(p), waits ? second : first);
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"save0.sav"});
  }
}

// A folder another program holds (another copy stopped in the middle of a
// write) is never written past, by any of the writers, and a writer with
// no wait returns at once; under a wait that runs out it is not written
// either, and the wait is said. A writer waiting while the other lets go
// writes, and says that the folder came free.
TEST(atomic_file, a_folder_another_program_holds_is_never_written_past) {
  TempDir d;
  const std::string p = d.file("config.ini");
  spit(p, "a = 1\n");
  // Another program's lock: a descriptor of the folder this process's
  // locks know nothing of.
  const int other = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string held = "another program holds the folder " + d.path.string() +
                           " (another copy of this program in the middle of a write, or stopped in one?)";
  const std::function<bool(std::string*)> writers[] = {
      [&](std::string* e) { return atomic_file_write(p.c_str(), std::string("a = 2\n"), e); },
      [&](std::string* e) { return atomic_file_replace_text(p.c_str(), "a = 2\n", e); },
      [&](std::string* e) {
        return atomic_file_update_text(
                   p.c_str(),
                   [](const std::string&, bool, std::string* o) {
                     *o = "a = 2\n";
                     return true;
                   },
                   e) == kAtomicUpdateWritten;
      },
  };
  for (const auto& write_it : writers) {
    std::string err;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_it(&err));
    {
      const AtomicLockWait none(0);
      std::string again;
      EXPECT_FALSE(write_it(&again));
      EXPECT_EQ(again, "cannot write " + p + ": " + held);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(err, "cannot write " + p + ": " + held);
    EXPECT_EQ(slurp(p), "a = 1\n");
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"config.ini"});
  }
  // The other program lets go while this one waits.
  static int s_other;
  s_other = other;
  atomic_file_set_wait_hook([](const char*, double) { flock(s_other, LOCK_UN); });
  testing::internal::CaptureStderr();
  {
    const AtomicLockWait wait(600);
    EXPECT_TRUE(writers[0](nullptr));
    EXPECT_TRUE(wait.waited());
  }
  const std::string said = testing::internal::GetCapturedStderr();
  atomic_file_set_wait_hook(nullptr);
  EXPECT_EQ(said, "[files] another program holds the folder " + d.path.string() +
                      " (another copy of this program, stopped in the middle of a write?); waiting up to 600 s for "
                      "it\n[files] " +
                      d.path.string() + " is free again\n");
  EXPECT_EQ(slurp(p), "a = 2\n");
  close(other);
}

// A write that must not wait tries the lock once: the other program lets
// go of the folder the moment it is found held, and a writer that waited
// (however briefly) would then write; one that must not wait writes
// nothing. Under a wait the same release lets it write, which shows the
// check sees a wait.
TEST(atomic_file, a_write_that_must_not_wait_tries_once) {
  TempDir d;
  const std::string p = d.file("config.ini");
  spit(p, "a = 1\n");
  static int s_other = -1;
  static int s_tries = 0;
  s_other = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(s_other, 0);
  atomic_file_lock_contended_hook_for_tests([](const char*) {
    s_tries++;
    flock(s_other, LOCK_UN);
  });
  struct Case {
    const char* what;
    std::function<bool()> write;
    bool written;
  };
  const Case cases[] = {
      {"no wait", [&] { return atomic_file_write(p.c_str(), std::string("a = 2\n")); }, false},
      {"an update, no wait", [&] { return atomic_file_replace_text(p.c_str(), "a = 2\n"); }, false},
      {"a lock that must not wait, under a wait",
       [&] {
         const AtomicLockWait wait(600);
         const AtomicFileLock lock(p.c_str(), false);
         return lock.held();
       },
       false},
      {"under a wait", [&] {
         const AtomicLockWait wait(600);
         return atomic_file_write(p.c_str(), std::string("a = 2\n"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(p, "a = 1\n");
    ASSERT_EQ(flock(s_other, LOCK_EX | LOCK_NB), 0);
    s_tries = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.write(), c.written);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_tries, 1);
    EXPECT_EQ(slurp(p), c.written ? "a = 2\n" : "a = 1\n");
  }
  atomic_file_lock_contended_hook_for_tests(nullptr);
  // The working folder is named by its path, never as ".".
  ASSERT_EQ(flock(s_other, LOCK_EX | LOCK_NB), 0);
  const fs::path was = fs::current_path();
  fs::current_path(d.path);
  std::string err;
  EXPECT_FALSE(atomic_file_write("config.ini", std::string("a = 3\n"), &err));
  fs::current_path(was);
  EXPECT_EQ(err, "cannot write config.ini: another program holds the folder " + fs::canonical(d.path).string() +
                     " (another copy of this program in the middle of a write, or stopped in one?)");
  close(s_other);
}

// While a lock waits for another program, the wait's hook draws the window
// and may write (a screenshot, the frame's picture): such a write neither
// goes past the folder still being waited for, nor waits itself for a
// second folder another program holds; a folder this thread really holds
// it may write.
TEST(atomic_file, a_write_from_inside_a_wait_never_goes_past_another_programs_lock) {
  TempDir a, b, c;
  static std::string s_in_a, s_in_b, s_in_c;
  s_in_a = a.file("shot.png");
  s_in_b = b.file("shot.png");
  s_in_c = c.file("shot.png");
  static int s_hold_a = -1, s_hold_b = -1;
  s_hold_a = open(a.path.c_str(), O_RDONLY | O_DIRECTORY);
  s_hold_b = open(b.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(s_hold_a, 0);
  ASSERT_GE(s_hold_b, 0);
  ASSERT_EQ(flock(s_hold_a, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(flock(s_hold_b, LOCK_EX | LOCK_NB), 0);
  static int s_calls = 0;
  static bool s_wrote_a = true, s_wrote_b = true, s_wrote_c = false;
  s_calls = 0;
  atomic_file_set_wait_hook([](const char*, double) {
    // A write that waited would run the hook again: the second folder's
    // holder then lets go, so such a write would get through.
    if (++s_calls > 1) {
      flock(s_hold_b, LOCK_UN);
      return;
    }
    s_wrote_a = atomic_file_write(s_in_a.c_str(), std::string("picture"));
    s_wrote_b = atomic_file_write(s_in_b.c_str(), std::string("picture"));
    s_wrote_c = atomic_file_write(s_in_c.c_str(), std::string("picture"));
    // The other program lets go of the first folder: the waiting write goes on.
    flock(s_hold_a, LOCK_UN);
  });
  const std::string cfg_c = c.file("c.ini");
  testing::internal::CaptureStderr();
  bool wrote = false;
  {
    const AtomicLockWait wait(600);
    // This thread holds c while it waits for a.
    const AtomicFileLock hold_c(cfg_c.c_str());
    ASSERT_TRUE(hold_c.held());
    wrote = atomic_file_write(a.file("config.ini").c_str(), std::string("x"));
  }
  const std::string said = testing::internal::GetCapturedStderr();
  atomic_file_set_wait_hook(nullptr);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(s_calls, 1) << "the hook ran inside itself: a write from it waited\n" << said;
  EXPECT_FALSE(s_wrote_a);
  EXPECT_FALSE(s_wrote_b);
  EXPECT_TRUE(s_wrote_c);
  EXPECT_FALSE(fs::exists(s_in_a));
  EXPECT_FALSE(fs::exists(s_in_b));
  EXPECT_EQ(slurp(s_in_c), "picture");
  EXPECT_EQ(slurp(a.file("config.ini")), "x");
  close(s_hold_a);
  close(s_hold_b);
}

// A file system without locks (ENOLCK): said once per folder, and the
// writes go on, as there is nothing to hold other copies off with.
TEST(atomic_file, a_folder_without_locks_is_said_once_and_written) {
  TempDir d;
  atomic_file_lock_fail_for_tests(ENOLCK);
  testing::internal::CaptureStderr();
  AtomicFileLock lock(d.file("a.ini").c_str());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(lock.busy());
  EXPECT_TRUE(atomic_file_write(d.file("a.ini").c_str(), std::string("x")));
  EXPECT_TRUE(atomic_file_replace_text(d.file("b.ini").c_str(), "y"));
  const std::string said = testing::internal::GetCapturedStderr();
  atomic_file_lock_fail_for_tests(0);
  EXPECT_EQ(said, "[files] the folder " + d.path.string() +
                      " cannot be locked (No locks available): two copies of this program writing there at the same "
                      "time are not held apart\n");
  EXPECT_EQ(slurp(d.file("a.ini")), "x");
  EXPECT_EQ(slurp(d.file("b.ini")), "y");
}

// Dates a file ten minutes back, as a leftover of an earlier run.
void age(const std::string& path) { ASSERT_TRUE(tessera_test::make_file_old(path, 600)) << path; }

// What a write killed mid-way leaves is removed at a later start: only names
// of the writers' own making, only temporaries of the files the caller says
// it writes into the folder, only once the writing process is gone and the
// file has lain unchanged for a while; the fixed "<file>.tmp" of earlier
// versions only where the caller names it as its own; never a leftover the
// caller keeps.
TEST(atomic_file, leftovers_of_killed_writes_are_removed) {
  TempDir d;
  const std::string gone = std::to_string(tessera_test::ended_process_id()), alive = std::to_string(getpid());
  const struct Case {
    std::string name;
    bool old;  // unchanged for ten minutes
    bool removed;
  } cases[] = {
      {"config.ini.tmp." + gone + ".3", true, true},
      {"state.toml.tmp." + gone + ".12", true, true},
      {"config.ini.tmp." + gone + ".4", false, false},   // fresh: maybe a process of another pid namespace
      {"config.ini.tmp." + alive + ".1", true, false},   // its writer still runs
      {"save0.sav.tmp", true, true},                     // the fixed name of earlier versions, named as own
      {"notes.txt.tmp", true, false},                    // the fixed name, but not the caller's file
      {"kept.srm.tmp." + gone + ".1", true, false},      // the caller keeps it
      {"config.ini.tmp." + gone, true, false},           // not the writers' naming
      {"config.ini.tmp.x.1", true, false},
      {"config.ini.tmp." + gone + ".1.bak", true, false},
      {"report.tmp.txt", true, false},
      {"notes.txt.tmp." + gone + ".1", true, false},  // the writers' naming, but not a file the caller writes
      {"old.sav.tmp", true, false},                   // accepted as old naming, but not the caller's file
  };
  for (const Case& c : cases) {
    spit(d.file(c.name.c_str()), "left");
    if (c.old) age(d.file(c.name.c_str()));
  }
  // A folder under a leftover's name is no file a write left.
  const std::string folder = "dir.ini.tmp." + gone + ".1";
  fs::create_directory(d.path / folder);
  AtomicLeftoverRules rules;
  rules.own = [](const char* name) {
    for (const char* own : {"config.ini", "state.toml", "save0.sav", "kept.srm", "dir.ini"})
      if (std::string(name) == own) return true;
    return false;
  };
  rules.old_naming = [](const char* name) { return std::string(name) == "save0.sav" || std::string(name) == "old.sav"; };
  rules.keep = [](const char*, const char* name, const char*, std::string*) { return std::string(name) == "kept.srm"; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(d.path / c.name), c.removed) << c.name;
    EXPECT_EQ(err.find(d.file(c.name.c_str()) + " (4 bytes), left behind by a write that did not finish") !=
                  std::string::npos,
              c.removed)
        << c.name << "\n" << err;
  }
  EXPECT_TRUE(fs::is_directory(d.path / folder));
  // A caller that names no files of its own has no leftovers in the folder.
  spit(d.file("save0.sav.tmp"), "left");
  age(d.file("save0.sav.tmp"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Without the old naming accepted only the writers' own naming goes.
  AtomicLeftoverRules own_only;
  own_only.own = rules.own;
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), own_only), 1);  // the kept one
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(d.path / "save0.sav.tmp"));
  EXPECT_FALSE(fs::exists(d.path / ("kept.srm.tmp." + gone + ".1")));
  EXPECT_TRUE(fs::exists(d.path / ("notes.txt.tmp." + gone + ".1")));
}

// A file whose every write holds the folder's lock leaves a temporary only
// when its writer died: with the lock taken, such a temporary goes at once,
// young or old, whatever process its name carries, and the keeper's note
// ends the line. A folder another program holds (a copy stopped in the
// middle of its write) keeps every young one; files written without the
// lock keep the two-minute rule.
TEST(atomic_file, a_dead_writers_temporary_of_a_locked_file_goes_at_once) {
  TempDir d;
  const std::string gone = std::to_string(tessera_test::ended_process_id()), alive = std::to_string(getppid());
  const struct Case {
    std::string name;
    bool removed_when_free;
  } cases[] = {
      {"save.srm.tmp." + gone + ".1", true},
      {"save.srm.tmp." + alive + ".2", true},  // the pid is someone else's by now
      {"save.srm.blocked.tmp." + gone + ".3", false},  // written without the lock: young, so maybe alive
      {"notes.txt.tmp." + gone + ".4", false},  // not the caller's file
  };
  AtomicLeftoverRules rules;
  rules.own = [](const char* name) { return std::string(name) != "notes.txt"; };
  rules.locked = [](const char* name) { return std::string(name) == "save.srm"; };
  rules.keep = [](const char*, const char*, const char*, std::string* note) {
    *note = "; save.srm holds its bytes";
    return false;
  };
  for (const Case& c : cases) spit(d.file(c.name.c_str()), "left");
  {
    const int other = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    close(other);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(d.path / c.name), c.removed_when_free) << c.name;
    if (c.removed_when_free) {
      EXPECT_NE(err.find(d.file(c.name.c_str()) +
                         " (4 bytes), left behind by a write that did not finish; save.srm holds its bytes\n"),
                std::string::npos)
          << err;
    }
  }
  // Where the folder takes no locks, or takes them for this machine alone
  // (a network or FUSE file system, which another machine's copy of the
  // program may write to at the same time), nothing tells a live writer
  // from a dead one but its pid and its age.
  const std::string young = "save.srm.tmp." + gone + ".5";
  spit(d.file(young.c_str()), "left");
  atomic_file_lock_fail_for_tests(ENOLCK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 0);
  testing::internal::GetCapturedStderr();
  atomic_file_lock_fail_for_tests(0);
  EXPECT_TRUE(fs::exists(d.path / young));
  // NFS, CIFS, SMB2, FUSE (virtiofs too), VirtualBox's shared folders,
  // GPFS, BeeGFS.
  for (const long kind : {0x6969L, 0xFF534D42L, 0xFE534D42L, 0x65735546L, 0x786F4256L, 0x47504653L, 0x19830326L}) {
    atomic_file_fs_kind_for_tests(kind);
    testing::internal::CaptureStderr();
    EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 0) << std::hex << kind;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(d.path / young)) << std::hex << kind;
  }
  // Old enough, with its writer's pid gone, it goes there too.
  const struct timespec old_times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.file(young.c_str()).c_str(), old_times, 0), 0);
  atomic_file_fs_kind_for_tests(0x6969);
  testing::internal::CaptureStderr();
  EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), 1);
  testing::internal::GetCapturedStderr();
  atomic_file_fs_kind_for_tests(0);
  EXPECT_FALSE(fs::exists(d.path / young));
}

// On a FUSE folder (or any whose lock another machine does not see) a
// temporary goes once its writer has ended and it has not changed for two
// minutes. The save's writes date their temporaries up to a day ahead, so
// that date says nothing of when one was written: ten minutes after its
// write, a dead writer's temporary dated a day ahead goes too; just written,
// or with its writer running, it stays.
TEST(atomic_file, a_temporary_dated_ahead_goes_by_when_it_was_written) {
  const std::string gone = std::to_string(tessera_test::ended_process_id()), alive = std::to_string(getppid());
  const long day = 24 * 3600;
  const struct Case {
    const char* what;
    long dated;  // seconds from now
    long looked_after;  // seconds after the write
    const std::string& pid;
    bool removed;
  } cases[] = {
      {"dated a day ahead, ten minutes on", day, 600, gone, true},
      {"dated a day ahead, just written", day, 0, gone, false},
      {"dated a day ahead, its writer running", day, 600, alive, false},
      {"dated a minute ahead, ten minutes on", 60, 600, gone, true},
      {"dated as written, a minute on", 0, 60, gone, false},
  };
  AtomicLeftoverRules rules;
  rules.own = [](const char*) { return true; };
  rules.locked = [](const char*) { return true; };
  atomic_file_fs_kind_for_tests(0x65735546);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string temp = d.file(("save.srm.tmp." + c.pid + ".1").c_str());
    spit(temp, "left");
    const struct timespec when = {time(nullptr) + c.dated, 0};
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    atomic_file_leftover_clock_for_tests(c.looked_after);
    // The launcher's Import and Clear ask the same, under the folder's lock.
    EXPECT_EQ(atomic_file_temp_writer_gone(temp.c_str(), true), c.removed);
    testing::internal::CaptureStderr();
    EXPECT_EQ(atomic_file_remove_leftovers(d.path.c_str(), rules), c.removed ? 1 : 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(!fs::exists(temp), c.removed);
  }
  atomic_file_leftover_clock_for_tests(0);
  atomic_file_fs_kind_for_tests(0);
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

TEST(atomic_file, the_lock_holds_other_writers_off_the_folder_and_nests) {
  TempDir d;
  const std::string file = d.file("save.srm");
  // Another process (or another thread) opens the folder for itself: a lock
  // on its own descriptor must wait while ours is held.
  auto other_can_lock = [&] {
    const int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
    const bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return got;
  };
  {
    AtomicFileLock lock(file.c_str());
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(other_can_lock());
    {
      // Taken again by the same thread (a write inside a check): no wait.
      AtomicFileLock again(d.file("save.srm.bak").c_str());
      EXPECT_TRUE(again.held());
      EXPECT_TRUE(atomic_file_write(file.c_str(), std::string("new")));
    }
    EXPECT_FALSE(other_can_lock());
  }
  EXPECT_TRUE(other_can_lock());
  // A link: its own folder and the folder of the file it leads to are both
  // held, whichever way round the link points.
  TempDir elsewhere;
  auto can_lock = [](const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return got;
  };
  ASSERT_EQ(symlink(elsewhere.file("real.srm").c_str(), d.file("linked.srm").c_str()), 0);
  ASSERT_EQ(symlink(d.file("save.srm").c_str(), elsewhere.file("back.srm").c_str()), 0);
  for (const std::string& link : {d.file("linked.srm"), elsewhere.file("back.srm")}) {
    AtomicFileLock lock(link.c_str());
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(can_lock(d.path)) << link;
    EXPECT_FALSE(can_lock(elsewhere.path)) << link;
  }
  EXPECT_TRUE(can_lock(d.path));
  EXPECT_TRUE(can_lock(elsewhere.path));
  // Either folder held by another program: the lock holds neither (it
  // never keeps one while the other is taken), and says which is held.
  for (const fs::path& taken : {d.path, elsewhere.path}) {
    const int other = open(taken.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    {
      AtomicFileLock lock(d.file("linked.srm").c_str());
      EXPECT_TRUE(lock.busy());
      EXPECT_FALSE(lock.held());
      EXPECT_EQ(lock.busy_folder(), taken == d.path ? d.path.string() : elsewhere.path.string());
      EXPECT_TRUE(can_lock(taken == d.path ? elsewhere.path : d.path));
    }
    close(other);
  }
  // No folder: nothing to hold, and nothing waits.
  AtomicFileLock none(d.file("missing/file.ini").c_str());
  EXPECT_FALSE(none.held());
}

TEST(atomic_file, an_update_sees_the_file_as_it_is_and_leaves_a_protected_one_alone) {
  TempDir d;
  const std::string ini = d.file("keys.ini");
  // The edit works on what the file holds at the time of the write, so a
  // line the user added meanwhile stays.
  spit(ini, "a = 1\nmine = 2\n");
  std::string seen, err;
  auto set_a = [&](const std::string& now, bool exists, std::string* out) {
    seen = exists ? now : "<none>";
    *out = now;
    const size_t at = out->find("a = 1");
    if (at != std::string::npos) out->replace(at, 5, "a = 9");
    return true;
  };
  EXPECT_EQ(atomic_file_update_text(ini.c_str(), set_a, &err), kAtomicUpdateWritten);
  EXPECT_EQ(seen, "a = 1\nmine = 2\n");
  EXPECT_EQ(slurp(ini), "a = 9\nmine = 2\n");

  // Nothing new: the file is not touched (same inode, no rename).
  struct stat before {}, after {};
  stat(ini.c_str(), &before);
  EXPECT_EQ(atomic_file_update_text(ini.c_str(), set_a, &err), kAtomicUpdateUnchanged);
  stat(ini.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A missing file is created from nothing.
  EXPECT_EQ(atomic_file_update_text(d.file("new.ini").c_str(), set_a, &err), kAtomicUpdateWritten);
  EXPECT_EQ(seen, "<none>");

  // Read-only (even for root) and not text: left as they are, and why.
  const std::string ro = d.file("ro.ini");
  spit(ro, "a = 1\n");
  chmod(ro.c_str(), 0444);
  EXPECT_EQ(atomic_file_update_text(ro.c_str(), set_a, &err), kAtomicUpdateRefused);
  EXPECT_EQ(err, ro + " is read-only");
  EXPECT_EQ(slurp(ro), "a = 1\n");
  struct stat st {};
  stat(ro.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  const std::string bin = d.file("bin.ini");
  spit(bin, std::string("a = 1\0", 6));
  EXPECT_EQ(atomic_file_update_text(bin.c_str(), set_a, &err), kAtomicUpdateRefused);
  EXPECT_NE(err.find("NUL"), std::string::npos);
  EXPECT_EQ(slurp(bin), std::string("a = 1\0", 6));
  // Bytes of any kind are taken where the caller says so, up to its cap.
  EXPECT_EQ(atomic_file_update_bytes(bin.c_str(), 64, set_a, &err), kAtomicUpdateWritten);
  EXPECT_EQ(slurp(bin), std::string("a = 9\0", 6));
  EXPECT_EQ(atomic_file_update_bytes(bin.c_str(), 4, set_a, &err), kAtomicUpdateRefused);

  // Unreadable for the user (CI runs as root: a child drops to another user).
  const std::string locked = d.file("locked.ini");
  spit(locked, "a = 1\n");
  chmod(locked.c_str(), 0200);
  chmod(d.path.c_str(), 0777);
  const int status = in_child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    std::string e;
    const auto r = atomic_file_update_text(locked.c_str(), [](const std::string&, bool, std::string* o) {
      *o = "x";
      return true;
    }, &e);
    _exit(r == kAtomicUpdateRefused && e.find("cannot read") != std::string::npos ? 0 : 2);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  chmod(locked.c_str(), 0600);
  EXPECT_EQ(slurp(locked), "a = 1\n");
}
