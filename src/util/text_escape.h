#pragma once
// Escaping text that came from outside the program (a file the user or
// someone else wrote, a mod's manifest, whatever a crashed run held) before
// it goes where bytes act: into the reports' JSON strings, and onto the
// terminal, where an escape sequence would retitle the window, move the
// cursor or worse.
#include <cstddef>
#include <string>

// JSON string escaping: tab, newline and carriage return as \t \n \r, quote
// and backslash with a backslash before them, other bytes below 0x20 as
// \u00XX (lower-case hex), everything else (bytes 0x80 and up too) as it is.
// Stops once the escaped length plus 6 reaches `capacity`, so the result
// (always terminated) is cut silently. Returns its length. No heap, no
// locale, no lock: the crash reports call it inside a signal handler.
size_t json_escape(char* out, size_t capacity, const char* in);

// For text echoed on the terminal: the control bytes (below 0x20, and 0x7F)
// escaped as above; quote and backslash, harmless there, stay as they are.
// `terminal_escape` cuts as `json_escape` does (for callers that may not
// allocate); `terminal_escaped` never cuts, and gives an empty text for null.
size_t terminal_escape(char* out, size_t capacity, const char* in);
std::string terminal_escaped(const char* in);

// A piece of outside text quoted inside a message (a manifest's key, a
// name): at most `limit` bytes of it, cut where a UTF-8 character starts and
// followed by "..." when cut, then escaped as `terminal_escaped` does. A
// file may hold a value megabytes long; the message stays one readable line.
std::string terminal_excerpt(const std::string& text, size_t limit = 80);

// The length of the longest start of `text` that is at most `limit` bytes and
// does not split a UTF-8 character.
size_t utf8_cut_length(const std::string& text, size_t limit);
