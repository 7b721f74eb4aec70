// Emoji clusters, the flag code, and flags drawn from a sheet.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/ui/common/recomp_emoji.h"
#include "support/test_support.h"

using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// Checks how emoji clusters are found in UTF-8 text, how a flag pair becomes two letters, and how
// flags are loaded from a 26 by 26 sheet and rendered. Text is built from code points, so expected
// offsets and lengths are in bytes, not characters. The loaded sheet is state shared between calls
// and tests, so the sheet tests unload it before they start and again when they finish. A rendered
// image belongs to the caller until it is passed to recomp_emoji_free.
std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Every cluster of the text as (offset, length).
std::vector<std::pair<size_t, size_t>> clusters(const std::string& t, size_t from = 0) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t start = 0, len = 0, p = from;
  // Each scan resumes right after the previous cluster, and a result of 0 ends the loop. A cluster
  // of length zero would make it spin forever.
  while (recomp_emoji_scan(t.data(), t.size(), p, &start, &len)) {
    out.push_back({start, len});
    p = start + len;
  }
  return out;
}

using C = std::vector<std::pair<size_t, size_t>>;

}  // namespace

TEST(recomp_emoji, clusters) {
  // Lengths follow from UTF-8 sizes. The heart sequence with its variation selector is 3 + 3 + 3 +
  // 4 = 13 bytes; without the selector the heart does not count as emoji, so only the fire at
  // offset 3 + 3 = 6 is found. A third regional indicator stands alone after the first pair, and a
  // tag sequence without its end tag shrinks to the 4-byte base flag.
  const struct {
    std::string text;
    C want;
  } cases[] = {
      {u8({0x1F1FA, 0x1F1F8}), {{0, 8}}},
      {u8({0x1F1FA}), {{0, 4}}},
      {u8({0x1F1FA, 0x1F1F8, 0x1F1EF}), {{0, 8}, {8, 4}}},
      {u8({'#', 0xFE0F, 0x20E3}), {{0, 7}}},
      {u8({'#', 0x20E3}), {{0, 4}}},
      {u8({'#'}), {}},
      {u8({'#', 0xFE0F}), {}},
      {u8({0xA9}), {}},
      {u8({0xA9, 0xFE0F}), {{0, 5}}},
      {u8({0x1F44D, 0x1F3FD}), {{0, 8}}},
      {u8({0x1F3FB, 0x1F3FC}), {{0, 4}, {4, 4}}},
      {u8({0x1F3F4, 0xE0067, 0xE0062}), {{0, 4}}},
      {u8({0x1F3F4, 0xE0067, 0xE0062, 0xE007F}), {{0, 16}}},
      {u8({0x2764, 0xFE0F, 0x200D, 0x1F525}), {{0, 13}}},
      {u8({0x2764, 0x200D, 0x1F525}), {{6, 4}}},
      {u8({0x1F600, 0x200D}), {{0, 4}}},
      {u8({0x1F600, 0x200D, 'a'}), {{0, 4}}},
      {u8({'a', 'b', 0x2693}), {{2, 3}}},  // in both sets: acts as emoji
      {"plain text", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.want) << c.text;
  // Starting inside a character skips its stray bytes.
  const std::string t = u8({0x1F600, 0x1F601});
  // Offset 1 lies within the first 4-byte character, so the first cluster reported is the second
  // character at offset 4.
  EXPECT_EQ(clusters(t, 1), (C{{4, 4}}));
  size_t a, b;
  EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &a, &b), 0);
  EXPECT_EQ(recomp_emoji_scan(t.data(), t.size(), 0, nullptr, &b), 0);
  // With no backend, an image can only come from the flag sheet, which the rendering test below
  // relies on.
  EXPECT_STREQ(recomp_emoji_backend_name(), "none");
  EXPECT_EQ(recomp_emoji_backend_available(), 0);
}

TEST(recomp_emoji, flag_codes) {
  char a = 0, b = 0;
  // Regional indicators run from U+1F1E6 for A: 0x1F1FA is 20 further, giving U, and 0x1F1F8 is 18
  // further, giving S.
  const std::string us = u8({0x1F1FA, 0x1F1F8});
  EXPECT_EQ(recomp_emoji_flags_code(us.data(), us.size(), &a, &b), 1);
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  // Four bytes cover only the first indicator. The second is still in memory behind it, but the
  // given length must be respected.
  EXPECT_EQ(recomp_emoji_flags_code(us.data(), 4, &a, &b), 0);
  const std::string other = u8({0x1F1FA, 0x1F600});
  EXPECT_EQ(recomp_emoji_flags_code(other.data(), other.size(), nullptr, nullptr), 0);
}

TEST(recomp_emoji, flag_sheet_and_rendering) {
  recomp_emoji_flags_unload();
  // 520 x 390: cells of 20 x 15; only "US" (row U, column S) is drawn, in
  // opaque red over its left half and half-transparent blue on the right.
  const int w = 520, h = 390;
  std::vector<uint8_t> sheet(size_t(w) * h * 4, 0);
  // Rows follow the first letter and columns the second: row 20 and column 18 put the cell at x
  // 360 to 379 and y 300 to 314.
  const int r = 'U' - 'A', c = 'S' - 'A';
  for (int y = r * 15; y < r * 15 + 15; y++)
    for (int x = c * 20; x < c * 20 + 20; x++) {
      uint8_t* p = &sheet[(size_t(y) * w + x) * 4];
      const bool left = x < c * 20 + 10;
      p[0] = left ? 255 : 0;
      p[2] = left ? 0 : 255;
      p[3] = left ? 255 : 128;
    }
  EXPECT_EQ(recomp_emoji_flags_load_rgba(sheet.data(), w, h), 1);
  EXPECT_EQ(recomp_emoji_flags_available(), 1);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
  // Lookup ignores case, but the order of the letters matters, as the next check shows.
  EXPECT_EQ(recomp_emoji_flags_has('u', 's'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('S', 'U'), 0);
  // A sheet of the wrong size is refused and the old one stays.
  EXPECT_EQ(recomp_emoji_flags_load_rgba(sheet.data(), 500, 390), 0);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);

  RecompEmojiImage img{};
  const std::string us = u8({0x1F1FA, 0x1F1F8});
  // The requested size is the height; the width keeps the cell's shape: 24 * 20 / 15 = 32.
  ASSERT_EQ(recomp_emoji_render(us.data(), us.size(), 24, &img), 1);
  EXPECT_EQ(img.width, 32);
  EXPECT_EQ(img.height, 24);
  // Both samples are on row 12, at columns 2 and 29, well away from the colour change at column 16
  // where scaling may blend the halves.
  const uint8_t* left = img.pixels + (size_t(12) * 32 + 2) * 4;
  const uint8_t* right = img.pixels + (size_t(12) * 32 + 29) * 4;
  EXPECT_EQ(left[0], 255);
  EXPECT_EQ(left[3], 255);
  // Blue stays at 255 beside an alpha of 128, so the colour is not multiplied by alpha.
  EXPECT_EQ(right[2], 255);
  EXPECT_EQ(right[3], 128);
  recomp_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  recomp_emoji_free(nullptr);
  // Absent flags and anything that is not a flag pair render nothing.
  const std::string fr = u8({0x1F1EB, 0x1F1F7});
  // FR is a valid pair, but its cell in the sheet is fully transparent and so counts as absent.
  EXPECT_EQ(recomp_emoji_render(fr.data(), fr.size(), 24, &img), 0);
  const std::string smile = u8({0x1F600});
  // A valid cluster, yet not a flag, and there is no backend to draw it.
  EXPECT_EQ(recomp_emoji_render(smile.data(), smile.size(), 24, &img), 0);
  EXPECT_EQ(recomp_emoji_render(us.data(), us.size(), 0, &img), 0);
  EXPECT_EQ(recomp_emoji_flags_render('U', 'S', 24, nullptr), 0);
  recomp_emoji_flags_unload();
  EXPECT_EQ(recomp_emoji_flags_available(), 0);
}

TEST(recomp_emoji, flag_sheet_from_png_files_only) {
  recomp_emoji_flags_unload();
  TempDir dir;
  // 52 x 52: cells of 2 x 2, "JP" present.
  std::vector<uint8_t> sheet(size_t(52) * 52 * 4, 0);
  // Sets only the alpha of one pixel, the top left of the 2 x 2 cell: row 18, column 30, so byte
  // (18 * 52 + 30) * 4 + 3 = 3867. That alone must make the flag present.
  sheet[(size_t(('J' - 'A') * 2) * 52 + ('P' - 'A') * 2) * 4 + 3] = 255;
  const std::string png = dir.file("flags.png");
  ASSERT_NE(stbi_write_png(png.c_str(), 52, 52, 4, sheet.data(), 52 * 4), 0);
  const std::string tga = dir.file("flags.tga");  // a sheet the decoder could read, but not a PNG
  ASSERT_NE(stbi_write_tga(tga.c_str(), 52, 52, 4, sheet.data()), 0);
  const std::string odd = dir.file("odd.png");
  // A width of 50 does not divide into 26 columns, so this valid PNG must be refused for its size.
  ASSERT_NE(stbi_write_png(odd.c_str(), 50, 52, 4, sheet.data(), 50 * 4), 0);
  const std::string junk = dir.file("junk.png");
  // Starts with the PNG signature but holds no image, so a check of the first bytes alone would
  // accept it.
  write_text(junk, "\x89PNG\r\n\x1a\n but nothing after");

  EXPECT_EQ(recomp_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(recomp_emoji_flags_load(""), 0);
  EXPECT_EQ(recomp_emoji_flags_load(dir.file("missing.png").c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(tga.c_str()), 0);
  // Confirms that none of the refused loads left a sheet behind; from here on a successful load is
  // the starting point.
  EXPECT_EQ(recomp_emoji_flags_available(), 0);

  ASSERT_EQ(recomp_emoji_flags_load(png.c_str()), 1);
  EXPECT_EQ(recomp_emoji_flags_has('J', 'P'), 1);
  EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 0);
  // Refusals keep the sheet loaded before.
  EXPECT_EQ(recomp_emoji_flags_load(tga.c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(odd.c_str()), 0);
  EXPECT_EQ(recomp_emoji_flags_load(junk.c_str()), 0);
  // Still finding JP after three refusals shows that a new sheet replaces the old one only once it
  // has been accepted.
  EXPECT_EQ(recomp_emoji_flags_has('J', 'P'), 1);
  recomp_emoji_flags_unload();
}
