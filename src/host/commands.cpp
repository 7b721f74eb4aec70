#include "host/commands.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/host_report.h"
#include "host/config.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/gl_presenter.h"
#include "host/host_state.h"
#include "host/input_script.h"
#include "host/keybinds.h"
#include "services/osd.h"
#include "services/savestate_menu.h"
#include "services/snapshot.h"

uint32_t g_input_state;
uint32_t g_pad_buttons;
uint16_t g_seat_keymap[8];
uint16_t g_seat_pad[8];
uint16_t g_seat_keys[8];
uint8_t g_turbo;
uint8_t g_paused;
uint8_t g_pause_dimmed;
uint8_t g_savestate_menu_hotkey;
uint8_t g_rewind_hotkey;
uint8_t g_open_launcher_hotkey;
uint8_t g_title_menu_hotkey;
uint8_t g_volume_changed;
uint8_t g_fullscreen_changed;
uint8_t g_reset_clock;
uint8_t g_cursor = 1;
uint8_t g_current_window_scale = 1;
int32_t g_sdl_audio_mixer_volume = 128;

const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

int32_t VolumeToMixerGain(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  return (volume * 128 + 48) / 100;
}

// The bit a pad command sets in the shared word (players 1 and 2), or in a
// seat word (players 3..8, *seat = 2..7); false for other commands.
static bool pad_command_bit(uint32_t command, int* seat, int* bit) {
  if (command >= kKeys_Controls && command < kKeys_ControlsP2) {
    *seat = -1;
    *bit = kKbdRemap[command - kKeys_Controls];
    return true;
  }
  if (command >= kKeys_ControlsP2 && command < kKeys_Load) {
    *seat = -1;
    *bit = 12 + kKbdRemap[command - kKeys_ControlsP2];
    return true;
  }
  if (command >= kKeys_ControlsP3 && command < kKeys_Total) {
    *seat = 2 + int(command - kKeys_ControlsP3) / 12;
    *bit = kKbdRemap[(command - kKeys_ControlsP3) % 12];
    return true;
  }
  return false;
}

void ReleaseCommand(uint32_t command) {
  int seat, bit;
  if (pad_command_bit(command, &seat, &bit)) {
    if (seat < 0)
      g_input_state &= ~(1u << bit);
    else
      g_seat_keymap[seat] &= uint16_t(~(1u << bit));
  } else if (command == kKeys_Turbo) {
    g_turbo = 0;
  }
}

void HandleVolumeAdjustment(int step) {
  int volume = g_config.volume + 5 * step;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  g_config.volume = volume;
  g_sdl_audio_mixer_volume = VolumeToMixerGain(volume);
  g_volume_changed = 1;
  snes_osd_note_volume(volume);
}

static void toggle_fullscreen() {
  g_win_flags ^= 1u;
  const bool on = g_win_flags & 1u;
  if (g_window) SDL_SetWindowFullscreen(g_window, on);
  g_cursor = !g_cursor;
  if (g_cursor)
    SDL_ShowCursor();
  else
    SDL_HideCursor();
  g_config.fullscreen = on ? 1 : 0;
  g_fullscreen_changed = 1;
}

void HandleCommand(uint32_t command, int pressed) {
  if (command == 0 || command >= kKeys_Total) return;
  int seat, bit;
  if (pad_command_bit(command, &seat, &bit)) {
    if (!pressed) {
      ReleaseCommand(command);
    } else if (seat < 0) {
      g_input_state |= 1u << bit;
    } else {
      g_seat_keymap[seat] |= uint16_t(1u << bit);
    }
    return;
  }
  if (command == kKeys_Turbo) {
    g_turbo = pressed ? 1 : 0;
    return;
  }
  if (!pressed) return;
  if (command >= kKeys_Load && command < kKeys_Save) {
    const int slot = int(command - kKeys_Load);
    snes_savestate_announce_load(slot, rtl_snapshot_load_slot(slot));
    GameReset();
    return;
  }
  if (command >= kKeys_Save && command < kKeys_Fullscreen) {
    const int slot = int(command - kKeys_Save);
    // The menu shows the slot's picture: kept to what was just saved.
    SnapshotWhy why;
    const bool saved = snes_savestate_save_slot(slot, &why);
    snes_savestate_announce_save(slot, saved, snapshot_why_shown(why));
    return;
  }
  switch (command) {
    case kKeys_Fullscreen: toggle_fullscreen(); break;
    case kKeys_Reset: ConsoleReset(); break;
    // Both toggle the one pause: either key resumes a pause the other began.
    case kKeys_Pause:
      g_paused = !g_paused;
      g_pause_dimmed = 0;
      break;
    case kKeys_PauseDimmed:
      g_paused = !g_paused;
      g_pause_dimmed = g_paused;
      break;
    case kKeys_WindowBigger: ChangeWindowScale(1); break;
    case kKeys_WindowSmaller: ChangeWindowScale(-1); break;
    case kKeys_DisplayPerf: snes_osd_toggle_fps(); break;
    case kKeys_ToggleRenderer:
      g_ppu_render_flags ^= 1u;
      printf("New renderer = %x\n", g_ppu_render_flags & 1u);
      g_new_ppu = (g_ppu_render_flags | g_ws_active) & 1u;
      break;
    case kKeys_ToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kKeys_VolumeUp: HandleVolumeAdjustment(1); break;
    case kKeys_VolumeDown: HandleVolumeAdjustment(-1); break;
    case kKeys_SaveStateMenu: g_savestate_menu_hotkey = 1; break;
    case kKeys_Rewind: g_rewind_hotkey = 1; break;
    case kKeys_Screenshot: RequestScreenshot(); break;
    case kKeys_OpenLauncher:
      if (g_game && g_game->ingame_launcher) g_open_launcher_hotkey = 1;
      break;
    default: break;
  }
}

namespace {

// Player 1 set to a gamepad plays with the keyboard while no pad sits in
// that seat: the setting names the pad when one is plugged in (and the
// launcher claims it by default), but a player without one must still be
// able to play, and config.ini keeps what the user chose.
bool keyboard_plays(int player) {
  const int32_t source = g_config.player_source[player - 1];
  return source == 1 || (player == 1 && source == 2 && GamepadSlotInstance(0) == -1);
}

}  // namespace

namespace {

// Keys a host command took from the pads: Ctrl+Up makes the window bigger
// and must not also press the pad's Up for as long as Up stays down. A
// handful at most are held at once; the list is checked once per frame.
constexpr int kMaxTakenKeys = 16;
int s_taken_keys[kMaxTakenKeys];
int s_taken_count;
bool s_pad_keys[SDL_SCANCODE_COUNT];  // the state the pads read while keys are taken

void give_back(int scancode) {
  for (int i = 0; i < s_taken_count; i++)
    if (s_taken_keys[i] == scancode) s_taken_keys[i--] = s_taken_keys[--s_taken_count];
}

void take(int scancode) {
  if (scancode <= 0 || scancode >= SDL_SCANCODE_COUNT) return;
  for (int i = 0; i < s_taken_count; i++)
    if (s_taken_keys[i] == scancode) return;
  if (s_taken_count < kMaxTakenKeys) s_taken_keys[s_taken_count++] = scancode;
}

// The keyboard state the pads read: the real one, or a copy without the
// taken keys. A taken key that is up again (its release may have gone to a
// menu loop) is given back here.
const bool* pad_keyboard_state(const bool* state) {
  if (!s_taken_count || !state) return state;
  for (int i = 0; i < s_taken_count; i++)
    if (!state[s_taken_keys[i]]) s_taken_keys[i--] = s_taken_keys[--s_taken_count];
  if (!s_taken_count) return state;
  memcpy(s_pad_keys, state, sizeof s_pad_keys);
  for (int i = 0; i < s_taken_count; i++) s_pad_keys[s_taken_keys[i]] = false;
  return s_pad_keys;
}

}  // namespace

void NoteHostKeyPress(int scancode, uint16_t modifiers) {
  take(scancode);
  static const struct {
    uint16_t mod;
    int scancode;
  } kModifierKeys[] = {{SDL_KMOD_LSHIFT, SDL_SCANCODE_LSHIFT}, {SDL_KMOD_RSHIFT, SDL_SCANCODE_RSHIFT},
                       {SDL_KMOD_LCTRL, SDL_SCANCODE_LCTRL},   {SDL_KMOD_RCTRL, SDL_SCANCODE_RCTRL},
                       {SDL_KMOD_LALT, SDL_SCANCODE_LALT},     {SDL_KMOD_RALT, SDL_SCANCODE_RALT}};
  for (const auto& m : kModifierKeys)
    if (modifiers & m.mod) take(m.scancode);
}

void NoteKeyPress(uint32_t command, int scancode, uint16_t modifiers, bool repeat) {
  int seat, bit;
  if (command != 0 && command < kKeys_Total && !pad_command_bit(command, &seat, &bit))
    NoteHostKeyPress(scancode, modifiers);
  else if (!repeat)
    // A repeat is the same press going on: Ctrl let go before Up turns the
    // repeats of Ctrl+Up into plain Up, which must not hand Up to the pad.
    give_back(scancode);
}

void NoteKeyRelease(int scancode) { give_back(scancode); }

void PollKeyboardControls(const bool* keyboard_state) {
  keyboard_state = pad_keyboard_state(keyboard_state);
  uint32_t state = 0;
  if (keyboard_plays(1)) state |= keybinds_read_player_runner(keyboard_state, 1);
  if (keyboard_plays(2)) state |= uint32_t(keybinds_read_player_runner(keyboard_state, 2)) << 12;
  g_input_state = state;
  for (int n = 3; n <= 8; n++)
    g_seat_keys[n - 1] = keyboard_plays(n) ? keybinds_read_player_runner(keyboard_state, n) : 0;
}

uint32_t GetActiveControllers() {
  uint32_t bits = 0;
  const uint32_t script = ScriptControllers();
  if (keyboard_plays(1) || (script & 1) || GamepadSlotInstance(0) != -1) bits |= 1u << 30;
  if (keyboard_plays(2) || (script & 2) || GamepadSlotInstance(1) != -1) bits |= 1u << 31;
  return bits;
}

int tessera_desktop_frame_width() { return g_snes_width > 0 ? g_snes_width : 256; }
int tessera_desktop_frame_height() { return g_snes_height > 0 ? g_snes_height : 224; }
void tessera_desktop_request_clock_reset() { g_reset_clock = 1; }

int tessera_desktop_set_widescreen(int on) {
  g_config.widescreen = on ? 1 : 0;
  return WriteConfigFile(g_active_config_file) ? 1 : 0;
}

void HostApplyDisplaySettings(int old_fullscreen, int old_aspect, int old_scale) {
  if (g_config.fullscreen != old_fullscreen) {
    if (g_config.fullscreen)
      g_win_flags |= 1u;
    else
      g_win_flags &= ~1u;
    if (g_window) SDL_SetWindowFullscreen(g_window, g_config.fullscreen > 0);
    g_cursor = g_config.fullscreen ? 0 : 1;
    if (g_cursor)
      SDL_ShowCursor();
    else
      SDL_HideCursor();
  }
  const bool fixed = g_config.window_width && g_config.window_height;
  if (!fixed && !(g_win_flags & 1u) &&
      (old_aspect != g_config.display_aspect || old_fullscreen != g_config.fullscreen ||
       old_scale != g_config.window_scale)) {
    if (g_config.window_scale) g_current_window_scale = uint8_t(g_config.window_scale > kConfigWindowScaleMax ? kConfigWindowScaleMax : g_config.window_scale);
    ChangeWindowScale(0);
  }
}

int tessera_desktop_set_display(int fullscreen, int aspect, int save) {
  const int old_aspect = g_config.display_aspect, old_full = g_config.fullscreen, old_scale = g_config.window_scale;
  g_config.fullscreen = uint8_t(fullscreen < 0 ? 0 : fullscreen > 2 ? 2 : fullscreen);
  g_config.display_aspect = uint8_t(aspect >= 0 && aspect <= 2 ? aspect : 0);
  HostApplyDisplaySettings(old_full, old_aspect, old_scale);
  return !save || WriteConfigFile(g_active_config_file) ? 1 : 0;
}

int tessera_desktop_set_volume(int volume, int save) {
  g_config.volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
  g_sdl_audio_mixer_volume = VolumeToMixerGain(g_config.volume);
  snes_osd_note_volume(g_config.volume);
  return !save || WriteConfigFile(g_active_config_file) ? 1 : 0;
}

int WindowScaleLimit(int unit_w, int unit_h, int usable_w, int usable_h, int top, int left, int bottom, int right) {
  const int by_w = (unit_w / 4 + usable_w - left - right) / unit_w;
  const int by_h = (unit_h / 4 + usable_h - top - bottom) / unit_h;
  return by_w < by_h ? by_w : by_h;
}

namespace {

// Set once "bigger" found the window at its largest, until the scale changes:
// a held key repeats the command, and the note is for the first press.
bool s_told_largest;

}  // namespace

void ChangeWindowScale(int delta) {
  if (!g_window) return;
  const SDL_WindowFlags flags = SDL_GetWindowFlags(g_window);
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  const int unit_w = host_window_unit_width(g_game, tessera_desktop_frame_width());
  const int unit_h = host_window_unit_height(g_game);
  int largest = kConfigWindowScaleMax;
  SDL_Rect bounds{};
  int top = kAssumedBorderTop, left = kAssumedBorderSide, bottom = kAssumedBorderSide, right = kAssumedBorderSide;
  const SDL_DisplayID display = SDL_GetDisplayForWindow(g_window);
  const bool known = display && SDL_GetDisplayUsableBounds(display, &bounds);
  if (known) {
    if (!SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right)) {
      top = kAssumedBorderTop;
      left = bottom = right = kAssumedBorderSide;
    }
    largest = WindowScaleLimit(unit_w, unit_h, bounds.w, bounds.h, top, left, bottom, right);
  }
  int current = g_current_window_scale;
  int now_w = 0, now_h = 0;
  if (delta > 0 && SDL_GetWindowSize(g_window, &now_w, &now_h)) {
    // "Bigger" goes on from the largest scale the window already holds (a
    // WindowSize, a window dragged larger), not from a smaller one.
    const int held = std::min(now_w / unit_w, now_h / unit_h);
    if (held > current) current = held;
  }
  int scale = current + delta;
  if (scale > largest) scale = largest;
  if (scale < 1) scale = 1;
  const int w = scale * unit_w, h = scale * unit_h;
  if (delta > 0 && (scale <= current || w < now_w || h < now_h)) {
    // "Bigger" never makes the window smaller: at the largest scale that
    // fits the display (or beyond it) the window stays as it is.
    snes_osd_push("Window is as large as the display allows", 2000);
    if (!s_told_largest) host_report_breadcrumb("window scale %d: the window is as large as the display allows", current);
    s_told_largest = true;
    return;
  }
  s_told_largest = false;
  g_current_window_scale = uint8_t(scale);
  SDL_SetWindowSize(g_window, w, h);
  host_report_breadcrumb("window scale %d: %dx%d", scale, w, h);
  if (known) {
    float mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    int x = int(mx) - w / 2, y = int(my) - h / 2;
    if (x > bounds.x + bounds.w - w - left - right) x = bounds.x + bounds.w - w - left - right;
    if (x < bounds.x + left) x = bounds.x + left;
    if (y > bounds.y + bounds.h - h - top - bottom) y = bounds.y + bounds.h - h - top - bottom;
    if (y < bounds.y + top) y = bounds.y + top;
    SDL_SetWindowPosition(g_window, x, y);
  } else {
    SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

int MkDir(const char* path) { return mkdir(path, 0755); }

void host_commands_reset_for_tests() {
  g_input_state = g_pad_buttons = 0;
  for (int i = 0; i < 8; i++) g_seat_keymap[i] = g_seat_pad[i] = g_seat_keys[i] = 0;
  g_turbo = g_paused = g_pause_dimmed = 0;
  g_savestate_menu_hotkey = g_rewind_hotkey = g_open_launcher_hotkey = g_title_menu_hotkey = 0;
  g_volume_changed = g_fullscreen_changed = g_reset_clock = 0;
  g_overlay_modal = 0;
  g_overlay_release_mask = 0;
  s_taken_count = 0;
  s_told_largest = false;
}
