#include "util/fatal.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
std::atomic<FatalReportHook> s_report_hook{nullptr};
std::atomic<FatalShowHook> s_show_hook{nullptr};
}  // namespace

void fatal_set_report_hook(FatalReportHook hook) { s_report_hook.store(hook); }
void fatal_set_show_hook(FatalShowHook hook) { s_show_hook.store(hook); }

void Die(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof(message), fmt ? fmt : "(no message)", ap);
  va_end(ap);
  // Report first: the box below may block until the user closes it, and the
  // report must hold the message whatever happens after.
  if (FatalReportHook report = s_report_hook.load()) report(message);
  if (FatalShowHook show = s_show_hook.load()) show(message);
  std::fprintf(stderr, "Error: %s\n", message);
  std::fflush(stderr);
  std::exit(1);
}

SignalSafeLine& SignalSafeLine::str(const char* s) {
  if (!s) s = "(null)";
  while (*s && n < sizeof(buf)) buf[n++] = *s++;
  return *this;
}

SignalSafeLine& SignalSafeLine::dec(long long v) {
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

SignalSafeLine& SignalSafeLine::hex(unsigned long long v, int digits) {
  for (int i = digits - 1; i >= 0 && n < sizeof(buf); i--) buf[n++] = "0123456789ABCDEF"[(v >> (4 * i)) & 15];
  return *this;
}

void SignalSafeLine::write(int fd) {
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
