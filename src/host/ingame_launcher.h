#pragma once
// The launcher opened over a running game: the game freezes and its window
// hides while the launcher runs; afterwards the changed settings are applied
// to the running game, or, for a change a running game cannot take, the game
// is saved and the process restarts into that state.
#include <cstdint>

struct Config;

// Runs the launcher over the frozen game. May clear *running (quit, or a
// restart left in g_relaunch) and point *reason at why.
void RunInGameLauncher(uint8_t* running, const char** reason);

// Applies every difference between g_config and `snapshot` that a running
// game can take.
void ApplyLiveSettings(const Config* snapshot);

// True when either path is empty, the paths are equal, or both files read
// whole with the same bytes; false otherwise (also when one cannot be read).
bool SameRomImage(const char* a, const char* b);

// "INGAME_LAUNCHER_SELFTEST": at that frame, raise the launcher hotkey once.
void InGameLauncherSelftestAt(uint32_t frame);
// Forgets the self-test switch's cached value (tests).
void ingame_launcher_reset_for_tests();
