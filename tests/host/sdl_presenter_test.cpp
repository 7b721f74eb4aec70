// The SDL presenter in a real window, read back before it is presented.
#include "host/sdl_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "present_window.h"

using namespace present_test;

namespace {

Picture s_back;

void read_back() {
  SDL_Surface* raw = SDL_RenderReadPixels(g_renderer, nullptr);
  ASSERT_NE(raw, nullptr) << SDL_GetError();
  SDL_Surface* argb = SDL_ConvertSurface(raw, SDL_PIXELFORMAT_ARGB8888);
  SDL_DestroySurface(raw);
  ASSERT_NE(argb, nullptr) << SDL_GetError();
  s_back.w = argb->w;
  s_back.h = argb->h;
  s_back.px.resize(static_cast<size_t>(argb->w) * argb->h);
  for (int y = 0; y < argb->h; y++)
    std::memcpy(&s_back.px[static_cast<size_t>(y) * argb->w], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                static_cast<size_t>(argb->w) * 4);
  SDL_DestroySurface(argb);
}

// Reads every present back as the window holds it (defined below).
void read_back_raw();

class sdl_presenter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(video_init()) << SDL_GetError();
    window_ = SDL_CreateWindow("sdl presenter test", kWinW, kWinH, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    g_config = Config{};
    sdl_presenter_before_present_hook_for_tests(read_back);
    s_back = Picture();
  }
  void TearDown() override {
    sdl_presenter_before_present_hook_for_tests(nullptr);
    sdl_presenter_prescale_for_tests(true);
    sdl_presenter_window_surface_for_tests(true);
    sdl_presenter_scaler_for_tests(SdlScaler::kAvx2);
    SdlRenderer_Destroy();
    if (window_) SDL_DestroyWindow(window_);
    g_config = Config{};
    g_game = nullptr;
    SDL_Quit();
  }
  // The software renderer, the presenter scaling into its XRGB8888 window
  // surface, every present read back raw; the window resized first when a
  // size is given. Use under ASSERT_NO_FATAL_FAILURE.
  void open_software(int win_w = 0, int win_h = 0) {
    g_config.output_method = 1;
    ASSERT_TRUE(SdlRenderer_Init(window_));
    ASSERT_TRUE(sdl_presenter_prescaling_for_tests()) << "the software renderer on an XRGB8888 surface";
    sdl_presenter_before_present_hook_for_tests(read_back_raw);
    if (win_w > 0) {
      SDL_SetWindowSize(window_, win_w, win_h);
      SDL_SyncWindow(window_);
    }
  }
  template <typename Fill>
  void draw(int w, int h, Fill fill) {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    SdlRenderer_BeginDraw(w, h, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    EXPECT_GE(pitch, w * 4);
    fill(pixels, pitch, w, h);
    SdlRenderer_EndDraw();
  }
  // The same frame drawn by the caller and handed over where it lies, its
  // rows further apart than its width (the gaps filled with a colour the
  // frame does not have); false when the presenter did not take it.
  template <typename Fill>
  bool draw_from(int w, int h, Fill fill) {
    const int pitch = w * 4 + 7 * 4;
    std::vector<uint8_t> frame(static_cast<size_t>(pitch) * static_cast<size_t>(h), 0xA5);
    fill(frame.data(), pitch, w, h);
    if (!SdlRenderer_BeginDrawFrom(w, h, frame.data(), pitch)) return false;
    SdlRenderer_EndDraw();
    return true;
  }
  SDL_Window* window_ = nullptr;
};

}  // namespace

TEST_F(sdl_presenter, frame_is_letterboxed_with_black_bars) {
  ASSERT_TRUE(SdlRenderer_Init(window_));
  int ow = 0, oh = 0;
  SdlRenderer_GetOutputSize(&ow, &oh);
  ASSERT_EQ(ow, kWinW);
  ASSERT_EQ(oh, kWinH);
  std::printf("[sdl presenter] driver %s, renderer %s\n", driver_name(), SDL_GetRendererName(g_renderer));

  draw(256, 224, fill_marked);
  const PresentRect want{240, 0, 1440, 1080};
  EXPECT_EQ(g_sdl_present_rect.x, want.x);
  EXPECT_EQ(g_sdl_present_rect.w, want.w);
  EXPECT_EQ(g_sdl_renderer_rect.w, 256);
  EXPECT_EQ(g_sdl_renderer_rect.h, 224);
  ASSERT_EQ(s_back.w, kWinW);
  const PresentRect lit = s_back.lit_box();
  EXPECT_EQ(lit.x, want.x);
  EXPECT_EQ(lit.y, want.y);
  EXPECT_EQ(lit.w, want.w);
  EXPECT_EQ(lit.h, want.h);
  EXPECT_TRUE(s_back.black(239, 540));
  EXPECT_TRUE(s_back.black(1680, 540));
  EXPECT_EQ(s_back.at(241, 540), 0xFFFF0000u) << "the left column at the left edge";
  EXPECT_EQ(s_back.at(960, 1), 0xFF0000FFu) << "the top row at the top";
  EXPECT_EQ(s_back.at(960, 540), 0xFF00FF00u);
  EXPECT_EQ(s_back.at(1679, 1079), 0xFF00FF00u);
}

TEST_F(sdl_presenter, texture_follows_the_frame_size) {
  ASSERT_TRUE(SdlRenderer_Init(window_));
  ASSERT_NE(g_texture, nullptr);
  EXPECT_EQ(g_texture->w, 256);
  EXPECT_EQ(g_texture->h, 224);
  draw(512, 448, [](uint8_t* p, int pitch, int w, int h) { fill_solid(p, pitch, w, h, 0xFF102030u); });
  EXPECT_EQ(g_texture->w, 512);
  EXPECT_EQ(g_texture->h, 448);
  EXPECT_EQ(s_back.at(960, 540), 0xFF102030u);
  EXPECT_EQ(s_back.lit_box().w, 1440);
  SDL_Texture* same = g_texture;
  draw(512, 448, [](uint8_t* p, int pitch, int w, int h) { fill_solid(p, pitch, w, h, 0xFF405060u); });
  EXPECT_EQ(g_texture, same) << "the same size keeps the texture";
  EXPECT_EQ(s_back.at(960, 540), 0xFF405060u);
  draw(800, 240, [](uint8_t* p, int pitch, int w, int h) { fill_solid(p, pitch, w, h, 0xFF708090u); });
  EXPECT_EQ(g_texture->w, 800);
  EXPECT_EQ(g_texture->h, 240);
  const PresentRect lit = s_back.lit_box();
  EXPECT_EQ(lit.x, 0);
  EXPECT_EQ(lit.w, 1920);
  EXPECT_EQ(lit.y, 293);  // 4:3 pixels: 1920 x 493.7
  EXPECT_EQ(lit.h, 494);
}

namespace {

void quarter_viewport(int, int, int ow, int oh, PresentRect* r) { *r = PresentRect{ow / 4, oh / 4, ow / 2, oh / 2}; }

}  // namespace

TEST_F(sdl_presenter, ignore_aspect_ratio_fills_the_window_and_the_game_hook_has_the_last_word) {
  g_config.ignore_aspect_ratio = 1;
  g_config.linear_filtering = 1;
  ASSERT_TRUE(SdlRenderer_Init(window_));
  draw(256, 224, fill_marked);
  PresentRect lit = s_back.lit_box();
  EXPECT_EQ(lit.x, 0);
  EXPECT_EQ(lit.w, kWinW);
  EXPECT_EQ(lit.h, kWinH);

  DesktopGameHost game{};
  game.gl_viewport = quarter_viewport;
  g_game = &game;
  g_config.linear_filtering = 0;
  SdlRenderer_Reconfigure();
  draw(256, 224, fill_marked);
  g_game = nullptr;
  lit = s_back.lit_box();
  EXPECT_EQ(lit.x, 480);
  EXPECT_EQ(lit.y, 270);
  EXPECT_EQ(lit.w, 960);
  EXPECT_EQ(lit.h, 540);
}

TEST_F(sdl_presenter, init_reports_shaders_and_the_renderer_it_got) {
  g_config.shader_path = "assets/shaders/crt.glslp";
  setenv("TESSERA_HOST_PROFILE", "1", 1);
  g_config.vsync = 2;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = SdlRenderer_Init(window_);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("TESSERA_HOST_PROFILE");
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "Warning: Shaders are supported only with the OpenGL backend\n");
  EXPECT_EQ(out.rfind("Renderer: ", 0), 0u) << out;
  EXPECT_NE(out.find(" (vsync="), std::string::npos) << out;
  EXPECT_NE(out.find(" simulation_hz=60.098812)\n"), std::string::npos) << out;
  // Swap intervals cannot be observed here; this is what SDL says it set.
  std::printf("[sdl presenter] %s", out.c_str());
}

TEST_F(sdl_presenter, software_output_method_asks_for_the_software_renderer) {
  g_config.output_method = 1;
  ASSERT_TRUE(SdlRenderer_Init(window_));
  EXPECT_STREQ(SDL_GetRendererName(g_renderer), "software");
  draw(256, 224, fill_marked);
  EXPECT_EQ(s_back.lit_box().x, 240);
}

TEST_F(sdl_presenter, hit_test_on_the_window) {
  SDL_SetWindowSize(window_, 800, 600);
  SDL_SyncWindow(window_);
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  const SDL_Point corner{5, 5};
  SDL_SetModState(SDL_KMOD_NONE);
  EXPECT_EQ(HitTestCallback(window_, &corner, nullptr), SDL_HITTEST_RESIZE_TOPLEFT);
  const SDL_Point far_corner{w - 5, h - 5};
  EXPECT_EQ(HitTestCallback(window_, &far_corner, nullptr), SDL_HITTEST_RESIZE_BOTTOMRIGHT);
  SDL_SetModState(SDL_KMOD_RCTRL);
  EXPECT_EQ(HitTestCallback(window_, &corner, nullptr), SDL_HITTEST_DRAGGABLE);
  SDL_SetModState(SDL_KMOD_NONE);
}

TEST_F(sdl_presenter, a_texture_that_cannot_be_made_during_play_is_fatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(SdlRenderer_Init(window_));
  EXPECT_EXIT(
      {
        uint8_t* pixels = nullptr;
        int pitch = 0;
        SdlRenderer_BeginDraw(1 << 20, 1 << 20, &pixels, &pitch);
      },
      ::testing::ExitedWithCode(1), "Error: SDL texture allocation failed");
}

namespace {

// The window as the renderer holds it, in its own pixel format.
struct RawBack {
  int w = 0, h = 0;
  SDL_PixelFormat format = SDL_PIXELFORMAT_UNKNOWN;
  std::vector<uint8_t> bytes;
};
RawBack s_raw;

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w = 0;
  std::memcpy(&w, &bytes[offset & ~size_t{3}], 4);
  return w;
}

void read_back_raw() {
  SDL_Surface* raw = SDL_RenderReadPixels(g_renderer, nullptr);
  ASSERT_NE(raw, nullptr) << SDL_GetError();
  s_raw.w = raw->w;
  s_raw.h = raw->h;
  s_raw.format = raw->format;
  const size_t row = static_cast<size_t>(raw->w) * SDL_BYTESPERPIXEL(raw->format);
  s_raw.bytes.resize(row * static_cast<size_t>(raw->h));
  for (int y = 0; y < raw->h; y++)
    std::memcpy(&s_raw.bytes[row * static_cast<size_t>(y)], static_cast<uint8_t*>(raw->pixels) + y * raw->pitch, row);
  SDL_DestroySurface(raw);
}

// A frame of distinct neighbouring colours (and assorted alpha bytes, as the
// on-screen display leaves them), so any column or row taken from the wrong
// source pixel changes the picture.
void fill_noise(uint8_t* pixels, int pitch, int w, int h) {
  uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(w * 131 + h);
  for (int y = 0; y < h; y++) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    for (int i = 0; i < w; i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      row[i] = x;
    }
  }
}

}  // namespace

// On the software renderer the presenter scales frames itself; the window
// must hold exactly the bytes SDL's own scaling gave, for every window scale,
// pixel aspect, stretch setting and frame width (plain, widescreen, the
// double-size menu frame), whether the frame was drawn into the presenter's
// buffer or handed over where the caller drew it.
// On an X server the software renderer's window keeps SDL's own surface
// (shown through shared memory) instead of one SDL hands to an accelerated
// renderer's texture every frame: without a GPU that renderer is a software
// GL, which costs many times a whole emulated frame. (The X server under
// the tests has such a GL.)
TEST_F(sdl_presenter, on_x11_the_software_renderer_keeps_the_window_surface_its_own) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) GTEST_SKIP() << "needs SDL's x11 driver";
  ASSERT_NO_FATAL_FAILURE(open_software(960, 720));
  draw(256, 224, fill_noise);
  EXPECT_EQ(sdl_presenter_last_path_for_tests(), SdlPresentPath::kWindowSurface);
  // Where SDL keeps a window's texture framebuffer, if it made one.
  EXPECT_EQ(SDL_GetPointerProperty(SDL_GetWindowProperties(window_), "SDL.internal.window.texturedata", nullptr),
            nullptr);
}

TEST_F(sdl_presenter, software_scaling_gives_the_same_window_bytes_as_sdl) {
  ASSERT_NO_FATAL_FAILURE(open_software());
  // The scalers this processor runs, narrowest first.
  std::vector<SdlScaler> scalers = {SdlScaler::kSse2};
  if (sdl_presenter_scaler_for_tests(SdlScaler::kAvx2)) scalers.push_back(SdlScaler::kAvx2);
  struct Frame {
    int w, h, max_scale;
  };
  // The game's frame at every window scale the host offers (1-10), the
  // double-size menu frame, the widest buffer and a 239-line frame at the
  // small scales, and widescreen widths (the width follows the aspect,
  // capped by MaxWidth 342-512) at the usual scale 3: a spread and the
  // presets.
  std::vector<Frame> frames = {{256, 224, 10}, {512, 448, 2}, {800, 240, 1}, {256, 239, 2}};
  for (int w = 270; w < 512; w += 24) frames.push_back({w, 224, 0});
  for (int w : {342, 384, 448, 512}) frames.push_back({w, 224, 0});
  int cases = 0;
  for (const Frame& f : frames) {
    const int lo = f.max_scale ? 1 : 3, hi = f.max_scale ? f.max_scale : 3;
    for (int scale = lo; scale <= hi; scale++) {
      // The window for this scale: the host's unit of (width x 5 + 2) / 4 by 240.
      const int ww = scale * ((f.w * 5 + 2) / 4), wh = scale * 240;
      SDL_SetWindowSize(window_, ww, wh);
      SDL_SyncWindow(window_);
      for (int aspect = 0; aspect < 3; aspect++) {
        for (int ignore = 0; ignore < 2; ignore++) {
          if (ignore && aspect) continue;  // the aspect does not matter when stretched
          g_config.display_aspect = aspect;
          g_config.ignore_aspect_ratio = ignore;
          SCOPED_TRACE(testing::Message() << "frame " << f.w << "x" << f.h << " scale " << scale << " aspect "
                                          << aspect << " ignore " << ignore);
          sdl_presenter_prescale_for_tests(false);
          draw(f.w, f.h, fill_noise);
          ASSERT_EQ(sdl_presenter_last_path_for_tests(), SdlPresentPath::kSdlScaled);
          const RawBack sdl_scaled = std::move(s_raw);
          sdl_presenter_prescale_for_tests(true);
          // Scaled here into the output texture, then straight into the
          // window surface, by each scaler the processor runs.
          for (size_t run = 0; run < 2 * scalers.size(); run++) {
            const SdlPresentPath path = run & 1 ? SdlPresentPath::kWindowSurface : SdlPresentPath::kTexture;
            const SdlScaler scaler = scalers[run / 2];
            SCOPED_TRACE(path == SdlPresentPath::kTexture ? "through the texture" : "into the window surface");
            SCOPED_TRACE(scaler == SdlScaler::kAvx2 ? "AVX2" : "SSE2");
            sdl_presenter_scaler_for_tests(scaler);
            sdl_presenter_window_surface_for_tests(path == SdlPresentPath::kWindowSurface);
            // Handed over, the rows are read from where the caller drew
            // them, the same for every scaler: the widest one shows it.
            for (const bool lent : {false, true}) {
              if (lent && run / 2 + 1 != scalers.size()) continue;
              SCOPED_TRACE(lent ? "handed over" : "drawn into the presenter's buffer");
              s_raw = RawBack();
              if (lent)
                ASSERT_TRUE(draw_from(f.w, f.h, fill_noise));
              else
                draw(f.w, f.h, fill_noise);
              ASSERT_EQ(sdl_presenter_last_path_for_tests(), path);
              ASSERT_EQ(s_raw.w, sdl_scaled.w);
              ASSERT_EQ(s_raw.h, sdl_scaled.h);
              ASSERT_EQ(s_raw.format, sdl_scaled.format);
              ASSERT_GT(s_raw.w, 0);
              size_t first = s_raw.bytes.size();
              if (std::memcmp(s_raw.bytes.data(), sdl_scaled.bytes.data(), s_raw.bytes.size()) != 0)
                for (first = 0; s_raw.bytes[first] == sdl_scaled.bytes[first]; first++) {
                }
              ASSERT_EQ(first, s_raw.bytes.size())
                  << "first differing byte at pixel (" << (first / 4) % s_raw.w << ", " << (first / 4) / s_raw.w
                  << ") of " << s_raw.w << "x" << s_raw.h << ", window " << ww << "x" << wh << ": " << std::hex
                  << word_at(s_raw.bytes, first) << " here, " << word_at(sdl_scaled.bytes, first)
                  << " scaled by SDL";
            }
          }
          cases++;
        }
      }
    }
  }
  std::printf("[sdl presenter] %d geometries compared by %zu scalers\n", cases, scalers.size());
  sdl_presenter_prescale_for_tests(true);
  sdl_presenter_window_surface_for_tests(true);
  sdl_presenter_scaler_for_tests(SdlScaler::kAvx2);
}

// Frames scaled here keep the window's bars black from one geometry to the
// next, though the window keeps its pixels between frames: a stretched frame
// then a letterboxed one, another frame size and aspect, a window resized
// and resized back, and made smaller than the frame. Each picture must be
// the one SDL's scaling gives.
TEST_F(sdl_presenter, scaled_frames_leave_nothing_of_the_last_geometry) {
  g_config.output_method = 1;
  ASSERT_TRUE(SdlRenderer_Init(window_));
  sdl_presenter_before_present_hook_for_tests(read_back_raw);
  struct Step {
    int w, h, aspect, ignore, win_w, win_h;
  };
  // The last two shrink the frame (a window made smaller than it).
  const Step steps[] = {{256, 224, 0, 1, 960, 720},  {256, 224, 0, 0, 960, 720}, {512, 448, 1, 0, 960, 720},
                        {256, 224, 2, 0, 1200, 720}, {256, 224, 0, 0, 960, 720}, {256, 224, 0, 0, 960, 600},
                        {256, 224, 0, 1, 200, 150},  {512, 448, 1, 0, 300, 200}};
  auto show = [&](const Step& s) {
    SDL_SetWindowSize(window_, s.win_w, s.win_h);
    SDL_SyncWindow(window_);
    g_config.display_aspect = s.aspect;
    g_config.ignore_aspect_ratio = s.ignore;
    s_raw = RawBack();
    draw(s.w, s.h, fill_noise);
    return std::move(s_raw);
  };
  std::vector<RawBack> want;
  sdl_presenter_prescale_for_tests(false);
  for (const Step& s : steps) want.push_back(show(s));
  sdl_presenter_prescale_for_tests(true);
  for (const SdlPresentPath path : {SdlPresentPath::kTexture, SdlPresentPath::kWindowSurface}) {
    sdl_presenter_window_surface_for_tests(path == SdlPresentPath::kWindowSurface);
    for (size_t i = 0; i < std::size(steps); i++) {
      const RawBack got = show(steps[i]);
      EXPECT_EQ(sdl_presenter_last_path_for_tests(), path);
      ASSERT_EQ(got.w, want[i].w);
      ASSERT_EQ(got.h, want[i].h);
      EXPECT_TRUE(got.bytes == want[i].bytes) << "step " << i << " of the "
                                              << (path == SdlPresentPath::kTexture ? "texture" : "window surface")
                                              << " path";
    }
  }
  sdl_presenter_window_surface_for_tests(true);
}

// A frame is handed over only where the presenter scales it itself; elsewhere
// nothing is opened and the frame is drawn into the presenter's buffer as
// before. A frame handed over whose window changed before it was shown (SDL
// scales it then) is the picture SDL gives for the frame drawn in.
TEST_F(sdl_presenter, frames_are_handed_over_only_where_the_presenter_scales_them) {
  ASSERT_NO_FATAL_FAILURE(open_software(960, 720));
  auto refused = [&] {
    s_raw = RawBack();
    const bool taken = draw_from(256, 224, fill_noise);
    EXPECT_EQ(s_raw.w, 0) << "nothing may be presented";
    return !taken;
  };
  sdl_presenter_prescale_for_tests(false);
  EXPECT_TRUE(refused()) << "the presenter does not scale";
  sdl_presenter_prescale_for_tests(true);
  g_config.linear_filtering = 1;
  EXPECT_TRUE(refused()) << "linear filtering is SDL's";
  // Drawn in after a refusal: SDL's picture.
  draw(256, 224, fill_noise);
  EXPECT_EQ(sdl_presenter_last_path_for_tests(), SdlPresentPath::kSdlScaled);
  EXPECT_GT(s_raw.w, 0);
  g_config.linear_filtering = 0;

  // Handed over, then the window shrinks under the destination before the
  // frame is shown.
  auto shrunk = [&](bool lent) {
    SDL_SetWindowSize(window_, 960, 720);
    SDL_SyncWindow(window_);
    const int w = 256, h = 224, pitch = w * 4 + 7 * 4;
    std::vector<uint8_t> frame(static_cast<size_t>(pitch) * h, 0xA5);
    fill_noise(frame.data(), pitch, w, h);
    uint8_t* pixels = nullptr;
    int drawn_pitch = 0;
    if (lent) {
      EXPECT_TRUE(SdlRenderer_BeginDrawFrom(w, h, frame.data(), pitch));
    } else {
      SdlRenderer_BeginDraw(w, h, &pixels, &drawn_pitch);
      EXPECT_NE(pixels, nullptr);
      if (pixels) fill_noise(pixels, drawn_pitch, w, h);
    }
    SDL_SetWindowSize(window_, 300, 200);
    SDL_SyncWindow(window_);
    s_raw = RawBack();
    SdlRenderer_EndDraw();
    EXPECT_EQ(sdl_presenter_last_path_for_tests(), SdlPresentPath::kSdlScaled);
    return std::move(s_raw);
  };
  const RawBack drawn = shrunk(false);
  draw(256, 224, fill_marked);  // another picture left in the presenter's buffer
  const RawBack lent = shrunk(true);
  ASSERT_GT(drawn.w, 0);
  EXPECT_EQ(lent.w, drawn.w);
  EXPECT_EQ(lent.h, drawn.h);
  EXPECT_TRUE(lent.bytes == drawn.bytes);
}

// The scaled picture is written only where the frame's rows changed since
// the target last got them; the window must still hold exactly the picture
// a full write gives after every sequence: rows changed here and there (at
// the row's last pixel too), most rows, none, through the presenter's buffer
// or handed over, with a resize (also one away and back between frames), an
// aspect change, a frame SDL scaled, the texture path, the double-size menu
// frame, a widescreen frame (rows not a whole number of stores) and another
// scaler in between. Each of those must make the next frame write every
// row.
TEST_F(sdl_presenter, unchanged_rows_are_skipped_without_changing_the_picture) {
  ASSERT_NO_FATAL_FAILURE(open_software());
  const bool avx2 = sdl_presenter_scaler_for_tests(SdlScaler::kAvx2);
  // Rows to change: the listed ones, or three in four, none, or the rows
  // the step before changed put back as they were (what the target held
  // before something else drew over it). (Frames changing every row are
  // the next test's.)
  constexpr int kMost = -1, kNone = -2, kUndo = -3;
  struct Step {
    const char* what;
    int w, h;                 // the frame (another size: fresh noise)
    std::vector<int> rows;    // rows whose last pixel changes, or kAll / kNone
    int win_w, win_h;         // the window before the frame
    int aspect;
    bool surface;             // straight into the window surface, else the texture
    bool lent;                // handed over where the caller drew it
    bool sdl;                 // SDL scales this one
    SdlScaler scaler;
    int written;              // source rows the presenter must write, -1: any
  };
  const SdlScaler wide = avx2 ? SdlScaler::kAvx2 : SdlScaler::kSse2;
  const std::vector<Step> steps = {
      {"first frame", 256, 224, {kNone}, 960, 720, 0, true, false, false, wide, 224},
      {"the same again", 256, 224, {kNone}, 960, 720, 0, true, false, false, wide, 0},
      {"three rows", 256, 224, {0, 100, 223}, 960, 720, 0, true, false, false, wide, 3},
      {"three rows in four", 256, 224, {kMost}, 960, 720, 0, true, false, false, wide, 168},
      {"handed over, unchanged", 256, 224, {kNone}, 960, 720, 0, true, true, false, wide, 0},
      {"handed over, one row", 256, 224, {57}, 960, 720, 0, true, true, false, wide, 1},
      {"a wider window", 256, 224, {20}, 1200, 720, 0, true, false, false, wide, 224},
      {"the same again", 256, 224, {kNone}, 1200, 720, 0, true, false, false, wide, 0},
      {"resized away and back", 256, 224, {kNone}, -1, -1, 0, true, false, false, wide, 224},
      {"another aspect", 256, 224, {30}, 1200, 720, 1, true, false, false, wide, 224},
      {"one row scaled by SDL", 256, 224, {31}, 1200, 720, 1, true, false, true, wide, -1},
      {"that row back, scaled here", 256, 224, {kUndo}, 1200, 720, 1, true, false, false, wide, 224},
      {"into the texture", 256, 224, {kNone}, 1200, 720, 1, false, false, false, wide, 224},
      {"the texture again", 256, 224, {kNone}, 1200, 720, 1, false, false, false, wide, 0},
      {"one row into the texture", 256, 224, {200}, 1200, 720, 1, false, false, false, wide, 1},
      {"that row back into the window surface", 256, 224, {kUndo}, 1200, 720, 1, true, false, false, wide, 224},
      {"back into the texture", 256, 224, {kNone}, 1200, 720, 1, false, false, false, wide, 224},
      {"and into the window surface", 256, 224, {kNone}, 1200, 720, 1, true, false, false, wide, 224},
      {"the double-size menu frame", 512, 448, {kNone}, 1200, 720, 1, true, false, false, wide, 448},
      {"a widescreen frame", 342, 224, {kNone}, 1200, 720, 1, true, false, false, wide, 224},
      {"two rows of it", 342, 224, {3, 150}, 1200, 720, 1, true, false, false, wide, 2},
      {"the game's frame after it", 256, 224, {kNone}, 1200, 720, 1, true, false, false, wide, 224},
      {"the narrower scaler", 256, 224, {kNone}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, avx2 ? 224 : 0},
      {"a widescreen frame by it", 342, 224, {kNone}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, 224},
      {"one row of it", 342, 224, {77}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, 1},
      {"the game's frame by it", 256, 224, {kNone}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, 224},
      {"one row by it", 256, 224, {223}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, 1},
      {"that row back by it", 256, 224, {kUndo}, 1200, 720, 1, true, false, false, SdlScaler::kSse2, 1},
      {"the wider scaler again", 256, 224, {kNone}, 1200, 720, 1, true, false, false, wide, avx2 ? 224 : 0},
  };
  auto run = [&](bool reference) {
    std::vector<RawBack> shown;
    std::vector<uint8_t> frame;
    int fw = 0, fh = 0;
    uint32_t salt = 1;
    std::vector<std::pair<size_t, uint32_t>> changed;  // by the step before: pixel, value xored in
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      if (s.win_w < 0) {
        // Resized and back before the next frame: SDL makes the window a
        // new surface of the same size.
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        SDL_SetWindowSize(window_, ww / 2, wh / 2);
        SDL_SyncWindow(window_);
        SDL_Surface* small = SDL_GetWindowSurface(window_);
        if (small) SDL_FillSurfaceRect(small, nullptr, 0x00FF00FFu);
        SDL_SetWindowSize(window_, ww, wh);
        SDL_SyncWindow(window_);
      } else {
        SDL_SetWindowSize(window_, s.win_w, s.win_h);
        SDL_SyncWindow(window_);
      }
      g_config.display_aspect = s.aspect;
      sdl_presenter_prescale_for_tests(!reference && !s.sdl);
      sdl_presenter_window_surface_for_tests(s.surface);
      sdl_presenter_scaler_for_tests(s.scaler);
      if (s.w != fw || s.h != fh) {
        fw = s.w;
        fh = s.h;
        frame.assign(static_cast<size_t>(fw) * fh * 4, 0);
        fill_noise(frame.data(), fw * 4, fw, fh);
      }
      auto* px = reinterpret_cast<uint32_t*>(frame.data());
      if (s.rows[0] == kUndo) {
        for (const auto& [at, v] : changed) px[at] ^= v;
      }
      changed.clear();
      for (int y = 0; y < fh; y++)
        if ((s.rows[0] == kMost && y % 4 != 0) || std::find(s.rows.begin(), s.rows.end(), y) != s.rows.end()) {
          const size_t at = static_cast<size_t>(y) * fw + fw - 1;
          const uint32_t v = 0x00010203u * salt++;
          px[at] ^= v;
          changed.emplace_back(at, v);
        }
      auto copy = [&](uint8_t* pixels, int pitch, int w, int h) {
        for (int y = 0; y < h; y++)
          std::memcpy(pixels + static_cast<size_t>(y) * pitch, frame.data() + static_cast<size_t>(y) * w * 4,
                      static_cast<size_t>(w) * 4);
      };
      s_raw = RawBack();
      if (s.lent && !reference)
        EXPECT_TRUE(draw_from(fw, fh, copy));
      else
        draw(fw, fh, copy);
      if (!reference && !s.sdl) {
        EXPECT_EQ(sdl_presenter_last_path_for_tests(),
                  s.surface ? SdlPresentPath::kWindowSurface : SdlPresentPath::kTexture);
        if (s.written >= 0) {
          EXPECT_EQ(sdl_presenter_rows_written_for_tests(), s.written);
        }
      }
      shown.push_back(std::move(s_raw));
    }
    return shown;
  };
  const std::vector<RawBack> want = run(true);
  const std::vector<RawBack> got = run(false);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_GT(want[i].w, 0);
    EXPECT_EQ(got[i].w, want[i].w);
    EXPECT_EQ(got[i].h, want[i].h);
    EXPECT_TRUE(got[i].bytes == want[i].bytes) << "step " << i << ": " << steps[i].what;
  }
}

// A frame that changes every row is followed by frames written whole without
// comparing their rows; the rows are then compared again against what the
// window shows, not against what the presenter kept before those frames.
// Two rows take turns to change back to their value of that time, so
// whichever frame compares again finds one of them equal to it; and two
// neighbouring rows turn into the same plain colour while nothing is
// compared.
TEST_F(sdl_presenter, after_frames_changing_every_row_rows_are_compared_with_what_the_window_shows) {
  ASSERT_NO_FATAL_FAILURE(open_software(960, 720));
  const int w = 256, h = 224;
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  fill_noise(reinterpret_cast<uint8_t*>(frame.data()), w * 4, w, h);
  auto show = [&] {
    s_raw = RawBack();
    draw(w, h, [&](uint8_t* pixels, int pitch, int, int) {
      for (int y = 0; y < h; y++)
        std::memcpy(pixels + static_cast<size_t>(y) * pitch, &frame[static_cast<size_t>(y) * w], w * 4);
    });
    return std::move(s_raw);
  };
  // The frame that changes every row, from `frame`.
  std::vector<uint32_t> changed = frame;
  for (int y = 0; y < h; y++) changed[static_cast<size_t>(y) * w + w - 1] ^= 0x00010101u;
  // Rows 1 and 2 as in that frame (bits 0, 1 clear) or changed since (set);
  // rows 10 and 11 as in that frame or (bit 2) both plain grey.
  const size_t at1 = static_cast<size_t>(w) + w - 1, at2 = 2 * static_cast<size_t>(w) + w - 1;
  auto turn = [&](int state) {
    frame[at1] = changed[at1] ^ (state & 1 ? 0x00404040u : 0u);
    frame[at2] = changed[at2] ^ (state & 2 ? 0x00404040u : 0u);
    for (size_t at = 10 * static_cast<size_t>(w); at < 12 * static_cast<size_t>(w); at++)
      frame[at] = state & 4 ? 0xFF606060u : changed[at];
  };
  std::vector<RawBack> want(8);
  sdl_presenter_prescale_for_tests(false);
  const std::vector<uint32_t> first = frame;
  frame = changed;
  for (int state : {1, 2, 3, 5, 0}) {
    turn(state);
    want[state] = show();
  }
  sdl_presenter_prescale_for_tests(true);
  frame = first;
  show();
  frame = changed;
  turn(0);
  EXPECT_TRUE(show().bytes == want[0].bytes);
  ASSERT_EQ(sdl_presenter_rows_written_for_tests(), h);
  bool compared = false;
  for (int f = 1; f <= 64 && !compared; f++) {
    SCOPED_TRACE(testing::Message() << "frame " << f << " after the one that changed every row");
    const int state = f == 1 ? 5 : f % 2 ? 1 : 2;
    turn(state);
    const RawBack got = show();
    const int written = sdl_presenter_rows_written_for_tests();
    if (f == 1) {
      EXPECT_EQ(written, h) << "written whole";
    }
    compared = written < h;
    ASSERT_EQ(got.w, want[state].w);
    EXPECT_TRUE(got.bytes == want[state].bytes);
  }
  EXPECT_TRUE(compared) << "rows are compared again";
}
