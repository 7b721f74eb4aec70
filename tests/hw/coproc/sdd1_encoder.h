#pragma once
// Test-side S-DD1 compressor, written as the inverse of the decompressor's
// context model: the same bitplane and context choice and the same state
// evolution, with each bit generator's runs turned back into Golomb
// codewords. A codeword sits where the decoder reads it, which is where its
// run starts, so codewords are placed in run-opening order.
#include <cstdint>
#include <vector>

namespace sdd1_enc {

// The published evolution table, column by column.
constexpr uint8_t kCode[33] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                               4, 4, 5, 5, 6, 6, 7, 7, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint8_t kNextMps[33] = {25, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                  18, 19, 20, 21, 22, 23, 24, 24, 26, 27, 28, 29, 30, 31, 32, 24};
constexpr uint8_t kNextLps[33] = {25, 1,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 1,  2,  4,  8,  12, 16, 18, 22};

// Which bitplane the i-th generated bit belongs to, given the previous one.
inline int next_plane(int type, int plane, int bit_counter) {
  switch (type) {
    case 0x00: return plane ^ 1;
    case 0x40: plane ^= 1; return (bit_counter & 0x7F) ? plane : (plane + 2) & 7;
    case 0x80: plane ^= 1; return (bit_counter & 0x7F) ? plane : plane ^ 2;
    default: return bit_counter & 7;
  }
}
inline int first_plane(int type) { return type == 0x00 ? 1 : type == 0x40 ? 7 : type == 0x80 ? 3 : 0; }

inline int context(int code, int plane, uint16_t p) {
  int c = (plane & 1) << 4;
  switch (code) {
    case 0x00: return c | ((p & 0x1C0) >> 5) | (p & 1);
    case 0x10: return c | ((p & 0x180) >> 5) | (p & 1);
    case 0x20: return c | ((p & 0xC0) >> 5) | (p & 1);
    default: return c | ((p & 0x180) >> 5) | (p & 3);
  }
}

// The data bits in the order the decoder generates them.
inline std::vector<int> generation_order(int type, const std::vector<uint8_t>& data) {
  std::vector<int> bits;
  size_t n = data.size();
  if (type == 0xC0) {
    for (size_t i = 0; i < n; i++)
      for (int j = 0; j < 8; j++) bits.push_back((data[i] >> j) & 1);
  } else {
    for (size_t i = 0; i < n; i += 2)
      for (int j = 7; j >= 0; j--) {
        bits.push_back((data[i] >> j) & 1);
        bits.push_back(i + 1 < n ? (data[i + 1] >> j) & 1 : 0);
      }
  }
  return bits;
}

inline std::vector<uint8_t> compress(int type, int code, const std::vector<uint8_t>& data) {
  std::vector<std::vector<int>> words;  // codewords in the order their runs open
  int open[8], count[8];
  for (int i = 0; i < 8; i++) open[i] = -1, count[i] = 0;
  uint8_t state[32] = {}, mps[32] = {};
  uint16_t prev[8] = {};
  int plane = first_plane(type);
  int bit_counter = 0;
  for (int bit : generation_order(type, data)) {
    plane = next_plane(type, plane, bit_counter);
    int ctx = context(code, plane, prev[plane]);
    int n = kCode[state[ctx]];
    int g = bit ^ mps[ctx];
    if (open[n] < 0) {
      open[n] = static_cast<int>(words.size());
      words.emplace_back();
      count[n] = 0;
    }
    bool end = false;
    if (g == 0) {
      if (++count[n] == (1 << n)) {
        words[open[n]] = {0};
        end = true;
      }
    } else {
      // '1' and n more bits: the index whose run-count entry is the count,
      // i.e. low bits = NOT (count reversed in n bits).
      int reversed = 0;
      for (int b = 0; b < n; b++) reversed |= ((count[n] >> b) & 1) << (n - 1 - b);
      int low = ~reversed & ((1 << n) - 1);
      std::vector<int> w = {1};
      for (int b = n - 1; b >= 0; b--) w.push_back((low >> b) & 1);
      words[open[n]] = w;
      end = true;
    }
    if (end) {
      open[n] = -1;
      uint8_t& st = state[ctx];
      if (g) {
        if (st <= 1) mps[ctx] ^= 1;
        st = kNextLps[st];
      } else {
        st = kNextMps[st];
      }
    }
    prev[plane] = static_cast<uint16_t>(prev[plane] << 1 | bit);
    bit_counter++;
  }
  for (int i = 0; i < 8; i++)
    if (open[i] >= 0) words[open[i]] = {0};  // an MPS run covers what is left

  std::vector<int> stream = {(type >> 7) & 1, (type >> 6) & 1, (code >> 5) & 1, (code >> 4) & 1};
  for (const std::vector<int>& w : words) stream.insert(stream.end(), w.begin(), w.end());
  std::vector<uint8_t> out((stream.size() + 7) / 8 + 4, 0);
  for (size_t i = 0; i < stream.size(); i++)
    if (stream[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return out;
}

}  // namespace sdd1_enc
