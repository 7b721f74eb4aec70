/*
 * Keeps one in-memory table of account ids, each with a level and a label, and mirrors it to an
 * INI-style text file. Loading empties the table and feeds it line by line through the parser,
 * where the current section supplies each entry's level. Lookups search the table linearly, and a
 * change made through the setter rewrites the whole file. The load by directory has to come before
 * such changes if they are to reach the disk, because it sets the path that saving needs.
 */
#include "launcher/recomp_moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "util/atomic_file.h"

namespace {

struct ModerationEntry {
  char id[40];
  char label[64];
  int level;
};

struct ModerationList {
  ModerationEntry entries[kRecompModerationMaxEntries];
  int count;
  // Set only by recomp_moderation_load. While it is empty, saving returns -1, even if a load from
  // text has already set `loaded`.
  char path[1024];
  int loaded;
};

ModerationList s_list;

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Labels come from other players: a line break inside one would let a peer
// write sections and entries into this file, so control characters are
// blanked before a label is stored.
void store_label(char* out, const char* label, size_t len) {
  if (len > 63) len = 63;
  // A label "Bob", line break, "[blocked]" is stored as "Bob [blocked]" and so stays on its
  // entry's own line.
  for (size_t i = 0; i < len; ++i) out[i] = is_control(static_cast<unsigned char>(label[i])) ? ' ' : label[i];
  out[len] = 0;
}

// An id is written as a key; one holding "=" or a control character would
// not read back as itself.
bool id_storable(const char* id) {
  size_t len = std::strlen(id);
  // The id field holds 39 bytes and a terminator. A longer id is refused rather than cut, since a
  // cut one would no longer compare equal to the account's id.
  if (len == 0 || len > 39) return false;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c == '=' || is_control(c)) return false;
  }
  return true;
}

int find(const char* id) {
  for (int i = 0; i < s_list.count; ++i)
    if (std::strcmp(s_list.entries[i].id, id) == 0) return i;
  return -1;
}

// Moves both pointers inward without touching the text. Line ends are stripped only in the pass
// over a whole line; the later passes over key and label work on what that pass left.
void trim(const char*& begin, const char*& end, bool trailing_newlines) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || (trailing_newlines && (end[-1] == '\r' || end[-1] == '\n'))))
    --end;
}

void parse_line(const char* begin, const char* end, int* section) {
  trim(begin, end, true);
  if (begin == end || *begin == '#' || *begin == ';') return;
  size_t len = static_cast<size_t>(end - begin);
  if (*begin == '[') {
    // Section names must match exactly, case included. Any other header sets the level to none, so
    // the entries below it are skipped until a known section starts.
    if (len == 9 && std::memcmp(begin, "[ignored]", 9) == 0) *section = RECOMP_MODERATION_IGNORED;
    else if (len == 9 && std::memcmp(begin, "[blocked]", 9) == 0) *section = RECOMP_MODERATION_BLOCKED;
    else *section = RECOMP_MODERATION_NONE;
    return;
  }
  if (*section == RECOMP_MODERATION_NONE) return;
  // The first "=" splits the line, so "abc = x=y" gives the id "abc" and the label "x=y". A line
  // without "=" still makes an entry, with an empty label.
  const char* eq = static_cast<const char*>(std::memchr(begin, '=', len));
  const char* key_end = eq ? eq : end;
  const char* key_begin = begin;
  trim(key_begin, key_end, false);
  size_t key_len = static_cast<size_t>(key_end - key_begin);
  if (key_len == 0 || key_len > 39) return;
  // Writes to the slot just past the last entry, so the caller must make sure the table is not
  // full; the loop in recomp_moderation_load_text checks this before each line. Repeated ids are
  // not merged: each takes a slot, and level lookups use the first.
  ModerationEntry& e = s_list.entries[s_list.count];
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.id, key_begin, key_len);
  if (eq) {
    const char* label_begin = eq + 1;
    const char* label_end = end;
    trim(label_begin, label_end, false);
    store_label(e.label, label_begin, static_cast<size_t>(label_end - label_begin));
  }
  e.level = *section;
  ++s_list.count;
}

void append_section(std::string& text, int level, const char* name) {
  bool any = false;
  for (int i = 0; i < s_list.count; ++i) {
    const ModerationEntry& e = s_list.entries[i];
    if (e.level != level) continue;
    // The header waits for the first matching entry, so a level without entries leaves no section
    // in the file.
    if (!any) {
      text += "\n[";
      text += name;
      text += "]\n";
      any = true;
    }
    text += e.id;
    text += " = ";
    text += e.label;
    text += "\n";
  }
}

}  // namespace

void recomp_moderation_load_text(const char* text, unsigned long size) {
  s_list.count = 0;
  s_list.loaded = 1;
  int section = RECOMP_MODERATION_NONE;
  const char* p = text;
  const char* end = text + size;
  // Reading stops once 512 entries are held, and the rest of the text is ignored. Each round moves
  // forward by at least one byte, because a line is empty only when `p` stands on a newline, which
  // is then stepped over.
  while (p < end && s_list.count < kRecompModerationMaxEntries) {
    // Lines are read at most 511 characters at a time; the rest of a longer
    // line reads as the next one.
    const char* line_end = p;
    while (line_end < end && line_end - p < 511 && *line_end != '\n') ++line_end;
    const char* next = line_end;
    if (next < end && *next == '\n') ++next;
    // A NUL ends the text of a line, as a C-string reader sees it.
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(line_end - p)));
    parse_line(p, nul ? nul : line_end, &section);
    p = next;
  }
}

void recomp_moderation_load(const char* directory) {
  if (!directory || !directory[0]) directory = ".";
  std::snprintf(s_list.path, sizeof s_list.path, "%s/moderation.ini", directory);
  s_list.count = 0;
  // Marked as loaded before the file is opened, so a missing file counts as a valid empty list and
  // the first save can create it.
  s_list.loaded = 1;
  FILE* f = std::fopen(s_list.path, "rb");
  if (!f) return;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  recomp_moderation_load_text(text.data(), text.size());
}

int recomp_moderation_save() {
  if (!s_list.loaded || !s_list.path[0]) return -1;
  // The text is rebuilt from the fixed header and the table, so comments added by hand and unknown
  // sections of the old file are not carried over.
  std::string text = kHeader;
  append_section(text, RECOMP_MODERATION_IGNORED, "ignored");
  append_section(text, RECOMP_MODERATION_BLOCKED, "blocked");
  std::string error;
  if (atomic_file_replace_text(s_list.path, text, &error)) return 0;
  std::fprintf(stderr, "[Launcher] %s is left as it is: %s\n", s_list.path, error.c_str());
  return -1;
}

int recomp_moderation_level(const char* account_id) {
  if (!account_id || !account_id[0]) return 0;
  int i = find(account_id);
  return i < 0 ? 0 : s_list.entries[i].level;
}

int recomp_moderation_is_ignored(const char* account_id) {
  int level = recomp_moderation_level(account_id);
  // Blocking includes ignoring, so a blocked account answers yes here as well.
  return level == RECOMP_MODERATION_IGNORED || level == RECOMP_MODERATION_BLOCKED;
}

int recomp_moderation_is_blocked(const char* account_id) {
  return recomp_moderation_level(account_id) == RECOMP_MODERATION_BLOCKED;
}

void recomp_moderation_set(const char* account_id, const char* label, int level) {
  if (!account_id || !account_id[0] || !id_storable(account_id)) return;
  int i = find(account_id);
  if (level != RECOMP_MODERATION_NONE) {
    if (i < 0) {
      if (s_list.count >= kRecompModerationMaxEntries) return;
      i = s_list.count++;
      std::memset(&s_list.entries[i], 0, sizeof s_list.entries[i]);
      std::snprintf(s_list.entries[i].id, sizeof s_list.entries[i].id, "%s", account_id);
    }
    // A null or empty label keeps the stored one, so a level can be changed without knowing the
    // name.
    if (label && label[0]) store_label(s_list.entries[i].label, label, std::strlen(label));
    s_list.entries[i].level = level;
  } else {
    if (i < 0) return;
    // The last entry fills the gap: removing index 1 of 4 moves entry 3 to index 1. Order is not
    // kept, so indexes used with recomp_moderation_get do not hold across a removal.
    s_list.entries[i] = s_list.entries[s_list.count - 1];
    --s_list.count;
  }
  recomp_moderation_save();
}

int recomp_moderation_count() { return s_list.count; }

int recomp_moderation_get(int index, char* id_out, int id_capacity, char* label_out, int label_capacity,
                          int* level_out) {
  if (index < 0 || index >= s_list.count) return 0;
  const ModerationEntry& e = s_list.entries[index];
  if (id_out && id_capacity > 0) std::snprintf(id_out, static_cast<size_t>(id_capacity), "%s", e.id);
  if (label_out && label_capacity > 0) std::snprintf(label_out, static_cast<size_t>(label_capacity), "%s", e.label);
  if (level_out) *level_out = e.level;
  return 1;
}

int recomp_moderation_blocked_list(char* buffer, int capacity) {
  if (buffer && capacity > 0) buffer[0] = 0;
  int total = 0;
  int used = 0;
  bool writing = buffer && capacity > 0;
  for (int i = 0; i < s_list.count; ++i) {
    const ModerationEntry& e = s_list.entries[i];
    if (e.level != RECOMP_MODERATION_BLOCKED) continue;
    int sep = total > 0 ? 1 : 0;
    int len = static_cast<int>(std::strlen(e.id));
    // The total keeps counting after the buffer is full, so a caller can allocate the result plus
    // one byte and call again. With ids "ab" and "cde" and a capacity of 6, the second needs 2 + 1
    // + 3 + 1 = 7 bytes, so the buffer holds "ab" and the return value is 6.
    total += sep + len;
    if (!writing) continue;
    if (used + sep + len + 1 > capacity) {
      // Writing stops for good here, so a shorter id further on cannot slip in after a skipped
      // one.
      writing = false;
      continue;
    }
    if (sep) buffer[used++] = ';';
    std::memcpy(buffer + used, e.id, static_cast<size_t>(len));
    used += len;
    buffer[used] = 0;
  }
  return total;
}
