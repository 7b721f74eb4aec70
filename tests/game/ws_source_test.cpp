// The track-map locator on synthetic bank-$7F maps with a known offset,
// sampled through the scanline ring from a PPU whose BG1 tile map shows that
// part of the track.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "game/ws_ring.h"
#include "game/ws_source.h"
#include "game_fixture.h"
#include "support/test_support.h"
#include "track_map.h"

using game_test::ScopedEnv;
using game_test::TrackMap;

namespace {

constexpr uint16_t kMapBase = 0x2000;

class ws_source : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    log_env = std::make_unique<ScopedEnv>("TESSERA_WS_SOURCE_LOG", dir.file("source.log").c_str());
    ppu = ppu_init();
    ppu_reset(ppu);
    ppu_write(ppu, 0x05, 0x11);
    ppu_write(ppu, 0x07, kMapBase >> 8);
    map.create(32, 32);  // 128 x 128 metatiles, 512 x 512 cells
  }
  void TearDown() override {
    ppu_free(ppu);
    game_test::reset_game_layer();
  }
  void scroll(int h, int v) {
    h_ = h;
    v_ = v;
    ppu_write(ppu, 0x0D, (uint8_t)(h & 1023));
    ppu_write(ppu, 0x0D, (uint8_t)((h & 1023) >> 8));
    ppu_write(ppu, 0x0E, (uint8_t)(v & 1023));
    ppu_write(ppu, 0x0E, (uint8_t)((v & 1023) >> 8));
  }
  // One drawn frame: the ring follows all 224 lines, then the locator runs.
  template <typename Keep>
  void frame(int ax, int ay, Keep keep) {
    show_view(ppu, map, kMapBase, h_, v_, ax, ay, keep);
    for (int line = 1; line <= 224; line++) WsRingLine(ppu, line, 0);
    WsSourceFrame(0);
    WsRingFrameEnd();
    snes_frame_counter++;
  }
  void frame(int ax, int ay) {
    frame(ax, ay, [](int, int) { return true; });
  }
  std::string log() {
    ws_log_reset_for_tests();  // flush and close
    std::ifstream f(dir.file("source.log"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  tessera_test::TempDir dir;
  std::unique_ptr<ScopedEnv> log_env;
  Ppu* ppu = nullptr;
  TrackMap map;
  int h_ = 0, v_ = 0;
};

}  // namespace

TEST_F(ws_source, finds_the_offset_of_a_random_map_exactly) {
  map.randomize(1);
  map.store();
  scroll(40, 24);
  frame(37, 50);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_TRUE(WsSourceValid());
  EXPECT_EQ(WsSourceAnchorX(0), 37);
  EXPECT_EQ(WsSourceAnchorY(0), 50);
  EXPECT_EQ(WsSourceCols(), 512);
  EXPECT_EQ(WsSourceRows(), 512);
  uint16_t t = 0;
  ASSERT_EQ(WsSourceAgree(0, -20, 7, &t), 1);
  EXPECT_EQ(t, map.tile(-20 + 37, 7 + 50));
  EXPECT_EQ(WsSourceAgree(1, 0, 0, &t), 0);  // the other viewport has none
  // The anchor holds while the camera moves on.
  scroll(90, 60);
  frame(37, 50);
  EXPECT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_NE(log().find("0 anchor ok ax=37 ay=50 anchors=1 grid=512x512"), std::string::npos);
}

TEST_F(ws_source, seven_samples_never_search_the_eighth_does) {
  map.randomize(2);
  map.store();
  scroll(0, 0);
  // Only cells (0..k-1, 2) carry tiles.
  frame(100, 200, [](int x, int y) { return y == 2 && x >= 0 && x < 7; });
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  EXPECT_EQ(WsSourceRetries(0), 0);  // no search ran
  frame(100, 200, [](int x, int y) { return y == 2 && x >= 0 && x < 8; });
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 100);
  EXPECT_EQ(WsSourceAnchorY(0), 200);
  EXPECT_NE(log().find("0 anchor wait samples=7"), std::string::npos);
}

TEST_F(ws_source, self_check_passes_19_of_20_and_fails_18_of_20) {
  map.randomize(3);
  map.store();
  scroll(0, 0);
  frame(10, 20);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  // Twenty cells this frame, the first `bad` of them showing other tiles.
  for (int bad : {1, 2}) {
    show_view(ppu, map, kMapBase, 0, 0, 10, 20);
    frame(10, 20, [&](int x, int y) { return (y == 3 && x >= 0 && x < 16) || (y == 4 && x >= 0 && x < 4); });
    // Another tile of the track, so that the sample still counts.
    for (int x = 0; x < bad; x++) ppu->vram[kMapBase + 3 * 32 + x] = map.tile(x + 10 + 1, 3 + 20);
    for (int line = 1; line <= 224; line++) WsRingLine(ppu, line, 0);
    WsSourceFrame(0);
    WsRingFrameEnd();
    snes_frame_counter++;
    EXPECT_EQ(WsSourceAnchorCount(0), 1);
  }
  const std::string text = log();
  EXPECT_NE(text.find("self-check (10,20) 19/20\n"), std::string::npos) << text;
  EXPECT_NE(text.find("self-check (10,20) 18/20 hold 1/30\n"), std::string::npos) << text;
}

TEST_F(ws_source, an_anchor_survives_30_failing_frames_and_drops_on_the_31st) {
  map.randomize(4);
  map.store();
  scroll(0, 0);
  frame(10, 20);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  // The rider in the air: failing checks hold the anchor without counting.
  g_ram[kWsAirborne] = 1;
  for (int i = 0; i < 40; i++) frame(11, 20);
  EXPECT_EQ(WsSourceAnchorCount(0), 1);
  g_ram[kWsAirborne] = 0;
  for (int i = 0; i < 30; i++) frame(11, 20);
  EXPECT_EQ(WsSourceAnchorCount(0), 1);
  frame(11, 20);
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  const std::string text = log();
  EXPECT_NE(text.find("hold air"), std::string::npos);
  EXPECT_NE(text.find("anchor (10,20) dropped: self-check 0/32 after 30 holds"), std::string::npos) << text;
  EXPECT_NE(text.find("anchor dropped: no anchor passes the self-check"), std::string::npos);
}

TEST_F(ws_source, nine_survivors_retry_eight_become_anchors_and_are_pruned) {
  map.randomize(5);
  // The view (about 17 x 15 cells) falls inside a 6 x 6 metatile block at
  // (4, 4); copies of that block elsewhere match it just as well.
  for (int k = 1; k <= 8; k++) map.copy_block(4, 4, 6, 6, 4 + 12 * k, 4);
  map.store();
  scroll(0, 0);
  frame(16, 16);
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  EXPECT_EQ(WsSourceRetries(0), 1);
  EXPECT_NE(log().find("survivors=9"), std::string::npos);
  // With one copy fewer the eight candidates are kept side by side.
  game_test::reset_game_layer();
  map.create(32, 32);
  map.randomize(5);
  for (int k = 1; k <= 7; k++) map.copy_block(4, 4, 6, 6, 4 + 12 * k, 4);
  map.store();
  ws_ring_reset_for_tests();
  scroll(0, 0);
  frame(16, 16);
  ASSERT_EQ(WsSourceAnchorCount(0), 8);
  // Moving down out of the copied block leaves only the true offset.
  scroll(0, 320);
  for (int i = 0; i < 32 && WsSourceAnchorCount(0) > 1; i++) frame(16, 16);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 16);
  EXPECT_EQ(WsSourceAnchorY(0), 16);
  EXPECT_NE(log().find("anchor resolved ax=16 ay=16"), std::string::npos);
}

TEST_F(ws_source, the_seeded_try_waits_for_ten_failed_searches) {
  map.randomize(6);
  for (int k = 1; k <= 9; k++) map.copy_block(4, 4, 6, 6, 4 + 12 * k, 4);
  // The start hint names the true column for a rider standing at the camera.
  map.set_start(16 + 0, 7);
  map.store();
  game_test::poke16(kWsRider1X, 500);
  game_test::poke16(kWsCamera0X, 500);
  scroll(0, 0);
  for (int i = 0; i < 10; i++) frame(16, 16);
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  EXPECT_EQ(WsSourceRetries(0), 10);
  frame(16, 16);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 16);
  EXPECT_EQ(WsSourceAnchorY(0), 16);
  EXPECT_EQ(WsSourceRetries(0), 0);
  // Frames 0-9 searched in full; frame 10 is the first seeded try.
  const std::string text = log();
  EXPECT_NE(text.find("9 anchor retry"), std::string::npos) << text;
  EXPECT_EQ(text.find("seed try"), text.find("10 seed try ax=16 n=") + 3) << text;
  EXPECT_NE(text.find("10 anchor ok seed ax=16 ay=16 anchors=1 grid=512x512"), std::string::npos) << text;
}

TEST_F(ws_source, a_map_of_the_wrong_size_never_locates) {
  map.create(32, 16);  // 128 x 64 metatiles
  map.randomize(7);
  map.store();
  scroll(0, 0);
  for (int i = 0; i < 3; i++) frame(0, 0);
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  EXPECT_EQ(WsSourceRetries(0), 0);
  // Width byte 0 means 1024 metatiles: 1024 x 16 is valid.
  map.create(0, 4);
  EXPECT_EQ(map.cols(), 4096);
  map.randomize(7);
  map.store();
  frame(4000, 30);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 4000);
  EXPECT_EQ(WsSourceRows(), 64);
}

TEST_F(ws_source, column_offsets_wrap_and_rows_outside_read_zero) {
  map.randomize(8);
  map.store();
  scroll(0, 0);
  frame(512 - 5, 30);  // the view runs over the map's right edge
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 507);
  uint16_t t = 1;
  ASSERT_EQ(WsSourceAgree(0, 10, 0, &t), 1);
  EXPECT_EQ(t, map.tile(5, 30));
  ASSERT_EQ(WsSourceCell(-1, 0, &t), 1);
  EXPECT_EQ(t, map.tile(511, 0));
  ASSERT_EQ(WsSourceCell(3, -1, &t), 1);
  EXPECT_EQ(t, 0);
  ASSERT_EQ(WsSourceCell(3, 512, &t), 1);
  EXPECT_EQ(t, 0);
  // Rows above the map never agree with the samples: (ax, -40) is no answer.
  EXPECT_EQ(WsSourceAgree(0, 0, -40, &t), 1);
  EXPECT_EQ(t, 0);
  // A metatile number whose data lies past the bank fails the lookup.
  map.grid[0] = 0xFFFF;
  map.store();
  EXPECT_EQ(WsSourceCell(0, 0, &t), 0);
  EXPECT_EQ(WsSourceAgree(0, -507, -30, &t), 0);
}

TEST_F(ws_source, words_outside_the_present_set_are_never_sampled) {
  map.randomize(9);
  map.set_end(0x8011);  // only the first metatile word is track data
  map.store();
  scroll(0, 0);
  snes_frame_counter = 30;
  frame(50, 60);
  EXPECT_EQ(WsSourceAnchorCount(0), 0);
  EXPECT_NE(log().find("30 anchor wait samples=0"), std::string::npos);
  map.set_end(0);  // the whole bank
  frame(50, 60);
  ASSERT_EQ(WsSourceAnchorCount(0), 1);
  EXPECT_EQ(WsSourceAnchorX(0), 50);
}

TEST_F(ws_source, invalidate_and_scene_reset_drop_the_anchors) {
  map.randomize(10);
  map.store();
  scroll(0, 0);
  frame(3, 4);
  ASSERT_TRUE(WsSourceValid());
  WsSourceInvalidate();
  EXPECT_FALSE(WsSourceValid());
  frame(3, 4);
  ASSERT_TRUE(WsSourceValid());
  ppu_write(ppu, 0x07, 0x24);  // a new map base: a new scene
  for (int line = 1; line <= 224; line++) WsRingLine(ppu, line, 0);
  WsSourceFrame(0);
  EXPECT_FALSE(WsSourceValid());
  const std::string text = log();
  EXPECT_NE(text.find("anchor dropped: race not live"), std::string::npos);
  EXPECT_NE(text.find("anchor dropped: scene reset"), std::string::npos);
}
