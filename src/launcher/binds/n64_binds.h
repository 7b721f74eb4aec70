#pragma once
// The N64 runner's binding file ("input.cfg"): two binding slots per N64
// input for the keyboard (device 0) and for the controller layout shared by
// every gamepad (device 1). Loaded once per process; every change rewrites
// the whole file.
#include <cstddef>
#include <cstdint>

constexpr int kGantryN64Inputs = 18;

enum GantryN64Kind {
  kGantryN64None = 0,
  kGantryN64Key = 1,
  kGantryN64Button = 2,
  kGantryN64AxisPos = 3,
  kGantryN64AxisNeg = 4,
  kGantryN64JoyButton = 5,
  kGantryN64JoyAxisPos = 6,
  kGantryN64JoyAxisNeg = 7,
};

// Loads the file ("input.cfg" for a null or empty path); never writes.
void gantry_n64_binds_init(const char* path);
// Kind 0 and code -1 unless device, input and slot are in range.
void gantry_n64_binds_get(const char* path, int device, int input, int slot, int* kind_out, int* code_out);
void gantry_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code);
void gantry_n64_binds_reset_device(const char* path, int device);
// A short display text for a binding.
void gantry_n64_binds_label(int kind, int code, char* out, size_t capacity);
void gantry_n64_binds_unload_for_tests();
