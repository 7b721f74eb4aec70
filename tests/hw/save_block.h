// A unit's save block as bytes: measured first, then written into a buffer
// of exactly that size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/state_stream.h"

template <class Unit>
std::vector<uint8_t> save_block_of(Unit* unit, void (*saveload)(Unit*, SaveLoadHandler*)) {
  SaveLoadHandler m = state_stream_measure();
  saveload(unit, &m);
  std::vector<uint8_t> bytes(m.position);
  SaveLoadHandler s = state_stream_memory_save(bytes.data(), bytes.size());
  saveload(unit, &s);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.position, bytes.size());
  return bytes;
}
