/*
 * Lets Dear ImGui show emoji clusters by swapping each one that can be rendered for a single code
 * point that stands for a sprite. emoji_display makes the swap and renders sprites on first use,
 * emoji_restore turns the code points back into the original bytes, and emoji_input_callback runs
 * both over a text field after an edit. They share the global sprite list, where a code point is
 * simply kEmojiFirstCodepoint plus an index.
 */
#include "launcher/ui/launcher_emoji_text.h"

#include <cstring>

#include "launcher/ui/recomp_emoji.h"

// Text already converted refers to these entries by index, so removing or reordering them breaks
// emoji_restore for that text.
std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, size_t> g_emoji_lookup;
// While this is 0 or less, no sprites are made and clusters pass through as text.
int32_t g_emoji_px = 0;
int64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

// The sprite code point for a cluster, or 0 when it stays text.
uint32_t sprite_for(const char* bytes, size_t length) {
  const std::string key(bytes, length);
  const auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[it->second];
    return s.ready ? s.codepoint : 0;
  }
  // The byte budget is checked before rendering, so the last sprite accepted may go past it.
  // Clusters refused here are not remembered.
  if (g_emoji_sprites.size() >= kEmojiMaxSprites || g_emoji_sprite_bytes > kEmojiByteBudget) return 0;
  EmojiSprite sprite;
  sprite.key = key;
  // Failed clusters take a code point as well, which keeps code point and list index in step.
  sprite.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(g_emoji_sprites.size());
  RecompEmojiImage img{};
  if (recomp_emoji_render(bytes, length, g_emoji_px, &img) && img.pixels) {
    sprite.width = img.width;
    sprite.height = img.height;
    // Four bytes per pixel: a 32 by 32 image takes 4096 bytes.
    sprite.pixels.assign(img.pixels, img.pixels + size_t(img.width) * size_t(img.height) * 4);
    sprite.ready = true;
    g_emoji_sprite_bytes += static_cast<int64_t>(sprite.pixels.size());
    g_emoji_atlas_dirty = true;
  }
  recomp_emoji_free(&img);
  // Failures are remembered too, so a cluster is not retried at this size.
  g_emoji_lookup[key] = g_emoji_sprites.size();
  g_emoji_sprites.push_back(std::move(sprite));
  return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

// Appends up to what fits (out_size - 1 bytes in all).
void append(char* out, size_t out_size, size_t* used, const char* bytes, size_t n) {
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
      // Four-byte UTF-8, valid only from U+10000 up: U+1F600 would become F0 9F 98 80.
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
    // A stray or cut-off lead byte is copied as one byte, so malformed text still moves forward
    // and nothing is read past the end.
    size_t n = 1;
    if ((b & 0xE0) == 0xC0 && left >= 2) n = 2;
    else if ((b & 0xF0) == 0xE0 && left >= 3) n = 3;
    else if ((b & 0xF8) == 0xF0 && left >= 4) n = 4;
    const char* piece = display + p;
    size_t piece_len = n;
    if (n == 4) {
      const uint32_t cp = (uint32_t(b & 0x07) << 18) | (uint32_t(s[p + 1] & 0x3F) << 12) |
                          (uint32_t(s[p + 2] & 0x3F) << 6) | (s[p + 3] & 0x3F);
      if (cp >= kEmojiFirstCodepoint && cp < kEmojiFirstCodepoint + g_emoji_sprites.size()) {
        const std::string& key = g_emoji_sprites[cp - kEmojiFirstCodepoint].key;
        piece = key.data();
        piece_len = key.size();
      }
    }
    // Stops before a piece that does not fit whole, leaving the last of the 1024 bytes for the
    // terminator.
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
  // The buffer may mix sprite code points with newly typed emoji; restoring first gives
  // emoji_display plain text to convert.
  emoji_restore(data->Buf, raw);
  emoji_display(raw, shown, sizeof shown);
  const size_t n = std::strlen(shown);
  // Leaves the field untouched when nothing would change or the result would not fit with its
  // terminator.
  if (std::strcmp(shown, data->Buf) == 0 || n >= static_cast<size_t>(data->BufSize)) return 0;
  int cursor = data->CursorPos < 0 ? 0 : data->CursorPos;
  if (cursor > data->BufTextLen) cursor = data->BufTextLen;
  if (cursor > 1023) cursor = 1023;
  // Converts the text before the cursor in the same way to find its new place: 2 letters and an
  // 8-byte cluster put it at 10, and with a 4-byte sprite it moves to 6.
  char prefix[1024], prefix_raw[1024], prefix_shown[1024];
  std::memcpy(prefix, data->Buf, static_cast<size_t>(cursor));
  prefix[cursor] = 0;
  emoji_restore(prefix, prefix_raw);
  emoji_display(prefix_raw, prefix_shown, sizeof prefix_shown);
  const int new_cursor = static_cast<int>(std::strlen(prefix_shown));
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  // Set last, because DeleteChars and InsertChars move the cursor themselves.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = new_cursor;
  return 0;
}
