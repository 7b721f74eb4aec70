/*
 * Opens user-named files without blocking, checks the open descriptor and hands it on as a
 * descriptor, a stdio stream or the file's contents. The other functions that open a path go
 * through user_file_open, so its checks and error codes hold for them too. Failures inside it
 * leave through one helper that closes, explains and sets errno.
 */
#include "util/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int refuse(int fd, int code, std::string* reason, const std::string& text) {
  if (fd >= 0) close(fd);
  if (reason) *reason = text;
  // Set last, because close and the string copy may change errno; callers save their error first
  // for the same reason.
  errno = code;
  return -1;
}

std::string larger_than(uint64_t max_size) { return "it is larger than " + std::to_string(max_size) + " bytes"; }

}  // namespace

int user_file_open(const char* path, uint64_t max_size, std::string* reason, uint64_t* size) {
  if (size) *size = 0;
  if (!path || !*path) return refuse(-1, ENOENT, reason, strerror(ENOENT));
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer. It
  // changes nothing for a regular file and is cleared before the caller reads.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return refuse(-1, err, reason, strerror(err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    return refuse(fd, err, reason, strerror(err));
  }
  // Tested before the general case so that a folder gets its own code and wording.
  if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR, reason, "it is a folder");
  if (!S_ISREG(st.st_mode)) return refuse(fd, EINVAL, reason, "it is not a regular file");
  // Stored before the cap is tested, so a caller can report the size of a file that was too large.
  if (size) *size = uint64_t(st.st_size);
  if (uint64_t(st.st_size) > max_size) return refuse(fd, EFBIG, reason, larger_than(max_size));
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    return refuse(fd, err, reason, strerror(err));
  }
  return fd;
}

// ENOENT and other errors such as EACCES give false.
bool user_file_refused(int err) { return err == EISDIR || err == EINVAL || err == EFBIG; }

bool user_file_readable(const char* path, uint64_t max_size, std::string* reason) {
  const int fd = user_file_open(path, max_size, reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

FILE* user_file_fopen(const char* path, uint64_t max_size, std::string* reason, uint64_t* size) {
  const int fd = user_file_open(path, max_size, reason, size);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  FILE* f = fdopen(fd, "rb");
  if (!f) refuse(fd, errno, reason, strerror(errno));
  return f;
}

int user_file_read(const char* path, uint64_t max_size, std::string* out, std::string* reason) {
  out->clear();
  uint64_t size = 0;
  const int fd = user_file_open(path, max_size, reason, &size);
  // A missing file gives 0, but `reason` still holds the system's text for it.
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  // Bytes gather in a local string, so `out` stays empty on any failure, even one halfway through.
  std::string data;
  data.reserve(size_t(size));
  char chunk[65536];
  for (;;) {
    // A read may return less than a full chunk; only 0 means the end of the file.
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      return refuse(fd, err, reason, strerror(err));
    }
    if (n == 0) break;
    // The file grew since it was measured: still never more than the cap.
    if (data.size() + size_t(n) > max_size) return refuse(fd, EFBIG, reason, larger_than(max_size));
    data.append(chunk, size_t(n));
  }
  close(fd);
  *out = std::move(data);
  return 1;
}
