/*
 * Checks the formatting of an empty PlayStation memory card: the bytes of the image, the
 * replacement of a file already at the path and what is left there when a format fails or is
 * interrupted. The first test reads a formatted card back and walks it in frames of 128 bytes. The
 * last one takes its expected image from gantry_memcard_build_image, so it leans on the first for
 * the bytes themselves.
 */
#include "launcher/gantry_memcard.h"

#include <gtest/gtest.h>

#include <string>

#include "support/interrupted_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

TEST(gantry_memcard, image_byte_for_byte) {
  TempDir dir;
  std::string path = dir.file("card.mcd");
  ASSERT_EQ(gantry_memcard_format_file(path.c_str()), 0);
  std::string img = read_text(path);
  // Asserted, because the checks below index through the image; 131072 bytes are 1024 frames of
  // 128.
  ASSERT_EQ(img.size(), 131072u);
  // Read as unsigned, since a plain char holding 0xA0 may be negative and would then not equal
  // 0xA0.
  auto at = [&](size_t i) { return static_cast<unsigned char>(img[i]); };
  EXPECT_EQ(img.substr(0, 2), "MC");
  // The last byte of a frame is its checksum: 'M' xor 'C', 0x4D ^ 0x43, is 0x0E.
  EXPECT_EQ(at(127), 0x0E);
  EXPECT_EQ(at(0x1FFF), 0x0E);
  EXPECT_EQ(img.substr(0x1F80, 128), img.substr(0, 128));
  // Every directory frame (header, entries, broken-frame list, copy) sums to 0.
  for (int f = 0; f < 64; ++f) {
    unsigned char x = 0;
    for (int i = 0; i < 128; ++i) x ^= at(f * 128 + i);
    EXPECT_EQ(x, 0) << "frame " << f;
  }
  // Directory entries: the two 0xFF bytes cancel out, so the checksum at 127 equals the leading
  // 0xA0.
  for (int f = 1; f <= 15; ++f) {
    size_t o = f * 128;
    EXPECT_EQ(at(o), 0xA0);
    EXPECT_EQ(at(o + 8), 0xFF);
    EXPECT_EQ(at(o + 9), 0xFF);
    EXPECT_EQ(at(o + 127), 0xA0);
  }
  // Broken-frame list: six 0xFF bytes, an even number, xor to 0, so the checksum lies within the
  // 118 zero bytes.
  for (int f = 16; f <= 35; ++f) {
    size_t o = f * 128;
    EXPECT_EQ(img.substr(o, 4), std::string(4, '\xFF'));
    EXPECT_EQ(img.substr(o + 4, 4), std::string(4, '\0'));
    EXPECT_EQ(img.substr(o + 8, 2), std::string(2, '\xFF'));
    EXPECT_EQ(img.substr(o + 10, 118), std::string(118, '\0'));
  }
  EXPECT_EQ(img.substr(0x1200, 0x1F80 - 0x1200), std::string(0x1F80 - 0x1200, '\0'));
  EXPECT_EQ(img.substr(0x2000), std::string(131072 - 0x2000, '\xFF'));
}

TEST(gantry_memcard, formatting_replaces_an_old_card_and_a_failure_keeps_it) {
  TempDir dir;
  std::string path = dir.file("card.mcd");
  // Longer than a card, so a leftover tail of the old file would show in the size.
  write_text(path, std::string(200000, 'x'));
  ASSERT_EQ(gantry_memcard_format_file(path.c_str()), 0);
  EXPECT_EQ(read_text(path).size(), 131072u);

  // A card holding saves is never cut by a format that fails midway.
  write_text(path, "saves");
  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  EXPECT_EQ(gantry_memcard_format_file(path.c_str()), -1);
  // Switched off again before anything else is written, or the next atomic write would fail at the
  // same step.
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(read_text(path), "saves");
}

TEST(gantry_memcard, refuses_bad_paths) {
  TempDir dir;
  EXPECT_EQ(gantry_memcard_format_file(nullptr), -1);
  EXPECT_EQ(gantry_memcard_format_file(""), -1);
  EXPECT_EQ(gantry_memcard_format_file(dir.file("missing/card.mcd").c_str()), -1);
}

}  // namespace

// Cut short mid-write or killed before the rename, the old card stays byte
// for byte; killed right after, the formatted card is whole.
TEST(gantry_memcard, interrupted_formatting_keeps_one_whole_card) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("card.mcd");
  std::string image(kGantryMemcardSize, '\0');
  gantry_memcard_build_image(reinterpret_cast<unsigned char*>(image.data()));
  // Same size as the new card, so a mix of both could not be told by its length, only by its
  // bytes.
  const std::string old_card(kGantryMemcardSize, 'o');
  auto format = [&] { gantry_memcard_format_file(path.c_str()); };
  tessera_test::expect_old_file_survives_interrupted_writes(path, old_card, 4096, format);
  tessera_test::expect_new_file_whole_after_kill(path, old_card, image, format);
}
