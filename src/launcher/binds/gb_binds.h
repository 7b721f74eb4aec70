#pragma once
// Game Boy keyboard binds in the runtime's "runtime_prefs.ini": two keys per
// button, one player. A key belongs to one binding at a time: binding it
// takes it from wherever else it was, and duplicates read from the file are
// resolved at load. Only the sixteen binding lines are ever rewritten.
#include <cstdint>

constexpr int kGantryGbActions = 8;

// Defaults, then the file when the path is given and opens; duplicates
// resolved. Never writes.
void gantry_gb_binds_init(const char* path);
int gantry_gb_binds_get(const char* path, int action);
int gantry_gb_binds_get_slot(const char* path, int action, int slot);
// Ignored for an action above 7 or a code of 512 or more.
void gantry_gb_binds_set(const char* path, int action, int code);
void gantry_gb_binds_set_slot(const char* path, int action, int slot, int code);
void gantry_gb_binds_reset(const char* path);
void gantry_gb_binds_unload_for_tests();
