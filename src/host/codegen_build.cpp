// The generate and rebuild jobs of the codegen host: the project's code
// generator and cmake run as children (through a fixed shell wrapper that
// sources the toolchain pack's environment, their arguments passed as
// arguments), every line they print goes to the rebuild log, and a failure
// becomes a short text with the most telling error lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/codegen_host.h"
#include "host/codegen_host_internal.h"
#include "util/spawn.h"

namespace {

// Opened by the first step that can and then kept open, so later steps append to the same file. It
// stays null when there is no build folder or the file cannot be opened, and output then goes to
// stderr alone.
FILE* g_step_log = nullptr;
char g_step_log_path[1400];
// The last six lines of the current step that looked like errors, oldest first, each cut to 199
// characters.
char g_step_errs[6][200];
int g_step_err_n = 0;
// Advice for one known failure; the first match in a step is kept, and step_log_open clears it.
char g_step_hint[160];

// Sources the pack's env.sh (when the pack root, $0, holds one), then runs
// the program with its arguments exactly as given.
constexpr const char kWrapperScript[] =
    "if [ -n \"$0\" ] && [ -f \"$0/env.sh\" ]; then . \"$0/env.sh\"; fi; exec \"$@\"";

// A plain substring test, so a line such as "0 errors" counts as well. The hits feed the failure
// text; they do not decide whether a step failed.
bool contains_error_word(const char* line) {
  static const char* const kWords[] = {"error", "Error", "ERROR", "FAILED", "undefined reference",
                                       "fatal", "No such file", "ninja: build stopped"};
  for (const char* w : kWords)
    if (std::strstr(line, w)) return true;
  return false;
}

// Starts the wrapper around `program`; false with the reason in `error`.
bool start_wrapped(const char* program, const char* const* args, int count, SpawnOutput output, const char* what,
                   SpawnedChild* child, char* error, size_t error_size) {
  // With sh -c the argument after the script becomes $0 and the rest become "$@". The toolchain
  // root is therefore passed even when it is empty, or the program name would slide into its
  // place. exec replaces the shell, so the status collected later is the program's own.
  std::vector<const char*> argv = {"/bin/sh", "-c", kWrapperScript, g_codegen.toolchain_root, program};
  for (int i = 0; i < count; i++) argv.push_back(args[i]);
  argv.push_back(nullptr);
  const int rc = spawn_child(argv.data(), output, child);
  if (rc == 0) return true;
  if (rc == EMFILE || rc == ENFILE)
    codegen_set_error(error, error_size, "pipe() failed: %s", std::strerror(rc));
  else
    codegen_set_error(error, error_size, "Failed to spawn %s: %s", what, std::strerror(rc));
  return false;
}

// Reads the child's lines (at most 1,023 characters, line ends removed,
// empty lines skipped) into `on_line`, then waits for it. The exit code (a
// signal counts as 1), or -1 with `error` filled.
template <typename OnLine>
int read_lines_and_wait(const SpawnedChild& child, char* error, size_t error_size, OnLine on_line) {
  FILE* in = fdopen(child.out_fd, "r");
  if (!in) {
    close(child.out_fd);
    int status = 0;
    // The child is already running, so it is still waited for here; otherwise it would remain as a
    // zombie.
    spawn_wait(child.pid, &status);
    codegen_set_error(error, error_size, "fdopen failed.");
    return -1;
  }
  char line[1024];
  // A longer line is not lost: fgets hands it over in pieces of up to 1,023 characters, and
  // on_line sees each piece as a line of its own.
  while (std::fgets(line, sizeof line, in)) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) continue;
    on_line(line);
  }
  std::fclose(in);
  int status = 0;
  const int rc = spawn_wait(child.pid, &status);
  if (rc != 0) {
    codegen_set_error(error, error_size, "waitpid failed: %s", std::strerror(rc));
    return -1;
  }
  return spawn_exit_code(status);
}

// The number after "pct": (blanks skipped), or -1.
float progress_fraction(const char* line) {
  // The value is passed on unscaled: "pct": 0.4 gives 0.4. When strtod reads no number, end stays
  // at p and the result is -1, the same as for a missing key.
  const char* p = std::strstr(line, "\"pct\":");
  if (!p) return -1.0f;
  p += 6;
  while (*p == ' ' || *p == '\t') p++;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? -1.0f : float(v);
}

// Handles one JSON event from the generator; progress must not be null, which run_generate_posix
// checks. A phase event can move the bar, while log and error events go to the step log and report
// a fraction of -1.
void generator_json_line(const char* line, prep_progress_cb progress, void* user) {
  char event[64];
  json_get_string(line, "event", event, sizeof event);
  // Static because the callback gets a pointer into it: the text stays in place until this thread
  // handles its next event, not just until this function returns.
  static thread_local char message[4096];
  if (std::strcmp(event, "phase") == 0) {
    char phase[64];
    json_get_string(line, "message", message, sizeof message);
    json_get_string(line, "phase", phase, sizeof phase);
    const float fraction = progress_fraction(line);
    const char* text = message[0] ? message : phase[0] ? phase : nullptr;
    progress(user, text, fraction);
  } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
    if (json_get_string(line, "message", message, sizeof message)) {
      step_log_line(message);
      progress(user, message, -1.0f);
    }
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Files under the project dated after `now` get the current time (an archive
// unpacked from another time zone can carry future times, and the build
// would then never settle). The build folder is left out; links are not
// followed.
bool touch_future_files(const char* root, const char* build_dir, const struct timespec& now) {
  struct stat build_st;
  // Device and inode identify the build folder however its path is spelled, for example through a
  // link or as a relative path. If it does not exist, nothing is excluded.
  const bool have_build = stat(build_dir, &build_st) == 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  if (ec) return false;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    struct stat st;
    const std::string path = it->path().string();
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (have_build && same_file(st, build_st)) it.disable_recursion_pending();
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const bool newer = st.st_mtim.tv_sec > now.tv_sec ||
                       (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec > now.tv_nsec);
    // Null times mean the current time for both access and modification. A file that cannot be
    // changed keeps its date and the walk goes on.
    if (newer) utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

}  // namespace

// ---- Step log --------------------------------------------------------------------

void step_log_open(const char* step_name) {
  // Error lines and hint belong to one step, so they are cleared even when the log is already
  // open.
  g_step_err_n = 0;
  g_step_hint[0] = '\0';
  if (!g_step_log && g_codegen.build_dir[0] && codegen_make_dirs(g_codegen.build_dir) &&
      codegen_join(g_codegen.build_dir, "tessera_rebuild.log", g_step_log_path, sizeof g_step_log_path)) {
    g_step_log = std::fopen(g_step_log_path, "ae");  // not inherited by the children
    if (!g_step_log) g_step_log_path[0] = '\0';
  }
  if (g_step_log) {
    std::fprintf(g_step_log, "\n==== %s ====\n", step_name);
    std::fflush(g_step_log);
  }
  std::fprintf(stderr, "tessera-codegen: ==== %s ====\n", step_name);
}

void step_log_line(const char* line) {
  std::fprintf(stderr, "  %s\n", line);
  if (g_step_log) {
    std::fprintf(g_step_log, "%s\n", line);
    // Flushed line by line, because the relaunch replaces the process with execv, which drops
    // whatever stdio still buffers.
    std::fflush(g_step_log);
  }
  // Ninja prints this when its build files stay older than their inputs, however often they are
  // regenerated.
  if (!g_step_hint[0] && std::strstr(line, "still dirty after 100 tries"))
    std::snprintf(g_step_hint, sizeof g_step_hint, "%s",
                  "Files in this folder are dated in the future (zip from another time zone). In this folder run: "
                  "find . -exec touch {} +");
  if (contains_error_word(line)) {
    // When the list is full, entries 1 to 5 slide down over the oldest and the new line takes
    // index 5.
    if (g_step_err_n == 6) {
      std::memmove(g_step_errs[0], g_step_errs[1], sizeof g_step_errs[0] * 5);
      g_step_err_n = 5;
    }
    std::snprintf(g_step_errs[g_step_err_n++], sizeof g_step_errs[0], "%s", line);
  }
}

void step_fail_message(char* buffer, size_t size, const char* step_name, int exit_code) {
  if (buffer && size > 0) {
    std::snprintf(buffer, size, "%s failed (exit %d).", step_name, exit_code);
    // Appends at the terminator if at least min_room bytes remain, the terminator's own included;
    // snprintf cuts what does not fit. A small buffer thus keeps the first sentence and loses
    // details from the end.
    auto append = [&](size_t min_room, const char* fmt, const char* text) {
      const size_t len = std::strlen(buffer);
      if (size - len < min_room) return;
      std::snprintf(buffer + len, size - len, fmt, text);
    };
    if (g_step_hint[0]) append(8, "\n%s", g_step_hint);
    // The newest error comes first, then the one before it, up to 120 characters of each; stderr
    // below gets the whole stored list in order.
    if (g_step_err_n >= 1) append(8, "\n%.120s", g_step_errs[g_step_err_n - 1]);
    if (g_step_err_n >= 2) append(8, "\n%.120s", g_step_errs[g_step_err_n - 2]);
    if (g_step_log) append(12, "\nLog: %s", g_step_log_path);
  }
  std::fprintf(stderr, "tessera-codegen: %s failed (exit %d)\n", step_name, exit_code);
  if (g_step_hint[0]) std::fprintf(stderr, "tessera-codegen: %s\n", g_step_hint);
  for (int i = 0; i < g_step_err_n; i++) std::fprintf(stderr, "tessera-codegen:   %s\n", g_step_errs[i]);
  if (g_step_log) std::fprintf(stderr, "tessera-codegen: full log: %s\n", g_step_log_path);
}

void codegen_host_reset_log_for_tests() {
  if (g_step_log) std::fclose(g_step_log);
  g_step_log = nullptr;
  g_step_log_path[0] = '\0';
  g_step_err_n = 0;
  g_step_hint[0] = '\0';
}

// ---- Child runners ------------------------------------------------------------------

bool run_generate_posix(const char* const* args, int count, const char* label, prep_progress_cb progress,
                        void* user, char* error, float base, int error_size) {
  (void)base;
  // A negative size becomes 0, and with that the helpers write no error text.
  const size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (count < 1) return false;
  SpawnedChild child;
  if (!start_wrapped(args[0], args + 1, count - 1, kSpawnStdoutPipe, label, &child, error, esize)) return false;
  // Lines starting with '{' are taken as the generator's events and feed the progress callback;
  // other output goes straight to the step log.
  const int code = read_lines_and_wait(child, error, esize, [&](const char* line) {
    if (line[0] != '{')
      step_log_line(line);
    else if (progress)
      generator_json_line(line, progress, user);
  });
  if (code < 0) return false;
  if (code == 0) return true;
  if (code == 3)
    codegen_set_error(error, esize, "ROM verification failed (wrong dump).");
  else
    step_fail_message(error, esize, label, code);
  return false;
}

bool run_cmake_posix(const char* const* args, int count, const char* label, prep_progress_cb progress, void* user,
                     char* error, float base, int error_size) {
  const size_t esize = error_size > 0 ? size_t(error_size) : 0;
  char step[64];
  std::snprintf(step, sizeof step, "cmake %s", label);
  SpawnedChild child;
  if (!start_wrapped(g_codegen.cmake, args, count, kSpawnStdoutStderrPipe, step, &child, error, esize)) return false;
  int i = 0;
  const int code = read_lines_and_wait(child, error, esize, [&](const char* line) {
    step_log_line(line);
    // The bar sweeps up from the step's start every 80 lines: cmake does not
    // say how far it is, but the user sees it moving.
    const float fraction = std::min(0.95f, base + float(i % 80) / 100.0f * 0.5f);
    i++;
    codegen_progress(progress, user, line, fraction);
  });
  if (code < 0) return false;
  if (code == 0) return true;
  step_fail_message(error, esize, step, code);
  return false;
}

bool run_cmake_configure_posix(prep_progress_cb progress, void* user, char* error, int error_size) {
  const char* build = g_codegen.build_dir;
  char marker[1100];
  // The time comes from a file just written in the build folder, so dates are compared with the
  // clock that stamps files there, which can differ from the program's on a network mount. If a
  // part of this fails, the check is skipped and configuring goes on.
  if (codegen_make_dirs(build) && codegen_join(build, ".tessera_now", marker, sizeof marker)) {
    FILE* f = std::fopen(marker, "w");
    struct stat st;
    if (f && std::fclose(f) == 0 && stat(marker, &st) == 0 && touch_future_files(g_codegen.root, build, st.st_mtim))
      step_log_line("checked for future-dated files (zip time zone)");
    unlink(marker);
  }
  // The pack's own ninja wins over one on PATH; with neither, no -G is given and cmake picks its
  // default generator.
  char ninja[1100] = "";
  bool have_ninja = false;
  if (g_codegen.toolchain_root[0] && codegen_join(g_codegen.toolchain_root, "bin/ninja", ninja, sizeof ninja) &&
      codegen_is_file(ninja))
    have_ninja = true;
  else
    have_ninja = spawn_find_program("ninja", ninja, sizeof ninja) != 0;
  // Kept in a local that outlives the run, because args stores just the pointer to its characters.
  std::string make_program = std::string("-DCMAKE_MAKE_PROGRAM=") + ninja;
  std::vector<const char*> args = {"-S", g_codegen.root, "-B", build, "-DCMAKE_BUILD_TYPE=Release"};
  if (have_ninja) {
    args.push_back("-G");
    args.push_back("Ninja");
    if (g_codegen.toolchain_root[0]) args.push_back(make_program.c_str());
  }
  codegen_make_dirs(build);
  step_log_open("cmake configure");
  return run_cmake_posix(args.data(), int(args.size()), "configure", progress, user, error, 0.05f, error_size);
}

// ---- Jobs ------------------------------------------------------------------------------

int host_prepare_generate(const char* rom, char* result, int result_size, char* error, int error_size,
                          prep_progress_cb progress, void* user) {
  const size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (error && esize) error[0] = '\0';
  if (!g_codegen.ready) {
    codegen_set_error(error, esize, "Local codegen tools are not available.");
    return 0;
  }
  if (!rom || !*rom) {
    codegen_set_error(error, esize, "No ROM selected.");
    return 0;
  }
  char reason[64] = "";
  // Resolved again for this job: the call fills g_codegen.python used below, and a pack may have
  // been installed or removed since startup.
  if (!codegen_resolve_tools(reason, sizeof reason)) {
    codegen_set_error(error, esize, "%s", reason);
    return 0;
  }
  step_log_open("tessera generate");
  codegen_progress(progress, user, "Starting tessera generate…", 0.02f);
  const CodegenHostConfig& c = g_codegen.config;
  std::vector<const char*> args = {g_codegen.python, g_codegen.script, "generate",
                                   "--project-root", g_codegen.root,   "--rom",
                                   rom,              "--cfg-dir",      g_codegen.cfg_dir,
                                   "--out-dir",      g_codegen.out_dir};
  // Empty when the configuration gave ""; a null there was replaced by the default path in
  // tessera_codegen_host_apply.
  if (g_codegen.funcs_header[0]) {
    args.push_back("--funcs-h");
    args.push_back(g_codegen.funcs_header);
  }
  if (c.cfg_roots) args.push_back("--cfg-roots");
  if (c.expected_crc32 && *c.expected_crc32) {
    args.push_back("--expected-crc32");
    args.push_back(c.expected_crc32);
  }
  if (c.expected_sha256 && *c.expected_sha256) {
    args.push_back("--expected-sha256");
    args.push_back(c.expected_sha256);
  }
  args.push_back("--json-progress");
  if (!run_generate_posix(args.data(), int(args.size()), "tessera generate", progress, user, error, 0.02f,
                          error_size))
    return 0;
  if (result && result_size > 0) std::snprintf(result, size_t(result_size), "%s", rom);
  codegen_progress(progress, user, "Generate complete", 1.0f);
  return 1;
}

int host_rebuild_game(const char* input, char* result, int result_size, char* error, int error_size,
                      prep_progress_cb progress, void* user) {
  (void)input;
  const size_t esize = error_size > 0 ? size_t(error_size) : 0;
  if (error && esize) error[0] = '\0';
  if (!g_codegen.ready || !g_codegen.build_dir[0]) {
    codegen_set_error(error, esize, "Project tree is not available.");
    return 0;
  }
  char reason[64] = "";
  // Unlike in the generate job, a missing tool is not final here: a download of the pack (mode 1)
  // is tried before giving up.
  if (!codegen_resolve_tools(reason, sizeof reason)) {
    codegen_progress(progress, user, "Toolchain missing — fetching…", 0.02f);
    if (!codegen_ensure_toolchain(1, nullptr, error, esize, progress, user)) return 0;
  }
  if (!g_codegen.cmake[0]) {
    codegen_set_error(error, esize, "CMake build environment is not available.");
    return 0;
  }
  // CMakeCache.txt marks a configured folder. Later rebuilds skip this step, as cmake --build
  // reruns the configuration itself when its inputs change.
  char cache[1100];
  if (!codegen_join(g_codegen.build_dir, "CMakeCache.txt", cache, sizeof cache) || !codegen_is_file(cache)) {
    codegen_progress(progress, user, "Configuring build (first time)…", 0.05f);
    if (!run_cmake_configure_posix(progress, user, error, error_size)) return 0;
  }
  codegen_progress(progress, user, "Starting cmake --build…", 0.3f);
  step_log_open("cmake --build");
  const char* args[] = {"--build", g_codegen.build_dir, "--parallel", "--target", g_codegen.config.cmake_target};
  if (!run_cmake_posix(args, 5, "--build", progress, user, error, 0.3f, error_size)) return 0;
  // A zero exit from cmake does not prove that the target put its binary at exe_path, so that is
  // checked before the launcher is given the path.
  if (!codegen_is_file(g_codegen.exe_path)) {
    codegen_set_error(error, esize, "Build succeeded but binary missing: %s", g_codegen.exe_path);
    return 0;
  }
  if (result && result_size > 0) std::snprintf(result, size_t(result_size), "%s", g_codegen.exe_path);
  codegen_progress(progress, user, "Build complete", 1.0f);
  return 1;
}
