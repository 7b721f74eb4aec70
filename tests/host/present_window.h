#pragma once
// Windows for the presenter tests. SDL runs under the video driver named by
// SDL_VIDEODRIVER (ctest's xvfb runs use x11), else under the offscreen
// driver (EGL, no X server).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/game_host.h"
#include "host/gl_presenter.h"
#include "host/presenter.h"
#include "launcher/gl_functions.h"

namespace present_test {

constexpr int kWinW = 1920, kWinH = 1080;

inline bool video_init() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver && *driver ? driver : "offscreen");
  return SDL_Init(SDL_INIT_VIDEO);
}

inline const char* driver_name() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d ? d : "(none)";
}

// A top-left-origin view of 0xAARRGGBB pixels.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x] | 0xFF000000u; }
  bool black(int x, int y) const { return (at(x, y) & 0xFFFFFF) == 0; }
  // The smallest rectangle holding every pixel that is not black.
  PresentRect lit_box() const {
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (!black(x, y)) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
    if (x1 < 0) return PresentRect{0, 0, 0, 0};
    return PresentRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

// Fills a frame: green, with a red left column and a blue top row, so a
// read-back shows where the frame went and which way up.
inline void fill_marked(uint8_t* pixels, int pitch, int w, int h) {
  for (int y = 0; y < h; y++) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < w; x++) row[x] = y == 0 ? 0xFF0000FFu : x == 0 ? 0xFFFF0000u : 0xFF00FF00u;
  }
}

inline void fill_solid(uint8_t* pixels, int pitch, int w, int h, uint32_t argb) {
  for (int y = 0; y < h; y++) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    for (int x = 0; x < w; x++) row[x] = argb;
  }
}

// One window with the OpenGL presenter for the whole process: the presenter
// keeps its GL objects until the process ends.
struct GlHarness {
  SDL_Window* window = nullptr;
  bool ok = false;
  std::string error;
  Picture last;     // the window as drawn by the last EndDraw, before the screenshot
  Picture swapped;  // the same just before the swap, with the screenshot flash

  static GlHarness& get() {
    static GlHarness h;
    return h;
  }

  // Draws one frame filled by `fill` and returns the read-back.
  template <typename Fill>
  const Picture& draw(int w, int h, Fill fill) {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    OpenGLRenderer_BeginDraw(w, h, &pixels, &pitch);
    if (pixels) fill(pixels, pitch, w, h);
    OpenGLRenderer_EndDraw();
    return last;
  }

  // The presenter's settings back to their defaults, and applied.
  void reset_settings() {
    g_config = Config{};
    gl_presenter_output_size_for_tests(-1, -1);
    tessera_opengl_set_viewport(nullptr);
    OpenGLRenderer_Reconfigure();
  }

 private:
  GlHarness() {
    if (!video_init()) {
      error = SDL_GetError();
      return;
    }
    OpenGLRenderer_Create(&g_renderer_funcs);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("presenter test", kWinW, kWinH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
      error = SDL_GetError();
      return;
    }
    g_config = Config{};
    ok = g_renderer_funcs.Init(window);
    gl_presenter_frame_drawn_hook_for_tests([] { read_back(&get().last); });
    gl_presenter_before_swap_hook_for_tests([] { read_back(&get().swapped); });
    std::printf("[presenter test] video driver %s, GL %s\n", driver_name(),
                reinterpret_cast<const char*>(glf::GetString(GL_VERSION)));
  }

  static void read_back(Picture* out) {
    int w = 0, hh = 0;
    OpenGLRenderer_GetOutputSize(&w, &hh);
    if (w <= 0 || hh <= 0) {
      *out = Picture();
      return;
    }
    std::vector<uint32_t> raw(static_cast<size_t>(w) * hh);
    glf::PixelStorei(GL_PACK_ALIGNMENT, 4);
    glf::ReadPixels(0, 0, w, hh, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, raw.data());
    out->w = w;
    out->h = hh;
    out->px.resize(raw.size());
    for (int y = 0; y < hh; y++)  // GL's first row is the bottom one
      std::copy_n(&raw[static_cast<size_t>(hh - 1 - y) * w], w, &out->px[static_cast<size_t>(y) * w]);
  }
};

// Base of the test suites that draw through the OpenGL presenter: every case
// starts from the default settings.
class GlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlHarness& h = GlHarness::get();
    ASSERT_TRUE(h.window) << h.error;
    ASSERT_TRUE(h.ok);
    h.reset_settings();
  }
  void TearDown() override { GlHarness::get().reset_settings(); }
  GlHarness& h() { return GlHarness::get(); }
};

}  // namespace present_test
