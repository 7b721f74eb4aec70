#include "launcher/binds/launcher_ini.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/atomic_file.h"
#include "util/write_notice.h"

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') len--;
    lines.emplace_back(text, start, len);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// The header name of a line, or false when the line is no header.
bool header_name(const std::string& line, std::string* name) {
  const char* p = skip_blanks(line.c_str());
  if (*p != '[') return false;
  p++;
  const char* close = std::strchr(p, ']');
  name->assign(p, close ? size_t(close - p) : std::strlen(p));
  return true;
}

bool equal_no_case(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Whether `p` holds the key, then blanks, then "=".
bool is_key_line(const char* p, const char* key) {
  size_t n = std::strlen(key);
  if (std::strlen(p) < n || !equal_no_case(p, n, key)) return false;
  return *skip_blanks(p + n) == '=';
}

bool is_blank(const std::string& line) { return *skip_blanks(line.c_str()) == 0; }

// Each change writes the file at once (every pad button Auto Map All
// captures, say), so one unwritable file could repeat the same complaint
// many times in a run: print the 1st, 2nd, 4th, 8th...
// A failure said is noted for the game's own writers of the same file,
// which follow at PLAY: they do not say it again.
unsigned s_complaints = 0;
void complain(const char* path, const std::string& text, const std::string& why) {
  s_complaints++;
  if ((s_complaints & (s_complaints - 1)) != 0) return;
  std::fprintf(stderr, "[gantry] %s\n", text.c_str());
  write_notice_note_said(path, why);
}

// Sets one key in the lines of an ini text (see launcher_ini_kv_write).
void set_in_lines(std::vector<std::string>* lines_ptr, const LauncherIniEntry& e) {
  std::vector<std::string>& lines = *lines_ptr;
  const char* section = e.section.c_str();
  const char* key = e.key.c_str();
  char entry[768];
  std::snprintf(entry, sizeof entry, "%s = %s", key, e.value.c_str());
  char header[96];
  std::snprintf(header, sizeof header, "[%s]", section);

  size_t begin = 0, end = 0;
  std::string name;
  bool found_section = false;
  for (size_t i = 0; i < lines.size(); i++) {
    if (header_name(lines[i], &name) && equal_no_case(name.c_str(), name.size(), section)) {
      found_section = true;
      begin = i + 1;
      end = lines.size();
      for (size_t j = begin; j < lines.size(); j++)
        if (header_name(lines[j], &name)) {
          end = j;
          break;
        }
      break;
    }
  }

  if (found_section) {
    size_t hit = end;
    for (size_t i = begin; i < end && hit == end; i++) {
      const char* p = skip_blanks(lines[i].c_str());
      if (*p != '#' && is_key_line(p, key)) hit = i;
    }
    // A key the user commented out comes back in its own place.
    for (size_t i = begin; i < end && hit == end; i++) {
      const char* p = skip_blanks(lines[i].c_str());
      if (*p == '#' && is_key_line(skip_blanks(p + 1), key)) hit = i;
    }
    if (hit != end) {
      lines[hit] = entry;
    } else {
      size_t at = begin;
      for (size_t i = begin; i < end; i++)
        if (!is_blank(lines[i])) at = i + 1;
      lines.insert(lines.begin() + long(at), entry);
    }
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(header);
    lines.emplace_back(entry);
  }
}

bool write_all(const char* path, const std::vector<LauncherIniEntry>& entries, bool quiet, std::string* error) {
  if (error) error->clear();
  if (!path || !*path) return false;
  std::string why;
  // The file is read again under the folder lock, so what the user or the
  // game changed in it meanwhile stays; a file that cannot be read would
  // keep only the new keys, and one the user made read-only is theirs to
  // keep as it is.
  const AtomicUpdateResult result = atomic_file_update_text(
      path,
      [&](const std::string& now, bool, std::string* out) {
        if (entries.empty()) return false;
        std::vector<std::string> lines = split_lines(now);
        for (const LauncherIniEntry& e : entries) set_in_lines(&lines, e);
        for (const std::string& line : lines) {
          *out += line;
          *out += '\n';
        }
        return true;
      },
      &why);
  if (result == kAtomicUpdateWritten || result == kAtomicUpdateUnchanged) {
    if (result == kAtomicUpdateWritten) write_notice_written(path);
    return true;
  }
  if (!quiet)
    complain(path, result == kAtomicUpdateRefused ? std::string(path) + " is left as it is: " + why : why, why);
  if (error) *error = why;
  return false;
}

}  // namespace

bool launcher_ini_kv_write_all(const char* path, const std::vector<LauncherIniEntry>& entries, std::string* error) {
  return write_all(path, entries, false, error);
}

bool launcher_ini_writable(const char* path, std::string* error) { return write_all(path, {}, true, error); }

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value,
                           std::string* error) {
  if (!path || !*path || !section || !key) return false;
  return launcher_ini_kv_write_all(path, {{section, key, value ? value : ""}}, error);
}

void launcher_ini_reset_for_tests() { s_complaints = 0; }
