/*
 * Drives the launcher's gamepad polling with SDL virtual devices, so plugging, unplugging, stick
 * moves and gyro readings can be staged in code. A test attaches devices, calls the poll to open
 * them and fill its rows, then compares the rows with the log on stderr and with what SDL itself
 * reports as open. The queries for rest and buttons are asked about a pad only after a poll has
 * opened it. The fixture starts SDL and shuts it down around every test, so no device carries
 * over.
 */
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Resumes one character past each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// SDL virtual gamepads: no hardware and no video driver needed.
class launcher_input : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
  }
  // The order matters: the launcher lets go of its pads while SDL is still running, then the
  // test's own handles close, then the devices go, and SDL_Quit comes last.
  void TearDown() override {
    launcher_input_shutdown();
    for (SDL_Joystick* j : handles_) SDL_CloseJoystick(j);
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }

  SDL_JoystickID attach(const char* name, bool gyro) {
    // Static because the descriptor stores only a pointer to this entry, which must not dangle
    // once attach() returns.
    static const SDL_VirtualJoystickSensorDesc kGyro = {SDL_SENSOR_GYRO, 100.0f};
    SDL_VirtualJoystickDesc d;
    SDL_INIT_INTERFACE(&d);
    d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    d.naxes = SDL_GAMEPAD_AXIS_COUNT;
    d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    d.name = name;
    if (gyro) {
      d.nsensors = 1;
      d.sensors = &kGyro;
    }
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&d);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    return id;
  }

  // The virtual device's own handle, to move its sticks and buttons.
  SDL_Joystick* handle(SDL_JoystickID id) {
    // SDL counts opens per device, so this handle is independent of the launcher's own: closing
    // one leaves the other usable.
    SDL_Joystick* j = SDL_OpenJoystick(id);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    handles_.push_back(j);
    return j;
  }

  // Simulates pulling the plug in mid-test. Dropping the id and handle from the lists keeps
  // TearDown from closing or detaching them a second time.
  void detach(SDL_JoystickID id) {
    for (size_t i = 0; i < handles_.size(); i++)
      if (SDL_GetJoystickID(handles_[i]) == id) {
        SDL_CloseJoystick(handles_[i]);
        handles_.erase(handles_.begin() + static_cast<long>(i));
        break;
      }
    SDL_DetachVirtualJoystick(id);
    std::erase(attached_, id);
  }

  std::vector<SDL_JoystickID> attached_;
  std::vector<SDL_Joystick*> handles_;
};

TEST_F(launcher_input, capacity_limits_rows_and_open_pads) {
  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 5; i++) ids.push_back(attach(("Pad " + std::to_string(i)).c_str(), false));
  LauncherGamepadInfo rows[8];
  testing::internal::CaptureStderr();
  // The capacity limits opening as well as reporting: with five pads attached and room for three,
  // pads 3 and 4 must stay closed.
  ASSERT_EQ(launcher_input_poll(rows, 3, 0), 3);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "[launcher] gamepad opened: id="), 3u) << log;
  EXPECT_NE(log.find("name=\"Pad 0\" guid="), std::string::npos) << log;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(rows[i].joystick_id, ids[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(rows[i].name), "Pad " + std::to_string(i));
    EXPECT_EQ(std::string(rows[i].guid).size(), 32u);
    EXPECT_EQ(rows[i].gyro_valid, 0);
    // SDL finds a gamepad by id only while it is open, so this shows what the poll really opened,
    // independently of the log.
    EXPECT_NE(SDL_GetGamepadFromID(ids[static_cast<size_t>(i)]), nullptr);
  }
  for (int i = 3; i < 5; i++) EXPECT_EQ(SDL_GetGamepadFromID(ids[static_cast<size_t>(i)]), nullptr) << i;

  // A later poll opens nothing new for pads already open.
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(rows, 3, 0), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(launcher_input_poll(nullptr, 3, 0), 0);
  EXPECT_EQ(launcher_input_poll(rows, 0, 0), 0);
}

TEST_F(launcher_input, unplugged_pads_close_and_reopen) {
  const SDL_JoystickID a = attach("Pad A", false);
  attach("Pad B", false);
  LauncherGamepadInfo rows[8];
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(rows, 8, 0), 2);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(SDL_GetGamepadFromID(a), nullptr);

  detach(a);
  // One poll after the unplugging both drops the row and closes the stale gamepad; no separate
  // call is needed.
  EXPECT_EQ(launcher_input_poll(rows, 8, 0), 1);
  EXPECT_EQ(SDL_GetGamepadFromID(a), nullptr);

  testing::internal::CaptureStderr();
  // SDL gives a reconnected device a new instance id, so the log is searched for the new id along
  // with the unchanged name.
  const SDL_JoystickID again = attach("Pad A", false);
  EXPECT_EQ(launcher_input_poll(rows, 8, 0), 2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "[launcher] gamepad opened: id=" + std::to_string(again) + " name=\"Pad A\""), 1u) << log;
}

TEST_F(launcher_input, rest_and_button_mask) {
  const SDL_JoystickID id = attach("Pad", false);
  SDL_Joystick* j = handle(id);
  LauncherGamepadInfo rows[8];
  testing::internal::CaptureStderr();
  launcher_input_poll(rows, 8, 0);
  testing::internal::GetCapturedStderr();

  EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  // The limit is strict and applies in both directions on a stick: 7999 and -7999 still count as
  // rest, 8000 and -8000 do not.
  const struct {
    int axis, value;
    bool rest;
  } axes[] = {{SDL_GAMEPAD_AXIS_LEFTX, 7999, true},       {SDL_GAMEPAD_AXIS_LEFTX, 8000, false},
              {SDL_GAMEPAD_AXIS_RIGHTY, -7999, true},     {SDL_GAMEPAD_AXIS_RIGHTY, -8000, false},
              {SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 8000, false}, {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 8000, false}};
  for (const auto& c : axes) {
    SDL_SetJoystickVirtualAxis(j, c.axis, static_cast<Sint16>(c.value));
    // SDL holds virtual axis and button changes back until the next update; without this call the
    // query would see the old state.
    SDL_UpdateJoysticks();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest) << "axis " << c.axis << " at " << c.value;
    // Back to centre, so that the next case has a single axis off rest.
    SDL_SetJoystickVirtualAxis(j, c.axis, 0);
    SDL_UpdateJoysticks();
  }
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  SDL_UpdateJoysticks();
  // One bit per SDL button number: south is 0 and d-pad left is 13, giving 0x2001.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << SDL_GAMEPAD_BUTTON_SOUTH) | (1u << SDL_GAMEPAD_BUTTON_DPAD_LEFT));
  EXPECT_FALSE(launcher_input_gamepad_at_rest(id));

  // Ids no open gamepad has.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
  // An unknown id counts as at rest, so code waiting for a pad to settle is not held up by one
  // that has gone.
  EXPECT_TRUE(launcher_input_gamepad_at_rest(id + 1000));
}

TEST_F(launcher_input, gyro_is_read_only_while_asked) {
  const SDL_JoystickID plain = attach("No gyro", false);
  const SDL_JoystickID id = attach("Gyro pad", true);
  SDL_Joystick* j = handle(id);
  LauncherGamepadInfo rows[8];
  testing::internal::CaptureStderr();
  // The first poll switches the sensor on; the reading is sent afterwards, and the second poll
  // picks it up.
  ASSERT_EQ(launcher_input_poll(rows, 8, 1), 2);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(SDL_GamepadSensorEnabled(SDL_GetGamepadFromID(id), SDL_SENSOR_GYRO));

  const float rate[3] = {0.25f, -0.5f, 1.75f};
  SDL_SendJoystickVirtualSensorData(j, SDL_SENSOR_GYRO, SDL_GetTicksNS(), rate, 3);
  SDL_UpdateJoysticks();
  ASSERT_EQ(launcher_input_poll(rows, 8, 1), 2);
  EXPECT_EQ(rows[0].joystick_id, plain);
  EXPECT_EQ(rows[0].gyro_valid, 0);
  EXPECT_EQ(rows[1].joystick_id, id);
  EXPECT_EQ(rows[1].gyro_valid, 1);
  // The reported rate is the third component of the reading, 1.75, and not 0.25 or -0.5.
  EXPECT_FLOAT_EQ(rows[1].gyro_rate, 1.75f);

  ASSERT_EQ(launcher_input_poll(rows, 8, 0), 2);
  EXPECT_EQ(rows[1].gyro_valid, 0);
  EXPECT_FALSE(SDL_GamepadSensorEnabled(SDL_GetGamepadFromID(id), SDL_SENSOR_GYRO));
}

}  // namespace
