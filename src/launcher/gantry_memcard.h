#pragma once
// A freshly formatted memory-card image for the consoles that use one. The
// card replaces any file at the path whole and atomically: a format that
// fails leaves the card that was there before.

// Size of a card image: 16 blocks of 64 frames of 128 bytes.
constexpr int kGantryMemcardSize = 131072;

// Builds the formatted image into `out` (kGantryMemcardSize bytes).
void gantry_memcard_build_image(unsigned char* out);

// Writes a formatted card to `path`; 0 on success, -1 on failure (null or
// empty path, no memory, the file cannot be written).
int gantry_memcard_format_file(const char* path);
