/*
 * Carries one launcher session from the host's call to the result it gets back.
 * recomp_launcher_run_window first deals with the cases that need no window, then opens the
 * platform, fills a model from settings and binds, and lets the backend loop run on it. Afterwards
 * it waits for any running job, stores the window size, closes the platform and leaves the saving
 * and the result to launcher_run_finish. A relaunch executable is kept in a global so that the
 * host can ask for it after the model is gone, and boot timing keeps its own global clock state.
 */
#include "launcher/launcher_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "util/atomic_file.h"
#include "util/write_notice.h"

namespace {

// Empty means that no relaunch target is recorded. Each windowed run clears it first, so an
// earlier run's answer does not linger.
char g_last_relaunch_exe[512];

constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;
// Shared by the reader and the writer of the size file, so a size that was written is accepted
// when read back.
constexpr int kMinSide = 200, kMaxSide = 16384;
// 4 MiB; a launch record is read into memory whole, and this bounds the allocation.
constexpr long kMaxLaunchRecord = 4194304;

bool in_size_range(long v) { return v >= kMinSide && v <= kMaxSide; }

// Null text becomes an empty string, and longer text is cut to fit with its terminator.
void copy_out(char* out, int size, const char* text) {
  if (!out || size <= 0) return;
  std::snprintf(out, static_cast<size_t>(size), "%s", text ? text : "");
}

// The value of a "key=" line: a decimal 200..16384 followed only by blanks
// and line ends; anything else counts as 0.
int size_value(const char* s) {
  // strtol would accept leading blanks and signs, so " 300" and "+300" are turned away here.
  if (*s < '0' || *s > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (errno == ERANGE) return 0;
  // "900" followed by a line end passes; "900px" gives 0.
  for (const char* p = end; *p; p++)
    if (!std::strchr(" \t\r\n", *p)) return 0;
  return in_size_range(v) ? static_cast<int>(v) : 0;
}

struct BootTiming {
  // Settled by the first mark, so later changes to the environment have no effect.
  int decided;  // 0 undecided, 1 on, 2 off
  timespec first, previous;
};
BootTiming s_boot;

double ms(const timespec& t) { return t.tv_sec * 1000.0 + t.tv_nsec / 1000000.0; }

}  // namespace

void launcher_boot_timing_mark(const char* label) {
  if (s_boot.decided == 0) {
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    // The second variable counts only when the first is unset or empty; a first variable set to
    // "0" therefore switches timing off whatever the second says.
    if (!v || !*v) v = std::getenv("ZIR_BOOT_TIMING");
    s_boot.decided = v && *v && *v != '0' ? 1 : 2;
    if (s_boot.decided == 1) {
      // The clock starts at the first mark, not at process start, so the first line shows about
      // zero for both times.
      if (clock_gettime(CLOCK_MONOTONIC, &s_boot.first) != 0)
        s_boot.decided = 2;
      else
        s_boot.previous = s_boot.first;
    }
  }
  if (s_boot.decided != 1) return;
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now) - ms(s_boot.previous),
               ms(now) - ms(s_boot.first), label && *label ? label : "?");
  std::fflush(stderr);
  s_boot.previous = now;
}

void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

int recomp_launcher_relaunch_exe(char* buffer, int size) {
  if (!buffer || size <= 0 || !g_last_relaunch_exe[0]) return 0;
  copy_out(buffer, size, g_last_relaunch_exe);
  return 1;
}

void handoff_status(const char* record_path, int ok, const char* why) {
  if (!record_path || !*record_path) return;
  char path[1100];
  const int n = std::snprintf(path, sizeof path, "%s.status", record_path);
  // A path that was cut would name a different file, so nothing is written.
  if (n < 0 || n >= static_cast<int>(sizeof path)) return;
  std::string text;
  if (ok) {
    text = "{\"ok\":true}\n";
  } else {
    text = "{\"ok\":false,\"why\":\"";
    for (const char* p = why ? why : ""; *p; p++) {
      // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values and blanked
      // as control characters. Quotes and backslashes are escaped to keep the JSON valid.
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\' || c == '"') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x21) {
        text += ' ';
      } else {
        text += static_cast<char>(c);
      }
    }
    text += "\"}\n";
  }
  // The game waiting on this answer must never read half of it.
  atomic_file_write(path, text);
}

int launcher_window_size_path(const char* config_path, char* out, int size) {
  if (!config_path || !*config_path || !out || size <= 0) return 0;
  const char* slash = std::strrchr(config_path, '/');
  const char* back = std::strrchr(config_path, '\\');
  // The later separator of either kind ends the folder: "a/b\c.ini" keeps "a/b\". With none, the
  // file name stands alone and is relative to the working directory.
  const char* last = slash && back ? (slash > back ? slash : back) : (slash ? slash : back);
  const size_t dir_len = last ? static_cast<size_t>(last - config_path + 1) : 0;
  // 1004 characters of folder, 19 of file name and the terminator make exactly 1024 bytes.
  if (dir_len > 1004) return 0;
  const int n = std::snprintf(out, static_cast<size_t>(size), "%.*s%s", static_cast<int>(dir_len), config_path,
                              "launcher-window.ini");
  return n > 0 && n < size ? 1 : 0;
}

// Defaults are set before anything can fail, so each early way out leaves a usable size. Both
// pointers must be valid.
void launcher_window_size_read(const char* path, int* width, int* height) {
  *width = kDefaultWidth;
  *height = kDefaultHeight;
  FILE* f = path && *path ? std::fopen(path, "r") : nullptr;
  if (!f) return;
  int w = 0, h = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "logical_width=", 14) == 0) w = size_value(line + 14);
    if (std::strncmp(line, "logical_height=", 15) == 0) h = size_value(line + 15);
  }
  std::fclose(f);
  // One good dimension is not enough: a file with only logical_width=1280 still gives the
  // defaults. If a key is repeated, its last line decides, even when that line is invalid.
  if (w && h) {
    *width = w;
    *height = h;
  }
}

int launcher_window_size_write(const char* path, int width, int height) {
  if (!path || !*path || !in_size_range(width) || !in_size_range(height)) return 0;
  char text[160];
  std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                width, height);
  // A file the user made read-only (or cannot read) keeps its size.
  std::string error;
  if (atomic_file_replace_text(path, text, &error)) return 1;
  std::fprintf(stderr, "[gantry] %s is left as it is: %s\n", path, error.c_str());
  return 0;
}

// Each failing step fills why and breaks out of the single-pass loop, so freeing the record and
// reporting happen in one place. Settings and out_path are touched only on success.
RecompLauncherCResult launcher_netplay_handoff(const char* record_path, RecompLauncherCSettings* settings,
                                               const RecompLauncherCGame* game, const char* rom_path, char* out_path,
                                               int out_size) {
  char message[512] = "";
  char why[1536] = "";
  RecompLauncherCNetplaySession session;
  std::memset(&session, 0, sizeof session);
  char* record = nullptr;
  bool ok = false;
  const RecompLauncherCNetplayCallbacks* net = game ? game->netplay : nullptr;
  do {
    if (!net || !net->parse_launch_record || !net->settle_match) {
      std::snprintf(why, sizeof why,
                    "this build of the game cannot start a match it did not negotiate itself; update the game");
      break;
    }
    FILE* f = std::fopen(record_path, "rb");
    if (!f) {
      std::snprintf(why, sizeof why, "cannot read the launch record %s", record_path);
      break;
    }
    struct stat st;
    // The open handle is measured, not the path, so the size belongs to the file being read.
    // Directories and pipes get -1 and are refused below.
    const long size = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
    if (size <= 0 || size > kMaxLaunchRecord) {
      std::fclose(f);
      std::snprintf(why, sizeof why, "the launch record %s is empty or too large", record_path);
      break;
    }
    record = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    // A failed allocation counts as zero bytes read and so ends in the same error as a short read.
    const size_t got = record ? std::fread(record, 1, static_cast<size_t>(size), f) : 0;
    std::fclose(f);
    if (got != static_cast<size_t>(size)) {
      std::snprintf(why, sizeof why, "cannot read the launch record %s", record_path);
      break;
    }
    record[size] = '\0';
    // Zero means accepted here, whereas settle_match below reports success with nonzero.
    if (net->parse_launch_record(net->user_data, record, message, sizeof message) != 0) {
      // Terminates the message whatever the callback left in the buffer.
      message[sizeof message - 1] = '\0';
      std::snprintf(why, sizeof why, "%s", message[0] ? message : "the game refused the launch record");
      break;
    }
    if (net->settle_match(net->user_data, &session) == 0 || session.settled == 0) {
      const char* err = net->last_error ? net->last_error(net->user_data) : nullptr;
      const bool has = err && *err;
      std::snprintf(why, sizeof why, "the game could not settle the match%s%s", has ? ": " : "", has ? err : "");
      break;
    }
    const RecompLauncherCModProvider* mods = game->mod_provider;
    // Runs only once the match is settled. The callback is optional, but if it is there and
    // answers 0 the hand-over fails.
    if (mods && mods->clear_for_match && mods->clear_for_match(mods->user_data, rom_path ? rom_path : "") == 0) {
      std::snprintf(why, sizeof why, "the game's mods could not be cleared for the match");
      break;
    }
    ok = true;
  } while (false);
  std::free(record);
  if (!ok) {
    std::fprintf(stderr, "netplay handoff: %s\n", why);
    handoff_status(record_path, 0, why);
    return kRecompLauncherQuit;
  }
  if (net->handoff_done) net->handoff_done(net->user_data);
  if (settings) settings->netplay_session = session;
  if (out_path && out_size > 0) copy_out(out_path, out_size, rom_path);
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, session.session,
               session.local_slot);
  // Written last, so whoever reads the success finds the session and the ROM path already handed
  // over.
  handoff_status(record_path, 1, nullptr);
  return kRecompLauncherLaunch;
}

RecompLauncherCResult launcher_run_finish(LauncherModel* model, int action, RecompLauncherCSettings* settings,
                                          const RecompLauncherCSettings* before, const RecompLauncherCGame* game,
                                          const char* rom_path, char* out_path, int out_size) {
  // What the launcher writes now and the game writes as it starts is one
  // request: a file that cannot be written is said once for it.
  write_notice_new_request();
  // Commit and save run for every action, quitting included; the action only decides what is
  // returned.
  launcher_model_commit(model, settings);
  launcher_settings_save(&model->settings, before, game);
  if (action != kLauncherActionPlay && action != kLauncherActionRelaunch) {
    // Keeps a session left in the settings from being taken for a match to start.
    if (settings) std::memset(&settings->netplay_session, 0, sizeof settings->netplay_session);
    return kRecompLauncherQuit;
  }
  if (out_path && out_size > 0) {
    // The model's choice of ROM wins; the host's own path is the fallback when there is none.
    const char* effective = launcher_model_effective_rom_path(model);
    copy_out(out_path, out_size, effective && *effective ? effective : rom_path);
  }
  if (action == kLauncherActionPlay) return kRecompLauncherLaunch;
  if (model->relaunch_exe[0]) std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", model->relaunch_exe);
  return kRecompLauncherRelaunch;
}

RecompLauncherCResult recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings,
                                                 const RecompLauncherCGame* game, const char* base_dir,
                                                 const char* rom_path, char* out_path, int out_size) {
  (void)base_dir;
  g_last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return kRecompLauncherNoWindow;
  if (const char* launch = std::getenv("RECOMP_NETPLAY_LAUNCH"); launch && *launch) {
    char record_path[1024];
    // Copied because unsetenv may invalidate the string that getenv returned.
    std::snprintf(record_path, sizeof record_path, "%s", launch);
    // A relaunched or child process must not repeat the hand-over.
    unsetenv("RECOMP_NETPLAY_LAUNCH");
    return launcher_netplay_handoff(record_path, settings, game, rom_path, out_path, out_size);
  }
  launcher_boot_timing_mark("gantry:run_window:enter");

  char size_path[1100] = "";
  // Without a game or a configuration path there is nowhere to keep the size: the defaults are
  // used and nothing is saved at the end.
  const bool size_writable =
      game && launcher_window_size_path(game->config_path, size_path, static_cast<int>(sizeof size_path));
  int width = kDefaultWidth, height = kDefaultHeight;
  if (size_writable) launcher_window_size_read(size_path, &width, &height);

  LauncherPlatform platform;
  // Opened before the settings are loaded, so a failure here leaves the caller's settings as they
  // were.
  if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height)) return kRecompLauncherNoWindow;
  if (game) launcher_platform_set_icon(&platform, game->icon_path);

  // In a running game the caller's settings are already the current ones and are used as passed.
  if (!(game && game->in_game)) launcher_settings_load(settings, game);
  // The model lives for this call only; it is large, so it stays off the
  // host's stack.
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), settings, game, rom_path);
  model->settings_rows_supported = static_cast<uint8_t>(launcher_settings_supported(game));
  launcher_settings_config_notice(game, model->config_notice, sizeof model->config_notice);
  if (model->config_notice[0]) std::fprintf(stderr, "[gantry] %s\n", model->config_notice);
  // Shown where the settings notice is; standard error hears of it when the
  // launcher tries to write the file.
  char sidecar_notice[320];
  launcher_model_rom_sidecar_notice(model.get(), sidecar_notice, sizeof sidecar_notice);
  if (sidecar_notice[0]) {
    // Appended on a new line, so an earlier settings notice is kept; the combined text is cut to
    // the field.
    const size_t used = std::strlen(model->config_notice);
    std::snprintf(model->config_notice + used, sizeof model->config_notice - used, "%s%s", used ? "\n" : "",
                  sidecar_notice);
  }
  launcher_binds_load(model.get(), game ? game->config_path : nullptr, game ? game->keybinds_path : nullptr);
  // The baseline that launcher_settings_save receives beside the edited settings. It has to be
  // taken after loading and before the loop lets the user change anything.
  auto before = std::make_unique<RecompLauncherCSettings>(model->settings);
  launcher_boot_timing_mark("gantry:model+binds_ready");

  const LauncherTheme theme = launcher_theme_by_name(game ? game->theme_key : nullptr);
  const int action = launcher_backend_run(&platform, model.get(), &theme);
  // A setup job still running (the window was closed mid-job) is waited for:
  // its worker and the processes it drives must not outlive this run, and
  // the job must not write into a model that is about to go away.
  launcher_model_join_job(model.get());

  // A size outside the accepted range is not stored, so the file keeps the last good one.
  if (size_writable && in_size_range(platform.logical_width) && in_size_range(platform.logical_height))
    launcher_window_size_write(size_path, platform.logical_width, platform.logical_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("gantry:platform_closed");
  return launcher_run_finish(model.get(), action, settings, before.get(), game, rom_path, out_path, out_size);
}
