/*
 * Checks a widescreen present call in two roles: copying rows of 32-bit pixels between buffers,
 * and dumping presented pictures as BMP files when environment variables ask for it. The fixture
 * clears those variables, the present state and the global frame counter around each test, so a
 * test sets its variables first and only then presents. Most dump tests present solid colours at
 * chosen frame numbers, then read the files back; the first pixel tells which present was written.
 */
#include "host/ws_present.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/rtl.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

using tessera_test::read_file;
using tessera_test::TempDir;

// The top byte is widened to unsigned before the shift, since 0xFF << 24 does not fit a signed
// int. The caller must make sure that at + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool exists(const std::string& path) {
  bool ok = false;
  read_file(path, &ok);
  return ok;
}

// Each test sets the dump switches it needs; the copy reads them once.
class ws_present : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Environment and present state belong to the process, so they outlast a test. Running this
  // before each test also drops switches inherited from the shell; running it after keeps them
  // from the next test.
  static void clear() {
    for (const char* v : {"TESSERA_FRAME_BMP", "TESSERA_FRAME_BMP_FRAME", "TESSERA_FRAME_BMP_DIR",
                          "TESSERA_FRAME_BMP_START", "TESSERA_FRAME_BMP_END", "TESSERA_FRAME_BMP_STEP"})
      unsetenv(v);
    rtl_widescreen_present_reset_for_tests();
    snes_frame_counter = 0;
  }
  // The counter is set before the call because the dump is chosen by it. The pitch is in bytes: 6
  // pixels * 4 = 24, so these rows have no padding.
  void present_at(uint32_t frame, uint32_t colour) {
    snes_frame_counter = frame;
    std::vector<uint32_t> src(kW * kH, colour);
    std::vector<uint32_t> dst(kW * kH);
    RtlWidescreenPresent(dst.data(), kW * 4, src.data(), kW, kH);
  }
  static constexpr int kW = 6, kH = 3;
};

}  // namespace

TEST_F(ws_present, copies_the_rows_and_leaves_the_padding_untouched) {
  const int w = 5, h = 4, pitch_px = 8;
  std::vector<uint32_t> src(w * h);
  for (int i = 0; i < w * h; i++) src[i] = 0xFF000000u + i;
  // 8 * 4 + 3 = 35 pixels: the three extra ones catch a write past the last row's padding, which
  // ends at index 31.
  std::vector<uint32_t> dst(pitch_px * h + 3, 0xCCCCCCCCu);
  RtlWidescreenPresent(dst.data(), pitch_px * 4, src.data(), w, h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) EXPECT_EQ(dst[y * pitch_px + x], src[y * w + x]);
    for (int x = w; x < pitch_px; x++) EXPECT_EQ(dst[y * pitch_px + x], 0xCCCCCCCCu) << y << "," << x;
  }
  EXPECT_EQ(dst[pitch_px * h], 0xCCCCCCCCu);

  // A height of zero or below must copy nothing.
  std::vector<uint32_t> untouched(8, 0xCCCCCCCCu);
  RtlWidescreenPresent(untouched.data(), 16, src.data(), 4, 0);
  RtlWidescreenPresent(untouched.data(), 16, src.data(), 4, -3);
  EXPECT_EQ(untouched[0], 0xCCCCCCCCu);
}

TEST_F(ws_present, series_starts_at_its_frame_and_steps_by_sixty_with_top_down_bmps) {
  TempDir dir;
  setenv("TESSERA_FRAME_BMP_DIR", dir.path.c_str(), 1);
  setenv("TESSERA_FRAME_BMP_START", "120", 1);
  present_at(100, 0xFF112233u);
  EXPECT_FALSE(exists(dir.file("frame_000120.bmp")));
  // Frame 120 itself is never presented: 121 is the first at or past it, so its picture goes into
  // the file numbered 120. 180 is hit exactly, and 200 falls short of 240.
  present_at(121, 0xFF445566u);
  present_at(180, 0xFF778899u);
  present_at(200, 0xFF000000u);
  for (int n : {120, 180}) EXPECT_TRUE(exists(dir.file("frame_000" + std::to_string(n) + ".bmp"))) << n;
  EXPECT_FALSE(exists(dir.file("frame_000240.bmp")));

  bool ok = false;
  std::vector<uint8_t> bmp = read_file(dir.file("frame_000120.bmp"), &ok);
  ASSERT_TRUE(ok);
  // 14 bytes of file header, 40 of info header, then 6 * 3 * 4 = 72 of pixels: 126 in all.
  ASSERT_EQ(bmp.size(), 54u + kW * kH * 4);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), 54u + kW * kH * 4);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(le32(bmp, 18)), kW);
  EXPECT_EQ(static_cast<int32_t>(le32(bmp, 22)), -kH) << "rows run top to bottom";
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 32);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), static_cast<uint32_t>(kW * kH * 4));
  EXPECT_EQ(le32(bmp, 54), 0xFF445566u) << "the picture present at the frame";
}

TEST_F(ws_present, skipped_frames_write_every_number_passed_and_step_zero_means_sixty) {
  TempDir dir;
  setenv("TESSERA_FRAME_BMP_DIR", dir.path.c_str(), 1);
  setenv("TESSERA_FRAME_BMP_STEP", "0", 1);
  setenv("TESSERA_FRAME_BMP_END", "150", 1);
  // With no start set the series begins at 0, so this single present passes 0, 60 and 120 and
  // writes the same picture to all three.
  present_at(130, 0xFFABCDEFu);
  for (int n : {0, 60, 120}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.bmp", n);
    bool ok = false;
    std::vector<uint8_t> bmp = read_file(dir.file(name), &ok);
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(le32(bmp, 54), 0xFFABCDEFu) << name;
  }
  EXPECT_FALSE(exists(dir.file("frame_000001.bmp")));
  present_at(400, 0xFFABCDEFu);
  EXPECT_FALSE(exists(dir.file("frame_000180.bmp"))) << "past TESSERA_FRAME_BMP_END";
}

TEST_F(ws_present, single_file_is_written_once_at_its_frame) {
  TempDir dir;
  const std::string path = dir.file("one.bmp");
  setenv("TESSERA_FRAME_BMP", path.c_str(), 1);
  setenv("TESSERA_FRAME_BMP_FRAME", "5", 1);
  present_at(3, 0xFF010203u);
  EXPECT_FALSE(exists(path));
  present_at(7, 0xFF040506u);
  // A second write would leave this colour in the file instead of frame 7's.
  present_at(8, 0xFF070809u);
  bool ok = false;
  std::vector<uint8_t> bmp = read_file(path, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(le32(bmp, 54), 0xFF040506u) << "written at the first present at or past frame 5, and only then";
}

TEST_F(ws_present, single_file_without_a_frame_is_rewritten_every_sixtieth_present) {
  TempDir dir;
  const std::string path = dir.file("live.bmp");
  setenv("TESSERA_FRAME_BMP", path.c_str(), 1);
  // The first present writes at once; the next 59 must leave that picture alone.
  present_at(0, 0xFF000001u);
  for (int i = 1; i < 60; i++) present_at(i, 0xFF000002u);
  EXPECT_EQ(le32(read_file(path), 54), 0xFF000001u);
  present_at(60, 0xFF000003u);
  EXPECT_EQ(le32(read_file(path), 54), 0xFF000003u);
}

// The live dump is replaced whole each time: cut by the file-size limit or
// killed before the rename, the older picture stays; killed once written, the
// new one is whole.
TEST_F(ws_present, the_live_dump_is_old_or_whole_after_a_crash) {
  TempDir dir;
  const std::string path = dir.file("live.bmp");
  setenv("TESSERA_FRAME_BMP", path.c_str(), 1);
  // One present is enough, as the first one after a reset writes the file. The dump is 126 bytes,
  // so 64 falls among the pixels, past the 54-byte header.
  tessera_test::expect_crash_safe_replace(path, "an older picture", 64, [&] { present_at(0, 0xFF0A0B0Cu); });
}
