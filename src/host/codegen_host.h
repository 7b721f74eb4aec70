#pragma once
// Regenerate-and-rebuild from inside the game's project tree: finds the tree
// and a portable cmake/clang toolchain pack ("cmake-clang-v1"), installs the
// pack when asked, wires the launcher's setup jobs (generate the sources from
// the user's ROM, rebuild, restart into the new executable) and runs them.
// Nothing is offered when no project tree is found.
//
// Every child process (curl, tar, unzip, the generator, cmake) is started from
// an argument vector; no path or name ever reaches a shell command line.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_game.h"

// One project; a null or empty text means the default named beside it.
struct CodegenHostConfig {
  const char* display_name;
  const char* root_env;          // "TESSERA_PROJECT_ROOT"
  const char* build_dir_env;     // "TESSERA_BUILD_DIR"
  const char* force_setup_env;   // "TESSERA_FORCE_SETUP"
  const char* generator_script;  // "tessera/tessera_cli.py", under the root
  const char* marker_file;       // "recomp/bank00.cfg", under the root
  const char* cfg_dir;           // "recomp"
  const char* out_dir;           // "src/gen"
  const char* funcs_header;      // null: "recomp/funcs.h"; "": none
  const char* sources_marker;    // "src/gen/dispatch_v2.c", under the root
  const char* build_dir_name;    // "build"
  const char* cmake_target;      // required
  const char* exe_name;          // required
  const char* expected_crc32;    // passed to the generator when set
  const char* expected_sha256;   // passed to the generator when set
  uint32_t cfg_roots;            // pass "--cfg-roots"
  const char* rebuild_help;
  const char* generate_only_help;
};

// The default project of the running executable (target and executable both
// named after it, configuration roots on), applied to `game`.
void tessera_codegen_host_autowire(RecompLauncherCGame* game, const char* display_name);
// Resets the module, discovers the project and wires the launcher's actions.
void tessera_codegen_host_apply(RecompLauncherCGame* game, const CodegenHostConfig* config);
// True when a project root is found but its generated sources are not there.
bool tessera_codegen_host_sources_missing(const CodegenHostConfig* config);
// After the launcher's restart result: remembers `rom` in "rom.cfg" and
// replaces the process with the rebuilt executable ("--launcher"). Never
// returns; a failure ends the process with status 1.
[[noreturn]] void tessera_codegen_host_relaunch_or_exit(const char* rom);

// The launcher's callbacks.
int host_toolchain_is_ready();
// mode 0 install from `archive`, 1 download, 2 download an update.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        prep_progress_cb progress, void* user);
int host_toolchain_update_available(char* current, int current_size, char* latest, int latest_size);
int host_prepare_generate(const char* rom, char* result, int result_size, char* error, int error_size,
                          prep_progress_cb progress, void* user);
int host_rebuild_game(const char* input, char* result, int result_size, char* error, int error_size,
                      prep_progress_cb progress, void* user);

// A string member of the compact JSON the generator and the release endpoint
// write ("key":"value", no blanks). True when at least one character came out.
bool json_get_string(const char* text, const char* key, char* out, size_t out_size);

// ---- Pieces exposed for tests ----------------------------------------------

// Whether `latest` is a newer version than `current` (a leading v dropped).
bool codegen_version_is_newer(const char* current, const char* latest);
// The project root as discovery finds it now; 0 when there is none.
int codegen_find_project_root(const CodegenHostConfig* config, char* out, size_t size);
// 1 when the host is wired to a project.
int codegen_host_ready();
// The build directory and executable path of the wired project ("" when none).
const char* codegen_host_build_dir();
const char* codegen_host_exe_path();
// The toolchain pack root the last resolution found ("" when none).
const char* codegen_host_toolchain_root();
// A pack root under `dir` (itself, "latest", "offline" or any subdirectory).
int codegen_resolve_pack_under(const char* dir, char* out, size_t size);

// The child runners of the generate and rebuild jobs; true on success, else
// `error` says why.
bool run_generate_posix(const char* const* args, int count, const char* label, prep_progress_cb progress,
                        void* user, char* error, float base, int error_size);
bool run_cmake_posix(const char* const* args, int count, const char* label, prep_progress_cb progress, void* user,
                     char* error, float base, int error_size);
bool run_cmake_configure_posix(prep_progress_cb progress, void* user, char* error, int error_size);
// The rebuild log and the error lines kept per step.
void step_log_open(const char* step_name);
void step_log_line(const char* line);
void step_fail_message(char* buffer, size_t size, const char* step_name, int exit_code);

// Test hooks: the executable's folder discovery and the toolchain lookup use
// (null restores the real one), and the release the download path fetches
// (null endpoint or digest: as if the build had none).
void codegen_host_set_exe_dir_for_tests(const char* dir);
void codegen_host_set_release_for_tests(const char* endpoint, const char* sha256_hex);
// Closes the rebuild log and forgets the kept error lines.
void codegen_host_reset_log_for_tests();
