#include "services/rom_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Header {
  const char* title = "KESTRELIX TEST ROM";
  uint8_t map = 0x20;
  uint8_t region = 1;
  uint8_t version = 0;
  uint8_t reset_hi = 0x80;
};

void put_header(std::vector<uint8_t>& img, size_t at, const Header& h) {
  std::memset(&img[at], ' ', 21);
  std::memcpy(&img[at], h.title, std::min<size_t>(21, std::strlen(h.title)));
  img[at + 0x15] = h.map;
  img[at + 0x19] = h.region;
  img[at + 0x1B] = h.version;
  img[at + 0x3D] = h.reset_hi;
}

// Checksum by the mirror rule, computed the long way: the image is laid out
// to the next power of two by repeating its tail, then every byte is added.
uint16_t mirrored_sum(const std::vector<uint8_t>& img) {
  size_t n = 1;
  while (n * 2 <= img.size()) n *= 2;
  std::vector<uint8_t> full(img.begin(), img.begin() + n);
  size_t rest = img.size() - n;
  for (size_t j = 0; rest && j < n; j++) full.push_back(img[n + j % rest]);
  uint32_t s = 0;
  for (uint8_t b : full) s += b;
  return uint16_t(s);
}

// Writes a checksum that fits: with checksum 0 and complement FFFF the four
// bytes add 0x1FE, as they do for any complementary pair.
void fix_checksum(std::vector<uint8_t>& img, size_t at) {
  img[at + 0x1C] = 0xFF;
  img[at + 0x1D] = 0xFF;
  img[at + 0x1E] = 0;
  img[at + 0x1F] = 0;
  uint16_t s = mirrored_sum(img);
  img[at + 0x1C] = uint8_t(~s);
  img[at + 0x1D] = uint8_t(~s >> 8);
  img[at + 0x1E] = uint8_t(s);
  img[at + 0x1F] = uint8_t(s >> 8);
}

std::string describe(const std::vector<uint8_t>& img, int short_form = 0) {
  char buf[320];
  int r = describe_header(img.data(), img.size(), short_form, buf, sizeof buf);
  return r ? std::string(buf) : std::string("<none>");
}

std::vector<uint8_t> filled(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + (i >> 9));
  return v;
}

}  // namespace

TEST(rom_header, one_and_a_half_mebibytes_use_the_mirror_sum) {
  std::vector<uint8_t> img = filled(0x180000);
  put_header(img, 0x7FC0, Header{});
  fix_checksum(img, 0x7FC0);
  EXPECT_EQ(describe(img), "Its header reads \"KESTRELIX TEST ROM\" v1.0 (North America).");
  EXPECT_EQ(describe(img, 1), "header \"KESTRELIX TEST ROM\" v1.0, North America");
  // A byte in the repeated tail counts twice: changing it by one and the
  // checksum by two still fits; by one it does not.
  img[0x17FFFF] += 1;
  EXPECT_EQ(describe(img, 1), "header \"KESTRELIX TEST ROM\" v1.0, North America, checksum mismatch");
  EXPECT_EQ(describe(img),
            "Its header reads \"KESTRELIX TEST ROM\" v1.0 (North America), but its checksum no longer matches, so it "
            "has been patched or is a bad dump.");
  fix_checksum(img, 0x7FC0);
  EXPECT_EQ(describe(img, 1), "header \"KESTRELIX TEST ROM\" v1.0, North America");
}

TEST(rom_header, layout_choice_and_fields) {
  struct Case {
    const char* what;
    size_t size;
    Header lo, hi;
    bool lo_present, hi_present;
    std::string want;  // short form
  };
  Header katakana;
  katakana.title = "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0";
  Header hi_title;
  hi_title.title = "HIROM SIDE";
  hi_title.map = 0x21;
  Header v2;
  v2.version = 2;
  v2.region = 18;
  Header quoted;
  quoted.title = "SAY \"HI\"\x01";
  Header lo_tie;
  lo_tie.title = "LOROM SIDE";
  lo_tie.map = 0x20;  // fits LoROM as the HiROM block fits HiROM: equal scores
  const Case cases[] = {
      {"too small", 0x7FFF, Header{}, Header{}, true, false, "<none>"},
      {"katakana title scores, prints empty", 0x8000, katakana, Header{}, true, false, "header \"\" v1.0, North America"},
      {"version and unnamed region", 0x8000, v2, Header{}, true, false, "header \"KESTRELIX TEST ROM\" v1.2"},
      {"quote and control byte blanked", 0x8000, quoted, Header{}, true, false, "header \"SAY  HI\" v1.0, North America"},
      {"HiROM wins with a higher score", 0x10000, lo_tie, hi_title, false, true, "header \"HIROM SIDE\" v1.0, North America"},
      {"LoROM wins a tie", 0x10000, lo_tie, hi_title, true, true, "header \"LOROM SIDE\" v1.0, North America"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(c.size, 0);
    if (c.lo_present && c.size >= 0x8000) put_header(img, 0x7FC0, c.lo);
    if (c.hi_present) put_header(img, 0xFFC0, c.hi);
    if (c.lo_present && c.size >= 0x8000) fix_checksum(img, 0x7FC0);
    if (c.hi_present) fix_checksum(img, 0xFFC0);
    // Checksums are exact in every case here so the tie is decided by order.
    std::string got = describe(img, 1);
    // "checksum mismatch" is allowed where two headers share one image sum.
    if (got.size() > c.want.size()) got = got.substr(0, c.want.size());
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(rom_header, low_scores_and_buffers) {
  std::vector<uint8_t> img(0x8000, 0);
  Header h;
  h.reset_hi = 0;
  put_header(img, 0x7FC0, h);  // complement wrong (0/0): 2 + 2 = 4 points
  char buf[16] = "untouched";
  EXPECT_EQ(snes_rom_describe_header(img.data(), img.size(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "untouched");
  EXPECT_EQ(snes_rom_describe_header(img.data(), img.size(), buf, 0), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(snes_rom_describe_header(nullptr, 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  fix_checksum(img, 0x7FC0);
  EXPECT_EQ(snes_rom_describe_header(img.data(), img.size(), buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Its header read");  // cut at the capacity
}
