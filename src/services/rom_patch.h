#pragma once
// Applies an IPS (with the truncation extension) or BPS patch to a ROM image
// in memory, strictly: malformed patches, patches for another source, results
// that fail the patch's own checksum and results above a size limit are
// refused. Content variants build their images with it.
#include <cstddef>
#include <cstdint>

enum SnesRomPatchStatus : int {
  kRomPatchOk = 0,
  kRomPatchInvalid = 1,
  kRomPatchWrongSource = 2,
  kRomPatchBadResult = 3,
  kRomPatchTooLarge = 4,
  kRomPatchNoMemory = 5,
};

// 1 IPS ("PATCH", at least 8 bytes), 2 BPS ("BPS1", at least 16), else 0.
int snes_rom_patch_detect(const uint8_t* data, size_t length);
// Status 0 hands out a new image (free() it) and its length; any other status
// hands out nothing (both outputs are cleared first).
int snes_rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                         size_t size_limit, uint8_t** image_out, size_t* length_out);
const char* snes_rom_patch_status_text(int code);
