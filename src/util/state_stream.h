#pragma once
// The save-state stream: one record every serialiser hands its fields to.
// The same walk saves, loads or measures; the back end decides which.
#include <cstdint>
#include <cstdio>

struct SaveLoadHandler;
typedef void (*SaveLoadTransferFn)(SaveLoadHandler* h, void* data, size_t len);
typedef bool (*SaveLoadPeekFn)(SaveLoadHandler* h, size_t offset, void* dst, size_t len);

// Common head: transfer (never null) and peek (load streams only). The rest
// belongs to the back end, recognised by its transfer operation.
struct SaveLoadHandler {
  SaveLoadTransferFn transfer;
  SaveLoadPeekFn peek;
  // memory back end
  uint8_t* base;
  uint64_t capacity;
  uint64_t position;
  // file back end
  FILE* file;
  uint8_t saving;
  uint8_t failed;
};

void memory_sli_func(SaveLoadHandler* h, void* data, size_t len);
bool memory_sli_peek(SaveLoadHandler* h, size_t offset, void* dst, size_t len);
void file_sli_func(SaveLoadHandler* h, void* data, size_t len);
bool file_sli_peek(SaveLoadHandler* h, size_t offset, void* dst, size_t len);

// Builders. A save stream over (base, capacity); a load stream over
// (base, size); a measuring stream counts bytes into `position`.
SaveLoadHandler state_stream_memory_save(uint8_t* base, uint64_t capacity);
SaveLoadHandler state_stream_memory_load(const uint8_t* base, uint64_t size);
SaveLoadHandler state_stream_measure();
SaveLoadHandler state_stream_file(FILE* f, bool saving);

// Marks a memory or file stream failed; other or null streams are left alone.
void RtlStateStreamFail(SaveLoadHandler* h);
// Bytes left to read, or -1 (null, other kind, save direction, failed, ...).
int64_t RtlStateBytesRemaining(SaveLoadHandler* h);
