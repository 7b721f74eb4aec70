// Shader presets rendered by the OpenGL presenter, read back from the window.
#include "host/glsl_shader.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/gl_presenter.h"
#include "present_window.h"
#include "support/test_support.h"

using namespace present_test;

namespace {

// One file with both stages; `fragment` declares its uniforms and main().
std::string shader(const std::string& fragment, const std::string& version = "") {
  // A version line has to come first, since GLSL allows only comments and blanks ahead of
  // #version. The same text is compiled once per stage, with VERTEX or FRAGMENT defined, so
  // `fragment` can read uv and write color without declaring them.
  return version +
         "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec4 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 uv; out vec4 color;\n" +
         fragment + "\n#endif\n";
}

uint32_t rgb(int r, int g, int b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Channels within one step of each other (8-bit rounding of x / 255).
::testing::AssertionResult near(uint32_t got, uint32_t want, int tolerance = 1) {
  // Shifts 0, 8 and 16 cover blue, green and red. Alpha, at 24, is left out, so a pass may carry
  // data in it without failing the comparison.
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = (got >> shift) & 0xFF, b = (want >> shift) & 0xFF;
    if (a - b > tolerance || b - a > tolerance) {
      char text[64];
      std::snprintf(text, sizeof text, "got %06X, want %06X", got & 0xFFFFFF, want & 0xFFFFFF);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

void solid(uint8_t* p, int pitch, int w, int h, uint32_t argb) { fill_solid(p, pitch, w, h, argb); }

class glsl_shader : public GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    g_config.ignore_aspect_ratio = 1;  // the viewport is the whole window
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }

  // Loads a preset (or shader) from the test's folder; false when it did not load.
  bool load(const std::string& name) {
    // The path lives in a member because c_str() points into it: the pointer given to g_config has
    // to stay good after load() returns. A later load() changes path_ and sets the pointer again.
    path_ = dir_.file(name);
    g_config.shader_path = path_.c_str();
    OpenGLRenderer_Reconfigure();
    return gl_presenter_preset_for_tests() != nullptr;
  }

  // Each call presents one frame, which moves FrameCount and the frame history on by one, so tests
  // that check either must count their calls. The default 64 x 32 is the base of the sizes
  // expected below.
  const Picture& frame(uint32_t argb, int w = 64, int h = 32) {
    return GlHarness::get().draw(w, h, [argb](uint8_t* p, int pitch, int fw, int fh) { solid(p, pitch, fw, fh, argb); });
  }

  // Centre of column `i` of `n` equal columns, halfway down.
  static uint32_t column(const Picture& p, int i, int n) { return p.at(kWinW * (2 * i + 1) / (2 * n), kWinH / 2); }

  tessera_test::TempDir dir_;
  std::string path_;
};

}  // namespace

TEST_F(glsl_shader, two_passes_see_their_sizes_the_earlier_pass_and_the_original) {
  // One texel carries four sizes: 64 and 32 (input) in red and green, 128 and 64 (output) in blue
  // and alpha. Dividing by 255 makes a size up to 255 read back as the same byte.
  write("size.glsl", shader("uniform vec2 InputSize; uniform vec2 OutputSize;\n"
                            "void main() { color = vec4(InputSize / 255.0, OutputSize / 255.0); }"));
  // The window is cut into seven bands, and column(p, i, 7) reads the middle of band i. Band 1
  // moves blue and alpha into red and green, because near() does not look at alpha. The window
  // size is too big for a byte, so band 4 divides it by 8: 1920 x 1080 comes back as 240 and 135.
  write("show.glsl",
        shader("uniform sampler2D Texture; uniform sampler2D Pass1Texture; uniform sampler2D PassPrev1Texture;\n"
               "uniform sampler2D OrigTexture; uniform vec2 InputSize; uniform vec2 OutputSize;\n"
               "uniform vec2 Pass1InputSize; uniform vec2 OrigTextureSize;\n"
               "void main() {\n"
               "  int region = int(uv.x * 7.0);\n"
               "  if (region == 0) color = vec4(texture(Pass1Texture, uv).rgb, 1.0);\n"
               "  else if (region == 1) color = vec4(texture(PassPrev1Texture, uv).ba, 0.0, 1.0);\n"
               "  else if (region == 2) color = vec4(texture(OrigTexture, uv).rgb, 1.0);\n"
               "  else if (region == 3) color = vec4(InputSize / 255.0, 0.0, 1.0);\n"
               "  else if (region == 4) color = vec4(OutputSize / 8.0 / 255.0, 0.0, 1.0);\n"
               "  else if (region == 5) color = vec4(Pass1InputSize / 255.0, OrigTextureSize.x / 255.0, 1.0);\n"
               "  else color = vec4(texture(Texture, uv).rgb, 1.0);\n"
               "}"));
  write("two.glslp",
        "shaders = 2\nshader0 = size.glsl\nscale_type0 = source\nscale0 = 2\n"
        "shader1 = show.glsl\nscale_type1 = viewport\n");
  ASSERT_TRUE(load("two.glslp"));
  const Picture& p = frame(0xFF336699u);
  EXPECT_TRUE(near(column(p, 0, 7), rgb(64, 32, 128))) << "pass 1: input 64x32, output 128x64";
  EXPECT_TRUE(near(column(p, 1, 7), rgb(128, 64, 0))) << "PassPrev1 is pass 1";
  EXPECT_TRUE(near(column(p, 2, 7), rgb(0x33, 0x66, 0x99))) << "Orig is the frame";
  EXPECT_TRUE(near(column(p, 3, 7), rgb(128, 64, 0))) << "pass 2 input is pass 1's output";
  EXPECT_TRUE(near(column(p, 4, 7), rgb(240, 135, 0))) << "pass 2 output is the viewport";
  // Pass1InputSize is the size of pass 1's output, 128 x 64, as later passes read it, and not the
  // 64 x 32 that pass 1 was fed. Blue holds OrigTextureSize.x, the frame's 64.
  EXPECT_TRUE(near(column(p, 5, 7), rgb(128, 64, 64))) << "Pass1 sizes and Orig sizes";
  EXPECT_TRUE(near(column(p, 6, 7), rgb(64, 32, 128))) << "Texture is pass 1's output";
}

TEST_F(glsl_shader, frame_count_modulus_alternates) {
  write("count.glsl", shader("uniform int FrameCount; uniform int FrameDirection;\n"
                             "void main() { color = vec4(float(FrameCount) / 255.0, float(FrameDirection) / 255.0, "
                             "0.0, 1.0); }"));
  write("mod.glslp", "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 2\n");
  ASSERT_TRUE(load("mod.glslp"));
  for (int f = 0; f < 4; f++) EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(f % 2, 1, 0), 0)) << f;
  write("nomod.glslp", "shaders = 1\nshader0 = count.glsl\n");
  // Loading has to reset the count: four frames were drawn under the first preset, so a count that
  // ran on would show 4 first, not 0.
  ASSERT_TRUE(load("nomod.glslp"));
  for (int f = 0; f < 3; f++)
    EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(f, 1, 0), 0)) << "counting starts over: " << f;
}

// Red shows the current frame and green the one before it, so levels 10, 20, 30 read (20, 10) and
// then (30, 20). A depth of 1 needs two textures in turn: while one receives the new frame, the
// other still holds the last.
TEST_F(glsl_shader, previous_frame_history) {
  write("prev.glsl", shader("uniform sampler2D Texture; uniform sampler2D PrevTexture;\n"
                            "void main() { color = vec4(texture(Texture, uv).r, texture(PrevTexture, uv).r, 0.0, "
                            "1.0); }"));
  write("prev.glslp", "shaders = 1\nshader0 = prev.glsl\n");
  ASSERT_TRUE(load("prev.glslp"));
  EXPECT_EQ(gl_presenter_preset_for_tests()->history_depth, 1);
  unsigned first = 0, second = 0, third = 0;
  int w = 0, h = 0;
  frame(rgb(10, 0, 0));  // PrevTexture is not bound yet: what it samples is the driver's
  gl_presenter_frame_texture_for_tests(&first, &w, &h);
  EXPECT_TRUE(near(column(frame(rgb(20, 0, 0)), 0, 1), rgb(20, 10, 0), 0));
  gl_presenter_frame_texture_for_tests(&second, &w, &h);
  EXPECT_TRUE(near(column(frame(rgb(30, 0, 0)), 0, 1), rgb(30, 20, 0), 0));
  gl_presenter_frame_texture_for_tests(&third, &w, &h);
  EXPECT_NE(first, second) << "the ring keeps the input; the next upload goes elsewhere";
  EXPECT_EQ(first, third);
}

TEST_F(glsl_shader, seventh_earlier_frame_makes_the_history_seven_deep) {
  write("old.glsl", shader("uniform sampler2D Prev6Texture;\n"
                           "void main() { color = texture(Prev6Texture, uv); }"));
  write("last.glsl", shader("uniform sampler2D Texture; uniform sampler2D PrevTexture;\n"
                            "void main() { color = vec4(texture(Texture, uv).r, texture(PrevTexture, uv).r, 0.0, "
                            "1.0); }"));
  write("deep.glslp", "shaders = 2\nshader0 = old.glsl\nshader1 = last.glsl\n");
  ASSERT_TRUE(load("deep.glslp"));
  // PrevTexture is one frame back and Prev6Texture is seven back; the deepest name used by either
  // pass sets the depth for the whole preset.
  EXPECT_EQ(gl_presenter_preset_for_tests()->history_depth, 7);
  uint32_t shown = 0;
  for (int f = 0; f < 10; f++) shown = column(frame(rgb(10 * (f + 1), 0, 0)), 0, 1);
  // Frame 9 (level 100) shows frame 2 (level 30) through Prev6, frame 8 as Prev.
  EXPECT_TRUE(near(shown, rgb(30, 90, 0), 0));
}

TEST_F(glsl_shader, third_pass_sees_both_earlier_passes_by_both_names) {
  write("a.glsl", shader("void main() { color = vec4(10.0, 20.0, 30.0, 255.0) / 255.0; }"));
  write("b.glsl", shader("void main() { color = vec4(40.0, 50.0, 60.0, 255.0) / 255.0; }"));
  write("c.glsl", shader("uniform sampler2D Texture; uniform sampler2D Pass1Texture; uniform sampler2D Pass2Texture;\n"
                         "uniform sampler2D PassPrev1Texture; uniform sampler2D PassPrev2Texture;\n"
                         "void main() {\n"
                         "  int region = int(uv.x * 5.0);\n"
                         "  if (region == 0) color = texture(Pass1Texture, uv);\n"
                         "  else if (region == 1) color = texture(PassPrev2Texture, uv);\n"
                         "  else if (region == 2) color = texture(Pass2Texture, uv);\n"
                         "  else if (region == 3) color = texture(PassPrev1Texture, uv);\n"
                         "  else color = texture(Texture, uv);\n"
                         "}"));
  write("three.glslp", "shaders = 3\nshader0 = a.glsl\nshader1 = b.glsl\nshader2 = c.glsl\n");
  ASSERT_TRUE(load("three.glslp"));
  const Picture& p = frame(0xFF000000u);
  // Pass1 and Pass2 count from the start of the chain, PassPrev1 and PassPrev2 back from the
  // current pass. In pass 3, PassPrev2 is therefore pass 1 and PassPrev1 is pass 2, which is also
  // what Texture holds.
  const uint32_t want[] = {rgb(10, 20, 30), rgb(10, 20, 30), rgb(40, 50, 60), rgb(40, 50, 60), rgb(40, 50, 60)};
  for (int i = 0; i < 5; i++) EXPECT_TRUE(near(column(p, i, 5), want[i], 0)) << "region " << i;
}

TEST_F(glsl_shader, version_line_kept_or_330_supplied_and_a_glsl_file_is_one_pass) {
  // Each shader shows the GLSL version it was compiled as.
  const std::string show_version = "void main() { color = vec4(float(__VERSION__ - 100) / 255.0, 0.0, 0.0, 1.0); }";
  // 330 does not fit in a byte, so the shader shows __VERSION__ less 100: 130 gives red 30 and 330
  // gives 230.
  write("old.glsl", shader(show_version, "#version 130\n"));
  ASSERT_TRUE(load("old.glsl"));
  EXPECT_EQ(gl_presenter_preset_for_tests()->n, 1);
  EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(30, 0, 0), 0)) << "compiled as 1.30";
  write("new.glsl", shader(show_version));
  ASSERT_TRUE(load("new.glsl"));
  EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(230, 0, 0), 0)) << "compiled as 3.30";

  write("broken.glsl", shader("void main() { color = undeclared; }"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load("broken.glsl"));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 asks whether err starts with this text. What follows it is the driver's
  // own log, which differs between systems and is not compared.
  EXPECT_EQ(err.rfind("Error compiling fragment shader in file '" + dir_.file("broken.glsl") + "':\n", 0), 0u)
      << err;
  // The failed load must also drop the earlier preset: new.glsl would still paint red 230, while
  // the frame's own (7, 8, 9) shows that no preset ran.
  EXPECT_TRUE(near(column(frame(rgb(7, 8, 9)), 0, 1), rgb(7, 8, 9), 0)) << "plain drawing";
}

TEST_F(glsl_shader, lookup_texture_png_with_its_filter_and_wrap) {
  const uint8_t lut[] = {255, 0, 0, 255, 0, 255, 0, 255};  // red, green
  ASSERT_NE(stbi_write_png(dir_.file("lut.png").c_str(), 2, 1, 4, lut, 8), 0);
  // The texel centres lie at x = 0.25 (red) and 0.75 (green). Smooth is sampled on the boundary at
  // 0.5, where linear filtering mixes both half and half to (128, 128, 0). At 1.25, repeat comes
  // back to 0.25, the centre of red, while Edged is outside the image and gets the border.
  write("lut.glsl", shader("uniform sampler2D Smooth; uniform sampler2D Tiled; uniform sampler2D Edged;\n"
                           "void main() {\n"
                           "  int region = int(uv.x * 4.0);\n"
                           "  if (region == 0) color = texture(Smooth, vec2(0.5, 0.5));\n"
                           "  else if (region == 1) color = texture(Tiled, vec2(1.25, 0.5));\n"
                           "  else if (region == 2) color = vec4(texture(Edged, vec2(1.25, 0.5)).rgb, 1.0);\n"
                           "  else color = texture(Tiled, vec2(0.75, 0.5));\n"
                           "}"));
  // A name in `textures` is both the sampler's name in the shader and the prefix of its keys. One
  // PNG serves all three, so only their settings differ.
  write("lut.glslp",
        "shaders = 1\nshader0 = lut.glsl\ntextures = Smooth;Tiled;Edged\n"
        "Smooth = lut.png\nSmooth_linear = true\nTiled = lut.png\nTiled_wrap_mode = repeat\n"
        "Edged = lut.png\n");
  ASSERT_TRUE(load("lut.glslp"));
  const Picture& p = frame(0xFF000000u);
  EXPECT_TRUE(near(column(p, 0, 4), rgb(128, 128, 0))) << "linear between red and green";
  EXPECT_TRUE(near(column(p, 1, 4), rgb(255, 0, 0), 0)) << "repeat: 1.25 is 0.25";
  EXPECT_TRUE(near(column(p, 2, 4), rgb(0, 0, 0), 0)) << "clamp to the (black) border";
  EXPECT_TRUE(near(column(p, 3, 4), rgb(0, 255, 0), 0)) << "nearest";
}

namespace {

GLint internal_format(GLuint texture) {
  // glGetTexLevelParameteriv works on the bound texture, hence the bind first. Afterwards the
  // binding is 0, not what it was before the call.
  auto get = reinterpret_cast<void (*)(GLenum, GLint, GLenum, GLint*)>(
      SDL_GL_GetProcAddress("glGetTexLevelParameteriv"));
  GLint format = 0;
  glf::BindTexture(GL_TEXTURE_2D, texture);
  get(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glf::BindTexture(GL_TEXTURE_2D, 0);
  return format;
}

uint8_t stored_red(GLuint texture) {
  auto get = reinterpret_cast<void (*)(GLenum, GLint, GLenum, GLenum, void*)>(SDL_GL_GetProcAddress("glGetTexImage"));
  const GlslShader* preset = gl_presenter_preset_for_tests();
  // glGetTexImage writes the whole level, so the buffer must match the texture's full size. It is
  // taken from passes[1], which makes this good for the first pass's output only, with a preset
  // loaded.
  std::vector<uint8_t> px(static_cast<size_t>(preset->passes[1].output.width) * preset->passes[1].output.height * 4);
  glf::BindTexture(GL_TEXTURE_2D, texture);
  get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glf::BindTexture(GL_TEXTURE_2D, 0);
  return px[0];
}

}  // namespace

// The first pass writes 2.0 and 0.5; the second shows red divided by 4. A float target keeps 2.0,
// giving 0.5 or 128; an 8-bit one clamps it to 1.0, giving 0.25 or 64. The sRGB case shows the
// same colours as the plain one, so its texture is inspected directly.
TEST_F(glsl_shader, float_and_srgb_passes) {
  write("write.glsl", shader("void main() { color = vec4(2.0, 0.5, 0.0, 1.0); }"));
  write("read.glsl", shader("uniform sampler2D Texture;\n"
                            "void main() { vec4 c = texture(Texture, uv); color = vec4(c.r / 4.0, c.g, 0.0, 1.0); }"));
  write("float.glslp", "shaders = 2\nshader0 = write.glsl\nshader1 = read.glsl\nfloat_framebuffer0 = true\n");
  write("plain.glslp", "shaders = 2\nshader0 = write.glsl\nshader1 = read.glsl\n");
  write("srgb.glslp", "shaders = 2\nshader0 = write.glsl\nshader1 = read.glsl\nsrgb_framebuffer0 = true\n");

  ASSERT_TRUE(load("float.glslp"));
  EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(128, 128, 0))) << "2.0 survives a float pass";
  EXPECT_EQ(internal_format(gl_presenter_preset_for_tests()->passes[1].output.gl), GL_RGBA32F);

  ASSERT_TRUE(load("plain.glslp"));
  EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(64, 128, 0))) << "an 8-bit pass clamps to 1.0";

  ASSERT_TRUE(load("srgb.glslp"));
  EXPECT_TRUE(near(column(frame(0xFF000000u), 0, 1), rgb(64, 128, 0))) << "sRGB encodes and decodes";
  const GLuint srgb = gl_presenter_preset_for_tests()->passes[1].output.gl;
  EXPECT_EQ(internal_format(srgb), GL_SRGB8_ALPHA8);
  EXPECT_NEAR(stored_red(srgb), 255, 1);
  // Linear 0.5 is stored sRGB-encoded as about 188.
  auto get = reinterpret_cast<void (*)(GLenum, GLint, GLenum, GLenum, void*)>(SDL_GL_GetProcAddress("glGetTexImage"));
  // Pass 1 has no scale here, so its output is the frame's 64 x 32 at four bytes a texel. A change
  // to the frame size must change this too.
  std::vector<uint8_t> px(64 * 32 * 4);
  glf::BindTexture(GL_TEXTURE_2D, srgb);
  get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glf::BindTexture(GL_TEXTURE_2D, 0);
  // px[1] is green. The sRGB curve gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, and 0.735 * 255 is
  // about 188; unencoded it would be 128.
  EXPECT_NEAR(px[1], 188, 2);
}

TEST_F(glsl_shader, linear_filtering_chooses_the_last_pass_filter_unless_the_preset_does) {
  write("copy.glsl", shader("uniform sampler2D Texture;\nvoid main() { color = texture(Texture, uv); }"));
  write("free.glslp", "shaders = 1\nshader0 = copy.glsl\n");
  write("nearest.glslp", "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = false\n");
  write("linear.glslp", "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = true\n");
  // A 2 x 1 frame, black then white: the middle of the window is where the
  // two texels meet.
  auto draw = [] {
    const Picture& p = GlHarness::get().draw(2, 1, [](uint8_t* px, int, int, int) {
      reinterpret_cast<uint32_t*>(px)[0] = 0xFF000000u;
      reinterpret_cast<uint32_t*>(px)[1] = 0xFFFFFFFFu;
    });
    return static_cast<int>(p.at(kWinW / 2, kWinH / 2) & 0xFF);
  };
  // The first two rows leave the filter to the config setting. The last two set the config against
  // the preset, so a preset that was ignored would flip the result. Linear gives half way, about
  // 128; nearest picks one texel, 0 or 255.
  const struct {
    const char* preset;
    uint8_t linear_filtering;
    bool grey;
  } rows[] = {{"free.glslp", 1, true},     {"free.glslp", 0, false},  {"nearest.glslp", 1, false},
              {"linear.glslp", 0, true}};
  for (const auto& r : rows) {
    g_config.linear_filtering = r.linear_filtering;
    ASSERT_TRUE(load(r.preset));
    const int level = draw();
    if (r.grey)
      EXPECT_NEAR(level, 128, 3) << r.preset << " LinearFiltering " << int(r.linear_filtering);
    else
      EXPECT_TRUE(level == 0 || level == 255) << r.preset << " LinearFiltering " << int(r.linear_filtering) << ": "
                                              << level;
  }
}

TEST_F(glsl_shader, pass_sizes_out_of_range_are_held_to_sixteen_bits) {
  write("copy.glsl", shader("uniform sampler2D Texture;\nvoid main() { color = texture(Texture, uv); }"));
  // Pass 1 asks for 1e12 x 1 and is held to 65535 x 1. Pass 2 asks for -3 times that width, which
  // is negative and becomes 0. Pass 3 gives no scale, so it takes the window's size.
  write("huge.glslp",
        "shaders = 3\nshader0 = copy.glsl\nshader1 = copy.glsl\nshader2 = copy.glsl\n"
        "scale_type_x0 = absolute\nscale_x0 = 1e12\nscale_type_y0 = absolute\nscale_y0 = 1\n"
        "scale_type1 = source\nscale1 = -3\n");
  ASSERT_TRUE(load("huge.glslp"));
  frame(0xFF000000u);
  const GlslShader* preset = gl_presenter_preset_for_tests();
  EXPECT_EQ(preset->passes[1].output.width, 65535);
  EXPECT_EQ(preset->passes[1].output.height, 1);
  EXPECT_EQ(preset->passes[2].output.width, 0);
  EXPECT_EQ(preset->passes[3].output.width, kWinW) << "the last pass still fills the viewport";
  while (glf::GetError() != GL_NO_ERROR) {
  }  // the driver refuses such textures; that is its business
}
