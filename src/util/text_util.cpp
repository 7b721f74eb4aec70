/*
 * Cuts text into lines, words and key/value pairs, and decodes little-endian binary blocks and BPS
 * patches. The text cursors write NULs into the caller's buffer, so the pieces they return live
 * only as long as that buffer and the text must be writable. The binary readers check each table
 * or run against the block's size before using it and answer a bad block with null. Buffers
 * returned by the file, path and patch functions come from malloc and belong to the caller.
 */
#include "util/text_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/fatal.h"

namespace {

inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

uint32_t rd16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t rd24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
// The top byte is widened first: shifted by 24 as an int, a value of 0x80 or more would reach the
// sign bit.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

char* ReadWholeFile(const char* name, size_t* length, uint64_t max_size, std::string* reason) {
  std::string bytes;
  if (const int got = user_file_read(name, max_size, &bytes, reason); got != 1) {
    // For a missing file user_file_read has already stored the system's text, so it is dropped
    // here.
    if (got == 0 && reason) reason->clear();
    return nullptr;
  }
  char* buf = static_cast<char*>(malloc(bytes.size() + 1));
  if (!buf) Die("malloc failed");
  memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = 0;
  if (length) *length = bytes.size();
  return buf;
}

// Text ending in "\n" yields one more, empty, line: "a\n" gives "a", then "", then null.
char* NextLineStripComments(char** s) {
  char* p = *s;
  if (!p) return nullptr;
  char* nl = strchr(p, '\n');
  if (nl) {
    *nl = 0;
    *s = nl + 1;
  } else {
    *s = nullptr;
  }
  // The newline is already cut, so this search cannot reach a "#" on a later line.
  if (char* hash = strchr(p, '#')) *hash = 0;
  size_t n = strlen(p);
  while (n && (is_blank(p[n - 1]) || p[n - 1] == '\r')) p[--n] = 0;
  while (is_blank(*p)) p++;
  return p;
}

void TextLinesBegin(TextLines* lines, char* text, size_t size) {
  static const char kBom[] = "\xEF\xBB\xBF";
  const bool bom = size >= 3 && memcmp(text, kBom, 3) == 0;
  lines->pos = bom ? text + 3 : text;
  lines->end = text + size;
  lines->number = 0;
}

// Unlike NextLineStripComments, it yields no empty line after a final "\n", because `pos` has then
// reached `end`.
char* TextLinesNext(TextLines* lines, bool* has_nul) {
  char* p = lines->pos;
  if (!p || p >= lines->end) return nullptr;
  lines->number++;
  char* nl = static_cast<char*>(memchr(p, '\n', size_t(lines->end - p)));
  // Without a final newline the NUL lands on `end` itself, which is why the text needs one
  // writable byte after it.
  char* stop = nl ? nl : lines->end;
  *has_nul = memchr(p, 0, size_t(stop - p)) != nullptr;
  *stop = 0;
  lines->pos = nl ? nl + 1 : nullptr;
  return p;
}

char* NextDelim(char** s, int sep) {
  char* p = *s;
  if (!p) return nullptr;
  while (is_blank(*p)) p++;
  char* end = strchr(p, sep);
  // With `sep` 0, strchr finds the terminator itself; testing `sep` keeps the cursor from stepping
  // past the end of the text.
  if (end && sep) {
    *end = 0;
    *s = end + 1;
  } else {
    *s = nullptr;
  }
  return p;
}

char* NextPossiblyQuotedString(char** s) {
  char* p = *s;
  if (!p) return nullptr;
  while (is_blank(*p)) p++;
  if (!*p) {
    *s = nullptr;
    return nullptr;
  }
  char* word;
  char* end;
  if (*p == '"') {
    word = p + 1;
    end = strchr(word, '"');
    // A quote that is never closed takes the rest of the text as the word.
    if (!end) end = word + strlen(word);
  } else {
    word = p;
    end = p;
    while (*end && !is_blank(*end)) end++;
  }
  // Steps over the closing quote or the blank, but not over the final NUL. After a closing quote
  // no blank is needed: "a b"c gives a b, then c.
  char* next = *end ? end + 1 : end;
  *end = 0;
  while (is_blank(*next)) next++;
  *s = next;
  return word;
}

char* SplitKeyValue(char* line) {
  // Only the first "=" splits, so "a = b=c" gives the key "a" and the value "b=c".
  char* eq = strchr(line, '=');
  if (!eq) return nullptr;
  char* kend = eq;
  while (kend > line && is_blank(kend[-1])) kend--;
  *kend = 0;
  char* value = eq + 1;
  while (is_blank(*value)) value++;
  return value;
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (lower_ascii(*a) != lower_ascii(*b)) return false;
    // Both characters are equal here, so one NUL means that both texts ended together.
    if (!*a) return true;
  }
}

// A text shorter than the prefix stops at its own NUL, which matches no prefix character.
const char* StringStartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++)
    if (lower_ascii(*text) != lower_ascii(*prefix)) return nullptr;
  return text;
}

const char* SkipPrefix(const char* text, const char* prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

bool ParseBool(const char* value, bool* result) {
  static const char* const kWords[] = {"0", "false", "no", "off", "1", "true", "yes", "on"};
  for (int i = 0; i < 8; i++) {
    if (StringEqualsNoCase(value, kWords[i])) {
      // The first four words mean false and the last four true, so the order of kWords matters:
      // "Off" matches index 3 and gives false.
      bool v = i >= 4;
      if (result) *result = v;
      return result ? true : v;
    }
  }
  return false;
}

// Both kinds of slash count as separators; a path without one has an empty directory part, and the
// result is just `new_name`.
char* ReplaceFilenameWithNewPath(const char* old_path, const char* new_name) {
  size_t dir_len = 0;
  for (size_t i = 0; old_path[i]; i++)
    if (old_path[i] == '/' || old_path[i] == '\\') dir_len = i + 1;
  size_t name_len = strlen(new_name);
  char* out = static_cast<char*>(malloc(dir_len + name_len + 1));
  if (!out) Die("malloc failed");
  memcpy(out, old_path, dir_len);
  memcpy(out + dir_len, new_name, name_len + 1);
  return out;
}

// The copy is made before the old text is freed, so `text` may point into *slot.
void StrSet(char** slot, const char* text) {
  char* copy = nullptr;
  if (text) {
    copy = strdup(text);
    if (!copy) Die("malloc failed");
  }
  free(*slot);
  *slot = copy;
}

// Grows by at least half plus 8 to keep repeated appends cheap: from capacity 8 a request for 9
// allocates 20. Added bytes are not initialised, and shrinking keeps the allocation.
void ByteArray_Resize(ByteArray* arr, size_t new_size) {
  arr->size = new_size;
  if (new_size > arr->capacity) {
    size_t grown = arr->capacity + arr->capacity / 2 + 8;
    size_t cap = new_size > grown ? new_size : grown;
    uint8_t* data = static_cast<uint8_t*>(realloc(arr->data, cap));
    if (!data) Die("memory allocation failed");
    arr->data = data;
    arr->capacity = cap;
  }
}

void ByteArray_AppendData(ByteArray* arr, const uint8_t* data, size_t size) {
  size_t at = arr->size;
  // This may move the buffer, so `data` must not point into the same array.
  ByteArray_Resize(arr, at + size);
  if (size) memcpy(arr->data + at, data, size);
}

void ByteArray_Destroy(ByteArray* arr) {
  free(arr->data);
  arr->data = nullptr;
}

MemBlk FindIndexInMemblk(const uint8_t* data, size_t size, size_t index) {
  const MemBlk none = {nullptr, 0};
  if (!data || size < 2) return none;
  // The block is read from its end: `useful` shrinks past the header, the element count and the
  // remap table, and what remains is the offset table and the elements.
  uint32_t header = rd16(data + size - 2);
  size_t useful = size - 2;
  size_t count = header & 0xFFF;
  if (header & 0x4000) {
    // Remap: the element count sits before the header word, and the remap
    // table (one entry per index 0..d) before that.
    if (useful < 2) return none;
    useful -= 2;
    count = rd16(data + useful);
    size_t d = header & 0xFFF;
    size_t entry = count < 256 ? 1 : 2;
    size_t table = (d + 1) * entry;
    if (index > d || table > useful) return none;
    useful -= table;
    const uint8_t* remap = data + useful;
    // The remapped index is not trusted yet; it goes through the same check against `count` below
    // as a direct one.
    index = entry == 1 ? remap[index] : rd16(remap + index * 2);
  }
  size_t entry = (header & 0x8000) ? 2 : 4;
  size_t table = count * entry;
  // An index equal to `count` is valid: n offsets separate n + 1 elements, as the first starts
  // right after the table and the last ends at `useful`. With one 16-bit offset of 3 and `useful`
  // 7, element 0 is bytes 2 to 4 and element 1 is bytes 5 and 6.
  if (index > count || table > useful) return none;
  auto offset = [&](size_t k) -> size_t { return entry == 2 ? rd16(data + k * 2) : rd32(data + k * 4); };
  size_t start = table + (index == 0 ? 0 : offset(index - 1));
  size_t end = index == count ? useful : table + offset(index);
  if (start > end || end > useful) return none;
  return MemBlk{data + start, end - start};
}

const uint8_t* FindAddrInMemblk(const uint8_t* data, size_t size, uint32_t addr) {
  if (!data || size < 2) return nullptr;
  size_t n = rd16(data);
  if (n == 0 || size < 2 + 6 * n) return nullptr;
  const uint8_t* keys = data + 2;
  const uint8_t* values = keys + 3 * n;
  size_t lo = 0, hi = n;  // first key not below addr
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (rd24(keys + 3 * mid) < addr) lo = mid + 1; else hi = mid;
  }
  // With keys 0x10 and 0x20, address 0x12 stops at index 1 and steps back to 0; if the value there
  // is 14, the offset is 2 + 14 = 16.
  size_t k = lo;
  if (k == n || rd24(keys + 3 * k) != addr) {
    if (k == 0) return nullptr;  // below the first key: no entry maps it
    k--;
  }
  size_t offset = size_t(addr - rd24(keys + 3 * k)) + rd24(values + 3 * k);
  return offset < size ? data + offset : nullptr;
}

namespace {

// Reads a BPS number (7 bits per byte, the top bit ends it, each further byte
// carries one implied unit). False when it runs past `end` or past 64 bits.
bool bps_number(const uint8_t*& p, const uint8_t* end, uint64_t* out) {
  uint64_t value = 0, shift = 1;
  for (int i = 0; i < 10; i++) {
    if (p >= end) return false;
    uint8_t x = *p++;
    value += (x & 0x7F) * shift;
    if (x & 0x80) {
      *out = value;
      return true;
    }
    shift <<= 7;
    value += shift;
  }
  return false;
}

}  // namespace

uint8_t* ApplyBps(const uint8_t* src, size_t src_size, const uint8_t* patch, size_t patch_size,
                  uint32_t* target_size) {
  if (!patch || patch_size < 4 + 12 || memcmp(patch, "BPS1", 4) != 0) return nullptr;
  // The last 12 bytes hold the CRC-32 of the source, of the target and of the patch up to that
  // last word, in this order.
  const uint8_t* trailer = patch + patch_size - 12;
  if (crc32(src, src_size) != rd32(trailer)) return nullptr;
  if (crc32(patch, patch_size - 4) != rd32(trailer + 8)) return nullptr;

  // Every action reads from the patch only up to the trailer, from the source
  // only within it, from the target only where it is already written, and
  // writes only within the stated target size; a patch that asks for more is
  // not a patch of this source and is refused.
  const uint8_t* p = patch + 4;
  uint64_t source_len, target_len, meta_len;
  if (!bps_number(p, trailer, &source_len) || !bps_number(p, trailer, &target_len) ||
      !bps_number(p, trailer, &meta_len))
    return nullptr;
  if (meta_len > uint64_t(trailer - p)) return nullptr;
  p += meta_len;
  // The 32-bit limit on the target also keeps the sums of `out` and `len` below from wrapping.
  if (source_len != src_size || target_len > 0xFFFFFFFFu) return nullptr;
  *target_size = uint32_t(target_len);
  // An empty target still gets one byte, since a null result means failure.
  uint8_t* dst = static_cast<uint8_t*>(malloc(target_len ? target_len : 1));
  if (!dst) return nullptr;

  uint64_t out = 0;
  int64_t src_rel = 0, dst_rel = 0;
  while (p < trailer) {
    uint64_t word, delta;
    if (!bps_number(p, trailer, &word)) goto fail;
    // The low two bits choose the action and the rest is the length less one: word 9 is a
    // TargetRead of 3 bytes.
    uint64_t len = (word >> 2) + 1;
    // `out` never exceeds `target_len`, so the subtraction cannot wrap.
    if (len > target_len - out) goto fail;
    switch (word & 3) {
      case 0:  // SourceRead
        if (out + len > src_size) goto fail;
        memcpy(dst + out, src + out, len);
        break;
      case 1:  // TargetRead
        if (len > uint64_t(trailer - p)) goto fail;
        memcpy(dst + out, p, len);
        p += len;
        break;
      case 2:  // SourceCopy
      case 3: {  // TargetCopy
        if (!bps_number(p, trailer, &delta)) goto fail;
        int64_t& rel = (word & 3) == 2 ? src_rel : dst_rel;
        // Bounding the magnitude keeps the signed addition to `rel` from overflowing.
        if ((delta >> 1) > uint64_t(INT64_MAX / 2)) goto fail;
        int64_t mag = int64_t(delta >> 1);
        // The low bit of `delta` is the sign: 4 moves forward by 2, 5 back by 2.
        rel += (delta & 1) ? -mag : mag;
        if (rel < 0) goto fail;
        if ((word & 3) == 2) {
          if (uint64_t(rel) > src_size || len > src_size - uint64_t(rel)) goto fail;
          memcpy(dst + out, src + rel, len);
        } else {
          // Byte by byte: a copy may read what it has just written. Every byte
          // it reads must already be written, so it must start behind `out`.
          if (uint64_t(rel) >= out) goto fail;
          for (uint64_t i = 0; i < len; i++) dst[out + i] = dst[rel + i];
        }
        // Source and target copies each keep their own cursor, and the next delta counts from the
        // end of this run.
        rel += int64_t(len);
        break;
      }
    }
    out += len;
  }
  // The length test also makes sure that no uninitialised byte of `dst` is handed out.
  if (out != target_len || crc32(dst, out) != rd32(trailer + 4)) goto fail;
  return dst;
fail:
  free(dst);
  return nullptr;
}
