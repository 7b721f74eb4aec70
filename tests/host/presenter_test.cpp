// The presenters' shared rules, without a window: letterboxing, the swap
// interval, the renderer choices and the hit test.
#include "host/presenter.h"

#include "diag/host_report.h"
#include "host/config.h"
#include "host/game_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LetterboxCase {
  int width, height, ow, oh, aspect;
  bool ignore;
  PresentRect want;
};

}  // namespace

TEST(presenter, letterbox_rows) {
  const LetterboxCase cases[] = {
      {256, 224, 1920, 1080, 0, false, {240, 0, 1440, 1080}},  // 4:3
      {256, 224, 1920, 1080, 1, false, {343, 0, 1234, 1080}},  // 8:7
      {256, 224, 1920, 1080, 2, false, {420, 0, 1080, 1080}},  // 1:1
      {256, 224, 1920, 1080, 7, false, {240, 0, 1440, 1080}},  // unknown counts as 4:3
      {256, 224, 1920, 1080, 0, true, {0, 0, 1920, 1080}},     // IgnoreAspectRatio
      // 1234.7 rounds to 1234, one short of 1235: within ceil(1235 / 256) = 5,
      // so stretched to the full width.
      {256, 224, 1235, 1080, 1, false, {0, 0, 1235, 1080}},
      {256, 224, 1239, 1080, 1, false, {0, 0, 1239, 1080}},  // 5 short: still within
      {256, 224, 1240, 1080, 1, false, {3, 0, 1234, 1080}},  // 6 short: a border
      {256, 224, 1234, 1081, 1, false, {0, 0, 1234, 1081}},  // the same vertically
      {256, 224, 0, 0, 0, false, {0, 0, 1, 1}},              // minimised
      {256, 224, 0, 0, 0, true, {0, 0, 1, 1}},
      {0, 224, 640, 480, 0, false, {0, 0, 640, 480}},
      {800, 240, 1920, 1080, 1, false, {0, 252, 1920, 576}},  // a widescreen frame
  };
  for (const LetterboxCase& c : cases) {
    const PresentRect r = PresentLetterbox(c.width, c.height, c.ow, c.oh, c.aspect, c.ignore);
    EXPECT_EQ(r.x, c.want.x) << c.ow << "x" << c.oh << " aspect " << c.aspect;
    EXPECT_EQ(r.y, c.want.y) << c.ow << "x" << c.oh << " aspect " << c.aspect;
    EXPECT_EQ(r.w, c.want.w) << c.ow << "x" << c.oh << " aspect " << c.aspect;
    EXPECT_EQ(r.h, c.want.h) << c.ow << "x" << c.oh << " aspect " << c.aspect;
  }
}

namespace {

double s_hz;
double presentation_hz(double) { return s_hz; }

}  // namespace

TEST(presenter, swap_interval_rule) {
  const Config saved = g_config;
  const DesktopGameHost* saved_game = g_game;
  struct {
    uint8_t vsync, disable_frame_delay;
    double hz;
    bool hook;
    int want;
  } cases[] = {
      {0, 0, 0, false, 0}, {1, 0, 0, false, 1}, {2, 0, 0, false, -1}, {5, 0, 0, false, 1},
      {1, 1, 0, false, 0}, {2, 0, 75.0, true, 0}, {2, 0, 0.0, true, -1},
  };
  for (const auto& c : cases) {
    g_config.vsync = c.vsync;
    g_config.disable_frame_delay = c.disable_frame_delay;
    DesktopGameHost game{};
    game.presentation_hz = c.hook ? presentation_hz : nullptr;
    g_game = &game;
    s_hz = c.hz;
    EXPECT_EQ(VSyncInterval(), c.want) << int(c.vsync) << " " << int(c.disable_frame_delay) << " " << c.hz;
  }
  g_config = saved;
  g_game = saved_game;
}

namespace {

std::vector<const char*> s_drivers;
const char* fake_driver(int i) { return s_drivers[static_cast<size_t>(i)]; }

}  // namespace

TEST(presenter, renderer_choices_skip_sdl_gl_drivers_label_known_ones_and_stop_at_twelve) {
  renderer_choices_reset_for_tests();
  s_drivers = {"opengl", "direct3d11", "opengles2", "software", "", "vulkan", nullptr, "opengles",
               "metal",  "gpu",        "direct3d",  "x1",       "x2", "x3",   "x4",    "x5"};
  RendererEnumerateFrom(static_cast<int>(s_drivers.size()), fake_driver);
  const char* ids[] = {"auto", "opengl", "direct3d11", "software", "vulkan", "metal",
                       "gpu",  "direct3d", "x1",       "x2",       "x3",     "x4"};
  const char* labels[] = {"Auto",     "OpenGL",   "Direct3D 11", "Software", "Vulkan", "Metal",
                          "SDL3_GPU", "Direct3D 9", "x1",        "x2",       "x3",     "x4"};
  ASSERT_EQ(g_renderer_count, 12);
  for (int i = 0; i < 12; i++) {
    EXPECT_STREQ(g_renderer_id[i], ids[i]);
    EXPECT_STREQ(g_renderer_label[i], labels[i]);
    EXPECT_EQ(g_renderer_label_ptr[i], g_renderer_label[i]);
  }
  // Filled once: a second call changes nothing.
  s_drivers = {"other"};
  RendererEnumerateFrom(1, fake_driver);
  EXPECT_EQ(g_renderer_count, 12);
  renderer_choices_reset_for_tests();
}

TEST(presenter, renderer_apply_maps_choices_to_the_output_method) {
  const Config saved = g_config;
  const DesktopGameHost* saved_game = g_game;
  renderer_choices_reset_for_tests();
  s_drivers = {"opengl", "software", "vulkan"};
  RendererEnumerateFrom(3, fake_driver);
  ASSERT_EQ(g_renderer_count, 4);

  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  host_report_reset_for_tests();
  g_config.output_method = 2;
  RendererApply(99);
  EXPECT_STREQ(g_config.renderer_name, "auto");
  EXPECT_EQ(g_config.output_method, 0);
  EXPECT_EQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr) << "auto sets no hint";
  RendererApply(-1);
  EXPECT_STREQ(g_config.renderer_name, "auto");

  RendererApply(1);
  EXPECT_STREQ(g_config.renderer_name, "opengl");
  EXPECT_EQ(g_config.output_method, 2);
  EXPECT_EQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr) << "opengl is the OpenGL presenter, not SDL's driver";
  RendererApply(2);
  EXPECT_STREQ(g_config.renderer_name, "software");
  EXPECT_EQ(g_config.output_method, 1);
  RendererApply(3);
  EXPECT_STREQ(g_config.renderer_name, "vulkan");
  EXPECT_EQ(g_config.output_method, 0);
  ASSERT_NE(SDL_GetHint(SDL_HINT_RENDER_DRIVER), nullptr);
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), "vulkan");
  HostReportBreadcrumb crumbs[4];
  ASSERT_EQ(host_report_breadcrumbs(crumbs, 4), 1) << "only a named SDL driver is noted";
  EXPECT_STREQ(crumbs[0].text, "renderer request: vulkan ([Graphics] Renderer)");
  host_report_reset_for_tests();

  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  renderer_choices_reset_for_tests();
  g_config = saved;
  g_game = saved_game;
}

// The choice a Renderer text makes for the run, what is told about it, and
// what Renderer and OutputMethod hold once it is applied. A name this build
// lacks (from a build with more drivers, a shared file) leaves the choice to
// OutputMethod, as "auto" does, and stays in Config for the next rewrite.
TEST(presenter, renderer_choice_rows) {
  const Config saved = g_config;
  renderer_choices_reset_for_tests();
  s_drivers = {"opengl", "software", "vulkan"};
  RendererEnumerateFrom(3, fake_driver);
  ASSERT_EQ(g_renderer_count, 4);
  const struct Row {
    const char* renderer;
    int output_method;
    const char* chosen;
    const char* said;
    const char* renderer_after;
    int output_method_after;
  } rows[] = {
      {"fancy", 2, "opengl",
       "[video] Renderer 'fancy' is not available in this build; using Auto (OpenGL, from OutputMethod)\n", "fancy",
       2},
      {"fancy", 1, "software",
       "[video] Renderer 'fancy' is not available in this build; using Auto (SDL-Software, from OutputMethod)\n",
       "fancy", 1},
      {"fancy", 0, "auto",
       "[video] Renderer 'fancy' is not available in this build; using Auto (SDL, from OutputMethod)\n", "fancy", 0},
      {"odd\x1b[2J", 0, "auto",
       "[video] Renderer 'odd\\u001b[2J' is not available in this build; using Auto (SDL, from OutputMethod)\n",
       "odd\x1b[2J", 0},  // shown escaped, kept as written
      {"auto", 2, "opengl", "", "opengl", 2},
      {"AUTO", 0, "auto", "", "auto", 0},
      {"", 1, "software", "", "software", 1},
      {"Vulkan", 0, "vulkan", "", "vulkan", 0},
      {"software", 2, "software",
       "[video] [Graphics] Renderer = software decides the output; OutputMethod = OpenGL is not used\n", "software", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.renderer) + " / OutputMethod " + std::to_string(r.output_method));
    snprintf(g_config.renderer_name, sizeof g_config.renderer_name, "%s", r.renderer);
    g_config.output_method = uint8_t(r.output_method);
    testing::internal::CaptureStderr();
    const int quiet = RendererChoiceIndex(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    const int choice = RendererChoiceIndex();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.said);
    EXPECT_EQ(quiet, choice);
    EXPECT_STREQ(g_renderer_id[choice], r.chosen);
    testing::internal::CaptureStderr();
    RendererApply(choice);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_config.renderer_name, r.renderer_after);
    EXPECT_EQ(g_config.output_method, r.output_method_after);
  }
  // A choice other than the one the name falls back to replaces the name.
  snprintf(g_config.renderer_name, sizeof g_config.renderer_name, "fancy");
  g_config.output_method = 2;
  testing::internal::CaptureStderr();
  RendererApply(3);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(g_config.renderer_name, "vulkan");
  EXPECT_EQ(g_config.output_method, 0);

  // An SDL without its software renderer: OutputMethod cannot be followed
  // either, and the line says what the run draws with instead.
  renderer_choices_reset_for_tests();
  s_drivers = {"vulkan"};
  RendererEnumerateFrom(1, fake_driver);
  snprintf(g_config.renderer_name, sizeof g_config.renderer_name, "fancy");
  g_config.output_method = 1;
  testing::internal::CaptureStderr();
  const int choice = RendererChoiceIndex();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[video] Renderer 'fancy' is not available in this build; using Auto (SDL; OutputMethod = SDL-Software is "
            "not available in this build either)\n");
  RendererApply(choice);
  EXPECT_STREQ(g_config.renderer_name, "fancy");
  EXPECT_EQ(g_config.output_method, 0);

  SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
  host_report_reset_for_tests();
  renderer_choices_reset_for_tests();
  g_config = saved;
}

TEST(presenter, hit_test_rows) {
  struct {
    int x, y;
    bool fullscreen, ctrl;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {5, 5, false, true, SDL_HITTEST_DRAGGABLE},
      {5, 5, true, false, SDL_HITTEST_NORMAL},
      {5, 5, true, true, SDL_HITTEST_NORMAL},
      {400, 300, false, true, SDL_HITTEST_DRAGGABLE},
      {400, 5, false, false, SDL_HITTEST_RESIZE_TOP},
      {780, 19, false, false, SDL_HITTEST_RESIZE_TOPRIGHT},
      {5, 580, false, false, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {400, 599, false, false, SDL_HITTEST_RESIZE_BOTTOM},
      {799, 599, false, false, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {19, 20, false, false, SDL_HITTEST_RESIZE_LEFT},
      {780, 300, false, false, SDL_HITTEST_RESIZE_RIGHT},
      {779, 579, false, false, SDL_HITTEST_NORMAL},
      {20, 20, false, false, SDL_HITTEST_NORMAL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HitTestArea(c.x, c.y, 800, 600, c.fullscreen, c.ctrl), c.want) << c.x << "," << c.y;
}
