// Cost of the per-frame presentation steps on the largest frame (800 x 240,
// widescreen), beside a plain memcpy of the same bytes: the copy into the
// presenter's target should stay within 1.5x of it, frame blending within 3x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "host/frame_blend.h"
#include "host/ws_present.h"

namespace {

constexpr int kW = 800, kH = 240;

std::vector<uint32_t> picture() {
  std::vector<uint32_t> px(kW * kH);
  uint32_t x = 1;
  for (auto& p : px) p = (x = x * 1103515245u + 12345u);
  return px;
}

void BM_Memcpy800x240(benchmark::State& state) {
  std::vector<uint32_t> src = picture(), dst(kW * kH);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_Memcpy800x240);

void BM_PresentCopy800x240(benchmark::State& state) {
  std::vector<uint32_t> src = picture(), dst(kW * kH);
  for (auto _ : state) {
    RtlWidescreenPresent(dst.data(), kW * 4, src.data(), kW, kH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_PresentCopy800x240);

void BM_FrameBlend800x240(benchmark::State& state) {
  std::vector<uint32_t> a = picture(), b(kW * kH);
  for (size_t i = 0; i < b.size(); i++) b[i] = ~a[i];
  RecompFrameBlend* blend = recomp_frame_blend_create();
  recomp_frame_blend_apply(blend, a.data(), kW, kH, kW * 4);
  for (auto _ : state) {
    recomp_frame_blend_apply(blend, b.data(), kW, kH, kW * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
  recomp_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlend800x240);

}  // namespace
