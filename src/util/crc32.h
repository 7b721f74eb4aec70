#pragma once
// The program's one CRC-32 (reflected polynomial 0xEDB88320, as used by ZIP,
// PNG, IPS/BPS patches and ROM catalogues). Every CRC name in the program is
// a front for this table.
#include <cstddef>
#include <cstdint>

// CRC-32 of a buffer: initial register all ones, final inversion; 0 for no bytes.
uint32_t crc32(const void* data, size_t n);
// Same value under the digest module's name.
uint32_t crc32_compute(const void* data, size_t n);
// Advances a raw register over more bytes, without the initial or final
// inversion; n == 0 returns the register unchanged.
uint32_t crc32_update(uint32_t reg, const void* data, size_t n);
