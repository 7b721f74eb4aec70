// The battery-save check and the tour unlock on hand-built save images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "game/save_unlock.h"
#include "game_fixture.h"
#include "services/netplay.h"
#include "support/test_support.h"

// The netplay session as this test wants it (stands in for the play
// services' entry point in this executable only).
static int s_netplay = 0;
int snes_netplay_active() { return s_netplay; }

namespace {

constexpr size_t kStage = 0x10D3;
struct Block {
  int first, count;
};
const Block kBlocks[5] = {{6, 176}, {280, 64}, {345, 334}, {680, 75}, {756, 170}};

// A valid save: the magic, random block contents with their checksums, and
// the given tour stage.
std::vector<uint8_t> valid_image(uint8_t stage, size_t size = 8192) {
  std::vector<uint8_t> img(size, 0);
  memcpy(img.data(), "ASJIver3.30", 11);
  std::mt19937 rng(5);
  for (const Block& b : kBlocks) {
    uint16_t sum = 0;
    for (int i = 0; i < b.count; i++) {
      const uint16_t w = (uint16_t)rng();
      img[2 * (b.first + i)] = (uint8_t)w;
      img[2 * (b.first + i) + 1] = (uint8_t)(w >> 8);
      sum = (uint16_t)(sum + w);
    }
    img[2 * (b.first + b.count)] = (uint8_t)sum;
    img[2 * (b.first + b.count) + 1] = (uint8_t)(sum >> 8);
  }
  if (size > kStage) img[kStage] = stage;
  return img;
}

class save_unlock : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    s_netplay = 0;
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    WsSettingsLoad();
    ASSERT_EQ(WsSettingsSetValue(kWsRowUnlockTours, "1"), 1);
  }
  void TearDown() override {
    g_sram = nullptr;
    g_sram_size = 0;
    game_test::reset_game_layer();
  }
  // One after-run-frame tick on an image; the image afterwards.
  std::vector<uint8_t> tick(std::vector<uint8_t> img) {
    g_sram = img.data();
    g_sram_size = (uint32_t)img.size();
    SaveUnlockTick();
    g_sram = nullptr;
    g_sram_size = 0;
    return img;
  }
  tessera_test::TempDir dir;
};

}  // namespace

TEST_F(save_unlock, a_valid_save_is_raised_to_stage_3_and_stays_valid) {
  testing::internal::CaptureStderr();
  const std::vector<uint8_t> after = tick(valid_image(1));
  const std::vector<uint8_t> again = tick(valid_image(0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after[kStage], 3);
  EXPECT_EQ(again[kStage], 3);
  EXPECT_EQ(save_image_valid(after.data(), after.size()), 1);
  // Only the tour byte changed; the message is printed once.
  std::vector<uint8_t> before = valid_image(1);
  before[kStage] = 3;
  EXPECT_EQ(after, before);
  EXPECT_EQ(err, "[unlock] tour stage 1 -> 3 (UnlockAllTours)\n");
  g_sram = nullptr;
  EXPECT_EQ(SaveImageValid(), 0);
}

TEST_F(save_unlock, a_foreign_or_damaged_image_is_never_changed) {
  EXPECT_EQ(save_image_valid(valid_image(1).data(), 8192), 1);
  for (const Block& b : kBlocks) {
    for (int at : {2 * b.first, 2 * (b.first + b.count) + 1}) {  // a data byte, the checksum's high byte
      std::vector<uint8_t> img = valid_image(1);
      img[(size_t)at] ^= 0x10;
      EXPECT_EQ(save_image_valid(img.data(), img.size()), 0) << at;
      EXPECT_EQ(tick(img)[kStage], 1) << at;
    }
  }
  std::vector<uint8_t> img = valid_image(1);
  img[10] = '1';  // "ASJIver3.31"
  EXPECT_EQ(tick(img)[kStage], 1);
  EXPECT_EQ(tick(std::vector<uint8_t>(8192, 0))[kStage], 0);
}

TEST_F(save_unlock, left_alone_when_done_small_switched_off_or_in_netplay) {
  EXPECT_EQ(tick(valid_image(3))[kStage], 3);
  EXPECT_EQ(tick(valid_image(7))[kStage], 7);
  // Under 8192 bytes: not the game's save.
  std::vector<uint8_t> small = valid_image(1, 8191);
  EXPECT_EQ(save_image_valid(small.data(), small.size()), 0);
  EXPECT_EQ(tick(small), valid_image(1, 8191));
  s_netplay = 1;
  EXPECT_EQ(tick(valid_image(1))[kStage], 1);
  s_netplay = 0;
  ASSERT_EQ(WsSettingsSetValue(kWsRowUnlockTours, "0"), 1);
  EXPECT_EQ(tick(valid_image(1))[kStage], 1);
  SaveUnlockTick();  // no battery RAM at all
}
