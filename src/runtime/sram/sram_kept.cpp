#include "runtime/sram/sram_kept.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "util/user_file.h"

namespace sram_kept {

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::string dir_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, size_t(slash - path));
}

void sync_dir_of(const char* path) {
  int fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool finish_file(FILE* f) {
  int err = 0;
  if (std::fflush(f) != 0) err = errno;
  if (fsync(fileno(f)) != 0 && !err) err = errno;
  if (std::fclose(f) != 0 && !err) err = errno;
  errno = err;
  return err == 0;
}

FILE* create_temp(const char* target, std::string* tmp) {
  const int fd = atomic_file_create_temp(target, 0644, tmp);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    unlink(tmp->c_str());
    errno = err;
  }
  return f;
}

namespace {

DatesForTests s_dates_for_tests = DatesForTests::kReal;

bool stat_of(const char* path, int fd, struct stat* st) { return fd >= 0 ? fstat(fd, st) == 0 : stat(path, st) == 0; }

// Sets the modification date of the file at `path` (or open on `fd`, when
// that is not -1) and reads it back: true when the file carries it now. The
// access date is given too, as the file has it: a FUSE folder (bindfs) says
// a modification date set alone was set and keeps the one it had. Within
// two seconds counts, as a FAT folder keeps dates to two seconds.
bool set_date(const char* path, int fd, const struct timespec& date) {
  struct stat st;
  if (!stat_of(path, fd, &st)) return false;
  const struct timespec times[2] = {st.st_atim, date};
  const bool ignored = s_dates_for_tests == DatesForTests::kNeverSet ||
                       (s_dates_for_tests == DatesForTests::kKeptWhenSetAlone && times[0].tv_nsec == UTIME_OMIT);
  if (!ignored && (fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, path, times, 0)) != 0) return false;
  if (!stat_of(path, fd, &st)) return false;
  const long long apart_ns = (static_cast<long long>(st.st_mtim.tv_sec) - date.tv_sec) * 1000000000LL +
                             (st.st_mtim.tv_nsec - date.tv_nsec);
  return apart_ns > -2000000000LL && apart_ns < 2000000000LL;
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

}  // namespace

bool copy_file(const char* src, const char* dst) {
  FILE* in = user_file_fopen(src, kAnySize);
  if (!in) return false;
  struct stat from;
  const bool dated = fstat(fileno(in), &from) == 0;
  std::string tmp;
  FILE* out = create_temp(dst, &tmp);
  if (!out) {
    std::fclose(in);
    return false;
  }
  if (!copy_and_close(in, out)) {
    unlink(tmp.c_str());
    return false;
  }
  // A copy stands for the file as it was (where a hard link is not
  // possible): it keeps that file's date, by which kept copies are ordered.
  if (dated) set_date(tmp.c_str(), -1, from.st_mtim);
  if (std::rename(tmp.c_str(), dst) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool publish_copy(const char* src, const std::string& base, std::string* out) {
  FILE* in = user_file_fopen(src, kAnySize);
  if (!in) return false;
  struct stat from;
  const bool dated = fstat(fileno(in), &from) == 0;
  std::string tmp;
  FILE* copy = create_temp(base.c_str(), &tmp);
  if (!copy) {
    const int err = errno;
    std::fclose(in);
    errno = err;
    return false;
  }
  if (!copy_and_close(in, copy)) {
    const int err = errno ? errno : EIO;
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  // Dated as copy_file dates its copy: with the access date given too, so
  // that a FUSE folder takes it.
  if (dated) set_date(tmp.c_str(), -1, from.st_mtim);
  return publish_new(tmp, base, out);
}

bool keep_as(const char* file, const std::string& base, std::string* kept) {
  for (int n = 0; n < 1000; n++) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    // link() never replaces a file: a name another program took since it
    // was found free is passed over, as every numbered name taken is.
    if (link(file, name.c_str()) == 0) {
      sync_dir_of(name.c_str());
      *kept = name;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links (or a file another user owns, where
    // the system forbids linking it): a copy, published the same way.
    return publish_copy(file, base, kept);
  }
  errno = EEXIST;
  return false;
}

namespace {

// Whether the file open on `fd` (of `file_size` bytes), read from its start,
// holds exactly `size` bytes equal to `data`; the descriptor stays open.
int fd_holds_bytes(int fd, uint64_t file_size, const uint8_t* data, size_t size) {
  if (file_size != size) return 0;
  uint8_t chunk[4096];
  for (size_t at = 0; at < size;) {
    const ssize_t got = pread(fd, chunk, std::min(sizeof chunk, size - at), off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0 || std::memcmp(chunk, data + at, size_t(got)) != 0) return 0;
    at += size_t(got);
  }
  return 1;
}

}  // namespace

int holds_bytes(const std::string& path, const uint8_t* data, size_t size) {
  uint64_t file_size = 0;
  FILE* f = user_file_fopen(path.c_str(), kAnySize, nullptr, &file_size);
  if (!f) return -1;
  const int same = fd_holds_bytes(fileno(f), file_size, data, size);
  const int err = same < 0 ? errno : 0;
  std::fclose(f);
  errno = err;
  return same;
}

namespace {

// Opens the file at `path` for a look at what it holds, only when it is a
// regular file of its own: a symbolic link under that name is not followed,
// as what it leads to (the save itself, say) keeps nothing for it, and
// changes whenever that file does. Nothing but a regular file is opened (a
// device may act on an open), and the descriptor is checked again, as the
// name may be given to another file meanwhile. -1, errno set, when not.
int open_own_file(const std::string& path, struct stat* st) {
  if (lstat(path.c_str(), st) != 0) return -1;
  if (!S_ISREG(st->st_mode)) {
    errno = S_ISLNK(st->st_mode) ? ELOOP : EINVAL;
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    const int err = S_ISREG(st->st_mode) ? errno : EINVAL;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// holds_bytes for a kept copy or the backup: only a regular file of its own
// keeps bytes (open_own_file).
int own_file_holds(const std::string& path, const uint8_t* data, size_t size) {
  struct stat st;
  const int fd = open_own_file(path, &st);
  if (fd < 0) return -1;
  const int same = fd_holds_bytes(fd, uint64_t(st.st_size), data, size);
  const int err = errno;
  close(fd);
  errno = err;
  return same;
}

// The names copies of the save are kept under beside it: "<save>.<kind>" and
// "<save>.<kind>.<n>". The launcher's Clear keeps the save's backup beside
// its ".cleared" copy as "<save>.cleared.bak" ("<save>.cleared.<n>.bak"),
// which nothing rewrites or removes either, and which is the Clear's only
// copy when there was no save.
constexpr const char* kKeptKinds[] = {"conflict", "replaced", "cleared", "size-mismatch", "blocked", "interrupted"};

bool kept_copy_name(std::string_view entry, std::string_view save) {
  if (entry.size() <= save.size() + 1 || !entry.starts_with(save) || entry[save.size()] != '.') return false;
  std::string_view rest = entry.substr(save.size() + 1);
  for (const char* kind : kKeptKinds) {
    const std::string_view k = kind;
    if (!rest.starts_with(k)) continue;
    std::string_view tail = rest.substr(k.size());
    if (k == "cleared" && tail.ends_with(".bak")) tail.remove_suffix(4);
    if (tail.empty()) return true;
    return tail.size() >= 2 && tail.size() <= 10 && tail[0] == '.' &&
           tail.find_first_not_of("0123456789", 1) == std::string_view::npos;
  }
  return false;
}

int s_backup_fd = -1;

}  // namespace

namespace {

// A run's ".conflict" and ".blocked" copies: rewritten by the run that made
// them while it lives, and its ".blocked" removed once it writes the save.
bool run_rewrites(std::string_view name, std::string_view save) {
  const std::string_view kind = name.substr(save.size() + 1);
  return kind.starts_with("conflict") || kind.starts_with("blocked");
}

// Whether a live run holds the file open on `fd`, in the folder `dir`: 1
// one does, 0 none does (and a hold would be seen by every writer that can
// reach the folder), -1 when that cannot be told (a file system without
// such locks, or one whose locks reach this machine alone, where a run on
// another machine holds nothing this one sees).
int run_hold_state(int fd, const std::string& dir) {
  const int state = atomic_file_hold_state(fd);
  if (state == 0 && !atomic_file_lock_reaches_every_writer(dir.c_str())) return -1;
  return state;
}

// Whether such a copy is no live run's.
bool no_run_holds(int fd, const std::string& dir) { return run_hold_state(fd, dir) == 0; }

}  // namespace

namespace {

// Whether the save `file` holds `size` bytes equal to `data`, and stays as
// it is: read-only, or held by no run (a run's writes replace the save it
// last read or wrote, keeping it at most as the backup, which the next
// run's first write replaces) on a folder whose locks reach every writer.
// -1 when it does not hold them, 0 when it holds them but may be replaced,
// 1 when it holds them and stays.
int save_keeps(const std::string& file, const uint8_t* data, size_t size) {
  // Looked at on the file itself, as the copies are: a run holds a save
  // before it gets the name.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool stays = !atomic_file_may_replace(file.c_str()) || no_run_holds(fd, dir_of(file.c_str()));
  struct stat held, there;
  const bool holds = holds_bytes(file, data, size) == 1 && fstat(fd, &held) == 0 &&
                     stat(file.c_str(), &there) == 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino;
  close(fd);
  return !holds ? -1 : stays ? 1 : 0;
}

}  // namespace

std::string find_keeper(const char* target, const std::string& file, const uint8_t* data, size_t size,
                        const Keepers& which, std::vector<HeldForNow>* held_too) {
  if (which.save && file != which.except) {
    const int keeps = save_keeps(file, data, size);
    if (keeps == 1) return target;
    if (keeps == 0 && held_too) held_too->push_back({HeldForNow::kSave, file});
  }
  const std::string dir = dir_of(target);
  const std::string_view save = base_name(target);
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (kept_copy_name(e->d_name, save)) names.push_back(e->d_name);
    closedir(d);
  }
  // The oldest names first: the one a player sees first in the folder.
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (path == which.except) continue;
    // Looked at on the file itself, held and read through one descriptor:
    // one a run publishes under this name meanwhile is held before it gets
    // the name. A link under a copy's name keeps nothing (open_own_file).
    struct stat st;
    const int fd = open_own_file(path, &st);
    if (fd < 0) continue;
    if (uint64_t(st.st_size) != size) {
      close(fd);
      continue;
    }
    const bool stays = !run_rewrites(name, save) || no_run_holds(fd, dir);
    const bool holds = (stays || held_too) && fd_holds_bytes(fd, uint64_t(st.st_size), data, size) == 1;
    close(fd);
    if (holds && stays) return path;
    if (holds) held_too->push_back({HeldForNow::kRunsCopy, path});
  }
  const std::string backup = file + ".bak";
  if (backup != which.except) {
    const bool stays = which.backup || !atomic_file_may_replace(backup.c_str());
    if ((stays || held_too) && own_file_holds(backup, data, size) == 1) {
      if (stays) return backup;
      held_too->push_back({HeldForNow::kBackup, backup});
    }
  }
  return {};
}

bool hold_own_copy(const std::string& path, int* fd, off_t below) {
  const int held = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) return false;
  if (!atomic_file_hold_shared(held, below)) {
    const int err = errno;
    close(held);
    errno = err;
    return false;
  }
  release_own_copy(fd);
  *fd = held;
  return true;
}

namespace {

int s_hold_fail_for_tests = 0;

}  // namespace

bool hold_own_copy(int open, int* fd) {
  release_own_copy(fd);
  if (s_hold_fail_for_tests != 0) {
    errno = s_hold_fail_for_tests;
    return false;
  }
  *fd = fcntl(open, F_DUPFD_CLOEXEC, 0);
  return *fd >= 0 && atomic_file_hold_shared(*fd);
}

void hold_fail_for_tests(int err) { s_hold_fail_for_tests = err; }

void release_own_copy(int* fd) {
  if (*fd < 0) return;
  close(*fd);
  *fd = -1;
}

namespace {

// No cartridge's battery RAM comes near this: a larger save is no game's,
// and is not read whole for a comparison.
constexpr uint64_t kLargestBatteryFile = 16u << 20;

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// `a` is dated at least a second past `b`. Files copied together (cp -r, a
// sync program, an unpacked archive) are dated within a second of each
// other in whatever order they were copied; the program's own writes are
// two seconds apart (kWriteStep), so one a FAT stick keeps to two seconds
// still comes out a second or more past the other.
bool a_second_past(const struct timespec& a, const struct timespec& b) {
  const struct timespec due = {b.tv_sec + 1, b.tv_nsec};
  return !later(due, a);
}

// How far apart the program dates the save's files when the clock would
// put them closer (set back, or within the same second).
constexpr time_t kWriteStep = 2;
// No write dates a file further than this past the clock, whatever the
// save's other files say: a file dated years ahead (copied from a machine
// whose clock was wrong) would otherwise push every later write there too,
// and tools that keep the newer file (rsync -u, cp -u, sync programs)
// would take this save for newer than a truly newer one.
constexpr time_t kFutureBound = 24 * 60 * 60;

// A span of time past the clock, for a message: "40 seconds", "about 5
// minutes", "about 23 hours".
std::string how_far(time_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " seconds";
  if (seconds < 2 * 3600) return "about " + std::to_string((seconds + 30) / 60) + " minutes";
  return "about " + std::to_string((seconds + 1800) / 3600) + " hours";
}

// The save's own files whose dates order its writes: the file (a link's
// final target), its backup, and the copies kept beside the save. A link
// under one of those names is none of them: its callers look with lstat, so
// that no date is taken from, nor set on, the file it leads to.
std::vector<std::string> dated_files(const char* target) {
  const std::string file = atomic_file_resolve_target(target);
  std::vector<std::string> files = {file, file + ".bak"};
  const std::string dir = dir_of(target);
  const std::string_view save = base_name(target);
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (kept_copy_name(e->d_name, save)) files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

// The temporaries of writes of those files, a live writer's too: the file
// it publishes keeps the date its temporary has, and a write dated by the
// others alone would come out with that same date.
std::vector<std::string> their_temporaries(const char* target) {
  const std::string file = atomic_file_resolve_target(target);
  const std::string dir = dir_of(target), file_dir = dir_of(file.c_str());
  const std::string save = base_name(target), name = base_name(file.c_str());
  std::vector<std::string> temps, folders = {dir};
  if (file_dir != dir) folders.push_back(file_dir);
  for (const std::string& in : folders) {
    DIR* d = opendir(in.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string of;
      if (atomic_file_temp_name(e->d_name, &of, nullptr) == 0) continue;
      const bool ours = (in == dir && (of == save || kept_copy_name(of, save))) ||
                        (in == file_dir && (of == name || of == name + ".bak"));
      if (ours) temps.push_back(in + "/" + e->d_name);
    }
    closedir(d);
  }
  return temps;
}

// The copies kept instead of the save, what they hold and why. A run keeps
// its battery RAM in a ".blocked" or ".conflict" copy; an ".interrupted"
// one is a killed write's temporary, which may have been a run's of the
// game or the launcher's Import: nothing tells them apart afterwards.
// A run holds its ".blocked" and ".conflict" copies while it lives, and
// rewrites them: one still held is the copy of a game that plays on, not
// an earlier run's (`live_why`). Where holds cannot be told, either may be
// so, and the copy is only a run's.
constexpr struct {
  std::string_view kind;
  const char* what;
  const char* why;
  const char* live_why;
} kRunCopies[] = {
    {"blocked", "an earlier run's battery RAM",
     "another program held the save folder, and that run could not write the save",
     "another program held the save folder, and that game could not write the save"},
    {"conflict", "an earlier run's battery RAM", "that run had to leave the save as it was",
     "that game must leave the save as it is"},
    {"interrupted", "an unfinished write of the save",
     "a run of the game, or the launcher's Import, was ended in the middle of it", nullptr},
};
constexpr const char* kLiveRunsRam = "the battery RAM of a game still playing";
constexpr const char* kSomeRunsRam = "a run's battery RAM";
// A run copies its RAM aside when the save it played from is gone (the
// launcher's Clear, or another program removed it): with no save there, that
// is why, and leaving the save "as it was" would be untrue.
constexpr const char* kConflictNoSave = "the save was cleared, or removed by another program, while that run played";
constexpr const char* kConflictNoSaveLive =
    "the save was cleared, or removed by another program, since that game last read or wrote it";
// A save that is a link to no file, in an empty folder: that folder may be
// one standing in for a removable or network folder not mounted now (a
// bare mount point), where the save lies, not removed.
constexpr const char* kConflictNoSaveLink =
    "the save was cleared, or removed by another program, while that run played, or the folder its link leads "
    "into is a removable or network folder not mounted now";
constexpr const char* kConflictNoSaveLinkLive =
    "the save was cleared, or removed by another program, since that game last read or wrote it, or the folder "
    "its link leads into is a removable or network folder not mounted now";

// Nothing is in the save's place, in a folder that is there: the save was
// removed (Clear, another program). For a save that is a symbolic link,
// which Clear leaves as it is, the file it leads to is not there, in the
// folder it would lie in; a link into a folder that is away (a synced
// folder not mounted) is no save removed.
bool no_save_there(const char* target) {
  struct stat st;
  if (lstat(target, &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return false;
  const std::string file = atomic_file_resolve_target(target);
  if (lstat(file.c_str(), &st) == 0 || errno != ENOENT) return false;
  return stat(dir_of(file.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For a save that is a link: the folder it leads into holds nothing, as a
// mount point with nothing mounted does.
bool link_folder_empty(const char* target) {
  const std::string file = atomic_file_resolve_target(target);
  if (file == target) return false;
  DIR* d = opendir(dir_of(file.c_str()).c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

}  // namespace

RunCopy newer_run_copy(const char* target) {
  RunCopy found;
  // What is said of it while the run that kept it still plays.
  const char* live_why = nullptr;
  if (!target || !*target) return found;
  const std::string dir = dir_of(target);
  const std::string_view save = base_name(target);
  // The save's own time (a link's: the file it leads to), and the newest
  // Clear's.
  struct timespec since = {0, 0};
  struct stat st;
  const bool save_there = stat(target, &st) == 0;
  if (save_there) since = st.st_mtim;
  struct timespec newest = {0, 0};
  // No write of the program dates a file further ahead, and the start
  // dates such a file near the clock: one still dated there is where the
  // folder keeps the date it had whatever is set, and its date tells
  // nothing of the order of the writes. Named by it, it would be named at
  // every start, however often the save is written after it.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec bound = {now.tv_sec + kFutureBound, now.tv_nsec};
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (!kept_copy_name(e->d_name, save)) continue;
    const std::string_view kind = std::string_view(e->d_name).substr(save.size() + 1);
    const std::string path = dir + "/" + e->d_name;
    // A link under a copy's name is no copy (open_own_file).
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (kind.starts_with("cleared")) {
      if (later(st.st_mtim, since)) since = st.st_mtim;
      continue;
    }
    if (later(st.st_mtim, bound)) continue;
    for (const auto& copy : kRunCopies) {
      if (!kind.starts_with(copy.kind)) continue;
      if (found.path.empty() || later(st.st_mtim, newest)) {
        found.path = path;
        found.what = copy.what;
        found.why = copy.why;
        live_why = copy.live_why;
        newest = st.st_mtim;
      }
    }
  }
  closedir(d);
  if (!found.path.empty() && !a_second_past(newest, since)) found = RunCopy{};
  // A copy whose bytes the save holds (taken back by Import, or written
  // there since by another run) keeps nothing from the player.
  std::string bytes;
  if (!found.path.empty() && save_there && user_file_read(target, kLargestBatteryFile, &bytes) == 1 &&
      own_file_holds(found.path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 1)
    found = RunCopy{};
  found.save_there = save_there;
  const bool cleared_under_it =
      !found.path.empty() && !save_there && no_save_there(target) &&
      std::string_view(found.path).substr(dir.size() + 1 + save.size() + 1).starts_with("conflict");
  const bool maybe_not_mounted = cleared_under_it && link_folder_empty(target);
  if (cleared_under_it) found.why = maybe_not_mounted ? kConflictNoSaveLink : kConflictNoSave;
  if (!found.path.empty() && live_why) {
    const int fd = open_own_file(found.path, &st);
    const int held = fd < 0 ? -1 : run_hold_state(fd, dir);
    if (fd >= 0) close(fd);
    if (held == 1) {
      found.what = kLiveRunsRam;
      found.why = maybe_not_mounted ? kConflictNoSaveLinkLive : cleared_under_it ? kConflictNoSaveLive : live_why;
    } else if (held < 0) {
      found.what = kSomeRunsRam;
    }
  }
  if (!found.path.empty()) {
    const std::string file = atomic_file_resolve_target(target);
    const std::string folder = dir_of(file.c_str());
    struct stat folder_st;
    if (file != target && (stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)))
      found.link_folder_away = folder;
    else if (file != target && !atomic_file_folder_refuses(folder).empty())
      found.link_folder_refuses = folder;
  }
  return found;
}

namespace {

// Whether a live run plays on the file at `path` (holds it whole): looked
// at past the end of a backup's hold (hold_backup), which a run takes on
// the save it kept from before it, not on a file it plays on.
bool played_on_by_a_run(const std::string& path, bool own_file) {
  struct stat st;
  const int fd = own_file ? open_own_file(path, &st) : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && atomic_file_hold_state(fd, kPlayedOnFrom) == 1;
  close(fd);
  return held;
}

}  // namespace

PlayedOn played_on(const char* target, const std::string& read_back) {
  PlayedOn on;
  const std::string file = atomic_file_resolve_target(target);
  for (const std::string& path : {file, file + ".bak", read_back})
    if (!path.empty() && played_on_by_a_run(path, path != file)) on.save = true;
  // A run that leaves the save as it is for the rest of its run holds the
  // ".conflict" copy it keeps its battery RAM in (and lets go of the save).
  // One that holds a copy under a name of its own plays on a save taken
  // from under it: the launcher's Clear keeps the file a run plays on by a
  // hard link, as Import and a start keep a killed write's temporary and
  // the runtime a save of another size, and the hold goes with the file.
  // Its next write finds the save changed or gone.
  const std::string dir = dir_of(target);
  const std::string_view save = base_name(target);
  struct timespec newest = {0, 0};
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (!kept_copy_name(name, save)) continue;
      const bool conflict = name.substr(save.size() + 1).starts_with("conflict");
      if (!conflict && run_rewrites(name, save)) continue;
      const std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (!played_on_by_a_run(path, true) || lstat(path.c_str(), &st) != 0) continue;
      if (!conflict) {
        on.save = true;
        continue;
      }
      if (on.copy.empty() || later(st.st_mtim, newest)) {
        on.copy = path;
        newest = st.st_mtim;
      }
    }
    closedir(d);
  }
  return on;
}

void date_after_the_others(const char* path, const char* target, int fd, const struct timespec* also_after) {
  if ((!path && fd < 0) || !target) return;
  struct timespec newest = also_after ? *also_after : timespec{0, 0};
  struct stat self, st;
  if (fd >= 0 ? fstat(fd, &self) != 0 : stat(path, &self) != 0) return;
  std::vector<std::string> files = dated_files(target);
  for (std::string& temp : their_temporaries(target)) files.push_back(std::move(temp));
  for (const std::string& file : files) {
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_dev != self.st_dev || st.st_ino != self.st_ino) && later(st.st_mtim, newest))
      newest = st.st_mtim;
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct timespec due = {newest.tv_sec + kWriteStep, newest.tv_nsec};
  if (newest.tv_sec == 0 || later(now, due)) return;
  const struct timespec bound = {now.tv_sec + kFutureBound, now.tv_nsec};
  if (later(due, bound)) due = bound;
  set_date(path, fd, due);
}

int bring_dates_near_the_clock(const char* target) {
  if (!target || !*target) return 0;
  // Another copy writing the save meanwhile would date its file by the old
  // dates: this waits for a later start.
  const AtomicFileLock lock(target, false);
  if (lock.busy()) return 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const struct timespec bound = {now.tv_sec + kFutureBound, now.tv_nsec};
  struct Dated {
    std::string path;
    struct timespec mtime;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Dated> ahead;
  struct timespec newest_near = now;
  // The newest other file, when one is dated past the clock.
  std::string newest_other;
  struct stat st;
  for (const std::string& file : dated_files(target)) {
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!later(st.st_mtim, bound)) {
      if (later(st.st_mtim, newest_near)) {
        newest_near = st.st_mtim;
        newest_other = file;
      }
      continue;
    }
    // A hard link (a backup, a copy kept of a killed write) shares its
    // date with the file it stands for: dated once.
    bool seen = false;
    for (const Dated& d : ahead) seen = seen || (d.dev == st.st_dev && d.ino == st.st_ino);
    if (!seen) ahead.push_back({file, st.st_mtim, st.st_dev, st.st_ino});
  }
  if (ahead.empty()) return 0;
  std::sort(ahead.begin(), ahead.end(), [](const Dated& a, const Dated& b) { return later(b.mtime, a.mtime); });
  // After every file dated near the clock, in the order they had. Files
  // within a second of each other (copied together, or all given one date
  // by a copy tool) stay as close, so that none becomes newer than another
  // by the new dates; files further apart go the program's step apart, as
  // the writes themselves date them.
  std::string names, kept;
  int moved = 0, stayed = 0;
  struct timespec date = {newest_near.tv_sec + kWriteStep, 0}, last = date;
  for (size_t i = 0; i < ahead.size(); i++) {
    if (i > 0) {
      const struct timespec& was = ahead[i - 1].mtime;
      const struct timespec& is = ahead[i].mtime;
      if (a_second_past(is, was)) {
        date = {date.tv_sec + kWriteStep, date.tv_nsec};
      } else {
        long ns = date.tv_nsec + (is.tv_sec - was.tv_sec) * 1000000000L + (is.tv_nsec - was.tv_nsec);
        date = {date.tv_sec + ns / 1000000000L, ns % 1000000000L};
      }
    }
    if (!set_date(ahead[i].path.c_str(), -1, date)) {
      kept += (kept.empty() ? "" : ", ") + ahead[i].path;
      stayed++;
      continue;
    }
    names += (names.empty() ? "" : ", ") + ahead[i].path;
    last = date;
    moved++;
  }
  // After another file dated ahead of the clock (less than a day), the new
  // dates are ahead too, which is said as it is: near the clock, they would
  // come before that file, and the order would be lost.
  const time_t past_clock = last.tv_sec - now.tv_sec;
  if (moved > 0 && !newest_other.empty() && past_clock > 60)
    std::fprintf(stderr,
                 "[saves] %s %s dated more than a day past the clock (copied from another machine, or written "
                 "while the clock was wrong); %s dated just after %s now, the newest of the save's other files, %s "
                 "past the clock, in the same order; the save's later writes follow the clock again once it has "
                 "passed that date\n",
                 names.c_str(), moved == 1 ? "was" : "were", moved == 1 ? "it is" : "they are", newest_other.c_str(),
                 how_far(past_clock).c_str());
  else if (moved > 0)
    std::fprintf(stderr,
                 "[saves] %s %s dated more than a day past the clock (copied from another machine, or written "
                 "while the clock was wrong); %s dated near the clock now, in the same order, so that the save's "
                 "later writes follow the clock again\n",
                 names.c_str(), moved == 1 ? "was" : "were", moved == 1 ? "it is" : "they are");
  if (stayed > 0)
    std::fprintf(stderr,
                 "[saves] %s %s dated more than a day past the clock, and the folder keeps that date whatever "
                 "date is set; %s nothing of the order of the save's writes, so no copy is named as newer than the "
                 "save by %s\n",
                 kept.c_str(), stayed == 1 ? "is" : "are", stayed == 1 ? "it tells" : "they tell",
                 stayed == 1 ? "it" : "them");
  return moved;
}

void dates_for_tests(DatesForTests dates) { s_dates_for_tests = dates; }

std::string no_free_name(const std::string& base, size_t cap) {
  if (base.size() + 1 >= cap) return "its name " + base + " is too long";
  return "no name is free for it (" + base + " and every numbered name after it are taken)";
}

namespace {

// What Import waits for beside a linked save (it does nothing while the
// folder the link leads into is away or cannot be written): " once <dir>
// ...", or nothing.
std::string import_waits(const RunCopy& copy) {
  if (!copy.link_folder_away.empty()) return " once " + copy.link_folder_away + " is back";
  if (!copy.link_folder_refuses.empty()) return " once " + copy.link_folder_refuses + " can be written to again";
  return {};
}

}  // namespace

std::string run_copy_said(const char* target, const RunCopy& copy) {
  const std::string than = copy.save_there ? std::string(", newer than the save ") + target
                                           : std::string(", and there is no save ") + target;
  const std::string once = import_waits(copy);
  return "[saves] " + std::string(copy.what) + " is kept in " + copy.path + than + " (" + copy.why +
         "); the launcher's Import (Save row) takes it back" + once + "\n";
}

std::string run_copy_shown(const RunCopy& copy) {
  return "Newer save kept as " + std::string(base_name(copy.path.c_str())) + "; Import takes it back" +
         (!copy.link_folder_away.empty()      ? " once its folder is back"
          : !copy.link_folder_refuses.empty() ? " once its folder can be written to"
                                              : "");
}

std::string run_copy_card(const RunCopy& copy) {
  std::string what = copy.what;
  if (!what.empty()) what[0] = char(std::toupper(static_cast<unsigned char>(what[0])));
  return what + " is kept in " + std::string(base_name(copy.path.c_str())) +
         (copy.save_there ? ", newer than the save (" : ", and there is no save (") + copy.why +
         "). Import takes it back" +
         import_waits(copy) +
         ".";
}

bool keep_unfinished_write(const char* target, const std::string& temp, uint64_t size, UnfinishedWrite* out,
                           bool backup_stays, bool unsized_stays) {
  *out = UnfinishedWrite{};
  const std::string file = atomic_file_resolve_target(target);
  struct stat st;
  // Only an empty one is surely no write. One of another size than this
  // cartridge's battery RAM may be another's complete write of the same
  // save: another image of the game, or a cartridge whose save is a link to
  // this one's file.
  if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
  std::string bytes, reason;
  if (user_file_read(temp.c_str(), kAnySize, &bytes, &reason) < 0) {
    out->error = reason;
    return false;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The save is what the next start plays on from, unless a run still
  // playing replaces it. A writable backup is not enough: the next run's
  // first write replaces it.
  Keepers which;
  which.save = true;
  which.backup = backup_stays;
  out->held_in = find_keeper(target, file, data, bytes.size(), which, &out->for_now_in);
  if (out->held_in == target) out->held_in = file;
  if (!out->held_in.empty()) {
    out->for_now_in.clear();
    return true;
  }
  if (size == 0 && unsized_stays) {
    out->for_now_in.clear();
    out->left = true;
    return false;
  }
  const std::string base = std::string(target) + ".interrupted";
  if (base.size() + 1 >= 1024) {
    out->error = no_free_name(base, 1024);
    return false;
  }
  if (!keep_as(temp.c_str(), base, &out->kept)) {
    out->error = errno == EEXIST ? no_free_name(base, 1024) : std::strerror(errno);
    out->kept.clear();
    return false;
  }
  return true;
}

std::string held_for_now_said(const std::vector<HeldForNow>& files, bool launcher) {
  auto why = [&](const HeldForNow& f) -> std::string {
    switch (f.kind) {
      case HeldForNow::kSave:
        return "which a copy of the game that may still be playing on it replaces at its next write";
      case HeldForNow::kRunsCopy:
        return "which the run that kept it there may still rewrite or remove";
      case HeldForNow::kBackup:
        break;
    }
    return launcher ? "which the game's next write replaces" : "which the next run's first write replaces";
  };
  auto name = [&](const HeldForNow& f) { return launcher ? std::string(base_name(f.path.c_str())) : f.path; };
  const std::string verb = launcher ? "held" : files.size() == 1 ? "holds" : "hold";
  if (files.size() == 1) return "that only " + name(files[0]) + " " + verb + " besides, " + why(files[0]);
  std::string list;
  for (size_t i = 0; i < files.size(); i++)
    list += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + name(files[i]) + " (" + why(files[i]) + ")";
  return "that only " + list + " " + verb + " besides";
}

bool hold_backup(const std::string& backup) {
  release_backup();
  // Short of kPlayedOnFrom: the run does not play on its backup.
  return hold_own_copy(backup, &s_backup_fd, kPlayedOnFrom);
}

void release_backup() { release_own_copy(&s_backup_fd); }

bool backup_in_use(const std::string& backup) {
  const int fd = open(backup.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool in_use = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && atomic_file_held_by_another(fd);
  close(fd);
  return in_use;
}

bool publish_new(const std::string& tmp, const std::string& base, std::string* out) {
  for (int n = 0; n < 1000; n++) {
    const std::string name = n == 0 ? base : base + "." + std::to_string(n);
    // link() never replaces what is there: a name another writer took
    // meanwhile is passed over.
    bool published = link(tmp.c_str(), name.c_str()) == 0;
    if (published) {
      unlink(tmp.c_str());
    } else if (errno != EEXIST) {
      // A file system without hard links: the name is taken by an empty
      // file made only if there was none, which the rename then replaces.
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) break;
      close(fd);
      published = std::rename(tmp.c_str(), name.c_str()) == 0;
      if (!published) {
        const int err = errno;
        unlink(name.c_str());
        errno = err;
        break;
      }
    } else {
      continue;
    }
    sync_dir_of(name.c_str());
    *out = name;
    return true;
  }
  const int err = errno == EEXIST ? EEXIST : errno;
  unlink(tmp.c_str());
  errno = err;
  return false;
}

std::string newest_temp(const std::string& file, uint64_t size) {
  const std::string dir = dir_of(file.c_str());
  const char* name = base_name(file.c_str());
  std::string best;
  struct timespec best_time = {0, 0};
  DIR* d = opendir(dir.c_str());
  if (!d) return best;
  while (dirent* e = readdir(d)) {
    std::string written_for;
    if (!atomic_file_temp_name(e->d_name, &written_for, nullptr) || written_for != name) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        (size != 0 && uint64_t(st.st_size) != size))
      continue;
    if ((best.empty() || later(st.st_mtim, best_time)) && user_file_readable(path.c_str(), kAnySize)) {
      best = path;
      best_time = st.st_mtim;
    }
  }
  closedir(d);
  return best;
}

std::string read_back_temp(const char* target, uint64_t size) {
  if (!target || !*target) return {};
  if (user_file_readable(target, kAnySize)) return {};
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR && !user_file_refused(err)) return {};
  const std::string file = atomic_file_resolve_target(target);
  if (user_file_readable((file + ".bak").c_str(), kAnySize)) return {};
  return newest_temp(file, size);
}

}  // namespace sram_kept
