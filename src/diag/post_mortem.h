#pragma once
// The post-mortem run report: "last_run_report.json" in the working
// directory, written at every end of the process (the host's atexit handler
// with reason "atexit", its crash handler with "signal"), and kept as a
// time-stamped crash report when the run crashed or ended through Die.
#include <cstdio>

// Writes the report. `reason` null reads "unknown"; "signal" and "seh" mark a
// crash: then the call runs inside a signal handler and keeps to
// async-signal-safe calls (locks only tried for a bounded time). `context`
// goes to host_report_write_minidump. Never ends the process.
void recomp_post_mortem_dump(const char* reason, void* context);

// A game's own members: complete lines, each ending with ",\n". Null removes.
typedef void (*PostMortemGameSection)(FILE* out);
void recomp_post_mortem_set_game_section(PostMortemGameSection fn);

// Renews the copies of the runtime's report sections that a crash report
// uses (the crash path cannot run their stdio writers). host_report_init and
// every normal report call it.
void recomp_post_mortem_prepare();
