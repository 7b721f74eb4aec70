#pragma once
// Emoji in the texts users type: every cluster the launcher can draw in
// colour becomes one private-use code point whose glyph is a picture in the
// font atlas; text going back out gets the raw bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "imgui.h"

struct EmojiSprite {
  std::string key;      // the cluster's raw UTF-8 bytes
  uint32_t codepoint;   // U+F0000 + index
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // RGBA
  bool ready = false;           // rendered at the current size
  int32_t rect_id = -1;         // glyph rectangle in the current atlas
};

constexpr uint32_t kEmojiFirstCodepoint = 0xF0000;
constexpr size_t kEmojiMaxSprites = 1024;
constexpr int64_t kEmojiByteBudget = 0x7FFFFF;

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, size_t> g_emoji_lookup;
extern int32_t g_emoji_px;
extern int64_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;
// The font the last atlas build gave the sprite glyphs to.
extern ImFont* g_emoji_font;

// A sprite's glyph needs its code point (U+F0000 and up) as an ImWchar,
// which only a 32-bit ImWchar build of Dear ImGui holds.
constexpr bool kEmojiSpriteGlyphs = sizeof(ImWchar) >= 4;

// A display copy of `raw` (null: empty) in `out`, at most out_size - 1 bytes.
void emoji_display(const char* raw, char* out, size_t out_size);
// The raw form of display text, at most 1023 bytes.
void emoji_restore(const char* display, char out[1024]);
// Keeps an input field in display form while the user types.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// The font rebuild's hand-off, in two halves around building the atlas.
// Before: when the main font's size (rounded) differs from g_emoji_px, every
// sprite is drawn again at it; then each ready sprite gets a glyph in
// `main_font` (advance width + 1, centred on the line). Rect ids are reset
// to -1 first, and without sprite glyphs (16-bit ImWchar) the size stays 0
// so clusters stay text.
void emoji_atlas_add_glyphs(ImFontAtlas* atlas, ImFont* main_font, float font_pixel_size);
// After: copies each ready sprite's pixels into the atlas texture at its
// rect (clipped to both sizes), clears g_emoji_atlas_dirty and records
// `main_font` in g_emoji_font.
void emoji_atlas_copy_pixels(ImFontAtlas* atlas, ImFont* main_font);
// Sets the sprite size; a change draws every entry again within the budget.
void emoji_sprites_resize(int32_t px);
