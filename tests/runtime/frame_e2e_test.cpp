// End to end: the test cartridge of tests/fixtures/e2e_cart.s booted through
// SnesInit and run with RtlRunFrame by a game table whose frame and draw hooks
// call the beam-timed driver: the NMI count, the drawn picture, the sound the
// host would hear, a pad press reaching the guest, and the frame's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

constexpr int kWidth = 256, kHeight = 224;
constexpr uint32_t kPadB = 1u << 0;

uint32_t fnv1a32(const std::vector<uint32_t>& px) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t p : px)
    for (int i = 0; i < 4; i++) h = (h ^ ((p >> (8 * i)) & 0xFF)) * 16777619u;
  return h;
}

class frame_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    tessera_test::reset_runtime();
    info = RtlGameInfo{};
    info.title = "e2e";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/" + cart + ".bin", &ok);
    ASSERT_TRUE(ok);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    RtlEnableExtendedFrameTiming();  // as the desktop host runs
    RtlSetAudioOutputRate(32040);
    pixels.assign(kWidth * kHeight, 0);
  }
  void TearDown() override { tessera_test::free_machine(machine); }
  // One host frame: simulate, draw, and take a 1/60 s audio block.
  void host_frame(uint32_t pad) {
    uint64_t start = g_cpu.master_cycles;
    RtlRunFrame(pad);
    frame_clocks.push_back(g_cpu.master_cycles - start);
    PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
    info.draw_ppu_frame();
    int16_t block[534 * 2];
    RtlRenderAudio(block, 534, 2);
    for (int16_t s : block) peak = std::max(peak, std::abs(int(s)));
  }
  uint32_t pixel(int x, int y) { return pixels[y * kWidth + x] & 0xFFFFFF; }

  std::string cart = "e2e_cart";
  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  std::vector<uint32_t> pixels;
  std::vector<uint64_t> frame_clocks;
  int peak = 0;
};

}  // namespace

TEST_F(frame_e2e, the_cartridge_boots_draws_sounds_and_reads_the_pad) {
  int nmi_on_after = -1;
  for (int frame = 0; frame < 120; frame++) {
    host_frame(0);
    if (nmi_on_after < 0 && machine->nmi_enable) nmi_on_after = frame;
  }
  ASSERT_GE(nmi_on_after, 0) << "the boot code never finished";
  EXPECT_EQ(g_ram[0x14], 1);  // the sound program was started

  // NMI: one per frame after the one in which the boot code enabled it.
  const int nmis = g_ram[0x10] | g_ram[0x11] << 8;
  EXPECT_EQ(nmis, 119 - nmi_on_after);
  EXPECT_LE(nmi_on_after, 2);

  // The picture: 8-pixel columns of backdrop (dark blue) and tile colour 1
  // (green), at full brightness.
  const uint32_t kBlue = 0x000052, kGreen = 0x00FF00, kRed = 0xFF0000;
  for (int y : {0, 100, 223}) {
    EXPECT_EQ(pixel(0, y), kBlue) << y;
    EXPECT_EQ(pixel(7, y), kBlue) << y;
    EXPECT_EQ(pixel(8, y), kGreen) << y;
    EXPECT_EQ(pixel(15, y), kGreen) << y;
    EXPECT_EQ(pixel(255, y), kGreen) << y;
  }
  const uint32_t crc = fnv1a32(pixels);
  EXPECT_EQ(crc, 0x6C171DC5u) << std::hex << crc;

  // The whole-line renderer draws the same picture from the same replay.
  std::vector<uint32_t> per_line = pixels;
  PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, 0);
  info.draw_ppu_frame();
  EXPECT_EQ(fnv1a32(pixels), crc);
  pixels = per_line;

  // Sound: the keyed voice reaches the host's buffer.
  EXPECT_GT(peak, 1000);

  // Every frame after the boot frame runs one whole frame of master clocks;
  // an instruction that crosses the deadline is made up by the next frame.
  uint64_t total = 0;
  for (size_t i = 1; i < frame_clocks.size(); i++) {
    EXPECT_NEAR(double(frame_clocks[i]), 357368.0, 64.0) << i;
    total += frame_clocks[i];
  }
  EXPECT_NEAR(double(total), 357368.0 * double(frame_clocks.size() - 1), 64.0);

  // Pad 1 B: the NMI sees it through auto-joypad and turns the backdrop red.
  EXPECT_EQ(g_ram[0x12], 0);
  host_frame(kPadB);
  EXPECT_EQ(g_ram[0x12] & 0x80, 0x80);
  EXPECT_EQ(pixel(0, 50), kRed);
  EXPECT_EQ(pixel(8, 50), kGreen);
  host_frame(0);  // released: the guest sees it, and the colour stays
  EXPECT_EQ(g_ram[0x12] & 0x80, 0);
  EXPECT_EQ(pixel(0, 50), kRed);
}

namespace {

std::vector<uint8_t> save_machine(Snes* s) {
  snes_saveload_set_version(10);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
  std::vector<uint8_t> buf(measure.position);
  SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
  snes_saveload(s, &out);
  EXPECT_FALSE(out.failed);
  return buf;
}

}  // namespace

TEST_F(frame_e2e, a_running_machine_saves_loads_and_saves_the_same_bytes) {
  for (int frame = 0; frame < 30; frame++) host_frame(frame == 20 ? kPadB : 0);
  const std::vector<uint8_t> first = save_machine(machine);

  // A fresh machine from the same cartridge takes the stream and gives it back
  // byte for byte.
  snes_free(machine);
  machine = SnesInit(rom.data(), int(rom.size()));
  ASSERT_NE(machine, nullptr);
  SaveLoadHandler in = state_stream_memory_load(first.data(), first.size());
  ASSERT_TRUE(snes_load_checked(machine, &in));
  EXPECT_TRUE(save_machine(machine) == first);
}

TEST_F(frame_e2e, failed_loads_do_not_disturb_the_next_frame) {
  // The same 31 frames twice: once plain, once with a truncated and a foreign
  // stream thrown at the machine after frame 30. The 31st picture must agree.
  auto run = [&](bool attempt) {
    for (int frame = 0; frame < 30; frame++) host_frame(frame == 25 ? kPadB : 0);
    if (attempt) {
      std::vector<uint8_t> good = save_machine(machine);
      std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
      std::vector<uint8_t> foreign(good.size(), 0x5A);
      for (const std::vector<uint8_t>* bad : {&cut, &foreign}) {
        SaveLoadHandler in = state_stream_memory_load(bad->data(), bad->size());
        EXPECT_FALSE(snes_load_checked(machine, &in));
      }
      EXPECT_TRUE(save_machine(machine) == good);
    }
    host_frame(0);
    return fnv1a32(pixels) ^ (uint32_t(g_ram[0x10]) << 24) ^ uint32_t(g_cpu.master_cycles);
  };
  const uint32_t plain = run(false);
  TearDown();
  SetUp();
  const uint32_t attempted = run(true);
  EXPECT_EQ(attempted, plain);
}

// tests/fixtures/mode7_cart.s: a rotating mode-7 plane whose scale HDMA
// changes on every line, wrapped and clipped in turn, drawn plain, with
// 64-column margins and by the whole-line renderer (which must agree with the
// per-line one). The pictures are pinned by digest; a few properties say
// what they show.
TEST_F(frame_e2e, mode7_cartridge_pictures) {
  TearDown();
  cart = "mode7_cart";
  SetUp();
  constexpr int kExtra = 64, kWideW = kWidth + 2 * kExtra;
  std::vector<uint32_t> wide(static_cast<size_t>(kWideW) * kHeight), legacy(pixels.size());
  uint32_t chain = 0, wide_chain = 0, previous = 0;
  int legacy_differs = 0;
  int changes = 0, nmi_on_after = -1;
  for (int frame = 0; frame < 160; frame++) {
    host_frame(0);
    if (nmi_on_after < 0 && machine->nmi_enable) nmi_on_after = frame;
    const uint32_t crc = fnv1a32(pixels);
    chain = (chain ^ crc) * 16777619u;
    if (frame > 2 && crc != previous) changes++;
    previous = crc;
    if (frame == 40) {
      std::set<uint32_t> colours(pixels.begin(), pixels.end());
      EXPECT_GT(colours.size(), 100u) << "a plane of 16 tiles x 16 colours";
    }
    // The same frame through the whole-line renderer.
    PpuBeginDrawing(g_ppu, legacy.data(), kWidth * 4, 0);
    info.draw_ppu_frame();
    if (legacy != pixels) legacy_differs++;
    // The same frame with margins: the plane continues into them.
    PpuBeginDrawing(g_ppu, wide.data(), kWideW * 4, kPpuRenderPerLine);
    PpuSetExtraSpace(g_ppu, kExtra);
    info.draw_ppu_frame();
    PpuSetExtraSpace(g_ppu, 0);
    wide_chain = (wide_chain ^ fnv1a32(wide)) * 16777619u;
    if (frame == 40) {
      for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
          ASSERT_EQ(wide[static_cast<size_t>(y) * kWideW + kExtra + x], pixels[static_cast<size_t>(y) * kWidth + x])
              << x << "," << y;
      std::set<uint32_t> margin;
      for (int y = 0; y < kHeight; y++) margin.insert(wide[static_cast<size_t>(y) * kWideW + 5]);
      EXPECT_GT(margin.size(), 4u) << "the plane reaches into the margin";
    }
  }
  ASSERT_GE(nmi_on_after, 0) << "the boot code never finished";
  EXPECT_EQ(g_ram[0x10] | g_ram[0x11] << 8, 159 - nmi_on_after) << "one NMI a frame after the boot frame";
  EXPECT_GE(changes, 159 - nmi_on_after - 3) << "the plane turns every frame";
  EXPECT_EQ(chain, 0x0CACD4ACu) << std::hex << chain;
  EXPECT_EQ(wide_chain, 0x3EC6EECBu) << std::hex << wide_chain;
  EXPECT_EQ(legacy_differs, 0) << "frames the whole-line renderer draws otherwise";
}
