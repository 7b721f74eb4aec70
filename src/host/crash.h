#pragma once
// How the host ends when something goes wrong, and how it starts a fresh
// copy of itself.

// Installs crash_handler for SIGSEGV and SIGABRT.
void host_install_crash_handler();
// Makes Die show its message in an SDL message box titled g_window_title.
void host_install_fatal_box();
// Makes SIGHUP (a closed terminal) end the program as SIGTERM would at that
// moment: through SDL's quit event, so the saves are written, once SDL
// catches SIGTERM. A SIGHUP that is ignored (nohup) stays ignored.
void host_end_on_hang_up();

// Whether someone may be there to close a message box. An unattended run (an
// input script, a frame limit, no display a person could see) shows no box,
// so an error never leaves it waiting. Until start-up decides, the display
// does.
void host_set_attended(bool attended);
bool host_attended();
// Shows `message` in an error box when attended and returns once it is
// closed; the box ends with the program, and SIGINT, SIGTERM and SIGHUP end
// the program meanwhile.
void host_show_error_box(const char* message);
// A display a person could see: SDL's video driver is not "dummy" or
// "offscreen", and an X11 or Wayland display is named.
bool host_display_is_interactive();

// Ends the run on the user's mistake (a ROM path that names no usable file):
// "Error: <message>" on standard error, the message in a box when attended,
// exit status 1. Nothing failed in the program, so no crash report is kept.
// SIGINT and SIGTERM end the process meanwhile, box or not.
[[noreturn]] void HostUserError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports the crash (signal, last compiled routine, guest registers, compiled
// call stack) on standard error and ends the process with 128 + signal,
// without atexit handlers. Safe to run whatever the crashed code held.
[[noreturn]] void crash_handler(int sig);
// The guest register line of the crash report, written with write(2) to `fd`
// (standard error by default).
void dump_cpu_state(int fd = 2);

// Starts the executable again (the AppImage when running inside one) with
// `args` after the program path. 1 when the new process was started; 0 for
// more than 32 arguments (silently) or a failure (reported).
int tessera_host_relaunch(int count, const char* const* args);
