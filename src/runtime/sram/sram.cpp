// The battery RAM file's save root and name, the helpers the other parts
// share, the one-time legacy migration and the start-up check of the save
// folder.
#include "runtime/sram/sram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/cpu.h"
#include "runtime/save_dir.h"
#include "runtime/sram/sram_internal.h"
#include "runtime/sram/sram_kept.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/user_file.h"

namespace sram_detail {

char s_save_root[kRootCap] = "saves";
char s_quick_save_root[kRootCap] = "";
char s_sram_name[kNameCap] = "save.srm";
std::string s_legacy_source;

namespace {
RtlSramWriteStepHook s_step_hook = nullptr;
RtlSramNoticeHook s_notice_hook = nullptr;
double (*s_clock_for_test)() = nullptr;
}  // namespace

void step(int n) {
  if (s_step_hook) s_step_hook(n);
}

void notice(const char* fmt, ...) {
  if (!s_notice_hook) return;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  s_notice_hook(text);
}

bool can_open(const char* path) { return user_file_readable(path, kAnySize); }

bool nothing_there(int err) { return err == ENOENT || err == ENOTDIR; }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int holds_battery_ram(const std::string& path) { return sram_kept::holds_bytes(path, g_sram, g_sram_size); }

bool free_name(const char* target, const char* suffix, char* out, size_t size) {
  char base[kSidePathCap + 16];
  std::snprintf(base, sizeof base, "%s%s", target, suffix);
  return tessera_unused_path(base, nullptr, out, size) != 0;
}

double monotonic_now() {
  if (s_clock_for_test) return s_clock_for_test();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

RootProblem root_problem() {
  const std::string root = s_save_root;
  struct stat st;
  if (stat(s_save_root, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return {root + " is a file, not a folder", root + " is a file", "until it is moved away or renamed",
            "once it is moved away or renamed"};
  }
  const int err = errno;
  char to[1024];
  const ssize_t n = lstat(s_save_root, &st) == 0 && S_ISLNK(st.st_mode) ? readlink(s_save_root, to, sizeof to - 1) : -1;
  if (n <= 0) return {};
  to[n] = '\0';
  if (err == ENOENT)
    return {root + " leads to " + to + ", which is missing", root + " leads to a missing folder",
            "until that folder is there again or the link is removed",
            "once that folder is there again or the link is removed"};
  const std::string reason = std::strerror(err);
  return {root + " leads to " + to + ", which cannot be opened: " + reason,
          root + " leads to a folder it cannot open (" + reason + ")",
          "until the link leads to a folder this user may open, or is removed",
          "once the link leads to a folder this user may open, or is removed"};
}

namespace {

// Copies at most 95 characters and drops trailing separators, keeping the
// first character so "/" stays the file-system root.
size_t set_root(char* dst, const char* src) {
  std::snprintf(dst, kRootCap, "%s", src);
  size_t n = std::strlen(dst);
  while (n > 1 && (dst[n - 1] == '/' || dst[n - 1] == '\\')) dst[--n] = '\0';
  return n;
}

}  // namespace

}  // namespace sram_detail

using namespace sram_detail;

void RtlSetSaveRoot(const char* path) { set_root(s_save_root, path && *path ? path : "saves"); }

const char* RtlSaveRoot() { return s_save_root; }

int RtlSetSramFileName(const char* name) {
  if (!name || !*name) name = kGameSramName;
  if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strlen(name) >= kNameCap ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return 0;
  std::snprintf(s_sram_name, sizeof s_sram_name, "%s", name);
  return 1;
}

const char* RtlSramFileName() { return s_sram_name; }

int RtlSramFilePath(char* buf, size_t size) { return std::snprintf(buf, size, "%s/%s", s_save_root, s_sram_name); }

int RtlSetQuickSaveRoot(const char* path) { return int(set_root(s_quick_save_root, path ? path : "")); }

const char* RtlQuickSaveRoot() { return s_quick_save_root; }

void RtlSramSetWriteStepHookForTest(RtlSramWriteStepHook hook) { s_step_hook = hook; }

void RtlSramSetNoticeHook(RtlSramNoticeHook hook) { s_notice_hook = hook; }

void RtlSramSetClockForTest(double (*clock)()) { s_clock_for_test = clock; }

void RtlMigrateLegacySram(const char* title) {
  if (!title || !*title || std::strcmp(s_save_root, "saves") != 0) return;
  // The legacy file is the game's: another cartridge's file never takes it.
  if (std::strcmp(s_sram_name, kGameSramName) != 0) return;
  const char* current = "saves/save.srm";
  // A save under the current name, or one an interrupted write can still
  // recover, is newer than anything under the old name.
  if (!read_source(current).empty()) return;
  // Nor is one that is there but cannot be read: it is the user's.
  if (exists(current)) return;
  // The launcher's Clear moves the save aside as "<save>.cleared" (a backup
  // alone, with no save, as "<save>.cleared.bak"). That choice is newer than
  // the legacy file, which would otherwise bring the cleared save back at
  // the next start.
  if (user_file_readable("saves/save.srm.cleared", kAnySize) ||
      user_file_readable("saves/save.srm.cleared.bak", kAnySize))
    return;
  char legacy[kLegacyCap];
  // A title too long for the old name's buffer could only name some other,
  // truncated file; such a game never had a legacy save.
  if (std::snprintf(legacy, sizeof legacy, "saves/%s.srm", title) >= int(sizeof legacy)) return;
  if (std::strcmp(legacy, current) == 0) return;
  if (!can_open(legacy)) return;
  RtlEnsureSaveDir();
  const AtomicFileLock lock(current, false);
  if (lock.busy()) {
    // Not copied now; this run reads the old file itself, and its first
    // write puts that under the current name.
    std::fprintf(stderr, "[saves] %s is read in place of %s this run: %s\n", legacy, current,
                 lock.busy_reason().c_str());
    s_legacy_source = legacy;
    return;
  }
  // Under the lock: another copy may have made the save meanwhile.
  if (exists(current)) return;
  // The copy goes through a temporary file too, so a crash mid-copy never
  // leaves a short save under the current name.
  if (copy_file(legacy, current)) {
    sync_dir_of(current);
    std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, current);
    return;
  }
  std::fprintf(stderr, "Unable to write %s: %s\n", current, std::strerror(errno));
}

int RtlCheckSaveRoot() {
  RtlEnsureSaveDir();
  struct stat st;
  if (stat(s_save_root, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 1;
    std::fprintf(stderr,
                 "[saves] %s is a file, not a folder: battery saves and save states cannot be written until it is "
                 "moved away or renamed\n",
                 s_save_root);
    notice("Cannot save: %s is a file, not a folder", s_save_root);
    return 0;
  }
  if (const RootProblem root = root_problem(); !root.said.empty()) {
    std::fprintf(stderr, "[saves] %s: battery saves and save states cannot be written %s\n", root.said.c_str(),
                 root.remedy);
    notice("Cannot save: %s", root.shown.c_str());
    return 0;
  }
  if (mkdir(s_save_root, 0755) == 0 || errno == EEXIST) return 1;
  const int err = errno;
  std::fprintf(stderr,
               "[saves] the save folder %s cannot be made: %s; battery saves and save states cannot be written\n",
               s_save_root, std::strerror(err));
  notice("Cannot make the save folder: %s", std::strerror(err));
  return 0;
}

