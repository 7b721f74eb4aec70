#pragma once
// The launcher's digests and its patcher.
//
// The launcher identifies ROMs and names its patched-ROM cache with the same
// CRC-32, SHA-1 and SHA-256 as the rest of the program; the gantry_ names are
// its spellings of them, not second copies.
//
// The launcher's patcher for user-chosen patches (IPS, IPS32, BPS) and the
// MSU-1 IPS patch. It is more lenient than the content-variant patcher on
// purpose: IPS32 offsets, an IPS file without its end marker, and a size cap
// that grows with the source instead of a fixed one. Results are 1 (applied, new buffer handed out: free() it) or 0.
#include <cstddef>
#include <cstdint>

#include "util/crc32.h"
#include "util/sha.h"

inline uint32_t gantry_crc32_compute(const void* data, size_t n) { return crc32_compute(data, n); }
inline void gantry_sha256_compute(const void* data, size_t n, uint8_t out[32]) { sha256_compute(data, n, out); }
inline void gantry_sha1_compute(const void* data, size_t n, uint8_t out[20]) { snes_sha1_compute(data, n, out); }
// 40 lower-case hex digits and a NUL into `out` (41 bytes).
inline void gantry_sha1_hex(const uint8_t digest[20], char out[41]) { digest_hex(digest, 20, out); }

// 1 IPS, 2 IPS32 (both need more than 4 bytes), 3 BPS (at least 4), else 0.
int ips_detect_format(const uint8_t* data, size_t length);
// Chooses ips_apply or bps_apply by the patch's first bytes.
int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** data_out, size_t* length_out);
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
              uint8_t** data_out, size_t* length_out);
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
              uint8_t** data_out, size_t* length_out);

// Largest result either patcher hands out for a source of `source_length`
// bytes: 64 MiB, or the source plus 16 MiB when that is more. A patch asking
// for more (a stray IPS32 offset near 4 GiB) is refused instead of filling
// gigabytes with zeros on the launcher's thread.
size_t launcher_patch_max_output(size_t source_length);
