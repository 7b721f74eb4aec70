/*
 * Computes SHA-256 and SHA-1 digests of a buffer held in memory, and writes digests as hex text.
 * Each public hash function sets up its starting state and passes it, with its own block function,
 * to a shared template that cuts the message into 64-byte blocks and adds the padding. The block
 * functions update that state in place, so blocks must be run in message order. Once the last
 * block is done, the state words are stored big-endian as the digest. No state is kept between
 * calls.
 */
#include "util/sha.h"

#include <cstring>

namespace {

// `n` must lie in 1 to 31 for both rotations: with 0 the other shift would be by 32, which is
// undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Indexed by round number in SHA256_ROUND, so the order of the entries is part of the algorithm.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One 64-byte block. The message schedule is kept as a rolling window of 16
// words so it stays in registers; the rounds are unrolled by eight with the
// working variables renamed instead of shifted.
void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
  // The last working variable is `hh` because `h` is already the state array.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
// Only `d` and `h` change: `h` receives the value that the next round uses as its `a`, and `d` the
// one it uses as its `e`. The next call therefore passes the same variables moved on by one place,
// and nothing is copied. `wi` must appear exactly once in the body, since SHA256_W modifies the
// window when evaluated.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                                     \
  do {                                                                                                  \
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kK256[i] + (wi); \
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));                 \
    d += t1;                                                                                            \
    h = t1 + t2;                                                                                        \
  } while (0)
// The message schedule word for round i >= 16, kept in the rolling window.
#define SHA256_W(i)                                                                                                    \
  (w[(i)&15] += (rotr(w[((i)-15) & 15], 7) ^ rotr(w[((i)-15) & 15], 18) ^ (w[((i)-15) & 15] >> 3)) + w[((i)-7) & 15] + \
                (rotr(w[((i)-2) & 15], 17) ^ rotr(w[((i)-2) & 15], 19) ^ (w[((i)-2) & 15] >> 10)))
// Eight rounds bring the names back to their starting places, so groups can follow one another
// with no shuffling in between.
#define SHA256_EIGHT(i, W)                                    \
  SHA256_ROUND(a, b, c, d, e, f, g, hh, (i) + 0, W((i) + 0)); \
  SHA256_ROUND(hh, a, b, c, d, e, f, g, (i) + 1, W((i) + 1)); \
  SHA256_ROUND(g, hh, a, b, c, d, e, f, (i) + 2, W((i) + 2)); \
  SHA256_ROUND(f, g, hh, a, b, c, d, e, (i) + 3, W((i) + 3)); \
  SHA256_ROUND(e, f, g, hh, a, b, c, d, (i) + 4, W((i) + 4)); \
  SHA256_ROUND(d, e, f, g, hh, a, b, c, (i) + 5, W((i) + 5)); \
  SHA256_ROUND(c, d, e, f, g, hh, a, b, (i) + 6, W((i) + 6)); \
  SHA256_ROUND(b, c, d, e, f, g, hh, a, (i) + 7, W((i) + 7))
// The first 16 rounds take the message words as loaded; SHA256_W must not run yet, as it would
// overwrite them.
#define SHA256_W0(i) w[i]
  SHA256_EIGHT(0, SHA256_W0);
  SHA256_EIGHT(8, SHA256_W0);
  // Slot i & 15 still holds word i - 16 and is turned into word i by adding to it. For i = 16,
  // slot 0 gains terms from slots 1, 9 and 14, the words 15, 7 and 2 places back. This works only
  // if the rounds run in ascending order.
  for (int i = 16; i < 64; i += 8) {
    SHA256_EIGHT(i, SHA256_W);
  }
#undef SHA256_W0
#undef SHA256_EIGHT
#undef SHA256_W
#undef SHA256_ROUND
  // Adding to the old state, rather than replacing it, chains this block to the ones before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

// One 64-byte block: four groups of twenty rounds, each with its own round
// function, unrolled by five with the working variables renamed.
void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
// For i = 16 this mixes slots 13, 8, 2 and 0 and stores the result in slot 0, whose old word is no
// longer needed. As the macro writes the window, it must be expanded once per round.
#define SHA1_W(i) \
  ((i) < 16 ? w[(i)&15] : (w[(i)&15] = rotl(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1)))
#define SHA1_ROUND(a, b, c, d, e, f, k, i)   \
  do {                                       \
    e += rotl(a, 5) + (f) + (k) + SHA1_W(i); \
    b = rotl(b, 30);                         \
  } while (0)
// `f` is a macro name, applied to the variables that stand in the b, c and d places of that round.
// After five rounds the names are back where they began.
#define SHA1_FIVE(f, k, i)                           \
  SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, (i) + 0); \
  SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, (i) + 1); \
  SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, (i) + 2); \
  SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, (i) + 3); \
  SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, (i) + 4)
// Takes the bit of y where x is 1 and the bit of z where x is 0.
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
// Gives the bit value that at least two of the three inputs share.
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
  // Round numbers are constants, so the schedule test in SHA1_W folds away.
  SHA1_FIVE(SHA1_CH, 0x5A827999u, 0);
  SHA1_FIVE(SHA1_CH, 0x5A827999u, 5);
  SHA1_FIVE(SHA1_CH, 0x5A827999u, 10);
  // This group crosses the end of the loaded words: round 15 reads w[15], and rounds 16 to 19
  // compute theirs.
  SHA1_FIVE(SHA1_CH, 0x5A827999u, 15);
  SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, 20);
  SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, 25);
  SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, 30);
  SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, 35);
  SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, 40);
  SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, 45);
  SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, 50);
  SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, 55);
  SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, 60);
  SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, 65);
  SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, 70);
  SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, 75);
#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_FIVE
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// Runs the whole blocks of the message, then the padding: 0x80, zeros and the
// bit length big-endian, in one final block when at most 55 bytes remain,
// else two.
template <class Block, class State>
void md_hash(State* h, const void* data, size_t n, Block block) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t full = n / 64;
  for (size_t i = 0; i < full; i++) block(h, bytes + 64 * i);
  uint8_t tail[128] = {};
  size_t rest = n - full * 64;
  // With n == 0 neither the loop nor this copy touches `data`, so a null pointer is never passed
  // to memcpy.
  if (rest) std::memcpy(tail, bytes + full * 64, rest);
  tail[rest] = 0x80;
  // The marker byte and the 8 length bytes need 9 bytes: 55 + 9 fills one block exactly, while 56
  // remaining bytes push the length into a second.
  size_t tail_len = rest <= 55 ? 64 : 128;
  uint64_t bits = uint64_t(n) * 8;
  // The lowest byte goes last. A 3-byte message has 24 bits, so tail[63] is 24 and the seven bytes
  // before it are 0.
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
  block(h, tail);
  if (tail_len == 128) block(h, tail + 64);
}

}  // namespace

void sha256_compute(const void* data, size_t n, uint8_t out[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  md_hash(h, data, n, sha256_block);
  for (int i = 0; i < 8; i++) store_be32(out + 4 * i, h[i]);
}

void snes_sha1_compute(const void* data, size_t n, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  md_hash(h, data, n, sha1_block);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, h[i]);
}

// `out` needs room for 2 * n + 1 characters. The high half of a byte comes first, so 0xA5 gives
// "a5"; n == 0 gives an empty string.
void digest_hex(const uint8_t* digest, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[2 * n] = 0;
}
