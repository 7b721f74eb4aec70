/*
 * Translates between key names and the numeric codes the binding tables hold, and moves binding
 * files between disk, text and lines. A name goes to SDL first and then to the alias tables; a
 * code goes back through one range-checked SDL lookup that the written name and the label both
 * build on. A store reads a file as one string, cuts it into lines or pieces, and hands edited
 * lines back to be joined and written in one replacement. No state is kept between calls.
 */
#include "launcher/binds/binds_text.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "util/atomic_file.h"

namespace {

struct Alias {
  const char* name;
  int32_t code;
};

const Alias kBasicAliases[] = {{"enter", 40},     {"return", 40}, {"tab", 43},    {"space", 44},
                               {"lshift", 225},   {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                               {"backslash", 49}, {"esc", 41},    {"escape", 41}, {"backspace", 42}};
// "none" yields 0, which a caller cannot tell from an unknown name.
const Alias kWideAliases[] = {{"lalt", 226},   {"ralt", 230},   {"none", 0},     {"mouse1", 513}, {"mouse2", 514},
                              {"mouse3", 515}, {"mouse4", 516}, {"mouse5", 517}, {"lmb", 513},    {"mmb", 514},
                              {"rmb", 515}};
const char* const kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

int32_t binds_text_scancode(const char* name, BindsAliasSet aliases) {
  if (!name || !*name) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
  // Cutting at 31 characters cannot create a false match, as the longest alias has nine.
  std::string low = binds_text_lower(std::string(name).substr(0, 31));
  for (const Alias& a : kBasicAliases)
    if (low == a.name) return a.code;
  if (aliases == kBindsAliasesWide)
    for (const Alias& a : kWideAliases)
      if (low == a.name) return a.code;
  return 0;
}

const char* binds_text_scancode_name(int32_t code) {
  // Mouse codes 513 to 517 end here too, because SDL's count is 512; callers that want them named
  // must test that range first.
  if (code <= 0 || code >= SDL_SCANCODE_COUNT) return nullptr;
  const char* n = SDL_GetScancodeName(SDL_Scancode(code));
  // SDL answers an unnamed scancode with an empty string, so both forms of no name become null.
  return n && *n ? n : nullptr;
}

const char* binds_text_written_name(int32_t code, bool mouse) {
  if (mouse && code >= kBindsMouseFirst && code <= kBindsMouseLast) return kMouseNames[code - kBindsMouseFirst];
  const char* n = binds_text_scancode_name(code);
  return n ? n : "None";
}

void binds_text_key_label(int32_t code, char* out, size_t size) {
  const char* text = "(unbound)";
  if (code >= kBindsMouseFirst && code <= kBindsMouseLast) {
    text = kMouseNames[code - kBindsMouseFirst];
  } else if (const char* n = binds_text_scancode_name(code)) {
    text = n;
  }
  binds_text_copy(out, size, text);
}

const char* binds_text_button_name(int button) {
  if (button < 0 || button >= SDL_GAMEPAD_BUTTON_COUNT) return nullptr;
  return SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
}

const char* binds_text_axis_name(int axis) {
  if (axis < 0 || axis >= SDL_GAMEPAD_AXIS_COUNT) return nullptr;
  return SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis));
}

void binds_text_copy(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  // Leaves room for the terminator: "Mouse1" into 4 bytes becomes "Mou". The size check above
  // keeps size - 1 from wrapping.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memmove(out, text, n);
  out[n] = 0;
}

std::string binds_text_trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) a++;
  while (b > a && is_blank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// Changes only the bytes A to Z, whatever the locale, so UTF-8 sequences pass through intact.
std::string binds_text_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool binds_text_equal_no_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && binds_text_lower(a) == binds_text_lower(b);
}

int binds_text_read(const char* path, std::string* text, std::string* reason) {
  std::string error;
  int got = atomic_file_read_existing(path, text, &error);
  if (reason) *reason = error;
  if (got < 0) text->clear();
  // A byte-order mark some editors put first would hide the first section.
  if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
  return got;
}

std::vector<std::string> binds_text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t len = end - start;
    // Also drops a carriage return that ends the text with no line feed after it.
    if (len > 0 && text[start + len - 1] == '\r') len--;
    lines.emplace_back(text, start, len);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> binds_text_fgets_pieces(const std::string& text, size_t buffer) {
  std::vector<std::string> pieces;
  // buffer must be at least 2: with 1, each piece would be empty and the loop would not advance.
  // With 256, a line of 300 characters and its line feed comes out as pieces of 255 and 46 bytes.
  size_t max = buffer - 1, at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (end - at > max) end = at + max;
    pieces.emplace_back(text, at, end - at);
    at = end;
  }
  return pieces;
}

bool binds_text_write(const char* path, const std::string& text) {
  std::string error;
  // A file we cannot read may hold something the user wants, and one the
  // user made read-only is theirs: both are left as they are.
  if (atomic_file_replace_text(path, text, &error)) return true;
  std::fprintf(stderr, "[gantry] %s is left as it is: %s\n", path, error.c_str());
  return false;
}

bool binds_text_write_lines(const char* path, const std::vector<std::string>& lines) {
  std::string out;
  // The last line gets a line feed too. Lines from binds_text_lines have lost their carriage
  // returns, so a CRLF file comes back with plain line feeds.
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return binds_text_write(path, out);
}
