/*
 * Starts child processes with posix_spawnp, waits for them and looks programs up in PATH.
 * spawn_child sets up the chosen output redirection and hands back the pid with the read ends of
 * any pipes; from then on the caller owns those descriptors and must reap the child, for instance
 * with spawn_wait. spawn_run joins start, wait and exit code for callers that want no output back.
 * Errors from starting and waiting are errno values, with 0 for success.
 */
#include "util/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

// The regular-file test matters because a directory can pass the X_OK check as well.
bool is_executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

int spawn_child(const char* const* argv, SpawnOutput output, SpawnedChild* child, char* const* envp) {
  if (!argv || !argv[0] || !child) return EINVAL;
  // Set before anything can fail, so after a later error the caller finds -1 and no stale
  // descriptors.
  child->pid = -1;
  child->out_fd = child->err_fd = -1;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
  };
  const bool piped = output == kSpawnStdoutPipe || output == kSpawnStdoutStderrPipe || output == kSpawnSeparatePipes;
  // Close-on-exec keeps the read ends (and any other child's pipes made by
  // another thread) out of the child; dup2 clears the flag on fd 1 and 2.
  if (piped && pipe2(out, O_CLOEXEC) != 0) return errno;
  if (output == kSpawnSeparatePipes && pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, because the close calls may change errno.
    const int e = errno;
    close_all();
    return e;
  }
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    close_all();
    return rc;
  }
  if (piped) {
    rc = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (rc == 0 && output == kSpawnStdoutStderrPipe) rc = posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (rc == 0 && output == kSpawnSeparatePipes) rc = posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else if (output == kSpawnDiscard) {
    rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Actions run in the order added: fd 1 is already /dev/null when it is copied to fd 2.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  if (rc == 0)
    rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), envp ? envp : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    return rc;
  }
  // The parent must drop its write ends; while it held one, reading the pipe would never reach end
  // of file after the child exits.
  for (int* fd : {&out[1], &err[1]})
    if (*fd >= 0) close(*fd);
  child->pid = pid;
  child->out_fd = out[0];
  child->err_fd = err[0];
  return 0;
}

int spawn_wait(pid_t pid, int* status) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    // A signal handler can interrupt the wait while the child is still running, so that case goes
    // round again.
    if (errno != EINTR) return errno;
  }
  if (status) *status = st;
  return 0;
}

int spawn_exit_code(int status) {
  // A child ended by a signal has no exit code and is reported as 1, the same as a plain failure.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

int spawn_run(const char* const* argv, SpawnOutput output) {
  SpawnedChild child;
  // Nobody would read a pipe here: the output is either shown or dropped.
  if (spawn_child(argv, output == kSpawnInherit ? kSpawnInherit : kSpawnDiscard, &child) != 0) return -1;
  int status = 0;
  if (spawn_wait(child.pid, &status) != 0) return -1;
  return spawn_exit_code(status);
}

int spawn_find_program(const char* name, char* out, size_t size) {
  if (!name || !*name || !out || size == 0) return 0;
  // A name with a slash is taken as a path and never searched for in PATH.
  if (std::strchr(name, '/')) {
    if (!is_executable_file(name) || std::strlen(name) >= size) return 0;
    std::memcpy(out, name, std::strlen(name) + 1);
    return 1;
  }
  const char* path = std::getenv("PATH");
  if (!path) return 0;
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    // An empty entry means the current directory, as for the shell.
    const int n = len == 0 ? std::snprintf(out, size, "./%s", name)
                           : std::snprintf(out, size, "%.*s/%s", int(len), p, name);
    // A candidate too long for `out` is passed over, and the search goes on with the next entry.
    if (n >= 0 && size_t(n) < size && is_executable_file(out)) return 1;
    if (!end) break;
    p = end + 1;
  }
  // Clears the last candidate tried, so a failed search leaves an empty string.
  out[0] = '\0';
  return 0;
}
