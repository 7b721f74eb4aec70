#pragma once
// Whether a ROM file is the dump the game was built from, and what it is in
// words when it is not: three digests, a table of known revisions, the
// required SHA-256, archive signatures and the internal header.
#include <cstddef>
#include <cstdint>
#include <string>

// One known revision. Any text may be null or empty; an empty digest is not
// compared. Digests compare without regard to ASCII case.
struct RomRevision {
  const char* label;   // shown to the user
  const char* sha256;  // 64 hex digits
  const char* sha1;    // 40 hex digits
  const char* crc32;   // 8 hex digits
  const char* note;    // appended to the "wrong ROM" message for this row
};

// What a check is given.
struct RomIdentityRequirement {
  const char* sha256;  // required dump; null or empty: nothing required
  const RomRevision* rows;
  int32_t row_count;
  const char* name;  // game name; null selects the short messages
  const char* hint;  // appended to the long messages
};

enum RomIdentityCode : int32_t {
  kRomVerified = 0,
  kRomWrong = 1,
  kRomNotRecognized = 2,
  kRomArchive = 3,
  kRomUnreadable = 4,
};

struct RomIdentityVerdict {
  int32_t code;
  const char* archive_kind;  // "ZIP", "7-Zip", "RAR" or "gzip" for code 3
  int32_t row_index;         // matched revision row, -1 for none
  char sha256[65];           // lower-case hex
  char sha1[41];             // lower-case hex
  char crc32[9];             // "%08X"
};

// 1 when the row has a non-empty digest and every non-empty one equals the
// given text (a null or empty given text never equals one).
int snes_rom_revision_matches(const RomRevision* row, const char* sha256, const char* sha1, const char* crc32);
// Index of the first row whose non-empty SHA-256 equals `sha256`, else -1.
int snes_rom_revision_find_sha256(const RomRevision* rows, int32_t count, const char* sha256);

// Checks an image held in memory (copier header included, if any). Returns the
// code; fills the verdict when given and the message when given with a
// capacity above 0 (cut at the capacity).
int snes_rom_identity_check_image(const uint8_t* image, size_t size, const RomRevision* rows, int32_t count,
                                  const char* required_sha256, const char* name, const char* hint,
                                  RomIdentityVerdict* verdict, char* message, size_t capacity);
// Reads the file whole and checks it. Nothing required: 0 without opening it.
int snes_rom_identity_check_file(const char* path, const RomRevision* rows, int32_t count, const char* required_sha256,
                                 const char* name, const char* hint, RomIdentityVerdict* verdict, char* message,
                                 size_t capacity);

// Reads a whole file into a new malloc'd buffer (null for an empty file).
// Returns 1 when read, 0 when it cannot be opened or read, -1 when it is no
// regular file or is larger than any ROM; `reason` (when given) says why.
int snes_rom_file_read(const char* path, uint8_t** data, size_t* size, std::string* reason = nullptr);

// The archive a file's first bytes announce: "ZIP", "7-Zip", "RAR" or
// "gzip"; null for anything else.
const char* snes_rom_archive_kind(const uint8_t* bytes, size_t size);

// Title of a verdict for the user: "ROM verified", "Wrong ROM", "ROM not
// recognized", "Archive, not a ROM", "ROM unreadable".
const char* snes_rom_identity_title(int code);
