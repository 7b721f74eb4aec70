#include "host/config.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/runahead.h"
#include "util/fatal.h"
#include "util/text_util.h"

Config g_config;

namespace {

// --- module state ------------------------------------------------------------

int s_pad_seats = 2;
bool s_defaults_applied;
bool s_keymap_migrated;
bool s_deadzone_migrated;
bool s_rewind_keys;
bool s_state_menu_defaults;
bool s_player_src_seen[8];

// The file and line of the key being applied, for the notes that name them;
// no file when a key comes from elsewhere than a file's line.
const char* s_line_file;
int s_line_number;

// A note about the key being applied, on standard error, with "<file>:<line>: "
// in front when it came from a file.
__attribute__((format(printf, 1, 2))) void line_note(const char* fmt, ...) {
  if (s_line_file) fprintf(stderr, "%s:%d: ", s_line_file, s_line_number);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Key codes: bits 0-8 the SDL keycode's low bits, bit 9 its scancode flag
// (keycode bit 30), then the modifiers.
constexpr uint16_t kKeyScancodeFlag = 0x200;
constexpr uint16_t kKeyAlt = 0x400;
constexpr uint16_t kKeyShift = 0x800;
constexpr uint16_t kKeyCtrl = 0x1000;
constexpr uint32_t kSdlScancodeMask = 0x40000000u;

constexpr uint16_t kF1 = 0x23A;

uint16_t kDefaultKbdControls[kKeys_Total];

void fill_default_keys() {
  memset(kDefaultKbdControls, 0, sizeof(kDefaultKbdControls));
  const uint16_t controls[12] = {0x252, 0x251, 0x250, 0x24F, 0x2E5, 0x0D, 'x', 'z', 's', 'a', 'c', 'v'};
  for (int i = 0; i < 12; i++) kDefaultKbdControls[kKeys_Controls + i] = controls[i];
  // F10 alone opens the game's options menu and wins over any binding, so
  // the tenth load slot has no key of its own; Shift+F10 still saves it.
  for (int i = 0; i < 10; i++) {
    if (i < 9) kDefaultKbdControls[kKeys_Load + i] = uint16_t(kF1 + i);
    kDefaultKbdControls[kKeys_Save + i] = uint16_t(kKeyShift | (kF1 + i));
  }
  kDefaultKbdControls[kKeys_Fullscreen] = kKeyAlt | 0x0D;
  kDefaultKbdControls[kKeys_Reset] = kKeyCtrl | 'r';
  kDefaultKbdControls[kKeys_Pause] = kKeyShift | 'p';
  kDefaultKbdControls[kKeys_PauseDimmed] = 'p';
  kDefaultKbdControls[kKeys_Turbo] = 0x09;
  kDefaultKbdControls[kKeys_DisplayPerf] = 'f';
  kDefaultKbdControls[kKeys_ToggleRenderer] = 'r';
  kDefaultKbdControls[kKeys_ToggleWidescreen] = kKeyAlt | 'w';
  kDefaultKbdControls[kKeys_VolumeUp] = 0x257;
  kDefaultKbdControls[kKeys_VolumeDown] = 0x256;
  kDefaultKbdControls[kKeys_SaveStateMenu] = 0x244;
  kDefaultKbdControls[kKeys_Rewind] = 0x245;
}

struct KeyNameId {
  const char* name;
  uint16_t first;
  uint16_t count;
};
const KeyNameId kKeyNameId[] = {
    {"Null", kKeys_Null, 65535},         {"Controls", kKeys_Controls, 12},
    {"ControlsP2", kKeys_ControlsP2, 12}, {"ControlsP3", 81, 12},
    {"ControlsP4", 93, 12},              {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},             {"ControlsP7", 129, 12},
    {"ControlsP8", 141, 12},             {"Load", kKeys_Load, 20},
    {"Save", kKeys_Save, 20},            {"Fullscreen", kKeys_Fullscreen, 1},
    {"Reset", kKeys_Reset, 1},           {"Pause", kKeys_Pause, 1},
    {"PauseDimmed", kKeys_PauseDimmed, 1}, {"Turbo", kKeys_Turbo, 1},
    {"WindowBigger", kKeys_WindowBigger, 1}, {"WindowSmaller", kKeys_WindowSmaller, 1},
    {"VolumeUp", kKeys_VolumeUp, 1},     {"VolumeDown", kKeys_VolumeDown, 1},
    {"DisplayPerf", kKeys_DisplayPerf, 1}, {"ToggleRenderer", kKeys_ToggleRenderer, 1},
    {"ToggleWidescreen", kKeys_ToggleWidescreen, 1}, {"SaveStateMenu", kKeys_SaveStateMenu, 1},
    {"Rewind", kKeys_Rewind, 1},         {"Screenshot", kKeys_Screenshot, 1},
    {"OpenLauncher", kKeys_OpenLauncher, 1},
};
constexpr int kKeyNameIdRows = int(sizeof(kKeyNameId) / sizeof(kKeyNameId[0]));
static_assert(kKeyNameIdRows == 27, "27 command groups");
bool has_keynameid[kKeyNameIdRows];

int find_keynameid(const char* key) {
  for (int i = 0; i < kKeyNameIdRows; i++)
    if (StringEqualsNoCase(key, kKeyNameId[i].name)) return i;
  return -1;
}

// --- keyboard map -------------------------------------------------------------

struct KeyMapEntry {
  uint16_t key;
  uint16_t cmd;
  uint16_t next;  // 1-based, 0 = end of chain
};
constexpr int kKeyHashSize = 255;
uint16_t keymap_hash_first[kKeyHashSize];
KeyMapEntry* keymap_hash;
int keymap_hash_size;

bool is_slot_cmd(int cmd) { return cmd >= kKeys_Load && cmd < kKeys_Save + 20; }
bool is_menu_cmd(int cmd) { return cmd == kKeys_SaveStateMenu || cmd == kKeys_Rewind; }

void keymap_clear() {
  memset(keymap_hash_first, 0, sizeof(keymap_hash_first));
  free(keymap_hash);
  keymap_hash = nullptr;
  keymap_hash_size = 0;
  memset(has_keynameid, 0, sizeof(has_keynameid));
}

// Binds the default keys of every group no file named.
void add_default_keys() {
  for (int row = 1; row < kKeyNameIdRows; row++) {
    if (has_keynameid[row]) continue;
    int count = kKeyNameId[row].count ? kKeyNameId[row].count : 1;
    for (int i = 0; i < count; i++) {
      int cmd = kKeyNameId[row].first + i;
      if (cmd < kKeys_Total && kDefaultKbdControls[cmd]) KeyMapHash_Add(kDefaultKbdControls[cmd], uint16_t(cmd));
    }
  }
}

// Parses "Shift+Ctrl+x" style text into a key code; 0 when SDL does not know
// the key or its keycode cannot be bound.
uint16_t parse_key(const char* text, uint16_t* modifiers) {
  uint16_t mods = 0;
  for (;;) {
    if (const char* r = StringStartsWithNoCase(text, "Shift+")) { mods |= kKeyShift; text = r; }
    else if (const char* r2 = StringStartsWithNoCase(text, "Ctrl+")) { mods |= kKeyCtrl; text = r2; }
    else if (const char* r3 = StringStartsWithNoCase(text, "Alt+")) { mods |= kKeyAlt; text = r3; }
    else break;
  }
  *modifiers = mods;
  SDL_Keycode key = SDL_GetKeyFromName(text);
  // A keycode with bits beyond the nine low ones and the scancode flag has no
  // code in the map; binding its low bits would bind some other key.
  if (key == SDLK_UNKNOWN || (key & ~(kSdlScancodeMask | 0x1FFu))) return 0;
  return uint16_t((key & 0x1FF) | ((key & kSdlScancodeMask) ? kKeyScancodeFlag : 0));
}

void parse_keymap_value(int row, char* value) {
  has_keynameid[row] = true;
  int cmd = kKeyNameId[row].first;
  // Players, Load and Save take one key per command; Null and the hotkeys
  // take any number of keys for their one command.
  bool per_command = (row >= 1 && row <= 10);
  int limit = per_command ? kKeyNameId[row].count : 0x7FFFFFFF;
  char* cursor = value;
  for (int n = 0; n < limit; n++) {
    char* part = NextDelim(&cursor, ',');
    if (!part) break;
    int this_cmd = per_command ? cmd + n : cmd;
    if (!*part || StringEqualsNoCase(part, "None") || StringEqualsNoCase(part, "(unbound)")) continue;
    uint16_t mods = 0;
    uint16_t code = parse_key(part, &mods);
    if (!code) {
      line_note("%s: Unknown key: '%s'\n", kKeyNameId[row].name, part);
      continue;
    }
    if (s_state_menu_defaults && mods == 0) {
      if (this_cmd == kKeys_Load + 6 && code == 0x240) code = 0x244;  // F7 → F11
      if (this_cmd == kKeys_Load + 7 && code == 0x241) code = 0x245;  // F8 → F12
    }
    if (mods == kKeyShift && this_cmd == kKeys_VolumeUp && code == '=') {
      code = 0x257, mods = 0, s_keymap_migrated = true;
    } else if (mods == kKeyShift && this_cmd == kKeys_VolumeDown && code == '-') {
      code = 0x256, mods = 0, s_keymap_migrated = true;
    }
    if (!KeyMapHash_Add(uint16_t(code | mods), uint16_t(this_cmd)))
      line_note("%s: Duplicate key: '%s'\n", kKeyNameId[row].name, part);
  }
}

// --- gamepad map --------------------------------------------------------------

struct JoyMapEntry {
  uint32_t modifiers;  // bit n: pad button n must be held
  uint16_t cmd;
  uint16_t next;       // 1-based, 0 = end of chain
};
uint16_t joymap_first[8 * kPadButtons];
JoyMapEntry* joymap_ents;
int joymap_size;
uint8_t has_assigned_joypad_controls;

const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

void joymap_clear() {
  memset(joymap_first, 0, sizeof(joymap_first));
  free(joymap_ents);
  joymap_ents = nullptr;
  joymap_size = 0;
  has_assigned_joypad_controls = 0;
}

void joymap_add(int seat, int button, uint32_t mask, int cmd) {
  if ((joymap_size & 63) == 0) {
    if (joymap_size > 1000) Die("Too many joypad keys");
    JoyMapEntry* grown = static_cast<JoyMapEntry*>(realloc(joymap_ents, sizeof(JoyMapEntry) * (joymap_size + 64)));
    if (!grown) Die("realloc failure");
    joymap_ents = grown;
  }
  int index = joymap_size++;
  JoyMapEntry& e = joymap_ents[index];
  e.modifiers = mask;
  e.cmd = uint16_t(cmd);
  e.next = 0;
  // Chords with more held buttons first, so they win over their parts; among
  // equals the latest first.
  int bits = __builtin_popcount(mask);
  uint16_t* link = &joymap_first[seat * kPadButtons + button];
  while (*link) {
    JoyMapEntry& old = joymap_ents[*link - 1];
    if (old.modifiers == 0 || __builtin_popcount(old.modifiers) <= bits) break;
    link = &old.next;
  }
  e.next = *link;
  *link = uint16_t(index + 1);
}

const struct {
  const char* name;
  uint8_t button;
} kGamepadKeyIds[] = {{"Back", 4},      {"Guide", 5},     {"Start", 6},      {"L3", 7},        {"R3", 8},
                      {"L1", 9},        {"R1", 10},       {"DpadUp", 11},    {"DpadDown", 12}, {"DpadLeft", 13},
                      {"DpadRight", 14}, {"L2", 15},      {"R2", 16},        {"Lb", 9},        {"Rb", 10},
                      {"A", 0},         {"B", 1},         {"X", 2},          {"Y", 3}};

// The button whose name starts `text`; -1 when none. *rest gets what follows.
int ParseGamepadButtonName(const char* text, const char** rest) {
  for (const auto& k : kGamepadKeyIds) {
    if (const char* r = StringStartsWithNoCase(text, k.name)) {
      *rest = r;
      return k.button;
    }
  }
  return -1;
}

// "L2+R2": the last name is the button, the others must be held. Blanks may
// follow a name, not a "+".
bool parse_chord(const char* text, int* button, uint32_t* mask) {
  uint32_t held = 0;
  for (;;) {
    const char* rest;
    int b = ParseGamepadButtonName(text, &rest);
    if (b < 0) return false;
    while (*rest == ' ' || *rest == '\t') rest++;
    if (*rest == 0) {
      *button = b;
      *mask = held;
      return true;
    }
    if (*rest != '+') return false;
    held |= 1u << b;
    text = rest + 1;
  }
}

int seat_of_command(int cmd) {
  if (cmd >= 1 && cmd <= 12) return 0;
  if (cmd >= 13 && cmd <= 24) return 1;
  if (cmd >= 81 && cmd <= 152) return 2 + (cmd - 81) / 12;
  return 0;
}

// --- reading ------------------------------------------------------------------

void apply_defaults() {
  Config& c = g_config;
  c.window_width = c.window_height = 0;
  c.new_renderer = c.ignore_aspect_ratio = c.display_aspect = c.fullscreen = c.window_scale = 0;
  c.enable_audio = 1;
  c.linear_filtering = c.output_method = 0;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 512;
  c.autosave = c.no_sprite_limits = c.widescreen = c.display_perf_in_title = 0;
  c.disable_frame_delay = c.skip_launcher = c.expose_coverage_mod = 0;
  c.coverage_capture = -1;
  c.player_name[0] = c.rewind_gesture[0] = c.launcher_gesture[0] = 0;
  c.frame_blend = 0;
  c.vsync = 1;
  c.rewind_enabled = 1;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.run_ahead = 0;
  c.renderer_name[0] = 0;
  c.volume = 100;
  c.shader_path = nullptr;
  static const uint8_t kEnable[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  memcpy(c.enable_gamepad, kEnable, 8);
  for (int i = 0; i < 8; i++) c.player_source[i] = i == 0 ? 1 : 0;
  c.gamepad_deadzone = 3277;
  memset(s_player_src_seen, 0, sizeof(s_player_src_seen));
}

}  // namespace

bool ConfigAudioFreqValid(int hz) { return hz >= 11025 && hz <= 48000; }
bool ConfigAudioChannelsValid(int channels) { return channels == 1 || channels == 2; }
bool ConfigAudioSamplesValid(int frames) { return frames >= 1 && frames <= 32768 && (frames & (frames - 1)) == 0; }

namespace {

bool parse_bool_into(const char* value, uint8_t* out) {
  bool v;
  if (!ParseBool(value, &v)) return false;
  *out = v;
  return true;
}

int number(const char* value) { return int(strtol(value, nullptr, 10)); }

// A decimal number and nothing after it but blanks; false for an empty value
// or other text. *in_range tells whether it fits an int (a longer number
// reads as the nearest end of long's range).
bool decimal(const char* value, long* out, bool* in_range) {
  errno = 0;
  char* end = nullptr;
  const long v = strtol(value, &end, 10);
  if (end == value) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return false;
  *out = v;
  *in_range = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
  return true;
}

// A whole decimal number and nothing after it but blanks; false for an empty
// value, other text, or a number beyond the range of int.
bool whole_number(const char* value, int* out) {
  long v = 0;
  bool in_range = false;
  if (!decimal(value, &v, &in_range) || !in_range) return false;
  *out = int(v);
  return true;
}

// A window dimension: a whole number of pixels, at least 1.
bool window_dimension(const char* value, int* out) { return whole_number(value, out) && *out >= 1; }

// A whole number within lo..hi into `*out`; anything else is refused and
// leaves `*out` as it was (the caller reports the line).
template <typename T>
bool number_in_range(const char* value, int lo, int hi, T* out) {
  int v = 0;
  if (!whole_number(value, &v) || v < lo || v > hi) return false;
  *out = T(v);
  return true;
}

// A whole number for a key that clamps into lo..hi: a number outside is held
// to the nearer end and the line is named with the value used, so -5 plays
// silent rather than at the default's full volume. Text that is no number is
// refused as any other value.
bool clamped_number(const char* key, const char* value, int lo, int hi, int32_t* out) {
  long v = 0;
  bool in_range = false;
  if (!decimal(value, &v, &in_range)) return false;
  if (v < lo || v > hi) {
    v = v < lo ? lo : hi;
    line_note("'%s' out of range, using %ld\n", key, v);
  }
  *out = int32_t(v);
  return true;
}

void set_text(char* dst, size_t room, const char* value) { snprintf(dst, room, "%s", value); }

// Renderer is kept as written (cut to the field): a name this build does not
// offer may come from a build with more drivers or a shared file, and the
// next rewrite of the file must give it back. Start-up decides what it means
// for the run.
bool set_renderer(const char* value) {
  set_text(g_config.renderer_name, sizeof(g_config.renderer_name), value);
  return true;
}

// "<prefix><digit 1..8>" and nothing else: the digit's index 0..7, else -1.
int seat_suffix(const char* key, const char* prefix) {
  const char* r = StringStartsWithNoCase(key, prefix);
  if (!r || r[0] < '1' || r[0] > '8' || r[1]) return -1;
  return r[0] - '1';
}

bool handle_graphics(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "FrameBlend")) return parse_bool_into(value, &c.frame_blend);
  if (StringEqualsNoCase(key, "VSync")) {
    if (StringEqualsNoCase(value, "adaptive") || !strcmp(value, "2")) {
      c.vsync = 2;
      return true;
    }
    return parse_bool_into(value, &c.vsync);
  }
  if (StringEqualsNoCase(key, "Renderer")) return set_renderer(value);
  if (StringEqualsNoCase(key, "WindowSize")) {
    if (StringEqualsNoCase(value, "Auto")) {
      c.window_width = c.window_height = 0;
      return true;
    }
    // A size that is not two positive numbers is refused whole (the window
    // keeps the size it had), except that a lone width is kept as it was
    // always read.
    char* cursor = value;
    char* w = NextDelim(&cursor, 'x');
    int width = 0, height = 0;
    if (!window_dimension(w, &width)) return false;
    char* h = NextDelim(&cursor, 'x');
    if (!h) return c.window_width = width, false;
    if (!window_dimension(h, &height) || cursor) return false;
    c.window_width = width;
    c.window_height = height;
    return true;
  }
  if (StringEqualsNoCase(key, "NewRenderer")) return parse_bool_into(value, &c.new_renderer);
  if (StringEqualsNoCase(key, "IgnoreAspectRatio")) return parse_bool_into(value, &c.ignore_aspect_ratio);
  if (StringEqualsNoCase(key, "DisplayAspect")) return SnesDisplayAspect_Parse(value, &c.display_aspect);
  if (StringEqualsNoCase(key, "Fullscreen")) return number_in_range(value, 0, 2, &c.fullscreen);
  // 0 is the default scale; the window never grows past ten times.
  if (StringEqualsNoCase(key, "WindowScale")) return number_in_range(value, 0, kConfigWindowScaleMax, &c.window_scale);
  if (StringEqualsNoCase(key, "OutputMethod")) {
    c.output_method = StringEqualsNoCase(value, "SDL-Software") ? 1 : StringEqualsNoCase(value, "OpenGL") ? 2 : 0;
    return true;
  }
  if (StringEqualsNoCase(key, "LinearFiltering")) return parse_bool_into(value, &c.linear_filtering);
  if (StringEqualsNoCase(key, "NoSpriteLimits")) return parse_bool_into(value, &c.no_sprite_limits);
  if (StringEqualsNoCase(key, "Widescreen")) return parse_bool_into(value, &c.widescreen);
  if (StringEqualsNoCase(key, "Shader")) return c.shader_path = *value ? value : nullptr, true;
  return false;
}

bool handle_sound(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "Volume")) return clamped_number(key, value, 0, 100, &c.volume);
  if (StringEqualsNoCase(key, "EnableAudio")) return parse_bool_into(value, &c.enable_audio);
  // A value the sound device could not be opened with is refused (reported
  // with file and line); the setting keeps the value it had.
  int v = 0;
  if (StringEqualsNoCase(key, "AudioFreq"))
    return whole_number(value, &v) && ConfigAudioFreqValid(v) && (c.audio_freq = uint16_t(v), true);
  if (StringEqualsNoCase(key, "AudioChannels"))
    return whole_number(value, &v) && ConfigAudioChannelsValid(v) && (c.audio_channels = uint8_t(v), true);
  if (StringEqualsNoCase(key, "AudioSamples"))
    return whole_number(value, &v) && ConfigAudioSamplesValid(v) && (c.audio_samples = uint16_t(v), true);
  if (StringEqualsNoCase(key, "AudioDevice")) return snprintf(c.audio_device, sizeof(c.audio_device), "%s", value), true;
  return false;
}

bool handle_general(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "RunAhead")) return number_in_range(value, 0, kRunAheadMaxFrames, &c.run_ahead);
  if (StringEqualsNoCase(key, "Autosave")) return c.autosave = number(value) != 0, true;
  if (StringEqualsNoCase(key, "DisplayPerfInTitle")) return parse_bool_into(value, &c.display_perf_in_title);
  if (StringEqualsNoCase(key, "DisableFrameDelay")) return parse_bool_into(value, &c.disable_frame_delay);
  if (StringEqualsNoCase(key, "SkipLauncher")) return parse_bool_into(value, &c.skip_launcher);
  if (StringEqualsNoCase(key, "EnableSnes9xOracle")) {
    uint8_t ignored;
    return parse_bool_into(value, &ignored);
  }
  return false;
}

bool handle_gamepad_map(const char* key, char* value) {
  Config& c = g_config;
  int seat = seat_suffix(key, "EnableGamepad");
  if (seat >= 0) return parse_bool_into(value, &c.enable_gamepad[seat]);
  if (StringEqualsNoCase(key, "GamepadDeadzone")) {
    c.gamepad_deadzone = number(value);
    if (c.gamepad_deadzone == 10000) {  // the former default, 30 %
      c.gamepad_deadzone = 3277;
      s_deadzone_migrated = true;
    }
    return true;
  }
  int row = find_keynameid(key);
  if (row < 0) return false;
  int first = kKeyNameId[row].first;
  int pad_seat = seat_of_command(first);
  if (row >= 1 && row <= 8) has_assigned_joypad_controls |= uint8_t(1u << pad_seat);
  ParseGamepadArray(pad_seat, value, first, kKeyNameId[row].count);
  return true;
}

bool handle_controller(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "RewindGesture")) return set_text(c.rewind_gesture, sizeof(c.rewind_gesture), value), true;
  if (StringEqualsNoCase(key, "LauncherGesture"))
    return set_text(c.launcher_gesture, sizeof(c.launcher_gesture), value), true;
  int player = seat_suffix(key, "SourceP");
  if (player >= 0) {
    int v = number(value);
    if (v < 0 || v > 2) return false;
    c.player_source[player] = v;
    s_player_src_seen[player] = true;
  }
  return true;  // other keys belong to the launcher's pad profiles
}

bool handle_alias(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "FrameBlend")) return parse_bool_into(value, &c.frame_blend);
  if (StringEqualsNoCase(key, "Vsync")) return handle_graphics("VSync", value);
  if (StringEqualsNoCase(key, "Renderer")) return set_renderer(value);
  if (StringEqualsNoCase(key, "LinearFilter")) return parse_bool_into(value, &c.linear_filtering);
  if (StringEqualsNoCase(key, "RunAhead")) return number_in_range(value, 0, kRunAheadMaxFrames, &c.run_ahead);
  return true;  // the game layer reads its own keys from these sections
}

bool handle_rewind(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "Enabled")) return parse_bool_into(value, &c.rewind_enabled);
  if (StringEqualsNoCase(key, "Depth")) return c.rewind_depth = number(value), true;
  if (StringEqualsNoCase(key, "Interval")) return c.rewind_interval = number(value), true;
  return true;
}

bool handle_diagnostics(const char* key, char* value) {
  bool v;
  if (!ParseBool(value, &v)) return false;
  if (StringEqualsNoCase(key, "ExposeCoverageMod")) return g_config.expose_coverage_mod = v, true;
  if (StringEqualsNoCase(key, "CoverageCapture")) return g_config.coverage_capture = v ? 1 : 0, true;
  return false;
}

struct SectionName {
  const char* header;
  int kind;
};
const SectionName kSections[] = {
    {"[KeyMap]", kIniSection_KeyMap},         {"[Graphics]", kIniSection_Graphics},
    {"[Sound]", kIniSection_Sound},           {"[General]", kIniSection_General},
    {"[Features]", kIniSection_Features},     {"[GamepadMap]", kIniSection_GamepadMap},
    {"[Netplay]", kIniSection_Netplay},       {"[Controller]", kIniSection_Controller},
    {"[Video]", kIniSection_Alias},           {"[Emulation]", kIniSection_Alias},
    {"[Widescreen]", kIniSection_Alias},      {"[Rewind]", kIniSection_Rewind},
    {"[Diagnostics]", kIniSection_Diagnostics},
};

int section_kind(const char* header) {
  for (const SectionName& s : kSections)
    if (StringEqualsNoCase(header, s.header)) return s.kind;
  if (StringStartsWithNoCase(header, "[Controller.")) return kIniSection_ControllerProfile;
  return -2;  // not a known section
}

}  // namespace

void ConfigBuiltinDefaults(Config* out) {
  // apply_defaults works on the live configuration; borrow it and put it back.
  const Config saved = g_config;
  bool seen[8];
  memcpy(seen, s_player_src_seen, sizeof(seen));
  g_config = Config{};
  apply_defaults();
  *out = g_config;
  g_config = saved;
  memcpy(s_player_src_seen, seen, sizeof(seen));
}

bool SnesDisplayAspect_Parse(const char* value, uint8_t* out) {
  if (!strcmp(value, "4:3") || StringEqualsNoCase(value, "CRT") || !strcmp(value, "0")) return *out = 0, true;
  if (!strcmp(value, "8:7") || StringEqualsNoCase(value, "SquarePixels") || !strcmp(value, "1")) return *out = 1, true;
  if (!strcmp(value, "1:1") || StringEqualsNoCase(value, "SquareFrame") || !strcmp(value, "2")) return *out = 2, true;
  return false;
}

bool HandleIniConfig(int section, const char* key, char* value) {
  switch (section) {
    case kIniSection_KeyMap: {
      int row = find_keynameid(key);
      if (row < 0) return false;
      parse_keymap_value(row, value);
      return true;
    }
    case kIniSection_Graphics: return handle_graphics(key, value);
    case kIniSection_Sound: return handle_sound(key, value);
    case kIniSection_General: return handle_general(key, value);
    case kIniSection_Features: return false;
    case kIniSection_GamepadMap: return handle_gamepad_map(key, value);
    case kIniSection_Netplay:
      if (!StringEqualsNoCase(key, "PlayerName")) return false;
      set_text(g_config.player_name, sizeof(g_config.player_name), value);
      return true;
    case kIniSection_Controller: return handle_controller(key, value);
    case kIniSection_ControllerProfile: return true;
    case kIniSection_Alias: return handle_alias(key, value);
    case kIniSection_Rewind: return handle_rewind(key, value);
    case kIniSection_Diagnostics: return handle_diagnostics(key, value);
    default: return false;
  }
}

namespace {
std::vector<char*> s_config_texts;
constexpr int kMaxConfigIncludes = 64;  // files one ParseConfigFile follows
constexpr int kMaxConfigDepth = 10;     // the deepest file that may include another
int s_config_includes;
bool s_config_includes_capped;  // the cap was told in this read

// The files being read, the main file first and the innermost include last,
// each with the line of its include being followed: an include of one of
// them would read it again inside itself, and again, until the depth runs
// out, repeating every key and message of it each time.
struct FileId {
  dev_t dev;
  ino_t ino;
};
struct ChainFile {
  FileId id;
  bool known;        // the id could be had
  const char* path;  // as the reader names it
  int include_line;  // of the include being followed in it
};
std::vector<ChainFile> s_include_chain;

bool file_id(const char* path, FileId* id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *id = FileId{st.st_dev, st.st_ino};
  return true;
}

// The place on the chain of the file `path` names; -1 when it is not on it.
int chain_index(const char* path) {
  FileId id;
  if (!file_id(path, &id)) return -1;
  for (size_t i = 0; i < s_include_chain.size(); i++) {
    const ChainFile& f = s_include_chain[i];
    if (f.known && f.id.dev == id.dev && f.id.ino == id.ino) return int(i);
  }
  return -1;
}

// The warning, then why the file was not read when that is known.
void warn_unreadable(const char* what, const char* path, const std::string& reason) {
  fprintf(stderr, "Warning: Unable to read %s%s\n", what, path);
  if (!reason.empty()) fprintf(stderr, "  (%s)\n", reason.c_str());
}

// Follows the include on line `line` of `from` (read at `depth`), which names
// `resolved`. A file that includes itself, directly or through others, is not
// read again: that is said once for the line, naming the includes that lead
// back to it, and reading goes on after it.
void follow_include(const char* from, int line, const char* resolved, int depth) {
  const int again = chain_index(resolved);
  const std::string at = std::string(from) + ":" + std::to_string(line) + ": Warning: ";
  if (again >= 0 && size_t(again) + 1 == s_include_chain.size()) {
    fprintf(stderr, "%s%s includes itself; it is not read again\n", at.c_str(), from);
    return;
  }
  if (again >= 0) {
    std::string how;
    for (size_t i = size_t(again); i + 1 < s_include_chain.size(); i++)
      how += (how.empty() ? "" : ", ") + std::string(s_include_chain[i].path) + ":" +
             std::to_string(s_include_chain[i].include_line) + " includes " + s_include_chain[i + 1].path;
    fprintf(stderr, "%s%s is already being read (%s); it is not read again\n", at.c_str(), resolved, how.c_str());
    return;
  }
  if (depth > kMaxConfigDepth) {
    fprintf(stderr, "%sUnable to read %s (includes go more than %d files deep); the include is skipped\n", at.c_str(),
            resolved, kMaxConfigDepth + 1);
    return;
  }
  // Depth alone does not bound the work: files that each include the next
  // several times would be read a power of ten times over.
  if (++s_config_includes > kMaxConfigIncludes) {
    if (!s_config_includes_capped)
      fprintf(stderr, "%sUnable to read %s (one read follows at most %d includes); the rest are skipped\n",
              at.c_str(), resolved, kMaxConfigIncludes);
    s_config_includes_capped = true;
    return;
  }
  std::string reason;
  if (!s_include_chain.empty()) s_include_chain.back().include_line = line;
  if (!ParseOneConfigFile(resolved, depth + 1, &reason))
    fprintf(stderr, "%sUnable to read %s (%s); the include is skipped\n", at.c_str(), resolved,
            reason.empty() ? strerror(ENOENT) : reason.c_str());
}
}  // namespace

bool ParseOneConfigFile(const char* path, int depth, std::string* reason) {
  size_t size = 0;
  char* text = ReadWholeFile(path, &size, kUserTextFileMax, reason);
  if (!text) return false;
  // Kept for the life of the process: string settings such as shader_path
  // point into it, into an included file's text as well as the main one's.
  s_config_texts.push_back(text);
  g_config.config_text = text;
  ChainFile self{};
  self.known = file_id(path, &self.id);
  self.path = path;
  s_include_chain.push_back(self);
  int section = kIniSection_None;
  TextLines lines;
  TextLinesBegin(&lines, text, size);
  bool has_nul = false;
  while (char* raw = TextLinesNext(&lines, &has_nul)) {
    const int lineno = lines.number;
    if (has_nul) {
      fprintf(stderr, "%s:%d: Ignoring a line with NUL bytes\n", path, lineno);
      continue;
    }
    char* line = NextLineStripComments(&raw);
    if (!*line) continue;
    if (const char* rest = SkipPrefix(line, "!include ")) {
      char* name_cursor = const_cast<char*>(rest);
      char* name = NextPossiblyQuotedString(&name_cursor);
      char* resolved = ReplaceFilenameWithNewPath(path, name ? name : "");
      follow_include(path, lineno, resolved, depth);
      free(resolved);
      continue;
    }
    if (line[0] == '[') {
      section = section_kind(line);
      if (section == -2) {
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, lineno, line);
        section = kIniSection_Ignored;
      }
      continue;
    }
    if (section == kIniSection_None) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, lineno);
      continue;
    }
    char* value = SplitKeyValue(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, lineno);
      continue;
    }
    if (section == kIniSection_Ignored) continue;
    s_line_file = path;
    s_line_number = lineno;
    if (!HandleIniConfig(section, line, value)) fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, lineno, line);
    s_line_file = nullptr;
  }
  s_include_chain.pop_back();
  return true;
}

int ParseConfigFile(const char* path) {
  if (!s_defaults_applied) {
    s_defaults_applied = true;
    apply_defaults();
  }
  const char* name = path ? path : "config.ini";
  s_config_includes = 0;
  s_config_includes_capped = false;
  std::string reason;
  // The reader takes a missing file for one to do without quietly; here,
  // with the settings of a whole run at stake, that is said too.
  if (!ParseOneConfigFile(name, 0, &reason))
    warn_unreadable("config file ", name, reason.empty() ? strerror(ENOENT) : reason);
  add_default_keys();
  return AddDefaultGamepadControls();
}

bool KeyMapHash_Add(uint16_t key, uint16_t cmd) {
  if (key == 0) return false;
  if ((keymap_hash_size & 255) == 0) {
    if (keymap_hash_size > 10000) Die("Too many keys");
    KeyMapEntry* grown =
        static_cast<KeyMapEntry*>(realloc(keymap_hash, sizeof(KeyMapEntry) * (keymap_hash_size + 256)));
    if (!grown) Die("realloc failure");
    keymap_hash = grown;
  }
  int index = keymap_hash_size++;
  keymap_hash[index] = KeyMapEntry{key, cmd, 0};
  uint16_t* link = &keymap_hash_first[key % kKeyHashSize];
  while (*link) {
    KeyMapEntry& old = keymap_hash[*link - 1];
    if (old.key == key) {
      keymap_hash_size--;  // the new entry is given back
      // The state menu and rewind take a key from a save slot silently, and a
      // slot does not take theirs: the newer features win.
      if (is_menu_cmd(cmd) && is_slot_cmd(old.cmd)) {
        old.cmd = cmd;
        return true;
      }
      return is_slot_cmd(cmd) && is_menu_cmd(old.cmd);
    }
    link = &old.next;
  }
  *link = uint16_t(index + 1);
  return true;
}

int FindCmdForSdlKey(uint32_t keycode, uint16_t modifiers) {
  if (keycode & ~(kSdlScancodeMask | 0x1FFu)) return 0;
  uint16_t code = uint16_t((keycode & 0x1FF) | ((keycode & kSdlScancodeMask) ? kKeyScancodeFlag : 0));
  // A modifier key does not modify itself: pressing Ctrl alone is "Ctrl".
  if ((modifiers & SDL_KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) code |= kKeyCtrl;
  if ((modifiers & SDL_KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) code |= kKeyAlt;
  if ((modifiers & SDL_KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) code |= kKeyShift;
  for (int i = keymap_hash_first[code % kKeyHashSize]; i; i = keymap_hash[i - 1].next)
    if (keymap_hash[i - 1].key == code) return keymap_hash[i - 1].cmd;
  return 0;
}

void ParseGamepadArray(int seat, char* value, int cmd, int count) {
  char* cursor = value;
  for (int n = 0; n < count; n++) {
    char* part = NextDelim(&cursor, ',');
    if (!part) break;
    if (*part) {
      int button;
      uint32_t mask;
      if (parse_chord(part, &button, &mask))
        joymap_add(seat, button, mask, cmd);
      else
        fprintf(stderr, "Unknown gamepad button: '%s'\n", part);
    }
    if (cmd != 0) cmd++;
  }
}

int FindCmdForGamepadButton(int chain, uint32_t held_mask) {
  if (chain < 0 || chain >= 8 * kPadButtons) return 0;
  for (int i = joymap_first[chain]; i; i = joymap_ents[i - 1].next)
    if ((joymap_ents[i - 1].modifiers & ~held_mask) == 0) return joymap_ents[i - 1].cmd;
  return 0;
}

int AddDefaultGamepadControls() {
  for (int seat = 0; seat < s_pad_seats; seat++) {
    if (has_assigned_joypad_controls & (1u << seat)) continue;
    int first = seat == 0 ? 1 : seat == 1 ? 13 : 12 * seat + 57;
    for (int j = 0; j < 12; j++) joymap_add(seat, kDefaultGamepadCmds[j], 0, first + j);
  }
  return s_pad_seats;
}

void ReloadSection(const char* path, const char* header, int section, bool skip_seat_keys) {
  const char* files[2] = {path ? path : "config.ini", "config.local.ini"};
  for (const char* file : files) {
    size_t size = 0;
    char* text = ReadWholeFile(file, &size);
    if (!text) continue;
    bool inside = false;
    TextLines lines;
    TextLinesBegin(&lines, text, size);
    bool has_nul = false;
    while (char* raw = TextLinesNext(&lines, &has_nul)) {
      if (has_nul) continue;  // named when the file was first read
      char* line = NextLineStripComments(&raw);
      if (line[0] == '[') {
        inside = StringEqualsNoCase(line, header);
        continue;
      }
      if (!inside) continue;
      char* value = SplitKeyValue(line);
      if (!value) continue;
      if (skip_seat_keys && (StringEqualsNoCase(line, "EnableGamepad1") || StringEqualsNoCase(line, "EnableGamepad2") ||
                             StringEqualsNoCase(line, "GamepadDeadzone")))
        continue;
      s_line_file = file;
      s_line_number = lines.number;
      HandleIniConfig(section, line, value);
      s_line_file = nullptr;
    }
    free(text);
  }
}

void ConfigReloadKeyMap(const char* path) {
  keymap_clear();
  ReloadSection(path, "[KeyMap]", kIniSection_KeyMap, false);
  add_default_keys();
}

int ConfigReloadGamepadMap(const char* path) {
  joymap_clear();
  ReloadSection(path, "[GamepadMap]", kIniSection_GamepadMap, true);
  return AddDefaultGamepadControls();
}

void ConfigSetPadSeats(int n) { s_pad_seats = n < 3 ? 2 : (n > 8 ? 8 : n); }
int ConfigPadSeats() { return s_pad_seats; }

void ConfigUseStateMenuDefaults() {
  s_state_menu_defaults = true;
  kDefaultKbdControls[kKeys_SaveStateMenu] = 0x240;  // F7
  kDefaultKbdControls[kKeys_Rewind] = 0x241;         // F8
  kDefaultKbdControls[kKeys_Load + 6] = 0x244;       // F11
  kDefaultKbdControls[kKeys_Load + 7] = 0x245;       // F12
}

void ConfigUseInGameLauncherDefaults() { kDefaultKbdControls[kKeys_OpenLauncher] = kKeyCtrl | 'l'; }
void ConfigEnableRewindKeys() { s_rewind_keys = true; }
bool ConfigKeyMapMigrated() { return s_keymap_migrated; }
bool ConfigDeadzoneMigrated() { return s_deadzone_migrated; }
bool ConfigHasPlayerSource(int n) { return n >= 0 && n < 8 && s_player_src_seen[n]; }

bool ConfigRewindKeysEnabled() { return s_rewind_keys; }

void ConfigResetForTests() {
  for (char* text : s_config_texts) free(text);
  s_config_texts.clear();
  keymap_clear();
  joymap_clear();
  memset(&g_config, 0, sizeof(g_config));
  s_pad_seats = 2;
  s_defaults_applied = s_keymap_migrated = s_deadzone_migrated = false;
  s_rewind_keys = s_state_menu_defaults = false;
  memset(s_player_src_seen, 0, sizeof(s_player_src_seen));
  fill_default_keys();
  ConfigForgetFileValues();
}

namespace {
// The default key table is writable (the Use*Defaults calls change it); it
// starts filled.
struct FillDefaultKeys {
  FillDefaultKeys() { fill_default_keys(); }
} s_fill_default_keys;
}  // namespace
