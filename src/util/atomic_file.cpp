#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/user_file.h"

namespace {

AtomicFileStep s_fail_step = kAtomicStepNone;
int s_fail_errno = EIO;
void (*s_before_rename)(const char*) = nullptr;
// Counts this process's temporary files; the launcher's worker thread writes
// too, hence atomic.
std::atomic<unsigned> s_temp_count{0};
// How long a leftover must have stayed unchanged before it is removed.
constexpr time_t kLeftoverAgeSeconds = 120;

bool fail_here(AtomicFileStep step) {
  if (s_fail_step != step) return false;
  errno = s_fail_errno;
  return true;
}

// Names the file being written, never the temporary one: that is gone once
// the write failed, and means nothing to the user who asked for the file.
void set_error(std::string* error, const char* what, const std::string& path, int err) {
  if (!error) return;
  *error = std::string(what) + " " + path + ": " + strerror(err);
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A folder as messages name it: the working folder by its path, since "."
// tells a player started from the desktop nothing.
std::string shown_folder(const std::string& dir) {
  if (dir != ".") return dir;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : dir;
}

}  // namespace

std::string atomic_file_folder_reason(const std::string& file, int err) {
  if (err == EACCES || err == EPERM || err == EROFS) {
    const std::string dir = dir_of(file);
    if (access(dir.c_str(), W_OK) != 0)
      return "its folder " + shown_folder(dir) + " cannot be written to (" + strerror(err) + ")";
  }
  return strerror(err);
}

std::string atomic_file_folder_refuses(const std::string& dir) {
  if (access(dir.c_str(), W_OK) == 0) return {};
  const int err = errno;
  if (err != EACCES && err != EPERM && err != EROFS) return {};
  return dir + " cannot be written to (" + strerror(err) + ")";
}

std::string atomic_file_resolve_target(const char* path) {
  std::string cur = path ? path : "";
  // Follow a chain of links by hand: realpath() refuses a link whose target
  // does not exist yet, and such a link should still be written through.
  for (int depth = 0; depth < 40; depth++) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) break;
    buf[n] = 0;
    if (buf[0] == '/') {
      cur = buf;
    } else {
      std::string dir = dir_of(cur);
      cur = (dir == "/" ? std::string("/") : dir + "/") + buf;
    }
  }
  return cur;
}

bool atomic_file_write(const char* path, const void* data, size_t size, std::string* error,
                       const std::function<bool()>& may_replace) {
  if (!path || !*path) {
    if (error) *error = "cannot write a file without a name";
    return false;
  }
  const std::string target = atomic_file_resolve_target(path);
  std::string tmp = target + ".tmp";
  const AtomicFileLock lock(path);
  if (lock.busy()) {
    if (error) *error = "cannot write " + target + ": " + lock.busy_reason();
    errno = EWOULDBLOCK;
    return false;
  }

  // Keep the permissions of the file being replaced.
  mode_t mode = 0644;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      set_error(error, "cannot replace", target, EISDIR);
      return false;
    }
    mode = st.st_mode & 07777;
  }

  int fd = fail_here(kAtomicStepOpen) ? -1 : atomic_file_create_temp(target, mode, &tmp);
  if (fd < 0) {
    const int err = errno;
    if (error) *error = "cannot create " + target + ": " + atomic_file_folder_reason(target, err);
    errno = err;
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t n = fail_here(kAtomicStepWrite) ? -1 : write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(tmp.c_str());
      set_error(error, "cannot write", target, err);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fail_here(kAtomicStepSync) || fsync(fd) != 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    set_error(error, "cannot flush", target, err);
    return false;
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    set_error(error, "cannot write", target, err);
    return false;
  }
  if (s_before_rename) s_before_rename(tmp.c_str());
  if (may_replace && !may_replace()) {
    unlink(tmp.c_str());
    if (error) *error = "left " + target + " as it is: another program changed it while it was being replaced";
    errno = ESTALE;
    return false;
  }
  if (fail_here(kAtomicStepRename) || rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    set_error(error, "cannot replace", target, err);
    return false;
  }
  // The new name is only durable once the folder is flushed too. The data is
  // already published when this fails, so it is not reported as a failure.
  int dfd = open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

int atomic_file_create_temp(const std::string& target, mode_t mode, std::string* tmp) {
  const long pid = long(getpid());
  // O_EXCL: a name another process already holds (a copy in another pid
  // namespace may share this pid) is passed over, never truncated.
  for (int tries = 0; tries < 1000; tries++) {
    std::string name = target + ".tmp." + std::to_string(pid) + "." + std::to_string(++s_temp_count);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      if (tmp) *tmp = std::move(name);
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

namespace {

// A run of decimal digits that ends the text: its value, or -1.
long trailing_number(const char* begin, const char* end) {
  if (begin == end || end - begin > 18) return -1;
  long v = 0;
  for (const char* p = begin; p != end; p++) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

// The file system kind a test stands in for every folder's (0: the real one).
std::atomic<long> s_fs_kind_for_tests{0};
// Seconds a test puts the leftovers' clock ahead by.
std::atomic<long> s_leftover_clock_for_tests{0};

bool process_gone(long pid) { return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// When the file was last written, for the two-minute rule. A write moves
// the modification date to the clock; a date past the clock was set, and
// the save's writes date their temporaries ahead on purpose (up to a day,
// when the save's files are dated ahead), so it tells nothing of when the
// writer last touched the file. The status-change time, which every write
// and every date set moves and no program can set, tells it then; not
// where it lies as far ahead (the clock set back since, or a file system
// that gives the date set as its change time) or is missing (0).
time_t last_written(const struct stat& st, time_t now) {
  if (st.st_mtime > now && st.st_ctime > 0 && st.st_ctime < st.st_mtime) return st.st_ctime;
  return st.st_mtime;
}

}  // namespace

// Network file systems (and FUSE ones, which may be any of them, and the
// shared folders of virtual machines) take flock on this machine alone, so
// a copy of the program on another machine sharing the folder (a home
// folder on NFS, one user logged in twice) holds nothing this one sees.
bool atomic_file_lock_reaches_every_writer(const char* dir) {
  long kind = s_fs_kind_for_tests.load();
  if (kind == 0) {
    struct statfs fs;
    if (!dir || statfs(dir, &fs) != 0) return true;
    kind = long(fs.f_type);
  }
  switch (static_cast<unsigned long>(kind) & 0xFFFFFFFFul) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, rclone, bindfs, virtiofs, network drives ...)
    case 0x786F4256:  // VirtualBox shared folders
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x0BD00BD0:  // Lustre
    case 0x20030528:  // OrangeFS
    case 0x47504653:  // GPFS
    case 0x19830326:  // BeeGFS
      return false;
    default:
      return true;
  }
}

bool atomic_file_temp_writer_gone(const char* path, bool under_lock) {
  if (!path || !*path) return false;
  const std::string file = path;
  const size_t slash = file.rfind('/');
  long pid = 0;
  const int kind = atomic_file_temp_name(file.c_str() + (slash == std::string::npos ? 0 : slash + 1), nullptr, &pid);
  struct stat st;
  if (kind == 0 || lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (under_lock && atomic_file_lock_reaches_every_writer(dir_of(file).c_str())) return true;
  if (kind == 1 && !process_gone(pid)) return false;
  const time_t now = time(nullptr) + s_leftover_clock_for_tests.load();
  return now - last_written(st, now) >= kLeftoverAgeSeconds;
}

int atomic_file_temp_name(const char* name, std::string* target, long* pid) {
  if (!name) return 0;
  const char* end = name + std::strlen(name);
  // "<target>.tmp" of earlier versions.
  if (end - name > 4 && std::strcmp(end - 4, ".tmp") == 0) {
    if (target) target->assign(name, size_t(end - 4 - name));
    if (pid) *pid = 0;
    return 2;
  }
  // "<target>.tmp.<pid>.<n>".
  const char* last = std::strrchr(name, '.');
  if (!last || trailing_number(last + 1, end) < 0) return 0;
  const char* dot = last;
  while (dot > name && dot[-1] != '.') dot--;
  if (dot <= name + 1) return 0;
  const long writer = trailing_number(dot, last);
  dot--;  // the '.' before the pid
  if (writer <= 0 || dot - name <= 4 || std::strncmp(dot - 4, ".tmp", 4) != 0) return 0;
  if (target) target->assign(name, size_t(dot - 4 - name));
  if (pid) *pid = writer;
  return 1;
}

void atomic_file_tell_leftover_removed(const std::string& path, long long size, const std::string& note) {
  std::fprintf(stderr, "[files] removed %s (%lld bytes), left behind by a write that did not finish%s\n", path.c_str(),
               size, note.c_str());
}

int atomic_file_remove_leftovers(const char* dir, const AtomicLeftoverRules& rules) {
  if (!dir || !*dir || !rules.own) return 0;
  // Held (never waited for) while the folder is looked through: no writer
  // of a locked file can be in the middle of a write meanwhile.
  std::optional<AtomicFileLock> lock;
  if (rules.locked) lock.emplace((std::string(dir) + "/.").c_str(), false);
  const bool lock_held = lock && lock->held();
  DIR* d = opendir(dir);
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    std::string target;
    const int kind = atomic_file_temp_name(e->d_name, &target, nullptr);
    if (kind == 0 || target.empty() || !rules.own(target.c_str())) continue;
    if (kind == 2 && !(rules.old_naming && rules.old_naming(target.c_str()))) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    if (!atomic_file_temp_writer_gone(path.c_str(), kind == 1 && lock_held && rules.locked(target.c_str()))) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string note;
    if (rules.keep && rules.keep(dir, target.c_str(), path.c_str(), &note)) continue;
    if (unlink(path.c_str()) == 0) {
      atomic_file_tell_leftover_removed(path, static_cast<long long>(st.st_size), note);
      removed++;
    }
  }
  closedir(d);
  return removed;
}

int atomic_file_read_existing(const char* path, std::string* out, std::string* error) {
  if (out) out->clear();
  if (!path) {
    set_error(error, "cannot read", "", EINVAL);
    return -1;
  }
  std::string text, reason;
  const int got = user_file_read(path, kUserTextFileMax, &text, &reason);
  if (got == 0) return 0;
  if (got < 0) {
    if (error) *error = "cannot read " + std::string(path) + ": " + reason;
    return -1;
  }
  if (memchr(text.data(), 0, text.size()) != nullptr) {
    if (error) *error = std::string(path) + " holds NUL bytes (not a text file)";
    return -1;
  }
  if (out) *out = std::move(text);
  return 1;
}

bool atomic_file_may_replace(const char* path, std::string* error) {
  const std::string target = atomic_file_resolve_target(path);
  struct stat st;
  // A file that cannot be looked at is left to the write to report.
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if ((st.st_mode & S_IWUSR) != 0 && access(target.c_str(), W_OK) == 0) return true;
  if (error) *error = target + " is read-only";
  return false;
}

std::string atomic_file_owner_note(const char* path) {
  const std::string target = atomic_file_resolve_target(path);
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || st.st_uid == geteuid() || access(target.c_str(), W_OK) == 0) return {};
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[1024];
  if (getpwuid_r(st.st_uid, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name && *found->pw_name)
    return std::string("owned by ") + found->pw_name;
  return "owned by uid " + std::to_string(static_cast<unsigned long>(st.st_uid));
}

namespace {

double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The folders this process holds locked: one open descriptor each, with the
// thread that holds it and how often it took it. A slot is freed in place so
// a lock's index stays valid. A slot whose descriptor is still -1 is being
// taken: it keeps the folder for its thread meanwhile.
struct LockSlot {
  bool used = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::thread::id owner;
  int count = 0;
};
std::mutex s_lock_mutex;
std::condition_variable s_lock_freed;
std::vector<LockSlot> s_lock_slots;
// Folders said to have no locks (under s_lock_mutex): once each.
std::vector<std::pair<dev_t, ino_t>> s_no_lock_folders;
std::atomic<int> s_lock_fail_errno{0};
std::atomic<AtomicLockWaitHook> s_wait_hook{nullptr};
std::atomic<void (*)(const char*)> s_contended_hook{nullptr};
thread_local AtomicLockWait* t_wait = nullptr;
// The wait hook of this thread is running: it draws the window while a lock
// waits, and what it writes (a screenshot, say) must neither wait itself nor
// count a folder this thread is still waiting for as held.
thread_local bool t_in_wait_hook = false;

// Another thread of this process writes in the folder: its write is quick,
// and waiting for it is waiting for this program itself.
constexpr double kOwnThreadWaitSeconds = 5.0;
// How often a lock under an AtomicLockWait looks again.
constexpr int kLockPollMs = 20;

enum class Take { kHeld, kNone, kBusy };

int try_flock(int fd) {
  if (const int err = s_lock_fail_errno.load()) {
    errno = err;
    return -1;
  }
  return flock(fd, LOCK_EX | LOCK_NB);
}

void free_slot(int index) {
  std::lock_guard<std::mutex> guard(s_lock_mutex);
  s_lock_slots[size_t(index)] = LockSlot{};
  s_lock_freed.notify_all();
}

}  // namespace

struct AtomicLockWaitAccess {
  static double deadline(const AtomicLockWait* w) { return w->deadline_; }
  static void note_waited(AtomicLockWait* w) { w->waited_ = true; }
  static void poll(AtomicLockWait* w, const char* folder) {
    if (w->poll_) w->poll_(folder);
  }
};

namespace {

// Takes the lock of one folder (`fd` open on it, named `name`), which the
// call keeps or closes. kHeld with the slot's index, kNone where the folder's
// file system has no locks, kBusy where another program holds it (and no
// AtomicLockWait lets this wait long enough).
Take take_folder(const std::string& name, int fd, const struct stat& st, bool may_wait, int* slot) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(s_lock_mutex);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(kOwnThreadWaitSeconds);
  for (bool late = false;; late = late || std::chrono::steady_clock::now() >= stop) {
    int found = -1;
    for (size_t i = 0; i < s_lock_slots.size(); i++) {
      const LockSlot& s = s_lock_slots[i];
      if (s.used && s.dev == st.st_dev && s.ino == st.st_ino) found = int(i);
    }
    if (found < 0) break;
    if (s_lock_slots[size_t(found)].owner == me) {
      // This thread is still waiting for another program to let go of the
      // folder (a write from the wait's hook): it holds nothing there yet.
      if (s_lock_slots[size_t(found)].fd < 0) {
        close(fd);
        return Take::kBusy;
      }
      s_lock_slots[size_t(found)].count++;
      *slot = found;
      close(fd);
      return Take::kHeld;
    }
    if (late) {
      close(fd);
      return Take::kBusy;
    }
    s_lock_freed.wait_until(guard, stop);
  }
  size_t index = 0;
  while (index < s_lock_slots.size() && s_lock_slots[index].used) index++;
  if (index == s_lock_slots.size()) s_lock_slots.emplace_back();
  s_lock_slots[index] = LockSlot{true, st.st_dev, st.st_ino, -1, me, 1};
  guard.unlock();

  bool waited = false;
  for (;;) {
    if (try_flock(fd) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) {
      if (const auto hook = s_contended_hook.load()) hook(name.c_str());
    } else {
      // No locks on this file system (ENOLCK, EOPNOTSUPP ...): nothing can
      // hold other copies off, and nothing would ever come free.
      {
        std::lock_guard<std::mutex> said(s_lock_mutex);
        const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
        if (std::find(s_no_lock_folders.begin(), s_no_lock_folders.end(), key) == s_no_lock_folders.end()) {
          s_no_lock_folders.push_back(key);
          std::fprintf(stderr,
                       "[files] the folder %s cannot be locked (%s): two copies of this program writing there at the "
                       "same time are not held apart\n",
                       name.c_str(), strerror(err));
        }
      }
      free_slot(int(index));
      close(fd);
      return Take::kNone;
    }
    AtomicLockWait* w = may_wait && !t_in_wait_hook ? t_wait : nullptr;
    const double left = w ? AtomicLockWaitAccess::deadline(w) - monotonic_seconds() : 0;
    if (left <= 0) {
      if (waited) std::fprintf(stderr, "[files] %s is still held by another program; nothing is written there\n",
                               name.c_str());
      free_slot(int(index));
      close(fd);
      return Take::kBusy;
    }
    if (!waited) {
      waited = true;
      AtomicLockWaitAccess::note_waited(w);
      std::fprintf(stderr,
                   "[files] another program holds the folder %s (another copy of this program, stopped in the "
                   "middle of a write?); waiting up to %.0f s for it\n",
                   name.c_str(), std::ceil(left));
    }
    t_in_wait_hook = true;
    if (const AtomicLockWaitHook hook = s_wait_hook.load()) hook(name.c_str(), left);
    AtomicLockWaitAccess::poll(w, name.c_str());
    t_in_wait_hook = false;
    usleep(kLockPollMs * 1000);
  }
  if (waited) std::fprintf(stderr, "[files] %s is free again\n", name.c_str());
  std::lock_guard<std::mutex> done(s_lock_mutex);
  s_lock_slots[index].fd = fd;
  *slot = int(index);
  return Take::kHeld;
}

}  // namespace

AtomicFileLock::AtomicFileLock(const char* path, bool may_wait) {
  const std::string name = path ? path : "";
  struct Folder {
    std::string name;
    int fd = -1;
    struct stat st;
  };
  Folder folders[2];
  int n = 0;
  for (const std::string& dir : {dir_of(name), dir_of(atomic_file_resolve_target(name.c_str()))}) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || (n == 1 && folders[0].st.st_dev == st.st_dev && folders[0].st.st_ino == st.st_ino)) {
      close(fd);
      continue;
    }
    folders[n].name = shown_folder(dir);
    folders[n].fd = fd;
    folders[n].st = st;
    n++;
  }
  // One order for every writer: two that each held one folder and waited
  // for the other's would wait for each other.
  if (n == 2 && std::make_pair(folders[1].st.st_dev, folders[1].st.st_ino) <
                    std::make_pair(folders[0].st.st_dev, folders[0].st.st_ino))
    std::swap(folders[0], folders[1]);
  for (int i = 0; i < n; i++) {
    int slot = -1;
    const Take took = take_folder(folders[i].name, folders[i].fd, folders[i].st, may_wait, &slot);
    if (took == Take::kHeld) slots_[i] = slot;
    if (took != Take::kBusy) continue;
    busy_folder_ = folders[i].name;
    for (int j = i + 1; j < n; j++) close(folders[j].fd);
    release();
    return;
  }
}

AtomicFileLock::~AtomicFileLock() { release(); }

void AtomicFileLock::release() {
  // The later folder first: the reverse of the order they were taken in.
  for (int i = 1; i >= 0; i--) {
    if (slots_[i] < 0) continue;
    std::lock_guard<std::mutex> guard(s_lock_mutex);
    LockSlot& slot = s_lock_slots[size_t(slots_[i])];
    slots_[i] = -1;
    if (--slot.count > 0) continue;
    flock(slot.fd, LOCK_UN);
    close(slot.fd);
    slot = LockSlot{};
    s_lock_freed.notify_all();
  }
}

std::string AtomicFileLock::busy_reason() const {
  return "another program holds the folder " + busy_folder_ +
         " (another copy of this program in the middle of a write, or stopped in one?)";
}

bool atomic_file_hold_shared(int fd, off_t below) {
  if (const int err = s_lock_fail_errno.load()) {
    errno = err;
    return false;
  }
  struct flock hold = {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_len = below;
  return fcntl(fd, F_OFD_SETLK, &hold) == 0;
}

bool atomic_file_held_by_another(int fd) { return atomic_file_hold_state(fd) == 1; }

int atomic_file_hold_state(int fd, off_t from) {
  if (s_lock_fail_errno.load() != 0) return -1;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = from;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type != F_UNLCK ? 1 : 0;
}

AtomicLockWait::AtomicLockWait(double seconds) : deadline_(monotonic_seconds() + seconds), outer_(t_wait) {
  t_wait = this;
}

AtomicLockWait::~AtomicLockWait() { t_wait = outer_; }

bool atomic_lock_wait_active() { return t_wait != nullptr; }

AtomicLockWait* atomic_lock_wait_current() { return t_wait; }

void atomic_file_set_wait_hook(AtomicLockWaitHook hook) { s_wait_hook = hook; }

void atomic_file_lock_contended_hook_for_tests(void (*hook)(const char* folder)) { s_contended_hook = hook; }

void atomic_file_fs_kind_for_tests(long kind) { s_fs_kind_for_tests = kind; }

void atomic_file_leftover_clock_for_tests(long seconds) { s_leftover_clock_for_tests = seconds; }

void atomic_file_lock_fail_for_tests(int err) {
  s_lock_fail_errno = err;
  std::lock_guard<std::mutex> guard(s_lock_mutex);
  s_no_lock_folders.clear();
}

namespace {

AtomicUpdateResult update(const char* path, bool text, uint64_t max_size, const AtomicTextEdit& edit,
                          std::string* error) {
  if (!path || !*path) {
    if (error) *error = "cannot write a file without a name";
    return kAtomicUpdateFailed;
  }
  const AtomicFileLock lock(path);
  if (lock.busy()) {
    if (error) *error = "cannot write " + atomic_file_resolve_target(path) + ": " + lock.busy_reason();
    errno = EWOULDBLOCK;
    return kAtomicUpdateFailed;
  }
  std::string now, reason;
  int got = 0;
  if (text) {
    got = atomic_file_read_existing(path, &now, error);
  } else if ((got = user_file_read(path, max_size, &now, &reason)) < 0 && error) {
    *error = "cannot read " + std::string(path) + ": " + reason;
  }
  if (got < 0 || !atomic_file_may_replace(path, error)) return kAtomicUpdateRefused;
  std::string out;
  if (!edit(now, got > 0, &out) || (got > 0 && out == now)) return kAtomicUpdateUnchanged;
  return atomic_file_write(path, out, error) ? kAtomicUpdateWritten : kAtomicUpdateFailed;
}

}  // namespace

AtomicUpdateResult atomic_file_update_text(const char* path, const AtomicTextEdit& edit, std::string* error) {
  return update(path, true, kUserTextFileMax, edit, error);
}

bool atomic_file_replace_text(const char* path, const std::string& text, std::string* error) {
  const AtomicUpdateResult r = atomic_file_update_text(
      path,
      [&](const std::string&, bool, std::string* out) {
        *out = text;
        return true;
      },
      error);
  return r == kAtomicUpdateWritten || r == kAtomicUpdateUnchanged;
}

AtomicUpdateResult atomic_file_update_bytes(const char* path, uint64_t max_size, const AtomicTextEdit& edit,
                                            std::string* error) {
  return update(path, false, max_size, edit, error);
}

void atomic_file_fail_step_for_tests(AtomicFileStep step, int err) {
  s_fail_step = step;
  s_fail_errno = err;
}
void atomic_file_before_rename_hook_for_tests(void (*hook)(const char*)) { s_before_rename = hook; }
