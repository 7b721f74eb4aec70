#pragma once
// Small text and file operations shared by the configuration reader and
// writer, the shader-preset reader and a few host paths.
//
// Text operations work on NUL-terminated 8-bit text, fold case only for the
// ASCII letters A-Z, and cut the caller's buffer in place instead of
// allocating: a cursor (char**) walks a buffer and each call returns the next
// piece with a NUL written after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/crc32.h"  // crc32(): the program's one CRC-32
#include "util/user_file.h"

// Reads a whole file into a new malloc'd buffer with a NUL after the bytes;
// the byte count goes to *length when given. Null when the file is missing
// (errno ENOENT, `reason` left empty: most callers say nothing more then), is
// not a regular file, is larger than `max_size` or cannot be read whole
// (`reason`, when given, says which, as user_file_read does); an allocation
// failure ends the process through Die.
char* ReadWholeFile(const char* name, size_t* length, uint64_t max_size = kUserTextFileMax,
                    std::string* reason = nullptr);

// Next line of *s, cut in place; null when *s is null. *s moves past the
// line's "\n" (null after the last line). The line ends at its first "#";
// leading blanks/tabs and trailing blanks, tabs and "\r" are removed.
char* NextLineStripComments(char** s);

// Walks a settings file's text line by line by its byte count, so that a NUL
// byte ends no more than its own line: a write cut short by a power loss can
// leave blocks of NUL bytes in the middle of a file, and the lines after them
// still hold the user's settings. A UTF-8 byte-order mark at the start (some
// editors write one) is skipped. Lines are numbered from 1.
struct TextLines {
  char* pos;
  char* end;
  int number;  // the line last returned
};
// `text` holds `size` bytes followed by one more, writable, byte.
void TextLinesBegin(TextLines* lines, char* text, size_t size);
// The next line without its "\n", cut in place; null after the last one.
// *has_nul tells that the line held a NUL byte (the caller ignores such a
// line: where its text ends is not known).
char* TextLinesNext(TextLines* lines, bool* has_nul);

// Next field of *s up to `sep`, which is overwritten with NUL; leading blanks
// and tabs are skipped, trailing ones kept. Without a separator the field runs
// to the end and *s becomes null. Null when *s is null.
char* NextDelim(char** s, int sep);

// Next word of *s: a word starting with '"' runs to the next '"' (quotes
// dropped), otherwise to the next blank, tab or end. *s moves past the blanks
// and tabs that follow. Null when *s is null or holds nothing but blanks.
char* NextPossiblyQuotedString(char** s);

// Cuts "key = value" at the first "=": the key (trailing blanks/tabs removed)
// stays in `line`, the value (leading blanks/tabs skipped) is returned. Null
// when the line has no "=".
char* SplitKeyValue(char* line);

bool StringEqualsNoCase(const char* a, const char* b);
// Pointer just after `prefix` when `text` starts with it (A-Z folded), else null.
const char* StringStartsWithNoCase(const char* text, const char* prefix);
// Pointer just after `prefix` when `text` starts with it exactly, else null.
const char* SkipPrefix(const char* text, const char* prefix);

// "1", "true", "yes", "on" → 1 and "0", "false", "no", "off" → 0, as the
// whole text, any case. With `result`: stores the value and returns true, or
// returns false and leaves *result alone. Without: returns the value (false
// also for text that is no boolean).
bool ParseBool(const char* value, bool* result = nullptr);

// New malloc'd path: the directory part of `old_path` (up to and including its
// last "/" or "\") followed by `new_name`.
char* ReplaceFilenameWithNewPath(const char* old_path, const char* new_name);

// Replaces the owned text in *slot with a malloc'd copy of `text` (null
// stays null) and frees the old one.
void StrSet(char** slot, const char* text);

// A growable byte buffer that owns its bytes; zero-initialised it is empty.
struct ByteArray {
  uint8_t* data;
  size_t size;
  size_t capacity;
};
void ByteArray_Resize(ByteArray* arr, size_t new_size);
void ByteArray_AppendData(ByteArray* arr, const uint8_t* data, size_t size);
void ByteArray_Destroy(ByteArray* arr);

// A view into a byte block.
struct MemBlk {
  const uint8_t* ptr;
  size_t size;
};

// Element `index` of an indexed block: a table of 16- or 32-bit offsets at the
// start, a little-endian header word in the last two bytes (bits 0-11 count,
// bit 14 index remap present, bit 15 16-bit offsets). {null, 0} when the
// block is malformed or the index out of range.
MemBlk FindIndexInMemblk(const uint8_t* data, size_t size, size_t index);

// Address lookup in a block of n sorted 24-bit keys and n 24-bit values after a
// 16-bit count: the entry whose key is the last one not above `addr` maps the
// address to a block offset. Null for an address below the first key or an
// offset outside the block.
const uint8_t* FindAddrInMemblk(const uint8_t* data, size_t size, uint32_t addr);

// Applies a BPS patch to `src`. Returns a new malloc'd target (its size in
// *target_size) or null when the patch is not BPS, a checksum or size does not
// match, or an action reaches outside the source, the patch or the target.
uint8_t* ApplyBps(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size,
                  uint32_t* target_size);
