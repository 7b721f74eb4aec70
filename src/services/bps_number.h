#pragma once
// Pieces of the BPS format both ROM patchers read the same way: the
// variable-length numbers, signed relative moves and the little-endian CRC
// words of the footer. Where the two patchers differ (the launcher accepts a
// tenth byte) the caller says so.
#include <cstddef>
#include <cstdint>

inline uint32_t bps_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each byte adds its low 7 bits times the scale; bit 7 ends the number;
// otherwise the scale grows by 128 and is added to the value. At most nine
// bytes, all before `end`; with `tenth_byte` a tenth is allowed when it is
// exactly 0x80 and the value is not negative as a signed 64-bit number.
inline bool bps_read_varint(const uint8_t* p, size_t end, size_t* pos, uint64_t* out, bool tenth_byte) {
  uint64_t value = 0, scale = 1;
  for (int i = 0; i < (tenth_byte ? 10 : 9); i++) {
    if (*pos >= end) return false;
    uint8_t b = p[(*pos)++];
    if (i == 9) {
      if (b != 0x80 || int64_t(value) < 0) return false;
      *out = value;
      return true;
    }
    value += uint64_t(b & 0x7F) * scale;
    if (b & 0x80) {
      *out = value;
      return true;
    }
    scale <<= 7;
    value += scale;
  }
  return false;
}

// Moves a relative position by a signed offset (bit 0 set: negative, the rest
// the magnitude); false when it would go below 0 or overflow.
inline bool bps_move_relative(uint64_t encoded, uint64_t* position) {
  uint64_t magnitude = encoded >> 1;
  if (encoded & 1) {
    if (magnitude > *position) return false;
    *position -= magnitude;
  } else {
    if (magnitude > UINT64_MAX - *position) return false;
    *position += magnitude;
  }
  return true;
}
