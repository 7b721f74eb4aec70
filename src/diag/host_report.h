#pragma once
// The host's running report: breadcrumbs (one-line notes of what the host
// did, on standard error with a time stamp and kept in a ring for the crash
// report), the game's name and version, and the fatal message.
#include <cstdint>

constexpr int kHostReportRingSize = 160;
constexpr int kHostReportLineMax = 191;     // characters of one breadcrumb
constexpr int kHostReportNameMax = 64;      // bytes kept of the name and version
constexpr int kHostReportFatalMax = 512;    // bytes kept of the fatal message

// Stores the game's name and version and notes "host_report: <name> <version>".
// Also makes Die() record its message here.
void host_report_init(const char* game_name, const char* version);

// Formats one line (cut at 191 characters), writes "[host +S.mmms] <line>" to
// standard error, S.mmm being the time since the report started, and keeps
// the line in the ring (the oldest of 160 drops out).
void host_report_breadcrumb(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Keeps the fatal message for the crash report and notes "FATAL: <message>".
void host_report_fatal(const char* message);

// Read side, for the crash report and tests.
struct HostReportBreadcrumb {
  uint32_t ms;                          // since the report started
  char text[kHostReportLineMax + 1];
};
// Copies up to `max` of the most recent breadcrumbs, oldest first; returns
// how many were copied.
int host_report_breadcrumbs(HostReportBreadcrumb* out, int max);
// Copies of the stored texts ("" until set).
void host_report_fatal_text(char* out, int room);
void host_report_identity(char* name, char* version);  // each kHostReportNameMax bytes
// Forgets everything (tests only).
void host_report_reset_for_tests();

// The post-mortem run report: nothing is written in this build.
void recomp_post_mortem_dump(const char* reason, int flags);
