#pragma once
// NES keyboard binds: four controllers x 8 inputs, the Zapper light-gun
// switches and twelve optional camera keys, in a key file the game's runtime
// also reads (with gamepad sections only it uses). A new file is written
// whole; later changes go key by key through the in-place ini writer, so
// the user's comments and the gamepad sections survive.
#include <cstdint>

constexpr int kGantryNesPlayers = 4;
constexpr int kGantryNesInputs = 8;
constexpr int kGantryNesCameraKeys = 12;

// Loads the file, writing a new one when none exists.
void gantry_nes_binds_init(const char* path);
int gantry_nes_binds_get(const char* path, int player, int input);
void gantry_nes_binds_set(const char* path, int player, int input, int code);
// Players 0 and 1 get their defaults, 2 and 3 are cleared; all eight keys
// of the player's section are written.
void gantry_nes_binds_reset(const char* path, int player);
void gantry_nes_zapper_get(const char* path, int* mouse_out, int* crosshair_out);
// Does not load first.
void gantry_nes_zapper_set(const char* path, int mouse, int crosshair);
int gantry_nes_camera_bind_get(const char* path, int index);
void gantry_nes_camera_bind_set(const char* path, int index, int code);
void gantry_nes_camera_bind_reset(const char* path);
void gantry_nes_binds_unload_for_tests();
