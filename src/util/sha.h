#pragma once
// The program's own SHA-1 and SHA-256 (FIPS 180-4), whole-buffer only: ROM
// identity, patch and variant checks, the program-module ROM check, coverage
// build identities and the launcher's patched-ROM cache names all hash a
// buffer they already hold, so there is no incremental interface.
#include <cstddef>
#include <cstdint>

// SHA-256 of `n` bytes into 32 raw bytes. `data` may be null when n is 0.
void sha256_compute(const void* data, size_t n, uint8_t out[32]);
// SHA-1 of `n` bytes into 20 raw bytes.
void snes_sha1_compute(const void* data, size_t n, uint8_t out[20]);

// Lower-case hex text of a digest: 2 * n digits and a NUL into `out`.
void digest_hex(const uint8_t* digest, size_t n, char* out);
