#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/sram.h"
#include "support/test_support.h"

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
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

std::vector<uint8_t> get_file(const std::string& path) { return tessera_test::read_file(path); }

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
    mem_.assign(2048, 0);
    g_sram = mem_.data();
    g_sram_size = uint32_t(mem_.size());
  }
  void TearDown() override {
    RtlSramSetWriteStepHookForTest(nullptr);
    g_rtl_game_info = nullptr;
    RtlSetSaveRoot(nullptr);
    RtlSetSramFileName(nullptr);
    g_sram = nullptr;
    g_sram_size = 0;
    fs::current_path(old_cwd_);
  }
  void load(const std::vector<uint8_t>& v) { std::copy(v.begin(), v.end(), mem_.begin()); }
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

TEST_F(sram, round_trip_keeps_previous_save_as_backup) {
  const auto first = pattern(1), second = pattern(2);
  load(first);
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), first);
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm"}));

  load(second);
  ASSERT_EQ(RtlTryWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm"), second);
  EXPECT_EQ(get_file("saves/save.srm.bak"), first);
  EXPECT_EQ(names_in("saves"), (std::vector<std::string>{"save.srm", "save.srm.bak"}));

  mem_.assign(mem_.size(), 0xEE);
  RtlReadSram();
  EXPECT_EQ(mem_, second);

  // The backup is a separate file: a third save moves it on, it does not
  // change with the target.
  load(pattern(3));
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(get_file("saves/save.srm.bak"), second);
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[saves] migrated legacy saves/kestrelix.srm -> saves/save.srm\n");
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
  // A save the launcher cleared (moved aside) stays cleared.
  RtlSetSaveRoot("saves");
  put_file("saves/save.srm.cleared", pattern(6));
  RtlMigrateLegacySram("kestrelix");
  EXPECT_FALSE(fs::exists("saves/save.srm")) << "cleared save";
  fs::remove("saves/save.srm.cleared");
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading saves/save.srm\n");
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
  };
  for (const Case& c : cases) {
    fs::remove_all("saves");
    fs::create_directory("saves");
    for (auto& [path, bytes] : c.files) put_file(path, bytes);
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
    if (c.had_save) {
      load(old_save);
      ASSERT_EQ(RtlWriteSram(), 1);
    }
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

    // The next save after the crash goes through normally and cleans up.
    load(pattern(0x30));
    ASSERT_EQ(RtlWriteSram(), 1);
    EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
    EXPECT_EQ(get_file("saves/save.srm"), pattern(0x30));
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to write " + root + "/save.srm.tmp\n");
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"blocker"}));
  EXPECT_EQ(get_file("blocker"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(sram, failed_backup_or_publish_keeps_the_save_and_drops_the_temporary) {
  // The backup name is taken by a folder that cannot be removed.
  load(pattern(1));
  ASSERT_EQ(RtlWriteSram(), 1);
  fs::create_directories("saves/save.srm.bak/keep");
  load(pattern(2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to rotate saves/save.srm to saves/save.srm.bak\n");
  EXPECT_EQ(get_file("saves/save.srm"), pattern(1));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  fs::remove_all("saves/save.srm.bak");

  // The target name turns into a folder just before the rename.
  RtlSramSetWriteStepHookForTest([](int step) {
    if (step != kRtlSramStepBeforePublish) return;
    fs::remove("saves/save.srm");
    fs::create_directories("saves/save.srm/keep");
  });
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlTryWriteSram(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to publish saves/save.srm\n");
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp"));
  EXPECT_EQ(get_file("saves/save.srm.bak"), pattern(1));
}

}  // namespace
