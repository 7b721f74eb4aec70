// Puts the host's own keys back into "config.ini" and leaves everything else
// the user or another writer put there as it was: comments, bindings,
// unknown keys and include lines.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/text_util.h"
#include "util/write_notice.h"

namespace {

constexpr int kValueMax = 599;

struct CfgKv {
  const char* section;
  const char* key;
  char value[kValueMax + 1];
  bool written;
};

// Output text, grown as needed.
struct CfgBuf {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ~CfgBuf() { free(data); }
  void append(const char* s, size_t n) {
    if (n == 0) return;  // nothing to copy, and the buffer may not exist yet
    if (size + n > capacity) {
      size_t cap = capacity * 2 + 1024;
      if (cap < size + n) cap = size + n;
      char* grown = static_cast<char*>(realloc(data, cap));
      if (!grown) Die("realloc failure");
      data = grown;
      capacity = cap;
    }
    memcpy(data + size, s, n);
    size += n;
  }
  void append(const char* s) { append(s, strlen(s)); }
};

const CfgKv kTemplate[] = {
    {"Graphics", "WindowScale", "", false},      {"Graphics", "Fullscreen", "", false},
    {"Graphics", "DisplayAspect", "", false},    {"Graphics", "OutputMethod", "", false},
    {"Graphics", "LinearFiltering", "", false},  {"Graphics", "Shader", "", false},
    {"Graphics", "Widescreen", "", false},       {"Sound", "EnableAudio", "", false},
    {"Sound", "AudioFreq", "", false},           {"GamepadMap", "EnableGamepad1", "", false},
    {"GamepadMap", "EnableGamepad2", "", false}, {"General", "SkipLauncher", "", false},
    {"GamepadMap", "GamepadDeadzone", "", false}, {"Netplay", "PlayerName", "", false},
    {"Graphics", "FrameBlend", "", false},       {"Graphics", "VSync", "", false},
    {"Graphics", "Renderer", "", false},         {"General", "RunAhead", "", false},
    {"Sound", "Volume", "", false},              {"Controller", "SourceP1", "", false},
    {"Controller", "SourceP2", "", false},       {"GamepadMap", "EnableGamepad3", "", false},
    {"Controller", "SourceP3", "", false},       {"GamepadMap", "EnableGamepad4", "", false},
    {"Controller", "SourceP4", "", false},       {"GamepadMap", "EnableGamepad5", "", false},
    {"Controller", "SourceP5", "", false},       {"GamepadMap", "EnableGamepad6", "", false},
    {"Controller", "SourceP6", "", false},       {"GamepadMap", "EnableGamepad7", "", false},
    {"Controller", "SourceP7", "", false},       {"GamepadMap", "EnableGamepad8", "", false},
    {"Controller", "SourceP8", "", false},       {"Rewind", "Enabled", "", false},
    {"Rewind", "Depth", "", false},              {"Rewind", "Interval", "", false},
    {"KeyMap", "VolumeUp", "", false},           {"KeyMap", "VolumeDown", "", false},
    {"Sound", "AudioDevice", "", false},
};
constexpr int kRows = int(sizeof(kTemplate) / sizeof(kTemplate[0]));
static_assert(kRows == 39, "the host writes 39 keys");

struct CfgTable {
  CfgKv rows[kRows];
  bool keep[kRows];     // a line the file has for the row's key stays as it is
  bool skipped[kRows];  // not one of the keys this run writes at all
};

// What the file is taken to hold for each of the host's keys: the value the
// settings gave the key when the run had read the file, or when it last
// wrote the key. A rewrite puts back only the keys whose settings moved
// from there, so a line the user edited while the program runs stays
// unless the setting was changed in the program afterwards, and keys the
// file never had are not added for settings nobody changed.
struct FileValues {
  bool known = false;
  char value[kRows][kValueMax + 1];
};
FileValues s_file;

CfgKv* find_row(CfgTable* t, const char* section, const char* key) {
  for (CfgKv& r : t->rows)
    if (StringEqualsNoCase(r.section, section) && StringEqualsNoCase(r.key, key)) return &r;
  return nullptr;
}

void mark_written(CfgTable* t, const char* section, const char* key) {
  CfgKv* row = find_row(t, section, key);
  row->written = true;
  t->skipped[row - t->rows] = true;
}

__attribute__((format(printf, 4, 5))) void CfgSet(CfgTable* t, const char* section, const char* key, const char* fmt,
                                                  ...) {
  CfgKv* row = find_row(t, section, key);
  if (!row) Die("WriteConfigFile: no kvs row for the requested key");
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(row->value, sizeof(row->value), fmt, ap);
  va_end(ap);
}

void CfgBuf_EmitKV(CfgBuf* out, CfgKv* row) {
  out->append(row->key);
  out->append(" = ");
  out->append(row->value);
  out->append("\n");
  row->written = true;
}

void fill_table(CfgTable* t) {
  memcpy(t->rows, kTemplate, sizeof(kTemplate));
  memset(t->keep, 0, sizeof(t->keep));
  memset(t->skipped, 0, sizeof(t->skipped));
  const Config& c = g_config;
  static const char* const kAspect[] = {"4:3", "8:7", "1:1"};
  CfgSet(t, "Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  CfgSet(t, "Graphics", "Fullscreen", "%d", c.fullscreen);
  CfgSet(t, "Graphics", "DisplayAspect", "%s", kAspect[c.display_aspect < 3 ? c.display_aspect : 0]);
  CfgSet(t, "Graphics", "OutputMethod", "%s",
         c.output_method == 2 ? "OpenGL" : c.output_method == 1 ? "SDL-Software" : "SDL");
  CfgSet(t, "Graphics", "LinearFiltering", "%d", c.linear_filtering);
  CfgSet(t, "Graphics", "Shader", "%s", c.shader_path ? c.shader_path : "");
  CfgSet(t, "Graphics", "Widescreen", "%d", c.widescreen);
  CfgSet(t, "Sound", "EnableAudio", "%d", c.enable_audio);
  CfgSet(t, "Sound", "AudioFreq", "%d", c.audio_freq);
  CfgSet(t, "General", "SkipLauncher", "%d", c.skip_launcher);
  CfgSet(t, "GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  CfgSet(t, "Netplay", "PlayerName", "%s", c.player_name);
  CfgSet(t, "Graphics", "FrameBlend", "%d", c.frame_blend);
  CfgSet(t, "Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  CfgSet(t, "Graphics", "Renderer", "%s", c.renderer_name[0] ? c.renderer_name : "auto");
  CfgSet(t, "General", "RunAhead", "%d", c.run_ahead);
  CfgSet(t, "Sound", "Volume", "%d", c.volume);
  CfgSet(t, "Sound", "AudioDevice", "%s", c.audio_device);
  for (int seat = 0; seat < 8; seat++) {
    char key[32];
    snprintf(key, sizeof(key), "EnableGamepad%d", seat + 1);
    CfgSet(t, "GamepadMap", key, "%s", c.enable_gamepad[seat] ? "true" : "false");
    if (seat >= ConfigPadSeats()) mark_written(t, "GamepadMap", key);
    snprintf(key, sizeof(key), "SourceP%d", seat + 1);
    CfgSet(t, "Controller", key, "%d", c.player_source[seat]);
    if (seat >= ConfigPadSeats()) mark_written(t, "Controller", key);
  }
  CfgSet(t, "Rewind", "Enabled", "%d", c.rewind_enabled);
  CfgSet(t, "Rewind", "Depth", "%d", c.rewind_depth);
  CfgSet(t, "Rewind", "Interval", "%d", c.rewind_interval);
  if (!ConfigRewindKeysEnabled()) {
    for (const char* key : {"Enabled", "Depth", "Interval"}) mark_written(t, "Rewind", key);
  }
  CfgSet(t, "KeyMap", "VolumeUp", "%s", "Keypad +");
  CfgSet(t, "KeyMap", "VolumeDown", "%s", "Keypad -");
  if (!ConfigKeyMapMigrated()) {
    mark_written(t, "KeyMap", "VolumeUp");
    mark_written(t, "KeyMap", "VolumeDown");
  }
}

// The system default output device needs no line: an existing one is
// emptied in place, none is added.
bool added_when_absent(const CfgKv& r) { return r.value[0] || strcmp(r.key, "AudioDevice") != 0; }

void flush_section(CfgTable* t, CfgBuf* out, const char* section) {
  for (CfgKv& r : t->rows)
    if (!r.written && StringEqualsNoCase(r.section, section) && added_when_absent(r)) CfgBuf_EmitKV(out, &r);
}

inline const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// "key =" with blanks allowed around, optionally commented out ("# key =").
bool line_sets_key(const char* line, const char* key) {
  const char* p = skip_blanks(line);
  if (*p == '#') p = skip_blanks(p + 1);
  p = StringStartsWithNoCase(p, key);
  if (!p) return false;
  return *skip_blanks(p) == '=';
}

bool listed(const CfgKv& r, const ConfigKeyName* keys, int count) {
  for (int i = 0; keys && i < count; i++)
    if (StringEqualsNoCase(r.section, keys[i].section) && StringEqualsNoCase(r.key, keys[i].key)) return true;
  return false;
}

// Whether the row's setting moved from what the file is taken to hold; every
// row has while the file's values are not known.
bool moved(const CfgTable& t, int row) { return !s_file.known || strcmp(t.rows[row].value, s_file.value[row]) != 0; }

// The rows of the table whose settings moved, as "Key = value" lines joined
// with ", ".
std::string moved_rows(const CfgTable& t) {
  std::string text;
  for (int row = 0; row < kRows; row++) {
    if (t.skipped[row] || !moved(t, row)) continue;
    text += (text.empty() ? "" : ", ") + std::string(t.rows[row].key) + " = " + t.rows[row].value;
  }
  return text;
}

// The file's text `old_text` with the table's rows put in: a line for a
// row still to be written is replaced, the rest stay as they are, and rows
// the file lacks are added to their sections.
void rewrite(CfgTable* t, const std::string& old_text, std::string* text) {
  CfgTable& table = *t;
  CfgBuf out;
  char section[64] = "";
  size_t pos = 0;
  while (pos < old_text.size()) {
    size_t end = old_text.find('\n', pos);
    size_t next = end == std::string::npos ? old_text.size() : end + 1;
    if (end == std::string::npos) end = old_text.size();
    size_t len = end - pos;
    if (len && old_text[pos + len - 1] == '\r') len--;
    if (len > 2047) len = 2047;
    char line[2048];
    memcpy(line, old_text.data() + pos, len);
    line[len] = 0;
    pos = next;

    const char* p = skip_blanks(line);
    if (*p == '[') {
      if (section[0]) flush_section(&table, &out, section);
      const char* close = strchr(p + 1, ']');
      size_t n = close ? size_t(close - (p + 1)) : strlen(p + 1);
      if (n > 63) n = 63;
      memcpy(section, p + 1, n);
      section[n] = 0;
    } else if (section[0]) {
      bool replaced = false;
      for (int row = 0; row < kRows; row++) {
        CfgKv& r = table.rows[row];
        if (r.written || !StringEqualsNoCase(r.section, section) || !line_sets_key(line, r.key)) continue;
        CfgBuf_EmitKV(&out, &r);
        replaced = true;
        break;
      }
      if (replaced) continue;
      // MSU-1 settings left in [Sound] by older versions live elsewhere now.
      if (StringEqualsNoCase(section, "Sound") && (line_sets_key(line, "Msu1Enabled") || line_sets_key(line, "Msu1Dir")))
        continue;
    }
    out.append(line, len);
    out.append("\n");
  }
  if (section[0]) flush_section(&table, &out, section);

  for (int i = 0; i < kRows; i++) {
    CfgKv& first = table.rows[i];
    if (first.written || !added_when_absent(first)) continue;
    out.append("\n[");
    out.append(first.section);
    out.append("]\n");
    for (int j = i; j < kRows; j++)
      if (!table.rows[j].written && added_when_absent(table.rows[j]) &&
          StringEqualsNoCase(table.rows[j].section, first.section))
        CfgBuf_EmitKV(&out, &table.rows[j]);
  }

  text->assign(out.data ? out.data : "", out.size);
}

// Puts the host's keys back: with `only_listed` the `count` keys of
// `changed`, else those whose settings moved from what the file holds; the
// file's lines for the others stay as they are. `failure` (when given) says
// why a write that was due did not happen; a file that is left alone on
// purpose (not readable whole, read-only) is no failure.
bool write_config(const char* path, bool only_listed, const ConfigKeyName* changed, int count,
                  std::string* failure) {
  const char* name = path ? path : "config.ini";
  if (failure) failure->clear();
  CfgTable table;
  fill_table(&table);
  // A kept row counts as written from the start: a line the file has for it
  // is copied as it is, and none is added.
  for (int row = 0; row < kRows; row++) {
    table.keep[row] = only_listed ? !listed(table.rows[row], changed, count) : !moved(table, row);
    if (table.keep[row]) table.rows[row].written = true;
  }
  // Nothing due: the file is not touched (nor said to be left alone).
  bool due = false;
  for (const CfgKv& r : table.rows) due = due || !r.written;
  if (!due) return true;

  // The file is read again under the folder lock, so the lines another
  // writer or the user put there meanwhile stay. A file that exists but
  // cannot be read whole, or is no text, is not rewritten: treating it as
  // empty would replace the user's comments, bindings and other writers'
  // keys with the host's keys alone. Nor is a file the user made read-only:
  // the rename would replace it all the same.
  std::string error;
  const AtomicUpdateResult result = atomic_file_update_text(
      name, [&](const std::string& old_text, bool, std::string* text) {
        rewrite(&table, old_text, text);
        return true;
      }, &error);
  if (result == kAtomicUpdateRefused || result == kAtomicUpdateFailed) {
    // The options menu's save puts back the widescreen switch, the window
    // mode and the volume one after another, and at PLAY the launcher has
    // tried the file just before the game's keys go in: one press, one PLAY
    // says why once, whichever writer meets it first.
    const bool told = write_notice_said_before(name, error);
    if (result == kAtomicUpdateRefused) {
      if (!told) fprintf(stderr, "Warning: not rewriting config file %s: %s\n", name, error.c_str());
      return false;
    }
    if (!told) {
      fprintf(stderr, "Warning: unable to write config file %s\n", name);
      fprintf(stderr, "  (%s)\n", error.c_str());
    }
    if (failure) *failure = error;
    return false;
  }
  if (result == kAtomicUpdateWritten) write_notice_written(name);
  // What the file holds now for the keys just written.
  if (s_file.known) {
    for (int row = 0; row < kRows; row++)
      if (!table.keep[row] && !table.skipped[row]) memcpy(s_file.value[row], table.rows[row].value, kValueMax + 1);
  }
  return true;
}

}  // namespace

bool WriteConfigFile(const char* path, std::string* failure) { return write_config(path, false, nullptr, 0, failure); }

bool WriteConfigFileChanged(const char* path, const ConfigKeyName* changed, int count) {
  return write_config(path, true, changed, changed ? count : 0, nullptr);
}

void ConfigNoteFileValues() {
  CfgTable table;
  fill_table(&table);
  for (int row = 0; row < kRows; row++) memcpy(s_file.value[row], table.rows[row].value, kValueMax + 1);
  s_file.known = true;
}

uint64_t ConfigUnwrittenChanges() {
  if (!s_file.known) return 0;
  CfgTable table;
  fill_table(&table);
  uint64_t mask = 0;
  for (int row = 0; row < kRows; row++)
    if (!table.skipped[row] && moved(table, row)) mask |= uint64_t(1) << row;
  return mask;
}

void ConfigAdoptSettings(uint64_t pending, const ConfigKeyName* changed, int count) {
  if (!s_file.known) return;
  CfgTable table;
  fill_table(&table);
  for (int row = 0; row < kRows; row++) {
    if ((pending >> row) & 1 || listed(table.rows[row], changed, count)) continue;
    memcpy(s_file.value[row], table.rows[row].value, kValueMax + 1);
  }
}

std::string ConfigUnwrittenText() {
  if (!s_file.known) return "";
  CfgTable table;
  fill_table(&table);
  return moved_rows(table);
}

void ConfigForgetFileValues() {
  s_file.known = false;
  write_notice_new_request();
}

const char kDefaultConfigIniContent[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
