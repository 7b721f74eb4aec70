// Presentation pieces: PPM images, the on-screen display's placement, the
// screenshot request's debounce, frame blending across repeated
// presentations, and the frame-size rules of PreparePpuFrame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/config.h"
#include "host/frame_blend.h"
#include "host/frame_draw.h"
#include "host/frozen_loops.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/presenter.h"
#include "hw/ppu.h"
#include "runtime/rtl.h"
#include "services/osd.h"
#include "services/rom_header.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

uint32_t s_target[512 * 448];
int s_presents;
void fake_begin(int, int, uint8_t** pixels, int* pitch) {
  *pixels = reinterpret_cast<uint8_t*>(s_target);
  *pitch = 256 * 4;
}
void fake_end() { s_presents++; }
void fake_size(int* w, int* h) { *w = *h = 0; }
// A presenter that keeps its frame until the next BeginDraw and reuses it
// then, as the SDL presenter's scaler does: anything left in it is lost.
void kept_begin(int width, int, uint8_t** pixels, int* pitch) {
  for (uint32_t& p : s_target) p = 0xDEADBEEFu;
  *pixels = reinterpret_cast<uint8_t*>(s_target);
  *pitch = width * 4;
}
bool kept_frame() { return true; }
// A presenter that takes a drawn frame where it lies, as the SDL presenter
// does on the software renderer: shown (copied into s_target) at EndDraw.
const uint8_t* s_lent;
int s_lent_pitch, s_lent_w, s_lent_h, s_lends;
bool lend_from(int width, int height, const uint8_t* pixels, int pitch) {
  s_lent = pixels;
  s_lent_pitch = pitch;
  s_lent_w = width;
  s_lent_h = height;
  s_lends++;
  return true;
}
void lend_end() {
  if (s_lent)
    for (int y = 0; y < s_lent_h; y++)
      memcpy(s_target + size_t(y) * 256, s_lent + size_t(y) * s_lent_pitch, size_t(s_lent_w) * 4);
  s_lent = nullptr;
  s_presents++;
}
const RtlGameInfo kInfo = [] {
  RtlGameInfo info{};
  info.title = "test";
  return info;
}();

class frame_draw : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_draw_reset_for_tests();
    snes_osd_reset_for_tests();
    saved = g_renderer_funcs;
    g_renderer_funcs = RendererFuncs{nullptr, nullptr, fake_size, fake_begin, fake_end, nullptr, nullptr, nullptr};
    game = DesktopGameHost{};
    game.display_name = "t";
    game.game_info = &kInfo;
    host_descriptor_apply(&game);
    saved_ppu = g_ppu;
    g_ppu = nullptr;
    s_presents = 0;
    s_lends = 0;
    s_lent = nullptr;
  }
  void TearDown() override {
    g_renderer_funcs = saved;
    g_ppu = saved_ppu;
    g_game = nullptr;
    g_config.frame_blend = 0;
    recomp_frame_blend_destroy(g_frame_blend);
    g_frame_blend = nullptr;
    frame_draw_reset_for_tests();
  }
  RendererFuncs saved{};
  Ppu* saved_ppu = nullptr;
  DesktopGameHost game{};
};

TEST_F(frame_draw, ppm_size_and_pixels) {
  tessera_test::TempDir dir;
  static uint32_t px[512 * 448];
  for (int i = 0; i < 512 * 448; i++) px[i] = 0xFF000000u | uint32_t(i);
  WritePpm(dir.file("a.ppm").c_str(), px, 512 * 4, 512, 448, 7, 0);
  std::vector<uint8_t> bytes = tessera_test::read_file(dir.file("a.ppm"));
  ASSERT_EQ(bytes.size(), 15u + 688128u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "P6\n512 448\n255\n");
  // Pixel 1 (0x000001) and pixel 512 (0x000200): red, green, blue bytes.
  EXPECT_EQ(bytes[15 + 3 + 2], 1);
  EXPECT_EQ(bytes[15 + 512 * 3 + 1], 2);
  EXPECT_EQ(bytes[15 + 512 * 3 + 2], 0);
}

// The present log's checksum is the raw CRC register started from 0 over the
// rows' own bytes (not the padding between rows), with no final inversion:
// a black frame sums to 0.
TEST_F(frame_draw, frame_checksum_is_the_raw_register_from_zero) {
  auto reference = [](const std::vector<uint8_t>& bytes) {
    uint32_t reg = 0;
    for (uint8_t b : bytes) {
      reg ^= b;
      for (int k = 0; k < 8; k++) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return reg;
  };
  const int width = 3, height = 2, pitch = 5 * 4;
  std::vector<uint32_t> frame(5 * height, 0xDEADBEEFu);  // padding that must not count
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) frame[size_t(y) * 5 + x] = 0;
  EXPECT_EQ(FrameCrc(frame.data(), pitch, width, height), 0u);
  std::vector<uint8_t> rows;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const uint32_t px = 0x00102030u * uint32_t(1 + x + 7 * y);
      frame[size_t(y) * 5 + x] = px;
      for (int k = 0; k < 4; k++) rows.push_back(uint8_t(px >> (8 * k)));
    }
  EXPECT_EQ(FrameCrc(frame.data(), pitch, width, height), reference(rows));
}

// A screenshot is replaced whole: cut short mid-write or killed before the
// rename, the older picture stays; killed right after, the new one is whole.
TEST_F(frame_draw, ppm_writes_are_atomic) {
  tessera_test::TempDir dir;
  const std::string path = dir.file("shot.ppm");
  static uint32_t px[64 * 32];
  for (int i = 0; i < 64 * 32; i++) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  auto write = [&] { WritePpm(path.c_str(), px, 64 * 4, 64, 32, 1, 0); };
  write();
  const std::string whole = tessera_test::slurp_file(path);
  ASSERT_EQ(whole.size(), 13u + 64u * 32u * 3u);
  tessera_test::expect_old_file_survives_interrupted_writes(path, "P6\n1 1\n255\nabc", 1024, write);
  tessera_test::expect_new_file_whole_after_kill(path, "P6\n1 1\n255\nabc", whole, write);
}

TEST_F(frame_draw, volume_bar_against_the_right_edge) {
  const uint32_t* bar = nullptr;
  int bw = 0, bh = 0;
  snes_osd_note_volume(50);
  ASSERT_TRUE(snes_osd_volume_image(&bar, &bw, &bh));
  static uint32_t frame[512 * 448];
  memset(frame, 0, sizeof frame);
  ComposeOsd(frame, 512 * 4, 512, 448, 2);
  const int dw = bw / 2, dh = bh / 2, x0 = 512 - (2 + dw), y0 = (448 - dh) / 2;
  int inside = 0, outside = 0;
  for (int y = 0; y < 448; y++)
    for (int x = 256; x < 512; x++) {
      const bool in = x >= x0 && x < x0 + dw && y >= y0 && y < y0 + dh;
      if (frame[y * 512 + x]) (in ? inside : outside)++;
    }
  EXPECT_GT(inside, dw * dh / 4);
  EXPECT_EQ(outside, 0);
}

// A notice longer than the picture is wide wraps inside it: on the 256-pixel
// game picture the box ends before the right edge and the sentence's end
// ("directory") shows on a row of its own, not cut off at the edge.
TEST_F(frame_draw, a_long_notice_wraps_inside_the_picture) {
  constexpr int kW = 256, kH = 224;
  constexpr uint32_t kBlue = 0xFF0000FFu;
  static uint32_t frame[kW * kH];
  const struct Case {
    const char* name;
    int panel_w;  // 0: the game's picture; else a menu panel over all of it
  } cases[] = {{"over the game", 0}, {"over a menu panel", kW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes_osd_reset_for_tests();
    snes_osd_push("Battery save failed: Not a directory", 0);
    std::fill(std::begin(frame), std::end(frame), kBlue);
    ComposeOsdOverPanel(frame, kW * 4, kW, kH, 2, 0, 0, c.panel_w, c.panel_w ? kH : 0);
    // The box: from its first row to the last row that is not blue.
    int top = -1, bottom = -1, right = -1;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        if (frame[y * kW + x] != kBlue) {
          if (top < 0) top = y;
          bottom = y;
          right = std::max(right, x);
        }
    ASSERT_GE(top, 0) << "no notice drawn";
    EXPECT_LT(right, kW - 1) << "the notice runs into the picture's edge";
    EXPECT_EQ(bottom - top + 1, 42 / 2) << "not two rows";
    // The second row ("directory") has white text.
    int white = 0;
    for (int y = top + 11; y <= bottom; y++)
      for (int x = 0; x < kW; x++) white += (frame[y * kW + x] & 0xFFFFFF) > 0x808080;
    EXPECT_GT(white, 0) << "nothing on the second row";
  }
  snes_osd_reset_for_tests();
}

TEST_F(frame_draw, screenshot_requests_are_debounced) {
  g_config.output_method = 0;
  testing::internal::CaptureStderr();
  static double s_now;
  s_now = 1e6;  // later than any earlier request on the real clock
  HostSetMonotonicClockForTests([] { return s_now; });
  RequestScreenshot();
  s_now += 0.45;
  RequestScreenshot();  // within 0.5 s: ignored
  s_now += 0.1;
  RequestScreenshot();
  HostSetMonotonicClockForTests(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n";
  EXPECT_EQ(err, line + line);
}

TEST_F(frame_draw, a_repeated_presentation_holds_the_blend) {
  g_config.frame_blend = 1;
  g_frame_blend = recomp_frame_blend_create();
  for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF000000u;
  g_present_frame = 1;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(s_target[0], 0xFF000000u);  // first frame: nothing to blend with
  for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF0000FEu;
  g_present_frame = 2;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(s_target[0], 0xFF00007Fu);
  // Frame 2 presented again (with other pixels, to see what is kept): it is
  // blended with the stored frame 2 and does not replace it.
  for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF000000u;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(s_target[0], 0xFF00007Fu);
  // The frozen copy behind the menus is the presented picture.
  FrozenFrameSettle();
  EXPECT_EQ(g_frozen_w, 256);
  EXPECT_EQ(g_frozen_h, 224);
  EXPECT_EQ(g_frozen_frame[0], 0xFF00007Fu);
  // Frame 3 blends with frame 2's pixels, not with the repeat's.
  for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF0000FEu;
  g_present_frame = 3;
  DrawPpuFrameWithPerf();
  EXPECT_EQ(s_target[0], 0xFF0000FEu);
  EXPECT_EQ(s_presents, 4);
}

// With a presenter that keeps its frame, the picture behind the menus is
// taken from it only when wanted: it is still the picture as presented
// before the on-screen display drew over it, and the menus see it after the
// presenter reused its buffer.
TEST_F(frame_draw, the_frozen_picture_survives_the_display_and_the_presenters_reuse) {
  g_renderer_funcs = RendererFuncs{nullptr, nullptr, fake_size, kept_begin, fake_end, nullptr, kept_frame, nullptr};
  auto present = [](uint32_t color) {
    for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = color;
    DrawPpuFrameWithPerf();
  };
  auto frozen_is = [](uint32_t color) {
    FrozenFrameSettle();
    int wrong = 0;
    for (int i = 0; i < g_frozen_w * g_frozen_h; i++) wrong += g_frozen_frame[i] != color;
    return wrong;
  };
  present(0xFF112233u);
  snes_osd_note_volume(50);  // the volume bar goes over the next frame
  present(0xFF445566u);
  int drawn = 0;
  for (int i = 0; i < 256 * 224; i++) drawn += s_target[i] != 0xFF445566u;
  ASSERT_GT(drawn, 0) << "the display drew nothing";
  EXPECT_EQ(g_frozen_w, 256);
  EXPECT_EQ(g_frozen_h, 224);
  EXPECT_EQ(frozen_is(0xFF445566u), 0);

  snes_osd_reset_for_tests();
  present(0xFF778899u);
  // The frozen loop draws the picture twice its size through the same
  // presenter, which reuses the buffer the picture was presented from.
  PresentFrozenWithOverlay();
  EXPECT_EQ(s_target[0], 0xFF778899u);
  EXPECT_EQ(s_target[511 * 1 + 447 * 512], 0xFF778899u);
  EXPECT_EQ(frozen_is(0xFF778899u), 0);
}

// A game's present hook that shows the frame with its colours inverted.
int32_t inverting_present(uint32_t* target, int pitch, const uint32_t* source, int width, int height, float) {
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(target) + size_t(y) * pitch)[x] =
          source[size_t(y) * width + x] ^ 0x00FFFFFFu;
  return 1;
}

// A frame shown as drawn is handed to a presenter that takes it where it
// lies; one that the blend, the game's present hook or the on-screen display
// changes is drawn into the presenter's buffer, and the captured frame stays
// as the PPU left it (save-state thumbnails are made from it).
TEST_F(frame_draw, only_a_frame_shown_as_drawn_is_handed_over) {
  struct Case {
    const char* name;
    bool blend, hook, volume_bar;
  } cases[] = {{"plain", false, false, false},
               {"blended", true, false, false},
               {"the game's present hook", false, true, false},
               {"the volume bar", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_draw_reset_for_tests();
    snes_osd_reset_for_tests();
    g_renderer_funcs = RendererFuncs{nullptr, nullptr, fake_size, kept_begin, lend_end, nullptr, kept_frame, lend_from};
    g_config.frame_blend = c.blend ? 1 : 0;
    g_frame_blend = c.blend ? recomp_frame_blend_create() : nullptr;
    game.present = c.hook ? inverting_present : nullptr;
    s_lends = s_presents = 0;
    // Two frames, so that the blend has one to blend with.
    for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF000000u;
    g_present_frame = 1;
    DrawPpuFrameWithPerf();
    if (c.volume_bar) snes_osd_note_volume(50);
    for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = 0xFF0000FEu;
    g_present_frame = 2;
    DrawPpuFrameWithPerf();
    EXPECT_EQ(s_presents, 2);
    const bool plain = !c.blend && !c.hook && !c.volume_bar;
    EXPECT_EQ(s_lends, plain ? 2 : c.volume_bar ? 1 : 0);  // the bar comes up after the first
    int changed = 0, shown = 0;
    for (int i = 0; i < 256 * 224; i++) {
      changed += g_my_pixels[i] != 0xFF0000FEu;
      shown += s_target[i] == 0xFF0000FEu;
    }
    EXPECT_EQ(changed, 0) << "the captured frame was drawn over";
    const uint32_t want = c.blend ? 0xFF00007Fu : c.hook ? 0xFFFFFF01u : 0xFF0000FEu;
    EXPECT_EQ(s_target[0], want);
    if (c.volume_bar) {
      EXPECT_LT(shown, 256 * 224) << "no volume bar on the screen";
    } else if (!c.blend && !c.hook) {
      EXPECT_EQ(shown, 256 * 224);
    }
    recomp_frame_blend_destroy(g_frame_blend);
    g_frame_blend = nullptr;
  }
  game.present = nullptr;
}

// A frame taken where it was drawn is the picture behind the menus until a
// capture draws over it: one that is not shown keeps it first; one that is
// shown replaces it.
TEST_F(frame_draw, a_frame_handed_over_stays_behind_the_menus_until_another_is_shown) {
  g_renderer_funcs = RendererFuncs{nullptr, nullptr, fake_size, kept_begin, lend_end, nullptr, kept_frame, lend_from};
  auto capture = [](uint32_t color) {
    for (int i = 0; i < 256 * 224; i++) g_my_pixels[i] = color;
  };
  auto frozen_is = [](uint32_t color) {
    FrozenFrameSettle();
    int wrong = 0;
    for (int i = 0; i < g_frozen_w * g_frozen_h; i++) wrong += g_frozen_frame[i] != color;
    return g_frozen_w == 256 && g_frozen_h == 224 ? wrong : -1;
  };
  capture(0xFF112233u);
  DrawPpuFrameWithPerf();
  ASSERT_EQ(s_lends, 1);
  FrozenFrameKeepFromCapture();  // the next one will not be shown
  capture(0xFF445566u);
  FrozenFrameKeepFromCapture();
  capture(0xFF778899u);
  EXPECT_EQ(frozen_is(0xFF112233u), 0);
  DrawPpuFrameWithPerf();  // shown: the picture behind the menus now
  capture(0xFFAABBCCu);    // one that will be shown, drawn over it
  DrawPpuFrameWithPerf();
  EXPECT_EQ(frozen_is(0xFFAABBCCu), 0);
  // The presenter's own buffer reused by the menus' larger frame.
  PresentFrozenWithOverlay();
  EXPECT_EQ(frozen_is(0xFFAABBCCu), 0);
}

TEST_F(frame_draw, stage_timing_only_while_profiling) {
  g_profile = 0;
  EXPECT_EQ(ProfileStart(), 0.0);
  EXPECT_EQ(ProfileEnd(3, 12.5), 12.5);
  EXPECT_EQ(g_timings[3].count, 0u);
  g_profile = 1;
  g_profile_frame = 42;
  const double start = ProfileStart();
  EXPECT_GT(start, 0.0);
  const double total = ProfileEnd(3, start - 0.25);
  EXPECT_GE(total, 0.25);
  EXPECT_EQ(g_timings[3].count, 1u);
  EXPECT_EQ(g_timings[3].longest_frame, 42u);
  g_profile = 0;
}

TEST_F(frame_draw, rom_describer_reads_the_header) {
  std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin");
  ASSERT_FALSE(rom.empty());
  char text[256], direct[256];
  ASSERT_EQ(HostDescribeRom(nullptr, rom.data(), rom.size(), text, sizeof text), 1);
  snes_rom_describe_header(rom.data(), rom.size(), direct, sizeof direct);
  EXPECT_STREQ(text, direct);
  EXPECT_NE(std::string(text).find("TESSERA E2E TEST"), std::string::npos) << text;
}

TEST_F(frame_draw, frame_size_rules) {
  struct Case {
    uint32_t capable;
    int width, height, want_w, want_h, pitch;
  } cases[] = {{1, 900, 224, 256, 224, 1024}, {1, 800, 240, 800, 240, 3200}, {1, 0, 0, 256, 224, 1024},
               {0, 342, 224, 256, 224, 1024}, {0, 256, 241, 256, 224, 1024}, {1, 342, 224, 342, 224, 1368}};
  static int w_set, h_set;
  game.prepare_frame = [](int, int, int* w, int* h) {
    *w = w_set;
    *h = h_set;
  };
  for (const Case& c : cases) {
    game.widescreen_capable = c.capable;
    w_set = c.width;
    h_set = c.height;
    PreparePpuFrame();
    EXPECT_EQ(g_snes_width, c.want_w) << c.width;
    EXPECT_EQ(g_snes_height, c.want_h) << c.height;
    EXPECT_EQ(HostFramePitch(), c.pitch) << c.width;
  }
}

}  // namespace
