/*
 * Turns bytes that a terminal or a JSON string would act on into visible escapes. One fixed-buffer
 * loop serves both forms; the std::string functions give it a buffer sized for the worst case,
 * then shrink that to the length returned.
 */
#include "util/text_escape.h"

#include <cstring>

namespace {

// The escaping both forms share; `quotes` also escapes quote and backslash,
// which only a JSON string needs.
size_t escape(char* out, size_t capacity, const char* in, bool quotes) {
  if (!capacity) return 0;
  size_t n = 0;
  out[0] = 0;
  if (!in) return 0;
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++) {
    // An escape takes up to 6 bytes, so going on only while n + 6 < capacity leaves room for it
    // and the NUL; a capacity of 6 or less gives an empty text.
    if (n + 6 >= capacity) break;
    unsigned char c = *p;
    switch (c) {
      case '\t': out[n++] = '\\', out[n++] = 't'; break;
      case '\n': out[n++] = '\\', out[n++] = 'n'; break;
      case '\r': out[n++] = '\\', out[n++] = 'r'; break;
      case '"':
      case '\\':
        if (quotes) out[n++] = '\\';
        out[n++] = char(c);
        break;
      default:
        if (c < 0x20 || (!quotes && c == 0x7F)) {
          out[n++] = '\\', out[n++] = 'u', out[n++] = '0', out[n++] = '0';
          out[n++] = kHex[c >> 4], out[n++] = kHex[c & 15];
        } else {
          out[n++] = char(c);
        }
    }
    if (n + 6 >= capacity) break;
  }
  out[n] = 0;
  return n;
}

}  // namespace

size_t json_escape(char* out, size_t capacity, const char* in) { return escape(out, capacity, in, true); }

size_t terminal_escape(char* out, size_t capacity, const char* in) { return escape(out, capacity, in, false); }

std::string terminal_escaped(const char* in) {
  if (!in) return {};
  // Six bytes at most per input byte, and the six the cut rule keeps free.
  std::string out(6 * std::strlen(in) + 7, '\0');
  out.resize(terminal_escape(out.data(), out.size(), in));
  return out;
}

size_t utf8_cut_length(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[n] is the first byte dropped, and a continuation byte there means a split character. For
  // 61 C3 A9 and limit 2, n steps back from A9 to C3 and 1 is returned.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

std::string terminal_excerpt(const std::string& text, size_t limit) {
  const size_t n = utf8_cut_length(text, limit);
  // The limit counts bytes before escaping, so the result can be longer; c_str() also ends the
  // text at an embedded NUL.
  std::string out = terminal_escaped(text.substr(0, n).c_str());
  if (n < text.size()) out += "...";
  return out;
}
