#include "launcher/binds/keybinds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"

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
// line each; the next write replaces those lines, so it ends them too.
std::string s_notice;

int row_of(int player) { return player == 2 ? 1 : 0; }

// The store's own sections: what a header selects as the reader takes it.
bool store_section(const std::string& header_line) {
  const size_t end = header_line.find(']');
  const std::string name = header_line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  return name == "player1" || name == "player2";
}

// The sections of the file on disk the store does not hold (the game's
// players 3 to 8, say), as they stand there: a rewrite keeps them after the
// store's two, so keys set for those players by hand are not lost.
std::string other_sections() {
  std::string text;
  if (binds_text_read(s_path, &text) <= 0) return "";
  std::string out;
  bool keep = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    const std::string trimmed = binds_text_trim(line);
    if (!trimmed.empty() && trimmed[0] == '[') keep = !store_section(trimmed);
    if (!keep) continue;
    if (line.back() != '\n') line += '\n';
    out += line;
  }
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") != 0) out += '\n';
  return out;
}

std::string file_text() {
  std::string out = kHeader;
  char line[128];
  for (int p = 0; p < 2; p++) {
    std::snprintf(line, sizeof line, "[%s]\n", p == 0 ? "player1" : "player2");
    out += line;
    for (int b = 0; b < kGantryKeybindsButtons; b++) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", kNames[b], binds_text_written_name(s_store[p][b], false));
      out += line;
    }
    out += "\n";
  }
  return out + other_sections();
}

bool write_file() {
  if (!binds_text_write(s_path, file_text())) return false;
  std::printf("[Keybinds] Wrote %s\n", s_path);
  s_notice.clear();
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
  std::string text;
  int got = binds_text_read(s_path, &text);
  if (got == 0) {
    write_file();
    return;
  }
  if (got < 0) return;  // there but unreadable: keep it and the store as they are
  read_text(text);
  std::printf("[Keybinds] Loaded %s\n", s_path);
}

void gantry_keybinds_save() {
  if (!s_path[0]) std::snprintf(s_path, sizeof s_path, "keybinds.ini");
  write_file();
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
