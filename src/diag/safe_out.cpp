/*
 * Formats numbers, text and UTC dates into fixed buffers and writes files through raw system
 * calls. A SafeFile pairs a SafeOut with two paths: safe_file_open opens the temporary name, the
 * caller fills `out`, and safe_file_commit or safe_file_abandon ends the work. SafeOut collects
 * bytes until its buffer is full or flush is called, and its first write error sticks, so callers
 * can chain calls and check the result once at commit. SafeText serves short strings in memory and
 * builds the temporary name here.
 */
#include "diag/safe_out.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Only the pointer is kept, so the string must outlive its use. safe_file_open reads it, so a file
// already open keeps its setting.
const char* s_fail_part = nullptr;

size_t cstr_len(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

bool contains(const char* hay, const char* needle) {
  size_t nl = cstr_len(needle);
  for (; *hay; hay++)
    if (strncmp(hay, needle, nl) == 0) return true;
  return false;
}

// Appends `src` to `dst` within `cap` bytes (terminated).
void append(char* dst, size_t cap, const char* src) {
  size_t n = cstr_len(dst);
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = 0;
}

}  // namespace

SafeUtc safe_utc_from_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second gives day 0, rem
  // -1, which becomes day -1, rem 86399, or 23:59:59 on 31 December 1969.
  if (rem < 0) rem += 86400, days--;
  // Civil date from a day count (proleptic Gregorian, eras of 400 years).
  days += 719468;
  // Day 0 is now 1 March of year 0, which puts the leap day at the end of each counted year. 1
  // January 1970 is day 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1,
  // and year 369 + 1600 + 1.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  SafeUtc t;
  t.day = unsigned(doy - (153 * mp + 2) / 5 + 1);
  t.month = unsigned(mp < 10 ? mp + 3 : mp - 9);
  t.year = int(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = unsigned(rem / 3600);
  t.minute = unsigned(rem / 60 % 60);
  t.second = unsigned(rem % 60);
  return t;
}

SafeUtc safe_utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return safe_utc_from_seconds(int64_t(ts.tv_sec));
}

SafeOut& SafeOut::put(const char* s, size_t len) {
  while (len) {
    // Flushing waits until more bytes arrive for a full buffer. If that flush fails, the rest of
    // the input is dropped.
    if (n == sizeof(buf) && !flush()) return *this;
    size_t take = sizeof(buf) - n < len ? sizeof(buf) - n : len;
    memcpy(buf + n, s, take);
    n += take, s += take, len -= take;
  }
  return *this;
}

SafeOut& SafeOut::str(const char* s) { return put(s, cstr_len(s)); }

SafeOut& SafeOut::u64(unsigned long long v) {
  char d[24];
  int k = 0;
  do {
    d[k++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  char o[24];
  for (int i = 0; i < k; i++) o[i] = d[k - 1 - i];
  return put(o, size_t(k));
}

SafeOut& SafeOut::i64(long long v) {
  if (v < 0) {
    put("-", 1);
    // Negating as unsigned also covers the smallest long long, whose magnitude has no signed form.
    return u64(0ull - (unsigned long long)v);
  }
  return u64((unsigned long long)v);
}

SafeOut& SafeOut::hex(unsigned long long v, int digits, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char o[16];
  if (digits > 16) digits = 16;
  // Takes the lowest `digits` nibbles, highest first, with leading zeros: 0x1a2 with 2 digits
  // gives "a2".
  for (int i = 0; i < digits; i++) o[i] = set[(v >> (4 * (digits - 1 - i))) & 15];
  return put(o, size_t(digits));
}

SafeOut& SafeOut::esc(const char* s, size_t capacity) {
  char tmp[1024];
  if (capacity > sizeof(tmp)) capacity = sizeof(tmp);
  size_t len = json_escape(tmp, capacity, s);
  return put(tmp, len);
}

bool SafeOut::flush() {
  const char* p = buf;
  // After a failure, buffered bytes are discarded, so nothing is written behind the gap.
  size_t left = failed ? 0 : n;
  while (left) {
    ssize_t w;
    if (fail_for_tests) {
      w = -1;
      errno = ENOSPC;
    } else {
      w = ::write(fd, p, left);
    }
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failed = true;
      // A write that returns 0 sets no errno, so EIO stands in; retrying it could loop forever.
      error = w < 0 ? errno : EIO;
      break;
    }
    p += w;
    left -= size_t(w);
  }
  n = 0;
  return !failed;
}

SafeText& SafeText::str(const char* s) {
  if (!cap) return *this;
  while (*s && n + 1 < cap) buf[n++] = *s++;
  buf[n] = 0;
  return *this;
}

SafeText& SafeText::u64(unsigned long long v, int min_digits) {
  char d[24];
  int k = 0;
  do {
    d[k++] = char('0' + v % 10);
    v /= 10;
  } while (v || k < min_digits);
  // Zeros pad up to min_digits: 7 with 2 gives "07". min_digits must not exceed 24, the size of
  // `d`.
  char o[25];
  for (int i = 0; i < k; i++) o[i] = d[k - 1 - i];
  o[k] = 0;
  return str(o);
}

bool safe_file_open(SafeFile* f, const char* path) {
  f->error = 0;
  f->path[0] = 0;
  append(f->path, sizeof(f->path), path);
  // "<path>.tmp.<pid>.0": two copies of the program writing their reports
  // into one folder never truncate or publish each other's temporary file.
  // One process writes its reports one after another, so one name per
  // process serves; what a killed write leaves goes at a later start.
  f->tmp[0] = 0;
  append(f->tmp, sizeof(f->tmp), f->path);
  append(f->tmp, sizeof(f->tmp), ".tmp.");
  SafeText pid_text(f->tmp + cstr_len(f->tmp), sizeof(f->tmp) - cstr_len(f->tmp));
  pid_text.u64(static_cast<unsigned long long>(getpid())).str(".0");
  f->out.failed = false;
  f->out.error = 0;
  f->out.n = 0;
  f->out.fail_for_tests = s_fail_part && contains(f->path, s_fail_part);
  int fd;
  do {
    fd = open(f->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  f->out.fd = fd;
  if (fd < 0) {
    f->error = errno;
    return false;
  }
  return true;
}

bool safe_file_commit(SafeFile* f) {
  bool ok = f->out.flush();
  int err = f->out.error;
  // The data is synced before the rename, so the final name is not given to contents still
  // unsynced. EINVAL is let pass because some descriptors do not support fsync. Later steps set
  // `err` only while `ok` holds, which keeps the first error, yet close runs in either case.
  if (ok && fsync(f->out.fd) != 0 && errno != EINVAL) ok = false, err = errno;
  if (close(f->out.fd) != 0 && ok && errno != EINTR) ok = false, err = errno;
  f->out.fd = -1;
  if (ok && rename(f->tmp, f->path) != 0) ok = false, err = errno;
  if (!ok) {
    unlink(f->tmp);
    f->error = err ? err : EIO;
  }
  return ok;
}

void safe_file_abandon(SafeFile* f) {
  if (f->out.fd >= 0) close(f->out.fd);
  f->out.fd = -1;
  unlink(f->tmp);
}

const char* safe_strerror(int err) {
  const char* text = strerrordesc_np(err);
  return text ? text : "Unknown error";
}

void safe_sleep_ms(unsigned ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // On a signal nanosleep stores the remaining time back into ts, so the loop sleeps only the
  // rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void diag_fail_writes_for_tests(const char* path_part) { s_fail_part = path_part; }
