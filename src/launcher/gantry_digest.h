#pragma once
// The launcher's digest names. The launcher identifies ROMs and names its
// patched-ROM cache with the same CRC-32, SHA-1 and SHA-256 as the rest of the
// program; these are its spellings of them, not second copies.
#include <cstddef>
#include <cstdint>

#include "util/crc32.h"
#include "util/sha.h"

inline uint32_t gantry_crc32_compute(const void* data, size_t n) { return crc32_compute(data, n); }
inline void gantry_sha256_compute(const void* data, size_t n, uint8_t out[32]) { sha256_compute(data, n, out); }
inline void gantry_sha1_compute(const void* data, size_t n, uint8_t out[20]) { snes_sha1_compute(data, n, out); }
// 40 lower-case hex digits and a NUL into `out` (41 bytes).
inline void gantry_sha1_hex(const uint8_t digest[20], char out[41]) { digest_hex(digest, 20, out); }
