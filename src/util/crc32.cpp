#include "util/crc32.h"

#include <atomic>

namespace {

// Filled once on first use; the flag is set after the table is complete, so a
// second thread that sees it set also sees the entries.
uint32_t s_table[256];
std::atomic<bool> s_table_ready{false};

const uint32_t* table() {
  if (!s_table_ready.load(std::memory_order_acquire)) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      s_table[i] = c;
    }
    s_table_ready.store(true, std::memory_order_release);
  }
  return s_table;
}

}  // namespace

uint32_t crc32_update(uint32_t reg, const void* data, size_t n) {
  const uint32_t* t = table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) reg = t[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t crc32(const void* data, size_t n) {
  if (n == 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, n);
}

uint32_t crc32_compute(const void* data, size_t n) { return crc32(data, n); }
