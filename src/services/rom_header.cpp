/*
 * Finds the internal header in a ROM image and turns it into a line of text. Each possible header
 * position that fits the image is scored on its checksum pair, map mode, title and reset vector,
 * and the best one must pass a threshold. Title, region and version come from the winner, and the
 * stored checksum is compared with a sum over the whole image.
 */
#include "services/rom_header.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Candidate {
  size_t offset;
  // The offset plus the header's 64 bytes, as in 0x7FC0 + 0x40 = 0x8000, so score() cannot read
  // past the image.
  size_t min_size;
  bool hirom;
};

// Tried in this order; a later layout wins only with a strictly higher score,
// so an ambiguous image reads as LoROM.
constexpr Candidate kCandidates[] = {
    {0x7FC0, 0x8000, false},
    {0xFFC0, 0x10000, true},
    {0x40FFC0, 0x410000, true},
    {0x407FC0, 0x408000, false},
};

// Indexed by the header's region byte, so the order matters: 2 is Europe. Codes from 18 up have no
// name and the region is left out.
const char* const kRegions[] = {"Japan",   "North America", "Europe",      "Sweden",        "Finland", "Denmark",
                                "France",  "Netherlands",   "Spain",       "Germany",       "Italy",   "China",
                                "Indonesia", "South Korea", "International", "Canada",      "Brazil",  "Australia"};

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The checksum at 0x1E and its complement at 0x1C must differ in every bit, as 0x1234 and 0xEDCB
// do. This does not show that the checksum fits the image.
bool complement_ok(const uint8_t* h) { return (le16(h + 0x1C) ^ le16(h + 0x1E)) == 0xFFFF; }

// The highest score is 4 + 2 + 2 + 1 = 9. `h` must point at 64 readable bytes.
int score(const uint8_t* h, bool hirom) {
  int s = 0;
  if (complement_ok(h)) s += 4;
  uint8_t map = h[0x15];
  if ((map & 0xE0) == 0x20) {
    // Within 0x20 to 0x3F, HiROM accepts low digits 1 and 5, LoROM 0, 2 and 3. So 0x31 supports a
    // HiROM position and 0x20 a LoROM one.
    if (hirom ? (map & 0x0B) == 0x01 : ((map & 0x0F) == 3 || (map & 0x0D) == 0)) s += 2;
  }
  int printable = 0;
  for (int i = 0; i < 21; i++) {
    uint8_t c = h[i];
    // The second range takes in the half-width katakana of JIS X 0201, so Japanese titles count as
    // printable. Two of the 21 bytes may still fail.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xDF)) printable++;
  }
  if (printable >= 19) s += 2;
  // This is the high byte of the reset vector; bit 7 set means a start address of 0x8000 or above.
  if (h[0x3D] & 0x80) s += 1;
  return s;
}

// The 16-bit sum the cartridge checksum covers: a size that is not a power of
// two is treated as its largest power-of-two part followed by the remainder
// repeated until it fills a second block of the same size.
uint16_t image_sum(const uint8_t* image, size_t size) {
  size_t n = 1;
  while (n * 2 <= size) n *= 2;
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i++) sum += image[i];
  size_t rest = size - n;
  if (rest) {
    uint32_t rest_sum = 0;
    for (size_t i = 0; i < rest; i++) rest_sum += image[n + i];
    // For 7 bytes, n is 4 and rest is 3: the remainder is added once whole, then its first byte
    // again to fill 4. For 3 MiB the last 1 MiB counts twice.
    size_t whole = n / rest;
    sum += uint32_t(whole * rest_sum);
    for (size_t i = 0; i < n - whole * rest; i++) sum += image[n + i];
  }
  return uint16_t(sum);
}

}  // namespace

int describe_header(const uint8_t* image, size_t size, int short_form, char* text, size_t capacity) {
  if (capacity == 0) return 0;
  text[0] = 0;
  if (!image) return 0;
  const uint8_t* best = nullptr;
  int best_score = -1;
  for (const Candidate& c : kCandidates) {
    if (size < c.min_size) continue;
    int s = score(image + c.offset, c.hirom);
    if (!best || s > best_score) {
      best = image + c.offset;
      best_score = s;
    }
  }
  // Without a valid checksum pair the score is at most 5, so that pair is required, along with a
  // matching map mode or a printable title.
  if (!best || best_score <= 5) return 0;

  char title[22];
  for (int i = 0; i < 21; i++) {
    uint8_t c = best[i];
    // Quotes become spaces because the title is printed between quotes. Katakana also turns into
    // spaces, although score() counted it.
    title[i] = (c < 0x20 || c > 0x7E || c == '"') ? ' ' : char(c);
  }
  int len = 21;
  while (len > 0 && title[len - 1] == ' ') len--;
  title[len] = 0;
  uint8_t region_code = best[0x19];
  const char* region = region_code < sizeof kRegions / sizeof kRegions[0] ? kRegions[region_code] : nullptr;
  unsigned version = best[0x1B];
  bool fits = complement_ok(best) && le16(best + 0x1E) == image_sum(image, size);

  std::string out;
  char buf[96];
  if (short_form) {
    std::snprintf(buf, sizeof buf, "header \"%s\" v1.%u", title, version);
    out = buf;
    if (region) out += std::string(", ") + region;
    if (!fits) out += ", checksum mismatch";
  } else {
    std::snprintf(buf, sizeof buf, "Its header reads \"%s\" v1.%u", title, version);
    out = buf;
    if (region) out += std::string(" (") + region + ")";
    out += fits ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.";
  }
  // Text longer than the buffer is cut, and the result is still 1.
  std::snprintf(text, capacity, "%s", out.c_str());
  return 1;
}

int snes_rom_describe_header(const uint8_t* image, size_t size, char* text, size_t capacity) {
  return describe_header(image, size, 0, text, capacity);
}
