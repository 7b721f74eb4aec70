#pragma once
// Choosing the ROM before the game starts: straight into the game (the ROM
// resolved and checked here), or through the launcher window, whose settings
// block and game block are filled from Config and the descriptor before it
// runs and mapped back into Config (and "config.ini") after it returns. The
// in-game launcher uses the same seed and commit.
#include <cstddef>

struct DesktopGameHost;
struct HostArgs;
struct RecompLauncherCSettings;
struct RecompLauncherCGame;

enum HostLaunchRoute {
  kHostRouteDirect = 0,
  kHostRouteLauncher = 1,
  kHostRouteRemembered = 2,  // SkipLauncher with a "rom.cfg" whose ROM the game card would play
};

// Which way the run starts. For the remembered route `remembered` holds the
// path read from "rom.cfg".
HostLaunchRoute HostLaunchRouteFor(const HostArgs* args, char* remembered, size_t size);

// Leaves the chosen ROM in `out` (1024 bytes) and returns -1, or returns the
// status the process ends with (the messages already printed). `candidate`
// is the explicit ROM or the descriptor's default file found on disk, or
// null. A launcher restart into a rebuilt executable does not return.
int HostChooseRom(const DesktopGameHost* game, const HostArgs* args, const char* program_path, const char* candidate,
                  char* out, size_t size);

// Fills both blocks (cleared first) from Config and the descriptor (g_game).
void LauncherSeed(RecompLauncherCSettings* settings, RecompLauncherCGame* launcher_game, const char* config_path,
                  int in_game);
// Maps the settings back into Config, rewrites the configuration file and
// reloads the key and pad maps; the result of ConfigReloadGamepadMap. With
// `seeded` (the block as LauncherSeed filled it) the file gets back only the
// host keys whose settings differ from it; its other lines stay as they are,
// also through the run's later rewrites of the file.
int LauncherCommit(const RecompLauncherCSettings* settings, const char* config_path,
                   const RecompLauncherCSettings* seeded = nullptr);

// Characters equal, with only "A"-"F" folded to lower case (digest texts).
bool HostDigestTextEqual(const char* a, const char* b);
