// The minimap: a golden 64x32 image of a known track, the rival marker's
// clamping, its place in a real drawn frame, and when it is not shown.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "game/ws_radar.h"
#include "game_fixture.h"
#include "hw/snes.h"
#include "runtime/frame_driver.h"
#include "services/netplay.h"
#include "support/test_support.h"
#include "track_map.h"

using game_test::poke16;
using game_test::TrackMap;

// The netplay session as this test wants it (stands in for the play
// services' entry point in this executable only).
static int s_netplay = 0;
int snes_netplay_active() { return s_netplay; }

namespace {

constexpr uint16_t kMapBase = 0x2000;
constexpr int kAx = 100, kAy = 16;

class ws_radar : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    s_netplay = 0;
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    WsSettingsLoad();
    snes = tessera_test::machine_with_fixture("frame_programs");
    ASSERT_NE(snes, nullptr);
    ppu = g_ppu;
    ppu_write(ppu, 0x00, 0x0F);
    ppu_write(ppu, 0x05, 0x11);
    ppu_write(ppu, 0x07, kMapBase >> 8);
    ppu_write(ppu, 0x2C, 0x11);  // BG1 and sprites on the main screen
    // Metatiles 0-511 are open ground (character 0 under varied palette
    // bits), 512-1022 track; the track is the band of metatile columns
    // 27-29, that is cells 108-119, over the whole height.
    map.create(32, 32);
    std::mt19937 rng(21);
    for (int m = 0; m < 1023; m++)
      for (int k = 0; k < 16; k++)
        map.data[(size_t)m * 16 + k] =
            m < 512 ? (uint16_t)((1 + rng() % 63) << 10) : (uint16_t)(1 + rng() % 1023 + ((rng() % 64) << 10));
    for (int r = 0; r < map.hmt; r++)
      for (int c = 0; c < map.wmt; c++)
        map.grid[(size_t)r * map.wmt + c] = (uint16_t)(c >= 27 && c < 30 ? 512 + rng() % 511 : rng() % 512);
    map.store();
    game_test::live_race();
    // Player 128 px right of and 64 px below the camera: cell (108, 20).
    poke16(kWsCamera0X, 2000);
    poke16(kWsCamera0Y, 3000);
    poke16(kWsRider1X, 2128);
    poke16(kWsRider1Y, 3064);
    rival(-100, 0);
    g_ws_extra = 64;
  }
  void TearDown() override {
    snes_free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    game_test::reset_game_layer();
  }
  // The rival `dx`, `dy` cells from the player.
  void rival(int dx, int dy) {
    poke16(kWsRider2X, (uint16_t)(2128 + 16 * dx));
    poke16(kWsRider2Y, (uint16_t)(3064 + 16 * dy));
  }
  // The camera at scroll (0, 0) showing the track at (kAx, kAy); the ring
  // and the locator see one frame.
  void locate() {
    show_view(ppu, map, kMapBase, 0, 0, kAx, kAy);
    for (int line = 1; line <= 224; line++) WsRingLine(ppu, line, 0);
    WsSourceFrame(0);
    snes_frame_counter++;
  }
  WsFrameCtx ctx() {
    WsFrameCtx c;
    WsFrameCtxBuild(&c, ppu);
    return c;
  }
  std::string picture() const {
    std::string s;
    const uint16_t* px = WsRadarPixels();
    for (int i = 0; i < kWsRadarHeight; i++) {
      for (int j = 0; j < kWsRadarWidth; j++) {
        const uint16_t c = px[i * kWsRadarWidth + j];
        s += c == kWsRadarBorder ? 'B'
             : c == kWsRadarTrack ? '#'
             : c == kWsRadarEmpty ? '.'
             : c == kWsRadarRival ? 'R'
             : c == kWsRadarPlayer ? 'P'
                                   : '?';
      }
      s += '\n';
    }
    return s;
  }

  tessera_test::TempDir dir;
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;
  TrackMap map;
};

}  // namespace

TEST_F(ws_radar, golden_image_of_the_track_around_the_player) {
  locate();
  ASSERT_TRUE(WsSourceValid());
  int32_t px, py;
  ASSERT_EQ(WsRadarRiderCell(kWsRider1X, kWsRider1Y, &px, &py), 1);
  EXPECT_EQ(px, 108);
  EXPECT_EQ(py, 20);
  const WsFrameCtx c = ctx();
  WsRadarUpdate(ppu, &c);
  ASSERT_EQ(ppu->extra_object_count, 1u);
  // Rows 1-5 lie above the map (rows outside read 0: open ground); the band
  // covers cells 108-119, columns 32-37; the rival 100 cells left sits on the
  // inner edge; the player is at (32, 16).
  const std::string want =
      "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n"
      "B..............................................................B\n"
      "B..............................................................B\n"
      "B..............................................................B\n"
      "B..............................................................B\n"
      "B..............................................................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "BR..............................P#####.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "B...............................######.........................B\n"
      "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n";
  EXPECT_EQ(picture(), want);
  // The player drawn over the rival when they meet; the right inner edge.
  rival(0, 0);
  WsRadarUpdate(ppu, &c);
  EXPECT_EQ(WsRadarPixels()[16 * 64 + 32], kWsRadarPlayer);
  rival(100, -100);
  WsRadarUpdate(ppu, &c);
  EXPECT_EQ(WsRadarPixels()[(16 - 15) * 64 + 32 + 30], kWsRadarRival);
  rival(-3, 5);  // floor(-3 / 2) = -2
  WsRadarUpdate(ppu, &c);
  EXPECT_EQ(WsRadarPixels()[(16 + 2) * 64 + 32 - 2], kWsRadarRival);
}

TEST_F(ws_radar, drawn_beside_the_right_margin_in_a_real_frame) {
  locate();
  std::vector<uint32_t> pixels((256 + 128) * 224, 0);
  PpuSetExtraSpace(ppu, 64);
  PpuBeginDrawing(ppu, pixels.data(), (256 + 128) * 4, kPpuRenderPerLine);
  const WsFrameCtx c = ctx();
  WsRadarUpdate(ppu, &c);
  ASSERT_EQ(ppu->extra_object_count, 1u);
  EXPECT_EQ(ppu->extra_objects[0].x, 64 + 190);
  EXPECT_EQ(ppu->extra_objects[0].y, 190);
  snes_beam_frame_driver_draw_ppu_frame();
  auto at = [&](int x, int y) { return pixels[(size_t)y * 384 + 64 + x]; };
  // Object row r is drawn on line 191 + r, host row 190 + r.
  EXPECT_EQ(at(254, 190), 0xA5A5A5u);       // top-left border pixel
  EXPECT_EQ(at(254 + 63, 190 + 31), 0xA5A5A5u);
  EXPECT_EQ(at(254 + 32, 190 + 16), 0xFFFFFFu);  // the player
  EXPECT_EQ(at(254 + 1, 190 + 16), 0xFF0000u);   // the rival
  EXPECT_EQ(at(253, 190), 0u);
}

TEST_F(ws_radar, absent_when_it_cannot_or_must_not_show) {
  locate();
  auto bound_after = [&](auto change) {
    WsFrameCtx c = ctx();
    change(c);
    WsRadarUpdate(ppu, &c);
    const bool bound = ppu->extra_object_count == 1;
    PpuSetExtraObjects(ppu, nullptr, 0);
    return bound;
  };
  EXPECT_TRUE(bound_after([](WsFrameCtx&) {}));
  EXPECT_FALSE(bound_after([](WsFrameCtx& c) { c.two_player = 1; }));
  EXPECT_FALSE(bound_after([](WsFrameCtx& c) { c.extra = 0; }));
  EXPECT_FALSE(bound_after([](WsFrameCtx& c) { c.active = 0; }));
  s_netplay = 1;
  EXPECT_FALSE(bound_after([](WsFrameCtx&) {}));
  s_netplay = 0;
  WsSettingsSetValue(kWsRowMinimap, "0");
  EXPECT_FALSE(bound_after([](WsFrameCtx&) {}));
  WsSettingsSetValue(kWsRowMinimap, "1");
  WsSourceInvalidate();
  EXPECT_FALSE(bound_after([](WsFrameCtx&) {}));
  // A bound map goes away on the next unbinding frame.
  locate();
  WsFrameCtx c = ctx();
  WsRadarUpdate(ppu, &c);
  ASSERT_EQ(ppu->extra_object_count, 1u);
  c.two_player = 1;
  WsRadarUpdate(ppu, &c);
  EXPECT_EQ(ppu->extra_object_count, 0u);
  EXPECT_EQ(ppu->extra_objects, nullptr);
}
