#pragma once
// Writers that keep file output off the emulation thread. The producer
// copies a record into a bounded in-memory ring and returns at once; a
// writer thread of its own drains the ring to disk and reports the first
// error as a code the producer can poll. The producer never blocks: a full
// ring is error 1 and the record is lost.
//
// Trace writer: CSV rows into rotating segment files "<prefix>-NNN.csv"
// (numbered from 1, at most `max_segments` kept), each starting with the
// header text.
//
// Replay writer: a replay text file with a snapshot companion ("<path>.sav",
// "S <offset> <length> <fnv1a>" lines), copies of the configuration and mods
// files beside it, and per-frame FNV-1a hashes of four data blocks
// ("H <frame> <h0> <h1> <h2> <h3>").
//
// One producer thread per writer.
#include <cstddef>
#include <cstdint>

struct SnesTraceWriter;
struct SnesReplayWriter;

constexpr uint32_t kTraceWriterRingBytes = 4u * 1024 * 1024;
constexpr uint32_t kTraceWriterRowMax = 8192;
constexpr uint32_t kReplayWriterRingBytes = 16u * 1024 * 1024;

// Null when an argument is null or zero, the prefix has 2048 characters or
// more, or memory or the thread cannot be had.
SnesTraceWriter* SnesTraceWriterOpen(const char* prefix, const char* header, uint64_t segment_bytes,
                                     uint32_t max_segments);
// 1 when queued. A null row or a length of 0 or above 8192 is error 2.
int SnesTraceWriterWrite(SnesTraceWriter* w, const void* row, size_t length);
// The current error's text, or null.
const char* SnesTraceWriterError(SnesTraceWriter* w);
// Drains what is queued, stops the thread, frees the writer; returns the
// final error text or null.
const char* SnesTraceWriterClose(SnesTraceWriter* w);

SnesReplayWriter* SnesReplayWriterCreate();
int SnesReplayWriterBegin(SnesReplayWriter* w, const char* replay_path, const char* header, const char* config_path,
                          const char* mods_path, const char* mods_text);
int SnesReplayWriterSnapshot(SnesReplayWriter* w, const void* data, size_t length);
int SnesReplayWriterLine(SnesReplayWriter* w, const char* text);
int SnesReplayWriterFrame(SnesReplayWriter* w, uint32_t frame, const void* data0, size_t length0, const void* data1,
                          size_t length1, const void* data2, size_t length2, const void* data3, size_t length3);
int SnesReplayWriterRemove(SnesReplayWriter* w, const char* path);
int SnesReplayWriterEnd(SnesReplayWriter* w);
const char* SnesReplayWriterError(SnesReplayWriter* w);
const char* SnesReplayWriterDestroy(SnesReplayWriter* w);

// Tests only: ring positions of writers opened from now on start here, so a
// test can cross the 2^31 and 2^32 marks without writing gigabytes.
void snes_writer_start_position_for_tests(uint32_t position);
// Free bytes in a trace writer's ring, so a stress test can pace itself to
// the disk instead of to the clock.
uint64_t snes_trace_writer_free_for_tests(SnesTraceWriter* w);
