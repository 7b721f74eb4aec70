// Display and raw forms of typed text with emoji.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/ui/launcher_emoji_text.h"
#include "launcher/ui/recomp_emoji.h"

namespace {

const std::string kUs = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";  // U+1F1FA U+1F1F8
const std::string kSmile = "\xF0\x9F\x98\x80";               // U+1F600
const std::string kSprite0 = "\xF3\xB0\x80\x80";             // U+F0000

// Empties the shared sprite state and sets the pixel size. The loaded flag sheet stays, so a test
// can load once and reset between conversions.
void reset(int px) {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}

void load_us_sheet() {
  std::vector<uint8_t> sheet(size_t(26) * 26 * 4, 0);
  // Rows are the first letter and columns the second: U is 20 and S is 18, so cell 538, alpha byte
  // 2155. It is the one non-zero byte, hence the single flag expected from the load.
  sheet[(size_t('U' - 'A') * 26 + ('S' - 'A')) * 4 + 3] = 255;  // 1 x 1 cells
  ASSERT_EQ(recomp_emoji_flags_load_rgba(sheet.data(), 26, 26), 1);
}

}  // namespace

TEST(launcher_emoji_text, flags_become_sprites_and_come_back) {
  load_us_sheet();
  reset(0);
  char out[128];
  const std::string text = "Hi " + kUs + " " + kSmile;
  // Before the first atlas build everything stays text and nothing is made.
  emoji_display(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), text);
  EXPECT_TRUE(g_emoji_sprites.empty());

  reset(18);
  emoji_display(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), "Hi " + kSprite0 + " " + kSmile);
  ASSERT_EQ(g_emoji_sprites.size(), 2u) << "the smile's failure is remembered";
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_FALSE(g_emoji_sprites[1].ready);
  EXPECT_TRUE(g_emoji_atlas_dirty);
  // The byte total equals the flag's pixels alone, so the failed smile entry adds nothing to it.
  EXPECT_EQ(g_emoji_sprite_bytes, int64_t(g_emoji_sprites[0].pixels.size()));

  char raw[1024];
  emoji_restore(out, raw);
  EXPECT_EQ(std::string(raw), text);
  // A private code point beyond the table is copied unchanged.
  const std::string stray = "a\xF3\xB0\x80\x85";  // U+F0005
  // The table holds two entries here, so index 5 has no sprite to turn back into text.
  emoji_restore(stray.c_str(), raw);
  EXPECT_EQ(std::string(raw), stray);
  emoji_restore(nullptr, raw);
  EXPECT_STREQ(raw, "");
  recomp_emoji_flags_unload();
}

TEST(launcher_emoji_text, a_full_buffer_ends_before_a_sprite) {
  load_us_sheet();
  reset(18);
  char out[32];
  // The raw flag takes 8 bytes and would overflow at 34, but its sprite takes 4, giving 30 plus
  // the terminator.
  const std::string text = std::string(26, 'x') + kUs;  // 26 + 4 bytes fit in 31
  emoji_display(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(26, 'x') + kSprite0);
  // 28 + 4 is 32, one more than the 31 usable bytes, so the sprite is dropped whole.
  const std::string longer = std::string(28, 'x') + kUs;
  emoji_display(longer.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(28, 'x')) << "no partial sprite bytes";
  emoji_display(std::string(40, 'y').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 31u);
  recomp_emoji_flags_unload();
}
