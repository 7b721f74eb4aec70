// Host commands: pad bits, the one-shot actions, volume steps, the game-facing
// setters and the window-scale limit.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/host_report.h"
#include "game/title_menu.h"
#include "game/ws_settings.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/keybinds.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "services/savestate_menu.h"
#include "services/snapshot.h"
#include "services/state_machine.h"
#include "support/osd_pictures.h"
#include "support/test_support.h"
#include "util/atomic_file.h"
#include "util/state_stream.h"

namespace {

class commands : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile("/nonexistent/config.ini");
    testing::internal::GetCapturedStderr();
    host_commands_reset_for_tests();
    g_game = nullptr;
  }
  void TearDown() override { host_commands_reset_for_tests(); }
};

TEST_F(commands, pad_commands_set_and_release_their_bits) {
  struct Case {
    uint32_t command;
    uint32_t input_bit;   // in g_input_state, or
    int seat;             // a seat word (index) and its bit
    uint16_t seat_bit;
  } cases[] = {{1, 1u << 4, -1, 0},          // P1 Up
               {8, 1u << 0, -1, 0},          // P1 B
               {12, 1u << 11, -1, 0},        // P1 R
               {13, 1u << 16, -1, 0},        // P2 Up
               {20, 1u << 12, -1, 0},        // P2 B
               {81, 0, 2, 1u << 4},          // P3 Up
               {152, 0, 7, 1u << 11}};       // P8 R
  for (const Case& c : cases) {
    HandleCommand(c.command, 1);
    if (c.seat < 0)
      EXPECT_EQ(g_input_state, c.input_bit) << c.command;
    else
      EXPECT_EQ(g_seat_keymap[c.seat], c.seat_bit) << c.command;
    HandleCommand(c.command, 0);
    EXPECT_EQ(g_input_state, 0u);
    EXPECT_EQ(g_seat_keymap[c.seat < 0 ? 0 : c.seat], 0);
  }
}

TEST_F(commands, one_shot_actions) {
  HandleCommand(kKeys_Turbo, 1);
  EXPECT_EQ(g_turbo, 1);
  HandleCommand(kKeys_Turbo, 0);
  EXPECT_EQ(g_turbo, 0);
  HandleCommand(kKeys_Pause, 1);
  EXPECT_EQ(g_paused, 1);
  HandleCommand(kKeys_Pause, 0);  // releases do nothing
  EXPECT_EQ(g_paused, 1);
  HandleCommand(kKeys_PauseDimmed, 1);
  EXPECT_EQ(g_paused, 0);  // the two pause commands share one flag
  HandleCommand(kKeys_SaveStateMenu, 1);
  HandleCommand(kKeys_Rewind, 1);
  EXPECT_EQ(g_savestate_menu_hotkey, 1);
  EXPECT_EQ(g_rewind_hotkey, 1);
  HandleCommand(kKeys_OpenLauncher, 1);  // no descriptor offering it
  EXPECT_EQ(g_open_launcher_hotkey, 0);
  // A load that finds no state still re-synchronises.
  HandleCommand(kKeys_Load + 15, 1);
  EXPECT_EQ(g_reset_clock, 1);
  // Ids past 152 change nothing.
  const uint32_t before_input = g_input_state;
  HandleCommand(153, 1);
  HandleCommand(1000, 1);
  EXPECT_EQ(g_input_state, before_input);
  testing::internal::CaptureStdout();
  HandleCommand(kKeys_ToggleRenderer, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "New renderer = 1\n");
  EXPECT_EQ(g_ppu_render_flags & 1u, 1u);
  EXPECT_EQ(g_new_ppu, 1);
  g_ws_active = 1;
  testing::internal::CaptureStdout();
  HandleCommand(kKeys_ToggleRenderer, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_new_ppu, 1);  // margins keep the per-line renderer in use
  g_ws_active = 0;
}

TEST_F(commands, volume_steps_and_gain) {
  g_config.volume = 100;
  HandleVolumeAdjustment(1);
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 128);
  EXPECT_EQ(g_volume_changed, 1);
  g_config.volume = 0;
  HandleVolumeAdjustment(-1);
  EXPECT_EQ(g_config.volume, 0);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 0);
  HandleVolumeAdjustment(1);
  EXPECT_EQ(g_config.volume, 5);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 6);
  EXPECT_EQ(VolumeToMixerGain(50), 64);
  EXPECT_EQ(VolumeToMixerGain(150), 128);
  EXPECT_EQ(VolumeToMixerGain(-3), 0);
}

TEST_F(commands, setters_and_config_rewrites) {
  char dir[] = "/tmp/tessera_cmd_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/config.ini";
  g_active_config_file = path.c_str();
  EXPECT_EQ(tessera_desktop_set_display(5, 7, 0), 1);
  EXPECT_EQ(g_config.fullscreen, 2);
  EXPECT_EQ(g_config.display_aspect, 0);
  EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);  // not saved
  tessera_desktop_set_volume(150, 0);
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);
  // A write that fails is told to the caller (the options menu shows it).
  atomic_file_fail_step_for_tests(kAtomicStepRename);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_desktop_set_widescreen(1), 0);
  EXPECT_EQ(tessera_desktop_set_display(1, 1, 1), 0);
  EXPECT_EQ(tessera_desktop_set_volume(50, 1), 0);
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);
  EXPECT_EQ(tessera_desktop_set_widescreen(1), 1);  // always rewrites
  testing::internal::GetCapturedStderr();
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(g_config.widescreen, 1);
  g_snes_width = 0;
  g_snes_height = -1;
  EXPECT_EQ(tessera_desktop_frame_width(), 256);
  EXPECT_EQ(tessera_desktop_frame_height(), 224);
  g_snes_width = 256;
  g_snes_height = 224;
  g_reset_clock = 0;
  tessera_desktop_request_clock_reset();
  EXPECT_EQ(g_reset_clock, 1);
  g_active_config_file = nullptr;
  remove(path.c_str());
  remove((path + ".tmp").c_str());
  rmdir(dir);
}

// In a run, the setters the options menu calls (widescreen, window mode,
// volume) put back only what they change: sound switched off and another
// volume typed into config.ini while the game runs stay until the menu sets
// the volume itself, and no key nobody set is added.
TEST_F(commands, the_options_menus_setters_put_back_only_what_they_change) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("config.ini");
  tessera_test::write_text(path, "[Sound]\nEnableAudio = 1\nVolume = 100\n[Graphics]\nWidescreen = 0\n");
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ConfigNoteFileValues();
  g_active_config_file = path.c_str();
  tessera_test::write_text(path, "[Sound]\nEnableAudio = 0\nVolume = 40\n[Graphics]\nWidescreen = 0\n");
  EXPECT_EQ(tessera_desktop_set_widescreen(1), 1);
  EXPECT_EQ(tessera_test::read_text(path), "[Sound]\nEnableAudio = 0\nVolume = 40\n[Graphics]\nWidescreen = 1\n");
  EXPECT_EQ(tessera_desktop_set_display(1, 0, 1), 1);
  EXPECT_EQ(tessera_test::read_text(path),
            "[Sound]\nEnableAudio = 0\nVolume = 40\n[Graphics]\nWidescreen = 1\nFullscreen = 1\n");
  EXPECT_EQ(tessera_desktop_set_volume(60, 1), 1);
  EXPECT_EQ(tessera_test::read_text(path),
            "[Sound]\nEnableAudio = 0\nVolume = 60\n[Graphics]\nWidescreen = 1\nFullscreen = 1\n");
  g_active_config_file = nullptr;
}

namespace {
// Counts the lines of `text` equal to `line` (without its line break).
int lines_equal_to(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, end - at, line) == 0) n++;
    at = end + 1;
  }
  return n;
}
}  // namespace

// The options menu's SAVE TO CONFIG.INI puts back the options rows, the
// widescreen switch, the window mode and the volume in four writes. When
// config.ini is left as it is (the user made it read-only) or its write
// fails, every press says why, once for all its writes: a press with
// nothing new to put back as well, and one that changed an options row (its
// own write meets the reason first). The file keeps its bytes.
TEST_F(commands, each_press_of_the_options_menus_save_says_once_why_config_ini_is_not_written) {
  const struct Case {
    const char* name;
    bool read_only;  // else the write fails at its rename
    const char* said;  // the warning's first line, after "Warning: "
  } cases[] = {
      {"read-only", true, "not rewriting config file %s: %s is read-only"},
      {"a write that fails", false, "unable to write config file %s"},
  };
  static const WsHostConfig kFields = {&g_config.widescreen, &g_config.fullscreen, &g_config.display_aspect,
                                       &g_config.volume};
  static const WsMenuHostOps kHost = {[](int on) { g_config.widescreen = on ? 1 : 0; },
                                      tessera_desktop_set_widescreen, tessera_desktop_set_display,
                                      tessera_desktop_set_volume};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessera_test::TempDir dir;
    const std::string path = dir.file("config.ini");
    const std::string text = "[Graphics]\nWidescreen = 1\n[Sound]\nVolume = 100\n";
    tessera_test::write_text(path, text);
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    testing::internal::GetCapturedStderr();
    ConfigNoteFileValues();
    g_active_config_file = path.c_str();
    ws_settings_reset_for_tests();
    ws_menu_reset_for_tests();
    WsSettingsSetConfigPath(path.c_str());
    WsSettingsBindHost(&kFields);
    WsMenuBindHost(&kHost);
    if (c.read_only) {
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    } else {
      atomic_file_fail_step_for_tests(kAtomicStepRename);
    }
    char said[600];
    std::snprintf(said, sizeof said, c.said, path.c_str(), path.c_str());
    const std::string warning = std::string("Warning: ") + said;
    const std::string why = c.read_only ? path + " is read-only" : "cannot replace " + path + ": " + strerror(EIO);
    // A change on the menu's row `row` (VOLUME is row 8, the HUD row 4), to
    // the left.
    auto change = [](int row) {
      kWsTitleMenu.Open();
      for (int i = 0; i < row; i++) kWsTitleMenu.HandleKey(SDLK_DOWN, 0);
      kWsTitleMenu.HandleKey(SDLK_LEFT, 0);
      kWsTitleMenu.Close();
    };
    // SAVE TO CONFIG.INI is row 11.
    auto press_save = [] {
      kWsTitleMenu.Open();
      for (int i = 0; i < 11; i++) kWsTitleMenu.HandleKey(SDLK_DOWN, 0);
      testing::internal::CaptureStderr();
      kWsTitleMenu.HandleKey(SDLK_RETURN, 0);
      const std::string err = testing::internal::GetCapturedStderr();
      kWsTitleMenu.Close();
      return err;
    };
    // The lines of `err` that give the reason.
    auto reasons = [&](const std::string& err) {
      int n = 0;
      for (size_t at = err.find(why); at != std::string::npos; at = err.find(why, at + 1)) n++;
      return n;
    };
    change(8);
    ASSERT_EQ(g_config.volume, 90);
    for (int press = 1; press <= 2; press++) {
      SCOPED_TRACE(press);
      const std::string err = press_save();
      EXPECT_EQ(lines_equal_to(err, warning), 1) << err;
      EXPECT_EQ(err.find("Warning: ", err.find(warning) + 1), std::string::npos) << err;
      EXPECT_EQ(reasons(err), 1) << err;
    }
    change(8);
    change(4);
    ASSERT_EQ(g_config.volume, 80);
    const std::string err = press_save();
    EXPECT_EQ(lines_equal_to(err, "[config.ini] options not saved: " + why), 1) << err;
    EXPECT_EQ(reasons(err), 1) << err;
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    EXPECT_EQ(tessera_test::read_text(path), text);
    chmod(path.c_str(), 0644);
  }
  WsMenuBindHost(nullptr);
  WsSettingsBindHost(nullptr);
  ws_menu_reset_for_tests();
  ws_settings_reset_for_tests();
  g_active_config_file = nullptr;
}

// A key a host command answers (Ctrl+Up: window bigger), and the modifier
// held with it, stay out of the pad until each is released; a key that
// presses a pad button, or nothing, reaches the pad.
TEST_F(commands, a_key_a_host_command_takes_stays_out_of_the_pad_until_released) {
  g_config.player_source[0] = 1;  // player 1 plays with the keyboard
  keybinds_set_button(1, 8, SDL_SCANCODE_UP);     // up
  keybinds_set_button(1, 1, SDL_SCANCODE_LCTRL);  // b
  keybinds_set_button(1, 0, SDL_SCANCODE_X);      // a
  constexpr uint32_t kUp = 1u << 4, kB = 1u << 0, kA = 1u << 8;
  static bool keys[SDL_SCANCODE_COUNT];
  keys[SDL_SCANCODE_LCTRL] = keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_X] = true;
  NoteKeyPress(kKeys_WindowBigger, SDL_SCANCODE_UP, SDL_KMOD_LCTRL, false);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA);
  keys[SDL_SCANCODE_UP] = false;  // Ctrl stays down: still part of the combination
  NoteKeyRelease(SDL_SCANCODE_UP);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA);
  keys[SDL_SCANCODE_UP] = true;  // Up alone: the pad's
  NoteKeyPress(kKeys_Controls, SDL_SCANCODE_UP, 0, false);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA | kUp);
  // Ctrl released and pressed again while a menu had the events: up at one
  // poll is enough to give it back.
  keys[SDL_SCANCODE_LCTRL] = false;
  PollKeyboardControls(keys);
  keys[SDL_SCANCODE_LCTRL] = true;
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA | kUp | kB);
  // Held with another host key (Ctrl+R), then pressed alone.
  NoteKeyPress(kKeys_Reset, SDL_SCANCODE_R, SDL_KMOD_LCTRL, false);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA | kUp);
  NoteKeyPress(0, SDL_SCANCODE_LCTRL, SDL_KMOD_LCTRL, false);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kA | kUp | kB);
  // The options menu's key, answered by the main loop itself, is taken too.
  NoteHostKeyPress(SDL_SCANCODE_X, 0);
  PollKeyboardControls(keys);
  EXPECT_EQ(g_input_state, kUp | kB);
  for (int b = 0; b < 12; b++) keybinds_set_button(1, b, 0);
}

// Key events as SDL hands them to the main loop, repeats included, with the
// keyboard state SDL keeps beside them; the pads are polled after each. Up
// taken by Ctrl+Up stays out of the pad while it is held, also when Ctrl is
// let go first and Up's repeats come without it; only a fresh press of Up
// is the pad's again (its release may have gone to a menu, unseen here).
TEST_F(commands, a_taken_key_held_on_after_its_modifier_stays_out_of_the_pad) {
  g_config.player_source[0] = 1;
  char bigger[] = "Ctrl+Up";
  ASSERT_TRUE(HandleIniConfig(kIniSection_KeyMap, "WindowBigger", bigger));
  keybinds_set_button(1, 8, SDL_SCANCODE_UP);  // player 1's Up on the arrow key, as by default
  constexpr uint32_t kUp = 1u << 4;
  enum Kind { kDown, kRepeat, kUp_, kUpUnseen };
  struct Step {
    Kind kind;
    SDL_Scancode scancode;
    SDL_Keycode key;
    SDL_Keymod mod;  // the modifiers SDL reports with the event
    uint32_t pad;    // player 1's keyboard bits after the step
  };
  constexpr SDL_Scancode kCtrl = SDL_SCANCODE_LCTRL, kArrow = SDL_SCANCODE_UP;
  const struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"Ctrl let go first, Up repeating on",
       {{kDown, kCtrl, SDLK_LCTRL, SDL_KMOD_LCTRL, 0},
        {kDown, kArrow, SDLK_UP, SDL_KMOD_LCTRL, 0},
        {kRepeat, kArrow, SDLK_UP, SDL_KMOD_LCTRL, 0},
        {kUp_, kCtrl, SDLK_LCTRL, SDL_KMOD_NONE, 0},
        {kRepeat, kArrow, SDLK_UP, SDL_KMOD_NONE, 0},
        {kRepeat, kArrow, SDLK_UP, SDL_KMOD_NONE, 0},
        {kUp_, kArrow, SDLK_UP, SDL_KMOD_NONE, 0},
        {kDown, kArrow, SDLK_UP, SDL_KMOD_NONE, kUp}}},
      {"Up's release unseen, then pressed afresh",
       {{kDown, kCtrl, SDLK_LCTRL, SDL_KMOD_LCTRL, 0},
        {kDown, kArrow, SDLK_UP, SDL_KMOD_LCTRL, 0},
        {kUp_, kCtrl, SDLK_LCTRL, SDL_KMOD_NONE, 0},
        {kUpUnseen, kArrow, SDLK_UP, SDL_KMOD_NONE, 0},
        {kDown, kArrow, SDLK_UP, SDL_KMOD_NONE, kUp},
        {kRepeat, kArrow, SDLK_UP, SDL_KMOD_NONE, kUp}}},
      {"Up held for the pad, repeating",
       {{kDown, kArrow, SDLK_UP, SDL_KMOD_NONE, kUp}, {kRepeat, kArrow, SDLK_UP, SDL_KMOD_NONE, kUp}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_commands_reset_for_tests();
    static bool keys[SDL_SCANCODE_COUNT];
    std::fill(std::begin(keys), std::end(keys), false);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      keys[s.scancode] = s.kind == kDown || s.kind == kRepeat;
      if (s.kind == kDown || s.kind == kRepeat)
        NoteKeyPress(uint32_t(FindCmdForSdlKey(uint32_t(s.key), s.mod)), s.scancode, s.mod, s.kind == kRepeat);
      else if (s.kind == kUp_)
        NoteKeyRelease(s.scancode);
      PollKeyboardControls(keys);
      EXPECT_EQ(g_input_state, s.pad) << "after step " << i;
    }
  }
  keybinds_set_button(1, 8, 0);
}

using tessera_test::osd_bytes;
using tessera_test::osd_for;

// A save key on a slot whose file the player made read-only (Shift+F2, and
// the quick slot's key): the file, its mode and its thumbnail stay as they
// are, and the screen says why the slot was not saved.
TEST_F(commands, a_save_key_leaves_a_read_only_slot_as_it_is) {
  tessera_test::TempDir dir;
  state_test::StateMachine sm;
  ASSERT_TRUE(sm.boot());
  RtlSetSaveRoot(dir.path.c_str());
  for (int f = 0; f < 4; f++) sm.host_frame(0);
  snes_savestate_menu_reset_for_tests();
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  const struct Case {
    int slot;
    const char* shown;
  } cases[] = {{1, "Slot 2 not saved: read-only"}, {kSnapshotQuickSlot, "Quick slot not saved: read-only"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string slot = rtl_snapshot_slot_path(c.slot);
    tessera_test::write_text(slot, "a state the player keeps");
    tessera_test::write_text(slot + ".thumb", "its picture");
    ASSERT_EQ(chmod(slot.c_str(), 0444), 0);
    const std::vector<uint8_t> shown = osd_for(c.shown);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    HandleCommand(kKeys_Save + uint32_t(c.slot), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(osd_bytes() == shown);
    EXPECT_NE(err.find("[saves] State not saved: " + slot + " is read-only; the file is left as it is"),
              std::string::npos)
        << err;
    EXPECT_EQ(tessera_test::read_text(slot), "a state the player keeps");
    EXPECT_EQ(tessera_test::read_text(slot + ".thumb"), "its picture");
    struct stat st;
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
  snes_savestate_menu_reset_for_tests();
  snes_osd_reset_for_tests();
  RtlSetSaveRoot(nullptr);
  sm.shutdown();
}

namespace {
// The on-screen message's picture with every row of it (64 characters a
// row), and the one `text` alone gives.
std::vector<uint32_t> osd_rows() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&px, &w, &h, 16 * 64 + 8)) return {};
  return std::vector<uint32_t>(px, px + size_t(w) * h);
}
std::vector<uint32_t> osd_rows_for(const char* text) {
  snes_osd_reset_for_tests();
  snes_osd_push(text, 2000);
  std::vector<uint32_t> v = osd_rows();
  snes_osd_reset_for_tests();
  return v;
}
}  // namespace

// A save key whose slot cannot be written says why on screen in a few
// words, as the battery save's notices do (the slot's file name would take
// the line), and standard error keeps the whole line: a save folder another
// program holds, one this user may not write into, a full disk. The slot is
// not made.
TEST_F(commands, a_save_key_that_cannot_write_its_slot_says_why_on_screen) {
  tessera_test::TempDir dir;
  state_test::StateMachine sm;
  ASSERT_TRUE(sm.boot());
  for (int f = 0; f < 4; f++) sm.host_frame(0);
  const std::string saves = dir.file("saves");
  ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // another user reaches saves
  RtlSetSaveRoot("saves");
  const std::string slot = rtl_snapshot_slot_path(1);
  RtlSetSaveRoot(nullptr);
  enum Kind { kHeld, kNotWritable, kFull };
  const struct Case {
    Kind kind;
    const char* shown;
    std::string said;  // on standard error
  } cases[] = {
      {kHeld, "Slot 2 not saved: saves held by another program",
       "cannot write " + slot + ": another program holds the folder saves (another copy of this program in the "
       "middle of a write, or stopped in one?)\n"},
      {kNotWritable, "Slot 2 not saved: its folder saves cannot be written to (Permission denied)",
       "cannot create " + slot + ": its folder saves cannot be written to (Permission denied)\n"},
      {kFull, "Slot 2 not saved: No space left on device", "cannot write " + slot + ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Another program's lock: a descriptor of the folder the child's own
    // locks know nothing of.
    const int holder = c.kind == kHeld ? open(saves.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (c.kind == kHeld) {
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    if (c.kind == kNotWritable) {
      ASSERT_EQ(chmod(saves.c_str(), 0555), 0);
    }
    const tessera_test::ChildResult r = tessera_test::run_child([&] {
      if (chdir(dir.path.c_str()) != 0) _exit(2);
      // Root may write any folder: another user may not write this one.
      if (c.kind == kNotWritable && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      if (c.kind == kFull) atomic_file_fail_step_for_tests(kAtomicStepWrite, ENOSPC);
      RtlSetSaveRoot("saves");
      snes_savestate_menu_reset_for_tests();
      snes_osd_reset_for_tests();
      HandleCommand(kKeys_Save + 1, 1);
      const std::vector<uint32_t> shown = osd_rows();
      _exit(shown == osd_rows_for(c.shown) ? 0 : shown == osd_rows_for("Slot 2 save failed") ? 5 : 4);
    });
    if (holder >= 0) close(holder);
    chmod(saves.c_str(), 0755);
    EXPECT_TRUE(r.exited_with(0)) << r.status << " (5: \"Slot 2 save failed\" alone)\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(access(slot.c_str(), F_OK), 0) << "the slot was written";
  }
  sm.shutdown();
}

namespace {
// A game whose extra state crashes the process on its way into or out of a
// state file, as a damaged state could crash a load.
bool s_crash_in_state;
void extra_save(SaveLoadHandler* h) {
  uint32_t v = 7;
  if (s_crash_in_state) raise(SIGSEGV);
  h->transfer(h, &v, 4);
}
void extra_load(SaveLoadHandler* h, int) {
  uint32_t v = 0;
  if (s_crash_in_state) raise(SIGSEGV);
  h->transfer(h, &v, 4);
}
}  // namespace

// A crash inside a slot load or save (F3, Shift+F3) that never returns: the
// crash report's breadcrumbs name the state file it was loading or saving,
// and no line says it was loaded or saved.
TEST_F(commands, a_crash_inside_a_slot_load_or_save_names_the_state_in_the_crash_report) {
  const struct Case {
    const char* name;
    uint32_t key;
    const char* said;
  } cases[] = {{"load", kKeys_Load + 2, "savestate load: "}, {"save", kKeys_Save + 2, "savestate save: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessera_test::TempDir dir;
    const std::string slot = dir.file("save2.sav");
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          if (chdir(dir.path.c_str()) != 0) _exit(90);
          host_report_reset_for_tests();
          host_install_crash_handler();
          RtlGameInfo info{};
          info.save_extra = extra_save;
          info.load_extra = extra_load;
          state_test::StateMachine sm;
          if (!sm.boot(&info)) _exit(91);
          RtlSetSaveRoot(dir.path.c_str());
          for (int f = 0; f < 4; f++) sm.host_frame(0);
          if (c.key == kKeys_Load + 2 && !RtlSaveLoad(1, 2)) _exit(92);  // a state to load
          s_crash_in_state = true;
          HandleCommand(c.key, 1);
          _exit(93);
        },
        120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(139)) << r.status << "\n" << r.err;
    const std::string report = tessera_test::read_text(dir.file("last_run_report.json"));
    const nlohmann::json j = nlohmann::json::parse(report, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << report;
    std::vector<std::string> states;  // the breadcrumbs about state files, in order
    for (const auto& e : j["breadcrumbs"]["events"]) {
      const std::string msg = e["msg"];
      if (msg.rfind("savestate", 0) == 0) states.push_back(msg);
    }
    ASSERT_FALSE(states.empty()) << report;
    EXPECT_EQ(states.back(), c.said + slot) << report;
  }
}

// The same from the save-states menu, its quick slot included: a save or
// load there leaves "savestate save: <file>" / "savestate load: <file>"
// before it starts, so a crash inside names the state; one that goes well
// follows it with what came of it, as the slot keys do.
TEST_F(commands, a_crash_inside_a_menu_load_or_save_names_the_state_in_the_crash_report) {
  const struct Case {
    const char* name;
    int key;             // the menu's key for the slot
    const char* file;    // the slot's file
    uint32_t button;     // the menu's pad button: A loads, X saves
    const char* said;    // the line left before it starts
    const char* outcome; // the line after it, when it does not crash
  } cases[] = {
      {"load slot 2", '2', "save1.sav", kSavestatePadA, "savestate load: ", "savestate loaded: "},
      {"save slot 2", '2', "save1.sav", kSavestatePadX, "savestate save: ", "savestate saved: "},
      {"load the quick slot", 'q', "savequick.sav", kSavestatePadA, "savestate load: ", "savestate loaded: "},
      {"save the quick slot", 'q', "savequick.sav", kSavestatePadX, "savestate save: ", "savestate saved: "},
  };
  for (const Case& c : cases) {
    for (const bool crash : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (crash ? ", crashing" : ", going well"));
      tessera_test::TempDir dir;
      const std::string slot = dir.file(c.file);
      tessera_test::ChildResult r = tessera_test::run_child(
          [&] {
            if (chdir(dir.path.c_str()) != 0) _exit(90);
            host_report_reset_for_tests();
            host_install_crash_handler();
            RtlGameInfo info{};
            info.save_extra = extra_save;
            info.load_extra = extra_load;
            state_test::StateMachine sm;
            if (!sm.boot(&info)) _exit(91);
            RtlSetSaveRoot(dir.path.c_str());
            for (int f = 0; f < 4; f++) sm.host_frame(0);
            snes_savestate_menu_reset_for_tests();
            const int index = c.key == 'q' ? kSnapshotQuickSlot : c.key - '1';
            if (c.button == kSavestatePadA && !RtlSaveLoad(1, index)) _exit(92);  // a state to load
            snes_savestate_menu_poll_open(0);
            if (snes_savestate_menu_poll_open(kSavestateMenuChord) != 1) _exit(93);
            snes_savestate_menu_poll_nav(kSavestateMenuChord, 0);
            snes_savestate_menu_poll_nav(0, 0);
            snes_savestate_menu_handle_key(c.key, 0);
            s_crash_in_state = crash;
            snes_savestate_menu_poll_nav(c.button, 0);
            snes_savestate_menu_poll_nav(0, 0);
            _exit(94);
          },
          120);
      ASSERT_FALSE(r.timed_out);
      std::vector<std::string> states;  // the breadcrumbs about state files, in order
      if (crash) {
        EXPECT_TRUE(r.exited_with(139)) << r.status << "\n" << r.err;
        const std::string report = tessera_test::read_text(dir.file("last_run_report.json"));
        const nlohmann::json j = nlohmann::json::parse(report, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << report;
        for (const auto& e : j["breadcrumbs"]["events"]) {
          const std::string msg = e["msg"];
          if (msg.rfind("savestate", 0) == 0) states.push_back(msg);
        }
      } else {
        EXPECT_TRUE(r.exited_with(94)) << r.status << "\n" << r.err;
        // Breadcrumbs on standard error read "[host +S.mmms] <line>".
        size_t at = 0;
        while ((at = r.err.find("] savestate", at)) != std::string::npos) {
          at += 2;
          states.push_back(r.err.substr(at, r.err.find('\n', at) - at));
        }
      }
      // A load first saved the state it loads, by the slot's own save.
      std::vector<std::string> want;
      if (c.button == kSavestatePadA) want = {"savestate save: " + slot, "savestate saved: " + slot};
      want.push_back(c.said + slot);
      if (!crash) want.push_back(c.outcome + slot);
      EXPECT_EQ(states, want) << r.err;
    }
  }
}

TEST_F(commands, window_scale_limit) {
  // 1920 x 1080 usable, borders 31/1/1/1, unit 320 x 240.
  EXPECT_EQ(WindowScaleLimit(320, 240, 1920, 1080, 31, 1, 1, 1), 4);
  EXPECT_EQ(WindowScaleLimit(320, 240, 3840, 2160, 31, 1, 1, 1), 9);
  EXPECT_EQ(WindowScaleLimit(320, 240, 640, 480, 31, 1, 1, 1), 2);
}

}  // namespace
