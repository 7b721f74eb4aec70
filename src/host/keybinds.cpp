#include "host/keybinds.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "util/user_file.h"

namespace {

const char* const kNames[kKeybindsButtons] = {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"};
enum { kA, kB, kX, kY, kL, kR, kStart, kSelect, kUp, kDown, kLeft, kRight };
const int32_t kDefaults[kKeybindsButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

int32_t s_table[kKeybindsPlayers][kKeybindsButtons];
unsigned s_named = 0;  // bit 0 = player 3
char s_path[512] = "";

int row_of(int player) { return player >= 1 && player <= kKeybindsPlayers ? player - 1 : 0; }

void reset_defaults() {
  for (int p = 0; p < kKeybindsPlayers; p++)
    for (int b = 0; b < kKeybindsButtons; b++) s_table[p][b] = p < 2 ? kDefaults[b] : 0;
  s_named = 0;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

int32_t scancode_of(const std::string& value) {
  if (value.empty()) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
  std::string low = value.substr(0, 31);
  for (char& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
  struct Alias {
    const char* name;
    int32_t code;
  };
  static const Alias kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},
                                   {"lshift", 225}, {"rshift", 229}, {"lctrl", 224},   {"rctrl", 228},
                                   {"backslash", 49}, {"esc", 41},  {"escape", 41},    {"backspace", 42}};
  for (const Alias& a : kAliases)
    if (low == a.name) return a.code;
  return 0;
}

const char* name_of(int32_t sc) {
  if (sc <= 0 || sc >= SDL_SCANCODE_COUNT) return "None";
  const char* n = SDL_GetScancodeName(SDL_Scancode(sc));
  return n && *n ? n : "None";
}

// The folder the file lives in: beside $APPIMAGE or the given executable
// path. When that folder cannot be written the host works in the current
// directory instead, and so does the launcher's writer of this file: use the
// working directory's file then, so rebinding is not silently lost. A run
// that keeps the user's files in its working folder (--config) reads the
// file the launcher wrote there.
void build_path(const char* exe_path) {
  std::snprintf(s_path, sizeof s_path, "keybinds.ini");
  if (tessera_user_files_in_working_dir()) return;
  const char* base = nullptr;
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage)
    base = appimage;
  else
    base = exe_path;
  if (!base) return;
  const char* slash = nullptr;
  for (const char* p = base; *p; p++)
    if (*p == '/' || *p == '\\') slash = p;
  if (!slash) return;
  size_t dir_len = size_t(slash - base) + 1;
  if (dir_len > 498) return;
  std::string dir(base, dir_len);
  if (access(dir.c_str(), W_OK) != 0) return;
  std::snprintf(s_path, sizeof s_path, "%skeybinds.ini", dir.c_str());
}

// Buttons of the launcher's own store (consoles with more buttons); the SNES
// pad has none of them, but they are no mistake in the file.
bool launcher_only_button(const std::string& key) {
  for (const char* name : {"l2", "r2", "l3", "r3"})
    if (strcasecmp(key.c_str(), name) == 0) return true;
  return false;
}

// Problems are named by file and line as config.ini's reader names its own,
// and a button whose key name is unknown keeps the key it had: a typing slip
// must not leave a button without a key and the user without a word. An
// empty value and "None" leave the button unbound, as asked.
bool read_file(const char* path, std::string* reason) {
  FILE* f = user_file_fopen(path, kUserTextFileMax, reason);
  if (!f) return false;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);

  int line_of[kKeybindsPlayers][kKeybindsButtons] = {};  // 0: not set by the file
  int player = -1;                                       // -1: keys are ignored
  TextLines lines;
  TextLinesBegin(&lines, text.data(), text.size());
  bool has_nul = false;
  while (const char* raw = TextLinesNext(&lines, &has_nul)) {
    const int number = lines.number;
    if (has_nul) {
      std::fprintf(stderr, "%s:%d: Ignoring a line with NUL bytes\n", path, number);
      continue;
    }
    std::string s = trim(raw);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      size_t end = s.find(']');
      std::string name = s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      player = -1;
      if (name == "player1") player = 0;
      else if (name == "player2") player = 1;
      else if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') {
        player = name[6] - '1';
        s_named |= 1u << (player - 2);
      }
      continue;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, number);
      continue;
    }
    if (player < 0) continue;
    std::string key = trim(s.substr(0, eq)), value = trim(s.substr(eq + 1));
    int button = -1;
    for (int b = 0; b < kKeybindsButtons; b++)
      if (strcasecmp(key.c_str(), kNames[b]) == 0) button = b;
    if (button < 0) {
      if (!launcher_only_button(key)) std::fprintf(stderr, "%s:%d: Unknown button: '%s'\n", path, number, key.c_str());
      continue;
    }
    // An empty value unbinds the button, as "None" does.
    const int32_t code = scancode_of(value);
    if (code == 0 && !value.empty() && strcasecmp(value.c_str(), "None") != 0) {
      std::fprintf(stderr, "%s:%d: %s: Unknown key: '%s'\n", path, number, kNames[button], value.c_str());
      continue;
    }
    s_table[player][button] = code;
    line_of[player][button] = number;
  }

  // One key on two buttons of the same player presses both: name it at the
  // line that made it so (both players sharing keys is the default, and fine).
  for (int p = 0; p < kKeybindsPlayers; p++)
    for (int b = 0; b < kKeybindsButtons; b++)
      for (int other = 0; other < b; other++) {
        if (!s_table[p][b] || s_table[p][b] != s_table[p][other]) continue;
        if (!line_of[p][b] && !line_of[p][other]) continue;
        const bool later_is_b = line_of[p][b] >= line_of[p][other];
        const int named = later_is_b ? b : other, also = later_is_b ? other : b;
        std::fprintf(stderr, "%s:%d: %s: Duplicate key: '%s' is also bound to %s\n", path, line_of[p][named],
                     kNames[named], name_of(s_table[p][b]), kNames[also]);
      }
  return true;
}

std::string file_text() {
  std::string out =
      "# SNES Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  for (int p = 0; p < kKeybindsPlayers; p++) {
    bool write = p < 2 || (s_named >> (p - 2) & 1);
    for (int b = 0; b < kKeybindsButtons && !write; b++) write = s_table[p][b] != 0;
    if (!write) continue;
    char line[96];
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int b = 0; b < kKeybindsButtons; b++) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", kNames[b], name_of(s_table[p][b]));
      out += line;
    }
    out += "\n";
  }
  return out;
}

// Writes the table's text. With `only_new` a file that exists by the time
// of writing (another copy made it meanwhile) is kept and read instead. A
// file that cannot be read, or that the user made read-only, is left as it
// is and said; one that is not there and cannot be made (its folder cannot
// be written to, or another program holds it) is said not to be made, as
// nothing was left. `then` ends the line that says so.
bool write_file(const char* path, bool only_new, const char* then = "") {
  std::string error;
  bool existed = false;
  struct stat st;
  const bool missing = lstat(path, &st) != 0 && errno == ENOENT;
  const AtomicUpdateResult result = atomic_file_update_text(
      path,
      [&](const std::string&, bool exists, std::string* out) {
        existed = exists;
        if (only_new && exists) return false;
        *out = file_text();
        return true;
      },
      &error);
  if (result == kAtomicUpdateRefused || result == kAtomicUpdateFailed) {
    std::fprintf(stderr, "[Keybinds] %s %s: %s%s\n", path, missing && !existed ? "is not made" : "is left as it is",
                 error.c_str(), then);
    return false;
  }
  if (only_new && existed) {
    std::string reason;
    read_file(path, &reason);
    return false;
  }
  return result == kAtomicUpdateWritten;
}

bool pressed(const bool* state, int32_t sc) { return sc > 0 && sc < SDL_SCANCODE_COUNT && state[sc]; }

}  // namespace

void keybinds_init(const char* exe_path) {
  reset_defaults();
  build_path(exe_path);
  std::string reason;
  if (read_file(s_path, &reason))
    std::printf("[Keybinds] Loaded %s\n", s_path);
  else if (errno == ENOENT)
    write_file(s_path, true, "; using the default keys");
  else  // what is there stays, whatever it is
    std::fprintf(stderr, "[Keybinds] %s cannot be read (%s); using the default keys\n", s_path, reason.c_str());
}

void keybinds_save() {
  if (!s_path[0]) std::snprintf(s_path, sizeof s_path, "keybinds.ini");
  if (write_file(s_path, false)) std::printf("[Keybinds] Wrote %s\n", s_path);
}

uint16_t keybinds_read_player_runner(const bool* state, int player) {
  if (!state) return 0;
  static const int kOrder[12] = {kB, kY, kSelect, kStart, kUp, kDown, kLeft, kRight, kA, kX, kL, kR};
  const int32_t* row = s_table[row_of(player)];
  uint16_t word = 0;
  for (int bit = 0; bit < 12; bit++)
    if (pressed(state, row[kOrder[bit]])) word |= uint16_t(1u << bit);
  return word;
}

uint16_t keybinds_read_player(const bool* state, int player) {
  if (!state) return 0;
  static const int kOrder[12] = {kR, kL, kX, kA, kRight, kLeft, kDown, kUp, kStart, kSelect, kY, kB};
  const int32_t* row = s_table[row_of(player)];
  uint16_t word = 0;
  for (int bit = 0; bit < 12; bit++)
    if (pressed(state, row[kOrder[bit]])) word |= uint16_t(1u << bit);
  return word;
}

const int32_t (*keybinds_get())[kKeybindsButtons] { return s_table; }
int keybinds_button_count() { return kKeybindsButtons; }
const char* keybinds_button_name(int index) { return index >= 0 && index < kKeybindsButtons ? kNames[index] : "?"; }

int32_t keybinds_get_button(int player, int button) {
  return button >= 0 && button < kKeybindsButtons ? s_table[row_of(player)][button] : 0;
}

void keybinds_set_button(int player, int button, int32_t scancode) {
  if (button >= 0 && button < kKeybindsButtons) s_table[row_of(player)][button] = scancode;
}

void keybinds_reset_player(int player) {
  int p = row_of(player);
  for (int b = 0; b < kKeybindsButtons; b++) s_table[p][b] = p < 2 ? kDefaults[b] : 0;
}
