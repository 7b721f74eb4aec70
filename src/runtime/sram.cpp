#include "runtime/sram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/save_dir.h"
#include "util/paths.h"
#include "util/user_file.h"

namespace {

constexpr size_t kRootCap = 96;      // 95 characters and the terminator
constexpr size_t kNameCap = 32;      // the file name under the root
constexpr size_t kPathCap = 128;     // "<root>/<name>"
constexpr size_t kSidePathCap = 140;  // the same with ".bak" / ".tmp"
constexpr size_t kLegacyCap = 64;    // "saves/<title>.srm"

char s_save_root[kRootCap] = "saves";
char s_quick_save_root[kRootCap] = "";
constexpr const char* kGameSramName = "save.srm";
char s_sram_name[kNameCap] = "save.srm";
RtlSramWriteStepHook s_step_hook = nullptr;

void step(int n) {
  if (s_step_hook) s_step_hook(n);
}

// Copies at most 95 characters and drops trailing separators, keeping the
// first character so "/" stays the file-system root.
size_t set_root(char* dst, const char* src) {
  std::snprintf(dst, kRootCap, "%s", src);
  size_t n = std::strlen(dst);
  while (n > 1 && (dst[n - 1] == '/' || dst[n - 1] == '\\')) dst[--n] = '\0';
  return n;
}

// A battery file of any size is opened: no more than the battery RAM is ever
// read from it, and one of another size is kept whole before it is replaced.
// What is no regular file (a FIFO would stop the program in its open, at
// start and at the exit write alike) is not opened.
constexpr uint64_t kAnySize = UINT64_MAX;

bool can_open(const char* path) { return user_file_readable(path, kAnySize); }

bool file_size_is(const char* path, uint32_t size) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
}

// Makes a rename durable: the directory entry is only on disk once the
// directory itself is synced. Failures change nothing for the caller.
void sync_dir_of(const char* path) {
  char dir[kSidePathCap];
  const char* slash = std::strrchr(path, '/');
  if (!slash) {
    std::snprintf(dir, sizeof dir, ".");
  } else {
    int len = slash == path ? 1 : int(slash - path);
    std::snprintf(dir, sizeof dir, "%.*s", len, path);
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Flushes, syncs and closes; false when any of them failed (the stream is
// closed either way).
bool finish_file(FILE* f) {
  bool ok = std::fflush(f) == 0;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Copies everything from in to out in 4 KiB pieces, then closes both (out
// flushed and synced). True when every byte arrived.
bool copy_and_close(FILE* in, FILE* out) {
  char buf[4096];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    if (std::fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  return finish_file(out) && ok;
}

// Copies src into a fresh dst, synced. Used for the backup when a hard link
// is not possible on this file system.
bool copy_file(const char* src, const char* dst) {
  FILE* in = user_file_fopen(src, kAnySize);
  if (!in) return false;
  FILE* out = std::fopen(dst, "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  bool ok = copy_and_close(in, out);
  if (!ok) std::remove(dst);
  return ok;
}

// Keeps the current target as the backup while the target stays in place:
// a hard link when the file system allows it, else a copy.
bool make_backup(const char* target, const char* backup) {
  if (std::remove(backup) != 0 && errno != ENOENT) return false;
  if (link(target, backup) == 0) return true;
  return copy_file(target, backup);
}

// A save file of another size than the battery RAM (another cartridge's,
// another program's, a different dump) would come back cut or padded from
// the next write, its original bytes only in ".bak" until the write after.
// It is set aside whole first, under a name that says why and replaces no
// earlier one: a hard link, else a copy published by rename. False when it
// could not be kept; the caller then leaves the file where it is.
bool keep_other_size(const char* target) {
  struct stat st;
  if (stat(target, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) == g_sram_size) return true;
  char base[kSidePathCap + 16], kept[kSidePathCap + 32], tmp[kSidePathCap + 48];
  std::snprintf(base, sizeof base, "%s.size-mismatch", target);
  if (!tessera_unused_path(base, nullptr, kept, sizeof kept)) return false;
  if (link(target, kept) != 0) {
    std::snprintf(tmp, sizeof tmp, "%s.tmp", kept);
    if (!copy_file(target, tmp) || std::rename(tmp, kept) != 0) {
      std::remove(tmp);
      return false;
    }
  }
  sync_dir_of(kept);
  std::fprintf(stderr,
               "[saves] %s held %lld bytes, but this cartridge's battery RAM is %u bytes; the file is kept whole as "
               "%s\n",
               target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), kept);
  return true;
}

// The file the save should be read from: the target; when an interrupted
// write left it missing, the backup; else a temporary file that was written
// out completely. Empty when there is nothing to read.
std::string read_source(const char* target) {
  if (can_open(target)) return target;
  char side[kSidePathCap];
  std::snprintf(side, sizeof side, "%s.bak", target);
  if (can_open(side)) return side;
  std::snprintf(side, sizeof side, "%s.tmp", target);
  if (g_sram_size > 0 && file_size_is(side, g_sram_size) && can_open(side)) return side;
  return {};
}

}  // namespace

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

void RtlMigrateLegacySram(const char* title) {
  if (!title || !*title || std::strcmp(s_save_root, "saves") != 0) return;
  // The legacy file is the game's: another cartridge's file never takes it.
  if (std::strcmp(s_sram_name, kGameSramName) != 0) return;
  const char* current = "saves/save.srm";
  // A save under the current name, or one an interrupted write can still
  // recover, is newer than anything under the old name.
  if (!read_source(current).empty()) return;
  // The launcher's Clear moves the save aside as "<save>.cleared". That choice
  // is newer than the legacy file, which would otherwise bring the cleared
  // save back at the next start.
  if (user_file_readable("saves/save.srm.cleared", kAnySize)) return;
  char legacy[kLegacyCap];
  // A title too long for the old name's buffer could only name some other,
  // truncated file; such a game never had a legacy save.
  if (std::snprintf(legacy, sizeof legacy, "saves/%s.srm", title) >= int(sizeof legacy)) return;
  if (std::strcmp(legacy, current) == 0) return;
  FILE* in = user_file_fopen(legacy, kAnySize);
  if (!in) return;
  RtlEnsureSaveDir();
  // The copy goes through a temporary file too, so a crash mid-copy never
  // leaves a short save under the current name.
  const char* tmp = "saves/save.srm.tmp";
  FILE* out = std::fopen(tmp, "wb");
  if (!out) {
    std::fclose(in);
    return;
  }
  bool ok = copy_and_close(in, out);
  if (ok && std::rename(tmp, current) == 0) {
    sync_dir_of(current);
    std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, current);
    return;
  }
  std::fprintf(stderr, "Unable to write %s\n", current);
  std::remove(tmp);
}

void RtlReadSram() {
  if (!g_sram || g_sram_size == 0) return;
  if (g_rtl_game_info && g_rtl_game_info->title) RtlMigrateLegacySram(g_rtl_game_info->title);
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  std::string reason;
  if (!user_file_readable(target, kAnySize, &reason) && user_file_refused(errno))
    std::fprintf(stderr, "[saves] %s is not read: %s\n", target, reason.c_str());
  std::string source = read_source(target);
  if (source.empty()) return;
  FILE* f = user_file_fopen(source.c_str(), kAnySize);
  if (!f) return;
  size_t got = std::fread(g_sram, 1, g_sram_size, f);
  if (got < g_sram_size) std::fprintf(stderr, "Error reading %s\n", source.c_str());
  std::fclose(f);
}

int RtlTryWriteSram() {
  if (!g_sram || g_sram_size == 0) return 1;
  RtlEnsureSaveDir();
  char target[kPathCap], backup[kSidePathCap], tmp[kSidePathCap];
  RtlSramFilePath(target, sizeof target);
  std::snprintf(backup, sizeof backup, "%s.bak", target);
  std::snprintf(tmp, sizeof tmp, "%s.tmp", target);

  FILE* f = std::fopen(tmp, "wb");
  if (!f) {
    std::fprintf(stderr, "Unable to write %s\n", tmp);
    return 0;
  }
  bool ok = std::fwrite(g_sram, 1, g_sram_size, f) == g_sram_size;
  if (!finish_file(f) || !ok) {
    std::fprintf(stderr, "Unable to write %s\n", tmp);
    std::remove(tmp);
    return 0;
  }
  step(kRtlSramStepTmpWritten);

  // The previous save stays where it is while its backup is made, so at
  // every moment a complete save sits under the target name or, before the
  // first save, as the finished temporary file.
  if (can_open(target)) {
    if (!keep_other_size(target)) {
      std::fprintf(stderr, "Unable to keep %s: its size is not the battery RAM's, and it stays as it is\n", target);
      std::remove(tmp);
      return 0;
    }
    if (!make_backup(target, backup)) {
      std::fprintf(stderr, "Unable to rotate %s to %s\n", target, backup);
      std::remove(tmp);
      return 0;
    }
    step(kRtlSramStepBackupMade);
  }

  step(kRtlSramStepBeforePublish);
  if (std::rename(tmp, target) != 0) {
    std::fprintf(stderr, "Unable to publish %s\n", target);
    std::remove(tmp);
    return 0;
  }
  step(kRtlSramStepPublished);
  sync_dir_of(target);
  return 1;
}

int RtlWriteSram() { return RtlTryWriteSram(); }
