#pragma once
// Rollback images: a snapshot plus the runtime's own execution state around
// the machine (guest registers, the scheduled APU port writes, clocks and
// pacing estimates, the interpreter bridge's position, PPU and DMA latches
// outside the machine stream), so the machine can be put back exactly at a
// frame boundary and run again with identical results.
//
// Image: snapshot (n) | game rollback extra (e) | e as u32 | execution block.
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;

constexpr size_t kExecutionBlockSize = 18568;
constexpr size_t kExecutionBlockOldSize = 18536;  // version 6, without the frame clock
constexpr uint32_t kExecutionBlockVersion = 7;
constexpr size_t kRollbackTail = kExecutionBlockSize + 4;
constexpr size_t kRollbackSnapshotRoom = 1u << 20;

// The buffer size that always suffices (snapshot room + tail + game extra).
size_t RtlRollbackSnapshotBound();
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity);
bool RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length);

// The stream form of the execution block, for a game's extra-state hooks.
void RtlSaveExecutionState(SaveLoadHandler* stream);
bool RtlLoadExecutionState(SaveLoadHandler* stream);
void RtlApplyExecutionState();

// Images for peers: the S-DSP output ring is silenced while they are taken, so
// they do not depend on audio one host has played and another has not.
size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t capacity);
size_t RtlNetplaySnapshotHashedBytes(size_t length);
bool RtlSaveSnapshotRingBlanked(const char* path);

// The S-DSP output ring's write counter, and moving it back (never before the
// read counter).
uint32_t RtlAudioProducerCursor();
void RtlAudioRewindProducer(uint32_t cursor);

// Fills an execution block from the live runtime (tests and diagnostics).
void rtl_execution_block_fill(uint8_t* block);
