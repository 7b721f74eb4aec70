/*
 * Decides whether a ROM is the required one and explains the result in words. The file check reads
 * the file and hands its bytes to the image check, which drops a copier header, computes SHA-256,
 * SHA-1 and CRC-32, and looks for a matching row among the known revisions. The required SHA-256
 * alone decides whether the ROM is verified; the row, the archive test and the header description
 * serve to name what was given instead. Messages are built piece by piece with appendf() in the
 * caller's buffer.
 */
#include "services/rom_identity.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "services/rom_header.h"
#include "util/crc32.h"
#include "util/sha.h"
#include "util/text_util.h"
#include "util/user_file.h"

namespace {

bool empty(const char* s) { return !s || !*s; }

// A missing digest equals nothing, not even another missing one. Case is ignored, so tables may
// use either form of hex.
bool digest_equal(const char* a, const char* b) {
  if (empty(a) || empty(b)) return false;
  return std::strlen(a) == std::strlen(b) && strcasecmp(a, b) == 0;
}

// Appends only while the message has room beyond its NUL, so a message cut at
// the capacity is never extended by a later, shorter piece.
void appendf(char* message, size_t capacity, const char* fmt, ...) {
  // A null message makes each call do nothing, so the image check can run without a buffer.
  // Otherwise the message must already end in a NUL.
  if (!message || capacity == 0) return;
  size_t len = std::strlen(message);
  if (len + 1 >= capacity) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message + len, capacity - len, fmt, ap);
  va_end(ap);
}


// Falls back to the bare SHA-256 when the required digest has no row, or its row has no label.
void requirement_text(const RomRevision* rows, int32_t count, const char* required, char out[256]) {
  int i = snes_rom_revision_find_sha256(rows, count, required);
  if (i >= 0 && !empty(rows[i].label))
    std::snprintf(out, 256, "%s (SHA-256 %s)", rows[i].label, required);
  else
    std::snprintf(out, 256, "the original ROM (SHA-256 %s)", required);
}

}  // namespace

// Returns 1 when the file was read, -1 when it was refused and 0 for other failures. An empty file
// gives 1 with null data. The caller releases the data with std::free.
int snes_rom_file_read(const char* path, uint8_t** data, size_t* size, std::string* reason) {
  *data = nullptr;
  *size = 0;
  std::string why;
  char* bytes = ReadWholeFile(path, size, kUserRomFileMax, &why);
  if (!bytes) {
    // errno is read before `reason` is assigned, since a string assignment may allocate and change
    // it.
    const bool refused = user_file_refused(errno);
    if (reason) *reason = why;
    return refused ? -1 : 0;
  }
  if (*size == 0) {
    std::free(bytes);
    return 1;
  }
  *data = reinterpret_cast<uint8_t*>(bytes);
  return 1;
}

const char* snes_rom_identity_title(int code) {
  switch (code) {
    case kRomVerified: return "ROM verified";
    case kRomWrong: return "Wrong ROM";
    case kRomNotRecognized: return "ROM not recognized";
    case kRomArchive: return "Archive, not a ROM";
    default: return "ROM unreadable";
  }
}

// Every digest the row fills in must match; blank ones are skipped. A row with just a CRC-32
// matches on that alone, and a row with no digests matches nothing.
int snes_rom_revision_matches(const RomRevision* row, const char* sha256, const char* sha1, const char* crc32) {
  if (!row) return 0;
  const char* mine[3] = {row->sha256, row->sha1, row->crc32};
  const char* given[3] = {sha256, sha1, crc32};
  bool any = false;
  for (int i = 0; i < 3; i++) {
    if (empty(mine[i])) continue;
    any = true;
    if (!digest_equal(mine[i], given[i])) return 0;
  }
  return any ? 1 : 0;
}

// Returns the first matching row, or -1, also for an empty digest or table.
int snes_rom_revision_find_sha256(const RomRevision* rows, int32_t count, const char* sha256) {
  if (!rows || count <= 0 || empty(sha256)) return -1;
  for (int32_t i = 0; i < count; i++)
    if (digest_equal(rows[i].sha256, sha256)) return i;
  return -1;
}

// `name` chooses the wording: with it the message is written in full sentences, without it in a
// short form that leaves out `note` and `hint`. `verdict` and `message` may both be null.
int snes_rom_identity_check_image(const uint8_t* image, size_t size, const RomRevision* rows, int32_t count,
                                  const char* required, const char* name, const char* hint,
                                  RomIdentityVerdict* verdict, char* message, size_t capacity) {
  RomIdentityVerdict local;
  RomIdentityVerdict* v = verdict ? verdict : &local;
  std::memset(v, 0, sizeof *v);
  // Zero would be a valid row, so -1 stands for no match.
  v->row_index = -1;
  bool has_msg = message && capacity > 0;
  if (has_msg) message[0] = 0;
  if (!has_msg) message = nullptr, capacity = 0;

  if (!image || size == 0) {
    v->code = kRomUnreadable;
    appendf(message, capacity, "%s", name ? "This file is empty." : "Cannot read this file (it is empty).");
    return v->code;
  }

  const uint8_t* img = image;
  size_t img_size = size;
  // A remainder of 512 marks a copier header: 1,049,088 bytes become 1,048,576. The digests are
  // taken after it is dropped, so a dump with or without one gives the same result.
  if (size % 1024 == 512) {
    img += 512;
    img_size -= 512;
  }
  uint8_t d256[32], d1[20];
  sha256_compute(img, img_size, d256);
  snes_sha1_compute(img, img_size, d1);
  digest_hex(d256, 32, v->sha256);
  digest_hex(d1, 20, v->sha1);
  std::snprintf(v->crc32, sizeof v->crc32, "%08X", crc32_compute(img, img_size));

  if (rows && count > 0) {
    for (int32_t i = 0; i < count; i++) {
      if (!snes_rom_revision_matches(&rows[i], v->sha256, v->sha1, v->crc32)) continue;
      // The first match stands unless a later one carries the required SHA-256. If rows 1 and 3
      // both match and 3 is the required one, row_index ends as 3.
      if (v->row_index < 0 || (!empty(required) && digest_equal(rows[i].sha256, required))) v->row_index = i;
    }
  }
  // With no required digest, any image that is not empty passes. A verified image need not have a
  // row, so row_index can still be -1 here, and the message stays empty.
  if (empty(required) || digest_equal(v->sha256, required)) {
    v->code = kRomVerified;
    return v->code;
  }

  if (v->row_index < 0) {
    // Tests the bytes as given, not after the 512-byte cut, because an archive's signature is at
    // the very start. An image that matched a row is not tested.
    if (const char* kind = snes_rom_archive_kind(image, size)) {
      v->code = kRomArchive;
      v->archive_kind = kind;
      if (name)
        appendf(message, capacity,
                "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was "
                "inside.",
                kind);
      else
        appendf(message, capacity, "This is a %s archive: extract the ROM from it first.", kind);
      return v->code;
    }
  }
  v->code = v->row_index < 0 ? kRomNotRecognized : kRomWrong;
  // The code is already settled here; the rest just builds text.
  if (!message) return v->code;

  char req[256];
  requirement_text(rows, count, required, req);
  if (v->code == kRomNotRecognized) {
    char desc[320];
    // `img` is passed without its copier header, as the header offsets require.
    bool described = describe_header(img, img_size, name ? 0 : 1, desc, sizeof desc) == 1;
    if (name) {
      if (described) appendf(message, capacity, "%s ", desc);
      appendf(message, capacity,
              "This file does not match any known dump (its SHA-256 is %s). It may be another revision or region, "
              "a hack, a translation or a bad dump. %s needs %s.",
              v->sha256, name, req);
    } else {
      appendf(message, capacity, "Not a known dump");
      if (described) appendf(message, capacity, " (%s)", desc);
      appendf(message, capacity, ". Select %s.", req);
    }
  } else {
    const RomRevision& row = rows[v->row_index];
    const char* label = empty(row.label) ? "a different ROM" : row.label;
    if (!name) {
      appendf(message, capacity, "Wrong ROM: this is %s. Select %s.", label, req);
      return v->code;
    }
    appendf(message, capacity, "This is %s. %s needs %s.", label, name, req);
    if (!empty(row.note)) appendf(message, capacity, " %s", row.note);
  }
  // Reached for both wrong and unrecognized images, so the hint follows either long message.
  if (name && !empty(hint)) appendf(message, capacity, " %s", hint);
  return v->code;
}

int snes_rom_identity_check_file(const char* path, const RomRevision* rows, int32_t count, const char* required,
                                 const char* name, const char* hint, RomIdentityVerdict* verdict, char* message,
                                 size_t capacity) {
  RomIdentityVerdict local;
  RomIdentityVerdict* v = verdict ? verdict : &local;
  // With nothing to compare against, the file is not even opened, so a missing file also passes
  // and the verdict holds no digests.
  if (empty(required)) {
    std::memset(v, 0, sizeof *v);
    v->row_index = -1;
    if (message && capacity > 0) message[0] = 0;
    return kRomVerified;
  }
  uint8_t* buf = nullptr;
  size_t size = 0;
  std::string reason;
  // An empty file also arrives here, with a null buffer: the image check reports it as empty, and
  // freeing null does nothing.
  if (!empty(path) && snes_rom_file_read(path, &buf, &size, &reason) == 1) {
    int code = snes_rom_identity_check_image(buf, size, rows, count, required, name, hint, v, message, capacity);
    std::free(buf);
    return code;
  }
  // Reached when the path is empty or the read did not return 1. An empty path leaves `reason`
  // empty and gets the general wording.
  std::memset(v, 0, sizeof *v);
  v->row_index = -1;
  v->code = kRomUnreadable;
  if (message && capacity > 0) {
    message[0] = 0;
    if (!reason.empty())
      appendf(message, capacity, "%s (%s).", name ? "This file could not be read" : "Cannot read this file",
              reason.c_str());
    else
      appendf(message, capacity, "%s",
              name ? "This file could not be read. It may have been moved or deleted." : "Cannot read this file.");
  }
  return v->code;
}

// Returns a string literal, so the verdict can keep the pointer without owning it. Each test
// checks `n` before reading, so short input is not read past its end.
const char* snes_rom_archive_kind(const uint8_t* p, size_t n) {
  if (!p) return nullptr;
  if (n >= 4 && p[0] == 'P' && p[1] == 'K' &&
      ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
  if (n >= 6 && std::memcmp(p, k7z, 6) == 0) return "7-Zip";
  if (n >= 6 && std::memcmp(p, kRar, 6) == 0) return "RAR";
  if (n >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
  return nullptr;
}
