// Panel copy speed: a translucent 512 x 448 panel (the save-state menu's size
// at scale 2) blitted into a 1024 x 768 frame, as every presented frame does
// while a panel is open.
#include <benchmark/benchmark.h>

#include <vector>

#include "services/overlay.h"

namespace {

void BM_blit_translucent_panel_512x448_into_1024x768(benchmark::State& state) {
  std::vector<uint32_t> panel(512 * 448), frame(1024 * 768, 0xFF102030u);
  uint32_t x = 1;
  for (auto& p : panel) p = ((x = x * 1664525u + 1013904223u) & 0x00FFFFFFu) | 0xC0000000u;
  for (auto _ : state) {
    snes_ovl_blit_panel(frame.data(), 1024 * 4, 1024, 768, panel.data(), 512, 448);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_blit_translucent_panel_512x448_into_1024x768)->Unit(benchmark::kMicrosecond);

// The same copy as a plain per-pixel loop, for scale on the machine at hand.
void BM_blit_plain_loop_reference(benchmark::State& state) {
  std::vector<uint32_t> panel(512 * 448), frame(1024 * 768, 0xFF102030u);
  uint32_t x = 1;
  for (auto& p : panel) p = ((x = x * 1664525u + 1013904223u) & 0x00FFFFFFu) | 0xC0000000u;
  for (auto _ : state) {
    for (int r = 0; r < 767; r++)
      for (int c = 0; c < 877; c++) {
        uint32_t s = panel[size_t(448 * r / 767) * 512 + size_t(c * 512 / 877)], a = s >> 24;
        uint32_t& d = frame[size_t(r) * 1024 + 73 + c];
        if (a == 255) {
          d = s;
        } else if (a) {
          uint32_t o = 0xFF000000u;
          for (int sh = 0; sh < 24; sh += 8)
            o |= ((((s >> sh) & 0xFF) * a + ((d >> sh) & 0xFF) * (255 - a)) / 255) << sh;
          d = o;
        }
      }
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_blit_plain_loop_reference)->Unit(benchmark::kMicrosecond);

void BM_upscale_frame_256x224_to_1024x896(benchmark::State& state) {
  std::vector<uint32_t> src(256 * 224, 0xFF445566u), dst(1024 * 896);
  for (auto _ : state) {
    snes_ovl_upscale_frame(dst.data(), 1024 * 4, 1024, 896, src.data(), 256 * 4, 256, 224);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_upscale_frame_256x224_to_1024x896)->Unit(benchmark::kMicrosecond);

}  // namespace
