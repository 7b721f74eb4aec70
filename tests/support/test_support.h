#pragma once
// Small helpers shared by the test executables.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Snes;

namespace tessera_test {

// Folder of the external per-instruction vectors: $TESSERA_TESTDATA when set,
// else ../shared/testdata beside the repository.
std::string testdata_dir();

// Folder the build assembles ca65 fixtures into.
std::string fixture_dir();

// Whole file as bytes; empty and ok=false when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path, bool* ok = nullptr);

// A fresh machine running an assembled test cartridge from the fixture
// folder: built over g_ram, made the current machine (g_snes, g_ppu, g_rom),
// with g_cpu and the machine reset. Null when the image is missing or does
// not load.
::Snes* machine_with_fixture(const std::string& name);

// The per-test resets of the frame loop, the interpreter bridge, the shadow
// call stack and dispatch, with the frame counter at 0: what a test that
// runs frames starts from.
void reset_runtime();

// Frees a machine built by SnesInit (or machine_with_fixture), clears the
// globals that pointed into it and the registered game, and resets the frame
// loop's own state.
void free_machine(::Snes* snes);

// A fresh empty directory under the system temp folder, removed by the
// destructor together with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Whole file as text ("" when it cannot be read), and a file written whole.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// What a write killed mid-way leaves behind, as a later start finds it: the
// id of a process that has ended (a child of this one, reaped), and a file
// made `seconds` old (false when its times cannot be set).
long ended_process_id();
bool make_file_old(const std::string& path, int seconds = 3600);

// Runs `body` in a forked child with its standard error captured; the child
// ends with status 0 when `body` returns. A child still running after
// `timeout_seconds` is killed and reported as timed out, so a hang fails the
// test instead of stalling the run. The limit is a backstop for hangs only:
// generous enough for a sanitizer build on a busy two-core machine.
struct ChildResult {
  int status = 0;  // as waitpid gives it
  bool timed_out = false;
  long max_rss_kb = 0;  // the child's peak resident memory (a program it executed counts as the child)
  std::string err;
  bool exited_with(int code) const;
};
// `watch`, when given, sees the child's process id and its standard error so
// far on every poll (to signal it once it has printed something).
ChildResult run_child(const std::function<void()>& body, int timeout_seconds = 120,
                      const std::function<void(int pid, const std::string& err)>& watch = nullptr);

// Polls `done` (with pauses of `pause_us` between looks) until it holds or
// `backstop_seconds` have passed; returns its last answer. For waits on
// another thread or process: the condition ends the wait, the backstop only
// stops a hang. A dear condition takes a longer pause.
bool wait_until(const std::function<bool()>& done, int backstop_seconds = 60, unsigned pause_us = 1000);

// Paths that name no regular file, as a careless user may name them: a FIFO
// (an open for reading waits for a writer) and a link to /dev/zero (a read
// never ends). `make` creates one at `path` and returns 0.
struct NoRegularFile {
  const char* name;
  int (*make)(const char* path);
};
extern const NoRegularFile kNoRegularFiles[2];

// Another program at the save folder `folder`: a child process that holds
// its lock (or, `hold` false, only runs) until the object goes. `pid` is -1
// when it could not be started.
struct FolderHolder {
  long pid = -1;
  int go[2] = {-1, -1};
  explicit FolderHolder(const std::string& folder, bool hold = true);
  ~FolderHolder();
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;
};

}  // namespace tessera_test
