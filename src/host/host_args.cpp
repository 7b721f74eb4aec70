/*
 * Reads the host's command line, picks the working directory and looks up environment settings.
 * The parser takes out the options it knows and packs the rest back into argv, so a caller can
 * handle its own and pass the remainder to the check for unknown options. Paths are made absolute
 * while parsing, which therefore belongs before the functions that change the current directory.
 * One of those moves to the executable's folder, the other searches for a config.ini from the
 * current directory upwards.
 */
#include "host/host_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/game_host.h"
#include "runtime/tier2_capture.h"
#include "util/user_file.h"

namespace {

const char* program_name(const char* program) { return program && *program ? program : "<game>"; }

bool is_option(const char* arg) { return arg[0] == '-'; }

}  // namespace

void tessera_host_args_usage(const char* program, const char* extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program_name(program));
  fputs("  <rom>                 ROM to run. Optional: the launcher or a\n"
        "                        cached rom.cfg supplies one otherwise.\n"
        "  --rom <path>          the same thing under a flag, for callers\n"
        "                        that build a command line programmatically.\n"
        "  --no-launcher         boot straight into the game.\n"
        "  --launcher            force the launcher even with a ROM given.\n"
        "  --config <path>       use this config.ini instead of anchoring to\n"
        "                        the executable's directory.\n"
        "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
        "  --coverage-capture=on|off override capture for this run.\n"
        "  --paused              start paused.\n"
        "  --script <path>       run an input script.\n"
        "  --framedump <dir>     write frames to this directory.\n"
        "  --resume-state <path> load this save state before the first frame\n"
        "                        (the in-game launcher's restart; its own file is\n"
        "                        deleted when the game quits).\n"
        "  --help, -h            this message.\n",
        stderr);
  if (extra && *extra) fputs(extra, stderr);
}

// Returns 1 to go on, also when help was asked for, and 0 on an error. For example `game --paused
// --foo a.rom` sets paused and rom and leaves `game --foo` with a count of 2.
int tessera_host_args_parse(int* argc_p, char*** argv_p, HostArgs* args) {
  if (!argc_p || !argv_p || !*argv_p || !args) return 0;
  int argc = *argc_p;
  char** argv = *argv_p;
  memset(args, 0, sizeof(*args));
  // Must follow the memset: -1 means the option was not given, while 0 means off.
  args->coverage_capture = -1;
  const char* program = argc > 0 ? argv[0] : nullptr;
  const char* flag_rom = nullptr;
  const char* positional = nullptr;

  struct PathOption { const char* name; const char** slot; };
  const PathOption path_options[] = {{"--rom", &flag_rom},
                                     {"--config", &args->config},
                                     {"--script", &args->script},
                                     {"--framedump", &args->framedump},
                                     {"--resume-state", &args->resume_state}};
  struct FlagOption { const char* name; int32_t* slot; };
  const FlagOption flag_options[] = {{"--no-launcher", &args->no_launcher},
                                     {"--launcher", &args->launcher},
                                     {"--paused", &args->paused},
                                     {"--expose-coverage-mod", &args->expose_coverage_mod}};

  // `kept` never passes `i`, so packing in place overwrites only arguments already looked at.
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    char* arg = argv[i];
    if (!arg) continue;
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      args->help = 1;
      continue;
    }
    bool handled = false;
    for (const FlagOption& f : flag_options) {
      if (!strcmp(arg, f.name)) {
        *f.slot = 1;
        handled = true;
      }
    }
    if (handled) continue;
    // The prefix is 19 characters long, so `v` points at the text after the equals sign.
    if (const char* v = strncmp(arg, "--coverage-capture=", 19) == 0 ? arg + 19 : nullptr) {
      if (!strcmp(v, "on")) {
        args->coverage_capture = 1;
      } else if (!strcmp(v, "off")) {
        args->coverage_capture = 0;
      } else {
        fputs("--coverage-capture requires on or off\n", stderr);
        return 0;
      }
      continue;
    }
    for (const PathOption& p : path_options) {
      if (strcmp(arg, p.name) != 0) continue;
      if (i + 1 >= argc || !argv[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", p.name);
        tessera_host_args_usage(program, nullptr);
        return 0;
      }
      *p.slot = argv[++i];
      handled = true;
      break;
    }
    if (handled) continue;
    // The first plain argument is the ROM; a second one stays in argv for the caller.
    if (!positional && *arg && !is_option(arg)) {
      positional = arg;
      continue;
    }
    argv[kept++] = arg;
  }
  // Keeps the list ending in a null. `kept` is at most argc, a slot that main's argv also has.
  if (argc > 0) argv[kept] = nullptr;
  *argc_p = argc > 0 ? kept : 0;

  // Help skips the checks and the ROM choice below, so args->rom is still null here.
  if (args->help) return 1;
  if (args->launcher && args->no_launcher) {
    fputs("--launcher and --no-launcher are mutually exclusive\n\n", stderr);
    tessera_host_args_usage(program, nullptr);
    return 0;
  }
  if (flag_rom && positional && strcmp(flag_rom, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flag_rom, positional);
  args->rom = flag_rom ? flag_rom : positional;

  // A resolved path lives in a buffer inside *args and the pointer is redirected to it, so a plain
  // copy of the struct would still point into the first one. A path that cannot be resolved stays
  // as typed.
  struct Absolute { const char** slot; char* buf; };
  const Absolute absolute[] = {{&args->rom, args->rom_abs},
                               {&args->config, args->config_abs},
                               {&args->script, args->script_abs},
                               {&args->framedump, args->framedump_abs},
                               {&args->resume_state, args->resume_state_abs}};
  for (const Absolute& a : absolute)
    if (*a.slot && tessera_abspath(*a.slot, a.buf, kPathBufferSize)) *a.slot = a.buf;

  tier2_capture_configure(args->expose_coverage_mod, -1, args->coverage_capture);
  return 1;
}

// Plain words and a lone "-" pass; the first other argument with a leading dash prints the usage
// and gives 0.
int tessera_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg && arg[0] == '-' && arg[1]) {
      fprintf(stderr, "unknown option: %s\n\n", arg);
      tessera_host_args_usage(program ? program : (argc > 0 ? argv[0] : nullptr), extra);
      return 0;
    }
  }
  return 1;
}

// Gives 1 once the program works in the executable's folder, 0 if it stays where it was.
// *unwritable becomes 1 only when the probe file could not be made, not for a path that is too
// long or a failed chdir.
int tessera_anchor_to_exe_dir(int* unwritable) {
  if (unwritable) *unwritable = 0;
  tessera_set_exe_dir_declined_reason("");
  char dir[kPathBufferSize];
  get_exe_dir(dir);
  if (dir[0] == '.' && (dir[1] == 0 || dir[1] == '/' || dir[1] == '\\')) return 0;
  char probe[kPathBufferSize];
  // No separator is added here, so `dir` has to end in one.
  int n = snprintf(probe, sizeof(probe), "%s.tessera_write_probe", dir);
  if (n < 0 || size_t(n) >= sizeof(probe)) {
    tessera_set_exe_dir_declined_reason("its path is too long for this program");
    return 0;
  }
  FILE* f = fopen(probe, "wb");
  if (!f) {
    // Which folder the files go to instead is only known once the caller
    // has looked for a config.ini above the current one. What is said later
    // of that folder (a package beside the program that cannot be removed)
    // must not blame the user's rights for a full disk.
    const int err = errno;
    // Permission errors leave the reason empty; others, such as a full disk, are put into words.
    if (err != EACCES && err != EPERM && err != EROFS) {
      char why[160];
      snprintf(why, sizeof why, "a file could not be made there at start (%s)", strerror(err));
      tessera_set_exe_dir_declined_reason(why);
    }
    if (unwritable) *unwritable = 1;
    return 0;
  }
  fclose(f);
  remove(probe);
  if (chdir(dir) != 0) {
    char why[160];
    snprintf(why, sizeof why, "the program could not work in it at start (%s)", strerror(errno));
    tessera_set_exe_dir_declined_reason(why);
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

// Tries the current directory and up to two parents: from /home/u/game also /home/u and /home. The
// process moves only when a parent holds a readable config.ini.
void SwitchDirectory() {
  // 32 bytes smaller than `probe`, which leaves room for "/config.ini" and the final zero.
  char dir[4064];
  if (!getcwd(dir, sizeof(dir))) return;
  for (int level = 0; level < 3; level++) {
    if (level > 0) {
      char* cut = nullptr;
      for (char* p = dir; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
      if (!cut) return;
      // Cutting "/home" leaves the root, which is "/" and not "".
      cut[cut == dir ? 1 : 0] = 0;
    }
    char probe[4096];
    int n = snprintf(probe, sizeof(probe), "%s%sconfig.ini", dir, dir[0] && dir[strlen(dir) - 1] == '/' ? "" : "/");
    if (n < 0 || size_t(n) >= sizeof(probe)) return;
    if (user_file_readable(probe, kUserTextFileMax)) {
      if (level > 0) {
        fprintf(stdout, "Found config.ini in %s\n", dir);
        if (chdir(dir) != 0) return;
      }
      return;
    }
    if (!strcmp(dir, "/")) return;
  }
}

void tessera_say_exe_dir_unwritable(const char* exe_dir) {
  char here[kPathBufferSize];
  if (!getcwd(here, sizeof here))
    fprintf(stderr, "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current "
                    "directory.\n", exe_dir);
  else
    fprintf(stderr, "[Launcher] Executable directory '%s' is not writable; config and saves stay in '%s'.\n",
            exe_dir, here);
}

// Tries the name with TESSERA_ in front, then with the game's own prefix if there is one; a
// variable set to nothing counts as not set. A key that does not fit the buffer is skipped, not
// cut. The text belongs to the environment and must not be freed.
const char* HostGetenv(const char* name) {
  char key[96];
  int n = snprintf(key, sizeof(key), "TESSERA_%s", name);
  if (n > 0 && size_t(n) < sizeof(key)) {
    const char* v = getenv(key);
    if (v && *v) return v;
  }
  if (g_game && !host_text_absent(g_game->env_prefix)) {
    n = snprintf(key, sizeof(key), "%s_%s", g_game->env_prefix, name);
    if (n > 0 && size_t(n) < sizeof(key)) {
      const char* v = getenv(key);
      if (v && *v) return v;
    }
  }
  return nullptr;
}
