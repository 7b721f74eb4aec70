/*
 * Keeps keyboard keys for four players, a set of camera keys and two light-gun flags in static
 * variables, backed by an ini file. The getters and the key setters load on first use: defaults
 * first, then the file's values over them, and a missing file is created from the defaults. Later
 * changes store the value and then write just the affected keys through the launcher's ini writer,
 * so the rest of the file stays. The state belongs to the process, not to a path: once loaded,
 * another path only redirects the writes.
 */
#include "launcher/binds/nes_binds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_ini.h"

namespace {

// The position is the input number used by the key table and the defaults. File keys are
// lower-cased before the comparison, so these names must stay in lower case.
const char* const kInputs[kGantryNesInputs] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Players 1 and 2; players 3 and 4 start unbound.
const int32_t kDefaults[2][kGantryNesInputs] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
const char* const kCameraKeys[kGantryNesCameraKeys] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                       "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                       "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Keypad 8 2 4 6 7 9 + - 1 3 5 0.
const int32_t kCameraDefaults[kGantryNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int32_t s_keys[kGantryNesPlayers][kGantryNesInputs];
int32_t s_camera[kGantryNesCameraKeys];
// Marks the camera keys a load found in the file, so that it adds only the others.
bool s_camera_seen[kGantryNesCameraKeys];
int s_mouse = 1, s_crosshair = 1;
bool s_initialised = false;

const char* path_or_default(const char* path) { return path && *path ? path : "keybinds.ini"; }
const char* name_of(int32_t code) { return binds_text_written_name(code, false); }

void defaults() {
  // kDefaults has rows for two players only; clearing the whole table first leaves players 3 and 4
  // at 0.
  std::memset(s_keys, 0, sizeof s_keys);
  std::memcpy(s_keys, kDefaults, sizeof kDefaults);
  std::memcpy(s_camera, kCameraDefaults, sizeof s_camera);
  std::memset(s_camera_seen, 0, sizeof s_camera_seen);
  s_mouse = s_crosshair = 1;
}

void write_new_file(const char* path) {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  static const int kOrder[kGantryNesInputs] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
  char line[160];
  // Players 3 and 4 get no section here; the ini writer appends one when a key of theirs is first
  // written.
  for (int p = 0; p < 2; p++) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int i : kOrder) {
      std::snprintf(line, sizeof line, "%s = %s\n", kInputs[i], name_of(s_keys[p][i]));
      out += line;
    }
    out += "\n";
  }
  out += "[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int c = 0; c < kGantryNesCameraKeys; c++) {
    std::snprintf(line, sizeof line, "%s = %s\n", kCameraKeys[c], name_of(s_camera[c]));
    out += line;
  }
  out += "\n";
  out += "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
  // These sections are fixed text: load() skips their lines, because no gamepad section is
  // recognised there.
  for (int p = 1; p <= 2; p++) {
    std::snprintf(line, sizeof line, "[gamepad%d]\n", p);
    out += line;
    out += "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
           "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  }
  binds_text_write(path_or_default(path), out);
}

// Only "1", "yes" and "true", in any letter case, turn a flag on; other text, empty included,
// turns it off.
bool truthy(const std::string& value) {
  std::string v = binds_text_lower(value.substr(0, 15));
  return v == "1" || v == "yes" || v == "true";
}

void write_camera(const char* path, int c) {
  launcher_ini_kv_write(path_or_default(path), "camera", kCameraKeys[c], name_of(s_camera[c]));
}

void load(const char* path) {
  defaults();
  s_initialised = true;
  std::string text;
  int got = binds_text_read(path_or_default(path), &text);
  // Zero creates the file with the defaults, while a negative result leaves the defaults in memory
  // and the file untouched.
  if (got == 0) {
    write_new_file(path);
    return;
  }
  if (got < 0) return;
  enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
  int player = 0;
  for (const std::string& piece : binds_text_fgets_pieces(text)) {
    std::string t = binds_text_trim(piece);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t end = t.find(']');
      std::string name = t.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      // Forgetting the previous section here keeps keys under an unknown header from landing in
      // it.
      section = kNone;
      // "[player2]" gives the seven-character name "player2", whose last character picks row 1 of
      // the table. Digits other than 1 to 4 fail the test, so the row stays in range.
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (name == "zapper") {
        section = kZapper;
      } else if (name == "camera") {
        section = kCamera;
      }
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos || section == kNone) continue;
    std::string key = binds_text_lower(binds_text_trim(t.substr(0, eq)));
    std::string value = binds_text_trim(t.substr(eq + 1));
    if (section == kPlayer) {
      for (int i = 0; i < kGantryNesInputs; i++)
        if (key == kInputs[i]) s_keys[player][i] = binds_text_scancode(value.c_str(), kBindsAliasesBasic);
    } else if (section == kZapper) {
      if (key == "mouse") s_mouse = truthy(value);
      else if (key == "crosshair") s_crosshair = truthy(value);
    } else {
      for (int c = 0; c < kGantryNesCameraKeys; c++)
        if (key == kCameraKeys[c]) {
          s_camera[c] = binds_text_scancode(value.c_str(), kBindsAliasesBasic);
          s_camera_seen[c] = true;
        }
    }
  }
  // Older files gain the camera keys they lack.
  for (int c = 0; c < kGantryNesCameraKeys; c++)
    if (!s_camera_seen[c]) write_camera(path, c);
}

void ensure(const char* path) {
  if (!s_initialised) load(path);
}

void write_key(const char* path, int player, int input) {
  char section[24];
  // Rows count from 0 and sections from 1: row 0 goes to [player1].
  std::snprintf(section, sizeof section, "player%d", player + 1);
  launcher_ini_kv_write(path_or_default(path), section, kInputs[input], name_of(s_keys[player][input]));
}

bool in_range(int player, int input) {
  return player >= 0 && player < kGantryNesPlayers && input >= 0 && input < kGantryNesInputs;
}

}  // namespace

void gantry_nes_binds_init(const char* path) { load(path); }

int gantry_nes_binds_get(const char* path, int player, int input) {
  // Runs before the range check, so even an index out of range loads the file, or creates it when
  // it is missing; the answer is then 0, unbound.
  ensure(path);
  return in_range(player, input) ? s_keys[player][input] : 0;
}

void gantry_nes_binds_set(const char* path, int player, int input, int code) {
  if (!in_range(player, input)) return;
  // A missing file is created in full here, before one key is set in it. Loading after the store
  // would put the old value back.
  ensure(path);
  s_keys[player][input] = code;
  write_key(path, player, input);
}

void gantry_nes_binds_reset(const char* path, int player) {
  if (player < 0 || player >= kGantryNesPlayers) return;
  ensure(path);
  // Rows 2 and 3 have no defaults and become 0; the test keeps kDefaults from being read past its
  // two rows.
  for (int i = 0; i < kGantryNesInputs; i++) s_keys[player][i] = player < 2 ? kDefaults[player][i] : 0;
  for (int i = 0; i < kGantryNesInputs; i++) write_key(path, player, i);
}

void gantry_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out) {
  ensure(path);
  if (mouse_out) *mouse_out = s_mouse;
  if (crosshair_out) *crosshair_out = s_crosshair;
}

// Both values are reduced to 0 or 1. Nothing is loaded first: if the first load comes later, it
// resets the flags and takes them from the file written here.
void gantry_nes_zapper_set(const char* path, int mouse, int crosshair) {
  s_mouse = mouse != 0;
  s_crosshair = crosshair != 0;
  launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", s_mouse ? "true" : "false");
  launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", s_crosshair ? "true" : "false");
}

int gantry_nes_camera_bind_get(const char* path, int index) {
  ensure(path);
  return index >= 0 && index < kGantryNesCameraKeys ? s_camera[index] : 0;
}

void gantry_nes_camera_bind_set(const char* path, int index, int code) {
  if (index < 0 || index >= kGantryNesCameraKeys) return;
  ensure(path);
  s_camera[index] = code;
  write_camera(path, index);
}

void gantry_nes_camera_bind_reset(const char* path) {
  ensure(path);
  std::memcpy(s_camera, kCameraDefaults, sizeof s_camera);
  for (int c = 0; c < kGantryNesCameraKeys; c++) write_camera(path, c);
}

// The next ensure() loads again, and load() starts from the defaults, so values held before do not
// carry over.
void gantry_nes_binds_unload_for_tests() { s_initialised = false; }
