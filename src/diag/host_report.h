#pragma once
// The host's running report: breadcrumbs (one-line notes of what the host
// did, on standard error with a time stamp and kept in a ring for the crash
// report), the game's name and version, the fatal message, the host section
// of the run report, crash-report copies and the crash drill.
#include <cstdint>

#include "diag/post_mortem.h"  // recomp_post_mortem_dump, the report this module feeds

struct SafeOut;

constexpr int kHostReportRingSize = 160;
constexpr int kHostReportLineMax = 191;     // characters of one breadcrumb
constexpr int kHostReportNameMax = 64;      // bytes kept of the name and version
constexpr int kHostReportFatalMax = 512;    // bytes kept of the fatal message
constexpr int kHostReportDirMax = 512;      // bytes kept of the output directory
constexpr int kHostReportCopyPathMax = 768;

// Stores the game's name and version (null keeps "unknown" / "dev") and notes
// "host_report: <name> <version>". Also makes Die() record its message here.
// Returns the echo's status (callers ignore it).
int host_report_init(const char* game_name, const char* version);

// Folder that receives crash-report copies ("." until set; null or empty is
// ignored).
void host_report_set_output_directory(const char* dir);

// Formats one line (cut at 191 characters), keeps it in the ring (the oldest
// of 160 drops out), then writes "[host +S.mmms] <line>" to standard error,
// S.mmm being the time since the first breadcrumb, and flushes standard
// output and standard error. Returns the status of the last flush.
int host_report_breadcrumb(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Keeps the fatal message ("(null)" for none) and notes "FATAL: <message>".
void host_report_fatal(const char* message);
int host_report_has_fatal();

// Writes the host section of the run report ("build", "os", "sdl",
// "modules", "breadcrumbs" and, once set, "fatal"), every line ending with a
// comma. `in_signal`: the caller runs inside a crash signal, so the report
// lock is only tried for a bounded time and what must not be queried there
// (loaded modules, SDL) comes from the copies made in normal context.
void host_report_dump_json(SafeOut* out, bool in_signal);

// Refreshes those copies (modules, SDL versions and drivers). Runs at init,
// with every breadcrumb and before every normal report.
void host_report_refresh_static();

// Writes nothing on this platform; returns 0.
int host_report_write_minidump(void* context);

// Copies a finished report to "<dir>/crash_report_YYYYMMDD_HHMMSS.json"
// (UTC) through a ".tmp" file and a rename. Signal-safe. Returns the copy's
// path (valid until the next copy) or null when the source cannot be read or
// any write of the copy fails (nothing is left behind then).
const char* host_report_preserve_crash_copy(const char* report_path);

// Called once per main-loop turn. With TESSERA_CRASH_TEST set (not empty),
// the 120th call notes "TESSERA_CRASH_TEST firing (mode=<value>)" and then
// calls Die for "die" or takes a segmentation fault for any other value.
void host_report_crash_test_tick();

// Read side, for the crash report and tests.
struct HostReportBreadcrumb {
  uint32_t ms;                          // since the first breadcrumb
  char text[kHostReportLineMax + 1];
};
// Copies up to `max` of the most recent breadcrumbs, oldest first; returns
// how many were copied.
int host_report_breadcrumbs(HostReportBreadcrumb* out, int max);
uint32_t host_report_write_index();
// Copies of the stored texts.
void host_report_fatal_text(char* out, int room);
void host_report_identity(char* name, char* version);  // each kHostReportNameMax bytes

// The report lock, for code that must serialise with the ring (the run
// report takes it inside its own lock). Tests use it to hold the lock.
void host_report_lock();
void host_report_unlock();

// Tests only: forgets everything, the crash drill included.
void host_report_reset_for_tests();
