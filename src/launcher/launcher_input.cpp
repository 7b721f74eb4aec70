/*
 * Keeps up to eight SDL gamepads open in a static slot table and reports their names, gyroscope
 * readings and button state. launcher_input_poll drives the table: it fills one row per listed
 * gamepad, opens those without a slot and closes slots whose gamepad is no longer in the rows. The
 * rest and button queries look at open slots alone, so a poll has to run before they can tell
 * anything about a gamepad.
 */
#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSlots = 8;
constexpr int kRestLimit = 7999;

struct PadSlot {
  SDL_JoystickID id;
  SDL_Gamepad* pad;  // null: free
  int32_t gyro_on;
};

PadSlot s_slots[kSlots];

PadSlot* slot_for(SDL_JoystickID id) {
  // The pad pointer is tested first because a free slot still has an id field, which means nothing
  // then.
  for (PadSlot& s : s_slots)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

void gyro_off(PadSlot& s) {
  // Needs the gamepad still open, which is why close_slot calls this before SDL_CloseGamepad.
  if (s.gyro_on) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
  s.gyro_on = 0;
}

void close_slot(PadSlot& s) {
  if (!s.pad) return;
  gyro_off(s);
  SDL_CloseGamepad(s.pad);
  s = PadSlot{};
}

bool gyro_on(PadSlot& s) {
  // A failed enable leaves gyro_on at 0, so the next poll that wants the gyroscope tries again.
  if (!s.gyro_on && SDL_GamepadHasSensor(s.pad, SDL_SENSOR_GYRO) &&
      SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, true))
    s.gyro_on = 1;
  return s.gyro_on != 0;
}

PadSlot* open_slot(SDL_JoystickID id, int read_gyro) {
  for (PadSlot& s : s_slots) {
    if (s.pad) continue;
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    if (!pad) return nullptr;  // tried again next poll
    s.id = id;
    s.pad = pad;
    s.gyro_on = 0;
    const char* name = SDL_GetGamepadName(pad);
    char guid[64] = "";
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), guid, sizeof guid);
    char* mapping = SDL_GetGamepadMapping(pad);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                 static_cast<unsigned>(id), name ? name : "Gamepad", guid[0] ? guid : "unknown",
                 mapping ? mapping : "");
    SDL_free(mapping);
    if (read_gyro) gyro_on(s);
    return &s;
  }
  return nullptr;
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int read_gyro) {
  if (!rows || capacity <= 0) return 0;
  const int n = capacity < kSlots ? capacity : kSlots;
  std::memset(rows, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(n));
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  // A failed query and an empty list are treated alike: all slots are closed.
  if (!ids || count <= 0) {
    SDL_free(ids);
    for (PadSlot& s : s_slots) close_slot(s);
    return 0;
  }
  int filled = 0;
  for (int i = 0; i < count && filled < n; i++) {
    const SDL_JoystickID id = ids[i];
    LauncherGamepadInfo& row = rows[filled++];
    row.joystick_id = id;
    const char* name = SDL_GetGamepadNameForID(id);
    std::snprintf(row.name, sizeof row.name, "%s", name && *name ? name : "Gamepad");
    SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), row.guid, sizeof row.guid);
    PadSlot* s = slot_for(id);
    if (!s) s = open_slot(id, read_gyro);
    // The row still counts without a slot; it carries the name and guid, with gyro_valid left at 0
    // by the memset.
    if (!s) continue;
    if (read_gyro) {
      float v[3] = {0, 0, 0};
      if (gyro_on(*s) && SDL_GetGamepadSensorData(s->pad, SDL_SENSOR_GYRO, v, 3)) {
        row.gyro_valid = 1;
        row.gyro_rate = v[2];
      }
    } else {
      gyro_off(*s);
    }
  }
  SDL_free(ids);
  // Slots are compared with the filled rows, not with SDL's full list, so a capacity of 1 with two
  // gamepads connected keeps just the first one open. As this runs after the opening loop, a slot
  // freed here can be taken at the next poll at the earliest.
  for (PadSlot& s : s_slots) {
    if (!s.pad) continue;
    bool listed = false;
    for (int i = 0; i < filled; i++)
      if (rows[i].joystick_id == s.id) listed = true;
    if (!listed) close_slot(s);
  }
  return filled;
}

bool launcher_input_gamepad_at_rest(uint32_t joystick_id) {
  PadSlot* s = slot_for(joystick_id);
  if (!s) return true;
  for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) return false;
  for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++) {
    const int v = SDL_GetGamepadAxis(s->pad, static_cast<SDL_GamepadAxis>(a));
    // Both limits are inclusive: 7999 still counts as rest, 8000 does not.
    if (v < -kRestLimit || v > kRestLimit) return false;
  }
  return true;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t joystick_id) {
  PadSlot* s = slot_for(joystick_id);
  if (!s) return 0;
  uint32_t mask = 0;
  // The bit position is the SDL button number, so buttons 0 and 3 held together give 1 + 8 = 9.
  for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown() {
  for (PadSlot& s : s_slots) close_slot(s);
}
