/*
 * Finds the running executable, builds paths beside it or against the current directory, and picks
 * unused file names. The executable lookup is the base: the base name and the folder are cut from
 * its result, and the folder in turn feeds the joined paths for user files. Two static flags
 * choose between the executable's folder and the working folder, so they must be set before user
 * file paths are asked for. The flags and the stored reason are plain statics without a lock.
 */
#include "util/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies `s` when it fits with its NUL.
int copy_fitting(const char* s, char* out, size_t size) {
  // The NUL needs a byte too, so n == size is already too long. On failure `out` is left
  // untouched.
  size_t n = strlen(s);
  if (n >= size) return 0;
  memcpy(out, s, n + 1);
  return 1;
}

// Index just past the last "/" or "\" (0 when there is none).
size_t dir_part_length(const char* path) {
  size_t dir = 0;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == '/' || path[i] == '\\') dir = i + 1;
  return dir;
}

// Anything at all under the name, a dangling link included.
bool name_taken(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

}  // namespace

int tessera_abspath(const char* path, char* out, size_t size) {
  if (!path || !*path || !out || size == 0) return 0;
  if (path[0] == '/') return copy_fitting(path, out, size);
  char cwd[kPathBufferSize];
  if (!getcwd(cwd, sizeof(cwd))) return 0;
  int n = snprintf(out, size, "%s/%s", cwd, path);
  return n >= 0 && size_t(n) < size;
}

int tessera_exe_path(char* out, size_t size) {
  if (!out || size == 0) return 0;
  const char* appimage = getenv("APPIMAGE");
  if (appimage && *appimage) return copy_fitting(appimage, out, size);
  // readlink adds no NUL, hence the byte held back. With size 8 it may fill 7 bytes; a result of 7
  // is refused as possibly cut, so 6 is the longest accepted.
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  // readlink cuts silently; a result that fills the buffer may be cut.
  if (n <= 0 || size_t(n) >= size - 1) return 0;
  out[n] = 0;
  return 1;
}

int tessera_exe_basename(char* out, size_t size) {
  char exe[kPathBufferSize];
  if (!out || size == 0 || !tessera_exe_path(exe, sizeof(exe))) return 0;
  char* name = exe + dir_part_length(exe);
  size_t n = strlen(name);
  // "Game.EXE" becomes "Game", while a file named just ".exe" has n == 4 and keeps its name.
  if (n > 4 && strcasecmp(name + n - 4, ".exe") == 0) name[n -= 4] = 0;
  if (n == 0) return 0;
  return copy_fitting(name, out, size);
}

void get_exe_dir(char* out) {
  char exe[kPathBufferSize];
  if (tessera_exe_path(exe, sizeof(exe))) {
    size_t dir = dir_part_length(exe);
    // A path without a separator gives 0 here and ends in the "./" fallback, which
    // tessera_exe_dir_path treats as a failure.
    if (dir) {
      memcpy(out, exe, dir);
      out[dir] = 0;
      return;
    }
  }
  strcpy(out, "./");
}

int tessera_exe_dir_path(const char* relative, char* out, size_t size) {
  if (!out || size == 0) return 0;
  char dir[kPathBufferSize];
  get_exe_dir(dir);
  // "./" is get_exe_dir's answer for "not found".
  if (dir[0] == '.' && (dir[1] == 0 || dir[1] == '/' || dir[1] == '\\')) return 0;
  int n = snprintf(out, size, "%s%s", dir, relative ? relative : "");
  return n >= 0 && size_t(n) < size;
}

namespace {
int s_user_files_in_working_dir = 0;
int s_read_beside_exe = 0;
char s_exe_dir_declined_reason[256] = "";
}  // namespace

void tessera_set_exe_dir_declined_reason(const char* why) {
  snprintf(s_exe_dir_declined_reason, sizeof s_exe_dir_declined_reason, "%s", why ? why : "");
}
const char* tessera_exe_dir_declined_reason() { return s_exe_dir_declined_reason; }

void tessera_set_user_files_in_working_dir(int on, int read_beside_exe) {
  s_user_files_in_working_dir = on ? 1 : 0;
  // The second flag can be set only together with the first, so switching the working folder off
  // also clears it.
  s_read_beside_exe = on && read_beside_exe ? 1 : 0;
}
int tessera_user_files_in_working_dir() { return s_user_files_in_working_dir; }
int tessera_user_files_read_beside_exe() { return s_read_beside_exe; }

int tessera_user_file_read_beside_exe_path(const char* name, char* out, size_t size) {
  if (!name || !*name || !out || size == 0 || !s_read_beside_exe) return 0;
  return tessera_exe_dir_path(name, out, size);
}

int tessera_user_file_path(const char* name, char* out, size_t size) {
  if (!name || !*name || !out || size == 0) return 0;
  // When the join fails, control falls through to the bare name, which the system resolves against
  // the working folder.
  if (!s_user_files_in_working_dir && tessera_exe_dir_path(name, out, size)) return 1;
  return copy_fitting(name, out, size);
}

int tessera_unused_path(const char* base, const char* companion, char* out, size_t size) {
  if (!base || !*base || !out || size == 0) return 0;
  char side[kPathBufferSize + 16];
  // If "a.ini" is taken and "a.ini.1" is free but "a.ini.1.bak" exists with companion ".bak", the
  // answer is "a.ini.2". Nothing is created, so the name is free only as of the check. After
  // 100000 tries it gives up with 0.
  for (unsigned n = 0; n < 100000; n++) {
    const int len = n == 0 ? snprintf(out, size, "%s", base) : snprintf(out, size, "%s.%u", base, n);
    if (len < 0 || size_t(len) >= size) return 0;
    if (name_taken(out)) continue;
    if (companion && *companion) {
      const int side_len = snprintf(side, sizeof side, "%s%s", out, companion);
      if (side_len < 0 || size_t(side_len) >= sizeof side) return 0;
      if (name_taken(side)) continue;
    }
    return 1;
  }
  return 0;
}
