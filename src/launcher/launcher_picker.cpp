/*
 * Shows a native open, save or folder dialog by running zenity or kdialog as a child process and
 * taking the first line it prints as the chosen path. The try operations clear the caller's buffer
 * and hand over to run_pickers, which orders the tools, builds an argument list for each and
 * passes it to linux_spawn_capture. One result code runs through all of these: 1 means a path was
 * stored, 0 means the user made no valid choice, and -1 means no tool could do the job, so that
 * another browser may take over. The plain pick operations reduce this to success or not. The
 * shared state is the message box hook, used when a chosen file fails the pattern check.
 */
#include "launcher/launcher_picker.h"

#include <SDL3/SDL_messagebox.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "util/spawn.h"

extern char** environ;

namespace {

// Entries a desktop program must not inherit from the launcher: they would
// make it load the launcher's bundled libraries or plug-ins.
const char* const kLinuxSpawnDropPrefixes[28] = {
    "LD_LIBRARY_PATH=", "LD_PRELOAD=",       "LD_AUDIT=",           "GTK_PATH=",
    "GTK_EXE_PREFIX=",  "GTK_DATA_PREFIX=",  "GTK_IM_MODULE_FILE=", "GDK_PIXBUF_MODULE_FILE=",
    "GDK_PIXBUF_MODULEDIR=", "GIO_MODULE_DIR=", "GSETTINGS_SCHEMA_DIR=", "GST_PLUGIN_SYSTEM_PATH=",
    "GST_PLUGIN_SYSTEM_PATH_1_0=", "GST_PLUGIN_PATH=", "QT_PLUGIN_PATH=", "QML2_IMPORT_PATH=",
    "QML_IMPORT_PATH=", "FONTCONFIG_FILE=", "FONTCONFIG_PATH=", "PYTHONHOME=",
    "PYTHONPATH=",      "PERLLIB=",          "PERL5LIB=",           "APPDIR=",
    "APPIMAGE=",        "ARGV0=",            "OWD=",                "RECOMP_HOST_LD_LIBRARY_PATH=",
};

const char kWrongType[] =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

void sdl_message_box(const char* title, const char* text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}

// Never null: the setter at the end puts the SDL box back when it is given null, so callers need
// no check.
LauncherMessageBoxFn s_message_box = sdl_message_box;

enum PickMode { kOpen, kSave, kFolder };

bool empty(const char* s) { return !s || !*s; }

// snprintf into a fixed buffer: the text is cut at size - 1.
template <size_t N>
void format_cut(char (&buf)[N], const char* fmt, const char* a, const char* b = nullptr) {
  // The format must hold two %s when b is given and one when b is null, since the same fmt serves
  // both calls.
  if (b)
    std::snprintf(buf, N, fmt, a, b);
  else
    std::snprintf(buf, N, fmt, a);
}

// The patterns joined by blanks, at most 255 characters; a pattern that does
// not fit ends the list.
std::string pattern_list(const char* const* patterns, int count) {
  // Null and empty patterns are skipped. For example {"*.cue", "", "*.bin"} gives "*.cue *.bin",
  // and with nothing usable the result is "*", so the filter built from it is never blank.
  std::string list;
  for (int i = 0; patterns && i < count; i++) {
    const char* p = patterns[i];
    if (empty(p)) continue;
    // The extra 1 is the blank in front of every pattern but the first, so the limit of 255 counts
    // separators too.
    const size_t need = std::strlen(p) + (list.empty() ? 0 : 1);
    if (list.size() + need > 255) break;
    if (!list.empty()) list += ' ';
    list += p;
  }
  return list.empty() ? "*" : list;
}

// Tells a real filter from the "*" that pattern_list puts in for an empty one; null and empty
// entries do not count.
bool has_patterns(const char* const* patterns, int count) {
  for (int i = 0; patterns && i < count; i++)
    if (!empty(patterns[i])) return true;
  return false;
}

void report_unusable(const char* program, const char* reason, const char* detail) {
  const bool d = !empty(detail);
  std::fprintf(stderr, "[launcher] file picker: %s %s; falling back to the built-in browser%s%s\n",
               empty(program) ? "(picker)" : program, reason, d ? " \xE2\x80\x94 " : "", d ? detail : "");
  std::fflush(stderr);
}

// The environment of the child: the launcher's own without the dropped
// entries, plus the host's library path when it handed one over.
std::vector<std::string> child_environment() {
  // Each prefix ends in "=", so it matches one whole variable name and not longer names that
  // merely start the same way.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) {
    bool drop = false;
    for (const char* prefix : kLinuxSpawnDropPrefixes)
      if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) {
        drop = true;
        break;
      }
    if (!drop) env.emplace_back(*e);
  }
  // This reads the launcher's own environment, so it still finds the variable although the loop
  // has dropped it from the copy. The child sees the value only as LD_LIBRARY_PATH, and there is
  // just one such entry because the launcher's own was dropped as well.
  const char* host = std::getenv("RECOMP_HOST_LD_LIBRARY_PATH");
  if (!empty(host)) env.push_back(std::string("LD_LIBRARY_PATH=") + host);
  return env;
}

// Runs argv[0] from PATH, capturing its output; the result as for the try
// operations (the pattern check is the caller's).
int linux_spawn_capture(const std::vector<std::string>& args, char* out, int capacity) {
  // Needs a non-null out and a capacity of at least 1, which the try operations check first. Apart
  // from this terminator, out is written only on success, so a failed tool leaves it empty for the
  // next one.
  out[0] = '\0';
  const char* program = args.empty() ? nullptr : args[0].c_str();
  // Without memory for the cleaned copy the child inherits the environment
  // as it is: the dialog may still work, and -1 would lose the pick.
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  char** child_env = environ;
  try {
    env_text = child_environment();
    // These pointers lead into the strings of env_text, so env_text must stay alive and unchanged
    // until the child has been spawned.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Assigned last, so that an allocation failure in any step above leaves child_env at environ
    // and not at a half-built list.
    child_env = envp.data();
  } catch (const std::bad_alloc&) {
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  SpawnedChild child;
  const int rc = spawn_child(argv.data(), kSpawnSeparatePipes, &child, child_env);
  // A non-zero result is used as an error number, hence strerror on rc and not on errno.
  if (rc != 0) {
    report_unusable(program, "could not be started", std::strerror(rc));
    return -1;
  }
  const pid_t pid = child.pid;
  // From here these two variables own the pipe ends; -1 marks one as already closed, which keeps
  // close_all from closing it twice.
  int out_fd = child.out_fd, err_fd = child.err_fd;
  auto close_all = [&] {
    for (int fd : {out_fd, err_fd})
      if (fd >= 0) close(fd);
  };

  // Both pipes are drained together, so a child that floods one of them
  // never blocks while the other is being read.
  std::string sout, serr;
  bool out_cut = false;
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_streams = 2;
  char buf[1024];
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      // A hang-up or error is also sent on to read, whose result then ends the stream. Without
      // that, poll would keep returning at once and the loop would spin.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::string& keep = i == 0 ? sout : serr;
        const size_t limit = i == 0 ? 4095 : 511;
        // Text past the limit is still read but thrown away, so the child can finish writing. With
        // 4000 bytes held and 200 arriving, room is 95: 95 bytes are kept and out_cut is set.
        const size_t room = keep.size() < limit ? limit - keep.size() : 0;
        keep.append(buf, std::min(room, static_cast<size_t>(n)));
        if (i == 0 && static_cast<size_t>(n) > room) out_cut = true;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
        // poll ignores negative descriptors, so the finished stream stays in the array without
        // being reported again.
        fds[i].fd = -1;
        open_streams--;
      }
    }
  }
  // Matters when poll failed and the loop was left early. The pipes must be closed before the
  // wait, or a child blocked on a full pipe would never exit.
  close_all();
  int status = 0;
  // Reaps the child so that no zombie remains; a wait interrupted by a signal is simply repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      report_unusable(program, "could not be waited on", std::strerror(errno));
      return -1;
    }
  }
  while (!serr.empty() && std::strchr(" \t\r\n", serr.back())) serr.pop_back();

  char reason[96];
  if (WIFSIGNALED(status)) {
    std::snprintf(reason, sizeof reason, "was killed by signal %d", WTERMSIG(status));
    report_unusable(program, reason, serr.c_str());
    return -1;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both tools exit with 1 when the user cancels. That is an answer and not a failure, so nothing
  // is reported and run_pickers does not open a second dialog.
  if (code == 1) return 0;
  if (code != 0) {
    std::snprintf(reason, sizeof reason, "exited %d", code);
    report_unusable(program, reason, serr.c_str());
    return -1;
  }
  const size_t end = sout.find_first_of("\r\n");
  const bool line_complete = end != std::string::npos;
  if (line_complete) sout.resize(end);
  if (sout.empty()) {
    report_unusable(program, "exited 0 without printing a path", serr.c_str());
    return -1;
  }
  // A path cut to fit a buffer names some other file: refuse it.
  if ((!line_complete && out_cut) || sout.size() >= static_cast<size_t>(capacity)) {
    std::snprintf(reason, sizeof reason, "printed a path too long for the %d-byte buffer", capacity);
    report_unusable(program, reason, "");
    return -1;
  }
  std::memcpy(out, sout.c_str(), sout.size() + 1);
  return 1;
}

std::vector<std::string> zenity_args(PickMode mode, const char* title, const char* const* patterns, int count,
                                     const char* filter_name) {
  char title_arg[640];
  format_cut(title_arg, "--title=%s", title);
  std::vector<std::string> a = {"zenity", "--file-selection"};
  if (mode == kSave) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
  }
  if (mode == kFolder) a.push_back("--directory");
  a.push_back(title_arg);
  if (mode != kFolder) {
    const std::string list = pattern_list(patterns, count);
    char filter[768];
    if (!empty(filter_name))
      format_cut(filter, "--file-filter=%s | %s", filter_name, list.c_str());
    else
      format_cut(filter, "--file-filter=%s", list.c_str());
    a.push_back(filter);
    // With real patterns the dialog offers just their filter; the entry for all files is added
    // only when there is nothing to filter by.
    if (!has_patterns(patterns, count)) a.push_back("--file-filter=All files | *");
  }
  return a;
}

std::vector<std::string> kdialog_args(PickMode mode, const char* title, const char* const* patterns, int count,
                                      const char* filter_name) {
  char title_arg[512];
  format_cut(title_arg, "%s", title);
  std::vector<std::string> a = {"kdialog"};
  a.push_back(mode == kOpen ? "--getopenfilename" : mode == kSave ? "--getsavefilename" : "--getexistingdirectory");
  // The start directory is a positional argument and has to come before the filter, so it is given
  // even though it is only the current directory.
  a.push_back(".");
  if (mode != kFolder) {
    const std::string list = pattern_list(patterns, count);
    char filter[768];
    if (!empty(filter_name))
      format_cut(filter, "%s | %s", list.c_str(), filter_name);
    else
      format_cut(filter, "%s", list.c_str());
    a.push_back(filter);
  }
  a.push_back("--title");
  a.push_back(title_arg);
  return a;
}

int run_pickers(PickMode mode, const char* title, const char* const* patterns, int count, const char* filter_name,
                char* out, int capacity) {
  // Order of trial: kdialog first on desktops that prefer it, then zenity, then kdialog if it was
  // not tried yet. A tool that returns 0 or 1 ends the search; only -1 moves on to the next.
  const bool have_kdialog = linux_have_cmd("kdialog") != 0;
  const bool prefer_kdialog = have_kdialog && linux_desktop_prefers_kdialog();
  int r;
  if (prefer_kdialog) {
    r = linux_spawn_capture(kdialog_args(mode, title, patterns, count, filter_name), out, capacity);
    if (r >= 0) return r;
  }
  if (linux_have_cmd("zenity")) {
    r = linux_spawn_capture(zenity_args(mode, title, patterns, count, filter_name), out, capacity);
    if (r >= 0) return r;
  }
  if (have_kdialog && !prefer_kdialog) {
    r = linux_spawn_capture(kdialog_args(mode, title, patterns, count, filter_name), out, capacity);
    if (r >= 0) return r;
  }
  return -1;
}

// Whether a chosen file's extension matches one of the patterns.
bool pattern_accepts(const char* path, const char* const* patterns, int count) {
  // Directories are cut off first, so that a dot in one is not taken for an extension:
  // "/a.b/readme" has none.
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* ext = std::strrchr(name, '.');
  for (int i = 0; i < count; i++) {
    const char* p = patterns[i];
    if (empty(p)) continue;
    // "*.*" stands for every file here, even a name without a dot, which the glob walk would
    // refuse.
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    // For "*.cue" the part from the dot on, ".cue", is compared with the extension. Patterns with
    // a further star, such as "disc*.bin", are left to the glob test below.
    if (ext && p[0] == '*' && p[1] == '.' && p[2] != '\0' && lps_streq_ci(p + 1, ext)) return true;
    if (launcher_pattern_has_inner_star(p) && launcher_pattern_glob(p, name)) return true;
  }
  return false;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char* title_or(const char* title, const char* fallback) { return empty(title) ? fallback : title; }

}  // namespace

// Matches the whole name, ignoring ASCII case; "*" is the only wildcard. With "a*bc" and "abbc",
// the star first takes nothing, "b" matches, then "c" meets the second "b". The walk goes back to
// just after the star, lets it take one "b", and "bc" matches the rest.
bool launcher_pattern_glob(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  // The classic two-pointer walk: on a mismatch the last "*" takes one more
  // character of the name.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern && fold(*pattern) == fold(*name)) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  // The name is used up, so anything but stars left in the pattern means it was too short: "*.cue"
  // does not match "disc.cu".
  return *pattern == '\0';
}

// Looks from the second character on, so "*.cue" gives false while "track*.bin" and "*.b*" give
// true.
bool launcher_pattern_has_inner_star(const char* pattern) {
  return pattern && pattern[0] && std::strchr(pattern + 1, '*') != nullptr;
}

int linux_have_cmd(const char* name) {
  char found[512];
  return !empty(name) && spawn_find_program(name, found, sizeof found) ? 1 : 0;
}

// XDG_CURRENT_DESKTOP is consulted only when the session variable is unset or empty. The words are
// searched as substrings of the lowered value, so "KDE" and "plasmawayland" both count.
int linux_desktop_prefers_kdialog() {
  const char* name = std::getenv("XDG_SESSION_DESKTOP");
  if (empty(name)) name = std::getenv("XDG_CURRENT_DESKTOP");
  if (empty(name)) return 0;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* word : {"kde", "plasma", "lxqt"})
    if (lower.find(word) != std::string::npos) return 1;
  return 0;
}

int launcher_native_file_picker_available() { return linux_have_cmd("zenity") || linux_have_cmd("kdialog") ? 1 : 0; }

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, int capacity) {
  if (!out || capacity <= 0) return -1;
  out[0] = '\0';
  const char* t = title_or(title, "Select file");
  const int r = run_pickers(kOpen, t, patterns, count, filter_name, out, capacity);
  // A file of the wrong type gives 0 and not -1: the dialog itself worked, so the user gets a
  // message and no fallback is started. The buffer is cleared so that the refused path cannot be
  // used.
  if (r == 1 && has_patterns(patterns, count) && !pattern_accepts(out, patterns, count)) {
    s_message_box(t, kWrongType);
    out[0] = '\0';
    return 0;
  }
  return r;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, int capacity) {
  if (!out || capacity <= 0) return -1;
  out[0] = '\0';
  // The returned name is not checked against the patterns, so it may lack the expected extension.
  return run_pickers(kSave, title_or(title, "Save file"), patterns, count, filter_name, out, capacity);
}

int launcher_try_pick_folder(const char* title, char* out, int capacity) {
  if (!out || capacity <= 0) return -1;
  out[0] = '\0';
  return run_pickers(kFolder, title_or(title, "Select folder"), nullptr, 0, nullptr, out, capacity);
}

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name, char* out,
                       int capacity) {
  // Cancelled and unavailable both become 0 here; a caller that must tell them apart needs the try
  // operation.
  return launcher_try_pick_file(title, patterns, count, filter_name, out, capacity) == 1;
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                            char* out, int capacity) {
  return launcher_try_pick_save_file(title, patterns, count, filter_name, out, capacity) == 1;
}

int launcher_pick_folder(const char* title, char* out, int capacity) {
  return launcher_try_pick_folder(title, out, capacity) == 1;
}

int launcher_pick_rom(char* out, int capacity) {
  return launcher_try_pick_file("Select game file", nullptr, 0, nullptr, out, capacity) == 1;
}

// Returns 0 without doing anything unless the variable is set to something other than "0" or
// "false", and 1 once the test has run. With a tool present it opens a real dialog and waits for
// the user to close it.
int launcher_file_picker_selftest() {
  const char* v = std::getenv("GANTRY_PICKER_SELFTEST");
  if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
  const int zenity = linux_have_cmd("zenity");
  const int available = zenity ? 1 : linux_have_cmd("kdialog");
  std::printf("[picker-selftest] native_available=%d\n", available);
  if (!available) {
    std::printf("[picker-selftest] result=%d path=[%s]\n", -1, "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "yes");
  } else {
    static char path[4096];
    const int r = launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", r, path);
    std::printf("[picker-selftest] builtin_fallback=%s\n", r == -1 ? "yes" : "no");
  }
  std::fflush(stdout);
  return 1;
}

void launcher_picker_set_message_box_hook(LauncherMessageBoxFn fn) { s_message_box = fn ? fn : sdl_message_box; }
