// The shader presets the build places beside the executable: each loads and
// draws what it promises, read back from the window at known pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/glsl_shader.h"
#include "host/shader_preset.h"
#include "present_window.h"
#include "support/test_support.h"

using namespace present_test;

namespace {

constexpr int kFrameW = 256, kFrameH = 224;  // 7.5 x 4.82 window pixels per frame pixel

::testing::AssertionResult near(uint32_t got, int r, int g, int b, int tolerance = 2) {
  const int have[3] = {int(got >> 16 & 0xFF), int(got >> 8 & 0xFF), int(got & 0xFF)};
  const int want[3] = {r, g, b};
  for (int i = 0; i < 3; i++)
    if (have[i] - want[i] > tolerance || want[i] - have[i] > tolerance) {
      char text[80];
      std::snprintf(text, sizeof text, "got %d,%d,%d, want %d,%d,%d", have[0], have[1], have[2], r, g, b);
      return ::testing::AssertionFailure() << text;
    }
  return ::testing::AssertionSuccess();
}

// A black frame with one white column at `column`, or all white (-1).
void white_column(uint8_t* p, int pitch, int w, int h, int column) {
  for (int y = 0; y < h; y++) {
    auto* row = reinterpret_cast<uint32_t*>(p + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < w; x++) row[x] = column < 0 || x == column ? 0xFFFFFFFFu : 0xFF000000u;
  }
}

class shipped_presets : public GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    g_config.ignore_aspect_ratio = 1;  // the viewport is the whole window
  }

  // Loads a preset from the build's asset folder; false when it did not load.
  bool load(const char* name) {
    path_ = std::string(TESSERA_ASSET_DIR) + "/shaders/" + name;
    g_config.shader_path = path_.c_str();
    OpenGLRenderer_Reconfigure();
    return gl_presenter_preset_for_tests() != nullptr;
  }

  const Picture& frame(int column) {
    return h().draw(kFrameW, kFrameH, [column](uint8_t* p, int pitch, int w, int hh) { white_column(p, pitch, w, hh, column); });
  }

  std::string path_;
};

}  // namespace

TEST_F(shipped_presets, pixel_sharp_keeps_blocks_flat_and_blends_only_the_seam) {
  ASSERT_TRUE(load("pixel-sharp.glslp"));
  // Source column 100 covers window columns 750 .. 757.5.
  const Picture& p = frame(100);
  for (int x = 751; x <= 756; x++) EXPECT_TRUE(near(p.at(x, 540), 255, 255, 255)) << "inside the block, x " << x;
  EXPECT_TRUE(near(p.at(748, 540), 0, 0, 0)) << "the block before";
  EXPECT_TRUE(near(p.at(759, 540), 0, 0, 0)) << "the block after";
  EXPECT_TRUE(near(p.at(757, 540), 128, 128, 128, 30)) << "the one seam pixel is blended";
}

TEST_F(shipped_presets, scanlines_darken_the_lower_half_of_each_line) {
  ASSERT_TRUE(load("scanlines.glslp"));
  const Picture& p = frame(-1);
  // Source line 10 covers window rows 48.2 .. 53.0; line 100 rows 482.1 .. 486.9.
  EXPECT_TRUE(near(p.at(300, 49), 255, 255, 255));
  EXPECT_TRUE(near(p.at(300, 52), 128, 128, 128));
  EXPECT_TRUE(near(p.at(1200, 483), 255, 255, 255));
  EXPECT_TRUE(near(p.at(1200, 486), 128, 128, 128));
}

TEST_F(shipped_presets, crt_aperture_cycles_red_green_blue_columns) {
  ASSERT_TRUE(load("crt-aperture.glslp"));
  const Picture& p = frame(-1);
  for (int y : {10, 540, 1070}) {
    EXPECT_TRUE(near(p.at(300, y), 255, 64, 64)) << y;
    EXPECT_TRUE(near(p.at(301, y), 64, 255, 64)) << y;
    EXPECT_TRUE(near(p.at(302, y), 64, 64, 255)) << y;
  }
}

TEST_F(shipped_presets, crt_shadow_mask_softens_then_applies_the_lookup_texture) {
  ASSERT_TRUE(load("crt-shadow-mask.glslp"));
  ASSERT_EQ(gl_presenter_preset_for_tests()->n, 2);
  const Picture& p = frame(100);
  // Pass 1: column 100 keeps half its light, columns 99 and 101 get a
  // quarter each. Pass 2: window pixel (x, y) takes mask texel (x mod 3,
  // GL row mod 2) of the 3 x 2 tile [R G B / B R G], 255 on its channel and
  // 96 on the others. Window row 540 is GL row 539 (tile row 1), 541 row 538.
  EXPECT_TRUE(near(p.at(752, 540), 48, 128, 48)) << "column 100, mask G";
  EXPECT_TRUE(near(p.at(745, 540), 64, 24, 24)) << "column 99, mask R";
  EXPECT_TRUE(near(p.at(745, 541), 24, 64, 24)) << "column 99, next row: mask G";
  EXPECT_TRUE(near(p.at(759, 541), 64, 24, 24)) << "column 101, mask R";
  EXPECT_TRUE(near(p.at(680, 540), 0, 0, 0)) << "an unlit column stays black";
}

// Without its lookup texture the mask would multiply the whole picture to
// black: the preset is left out and the frame is drawn as it is.
TEST_F(shipped_presets, crt_shadow_mask_without_its_lookup_texture_shows_the_plain_picture) {
  namespace fs = std::filesystem;
  tessera_test::TempDir dir;
  fs::copy(std::string(TESSERA_ASSET_DIR) + "/shaders", dir.file("shaders"), fs::copy_options::recursive);
  ASSERT_TRUE(fs::remove(dir.file("shaders/_passes/shadow_mask.png")));
  path_ = dir.file("shaders/crt-shadow-mask.glslp");
  g_config.shader_path = path_.c_str();
  testing::internal::CaptureStderr();
  OpenGLRenderer_Reconfigure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read PNG '" + dir.file("shaders/_passes/shadow_mask.png") + "'\n[video] Shader preset '" +
                path_ + "' ([Graphics] Shader) is not used; the picture is drawn without it\n");
  EXPECT_EQ(gl_presenter_preset_for_tests(), nullptr);
  const Picture& p = frame(100);
  EXPECT_TRUE(near(p.at(752, 540), 255, 255, 255)) << "column 100 at full light";
  EXPECT_TRUE(near(p.at(745, 540), 0, 0, 0)) << "column 99 stays black: nothing softened it";
  EXPECT_TRUE(near(p.at(680, 540), 0, 0, 0));
}
