// Display and raw forms of typed text with emoji.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/common/recomp_emoji.h"
#include "launcher/ui/imgui_headless.h"

namespace {

const std::string kUs = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";  // U+1F1FA U+1F1F8
const std::string kSmile = "\xF0\x9F\x98\x80";               // U+1F600
const std::string kSprite0 = "\xF3\xB0\x80\x80";             // U+F0000

void reset(int px) {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}

void load_us_sheet() {
  std::vector<uint8_t> sheet(size_t(26) * 26 * 4, 0);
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
  EXPECT_EQ(g_emoji_sprite_bytes, int64_t(g_emoji_sprites[0].pixels.size()));

  char raw[1024];
  emoji_restore(out, raw);
  EXPECT_EQ(std::string(raw), text);
  // A private code point beyond the table is copied unchanged.
  const std::string stray = "a\xF3\xB0\x80\x85";  // U+F0005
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
  const std::string text = std::string(26, 'x') + kUs;  // 26 + 4 bytes fit in 31
  emoji_display(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(26, 'x') + kSprite0);
  const std::string longer = std::string(28, 'x') + kUs;
  emoji_display(longer.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(28, 'x')) << "no partial sprite bytes";
  emoji_display(std::string(40, 'y').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 31u);
  recomp_emoji_flags_unload();
}

TEST(launcher_emoji_text, a_new_size_draws_every_sprite_again_within_the_budget) {
  // 520 x 390: 20 x 15 cells; US, JP and FR drawn.
  std::vector<uint8_t> sheet(size_t(520) * 390 * 4, 0);
  for (const char* code : {"US", "JP", "FR"})
    sheet[(size_t((code[0] - 'A') * 15) * 520 + (code[1] - 'A') * 20) * 4 + 3] = 255;
  ASSERT_EQ(recomp_emoji_flags_load_rgba(sheet.data(), 520, 390), 1);
  reset(15);
  const std::string jp = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  const std::string fr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  char out[128];
  emoji_display((kUs + kSmile + jp).c_str(), out, sizeof out);
  ASSERT_EQ(g_emoji_sprites.size(), 3u);
  EXPECT_EQ(g_emoji_sprites[0].height, 15);

  // The same size changes nothing.
  g_emoji_atlas_dirty = false;
  emoji_sprites_resize(15);
  EXPECT_FALSE(g_emoji_atlas_dirty);

  emoji_sprites_resize(24);
  EXPECT_EQ(g_emoji_px, 24);
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_EQ(g_emoji_sprites[0].width, 32);
  EXPECT_EQ(g_emoji_sprites[0].height, 24);
  EXPECT_FALSE(g_emoji_sprites[1].ready);  // the smile is tried again, and fails again
  EXPECT_TRUE(g_emoji_sprites[2].ready);
  EXPECT_EQ(g_emoji_sprite_bytes, int64_t(2 * 32 * 24 * 4));

  // At 1000 pixels a flag takes 1333 x 1000 x 4 bytes: the first two fit
  // under the budget one after the other, the third finds it spent.
  emoji_display(fr.c_str(), out, sizeof out);
  emoji_sprites_resize(1000);
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_TRUE(g_emoji_sprites[2].ready);
  EXPECT_FALSE(g_emoji_sprites[3].ready);
  EXPECT_EQ(g_emoji_sprite_bytes, int64_t(2) * 1333 * 1000 * 4);
  reset(0);
  recomp_emoji_flags_unload();
}

TEST(launcher_emoji_text, atlas_hand_off_places_sprites_in_the_font_texture) {
  load_us_sheet();
  HeadlessImGui ui;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* font = atlas->Fonts[0];
  reset(0);
  char out[64];
  emoji_display(kUs.c_str(), out, sizeof out);  // no size yet: a cluster stays text, nothing is made
  EXPECT_TRUE(g_emoji_sprites.empty());

  emoji_atlas_add_glyphs(atlas, font, 17.6f);
  if (kEmojiSpriteGlyphs) {
    EXPECT_EQ(g_emoji_px, 18);
  } else {
    // No glyph could carry the sprite's code point: clusters keep their text.
    EXPECT_EQ(g_emoji_px, 0);
    emoji_display(kUs.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), kUs);
  }

  // Whatever holds the glyph, the copy puts the pixels at the sprite's rect.
  reset(18);
  emoji_display(kUs.c_str(), out, sizeof out);
  ASSERT_TRUE(g_emoji_sprites[0].ready);
  EmojiSprite& s = g_emoji_sprites[0];
  s.rect_id = atlas->AddCustomRect(s.width, s.height);
  ASSERT_GE(s.rect_id, 0);
  emoji_atlas_copy_pixels(atlas, font);
  EXPECT_FALSE(g_emoji_atlas_dirty);
  EXPECT_EQ(g_emoji_font, font);
  ImFontAtlasRect r;
  ASSERT_TRUE(atlas->GetCustomRect(s.rect_id, &r));
  ImTextureData* tex = atlas->TexData;
  ASSERT_EQ(tex->BytesPerPixel, 4);
  for (int y = 0; y < s.height; y += 5)
    for (int x = 0; x < s.width; x += 5)
      EXPECT_EQ(std::memcmp(tex->GetPixelsAt(r.x + x, r.y + y), &s.pixels[(size_t(y) * s.width + x) * 4], 4), 0)
          << x << "," << y;
  reset(0);
  g_emoji_font = nullptr;
  recomp_emoji_flags_unload();
}
