/*
 * Seats SDL gamepads and raw joysticks in eight slots and turns their input into pad bits and host
 * commands. HandleDeviceEvent finds the slot by SDL instance id and passes buttons to
 * HandleGamepadInput and axes to HandleGamepadAxisInput, which feeds the triggers back in as
 * buttons. Pad bits of players 1 and 2 share g_pad_buttons, later seats have a word each in
 * g_seat_pad, and stick directions stay in the slot until they are read. The gestures watch the
 * combined bits of player 1, and PushExtraSeats hands seats 3 and up to the runtime.
 */
#include "host/gamepad.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/commands.h"
#include "host/config.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/overlay_selftest.h"
#include "runtime/rtl.h"

PadGesture g_rewind_gesture;
PadGesture g_launcher_gesture;

namespace {

// One seat. A free seat has instance -1, and player stays equal to the slot's index through each
// reset. joystick is set for raw joysticks alone and is closed when the seat is released.
struct GamepadSlot {
  uint32_t held;
  int32_t instance;
  SDL_Joystick* joystick;
  uint8_t kind;  // 1 raw joystick, 0 gamepad
  uint8_t player;
  uint8_t stick;
  // The command each press resolved to, kept so that the release ends that same command even if
  // the other held buttons, and with them the binding, have changed since.
  uint16_t command[kPadButtons];
  int16_t x, y;
};
GamepadSlot s_slots[8] = {{0, -1, nullptr, 0, 0, 0, {}, 0, 0}, {0, -1, nullptr, 0, 1, 0, {}, 0, 0},
                          {0, -1, nullptr, 0, 2, 0, {}, 0, 0}, {0, -1, nullptr, 0, 3, 0, {}, 0, 0},
                          {0, -1, nullptr, 0, 4, 0, {}, 0, 0}, {0, -1, nullptr, 0, 5, 0, {}, 0, 0},
                          {0, -1, nullptr, 0, 6, 0, {}, 0, 0}, {0, -1, nullptr, 0, 7, 0, {}, 0, 0}};

int seat_count() { return host_pad_seats(g_game); }

int find_slot(SDL_JoystickID id) {
  for (int i = 0; i < 8; i++)
    if (s_slots[i].instance == int32_t(id)) return i;
  return -1;
}

int first_free_enabled_seat() {
  const int seats = seat_count();
  for (int i = 0; i < seats; i++)
    if (s_slots[i].instance == -1 && g_config.enable_gamepad[i]) return i;
  return -1;
}

void release_slot(int slot) {
  GamepadSlot& s = s_slots[slot];
  for (int b = 0; b < kPadButtons; b++) {
    // Buttons that are up or were pressed without a binding have nothing to undo.
    if (!(s.held & (1u << b)) || !s.command[b]) continue;
    // Undo exactly what the press did, also for pad bits and Turbo.
    HandleGamepadInput(slot, b, false);
  }
  if (s.joystick) SDL_CloseJoystick(s.joystick);
  // The seat number has to survive the wipe, since binding lookups use it.
  const uint8_t player = s.player;
  s = GamepadSlot{0, -1, nullptr, 0, player, 0, {}, 0, 0};
}

void take_seat(int seat, SDL_JoystickID id, SDL_Joystick* joystick, uint8_t kind) {
  // A seat taken from another device first releases what that device held,
  // as its removal would.
  if (s_slots[seat].instance != -1) release_slot(seat);
  s_slots[seat] = GamepadSlot{0, int32_t(id), joystick, kind, uint8_t(seat), 0, {}, 0, 0};
}

}  // namespace

// Only forgets: it closes no joystick and sends no releases, so a caller with devices open has to
// deal with both first.
void GamepadSlotsReset() {
  for (int i = 0; i < 8; i++) s_slots[i] = GamepadSlot{0, -1, nullptr, 0, uint8_t(i), 0, {}, 0, 0};
}

int32_t GamepadSlotInstance(int slot) { return slot >= 0 && slot < 8 ? s_slots[slot].instance : -1; }
uint8_t GamepadStick(int slot) { return slot >= 0 && slot < 8 ? s_slots[slot].stick : 0; }
void GamepadClearStick(int slot) {
  if (slot >= 0 && slot < 8) s_slots[slot].stick = 0;
}
uint32_t GamepadHeld(int slot) { return slot >= 0 && slot < 8 ? s_slots[slot].held : 0; }
// Player 1 has bits 0 to 11 and player 2 bits 12 to 23. The stick added here is that of slot 0, so
// it steers player 1.
uint32_t CurrentPadBits() { return g_pad_buttons | g_input_state | s_slots[0].stick; }

void OpenAllGamepads() {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, g_config.enable_gamepad[0],
         g_config.enable_gamepad[1], g_config.enable_gamepad[2], g_config.enable_gamepad[3],
         g_config.enable_gamepad[4]);
  for (int i = 0; i < count; i++) {
    const char* name = SDL_GetJoystickNameForID(ids[i]);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGamepad(ids[i]) ? 1 : 0);
    OpenOneGamepad(ids[i]);
  }
  if (count == 0)
    printf("[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
           "drivers are installed.\n");
  SDL_free(ids);
}

void GamepadsReopenAll() {
  // The handles must be closed before the reset, which wipes the pointers to them.
  for (GamepadSlot& slot : s_slots)
    if (slot.kind == 1 && slot.joystick) SDL_CloseJoystick(slot.joystick);
  GamepadSlotsReset();
  // The reset dropped the held buttons without releasing them, so their pad bits are cleared here;
  // otherwise a button held during the change would stay pressed.
  g_pad_buttons = 0;
  memset(g_seat_pad, 0, sizeof(g_seat_pad));
  OpenAllGamepads();
}

void OpenOneGamepad(SDL_JoystickID id) {
  if (!SDL_IsGamepad(id)) {
    OpenOneJoystick(id);
    return;
  }
  SDL_Gamepad* pad = SDL_OpenGamepad(id);
  if (!pad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", int(id), SDL_GetError());
    return;
  }
  const SDL_JoystickID selftest = OverlaySelftestPadId();
  // A device that already has a seat is not seated twice, and while a self-test pad exists other
  // devices are turned away. SDL counts opens, so closing here gives back just the one made above.
  if (find_slot(id) >= 0 || (selftest && id != selftest)) {
    SDL_CloseGamepad(pad);
    return;
  }
  const int seats = seat_count();
  // The self-test pad always plays player 1.
  const uint8_t p = selftest ? 0 : uint8_t(SDL_GetGamepadPlayerIndex(pad));
  int seat = -1;
  // SDL reports -1 for a pad without a player number; as uint8_t that is 255, which fails the
  // range test and leads to the first free seat. A valid number wins its seat even if another
  // device is in it, and take_seat then releases that device.
  if (p < seats && g_config.enable_gamepad[p])
    seat = p;
  else
    seat = first_free_enabled_seat();
  const char* name = SDL_GetGamepadName(pad);
  printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", seat + 1);
  if (seat >= 0) take_seat(seat, id, nullptr, 0);
}

void OpenOneJoystick(SDL_JoystickID id) {
  // SDL announces a gamepad as a joystick too; leaving it to OpenOneGamepad keeps it from being
  // opened by both paths.
  if (SDL_IsGamepad(id)) return;
  SDL_Joystick* joy = SDL_OpenJoystick(id);
  if (!joy) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", int(id), SDL_GetError());
    return;
  }
  const SDL_JoystickID selftest = OverlaySelftestPadId();
  if (find_slot(id) >= 0 || (selftest && id != selftest)) {
    SDL_CloseJoystick(joy);
    return;
  }
  // Unlike a numbered gamepad, a raw joystick takes free seats only and never displaces another
  // device.
  const int seat = first_free_enabled_seat();
  if (seat < 0) {
    SDL_CloseJoystick(joy);
    return;
  }
  take_seat(seat, id, joy, 1);
  const char* name = SDL_GetJoystickName(joy);
  printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)", seat + 1);
}

bool HandleDeviceEvent(const SDL_Event* e) {
  switch (e->type) {
    case SDL_EVENT_JOYSTICK_ADDED: OpenOneJoystick(e->jdevice.which); return true;
    case SDL_EVENT_GAMEPAD_ADDED: OpenOneGamepad(e->gdevice.which); return true;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      const int slot = find_slot(e->jbutton.which);
      // SDL also sends joystick events for devices opened as gamepads, so the kind test keeps one
      // press from arriving twice. Numbers from 15 up are refused because 15 and 16 stand for the
      // triggers.
      if (slot >= 0 && s_slots[slot].kind == 1 && e->jbutton.button < 15)
        HandleGamepadInput(slot, e->jbutton.button, e->jbutton.down);
      return true;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const int slot = find_slot(e->gbutton.which);
      if (slot >= 0 && e->gbutton.button < 15) HandleGamepadInput(slot, e->gbutton.button, e->gbutton.down);
      return true;
    }
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: {
      const int slot = find_slot(e->jaxis.which);
      if (slot >= 0 && s_slots[slot].kind == 1) HandleGamepadAxisInput(slot, e->jaxis.axis, e->jaxis.value);
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
      const int slot = find_slot(e->gaxis.which);
      if (slot >= 0) HandleGamepadAxisInput(slot, e->gaxis.axis, e->gaxis.value);
      return true;
    }
    case SDL_EVENT_JOYSTICK_REMOVED: {
      const int slot = find_slot(e->jdevice.which);
      if (slot >= 0 && s_slots[slot].kind == 1) release_slot(slot);
      return true;
    }
    case SDL_EVENT_GAMEPAD_REMOVED: {
      const int slot = find_slot(e->gdevice.which);
      if (slot >= 0) release_slot(slot);
      return true;
    }
    default: return false;
  }
}

void HandleGamepadInput(int slot, int b, bool down) {
  if (slot < 0 || slot >= 8 || b < 0 || b >= kPadButtons) return;
  GamepadSlot& s = s_slots[slot];
  const uint32_t bit = 1u << b;
  // Repeats of the current state stop here, which is what makes the toggle on the next line
  // correct and lets trigger motion call this for every value.
  if (bool(s.held & bit) == down) return;
  s.held ^= bit;
  uint32_t command;
  if (down) {
    // The held mask already contains this button. The player offset selects that seat's own block
    // of kPadButtons bindings.
    command = uint32_t(FindCmdForGamepadButton(b + s.player * kPadButtons, s.held));
    s.command[b] = uint16_t(command);
  } else {
    command = s.command[b];
  }
  if (!command) return;
  uint32_t mask;
  uint32_t* word = nullptr;
  uint16_t* seat_word = nullptr;
  if (command >= kKeys_Controls && command < kKeys_ControlsP2) {
    // Players 1 and 2 share one word, with player 2 shifted up by 12 bits.
    word = &g_pad_buttons;
    mask = 1u << kKbdRemap[command - kKeys_Controls];
  } else if (command >= kKeys_ControlsP2 && command < kKeys_Load) {
    word = &g_pad_buttons;
    mask = 1u << (12 + kKbdRemap[command - kKeys_ControlsP2]);
  } else if (command >= kKeys_ControlsP3 && command < kKeys_Total) {
    // Twelve commands per seat: an offset of 14 gives g_seat_pad[3], the fourth player, and entry
    // 2 of kKbdRemap.
    seat_word = &g_seat_pad[2 + (command - kKeys_ControlsP3) / 12];
    mask = 1u << kKbdRemap[(command - kKeys_ControlsP3) % 12];
  } else {
    // While a frozen-game loop runs only presses are dropped: a release must
    // still reach its command, or a Turbo held into the loop stays on.
    if (!g_overlay_modal || !down) HandleCommand(command, down ? 1 : 0);
    return;
  }
  if (word) *word = down ? (*word | mask) : (*word & ~mask);
  if (seat_word) *seat_word = uint16_t(down ? (*seat_word | mask) : (*seat_word & ~mask));
}

uint8_t GamepadStickBits(int x, int y, uint32_t deadzone) {
  // Compares squared lengths, so the dead zone is a circle and no square root is needed.
  if (uint32_t(x * x + y * y) < deadzone * deadzone) return 0;
  static const uint8_t kSegmentToButtons[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
  const float fx = float(x), fy = float(y);
  const float q = std::fabs(0.596227f * fx * fy);
  // Approximates the angle without a trigonometric call: r runs from 0 on the horizontal axis
  // through 0.5 on the diagonal to 1 on the vertical one. The tiny constant keeps the division
  // defined when both coordinates are 0.
  float r = (fy * fy + q) / (fx * fx + q + fy * fy + q + 0.000001f);
  if ((x < 0) != (y < 0)) r = -r;
  // The sign flip above and this offset extend the quarter turn to a full circle measured from the
  // right, with y pointing down: right is 0, down 1, left 2 and up 3.
  const float e = x < 0 ? 2.0f : (y < 0 ? 4.0f : 0.0f);
  const int t = int((r + e) * 64.0f + 0.5f);
  // A full turn is 256 steps, so a sector is 32. Of the 80 added, 16 centres the sectors on their
  // directions and 64 makes up the first entry. Right has t = 0, giving 80 >> 5 = 2 and 0x80; up
  // has t = 192, giving 272 >> 5 = 8, wrapped to 0 and 0x10.
  return kSegmentToButtons[((t + 80) >> 5) & 7];
}

void HandleGamepadAxisInput(int slot, int axis, int value) {
  if (slot < 0 || slot >= 8) return;
  GamepadSlot& s = s_slots[slot];
  if (axis == 0 || axis == 1) {
    (axis == 0 ? s.x : s.y) = int16_t(value);
    // An event carries one axis, so the directions are worked out from its new value and the
    // stored value of the other.
    s.stick = GamepadStickBits(s.x, s.y, uint32_t(g_config.gamepad_deadzone));
  } else if (axis == 4 || axis == 5) {
    // A trigger presses at 16000 and releases below 12000; in between it keeps its state, so 16000
    // followed by 13000 is still held.
    if (value >= 12000 && value < 16000) return;  // hysteresis band
    HandleGamepadInput(slot, axis == 4 ? 15 : 16, value >= 16000);
  }
}

// Reads names joined by "+" and returns how many there were, or -1 if one was unknown. Names must
// already be lower case. "l3+r3" sets click bits 7 and 8 and returns 2; a repeated name counts
// again.
int PadGestureParse(const char* text, PadGesture* gesture, uint32_t* click_bits, const char* tag, const char* key) {
  static const struct {
    const char* name;
    uint32_t mask;
  } kNames[13] = {{"b", 0x1},     {"y", 0x2},    {"select", 0x4}, {"back", 0x4},   {"start", 0x8},
                  {"up", 0x10},   {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
                  {"x", 0x200},   {"l", 0x400},   {"r", 0x800}};
  gesture->pad_bits = 0;
  uint32_t clicks = 0;
  int count = 0;
  bool bad = false;
  const char* p = text ? text : "";
  while (*p) {
    while (*p == ' ') p++;
    char name[24];
    int n = 0;
    while (*p && *p != ' ' && *p != '+') {
      // A long name is cut at 23 characters but still read to its end, so the rest is not taken
      // for another name.
      if (n < 23) name[n++] = *p;
      p++;
    }
    name[n] = 0;
    while (*p && *p != '+') p++;  // anything after the name is ignored
    if (*p == '+') p++;
    // Empty parts are skipped without counting, so "a++b" is two buttons.
    if (!n) continue;
    count++;
    if (!strcmp(name, "r3")) {
      clicks |= 1u << 8;
    } else if (!strcmp(name, "l3")) {
      clicks |= 1u << 7;
    } else {
      bool found = false;
      for (const auto& row : kNames)
        if (!strcmp(row.name, name)) {
          gesture->pad_bits |= row.mask;
          found = true;
        }
      if (!found) {
        fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", tag, name, key);
        bad = true;
      }
    }
  }
  gesture->click_bits = clicks;
  if (click_bits) *click_bits = clicks;
  return bad ? -1 : count;
}

int PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* tag,
                        const char* key) {
  *gesture = PadGesture{};
  const char* source = text && *text ? text : default_text;
  char lower[64];
  size_t n = 0;
  for (; source[n] && n < 63; n++) lower[n] = char(tolower((unsigned char)source[n]));
  lower[n] = 0;
  if (!strcmp(lower, "none")) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key);
    return 0;
  }
  int result = PadGestureParse(lower, gesture, nullptr, tag, key);
  // Fewer than two names, or an unknown one, falls back to the default. Parsing that clears
  // whatever bits the failed attempt left behind.
  if (result < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", tag, lower, default_text);
    n = 0;
    for (; default_text[n] && n < 63; n++) lower[n] = char(tolower((unsigned char)default_text[n]));
    lower[n] = 0;
    result = PadGestureParse(lower, gesture, nullptr, tag, key);
  }
  gesture->enabled = 1;
  return result;
}

// True once per completed chord: the latch blocks repeats until a call finds the chord broken, so
// this has to be polled while the buttons are released too. Other buttons held at the same time do
// not matter, and pad bits may come from the keyboard.
bool PadGesturePressed(PadGesture* g) {
  if (!g->enabled) return false;
  const uint32_t pad = CurrentPadBits();
  const bool complete = (pad & g->pad_bits) == g->pad_bits && (s_slots[0].held & g->click_bits) == g->click_bits;
  if (!complete) {
    g->latched = 0;
    return false;
  }
  if (g->latched) return false;
  g->latched = 1;
  return true;
}

void PushExtraSeats() {
  const int seats = seat_count();
  const int players = RtlPlayerCount();
  // The smaller of the two counts, but at least 2. With 5 seats and 4 players, indices 2 and 3 are
  // sent; with 2 players the loop does not run.
  const int count = players >= seats ? seats : (players >= 3 ? players : 2);
  for (int i = 2; i < count; i++)
    RtlSetPadState(i, uint16_t(g_seat_keymap[i] | g_seat_keys[i] | g_seat_pad[i] | s_slots[i].stick));
}
