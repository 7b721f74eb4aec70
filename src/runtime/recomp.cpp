#include "runtime/recomp.h"

#include <cstring>

uint32_t recomp_fnv1a(const uint8_t* bytes, size_t n) {
  uint32_t h = kFnv1aBasis;
  for (size_t i = 0; i < n; i++) h = recomp_fnv1a_step(h, bytes[i]);
  return h;
}

// --- SHA-256 (FIPS 180-4) ---
namespace {
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}
}  // namespace

void recomp_sha256(const uint8_t* bytes, size_t n, uint8_t out[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t full = n / 64;
  for (size_t i = 0; i < full; i++) sha256_block(h, bytes + 64 * i);
  uint8_t tail[128] = {};
  size_t rest = n - full * 64;
  if (rest) std::memcpy(tail, bytes + full * 64, rest);
  tail[rest] = 0x80;
  size_t tail_len = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = uint64_t(n) * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
  sha256_block(h, tail);
  if (tail_len == 128) sha256_block(h, tail + 64);
  for (int i = 0; i < 8; i++) {
    out[4 * i] = uint8_t(h[i] >> 24);
    out[4 * i + 1] = uint8_t(h[i] >> 16);
    out[4 * i + 2] = uint8_t(h[i] >> 8);
    out[4 * i + 3] = uint8_t(h[i]);
  }
}

// --- Seams ---
namespace {
uint8_t wram_only_read8(CpuState* state, uint8_t bank, uint16_t addr) {
  uint8_t* wram = state->wram ? state->wram : g_ram;
  uint8_t v;
  if (bank == 0x7E || bank == 0x7F)
    v = wram[(uint32_t(bank & 1) << 16) | addr];
  else if (!(bank & 0x40) && addr < 0x2000)
    v = wram[addr];
  else
    return state->open_bus;
  state->open_bus = v;
  return v;
}

void wram_only_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) {
  uint8_t* wram = state->wram ? state->wram : g_ram;
  if (bank == 0x7E || bank == 0x7F)
    wram[(uint32_t(bank & 1) << 16) | addr] = value;
  else if (!(bank & 0x40) && addr < 0x2000)
    wram[addr] = value;
  state->open_bus = value;
}

RecompRead8Fn s_reader = wram_only_read8;
RecompWrite8Fn s_writer = wram_only_write8;
const int* s_frame_counter = nullptr;
}  // namespace

void recomp_set_guest_reader(RecompRead8Fn fn) { s_reader = fn ? fn : wram_only_read8; }
uint8_t recomp_guest_read8(CpuState* state, uint8_t bank, uint16_t addr) { return s_reader(state, bank, addr); }

void recomp_set_guest_writer(RecompWrite8Fn fn) { s_writer = fn ? fn : wram_only_write8; }
void recomp_guest_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value) { s_writer(state, bank, addr, value); }

void recomp_set_frame_counter(const int* counter) { s_frame_counter = counter; }
int recomp_frame_number() { return s_frame_counter ? *s_frame_counter : 0; }
