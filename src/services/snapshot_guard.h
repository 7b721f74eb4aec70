#pragma once
// The guard envelope a game can wrap its snapshots in: a header naming an
// identity text and the payload length, the snapshot image, and a CRC-32
// trailer, so that a snapshot made by another build or for other content is
// refused instead of loaded into a machine it does not fit.
//
//   0   7   "RSGUARD"
//   7   1   envelope version 1
//   8   8   payload length L
//   16  32  identity, NUL-padded (1-31 characters)
//   48  L   payload (an "SLTR" image)
//   48+L 4  CRC-32 of bytes 0 .. 48+L-1
#include <cstddef>
#include <cstdint>

constexpr size_t kSnapshotGuardHeader = 48;
constexpr size_t kSnapshotGuardOverhead = 52;

// Whether the first 8 bytes of (buffer, length) are the envelope's magic and version.
bool snes_snapshot_guard_is_envelope(const uint8_t* buffer, size_t length);
// The identity an envelope's header names, NUL-ended, into `out`; false when
// the buffer is no envelope or ends before the identity field does. Only the
// header is read: the length and the CRC are not checked.
bool snes_snapshot_guard_peek_identity(const uint8_t* buffer, size_t length, char out[33]);
// A non-null text of 1 to 31 characters.
bool snes_snapshot_guard_identity_valid(const char* identity);
// The payload already lies at offset 48 of the buffer: writes the header and
// the trailer and returns L + 52, or 0. With a null buffer only measures.
size_t snes_snapshot_guard_finish(uint8_t* buffer, size_t capacity, size_t payload_length, const char* identity);
// Finds the payload of (buffer, length). A buffer that is not an envelope is
// its own payload when no identity is expected; an envelope needs the
// expected identity, its exact length and a matching CRC.
bool snes_snapshot_guard_open(const uint8_t* buffer, size_t length, const char* expected_identity,
                              const uint8_t** payload, size_t* payload_length);
