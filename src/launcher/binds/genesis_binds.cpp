/*
 * Holds a keyboard code and a gamepad source for each player and input, loaded from an ini file
 * with one section per player. The first call that needs the tables loads them over the defaults;
 * after that they answer the getters without touching the disk. A setter stores its value and
 * rewrites that player's section inside a fresh read of the file, keeping the other lines.
 */
#include "launcher/binds/genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"

namespace {

// kind 1 is a button and 2 an axis, with code as its number; other kinds are written as none.
// direction is -1 or 1 for an axis and 0 for the rest.
struct PadSource {
  int32_t kind, code, direction;
};

// The order is the input index that both default tables share, and the spelling is what the file
// must use, case included.
const char* const kNames[kGantryGenesisInputs] = {"Up", "Down", "Left", "Right", "A", "B",
                                                  "C",  "Start", "X",   "Y",     "Z", "Mode"};
const int32_t kKeyDefaults[2][kGantryGenesisInputs] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                       {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
const int32_t kPadDefaults[kGantryGenesisInputs] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int32_t s_keys[kGantryGenesisPlayers][kGantryGenesisInputs];
PadSource s_pads[kGantryGenesisPlayers][kGantryGenesisInputs];
bool s_initialised = false;

const char* path_or_default(const char* path) { return path && *path ? path : "settings.ini"; }

void default_pads(int player) {
  for (int i = 0; i < kGantryGenesisInputs; i++) s_pads[player][i] = {1, kPadDefaults[i], 0};
}

void default_keys(int player) {
  for (int i = 0; i < kGantryGenesisInputs; i++) s_keys[player][i] = player < 2 ? kKeyDefaults[player][i] : 0;
}

std::string strip_blanks(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
  return s.substr(a, b - a);
}

void load(const char* path) {
  for (int p = 0; p < kGantryGenesisPlayers; p++) {
    default_keys(p);
    default_pads(p);
  }
  s_initialised = true;
  std::string text;
  if (binds_text_read(path_or_default(path), &text) <= 0) return;
  int player = -1;
  for (const std::string& piece : binds_text_fgets_pieces(text, 512)) {
    std::string t = strip_blanks(piece);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t end = t.find(']');
      // For "[input.p2]" the closing bracket is at 9, so eight characters are taken, and the last
      // of them, '2', selects player index 1. Without a closing bracket the rest of the piece is
      // the name.
      std::string name = t.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      // Cleared before the test, so entries under a foreign section do not land on the previous
      // player.
      player = -1;
      if (name.size() == 8 && name.compare(0, 7, "input.p") == 0 && name[7] >= '1' && name[7] <= '4') player = name[7] - '1';
      continue;
    }
    size_t eq = t.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    std::string key = strip_blanks(t.substr(0, eq)), value = strip_blanks(t.substr(eq + 1));
    for (int i = 0; i < kGantryGenesisInputs; i++) {
      if (key == std::string("key.") + kNames[i]) {
        s_keys[player][i] = int32_t(std::strtol(value.c_str(), nullptr, 10));
      } else if (key == std::string("pad.") + kNames[i]) {
        // Stays when the value is neither button nor axis, so "none" or an unknown form unbinds
        // the input.
        PadSource src = {0, 0, 0};
        if (value.compare(0, 7, "button:") == 0) {
          src = {1, int32_t(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
        } else if (value.compare(0, 5, "axis:") == 0) {
          // The sign follows the last colon: "axis:2:-" gives code 2 and direction -1. In "axis:2"
          // the only colon is followed by the 2, so the direction is 1.
          size_t last = value.rfind(':');
          src = {2, int32_t(std::strtol(value.c_str() + 5, nullptr, 10)),
                 last + 1 < value.size() && value[last + 1] == '-' ? -1 : 1};
        }
        s_pads[player][i] = src;
      }
    }
  }
}

void ensure(const char* path) {
  if (!s_initialised) load(path);
}

std::string skip_blanks(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) a++;
  return s.substr(a);
}

// Whether `line` (after leading blanks) is `prefix`, optional blanks and "=".
bool is_entry(const std::string& line, const std::string& prefix) {
  std::string t = skip_blanks(line);
  if (t.compare(0, prefix.size(), prefix) != 0) return false;
  // Only blanks may stand between the name and the equals sign, so key.A does not match a longer
  // name such as key.A1.
  size_t at = prefix.size();
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) at++;
  return at < t.size() && t[at] == '=';
}

void rewrite_player(const char* path, int player) {
  std::string text;
  // Gives up on an unreadable file; a missing one reads as empty text and goes on to be created.
  if (binds_text_read(path_or_default(path), &text) < 0) return;
  std::vector<std::string> lines = binds_text_lines(text);
  std::vector<std::pair<std::string, std::string>> fresh;  // prefix, line
  char buf[96];
  for (int i = 0; i < kGantryGenesisInputs; i++) {
    std::snprintf(buf, sizeof buf, "key.%s = %d", kNames[i], s_keys[player][i]);
    fresh.emplace_back(std::string("key.") + kNames[i], buf);
  }
  for (int i = 0; i < kGantryGenesisInputs; i++) {
    const PadSource& s = s_pads[player][i];
    if (s.kind == 1) std::snprintf(buf, sizeof buf, "pad.%s = button:%d", kNames[i], s.code);
    else if (s.kind == 2) std::snprintf(buf, sizeof buf, "pad.%s = axis:%d:%c", kNames[i], s.code, s.direction < 0 ? '-' : '+');
    else std::snprintf(buf, sizeof buf, "pad.%s = none", kNames[i]);
    fresh.emplace_back(std::string("pad.") + kNames[i], buf);
  }
  char header[24];
  std::snprintf(header, sizeof header, "[input.p%d]", player + 1);
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size(); i++)
    if (skip_blanks(lines[i]).compare(0, std::strlen(header), header) == 0) {
      begin = i;
      break;
    }
  if (begin == lines.size()) {
    // Sets the new section apart, unless the file is empty or already ends in an empty line.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(header);
    for (auto& f : fresh) lines.push_back(f.second);
  } else {
    size_t end = lines.size();
    for (size_t i = begin + 1; i < lines.size(); i++)
      if (!lines[i].empty() && lines[i][0] == '[') {
        end = i;
        break;
      }
    for (auto& f : fresh) {
      bool replaced = false;
      for (size_t i = begin + 1; i < end && !replaced; i++)
        if (is_entry(lines[i], f.first)) {
          lines[i] = f.second;
          replaced = true;
        }
      if (replaced) continue;
      // A new entry goes after the section's last line that is not blank. With the header at 4,
      // entries at 5 and 6, a blank at 7 and the next header at 8, it is inserted at 7, before the
      // blank.
      size_t at = begin + 1;
      for (size_t i = begin + 1; i < end; i++)
        if (!strip_blanks(lines[i]).empty()) at = i + 1;
      lines.insert(lines.begin() + long(at), f.second);
      // The insertion pushed the next section down by one; without this step the section's last
      // line would drop out of later searches.
      end++;
    }
  }
  binds_text_write_lines(path_or_default(path), lines);
}

bool in_range(int player, int input) {
  return player >= 0 && player < kGantryGenesisPlayers && input >= 0 && input < kGantryGenesisInputs;
}

}  // namespace

void gantry_genesis_binds_init(const char* path) { load(path); }

int gantry_genesis_binds_get_key(const char* path, int player, int input) {
  ensure(path);
  return in_range(player, input) ? s_keys[player][input] : 0;
}

void gantry_genesis_binds_get_pad(const char* path, int player, int input, int* kind_out, int* code_out,
                                  int* direction_out) {
  ensure(path);
  PadSource s = in_range(player, input) ? s_pads[player][input] : PadSource{0, 0, 0};
  if (kind_out) *kind_out = s.kind;
  if (code_out) *code_out = s.code;
  if (direction_out) *direction_out = s.direction;
}

void gantry_genesis_binds_set_key(const char* path, int player, int input, int code) {
  ensure(path);
  if (!in_range(player, input)) return;
  // No other input loses the code, so one key may serve several inputs.
  s_keys[player][input] = code;
  rewrite_player(path, player);
}

void gantry_genesis_binds_set_pad(const char* path, int player, int input, int kind, int code, int value) {
  ensure(path);
  if (!in_range(player, input)) return;
  // Reduces value to a sign for an axis: -5 becomes -1 and 0 becomes 1. Other kinds store 0, as
  // load does.
  s_pads[player][input] = {kind, code, kind == 2 ? (value < 0 ? -1 : 1) : 0};
  rewrite_player(path, player);
}

void gantry_genesis_binds_reset(const char* path, int player) {
  ensure(path);
  if (player < 0 || player >= kGantryGenesisPlayers) return;
  default_keys(player);
  for (int p = 0; p < kGantryGenesisPlayers; p++) default_pads(p);
  rewrite_player(path, player);
}

// The old values stay in the tables until the next call that needs them loads them afresh.
void gantry_genesis_binds_unload_for_tests() { s_initialised = false; }
