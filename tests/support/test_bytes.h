#pragma once
// Byte buffers for tests: a repeatable pseudo-random pattern and whole-file
// writes.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tessera_test {

using Bytes = std::vector<uint8_t>;

// `n` bytes from a linear congruential sequence started at `seed`.
inline Bytes pattern(size_t n, uint32_t seed) {
  Bytes v(n);
  for (auto& b : v) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return v;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace tessera_test
