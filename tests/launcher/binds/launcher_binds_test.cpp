#include "launcher/binds/launcher_binds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profile.h"
#include "support/test_support.h"

namespace {

// Each test works in a fresh folder with "snes" model and the stores back at
// their defaults.
struct launcher_binds : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_cwd;
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  LauncherModel* m = model.get();
  void SetUp() override {
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
    m->profile = &kSystemProfileSnes;
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }
  std::string config() { return tessera_test::read_text("config.ini"); }
  void pad_player(int p, const char* guid) {
    m->settings.player_source[p - 1] = 2;
    std::snprintf(m->settings.pad_guid[p - 1], 40, "%s", guid);
  }
};

TEST_F(launcher_binds, load_writes_the_key_file_in_the_working_folder) {
  tessera_test::write_text("config.ini", "[KeyMap]\nReset = F2\n");
  ASSERT_EQ(mkdir("sub", 0755), 0);
  launcher_binds_load(m, nullptr, "sub/keybinds.ini");
  EXPECT_NE(tessera_test::read_text("keybinds.ini").find("[player2]"), std::string::npos);
  EXPECT_EQ(access("sub/keybinds.ini", F_OK), -1);
  EXPECT_STREQ(m->key_labels[0][4], "X");
  EXPECT_STREQ(m->key_labels[1][11], "Right Shift");
  EXPECT_STREQ(m->pad_labels[0][0], "D-Pad Up");
  EXPECT_STREQ(m->pad_labels[0][4], "B");   // row A shows slot 6
  EXPECT_STREQ(m->pad_labels[0][11], "Back");
  EXPECT_STREQ(m->pad_labels[1][8], "L1");
  EXPECT_STREQ(m->hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(m->hotkey_labels[1], "F2");
  EXPECT_STREQ(m->hotkey_labels[5], "");
}

TEST_F(launcher_binds, set_button) {
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_button(m, 1, 4, 44);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 44);
  EXPECT_NE(tessera_test::read_text("keybinds.ini").find("[player1]\na       = Space\n"), std::string::npos);
  EXPECT_STREQ(m->key_labels[0][4], "Space");
  launcher_binds_set_button(m, 1, 5, 0);
  EXPECT_STREQ(m->key_labels[0][5], "(unbound)");
  launcher_binds_set_button(m, 2, 0, 515);
  EXPECT_STREQ(m->key_labels[1][0], "Mouse3");
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbUp), 515);
  // Player 3 and row 12 are not SNES rows.
  launcher_binds_set_button(m, 3, 0, 4);
  launcher_binds_set_button(m, 1, 12, 4);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbUp), 82);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbL2), 20);
}

TEST_F(launcher_binds, gba_has_ten_rows_and_no_pad_layout) {
  m->profile = launcher_profile_by_key("gba");
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_button(m, 1, 6, 4);  // row 6 is L on this console
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbL), 4);
  launcher_binds_set_button(m, 1, 10, 4);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbStart), 40);
  launcher_binds_set_pad_button(m, 1, 0, 1, 0, 0);
  EXPECT_EQ(access("config.ini", F_OK), -1);
}

TEST_F(launcher_binds, reset_player_two) {
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_button(m, 1, 0, 4);
  launcher_binds_set_button(m, 2, 0, 5);
  launcher_binds_set_pad_button(m, 2, 0, 1, 0, 0);
  launcher_binds_reset_player(m, 2);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbUp), 4);
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbUp), 82);
  std::string keys = tessera_test::read_text("keybinds.ini");
  EXPECT_NE(keys.find("[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
                      "select  = Right Shift\nup      = A\n"),
            std::string::npos);
  EXPECT_NE(keys.find("[player2]"), std::string::npos);
  EXPECT_EQ(config(),
            "[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
  EXPECT_STREQ(m->key_labels[1][0], "Up");
  EXPECT_STREQ(m->pad_labels[1][0], "D-Pad Up");
}

struct LayoutCase {
  const char* name;
  const char* config;
  int player;
  const char* labels[12];
};

// Rows Up Down Left Right A B X Y L R Start Select.
const LayoutCase kLayoutCases[] = {
    {"three tokens set slots 0 to 2",
     "[GamepadMap]\nControlsP2 = A, B, X\n",
     2,
     {"A", "B", "X", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"}},
    {"comment, lower-case key and section",
     "[gamepadmap]\ncontrols = Guide,R3 # old layout\nControls = A\n",
     1,
     {"Guide", "R3", "D-Pad Left", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"}},
    {"empty pieces unbind, unknown tokens shown as they stand",
     "[GamepadMap]\nControls = dpadup,,lb, RB ,  , Start, Paddle1, l2, r2, l3, r3, L1\n",
     1,
     {"D-Pad Up", "(unbound)", "L1", "R1", "Paddle1", "L2", "R2", "L3", "R3", "L1", "Start", "(unbound)"}},
    {"other sections do not count",
     "[KeyMap]\nControls = A\n[GamepadMap2]\nControls = A\n",
     1,
     {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"}},
};

TEST_F(launcher_binds, layout_labels) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    tessera_test::write_text("config.ini", c.config);
    launcher_binds_refresh(m);
    for (int r = 0; r < 12; r++) EXPECT_STREQ(m->pad_labels[c.player - 1][r], c.labels[r]) << r;
  }
}

TEST_F(launcher_binds, set_pad_button) {
  tessera_test::write_text("config.ini", "[GamepadMap]\nControls = A\nControlsP2 = X\n");
  launcher_binds_set_pad_button(m, 1, 4, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
  EXPECT_STREQ(m->pad_labels[0][4], "A");
  launcher_binds_set_pad_button(m, 1, 8, 2, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1);
  EXPECT_STREQ(m->pad_labels[0][8], "L2");
  std::string before = config();
  launcher_binds_set_pad_button(m, 1, 9, 2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -1);  // negative half: nothing
  launcher_binds_set_pad_button(m, 1, 9, 2, SDL_GAMEPAD_AXIS_LEFTX, 1);
  launcher_binds_set_pad_button(m, 1, 9, 1, 15, 0);
  launcher_binds_set_pad_button(m, 3, 9, 1, 0, 0);
  EXPECT_EQ(config(), before);
  launcher_binds_set_pad_button(m, 1, 11, 0, 0, 0);  // clear Select (slot 4)
  EXPECT_STREQ(m->pad_labels[0][11], "(unbound)");
  EXPECT_EQ(config(),
            "[GamepadMap]\nControls = A, DpadDown, DpadLeft, DpadRight, , Start, A, A, Y, X, L2, Rb\nControlsP2 = X\n");
}

TEST_F(launcher_binds, apply_profile_deadzone) {
  struct Case {
    const char* deadzone_line;
    int expect;
  };
  const Case cases[] = {{"", 10}, {"Deadzone = 250\n", 100}, {"Deadzone = -3\n", 0}, {"deadzone=42\n", 42},
                        {"Deadzone =\n", 10}};
  pad_player(1, "03000000aa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deadzone_line);
    tessera_test::write_text("config.ini", std::string("[Controller.03000000AA]\n") + c.deadzone_line +
                                               "Name = My Pad\nControls = Y, X\n");
    m->settings.deadzone_pct[0] = 77;
    launcher_binds_apply_snes_pad_profile(m, 1);
    EXPECT_EQ(m->settings.deadzone_pct[0], c.expect);
    EXPECT_STREQ(m->pad_name[0], "My Pad");
    EXPECT_NE(config().find("[GamepadMap]\nControls = Y, X\n"), std::string::npos);
    EXPECT_STREQ(m->pad_labels[0][0], "Y");
  }
  // A pad without a profile gets the default deadzone and keeps its layout.
  tessera_test::write_text("config.ini", "[GamepadMap]\nControls = B\n");
  pad_player(2, "ffff");
  launcher_binds_apply_snes_pad_profile(m, 2);
  EXPECT_EQ(m->settings.deadzone_pct[1], 10);
  EXPECT_EQ(config(), "[GamepadMap]\nControls = B\n");
}

TEST_F(launcher_binds, profile_save_rename_delete) {
  pad_player(1, "abc");
  tessera_test::write_text("config.ini", "[GamepadMap]\nControls = Y, X\n");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 0);
  m->settings.deadzone_pct[0] = 130;
  std::snprintf(m->pad_name[0], 64, "Stick");
  launcher_binds_save_snes_gamepad(m, 1);
  const char* saved =
      "[GamepadMap]\nControls = Y, X\n\n[Controller.abc]\n"
      "Controls = Y, X, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\nDeadzone = 100\nName = Stick\n";
  EXPECT_EQ(config(), saved);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 1);
  launcher_binds_rename_snes_gamepad(m, 1, "");
  EXPECT_EQ(config(), saved);
  launcher_binds_rename_snes_gamepad(m, 1, "Arcade");
  EXPECT_STREQ(m->pad_name[0], "Arcade");
  EXPECT_NE(config().find("Name = Arcade\nNameCustom = 1\n"), std::string::npos);
  launcher_binds_delete_snes_gamepad(m, 1);
  EXPECT_EQ(config(),
            "[GamepadMap]\nControls = Y, X\n\n[Controller.abc]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n");
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 0);
  EXPECT_STREQ(m->pad_name[0], "Arcade");
  launcher_binds_save_snes_gamepad(m, 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m, 1), 1);
  EXPECT_NE(config().find("Deadzone = 100\nName = Arcade\nNameCustom = 0\n"), std::string::npos);
}

// config.ini the user made read-only: saving, renaming or deleting a
// controller profile (each several keys) leaves it as it is and says so
// once for the button pressed.
TEST_F(launcher_binds, a_profile_change_says_a_read_only_config_ini_once) {
  pad_player(1, "abc");
  std::snprintf(m->pad_name[0], 64, "Stick");
  const std::string original = "[Controller.abc]\nControls = Y, X\nName = Pad\n";
  tessera_test::write_text("config.ini", original);
  ASSERT_EQ(chmod("config.ini", 0444), 0);
  const struct Case {
    const char* what;
    void (*press)(LauncherModel* m);
  } cases[] = {
      {"Save Profile", [](LauncherModel* m) { launcher_binds_save_snes_gamepad(m, 1); }},
      {"Rename", [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, "Arcade"); }},
      {"Delete Profile", [](LauncherModel* m) { launcher_binds_delete_snes_gamepad(m, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher_ini_reset_for_tests();
    testing::internal::CaptureStderr();
    c.press(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gantry] config.ini is left as it is: config.ini is read-only\n");
    EXPECT_EQ(config(), original);
  }
  chmod("config.ini", 0644);
}

TEST_F(launcher_binds, hydrate_gives_the_one_pad_to_player_one) {
  tessera_test::write_text("config.ini", "[Controller.g1]\nName = Saved name\nDeadzone = 5\n");
  m->settings.player_source[0] = m->settings.player_source[1] = 2;
  LauncherGamepadInfo pads[2] = {};
  pads[0].joystick_id = 7;
  std::snprintf(pads[0].name, 64, "No GUID");
  pads[1].joystick_id = 9;
  std::snprintf(pads[1].name, 64, "SDL name");
  std::snprintf(pads[1].guid, 40, "g1");
  launcher_binds_hydrate_snes_pad_names(m, pads, 2);
  EXPECT_STREQ(m->settings.pad_guid[0], "g1");
  EXPECT_EQ(m->pad_joystick_id[0], 9);
  EXPECT_STREQ(m->pad_name[0], "Saved name");  // the saved name wins over SDL's
  EXPECT_EQ(m->settings.deadzone_pct[0], 5);
  EXPECT_STREQ(m->settings.pad_guid[1], "");
  // Without a saved name the listed pad names itself and gives its id.
  tessera_test::write_text("config.ini", "");
  pads[1].joystick_id = 11;
  launcher_binds_hydrate_snes_pad_names(m, pads, 2);
  EXPECT_STREQ(m->pad_name[0], "SDL name");
  EXPECT_EQ(m->pad_joystick_id[0], 11);
  // A pad that went away keeps its last id.
  launcher_binds_hydrate_snes_pad_names(m, nullptr, 0);
  EXPECT_EQ(m->pad_joystick_id[0], 11);
}

TEST_F(launcher_binds, hotkeys_written_and_labelled) {
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_hotkey(m, 3, SDLK_F5, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL);
  launcher_binds_set_hotkey(m, 4, SDLK_KP_PLUS, SDL_KMOD_LALT | SDL_KMOD_LCTRL);
  launcher_binds_set_hotkey(m, 14, 0, SDL_KMOD_CTRL);
  launcher_binds_set_hotkey(m, 18, SDLK_A, 0);
  EXPECT_EQ(config(), "[KeyMap]\nPauseDimmed = Ctrl+Shift+F5\nTurbo = Ctrl+Alt+Keypad +\nRewind = None\n");
  EXPECT_STREQ(m->hotkey_labels[3], "Ctrl+Shift+F5");
  EXPECT_STREQ(m->hotkey_labels[14], "(unbound)");
}

TEST_F(launcher_binds, keymap_reading) {
  tessera_test::write_text("config.ini",
                           "[General]\nReset = F1\n"
                           "[KeyMap]\n"
                           "fullscreen = F11\n"
                           "Reset = none\n"
                           "Pause = Shift+P   # was P\n"
                           "Pause = Ctrl+P # later line wins\n"
                           "Turbo=\n"
                           "Rewind = (UNBOUND)\n"
                           "DisplayPerfX = F\n"
                           "OpenLauncher = Ctrl+Alt+Shift+A very long key name here\n"
                           "[Other]\nTurboToggle = F1\n");
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->hotkey_labels[0], "F11");
  EXPECT_STREQ(m->hotkey_labels[1], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[2], "Ctrl+P");
  EXPECT_STREQ(m->hotkey_labels[4], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[14], "(unbound)");
  EXPECT_STREQ(m->hotkey_labels[9], "F");
  EXPECT_STREQ(m->hotkey_labels[16], "Ctrl+Alt+Shift+A very long key ");  // 31 characters
  EXPECT_STREQ(m->hotkey_labels[17], "F9");
  for (int n : {5, 6, 11, 12, 13}) EXPECT_STREQ(m->hotkey_labels[n], "") << n;
}

TEST_F(launcher_binds, config_path_is_remembered) {
  tessera_test::write_text("other.ini", "[GamepadMap]\nControls = X\n");
  launcher_binds_load(m, "other.ini", nullptr);
  EXPECT_STREQ(m->pad_labels[0][0], "X");
  launcher_binds_set_hotkey(m, 0, SDLK_F1, 0);
  EXPECT_NE(tessera_test::read_text("other.ini").find("[KeyMap]\nFullscreen = F1\n"), std::string::npos);
  EXPECT_EQ(access("config.ini", F_OK), -1);
  launcher_binds_load(m, nullptr, nullptr);
}

// The game gives a key to one host command and takes a hotkey's key (one
// without Ctrl, Alt or Shift) away from the pads; a key on two buttons of a
// player presses both. A key captured for a hotkey or a pad button is taken
// from the hotkeys and, for a hotkey, the pad buttons that have it, shared
// with the player's other buttons, and the notice says which.
TEST_F(launcher_binds, a_captured_key_says_which_binding_lost_or_shares_it) {
  struct Capture {
    int hotkey;  // -1: a pad button
    int player, row;
    int32_t code;  // a scancode for a pad button, a keycode for a hotkey
    int mods;
  };
  const struct Case {
    const char* what;
    const char* keymap;  // [KeyMap] before the capture
    Capture capture;
    const char* notice;
    const char* p1_b;     // player 1's B afterwards, "" for unbound
    const char* p2_b;
    const char* turbo;    // Fast-forward's [KeyMap] value afterwards, null when not written
  } cases[] = {
      {"a hotkey on the pads' B key", "", {4, 0, 0, SDLK_Z, 0},
       "Z moved from Player 1 B to Fast-forward: Player 1 B has no key now. "
       "Z moved from Player 2 B to Fast-forward: Player 2 B has no key now.",
       "", "", "Z"},
      {"a hotkey with Ctrl leaves the pads their key", "", {4, 0, 0, SDLK_Z, SDL_KMOD_LCTRL}, "", "Z", "Z",
       "Ctrl+Z"},
      {"a pad button on Fast-forward's default key", "", {-1, 1, 4, SDL_SCANCODE_TAB, 0},
       "Tab moved from Fast-forward to Player 1 A: Fast-forward has no key now.", "Z", "Z", "None"},
      {"a pad button on one of a hotkey's two keys", "Turbo = Tab, T\n", {-1, 1, 4, SDL_SCANCODE_T, 0},
       "T moved from Fast-forward to Player 1 A: Fast-forward keeps Tab.", "Z", "Z", "Tab"},
      {"a pad button on another button's key", "", {-1, 1, 4, SDL_SCANCODE_Z, 0},
       "Z is shared by Player 1 B and Player 1 A: it presses both.", "Z", "Z", nullptr},
      {"the other player's buttons are not asked", "", {-1, 2, 4, SDL_SCANCODE_Z, 0},
       "Z is shared by Player 2 B and Player 2 A: it presses both.", "Z", "Z", nullptr},
      {"a key only a hotkey with Ctrl has", "WindowBigger = Ctrl+Up\n", {-1, 1, 4, SDL_SCANCODE_UP, 0},
       "Up is shared by Player 1 Up and Player 1 A: it presses both.", "Z", "Z", nullptr},
      {"a key nothing has", "", {-1, 1, 4, SDL_SCANCODE_SPACE, 0}, "", "Z", "Z", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
    remove("keybinds.ini");  // written again with the default keys
    m->player_count = 2;
    tessera_test::write_text("config.ini", std::string("[KeyMap]\n") + c.keymap);
    launcher_binds_load(m, nullptr, nullptr);
    // What an earlier capture said goes with the next one.
    std::snprintf(m->key_notice, sizeof m->key_notice, "%s", "an earlier notice");
    std::snprintf(m->hotkey_notice, sizeof m->hotkey_notice, "%s", "an earlier notice");
    testing::internal::CaptureStderr();
    if (c.capture.hotkey >= 0)
      launcher_binds_set_hotkey(m, c.capture.hotkey, c.capture.code, c.capture.mods);
    else
      launcher_binds_set_button(m, c.capture.player, c.capture.row, c.capture.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(c.capture.hotkey >= 0 ? m->hotkey_notice : m->key_notice, c.notice);
    const char* channel = c.capture.hotkey >= 0 ? "[gantry] hotkeys: " : "[gantry] keys: ";
    if (*c.notice)
      EXPECT_NE(err.find(channel + std::string(c.notice) + "\n"), std::string::npos) << err;
    else
      EXPECT_EQ(err.find("[gantry]"), std::string::npos) << err;
    // The key files say the same as the notice.
    for (int p : {1, 2}) {
      const char* want = p == 1 ? c.p1_b : c.p2_b;
      char label[32];
      std::snprintf(label, sizeof label, "%s", *want ? want : "(unbound)");
      EXPECT_STREQ(m->key_labels[p - 1][5], label) << "player " << p;
      EXPECT_EQ(gantry_keybinds_get_button(p, kGkbB), *want ? SDL_SCANCODE_Z : 0) << "player " << p;
    }
    const std::string keys = tessera_test::read_text("keybinds.ini");
    EXPECT_NE(keys.find(std::string("b       = ") + (*c.p1_b ? c.p1_b : "None") + "\n"), std::string::npos) << keys;
    const std::string ini = config();
    if (c.turbo)
      EXPECT_NE(ini.find(std::string("Turbo = ") + c.turbo + "\n"), std::string::npos) << ini;
    else
      EXPECT_EQ(ini.find("Turbo ="), std::string::npos) << ini;
  }
}

// A capture is written whole or not at all: when keybinds.ini or config.ini
// cannot take its part (read-only here; the mode's write bit counts, so this
// holds as root too), neither file changes, the bindings keep their keys and
// labels, and the notice says why instead of claiming a move.
TEST_F(launcher_binds, a_move_a_file_cannot_take_is_not_made) {
  const struct Case {
    const char* what;
    const char* read_only;
    int hotkey;  // -1: Player 1 A gets Tab
    const char* notice;
  } cases[] = {
      {"a hotkey on the pads' key, keybinds.ini read-only", "keybinds.ini", 3,
       "Pause (dimmed) is not changed: keybinds.ini is read-only."},
      {"a hotkey on the pads' key, config.ini read-only", "config.ini", 3,
       "Pause (dimmed) is not changed: config.ini is read-only."},
      {"a pad key on a hotkey's key, config.ini read-only", "config.ini", -1,
       "Player 1 A is not changed: config.ini is read-only."},
      {"a pad key on a hotkey's key, keybinds.ini read-only", "keybinds.ini", -1,
       "Player 1 A is not changed: keybinds.ini is read-only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
    chmod("keybinds.ini", 0644);
    chmod("config.ini", 0644);
    remove("keybinds.ini");
    m->player_count = 2;
    tessera_test::write_text("config.ini", "[KeyMap]\n");
    launcher_binds_load(m, nullptr, nullptr);
    const std::string keys = tessera_test::read_text("keybinds.ini"), ini = config();
    ASSERT_EQ(chmod(c.read_only, 0444), 0);
    testing::internal::CaptureStderr();
    if (c.hotkey >= 0)
      launcher_binds_set_hotkey(m, c.hotkey, SDLK_Z, 0);
    else
      launcher_binds_set_button(m, 1, 4, SDL_SCANCODE_TAB);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(c.hotkey >= 0 ? m->hotkey_notice : m->key_notice, c.notice);
    EXPECT_NE(err.find(std::string(c.hotkey >= 0 ? "[gantry] hotkeys: " : "[gantry] keys: ") + c.notice + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(tessera_test::read_text("keybinds.ini"), keys);
    EXPECT_EQ(config(), ini);
    EXPECT_EQ(gantry_keybinds_get_button(1, kGkbB), SDL_SCANCODE_Z);
    EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), SDL_SCANCODE_X);
    EXPECT_STREQ(m->key_labels[0][5], "Z");
    EXPECT_STREQ(m->key_labels[0][4], "X");
    EXPECT_STREQ(m->hotkey_labels[3], "P");
    EXPECT_STREQ(m->hotkey_labels[4], "Tab");
  }
  chmod("keybinds.ini", 0644);
  chmod("config.ini", 0644);
}

// Each key page says what was done on it: with keybinds.ini read-only both
// pages open with that, a refused hotkey change is said on Settings only
// and the controller page keeps its own line, and a refused pad key change
// is said under the binding table only.
TEST_F(launcher_binds, each_key_page_keeps_its_own_notice) {
  m->player_count = 2;
  tessera_test::write_text("config.ini", "[KeyMap]\n");
  launcher_binds_load(m, nullptr, nullptr);  // writes keybinds.ini
  ASSERT_EQ(chmod("keybinds.ini", 0444), 0);
  testing::internal::CaptureStderr();
  launcher_binds_load(m, nullptr, nullptr);
  const std::string opened = "keybinds.ini is read-only. Pad keys set here are not kept.";
  EXPECT_STREQ(m->key_notice, opened.c_str());
  EXPECT_STREQ(m->hotkey_notice, opened.c_str());
  // Pause (dimmed) on Z, the pads' B key: refused.
  launcher_binds_set_hotkey(m, 3, SDLK_Z, 0);
  EXPECT_STREQ(m->hotkey_notice, "Pause (dimmed) is not changed: keybinds.ini is read-only.");
  EXPECT_STREQ(m->key_notice, opened.c_str());
  // Player 1 A on Fast-forward's Tab: refused.
  launcher_binds_set_button(m, 1, 4, SDL_SCANCODE_TAB);
  EXPECT_STREQ(m->key_notice, "Player 1 A is not changed: keybinds.ini is read-only.");
  EXPECT_STREQ(m->hotkey_notice, "Pause (dimmed) is not changed: keybinds.ini is read-only.");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[gantry] hotkeys: Pause (dimmed) is not changed: keybinds.ini is read-only.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[gantry] keys: Player 1 A is not changed: keybinds.ini is read-only.\n"), std::string::npos)
      << err;
  chmod("keybinds.ini", 0644);
}

// keybinds.ini that the user cannot read (a run as another user than its
// owner's): the key pages and standard error say so when they open, and a
// hotkey that would take a pad key is not set, so the game never finds Z
// on both B and Pause (dimmed).
TEST_F(launcher_binds, an_unreadable_key_file_is_said_and_no_move_is_half_made) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot read";
  tessera_test::write_text("keybinds.ini", "[player1]\nb = Z\n");
  ASSERT_EQ(chmod("keybinds.ini", 0600), 0);
  tessera_test::write_text("config.ini", "[KeyMap]\n");
  ASSERT_EQ(chmod("config.ini", 0666), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  const tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    m->player_count = 2;
    launcher_binds_load(m, nullptr, nullptr);
    const std::string opened = m->hotkey_notice;
    launcher_binds_set_hotkey(m, 3, SDLK_Z, 0);
    const bool ok =
        opened == "keybinds.ini cannot be read (Permission denied); the game uses the default keys. Pad keys set "
                  "here are not kept." &&
        std::string(m->hotkey_notice) ==
            "Pause (dimmed) is not changed: cannot read keybinds.ini: Permission denied." &&
        std::string(m->key_labels[0][5]) == "Z" && std::string(m->hotkey_labels[3]) == "P";
    _exit(ok ? 0 : 1);
  });
  ASSERT_FALSE(r.exited_with(77)) << "setuid(65534) failed";
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("[gantry] keybinds: keybinds.ini cannot be read (Permission denied); the game uses the "
                       "default keys. Pad keys set here are not kept.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[gantry] hotkeys: Pause (dimmed) is not changed: cannot read keybinds.ini: Permission "
                       "denied.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(config(), "[KeyMap]\n");
  EXPECT_EQ(tessera_test::read_text("keybinds.ini"), "[player1]\nb = Z\n");
}

}  // namespace

namespace {

// The other consoles' branches of the front.
struct console_glue : launcher_binds {
  void use(const char* key) { m->profile = launcher_profile_by_key(key); }
};

TEST_F(console_glue, psx_pad_names_and_claims) {
  use("psx");
  m->player_count = 2;
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->key_labels[0][6], "X");  // cross
  EXPECT_STREQ(m->alt_key_labels[0][6], "(unbound)");
  struct NameCase {
    const char* guid;
    const char* name;
  };
  const NameCase names[] = {{"0300000012345678abcdef0011223344", "Controller \xE2\x80\xA6" "11223344"},
                            {"abcdef", "Controller abcdef"}};
  for (const NameCase& c : names) {
    pad_player(1, c.guid);
    m->pad_name[0][0] = 0;
    launcher_binds_hydrate_psx_pad_names(m);
    EXPECT_STREQ(m->pad_name[0], c.name);
  }
  // Two gamepad players and one pad: both end up on it.
  m->settings.player_source[0] = m->settings.player_source[1] = 2;
  m->settings.pad_guid[0][0] = m->settings.pad_guid[1][0] = 0;
  LauncherGamepadInfo pad = {};
  pad.joystick_id = 3;
  std::snprintf(pad.name, 64, "Pad");
  std::snprintf(pad.guid, 40, "g1");
  launcher_binds_sync_psx_pad_sources(m, &pad, 1);
  EXPECT_STREQ(m->settings.pad_guid[0], "g1");
  EXPECT_STREQ(m->settings.pad_guid[1], "g1");
  EXPECT_EQ(m->pad_joystick_id[1], 3);
  // Deleting the profile from the second player frees both.
  launcher_binds_save_psx_gamepad(m, 1);
  EXPECT_EQ(launcher_binds_psx_known_count(), 1);
  launcher_binds_delete_psx_gamepad(m, 2);
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->settings.player_source[1], 1);
  EXPECT_STREQ(m->settings.pad_guid[0], "");
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  // A pad binding goes to the pad's own mapping.
  pad_player(1, "g2");
  launcher_binds_set_pad_button(m, 1, 6, 1, 3, 0);
  EXPECT_STREQ(m->pad_labels[0][6], "y");
  launcher_binds_set_button_slot(m, 1, 6, 1, 44);
  EXPECT_STREQ(m->alt_key_labels[0][6], "Space");
}

// The label tables hold all 8 players: the consoles whose files bind
// players 3 to 8 show those players' bindings too.
TEST_F(console_glue, players_beyond_two_are_labelled) {
  const struct {
    const char* key;
    int player, row;
    int labelled;  // the player whose label shows the key
  } cases[] = {
      {"psx", 5, 14, 5},  // Start of player 5 (the key file keeps five players)
      {"psx", 3, 0, 3},
      {"nes", 4, 2, 4},   // the NES key file keeps four players
      {"n64", 1, 3, 7},   // N64 keys are shared: every player shows them
  };
  for (const auto& c : cases) {
    use(c.key);
    m->player_count = 8;
    launcher_binds_load(m, nullptr, nullptr);
    launcher_binds_set_button(m, c.player, c.row, 44);
    EXPECT_STREQ(m->key_labels[c.labelled - 1][c.row], "Space") << c.key << " player " << c.player;
  }
  // The PlayStation alternate keys of a later player.
  use("psx");
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_button_slot(m, 4, 7, 1, 44);
  EXPECT_STREQ(m->alt_key_labels[3][7], "Space");
  EXPECT_STREQ(m->alt_key_labels[2][7], "(unbound)");
  // Resetting player 5 restores that player's defaults in the file and
  // the labels.
  launcher_binds_set_button(m, 5, 0, 44);
  launcher_binds_reset_player(m, 5);
  EXPECT_STRNE(m->key_labels[4][0], "Space");
  EXPECT_STRNE(m->key_labels[4][0], "");
}

TEST_F(console_glue, n64_key_goes_to_the_keyboard_device) {
  use("n64");
  launcher_binds_load(m, nullptr, nullptr);
  pad_player(1, "n64pad");
  launcher_binds_set_button(m, 1, 0, 44);
  int kind, code;
  gantry_n64_binds_get("input.cfg", 0, 0, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, 1044);
  EXPECT_STREQ(m->key_labels[0][0], "Space");
  launcher_binds_set_pad_button(m, 1, 1, 2, 4, -1);
  gantry_n64_binds_get("input.cfg", 1, 1, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, 4004);
  EXPECT_STREQ(m->pad_labels[0][1], "lefttrigger-");
  EXPECT_NE(tessera_test::read_text("input.ini").find("[mapping.n64pad]"), std::string::npos);
}

TEST_F(console_glue, gb_and_nes_rules) {
  use("gb");
  launcher_binds_load(m, nullptr, nullptr);
  launcher_binds_set_button_slot(m, 2, 0, 0, 44);
  EXPECT_EQ(access("runtime_prefs.ini", F_OK), -1);
  launcher_binds_set_button_slot(m, 1, 0, 1, 44);
  EXPECT_STREQ(m->alt_key_labels[0][0], "Space");
  EXPECT_NE(tessera_test::read_text("runtime_prefs.ini").find("keyboard.up.1=key:44\n"), std::string::npos);

  use("nes");
  m->settings_bindings = 1;
  m->settings.zapper_mouse = -1;
  m->settings.zapper_crosshair = 0;
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_EQ(m->zapper_mouse_on, 0);
  EXPECT_EQ(m->zapper_crosshair_on, 1);
  EXPECT_EQ(access("keybinds.ini", F_OK), -1);
  m->settings_bindings = 0;
  launcher_binds_load(m, nullptr, nullptr);
  EXPECT_STREQ(m->camera_labels[6], "Keypad +");
  launcher_binds_set_camera(m, 6, 0);
  EXPECT_STREQ(m->camera_labels[6], "(unbound)");
  launcher_binds_set_zapper(0, 1);
  EXPECT_NE(tessera_test::read_text("keybinds.ini").find("mouse = false\n"), std::string::npos);
}

}  // namespace
