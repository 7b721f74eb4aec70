/*
 * Swaps emoji clusters in text for single code points that each stand for a sprite, turns them
 * back, and places the sprites' pixels in the ImGui font atlas. Display and restore share one
 * sprite table, which grows as new clusters are met and from which nothing here is removed.
 * Registering glyphs sets the sprite size and reserves the atlas rectangles, so it has to run
 * before the pixel copy that fills them. Until a size is set, clusters stay plain text.
 */
#include "launcher/ui/common/launcher_emoji_text.h"

#include <cmath>
#include <cstring>

#include "imgui_internal.h"
#include "launcher/ui/common/recomp_emoji.h"

// An entry's position is part of its code point: index 5 is kEmojiFirstCodepoint + 5. Removing or
// reordering entries would make text already on display restore to the wrong cluster.
std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, size_t> g_emoji_lookup;
int32_t g_emoji_px = 0;
int64_t g_emoji_sprite_bytes = 0;
// Raised when a sprite gets new pixels and cleared at the end of emoji_atlas_copy_pixels.
bool g_emoji_atlas_dirty = false;
ImFont* g_emoji_font = nullptr;

namespace {

// Renders `sprite` at the current size; on success it is ready and its
// bytes count against the budget.
void render_sprite(EmojiSprite& sprite) {
  RecompEmojiImage img{};
  if (recomp_emoji_render(sprite.key.data(), sprite.key.size(), g_emoji_px, &img) && img.pixels) {
    sprite.width = img.width;
    sprite.height = img.height;
    // Pixels are kept as four bytes each, so a 20 by 20 sprite takes 1600 bytes of the budget.
    sprite.pixels.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
    sprite.ready = true;
    g_emoji_sprite_bytes += static_cast<int64_t>(sprite.pixels.size());
    g_emoji_atlas_dirty = true;
  }
  recomp_emoji_free(&img);
}

// The sprite code point for a cluster, or 0 when it stays text.
uint32_t sprite_for(const char* bytes, size_t length) {
  const std::string key(bytes, length);
  const auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[it->second];
    return s.ready ? s.codepoint : 0;
  }
  // The budget is checked before rendering, so the last sprite accepted may take the total past
  // it. A cluster turned away here is not recorded, unlike one that fails to render.
  if (g_emoji_sprites.size() >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiByteBudget) return 0;
  EmojiSprite sprite;
  sprite.key = key;
  sprite.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(g_emoji_sprites.size());
  render_sprite(sprite);
  // Failures are remembered too, so a cluster is not retried at this size.
  g_emoji_lookup[key] = g_emoji_sprites.size();
  g_emoji_sprites.push_back(std::move(sprite));
  return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

// Appends up to what fits (out_size - 1 bytes in all).
void append(char* out, size_t out_size, size_t* used, const char* bytes, size_t n) {
  // Relies on `used` never passing out_size - 1; the byte left over is for the terminator written
  // by the caller.
  const size_t room = out_size - 1 - *used;
  const size_t take = n < room ? n : room;
  std::memcpy(out + *used, bytes, take);
  *used += take;
}

}  // namespace

void emoji_display(const char* raw, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  size_t used = 0;
  out[0] = 0;
  if (!raw) return;
  const size_t len = std::strlen(raw);
  size_t p = 0;
  while (p < len && used < out_size - 1) {
    size_t start = 0, clen = 0;
    const bool found = recomp_emoji_scan(raw, len, p, &start, &clen) != 0;
    const size_t text_end = found ? start : len;
    append(out, out_size, &used, raw + p, text_end - p);
    if (!found || used >= out_size - 1) break;
    const uint32_t cp = g_emoji_px > 0 ? sprite_for(raw + start, clen) : 0;
    if (cp) {
      // Encodes the code point as four UTF-8 bytes: 0x100000, for instance, becomes F4 80 80 80.
      // emoji_restore looks for sprites only in sequences of this length.
      const char enc[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
      // Never half a sprite: the text ends before it instead.
      if (used + 4 >= out_size) break;
      append(out, out_size, &used, enc, 4);
    } else {
      append(out, out_size, &used, raw + start, clen);
    }
    p = start + clen;
  }
  out[used] = 0;
}

void emoji_restore(const char* display, char out[1024]) {
  size_t used = 0;
  out[0] = 0;
  if (!display) return;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(display);
  const size_t len = std::strlen(display);
  size_t p = 0;
  while (p < len) {
    const uint8_t b = s[p];
    const size_t left = len - p;
    size_t n = 1;
    // A stray byte, or a sequence cut off by the end of the text, keeps n at 1 and is copied
    // through unchanged.
    if ((b & 0xE0) == 0xC0 && left >= 2) n = 2;
    else if ((b & 0xF0) == 0xE0 && left >= 3) n = 3;
    else if ((b & 0xF8) == 0xF0 && left >= 4) n = 4;
    const char* piece = display + p;
    size_t piece_len = n;
    if (n == 4) {
      const uint32_t cp = (uint32_t(b & 0x07) << 18) | (uint32_t(s[p + 1] & 0x3F) << 12) |
                          (uint32_t(s[p + 2] & 0x3F) << 6) | (s[p + 3] & 0x3F);
      // Only code points with a table entry are replaced; other four-byte characters pass through.
      // Readiness is not checked, so text still restores when a resize has left a sprite without
      // pixels.
      if (cp >= kEmojiFirstCodepoint && cp < kEmojiFirstCodepoint + g_emoji_sprites.size()) {
        const std::string& key = g_emoji_sprites[cp - kEmojiFirstCodepoint].key;
        piece = key.data();
        piece_len = key.size();
      }
    }
    // A piece that does not fit is left out whole, together with everything after it, so the
    // output never ends inside a cluster.
    if (used + piece_len > 1023) break;
    std::memcpy(out + used, piece, piece_len);
    used += piece_len;
    p += n;
  }
  out[used] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char raw[1024], shown[1024];
  // Restoring first gives one plain form, whether the buffer holds fresh clusters, sprites or
  // both; converting that again leaves existing sprites as they were.
  emoji_restore(data->Buf, raw);
  emoji_display(raw, shown, sizeof shown);
  const size_t n = std::strlen(shown);
  // Unchanged text is left alone, which also keeps the cursor and selection. Text that would not
  // fit the buffer with its terminator is not swapped in.
  if (std::strcmp(shown, data->Buf) == 0 || n >= static_cast<size_t>(data->BufSize)) return 0;
  int cursor = data->CursorPos < 0 ? 0 : data->CursorPos;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  if (cursor > 1023) cursor = 1023;
  char prefix[1024], prefix_raw[1024], prefix_shown[1024];
  // The cursor is a byte offset, so the text before it goes through the same conversion and its
  // new length is the new position. With "hi" and an 11-byte cluster before it, the cursor moves
  // from 13 to 2 + 4 = 6 once the cluster has a sprite.
  std::memcpy(prefix, data->Buf, static_cast<size_t>(cursor));
  prefix[cursor] = 0;
  emoji_restore(prefix, prefix_raw);
  emoji_display(prefix_raw, prefix_shown, sizeof prefix_shown);
  const int new_cursor = static_cast<int>(std::strlen(prefix_shown));
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  // Set last, because deleting and inserting characters move the cursor themselves.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
  return 0;
}

void emoji_sprites_resize(int32_t px) {
  if (px == g_emoji_px) return;
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  // Every entry, failed ones included, is drawn again at the new size while
  // the budget lasts.
  for (EmojiSprite& sprite : g_emoji_sprites) {
    sprite.ready = false;
    sprite.width = sprite.height = 0;
    sprite.pixels.clear();
    // Clearing alone keeps the vector's capacity, so this asks for the old pixels' memory back
    // before the sprite is drawn again.
    sprite.pixels.shrink_to_fit();
    if (g_emoji_sprite_bytes <= kEmojiByteBudget) render_sprite(sprite);
  }
}

void emoji_atlas_add_glyphs(ImFontAtlas* atlas, ImFont* main_font, float font_pixel_size) {
  // Rectangle ids from an earlier call must not be reused; -1 makes the copy step skip a sprite
  // that gets no rectangle this time.
  for (EmojiSprite& sprite : g_emoji_sprites) sprite.rect_id = -1;
  // Without glyphs for them, private code points would draw as unknown
  // characters: the clusters then stay text (the size stays 0).
  if (!kEmojiSpriteGlyphs) return;
  emoji_sprites_resize(static_cast<int32_t>(std::lround(font_pixel_size)));
  if (!atlas || !main_font) return;
  for (EmojiSprite& sprite : g_emoji_sprites) {
    if (!sprite.ready) continue;
    // Centres the sprite in the font's height: a 16 pixel sprite at font size 20 is moved down by
    // 2. The advance passed below is one pixel wider than the sprite, which keeps neighbours
    // apart.
    const ImVec2 offset(0.0f, (font_pixel_size - static_cast<float>(sprite.height)) / 2.0f);
    sprite.rect_id = atlas->AddCustomRectFontGlyph(main_font, static_cast<ImWchar>(sprite.codepoint), sprite.width,
                                                   sprite.height, static_cast<float>(sprite.width + 1), offset);
  }
}

void emoji_atlas_copy_pixels(ImFontAtlas* atlas, ImFont* main_font) {
  ImTextureData* tex = atlas ? atlas->TexData : nullptr;
  bool copied = false;
  for (const EmojiSprite& sprite : g_emoji_sprites) {
    ImFontAtlasRect r;
    if (!tex || !tex->Pixels || !sprite.ready || sprite.rect_id < 0 || !atlas->GetCustomRect(sprite.rect_id, &r))
      continue;
    // Copies only the overlap of sprite and rectangle, so neither the source rows nor the
    // neighbouring glyphs in the atlas are overrun.
    const int rows = sprite.height < r.h ? sprite.height : r.h;
    const int cols = sprite.width < r.w ? sprite.width : r.w;
    for (int y = 0; y < rows; y++) {
      const uint8_t* src = sprite.pixels.data() + size_t(y) * size_t(sprite.width) * 4;
      uint8_t* dst = static_cast<uint8_t*>(tex->GetPixelsAt(r.x, r.y + y));
      for (int x = 0; x < cols; x++) {
        if (tex->BytesPerPixel == 4)
          std::memcpy(dst + x * 4, src + x * 4, 4);
        else
          dst[x] = src[x * 4 + 3];  // an alpha-only atlas keeps the shape
      }
    }
    // Only a texture the backend already holds needs a partial upload; one still waiting to be
    // created is sent whole, with these pixels in it.
    if (tex->Status == ImTextureStatus_OK || tex->Status == ImTextureStatus_WantUpdates)
      ImFontAtlasTextureBlockQueueUpload(atlas, tex, r.x, r.y, cols, rows);
    copied = true;
  }
  if (copied) {
    atlas->TexPixelsUseColors = true;
    tex->UseColors = true;
  }
  g_emoji_atlas_dirty = false;
  g_emoji_font = main_font;
}
