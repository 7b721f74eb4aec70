/*
 * Applies IPS, IPS32 and BPS patches to a ROM held in memory. The format is chosen by the patch's
 * first bytes, and each patcher builds the result in its own malloc buffer under a shared size
 * cap. The out parameters are written only on success; a refusal frees the buffer and leaves them
 * as they were. A BPS patch proves itself, its source and its result by CRC, while an IPS patch is
 * held only to its bounds.
 */
#include "services/launcher_patch.h"

#include <cstdlib>
#include <cstring>

#include "services/bps_number.h"
#include "util/crc32.h"

size_t launcher_patch_max_output(size_t source_length) {
  const size_t floor = size_t(64) << 20;
  const size_t extra = size_t(16) << 20;
  // The sum stops at SIZE_MAX instead of wrapping. A 4 MiB source gives 20 MiB, so the 64 MiB
  // floor holds; a 60 MiB source gives 76 MiB.
  size_t grown = source_length > SIZE_MAX - extra ? SIZE_MAX : source_length + extra;
  return grown > floor ? grown : floor;
}

int ips_detect_format(const uint8_t* data, size_t length) {
  if (!data || length < 4) return 0;
  if (length > 4 && std::memcmp(data, "PATCH", 5) == 0) return 1;
  if (length > 4 && std::memcmp(data, "IPS32", 5) == 0) return 2;
  if (std::memcmp(data, "BPS1", 4) == 0) return 3;
  return 0;
}

int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** data_out, size_t* length_out) {
  if (patch && patch_length > 3 && std::memcmp(patch, "BPS1", 4) == 0)
    return bps_apply(source, source_length, patch, patch_length, data_out, length_out);
  return ips_apply(source, source_length, patch, patch_length, data_out, length_out);
}

int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
              uint8_t** data_out, size_t* length_out) {
  if (!data_out || !length_out || (!source && source_length) || !patch || patch_length <= 4) return 0;
  size_t width;
  const char* marker;
  // The five bytes compared are covered by the length test above. The minimum of 8 is the magic
  // plus "EOF"; IPS32 needs 9 for "EEOF".
  if (std::memcmp(patch, "PATCH", 5) == 0 && patch_length >= 8) {
    width = 3;
    marker = "EOF";
  } else if (std::memcmp(patch, "IPS32", 5) == 0 && patch_length >= 9) {
    width = 4;
    marker = "EEOF";
  } else {
    return 0;
  }
  const size_t max_out = launcher_patch_max_output(source_length);
  // Never zero, because the doubling below would not grow from it.
  size_t capacity = source_length ? source_length : 4096;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(capacity));
  if (!buf) return 0;
  if (source_length) std::memcpy(buf, source, source_length);
  size_t length = source_length;

  size_t pos = 5;
  // Fewer bytes than an offset needs: the patch ends there, marker or not.
  while (patch_length - pos >= width) {
    if (std::memcmp(patch + pos, marker, width) == 0) break;
    uint64_t offset = 0;
    // Big-endian: bytes 01 02 03 give 0x010203.
    for (size_t i = 0; i < width; i++) offset = offset << 8 | patch[pos + i];
    pos += width;
    if (patch_length - pos < 2) goto refuse;
    {
      size_t size = size_t(patch[pos]) << 8 | patch[pos + 1];
      pos += 2;
      size_t count;
      // A size of zero marks a run: a two-byte count and one fill byte follow in place of data.
      bool run = size == 0;
      uint8_t fill = 0;
      if (run) {
        if (patch_length - pos < 3) goto refuse;
        count = size_t(patch[pos]) << 8 | patch[pos + 1];
        fill = patch[pos + 2];
        pos += 3;
      } else {
        if (patch_length - pos < size) goto refuse;
        count = size;
      }
      // Summed in 64 bits, so even a four-byte offset plus 65535 cannot wrap past the cap test.
      uint64_t end = offset + count;
      if (end > max_out) goto refuse;
      if (end > capacity) {
        size_t cap = capacity;
        while (cap < end) cap *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(buf, cap));
        // A failed realloc leaves the old block allocated, and refuse frees it.
        if (!grown) goto refuse;
        buf = grown;
        capacity = cap;
      }
      // Writing past the current end can leave a gap. It is zeroed here because malloc and realloc
      // leave new bytes undefined; the record then overwrites its own part.
      if (end > length) {
        std::memset(buf + length, 0, size_t(end) - length);
        length = size_t(end);
      }
      if (run)
        std::memset(buf + offset, fill, count);
      else
        std::memcpy(buf + offset, patch + pos, count), pos += count;
    }
  }
  *data_out = buf;
  *length_out = length;
  return 1;
refuse:
  std::free(buf);
  return 0;
}

int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
              uint8_t** data_out, size_t* length_out) {
  // 19 bytes is the least possible: 4 of magic, three one-byte numbers and the 12-byte footer.
  if (!data_out || !length_out || !patch || patch_length < 19 || (!source && source_length) ||
      std::memcmp(patch, "BPS1", 4) != 0)
    return 0;
  const size_t footer = patch_length - 12;
  // The footer holds the CRCs of source, target and patch in that order; the last covers
  // everything before itself.
  if (crc32_compute(patch, patch_length - 4) != bps_le32(patch + patch_length - 4)) return 0;
  if (crc32_compute(source, source_length) != bps_le32(patch + footer)) return 0;
  size_t pos = 4;
  uint64_t source_size, target_size, meta_size;
  if (!bps_read_varint(patch, footer, &pos, &source_size, true) ||
      !bps_read_varint(patch, footer, &pos, &target_size, true) || !bps_read_varint(patch, footer, &pos, &meta_size, true))
    return 0;
  // The numbers are read only up to the footer, so pos cannot have passed it and the subtraction
  // cannot wrap.
  if (source_size != source_length || meta_size > footer - pos) return 0;
  pos += size_t(meta_size);
  if (target_size > launcher_patch_max_output(source_length)) return 0;
  // malloc(0) may return null, which would look like a failure for an empty target.
  uint8_t* out = static_cast<uint8_t*>(std::malloc(target_size ? size_t(target_size) : 1));
  if (!out) return 0;
  size_t done = 0;
  // Both positions carry over between actions: each offset moves from where the previous copy of
  // its kind ended.
  uint64_t src_rel = 0, tgt_rel = 0;
  while (done < target_size) {
    uint64_t action;
    if (!bps_read_varint(patch, footer, &pos, &action, true)) goto refuse;
    {
      // The low two bits choose the action and the rest is the length less one: 13 is action 1
      // with length 4.
      uint64_t length = (action >> 2) + 1;
      if (length > target_size - done) goto refuse;
      switch (action & 3) {
        case 0:
          if (done > source_length || length > source_length - done) goto refuse;
          std::memcpy(out + done, source + done, size_t(length));
          break;
        case 1:
          if (length > footer - pos) goto refuse;
          std::memcpy(out + done, patch + pos, size_t(length));
          pos += size_t(length);
          break;
        case 2: {
          uint64_t off;
          if (!bps_read_varint(patch, footer, &pos, &off, true) || !bps_move_relative(off, &src_rel)) goto refuse;
          if (src_rel > source_length || length > source_length - src_rel) goto refuse;
          std::memcpy(out + done, source + src_rel, size_t(length));
          src_rel += length;
          break;
        }
        default: {
          uint64_t off;
          if (!bps_read_varint(patch, footer, &pos, &off, true) || !bps_move_relative(off, &tgt_rel)) goto refuse;
          if (tgt_rel >= done) goto refuse;
          // Copied forward one byte at a time because the ranges may overlap: starting at done - 1
          // repeats the last byte, each read finding what the step before wrote.
          for (uint64_t i = 0; i < length; i++) out[done + i] = out[tgt_rel + i];
          tgt_rel += length;
          break;
        }
      }
      done += size_t(length);
    }
  }
  // The actions must end exactly at the footer, so leftover patch bytes are refused even when the
  // target is complete.
  if (pos != footer || crc32_compute(out, done) != bps_le32(patch + footer + 4)) goto refuse;
  *data_out = out;
  *length_out = done;
  return 1;
refuse:
  std::free(out);
  return 0;
}
