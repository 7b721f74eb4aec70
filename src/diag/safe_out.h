#pragma once
// Text building and file output that may run inside a crash signal: no
// stdio, no heap, no locale, no lock. The crashed code may hold any of those,
// and the run report must still reach the disk. The same code writes the
// report at a normal exit, so both paths give the same bytes.
#include <cstddef>
#include <cstdint>

#include "util/text_escape.h"  // json_escape: the reports' string escaping

// Broken-down UTC time computed from seconds since 1970 by arithmetic alone
// (gmtime_r may take the time-zone lock).
struct SafeUtc {
  int year;
  unsigned month, day, hour, minute, second;
};
SafeUtc safe_utc_from_seconds(int64_t seconds);
// CLOCK_REALTIME now.
SafeUtc safe_utc_now();

// A buffered writer over a file descriptor. Every write(2) is checked; once
// one falls short the writer is failed and keeps its errno.
struct SafeOut {
  int fd = -1;
  bool failed = false;
  int error = 0;
  bool fail_for_tests = false;
  size_t n = 0;
  char buf[16384];

  SafeOut& put(const char* s, size_t len);
  SafeOut& str(const char* s);
  SafeOut& u64(unsigned long long v);
  SafeOut& i64(long long v);
  SafeOut& hex(unsigned long long v, int digits, bool upper);
  // Escaped with `capacity` as json_escape cuts it (at most 1024).
  SafeOut& esc(const char* s, size_t capacity);
  bool flush();
};

// Appends text to a fixed buffer (cut at its size, always terminated).
struct SafeText {
  char* buf;
  size_t cap;
  size_t n;
  SafeText(char* b, size_t c) : buf(b), cap(c), n(0) {
    if (cap) buf[0] = 0;
  }
  SafeText& str(const char* s);
  SafeText& u64(unsigned long long v, int min_digits = 1);
};

// A file replaced whole: written to "<path>.tmp.<pid>.0", synced, closed and renamed
// over <path>. A short write, a failed sync or close, or a failed rename
// removes the temporary file and fails; `error` then holds errno.
struct SafeFile {
  SafeOut out;
  char path[1024];
  char tmp[1048];
  int error = 0;
};
bool safe_file_open(SafeFile* f, const char* path);
bool safe_file_commit(SafeFile* f);
void safe_file_abandon(SafeFile* f);

// The system's text for errno without locale or allocation.
const char* safe_strerror(int err);

// Sleeps `ms` milliseconds (nanosleep).
void safe_sleep_ms(unsigned ms);

// Tests only: every write(2) of the safe writers to a path containing
// `path_part` fails with ENOSPC (null turns it off).
void diag_fail_writes_for_tests(const char* path_part);
