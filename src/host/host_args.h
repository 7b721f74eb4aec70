#pragma once
// The host's command line, its usage text, anchoring of the working folder
// beside the executable, and the host's environment switches.
#include <cstdint>

#include "util/paths.h"

struct HostArgs {
  const char* rom;           // "--rom", else the first positional argument
  const char* config;
  const char* script;
  const char* framedump;
  const char* resume_state;
  int32_t paused;
  int32_t launcher;
  int32_t no_launcher;
  int32_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 not given, 1 on, 0 off
  int32_t help;
  // Absolute forms; the fields above point here when a path could be made absolute.
  char rom_abs[kPathBufferSize];
  char config_abs[kPathBufferSize];
  char script_abs[kPathBufferSize];
  char framedump_abs[kPathBufferSize];
  char resume_state_abs[kPathBufferSize];
};

// Parses and removes the host's options and the positional ROM from the
// argument list (what is left keeps its order after argv[0], null-ended, and
// *argc is updated). 1 on success, 0 after printing an error and the usage.
int tessera_host_args_parse(int* argc, char*** argv, HostArgs* args);
// The usage text on standard error; `extra` follows when non-empty.
void tessera_host_args_usage(const char* program, const char* extra);
// 0 (after printing "unknown option" and the usage) when an argument from
// index 1 on is an option ("-" and more); else 1.
int tessera_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra);

// Moves the working folder to the executable's folder when that folder is
// writable, so the user's files live beside the program; 1 when moved. A
// folder that cannot be written is not said here: *unwritable (when given)
// becomes 1, and the caller says it with the folder it settles on
// (tessera_say_exe_dir_unwritable).
int tessera_anchor_to_exe_dir(int* unwritable = nullptr);
// Looks for "config.ini" in the working folder and up to two folders above
// it and moves to the first that has one.
void SwitchDirectory();
// Says that the executable's folder `exe_dir` cannot be written, naming the
// working folder the user's files stay in instead.
void tessera_say_exe_dir_unwritable(const char* exe_dir);

// A host switch: "TESSERA_<name>", then "<env_prefix>_<name>" with the
// game's prefix; the first set, non-empty value, else null.
const char* HostGetenv(const char* name);
