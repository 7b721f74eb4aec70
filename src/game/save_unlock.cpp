/*
 * Validates the battery image and raises its tour stage. SaveUnlockTick makes the cheap tests
 * first and sums the blocks only while the stage is below 3. The write leaves the checksums
 * intact, because byte 0x10D3 lies past the checksummed data, which ends at byte 1853.
 */
#include "game/save_unlock.h"

#include <cstdio>
#include <cstring>

#include "game/ws_settings.h"
#include "runtime/cpu.h"
#include "services/netplay.h"

namespace {

const char kSramMagic[] = "ASJIver3.30";
constexpr size_t kMinImage = 8192;
constexpr size_t kTourStage = 0x10D3;
constexpr uint8_t kAllTours = 3;

// Checksummed blocks: first word, word count; the checksum word follows.
struct Block {
  uint32_t first, count;
};
// {6, 176} sums words 6 to 181 modulo 65536 and compares the result with word 182. The highest
// word read is 926, well inside kMinImage.
const Block kBlocks[5] = {{6, 176}, {280, 64}, {345, 334}, {680, 75}, {756, 170}};

// Limits the message to one; the write itself repeats whenever a valid save has a lower stage.
bool s_unlock_announced;

uint16_t word_at(const uint8_t* image, uint32_t n) { return (uint16_t)(image[2 * n] | (image[2 * n + 1] << 8)); }

}  // namespace

int save_image_valid(const uint8_t* image, size_t size) {
  if (!image || size < kMinImage) return 0;
  if (memcmp(image, kSramMagic, 11) != 0) return 0;
  for (const Block& b : kBlocks) {
    uint16_t sum = 0;
    for (uint32_t i = 0; i < b.count; i++) sum = (uint16_t)(sum + word_at(image, b.first + i));
    if (sum != word_at(image, b.first + b.count)) return 0;
  }
  return 1;
}

int SaveImageValid() { return save_image_valid(g_sram, g_sram_size); }

void SaveUnlockTick() {
  if (!WsSettingBool(kWsRowUnlockTours)) return;
  if (snes_netplay_active()) return;
  if (!g_sram || g_sram_size < kMinImage) return;
  const uint8_t stage = g_sram[kTourStage];
  if (stage >= kAllTours) return;
  if (!SaveImageValid()) return;
  g_sram[kTourStage] = kAllTours;
  if (!s_unlock_announced) {
    s_unlock_announced = true;
    fprintf(stderr, "[unlock] tour stage %u -> %u (UnlockAllTours)\n", (unsigned)stage, (unsigned)kAllTours);
  }
}

void save_unlock_reset_for_tests() { s_unlock_announced = false; }
