#pragma once
// Child processes started from an argument vector, never from a command line
// handed to a shell: a path or a name the user controls stays one argument
// whatever characters it holds. Programs are looked up on PATH in-process.
#include <sys/types.h>

#include <cstddef>

// Where a child's standard output and standard error go.
enum SpawnOutput {
  kSpawnInherit = 0,       // both as the parent's
  kSpawnStdoutPipe,        // standard output into the pipe, standard error inherited
  kSpawnStdoutStderrPipe,  // both into the pipe
  kSpawnDiscard,           // both to /dev/null
  kSpawnSeparatePipes,     // standard output and standard error into a pipe each
};

struct SpawnedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the (standard output) pipe, or -1; the caller closes it
  int err_fd = -1;  // read end of the standard error pipe (kSpawnSeparatePipes), or -1
};

// Starts argv[0] (searched on PATH when it holds no '/') with `envp`, or the
// process's environment when null. 0 on success, else the error number (the
// child did not start and nothing is left open).
int spawn_child(const char* const* argv, SpawnOutput output, SpawnedChild* child, char* const* envp = nullptr);

// Waits for the child, retrying on EINTR. 0 with the raw status, else errno.
int spawn_wait(pid_t pid, int* status);

// Exit code of a waited-for status; a child ended by a signal counts as 1.
int spawn_exit_code(int status);

// Starts the child, waits for it and returns its exit code (a signal counts
// as 1); -1 when it could not be started or waited for. Output is shown
// (kSpawnInherit) or dropped (any other choice).
int spawn_run(const char* const* argv, SpawnOutput output);

// The first PATH entry holding an executable regular file of that name
// (a name holding '/' is checked as it stands). 1 with the path in `out`,
// 0 when there is none or it does not fit.
int spawn_find_program(const char* name, char* out, size_t size);
