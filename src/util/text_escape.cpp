#include "util/text_escape.h"

#include <cstring>

size_t json_escape(char* out, size_t capacity, const char* in) {
  if (!capacity) return 0;
  size_t n = 0;
  out[0] = 0;
  if (!in) return 0;
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++) {
    if (n + 6 >= capacity) break;
    unsigned char c = *p;
    switch (c) {
      case '\t': out[n++] = '\\', out[n++] = 't'; break;
      case '\n': out[n++] = '\\', out[n++] = 'n'; break;
      case '\r': out[n++] = '\\', out[n++] = 'r'; break;
      case '"':
      case '\\': out[n++] = '\\', out[n++] = char(c); break;
      default:
        if (c < 0x20) {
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

std::string json_escaped(const char* in) {
  if (!in) return {};
  // Six bytes at most per input byte, and the six the cut rule keeps free.
  std::string out(6 * std::strlen(in) + 7, '\0');
  out.resize(json_escape(out.data(), out.size(), in));
  return out;
}
