#include "util/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/user_file.h"

namespace {

AtomicFileStep s_fail_step = kAtomicStepNone;
void (*s_before_rename)(const char*) = nullptr;

bool fail_here(AtomicFileStep step) {
  if (s_fail_step != step) return false;
  errno = EIO;
  return true;
}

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
  const std::string tmp = target + ".tmp";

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

  int fd = fail_here(kAtomicStepOpen) ? -1 : open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    set_error(error, "cannot create", tmp, errno);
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
      set_error(error, "cannot write", tmp, err);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fail_here(kAtomicStepSync) || fsync(fd) != 0) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    set_error(error, "cannot flush", tmp, err);
    return false;
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    set_error(error, "cannot write", tmp, err);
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

void atomic_file_fail_step_for_tests(AtomicFileStep step) { s_fail_step = step; }
void atomic_file_before_rename_hook_for_tests(void (*hook)(const char*)) { s_before_rename = hook; }
