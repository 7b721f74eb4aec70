#include "util/write_notice.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "util/atomic_file.h"

namespace {

// (file, words) said in this request. Made at its first use and never
// destroyed: a writer may run before the statics are made (a constructor
// function) or after they are gone (at exit).
struct Said {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>> entries;
};
Said& said() {
  static Said* const s = new Said;
  return *s;
}

// The file a write of `file` replaces, by its folder's real path: the
// launcher names "rom.cfg" where the game names the full path, and a file
// not made yet has no real path of its own.
std::string file_key(const char* file) {
  const std::string target = atomic_file_resolve_target(file ? file : "");
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return target;
  const std::string folder = real;
  return (folder == "/" ? "" : folder) + "/" + name;
}

}  // namespace

void write_notice_new_request() {
  Said& s = said();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.entries.clear();
}

bool write_notice_said_before(const char* file, const std::string& what) {
  std::pair<std::string, std::string> entry(file_key(file), what);
  Said& s = said();
  std::lock_guard<std::mutex> hold(s.mutex);
  return !s.entries.insert(std::move(entry)).second;
}

void write_notice_note_said(const char* file, const std::string& what) { write_notice_said_before(file, what); }

void write_notice_written(const char* file) {
  const std::string key = file_key(file);
  Said& s = said();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (auto it = s.entries.begin(); it != s.entries.end();) it = it->first == key ? s.entries.erase(it) : std::next(it);
}
