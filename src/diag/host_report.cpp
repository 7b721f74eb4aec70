#include "diag/host_report.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/fatal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct HostReport {
  std::mutex lock;
  bool started = false;
  Clock::time_point start;
  HostReportBreadcrumb ring[kHostReportRingSize];
  uint32_t written = 0;  // breadcrumbs ever stored; the ring holds the last 160
  char name[kHostReportNameMax] = "";
  char version[kHostReportNameMax] = "";
  char fatal[kHostReportFatalMax] = "";
};

HostReport& report() {
  static HostReport r;
  return r;
}

void copy_text(char* dst, size_t room, const char* src) {
  snprintf(dst, room, "%s", src ? src : "");
}

}  // namespace

void host_report_init(const char* game_name, const char* version) {
  HostReport& r = report();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    copy_text(r.name, sizeof(r.name), game_name);
    copy_text(r.version, sizeof(r.version), version);
  }
  fatal_set_report_hook(host_report_fatal);
  host_report_breadcrumb("host_report: %s %s", game_name ? game_name : "", version ? version : "");
}

void host_report_breadcrumb(const char* fmt, ...) {
  char line[kHostReportLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);

  HostReport& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  Clock::time_point now = Clock::now();
  if (!r.started) {
    r.started = true;
    r.start = now;
  }
  uint32_t ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - r.start).count());
  HostReportBreadcrumb& cell = r.ring[r.written % kHostReportRingSize];
  cell.ms = ms;
  memcpy(cell.text, line, sizeof(line));
  r.written++;
  fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, line);
}

void host_report_fatal(const char* message) {
  HostReport& r = report();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    copy_text(r.fatal, sizeof(r.fatal), message);
  }
  host_report_breadcrumb("FATAL: %s", message ? message : "");
}

int host_report_breadcrumbs(HostReportBreadcrumb* out, int max) {
  HostReport& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  uint32_t held = r.written < uint32_t(kHostReportRingSize) ? r.written : uint32_t(kHostReportRingSize);
  uint32_t n = max < 0 ? 0 : (uint32_t(max) < held ? uint32_t(max) : held);
  for (uint32_t i = 0; i < n; i++) out[i] = r.ring[(r.written - n + i) % kHostReportRingSize];
  return int(n);
}

void host_report_fatal_text(char* out, int room) {
  HostReport& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  if (room > 0) copy_text(out, size_t(room), r.fatal);
}

void host_report_identity(char* name, char* version) {
  HostReport& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  if (name) copy_text(name, kHostReportNameMax, r.name);
  if (version) copy_text(version, kHostReportNameMax, r.version);
}

void host_report_reset_for_tests() {
  HostReport& r = report();
  std::lock_guard<std::mutex> hold(r.lock);
  r.started = false;
  r.written = 0;
  r.name[0] = r.version[0] = r.fatal[0] = 0;
}

void recomp_post_mortem_dump(const char*, int) {}
