// Controller sources, pad modes, mouse and gyro options, and the capture
// state the launcher loop reads to route the next key or pad input.
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

// Edits the input half of the launcher model: who plays with what, which pad mode applies, and
// which binding the next key or pad press will fill. Public functions check the model and their
// indices, then write plain fields in it, so out-of-range input is clamped or dropped. A capture
// runs in steps: a begin call records the target and raises a flag, a set-captured call stores the
// code, and a cancel or map-all advance ends the capture or moves it on. Storing a code does not
// end the capture by itself.
const int32_t kPsxGamepadBindOrder[24] = {0,  1,  2, 3, 16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8, 9,  10, 11, 14, 15, 12, 13};

namespace {

const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// The order is tied to the bits of the visible mask built further down: entry 11 goes with bit 11,
// so inserting a name in the middle shifts the meaning of later bits.
const char* const kHotkeyNames[18] = {"Fullscreen",    "Reset",         "Pause",       "Pause (dimmed)",
                                      "Fast-forward",  "Window bigger", "Window smaller", "Volume up",
                                      "Volume down",   "FPS readout",   "Toggle renderer", "Solar level up",
                                      "Solar level down", "Resume live solar", "Rewind", "Save states menu",
                                      "Open launcher", "Fast-forward toggle"};
const char* const kViewNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits", "Lobby"};
// Indexed by the stored player source: 0, 1 or 2.
const char* const kSrcNames[3] = {"None", "Keyboard", "Gamepad"};

// Out-of-range players land on the nearest slot instead of failing: -1 becomes 0 and 9 becomes 7.
int player_index(int player) { return lm_clamp(player, 0, 7); }

// The profile's raw button count, capped at 24 (12 without a profile).
int raw_button_count(const LauncherModel* m) {
  return m->profile ? lm_clamp(m->profile->pad_button_count, 0, 24) : 12;
}

bool has_mode_table(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// The pad-mode entry a player's lookups use: the first player's own, else the
// second player's, which the others share.
int mode_entry(int player) { return player == 0 ? 0 : 1; }

// The fixed mode numbers 1 and 2 apply only when the profile brings no table, because a table
// defines its own ids.
bool pad_mode_rule(const LauncherModel* m) {
  return m->pad_modes_offered && m->pad_mode_choosable && !has_mode_table(m);
}

// A pad_device of 0 means no pad, since real pads are stored as id plus one. The joystick id alone
// cannot tell, as 0 may also be a real id.
void clear_pad(LauncherModel* m, int p) {
  m->pad_joystick_id[p] = 0;
  m->settings.pad_device[p] = 0;
  m->pad_name[p][0] = 0;
  m->settings.pad_guid[p][0] = 0;
}

// Keyboard forces mode 2 and gamepad mode 1. A source of 0 keeps the last mode.
void mode_for_source(LauncherModel* m, int p) {
  if (!pad_mode_rule(m)) return;
  if (m->settings.player_source[p] == 1) m->settings.pad_mode[p] = 2;
  else if (m->settings.player_source[p] == 2) m->settings.pad_mode[p] = 1;
}

// Lowers the hotkey, camera and assist flags so that only one kind of capture is live. The map-all
// fields are left alone, which lets each map-all step call this without ending the run.
void start_capture(LauncherModel* m, int i, int slot, int pad) {
  m->capture_active = 1;
  m->capture_button = i;
  m->capture_slot = slot;
  m->capture_mouse_ok = 1;
  m->camera_capture_active = 0;
  m->capture_pad = uint8_t(pad);
  m->capture_assist = 0;
  m->hk_capture_active = 0;
}

}  // namespace

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  m->config_player = player_index(player);
  m->view = kLauncherViewController;
}

void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_id, const char* name,
                               const char* guid) {
  if (!m) return;
  int p = player_index(player);
  m->settings.player_source[p] = lm_clamp(kind, 0, 2);
  if (kind == 2) {
    m->pad_joystick_id[p] = pad_id;
    // Shifted by one to keep 0 free for no pad: id 0 is stored as 1.
    m->settings.pad_device[p] = pad_id + 1;
    lm_copy(m->pad_name[p], name ? name : "Gamepad");
    lm_copy(m->settings.pad_guid[p], guid);
  } else {
    clear_pad(m, p);
  }
  mode_for_source(m, p);
}

// Always acts on the first player. Passing 0 still switches that player to the keyboard and drops
// the pad; only mouse aiming stays off.
void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->mouse_offered) return;
  m->settings.player_source[0] = 1;
  clear_pad(m, 0);
  mode_for_source(m, 0);
  m->settings.mouse_aiming = on != 0;
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return;
  int p = player_index(player);
  int v = m->settings.player_source[p];
  // The pad's name and guid are not cleared here, so cycling through none and keyboard comes back
  // to the same pad.
  m->settings.player_source[p] = v == 0 ? 1 : v == 1 ? 2 : 0;
  mode_for_source(m, p);
}

// The result may point into the model itself, so it changes when the pad name or guid is
// rewritten.
const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  if (!m) return "";
  int p = player_index(player);
  int src = lm_clamp(m->settings.player_source[p], 0, 2);
  if (src == 1 && p == 0 && m->mouse_offered) return m->settings.mouse_aiming ? "Keyboard + Mouse" : "Keyboard";
  if (src == 2) {
    // "Gamepad" is the filler set when a pad came without a name, so the guid is preferred over it
    // as more telling.
    if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0) return m->pad_name[p];
    if (m->settings.pad_guid[p][0]) return m->settings.pad_guid[p];
  }
  return kSrcNames[src];
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !m->pad_modes_offered || !m->pad_mode_choosable) return;
  int e = mode_entry(player_index(player));
  // With a table, only an id listed in it is accepted; an unknown id leaves the current mode as it
  // was.
  if (has_mode_table(m)) {
    for (int i = 0; i < m->profile->pad_mode_count; i++)
      if (m->profile->pad_modes[i].id == mode) {
        m->settings.pad_mode[e] = mode;
        return;
      }
    return;
  }
  // A keyboard player plays an analog pad layout only.
  if (m->settings.player_source[e] == 1 && mode != 2) return;
  m->settings.pad_mode[e] = lm_clamp(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m) return 0;
  // The profile's count stands unless the current mode is found in the table, so a stale mode id
  // falls back to it. Without a profile the count is 12.
  int count = m->profile ? m->profile->pad_button_count : 12;
  if (has_mode_table(m)) {
    int mode = m->settings.pad_mode[mode_entry(player_index(player))];
    for (int i = 0; i < m->profile->pad_mode_count; i++)
      if (m->profile->pad_modes[i].id == mode) {
        count = m->profile->pad_modes[i].button_count;
        break;
      }
  }
  return lm_clamp(count, 0, 24);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int pct) {
  if (m) m->settings.deadzone_pct[player_index(player)] = lm_clamp(pct, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int d) {
  if (!m) return;
  int p = player_index(player);
  // Clamped after adding, so 95 plus 10 gives 100.
  m->settings.deadzone_pct[p] = lm_clamp(m->settings.deadzone_pct[p] + d, 0, 100);
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float f) {
  if (!m) return;
  m->settings.mouse_sensitivity = f < 0.01f ? 0.01f : f > 0.5f ? 0.5f : f;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int i, int code) {
  // Every negative code is stored as -1, giving unbound a single value.
  if (m && i >= 0 && i <= 2) m->settings.mouse_bind[i] = code < 0 ? -1 : code;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float f) {
  if (!m || !m->gyro_offered) return;
  m->settings.gyro_sensitivity = f < 0.25f ? 0.25f : f > 4.0f ? 4.0f : f;
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_mouse_on = !m->zapper_mouse_on;
  // Off is saved as -1, not 0, so it stays distinct from a zeroed field. Without settings bindings
  // the two flags go out together, so the other flag's current value must be passed along.
  if (m->settings_bindings) m->settings.zapper_mouse = m->zapper_mouse_on ? 1 : -1;
  else launcher_binds_set_zapper(m->zapper_mouse_on, m->zapper_crosshair_on);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_crosshair_on = !m->zapper_crosshair_on;
  if (m->settings_bindings) m->settings.zapper_crosshair = m->zapper_crosshair_on ? 1 : -1;
  else launcher_binds_set_zapper(m->zapper_mouse_on, m->zapper_crosshair_on);
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  // Without loaded defaults the copy would overwrite the player's binds with unset rows.
  if (!m || !m->settings_bindings || !m->has_defaults) return;
  int p = player_index(player);
  std::memcpy(m->settings.key_bindings[p], m->defaults.key_bindings[p], sizeof m->settings.key_bindings[p]);
  std::memcpy(m->settings.pad_bindings[p], m->defaults.pad_bindings[p], sizeof m->settings.pad_bindings[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  // The size comes from the defaults array, so the settings array must be at least as large.
  std::memcpy(m->settings.assist_key_bindings, m->assist_default_keys, sizeof m->assist_default_keys);
  std::memcpy(m->settings.assist_pad_bindings, m->assist_default_pads, sizeof m->assist_default_pads);
}

void launcher_model_begin_capture(LauncherModel* m, int i) {
  if (m && i >= 0 && i < raw_button_count(m)) start_capture(m, i, 0, 0);
}

void launcher_model_begin_capture_slot(LauncherModel* m, int i, int slot) {
  if (m && i >= 0 && i < raw_button_count(m)) start_capture(m, i, slot == 1 ? 1 : 0, 0);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int i) {
  if (!m) return;
  // An index out of range, such as -1, starts nothing new but turns a running capture to the pad,
  // keeping its button.
  if (i >= 0 && i < raw_button_count(m)) start_capture(m, i, 0, 1);
  else if (m->capture_active) m->capture_pad = 1;  // the running capture moves to the pad
}

// Reuses capture_button for the action index; capture_assist tells the store step which table that
// index belongs to.
void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad) {
  if (!m || action < 0 || action >= m->assist_count) return;
  m->capture_active = 1;
  m->capture_assist = 1;
  m->hk_capture_active = 0;
  m->capture_pad = pad != 0;
  m->capture_button = action;
  m->capture_slot = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int i) {
  if (!m || i < 0 || i > 17) return;
  // Dropping capture_active is enough to stop a button or assist capture, since the store step
  // tests it first.
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hk_capture_active = 1;
  m->hk_capture_index = i;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int i) {
  if (!m || i < 0 || i > 11) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->hk_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = i;
}

namespace {

// Ignores a code from the wrong device, so a key press cannot fill a pad bind. The player is read
// now, not when the capture began, so changing config_player meanwhile redirects the result. The
// button is checked against the current mode's count, which may be smaller than the raw count used
// at the start.
void store_capture(LauncherModel* m, int code, bool pad) {
  if (!m || !m->capture_active || m->capture_pad != (pad ? 1 : 0)) return;
  int b = m->capture_button;
  if (m->capture_assist) {
    if (b >= 0 && b < m->assist_count) (pad ? m->settings.assist_pad_bindings : m->settings.assist_key_bindings)[b] = code;
    return;
  }
  int p = player_index(m->config_player);
  if (b >= 0 && b < launcher_model_active_button_count(m, p))
    (pad ? m->settings.pad_bindings : m->settings.key_bindings)[p][b] = code;
}

}  // namespace

void launcher_model_set_captured_key(LauncherModel* m, int code) { store_capture(m, code, false); }

void launcher_model_set_captured_pad(LauncherModel* m, int code) { store_capture(m, code, true); }

// Also ends a map-all run. Hotkey and camera captures have their own cancel calls.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  m->capture_active = m->capture_pad = m->capture_assist = 0;
  m->map_all_active = m->map_all_wait_release = 0;
  m->map_all_step = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hk_capture_active = 0;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = 0;
}

namespace {

// A gamepad source without a guid counts as keyboard here, so map-all then asks for keys.
bool map_all_pad_player(const LauncherModel* m) {
  int p = player_index(m->config_player);
  return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0];
}

}  // namespace

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || !m->profile || std::strcmp(m->profile->key, "psx") != 0) return;
  m->map_all_active = 1;
  m->map_all_wait_release = 0;
  m->map_all_step = 0;
  bool pad = map_all_pad_player(m);
  if (m->profile->pad_button_count <= 0) {
    if (pad && m->capture_active) m->capture_pad = 1;
    return;
  }
  // Button 0 is also the first entry of the bind order, so step 0 and this target agree.
  start_capture(m, 0, 0, pad ? 1 : 0);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  int old = m->map_all_step;
  // Step 23 is the last of the 24 entries; going on would read past the bind order.
  if (old >= 23) {
    m->map_all_active = m->map_all_wait_release = m->capture_active = m->capture_pad = 0;
    m->map_all_step = 0;
    return;
  }
  m->map_all_step = old + 1;
  // Steps are not button numbers: going from step 3 to 4 moves from button 3 to button 16.
  int button = kPsxGamepadBindOrder[old + 1];
  bool in_range = button < raw_button_count(m);
  if (map_all_pad_player(m)) {
    // Raised on every pad advance but not at the start of a run; keyboard runs keep it at 0.
    m->map_all_wait_release = 1;
    if (in_range) start_capture(m, button, 0, 1);
    else if (m->capture_active) m->capture_pad = 1;
  } else {
    m->map_all_wait_release = 0;
    if (in_range) start_capture(m, button, 0, 0);
  }
}

// The default action takes a bit mask offset by 1000, other actions the button number plus one.
// Button 3 gives 1008 for the former and 4 for the latter. Zero means no valid button, and the
// plain form stops at 32, well below the offset.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button) {
  if (button >= 32 || button < 0) return 0;
  if (m && action == m->assist_default_index) return 1000 + int(1u << button);
  return button + 1;
}

// Only the first 12 buttons have names; higher ones, which larger pads do use, give "?".
const char* launcher_button_name(int i) { return i >= 0 && i < 12 ? kButtonNames[i] : "?"; }
const char* launcher_hotkey_name(int i) { return i >= 0 && i < 18 ? kHotkeyNames[i] : "?"; }

uint32_t launcher_model_hotkeys_visible_mask(const LauncherModel* m) {
  // The fallback 0x7FF shows bits 0 to 10, ending at "Toggle renderer".
  uint32_t mask = m && m->profile ? static_cast<uint32_t>(m->profile->hotkey_mask) : 0x7FFu;
  // 0x3800 is bits 11 to 13, the three solar entries. Offered features only add bits and never
  // hide what the profile shows.
  if (m && m->solar_offered) mask |= 0x3800u;
  if (m && m->in_game_launcher_offered) mask |= 1u << 16;
  return mask;
}
const char* launcher_view_name(int i) { return i >= 0 && i < 8 ? kViewNames[i] : "?"; }

// Returns null for an empty or unknown code, so callers must handle that. The flag matters only
// for relay_unavailable.
const char* launcher_model_relay_error_text(const char* code, int flag) {
  if (lm_empty(code)) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
           "host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                  "show connected and remove any spectators."
                : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                  "found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}
