/*
 * Gives tests a machine to run, scratch files, and child processes to crash, hang or hold a lock
 * in. machine_with_fixture publishes its machine through the runtime's globals, and free_machine
 * clears them again. run_child forks, then polls the child and collects its standard error through
 * a pipe until it ends or the deadline passes. FolderHolder uses two pipes, one to learn that its
 * child is ready and one to let it go.
 */
#include "support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "hw/cart.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

namespace tessera_test {

std::string testdata_dir() {
  const char* env = std::getenv("TESSERA_TESTDATA");
  if (env && *env) return env;
  return TESSERA_TESTDATA_DEFAULT;
}

std::string fixture_dir() { return TESSERA_FIXTURE_DIR; }

std::vector<uint8_t> read_file(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

::Snes* machine_with_fixture(const std::string& name) {
  bool ok = false;
  std::vector<uint8_t> rom = read_file(fixture_dir() + "/" + name + ".bin", &ok);
  if (!ok) return nullptr;
  Snes* snes = snes_init(g_ram);
  if (!snes) return nullptr;
  if (!snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()))) {
    snes_free(snes);
    return nullptr;
  }
  // Set only once the image has loaded, so the failed load above frees a machine that these
  // assignments never published.
  g_snes = snes;
  g_ppu = snes->ppu;
  g_rom = snes->cart->rom;
  cpu_state_init(&g_cpu, g_ram);
  snes_reset(snes, 1);
  return snes;
}

void reset_runtime() {
  rtl_reset_for_tests();
  interp_bridge_reset_for_tests();
  recomp_stack_reset_for_tests();
  cpu_dispatch_reset_for_tests();
  snes_frame_counter = 0;
}

void free_machine(::Snes* snes) {
  g_rtl_game_info = nullptr;
  snes_free(snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
  snes_frame_counter = 0;
  rtl_reset_for_tests();
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessera-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl itself. On failure path stays empty, which
  // tells the destructor to remove nothing.
  char* made = mkdtemp(tmpl.data());
  path = made ? made : "";
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

long ended_process_id() {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  // An ended child that is not waited for stays a zombie, and its id would still look like a
  // running process.
  waitpid(pid, nullptr, 0);
  return long(pid);
}

bool make_file_old(const std::string& path, int seconds) {
  const struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool ChildResult::exited_with(int code) const {
  // When run_child cannot make its pipe, status stays 0, which reads as exit code 0; only
  // timed_out tells the two apart.
  return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ChildResult run_child(const std::function<void()>& body, int timeout_seconds,
                      const std::function<void(int pid, const std::string& err)>& watch) {
  ChildResult r;
  // The child inherits unwritten stdio buffers and flushes them before it ends, so output pending
  // here would appear twice.
  fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0) {
    r.timed_out = true;
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  // Drain the pipe while waiting, so a chatty child cannot block on it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // A read from an empty pipe must return at once, or a silent, hanging child would keep the loop
  // from its deadline check.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  struct rusage usage = {};
  for (;;) {
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.err.append(buf, size_t(n));
    if (wait4(pid, &r.status, WNOHANG, &usage) == pid) break;
    // The child is not reaped yet, so its id cannot have passed to another process when watch
    // signals it.
    if (watch) watch(int(pid), r.err);
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      wait4(pid, &r.status, 0, &usage);
      break;
    }
    usleep(2000);
  }
  r.max_rss_kb = usage.ru_maxrss;
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.err.append(buf, size_t(n));
  close(fds[0]);
  return r;
}

bool wait_until(const std::function<bool()>& done, int backstop_seconds, unsigned pause_us) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(backstop_seconds);
  while (!done()) {
    // The condition may have come true during the last pause, so it gets one more look.
    if (std::chrono::steady_clock::now() > deadline) return done();
    usleep(pause_us);
  }
  return true;
}

const NoRegularFile kNoRegularFiles[2] = {
    {"FIFO", [](const char* path) { return mkfifo(path, 0644); }},
    {"link to /dev/zero", [](const char* path) { return symlink("/dev/zero", path); }},
};

FolderHolder::FolderHolder(const std::string& folder, bool hold) {
  int ready[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    char c = 'r';
    if (fd < 0 || (hold && flock(fd, LOCK_EX) != 0)) _exit(3);
    // The byte is sent after any lock is taken, so the folder is already held when the constructor
    // reads it. The child then sleeps until the destructor writes.
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
    _exit(0);
  }
  char c = 0;
  pid = child < 0 || read(ready[0], &c, 1) != 1 ? -1 : long(child);
  close(ready[0]);
  close(ready[1]);
}

FolderHolder::~FolderHolder() {
  // The child's exit closes its descriptor and drops the lock; waiting for it means the folder is
  // released before the destructor returns.
  if (pid > 0 && write(go[1], "g", 1) == 1) waitpid(pid_t(pid), nullptr, 0);
  for (int fd : go)
    if (fd >= 0) close(fd);
}

}  // namespace tessera_test
