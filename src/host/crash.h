#pragma once
// How the host ends when something goes wrong, and how it starts a fresh
// copy of itself.

// Installs crash_handler for SIGSEGV and SIGABRT.
void host_install_crash_handler();
// Makes Die show its message in an SDL message box titled g_window_title.
void host_install_fatal_box();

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
