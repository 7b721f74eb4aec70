#pragma once
// The one call through which a host runs the launcher, and the small entry
// points around it.
#include <cstdint>

struct RecompLauncherCSettings;
struct RecompLauncherCGame;
struct LauncherModel;

enum RecompLauncherCResult : int32_t {
  kRecompLauncherLaunch = 0,    // out_path holds the ROM to start
  kRecompLauncherQuit = 1,
  kRecompLauncherNoWindow = 2,  // nothing was read or written
  kRecompLauncherRelaunch = 3,  // out_path holds the ROM; see recomp_launcher_relaunch_exe
};

// Runs the launcher on the calling thread until its window closes, or returns
// at once for the picker self-test (2), a netplay match hand-over (0 or 1) or
// a window that cannot open (2). `base_dir` is not read.
RecompLauncherCResult recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings,
                                                 const RecompLauncherCGame* game, const char* base_dir,
                                                 const char* rom_path, char* out_path, int out_size);
// Nonzero keeps SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int preserve);
// 1 with the executable a relaunch result recorded (cut to size), else 0.
int recomp_launcher_relaunch_exe(char* buffer, int size);
// One "[boot-timing]" line when PSX_LAUNCHER_BOOT_TIMING or ZIR_BOOT_TIMING
// asks for start-up timing.
void launcher_boot_timing_mark(const char* label);
// Writes "<record>.status": {"ok":true} or {"ok":false,"why":"..."} and a
// newline. Nothing when the record path is empty or the file cannot be made.
void handoff_status(const char* record_path, int ok, const char* why);

// ---- Pieces of the run, exposed for tests ----------------------------------

// "launcher-window.ini" beside the configuration file; 0 when the descriptor
// gives no configuration path or its folder is too long.
int launcher_window_size_path(const char* config_path, char* out, int size);
// The logical size the file asks for: both dimensions valid, else 1100 x 880.
void launcher_window_size_read(const char* path, int* width, int* height);
// Replaces the file (atomically) when both dimensions are 200 to 16384.
int launcher_window_size_write(const char* path, int width, int height);
// The match hand-over of RECOMP_NETPLAY_LAUNCH (already read from the
// environment): 0 settled, 1 failed.
RecompLauncherCResult launcher_netplay_handoff(const char* record_path, RecompLauncherCSettings* settings,
                                               const RecompLauncherCGame* game, const char* rom_path, char* out_path,
                                               int out_size);
// Everything after the launcher loop returned: commit, the config rows, the
// result and the ROM path handed back.
RecompLauncherCResult launcher_run_finish(LauncherModel* model, int action, RecompLauncherCSettings* settings,
                                          const RecompLauncherCSettings* before, const RecompLauncherCGame* game,
                                          const char* rom_path, char* out_path, int out_size);
