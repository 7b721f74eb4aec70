#pragma once
// The game's progress in battery RAM: whether the image holds a valid save,
// and the one change the game layer makes to it (UNLOCK ALL TOURS raises the
// tour stage so that all nine tours are open).
#include <cstddef>
#include <cstdint>

// 1 when the battery RAM exists, is at least 8192 bytes, starts with the
// save magic and all five block checksums hold.
int SaveImageValid();
// After every simulated frame.
void SaveUnlockTick();

// The same check on any image (tests and tools).
int save_image_valid(const uint8_t* image, size_t size);
void save_unlock_reset_for_tests();
