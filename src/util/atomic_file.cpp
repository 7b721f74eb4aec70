#include "util/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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

}  // namespace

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

bool atomic_file_write(const char* path, const void* data, size_t size, std::string* error) {
  if (!path || !*path) {
    if (error) *error = "cannot write a file without a name";
    return false;
  }
  const std::string target = atomic_file_resolve_target(path);
  std::string tmp = target + ".tmp";
  AtomicFileLock lock(target.c_str());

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
    set_error(error, "cannot create", target, errno);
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
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

bool process_gone(long pid) { return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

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

int atomic_file_remove_leftovers(const char* dir, const AtomicLeftoverRules& rules) {
  if (!dir || !*dir || !rules.own) return 0;
  DIR* d = opendir(dir);
  if (!d) return 0;
  const time_t now = time(nullptr);
  int removed = 0;
  while (dirent* e = readdir(d)) {
    std::string target;
    long pid = 0;
    const int kind = atomic_file_temp_name(e->d_name, &target, &pid);
    if (kind == 0 || target.empty() || !rules.own(target.c_str())) continue;
    if (kind == 1 && !process_gone(pid)) continue;
    if (kind == 2 && !(rules.old_naming && rules.old_naming(target.c_str()))) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kLeftoverAgeSeconds) continue;
    if (rules.keep && rules.keep(dir, target.c_str())) continue;
    if (unlink(path.c_str()) == 0) {
      std::fprintf(stderr, "[files] removed %s (%lld bytes), left behind by a write that did not finish\n", path.c_str(),
                   static_cast<long long>(st.st_size));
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

// The folders this process holds locked: one open descriptor each, with the
// thread that holds it and how often it took it. A slot is freed in place so
// a lock's index stays valid.
struct LockSlot {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::thread::id owner;
  int count = 0;
};
std::mutex s_lock_mutex;
std::vector<LockSlot> s_lock_slots;

// A copy of the program stopped in the middle of a write (Ctrl+Z in its
// terminal) would hold the folder for as long as it stays stopped; after this
// long the write goes on without the lock rather than hang the game.
constexpr int kLockWaitMs = 30000;

bool take_folder_lock(int fd) {
  for (int waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= kLockWaitMs) return false;
    usleep(10 * 1000);
  }
}

}  // namespace

AtomicFileLock::AtomicFileLock(const char* path) {
  const std::string dir = dir_of(atomic_file_resolve_target(path));
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  const std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(s_lock_mutex);
    for (size_t i = 0; i < s_lock_slots.size(); i++) {
      LockSlot& slot = s_lock_slots[i];
      if (slot.fd >= 0 && slot.owner == me && slot.dev == st.st_dev && slot.ino == st.st_ino) {
        slot.count++;
        slot_ = int(i);
        held_ = true;
        close(fd);
        return;
      }
    }
  }
  // Another thread of this process holding the folder has a descriptor of
  // its own, so this waits for it as for another process.
  if (!take_folder_lock(fd)) {
    close(fd);
    return;
  }
  std::lock_guard<std::mutex> guard(s_lock_mutex);
  size_t i = 0;
  while (i < s_lock_slots.size() && s_lock_slots[i].fd >= 0) i++;
  if (i == s_lock_slots.size()) s_lock_slots.emplace_back();
  s_lock_slots[i] = LockSlot{st.st_dev, st.st_ino, fd, me, 1};
  slot_ = int(i);
  held_ = true;
}

AtomicFileLock::~AtomicFileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> guard(s_lock_mutex);
  LockSlot& slot = s_lock_slots[size_t(slot_)];
  if (--slot.count > 0) return;
  flock(slot.fd, LOCK_UN);
  close(slot.fd);
  slot = LockSlot{};
}

namespace {

AtomicUpdateResult update(const char* path, bool text, uint64_t max_size, const AtomicTextEdit& edit,
                          std::string* error) {
  if (!path || !*path) {
    if (error) *error = "cannot write a file without a name";
    return kAtomicUpdateFailed;
  }
  AtomicFileLock lock(path);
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
