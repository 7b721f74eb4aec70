#pragma once
// Text helpers the binding stores share: key names to scancodes and back,
// the one label rule for a key code, and whole-file reads and writes (every
// write replaces the file atomically; a file that exists but cannot be read
// is never rewritten).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Key codes 513..517 stand for mouse buttons 1..5 in the binding tables.
constexpr int32_t kBindsMouseFirst = 513;
constexpr int32_t kBindsMouseLast = 517;

// Which extra spellings a store accepts after SDL's own key names.
enum BindsAliasSet {
  kBindsAliasesBasic,  // enter return tab space lshift rshift lctrl rctrl backslash esc escape backspace
  kBindsAliasesWide,   // basic + lalt ralt, "none"/empty, mouse1..mouse5, lmb mmb rmb
};

// SDL's scancode for a key name (any case), else the store's aliases, else 0.
int32_t binds_text_scancode(const char* name, BindsAliasSet aliases);

// SDL's name of a scancode, or null when it has none (0 and unknown codes).
const char* binds_text_scancode_name(int32_t code);

// The name a store writes for a code: SDL's name, "Mouse1".."Mouse5" when
// `mouse` is set, else "None".
const char* binds_text_written_name(int32_t code, bool mouse);

// The label rule: 0 "(unbound)", 513..517 "Mouse1".."Mouse5", else SDL's
// name or "(unbound)"; cut to `size` - 1 bytes.
void binds_text_key_label(int32_t code, char* out, size_t size);

// SDL's names of a gamepad button and axis ("a", "leftx", ...), null when
// the number names none.
const char* binds_text_button_name(int button);
const char* binds_text_axis_name(int axis);

// Copies at most size - 1 bytes and ends the text (null text: empty).
void binds_text_copy(char* out, size_t size, const char* text);

// Blanks: space, tab, line feed, carriage return, vertical tab, form feed.
std::string binds_text_trim(const std::string& s);
std::string binds_text_lower(std::string s);
bool binds_text_equal_no_case(const std::string& a, const std::string& b);

// Reads a whole text file. 1 read, 0 missing (empty text), -1 exists but
// cannot be read (must not be rewritten), `reason` (when given) saying why.
int binds_text_read(const char* path, std::string* text, std::string* reason = nullptr);

// Splits at line feeds; a carriage return before a line feed is dropped and
// a final line feed does not give an extra empty line.
std::vector<std::string> binds_text_lines(const std::string& text);

// The pieces a 256-byte fgets buffer would return: lines cut at 255 bytes,
// each piece keeping its line feed.
std::vector<std::string> binds_text_fgets_pieces(const std::string& text, size_t buffer = 256);

// Joins lines, each followed by a line feed, and replaces the file
// atomically. A file that cannot be read, or that the user made read-only,
// is left as it is and said on standard error. False when it was not
// written.
bool binds_text_write_lines(const char* path, const std::vector<std::string>& lines);
bool binds_text_write(const char* path, const std::string& text);
