/*
 * Checks how the launcher sizes, opens and closes its window. The fitting arithmetic is tested on
 * plain numbers first: one fit picks the size to create, and a second, given the display scale and
 * borders, corrects size and position. Later tests open real SDL windows through one helper and
 * look at the resulting platform state. Forced bounds and scale come from environment variables,
 * which must be set before the window opens. SDL's initialised state belongs to the whole process,
 * so the order of open, quit flag and close matters.
 */
#include "launcher/launcher_platform.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "launcher/launcher_window.h"
#include "support/test_support.h"

using launcher_test::ScopedEnv;

namespace {

// The last field says whether the bounds are known; a value-initialised `{}` leaves it false.
constexpr LauncherBounds kLaptop{0, 0, 1366, 768, true};
constexpr LauncherBorders kNoBorders{0, 0, 0, 0};

struct FirstFitCase {
  int w, h;
  LauncherBounds bounds;
  int want_w, want_h;
};

TEST(launcher_platform, first_fit) {
  // The room is the bounds less 64 each way. kLaptop leaves 1302 x 704, and 704 / 880 = 0.8 is the
  // smaller ratio, so both sides shrink by it. The minimums are 820 x 600: in a room of exactly
  // that, 2000 x 1000 scales by 0.41 to 820 x 410 and the height is raised to 600. One unit less
  // room gives 819 x 409.5, with the fraction dropped and nothing raised.
  const FirstFitCase cases[] = {
      {1100, 880, kLaptop, 880, 704},                      // scaled by 0.8
      {1100, 880, {0, 0, 1920, 1080, true}, 1100, 880},    // fits as asked
      {1100, 880, {0, 0, 64, 900, true}, 1100, 880},       // bounds of 64 or less: no fitting
      {1100, 880, {0, 0, 900, 64, true}, 1100, 880},
      {1100, 880, {0, 0, 0, 0, false}, 1100, 880},         // no bounds
      {0, 880, kLaptop, 0, 880},                           // size 0 skips fitting
      {2000, 1000, {0, 0, 884, 664, true}, 820, 600},      // raised to the minimums ...
      {2000, 1000, {0, 0, 883, 663, true}, 819, 409},      // ... only where the screen has room
      {1100, 4000, {0, 0, 1000, 700, true}, 820, 636},     // a narrow result raised to 820
  };
  for (const FirstFitCase& c : cases) {
    // No case expects -1, so an output left unwritten fails the comparison, even where 0 is the
    // right answer.
    int w = -1, h = -1;
    launcher_platform_first_fit(c.w, c.h, c.bounds, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " on " << c.bounds.w << "x" << c.bounds.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " on " << c.bounds.w << "x" << c.bounds.h;
  }
}

TEST(launcher_platform, second_fit) {
  // The laptop example: room 1334 x 736, so 1100 x 736 centred and maximised.
  LauncherSecondFit f = launcher_platform_second_fit(1100, 880, 1.0f, kLaptop, kNoBorders);
  // This fit cuts each side on its own and keeps no aspect ratio: 1100 is under 1334 and stays,
  // 880 is cut to 736. The cut is what asks for maximising.
  EXPECT_TRUE(f.resize && f.place && f.maximise);
  EXPECT_EQ(f.w, 1100);
  EXPECT_EQ(f.h, 736);
  EXPECT_EQ(f.x, 133);
  EXPECT_EQ(f.y, 16);

  // Fits: centred, not maximised; borders count against the room and the
  // position.
  f = launcher_platform_second_fit(800, 600, 1.0f, {100, 50, 1920, 1080, true}, {30, 4, 6, 4});
  EXPECT_FALSE(f.maximise);
  EXPECT_EQ(f.w, 800);
  EXPECT_EQ(f.h, 600);
  // With its borders the window measures 808 x 636, and that outer frame is centred. The position
  // is that of the content inside it, so the left and top borders are added: 660 and 302.
  EXPECT_EQ(f.x, 100 + 4 + (1920 - 808) / 2);
  EXPECT_EQ(f.y, 50 + 30 + (1080 - 636) / 2);

  // Twice the pixels on a scaled display, limited to the area.
  f = launcher_platform_second_fit(1100, 880, 2.0f, {0, 0, 1920, 1080, true}, kNoBorders);
  EXPECT_TRUE(f.maximise);
  // The margin grows with the scale, 32 at 1 and 64 at 2, so the wanted 2200 x 1760 is cut to 1856
  // x 1016.
  EXPECT_EQ(f.w, 1920 - 64);
  EXPECT_EQ(f.h, 1080 - 64);

  // Without bounds only a scale other than 1 resizes (and centres).
  f = launcher_platform_second_fit(500, 400, 1.0f, {}, kNoBorders);
  EXPECT_FALSE(f.resize);
  f = launcher_platform_second_fit(500, 400, 1.5f, {}, kNoBorders);
  EXPECT_TRUE(f.resize);
  // With no known area there is nothing to centre in, so the size changes without a position.
  EXPECT_FALSE(f.place);
  EXPECT_EQ(f.w, 750);
  EXPECT_EQ(f.h, 600);
}

TEST(launcher_platform, forced_bounds) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {{"800x600", true}, {"800", false}, {"0x600", false}, {"800x-1", false}, {"", false}};
  for (const auto& c : cases) {
    ScopedEnv env("ZIR_FORCE_USABLE_BOUNDS", c.value);
    LauncherBounds b{};
    EXPECT_EQ(launcher_platform_forced_bounds(&b), c.valid) << c.value;
    if (c.valid) {
      EXPECT_EQ(b.w, 800);
      EXPECT_EQ(b.h, 600);
      EXPECT_EQ(b.x, 0);
    }
  }
}

// ---- Real windows -----------------------------------------------------------

struct OpenResult {
  bool ok;
  LauncherPlatform p;
};

// The test driver has to be chosen before the open, because SDL picks its video driver when it
// initialises. When `ok` is true the caller must close the window.
OpenResult open_window(int w, int h) {
  launcher_test::use_test_video_driver();
  OpenResult r{};
  r.ok = launcher_platform_open(&r.p, "launcher test", w, h);
  return r;
}

TEST(launcher_platform, opens_at_the_fitted_size) {
  ScopedEnv bounds("ZIR_FORCE_USABLE_BOUNDS", "1366x768");
  ScopedEnv scale("ZIR_FORCE_SCALE", nullptr);
  OpenResult r = open_window(1100, 880);
  ASSERT_TRUE(r.ok) << SDL_GetError();
  // Created at 880 x 704, then set to 1100 x 736 at (133, 16); the maximise
  // that follows needs a window manager, which neither test driver has.
  EXPECT_EQ(r.p.logical_width, 1100);
  EXPECT_EQ(r.p.logical_height, 736);
  EXPECT_EQ(r.p.pixel_width, 1100);
  EXPECT_FLOAT_EQ(r.p.ui_scale, 1.0f);
  EXPECT_FLOAT_EQ(r.p.pixel_scale, 1.0f);
  int x = 0, y = 0;
  SDL_GetWindowPosition(r.p.window, &x, &y);
  // The position is compared under x11 only; the size checks above hold for either driver.
  if (std::string(SDL_GetCurrentVideoDriver()) == "x11") {
    EXPECT_EQ(x, 133);
    EXPECT_EQ(y, 16);
  }
  EXPECT_NE(r.p.gl_context, nullptr);
  launcher_platform_present(&r.p);
  launcher_platform_close(&r.p);
  EXPECT_EQ(r.p.window, nullptr);
  EXPECT_EQ(r.p.gl_context, nullptr);
}

TEST(launcher_platform, size_zero_skips_fitting) {
  ScopedEnv bounds("ZIR_FORCE_USABLE_BOUNDS", "400x300");
  OpenResult r = open_window(0, 0);
  // SDL refuses a window of no size; the request reaches it unchanged.
  if (r.ok) launcher_platform_close(&r.p);
  r = open_window(640, 0);
  // Both outcomes pass: SDL may refuse the zero height, but a window that does open must have kept
  // its width.
  if (r.ok) {
    EXPECT_EQ(r.p.logical_width, 640);  // not fitted into 400 x 300
    launcher_platform_close(&r.p);
  }
}

TEST(launcher_platform, forced_scale) {
  ScopedEnv bounds("ZIR_FORCE_USABLE_BOUNDS", "1366x768");
  {
    ScopedEnv scale("ZIR_FORCE_SCALE", "1.5");
    OpenResult r = open_window(400, 300);
    ASSERT_TRUE(r.ok) << SDL_GetError();
    EXPECT_FLOAT_EQ(r.p.ui_scale, 1.5f);
    // The logical size is the pixel size divided by the scale, rounded down: 601 pixels would give
    // 400.
    EXPECT_EQ(r.p.logical_width, static_cast<int>(r.p.pixel_width / 1.5f));
    launcher_platform_close(&r.p);
  }
  {
    ScopedEnv scale("ZIR_FORCE_SCALE", "2");
    OpenResult r = open_window(400, 300);
    ASSERT_TRUE(r.ok) << SDL_GetError();
    EXPECT_FLOAT_EQ(r.p.ui_scale, 2.0f);
    EXPECT_FLOAT_EQ(r.p.pixel_scale, 2.0f);
    // The second fit asked for twice the request in pixels.
    EXPECT_EQ(r.p.pixel_width, 800);
    EXPECT_EQ(r.p.pixel_height, 600);
    EXPECT_EQ(r.p.logical_width, 400);
    EXPECT_EQ(r.p.logical_height, 300);
    launcher_platform_close(&r.p);
  }
  // The scale stays at 1 for a number out of range and for text that is no number.
  for (const char* ignored : {"5", "1", "abc"}) {
    ScopedEnv scale("ZIR_FORCE_SCALE", ignored);
    OpenResult r = open_window(400, 300);
    ASSERT_TRUE(r.ok) << SDL_GetError();
    EXPECT_FLOAT_EQ(r.p.ui_scale, 1.0f) << ignored;
    EXPECT_EQ(r.p.logical_width, 400) << ignored;
    launcher_platform_close(&r.p);
  }
}

TEST(launcher_platform, failed_open_returns_false_with_its_line) {
  // A child process keeps the changed environment and the failed SDL start away from the other
  // tests.
  auto r = tessera_test::run_child([] {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    LauncherPlatform p;
    // Exit code 3 means the open succeeded, 4 that a failed open left a handle set.
    if (launcher_platform_open(&p, "x", 300, 200)) _exit(3);
    if (p.window || p.gl_context) _exit(4);
  });
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed: "), std::string::npos) << r.err;
}

TEST(launcher_platform, icon_from_an_image_file) {
  tessera_test::TempDir dir;
  std::vector<uint8_t> px(16 * 16 * 4, 0xC0);
  ASSERT_TRUE(stbi_write_png(dir.file("icon.png").c_str(), 16, 16, 4, px.data(), 16 * 4));
  OpenResult r = open_window(300, 200);
  ASSERT_TRUE(r.ok) << SDL_GetError();
  // Nothing is asserted about the icon itself: the calls with a null, empty or missing path, or a
  // null platform, must simply return.
  launcher_platform_set_icon(&r.p, dir.file("icon.png").c_str());
  launcher_platform_set_icon(&r.p, nullptr);
  launcher_platform_set_icon(&r.p, "");
  launcher_platform_set_icon(&r.p, dir.file("missing.png").c_str());
  launcher_platform_set_icon(nullptr, dir.file("missing.png").c_str());
  launcher_platform_close(&r.p);
}

TEST(launcher_platform, preserved_sdl_stays_initialised) {
  OpenResult r = open_window(300, 200);
  ASSERT_TRUE(r.ok) << SDL_GetError();
  // The flag takes no platform, so it outlasts this window and has to be set back to 1 below.
  launcher_platform_set_quit_sdl(0);
  launcher_platform_close(&r.p);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  launcher_platform_set_quit_sdl(1);
  // Closing without a window still shuts SDL down once the flag is back at 1.
  launcher_platform_close(nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

}  // namespace
