/*
 * Wraps a snapshot payload in a tamper-evident frame and takes it out again. The writer puts the
 * payload at offset 48 first, then finish adds the header in front and the CRC behind, so nothing
 * is moved. Open checks magic, length, identity and CRC in that order and returns a pointer into
 * the caller's buffer, which must outlive its use. Nothing is allocated and no state is kept.
 */
#include "services/snapshot_guard.h"

#include <cstring>

#include "util/crc32.h"

namespace {

// The version is part of the compared bytes, so an envelope of another version counts as no
// envelope at all.
constexpr uint8_t kMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 1};

void put_le(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

bool snes_snapshot_guard_is_envelope(const uint8_t* buffer, size_t length) {
  return buffer && length >= 8 && std::memcmp(buffer, kMagic, 8) == 0;
}

bool snes_snapshot_guard_peek_identity(const uint8_t* buffer, size_t length, char out[33]) {
  if (!out || !snes_snapshot_guard_is_envelope(buffer, length) || length < kSnapshotGuardHeader) return false;
  std::memcpy(out, buffer + 16, 32);
  out[32] = 0;
  return true;
}

bool snes_snapshot_guard_identity_valid(const char* identity) {
  if (!identity) return false;
  size_t n = strnlen(identity, 32);
  return n >= 1 && n <= 31;
}

size_t snes_snapshot_guard_finish(uint8_t* buffer, size_t capacity, size_t payload_length, const char* identity) {
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  // Keeps the sum below from wrapping: the largest payload accepted is SIZE_MAX - 52, for a total
  // of exactly SIZE_MAX.
  if (payload_length >= SIZE_MAX - kSnapshotGuardOverhead + 1) return 0;
  size_t total = payload_length + kSnapshotGuardOverhead;
  if (!buffer) return total;
  if (capacity < total) return 0;
  std::memcpy(buffer, kMagic, 8);
  put_le(buffer + 8, payload_length, 8);
  // Clears the whole field, since open compares all 32 bytes, padding included.
  std::memset(buffer + 16, 0, 32);
  std::memcpy(buffer + 16, identity, std::strlen(identity));
  uint32_t crc = crc32_compute(buffer, kSnapshotGuardHeader + payload_length);
  put_le(buffer + kSnapshotGuardHeader + payload_length, crc, 4);
  return total;
}

bool snes_snapshot_guard_open(const uint8_t* buffer, size_t length, const char* expected_identity,
                              const uint8_t** payload, size_t* payload_length) {
  if (!buffer || !payload || !payload_length) return false;
  if (!snes_snapshot_guard_is_envelope(buffer, length)) {
    if (expected_identity) return false;  // a guarding game refuses plain images
    *payload = buffer;
    *payload_length = length;
    return true;
  }
  // An envelope without an expected identity is refused too, because null is no valid identity.
  // The length check keeps the subtraction below from wrapping.
  if (!snes_snapshot_guard_identity_valid(expected_identity) || length < kSnapshotGuardOverhead) return false;
  uint64_t stored = get_le(buffer + 8, 8);
  // Exact match: a 1000-byte payload needs a 1052-byte buffer, so cut or extended files fail here.
  if (stored != length - kSnapshotGuardOverhead) return false;
  char want[32] = {};
  std::memcpy(want, expected_identity, std::strlen(expected_identity));
  if (std::memcmp(buffer + 16, want, 32) != 0) return false;
  uint32_t crc = crc32_compute(buffer, length - 4);
  if (crc != static_cast<uint32_t>(get_le(buffer + length - 4, 4))) return false;
  *payload = buffer + kSnapshotGuardHeader;
  *payload_length = static_cast<size_t>(stored);
  return true;
}
