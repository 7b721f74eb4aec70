#include "util/fatal.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<FatalReportHook> s_report_hook{nullptr};
std::atomic<FatalShowHook> s_show_hook{nullptr};
std::atomic<bool> s_dying{false};
}  // namespace

void fatal_set_report_hook(FatalReportHook hook) { s_report_hook.store(hook); }
void fatal_set_show_hook(FatalShowHook hook) { s_show_hook.store(hook); }

void Die(const char* fmt, ...) {
  // The process is ending: SIGINT and SIGTERM get their default action back
  // (a windowing library may have turned them into events nobody reads
  // while an error box waits), so either still ends it at once.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof(message), fmt ? fmt : "(no message)", ap);
  va_end(ap);
  // Report first: the box below may block until the user closes it, and the
  // report must hold the message whatever happens after.
  // A hook that fails and calls Die again must not loop: the second call
  // only prints and exits.
  if (!s_dying.exchange(true)) {
    if (FatalReportHook report = s_report_hook.load()) report(message);
    if (FatalShowHook show = s_show_hook.load()) show(message);
  }
  std::fprintf(stderr, "Error: %s\n", message);
  std::fflush(stderr);
  std::exit(1);
}
