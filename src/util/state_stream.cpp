/*
 * Moves save-state bytes to or from a memory block or a stdio file through one transfer call, so
 * one field walk can save, load or count. A builder fills the record, and each transfer then
 * advances the memory position or the file's own offset. Failure is sticky: later transfers do
 * nothing, so a caller may finish its walk and test `failed` once.
 */
#include "util/state_stream.h"

#include <cstring>

void memory_sli_func(SaveLoadHandler* h, void* data, size_t len) {
  if (h->failed) return;
  uint64_t end = h->position + len;
  // The sum wraps for a huge `len`; caught here, it cannot pass the capacity test as a small
  // number.
  if (end < h->position) {
    h->failed = 1;
    return;
  }
  // A null base works only for saving, where it means counting; loading from one fails even for
  // zero bytes.
  if (h->base) {
    if (end > h->capacity) {
      h->failed = 1;
      return;
    }
    if (len) {
      if (h->saving)
        std::memcpy(h->base + h->position, data, len);
      else
        std::memcpy(data, h->base + h->position, len);
    }
    h->position = end;
  } else if (h->saving) {
    h->position = end;  // measuring
  } else {
    h->failed = 1;
  }
}

bool memory_sli_peek(SaveLoadHandler* h, size_t offset, void* dst, size_t len) {
  if (h->saving || h->failed || h->capacity < h->position) return false;
  // The tests below subtract rather than add, so a large offset cannot wrap: with 6 bytes
  // remaining, offset 5 and length 2 fail because 2 > 1.
  uint64_t remaining = h->capacity - h->position;
  if (offset > remaining || len > remaining - offset) return false;
  if (len) std::memcpy(dst, h->base + h->position + offset, len);
  return true;
}

void file_sli_func(SaveLoadHandler* h, void* data, size_t len) {
  if (h->failed) return;
  size_t moved = h->saving ? std::fwrite(data, 1, len, h->file) : std::fread(data, 1, len, h->file);
  // A short load may already have filled part of `data`.
  if (moved < len) h->failed = 1;
}

bool file_sli_peek(SaveLoadHandler* h, size_t offset, void* dst, size_t len) {
  long pos = std::ftell(h->file);
  if (h->saving || pos < 0 || h->failed) return false;
  if (static_cast<uint64_t>(offset) > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(pos)) return false;
  if (std::fseek(h->file, pos + static_cast<long>(offset), SEEK_SET) != 0) return false;
  size_t got = len ? std::fread(dst, 1, len, h->file) : 0;
  // Seeks back even after a short read, so the next transfer starts where it would have without
  // the peek.
  bool back = std::fseek(h->file, pos, SEEK_SET) == 0;
  return got == len && back;
}

SaveLoadHandler state_stream_memory_save(uint8_t* base, uint64_t capacity) {
  SaveLoadHandler h{};
  h.transfer = memory_sli_func;
  h.base = base;
  h.capacity = capacity;
  h.saving = 1;
  return h;
}

SaveLoadHandler state_stream_memory_load(const uint8_t* base, uint64_t size) {
  SaveLoadHandler h{};
  h.transfer = memory_sli_func;
  h.peek = memory_sli_peek;
  h.base = const_cast<uint8_t*>(base);  // never written in the load direction
  h.capacity = size;
  h.saving = 0;
  return h;
}

SaveLoadHandler state_stream_measure() { return state_stream_memory_save(nullptr, 0); }

SaveLoadHandler state_stream_file(FILE* f, bool saving) {
  SaveLoadHandler h{};
  h.transfer = file_sli_func;
  h.peek = saving ? nullptr : file_sli_peek;
  h.file = f;
  h.saving = saving ? 1 : 0;
  return h;
}

void RtlStateStreamFail(SaveLoadHandler* h) {
  if (!h) return;
  if (h->transfer == memory_sli_func || h->transfer == file_sli_func) h->failed = 1;
}

int64_t RtlStateBytesRemaining(SaveLoadHandler* h) {
  if (!h || h->saving || h->failed) return -1;
  if (h->transfer == memory_sli_func) {
    if (h->position > h->capacity) return -1;
    return static_cast<int64_t>(h->capacity - h->position);
  }
  if (h->transfer == file_sli_func) {
    long pos = std::ftell(h->file);
    if (pos < 0) return -1;
    // Measures by seeking to the end and back: at offset 40 of a 100-byte file the answer is 60.
    if (std::fseek(h->file, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(h->file);
    if (std::fseek(h->file, pos, SEEK_SET) != 0) return -1;
    if (end < pos) return -1;
    return end - pos;
  }
  return -1;
}
