// Gamepads: the stick's eight directions, the trigger hysteresis, button
// commands, gestures, and what a device leaving (or losing its seat) releases.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/config.h"
#include "host/gamepad.h"
#include "host/host_state.h"
#include "host/keybinds.h"

namespace {

void load_config(const char* text) {
  char path[] = "/tmp/tessera_pad_XXXXXX";
  const int fd = mkstemp(path);
  FILE* f = fdopen(fd, "w");
  fputs(text, f);
  fclose(f);
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(path);
  testing::internal::GetCapturedStderr();
  remove(path);
}

class gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    load_config("[GamepadMap]\nTurbo = L2\nPause = Guide\n");
    host_commands_reset_for_tests();
    GamepadSlotsReset();
  }
  void TearDown() override {
    GamepadSlotsReset();
    host_commands_reset_for_tests();
  }
};

TEST_F(gamepad, stick_directions) {
  struct Case {
    int x, y;
    uint8_t bits;
  } cases[] = {{32767, 0, 0x80},      {0, -32768, 0x10},    {20000, 20000, 0xA0},  {20000, -20000, 0x90},
               {30000, 11000, 0x80},  {30000, 12500, 0xA0}, {-32768, 0, 0x40},     {0, 32767, 0x20},
               {-20000, 20000, 0x60}, {-20000, -20000, 0x50}, {2000, 2000, 0x00}};
  for (const Case& c : cases) EXPECT_EQ(GamepadStickBits(c.x, c.y, 3277), c.bits) << c.x << "," << c.y;
  // Through the axis events of a slot.
  HandleGamepadAxisInput(0, 0, 30000);
  HandleGamepadAxisInput(0, 1, 12500);
  EXPECT_EQ(GamepadStick(0), 0xA0);
  HandleGamepadAxisInput(0, 2, 32767);  // right stick: ignored
  HandleGamepadAxisInput(0, 0, 0);
  HandleGamepadAxisInput(0, 1, 0);
  EXPECT_EQ(GamepadStick(0), 0);
}

TEST_F(gamepad, trigger_hysteresis_and_button_commands) {
  const int values[] = {0, 13000, 15000, 16000, 14000, 12000, 11999};
  const bool turbo[] = {false, false, false, true, true, true, false};
  for (int i = 0; i < 7; i++) {
    HandleGamepadAxisInput(0, 4, values[i]);
    EXPECT_EQ(g_turbo != 0, turbo[i]) << values[i];
  }
  // South (A on the pad) is SNES B: bit 0 of player 1; seat 2's is bit 12.
  HandleGamepadInput(0, 0, true);
  HandleGamepadInput(1, 0, true);
  EXPECT_EQ(g_pad_buttons, 0x1u | 0x1000u);
  HandleGamepadInput(0, 0, true);  // a repeat changes nothing
  HandleGamepadInput(0, 0, false);
  EXPECT_EQ(g_pad_buttons, 0x1000u);
}

TEST_F(gamepad, a_release_inside_a_frozen_loop_still_releases_turbo) {
  HandleGamepadAxisInput(0, 4, 20000);
  ASSERT_EQ(g_turbo, 1);
  g_overlay_modal = 1;
  HandleGamepadAxisInput(0, 4, 0);
  EXPECT_EQ(g_turbo, 0);  // otherwise the game would run unpaced afterwards
  // Presses of host commands are still dropped while the loop runs.
  HandleGamepadInput(0, 5, true);
  EXPECT_EQ(g_paused, 0);
  g_overlay_modal = 0;
}

TEST_F(gamepad, gesture_texts) {
  PadGesture g{};
  uint32_t clicks = 0;
  EXPECT_EQ(PadGestureParse("select + r3", &g, &clicks, "rewind", "RewindGesture"), 2);
  EXPECT_EQ(g.pad_bits, 0x4u);
  EXPECT_EQ(clicks, 1u << 8);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PadGestureParse("select+foo", &g, &clicks, "rewind", "RewindGesture"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[rewind] unknown button \"foo\" in [Controller] RewindGesture\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PadGestureConfigure(&g, "START", "Select+R3", "rewind", "RewindGesture"), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\"start\" is not a usable gesture; using Select+R3"),
            std::string::npos);
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.pad_bits, 0x4u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PadGestureConfigure(&g, "None", "Select+R3", "rewind", "RewindGesture"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g.enabled);
}

TEST_F(gamepad, gesture_fires_once_per_press) {
  PadGesture g{};
  PadGestureConfigure(&g, "select+r3", "Select+R3", "rewind", "RewindGesture");
  g_input_state = 0x4;  // Select from the keyboard
  EXPECT_FALSE(PadGesturePressed(&g));
  HandleGamepadInput(0, 8, true);  // right stick click on slot 0
  EXPECT_TRUE(PadGesturePressed(&g));
  EXPECT_FALSE(PadGesturePressed(&g));
  EXPECT_FALSE(PadGesturePressed(&g));
  HandleGamepadInput(0, 8, false);
  EXPECT_FALSE(PadGesturePressed(&g));
  HandleGamepadInput(0, 8, true);
  EXPECT_TRUE(PadGesturePressed(&g));
}

// Real devices through SDL's virtual joysticks.
class gamepad_devices : public gamepad {
 protected:
  void SetUp() override {
    gamepad::SetUp();
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  }
  void TearDown() override {
    for (SDL_JoystickID id : attached) SDL_DetachVirtualJoystick(id);
    pump();
    gamepad::TearDown();
    SDL_Quit();
  }
  SDL_JoystickID attach(const char* name) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached.push_back(id);
    return id;
  }
  // Delivers queued device events to the host's handler.
  void pump() {
    SDL_UpdateJoysticks();
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleDeviceEvent(&e);
  }
  std::vector<SDL_JoystickID> attached;
};

TEST_F(gamepad_devices, removal_releases_what_the_device_held) {
  testing::internal::CaptureStdout();
  const SDL_JoystickID a = attach("pad a");
  pump();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(GamepadSlotInstance(0), int32_t(a));
  HandleGamepadAxisInput(0, 4, 30000);  // L2: Turbo
  HandleGamepadInput(0, 0, true);
  ASSERT_EQ(g_turbo, 1);
  SDL_DetachVirtualJoystick(a);
  attached.clear();
  pump();
  EXPECT_EQ(GamepadSlotInstance(0), -1);
  EXPECT_EQ(g_turbo, 0);
  EXPECT_EQ(g_pad_buttons, 0u);
}

TEST_F(gamepad_devices, a_pad_taking_an_occupied_seat_releases_the_other_device) {
  testing::internal::CaptureStdout();
  const SDL_JoystickID a = attach("pad a");
  pump();
  ASSERT_EQ(GamepadSlotInstance(0), int32_t(a));
  HandleGamepadAxisInput(0, 4, 30000);  // Turbo held through pad a
  HandleGamepadInput(0, 0, true);       // and SNES B
  ASSERT_EQ(g_turbo, 1);
  ASSERT_EQ(g_pad_buttons, 0x1u);
  // Pad b asks for player 1's seat by its player index.
  const SDL_JoystickID b = attach("pad b");
  SDL_Gamepad* gb = SDL_OpenGamepad(b);
  SDL_SetGamepadPlayerIndex(gb, 0);
  OpenOneGamepad(b);
  pump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(GamepadSlotInstance(0), int32_t(b));
  EXPECT_EQ(g_turbo, 0);
  EXPECT_EQ(g_pad_buttons, 0u);
  SDL_CloseGamepad(gb);
}

// Player 1 set to a gamepad plays with the keyboard while no pad holds the
// seat (the launcher sets a gamepad by default, connected or not); a pad in
// the seat plays alone. The keyboard player and the player without a source
// do not depend on the pad.
TEST_F(gamepad_devices, player_one_set_to_a_gamepad_reads_the_keyboard_while_no_pad_holds_the_seat) {
  bool keys[SDL_SCANCODE_COUNT] = {};
  keybinds_set_button(1, 1, SDL_SCANCODE_Z);  // player 1's B
  keys[SDL_SCANCODE_Z] = true;
  const struct Case {
    int32_t source;  // SourceP1
    bool pad;        // a pad holds seat 1
    uint32_t keyboard_bits;
    bool connected;  // bit 30 of the controllers word
  } cases[] = {
      {2, false, 0x1, true}, {2, true, 0, true}, {1, false, 0x1, true},
      {1, true, 0x1, true},  {0, false, 0, false}, {0, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << (c.pad ? ", a pad" : ", no pad"));
    g_config.player_source[0] = c.source;
    testing::internal::CaptureStdout();
    if (c.pad) attach("pad");
    pump();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(GamepadSlotInstance(0) != -1, c.pad);
    PollKeyboardControls(keys);
    EXPECT_EQ(g_input_state, c.keyboard_bits);
    EXPECT_EQ((GetActiveControllers() >> 30 & 1) != 0, c.connected);
    for (SDL_JoystickID id : attached) SDL_DetachVirtualJoystick(id);
    attached.clear();
    pump();
  }
}

}  // namespace
