#pragma once
// The gamepads the launcher has open: each poll lists the connected ones,
// opens new ones, closes vanished ones and, when asked, reads the gyroscope.
#include <cstdint>

struct LauncherGamepadInfo {
  uint32_t joystick_id;
  char name[64];
  char guid[40];
  int32_t gyro_valid;  // 1 when gyro_rate was read this poll
  float gyro_rate;     // the gyroscope's third component, radians per second
};

// Rows filled (at most 8 and at most capacity); 0 for no rows.
int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int read_gyro);
// No button held and every axis within -7999..7999 (true for an unknown id).
bool launcher_input_gamepad_at_rest(uint32_t joystick_id);
// Bit i: SDL gamepad button i held (0 for an unknown id).
uint32_t launcher_input_gamepad_button_mask(uint32_t joystick_id);
void launcher_input_shutdown();
