#include "launcher/binds/launcher_binds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {

int s_zapper_mouse = 1;
int s_zapper_crosshair = 1;

// ---- Profile and paths -----------------------------------------------------

const char* profile_key(const LauncherModel* m) {
  return m && m->profile && m->profile->key ? m->profile->key : nullptr;
}

bool is_key(const LauncherModel* m, const char* key) {
  const char* k = profile_key(m);
  return k && std::strcmp(k, key) == 0;
}

const char* config_path() {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

// ---- Labels ------------------------------------------------------------------

using LabelRow = char[32];

// The model keeps label tables for the first two players.
LabelRow* key_labels(LauncherModel* m, int player) {
  return player >= 1 && player <= 2 ? m->key_labels[player - 1] : nullptr;
}
LabelRow* pad_labels(LauncherModel* m, int player) {
  return player >= 1 && player <= 2 ? m->pad_labels[player - 1] : nullptr;
}

[[maybe_unused]] void set_label(LabelRow* table, int row, const char* text) {
  if (table && row >= 0 && row < 24) binds_text_copy(table[row], 32, text);
}

void set_key_label(LabelRow* table, int row, int32_t code) {
  if (table && row >= 0 && row < 24) binds_text_key_label(code, table[row], 32);
}

// ---- Keyboard profiles ("snes", "gba" and every key without a file of its own)

const int kSnesRowToStore[12] = {kGkbUp, kGkbDown, kGkbLeft, kGkbRight, kGkbA, kGkbB,
                                 kGkbX,  kGkbY,    kGkbL,    kGkbR,     kGkbStart, kGkbSelect};
const int kGbaRowToStore[10] = {kGkbUp, kGkbDown, kGkbLeft, kGkbRight, kGkbA,
                                kGkbB,  kGkbL,    kGkbR,    kGkbStart, kGkbSelect};

int keyboard_rows(const LauncherModel* m) { return is_key(m, "gba") ? 10 : 12; }
int keyboard_store_button(const LauncherModel* m, int row) {
  return is_key(m, "gba") ? kGbaRowToStore[row] : kSnesRowToStore[row];
}

// ---- SNES gamepad layouts in config.ini ------------------------------------

constexpr int kLayoutSlots = 12;
const char* const kDefaultTokens[kLayoutSlots] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                  "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Row r of the screen shows slot kRowSlot[r].
const int kRowSlot[kLayoutSlots] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

struct Layout {
  std::string slot[kLayoutSlots];
};

const char* layout_key(int player) { return player == 2 ? "ControlsP2" : "Controls"; }

// The configuration file's lines as the gamepad readers see them: empty lines
// skipped, leading spaces/tabs and trailing spaces/tabs/CR removed.
std::vector<std::string> config_lines() {
  std::string text;
  std::vector<std::string> out;
  if (binds_text_read(config_path(), &text) <= 0) return out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t a = at, b = end;
    while (a < b && (text[a] == ' ' || text[a] == '\t')) a++;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) b--;
    if (b > a) out.emplace_back(text, a, b - a);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// "[name]" (or "[rest of line") -> name.
std::string section_name(const std::string& line) {
  size_t end = line.find(']');
  return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string strip_piece(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
  return s.substr(a, b - a);
}

std::string rtrim_blanks(const std::string& s) {
  size_t b = s.size();
  while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
  return s.substr(0, b);
}

Layout read_layout(int player) {
  Layout layout;
  for (int i = 0; i < kLayoutSlots; i++) layout.slot[i] = kDefaultTokens[i];
  bool inside = false;
  for (const std::string& line : config_lines()) {
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), "GamepadMap");
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    if (!binds_text_equal_no_case(rtrim_blanks(line.substr(0, eq)), layout_key(player))) continue;
    std::string value = line.substr(eq + 1);
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    size_t at = 0;
    for (int i = 0; i < kLayoutSlots; i++) {
      size_t comma = value.find(',', at);
      std::string piece = strip_piece(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      layout.slot[i] = piece.substr(0, 47);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    break;
  }
  return layout;
}

std::string join_layout(const Layout& layout) {
  std::string value;
  for (int i = 0; i < kLayoutSlots; i++) {
    if (i) value += ", ";
    value += layout.slot[i];
  }
  return value.substr(0, 767);
}

void write_layout(int player, const Layout& layout) {
  launcher_ini_kv_write(config_path(), "GamepadMap", layout_key(player), join_layout(layout).c_str());
}

std::string controller_section(const char* guid) {
  char name[96];
  std::snprintf(name, sizeof name, "Controller.%s", guid);
  return name;
}

// A key of [Controller.<guid>]; 1 only for a non-empty value.
int read_profile_key(const char* guid, const char* key, char* out, size_t size) {
  if (size) out[0] = 0;
  if (!guid || !*guid) return 0;
  std::string section = controller_section(guid);
  bool inside = false;
  for (const std::string& line : config_lines()) {
    if (line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), section);
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    if (!binds_text_equal_no_case(strip_piece(line.substr(0, eq)), key)) continue;
    std::string value = strip_piece(line.substr(eq + 1));
    binds_text_copy(out, size, value.c_str());
    return out[0] != 0;
  }
  return 0;
}

bool snes_player(const LauncherModel* m, int player) { return is_key(m, "snes") && (player == 1 || player == 2); }

const char* player_guid(const LauncherModel* m, int player) { return m->settings.pad_guid[player - 1]; }
bool player_on_pad(const LauncherModel* m, int player) { return m->settings.player_source[player - 1] == 2; }

void relabel_snes_pads(LauncherModel* m, int player) {
  LabelRow* labels = pad_labels(m, player);
  if (!labels) return;
  Layout layout = read_layout(player);
  for (int r = 0; r < kLayoutSlots; r++) launcher_binds_snes_token_label(layout.slot[kRowSlot[r]].c_str(), labels[r]);
}

void write_default_layout(int player) {
  Layout layout;
  for (int i = 0; i < kLayoutSlots; i++) layout.slot[i] = kDefaultTokens[i];
  write_layout(player, layout);
}

// ---- Hotkeys ([KeyMap]) ----------------------------------------------------

const char* const kHotkeyKey[18] = {"Fullscreen",    "Reset",         "Pause",         "PauseDimmed",
                                    "Turbo",         "WindowBigger",  "WindowSmaller", "VolumeUp",
                                    "VolumeDown",    "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
                                    "SolarDimmer",   "SolarLive",     "Rewind",        "SaveStateMenu",
                                    "OpenLauncher",  "TurboToggle"};
const char* const kHotkeyDefault[18] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",   "",       "Keypad +", "Keypad -",
                                        "F",          "R",      "",        "",   "",    "F8", "F7", "Ctrl+L", "F9"};

void set_hotkey_label(LauncherModel* m, int n, const std::string& value) {
  bool unbound = value.empty() || binds_text_equal_no_case(value, "None") || binds_text_equal_no_case(value, "(unbound)");
  binds_text_copy(m->hotkey_labels[n], 32, unbound ? "(unbound)" : value.c_str());
}

void read_keymap(LauncherModel* m) {
  for (int n = 0; n < 18; n++) binds_text_copy(m->hotkey_labels[n], 32, kHotkeyDefault[n]);
  bool inside = false;
  for (const std::string& line : config_lines()) {
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), "KeyMap");
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    std::string key = rtrim_blanks(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    size_t a = 0;
    while (a < value.size() && (value[a] == ' ' || value[a] == '\t')) a++;
    value = value.substr(a);
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    value = rtrim_blanks(value);
    for (int n = 0; n < 18; n++)
      if (binds_text_equal_no_case(key, kHotkeyKey[n])) {
        set_hotkey_label(m, n, value);
        break;
      }
  }
}

// ---- Relabelling -------------------------------------------------------------

void relabel_player(LauncherModel* m, int player) {
  if (player < 1 || player > 2) return;
  LabelRow* keys = key_labels(m, player);
  for (int r = 0; r < keyboard_rows(m); r++)
    set_key_label(keys, r, gantry_keybinds_get_button(player, keyboard_store_button(m, r)));
  if (is_key(m, "snes")) relabel_snes_pads(m, player);
}

}  // namespace

void launcher_binds_snes_token_label(const char* token, char out[32]) {
  struct Name {
    const char* token;
    const char* label;
  };
  static const Name kNames[] = {{"DpadUp", "D-Pad Up"},       {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                                {"DpadRight", "D-Pad Right"}, {"Back", "Back"},           {"Guide", "Guide"},
                                {"Start", "Start"},           {"L1", "L1"},               {"Lb", "L1"},
                                {"R1", "R1"},                 {"Rb", "R1"},               {"L2", "L2"},
                                {"R2", "R2"},                 {"L3", "L3"},               {"R3", "R3"}};
  std::string t = token ? token : "";
  const char* label = t.empty() ? "(unbound)" : t.c_str();
  for (const Name& n : kNames)
    if (binds_text_equal_no_case(t, n.token)) label = n.label;
  binds_text_copy(out, 32, label);
}

void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
  g_launcher_config_path = config;
  g_launcher_keybinds_path = keybinds;
  // The launcher's keyboard file always lives in the working directory,
  // whatever key-file path the descriptor names.
  gantry_keybinds_init(nullptr);
  if (!m) return;
  launcher_binds_refresh(m);
  read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  if (!m || !profile_key(m)) return;
  for (int p = 1; p <= 8; p++) relabel_player(m, p);
}

void launcher_binds_set_button(LauncherModel* m, int player, int row, int scancode) {
  if (!profile_key(m) || player < 1 || player > 2) return;
  if (row < 0 || row >= keyboard_rows(m)) return;
  gantry_keybinds_set_button(player, keyboard_store_button(m, row), scancode);
  gantry_keybinds_save();
  set_key_label(key_labels(m, player), row, scancode);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int direction) {
  if (!snes_player(m, player) || row < 0 || row >= kLayoutSlots) return;
  std::string token;
  if (kind == 1) {
    if (index < 0 || index > 14) return;
    token = kButtonTokens[index];
  } else if (kind == 2) {
    if (direction < 0 || (index != 4 && index != 5)) return;
    token = index == 4 ? "L2" : "R2";
  } else if (kind != 0) {
    return;
  }
  Layout layout = read_layout(player);
  layout.slot[kRowSlot[row]] = token;
  write_layout(player, layout);
  LabelRow* labels = pad_labels(m, player);
  if (labels) launcher_binds_snes_token_label(token.c_str(), labels[row]);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!profile_key(m) || player < 1 || player > 2) return;
  gantry_keybinds_reset_player(player);
  gantry_keybinds_save();
  if (is_key(m, "snes")) write_default_layout(player);
  relabel_player(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int keycode, int modifiers) {
  if (!m || hotkey < 0 || hotkey > 17) return;
  std::string value = "None";
  if (keycode != 0) {
    std::string text;
    if (modifiers & SDL_KMOD_CTRL) text += "Ctrl+";
    if (modifiers & SDL_KMOD_ALT) text += "Alt+";
    if (modifiers & SDL_KMOD_SHIFT) text += "Shift+";
    const char* name = SDL_GetKeyName(SDL_Keycode(keycode));
    if (name && *name) value = (text + name).substr(0, 63);
  }
  launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[hotkey], value.c_str());
  set_hotkey_label(m, hotkey, value == "None" ? std::string() : value);
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
  if (!snes_player(m, player)) return 0;
  char value[768];
  const char* guid = player_guid(m, player);
  return read_profile_key(guid, "Controls", value, sizeof value) || read_profile_key(guid, "Name", value, sizeof value);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const char* guid = player_guid(m, player);
  if (!*guid) return;
  char value[768];
  if (read_profile_key(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(config_path(), "GamepadMap", layout_key(player), value);
  int deadzone = 10;
  if (read_profile_key(guid, "Deadzone", value, sizeof value)) {
    long v = std::strtol(value, nullptr, 10);
    deadzone = v < 0 ? 0 : v > 100 ? 100 : int(v);
  }
  m->settings.deadzone_pct[player - 1] = deadzone;
  if (read_profile_key(guid, "Name", value, sizeof value)) binds_text_copy(m->pad_name[player - 1], 64, value);
  relabel_player(m, player);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_key(m, "snes")) return;
  if (pads && count > 0) {
    for (int player = 1; player <= 2; player++) {
      int other = 3 - player;
      if (!player_on_pad(m, player) || *player_guid(m, player)) continue;
      for (int i = 0; i < count; i++) {
        if (!pads[i].guid[0]) continue;
        if (player_on_pad(m, other) && std::strcmp(pads[i].guid, player_guid(m, other)) == 0) continue;
        launcher_model_set_source(m, player - 1, 2, int(pads[i].joystick_id), pads[i].name, pads[i].guid);
        launcher_binds_apply_snes_pad_profile(m, player);
        break;
      }
    }
  }
  for (int player = 1; player <= 2; player++) {
    if (!player_on_pad(m, player) || !*player_guid(m, player)) continue;
    char name[768];
    if (read_profile_key(player_guid(m, player), "Name", name, sizeof name)) {
      binds_text_copy(m->pad_name[player - 1], 64, name);
      continue;
    }
    for (int i = 0; pads && i < count; i++)
      if (std::strcmp(pads[i].guid, player_guid(m, player)) == 0) {
        binds_text_copy(m->pad_name[player - 1], 64, pads[i].name);
        m->pad_joystick_id[player - 1] = int32_t(pads[i].joystick_id);
        break;
      }
  }
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || !*player_guid(m, player)) return;
  std::string section = controller_section(player_guid(m, player));
  launcher_ini_kv_write(config_path(), section.c_str(), "Controls", join_layout(read_layout(player)).c_str());
  int deadzone = m->settings.deadzone_pct[player - 1];
  deadzone = deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone;
  launcher_ini_kv_write(config_path(), section.c_str(), "Deadzone", std::to_string(deadzone).c_str());
  if (m->pad_name[player - 1][0]) launcher_ini_kv_write(config_path(), section.c_str(), "Name", m->pad_name[player - 1]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes_player(m, player) || !*player_guid(m, player) || !name || !*name) return;
  std::string section = controller_section(player_guid(m, player));
  launcher_ini_kv_write(config_path(), section.c_str(), "Name", name);
  launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "1");
  binds_text_copy(m->pad_name[player - 1], 64, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || !*player_guid(m, player)) return;
  std::string section = controller_section(player_guid(m, player));
  launcher_ini_kv_write(config_path(), section.c_str(), "Controls", "");
  launcher_ini_kv_write(config_path(), section.c_str(), "Name", "");
  launcher_ini_kv_write(config_path(), section.c_str(), "NameCustom", "0");
  launcher_ini_kv_write(config_path(), section.c_str(), "Deadzone", "");
}

void launcher_binds_set_zapper(int mouse, int crosshair) {
  s_zapper_mouse = mouse != 0;
  s_zapper_crosshair = crosshair != 0;
  const char* path = g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
  launcher_ini_kv_write(path, "zapper", "mouse", s_zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(path, "zapper", "crosshair", s_zapper_crosshair ? "true" : "false");
}

void launcher_binds_zapper_flags(int* mouse, int* crosshair) {
  if (mouse) *mouse = s_zapper_mouse;
  if (crosshair) *crosshair = s_zapper_crosshair;
}
