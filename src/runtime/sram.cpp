#include "runtime/sram.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/save_dir.h"
#include "runtime/sram_kept.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/user_file.h"

namespace {

using sram_kept::base_name;
using sram_kept::copy_file;
using sram_kept::create_temp;
using sram_kept::dir_of;
using sram_kept::finish_file;
using sram_kept::kAnySize;
using sram_kept::sync_dir_of;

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
RtlSramNoticeHook s_notice_hook = nullptr;

void step(int n) {
  if (s_step_hook) s_step_hook(n);
}

// A line for the screen, through the host's hook (none: standard error only).
void notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void notice(const char* fmt, ...) {
  if (!s_notice_hook) return;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  s_notice_hook(text);
}

// Copies at most 95 characters and drops trailing separators, keeping the
// first character so "/" stays the file-system root.
size_t set_root(char* dst, const char* src) {
  std::snprintf(dst, kRootCap, "%s", src);
  size_t n = std::strlen(dst);
  while (n > 1 && (dst[n - 1] == '/' || dst[n - 1] == '\\')) dst[--n] = '\0';
  return n;
}

// What is no regular file (a FIFO would stop the program in its open, at
// start and at the exit write alike) is not opened.
bool can_open(const char* path) { return user_file_readable(path, kAnySize); }

// After a failed open: nothing is at the path (also when a folder on the
// way is missing or a file), as against something there that could not be
// opened.
bool nothing_there(int err) { return err == ENOENT || err == ENOTDIR; }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
// earlier one: a hard link, else a copy published by rename. `file` is what
// `target` leads to (itself, or a link's final target); the copy goes beside
// `target`, in the save folder, where the launcher's Import looks. False
// when it could not be kept; the caller then leaves the file where it is.
bool keep_other_size(const char* target, const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) == g_sram_size) return true;
  // Kept already (as a state loaded at start-up replaced it, say): no
  // second copy.
  std::string bytes;
  if (user_file_read(file.c_str(), kAnySize, &bytes) == 1) {
    const std::string copy =
        sram_kept::find_kept_copy(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!copy.empty()) {
      std::fprintf(stderr,
                   "[saves] %s held %lld bytes, but this cartridge's battery RAM is %u bytes; the file is kept whole "
                   "already in %s\n",
                   target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), copy.c_str());
      return true;
    }
  }
  char base[kSidePathCap + 16], kept[kSidePathCap + 32];
  std::snprintf(base, sizeof base, "%s.size-mismatch", target);
  if (!tessera_unused_path(base, nullptr, kept, sizeof kept)) return false;
  if (!sram_kept::keep_as(file.c_str(), kept)) return false;
  std::fprintf(stderr,
               "[saves] %s held %lld bytes, but this cartridge's battery RAM is %u bytes; the file is kept whole as "
               "%s\n",
               target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), kept);
  return true;
}

// The newest temporary file beside `target` that a write left complete
// (exactly the battery RAM's size), of either naming; empty when none.
std::string complete_temp(const char* target) {
  const std::string dir = dir_of(target);
  const char* name = base_name(target);
  std::string best;
  struct timespec best_time = {0, 0};
  DIR* d = opendir(dir.c_str());
  if (!d) return best;
  while (dirent* e = readdir(d)) {
    std::string written_for;
    if (!atomic_file_temp_name(e->d_name, &written_for, nullptr) || written_for != name) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != g_sram_size) continue;
    const bool newer = best.empty() || st.st_mtim.tv_sec > best_time.tv_sec ||
                       (st.st_mtim.tv_sec == best_time.tv_sec && st.st_mtim.tv_nsec > best_time.tv_nsec);
    if (newer && can_open(path.c_str())) {
      best = path;
      best_time = st.st_mtim;
    }
  }
  closedir(d);
  return best;
}

// The file the save should be read from: the target; when an interrupted
// write left it missing, the backup; else a temporary file that was written
// out completely. Both lie beside the file the writes replace (a link's
// final target). Empty when there is nothing to read.
std::string read_source(const char* target) {
  if (can_open(target)) return target;
  const std::string file = atomic_file_resolve_target(target);
  const std::string backup = file + ".bak";
  if (can_open(backup.c_str())) return backup;
  if (g_sram_size > 0) return complete_temp(file.c_str());
  return {};
}

// What the save file was when this run last read or wrote it. Another
// program (another copy of this one, above all) that replaces it meanwhile
// leaves another file there: another inode, size or modification time.
struct DiskMark {
  bool known = false;
  std::string path;
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  // The folder the save lay in then (its name's folder, links followed).
  bool folder_known = false;
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
};
DiskMark s_mark;

void mark_from(const char* path, const struct stat* st) {
  s_mark.known = true;
  s_mark.path = path;
  s_mark.present = st != nullptr;
  struct stat folder;
  s_mark.folder_known = stat(dir_of(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  s_mark.folder_dev = s_mark.folder_known ? folder.st_dev : 0;
  s_mark.folder_ino = s_mark.folder_known ? folder.st_ino : 0;
  if (!st) return;
  s_mark.dev = st->st_dev;
  s_mark.ino = st->st_ino;
  s_mark.size = st->st_size;
  s_mark.mtime = st->st_mtim;
}

void mark_now(const char* path) {
  struct stat st;
  mark_from(path, stat(path, &st) == 0 ? &st : nullptr);
}

// True when `target` is there now and is not the file this run last read
// or wrote.
bool changed_elsewhere(const char* target) {
  if (!s_mark.known || s_mark.path != target) return false;
  struct stat st;
  if (stat(target, &st) != 0) return false;
  return !s_mark.present || st.st_dev != s_mark.dev || st.st_ino != s_mark.ino || st.st_size != s_mark.size ||
         st.st_mtim.tv_sec != s_mark.mtime.tv_sec || st.st_mtim.tv_nsec != s_mark.mtime.tv_nsec;
}

// While the game plays, battery RAM is compared now and then with what the
// disk holds; a change goes to disk once it has settled. A plain compare of
// the whole RAM (a few KiB, once a second) sees every writer alike: the CPU
// through its page table, coprocessors, a loaded state.
constexpr double kCheckSeconds = 1.0;
// The game has stopped writing for this long: its save is complete.
constexpr double kSettleSeconds = 2.0;
// A game that never stops writing still gets a copy on disk this often.
constexpr double kLongestSeconds = 30.0;
// A failed write is tried again after this long, or on the next change.
constexpr double kRetrySeconds = 30.0;

struct Watch {
  bool on = false;
  std::vector<uint8_t> on_disk;  // what the save file holds (this run's view)
  std::vector<uint8_t> seen;     // battery RAM at the last look
  bool clock_started = false;
  double next_look = 0, changed_at = 0, dirty_since = 0, retry_at = 0;
  bool dirty = false;  // seen differs from on_disk
  unsigned failures = 0;
  bool failure_shown = false;
};
Watch s_watch;

// Where this run's battery RAM goes once the save file must be left as it
// is: a file of its own beside it (empty: the save file).
std::string s_divert;
bool s_told_left_alone = false;
// This run's first write kept the save as it was before the run as the
// backup, or under a name of its own (or found no save to keep).
bool s_rotated = false;
// This run put battery RAM in the save file: when another program replaces
// the file after that, what this run wrote is in no file unless kept anew.
bool s_wrote = false;

// Why the save file is left as it is: what is wrong with it (said after its
// name on standard error, with an optional hint) and the words for the
// screen.
struct Hold {
  std::string said;
  const char* hint = "";
  std::string shown;
  // The file is gone (another program removed it): it stays so.
  bool removed = false;
  const char* left() const { return removed ? "it stays removed" : "it is left as it is"; }
};

// Why the save file is left as it is, from the write that first diverted.
Hold s_left;

// A hold for the whole run, set before any write: the save file was there
// but could not be read (the game started without it, so nothing this run
// saves may replace it), or a state loaded at start-up holds other battery
// RAM and the file could not be copied aside first. Empty `said`: none.
Hold s_hold;

// The file battery RAM was read from at start-up (the save file, or the
// backup or temporary file it was recovered from); empty when none.
std::string s_read_from;
// A killed write's temporary that the start read battery RAM back from (no
// save was there): once this run has written the save, what it held is
// there, and the temporary goes rather than being kept later as lost
// progress. Its identity guards against removing anything else.
struct ReadTemp {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
ReadTemp s_read_temp;
// The file's bytes were kept before a state loaded at start-up replaced them.
bool s_kept_for_state = false;
// Another copy of the program held the backup when this run started: that
// copy's save from before, which this run's first write must not push out
// even once that copy has ended.
bool s_backup_busy_at_start = false;

// True when `target` was there when this run last read or wrote it and
// what the launcher's Clear leaves is there now: neither the save nor its
// backup, in the very folder the save lay in. Writing the save again would
// bring back what the user cleared. A save the player renamed (its backup
// stays), or a save folder that is away for a while (a link into a
// removable or network folder, a mount point with nothing mounted), is no
// Clear: the save is written again once it can be.
bool removed_elsewhere(const char* target) {
  if (!s_mark.known || s_mark.path != target || !s_mark.present || !s_mark.folder_known) return false;
  struct stat st;
  if (lstat(target, &st) == 0 || errno != ENOENT) return false;
  if (lstat((std::string(target) + ".bak").c_str(), &st) == 0 || errno != ENOENT) return false;
  return stat(dir_of(target).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == s_mark.folder_dev &&
         st.st_ino == s_mark.folder_ino;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What keeps battery saves out of the save root, for standard error and for
// the screen; both empty when it is a folder or not there at all (a write
// makes it). A link into a folder that is not there (a drive or a synced
// folder not mounted) is never followed by making that folder.
// A link to a folder this user may not enter, or a loop of links, is named
// with the system's reason: it is there, and making it would not help.
struct RootProblem {
  std::string said, shown;
  const char* remedy = "";  // what lets saves be written again
  // When a write during play goes through again: it waits in memory.
  const char* once = "";
};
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

// Whether the save file at `target` (leading to `file`) must be left as it
// is, and why. A FIFO or a device in the save's own place holds no save and
// is replaced as before; one that a link leads to lies outside the save
// folder and is not.
bool must_leave_alone(const char* target, const std::string& file, Hold* hold) {
  if (!s_hold.said.empty()) {
    *hold = s_hold;
    return true;
  }
  if (changed_elsewhere(target)) {
    hold->said = "was changed on disk by another program since this run read or wrote it";
    hold->hint = " (another copy of this program playing from the same folder?)";
    hold->shown = "Save changed elsewhere";
    return true;
  }
  if (removed_elsewhere(target)) {
    hold->said = "was removed by another program since this run read or wrote it";
    hold->hint = " (the launcher's Clear?)";
    hold->shown = "Save removed elsewhere";
    hold->removed = true;
    return true;
  }
  const bool through_link = file != target;
  struct stat st;
  // Nothing is written over a folder in the save's own place: the player
  // made it, and what it holds is theirs.
  if (!through_link && lstat(target, &st) == 0 && S_ISDIR(st.st_mode)) {
    hold->said = "is a folder, not a file";
    hold->hint = " (move or rename that folder to save there again)";
    hold->shown = "Save is a folder";
    return true;
  }
  if (stat(file.c_str(), &st) != 0) {
    // A link to a file not made yet is written through, to where it leads;
    // one into a folder that is not there (a synced folder not mounted)
    // cannot be, and this run's battery RAM is kept beside the link instead.
    if (through_link && !is_dir(dir_of(file.c_str()))) {
      hold->said = "leads to " + file + ", whose folder is missing";
      hold->shown = "Save link broken";
      return true;
    }
    return false;
  }
  if (through_link && !S_ISREG(st.st_mode)) {
    hold->said = "leads to " + file + ", which is not a regular file";
    hold->shown = "Save link broken";
    return true;
  }
  // As config.ini: a file the user made read-only stays as it is, though
  // the rename of a write would replace it all the same.
  // Another user's file is read-only for a player without root however
  // its mode reads; the owner says why.
  if (!atomic_file_may_replace(file.c_str())) {
    const std::string owner = atomic_file_owner_note(file.c_str());
    hold->said = owner.empty() ? "is read-only" : "is read-only (" + owner + ")";
    hold->shown = owner.empty() ? "Save read-only" : "Save read-only (" + owner + ")";
    return true;
  }
  return false;
}

void watch_start(bool disk_differs) {
  s_watch = Watch{};
  s_watch.on = true;
  s_watch.on_disk.assign(g_sram, g_sram + g_sram_size);
  s_watch.seen = s_watch.on_disk;
  // Read from a backup or a temporary file: the save file itself is missing
  // and gets this content as soon as the first look comes.
  s_watch.dirty = disk_differs;
}

bool ram_is_on_disk() {
  return s_watch.on && s_watch.on_disk.size() == g_sram_size &&
         std::memcmp(s_watch.on_disk.data(), g_sram, g_sram_size) == 0;
}

void note_written() {
  if (s_watch.on && s_watch.on_disk.size() == g_sram_size) std::memcpy(s_watch.on_disk.data(), g_sram, g_sram_size);
}

// Whether the file at `path` holds exactly battery RAM's bytes. -1 when it
// cannot be opened or read, with errno set (ENOENT: it is gone).
int holds_battery_ram(const std::string& path) { return sram_kept::holds_bytes(path, g_sram, g_sram_size); }

// Why the last write failed: the line for standard error and the system's
// reason.
struct Failure {
  char line[400] = "";
  int err = 0;
  std::string shown;  // the screen's words for it; empty: the system's reason
  // Another program holds the save folder: nothing was written, nothing
  // failed, and the write is tried again later.
  bool busy = false;
  std::string folder;  // the folder held
};

void fail(Failure* why, int err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void fail(Failure* why, int err, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why->line, sizeof why->line, fmt, ap);
  va_end(ap);
  why->err = err;
}

// The write at quit is under way: nothing is written after it.
bool s_quitting = false;

// A failed write of `file`, named as the player knows it: the temporary
// file is gone by now and means nothing to them. A save root that is no
// usable folder is named as the reason: during play battery RAM waits in
// memory and goes to disk once the folder is back (a removable drive or a
// synced folder away for a moment); at quit it is lost.
void fail_write(Failure* why, int err, const std::string& file) {
  const RootProblem root = root_problem();
  if (root.said.empty()) {
    const std::string reason = atomic_file_folder_reason(file, err);
    fail(why, err, "Unable to write %s: %s\n", file.c_str(), reason.c_str());
    if (reason != std::strerror(err)) why->shown = reason;
    return;
  }
  if (s_quitting)
    fail(why, err, "Unable to write %s: %s; this run's battery RAM is not saved\n", file.c_str(), root.said.c_str());
  else
    fail(why, err, "Unable to write %s: %s; battery RAM is not written now: it is kept in memory and written %s\n",
         file.c_str(), root.said.c_str(), root.once);
  why->shown = root.shown;
}

// Writes battery RAM into a fresh temporary file beside `target`, complete
// and synced, and dated past the save's other files (the rename keeps the
// date). Its name in `tmp`.
bool write_temp(const char* target, std::string* tmp, Failure* why) {
  FILE* f = create_temp(target, tmp);
  if (!f) {
    fail_write(why, errno, target);
    return false;
  }
  const bool whole = std::fwrite(g_sram, 1, g_sram_size, f) == g_sram_size;
  int err = whole ? 0 : (errno ? errno : EIO);
  const bool finished = finish_file(f);
  if (!finished && !err) err = errno ? errno : EIO;
  if (!whole || !finished) {
    fail_write(why, err, target);
    unlink(tmp->c_str());
    return false;
  }
  char save[kPathCap];
  RtlSramFilePath(save, sizeof save);
  sram_kept::date_after_the_others(tmp->c_str(), save);
  return true;
}

// The copy kept already that this run's battery RAM equals (told once);
// empty when none.
std::string s_reused;

// A save file left as it is run after run (read-only, say, with a game
// that changes battery RAM at every start, or twice a run) would otherwise
// gain one more copy each run, all alike: battery RAM that equals any copy
// kept beside it (but the one this run writes to) is kept there already.
// True when that is so (nothing is written); a later change of battery RAM
// gets a copy of its own.
bool already_kept(const char* target, const std::string& file, const Hold& hold) {
  const std::string copy = sram_kept::find_kept_copy(target, file, g_sram, g_sram_size, s_divert);
  if (copy.empty()) return false;
  s_told_left_alone = true;
  if (copy != s_reused) {
    s_reused = copy;
    std::fprintf(stderr,
                 "[saves] %s %s%s; %s, and this run's battery RAM is already kept in %s (the same bytes), so no new "
                 "copy is made\n",
                 target, hold.said.c_str(), hold.hint, hold.left(), copy.c_str());
    notice("%s; already kept as %s", hold.shown.c_str(), base_name(copy.c_str()));
  }
  return true;
}

// What is said of the copy this run's battery RAM goes to, once it is made
// (a copy that could not be made is not claimed).
std::string s_divert_news, s_divert_shown;

// A free name for a copy kept beside the save: "<target><suffix>", else
// numbered. False when none is left.
bool free_name(const char* target, const char* suffix, char* out, size_t size) {
  char base[kSidePathCap + 16];
  std::snprintf(base, sizeof base, "%s%s", target, suffix);
  return tessera_unused_path(base, nullptr, out, size) != 0;
}

// The save file must be left as it is (changed by another program, read-only,
// unreadable ...). Writing over it would lose what it holds, so this run's
// battery RAM goes to a numbered "<save>.conflict" file beside it for the
// rest of the run, where the launcher's Import finds it. False only when no
// name is left for the conflict file.
bool divert(const char* target, const Hold& hold, Failure* why) {
  char side[kSidePathCap + 32];
  if (!free_name(target, ".conflict", side, sizeof side)) {
    fail(why, EEXIST, "Unable to keep this run's battery RAM beside %s: no free name\n", target);
    return false;
  }
  s_divert = side;
  s_left = hold;
  s_divert_news = std::string("[saves] ") + target + " " + hold.said + hold.hint + "; " + hold.left() +
                  ", and this run's battery RAM is kept in " + side + " instead\n";
  s_divert_shown = hold.shown + "; kept as " + base_name(side);
  return true;
}

// Why the copy this run keeps its battery RAM in must be left as it is now
// (the user made it read-only, or put something else there); empty when it
// may be replaced (or is gone: it is made again).
std::string copy_left_alone(const std::string& copy) {
  struct stat st;
  if (lstat(copy.c_str(), &st) != 0) return {};
  std::string reason;
  if (!user_file_readable(copy.c_str(), kAnySize, &reason)) return "cannot be read (" + reason + ")";
  std::string error;
  if (!atomic_file_may_replace(copy.c_str(), &error)) return "is read-only";
  return {};
}

// This run's battery RAM in the file it was diverted to: replaced whole, no
// backup (the save file beside it is the one left as it is). RAM that the
// save or another kept copy holds already is not written again; a copy the
// user made read-only meanwhile stays as it is, and the RAM goes to a new
// one.
bool write_diverted(const char* target, const std::string& file, Failure* why) {
  if (holds_battery_ram(s_divert) == 1 || holds_battery_ram(file) == 1 || already_kept(target, file, s_left))
    return true;
  if (const std::string left = copy_left_alone(s_divert); !left.empty()) {
    char side[kSidePathCap + 32];
    if (!free_name(target, ".conflict", side, sizeof side)) {
      fail(why, EEXIST, "Unable to keep this run's battery RAM beside %s: no free name\n", target);
      return false;
    }
    s_divert_news = "[saves] " + s_divert + " " + left + "; it is left as it is, and this run's battery RAM is kept in " +
                    side + " instead\n";
    s_divert_shown = std::string(base_name(s_divert.c_str())) +
                     (left == "is read-only" ? " read-only" : " unreadable") + "; kept as " + base_name(side);
    s_divert = side;
  }
  std::string tmp;
  if (!write_temp(s_divert.c_str(), &tmp, why)) {
    // A save folder that cannot be used makes no copy either: the save is
    // named, as every write names it then, not a copy that never comes.
    if (!root_problem().said.empty()) fail_write(why, why->err, target);
    return false;
  }
  if (std::rename(tmp.c_str(), s_divert.c_str()) != 0) {
    const int err = errno;
    fail(why, err, "Unable to publish %s: %s\n", s_divert.c_str(), std::strerror(err));
    unlink(tmp.c_str());
    return false;
  }
  sync_dir_of(s_divert.c_str());
  if (!s_divert_news.empty()) {
    std::fputs(s_divert_news.c_str(), stderr);
    notice("%s", s_divert_shown.c_str());
    s_divert_news.clear();
  }
  return true;
}

// Keeps the save as it was before this run, once per run, before the run's
// first write replaces it: as the backup, unless that must stay as it is.
// A backup the user made read-only, or one that holds the save from before
// another copy of this program playing at the same time (its first write
// made it; it still played when this run started or plays now), is left as
// it is, and the save is kept under a name
// of its own ("<save>.replaced", numbered), which the launcher's Import
// takes; said on standard error and on screen. A save whose bytes were kept
// already before a state loaded at start-up replaced them leaves the
// backup as it is too. False (nothing may be written) when it cannot be kept.
bool keep_save_from_before(const char* target, const std::string& file, Failure* why) {
  const std::string backup = file + ".bak";
  if (s_kept_for_state) return true;
  std::string left;
  if (exists(backup)) {
    if (!atomic_file_may_replace(backup.c_str())) {
      const std::string owner = atomic_file_owner_note(backup.c_str());
      left = owner.empty() ? "is read-only" : "is read-only (" + owner + ")";
    } else if (s_backup_busy_at_start || sram_kept::backup_in_use(backup)) {
      left = "holds the save from before the run of another copy of this program playing at the same time";
    }
  }
  // The backup made, but not held: another copy of the program started
  // meanwhile would take it for a backup of no one's and replace it, so the
  // save from before is kept under a name of its own as well.
  std::string unheld;
  if (left.empty()) {
    if (!make_backup(file.c_str(), backup.c_str())) {
      const int err = errno;
      fail(why, err, "Unable to rotate %s to %s: %s\n", file.c_str(), backup.c_str(), std::strerror(err));
      return false;
    }
    if (sram_kept::hold_backup(backup)) return true;
    unheld = std::strerror(errno);
  }
  std::string bytes, reason;
  if (user_file_read(file.c_str(), kAnySize, &bytes, &reason) < 0) {
    fail(why, errno, "Unable to keep %s as it was before this run: %s\n", target, reason.c_str());
    return false;
  }
  const std::string copy =
      sram_kept::find_kept_copy(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!copy.empty()) {
    if (!unheld.empty()) return true;
    std::fprintf(stderr,
                 "[saves] %s %s; it is left as it is, and the save from before this run is already kept in %s (the "
                 "same bytes)\n",
                 backup.c_str(), left.c_str(), copy.c_str());
    return true;
  }
  char kept[kSidePathCap + 32];
  if (!free_name(target, ".replaced", kept, sizeof kept) || !sram_kept::keep_as(file.c_str(), kept)) {
    const int err = errno ? errno : EEXIST;
    if (!unheld.empty()) {
      // The backup holds it all the same.
      std::fprintf(stderr, "[saves] %s cannot be held for this run (%s), and a copy of it cannot be made: %s\n",
                   backup.c_str(), unheld.c_str(), std::strerror(err));
      return true;
    }
    fail(why, err, "Unable to keep %s as it was before this run: %s %s, and a copy beside it cannot be made: %s\n",
         target, backup.c_str(), left.c_str(), std::strerror(err));
    return false;
  }
  if (!unheld.empty()) {
    std::fprintf(stderr,
                 "[saves] %s cannot be held for this run (%s), so another copy of this program started meanwhile "
                 "could replace it: the save from before this run is kept as %s as well, which the launcher's "
                 "Import (Saves row) takes back\n",
                 backup.c_str(), unheld.c_str(), kept);
    return true;
  }
  std::fprintf(stderr,
               "[saves] %s %s; it is left as it is, and the save from before this run is kept as %s instead, which "
               "the launcher's Import (Saves row) takes back\n",
               backup.c_str(), left.c_str(), kept);
  notice("Save from before kept as %s (Import)", base_name(kept));
  return true;
}

// The save is written: the killed write's temporary the start read it back
// from holds nothing the save does not carry on, and goes.
void forget_read_temp(const char* target) {
  if (s_read_temp.path.empty()) return;
  const ReadTemp temp = s_read_temp;
  s_read_temp = ReadTemp{};
  struct stat st;
  if (lstat(temp.path.c_str(), &st) != 0 || st.st_dev != temp.dev || st.st_ino != temp.ino) return;
  if (unlink(temp.path.c_str()) != 0) return;
  std::fprintf(stderr,
               "[files] removed %s (%lld bytes), left behind by a write that did not finish; battery RAM was read "
               "back from it at start-up and is written as %s now\n",
               temp.path.c_str(), static_cast<long long>(st.st_size), target);
}

// The whole write; false with the reason in `why`. A save file that is a
// symbolic link (dotfiles, a synced folder) stays one: the write replaces
// the file it leads to, with the temporary file and the backup beside that.
// Other copies of the program are held off from the check of the file to
// its publish: two that both found the file as they left it would
// otherwise both replace it, the second putting the first one's save in
// the backup in place of the save from before.
bool write_battery(Failure* why) {
  RtlEnsureSaveDir();
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  const std::string file = atomic_file_resolve_target(target);
  std::optional<AtomicFileLock> locks;
  locks.emplace(target, false);
  if (locks->busy()) {
    // Nothing to wait for when the file (or this run's own copy) holds
    // battery RAM already: a look needs no lock.
    if (holds_battery_ram(file) == 1 || (!s_divert.empty() && holds_battery_ram(s_divert) == 1)) return true;
    if (atomic_lock_wait_active()) {
      locks.reset();
      locks.emplace(target);
    }
    if (locks->busy()) {
      why->busy = true;
      why->folder = locks->busy_folder();
      fail(why, EWOULDBLOCK,
           "[saves] %s is not written now: %s; battery RAM is kept in memory and written once it lets go\n", target,
           locks->busy_reason().c_str());
      why->shown = "Save waits: " + locks->busy_folder() + " held by another program";
      return false;
    }
  }

  Hold hold;
  if (s_divert.empty() && must_leave_alone(target, file, &hold)) {
    // With nothing new in battery RAM there is nothing to keep: the file
    // holds these very bytes (another program may have put them there), or
    // this run wrote nothing and battery RAM is as it read it. A run whose
    // own write another program replaced keeps what it wrote, as any
    // change.
    if (holds_battery_ram(file) == 1 || (!s_wrote && ram_is_on_disk())) {
      if (!s_told_left_alone) {
        s_told_left_alone = true;
        std::fprintf(stderr, "[saves] %s %s; battery RAM holds nothing new since, so %s\n", target,
                     hold.said.c_str(), hold.removed ? "it stays removed" : "the file is left as it is");
      }
      return true;
    }
    if (already_kept(target, file, hold)) return true;
    if (!divert(target, hold, why)) return false;
  }
  if (!s_divert.empty()) return write_diverted(target, file, why);
  // The file holds these bytes already: nothing is written, and its backup
  // stays what it was.
  if (holds_battery_ram(file) == 1) return true;

  std::string tmp;
  if (!write_temp(file.c_str(), &tmp, why)) return false;
  step(kRtlSramStepTmpWritten);

  // The previous save stays where it is while its backup is made, so at
  // every moment a complete save sits under the target name or, before the
  // first save, as the finished temporary file. Only the run's first write
  // makes the backup: the save as it was before this run changed it, which
  // the run's later writes (seconds after each change, and at quit) would
  // otherwise replace with a copy of what the run itself just wrote.
  if (can_open(file.c_str())) {
    if (!keep_other_size(target, file)) {
      fail(why, errno, "Unable to keep %s: its size is not the battery RAM's, and it stays as it is\n", target);
      unlink(tmp.c_str());
      return false;
    }
    if (!s_rotated) {
      if (!keep_save_from_before(target, file, why)) {
        unlink(tmp.c_str());
        return false;
      }
      s_rotated = true;
      step(kRtlSramStepBackupMade);
    }
  }

  step(kRtlSramStepBeforePublish);
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    fail(why, err, "Unable to publish %s: %s\n", file.c_str(), std::strerror(err));
    unlink(tmp.c_str());
    return false;
  }
  step(kRtlSramStepPublished);
  s_rotated = true;
  s_wrote = true;
  sync_dir_of(file.c_str());
  mark_now(target);
  forget_read_temp(target);
  return true;
}

void show_failure(const Failure& why);

// How long the write at quit waits for another program holding the save
// folder (a copy stopped in the middle of its write) before this run's
// battery RAM goes to a copy of its own.
constexpr double kQuitWaitSeconds = 10.0;
double s_quit_wait_seconds = kQuitWaitSeconds;

// A write that found the save folder held: said on standard error on the
// 1st, 2nd, 4th ... time, on screen once a run.
unsigned s_waits = 0;
bool s_wait_shown = false;

void tell_waiting(const Failure& why) {
  const unsigned n = ++s_waits;
  if ((n & (n - 1)) == 0) std::fputs(why.line, stderr);
  if (s_wait_shown) return;
  s_wait_shown = true;
  notice("%s", why.shown.c_str());
}

// This run's own "<save>.blocked" copy, made while another program holds
// the save folder: a name no other writer takes, so it needs no lock, and
// this run alone replaces it (its file as this run last left it). Empty
// `path`: none.
struct OwnBlocked {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
OwnBlocked s_own_blocked;
// When this run's writes began to find the folder held (monotonic seconds);
// negative while it is not.
double s_held_since = -1;

double monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool own_blocked_there() {
  struct stat st;
  return !s_own_blocked.path.empty() && lstat(s_own_blocked.path.c_str(), &st) == 0 &&
         st.st_dev == s_own_blocked.dev && st.st_ino == s_own_blocked.ino;
}

void own_blocked_is(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  s_own_blocked = {path, st.st_dev, st.st_ino};
}

// Writes battery RAM to this run's own ".blocked" copy: over it when it is
// there (`own`), else under the first free name from `base`. False, with
// the line for standard error in `why` and a reason in `reason`, when it
// could not be written.
bool write_blocked_copy(bool own, const std::string& base, std::string* kept, Failure* why, std::string* reason) {
  std::string tmp;
  if (!write_temp(own ? s_own_blocked.path.c_str() : base.c_str(), &tmp, why)) {
    *reason = std::strerror(why->err);
    return false;
  }
  if (own) {
    if (std::rename(tmp.c_str(), s_own_blocked.path.c_str()) == 0) {
      *kept = s_own_blocked.path;
      sync_dir_of(kept->c_str());
      return true;
    }
    why->err = errno;
    unlink(tmp.c_str());
  } else if (sram_kept::publish_new(tmp, base, kept)) {
    return true;
  } else {
    why->err = errno;
  }
  *reason = why->err == EEXIST ? sram_kept::no_free_name(base, kPathCap) : std::strerror(why->err);
  fail(why, why->err, "Unable to write %s: %s\n", base.c_str(), reason->c_str());
  return false;
}

// The save folder stays held (at quit, or for as long as the quit would
// wait during play): nothing may be written over the save, and this run's
// battery RAM goes to its own "<save>.blocked" (numbered), made the first
// time and replaced by later ones, so that a kill or a crash while the hold
// lasts loses no more than the seconds the game's writes are apart. A copy
// kept already with the same bytes is named instead. At quit every outcome
// is said; during play the copy's making, once.
bool keep_blocked(const std::string& folder, bool at_quit) {
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  const std::string file = atomic_file_resolve_target(target);
  const bool own = own_blocked_there();
  std::string kept;
  if (own && holds_battery_ram(s_own_blocked.path) == 1) {
    // Up to date: at quit it is said as the copy this run keeps its
    // battery RAM in, however long ago the hold began.
    if (!at_quit) return true;
    kept = s_own_blocked.path;
  } else if (!own) {
    const std::string copy = sram_kept::find_kept_copy(target, file, g_sram, g_sram_size);
    if (!copy.empty()) {
      if (!at_quit) return true;
      std::fprintf(stderr,
                   "[saves] another program still holds the folder %s; %s is left as it is, and this run's battery "
                   "RAM is already kept in %s (the same bytes)\n",
                   folder.c_str(), target, copy.c_str());
      notice("Save folder held elsewhere; already kept as %s", base_name(copy.c_str()));
      return true;
    }
  }
  Failure why;
  std::string reason;
  if (kept.empty() && !write_blocked_copy(own, std::string(target) + ".blocked", &kept, &why, &reason)) {
    std::fputs(why.line, stderr);
    std::fprintf(stderr,
                 "[saves] another program still holds the folder %s, and this run's battery RAM cannot be kept beside "
                 "%s: %s; %s\n",
                 folder.c_str(), target, reason.c_str(),
                 at_quit ? "it is not saved" : "it is kept in memory for now");
    show_failure(why);
    return false;
  }
  own_blocked_is(kept);
  if (at_quit) {
    std::fprintf(stderr,
                 "[saves] another program still holds the folder %s (another copy of this program stopped in the "
                 "middle of a write?); %s is left as it is, and this run's battery RAM is kept in %s instead, which "
                 "the launcher's Import (Saves row) takes back\n",
                 folder.c_str(), target, kept.c_str());
    notice("Save folder held elsewhere; kept as %s", base_name(kept.c_str()));
  } else if (!own) {
    std::fprintf(stderr,
                 "[saves] another program has held the folder %s for %.0f s (another copy of this program stopped in "
                 "the middle of a write?); %s is written once it lets go, and until then this run's battery RAM is "
                 "kept in %s, up to date, so that a crash or a kill does not lose it\n",
                 folder.c_str(), s_quit_wait_seconds, target, kept.c_str());
    notice("Save folder held; kept as %s meanwhile", base_name(kept.c_str()));
  }
  return true;
}

// A write during play found the folder held: once the hold has lasted as
// long as the quit would wait for it, battery RAM goes to this run's own
// copy at each try, where a kill or a crash cannot take it.
void keep_while_held(const Failure& why) {
  const double now = monotonic_now();
  if (s_held_since < 0) s_held_since = now;
  if (now - s_held_since >= s_quit_wait_seconds) keep_blocked(why.folder, false);
}

// The save is written again: this run's own ".blocked" copy holds older
// battery RAM of this run than the save does now, and goes.
void drop_own_blocked() {
  s_held_since = -1;
  if (s_own_blocked.path.empty()) return;
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  const std::string copy = s_own_blocked.path;
  const bool ours = own_blocked_there();
  s_own_blocked = OwnBlocked{};
  if (!ours || unlink(copy.c_str()) != 0) return;
  sync_dir_of(copy.c_str());
  std::fprintf(stderr,
               "[saves] %s is written again; %s, which kept this run's battery RAM while another program held the "
               "folder, is removed\n",
               target, copy.c_str());
}

// The screen hears of the first failed write of a run only: the next ones
// have the same cause.
void show_failure(const Failure& why) {
  if (s_watch.failure_shown) return;
  s_watch.failure_shown = true;
  notice("Battery save failed: %s",
         !why.shown.empty() ? why.shown.c_str() : why.err ? std::strerror(why.err) : "see the log");
}

// The files this program writes into a save folder: battery files and every
// copy kept of one ("<save>.srm.bak", ".size-mismatch", ".conflict", and the
// launcher's ".replaced" and ".cleared"), save states and their pictures.
// Only their temporaries are ours to remove; the folder may hold other files
// of the user's.
bool own_save_file(const char* written_for) {
  const std::string_view name = written_for;
  return name.ends_with(".srm") || name.ends_with(".sav") || name.ends_with(".sav.thumb") ||
         name.find(".srm.") != std::string_view::npos;
}

// Names of files the save folder held under the fixed temporary naming of
// earlier versions: battery files, save states, their pictures, and the
// copies kept of a save of another size.
bool old_save_temp(const char* written_for) {
  const std::string name = written_for;
  auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  return ends(".srm") || ends(".sav") || ends(".sav.thumb") || name.find(".srm.size-mismatch") != std::string::npos;
}

// Copies of killed writes kept while the start-up looks for them: the
// start names the newest copy a run kept anyway, so the screen hears of
// those once (null: said on screen at once).
std::vector<std::string>* s_kept_at_start = nullptr;

// The battery RAM's size of a save the launcher looks at (not this run's).
struct SizeHint {
  std::string save;
  uint64_t size = 0;
};
SizeHint s_size_hint;

// Before a battery file's temporary goes, what it holds is kept when no
// other file does: a write killed after its temporary was complete leaves
// that run's newest battery RAM there and nowhere else. Said on standard
// error and on screen; `note` ends the removal's line when another file
// holds those bytes already. True when the temporary must stay (no copy
// could be made).

bool keep_unfinished(const std::string& save, const char* leftover, std::string* note) {
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  const uint64_t size = save == s_size_hint.save ? s_size_hint.size : save == own ? g_sram_size : 0;
  sram_kept::UnfinishedWrite write;
  if (!sram_kept::keep_unfinished_write(save.c_str(), leftover, size, &write)) {
    std::fprintf(stderr, "[saves] %s is kept: it may hold battery RAM no other file holds, and no copy of it can be "
                         "made: %s\n",
                 leftover, write.error.c_str());
    return true;
  }
  if (!write.held_in.empty()) *note = "; " + write.held_in + " holds its bytes";
  if (write.kept.empty()) return false;
  std::fprintf(stderr,
               "[saves] %s, left by a write of %s that did not finish, holds battery RAM no other file holds; it is "
               "kept as %s, which the launcher's Import (Saves row) takes back\n",
               leftover, save.c_str(), write.kept.c_str());
  if (s_kept_at_start)
    s_kept_at_start->push_back(write.kept);
  else
    notice("Unfinished save kept as %s (Import)", base_name(write.kept.c_str()));
  return false;
}

// A battery file's temporary without the file and its backup may be the
// only copy of that cartridge's save: the read takes it back when the
// cartridge is played. Otherwise its bytes are kept first where no other
// file holds them, as are those of a copy a run keeps its battery RAM in
// instead of the save (".conflict", ".blocked").
bool only_copy_of_a_save(const char* dir, const char* written_for, const char* leftover, std::string* note) {
  const std::string name = written_for;
  const size_t at = name.find(".srm");
  if (at == std::string::npos || at == 0) return false;
  const std::string save = std::string(dir) + "/" + name.substr(0, at + 4);
  const std::string_view rest = std::string_view(name).substr(at + 4);
  if (rest.empty()) {
    if (!exists(save) && !exists(save + ".bak")) return true;
    return keep_unfinished(save, leftover, note);
  }
  if (rest.starts_with(".conflict") || rest.starts_with(".blocked")) return keep_unfinished(save, leftover, note);
  return false;
}

// The same for the file a linked battery file leads to, whatever its name,
// and for its backup's temporary (a copy of the save where the folder
// allows no hard link); a copy goes beside the link, where Import looks.
bool only_copy_beside_target(const char* dir, const char* written_for, const char* leftover, std::string* note) {
  std::string path = std::string(dir) + "/" + written_for;
  if (path.ends_with(".bak")) path.resize(path.size() - 4);
  if (!exists(path) && !exists(path + ".bak")) return true;
  // The link is the save the launcher looks at, else this run's.
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  return keep_unfinished(s_size_hint.save.empty() ? std::string(own) : s_size_hint.save, leftover, note);
}

// Every file of a save folder is written under the folder's lock but a
// run's ".blocked" copy: that one is made because another program holds
// the folder.
bool written_under_lock(const char* written_for) {
  return std::string_view(written_for).find(".srm.blocked") == std::string_view::npos;
}

// The leftovers of killed writes in the save roots: of every file the
// program writes there, or (`only_save` given) of that battery file and
// the copies kept beside it alone, in its folder. A battery file that is a
// link is written beside the file it leads to, which may lie in any folder
// (the user's dotfiles, a synced folder): there only that file's own
// temporaries and its backup's are ours.
int remove_save_leftovers(const char* only_save) {
  AtomicLeftoverRules rules;
  if (only_save) {
    const std::string name = base_name(only_save);
    rules.own = [name](const char* written_for) {
      const std::string_view w = written_for;
      return w == name || (w.starts_with(name) && w[name.size()] == '.');
    };
  } else {
    rules.own = own_save_file;
  }
  rules.old_naming = old_save_temp;
  rules.keep = only_copy_of_a_save;
  rules.locked = written_under_lock;
  int removed = atomic_file_remove_leftovers(only_save ? dir_of(only_save).c_str() : s_save_root, rules);
  if (!only_save && s_quick_save_root[0] && std::strcmp(s_quick_save_root, s_save_root) != 0)
    removed += atomic_file_remove_leftovers(s_quick_save_root, rules);
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  const std::string target = only_save ? only_save : own;
  const std::string file = atomic_file_resolve_target(target.c_str());
  if (file != target) {
    AtomicLeftoverRules linked;
    const std::string name = base_name(file.c_str());
    linked.own = [name](const char* written_for) { return name == written_for || name + ".bak" == written_for; };
    linked.keep = only_copy_beside_target;
    linked.locked = [](const char*) { return true; };
    removed += atomic_file_remove_leftovers(dir_of(file.c_str()).c_str(), linked);
  }
  return removed;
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

void RtlSramSetNoticeHook(RtlSramNoticeHook hook) { s_notice_hook = hook; }

namespace {
// A legacy save that could not be copied under the current name this run
// (another program held the save folder): read in its place.
std::string s_legacy_source;
}  // namespace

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
  // The launcher's Clear moves the save aside as "<save>.cleared". That choice
  // is newer than the legacy file, which would otherwise bring the cleared
  // save back at the next start.
  if (user_file_readable("saves/save.srm.cleared", kAnySize)) return;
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

namespace {

// The save file is there but could not be read: the game starts without
// it, and nothing this run saves may replace it (the first write would
// otherwise put battery RAM that never held the save over the only copy).
void hold_unread(const char* target, const std::string& reason) {
  s_hold.said = "could not be read at start-up (" + reason + ")";
  s_hold.shown = "Save unreadable";
  // A save folder that cannot be opened takes no copy either: its own
  // line (RtlCheckSaveRoot) says what to do.
  if (const RootProblem root = root_problem(); !root.said.empty()) {
    std::fprintf(stderr, "[saves] %s could not be read: %s; the game starts without it, and nothing is saved: %s\n",
                 target, reason.c_str(), root.said.c_str());
    notice("Cannot read save: %s", reason.c_str());
    return;
  }
  std::fprintf(stderr,
               "[saves] %s could not be read: %s; the game starts without it, and the file is left as it is: "
               "battery RAM this run changes is kept in a copy beside it (%s.conflict or a numbered copy of that "
               "name)\n",
               target, reason.c_str(), target);
  notice("Cannot read save: %s", reason.c_str());
}

}  // namespace

void RtlReadSram() {
  s_watch = Watch{};
  s_mark = DiskMark{};
  s_divert.clear();
  s_divert_news.clear();
  s_told_left_alone = false;
  s_rotated = false;
  s_wrote = false;
  s_left = Hold{};
  s_reused.clear();
  sram_kept::release_backup();
  s_hold = Hold{};
  s_read_from.clear();
  s_read_temp = ReadTemp{};
  s_own_blocked = OwnBlocked{};
  s_held_since = -1;
  s_kept_for_state = false;
  s_backup_busy_at_start = false;
  s_waits = 0;
  s_wait_shown = false;
  s_legacy_source.clear();
  if (!g_sram || g_sram_size == 0) return;
  if (g_rtl_game_info && g_rtl_game_info->title) RtlMigrateLegacySram(g_rtl_game_info->title);
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  // A run killed in the middle of its write (kill -9, a crash, a power
  // cut) left its newest battery RAM in the write's temporary file: kept
  // under a name Import offers before anything else happens, as a restart
  // right after is the usual case. One that is the only copy of the save
  // stays for the read below.
  std::vector<std::string> kept_now;
  s_kept_at_start = &kept_now;
  remove_save_leftovers(target);
  s_kept_at_start = nullptr;
  // An earlier run that could not write the save (its folder held, the save
  // changed elsewhere, the run killed) kept its battery RAM beside it, and
  // said so as it ended if it could, where a player started from the
  // desktop sees nothing: this start says it again, until the save is newer.
  const sram_kept::RunCopy copy = sram_kept::newer_run_copy(target);
  if (!copy.path.empty()) {
    std::fputs(sram_kept::run_copy_said(target, copy).c_str(), stderr);
    notice("%s", sram_kept::run_copy_shown(copy).c_str());
  }
  for (const std::string& kept : kept_now)
    if (kept != copy.path) notice("Unfinished save kept as %s (Import)", base_name(kept.c_str()));
  s_backup_busy_at_start = sram_kept::backup_in_use(atomic_file_resolve_target(target) + ".bak");
  std::string reason;
  if (!user_file_readable(target, kAnySize, &reason)) {
    const int err = errno;
    if (user_file_refused(err)) {
      std::fprintf(stderr, "[saves] %s is not read: %s\n", target, reason.c_str());
    } else if (!nothing_there(err)) {
      // A backup or temporary file beside it is older than what the file
      // holds: none of them is read in its place.
      hold_unread(target, reason);
      mark_now(target);
      watch_start(false);
      return;
    }
  }
  std::string source = read_source(target);
  if (source.empty()) source = s_legacy_source;
  FILE* f = source.empty() ? nullptr : user_file_fopen(source.c_str(), kAnySize);
  if (!f) {
    mark_now(target);
    watch_start(false);
    return;
  }
  struct stat st;
  const bool known = fstat(fileno(f), &st) == 0;
  const bool from_target = source == target;
  // Read aside first: a read that fails half-way leaves battery RAM as it was.
  std::vector<uint8_t> bytes(g_sram_size);
  const size_t got = std::fread(bytes.data(), 1, g_sram_size, f);
  const int read_err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (read_err && from_target) {
    hold_unread(target, std::strerror(read_err));
    mark_now(target);
    watch_start(false);
    return;
  }
  std::memcpy(g_sram, bytes.data(), got);
  s_read_from = source;
  if (!from_target && source != s_legacy_source) {
    const bool backup = source.size() > 4 && source.compare(source.size() - 4, 4, ".bak") == 0;
    // The temporary is the save now: it goes once the save is written.
    if (!backup && known) s_read_temp = {source, st.st_dev, st.st_ino};
    const char* what = backup ? "its backup: the save as it was before the last run that changed it"
                              : "a write of it that did not finish";
    struct stat there;
    Hold hold;
    if (stat(target, &there) != 0) {
      std::fprintf(stderr,
                   "[saves] %s is not there; battery RAM is read from %s (%s), and written as %s in a few seconds\n",
                   target, source.c_str(), what, target);
      notice("Save missing; read from %s", base_name(source.c_str()));
    } else if (must_leave_alone(target, atomic_file_resolve_target(target), &hold)) {
      // Something the player put in the save's place (a folder) stays.
      std::fprintf(stderr,
                   "[saves] %s %s%s; %s, battery RAM is read from %s (%s) instead, and battery RAM this run changes is "
                   "kept in %s.conflict (or a numbered copy of that name)\n",
                   target, hold.said.c_str(), hold.hint, hold.left(), source.c_str(), what, target);
      notice("%s; read from %s", hold.shown.c_str(), base_name(source.c_str()));
    } else {
      std::fprintf(stderr,
                   "[saves] %s holds no save; battery RAM is read from %s (%s) instead, and written as %s in its "
                   "place in a few seconds\n",
                   target, source.c_str(), what, target);
      notice("Save unusable; read from %s", base_name(source.c_str()));
    }
  }
  if (got < g_sram_size) std::fprintf(stderr, "Error reading %s\n", source.c_str());
  if (from_target && known && S_ISREG(st.st_mode) && uint64_t(st.st_size) != g_sram_size) {
    std::fprintf(stderr,
                 "[saves] %s holds %lld bytes, but this cartridge's battery RAM is %u bytes: it may be another "
                 "cartridge's or another program's save; before the first write changes it, it is kept whole as "
                 "%s.size-mismatch (or a numbered copy of that name)\n",
                 target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), target);
    notice("Save file is %lld bytes, not %u; it is kept aside", static_cast<long long>(st.st_size),
           static_cast<unsigned>(g_sram_size));
  }
  if (from_target && known) {
    mark_from(target, &st);
  } else {
    mark_now(target);
  }
  watch_start(!from_target);
}

int RtlTryWriteSram() {
  if (!g_sram || g_sram_size == 0) return 1;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    return 1;
  }
  if (why.busy) {
    tell_waiting(why);
    keep_while_held(why);
    return -1;
  }
  std::fputs(why.line, stderr);
  show_failure(why);
  return 0;
}

int RtlWriteSram() {
  if (!g_sram || g_sram_size == 0) return 1;
  std::optional<AtomicLockWait> wait;
  if (!atomic_lock_wait_active()) wait.emplace(s_quit_wait_seconds);
  struct Quitting {
    Quitting() { s_quitting = true; }
    ~Quitting() { s_quitting = false; }
  } quitting;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    return 1;
  }
  if (why.busy) return keep_blocked(why.folder, true) ? 1 : 0;
  std::fputs(why.line, stderr);
  show_failure(why);
  return 0;
}

double RtlSramQuitWaitSeconds() { return s_quit_wait_seconds; }

void RtlSramSetQuitWaitForTest(double seconds) { s_quit_wait_seconds = seconds >= 0 ? seconds : kQuitWaitSeconds; }

void RtlSramStartingStateLoaded() {
  if (!g_sram || g_sram_size == 0 || !s_watch.on || s_kept_for_state || s_read_from.empty()) return;
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  // A file this run leaves alone anyway needs no copy.
  Hold hold;
  const std::string file = atomic_file_resolve_target(target);
  if (!s_divert.empty() || must_leave_alone(target, file, &hold)) return;
  const int same = holds_battery_ram(s_read_from);
  if (same == 1 || (same < 0 && nothing_there(errno))) return;
  int err = same < 0 ? errno : 0;
  const AtomicFileLock locks(target, false);
  if (locks.busy()) {
    // No copy can be made now: the state's battery RAM must not go over
    // the file this run.
    s_hold.said = "could not be copied aside (" + locks.busy_reason() +
                  ") before the state loaded at start-up replaced its battery RAM";
    s_hold.shown = "Save not replaced";
    std::fprintf(stderr,
                 "[saves] %s held other battery RAM than the state loaded at start-up, and it could not be copied "
                 "aside: %s; the file is left as it is\n",
                 target, locks.busy_reason().c_str());
    return;
  }
  // The copy goes beside the save; one kept already with the same bytes (an
  // earlier start's) is named instead of a second.
  std::string bytes, copy;
  if (!err && user_file_read(s_read_from.c_str(), kAnySize, &bytes) < 0) err = errno ? errno : EIO;
  if (!err)
    copy = sram_kept::find_kept_copy(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  char kept[kSidePathCap + 32] = "";
  if (!err && copy.empty()) {
    if (!free_name(target, ".replaced", kept, sizeof kept)) {
      err = EEXIST;
    } else if (!copy_file(s_read_from.c_str(), kept)) {
      err = errno ? errno : EIO;
    } else {
      sync_dir_of(kept);
      copy = kept;
    }
  }
  if (!err) {
    // The run's first write then keeps no backup: the backup holds the save
    // from before the last run, which the copy must not push out.
    s_kept_for_state = true;
    const std::string backup = file + ".bak";
    const std::string backup_stays = exists(backup) ? "; " + backup + " stays as it is" : std::string();
    std::fprintf(stderr,
                 "[saves] %s held other battery RAM than the state loaded at start-up, which replaces it on disk in "
                 "a few seconds; the file's bytes are %s %s, and the launcher's Import (Saves row) takes them "
                 "back%s\n",
                 target, copy == kept ? "kept as" : "already kept in", copy.c_str(), backup_stays.c_str());
    notice("Save %s %s (Import)", copy == kept ? "kept as" : "already kept as", base_name(copy.c_str()));
    return;
  }
  // Without a copy, the state's battery RAM must not go over the file.
  s_hold.said = std::string("could not be copied aside (") + std::strerror(err) +
                ") before the state loaded at start-up replaced its battery RAM";
  s_hold.shown = "Save not replaced";
  std::fprintf(stderr,
               "[saves] %s held other battery RAM than the state loaded at start-up, and it could not be copied "
               "aside: %s; the file is left as it is\n",
               target, std::strerror(err));
}

void RtlSramTick(double now) {
  Watch& w = s_watch;
  if (!w.on || (w.clock_started && now < w.next_look)) return;
  if (!w.clock_started) {
    w.clock_started = true;
    w.changed_at = w.dirty_since = now;
  }
  w.next_look = now + kCheckSeconds;
  if (!g_sram || g_sram_size != w.seen.size()) return;
  if (std::memcmp(g_sram, w.seen.data(), g_sram_size) != 0) {
    std::memcpy(w.seen.data(), g_sram, g_sram_size);
    w.changed_at = now;
    const bool dirty = std::memcmp(w.seen.data(), w.on_disk.data(), g_sram_size) != 0;
    if (dirty && !w.dirty) w.dirty_since = now;
    w.dirty = dirty;
    w.retry_at = 0;
  }
  if (!w.dirty || now < w.retry_at) return;
  if (now - w.changed_at < kSettleSeconds && now - w.dirty_since < kLongestSeconds) return;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    w.dirty = false;
    return;
  }
  // Another program holds the folder: the frame goes on, and the write is
  // tried again at the next look.
  if (why.busy) {
    tell_waiting(why);
    keep_while_held(why);
    return;
  }
  // Repeated failures are told on the 1st, 2nd, 4th, 8th ... time.
  const unsigned n = ++w.failures;
  if ((n & (n - 1)) == 0) std::fputs(why.line, stderr);
  show_failure(why);
  w.retry_at = now + kRetrySeconds;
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

int RtlRemoveSaveLeftovers() { return remove_save_leftovers(nullptr); }

int RtlKeepKilledSramWrites(const char* save, uint32_t battery_size) {
  if (!save || !*save) return 0;
  s_size_hint = {save, battery_size};
  const int removed = remove_save_leftovers(save);
  s_size_hint = SizeHint{};
  return removed;
}
