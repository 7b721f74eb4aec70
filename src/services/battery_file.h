#pragma once
// Which battery RAM file a cartridge keeps, decided the same way wherever it
// is asked (the program before it plays, the launcher's save row): the game's
// cartridge keeps the game's file ("save.srm"); any other cartridge keeps a
// file named after its own SHA-256, so playing it, or importing or clearing
// its save, never touches the game's.
#include <cstddef>
#include <cstdint>

// `image`: the ROM file's bytes (a copier header included, if any).
// `required_sha256`: the SHA-256 of the game's dump where the build names one
// (64 hex digits), else null or empty. The game's cartridge is the image with
// that digest; without one, an image that holds every translated routine's
// bytes where the cartridge mapping shows them.
// Returns 1 for the game's cartridge, with `name` emptied (the game keeps the
// save root's default name); else 0, with "<first 16 hex digits of the
// image's SHA-256>.srm" in `name` (cut at `capacity`; 24 bytes are enough).
// An empty image keeps no battery file: 0 with `name` emptied.
int snes_battery_file_name(const uint8_t* image, size_t size, const char* required_sha256, char* name,
                           size_t capacity);
