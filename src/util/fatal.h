#pragma once
// The program's one exit for errors it cannot recover from. Whatever layer
// hits one calls Die; the message reaches the crash report and the user, and
// the process ends with status 1 through exit(), so atexit handlers (the
// post-mortem report) still run.
//
// This library sits below every other, so it knows neither the diagnostics
// nor SDL: the layers that own those install hooks here.

// Records the message in the crash report (installed by the diagnostics).
typedef void (*FatalReportHook)(const char* message);
// Shows the message to the user (installed by the desktop host: a message box).
typedef void (*FatalShowHook)(const char* message);

void fatal_set_report_hook(FatalReportHook hook);
void fatal_set_show_hook(FatalShowHook hook);

// Formats the message (at most 1023 characters), reports it, shows it, prints
// "Error: <message>" on standard error and exits with status 1.
[[noreturn]] void Die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
