#pragma once
// One line of text about a ROM image's internal header: title, version,
// region and whether the stored checksum still fits. The identity check puts
// it into its messages for unknown files; the host hands it to the launcher.
// Images are given without a copier header.
#include <cstddef>
#include <cstdint>

// Long form ("Its header reads ..."). Returns 1 when a description was made,
// else 0 with the buffer emptied; capacity 0 gives 0 and leaves it alone.
int snes_rom_describe_header(const uint8_t* image, size_t size, char* text, size_t capacity);
// The same with a choice of the short form ("header ...").
int describe_header(const uint8_t* image, size_t size, int short_form, char* text, size_t capacity);
