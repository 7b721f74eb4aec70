// The OpenGL presenter in a real window, read back once the frame is drawn.
// All cases share one window: the presenter keeps its GL objects for the
// life of the process.
#include "host/frame_draw.h"
#include "host/gl_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/glsl_shader.h"
#include "present_window.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

using namespace present_test;

namespace {

// Adds nothing to the shared window fixture; it only gives these tests their own suite name.
class gl_presenter : public GlWindowTest {};

// Compares field by field, so a failure shows which edge or size is off; "what" tells apart
// several calls in one test.
void expect_rect(const PresentRect& got, const PresentRect& want, const char* what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.w, want.w) << what;
  EXPECT_EQ(got.h, want.h) << what;
}

}  // namespace

TEST_F(gl_presenter, three_pixel_aspects_give_three_viewports) {
  // The window is 1920 x 1080 and the full height is used each time. Aspect 0 gives 4:3, so 1080 *
  // 4 / 3 = 1440; aspect 1 follows the frame's own shape, 1080 * 256 / 224 = 1234; aspect 2 gives
  // a square. The rest is split evenly: (1920 - 1234) / 2 = 343.
  const struct {
    uint8_t aspect;
    PresentRect want;
  } rows[] = {{0, {240, 0, 1440, 1080}}, {1, {343, 0, 1234, 1080}}, {2, {420, 0, 1080, 1080}}};
  for (const auto& r : rows) {
    g_config.display_aspect = r.aspect;
    const Picture& p = h().draw(256, 224, fill_marked);
    ASSERT_EQ(p.w, kWinW);
    expect_rect(p.lit_box(), r.want, "read back");
    expect_rect(gl_presenter_last_viewport_for_tests(), r.want, "viewport");
    // A box of the right size could still hold a mirrored or upside-down picture, so the marked
    // edges are sampled too. One source pixel covers more than four window pixels each way, so a
    // sample one pixel in still lies on the marked column or row.
    EXPECT_EQ(p.at(r.want.x + 1, 540), 0xFFFF0000u) << "the left column at the left edge";
    EXPECT_EQ(p.at(960, 1), 0xFF0000FFu) << "the top row at the top";
    EXPECT_EQ(p.at(960, 540), 0xFF00FF00u);
  }
  // display_aspect is still 2 from the last row, so a full-window box shows that this flag wins
  // over it.
  g_config.ignore_aspect_ratio = 1;
  expect_rect(h().draw(256, 224, fill_marked).lit_box(), PresentRect{0, 0, kWinW, kWinH}, "ignore aspect");
}

TEST_F(gl_presenter, a_gap_within_one_source_pixel_is_stretched_away) {
  // At this height the picture is 1440 wide, which leaves a gap of 1. A source pixel is 1440 /
  // 256, or about 5.6, window pixels wide, so the gap is below the limit and the picture takes all
  // 1441.
  SDL_SetWindowSize(h().window, 1441, 1080);
  SDL_SyncWindow(h().window);
  int w = 0, hh = 0;
  OpenGLRenderer_GetOutputSize(&w, &hh);
  if (w == 1441 && hh == 1080) {
    const Picture& p = h().draw(256, 224, fill_marked);
    expect_rect(p.lit_box(), PresentRect{0, 0, 1441, 1080}, "1441 wide: 1440 snaps to the full width");
  } else {
    // The window system kept its size; check the rule on the reported size.
    std::printf("[gl presenter] window stayed %dx%d under %s\n", w, hh, driver_name());
    // Only the size the presenter works with changes here, not the window itself, so the picture
    // is not read back and the viewport check below has to do.
    gl_presenter_output_size_for_tests(1441, 1080);
    h().draw(256, 224, fill_marked);
  }
  expect_rect(gl_presenter_last_viewport_for_tests(), PresentRect{0, 0, 1441, 1080}, "viewport");
  // The window is shared by the other cases, so both the size override and the real size are put
  // back.
  gl_presenter_output_size_for_tests(-1, -1);
  SDL_SetWindowSize(h().window, kWinW, kWinH);
  SDL_SyncWindow(h().window);
}

TEST_F(gl_presenter, a_minimised_window_draws_into_one_pixel) {
  // Both the fitted and the stretched path must raise a zero size to 1, hence the two draws.
  gl_presenter_output_size_for_tests(0, 0);
  h().draw(256, 224, fill_marked);
  expect_rect(gl_presenter_last_viewport_for_tests(), PresentRect{0, 0, 1, 1}, "0 x 0");
  g_config.ignore_aspect_ratio = 1;
  h().draw(256, 224, fill_marked);
  expect_rect(gl_presenter_last_viewport_for_tests(), PresentRect{0, 0, 1, 1}, "0 x 0, stretched");
}

namespace {

// Takes the middle half of the output each way. For 1920 x 1080 that is 480, 270 with a size of
// 960 x 540, which matches none of the presenter's own choices.
void quarter_viewport(int, int, int ow, int oh, PresentRect* r) { *r = PresentRect{ow / 4, oh / 4, ow / 2, oh / 2}; }

}  // namespace

TEST_F(gl_presenter, the_game_viewport_hook_has_the_last_word) {
  tessera_opengl_set_viewport(quarter_viewport);
  // The box comes from the pixels read back, so the hook's rectangle must really be drawn into,
  // not just recorded.
  const Picture& p = h().draw(256, 224, fill_marked);
  expect_rect(p.lit_box(), PresentRect{480, 270, 960, 540}, "hook");
}

TEST_F(gl_presenter, same_size_replaces_the_pixels_and_a_new_size_redefines_the_texture) {
  h().draw(256, 224, [](uint8_t* p, int pitch, int w, int hh) { fill_solid(p, pitch, w, hh, 0xFF112233u); });
  unsigned name = 0;
  int tw = 0, th = 0;
  gl_presenter_frame_texture_for_tests(&name, &tw, &th);
  EXPECT_EQ(tw, 256);
  EXPECT_EQ(th, 224);
  const Picture& again =
      h().draw(256, 224, [](uint8_t* p, int pitch, int w, int hh) { fill_solid(p, pitch, w, hh, 0xFF445566u); });
  // Read before the next draw, since draw() hands out a reference and not a copy of its own.
  EXPECT_EQ(again.at(960, 540), 0xFF445566u);
  unsigned name2 = 0;
  gl_presenter_frame_texture_for_tests(&name2, &tw, &th);
  EXPECT_EQ(name2, name);
  EXPECT_EQ(tw, 256);

  const Picture& bigger = h().draw(512, 240, fill_marked);
  gl_presenter_frame_texture_for_tests(&name2, &tw, &th);
  // The texture keeps its name when the size changes; only its storage is defined anew.
  EXPECT_EQ(name2, name);
  EXPECT_EQ(tw, 512);
  EXPECT_EQ(th, 240);
  EXPECT_EQ(bigger.at(960, 540), 0xFF00FF00u);
  // 512 x 240 is already wider in shape than the window (2.13 against 1.78), so the width is the
  // limit and the bars move to the top and bottom.
  EXPECT_EQ(bigger.lit_box().w, kWinW);
}

namespace {

std::vector<std::string> screenshots(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator throws on a missing folder; here that simply means no screenshots.
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to give the same list each time.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the buffer. The top
// byte is widened before its shift because a value of 0x80 or more would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TEST_F(gl_presenter, screenshot_is_a_bottom_up_bmp_of_the_window_and_never_overwrites_one) {
  tessera_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The presenter writes to "screenshots" relative to the working directory, so the test moves
  // into its own folder.
  std::filesystem::current_path(dir.path);
  std::filesystem::create_directory("screenshots");
  // Screenshots may come twice a second, and their names carry the second:
  // stand-ins for this second and the next ten minutes must all survive (so
  // however long a busy machine takes to reach the draw, its second is taken).
  std::vector<std::string> taken;
  const time_t now = time(nullptr);
  for (time_t t = now; t < now + 600; t++) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    char name[96];
    std::snprintf(name, sizeof name, "screenshot_%04d%02d%02d_%02d%02d%02d.bmp", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    std::ofstream("screenshots/" + std::string(name)) << "earlier";
    taken.push_back(name);
  }

  // A request only asks; the file is written, and the message printed, during the next draw.
  OpenGLRenderer_RequestScreenshot();
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  const Picture p = h().draw(256, 224, fill_marked);
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> names = screenshots("screenshots");
  ASSERT_EQ(names.size(), taken.size() + 1) << "two requests before one frame give one file";
  std::string fresh;
  for (const std::string& n : names)
    if (std::find(taken.begin(), taken.end(), n) == taken.end()) fresh = n;
  // Checked before the substr below: with an empty name, size() - 6 would wrap round and substr
  // would throw.
  ASSERT_EQ(fresh.size(), std::string("screenshot_20260101_000000_2.bmp").size()) << fresh;
  EXPECT_EQ(fresh.substr(fresh.size() - 6), "_2.bmp");
  EXPECT_EQ(out, "Screenshot saved: screenshots/" + fresh + "\n");
  for (const std::string& n : taken) {
    std::ifstream in("screenshots/" + n);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier") << n;
  }

  bool ok = false;
  const std::vector<uint8_t> bmp = tessera_test::read_file("screenshots/" + fresh, &ok);
  ASSERT_TRUE(ok);
  // Four bytes a pixel without row padding: 1920 * 1080 * 4 = 8294400. With 14 bytes of file
  // header and 40 of image header the file is 8294454 bytes long.
  const size_t image = static_cast<size_t>(kWinW) * kWinH * 4;
  // Fatal, because the header and pixel reads below index the buffer without checking its length.
  ASSERT_EQ(bmp.size(), 54 + image);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), 54 + image);
  EXPECT_EQ(le32(bmp, 6), 0u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(le32(bmp, 18)), kWinW);
  EXPECT_EQ(static_cast<int32_t>(le32(bmp, 22)), kWinH) << "positive: rows bottom-up";
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 32);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), image);
  size_t mismatched = 0;
  for (int y = 0; y < kWinH; y++)
    for (int x = 0; x < kWinW; x++) {
      // Window row 0 is the last row in the file, and row 1079 starts right after the headers at
      // byte 54.
      const size_t at = 54 + (static_cast<size_t>(kWinH - 1 - y) * kWinW + x) * 4;
      // The file's fourth byte is left out of the comparison by forcing it to opaque. Mismatches
      // are counted, because a wrong row order would otherwise print up to two million failures.
      if ((le32(bmp, at) | 0xFF000000u) != p.at(x, y)) mismatched++;
    }
  EXPECT_EQ(mismatched, 0u);

  // A second screenshot at once takes the next free name.
  testing::internal::CaptureStdout();
  OpenGLRenderer_RequestScreenshot();
  h().draw(256, 224, fill_marked);
  testing::internal::GetCapturedStdout();
  // Only the count is checked: the new name ends in "_3" if the second is still the same and in
  // "_2" if the clock has moved on.
  EXPECT_EQ(screenshots("screenshots").size(), taken.size() + 2);
  std::filesystem::current_path(cwd);
}

TEST_F(gl_presenter, screenshot_flash_fades_from_half_white) {
  tessera_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  // The fade's clock is the test's, so the strength does not depend on how
  // long the machine took between the request and the draw.
  static double s_now;
  // Static, so that a lambda without captures can read it and act as the clock; assigned here so
  // that a repeated run starts from 100 again.
  s_now = 100.0;
  HostSetMonotonicClockForTests([] { return s_now; });
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  h().draw(256, 224, fill_marked);
  testing::internal::GetCapturedStdout();
  std::filesystem::current_path(cwd);
  // "last" holds the frame as the screenshot sees it, "swapped" the one with the flash on top.
  EXPECT_EQ(h().last.at(960, 540), 0xFF00FF00u) << "the screenshot has no flash";
  // The green under the flash has no red, so the red channel shows the flash alone: 0.5 * 255 is
  // about 128.
  const uint32_t flashed = h().swapped.at(960, 540);
  // Half strength at the start, fading over 0.15 s.
  EXPECT_NEAR(static_cast<int>((flashed >> 16) & 0xFF), 128, 2) << "white at half strength over green";
  // The picture starts at x = 240, so x = 100 lies in the left bar.
  EXPECT_GT(static_cast<int>(h().swapped.at(100, 540) & 0xFF), 40) << "over the whole window, bars too";
  // Half of the 0.15 s: 0.5 * (1 - 0.075 / 0.15) = 0.25, or about 64 of 255.
  s_now += 0.075;
  h().draw(256, 224, fill_marked);
  EXPECT_NEAR(static_cast<int>((h().swapped.at(960, 540) >> 16) & 0xFF), 64, 2) << "a quarter halfway through";
  // Now 0.175 s after the request, past the end of the fade.
  s_now += 0.1;
  h().draw(256, 224, fill_marked);
  HostSetMonotonicClockForTests(nullptr);
  EXPECT_EQ(h().swapped.at(960, 540), 0xFF00FF00u) << "gone after 0.15 s";
}

TEST_F(gl_presenter, a_screenshot_that_cannot_be_written_is_reported) {
  tessera_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::ofstream("screenshots") << "a file where the folder should be";
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStderr();
  h().draw(256, 224, fill_marked);
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(cwd);
  // The time in the name is not known beforehand, so only the text before and after it is
  // compared.
  EXPECT_EQ(err.rfind("Screenshot: couldn't open 'screenshots/screenshot_", 0), 0u) << err;
  EXPECT_EQ(err.substr(err.size() - std::string(".bmp' for writing\n").size()), ".bmp' for writing\n");
}

namespace {

// What the disk held at the instant before the screenshot's rename.
struct AtRename {
  int calls = 0;
  std::vector<std::string> names;  // files in "screenshots" then
  size_t tmp_size = 0;
};
AtRename s_at_rename;

// Runs inside the writer, so it stores its findings in a global for the test to check afterwards.
// The folder name is relative: it works only while the test's own folder is the working directory.
void note_at_rename(const char* tmp) {
  s_at_rename.calls++;
  s_at_rename.names = screenshots("screenshots");
  s_at_rename.tmp_size = static_cast<size_t>(std::filesystem::file_size(tmp));
}

}  // namespace

// A screenshot never shows up cut short. The presenter holds a GL context, so
// no child is forked and killed here: the atomic writer's hooks stand in. A
// write that fails part-way leaves no file at all, and at the instant before
// the rename (where a crash could land) only the whole temporary file exists,
// under no screenshot's name.
TEST_F(gl_presenter, a_screenshot_is_whole_or_absent_at_every_step) {
  tessera_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::filesystem::create_directory("screenshots");
  const size_t whole = 54 + static_cast<size_t>(kWinW) * kWinH * 4;

  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStderr();
  h().draw(256, 224, fill_marked);
  const std::string err = testing::internal::GetCapturedStderr();
  // Must be cleared before the second half, which needs a write that succeeds.
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_TRUE(screenshots("screenshots").empty()) << "a failed write left a file";
  // A failed write is reported in the same words as a failed open.
  EXPECT_NE(err.find("Screenshot: couldn't open"), std::string::npos) << err;

  s_at_rename = AtRename{};
  atomic_file_before_rename_hook_for_tests(note_at_rename);
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  h().draw(256, 224, fill_marked);
  testing::internal::GetCapturedStdout();
  atomic_file_before_rename_hook_for_tests(nullptr);
  // Back before the fatal checks, which return early and would leave later tests in the temporary
  // folder. The paths below therefore go through dir.file().
  std::filesystem::current_path(cwd);
  ASSERT_EQ(s_at_rename.calls, 1) << "the screenshot did not go through a temporary file";
  ASSERT_EQ(s_at_rename.names.size(), 1u);
  EXPECT_NE(s_at_rename.names[0].find(".bmp.tmp."), std::string::npos) << s_at_rename.names[0];
  EXPECT_EQ(s_at_rename.tmp_size, whole);
  const std::vector<std::string> after = screenshots(dir.file("screenshots"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("screenshots/" + after[0])), whole);
}

TEST_F(gl_presenter, preset_path_changes_load_keep_and_drop_the_preset) {
  tessera_test::TempDir dir;
  const std::string shader = dir.file("plain.glsl");
  // The preset halves each colour, which makes it easy to tell from plain drawing: full green,
  // 255, comes out as 127 or 128.
  std::ofstream(shader) << "#if defined(VERTEX)\n"
                           "in vec4 VertexCoord; in vec4 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
                           "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
                           "#elif defined(FRAGMENT)\n"
                           "in vec2 uv; out vec4 color; uniform sampler2D Texture;\n"
                           "void main() { color = vec4(texture(Texture, uv).rgb * 0.5, 1.0); }\n"
                           "#endif\n";
  // shader_path is a bare pointer, so the strings it points to live until the end of the test.
  std::string path = shader;
  g_config.shader_path = path.c_str();
  OpenGLRenderer_Reconfigure();
  GlslShader* loaded = gl_presenter_preset_for_tests();
  ASSERT_NE(loaded, nullptr);
  const uint32_t halved = h().draw(256, 224, fill_marked).at(960, 540);
  // The mask leaves out the green byte, where rounding may differ by one; the next check allows
  // for that.
  EXPECT_EQ(halved & 0xFFFF00FFu, 0xFF000000u) << "drawn through the preset";
  EXPECT_NEAR(static_cast<int>((halved >> 8) & 0xFF), 128, 1) << "drawn through the preset";

  std::string same = shader;  // another buffer, the same text
  g_config.shader_path = same.c_str();
  OpenGLRenderer_Reconfigure();
  EXPECT_EQ(gl_presenter_preset_for_tests(), loaded) << "an unchanged path keeps the preset";

  std::string missing = dir.file("missing.glslp");
  g_config.shader_path = missing.c_str();
  testing::internal::CaptureStderr();
  OpenGLRenderer_Reconfigure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read file '" + missing + "'\n  (No such file or directory)\n[video] Shader preset '" + missing +
                "' ([Graphics] Shader) is not used; the picture is drawn without it\n");
  testing::internal::CaptureStderr();
  // The failed path is remembered, so the same path neither reports again nor brings a preset
  // back.
  OpenGLRenderer_Reconfigure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "told once for the path";
  EXPECT_EQ(gl_presenter_preset_for_tests(), nullptr);
  EXPECT_EQ(h().draw(256, 224, fill_marked).at(960, 540), 0xFF00FF00u) << "plain drawing";

  // Loads a preset again after the failure, so that the empty path below has one to drop.
  g_config.shader_path = path.c_str();
  OpenGLRenderer_Reconfigure();
  ASSERT_NE(gl_presenter_preset_for_tests(), nullptr);
  g_config.shader_path = "";
  OpenGLRenderer_Reconfigure();
  EXPECT_EQ(gl_presenter_preset_for_tests(), nullptr);
}

// Mesa can be told to offer an older GL; the presenter needs 3.3.
TEST(gl_presenter_context, an_older_gl_ends_the_program) {
  // In this style the child starts the test program afresh instead of only forking, so the Mesa
  // variables are set before GL is loaded there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The other exits tell how far the child got: 2 without video, 3 without a window, 4 if Init
  // accepted the old GL. Only code 1 together with the message passes.
  EXPECT_EXIT(
      {
        setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "130", 1);
        if (!video_init()) std::exit(2);
        RendererFuncs funcs;
        OpenGLRenderer_Create(&funcs);
        SDL_Window* w = SDL_CreateWindow("old gl", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w) std::exit(3);
        funcs.Init(w);
        std::exit(4);
      },
      ::testing::ExitedWithCode(1), "Error: You need OpenGL 3.3");
}

namespace {

std::vector<int> s_intervals;
// Stands in for a driver without adaptive sync: it notes each interval asked for and turns down
// the negative ones.
bool refuse_adaptive(int interval) {
  s_intervals.push_back(interval);
  return interval >= 0;
}

}  // namespace

// Kept last: the override it sets stays for the rest of the process.
TEST_F(gl_presenter, swap_interval_defaults_and_adaptive_falls_back_to_one) {
  gl_presenter_swap_interval_function_for_tests(refuse_adaptive);
  s_intervals.clear();
  OpenGLRenderer_Reconfigure();
  g_config.disable_frame_delay = 1;
  OpenGLRenderer_Reconfigure();
  // One request for each Reconfigure: 1 by default, then 0 once the frame delay is disabled.
  EXPECT_EQ(s_intervals, (std::vector<int>{1, 0}));

  s_intervals.clear();
  tessera_opengl_set_vsync(-1);
  OpenGLRenderer_Reconfigure();
  // disable_frame_delay is still set and would give 0. Instead -1 is tried, refused, and followed
  // by 1.
  EXPECT_EQ(s_intervals, (std::vector<int>{-1, 1})) << "the override wins over DisableFrameDelay";

  // The real driver: swap intervals cannot be observed under a virtual
  // display, so this only logs what SDL reports.
  gl_presenter_swap_interval_function_for_tests(nullptr);
  OpenGLRenderer_Reconfigure();
  int interval = 99;
  const bool known = SDL_GL_GetSwapInterval(&interval);
  std::printf("[gl presenter] %s: swap interval %d (%s) after asking for -1\n", driver_name(), interval,
              known ? "reported" : SDL_GetError());
  tessera_opengl_set_vsync(1);
}
