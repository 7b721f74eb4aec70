// The options menu: opening by chord and hotkey, pad navigation with its
// repeat timing, locked rows, applying and saving through the host's setters,
// and the panel's layout colours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "game/game_fixture.h"
#include "game/title_menu.h"
#include "game/ws_settings.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

constexpr uint32_t kSelect = 0x4, kL = 0x400, kB = 0x1, kA = 0x100, kUp = 0x10, kDown = 0x20, kLeft = 0x40,
                   kRight = 0x80;
constexpr int32_t kEscape = 0x1B, kReturn = 0x0D, kF10 = 0x40000043, kDownKey = 0x40000051, kUpKey = 0x40000052,
                  kRightKey = 0x4000004F;

struct SetterCall {
  std::string what;
  int a, b, save;
};
std::vector<SetterCall> s_calls;
bool s_host_writes = true;  // whether the host's saving setters manage to write
const WsMenuHostOps kHost = {
    [](int on) { s_calls.push_back({"note_widescreen", on, 0, 0}); },
    [](int on) {
      s_calls.push_back({"widescreen", on, 0, 1});
      return s_host_writes ? 1 : 0;
    },
    [](int fullscreen, int aspect, int save) {
      s_calls.push_back({"display", fullscreen, aspect, save});
      return s_host_writes || !save ? 1 : 0;
    },
    [](int volume, int save) {
      s_calls.push_back({"volume", volume, 0, save});
      return s_host_writes || !save ? 1 : 0;
    },
};

class ws_menu : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    ws_menu_reset_for_tests();
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    WsMenuBindHost(&kHost);
    s_calls.clear();
    s_host_writes = true;
  }
  void TearDown() override {
    WsMenuBindHost(nullptr);
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    ws_menu_reset_for_tests();
    game_test::reset_game_layer();
  }
  const uint32_t* panel() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_TRUE(kWsTitleMenu.OverlayImage(&px, &w, &h));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 448);
    return px;
  }
  // The row whose highlight is drawn.
  int selected_row() {
    const uint32_t* px = panel();
    for (int i = 0; i < 13; i++)
      if (px[(52 + 27 * i - 11) * 512 + 17] == 0xFF2B2830u) return i;
    return -1;
  }
  // Whether the footer's second help line shows the save failure (red).
  bool failure_text() {
    const uint32_t* px = panel();
    for (int y = 422; y < 430; y++)
      for (int x = 16; x < 400; x++)
        if (px[y * 512 + x] == 0xFFFF6B6Bu) return true;
    return false;
  }
  void activate_save() {
    kWsTitleMenu.Open();
    kWsTitleMenu.HandleKey(kUpKey, 0);
    kWsTitleMenu.HandleKey(kUpKey, 0);  // SAVE TO CONFIG.INI
    kWsTitleMenu.HandleKey(kReturn, 0);
  }
  bool unsaved_mark() {
    const uint32_t* px = panel();
    for (int y = 28; y < 36; y++)
      for (int x = 400; x < 480; x++)
        if (px[y * 512 + x] == 0xFFFFD24Du) return true;
    return false;
  }
  tessera_test::TempDir dir;
};

TEST_F(ws_menu, chord_opens_on_its_press_edge_only) {
  EXPECT_EQ(kWsTitleMenu.hotkey, 0x40000043u);
  EXPECT_EQ(kWsTitleMenu.PollOpen(kSelect), 0);
  EXPECT_EQ(kWsTitleMenu.PollOpen(kSelect | kL), 1);
  EXPECT_TRUE(kWsTitleMenu.IsOpen());
  kWsTitleMenu.Close();
  // Still held: no reopening until released and pressed again.
  EXPECT_EQ(kWsTitleMenu.PollOpen(kSelect | kL), 0);
  EXPECT_EQ(kWsTitleMenu.PollOpen(kSelect | kL | kA), 0);
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
  EXPECT_EQ(kWsTitleMenu.PollOpen(kL), 0);
  EXPECT_EQ(kWsTitleMenu.PollOpen(kSelect | kL), 1);
  const uint32_t* px = nullptr;
  int w = 1, h = 1;
  kWsTitleMenu.Close();
  EXPECT_FALSE(kWsTitleMenu.OverlayImage(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w + h, 0);
}

TEST_F(ws_menu, keys_move_wrap_and_close) {
  kWsTitleMenu.Open();
  EXPECT_EQ(selected_row(), 0);
  kWsTitleMenu.HandleKey(kUpKey, 0);
  EXPECT_EQ(selected_row(), 12);
  kWsTitleMenu.HandleKey(kDownKey, 0);
  EXPECT_EQ(selected_row(), 0);
  kWsTitleMenu.HandleKey(kEscape, 0);
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
  kWsTitleMenu.Open();
  EXPECT_EQ(selected_row(), 0);  // opening selects the first row
  kWsTitleMenu.HandleKey(kF10, 0);
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
  kWsTitleMenu.Open();
  kWsTitleMenu.HandleKey(kUpKey, 0);  // CLOSE
  kWsTitleMenu.HandleKey(kReturn, 0);
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
}

TEST_F(ws_menu, pad_navigation_and_repeat_timing) {
  kWsTitleMenu.Open();
  kWsTitleMenu.PollNav(kUp | kDown, 0);  // both at once: nothing
  EXPECT_EQ(selected_row(), 0);
  kWsTitleMenu.PollNav(0, 10);
  kWsTitleMenu.PollNav(kDown, 20);
  EXPECT_EQ(selected_row(), 1);
  kWsTitleMenu.PollNav(kDown, 360);  // 340 ms held: no repeat yet
  EXPECT_EQ(selected_row(), 1);
  kWsTitleMenu.PollNav(kDown, 370);  // 350 ms: repeat
  EXPECT_EQ(selected_row(), 2);
  kWsTitleMenu.PollNav(kDown, 440);  // 70 ms since: no
  EXPECT_EQ(selected_row(), 2);
  kWsTitleMenu.PollNav(kDown, 460);  // 90 ms since: repeat
  EXPECT_EQ(selected_row(), 3);
  kWsTitleMenu.PollNav(kDown | kLeft, 600);  // two directions: the hold is forgotten
  kWsTitleMenu.PollNav(kDown, 1000);          // a new hold starts here
  EXPECT_EQ(selected_row(), 3);
  kWsTitleMenu.PollNav(0, 1010);
  kWsTitleMenu.PollNav(kB, 1020);
  EXPECT_FALSE(kWsTitleMenu.IsOpen());
}

TEST_F(ws_menu, locked_rows_do_not_change) {
  game_test::ScopedEnv env("TESSERA_WS_HUD", "0");
  ws_env_reset_for_tests();
  WsSettingsLoad();
  ASSERT_TRUE(WsSettingLocked(kWsRowHud));
  kWsTitleMenu.Open();
  for (int i = 0; i < 4; i++) kWsTitleMenu.HandleKey(kDownKey, 0);
  const std::string before = WsSettingValue(kWsRowHud);
  kWsTitleMenu.HandleKey(kRightKey, 0);
  EXPECT_EQ(WsSettingValue(kWsRowHud), before);
  EXPECT_FALSE(unsaved_mark());
  // The source tag in red beside the value.
  const uint32_t* px = panel();
  bool red = false;
  const int y = 52 + 27 * 4;
  for (int yy = y; yy < y + 8; yy++)
    for (int x = 464; x < 512; x++) red |= px[yy * 512 + x] == 0xFFFF6B6Bu;
  EXPECT_TRUE(red);
}

TEST_F(ws_menu, host_rows_apply_at_once_and_save_applies_everything) {
  kWsTitleMenu.Open();
  for (int i = 0; i < 14; i++) kWsTitleMenu.PollNav(i % 2 ? 0 : kDown, uint32_t(i) * 10);  // to PIXEL ASPECT
  kWsTitleMenu.PollNav(0, 100);
  ASSERT_EQ(selected_row(), 7);
  kWsTitleMenu.PollNav(kRight, 110);
  ASSERT_EQ(s_calls.size(), 1u);
  EXPECT_EQ(s_calls[0].what, "display");
  EXPECT_EQ(s_calls[0].b, WsSettingInt(kWsRowPixelAspect));
  EXPECT_EQ(s_calls[0].save, 0);  // applied, not saved
  EXPECT_TRUE(unsaved_mark());

  // SAVE with nothing else changed still applies and saves the host rows.
  ws_menu_reset_for_tests();
  s_calls.clear();
  kWsTitleMenu.Open();
  kWsTitleMenu.HandleKey(kUpKey, 0);
  kWsTitleMenu.HandleKey(kUpKey, 0);  // SAVE TO CONFIG.INI
  kWsTitleMenu.HandleKey(kReturn, 0);
  ASSERT_EQ(s_calls.size(), 3u);
  EXPECT_EQ(s_calls[0].what, "widescreen");
  EXPECT_EQ(s_calls[1].what, "display");
  EXPECT_EQ(s_calls[1].save, 1);
  EXPECT_EQ(s_calls[2].what, "volume");
  EXPECT_EQ(s_calls[2].a, 100);
  EXPECT_EQ(s_calls[2].save, 1);
  EXPECT_TRUE(kWsTitleMenu.IsOpen());
  EXPECT_FALSE(unsaved_mark());
}

// A save that does not reach the file (ours, or the host's for its rows)
// keeps the mark and says so; the next save that goes through clears both.
// A config.ini the user made read-only is not replaced: its mode has no write
// bit, which stops the save even in a run as root (CI's).
TEST_F(ws_menu, a_failed_save_keeps_the_mark_and_says_so) {
  struct Case {
    const char* name;
    bool our_write_fails, host_write_fails, read_only;
    uint32_t changed_row;
  };
  const Case cases[] = {
      {"the menu's own row", true, false, false, kWsRowHud},
      {"a host row", false, true, false, kWsRowVolume},
      {"a config.ini made read-only", false, false, true, kWsRowHud},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessera_test::write_text(dir.file("config.ini"), "[Widescreen]\nHud = 1\n");
    ws_menu_reset_for_tests();
    WsSettingsLoad();
    kWsTitleMenu.Open();
    for (uint32_t i = 0; i < c.changed_row; i++) kWsTitleMenu.HandleKey(kDownKey, 0);
    kWsTitleMenu.HandleKey(kRightKey, 0);
    ASSERT_TRUE(unsaved_mark());
    kWsTitleMenu.Close();

    if (c.our_write_fails) atomic_file_fail_step_for_tests(kAtomicStepRename);
    s_host_writes = !c.host_write_fails;
    if (c.read_only) {
      ASSERT_EQ(chmod(dir.file("config.ini").c_str(), 0444), 0);
    }
    testing::internal::CaptureStderr();
    activate_save();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(unsaved_mark());
    EXPECT_TRUE(failure_text());
    if (c.read_only) {
      EXPECT_NE(err.find("is read-only"), std::string::npos) << err;
      EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), "[Widescreen]\nHud = 1\n");
    }

    atomic_file_fail_step_for_tests(kAtomicStepNone);
    s_host_writes = true;
    ASSERT_EQ(chmod(dir.file("config.ini").c_str(), 0644), 0);
    kWsTitleMenu.HandleKey(kReturn, 0);
    EXPECT_FALSE(unsaved_mark());
    EXPECT_FALSE(failure_text());
    kWsTitleMenu.Close();
  }
}

TEST_F(ws_menu, panel_layout_colours) {
  kWsTitleMenu.Open();
  const uint32_t* px = panel();
  EXPECT_EQ(px[45 * 512 + 5], 0xFF0F1118u);       // background
  EXPECT_EQ(px[2 * 512 + 2], 0xFF171B25u);        // title bar
  EXPECT_EQ(px[400 * 512 + 5], 0xFF303746u);      // footer line
  EXPECT_EQ(px[447 * 512 + 5], 0xFF171B25u);      // footer
  EXPECT_EQ(px[40 * 512 + 16], 0xFFFFD24Du);      // selected row outline (row 0 at y 52 - 12)
  EXPECT_EQ(px[41 * 512 + 17], 0xFF2B2830u);      // and its fill
  bool gold_title = false, dim_help = false, plain_row = false;
  for (int y = 12; y < 28; y++)
    for (int x = 20; x < 132; x++) gold_title |= px[y * 512 + x] == 0xFFFFD24Du;
  for (int y = 437; y < 445; y++)
    for (int x = 16; x < 400; x++) dim_help |= px[y * 512 + x] == 0xFF7F8796u;
  for (int y = 79 - 2; y < 79 + 10; y++)
    for (int x = 36; x < 200; x++) plain_row |= px[y * 512 + x] == 0xFFE2E5EBu;
  EXPECT_TRUE(gold_title);
  EXPECT_TRUE(dim_help);
  EXPECT_TRUE(plain_row);  // row 1, not selected
}

}  // namespace
