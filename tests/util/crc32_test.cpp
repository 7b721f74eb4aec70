/*
 * Checks the CRC-32 functions against a known answer, then against the raw register that
 * crc32_update carries from piece to piece.
 */
#include "util/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(crc32, check_value_and_empty) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("", 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

TEST(crc32, raw_register_matches_compute_in_pieces) {
  std::vector<uint8_t> buf(100000);
  uint32_t x = 1;
  for (auto& b : buf) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  uint32_t whole = crc32_compute(buf.data(), buf.size());
  EXPECT_EQ(whole, ~crc32_update(0xFFFFFFFFu, buf.data(), buf.size()));
  // The register starts at all ones and is inverted once, after the last piece; inverting between
  // pieces would break the match.
  uint32_t reg = 0xFFFFFFFFu;
  reg = crc32_update(reg, buf.data(), 7);
  reg = crc32_update(reg, buf.data() + 7, buf.size() - 7);
  EXPECT_EQ(whole, ~reg);
}
