#include "host/crash.h"

#include <SDL3/SDL_messagebox.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diag/host_report.h"
#include "diag/post_mortem.h"
#include "host/game_host.h"
#include "runtime/cpu.h"
#include "runtime/recomp_stack.h"
#include "util/fatal.h"
#include "util/paths.h"
#include "util/text_escape.h"

extern char** environ;

namespace {

int s_attended = -1;  // not decided yet: the display decides

// The process group of the box's own process while a box is up, else 0.
volatile sig_atomic_t s_box_group = 0;

// In the box's process: whatever ends it ends the box with it (the windowing
// library may draw the box in a process of its own, which stays in this
// group). Never the group it came from, which holds the program and maybe
// the shell's pipeline.
void end_box_group(int) {
  if (getpgrp() == getpid()) kill(0, SIGKILL);
  _exit(1);
}

// In the program: SIGINT, SIGTERM or SIGHUP takes the box down. The wait
// for the box then ends and the program ends as the box's OK ends it, with
// the status of the error the box showed: a run stopped while it showed an
// error is that error's run, not one killed by a signal (status 128 + n).
void end_with_box(int) {
  if (const pid_t group = s_box_group) kill(-group, SIGKILL);
}

// The box, in a process of its own that ends with the program: a box left on
// screen by a program that is gone tells of an error nobody can act on any
// more. SDL draws an X11 box in a child process it forks, which would outlive
// the program, so the box runs in a process group that the program's end
// takes down: the program's SIGINT and SIGTERM end it directly, any other end
// through the parent-death signal. _exit keeps the program's exit handlers
// (the run report) to the program.
void show_box_in_child(const char* message) {
  // Nothing buffered may be written twice, by both processes.
  fflush(stdout);
  fflush(stderr);
  // Held back until the box's group and the handlers below are in place, so
  // an early signal too takes the box down rather than the program alone.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t program = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    signal(SIGINT, end_box_group);
    signal(SIGTERM, end_box_group);
    signal(SIGHUP, end_box_group);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != program) _exit(0);  // the program ended before the line above
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_window_title, message, nullptr);
    _exit(0);
  }
  if (pid < 0) {  // no process to spare: the box in this one
    sigprocmask(SIG_SETMASK, &before, nullptr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_window_title, message, nullptr);
    return;
  }
  setpgid(pid, pid);  // also here, so a signal right away finds the group
  s_box_group = pid;
  signal(SIGINT, end_with_box);
  signal(SIGTERM, end_with_box);
  // A hang-up the user chose to ignore (nohup) stays ignored.
  struct sigaction hangup;
  const bool hangup_ends = sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN;
  if (hangup_ends) signal(SIGHUP, end_with_box);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  s_box_group = 0;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (hangup_ends) sigaction(SIGHUP, &hangup, nullptr);
}

// A closed terminal (SIGHUP) ends the program the way SIGTERM does at that
// moment: while SIGTERM is caught (SDL turns it into the quit event, whose
// orderly end writes battery RAM and the autosave; an error box takes its
// box down first) the hang-up is handed to that handler; while SIGTERM has
// its default action, the hang-up has its own.
void hang_up(int) {
  struct sigaction term;
  if (sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler != SIG_DFL && term.sa_handler != SIG_IGN) {
    raise(SIGTERM);
    return;
  }
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
}

// A box blocks this thread until it is closed, and SDL's own handlers turn
// SIGINT and SIGTERM into quit events nobody reads meanwhile: the default
// actions come back first, so either signal still ends the process.
void show_error_box(const char* message) {
  if (!host_attended()) return;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  show_box_in_child(message);
}

// The first name of a driver list ("offscreen,x11") equals `name`.
bool driver_is(const char* list, const char* name) {
  const size_t n = strlen(name);
  return strncasecmp(list, name, n) == 0 && (list[n] == 0 || list[n] == ',');
}

}  // namespace

void host_install_fatal_box() { fatal_set_show_hook(show_error_box); }

void host_end_on_hang_up() {
  struct sigaction old;
  // Ignored (started with nohup) or already taken: left as it is.
  if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = hang_up;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
}

void host_show_error_box(const char* message) { show_error_box(message); }

bool host_display_is_interactive() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (driver_is(driver, "dummy") || driver_is(driver, "offscreen"))) return false;
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void host_set_attended(bool attended) { s_attended = attended ? 1 : 0; }

bool host_attended() { return s_attended < 0 ? host_display_is_interactive() : s_attended != 0; }

void HostUserError(const char* fmt, ...) {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  // Not a fault of the program: a breadcrumb for the run report, but no
  // fatal record, so no crash report is kept.
  host_report_breadcrumb("exit: %s", message);
  fprintf(stderr, "Error: %s\n", terminal_escaped(message).c_str());
  fflush(stdout);
  fflush(stderr);
  show_error_box(message);
  exit(1);
}

namespace {

// The handler runs on its own stack, so a fault from a stack overflow can
// still be reported.
alignas(16) char s_crash_stack[64 * 1024];
volatile sig_atomic_t s_crash_signal = 0;

// A dump that stalls (a disk that does not answer) ends the process the same
// way as a finished one.
void crash_alarm(int) { _exit(128 + (s_crash_signal ? int(s_crash_signal) : SIGALRM)); }

}  // namespace

void host_install_crash_handler() {
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = s_crash_stack;
  ss.ss_size = sizeof(s_crash_stack);
  sigaltstack(&ss, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = crash_handler;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER: a second fault inside the handler enters it again and ends
  // the process at once instead of being held back.
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGABRT, &sa, nullptr);
}

void dump_cpu_state(int fd) {
  const CpuState& c = g_cpu;
  SignalSafeLine line;
  line.str("  CpuState: A=").hex(c.A, 4).str(" X=").hex(c.X, 4).str(" Y=").hex(c.Y, 4);
  line.str(" S=").hex(c.S, 4).str(" D=").hex(c.D, 4).str(" DB=").hex(c.DB, 2).str(" PB=").hex(c.PB, 2);
  line.str(" P=").hex(c.P, 2).str(" m=").dec(c.m_flag).str(" x=").dec(c.x_flag).str(" e=").dec(c.emulation);
  line.str("\n").write(fd);
}

// Runs inside the signal, possibly while the crashed code holds stdio's or
// malloc's lock: everything below formats into fixed buffers and goes out
// with write(2), so a fault in the wrong place cannot hang the process.
void crash_handler(int sig) {
  if (s_crash_signal) _exit(128 + int(s_crash_signal));  // crashed while reporting a crash
  s_crash_signal = sig;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = crash_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(4);
  // No stdio from here on, not even a flush of what stderr still buffers:
  // the stream's lock is recursive, so a fault inside an fprintf on this
  // thread would let a flush walk a half-updated buffer and fault again
  // before the report is written. Breadcrumbs flush stderr as they go.
  SignalSafeLine line;
  const char* func = g_last_recomp_func ? g_last_recomp_func : "(unknown)";
  line.str("\n*** CRASH (signal ").dec(sig).str(") in recomp func: ").str(func).str(" ***\n").write(STDERR_FILENO);
  dump_cpu_state(STDERR_FILENO);
  RecompStackDumpFd(STDERR_FILENO);
  recomp_post_mortem_dump("signal", nullptr);
  _exit(128 + sig);
}

int tessera_host_relaunch(int count, const char* const* args) {
  char exe[kPathBufferSize];
  if (!tessera_exe_path(exe, sizeof(exe))) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return 0;
  }
  if (count > 32 || count < 0) return 0;
  char* argv[34];
  argv[0] = exe;
  for (int i = 0; i < count; i++) argv[i + 1] = const_cast<char*>(args[i]);
  argv[count + 1] = nullptr;
  pid_t pid;
  int err = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
  if (err != 0) {
    fprintf(stderr, "[relaunch] posix_spawn(%s) failed: %s\n", exe, strerror(err));
    return 0;
  }
  return 1;
}
