#pragma once
// Module state shared by the two halves of the codegen host (project and
// toolchain; generate and rebuild). One project per process, unlocked: the
// launcher runs one job at a time.
#include <cstddef>

#include "host/codegen_host.h"

struct CodegenHostState {
  CodegenHostConfig config;
  bool ready;
  char root[1024];
  char script[1100];
  char python[512];
  char cmake[512];
  char build_dir[1100];
  char exe_path[1100];
  char exe_dir[1100];
  char toolchain_root[1100];
  char cfg_dir[256];
  char out_dir[256];
  char funcs_header[256];
};

extern CodegenHostState g_codegen;

// left + "/" + right ("/" left out when left is empty or ends in a
// separator); false when it does not fit.
bool codegen_join(const char* left, const char* right, char* out, size_t size);
bool codegen_is_file(const char* path);
bool codegen_is_dir(const char* path);
// mkdir -p with mode 0755; true when the folder exists afterwards.
bool codegen_make_dirs(const char* path);
// Fills cmake, Python and the toolchain root; false with `reason` (at most
// 56 characters) when a tool is missing.
bool codegen_resolve_tools(char* reason, size_t reason_size);
// Installs the pack when needed (the job behind the launcher's callback).
bool codegen_ensure_toolchain(int mode, const char* archive, char* error, size_t error_size,
                              prep_progress_cb progress, void* user);
// Reports progress when there is a callback.
void codegen_progress(prep_progress_cb progress, void* user, const char* message, float fraction);
// snprintf into an error buffer of `size` bytes (int sizes from the launcher).
void codegen_set_error(char* error, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
