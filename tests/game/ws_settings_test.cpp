// The game layer's settings: layering and locks, canonical values, stepping,
// and the in-place rewrite of the configuration file (golden before/after
// texts, and the refusals that keep an unreadable file intact).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "game/ws_settings.h"
#include "game_fixture.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

using game_test::ScopedEnv;
using namespace std::string_literals;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Each test works in a fresh folder: "config.local.ini" is always read from
// the current directory.
class ws_settings : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    host = WsHostConfig{&widescreen, &fullscreen, &aspect, &volume};
    WsSettingsBindHost(&host);
    WsSettingsSetConfigPath(config().c_str());
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    atomic_file_before_rename_hook_for_tests(nullptr);
    game_test::reset_game_layer();
  }
  std::string config() const { return dir.file("config.ini"); }
  void load(const std::string& text) {
    write_file(config(), text);
    WsSettingsLoad();
  }

  tessera_test::TempDir dir;
  std::filesystem::path old_cwd;
  uint8_t widescreen = 0, fullscreen = 0, aspect = 0;
  int32_t volume = 100;
  WsHostConfig host{};
};

}  // namespace

TEST_F(ws_settings, rewrite_keeps_every_other_line_golden) {
  load("Margin = source\r\n"
       "; top comment\r\n"
       "[Graphics]\r\n"
       "Widescreen = 1\r\n"
       "\r\n"
       "[Widescreen]\r\n"
       "Aspect = auto\r\n"
       "Margin   =   source    ; how the margins fill\r\n"
       "\r\n"
       "[Sound]\r\n"
       "Volume = 80\r\n");
  ASSERT_EQ(WsSettingsSetValue(kWsRowMargin, "clamp"), 1);
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "off"), 1);
  ASSERT_EQ(WsSettingsSetValue(kWsRowUnlockTours, "yes"), 1);
  ASSERT_EQ(WsSettingsSetValue(kWsRowMaxWidth, "448"), 1);
  EXPECT_EQ(WsSettingsHasUnsaved(), 1);
  EXPECT_EQ(WsSettingsSave(), 4);
  // The key before the first header is not the row's; the comment and the
  // blanks around the old value stay; copied lines keep "\r\n", added lines
  // end in "\n"; missing keys go to the end of their section, a missing
  // section after a blank line at the end.
  EXPECT_EQ(slurp(config()),
            "Margin = source\r\n"
            "; top comment\r\n"
            "[Graphics]\r\n"
            "Widescreen = 1\r\n"
            "\r\n"
            "[Widescreen]\r\n"
            "Aspect = auto\r\n"
            "Margin   =   clamp    ; how the margins fill\r\n"
            "\r\n"
            "MaxWidth = 448\n"
            "Hud = 0\n"
            "[Sound]\r\n"
            "Volume = 80\r\n"
            "\n"
            "[Emulation]\n"
            "UnlockAllTours = 1\n");
  EXPECT_FALSE(std::filesystem::exists(config() + ".tmp"));
  EXPECT_EQ(WsSettingsHasUnsaved(), 0);
  EXPECT_EQ(WsSettingSourceOf(kWsRowMargin), kWsSourceConfig);
  EXPECT_EQ(WsSettingSourceOf(kWsRowCull), kWsSourceConfig);
  // Nothing left to write.
  EXPECT_EQ(WsSettingsSave(), 0);
}

TEST_F(ws_settings, rows_appended_after_a_last_line_without_ending_start_a_line_of_their_own) {
  load("[Widescreen]\nMargin = source");
  ASSERT_EQ(WsSettingsSetValue(kWsRowCull, "0"), 1);
  ASSERT_EQ(WsSettingsSetValue(kWsRowMargin, "clamp"), 1);
  EXPECT_EQ(WsSettingsSave(), 2);
  EXPECT_EQ(slurp(config()), "[Widescreen]\nMargin = clamp\nCull = 0\n");
}

TEST_F(ws_settings, a_missing_file_is_created_and_a_row_equal_to_the_file_is_not_written) {
  WsSettingsLoad();
  ASSERT_EQ(WsSettingsSetValue(kWsRowMinimap, "0"), 1);
  EXPECT_EQ(WsSettingsSave(), 1);
  EXPECT_EQ(slurp(config()), "\n[Video]\nMiniMap = 0\n");
  // Changed back and forth to what the file holds: nothing to write.
  ASSERT_EQ(WsSettingsSetValue(kWsRowMinimap, "1"), 1);
  ASSERT_EQ(WsSettingsSetValue(kWsRowMinimap, "0"), 1);
  EXPECT_EQ(WsSettingsHasUnsaved(), 0);
  EXPECT_EQ(WsSettingsSave(), 0);
}

TEST_F(ws_settings, layers_lock_rows_and_name_their_source) {
  write_file(dir.file("config.local.ini"), "[Widescreen]\nHud = 0\nCull =\n");
  ScopedEnv off("TESSERA_WS_OFFWINDOW", "wrap");
  ScopedEnv minimap("TESSERA_WS_MINIMAP", "0");
  load("[Widescreen]\nHud = 1\nCull = 0\nAspect = 21:9\n[Video]\nMiniMap = 1\n");
  EXPECT_STREQ(WsSettingValue(kWsRowHud), "0");
  EXPECT_EQ(WsSettingSourceOf(kWsRowHud), kWsSourceLocal);
  EXPECT_TRUE(WsSettingLocked(kWsRowHud));
  EXPECT_STREQ(WsSettingLockedBy(kWsRowHud), "config.local.ini");
  EXPECT_STREQ(WsSettingSourceName(WsSettingSourceOf(kWsRowHud)), "LOCAL");
  // An empty local value does not count.
  EXPECT_STREQ(WsSettingValue(kWsRowCull), "0");
  EXPECT_EQ(WsSettingSourceOf(kWsRowCull), kWsSourceConfig);
  EXPECT_FALSE(WsSettingLocked(kWsRowCull));
  EXPECT_EQ(WsSettingLockedBy(kWsRowCull), nullptr);
  EXPECT_STREQ(WsSettingValue(kWsRowMargin), "clamp");
  EXPECT_STREQ(WsSettingLockedBy(kWsRowMargin), "TESSERA_WS_OFFWINDOW");
  EXPECT_STREQ(WsSettingSourceName(WsSettingSourceOf(kWsRowMargin)), "ENV");
  EXPECT_STREQ(WsSettingValue(kWsRowMinimap), "0");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowAspect), "21:9");
  EXPECT_STREQ(WsSettingSourceName(WsSettingSourceOf(kWsRowAspect)), "CONFIG");
  EXPECT_STREQ(WsSettingSourceName(WsSettingSourceOf(kWsRowMaxWidth)), "DEFAULT");
  // Locked rows do not move and are never saved.
  EXPECT_EQ(WsSettingCycle(kWsRowHud, 1), 0);
  EXPECT_EQ(WsSettingsSetValue(kWsRowMargin, "source"), 0);
  EXPECT_EQ(WsSettingsSave(), 0);
}

// The layer's own reader of config.ini skips a byte-order mark and the lines
// with NUL bytes (the host's reader names those) and counts the lines after
// them right; a width below the range is held to its narrowest.
TEST_F(ws_settings, a_byte_order_mark_and_lines_with_nul_bytes_are_read_past) {
  testing::internal::CaptureStderr();
  load("\xEF\xBB\xBF[Widescreen]\nHud = 0\n" + std::string(100, '\0') + "\nMaxWidth = 100\nCull = 0\0\0"s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), config() + ":4: 'MaxWidth' out of range, using 342\n");
  EXPECT_STREQ(WsSettingValue(kWsRowHud), "0");
  EXPECT_STREQ(WsSettingValue(kWsRowMaxWidth), "342");
  EXPECT_STREQ(WsSettingValue(kWsRowCull), "1");
}

TEST_F(ws_settings, the_secondary_margin_switch_names_itself) {
  ScopedEnv clamp("TESSERA_WS_TRACK_CLAMP", "1");
  load("[Widescreen]\nMargin = source\n");
  EXPECT_STREQ(WsSettingValue(kWsRowMargin), "clamp");
  EXPECT_STREQ(WsSettingLockedBy(kWsRowMargin), "TESSERA_WS_TRACK_CLAMP");
}

// What any text becomes in a row: read from the file (values the key can
// hold) or set through the menu's path (everything else is clamped or falls
// back to the default there; the file reader refuses it, see the host's
// configuration tests).
TEST_F(ws_settings, canonical_values) {
  struct Case {
    uint32_t row;
    const char* text;
    const char* want;
    bool from_file;
  } cases[] = {
      {kWsRowMaxWidth, "9999", "512", false}, {kWsRowMaxWidth, "100", "342", false},
      {kWsRowMaxWidth, " 400 ", "400", true}, {kWsRowHud, "maybe", "1", false},
      {kWsRowHud, "OFF", "0", true},          {kWsRowUnlockTours, "maybe", "0", false},
      {kWsRowAspect, "5:4", "5:4", true},     {kWsRowAspect, "AUTO", "auto", true},
      {kWsRowAspect, "  ", "auto", false},    {kWsRowMargin, "wrap", "clamp", true},
      {kWsRowMargin, "Off", "clamp", true},   {kWsRowMargin, "SOURCE", "source", true},
      {kWsRowMargin, "odd", "source", false}, {kWsRowFullscreen, "3", "0", false},
      {kWsRowVolume, "-4", "0", false},
  };
  for (const Case& c : cases) {
    if (c.from_file) {
      load(std::string("[") + WsSetting(c.row)->section + "]\n" + WsSetting(c.row)->key + " = " + c.text + "\n");
    } else {
      // The menu sets a value away from the default first, so that a text
      // that falls back to the default is still seen as a change.
      WsSettingsLoad();
      WsSettingCycle(c.row, 1);
      WsSettingsSetValue(c.row, c.text);
    }
    EXPECT_STREQ(WsSettingValue(c.row), c.want) << c.row << " '" << c.text << "'";
  }
  EXPECT_EQ(WsSetting(11), nullptr);
  EXPECT_STREQ(WsSettingValue(11), "");
  EXPECT_EQ(WsSettingInt(11), 0);
  EXPECT_EQ(WsSettingsCount(), 11u);
}

TEST_F(ws_settings, stepping_values) {
  load("[Widescreen]\nAspect = 5:4\nMaxWidth = 400\n");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowAspect), "5:4");
  ASSERT_EQ(WsSettingCycle(kWsRowAspect, 1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowAspect), "auto");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowAspect), "AUTO");
  WsSettingsSetValue(kWsRowAspect, "5:4");
  ASSERT_EQ(WsSettingCycle(kWsRowAspect, -1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowAspect), "32:9");
  ASSERT_EQ(WsSettingCycle(kWsRowAspect, 1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowAspect), "auto");  // wraps
  ASSERT_EQ(WsSettingCycle(kWsRowMaxWidth, 1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowMaxWidth), "448");
  WsSettingsSetValue(kWsRowMaxWidth, "400");
  ASSERT_EQ(WsSettingCycle(kWsRowMaxWidth, -1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowMaxWidth), "384");
  ASSERT_EQ(WsSettingCycle(kWsRowMaxWidth, -1), 1);
  EXPECT_STREQ(WsSettingValue(kWsRowMaxWidth), "512");  // wraps at the bottom
  EXPECT_EQ(WsSettingCycle(kWsRowMaxWidth, 0), 0);
  ASSERT_EQ(WsSettingCycle(kWsRowHud, -1), 1);
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowHud), "OFF");
  ASSERT_EQ(WsSettingCycle(kWsRowVolume, 1), 1);  // 100 is the top preset: wraps to 0
  EXPECT_STREQ(WsSettingValue(kWsRowVolume), "0");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowVolume), "0%");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowPixelAspect), "CRT 4:3");
}

TEST_F(ws_settings, host_rows_follow_the_host_record) {
  fullscreen = 2;
  aspect = 5;
  volume = 40;
  load("[Sound]\nVolume = 10\n");
  // No Widescreen key anywhere: widescreen is switched on.
  EXPECT_EQ(widescreen, 1);
  EXPECT_STREQ(WsSettingValue(kWsRowWidescreen), "1");
  EXPECT_STREQ(WsSettingValue(kWsRowFullscreen), "2");
  EXPECT_STREQ(WsSettingValue(kWsRowPixelAspect), "0");
  EXPECT_STREQ(WsSettingDisplayValue(kWsRowVolume), "40%");
  EXPECT_EQ(WsSettingSourceOf(kWsRowVolume), kWsSourceConfig);
  // A Widescreen key in the file leaves the host's choice alone.
  widescreen = 0;
  load("[Graphics]\nWidescreen = 0\n");
  EXPECT_EQ(widescreen, 0);
  EXPECT_FALSE(WsWideEnabled());
  volume = 70;
  WsSettingsSyncHost();
  EXPECT_STREQ(WsSettingValue(kWsRowVolume), "70");
  {
    ScopedEnv ws("TESSERA_WS", "0");
    ws_env_reset_for_tests();
    widescreen = 1;
    load("");
    EXPECT_EQ(widescreen, 1);  // the switch decides, the record is left alone
    EXPECT_STREQ(WsSettingValue(kWsRowWidescreen), "0");
    EXPECT_STREQ(WsSettingLockedBy(kWsRowWidescreen), "TESSERA_WS");
    WsSettingsSyncHost();
    EXPECT_STREQ(WsSettingValue(kWsRowWidescreen), "0");
  }
}

TEST_F(ws_settings, a_config_that_is_a_folder_is_not_replaced) {
  WsSettingsLoad();
  std::filesystem::create_directory(config());
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "0"), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WsSettingsSave(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("options not saved"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(config()));
  EXPECT_EQ(WsSettingsHasUnsaved(), 1);
}

TEST_F(ws_settings, a_config_with_nul_bytes_is_not_replaced) {
  load(std::string("[Widescreen]\nHud = 1\n\0binary", 22));
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "0"), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WsSettingsSave(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(config()), std::string("[Widescreen]\nHud = 1\n\0binary", 22));
}

TEST_F(ws_settings, a_failed_rename_leaves_the_old_file_and_no_temporary) {
  const std::string before = "[Widescreen]\nHud = 1\n[KeyMap]\nUp = W\n";
  load(before);
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "0"), 1);
  atomic_file_fail_step_for_tests(kAtomicStepRename);
  testing::internal::CaptureStderr();
  EXPECT_EQ(WsSettingsSave(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(config()), before);
  EXPECT_FALSE(std::filesystem::exists(config() + ".tmp"));
  EXPECT_EQ(WsSettingsHasUnsaved(), 1);
  EXPECT_EQ(WsSettingSourceOf(kWsRowHud), kWsSourceConfig);
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(WsSettingsSave(), 1);
  EXPECT_EQ(slurp(config()), "[Widescreen]\nHud = 0\n[KeyMap]\nUp = W\n");
}

namespace {
void kill_self(const char*) { raise(SIGKILL); }
}  // namespace

TEST_F(ws_settings, a_crash_before_the_rename_leaves_the_old_bytes) {
  const std::string before = "[Widescreen]\nCull = 1\n[KeyMap]\nUp = W\n";
  load(before);
  ASSERT_EQ(WsSettingsSetValue(kWsRowCull, "0"), 1);
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    atomic_file_before_rename_hook_for_tests(kill_self);
    WsSettingsSave();
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(slurp(config()), before);
}

// The rest of a crash at any point: cut by the file-size limit, the old bytes
// stay; killed as soon as the save returned, the new text is whole.
TEST_F(ws_settings, a_save_is_old_or_whole_after_a_crash) {
  const std::string before = "[Widescreen]\nCull = 1\n[KeyMap]\nUp = W\n";
  load(before);
  ASSERT_EQ(WsSettingsSetValue(kWsRowCull, "0"), 1);
  tessera_test::expect_crash_safe_replace(config(), before, 16, [] { WsSettingsSave(); });
}

// CI runs as root, who reads every file: the refusal is checked in a child
// that drops to an unprivileged user.
TEST_F(ws_settings, an_unreadable_config_is_not_replaced) {
  const std::string before = "[Widescreen]\nHud = 1\n[KeyMap]\nUp = W\n; my notes\n";
  load(before);
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "0"), 1);
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  ASSERT_EQ(chmod(config().c_str(), 0222), 0);
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    // Still able to read it (a file system that ignores modes): no test.
    const int fd = open(config().c_str(), O_RDONLY);
    if (fd >= 0) _exit(11);
    const int written = WsSettingsSave();
    // Nothing written, the row still waits to be saved.
    _exit(written == 0 && WsSettingsHasUnsaved() == 1 && WsSettingSourceOf(kWsRowHud) == kWsSourceConfig ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "modes are not enforced here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(chmod(config().c_str(), 0644), 0);
  EXPECT_EQ(slurp(config()), before);
  EXPECT_FALSE(std::filesystem::exists(config() + ".tmp"));
}
