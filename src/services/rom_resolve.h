#pragma once
// Finding the ROM when the host runs without the launcher: the first path on
// the command line, else the path remembered in "rom.cfg", else a desktop
// file chooser, each candidate run through a validator until one is accepted.
// "rom.cfg" (where the user's files live: beside the executable, or in the
// working folder in a run that keeps them there or when the executable's
// folder is unknown) is only read here: the caller remembers a path there once
// the ROM has loaded. Also whole-file checks by CRC-32 and SHA-256. Runs on
// the main thread before emulation starts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/rom_identity.h"

// Each resolver: 1 with the accepted path in `out`, or 0 with `out` emptied.
// A path from the command line is never refused by these validators (it runs
// after a warning); a remembered or picked one that fails sends the user back
// to the chooser until it gives nothing.
int tessera_launcher_resolve_rom_identity(int argc, const char* const* argv, char* out, size_t capacity,
                                          const RomIdentityRequirement* requirement);
// Expected CRC-32 of the image; 0 turns the check off.
int tessera_launcher_resolve_rom(int argc, const char* const* argv, char* out, size_t capacity, uint32_t expected_crc);
// One expected SHA-256 (32 bytes) or null.
int tessera_launcher_resolve_rom_sha256(int argc, const char* const* argv, char* out, size_t capacity,
                                        const uint8_t* expected_sha256);
// Any of `count` known SHA-256 digests; an unknown one still runs after a warning.
int tessera_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, char* out, size_t capacity,
                                              const uint8_t (*digests)[32], size_t count);

// "rom.cfg": 1 when a non-empty path was read.
int tessera_rom_cache_read(char* out, size_t capacity);
// Replaces "rom.cfg" with the path and "\n": 1 on success; `error` (may be
// null) gets the reason of a failure, as tessera_rom_cfg_write_file gives it.
int tessera_rom_cache_write(const char* path, std::string* error = nullptr);
// Every writer of a file that remembers a ROM path ("rom.cfg" wherever it
// lives, the launcher's sidecar of another name) writes through this: `file`
// is replaced by the path and "\n". A path such a file cannot give back
// whole is refused (0) and the file left as it is: an empty one, one holding
// a line break (it would be read back cut) or one longer than the readers'
// 1,023 characters. So is a file that exists but cannot be read, or that
// the user made read-only ("... is read-only"). A file that holds the path
// already is not written again. `error` (may be null) gets the reason of a
// failure:
// "cannot remember <path> in <file>: " and why (the refusal, or the system's
// reason the file could not be written). A refusal of a file already told
// once in this run gives 0 with `error` empty.
int tessera_rom_cfg_write_file(const char* file, const char* path, std::string* error);
// Asks zenity, kdialog, qarma, then osascript: 1 with the chosen path.
int tessera_pick_rom_file(char* out, size_t capacity);

int tessera_rom_is_readable(const char* path);
// Image checks; a copier header (file size modulo 1024 equal to 512) is skipped.
int tessera_rom_verify_crc32(const char* path, uint32_t expected);
int tessera_rom_verify_sha256(const char* path, const uint8_t* expected_sha256);
// Index of the first digest equal to the image's SHA-256, else -1.
int tessera_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count);
