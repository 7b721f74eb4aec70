#include "launcher/binds/keybinds.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"
#include "util/atomic_file.h"
#include "util/user_file.h"

namespace {

const char* const kNames[kGantryKeybindsButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                    "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
const int32_t kDefaults[kGantryKeybindsButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
static_assert(sizeof kHeader - 1 == 638, "the file's header is 638 bytes");

int32_t s_store[2][kGantryKeybindsButtons] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
char s_path[512] = "";
// What the game will say of the file's lines the store does not take, one
// line each.
std::string s_notice;

int row_of(int player) { return player == 2 ? 1 : 0; }

// What the file held for the store's buttons when it was last read or
// written: a save writes back only the buttons the store changed since, so
// keys the user set by hand meanwhile (or the game's own writer) stay.
int32_t s_file[2][kGantryKeybindsButtons] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
// Why the file cannot be read or written (empty when it can).
std::string s_problem;

void read_text(const std::string& text);

std::string key_line(int player, int button) {
  char line[128];
  std::snprintf(line, sizeof line, "%-7s = %s", kNames[button], binds_text_written_name(s_store[player][button], false));
  return line;
}

std::string section_text(int player) {
  std::string out = std::string("[") + (player == 0 ? "player1" : "player2") + "]\n";
  for (int b = 0; b < kGantryKeybindsButtons; b++) out += key_line(player, b) + "\n";
  return out;
}

// The whole file as the store holds it: a file made anew.
std::string file_text() { return kHeader + section_text(0) + "\n" + section_text(1) + "\n"; }

// The store section a header line opens (0, 1), -1 for another one,
// kNoHeader for a line that is no header; a byte-order mark before it is
// read past.
constexpr int kNoHeader = -2;
int section_of(std::string line) {
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  line = binds_text_trim(line);
  if (line.empty() || line[0] != '[') return kNoHeader;
  const size_t end = line.find(']');
  const std::string name = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  return name == "player1" ? 0 : name == "player2" ? 1 : -1;
}

// The button a key line sets, or -1.
int button_of(const std::string& line) {
  const std::string s = binds_text_trim(line);
  const size_t eq = s.find('=');
  if (s.empty() || s[0] == '#' || s[0] == ';' || eq == std::string::npos) return -1;
  const std::string key = binds_text_lower(binds_text_trim(s.substr(0, eq)));
  for (int b = 0; b < kGantryKeybindsButtons; b++)
    if (key == kNames[b]) return b;
  return -1;
}

// `now` (what the file holds at the time of writing) with the store's
// changed buttons put in: the last line that sets such a button (the one
// the game goes by) is replaced, a button without a line gets one at the end
// of its section, and a section the file lacks is added whole. Every other
// line stays as it is, the sections of players 3 to 8 included.
std::string merged_text(const std::string& now, const bool changed[2][kGantryKeybindsButtons]) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < now.size();) {
    size_t end = now.find('\n', pos);
    end = end == std::string::npos ? now.size() : end + 1;
    lines.push_back(now.substr(pos, end - pos));
    pos = end;
  }
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
  // Where each store section starts (its header's line) and its last
  // non-blank line (of the first section of that name, where a button
  // without a line goes), and the last line setting each button.
  size_t first[2] = {lines.size(), lines.size()}, last_line[2] = {0, 0};
  size_t hit[2][kGantryKeybindsButtons];
  for (auto& row : hit)
    for (size_t& h : row) h = lines.size();
  int in = -1;
  bool in_first = false;
  for (size_t i = 0; i < lines.size(); i++) {
    const int sec = section_of(lines[i]);
    if (sec != kNoHeader) {
      in = sec;
      in_first = in >= 0 && first[in] == lines.size();
      if (in_first) first[in] = last_line[in] = i;
      continue;
    }
    if (in < 0) continue;
    if (in_first && !binds_text_trim(lines[i]).empty()) last_line[in] = i;
    const int b = button_of(lines[i]);
    if (b >= 0) hit[in][b] = i;
  }
  std::vector<std::string> added[2];
  std::string appended;
  for (int p = 0; p < 2; p++) {
    bool any = false;
    for (int b = 0; b < kGantryKeybindsButtons; b++) any = any || changed[p][b];
    if (!any) continue;
    if (first[p] == lines.size()) {
      appended += (appended.empty() ? "" : "\n") + section_text(p);
      continue;
    }
    for (int b = 0; b < kGantryKeybindsButtons; b++) {
      if (!changed[p][b]) continue;
      if (hit[p][b] < lines.size()) {
        const std::string& old = lines[hit[p][b]];
        const bool crlf = old.size() >= 2 && old.compare(old.size() - 2, 2, "\r\n") == 0;
        lines[hit[p][b]] = key_line(p, b) + (crlf ? "\r\n" : "\n");
      } else {
        added[p].push_back(key_line(p, b) + "\n");
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    out += lines[i];
    for (int p = 0; p < 2; p++)
      if (first[p] < lines.size() && i == last_line[p])
        for (const std::string& line : added[p]) out += line;
  }
  if (!appended.empty()) {
    if (!out.empty() && out.compare(out.size() - std::min<size_t>(out.size(), 2), 2, "\n\n") != 0) out += '\n';
    out += appended;
  }
  return out;
}

void remember_file_values() { std::memcpy(s_file, s_store, sizeof s_file); }

// Writes the buttons the store changed since the file was read. A file that
// cannot be read, or that the user made read-only, is left as it is: false,
// with `error` saying why.
bool write_file(std::string* error) {
  bool changed[2][kGantryKeybindsButtons] = {};
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < kGantryKeybindsButtons; b++) changed[p][b] = s_store[p][b] != s_file[p][b];
  std::string written, why;
  const AtomicUpdateResult result = atomic_file_update_text(
      s_path,
      [&](const std::string& now, bool exists, std::string* out) {
        *out = exists ? merged_text(now, changed) : file_text();
        written = *out;
        return true;
      },
      &why);
  if (result == kAtomicUpdateRefused || result == kAtomicUpdateFailed) {
    if (error) *error = why;
    return false;
  }
  if (result == kAtomicUpdateWritten) std::printf("[Keybinds] Wrote %s\n", s_path);
  // The store takes what the file holds now for the buttons it did not
  // change, keys set by hand meanwhile included, so the pages show the keys
  // the game will read.
  if (!written.empty()) {
    if (written.compare(0, 3, "\xEF\xBB\xBF") == 0) written.erase(0, 3);
    int32_t mine[2][kGantryKeybindsButtons];
    std::memcpy(mine, s_store, sizeof mine);
    for (auto& row : s_store) std::memcpy(row, kDefaults, sizeof kDefaults);
    s_notice.clear();
    read_text(written);
    for (int p = 0; p < 2; p++)
      for (int b = 0; b < kGantryKeybindsButtons; b++)
        if (changed[p][b]) s_store[p][b] = mine[p][b];
  }
  remember_file_values();
  return true;
}

void note(int number, const std::string& what) {
  s_notice += (s_notice.empty() ? "" : "\n") + std::string(s_path) + ":" + std::to_string(number) + ": " + what;
}

void read_text(const std::string& text) {
  int player = -1;  // keys before the first known section are ignored
  int number = 0;   // of the line the piece belongs to, counted as the game counts
  bool line_start = true;
  for (const std::string& piece : binds_text_fgets_pieces(text)) {
    if (line_start) number++;
    line_start = piece.back() == '\n';
    std::string s = binds_text_trim(piece);
    if (s.empty() || s[0] == '#' || s[0] == ';') continue;
    if (s[0] == '[') {
      size_t end = s.find(']');
      std::string name = s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
      continue;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos || player < 0) continue;
    const std::string written = binds_text_trim(s.substr(0, eq));
    const std::string key = binds_text_lower(written);
    std::string value = binds_text_trim(s.substr(eq + 1));
    int button = -1;
    for (int b = 0; b < kGantryKeybindsButtons; b++)
      if (key == kNames[b]) button = b;
    // Such lines are told in the game's own words (the game names them at
    // every start), since the store's next write replaces them.
    if (button < 0) {
      note(number, "Unknown button: '" + written + "'");
      continue;
    }
    // As the game reads the file: "None" and an empty value unbind, while a
    // name SDL does not know leaves the button's key as it was; writing it
    // back as "None" would unbind it.
    const int32_t code = binds_text_scancode(value.c_str(), kBindsAliasesBasic);
    if (code == 0 && !value.empty() && !binds_text_equal_no_case(value, "None")) {
      note(number, std::string(kNames[button]) + ": Unknown key: '" + value + "'");
      continue;
    }
    s_store[player][button] = code;
  }
}

}  // namespace

void gantry_keybinds_init(const char* path) {
  std::snprintf(s_path, sizeof s_path, "keybinds.ini");
  if (path && *path) {
    const char* sep = nullptr;
    for (const char* c = path; *c; c++)
      if (*c == '/' || *c == '\\') sep = c;
    if (sep && sep - path <= 497)
      std::snprintf(s_path, sizeof s_path, "%.*skeybinds.ini", int(sep - path + 1), path);
  }
  s_notice.clear();
  s_problem.clear();
  // As the game reads the file: a button the file does not name has its
  // default key, not what an earlier read left in the store.
  for (auto& row : s_store) std::memcpy(row, kDefaults, sizeof kDefaults);
  std::string text, why;
  int got = binds_text_read(s_path, &text, &why);
  if (got == 0) {
    // Written from the store as it stands (a file another copy made
    // meanwhile is read instead).
    remember_file_values();
    write_file(&s_problem);
    return;
  }
  if (got < 0) {
    // There but unreadable: the file and the store stay as they are, as the
    // game keeps its default keys.
    std::string bytes, reason;
    if (user_file_read(s_path, kUserTextFileMax, &bytes, &reason) < 0)
      s_problem = std::string(s_path) + " cannot be read (" + reason + "); the game uses the default keys";
    else
      s_problem = why;
    remember_file_values();
    return;
  }
  read_text(text);
  remember_file_values();
  std::printf("[Keybinds] Loaded %s\n", s_path);
  if (!atomic_file_may_replace(s_path, &why)) s_problem = why;
}

bool gantry_keybinds_save(std::string* error) {
  if (!s_path[0]) std::snprintf(s_path, sizeof s_path, "keybinds.ini");
  return write_file(error);
}

int32_t gantry_keybinds_get_button(int player, int button) {
  return button >= 0 && button < kGantryKeybindsButtons ? s_store[row_of(player)][button] : 0;
}

void gantry_keybinds_set_button(int player, int button, int32_t scancode) {
  if (button >= 0 && button < kGantryKeybindsButtons) s_store[row_of(player)][button] = scancode;
}

void gantry_keybinds_reset_player(int player) {
  std::memcpy(s_store[row_of(player)], kDefaults, sizeof kDefaults);
}

const int32_t (*gantry_keybinds_get())[kGantryKeybindsButtons] { return s_store; }
int gantry_keybinds_button_count() { return kGantryKeybindsButtons; }
const char* gantry_keybinds_button_name(int button) {
  return button >= 0 && button < kGantryKeybindsButtons ? kNames[button] : "?";
}
const char* gantry_keybinds_path() { return s_path; }
const char* gantry_keybinds_notice() { return s_notice.c_str(); }
const char* gantry_keybinds_problem() { return s_problem.c_str(); }

uint16_t gantry_keybinds_read_player(const bool* state, int player) {
  if (!state) return 0;
  // Bit 11 down to bit 0.
  static const int kBits[12] = {kGkbR, kGkbL, kGkbX, kGkbA, kGkbRight, kGkbLeft,
                                kGkbDown, kGkbUp, kGkbStart, kGkbSelect, kGkbY, kGkbB};
  const int32_t* row = s_store[row_of(player)];
  uint16_t word = 0;
  for (int bit = 0; bit < 12; bit++) {
    int32_t sc = row[kBits[bit]];
    if (sc > 0 && sc < SDL_SCANCODE_COUNT && state[sc]) word |= uint16_t(1u << bit);
  }
  return word;
}
