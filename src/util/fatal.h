#pragma once
// The program's one exit for errors it cannot recover from. Whatever layer
// hits one calls Die; the message reaches the crash report and the user, and
// the process ends with status 1 through exit(), so atexit handlers (the
// post-mortem report) still run.
//
// This library sits below every other, so it knows neither the diagnostics
// nor SDL: the layers that own those install hooks here.
#include <cerrno>
#include <unistd.h>

// Records the message in the crash report (installed by the diagnostics).
typedef void (*FatalReportHook)(const char* message);
// Shows the message to the user (installed by the desktop host: a message box).
typedef void (*FatalShowHook)(const char* message);

void fatal_set_report_hook(FatalReportHook hook);
void fatal_set_show_hook(FatalShowHook hook);

// Formats the message (at most 1023 characters), reports it, shows it, prints
// "Error: <message>" on standard error and exits with status 1.
[[noreturn]] void Die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A line built without stdio or the heap, for code that runs inside a crash
// signal (where the interrupted code may hold stdio's or malloc's locks).
// Text beyond the buffer is dropped; write() sends it with write(2). All
// inline: code of any layer can use it without linking this library.
struct SignalSafeLine {
  char buf[512];
  unsigned n = 0;
  SignalSafeLine& str(const char* s);
  SignalSafeLine& dec(long long v);
  SignalSafeLine& hex(unsigned long long v, int digits);  // upper case, zero padded
  void write(int fd);
};

inline SignalSafeLine& SignalSafeLine::str(const char* s) {
  if (!s) s = "(null)";
  while (*s && n < sizeof(buf)) buf[n++] = *s++;
  return *this;
}

inline SignalSafeLine& SignalSafeLine::dec(long long v) {
  char digits[24];
  int k = 0;
  unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  do {
    digits[k++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0 && n < sizeof(buf)) buf[n++] = '-';
  while (k && n < sizeof(buf)) buf[n++] = digits[--k];
  return *this;
}

inline SignalSafeLine& SignalSafeLine::hex(unsigned long long v, int digits) {
  for (int i = digits - 1; i >= 0 && n < sizeof(buf); i--) buf[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
  return *this;
}

inline void SignalSafeLine::write(int fd) {
  const char* p = buf;
  unsigned left = n;
  while (left) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= unsigned(w);
  }
  n = 0;
}

