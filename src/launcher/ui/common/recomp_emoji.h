#pragma once
// Emoji clusters in UTF-8 text (what the launcher can turn into one coloured
// glyph), the colour-emoji backend queries, and the flag sheet that supplies
// the only colour pictures on this platform.
#include <cstddef>
#include <cstdint>

extern "C" {

struct RecompEmojiImage {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // width x height RGBA, straight alpha; freed by recomp_emoji_free
};

// The first emoji cluster at or after byte `start`: 1 with its offset and
// length, 0 when there is none.
int recomp_emoji_scan(const char* text, size_t length, size_t start, size_t* out_start, size_t* out_length);

const char* recomp_emoji_backend_name();
int recomp_emoji_backend_available();
const char* recomp_emoji_freetype_name();
int recomp_emoji_render_win32();
int recomp_emoji_render_freetype();
// Renders one cluster at a pixel height; only flag pairs the sheet holds
// render here.
int recomp_emoji_render(const char* utf8, size_t length, int pixel_height, RecompEmojiImage* out);
void recomp_emoji_free(RecompEmojiImage* image);

// Flag sheet: a 26 x 26 grid of country flags, row = first letter.
// Loads the sheet from a PNG file: 0 for a null or empty path, an unreadable
// file, a file that is not a PNG or a bad size, keeping any sheet loaded
// before.
int recomp_emoji_flags_load(const char* path);
// Takes a decoded RGBA sheet (copied); 0 for a size that is not a positive
// multiple of 26 on both axes, keeping any sheet loaded before.
int recomp_emoji_flags_load_rgba(const uint8_t* rgba, int width, int height);
int recomp_emoji_flags_available();
int recomp_emoji_flags_code(const char* utf8, size_t length, char* out_first, char* out_second);
int recomp_emoji_flags_has(char first, char second);
int recomp_emoji_flags_render(char first, char second, int pixel_height, RecompEmojiImage* out);
// Forgets the loaded sheet.
void recomp_emoji_flags_unload();
}
