#pragma once
// PlayStation keyboard binds: five players x 24 DualShock inputs, each with a
// primary and an optional alternate key, in a file the game's own runtime
// also reads and regenerates. The first call of any operation loads the file.
#include <cstdint>

constexpr int kGantryPsxPlayers = 5;
constexpr int kGantryPsxInputs = 24;

// Loads; writes the file when it is missing or in an older format.
void gantry_psx_binds_init(const char* path);
int gantry_psx_binds_get(const char* path, int player, int input);
// Slot 1: the alternate; any other slot the primary.
int gantry_psx_binds_get_slot(const char* path, int player, int input, int slot);
// Sets the primary (an alternate equal to a non-zero code is cleared) and
// rewrites the file.
void gantry_psx_binds_set(const char* path, int player, int input, int code);
void gantry_psx_binds_set_slot(const char* path, int player, int input, int slot, int code);
void gantry_psx_binds_save(const char* path);
// The player's primaries back to the defaults, alternates cleared.
void gantry_psx_binds_reset(const char* path, int player);
// Forgets what was loaded, so the next call reads the file again.
void gantry_psx_binds_unload_for_tests();
