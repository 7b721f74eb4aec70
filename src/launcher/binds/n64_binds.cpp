/*
 * Keeps two binding slots per input for two devices in one table, and mirrors that table in a text
 * file. The first get, set or reset fills it through ensure(): defaults first, then the file's
 * lines over them. A set or reset changes the table and writes the whole file again from it, so
 * comments and unknown lines in the file are not kept. The table belongs to the process, not to a
 * path: once it is loaded, a get, set or reset with another path does not read that file.
 */
#include "launcher/binds/n64_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/binds_text.h"

namespace {

struct Binding {
  int32_t kind;
  int32_t code;
};

// The position is the input number, shared with both default tables and the store. The file uses
// these spellings, matched with case, so renaming one orphans its saved lines.
const char* const kKeys[kGantryN64Inputs] = {"A",        "B",          "Z",          "START",       "DPAD_UP",
                                             "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",           "R",
                                             "C_UP",     "C_DOWN",     "C_LEFT",     "C_RIGHT",     "STICK_UP",
                                             "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevices[2] = {"kb", "pad"};
// Indexed by binding kind: the loader turns a word into its position and the writer turns it back,
// so the order must follow GantryN64Kind.
const char* const kWords[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr Binding kNone = {0, -1};
// Keyboard: X Z LeftShift/Space Return/KeypadEnter Up Down Left Right Q E I K J L W S A D.
const Binding kKeyboard[kGantryN64Inputs][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Z takes axis+ on 4 or 5, which the label code names LT and RT, so either trigger works. C_UP is
// {4, 3}, axis- on 3, shown as "R-Stick Up".
const Binding kController[kGantryN64Inputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

Binding s_store[2][kGantryN64Inputs][2];
bool s_initialised = false;

const char* path_or_default(const char* path) { return path && *path ? path : "input.cfg"; }

void defaults(int device) {
  std::memcpy(s_store[device], device == 0 ? kKeyboard : kController, sizeof s_store[device]);
}

// Takes the text only when strtol stops at its end: "27x" and "27 " fail, and so does empty text,
// which would otherwise read as 0.
bool parse_number(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end) return false;
  *out = int32_t(v);
  return true;
}

// When the read yields nothing the defaults stand whole, and a malformed line is skipped without
// touching its slot.
void load(const char* path) {
  defaults(0);
  defaults(1);
  s_initialised = true;
  std::string text;
  if (binds_text_read(path_or_default(path), &text) <= 0) return;
  for (const std::string& piece : binds_text_fgets_pieces(text)) {
    std::string line = piece;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string left = line.substr(0, eq), value = line.substr(eq + 1);
    // "kb.Z.1=key:44" splits at the first and last dot into "kb", "Z" and slot 1, then at the
    // colon into kind 1 and code 44. Nothing trims blanks, so "kb.Z.1 = key:44" fails on the slot
    // "1 " and is skipped.
    size_t first = left.find('.'), last = left.rfind('.');
    if (first == std::string::npos || first == last) continue;
    std::string dev = left.substr(0, first), key = left.substr(first + 1, last - first - 1);
    int32_t slot = -1;
    if (!parse_number(left.substr(last + 1), &slot) || slot < 0 || slot > 1) continue;
    int d = dev == "kb" ? 0 : dev == "pad" ? 1 : -1;
    int input = -1;
    for (int i = 0; i < kGantryN64Inputs; i++)
      if (key == kKeys[i]) input = i;
    if (d < 0 || input < 0) continue;
    Binding b = kNone;
    if (value != "none") {
      size_t colon = value.find(':');
      if (colon == std::string::npos) continue;
      std::string word = value.substr(0, colon);
      int kind = 0;
      for (int k = 1; k < 8; k++)
        if (word == kWords[k]) kind = k;
      if (kind == 0 || !parse_number(value.substr(colon + 1), &b.code)) continue;
      b.kind = kind;
    }
    s_store[d][input][slot] = b;
    // The writer puts slot 1 after slot 0, so slot 0 starts the pair afresh.
    if (slot == 0) s_store[d][input][1] = kNone;
  }
}

void ensure(const char* path) {
  if (!s_initialised) load(path);
}

void write_file(const char* path) {
  std::string out =
      "# Tarnwick input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[128];
  for (int d = 0; d < 2; d++)
    for (int i = 0; i < kGantryN64Inputs; i++)
      for (int s = 0; s < 2; s++) {
        const Binding& b = s_store[d][i][s];
        // An empty slot 1 needs no line, since loading the slot 0 line already clears it.
        if (b.kind == 0) continue;
        // The setter stores any kind unchecked, so this test keeps kWords from being indexed out
        // of range.
        if (b.kind < 0 || b.kind > 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevices[d], kKeys[i], s);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevices[d], kKeys[i], s, kWords[b.kind], b.code);
        out += line;
      }
  binds_text_write(path_or_default(path), out);
}

}  // namespace

void gantry_n64_binds_init(const char* path) { load(path); }

// The outputs get 0 and -1 before the range check, so they are set on every path; either pointer
// may be null.
void gantry_n64_binds_get(const char* path, int device, int input, int slot, int* kind_out, int* code_out) {
  if (kind_out) *kind_out = 0;
  if (code_out) *code_out = -1;
  if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= kGantryN64Inputs) return;
  ensure(path);
  if (kind_out) *kind_out = s_store[device][input][slot].kind;
  if (code_out) *code_out = s_store[device][input][slot].code;
}

void gantry_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code) {
  if (device < 0 || device > 1 || slot < 0 || slot > 1 || input < 0 || input >= kGantryN64Inputs) return;
  // Loading first matters twice: a later first load would overwrite the new value, and the full
  // rewrite would drop the bindings the file already holds.
  ensure(path);
  s_store[device][input][slot] = {kind, code};
  write_file(path);
}

void gantry_n64_binds_reset_device(const char* path, int device) {
  if (device < 0 || device > 1) return;
  // The other device's bindings are written back too, so they must be loaded before the file is
  // replaced.
  ensure(path);
  defaults(device);
  write_file(path);
}

void gantry_n64_binds_label(int kind, int code, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                           "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char* const kAxisPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  char text[64];
  switch (kind) {
    case 1:
      if (const char* n = binds_text_scancode_name(code)) binds_text_copy(text, sizeof text, n);
      else std::snprintf(text, sizeof text, "Key %d", code);
      break;
    case 2:
      binds_text_copy(text, sizeof text, code >= 0 && code <= 14 ? kButtons[code] : "Button");
      break;
    case 3:
    case 4:
      if (code >= 0 && code <= 5) binds_text_copy(text, sizeof text, (kind == 3 ? kAxisPos : kAxisNeg)[code]);
      else binds_text_copy(text, sizeof text, kind == 3 ? "Axis+" : "Axis-");
      break;
    case 5:
      std::snprintf(text, sizeof text, "Btn %d", code);
      break;
    case 6:
      std::snprintf(text, sizeof text, "Axis %d+", code);
      break;
    case 7:
      std::snprintf(text, sizeof text, "Axis %d-", code);
      break;
    default:
      binds_text_copy(text, sizeof text, "\xE2\x80\x94");
  }
  binds_text_copy(out, capacity, text);
}

// Dropping the flag is enough: the next ensure() resets the table to the defaults and reads the
// file again.
void gantry_n64_binds_unload_for_tests() { s_initialised = false; }
