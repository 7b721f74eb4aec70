#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_kept.h"
#include "services/osd.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> pattern(uint8_t seed, size_t n = 2048) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

std::vector<uint8_t> get_file(const std::string& path) { return tessera_test::read_file(path); }

// Dates a file `seconds` back from now (a few seconds apart keep the order
// of writes clear whatever the file system's time resolution).
void date_back(const std::string& path, int seconds) {
  const struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every test runs in its own empty folder with the default roots, no
// registered game and a 2 KiB battery RAM.
class sram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path);
    RtlSetSaveRoot(nullptr);
    RtlSetQuickSaveRoot(nullptr);
    RtlSetSramFileName(nullptr);
    g_rtl_game_info = nullptr;
    RtlSramSetWriteStepHookForTest(nullptr);
    RtlSramSetNoticeHook(nullptr);
    // Each test is a run of its own, whatever ran before it in this process.
    g_sram = nullptr;
    RtlReadSram();
    mem_.assign(2048, 0);
    g_sram = mem_.data();
    g_sram_size = uint32_t(mem_.size());
  }
  void TearDown() override {
    RtlSramSetWriteStepHookForTest(nullptr);
    RtlSramSetNoticeHook(nullptr);
    RtlSramSetQuitWaitForTest(-1);
    RtlSramSetClockForTest(nullptr);
    atomic_file_set_wait_hook(nullptr);
    atomic_file_lock_fail_for_tests(0);
    sram_kept::hold_fail_for_tests(0);
    atomic_file_fs_kind_for_tests(0);
    atomic_file_leftover_clock_for_tests(0);
    sram_kept::dates_for_tests(sram_kept::DatesForTests::kReal);
    g_rtl_game_info = nullptr;
    RtlSetSaveRoot(nullptr);
    RtlSetSramFileName(nullptr);
    g_sram = nullptr;
    g_sram_size = 0;
    fs::current_path(old_cwd_);
  }
  void load(const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), mem_.begin()); }
  // Dates a file ten minutes back, as a leftover of an earlier run.
  static void age(const std::string& path) {
    const struct timespec times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  tessera_test::TempDir tmp_;
  fs::path old_cwd_;
  std::vector<uint8_t> mem_;
};

// What a file is on disk: its inode and its modification time, which any
// write (a rename over it, a rewrite) changes.
struct FileMark {
  ino_t ino = 0;
  struct timespec mtime = {0, 0};
  bool operator==(const FileMark& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
FileMark mark_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim};
}

// A run (from the read at start-up on) writes its battery RAM seconds after
// each change and again at quit. The backup holds the save as it was before
// the run first changed it: the run's first write keeps the previous file
// as ".bak", its later ones replace the save alone. A write of the bytes the
// file holds writes nothing, so a run that changed nothing leaves both
// files as they were. A first save makes no backup.
TEST_F(sram, the_backup_holds_the_save_as_it_was_before_the_run) {
  const auto first = pattern(1), second = pattern(2), third = pattern(3);
  RtlReadSram();
  load(first);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), first);
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm"}));

  // The next run: a save in play, another later, and the write at quit.
  mem_.assign(mem_.size(), 0xEE);
  RtlReadSram();
  EXPECT_EQ(mem_, first);
  load(second);
  ASSERT_EQ(RtlTryWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), second);
  EXPECT_EQ(get_file("saves/save.srm.bak"), first);
  load(third);
  ASSERT_EQ(RtlTryWriteSram(), 1);
  const FileMark save = mark_of("saves/save.srm"), backup = mark_of("saves/save.srm.bak");
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), third);
  EXPECT_EQ(get_file("saves/save.srm.bak"), first);
  EXPECT_TRUE(mark_of("saves/save.srm") == save) << "the same bytes written again";
  EXPECT_TRUE(mark_of("saves/save.srm.bak") == backup);
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));

  // A run that changes nothing (a state loaded at start with the save's own
  // bytes) writes nothing.
  RtlReadSram();
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_TRUE(mark_of("saves/save.srm") == save);
  EXPECT_EQ(get_file("saves/save.srm.bak"), first);

  // The run after it keeps what it found.
  RtlReadSram();
  load(pattern(4));
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), pattern(4));
  EXPECT_EQ(get_file("saves/save.srm.bak"), third);
}

TEST_F(sram, no_battery_ram_touches_nothing) {
  g_sram_size = 0;
  EXPECT_EQ(RtlTryWriteSram(), 1);
  g_sram = nullptr;
  g_sram_size = 2048;
  EXPECT_EQ(RtlTryWriteSram(), 1);
  RtlReadSram();
  EXPECT_TRUE(names_in(".").empty());
}

TEST_F(sram, save_roots_are_trimmed) {
  const std::string long_root(200, 'r');
  struct Case {
    const char* in;
    std::string root;
  } cases[] = {
      {"slot///", "slot"},  {"/", "/"},       {"///", "/"},        {"a\\/\\", "a"},
      {"x", "x"},           {"", "saves"},    {nullptr, "saves"},  {"saves/alt/", "saves/alt"},
      {long_root.c_str(), std::string(95, 'r')},
  };
  for (const Case& c : cases) {
    RtlSetSaveRoot(c.in);
    EXPECT_EQ(std::string(RtlSaveRoot()), c.root) << (c.in ? c.in : "(null)");
  }
  RtlSetSaveRoot("dir//");
  char buf[128];
  EXPECT_EQ(RtlSramFilePath(buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "dir/save.srm");
  char small[5];
  EXPECT_EQ(RtlSramFilePath(small, sizeof small), 12);
  EXPECT_STREQ(small, "dir/");

  EXPECT_EQ(RtlSetQuickSaveRoot("quick\\\\"), 5);
  EXPECT_STREQ(RtlQuickSaveRoot(), "quick");
  EXPECT_EQ(RtlSetQuickSaveRoot(nullptr), 0);
  EXPECT_STREQ(RtlQuickSaveRoot(), "");
}

TEST_F(sram, save_dir_created_under_saves_and_for_quick_root) {
  RtlSetSaveRoot("saves/content");
  RtlSetQuickSaveRoot("quick");
  load(pattern(4));
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/content/save.srm"), pattern(4));
  EXPECT_TRUE(fs::is_directory("quick"));
}

// Another cartridge's battery RAM lives in a file of its own beside the
// game's: read, written and backed up under its name, and never fed from the
// game's legacy file.
TEST_F(sram, another_file_name_keeps_the_games_save_apart) {
  fs::create_directory("saves");
  put_file("saves/kestrelix.srm", pattern(2));
  static RtlGameInfo kGame{};
  kGame.title = "kestrelix";
  g_rtl_game_info = &kGame;
  const std::string too_long(32, 'x');
  const struct {
    const char* name;
    int ok;
    const char* file;
  } names[] = {{"0123456789abcdef.srm", 1, "0123456789abcdef.srm"}, {"../save.srm", 0, "0123456789abcdef.srm"},
               {"a\\b.srm", 0, "0123456789abcdef.srm"},             {"..", 0, "0123456789abcdef.srm"},
               {too_long.c_str(), 0, "0123456789abcdef.srm"}};
  for (const auto& n : names) {
    EXPECT_EQ(RtlSetSramFileName(n.name), n.ok) << n.name;
    EXPECT_STREQ(RtlSramFileName(), n.file) << n.name;
  }
  char path[128];
  RtlSramFilePath(path, sizeof path);
  EXPECT_STREQ(path, "saves/0123456789abcdef.srm");
  testing::internal::CaptureStderr();
  RtlReadSram();  // no file of its own yet, and no migration from the game's legacy save
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mem_, std::vector<uint8_t>(2048, 0));
  load(pattern(3));
  ASSERT_EQ(RtlWriteSram(), 1);
  RtlReadSram();  // the next run
  load(pattern(4));
  ASSERT_EQ(RtlWriteSram(), 1);
  load(pattern(0));
  RtlReadSram();
  EXPECT_EQ(mem_, pattern(4));
  EXPECT_EQ(get_file("saves/0123456789abcdef.srm.bak"), pattern(3));
  EXPECT_EQ(names_in("saves"),
            (std::vector<std::string>{"0123456789abcdef.srm", "0123456789abcdef.srm.bak", "kestrelix.srm"}));
  // Back to the game's own file: its legacy save comes over now.
  EXPECT_EQ(RtlSetSramFileName(""), 1);
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] migrated legacy saves/kestrelix.srm -> saves/save.srm\n");
  EXPECT_EQ(mem_, pattern(2));
}

TEST_F(sram, legacy_save_is_migrated_once) {
  const auto legacy = pattern(9, 5000);  // more than one copy piece
  fs::create_directory("saves");
  put_file("saves/kestrelix.srm", legacy);

  // No registered game: no migration, and nothing to read.
  RtlReadSram();
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_EQ(mem_, std::vector<uint8_t>(2048, 0));

  static RtlGameInfo kGame{};
  kGame.title = "kestrelix";
  g_rtl_game_info = &kGame;
  testing::internal::CaptureStderr();
  RtlReadSram();
  // The migrated file is larger than battery RAM, which is said after it.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[saves] migrated legacy saves/kestrelix.srm -> saves/save.srm\n[saves] saves/save.srm holds 5000 "
                      "bytes",
                      0),
            0u)
      << err;
  EXPECT_EQ(get_file("saves/save.srm"), legacy);
  EXPECT_EQ(get_file("saves/kestrelix.srm"), legacy);  // the old file stays
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"kestrelix.srm", "save.srm"}));
  EXPECT_EQ(mem_, std::vector<uint8_t>(legacy.begin(), legacy.begin() + 2048));

  // A current save wins from then on.
  load(pattern(10));
  ASSERT_EQ(RtlWriteSram(), 1);
  testing::internal::CaptureStderr();
  mem_.assign(mem_.size(), 0);
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mem_, pattern(10));
}

TEST_F(sram, migration_skipped_cases) {
  fs::create_directory("saves");
  put_file("saves/kestrelix.srm", pattern(9));
  struct Case {
    const char* name;
    const char* root;
    const char* title;
  } cases[] = {
      {"other root", "./saves", "kestrelix"},
      {"root below saves", "saves/x", "kestrelix"},
      {"empty title", "saves", ""},
      {"null title", "saves", nullptr},
      {"title naming the current file", "saves", "save"},
      {"no legacy file", "saves", "other"},
  };
  for (const Case& c : cases) {
    RtlSetSaveRoot(c.root);
    testing::internal::CaptureStderr();
    RtlMigrateLegacySram(c.title);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_FALSE(fs::exists("saves/save.srm")) << c.name;
  }
  // A save the launcher cleared (moved aside) stays cleared, and so does a
  // backup it cleared with no save there.
  RtlSetSaveRoot("saves");
  for (const char* cleared : {"saves/save.srm.cleared", "saves/save.srm.cleared.bak"}) {
    put_file(cleared, pattern(6));
    RtlMigrateLegacySram("kestrelix");
    EXPECT_FALSE(fs::exists("saves/save.srm")) << cleared;
    fs::remove(cleared);
  }
  // A backup left by an interrupted write is newer than the legacy file.
  put_file("saves/save.srm.bak", pattern(5));
  RtlMigrateLegacySram("kestrelix");
  EXPECT_FALSE(fs::exists("saves/save.srm"));
}

TEST_F(sram, read_recovers_from_leftovers) {
  fs::create_directory("saves");
  // Short current file: what was read is kept, the rest reported.
  put_file("saves/save.srm", pattern(1, 100));
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Error reading saves/save.srm\n[saves] saves/save.srm holds 100 bytes", 0), 0u) << err;
  EXPECT_EQ(std::vector<uint8_t>(mem_.begin(), mem_.begin() + 100), pattern(1, 100));
  EXPECT_EQ(mem_[100], 0);
  fs::remove("saves/save.srm");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"nothing", {}, std::vector<uint8_t>(2048, 0xEE)},
      {"backup only", {{"saves/save.srm.bak", pattern(2)}}, pattern(2)},
      {"backup before temporary", {{"saves/save.srm.bak", pattern(2)}, {"saves/save.srm.tmp", pattern(3)}}, pattern(2)},
      {"complete temporary", {{"saves/save.srm.tmp", pattern(3)}}, pattern(3)},
      {"short temporary ignored", {{"saves/save.srm.tmp", pattern(3, 2047)}}, std::vector<uint8_t>(2048, 0xEE)},
      {"long temporary ignored", {{"saves/save.srm.tmp", pattern(3, 2049)}}, std::vector<uint8_t>(2048, 0xEE)},
      // A write's own temporary file ("<save>.tmp.<pid>.<n>").
      {"complete temporary of its own", {{"saves/save.srm.tmp.4242.7", pattern(4)}}, pattern(4)},
      {"short one of its own ignored", {{"saves/save.srm.tmp.4242.7", pattern(4, 100)}}, std::vector<uint8_t>(2048, 0xEE)},
      {"another file's ignored", {{"saves/other.srm.tmp.4242.7", pattern(4)}}, std::vector<uint8_t>(2048, 0xEE)},
      {"the newest complete one", {{"saves/save.srm.tmp", pattern(5)}, {"saves/save.srm.tmp.4242.8", pattern(6)}},
       pattern(6)},
  };
  for (const Case& c : cases) {
    fs::remove_all("saves");
    fs::create_directory("saves");
    // Written one after the other, a second apart on disk.
    time_t stamp = time(nullptr) - 100;
    for (auto& [path, bytes] : c.files) {
      put_file(path, bytes);
      const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      stamp++;
    }
    mem_.assign(mem_.size(), 0xEE);
    RtlReadSram();
    EXPECT_EQ(mem_, c.expect) << c.name;
  }
}

int g_stop_at = 0;
void stop_child(int step) {
  if (step == g_stop_at) kill(getpid(), SIGKILL);
}

// A process killed at any point of a write leaves a save the next start reads
// whole: the old contents before the rename, the new ones after it.
TEST_F(sram, crash_during_write_never_loses_the_save) {
  const auto old_save = pattern(0x10), new_save = pattern(0x20);
  struct Case {
    int step;
    bool had_save;
    bool expect_new;
  } cases[] = {
      {kRtlSramStepTmpWritten, true, false},    {kRtlSramStepBackupMade, true, false},
      {kRtlSramStepBeforePublish, true, false}, {kRtlSramStepPublished, true, true},
      {kRtlSramStepTmpWritten, false, true},    {kRtlSramStepBeforePublish, false, true},
      {kRtlSramStepPublished, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + (c.had_save ? " over a save" : " first save"));
    fs::remove_all("saves");
    RtlReadSram();  // a fresh start
    if (c.had_save) {
      load(old_save);
      ASSERT_EQ(RtlWriteSram(), 1);
    }
    // The crash is in the first write of the next run.
    RtlReadSram();
    load(new_save);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_stop_at = c.step;
      RtlSramSetWriteStepHookForTest(stop_child);
      RtlTryWriteSram();
      _exit(3);  // the hook did not stop it
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The save stays under its own name the whole time (the backup is made
    // beside it, not by moving it away), so even a reader that knows nothing
    // of ".bak" finds it.
    if (c.had_save || c.step == kRtlSramStepPublished) {
      EXPECT_EQ(get_file("saves/save.srm"), c.expect_new ? new_save : old_save) << "the file under the save's name";
    }

    mem_.assign(mem_.size(), 0);
    RtlReadSram();
    EXPECT_EQ(mem_, c.expect_new ? new_save : old_save);

    // The next start already dealt with the killed write's temporary file
    // (named after its process; the folder's lock shows its writer is
    // gone): its bytes, the killed run's battery RAM and in no other file,
    // are kept as "<save>.interrupted"; with no save before, the start read
    // it back as the save, and it goes once the save is written. The next
    // save goes through normally.
    load(pattern(0x30));
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
    for (const std::string& name : names_in("saves"))
      EXPECT_TRUE(name == "save.srm" || name == "save.srm.bak" || name == "save.srm.interrupted") << name;
    if (c.had_save && c.step != kRtlSramStepPublished) {
      EXPECT_EQ(get_file("saves/save.srm.interrupted"), new_save);
    } else {
      EXPECT_FALSE(fs::exists("saves/save.srm.interrupted"));
    }
  }
}

TEST_F(sram, unwritable_folder_fails_cleanly) {
  // A regular file where a folder should be: nothing below it can be made,
  // whoever runs the test.
  put_file("blocker", {1, 2, 3});
  const std::string root = tmp_.path + "/blocker/saves";
  RtlSetSaveRoot(root.c_str());
  load(pattern(6));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 0);
  // The line names the save (not the write's temporary file) and the
  // system's reason.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write " + root + "/save.srm: Not a directory\n");
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"blocker"}));
  EXPECT_EQ(get_file("blocker"), (std::vector<uint8_t>{1, 2, 3}));
}

// What another program puts in the save's place at the last moment, after
// the temporary, its sync and the backup, stays: the write's last look is
// just before its rename.
TEST_F(sram, what_takes_the_saves_place_just_before_the_rename_stays) {
  load(pattern(1));
  ASSERT_EQ(RtlWriteSram(), 1);
  RtlReadSram();  // the next run, whose first write keeps the backup
  load(pattern(2));

  // The target name turns into a folder just before the rename.
  RtlSramSetWriteStepHookForTest([](int step) {
    if (step != kRtlSramStepBeforePublish) return;
    fs::remove("saves/save.srm");
    fs::create_directories("saves/save.srm/keep");
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm was changed on disk by another program since this run read or wrote it (another "
            "copy of this program playing from the same folder?); it is left as it is, and this run's battery RAM is "
            "kept in saves/save.srm.conflict instead\n");
  EXPECT_TRUE(fs::is_directory("saves/save.srm/keep"));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.conflict"}));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(1));
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(2));
}


int g_published = 0;
void count_published(int step) {
  if (step == kRtlSramStepPublished) g_published++;
}

// While the game plays, battery RAM it changed reaches the disk once it has
// stayed unchanged for two seconds (looked at about once a second), or
// after thirty seconds of constant change; unchanged RAM is never written,
// nor RAM that went back to what the disk holds. The clock is the caller's.
TEST_F(sram, changed_battery_ram_reaches_the_disk_once_it_settles) {
  struct Change {
    double at;     // seconds into play
    uint8_t byte;  // written to battery RAM offset 5 at that time
  };
  const struct Case {
    const char* name;
    bool file_first;               // a save file exists before play (else the RAM starts blank)
    std::vector<Change> changes;
    std::vector<double> written;   // when writes must have happened, each within a look of it
  } cases[] = {
      {"nothing changes", true, {}, {}},
      {"one save", true, {{10.2, 0x11}}, {13}},
      {"a save in three steps", true, {{10.2, 0x11}, {11.0, 0x12}, {11.9, 0x13}}, {14}},
      {"a change undone before it settled", true, {{10.2, 0x11}, {11.1, 0x00}}, {}},
      {"two saves apart", true, {{10.2, 0x11}, {40.5, 0x22}}, {13, 43}},
      {"first save of a blank RAM", false, {{3.5, 0x33}}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    mem_.assign(mem_.size(), 0);
    if (c.file_first) put_file("saves/save.srm", std::vector<uint8_t>(2048, 0));
    RtlReadSram();
    g_published = 0;
    RtlSramSetWriteStepHookForTest(count_published);
    std::vector<double> written;
    size_t next = 0;
    for (int tick = 0; tick <= 60 * 60; tick++) {  // a minute of frames
      const double now = tick / 60.0;
      while (next < c.changes.size() && c.changes[next].at <= now) mem_[5] = c.changes[next++].byte;
      const int before = g_published;
      RtlSramTick(now);
      if (g_published != before) written.push_back(now);
    }
    RtlSramSetWriteStepHookForTest(nullptr);
    ASSERT_EQ(written.size(), c.written.size());
    for (size_t i = 0; i < written.size(); i++) {
      EXPECT_GE(written[i], c.written[i] - 1.0) << i;
      EXPECT_LE(written[i], c.written[i] + 1.0) << i;
    }
    EXPECT_EQ(get_file("saves/save.srm"), mem_);
  }

  // RAM the game writes every frame still reaches the disk every thirty
  // seconds, no more often.
  fs::remove_all("saves");
  mem_.assign(mem_.size(), 0);
  RtlReadSram();
  g_published = 0;
  RtlSramSetWriteStepHookForTest(count_published);
  for (int tick = 0; tick <= 60 * 95; tick++) {
    mem_[9] = uint8_t(tick);
    RtlSramTick(tick / 60.0);
  }
  RtlSramSetWriteStepHookForTest(nullptr);
  EXPECT_EQ(g_published, 3);
}

// A save read back from the backup or from a complete temporary file (the
// save file itself lost to a crash) is written under the save's own name a
// few seconds into play, though the game changed nothing.
TEST_F(sram, a_save_recovered_from_a_side_file_is_put_back_in_place) {
  for (const char* side : {"saves/save.srm.bak", "saves/save.srm.tmp.4242.1"}) {
    SCOPED_TRACE(side);
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file(side, pattern(7));
    RtlReadSram();
    ASSERT_EQ(mem_, pattern(7));
    for (int tick = 0; tick <= 60 * 5; tick++) RtlSramTick(tick / 60.0);
    EXPECT_EQ(get_file("saves/save.srm"), pattern(7));
  }
}

// A write that fails while playing says why, on standard error (bounded:
// the 1st, 2nd, 4th ... failure) and once on screen, and is tried again on
// the next change or half a minute later; the write at quit always tells.
TEST_F(sram, a_failed_write_while_playing_says_why) {
  put_file("blocker", {1});
  RtlSetSaveRoot("blocker/saves");
  RtlReadSram();
  static std::vector<std::string> s_shown;
  s_shown.clear();
  RtlSramSetNoticeHook([](const char* text) { s_shown.push_back(text); });
  mem_[0] = 0x42;
  testing::internal::CaptureStderr();
  for (int tick = 0; tick <= 60 * 200; tick++) RtlSramTick(tick / 60.0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Tried at about 3 s, then every 30 s: 7 times, told at the 1st, 2nd and 4th.
  size_t lines = 0;
  for (size_t at = err.find("Unable to write blocker/saves/save.srm: Not a directory\n"); at != std::string::npos;
       at = err.find("Unable to write blocker/saves/save.srm: Not a directory\n", at + 1))
    lines++;
  EXPECT_EQ(lines, 3u) << err;
  EXPECT_EQ(s_shown, std::vector<std::string>{"Battery save failed: Not a directory"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(": Not a directory\n"), std::string::npos);
  EXPECT_EQ(s_shown.size(), 1u);
}

// Another program (another copy of this one, playing from the same folder)
// replaced the save file after this run read or wrote it. This run never
// writes over it: with nothing new in battery RAM it writes nothing; with
// news it keeps them in "<save>.conflict" (numbered, never replacing an
// earlier one) from then on, said once on standard error and on screen.
// This run's own writes never count as another program's.
TEST_F(sram, a_save_another_program_replaced_is_never_written_over) {
  static std::vector<std::string> s_shown;
  RtlSramSetNoticeHook([](const char* text) { s_shown.push_back(text); });
  const struct Case {
    const char* name;
    bool wrote;                   // this run wrote the save before the other program's write
    bool ram_changed;             // this run changed battery RAM after the other program's write
    bool conflict_taken;          // "save.srm.conflict" holds an earlier run's already
    const char* kept;             // where this run's battery RAM goes ("" nowhere)
  } cases[] = {
      {"nothing new since start-up", false, false, false, ""},
      // What this run wrote last is in no file once the other program's
      // write replaced it: it is kept as any change.
      {"its own last write replaced", true, false, false, "saves/save.srm.conflict"},
      {"news here", true, true, false, "saves/save.srm.conflict"},
      {"news here, an earlier conflict kept", true, true, true, "saves/save.srm.conflict.1"},
  };
  const auto theirs = pattern(0x50), mine = pattern(0x60), earlier = pattern(0x70);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_shown.clear();
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x40));
    if (c.conflict_taken) {
      // Kept by a run before the save was last written.
      put_file("saves/save.srm.conflict", earlier);
      date_back("saves/save.srm.conflict", 60);
    }
    RtlReadSram();
    // This run's own writes, and its reads, are no reason.
    if (c.wrote) {
      load(pattern(0x41));
      ASSERT_EQ(RtlWriteSram(), 1);
      load(pattern(0x42));
      ASSERT_EQ(RtlWriteSram(), 1);
    }
    // The other program publishes its save (a new file, as its writes make).
    put_file("saves/other", theirs);
    fs::rename("saves/other", "saves/save.srm");
    if (c.ram_changed) load(mine);
    const std::vector<uint8_t> ram = mem_;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(RtlWriteSram(), 1);  // and again: the same way, told once
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_file("saves/save.srm"), theirs);
    const std::string said = "[saves] saves/save.srm was changed on disk by another program since this run read or "
                             "wrote it";
    EXPECT_EQ(err.find(said), 0u) << err;
    EXPECT_EQ(err.find(said, 1), std::string::npos) << err;
    if (*c.kept) {
      EXPECT_EQ(get_file(c.kept), ram);
      EXPECT_NE(err.find(std::string("this run's battery RAM is kept in ") + c.kept + " instead\n"), std::string::npos)
          << err;
      EXPECT_EQ(s_shown, std::vector<std::string>{std::string("Save changed elsewhere; kept as ") +
                                                  fs::path(c.kept).filename().string()});
      // Later writes go there too.
      load(pattern(0x61));
      EXPECT_EQ(RtlWriteSram(), 1);
      EXPECT_EQ(get_file(c.kept), pattern(0x61));
      EXPECT_EQ(get_file("saves/save.srm"), theirs);
    } else {
      EXPECT_NE(err.find("battery RAM holds nothing new since, so the file is left as it is"), std::string::npos)
          << err;
      EXPECT_TRUE(s_shown.empty());
    }
    if (c.conflict_taken) {
      EXPECT_EQ(get_file("saves/save.srm.conflict"), earlier);
    }
  }

  // A save file the other program removed stays removed (the launcher's
  // Clear: see a_save_cleared_while_the_game_plays_stays_removed).
  fs::remove_all("saves");
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x40));
  RtlReadSram();
  fs::remove("saves/save.srm");
  load(mine);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm was removed by another program since this run read or wrote it (the launcher's "
            "Clear?); it stays removed, and this run's battery RAM is kept in saves/save.srm.conflict instead\n");
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_EQ(get_file("saves/save.srm.conflict"), mine);
}

// A save file of another size than battery RAM is named at start-up, with
// its size, besides the "Error reading" line of a short one, and on screen.
TEST_F(sram, a_save_file_of_another_size_is_told_when_read) {
  static std::vector<std::string> s_shown;
  RtlSramSetNoticeHook([](const char* text) { s_shown.push_back(text); });
  fs::create_directory("saves");
  const struct Case {
    size_t size;
    const char* error_line;
  } cases[] = {{100, "Error reading saves/save.srm\n"}, {4096, ""}, {2048, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    s_shown.clear();
    put_file("saves/save.srm", pattern(3, c.size));
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.size == 2048) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(s_shown.empty());
      continue;
    }
    EXPECT_EQ(err, std::string(c.error_line) + "[saves] saves/save.srm holds " + std::to_string(c.size) +
                       " bytes, but this cartridge's battery RAM is 2048 bytes: it may be another cartridge's or "
                       "another program's save; before the first write changes it, it is kept whole as "
                       "saves/save.srm.size-mismatch (or a numbered copy of that name)\n");
    EXPECT_EQ(s_shown, std::vector<std::string>{"Save file is " + std::to_string(c.size) +
                                                " bytes, not 2048; it is kept aside"});
  }
}

// The save root is checked at start-up: made when missing; a file in its
// place, or a folder that cannot be made, is told on standard error and on
// screen.
TEST_F(sram, the_save_root_is_checked_at_start_up) {
  static std::vector<std::string> s_shown;
  RtlSramSetNoticeHook([](const char* text) { s_shown.push_back(text); });
  put_file("file", {1});
  // A link into a folder that is not there, as "saves" leading to a drive
  // that is not mounted.
  ASSERT_EQ(symlink("gone/saves", "nowhere"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  const struct Case {
    const char* root;
    int ok;
    const char* err;
    const char* shown;
  } cases[] = {
      {"saves", 1, "", ""},
      {"file", 0,
       "[saves] file is a file, not a folder: battery saves and save states cannot be written until it is moved "
       "away or renamed\n",
       "Cannot save: file is a file, not a folder"},
      {"file/saves", 0,
       "[saves] the save folder file/saves cannot be made: Not a directory; battery saves and save states cannot be "
       "written\n",
       "Cannot make the save folder: Not a directory"},
      {"nowhere", 0,
       "[saves] nowhere leads to gone/saves, which is missing: battery saves and save states cannot be written until "
       "that folder is there again or the link is removed\n",
       "Cannot save: nowhere leads to a missing folder"},
      // Not missing: said with the system's reason.
      {"loop", 0,
       "[saves] loop leads to loop, which cannot be opened: Too many levels of symbolic links: battery saves and save "
       "states cannot be written until the link leads to a folder this user may open, or is removed\n",
       "Cannot save: loop leads to a folder it cannot open (Too many levels of symbolic links)"},
  };
  for (const Case& c : cases) {
    s_shown.clear();
    RtlSetSaveRoot(c.root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlCheckSaveRoot(), c.ok) << c.root;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.root;
    EXPECT_EQ(s_shown, *c.shown ? std::vector<std::string>{c.shown} : std::vector<std::string>{}) << c.root;
  }
  EXPECT_TRUE(fs::is_directory("saves"));
  EXPECT_FALSE(fs::exists("gone"));  // the link's folder is not made up

  // A link into a folder the player may not enter (another user's) is not
  // missing either: at start-up and at each write the reason is the
  // system's.
  fs::create_directories("private/saves");
  ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod("private", 0), 0);
  ASSERT_EQ(symlink("private/saves", "closed"), 0);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
    RtlSetSaveRoot("closed");
    if (RtlCheckSaveRoot() != 0) _exit(4);
    RtlReadSram();
    load(pattern(0x21));
    if (RtlWriteSram() != 0) _exit(5);
    std::fflush(stderr);
  });
  ASSERT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
  EXPECT_EQ(r.err.find("[saves] closed leads to private/saves, which cannot be opened: Permission denied: battery "
                       "saves and save states cannot be written until the link leads to a folder this user may open, "
                       "or is removed\nshown: Cannot save: closed leads to a folder it cannot open (Permission "
                       "denied)\n"),
            0u)
      << r.err;
  // The save behind it cannot be read either, so its battery RAM would go
  // to a copy beside it, which cannot be made for the same reason: the save
  // is named.
  EXPECT_NE(r.err.find("Unable to write closed/save.srm: closed leads to private/saves, which cannot be "
                       "opened: Permission denied; this run's battery RAM is not saved\n"
                       "shown: Battery save failed: closed leads to a folder it cannot open (Permission denied)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("kept in closed/save.srm.conflict instead"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("missing"), std::string::npos) << r.err;
  // Nor does the line of the read promise a copy that cannot be made.
  EXPECT_NE(r.err.find("[saves] closed/save.srm could not be read: Permission denied; the game starts without it, "
                       "and nothing is saved: closed leads to private/saves, which cannot be opened: Permission "
                       "denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("in a copy beside it"), std::string::npos) << r.err;
  ASSERT_EQ(chmod("private", 0755), 0);
  EXPECT_EQ(names_in("private/saves"), std::vector<std::string>{});
}

// The save folder's leftovers: those of the writers' own naming, and the
// fixed "<file>.tmp" that earlier versions left, of battery files, the
// copies kept of them, states and their pictures; no other file's, for the
// folder may hold the user's own files. A battery file's temporary without
// that file and its backup may be the only copy of a save and stays. So
// does another cartridge's, whose battery RAM this run does not know (its
// save may be padded, as here), unless a copy that stays holds its bytes.
TEST_F(sram, leftovers_in_the_save_folder) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(1));
  put_file("saves/0123456789abcdef.srm.bak", pattern(1, 8192));
  put_file("saves/00000000000000aa.srm", pattern(1, 8192));
  put_file("saves/00000000000000aa.srm.replaced", pattern(2));
  const std::string gone = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"save0.sav.tmp", true},
      {"0123456789abcdef_save2.sav.thumb.tmp", true},
      {"save.srm.tmp", true},
      {"save.srm.size-mismatch.1.tmp", true},
      {"0123456789abcdef.srm.tmp", false},  // maybe that cartridge's newest battery RAM
      {"fedcba9876543210.srm.tmp", false},  // maybe that cartridge's only save
      {"notes.tmp", false},
      {"save.srm" + gone, true},
      {"save.srm.bak" + gone, true},
      {"save.srm.conflict.2" + gone, true},
      {"save.srm.replaced" + gone, true},
      {"save.srm.cleared.1.bak" + gone, true},
      {"save3.sav" + gone, true},
      {"savequick.sav.thumb" + gone, true},
      {"fedcba9876543210.srm" + gone, false},  // maybe that cartridge's only save
      {"0123456789abcdef.srm" + gone, false},
      {"0123456789abcdef.srm.conflict" + gone, false},
      {"00000000000000aa.srm" + gone, true},  // its .replaced holds the same bytes
      {"notes.txt" + gone, false},             // the user's file, named like a temporary
      {"save.txt" + gone, false},
  };
  for (const Case& c : cases) {
    put_file("saves/" + c.name, pattern(2));
    age("saves/" + c.name);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRemoveSaveLeftovers(), 12);
  const std::string said = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists("saves/" + c.name), c.removed) << c.name;
    EXPECT_EQ(said.find("saves/" + c.name + " ") != std::string::npos, c.removed) << c.name << "\n" << said;
  }
  // Nothing of another cartridge's is kept on a guess either.
  EXPECT_FALSE(fs::exists("saves/0123456789abcdef.srm.interrupted"));
  EXPECT_NE(said.find("[files] removed saves/00000000000000aa.srm" + gone +
                      " (2048 bytes), left behind by a write that did not finish; "
                      "saves/00000000000000aa.srm.replaced holds its bytes\n"),
            std::string::npos)
      << said;
}


// What the screen was told, for a test to look at.
std::vector<std::string> g_shown;
void collect_shown(const char* text) { g_shown.push_back(text); }

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A save file that is there but cannot be read (no permission for the user
// who plays; a read error) is said at start-up with the system's reason,
// and never written over, nor replaced by the legacy file's migration: the
// game starts without it, and what this run saves goes to the numbered
// conflict copy beside it. Battery RAM that holds nothing new since start-up
// writes nothing. The permission case runs as another user, since the test
// may run as root.
TEST_F(sram, a_save_that_cannot_be_read_is_never_written_over) {
  const struct Case {
    const char* name;
    bool no_permission;  // mode 000 for a user who is not root; else a link to a file whose read fails
    const char* reason;
  } cases[] = {
      {"no permission", true, "Permission denied"},
      {"a read error", false, "Input/output error"},
  };
  const auto theirs = pattern(0x30), legacy = pattern(0x20), mine = pattern(0x31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod("saves", 0777), 0);
    // The game's legacy save, which a missing save would be migrated from.
    put_file("saves/kestrelix.srm", legacy);
    if (c.no_permission) {
      put_file("saves/save.srm", theirs);
      if (geteuid() == 0) {
        ASSERT_EQ(chown("saves/save.srm", 65534, 65534), 0);
      }
      ASSERT_EQ(chmod("saves/save.srm", 0), 0);
    } else {
      // A regular file of the kernel's whose first read fails.
      ASSERT_EQ(symlink("/proc/self/mem", "saves/save.srm"), 0);
    }
    tessera_test::ChildResult r = tessera_test::run_child([&] {
      if (c.no_permission && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      static RtlGameInfo kGame{};
      kGame.title = "kestrelix";
      g_rtl_game_info = &kGame;
      RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
      mem_.assign(mem_.size(), 0xEE);
      RtlReadSram();
      if (mem_ != std::vector<uint8_t>(2048, 0xEE)) _exit(4);
      std::fputs("-- quit with nothing new\n", stderr);
      if (RtlWriteSram() != 1 || RtlWriteSram() != 1) _exit(5);
      if (fs::exists("saves/save.srm.conflict")) _exit(6);
      std::fputs("-- the game saved\n", stderr);
      load(mine);
      if (RtlWriteSram() != 1 || RtlWriteSram() != 1) _exit(7);
      std::fflush(stderr);
    });
    ASSERT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    const std::string read_line = std::string("[saves] saves/save.srm could not be read: ") + c.reason +
                                  "; the game starts without it, and the file is left as it is: battery RAM this "
                                  "run changes is kept in a copy beside it (saves/save.srm.conflict or a numbered "
                                  "copy of that name)\n";
    const std::string said = std::string("[saves] saves/save.srm could not be read at start-up (") + c.reason + ")";
    EXPECT_EQ(r.err, read_line + "shown: Cannot read save: " + c.reason + "\n-- quit with nothing new\n" + said +
                         "; battery RAM holds nothing new since, so the file is left as it is\n-- the game saved\n" +
                         said +
                         "; it is left as it is, and this run's battery RAM is kept in saves/save.srm.conflict "
                         "instead\nshown: Save unreadable; kept as save.srm.conflict\n");
    EXPECT_EQ(get_file("saves/save.srm.conflict"), mine);
    if (c.no_permission) {
      EXPECT_EQ(mode_of("saves/save.srm"), 0u);
      EXPECT_EQ(get_file("saves/save.srm"), theirs);  // read as root
    } else {
      EXPECT_TRUE(is_link("saves/save.srm"));
      EXPECT_EQ(fs::read_symlink("saves/save.srm"), "/proc/self/mem");
    }
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"kestrelix.srm", "save.srm", "save.srm.conflict"}));
    EXPECT_EQ(get_file("saves/kestrelix.srm"), legacy);
  }
}

// A save file the user made read-only (the owner's write bit off, as for
// config.ini) keeps its mode and its bytes, and gets no backup: with nothing
// new in battery RAM nothing is written, said once; what this run saves goes
// to the numbered conflict copy, said once on standard error and on screen.
// Made writable again in play, it is still left alone for the run.
TEST_F(sram, a_read_only_save_stays_as_it_is) {
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x30));
  put_file("saves/save.srm.conflict", pattern(0x70));  // an earlier run's, before the save's last write
  date_back("saves/save.srm.conflict", 60);
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  RtlReadSram();
  EXPECT_EQ(mem_, pattern(0x30));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is read-only; battery RAM holds nothing new since, so the file is left as it is\n");
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict"}));

  load(pattern(0x31));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  ASSERT_EQ(chmod("saves/save.srm", 0644), 0);
  load(pattern(0x32));
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is kept in "
            "saves/save.srm.conflict.1 instead\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Save read-only; kept as save.srm.conflict.1"});
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x70));
  EXPECT_EQ(get_file("saves/save.srm.conflict.1"), pattern(0x32));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict", "save.srm.conflict.1"}));

  // Read-only at start-up, in a run that changed battery RAM: the same.
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  RtlReadSram();
  load(pattern(0x33));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mode_of("saves/save.srm"), 0444u);
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
  EXPECT_EQ(get_file("saves/save.srm.conflict.2"), pattern(0x33));
}

// A save file that is a symbolic link (dotfiles, a synced folder) stays a
// link: the writes replace the file it leads to, with their temporary file
// and the backup beside that file; the next start reads through it. A link
// to a file not made yet makes that file; one into a missing folder, or to
// something that is no regular file, is left as it is and this run's
// battery RAM goes to the conflict copy beside the link. A start that finds
// no file there says so on screen: the folder may be a network or removable
// one not mounted yet.
TEST_F(sram, a_save_that_is_a_link_stays_a_link) {
  const struct Case {
    const char* name;
    const char* leads_to;  // the link's text, from the save folder
    bool target_first;     // the file it leads to holds a save before the run
    const char* left_alone;  // what the conflict line says after the file's name; "" when written through
    const char* left;        // and then of the file
    const char* at_start;    // what the start says on screen ("" nothing)
    const char* start_said;  // and on standard error
  } cases[] = {
      {"to a save in another folder", "../synced/save.srm", true, "", "", "", ""},
      {"to a save not made yet", "../synced/save.srm", false, "", "", "No save: its link leads to no file",
       "[saves] saves/save.srm leads to saves/../synced/save.srm, which is not there; the game starts without a save, "
       "and its first write makes that file (if saves/../synced is a removable or network folder, is it mounted?)\n"},
      {"into a missing folder", "../unmounted/save.srm", false,
       "leads to saves/../unmounted/save.srm, whose folder is missing (a removable or network folder away?)",
       "nothing is written there until that folder is back", "No save: its link leads to a missing folder",
       "[saves] saves/save.srm leads to saves/../unmounted/save.srm, whose folder saves/../unmounted is missing (a "
       "removable or network folder not mounted yet?); the game starts without a save, and battery RAM this run "
       "changes is kept in saves/save.srm.conflict (or a numbered copy of that name) until that folder is there\n"},
      // (A FIFO of the test's own stands for a device such as /dev/zero.)
      {"to a FIFO", "../synced/fifo", false, "leads to saves/../synced/fifo, which is not a regular file",
       "it is left as it is", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::remove_all("synced");
    fs::create_directory("saves");
    fs::create_directory("synced");
    ASSERT_EQ(symlink(c.leads_to, "saves/save.srm"), 0);
    if (c.target_first) put_file("synced/save.srm", pattern(0x40));
    ASSERT_EQ(mkfifo("synced/fifo", 0644), 0);
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    testing::internal::CaptureStderr();
    RtlReadSram();
    if (c.target_first) {
      EXPECT_EQ(mem_, pattern(0x40));
    }
    load(pattern(0x41));
    EXPECT_EQ(RtlWriteSram(), 1);
    load(pattern(0x42));
    EXPECT_EQ(RtlWriteSram(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_link("saves/save.srm"));
    EXPECT_EQ(fs::read_symlink("saves/save.srm"), c.leads_to);
    EXPECT_EQ(err.substr(0, std::string(c.start_said).size()), c.start_said);
    if (*c.at_start) {
      ASSERT_FALSE(g_shown.empty());
      EXPECT_EQ(g_shown.front(), c.at_start);
      g_shown.erase(g_shown.begin());
    }
    if (!*c.left_alone) {
      // This run's own writes through the link are not another program's.
      EXPECT_EQ(err, c.start_said);
      EXPECT_TRUE(g_shown.empty());
      // The backup beside that file holds it as it was before the run.
      EXPECT_EQ(get_file("synced/save.srm"), pattern(0x42));
      if (c.target_first) {
        EXPECT_EQ(get_file("synced/save.srm.bak"), pattern(0x40));
        EXPECT_EQ(names_in("synced"), (std::vector<std::string>{"fifo", "save.srm", "save.srm.bak"}));
      } else {
        EXPECT_EQ(names_in("synced"), (std::vector<std::string>{"fifo", "save.srm"}));
      }
      EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm"}));
      mem_.assign(mem_.size(), 0);
      RtlReadSram();
      EXPECT_EQ(mem_, pattern(0x42));
    } else {
      EXPECT_NE(err.find(std::string("[saves] saves/save.srm ") + c.left_alone + "; " + c.left +
                         ", and this run's battery RAM is kept in saves/save.srm.conflict instead\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(g_shown, std::vector<std::string>{"Save link broken; kept as save.srm.conflict"});
      EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x42));
      EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict"}));
      EXPECT_EQ(names_in("synced"), std::vector<std::string>{"fifo"});
    }
    struct stat fifo;
    ASSERT_EQ(lstat("synced/fifo", &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  }

  // A file of another size behind the link is kept whole beside the link, as
  // a file of its own, before the first write changes it.
  fs::remove_all("saves");
  fs::remove_all("synced");
  fs::create_directory("saves");
  fs::create_directory("synced");
  ASSERT_EQ(symlink("../synced/save.srm", "saves/save.srm"), 0);
  put_file("synced/save.srm", pattern(0x50, 4096));
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x51));
  EXPECT_EQ(RtlWriteSram(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(is_link("saves/save.srm.size-mismatch"));
  EXPECT_EQ(get_file("saves/save.srm.size-mismatch"), pattern(0x50, 4096));
  EXPECT_EQ(get_file("synced/save.srm"), pattern(0x51));
  EXPECT_TRUE(is_link("saves/save.srm"));

  // The file behind the link lost to a crash: its backup beside it is read,
  // and put back in place through the link.
  fs::remove("synced/save.srm");
  fs::remove("synced/save.srm.bak");
  put_file("synced/save.srm.bak", pattern(0x52));
  mem_.assign(mem_.size(), 0);
  RtlReadSram();
  EXPECT_EQ(mem_, pattern(0x52));
  for (int tick = 0; tick <= 60 * 5; tick++) RtlSramTick(tick / 60.0);
  EXPECT_EQ(get_file("synced/save.srm"), pattern(0x52));
  EXPECT_TRUE(is_link("saves/save.srm"));
}

// A state loaded at start-up (the autosave, a state to resume) that holds
// other battery RAM than the save file: the file's bytes are kept first as
// "<save>.replaced" (numbered, never replacing an earlier one), said on
// standard error and on screen, before the state's battery RAM goes over
// the file. Once a run; nothing when they agree or there was no save.
TEST_F(sram, a_state_loaded_at_start_keeps_the_save_it_replaces) {
  RtlSramSetNoticeHook(collect_shown);
  const auto file = pattern(0x60), state = pattern(0x61);
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> before;  // files in the save folder
    std::vector<uint8_t> state_ram;
    const char* kept;  // "" none
    bool already = false;  // `kept` held those bytes before
  } cases[] = {
      {"other bytes", {{"save.srm", file}}, state, "save.srm.replaced"},
      {"the same bytes", {{"save.srm", file}}, file, ""},
      {"no save", {}, state, ""},
      {"an earlier copy kept", {{"save.srm", file}, {"save.srm.replaced", pattern(0x6F)}}, state,
       "save.srm.replaced.1"},
      {"the save recovered from its backup", {{"save.srm.bak", file}}, state, "save.srm.replaced"},
      {"a save of another size", {{"save.srm", pattern(0x60, 100)}}, pattern(0x60, 100), "save.srm.replaced"},
      // The backup (the save from before the last run) is not pushed out
      // by the save the copy keeps already.
      {"a backup", {{"save.srm", file}, {"save.srm.bak", pattern(0x5F)}}, state, "save.srm.replaced"},
      {"the file's bytes kept already", {{"save.srm", file}, {"save.srm.conflict.2", file}}, state,
       "save.srm.conflict.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    for (const auto& [name, bytes] : c.before) put_file("saves/" + name, bytes);
    g_shown.clear();
    mem_.assign(mem_.size(), 0);
    testing::internal::CaptureStderr();
    RtlReadSram();
    testing::internal::GetCapturedStderr();
    g_shown.clear();
    const std::vector<uint8_t> on_disk = c.before.empty() ? std::vector<uint8_t>{} : c.before[0].second;
    mem_.assign(mem_.size(), 0);
    load(c.state_ram);
    testing::internal::CaptureStderr();
    RtlSramStartingStateLoaded();
    RtlSramStartingStateLoaded();  // the state to resume after the autosave: no second copy
    const std::string err = testing::internal::GetCapturedStderr();
    if (!*c.kept) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(g_shown.empty());
      std::vector<std::string> names;
      for (const auto& before : c.before) names.push_back(before.first);
      EXPECT_EQ(names_in("saves"), names);
      continue;
    }
    EXPECT_EQ(get_file(std::string("saves/") + c.kept), on_disk);
    const auto backup = std::find_if(c.before.begin(), c.before.end(),
                                     [](const auto& f) { return f.first == "save.srm.bak"; });
    EXPECT_EQ(err, std::string("[saves] saves/save.srm held other battery RAM than the state loaded at start-up, "
                               "which replaces it on disk in a few seconds; the file's bytes are ") +
                       (c.already ? "already kept in" : "kept as") + " saves/" + c.kept +
                       ", and the launcher's Import (Save row) takes them back" +
                       (backup != c.before.end() ? "; saves/save.srm.bak stays as it is" : "") + "\n");
    EXPECT_EQ(g_shown, std::vector<std::string>{std::string(c.already ? "Save already kept as " : "Save kept as ") +
                                                c.kept + " (Import)"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(RtlWriteSram(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_file("saves/save.srm"), mem_);
    EXPECT_EQ(get_file(std::string("saves/") + c.kept), on_disk);
    // Nothing kept before is removed or replaced.
    for (const auto& [name, bytes] : c.before) {
      if (name != "save.srm") {
        EXPECT_EQ(get_file("saves/" + name), bytes) << name;
      }
    }
    std::vector<std::string> names = {"save.srm", c.kept};
    for (const auto& before : c.before) names.push_back(before.first);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names_in("saves"), names);
  }

  // A read-only save is left alone anyway: no copy.
  fs::remove_all("saves");
  fs::create_directory("saves");
  put_file("saves/save.srm", file);
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  RtlReadSram();
  load(state);
  RtlSramStartingStateLoaded();
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm"}));
}

// Without a copy of the save (the save folder is read-only, the file its
// link leads to is not), the state loaded at start-up never goes over the
// file: this run's battery RAM is kept in the conflict copy, or nowhere when
// that cannot be made either, which the write says.
TEST_F(sram, a_save_that_cannot_be_kept_before_a_start_state_is_left_as_it_is) {
  fs::create_directory("saves");
  fs::create_directory("synced");
  ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod("synced", 0777), 0);
  ASSERT_EQ(symlink("../synced/save.srm", "saves/save.srm"), 0);
  put_file("synced/save.srm", pattern(0x60));
  ASSERT_EQ(chmod("synced/save.srm", 0666), 0);
  ASSERT_EQ(chmod("saves", 0555), 0);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    RtlReadSram();
    load(pattern(0x61));
    RtlSramStartingStateLoaded();
    if (RtlWriteSram() != 0 || RtlWriteSram() != 0) _exit(4);
  });
  ASSERT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
  EXPECT_NE(r.err.find("[saves] saves/save.srm held other battery RAM than the state loaded at start-up, and it could "
                       "not be copied aside: Permission denied; the file is left as it is\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Unable to write saves/save.srm.conflict: its folder saves cannot be written to (Permission "
                       "denied)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(get_file("synced/save.srm"), pattern(0x60));
  EXPECT_EQ(names_in("synced"), (std::vector<std::string>{"save.srm"}));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm"}));
}

// With the save folder a link that leads nowhere, every write says so,
// naming the save (never its temporary file) and that this run's battery
// RAM is not saved; the screen hears it once. The folder the link leads to
// is not made; once it is there again, the next write goes through.
TEST_F(sram, a_save_folder_that_leads_nowhere_saves_nothing_and_says_why) {
  ASSERT_EQ(symlink("gone/saves", "saves"), 0);
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  RtlReadSram();
  load(pattern(0x21));
  testing::internal::CaptureStderr();
  for (int tick = 0; tick <= 60 * 5; tick++) RtlSramTick(tick / 60.0);
  EXPECT_EQ(RtlWriteSram(), 0);
  // During play the RAM waits for the folder; at quit it is lost.
  const std::string cause = "Unable to write saves/save.srm: saves leads to gone/saves, which is missing; ";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            cause +
                "battery RAM is not written now: it is kept in memory and written once that folder is there again or "
                "the link is removed\n" +
                cause + "this run's battery RAM is not saved\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Battery save failed: saves leads to a missing folder"});
  EXPECT_EQ(names_in("."), std::vector<std::string>{"saves"});

  fs::create_directories("gone/saves");
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("gone/saves/save.srm"), pattern(0x21));
}

// A save folder that is a loop of links: each write names the save and
// why, never a kept copy that cannot be made there either.
TEST_F(sram, a_save_folder_that_is_a_loop_of_links_names_the_save) {
  ASSERT_EQ(symlink("loop", "saves"), 0);
  ASSERT_EQ(symlink("saves", "loop"), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x22));
  EXPECT_EQ(RtlTryWriteSram(), 0);
  EXPECT_EQ(RtlWriteSram(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string cause = "Unable to write saves/save.srm: saves leads to loop, which cannot be opened: Too many "
                            "levels of symbolic links; ";
  EXPECT_NE(said.find(cause +
                      "battery RAM is not written now: it is kept in memory and written once the link leads to a "
                      "folder this user may open, or is removed\n" +
                      cause + "this run's battery RAM is not saved\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(".conflict:"), std::string::npos) << said;
}

// A save left as it is run after run (read-only here, with a game that
// changes battery RAM at every start) keeps a run's battery RAM in a
// numbered conflict copy; a run whose battery RAM equals the newest copy
// kept makes no new one and says so, on standard error and on screen. A
// change later in that run gets a copy of its own, and no copy is ever
// written over.
TEST_F(sram, kept_copies_do_not_pile_up) {
  RtlSramSetNoticeHook(collect_shown);
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x30));
  date_back("saves/save.srm", 60);  // written well before the runs below
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  // One run: battery RAM at each write, and what standard error heard.
  auto run = [&](const std::vector<std::vector<uint8_t>>& writes) {
    g_shown.clear();
    RtlReadSram();
    testing::internal::CaptureStderr();
    for (const auto& bytes : writes) {
      load(bytes);
      EXPECT_EQ(RtlWriteSram(), 1);
    }
    return testing::internal::GetCapturedStderr();
  };
  run({pattern(0x31)});
  ASSERT_EQ(get_file("saves/save.srm.conflict"), pattern(0x31));
  const FileMark kept = mark_of("saves/save.srm.conflict");

  EXPECT_EQ(run({pattern(0x31), pattern(0x31)}),
            "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is already kept in "
            "saves/save.srm.conflict (the same bytes), so no new copy is made\n");
  // The start tells of the copy the run before kept, newer than the save.
  EXPECT_EQ(g_shown, (std::vector<std::string>{"Newer save kept as save.srm.conflict; Import takes it back",
                                               "Save read-only; already kept as save.srm.conflict"}));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict"}));
  EXPECT_TRUE(mark_of("saves/save.srm.conflict") == kept);

  run({pattern(0x31), pattern(0x32), pattern(0x33)});
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x31));
  EXPECT_EQ(get_file("saves/save.srm.conflict.1"), pattern(0x33));

  // Every copy kept counts, not only the newest.
  std::string err = run({pattern(0x31)});
  EXPECT_NE(err.find("already kept in saves/save.srm.conflict (the same bytes)"), std::string::npos) << err;
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict", "save.srm.conflict.1"}));

  // A game that saves twice a run (at its start, and later): every write
  // is checked, also those after the run's first copy, so four runs leave
  // one copy of each.
  for (int i = 0; i < 4; i++) err = run({pattern(0x34), pattern(0x35)});
  EXPECT_EQ(err,
            "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is already kept in "
            "saves/save.srm.conflict.3 (the same bytes), so no new copy is made\n"
            "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is already kept in "
            "saves/save.srm.conflict.2 (the same bytes), so no new copy is made\n");
  EXPECT_EQ(get_file("saves/save.srm.conflict.2"), pattern(0x35));
  EXPECT_EQ(get_file("saves/save.srm.conflict.3"), pattern(0x34));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict", "save.srm.conflict.1",
                                                         "save.srm.conflict.2", "save.srm.conflict.3"}));
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
  EXPECT_EQ(mode_of("saves/save.srm"), 0444u);
}

// A save another user owns is read-only for a player without root whatever
// its mode reads: the reason says whose it is, by the name the password
// database gives, else by the uid; on standard error and on screen.
TEST_F(sram, a_save_another_user_owns_says_whose_it_is) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the save to another user";
  const struct Case {
    uid_t owner;
    const char* said;
  } cases[] = {{0, "owned by root"}, {4242, "owned by uid 4242"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    if (c.owner != 0 && getpwuid(c.owner)) continue;  // the uid has a name on this machine
    fs::remove_all("saves");
    fs::create_directory("saves");
    ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
    ASSERT_EQ(chmod("saves", 0777), 0);
    put_file("saves/save.srm", pattern(0x30));
    ASSERT_EQ(chown("saves/save.srm", c.owner, c.owner), 0);
    ASSERT_EQ(chmod("saves/save.srm", 0644), 0);
    tessera_test::ChildResult r = tessera_test::run_child([&] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
      RtlReadSram();
      load(pattern(0x31));
      if (RtlWriteSram() != 1) _exit(4);
      std::fflush(stderr);
    });
    ASSERT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, std::string("[saves] saves/save.srm is read-only (") + c.said +
                         "); it is left as it is, and this run's battery RAM is kept in saves/save.srm.conflict "
                         "instead\nshown: Save read-only (" + c.said + "); kept as save.srm.conflict\n");
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
    EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x31));
  }
}

// A battery file that is a link is written beside the file it leads to, in
// whatever folder that is: start-up removes that file's own leftovers there
// (its temporaries and its backup's) and nothing else of that folder's. One
// that may be the only copy of the save (no file, no backup) stays.
TEST_F(sram, leftovers_beside_the_file_a_linked_save_leads_to) {
  fs::create_directory("saves");
  fs::create_directory("dotfiles");
  ASSERT_EQ(symlink("../dotfiles/kestrelix-save", "saves/save.srm"), 0);
  put_file("dotfiles/kestrelix-save", pattern(1));
  const std::string gone = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"kestrelix-save" + gone, true},
      {"kestrelix-save.bak" + gone, true},
      {"kestrelix-save.tmp", false},  // not a name this program ever wrote there
      {"save.srm" + gone, false},     // the link's name: nothing is written under it there
      {"other.srm" + gone, false},
      {"notes.txt" + gone, false},
  };
  for (const Case& c : cases) {
    put_file("dotfiles/" + c.name, pattern(2));
    age("dotfiles/" + c.name);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRemoveSaveLeftovers(), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists("dotfiles/" + c.name), c.removed) << c.name;
    EXPECT_EQ(err.find("[files] removed saves/../dotfiles/" + c.name + " (2048 bytes), left behind by a write that "
                       "did not finish") != std::string::npos,
              c.removed)
        << c.name << "\n" << err;
  }

  // Without the file and its backup, a temporary may hold the only copy.
  fs::remove("dotfiles/kestrelix-save");
  put_file("dotfiles/kestrelix-save" + gone, pattern(3));
  age("dotfiles/kestrelix-save" + gone);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRemoveSaveLeftovers(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("dotfiles/kestrelix-save" + gone), pattern(3));
}

// Two copies of the program at once. What the test and the copies (forked
// children) share: counters in a page of memory both see.
struct Meeting {
  std::atomic<int> read{0};       // copies that have read the save
  std::atomic<int> in_window{0};  // the hooked copy passed its check
  std::atomic<int> first_done{0}, second_done{0};
};
Meeting* g_meeting = nullptr;

Meeting* new_meeting() {
  void* page = mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : new (page) Meeting();
}

// A copy of the program: `body` in a child whose standard error (and screen
// lines, as "shown: ...") goes to `err_path`; it ends with status 0 unless
// `body` ends it otherwise.
pid_t start_copy(const std::function<void()>& body, const std::string& err_path) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(err_path.c_str(), "w", stderr)) _exit(90);
    RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
    body();
    std::fflush(stderr);
    _exit(0);
  }
  return pid;
}

bool ended_well(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every file of the save (or kept beside it) in `dirs` holding `bytes`.
std::vector<std::string> files_holding(const std::vector<std::string>& dirs, const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const std::string& dir : dirs)
    for (auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && get_file(e.path().string()) == bytes) out.push_back(e.path().string());
  return out;
}

// The window between the check of the save and its publish, widened: the
// hooked copy waits there until the other copy's try has come back, which
// nothing but the lock keeps from writing meanwhile.
void wait_in_window(int step) {
  if (step != kRtlSramStepTmpWritten) return;
  g_meeting->in_window = 1;
  tessera_test::wait_until([] { return g_meeting->first_done.load() != 0; });
}

// Two copies of the program at once, both started from the save: the
// second passes its check of the save, and the first writes its battery RAM
// while the second is between that check and its publish. The first finds
// the save folder held: it writes nothing, waits for nothing, and says so;
// its write at quit, after the second copy's quit, finds the file changed;
// the save from before stays in the backup, and each copy's battery RAM
// stays in a file: the first one's goes to the conflict copy beside its
// save name, said on standard error and on screen, also when the save the
// other copy wrote holds the same bytes (that copy's next write would
// replace them). Also for two cartridges whose saves are links to one
// file.
TEST_F(sram, two_copies_at_once_keep_the_save_from_before_and_each_ones_battery_ram) {
  g_meeting = new_meeting();
  ASSERT_NE(g_meeting, nullptr);
  const auto before = pattern(0x10);
  const struct Case {
    const char* name;
    std::vector<uint8_t> first, second;  // each copy's battery RAM
    bool linked;                         // "a.srm" and "b.srm", links to "shared/save"
  } cases[] = {
      {"a cartridge that counts its starts", pattern(0x11), pattern(0x11), false},
      {"other battery RAM", pattern(0x12), pattern(0x13), false},
      {"two saves that are links to one file", pattern(0x12), pattern(0x13), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::remove_all("shared");
    fs::create_directory("saves");
    fs::create_directory("shared");
    const std::string file = c.linked ? "shared/save" : "saves/save.srm";
    const std::string first_save = c.linked ? "saves/a.srm" : "saves/save.srm";
    if (c.linked) {
      ASSERT_EQ(symlink("../shared/save", "saves/a.srm"), 0);
      ASSERT_EQ(symlink("../shared/save", "saves/b.srm"), 0);
    }
    put_file(file, before);
    new (g_meeting) Meeting();
    const pid_t first = start_copy(
        [&] {
          RtlSetSramFileName(c.linked ? "a.srm" : nullptr);
          RtlReadSram();
          g_meeting->read++;
          load(c.first);
          if (!tessera_test::wait_until([] { return g_meeting->in_window.load() != 0; })) _exit(4);
          // The other copy holds the save: nothing is written, nothing waits.
          if (RtlTryWriteSram() != -1) _exit(5);
          g_meeting->first_done = 1;
          if (!tessera_test::wait_until([] { return g_meeting->second_done.load() != 0; })) _exit(6);
          if (RtlWriteSram() != 1) _exit(7);  // at quit
        },
        tmp_.path + "/first.err");
    const pid_t second = start_copy(
        [&] {
          RtlSetSramFileName(c.linked ? "b.srm" : nullptr);
          RtlReadSram();
          g_meeting->read++;
          load(c.second);
          if (!tessera_test::wait_until([] { return g_meeting->read.load() == 2; })) _exit(4);
          RtlSramSetWriteStepHookForTest(wait_in_window);
          if (RtlTryWriteSram() != 1) _exit(5);
          RtlSramSetWriteStepHookForTest(nullptr);
          if (RtlWriteSram() != 1) _exit(7);
          g_meeting->second_done = 1;  // its quit, too
        },
        tmp_.path + "/second.err");
    EXPECT_TRUE(ended_well(first));
    EXPECT_TRUE(ended_well(second));
    const std::string first_err = tessera_test::read_text(tmp_.path + "/first.err");
    const std::string second_err = tessera_test::read_text(tmp_.path + "/second.err");
    const std::vector<std::string> dirs = {"saves", "shared"};
    EXPECT_EQ(get_file(file), c.second);
    EXPECT_EQ(files_holding(dirs, before), std::vector<std::string>{file + ".bak"}) << "the save from before";
    EXPECT_EQ(second_err, "");
    EXPECT_EQ(first_err.rfind("[saves] " + first_save + " is not written now: another program holds the folder ", 0),
              0u)
        << first_err;
    const std::string after_wait = first_err.substr(first_err.find('\n', first_err.find("shown: Save waits: ")) + 1);
    if (c.first == c.second) {
      std::vector<std::string> holding = files_holding(dirs, c.first);
      std::sort(holding.begin(), holding.end());
      EXPECT_EQ(holding, (std::vector<std::string>{file, first_save + ".conflict"}));
    } else {
      EXPECT_EQ(files_holding(dirs, c.first), std::vector<std::string>{first_save + ".conflict"});
    }
    EXPECT_EQ(after_wait, "[saves] " + first_save +
                              " was changed on disk by another program since this run read or wrote it (another copy "
                              "of this program playing from the same folder?); it is left as it is, and this run's "
                              "battery RAM is kept in " +
                              first_save + ".conflict instead\nshown: Save changed elsewhere; kept as " +
                              fs::path(first_save).filename().string() + ".conflict\n");
  }
}

// A copy started while another plays, after that one's first write: its
// own first write leaves the backup (the save from before the other run)
// as it is, also when the other copy has ended by then, and keeps the save
// from before this run as "<save>.replaced"; the other copy, whose last
// write this one replaced, finds its battery RAM kept there at quit and
// says so, instead of saying that nothing is new. Once no other copy
// played meanwhile, the next run's first write keeps the backup as ever.
TEST_F(sram, a_run_whose_last_write_another_copy_replaced_keeps_it) {
  g_meeting = new_meeting();
  ASSERT_NE(g_meeting, nullptr);
  for (const bool first_ends_first : {false, true}) {
    SCOPED_TRACE(first_ends_first ? "the first copy ended before the second one's write" : "both play");
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x20));
    new (g_meeting) Meeting();
    const pid_t first = start_copy(
        [&] {
          RtlReadSram();
          load(pattern(0x21));
          if (RtlTryWriteSram() != 1) _exit(5);
          g_meeting->first_done = 1;
          if (first_ends_first) {
            if (!tessera_test::wait_until([] { return g_meeting->read.load() != 0; })) _exit(6);
            return;
          }
          if (!tessera_test::wait_until([] { return g_meeting->second_done.load() != 0; })) _exit(6);
          std::fputs("-- quit\n", stderr);
          if (RtlWriteSram() != 1) _exit(7);
        },
        tmp_.path + "/first.err");
    const pid_t second = start_copy(
        [&] {
          if (!tessera_test::wait_until([] { return g_meeting->first_done.load() != 0; })) _exit(6);
          RtlReadSram();
          g_meeting->read = 1;
          if (first_ends_first && !tessera_test::wait_until([] { return g_meeting->in_window.load() != 0; })) _exit(6);
          load(pattern(0x22));
          if (RtlTryWriteSram() != 1 || RtlWriteSram() != 1) _exit(5);
          g_meeting->second_done = 1;
        },
        tmp_.path + "/second.err");
    EXPECT_TRUE(ended_well(first));
    g_meeting->in_window = 1;  // the first copy is gone
    EXPECT_TRUE(ended_well(second));
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x22));
    EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x20));
    EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x21));
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.replaced"}));
    EXPECT_EQ(tessera_test::read_text(tmp_.path + "/second.err"),
              "[saves] saves/save.srm.bak holds the save from before the run of another copy of this program playing "
              "at the same time; it is left as it is, and the save from before this run is kept as "
              "saves/save.srm.replaced instead, which the launcher's Import (Save row) takes back\n"
              "shown: Save from before kept as save.srm.replaced (Import)\n");
    EXPECT_EQ(tessera_test::read_text(tmp_.path + "/first.err"),
              first_ends_first
                  ? ""
                  : "-- quit\n[saves] saves/save.srm was changed on disk by another program since this run read or "
                    "wrote it (another copy of this program playing from the same folder?); it is left as it is, and "
                    "this run's battery RAM is already kept in saves/save.srm.replaced (the same bytes), so no new "
                    "copy is made\nshown: Save changed elsewhere; already kept as save.srm.replaced\n");
  }

  RtlReadSram();
  load(pattern(0x23));
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x22));
  EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x21));
}

// Copies of the program started together, round after round, each saving
// twice in play and once at quit, with no hook and no help of timing: after
// each round the save from before the round and every copy's last battery
// RAM are each in some file, and every copy kept beside the save was said
// by the copy that made it.
TEST_F(sram, copies_started_together_lose_no_save_whatever_the_timing) {
  g_meeting = new_meeting();
  ASSERT_NE(g_meeting, nullptr);
  constexpr int kCopies = 3, kRounds = 12;
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x01));
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<uint8_t> before = get_file("saves/save.srm");
    const std::vector<std::string> names_before = names_in("saves");
    new (g_meeting) Meeting();
    std::vector<pid_t> pids;
    auto last_ram = [&](int copy) { return pattern(uint8_t(0x40 + round * 8 + copy * 2 + 1)); };
    for (int copy = 0; copy < kCopies; copy++) {
      pids.push_back(start_copy(
          [&, copy] {
            RtlReadSram();
            g_meeting->read++;
            if (!tessera_test::wait_until([] { return g_meeting->read.load() == kCopies; })) _exit(4);
            load(pattern(uint8_t(0x40 + round * 8 + copy * 2)));
            // A write that meets another copy's waits for a later one.
            if (RtlTryWriteSram() == 0) _exit(5);
            load(last_ram(copy));
            if (RtlTryWriteSram() == 0 || RtlWriteSram() != 1) _exit(6);
          },
          tmp_.path + "/copy" + std::to_string(copy) + ".err"));
    }
    std::string said;
    for (int copy = 0; copy < kCopies; copy++) {
      EXPECT_TRUE(ended_well(pids[size_t(copy)])) << copy;
      said += tessera_test::read_text(tmp_.path + "/copy" + std::to_string(copy) + ".err");
    }
    EXPECT_FALSE(files_holding({"saves"}, before).empty()) << "the save from before the round\n" << said;
    for (int copy = 0; copy < kCopies; copy++)
      EXPECT_FALSE(files_holding({"saves"}, last_ram(copy)).empty()) << "copy " << copy << "\n" << said;
    for (const std::string& name : names_in("saves")) {
      if (name == "save.srm" || name == "save.srm.bak" ||
          std::find(names_before.begin(), names_before.end(), name) != names_before.end())
        continue;
      EXPECT_NE(said.find("saves/" + name + " instead"), std::string::npos) << name << "\n" << said;
    }
  }
}

// A backup the user made read-only (mode 444) is left as it is, bytes and
// mode: the run's first write keeps the save from before the run under a
// name of its own, "<save>.replaced" (numbered), which the launcher's
// Import takes, said once on standard error and on screen; the run's later
// writes replace the save alone. A save from before that a kept copy holds
// already is named instead of copied again.
TEST_F(sram, a_backup_the_user_made_read_only_stays_as_it_is) {
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x30));
  put_file("saves/save.srm.bak", pattern(0x2F));
  ASSERT_EQ(chmod("saves/save.srm.bak", 0444), 0);
  RtlReadSram();
  testing::internal::CaptureStderr();
  load(pattern(0x31));
  EXPECT_EQ(RtlWriteSram(), 1);
  load(pattern(0x32));
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm.bak is read-only; it is left as it is, and the save from before this run is "
            "kept as saves/save.srm.replaced instead, which the launcher's Import (Save row) takes back\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Save from before kept as save.srm.replaced (Import)"});
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x32));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x2F));
  EXPECT_EQ(mode_of("saves/save.srm.bak"), 0444u);
  EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x30));

  // The next run keeps its save from before beside the first.
  RtlReadSram();
  load(pattern(0x33));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm.replaced.1"), pattern(0x32));

  // A save from before kept already.
  put_file("saves/save.srm", pattern(0x30));
  RtlReadSram();
  load(pattern(0x34));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm.bak is read-only; it is left as it is, and the save from before this run is "
            "already kept in saves/save.srm.replaced (the same bytes)\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x34));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x2F));
  EXPECT_EQ(names_in("saves"),
            (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.replaced", "save.srm.replaced.1"}));
}

// The conflict copy a run keeps its battery RAM in (the save is read-only),
// made read-only by the user during the run, is left as it is too: the
// run's battery RAM goes to a new copy from then on, said on standard error
// and on screen.
TEST_F(sram, a_kept_copy_the_user_made_read_only_stays_as_it_is) {
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x30));
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  RtlReadSram();
  testing::internal::CaptureStderr();
  load(pattern(0x31));
  EXPECT_EQ(RtlWriteSram(), 1);
  ASSERT_EQ(chmod("saves/save.srm.conflict", 0444), 0);
  load(pattern(0x32));
  EXPECT_EQ(RtlWriteSram(), 1);
  load(pattern(0x33));
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is kept in "
            "saves/save.srm.conflict instead\n"
            "[saves] saves/save.srm.conflict is read-only; it is left as it is, and this run's battery RAM is kept in "
            "saves/save.srm.conflict.1 instead\n");
  EXPECT_EQ(g_shown, (std::vector<std::string>{"Save read-only; kept as save.srm.conflict",
                                               "save.srm.conflict read-only; kept as save.srm.conflict.1"}));
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x31));
  EXPECT_EQ(mode_of("saves/save.srm.conflict"), 0444u);
  EXPECT_EQ(get_file("saves/save.srm.conflict.1"), pattern(0x33));
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
}

// A folder where the save belongs (with the player's file in it) is left as
// it is: this run's battery RAM goes to the conflict copy beside it, as for
// a link to something that is no regular file, and the message says what to
// do. The run ends well.
TEST_F(sram, a_folder_in_the_saves_place_is_left_as_it_is) {
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::create_directories("saves/save.srm");
  put_file("saves/save.srm/notes.txt", {1, 2, 3});
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x50));
  for (int tick = 0; tick <= 60 * 5; tick++) RtlSramTick(tick / 60.0);
  load(pattern(0x51));
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is not read: it is a folder\n"
            "[saves] saves/save.srm is a folder, not a file (move or rename that folder to save there again); it is "
            "left as it is, and this run's battery RAM is kept in saves/save.srm.conflict instead\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Save is a folder; kept as save.srm.conflict"});
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x51));
  EXPECT_EQ(names_in("saves/save.srm"), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(get_file("saves/save.srm/notes.txt"), (std::vector<uint8_t>{1, 2, 3}));

  // With a backup beside it, the start reads that, and says the folder
  // stays and where this run's battery RAM goes, not that the save comes
  // back in a few seconds.
  fs::remove("saves/save.srm.conflict");
  put_file("saves/save.srm.bak", pattern(0x52));
  g_shown.clear();
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(mem_, pattern(0x52));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is not read: it is a folder\n"
            "[saves] saves/save.srm is a folder, not a file (move or rename that folder to save there again); it is "
            "left as it is, battery RAM is read from saves/save.srm.bak (its backup: the save as it was before the "
            "last run that changed it) instead, and battery RAM this run changes is kept in saves/save.srm.conflict "
            "(or a numbered copy of that name)\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Save is a folder; read from save.srm.bak"});
}

// A folder of the backup's name, empty or with the player's file in it, is
// the player's, as one in the save's place is: the run's first write leaves
// it as it is, keeps the save from before under a name of its own (as for a
// backup that must stay), names the folder, and writes the save; the run
// ends well. With the save gone, the start reads nothing from the folder: a
// killed first write's temporary is read back as the save, and once the
// save is written, what it held is kept beside the folder.
TEST_F(sram, a_folder_of_the_backups_name_is_left_as_it_is) {
  const std::string temp = "saves/save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty folder" : "a folder with a file in it");
    fs::remove_all("saves");
    RtlReadSram();
    load(pattern(0x40));
    ASSERT_EQ(RtlWriteSram(), 1);
    fs::create_directories("saves/save.srm.bak");
    if (!empty) put_file("saves/save.srm.bak/notes.txt", {1, 2, 3});
    const std::vector<std::string> in_folder = empty ? std::vector<std::string>{} : std::vector<std::string>{"notes.txt"};
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    RtlReadSram();  // the next run, whose first write keeps the save from before
    load(pattern(0x41));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlTryWriteSram(), 1);
    load(pattern(0x42));
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm.bak is a folder, not a file; it is left as it is, and the save from before this "
              "run is kept as saves/save.srm.replaced instead, which the launcher's Import (Save row) takes back\n");
    EXPECT_EQ(g_shown, std::vector<std::string>{"Save from before kept as save.srm.replaced (Import)"});
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x42));
    EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x40));
    EXPECT_EQ(names_in("saves/save.srm.bak"), in_folder);

    fs::remove("saves/save.srm");
    fs::remove("saves/save.srm.replaced");
    put_file(temp, pattern(0x43));
    age(temp);
    mem_.assign(mem_.size(), 0);
    testing::internal::CaptureStderr();
    RtlReadSram();
    EXPECT_EQ(mem_, pattern(0x43));
    load(pattern(0x44));
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm is not there; battery RAM is read from " + temp +
                  " (a write of it that did not finish), and written as saves/save.srm in a few seconds\n"
                  "[saves] battery RAM was read back at start-up from " + temp +
                  ", left behind by a write that did not finish, and is written as saves/save.srm now; "
                  "saves/save.srm.bak is a folder, not a file, so what it held is kept as saves/save.srm.replaced, "
                  "which the launcher's Import (Save row) takes back\n");
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x44));
    EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x43));
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.replaced"}));
    EXPECT_EQ(names_in("saves/save.srm.bak"), in_folder);
    RtlSramSetNoticeHook(nullptr);
  }
}

// Another program's lock on a folder (another copy of the program, say,
// stopped in the middle of its write): a descriptor of its own that this
// process's locks know nothing of.
struct OtherHolder {
  int fd = -1;
  explicit OtherHolder(const char* dir) : fd(open(dir, O_RDONLY | O_DIRECTORY)) {
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~OtherHolder() { let_go(); }
  void let_go() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

const char kHeldLine[] =
    "[saves] saves/save.srm is not written now: another program holds the folder saves (another copy of this program "
    "in the middle of a write, or stopped in one?); battery RAM is kept in memory and written once it lets go\n";

// While another program holds the save folder, play never waits for it and
// nothing is written past it: the write seconds after a change, and a try,
// write nothing and say so (the screen once), and the RAM stays for a later
// write. At quit, when the folder stays held, this run's battery RAM goes to
// "<save>.blocked", a name no other writer takes, and a second quit names
// that copy again. Once the folder is free, the save is written as ever,
// with the save from before in its backup.
TEST_F(sram, a_held_save_folder_is_never_waited_for_in_play_nor_written_past) {
  // The hold in play counts as short: the run's RAM stays in memory.
  RtlSramSetQuitWaitForTest(600);
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x13));
  RtlReadSram();
  OtherHolder other("saves");
  ASSERT_GE(other.fd, 0);
  load(pattern(0x18));
  testing::internal::CaptureStderr();
  for (double now : {100.0, 101.0, 102.5}) RtlSramTick(now);
  EXPECT_EQ(RtlTryWriteSram(), -1);
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x13));
  EXPECT_EQ(names_in("saves"), std::vector<std::string>{"save.srm"});
  RtlSramSetQuitWaitForTest(0);
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(RtlWriteSram(), 1);
  // A second quit finds the run's own copy up to date and names it again.
  const std::string kept =
      "[saves] another program still holds the folder saves (another copy of this program stopped in the middle of a "
      "write?); saves/save.srm is left as it is, and this run's battery RAM is kept in saves/save.srm.blocked "
      "instead, which the launcher's Import (Save row) takes back\n";
  // Said once for the hold, whatever the tries while it lasts.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kHeldLine) + kept + kept);
  EXPECT_EQ(g_shown, (std::vector<std::string>{"Save waits: saves held by another program",
                                               "Save folder held elsewhere; kept as save.srm.blocked",
                                               "Save folder held elsewhere; kept as save.srm.blocked"}));
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x13));
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x18));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.blocked"}));

  // Free again: the next write goes through, and the copy this run kept
  // meanwhile, which the save now holds, goes.
  other.let_go();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is written again; saves/save.srm.blocked, which kept this run's battery RAM while "
            "another program held the folder, is removed\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x18));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x13));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
}

// The write at quit waits for the folder (said) and, when the other
// program lets go meanwhile, writes the save as ever. A save file that
// holds battery RAM already needs no wait at all.
TEST_F(sram, the_write_at_quit_waits_for_a_held_folder_and_says_so) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x20));
  RtlReadSram();
  static OtherHolder* s_other;
  OtherHolder other("saves");
  ASSERT_GE(other.fd, 0);
  s_other = &other;
  RtlSramSetQuitWaitForTest(600);
  // Nothing new: no wait, nothing said.
  atomic_file_set_wait_hook([](const char*, double) { ADD_FAILURE() << "waited with nothing to write"; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Something new: the wait, and the other program lets go during it.
  load(pattern(0x21));
  atomic_file_set_wait_hook([](const char* folder, double left) {
    EXPECT_STREQ(folder, "saves");
    EXPECT_GT(left, 0);
    s_other->let_go();
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[files] another program holds the folder saves (another copy of this program, stopped in the middle of a "
            "write?); waiting up to 600 s for it\n[files] saves is free again\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x21));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x20));
}

// The case as a player met it: a copy stopped between its temporary file
// and its rename (Ctrl+Z) holds the save folder; another copy plays and
// quits meanwhile, then the stopped one goes on. Every run's battery RAM
// is in some file: the stopped copy's in the save, the save from before in
// the backup, the other copy's in "<save>.blocked".
TEST_F(sram, a_copy_stopped_in_the_middle_of_its_write_loses_no_other_copys_save) {
  g_meeting = new_meeting();
  ASSERT_NE(g_meeting, nullptr);
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(13));
  RtlReadSram();
  const pid_t stopped = start_copy(
      [&] {
        RtlReadSram();
        load(pattern(14));
        RtlSramSetWriteStepHookForTest([](int step) {
          if (step != kRtlSramStepBeforePublish) return;
          g_meeting->in_window = 1;
          if (!tessera_test::wait_until([] { return g_meeting->second_done.load() != 0; }, 600)) _exit(4);
        });
        if (RtlTryWriteSram() != 1) _exit(5);
      },
      tmp_.path + "/stopped.err");
  ASSERT_TRUE(tessera_test::wait_until([] { return g_meeting->in_window.load() != 0; }));
  load(pattern(18));
  RtlSramSetQuitWaitForTest(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), -1);
  EXPECT_EQ(RtlWriteSram(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm"), pattern(13)) << "written while another copy held the folder\n" << said;
  g_meeting->second_done = 1;
  EXPECT_TRUE(ended_well(stopped));
  EXPECT_EQ(get_file("saves/save.srm"), pattern(14));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(13));
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(18)) << said;
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.blocked"}));
}

// The launcher's Clear moves the save (and its backup) aside while a copy
// plays from it: the save stays removed, this run's battery RAM goes to a
// kept copy (or the copy that holds those bytes is named), said on standard
// error and on screen; with nothing new, nothing is written.
TEST_F(sram, a_save_cleared_while_the_game_plays_stays_removed) {
  const struct Case {
    const char* name;
    bool wrote;                  // the run wrote its RAM before the Clear
    int last;                    // the RAM at quit (0: as read)
    std::string said;
    std::vector<std::string> shown;
    std::vector<std::string> names;
    bool bak_folder = false;  // a folder of the backup's name, which Clear leaves as it is
  } cases[] = {
      {"new battery RAM", true, 0x63,
       "[saves] saves/save.srm was removed by another program since this run read or wrote it (the launcher's "
       "Clear?); it stays removed, and this run's battery RAM is kept in saves/save.srm.conflict instead\n",
       {"Save removed elsewhere; kept as save.srm.conflict"},
       {"save.srm.cleared", "save.srm.cleared.bak", "save.srm.conflict"}},
      {"the cleared bytes", true, 0,
       "[saves] saves/save.srm was removed by another program since this run read or wrote it (the launcher's "
       "Clear?); it stays removed, and this run's battery RAM is already kept in saves/save.srm.cleared (the same "
       "bytes), so no new copy is made\n",
       {"Save removed elsewhere; already kept as save.srm.cleared"},
       {"save.srm.cleared", "save.srm.cleared.bak"}},
      {"nothing new", false, 0,
       "[saves] saves/save.srm was removed by another program since this run read or wrote it; battery RAM holds "
       "nothing new since, so it stays removed\n",
       {},
       {"save.srm.cleared", "save.srm.cleared.bak"}},
      {"new battery RAM, beside a folder of the backup's name", true, 0x63,
       "[saves] saves/save.srm was removed by another program since this run read or wrote it (the launcher's "
       "Clear?); it stays removed, and this run's battery RAM is kept in saves/save.srm.conflict instead\n",
       {"Save from before kept as save.srm.replaced (Import)", "Save removed elsewhere; kept as save.srm.conflict"},
       {"save.srm.bak", "save.srm.cleared", "save.srm.conflict", "save.srm.replaced"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x60));
    if (c.bak_folder)
      fs::create_directory("saves/save.srm.bak");
    else
      put_file("saves/save.srm.bak", pattern(0x5F));
    RtlReadSram();
    if (c.wrote) {
      testing::internal::CaptureStderr();
      load(pattern(0x61));
      ASSERT_EQ(RtlTryWriteSram(), 1);
      testing::internal::GetCapturedStderr();
    }
    // What Clear does to the files.
    const std::vector<uint8_t> cleared = get_file("saves/save.srm");
    fs::rename("saves/save.srm", "saves/save.srm.cleared");
    if (!c.bak_folder) fs::rename("saves/save.srm.bak", "saves/save.srm.cleared.bak");
    if (c.last) load(pattern(uint8_t(c.last)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(g_shown, c.shown);
    EXPECT_EQ(names_in("saves"), c.names);
    EXPECT_EQ(get_file("saves/save.srm.cleared"), cleared);
    if (c.last) {
      EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(uint8_t(c.last)));
    }
  }
}

// The hold on the backup a run's first write made is never broken by
// another copy looking whether it is held (which takes no lock of its
// own), however their moments meet.
TEST_F(sram, the_hold_on_the_backup_survives_another_copy_looking_at_it) {
  fs::create_directory("saves");
  put_file("saves/save.srm.bak", pattern(1));
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0};
  std::thread looker([&] {
    while (!stop.load()) {
      sram_kept::backup_in_use("saves/save.srm.bak");
      looks++;
    }
  });
  int failed = 0;
  for (int i = 0; i < 2000; i++) {
    // Each try once the other has looked again: their moments interleave.
    const int seen = looks.load();
    tessera_test::wait_until([&] { return looks.load() != seen; });
    if (!sram_kept::hold_backup("saves/save.srm.bak")) failed++;
    sram_kept::release_backup();
  }
  stop = true;
  looker.join();
  EXPECT_EQ(failed, 0) << "of 2000 holds";
  ASSERT_TRUE(sram_kept::hold_backup("saves/save.srm.bak"));
  EXPECT_TRUE(sram_kept::backup_in_use("saves/save.srm.bak"));
  sram_kept::release_backup();
  EXPECT_FALSE(sram_kept::backup_in_use("saves/save.srm.bak"));
}

// Where the backup cannot be held (a file system without locks), the
// run's first write keeps the save from before under a name of its own as
// well, which no other copy's write replaces.
TEST_F(sram, a_backup_that_cannot_be_held_is_kept_under_a_name_of_its_own_too) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x70));
  atomic_file_lock_fail_for_tests(ENOLCK);
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x71));
  EXPECT_EQ(RtlWriteSram(), 1);
  load(pattern(0x72));
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[files] the folder saves cannot be locked (No locks available): two copies of this program writing there "
            "at the same time are not held apart\n"
            "[saves] saves/save.srm.bak cannot be held for this run (No locks available), so another copy of this "
            "program started meanwhile could replace it: the save from before this run is kept as "
            "saves/save.srm.replaced as well, which the launcher's Import (Save row) takes back\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x72));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x70));
  EXPECT_EQ(get_file("saves/save.srm.replaced"), pattern(0x70));
}

// A save folder this user may not write into is named as the reason (the
// save file itself may be writable), on standard error and on screen.
TEST_F(sram, a_folder_that_cannot_be_written_to_is_named) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x80));
  ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown("saves", 65534, 65534), 0);
    ASSERT_EQ(chown("saves/save.srm", 65534, 65534), 0);
  }
  ASSERT_EQ(chmod("saves", 0500), 0);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    RtlSramSetNoticeHook([](const char* text) { std::fprintf(stderr, "shown: %s\n", text); });
    RtlReadSram();
    load(pattern(0x81));
    if (RtlWriteSram() != 0) _exit(5);
  });
  ASSERT_EQ(chmod("saves", 0755), 0);
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_EQ(r.err,
            "Unable to write saves/save.srm: its folder saves cannot be written to (Permission denied)\n"
            "shown: Battery save failed: its folder saves cannot be written to (Permission denied)\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x80));
}


// A save that was not removed is no Clear: the player renamed it while the
// game played (its backup stays), or the save folder was away for one
// write (a link into a removable folder that comes back). The write at
// quit puts the save back as ever, with no word of another program
// removing it, and a start that then finds only the backup says it reads
// that.
TEST_F(sram, a_save_that_was_not_removed_is_written_at_quit) {
  const struct Case {
    const char* name;
    bool linked;  // "saves" leads to "drive/saves"
    std::function<void()> away, back;
  } cases[] = {
      {"renamed while playing", false, [] { fs::rename("saves/save.srm", "saves/mine.srm"); }, [] {}},
      {"the folder away for one write", true, [] { fs::rename("drive", "drive.away"); },
       [] { fs::rename("drive.away", "drive"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::remove_all("drive");
    if (c.linked) {
      fs::create_directories("drive/saves");
      fs::create_directory_symlink("drive/saves", "saves");
    } else {
      fs::create_directory("saves");
    }
    put_file("saves/save.srm", pattern(0x70));
    RtlReadSram();
    load(pattern(0x71));
    ASSERT_EQ(RtlTryWriteSram(), 1);
    c.away();
    load(pattern(0x72));
    testing::internal::CaptureStderr();
    const int during = RtlTryWriteSram();
    c.back();
    load(pattern(0x73));
    EXPECT_EQ(RtlWriteSram(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("removed by another program"), std::string::npos) << said;
    EXPECT_EQ(said.find("Clear?"), std::string::npos) << said;
    if (c.linked) {
      EXPECT_EQ(during, 0) << said;
    }
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x73)) << said;
    EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x70));
    EXPECT_FALSE(fs::exists("saves/save.srm.conflict"));
  }
  // The save gone and its backup there: the start reads the backup, and
  // says so.
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  fs::remove("saves/save.srm");
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[saves] saves/save.srm is not there; battery RAM is read from saves/save.srm.bak (its backup: the save "
            "as it was before the last run that changed it), and written as saves/save.srm in a few seconds\n");
  EXPECT_EQ(g_shown, std::vector<std::string>{"Save missing; read from save.srm.bak"});
  EXPECT_EQ(mem_, pattern(0x70));
}

// A run that could not write the save kept its battery RAM beside it and
// said so as it ended, where a player started from the desktop sees
// nothing; the next start says it again (standard error and screen) while
// that copy is newer than the save, and stops once the save is newer. A
// Clear after it means the player chose to start afresh.
// Whether a start's words name a copy as newer than the save (or as there
// with no save).
bool names_a_copy(const std::string& said) {
  return said.find(", newer than the save") != std::string::npos ||
         said.find(", and there is no save") != std::string::npos;
}

TEST_F(sram, the_next_start_names_a_copy_a_run_kept_newer_than_the_save) {
  const char blocked_why[] = "another program held the save folder, and that run could not write the save";
  const char runs[] = "an earlier run's battery RAM";
  const char playing[] = "the battery RAM of a game still playing";
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> files;  // name under saves/, seconds old
    std::string copy, what, why;                     // the copy named (empty: none)
    // Symbolic links under saves/, each leading to a file of its own
    // outside the folder, that many seconds old.
    std::vector<std::pair<std::string, int>> links = {};
    bool held = false;  // a run still playing holds the copy
    bool fuse = false;  // the folder is a FUSE one: holds reach this machine alone
  } cases[] = {
      {"blocked, newer", {{"save.srm", 50}, {"save.srm.blocked", 20}}, "save.srm.blocked", runs, blocked_why},
      {"the newest of several",
       {{"save.srm", 50}, {"save.srm.blocked", 30}, {"save.srm.conflict.1", 20}, {"save.srm.blocked.1", 40}},
       "save.srm.conflict.1", runs, "that run had to leave the save as it was"},
      // A killed write of the save may have been a run's or the launcher's
      // Import: the words are true of either.
      {"an unfinished write kept", {{"save.srm", 50}, {"save.srm.interrupted", 20}}, "save.srm.interrupted",
       "an unfinished write of the save", "a run of the game, or the launcher's Import, was ended in the middle of it"},
      {"older than the save", {{"save.srm", 20}, {"save.srm.blocked", 50}}, "", "", ""},
      {"no save, a later Clear", {{"save.srm.conflict", 50}, {"save.srm.cleared", 20}}, "", "", ""},
      // Clear of a backup alone keeps nothing but the backup's copy.
      {"no save, a later Clear of the backup alone", {{"save.srm.conflict", 50}, {"save.srm.cleared.bak", 20}}, "",
       "", ""},
      {"no save, a later numbered Clear of the backup alone",
       {{"save.srm.cleared.bak", 90}, {"save.srm.conflict", 50}, {"save.srm.cleared.1.bak", 20}}, "", "", ""},
      // With the save cleared while that run played, it did not leave the
      // save "as it was".
      {"no save, kept after the Clear", {{"save.srm.cleared", 50}, {"save.srm.conflict", 20}}, "save.srm.conflict",
       runs, "the save was cleared, or removed by another program, while that run played"},
      {"other kept copies only",
       {{"save.srm", 50}, {"save.srm.replaced", 20}, {"save.srm.size-mismatch", 20}}, "", "", ""},
      // A link under a copy's name is no copy: the file it leads to is
      // neither a run's battery RAM nor a Clear made after one.
      {"a link of a run copy's name to a newer file", {{"save.srm", 50}}, "", "", "", {{"save.srm.conflict", 20}}},
      {"a link of a Clear's name to a file newer than a run's copy",
       {{"save.srm", 50}, {"save.srm.blocked", 30}}, "save.srm.blocked", runs, blocked_why,
       {{"save.srm.cleared", 20}}},
      // A copy a run still holds is the copy of a game that plays on, not
      // an earlier run's; where holds reach this machine alone, one no run
      // here holds may be a run's on another machine.
      {"no save, kept after the Clear by a game still playing", {{"save.srm.cleared", 50}, {"save.srm.conflict", 20}},
       "save.srm.conflict", playing,
       "the save was cleared, or removed by another program, since that game last read or wrote it", {}, true},
      {"newer, kept by a game still playing", {{"save.srm", 50}, {"save.srm.conflict", 20}}, "save.srm.conflict",
       playing, "that game must leave the save as it is", {}, true},
      {"blocked, kept by a game still playing", {{"save.srm", 50}, {"save.srm.blocked", 20}}, "save.srm.blocked",
       playing, "another program held the save folder, and that game could not write the save", {}, true},
      {"no save, kept after the Clear, on a FUSE folder", {{"save.srm.cleared", 50}, {"save.srm.conflict", 20}},
       "save.srm.conflict", "a run's battery RAM",
       "the save was cleared, or removed by another program, while that run played", {}, false, true},
      {"kept by a game still playing here, on a FUSE folder", {{"save.srm", 50}, {"save.srm.blocked", 20}},
       "save.srm.blocked", playing, "another program held the save folder, and that game could not write the save",
       {}, true, true},
      {"an unfinished write on a FUSE folder", {{"save.srm", 50}, {"save.srm.interrupted", 20}},
       "save.srm.interrupted", "an unfinished write of the save",
       "a run of the game, or the launcher's Import, was ended in the middle of it", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    uint8_t seed = 0x30;
    for (const auto& [name, old] : c.files) {
      put_file("saves/" + name, pattern(seed++));
      date_back("saves/" + name, old);
    }
    for (const auto& [name, old] : c.links) {
      put_file("outside." + name, pattern(seed++));
      date_back("outside." + name, old);
      ASSERT_EQ(symlink(("../outside." + name).c_str(), ("saves/" + name).c_str()), 0);
    }
    // The hold of another open of the copy, as a run's own.
    int hold = -1;
    if (c.held) {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/" + c.copy, &hold));
    }
    struct Release {
      int* fd;
      ~Release() {
        sram_kept::release_own_copy(fd);
        atomic_file_fs_kind_for_tests(0);
      }
    } release{&hold};
    if (c.fuse) atomic_file_fs_kind_for_tests(0x65735546);
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.copy.empty()) {
      EXPECT_FALSE(names_a_copy(said)) << said;
      EXPECT_TRUE(g_shown.empty());
      continue;
    }
    const bool save_there = fs::exists("saves/save.srm");
    EXPECT_EQ(said.rfind("[saves] " + c.what + " is kept in saves/" + c.copy +
                             (save_there ? ", newer than the save" : ", and there is no save") +
                             " saves/save.srm (" + c.why +
                             "); the launcher's Import (Save row) takes it back\n",
                         0),
              0u)
        << said;
    ASSERT_FALSE(g_shown.empty());
    EXPECT_EQ(g_shown[0], "Newer save kept as " + c.copy + "; Import takes it back");
    // The save written since is newer: nothing more is said.
    load(pattern(0x7E));
    ASSERT_EQ(RtlWriteSram(), 1);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string again = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(names_a_copy(again)) << again;
  }
}

// A write killed after its temporary file was complete leaves that run's
// newest battery RAM there and nowhere else. Before the start-up removes
// such a leftover, its bytes are kept as "<save>.interrupted" (which Import
// offers), said on standard error and on screen; a leftover whose bytes
// another file that stays holds, or that is no complete write, goes without
// a copy. A file that holds them too but may not keep them is named, with
// why: the backup, which the next run's first write replaces; the save a
// run still playing holds, which that run replaces at its next write; a
// run's copy on a folder whose locks another machine does not see.
TEST_F(sram, a_killed_write_is_kept_before_its_leftover_goes) {
  const std::string gone = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const char bak_why[] = "that only saves/save.srm.bak holds besides, which the next run's first write replaces";
  const struct Case {
    const char* name;
    std::string leftover;
    std::vector<uint8_t> bytes;
    std::string held_in;  // the file named as holding its bytes already
    std::string holds;    // what the kept copy's line says it holds; empty: not kept
    std::string also;     // a file put there holding the same bytes
    bool save_held = false, fuse = false;
    std::string link = "";  // a symbolic link put there, leading to the backup
    std::string kept = "save.srm.interrupted";
  } cases[] = {
      {"the run's newest RAM", "save.srm" + gone, pattern(0x52), "", "no other file holds", ""},
      {"the bytes of the save", "save.srm" + gone, pattern(0x51), "saves/save.srm", "", ""},
      {"the bytes of the backup", "save.srm" + gone, pattern(0x50), "", bak_why, ""},
      // One save name serves cartridges of other battery sizes (another
      // image of the game, a save linked to another cartridge's): a write
      // of another size may be another's complete one. Only an empty one
      // is no write.
      {"smaller than the battery RAM", "save.srm" + gone, pattern(0x52, 1024), "", "no other file holds", ""},
      {"larger than the battery RAM", "save.srm" + gone, pattern(0x52, 8192), "", "no other file holds", ""},
      {"empty", "save.srm" + gone, {}, "", "", ""},
      {"of another size, which a .replaced holds", "save.srm" + gone, pattern(0x54, 8192),
       "saves/save.srm.replaced", "", "save.srm.replaced"},
      {"a copy of the run's own", "save.srm.blocked" + gone, pattern(0x53), "", "no other file holds", ""},
      {"the bytes of a save a run still playing holds", "save.srm" + gone, pattern(0x51), "",
       "that only saves/save.srm holds besides, which a copy of the game that may still be playing on it replaces "
       "at its next write",
       "", true},
      {"the bytes of a .blocked copy on a FUSE folder", "save.srm" + gone, pattern(0x53), "",
       "that only saves/save.srm.blocked.1 holds besides, which the run that kept it there may still rewrite or "
       "remove",
       "save.srm.blocked.1", false, true},
      {"the bytes of a .conflict copy on a FUSE folder, and of the backup", "save.srm" + gone, pattern(0x50), "",
       "that only saves/save.srm.conflict (which the run that kept it there may still rewrite or remove) and "
       "saves/save.srm.bak (which the next run's first write replaces) hold besides",
       "save.srm.conflict", false, true},
      // Seen where its locks reach every writer, a .blocked copy no run
      // holds stays.
      {"the bytes of a .blocked copy no run holds", "save.srm" + gone, pattern(0x53), "saves/save.srm.blocked.1", "",
       "save.srm.blocked.1"},
      // A link under a copy's name leads to the backup, which the next
      // run's first write replaces: it keeps nothing, and the copy made
      // goes to a name of its own.
      {"the bytes of the backup, a .conflict leading to it", "save.srm" + gone, pattern(0x50), "", bak_why, "",
       false, false, "save.srm.conflict"},
      {"the bytes of the backup, an .interrupted leading to it", "save.srm" + gone, pattern(0x50), "", bak_why, "",
       false, false, "save.srm.interrupted", "save.srm.interrupted.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x51));
    put_file("saves/save.srm.bak", pattern(0x50));
    if (!c.also.empty()) put_file("saves/" + c.also, c.bytes);
    if (!c.link.empty()) {
      ASSERT_EQ(symlink("save.srm.bak", ("saves/" + c.link).c_str()), 0);
    }
    // A run plays on from the save: this process's start holds it.
    if (c.save_held) RtlReadSram();
    put_file("saves/" + c.leftover, c.bytes);
    age("saves/" + c.leftover);
    if (c.fuse) atomic_file_fs_kind_for_tests(0x65735546);
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlRemoveSaveLeftovers(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    atomic_file_fs_kind_for_tests(0);
    EXPECT_FALSE(fs::exists("saves/" + c.leftover));
    const std::string removed = "[files] removed saves/" + c.leftover + " (" + std::to_string(c.bytes.size()) +
                                " bytes), left behind by a write that did not finish" +
                                (c.held_in.empty() ? "" : "; " + c.held_in + " holds its bytes") + "\n";
    if (c.holds.empty()) {
      EXPECT_EQ(said, removed);
      EXPECT_FALSE(fs::exists("saves/save.srm.interrupted"));
      EXPECT_TRUE(g_shown.empty());
      continue;
    }
    EXPECT_FALSE(is_link("saves/" + c.kept));
    EXPECT_EQ(get_file("saves/" + c.kept), c.bytes);
    EXPECT_EQ(said, "[saves] saves/" + c.leftover + ", left by a write of saves/save.srm that did not finish, holds " +
                        "battery RAM " + c.holds + "; it is kept as saves/" + c.kept +
                        ", which the launcher's Import (Save row) takes back\n" + removed);
    EXPECT_EQ(g_shown, std::vector<std::string>{"Unfinished save kept as " + c.kept + " (Import)"});
    if (!c.link.empty()) {
      EXPECT_EQ(fs::read_symlink("saves/" + c.link), "save.srm.bak");
      EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x50));
    }
  }
}

// Only a regular file of its own keeps bytes for a skipped write or copy:
// a symbolic link under a kept copy's name, or the backup's, leads to a
// file (the save itself, here) that keeps nothing for it. A hard link is a
// file of its own: the program keeps copies so, and one keeps its bytes
// when the save is replaced by a rename. Nothing else is opened for a look
// (a FIFO would never answer).
TEST_F(sram, only_a_regular_file_of_its_own_keeps_bytes) {
  fs::create_directory("saves");
  const std::vector<uint8_t> bytes = pattern(0x58);
  sram_kept::Keepers backup_stays;
  backup_stays.backup = true;
  for (const char* kind : {"replaced", "cleared", "size-mismatch", "interrupted", "conflict", "blocked",
                           "replaced.2", "bak"}) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("saves/save.srm.") + kind;
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", bytes);
    ASSERT_EQ(symlink("save.srm", name.c_str()), 0);
    EXPECT_EQ(sram_kept::find_keeper("saves/save.srm", "saves/save.srm", bytes.data(), bytes.size(), backup_stays),
              "");
    ASSERT_EQ(std::remove(name.c_str()), 0);
    ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    EXPECT_EQ(sram_kept::find_keeper("saves/save.srm", "saves/save.srm", bytes.data(), bytes.size(), backup_stays),
              "");
    ASSERT_EQ(std::remove(name.c_str()), 0);
    ASSERT_EQ(link("saves/save.srm", name.c_str()), 0);
    EXPECT_EQ(sram_kept::find_keeper("saves/save.srm", "saves/save.srm", bytes.data(), bytes.size(), backup_stays),
              name);
  }

  // A save of another size is kept whole before the first write, beside a
  // link of that copy's name that leads to the save: the link stays as it
  // is, leading there.
  fs::remove_all("saves");
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x59, 4096));
  ASSERT_EQ(symlink("save.srm", "saves/save.srm.size-mismatch"), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x5A));
  EXPECT_EQ(RtlWriteSram(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[saves] saves/save.srm held 4096 bytes, but this cartridge's battery RAM is 2048 bytes; the "
                      "file is kept whole as saves/save.srm.size-mismatch.1\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x5A));
  EXPECT_FALSE(is_link("saves/save.srm.size-mismatch.1"));
  EXPECT_EQ(get_file("saves/save.srm.size-mismatch.1"), pattern(0x59, 4096));
  EXPECT_EQ(fs::read_symlink("saves/save.srm.size-mismatch"), "save.srm");
}

// A copy of the program that starts, holds `ram` in battery RAM and is
// killed (SIGKILL) in the middle of its first write, at `step` (its
// temporary file complete, before the rename, by default). Its pid, or -1
// when it was not killed so.
int g_kill_at = 0;
pid_t killed_in_its_write(const std::vector<uint8_t>& ram, int step = kRtlSramStepBeforePublish) {
  g_kill_at = step;
  const pid_t pid = start_copy(
      [&] {
        RtlReadSram();
        std::copy(ram.begin(), ram.end(), g_sram);
        RtlSramSetWriteStepHookForTest([](int at) {
          if (at == g_kill_at) kill(getpid(), SIGKILL);
        });
        RtlTryWriteSram();
        _exit(3);
      },
      "killed.err");
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? pid : -1;
}

// A copy killed in the middle of its battery write (a crash, kill -9, a
// power cut) and a start right after it, the usual case: the killed run's
// newest battery RAM is kept at once as "<save>.interrupted" (the folder's
// lock shows its writer is gone, whatever the temporary's age), and the start
// names it as newer than the save, on standard error and once on screen,
// before the game plays the older save.
TEST_F(sram, a_restart_right_after_a_killed_write_names_its_battery_ram) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x61));
  date_back("saves/save.srm", 30);
  const pid_t killed = killed_in_its_write(pattern(0x62));
  ASSERT_GT(killed, 0);
  const std::string temp = "save.srm.tmp." + std::to_string(killed) + ".";
  ASSERT_EQ(names_in("saves").size(), 3u);  // the save, its backup, the killed write's temporary
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  mem_.assign(mem_.size(), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mem_, pattern(0x61));
  EXPECT_EQ(get_file("saves/save.srm.interrupted"), pattern(0x62));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.interrupted"}));
  EXPECT_NE(said.find(", left by a write of saves/save.srm that did not finish, holds battery RAM no other file holds; "
                      "it is kept as saves/save.srm.interrupted"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[saves] an unfinished write of the save is kept in saves/save.srm.interrupted, newer than the "
                      "save saves/save.srm (a run of the game, or the launcher's Import, was ended in the middle of "
                      "it); the launcher's Import (Save row) takes it back\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(g_shown, std::vector<std::string>{"Newer save kept as save.srm.interrupted; Import takes it back"});
  EXPECT_NE(said.find("saves/" + temp), std::string::npos) << said;
}

// The first write ever of a save, killed before its rename: the start right
// after reads the complete temporary back as the save (said), and once the
// run has written the save, the temporary becomes the save's backup, as
// every other run's first write keeps the save from before; its bytes are
// never kept later as progress the player lost, though the player has
// played on from them since.
TEST_F(sram, a_first_save_killed_is_read_back_and_never_kept_as_lost) {
  const pid_t killed = killed_in_its_write(pattern(0x64));
  ASSERT_GT(killed, 0);
  ASSERT_EQ(names_in("saves").size(), 1u);
  const std::string temp = "saves/" + names_in("saves")[0];
  ASSERT_EQ(temp.rfind("saves/save.srm.tmp." + std::to_string(killed) + ".", 0), 0u) << temp;
  ASSERT_EQ(get_file(temp), pattern(0x64));
  mem_.assign(mem_.size(), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(mem_, pattern(0x64));
  // The game writes it back, then plays on.
  for (int tick = 0; tick <= 60 * 3; tick++) RtlSramTick(tick / 60.0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x64));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x64));
  EXPECT_EQ(said,
            "[saves] saves/save.srm is not there; battery RAM is read from " + temp +
                " (a write of it that did not finish), and written as saves/save.srm in a few seconds\n"
                "[saves] battery RAM was read back at start-up from " + temp + ", left behind by a write that did "
                "not finish, and is written as saves/save.srm now; what it held is kept as the save's backup "
                "saves/save.srm.bak\n");
  load(pattern(0x65));
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(0x64));
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  testing::internal::CaptureStderr();
  RtlReadSram();
  RtlRemoveSaveLeftovers();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
}

// Another program holds the save folder for long (a copy stopped with
// Ctrl+Z in the middle of its write): once the hold has lasted as long as
// the quit would wait for it, this run's battery RAM goes to a file of its
// own, "<save>.blocked", kept up to date at each try while the hold lasts
// (one file, replaced), so a kill loses none of what the run wrote; the
// next start names it. The save itself is not written past the lock.
TEST_F(sram, a_long_hold_keeps_the_runs_battery_ram_in_a_file_of_its_own) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x71));
  date_back("saves/save.srm", 30);
  OtherHolder other("saves");
  ASSERT_GE(other.fd, 0);
  const pid_t killed = start_copy(
      [&] {
        // The hold counts as long at once here.
        RtlSramSetQuitWaitForTest(0);
        RtlReadSram();
        load(pattern(0x72));
        if (RtlTryWriteSram() != -1) _exit(4);
        load(pattern(0x73));
        for (int tick = 0; tick <= 60 * 4; tick++) RtlSramTick(tick / 60.0);
        std::fflush(stderr);
        kill(getpid(), SIGKILL);
      },
      tmp_.path + "/killed.err");
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const std::string said = tessera_test::read_text(tmp_.path + "/killed.err");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x71)) << said;
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x73)) << said;
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.blocked"})) << said;
  EXPECT_NE(said.find("[saves] another program has held the folder saves for 0 s (another copy of this program "
                      "stopped in the middle of a write?); saves/save.srm is written once it lets go, and until then "
                      "this run's battery RAM is kept in saves/save.srm.blocked, up to date, so that a crash or a "
                      "kill does not lose it\nshown: Save folder held; kept as save.srm.blocked meanwhile\n"),
            std::string::npos)
      << said;
  // The next start, the folder still held, names it.
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string next = testing::internal::GetCapturedStderr();
  EXPECT_NE(next.find("[saves] an earlier run's battery RAM is kept in saves/save.srm.blocked, newer than the save "
                      "saves/save.srm (another program held the save folder, and that run could not write the save); "
                      "the launcher's Import (Save row) takes it back\n"),
            std::string::npos)
      << next;
  EXPECT_EQ(g_shown, std::vector<std::string>{"Newer save kept as save.srm.blocked; Import takes it back"});
}

// The same run goes on once the folder is free: the save is written, and
// the copy kept meanwhile, older than the save now, goes. At quit with the
// folder still held, the run's own copy is brought up to date, never a
// second one made.
TEST_F(sram, the_runs_own_held_copy_follows_it_to_the_quit_and_goes_once_the_save_is_written) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x74));
  RtlReadSram();
  RtlSramSetQuitWaitForTest(0);
  OtherHolder other("saves");
  ASSERT_GE(other.fd, 0);
  testing::internal::CaptureStderr();
  load(pattern(0x75));
  EXPECT_EQ(RtlTryWriteSram(), -1);
  load(pattern(0x76));
  EXPECT_EQ(RtlWriteSram(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("this run's battery RAM is kept in saves/save.srm.blocked instead"), std::string::npos) << said;
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x76));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.blocked"}));

  other.let_go();
  load(pattern(0x77));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm"), pattern(0x77));
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));
}

// Where a run cannot hold its own copy (no descriptor left to keep, say) on
// a folder whose holds every run sees, another copy of the program takes
// that copy for one that stays: the run leaves it as it is from then on,
// never rewritten nor removed, and keeps its next battery RAM in a new copy,
// said on standard error. A copy it can hold is its own again. For its
// ".conflict" (the save read-only) and its ".blocked" (the folder held).
TEST_F(sram, a_copy_this_run_cannot_hold_is_left_as_it_is_from_then_on) {
  const std::string unheld =
      " cannot be held for this run (Too many open files), so another copy of this program could take it for a copy "
      "that stays: it is left as it is from now on, and this run's next battery RAM goes to a new copy\n";
  {
    SCOPED_TRACE(".conflict");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x80));
    ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
    RtlReadSram();
    sram_kept::hold_fail_for_tests(EMFILE);
    testing::internal::CaptureStderr();
    load(pattern(0x81));
    EXPECT_EQ(RtlTryWriteSram(), 1);
    EXPECT_EQ(sram_kept::find_keeper("saves/save.srm", "saves/save.srm", mem_.data(), mem_.size()),
              "saves/save.srm.conflict");
    load(pattern(0x82));
    EXPECT_EQ(RtlTryWriteSram(), 1);
    sram_kept::hold_fail_for_tests(0);
    load(pattern(0x83));
    EXPECT_EQ(RtlTryWriteSram(), 1);
    load(pattern(0x84));
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] saves/save.srm is read-only; it is left as it is, and this run's battery RAM is kept in "
              "saves/save.srm.conflict instead\n"
              "[saves] saves/save.srm.conflict" +
                  unheld + "[saves] saves/save.srm.conflict.1" + unheld);
    EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x81));
    EXPECT_EQ(get_file("saves/save.srm.conflict.1"), pattern(0x82));
    EXPECT_EQ(get_file("saves/save.srm.conflict.2"), pattern(0x84));
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict", "save.srm.conflict.1",
                                                           "save.srm.conflict.2"}));
  }
  {
    SCOPED_TRACE(".blocked");
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x90));
    RtlReadSram();
    RtlSramSetQuitWaitForTest(0);
    OtherHolder other("saves");
    ASSERT_GE(other.fd, 0);
    sram_kept::hold_fail_for_tests(EMFILE);
    testing::internal::CaptureStderr();
    load(pattern(0x91));
    EXPECT_EQ(RtlTryWriteSram(), -1);
    load(pattern(0x92));
    EXPECT_EQ(RtlTryWriteSram(), -1);
    sram_kept::hold_fail_for_tests(0);
    other.let_go();
    load(pattern(0x93));
    EXPECT_EQ(RtlTryWriteSram(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[saves] saves/save.srm.blocked" + unheld), std::string::npos) << said;
    EXPECT_NE(said.find("[saves] saves/save.srm.blocked.1" + unheld), std::string::npos) << said;
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x93));
    EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x91));
    EXPECT_EQ(get_file("saves/save.srm.blocked.1"), pattern(0x92));
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak", "save.srm.blocked",
                                                           "save.srm.blocked.1"}));
  }
}

// On a folder without locks no run can hold its copy, and no run counts
// another's: the run keeps its copy open all the same, so that while it
// lives no other file is given the copy's inode, by which the run knows it.
// Its copy deleted and another copy's with the same bytes put under that
// name (a new file takes the inode just freed, on most file systems), the
// run leaves that one as it is.
TEST_F(sram, on_a_folder_without_locks_a_run_knows_its_copy_while_it_lives) {
  atomic_file_lock_fail_for_tests(ENOLCK);
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0xA0));
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  RtlReadSram();
  testing::internal::CaptureStderr();
  load(pattern(0xA1));
  EXPECT_EQ(RtlTryWriteSram(), 1);
  load(pattern(0xA2));
  EXPECT_EQ(RtlTryWriteSram(), 1);
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict"}));
  struct stat st;
  ASSERT_EQ(stat("saves/save.srm.conflict", &st), 0);
  const ino_t freed = st.st_ino;
  ASSERT_EQ(std::remove("saves/save.srm.conflict"), 0);
  // New files take the free inodes, the lowest first on most file systems:
  // the other copy's is the one given the inode just freed, if any is.
  std::vector<std::string> made;
  std::string other;
  for (int i = 0; i < 64 && other.empty(); i++) {
    made.push_back("saves/other." + std::to_string(i));
    put_file(made.back(), pattern(0xA2));
    if (stat(made.back().c_str(), &st) == 0 && st.st_ino == freed) other = made.back();
  }
  if (other.empty()) other = made.front();
  ASSERT_EQ(std::rename(other.c_str(), "saves/save.srm.conflict"), 0);
  for (const std::string& name : made) std::remove(name.c_str());
  load(pattern(0xA3));
  EXPECT_EQ(RtlTryWriteSram(), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0xA2));
  EXPECT_EQ(get_file("saves/save.srm.conflict.1"), pattern(0xA3));
  EXPECT_NE(said.find("[saves] saves/save.srm.conflict is no longer the copy this run kept its battery RAM in (moved "
                      "or replaced by another program); it is left as it is, and this run's battery RAM is kept in "
                      "saves/save.srm.conflict.1 now\n"),
            std::string::npos)
      << said;
}

// The hold is taken through the temporary's own open file description: a
// run whose umask keeps it from reading its new files again (the owner's
// read bit off) holds its copy all the same, and no other copy of the
// program (another user's here, who may read it) takes it for one that
// stays.
TEST_F(sram, a_copy_is_held_though_its_writer_may_not_read_it_again) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  fs::create_directory("saves");
  ASSERT_EQ(chmod(tmp_.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod("saves", 0777), 0);
  // Root's: read-only for the run, which keeps its battery RAM beside it.
  put_file("saves/save.srm", pattern(0xB0));
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = start_copy(
      [&] {
        close(ready[0]);
        close(done[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        umask(0400);
        RtlReadSram();
        load(pattern(0xB1));
        if (RtlTryWriteSram() != 1) _exit(4);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(5);
        // Plays on until the test has looked.
        if (read(done[0], &c, 1) != 0) _exit(6);
      },
      tmp_.path + "/copy.err");
  close(ready[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << tessera_test::read_text(tmp_.path + "/copy.err");
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0xB1));
  const int fd = open("saves/save.srm.conflict", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(atomic_file_held_by_another(fd));
  close(fd);
  const std::vector<uint8_t> ram = pattern(0xB1);
  EXPECT_EQ(sram_kept::find_keeper("saves/save.srm", "saves/save.srm", ram.data(), ram.size()), "");
  close(done[1]);
  EXPECT_TRUE(ended_well(pid)) << tessera_test::read_text(tmp_.path + "/copy.err");
  close(ready[0]);
}

// Which kept copy is newer than the save goes by the files' dates, and the
// program's own writes keep them in the order it wrote them whatever the
// clock did between runs: a copy dated an hour ahead (the clock set back
// since) is named until the game writes the save, then never again; a copy
// made while the save is dated an hour ahead (the clock was ahead then) is
// named though the clock says it is older.
TEST_F(sram, the_order_of_the_writes_holds_whatever_the_clock_did) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x81));
  put_file("saves/save.srm.blocked", pattern(0x82));
  date_back("saves/save.srm", 60);
  date_back("saves/save.srm.blocked", -3600);
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("earlier run"), std::string::npos);
  for (uint8_t seed : {0x83, 0x84, 0x85}) {
    load(pattern(seed));
    ASSERT_EQ(RtlWriteSram(), 1);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("earlier run"), std::string::npos) << said;
  }

  // The mirror case: the save dated an hour ahead, then a run that must
  // leave it as it is (the player made it read-only).
  fs::remove_all("saves");
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x86));
  date_back("saves/save.srm", -3600);
  ASSERT_EQ(chmod("saves/save.srm", 0444), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  load(pattern(0x87));
  ASSERT_EQ(RtlWriteSram(), 1);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(get_file("saves/save.srm.conflict"), pattern(0x87));
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[saves] an earlier run's battery RAM is kept in saves/save.srm.conflict, newer than the save"),
            std::string::npos)
      << said;
}

// A copy whose bytes the save holds (taken back, or written there since)
// keeps nothing from the player and is not named.
TEST_F(sram, a_newer_copy_the_save_holds_already_is_not_named) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x88));
  put_file("saves/save.srm.conflict", pattern(0x88));
  date_back("saves/save.srm", 60);
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("earlier run"), std::string::npos) << said;
}

// A killed write's temporary that cannot be kept under any free name stays,
// and the reason given is the true one.
TEST_F(sram, a_killed_write_without_a_free_name_stays_and_says_why) {
  std::string deep = "saves";
  while (deep.size() < 1010) deep += "/folder-of-a-deep-tree";
  fs::create_directories(deep);
  const std::string save = deep + "/save.srm";
  put_file(save, pattern(0x90));
  const std::string temp = save + ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  put_file(temp, pattern(0x91));
  sram_kept::UnfinishedWrite write;
  EXPECT_FALSE(sram_kept::keep_unfinished_write(save.c_str(), temp, 2048, &write));
  EXPECT_EQ(write.error, "its name " + save + ".interrupted is too long");
  EXPECT_EQ(get_file(temp), pattern(0x91));
}

// A quit that waits for a held save folder, killed during the wait (a
// logout, or a player who kills a window that says "Waiting for saves"):
// the hold is counted from the first time the run found the folder held,
// in play or at the quit itself, and once it has lasted as long as the quit
// waits, the run's battery RAM (as the quit found it) is in its own
// ".blocked" copy, while the wait still goes on. The next start names it.
TEST_F(sram, a_kill_during_the_quits_wait_for_a_held_folder_loses_no_battery_ram) {
  for (const bool held_in_play : {true, false}) {
    SCOPED_TRACE(held_in_play ? "found held in play" : "found held at quit");
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x31));
    date_back("saves/save.srm", 30);
    OtherHolder other("saves");
    ASSERT_GE(other.fd, 0);
    const pid_t copy = start_copy(
        [&] {
          RtlSramSetQuitWaitForTest(0.5);
          RtlReadSram();
          if (held_in_play) {
            load(pattern(0x32));
            if (RtlTryWriteSram() != -1) _exit(4);
            // Too short a hold for a copy yet.
            if (fs::exists("saves/save.srm.blocked")) _exit(5);
          }
          load(pattern(0x33));
          // The quit's wait, as long as the host's (any length: it is killed
          // in the middle of it).
          AtomicLockWait wait(600);
          RtlWriteSram();
          _exit(6);
        },
        tmp_.path + "/quit.err");
    // Until the copy holds the quit's battery RAM and its write is over
    // (the copy is published by a link, and its temporary goes a moment
    // after), or the copy ended (it must not: its wait outlasts any
    // machine's pace).
    int ended = 0;
    const bool kept = tessera_test::wait_until(
        [&] {
          if (waitpid(copy, &ended, WNOHANG) == copy) return true;
          return fs::exists("saves/save.srm.blocked") && get_file("saves/save.srm.blocked") == pattern(0x33) &&
                 names_in("saves").size() == 2;
        },
        120, 10000);
    const bool still_running = kill(copy, SIGKILL) == 0;
    int status = 0;
    if (still_running) {
      ASSERT_EQ(waitpid(copy, &status, 0), copy);
    }
    ASSERT_TRUE(kept && still_running) << "the copy ended: " << ended << "\n"
                                       << tessera_test::read_text(tmp_.path + "/quit.err");
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x31));
    EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.blocked"}));
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string next = testing::internal::GetCapturedStderr();
    EXPECT_NE(next.find("[saves] an earlier run's battery RAM is kept in saves/save.srm.blocked, newer than the save "
                        "saves/save.srm (another program held the save folder"),
              std::string::npos)
        << next;
  }
}

double g_clock = 0;
double test_clock() { return g_clock; }

// During a long hold, the run's own copy is brought up to date no more
// often than a kill may cost (the quit's wait), however often the game
// changes battery RAM; and the hold is told on standard error once, not at
// every try. Once the save is written where the RAM went (here a copy of
// its own, as the save was changed elsewhere meanwhile), the line says so.
TEST_F(sram, a_long_hold_keeps_the_runs_copy_up_to_date_as_often_as_a_kill_may_cost) {
  RtlSramSetClockForTest(test_clock);
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x40));
  date_back("saves/save.srm", 30);
  RtlReadSram();
  OtherHolder other("saves");
  ASSERT_GE(other.fd, 0);
  testing::internal::CaptureStderr();
  const struct {
    double at;
    uint8_t ram, copy;  // battery RAM at the try, and the copy after it (0: none)
  } tries[] = {{100, 0x41, 0}, {105, 0x42, 0}, {110, 0x43, 0x43}, {111, 0x44, 0x43},
               {119, 0x45, 0x43}, {120, 0x46, 0x46}, {121, 0x47, 0x46}};
  for (const auto& t : tries) {
    g_clock = t.at;
    load(pattern(t.ram));
    EXPECT_EQ(RtlTryWriteSram(), -1);
    if (t.copy == 0)
      EXPECT_FALSE(fs::exists("saves/save.srm.blocked")) << t.at;
    else
      EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(t.copy)) << t.at;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = said.find(kHeldLine); at != std::string::npos; at = said.find(kHeldLine, at + 1)) lines++;
  EXPECT_EQ(lines, 1u) << said;

  // The folder free, but the save replaced by another program meanwhile:
  // the RAM goes to a copy of its own, and the held copy goes with a true
  // line.
  other.let_go();
  put_file("saves/save.srm", pattern(0x48));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 1);
  const std::string freed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm.conflict"), pattern(0x47));
  EXPECT_NE(freed.find("[saves] this run's battery RAM is kept in saves/save.srm.conflict now, not in "
                       "saves/save.srm; saves/save.srm.blocked, which kept this run's battery RAM while another "
                       "program held the folder, is removed\n"),
            std::string::npos)
      << freed;
  EXPECT_EQ(freed.find("is written again"), std::string::npos) << freed;
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.conflict"}));
}

// The quit's wait keeps a copy of battery RAM only for a hold of the save's
// own folder: another write of the quit (config.ini's) waiting for another
// folder is no reason to keep one.
TEST_F(sram, the_quits_wait_keeps_a_copy_only_for_the_save_folder) {
  RtlSramSetClockForTest(test_clock);
  fs::create_directory("saves");
  fs::create_directory("elsewhere");
  put_file("saves/save.srm", pattern(0x4A));
  RtlReadSram();
  load(pattern(0x4B));
  testing::internal::CaptureStderr();
  for (double at : {100.0, 105.0, 111.0, 130.0}) {
    g_clock = at;
    RtlSramQuitWaitPoll("elsewhere");
  }
  EXPECT_FALSE(fs::exists("saves/save.srm.blocked"));
  for (double at : {200.0, 205.0}) {
    g_clock = at;
    RtlSramQuitWaitPoll("saves");
  }
  EXPECT_FALSE(fs::exists("saves/save.srm.blocked"));
  g_clock = 210;
  RtlSramQuitWaitPoll("saves");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x4B));
}

// Dates of a file far past the clock: a kept copy dated ten years ahead (a
// copy from a machine whose clock was wrong) is dated near the clock by the
// next start, in its place after the save; the write after it dates the
// save near the clock too, and the start after that names nothing. A copy
// put there dated years ahead during play never pushes a write past a day
// ahead.
TEST_F(sram, dates_far_past_the_clock_are_brought_back_near_it) {
  const time_t ten_years = 10L * 365 * 24 * 3600;
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x50));
  put_file("saves/save.srm.conflict", pattern(0x51));
  date_back("saves/save.srm", 60);
  date_back("saves/save.srm.conflict", -int(ten_years));
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("[saves] saves/save.srm.conflict was dated more than a day past the clock (copied from another "
                       "machine, or written while the clock was wrong); it is dated near the clock now, in the same "
                       "order, so that the save's later writes follow the clock again\n"),
            std::string::npos)
      << first;
  // Still the newest of them: named, as it was.
  EXPECT_NE(first.find("an earlier run's battery RAM is kept in saves/save.srm.conflict"), std::string::npos) << first;
  struct stat st;
  ASSERT_EQ(stat("saves/save.srm.conflict", &st), 0);
  EXPECT_LE(st.st_mtime, time(nullptr) + 60);
  load(pattern(0x52));
  ASSERT_EQ(RtlWriteSram(), 1);
  ASSERT_EQ(stat("saves/save.srm", &st), 0);
  EXPECT_LE(st.st_mtime, time(nullptr) + 60);
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string second = testing::internal::GetCapturedStderr();
  EXPECT_EQ(second, "") << second;

  // Copied in during play, dated years ahead: the next write is dated a day
  // past the clock at most.
  put_file("saves/save.srm.conflict.1", pattern(0x53));
  date_back("saves/save.srm.conflict.1", -int(ten_years));
  load(pattern(0x54));
  ASSERT_EQ(RtlWriteSram(), 1);
  ASSERT_EQ(stat("saves/save.srm", &st), 0);
  EXPECT_LE(st.st_mtime, time(nullptr) + 24 * 3600 + 60);
  EXPECT_GE(st.st_mtime, time(nullptr) - 60);

  // A link under a copy's name is none of the save's files: the file it
  // leads to, dated years ahead, is not dated anew through it, nor are the
  // save's writes dated past it.
  fs::remove_all("saves");
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x55));
  date_back("saves/save.srm", 60);
  put_file("elsewhere.srm", pattern(0x56));
  date_back("elsewhere.srm", -int(ten_years));
  ASSERT_EQ(stat("elsewhere.srm", &st), 0);
  const time_t elsewhere = st.st_mtime;
  ASSERT_EQ(symlink("../elsewhere.srm", "saves/save.srm.replaced"), 0);
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  load(pattern(0x57));
  ASSERT_EQ(RtlWriteSram(), 1);
  ASSERT_EQ(stat("saves/save.srm", &st), 0);
  EXPECT_LE(st.st_mtime, time(nullptr) + 60);
  ASSERT_EQ(stat("elsewhere.srm", &st), 0);
  EXPECT_EQ(st.st_mtime, elsewhere);
  EXPECT_EQ(fs::read_symlink("saves/save.srm.replaced"), "../elsewhere.srm");
}

// The save dated two days ahead, and a ".conflict" copy 23 hours ahead,
// which no write dates past (it is less than a day ahead): the start dates
// the save just after that copy, keeping their order, and says so, with
// how far past the clock that is, rather than "near the clock".
TEST_F(sram, a_date_brought_back_behind_a_copy_still_ahead_says_where_it_is) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x50));
  put_file("saves/save.srm.conflict", pattern(0x51));
  date_back("saves/save.srm", -2 * 24 * 3600);
  date_back("saves/save.srm.conflict", -23 * 3600);
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[saves] saves/save.srm was dated more than a day past the clock (copied from another machine, "
                      "or written while the clock was wrong); it is dated just after saves/save.srm.conflict now, the "
                      "newest of the save's other files, about 23 hours past the clock, in the same order; the save's "
                      "later writes follow the clock again once it has passed that date\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("near the clock"), std::string::npos) << said;
  struct stat save, copy;
  ASSERT_EQ(stat("saves/save.srm", &save), 0);
  ASSERT_EQ(stat("saves/save.srm.conflict", &copy), 0);
  EXPECT_EQ(save.st_mtime, copy.st_mtime + 2);
}

// A FUSE folder that keeps a modification date set alone (bindfs, mounted
// here when it can be): the copy of the save kept before a state loaded at
// start-up replaces its battery RAM carries the save's date, as every copy
// the program makes carries the date of the file it stands for.
TEST_F(sram, a_copy_keeps_the_date_of_the_save_on_a_fuse_folder) {
  fs::create_directories("real/saves");
  fs::create_directory("fuse");
  if (std::system("bindfs real fuse >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bindfs folder can be mounted here";
  // Gone before the test's folder is removed, whatever happened: the run's
  // holds on files there let go first, and a lazy unmount if it is still
  // busy.
  struct Unmount {
    ~Unmount() {
      g_sram = nullptr;
      RtlReadSram();
      RtlSetSaveRoot(nullptr);
      if (std::system("fusermount -u fuse >/dev/null 2>&1") != 0) {
        EXPECT_EQ(std::system("fusermount -uz fuse >/dev/null 2>&1"), 0);
      }
    }
  } unmount;
  RtlSetSaveRoot("fuse/saves");
  put_file("fuse/saves/save.srm", pattern(0x60));
  date_back("fuse/saves/save.srm", 3600);
  struct stat save;
  ASSERT_EQ(stat("fuse/saves/save.srm", &save), 0);
  RtlReadSram();
  load(pattern(0x61));
  testing::internal::CaptureStderr();
  RtlSramStartingStateLoaded();
  const std::string said = testing::internal::GetCapturedStderr();
  struct stat copy;
  ASSERT_EQ(stat("fuse/saves/save.srm.replaced", &copy), 0) << said;
  EXPECT_EQ(get_file("fuse/saves/save.srm.replaced"), pattern(0x60));
  EXPECT_EQ(copy.st_mtime, save.st_mtime);
}

// The save's files dated a day ahead (the clock set back since), and a run
// killed just after its temporary was synced: the temporary already carries
// its place after the save, so the next start keeps it and names it.
TEST_F(sram, a_write_killed_after_its_sync_is_named_whatever_the_clock_did) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x55));
  put_file("saves/save.srm.bak", pattern(0x56));
  date_back("saves/save.srm", -20 * 3600);
  date_back("saves/save.srm.bak", -20 * 3600 + 60);
  ASSERT_GT(killed_in_its_write(pattern(0x57), kRtlSramStepTmpSynced), 0);
  RtlSramSetNoticeHook(collect_shown);
  g_shown.clear();
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_file("saves/save.srm.interrupted"), pattern(0x57));
  EXPECT_NE(said.find("[saves] an unfinished write of the save is kept in saves/save.srm.interrupted, newer than the "
                      "save saves/save.srm (a run of the game, or the launcher's Import, was ended in the middle of "
                      "it)"),
            std::string::npos)
      << said;
  EXPECT_EQ(g_shown, std::vector<std::string>{"Newer save kept as save.srm.interrupted; Import takes it back"});
}

// Files copied together (cp -r of the saves folder, a sync program) are
// dated within the same second in any order: a copy counts as newer than
// the save only at a second or more past it.
TEST_F(sram, a_copy_dated_within_a_second_of_the_save_is_not_named) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x58));
  put_file("saves/save.srm.blocked", pattern(0x59));
  const time_t base = time(nullptr) - 600;
  const struct {
    long after_ns;
    bool named;
  } cases[] = {{1000, false}, {400000000, false}, {999999999, false}, {1000000000, true}, {2000000000, true}};
  for (const auto& c : cases) {
    const struct timespec save[2] = {{base, 0}, {base, 0}};
    const struct timespec copy[2] = {{base + c.after_ns / 1000000000, c.after_ns % 1000000000},
                                     {base + c.after_ns / 1000000000, c.after_ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, "saves/save.srm", save, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, "saves/save.srm.blocked", copy, 0), 0);
    EXPECT_EQ(!sram_kept::newer_run_copy("saves/save.srm").path.empty(), c.named) << c.after_ns;
  }
}

// The same run killed on a FUSE folder, whose lock a copy on another
// machine does not see: its temporary, dated a day ahead as the save's
// files are, may be a write still going on right after, and stays; ten
// minutes after it was written it is dealt with and named, as any other
// killed write's there, whatever its date.
TEST_F(sram, a_write_killed_on_a_shared_folder_is_named_minutes_later_whatever_its_date) {
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x5C));
  date_back("saves/save.srm", -20 * 3600);
  atomic_file_fs_kind_for_tests(0x65735546);
  ASSERT_GT(killed_in_its_write(pattern(0x5D), kRtlSramStepTmpSynced), 0);
  for (const long after : {0L, 600L}) {
    SCOPED_TRACE(after);
    atomic_file_leftover_clock_for_tests(after);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists("saves/save.srm.interrupted"), after > 0) << said;
    EXPECT_EQ(said.find("[saves] an unfinished write of the save is kept in saves/save.srm.interrupted, newer than "
                        "the save saves/save.srm") != std::string::npos,
              after > 0)
        << said;
  }
  EXPECT_EQ(get_file("saves/save.srm.interrupted"), pattern(0x5D));
  atomic_file_leftover_clock_for_tests(0);
  atomic_file_fs_kind_for_tests(0);
}

// Every file of the save given one date far ahead, as a copy tool that
// stamps one time leaves them: the start dates them near the clock again,
// still within a second of each other, so no copy becomes newer than the
// save by the new dates. Files a second or more apart keep that order.
TEST_F(sram, files_given_one_date_far_ahead_stay_together_when_dated_back) {
  const time_t ahead = time(nullptr) + 3650L * 24 * 3600;
  const struct Case {
    const char* what;
    long blocked_after_ns;  // the .blocked copy's date, past the save's
    bool named;
  } cases[] = {
      {"one date for all", 0, false},
      {"the copy 0.9 s past the save", 900000000, false},
      {"the copy 0.5 s before the save", -500000000, false},
      {"the copy 1.5 s past the save", 1500000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("saves");
    fs::create_directory("saves");
    const char* files[] = {"saves/save.srm", "saves/save.srm.bak", "saves/save.srm.interrupted",
                           "saves/save.srm.blocked"};
    for (size_t i = 0; i < 4; i++) put_file(files[i], pattern(uint8_t(0x60 + i)));
    const struct timespec at = {ahead + 1, 0};
    const long ns = at.tv_nsec + c.blocked_after_ns;
    const struct timespec blocked_at = {at.tv_sec + (ns < 0 ? -1 : ns / 1000000000L),
                                        ns < 0 ? ns + 1000000000L : ns % 1000000000L};
    for (const char* file : files) {
      const struct timespec& when = std::string(file).ends_with(".blocked") ? blocked_at : at;
      const struct timespec times[2] = {when, when};
      ASSERT_EQ(utimensat(AT_FDCWD, file, times, 0), 0) << file;
    }
    RtlSramSetNoticeHook(collect_shown);
    g_shown.clear();
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("dated near the clock now"), std::string::npos) << said;
    EXPECT_EQ(said.find(" is kept in saves/save.srm.interrupted"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("an earlier run's battery RAM is kept in saves/save.srm.blocked") != std::string::npos, c.named)
        << said;
    EXPECT_EQ(g_shown.size(), c.named ? 1u : 0u);
    struct stat save, st;
    ASSERT_EQ(stat("saves/save.srm", &save), 0);
    EXPECT_LE(save.st_mtime, time(nullptr) + 60);
    for (const char* file : {"saves/save.srm.bak", "saves/save.srm.interrupted"}) {
      ASSERT_EQ(stat(file, &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, save.st_mtim.tv_sec) << file;
      EXPECT_EQ(st.st_mtim.tv_nsec, save.st_mtim.tv_nsec) << file;
    }
    RtlSramSetNoticeHook(nullptr);
  }
}

// A folder that says a date was set and keeps the one it had. Where that
// is so only for a modification date set alone (a FUSE folder such as
// bindfs), the dates still take, as the access date is given too: the
// start's word on them is true, and the copy brought back after the save
// is named once, until the game writes the save. Where no date takes, none
// is said to, and a copy dated years ahead is not named at any start: its
// date says nothing of the order of the writes.
TEST_F(sram, a_date_the_folder_does_not_take_is_not_claimed_nor_named_by) {
  const struct Case {
    const char* what;
    sram_kept::DatesForTests dates;
    bool taken;
  } cases[] = {
      {"dates kept when the modification date is set alone", sram_kept::DatesForTests::kKeptWhenSetAlone, true},
      {"dates never set", sram_kept::DatesForTests::kNeverSet, false},
  };
  const int ten_years = int(10L * 365 * 24 * 3600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("saves");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x70));
    put_file("saves/save.srm.blocked", pattern(0x71));
    date_back("saves/save.srm", 60);
    date_back("saves/save.srm.blocked", -ten_years);
    sram_kept::dates_for_tests(c.dates);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string first = testing::internal::GetCapturedStderr();
    struct stat st;
    ASSERT_EQ(stat("saves/save.srm.blocked", &st), 0);
    EXPECT_EQ(st.st_mtime < time(nullptr) + 60, c.taken);
    EXPECT_EQ(first.find("saves/save.srm.blocked was dated more than a day past the clock (copied from another "
                         "machine, or written while the clock was wrong); it is dated near the clock now") !=
                  std::string::npos,
              c.taken)
        << first;
    EXPECT_EQ(first.find("[saves] saves/save.srm.blocked is dated more than a day past the clock, and the folder "
                         "keeps that date whatever date is set; it tells nothing of the order of the save's writes, "
                         "so no copy is named as newer than the save by it\n") != std::string::npos,
              !c.taken)
        << first;
    EXPECT_EQ(first.find("an earlier run's battery RAM is kept in saves/save.srm.blocked") != std::string::npos,
              c.taken)
        << first;
    for (uint8_t seed : {0x72, 0x73}) {
      load(pattern(seed));
      ASSERT_EQ(RtlWriteSram(), 1);
      testing::internal::CaptureStderr();
      RtlReadSram();
      const std::string next = testing::internal::GetCapturedStderr();
      EXPECT_EQ(next.find("earlier run"), std::string::npos) << next;
      EXPECT_EQ(next.find("dated near the clock now"), std::string::npos) << next;
    }
  }
  sram_kept::dates_for_tests(sram_kept::DatesForTests::kReal);
}

// The save folder away at quit (a link whose target was moved) after the
// run's last write, with battery RAM unchanged since: the save holds this
// run's battery RAM, nothing is lost, and nothing untrue is said.
TEST_F(sram, a_save_folder_away_at_quit_with_nothing_new_says_nothing) {
  fs::create_directories("there/saves");
  ASSERT_EQ(symlink("there/saves", "saves"), 0);
  RtlReadSram();
  load(pattern(0x5A));
  ASSERT_EQ(RtlTryWriteSram(), 1);
  fs::rename("there", "moved");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(get_file("moved/saves/save.srm"), pattern(0x5A));
  // A change since is lost, and said so.
  load(pattern(0x5B));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("this run's battery RAM is not saved"), std::string::npos);
}

// Each hold of the save folder is timed from its own start: one that ends
// while battery RAM holds nothing new (no write goes through to end it) is
// over once the folder is free, so the next hold is said again and gets the
// run's own copy only ten seconds into it, not at once.
TEST_F(sram, each_hold_of_the_save_folder_is_timed_from_its_own_start) {
  RtlSramSetClockForTest(test_clock);
  fs::create_directory("saves");
  put_file("saves/save.srm", pattern(0x70));
  RtlReadSram();
  testing::internal::CaptureStderr();
  // A tick a second, the hold's clock the same.
  auto tick_to = [](double until) {
    for (; g_clock < until; g_clock += 1) RtlSramTick(g_clock);
  };
  g_clock = 100;
  {
    OtherHolder other("saves");
    ASSERT_GE(other.fd, 0);
    load(pattern(0x71));
    tick_to(115);
    EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x71));
    // The game puts back what the save holds: nothing is to be written.
    load(pattern(0x70));
    tick_to(120);
  }
  tick_to(125);
  g_clock = 200;
  OtherHolder again("saves");
  ASSERT_GE(again.fd, 0);
  load(pattern(0x72));
  tick_to(205);
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x71)) << "kept at once, as if held since the first hold";
  tick_to(216);
  EXPECT_EQ(get_file("saves/save.srm.blocked"), pattern(0x72));
  const std::string said = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = said.find(kHeldLine); at != std::string::npos; at = said.find(kHeldLine, at + 1)) lines++;
  EXPECT_EQ(lines, 2u) << said;
}

// A plain save folder moved away or removed while the game plays is made
// again by the next write, the quit's too, also with nothing new since the
// run's last write: this run's battery RAM is then in no other file. Said
// on standard error.
TEST_F(sram, a_save_folder_gone_in_play_is_made_again_and_said) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "battery RAM changed since the last write" : "nothing new since the last write");
    fs::remove_all("saves");
    fs::remove_all("away");
    fs::create_directory("saves");
    put_file("saves/save.srm", pattern(0x80));
    RtlReadSram();
    load(pattern(0x81));
    ASSERT_EQ(RtlTryWriteSram(), 1);
    fs::rename("saves", "away");
    if (changed) load(pattern(0x82));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[saves] the save folder saves was gone (moved away or removed while the game ran); it is made again, "
              "and this run's battery RAM is written to saves/save.srm\n");
    EXPECT_EQ(get_file("saves/save.srm"), pattern(changed ? 0x82 : 0x81));
    EXPECT_EQ(get_file("away/save.srm"), pattern(0x81));
    EXPECT_EQ(get_file("away/save.srm.bak"), pattern(0x80));
  }
}

// A start with more than one notice for the player: a run's battery RAM kept
// after a Clear beside the game playing it, newer than anything else there,
// and a later run killed in its first write, whose temporary is then the
// save. The window shows both as play begins (gathered as the host gathers
// a start's notices), the one the player must act on first.
TEST_F(sram, a_starts_notices_all_reach_the_screen_the_newer_copy_first) {
  fs::create_directory("saves");
  put_file("saves/save.srm.cleared", pattern(0x50));
  date_back("saves/save.srm.cleared", 90);
  put_file("saves/save.srm.conflict", pattern(0x51));
  date_back("saves/save.srm.conflict", 50);
  const std::string temp = "save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  put_file("saves/" + temp, pattern(0x52));
  date_back("saves/" + temp, 20);
  snes_osd_reset_for_tests();
  RtlSramSetNoticeHook([](const char* text) { snes_osd_push(text, 8000); });
  snes_osd_gather_begin();
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string said = testing::internal::GetCapturedStderr();
  snes_osd_gather_end();
  EXPECT_EQ(snes_osd_message_for_tests(),
            "Newer save kept as save.srm.conflict; Import takes it back\nSave missing; read from " + temp)
      << said;
  EXPECT_EQ(mem_, pattern(0x52));
  snes_osd_reset_for_tests();
}

}  // namespace
