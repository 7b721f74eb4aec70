/*
 * Builds a patched copy of a ROM in a buffer of its own and leaves the source bytes untouched. The
 * entry point clears the caller's outputs, picks the format from the leading bytes and, for BPS,
 * checks the patch's own checksum before any of it is parsed. Each format routine then fills one
 * shared buffer object and returns a status. Only an ok status moves the buffer to the caller; on
 * every other path the object's destructor frees it.
 */
#include "services/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "services/bps_number.h"
#include "util/crc32.h"

namespace {

// The output image: a zero-filled buffer that grows by doubling, never past
// the limit; the image length is tracked apart from the capacity.
struct Image {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  // Must be set before start() or reserve(), since both clamp the capacity to it.
  size_t limit = 0;

  ~Image() { std::free(data); }

  bool start(size_t wanted) {
    size_t cap = 1;
    while (cap < wanted && cap <= limit / 2) cap *= 2;
    if (cap < 0x8000) cap = 0x8000;
    if (cap > limit) cap = limit;
    data = static_cast<uint8_t*>(std::calloc(cap, 1));
    capacity = data ? cap : 0;
    return data != nullptr;
  }

  // 0 ok, 4 beyond the limit, 5 out of memory.
  int reserve(size_t request) {
    if (request > limit) return kRomPatchTooLarge;
    if (request <= capacity) return kRomPatchOk;
    size_t cap = capacity ? capacity : 0x8000;
    while (cap < request) cap = cap > limit / 2 ? limit : cap * 2;
    if (cap > limit) cap = limit;
    // Kept in a separate pointer: when realloc fails, `data` still owns the old block and the
    // destructor frees it.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, cap));
    if (!grown) return kRomPatchNoMemory;
    // realloc leaves the new tail undefined. A record may start past the current end, and the gap
    // it skips has to read as zero.
    std::memset(grown + capacity, 0, cap - capacity);
    data = grown;
    capacity = cap;
    return kRomPatchOk;
  }

  // Clearing `data` passes ownership to the caller; otherwise the destructor would free the block
  // just handed out.
  void hand_out(uint8_t** out, size_t* out_length) {
    *out = data;
    *out_length = length;
    data = nullptr;
  }
};

// Records are applied in file order, so a later one overwrites an earlier one. `pos` never passes
// `n`, which keeps the unsigned `n - pos` checks from wrapping.
int apply_ips(const uint8_t* src, size_t src_len, const uint8_t* p, size_t n, Image& img) {
  if (src_len > img.limit) return kRomPatchTooLarge;
  if (!img.start(src_len)) return kRomPatchNoMemory;
  if (src_len) std::memcpy(img.data, src, src_len);
  img.length = src_len;
  size_t pos = 5;
  for (;;) {
    // The end marker is looked for before each record, so a patch of "PATCH"
    // and "EOF" alone is valid and changes nothing.
    if (n - pos < 3) return kRomPatchInvalid;
    // These three bytes also spell offset 0x454F46, so a record at that offset is taken as the
    // end.
    if (std::memcmp(p + pos, "EOF", 3) == 0) break;
    if (n - pos < 5) return kRomPatchInvalid;
    size_t offset = size_t(p[pos]) << 16 | size_t(p[pos + 1]) << 8 | p[pos + 2];
    size_t size = size_t(p[pos + 3]) << 8 | p[pos + 4];
    pos += 5;
    if (size) {
      if (n - pos < size) return kRomPatchInvalid;
      size_t end = offset + size;
      if (end > img.limit) return kRomPatchTooLarge;
      if (int r = img.reserve(end)) return r;
      std::memcpy(img.data + offset, p + pos, size);
      pos += size;
      if (end > img.length) img.length = end;
    } else {
      // Size 0 marks a run: a two-byte count and one fill byte. For example 00 10 00, 00 00, 00 04
      // FF writes FF to 0x1000 through 0x1003 and makes the image at least 0x1004 long.
      if (n - pos < 3) return kRomPatchInvalid;
      size_t run = size_t(p[pos]) << 8 | p[pos + 1];
      uint8_t fill = p[pos + 2];
      pos += 3;
      if (run == 0) return kRomPatchInvalid;
      size_t end = offset + run;
      if (end > img.limit) return kRomPatchTooLarge;
      if (int r = img.reserve(end)) return r;
      std::memset(img.data + offset, fill, run);
      if (end > img.length) img.length = end;
    }
  }
  pos += 3;
  if (pos == n) return kRomPatchOk;
  // After the marker, only a three-byte final length may follow. It can shorten the image; a
  // larger value changes nothing.
  if (n - pos != 3) return kRomPatchInvalid;
  size_t trunc = size_t(p[pos]) << 16 | size_t(p[pos + 1]) << 8 | p[pos + 2];
  if (trunc < img.length) img.length = trunc;
  return kRomPatchOk;
}

int apply_bps(const uint8_t* src, size_t src_len, const uint8_t* p, size_t n, Image& img) {
  // The last 12 bytes hold the CRC-32 of source, target and patch, in that order. Using their
  // start as the read limit keeps actions from consuming them. The caller's 16-byte minimum keeps
  // this at 4 or more.
  const size_t footer = n - 12;
  size_t pos = 4;
  uint64_t source_size, target_size, meta_size;
  if (!bps_read_varint(p, footer, &pos, &source_size, false) ||
      !bps_read_varint(p, footer, &pos, &target_size, false) || !bps_read_varint(p, footer, &pos, &meta_size, false))
    return kRomPatchInvalid;
  if (meta_size > footer - pos) return kRomPatchInvalid;
  pos += size_t(meta_size);
  // The cheap length comparison comes first, so the CRC is computed only over a source of the
  // right size.
  if (source_size != src_len || crc32_compute(src, src_len) != bps_le32(p + footer)) return kRomPatchWrongSource;
  if (target_size > img.limit) return kRomPatchTooLarge;
  if (!img.start(size_t(target_size))) return kRomPatchNoMemory;
  // The actions below write without growing the buffer, so the whole target has to fit beforehand.
  if (int r = img.reserve(target_size ? size_t(target_size) : 1)) return r;

  // Separate cursors for the two copy kinds. Each persists between actions, and every offset moves
  // it from where its last copy ended.
  uint64_t src_rel = 0, tgt_rel = 0;
  size_t out = 0;
  while (pos < footer) {
    uint64_t action;
    if (!bps_read_varint(p, footer, &pos, &action, false)) return kRomPatchInvalid;
    // The low two bits choose the action and the rest is the length minus one: 13 is binary 1101,
    // so action 1 with length 4.
    uint64_t length = (action >> 2) + 1;
    // Keeps `out` within the target size, so this subtraction cannot wrap on the next pass.
    if (length > target_size - out) return kRomPatchInvalid;
    switch (action & 3) {
      case 0:  // source read
        // A source read takes the bytes at the output position itself and moves neither cursor.
        if (out + length > src_len) return kRomPatchInvalid;
        std::memcpy(img.data + out, src + out, size_t(length));
        break;
      case 1:  // target read
        if (length > footer - pos) return kRomPatchInvalid;
        std::memcpy(img.data + out, p + pos, size_t(length));
        pos += size_t(length);
        break;
      case 2: {  // source copy
        uint64_t off;
        if (!bps_read_varint(p, footer, &pos, &off, false) || !bps_move_relative(off, &src_rel))
          return kRomPatchInvalid;
        if (src_rel > src_len || length > src_len - src_rel) return kRomPatchInvalid;
        std::memcpy(img.data + out, src + src_rel, size_t(length));
        src_rel += length;
        break;
      }
      default: {  // target copy: byte by byte, so a copy may repeat what it just wrote
        uint64_t off;
        if (!bps_read_varint(p, footer, &pos, &off, false) || !bps_move_relative(off, &tgt_rel))
          return kRomPatchInvalid;
        // The copy must start in bytes already written. With `out` 10, cursor 9 and length 5, byte
        // 9 is repeated into 10 through 14; memcpy would be undefined for such an overlap.
        if (tgt_rel >= out) return kRomPatchInvalid;
        for (uint64_t i = 0; i < length; i++) img.data[out + i] = img.data[tgt_rel + i];
        tgt_rel += length;
        break;
      }
    }
    out += size_t(length);
  }
  if (out != target_size) return kRomPatchInvalid;
  img.length = out;
  if (crc32_compute(img.data, out) != bps_le32(p + footer + 4)) return kRomPatchBadResult;
  return kRomPatchOk;
}

}  // namespace

// Looks only at the magic and minimum length, so a nonzero answer does not mean the patch will
// apply.
int snes_rom_patch_detect(const uint8_t* data, size_t length) {
  if (!data) return 0;
  if (length >= 8 && std::memcmp(data, "PATCH", 5) == 0) return 1;
  if (length >= 16 && std::memcmp(data, "BPS1", 4) == 0) return 2;
  return 0;
}

int snes_rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                         size_t size_limit, uint8_t** image_out, size_t* length_out) {
  if (image_out) *image_out = nullptr;
  if (length_out) *length_out = 0;
  if (!image_out || !length_out || !patch || !source || size_limit == 0 || patch_length < 8) return kRomPatchInvalid;
  Image img;
  img.limit = size_limit;
  int status;
  if (std::memcmp(patch, "PATCH", 5) == 0) {
    status = apply_ips(source, source_length, patch, patch_length, img);
  } else {
    // The stored CRC covers everything before its own four bytes. The length test has to come
    // first, or the later reads could pass the end of a short patch.
    if (patch_length < 16 || std::memcmp(patch, "BPS1", 4) != 0 ||
        crc32_compute(patch, patch_length - 4) != bps_le32(patch + patch_length - 4))
      return kRomPatchInvalid;
    status = apply_bps(source, source_length, patch, patch_length, img);
  }
  if (status == kRomPatchOk) img.hand_out(image_out, length_out);
  return status;
}

const char* snes_rom_patch_status_text(int code) {
  switch (code) {
    case kRomPatchOk: return "ok";
    case kRomPatchInvalid: return "patch is not a valid IPS or BPS file";
    case kRomPatchWrongSource: return "patch was made for a different source ROM";
    case kRomPatchBadResult: return "patched result failed its own checksum";
    case kRomPatchTooLarge: return "patched result exceeds the size limit";
    case kRomPatchNoMemory: return "out of memory";
    default: return "unknown patch error";
  }
}
