#pragma once
// Genesis binds inside the runtime's own "settings.ini": per player a key
// and a gamepad source for each of the twelve inputs, one [input.p<n>]
// section per player. Only the changed player's lines are rewritten; every
// other line of the runtime's file is kept. No file is created until the
// user changes something.
#include <cstdint>

constexpr int kGantryGenesisPlayers = 4;
constexpr int kGantryGenesisInputs = 12;

// Defaults, then the file when it exists. Never writes.
void gantry_genesis_binds_init(const char* path);
int gantry_genesis_binds_get_key(const char* path, int player, int input);
// kind 0 none, 1 button, 2 axis (direction -1/+1).
void gantry_genesis_binds_get_pad(const char* path, int player, int input, int* kind_out, int* code_out,
                                  int* direction_out);
void gantry_genesis_binds_set_key(const char* path, int player, int input, int code);
void gantry_genesis_binds_set_pad(const char* path, int player, int input, int kind, int code, int value);
void gantry_genesis_binds_reset(const char* path, int player);
void gantry_genesis_binds_unload_for_tests();
