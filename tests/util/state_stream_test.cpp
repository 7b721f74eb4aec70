#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/test_support.h"
#include "util/state_stream.h"

TEST(state_stream, memory_round_trip_and_overflow) {
  uint8_t buf[8] = {};
  SaveLoadHandler s = state_stream_memory_save(buf, sizeof buf);
  uint32_t a = 0x11223344;
  s.transfer(&s, &a, 4);
  uint8_t b[3] = {9, 9, 9};
  s.transfer(&s, b, 3);
  EXPECT_EQ(s.position, 7u);
  EXPECT_FALSE(s.failed);
  // One byte left: a 4-byte transfer fails and copies nothing, not even what fits.
  s.transfer(&s, &a, 4);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(buf[7], 0);
  // After failure even a zero-length transfer does nothing.
  s.transfer(&s, &a, 0);
  EXPECT_EQ(s.position, 7u);

  SaveLoadHandler l = state_stream_memory_load(buf, 7);
  uint32_t a2 = 0;
  uint8_t b2[3] = {};
  uint8_t peeked = 0;
  EXPECT_TRUE(l.peek(&l, 4, &peeked, 1));
  EXPECT_EQ(peeked, 9);
  l.transfer(&l, &a2, 4);
  l.transfer(&l, b2, 3);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(0, std::memcmp(b, b2, 3));
  EXPECT_FALSE(l.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&l), 0);
  // Peek at the very end: length 0 succeeds, length 1 does not.
  EXPECT_TRUE(l.peek(&l, 0, &peeked, 0));
  EXPECT_FALSE(l.peek(&l, 0, &peeked, 1));
}

TEST(state_stream, measuring_and_inspection) {
  SaveLoadHandler m = state_stream_measure();
  uint8_t big[100];
  m.transfer(&m, big, 100);
  m.transfer(&m, big, 0);
  EXPECT_EQ(m.position, 100u);
  EXPECT_FALSE(m.failed);
  uint8_t buf[16];
  SaveLoadHandler s = state_stream_memory_save(buf, sizeof buf);
  EXPECT_EQ(RtlStateBytesRemaining(&s), -1);  // save direction
  EXPECT_EQ(RtlStateBytesRemaining(nullptr), -1);
  RtlStateStreamFail(nullptr);  // no effect, no crash
  SaveLoadHandler l = state_stream_memory_load(buf, sizeof buf);
  RtlStateStreamFail(&l);
  EXPECT_TRUE(l.failed);
  EXPECT_EQ(RtlStateBytesRemaining(&l), -1);
  // A null buffer in the load direction fails.
  SaveLoadHandler n = state_stream_memory_load(nullptr, 0);
  n.transfer(&n, big, 1);
  EXPECT_TRUE(n.failed);
}

TEST(state_stream, file_back_end_peek_keeps_position) {
  tessera_test::TempDir dir;
  std::string path = dir.file("s.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  SaveLoadHandler s = state_stream_file(f, true);
  uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  s.transfer(&s, data, 6);
  EXPECT_FALSE(s.failed);
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  SaveLoadHandler l = state_stream_file(f, false);
  uint8_t two[2];
  l.transfer(&l, two, 2);
  uint8_t p = 0;
  EXPECT_TRUE(l.peek(&l, 1, &p, 1));
  EXPECT_EQ(p, 4);
  EXPECT_FALSE(l.peek(&l, 3, &p, 2));  // past the end
  EXPECT_EQ(std::ftell(f), 2);         // position kept either way
  EXPECT_EQ(RtlStateBytesRemaining(&l), 4);
  uint8_t rest[5];
  l.transfer(&l, rest, 5);  // one byte short
  EXPECT_TRUE(l.failed);
  std::fclose(f);
}

TEST(state_stream, a_position_that_would_wrap_fails) {
  // Measuring near the top of the 64-bit range: a transfer whose end would
  // wrap around sets the fail flag and leaves the position where it was.
  uint8_t byte = 0;
  SaveLoadHandler m = state_stream_measure();
  m.position = UINT64_MAX - 2;
  m.transfer(&m, &byte, 2);
  EXPECT_FALSE(m.failed);
  EXPECT_EQ(m.position, UINT64_MAX);
  m.transfer(&m, &byte, 1);
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(m.position, UINT64_MAX);

  // The same with a real buffer: never a write through a wrapped position.
  uint8_t buf[4] = {};
  SaveLoadHandler s = state_stream_memory_save(buf, UINT64_MAX);
  s.position = UINT64_MAX - 1;
  s.transfer(&s, &byte, 2);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.position, UINT64_MAX - 1);
}
