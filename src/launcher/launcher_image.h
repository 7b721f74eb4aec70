#pragma once
// Pictures for the launcher: image files (PNG, JPEG) decoded to RGBA bytes or
// uploaded as OpenGL textures, optionally with the background colour keyed
// out. Texture calls need the launcher's GL context current.
#include <cstdint>
#include <string>

struct LauncherTexture {
  uint32_t id;  // GL texture name; 0 = none (loading failed)
  int32_t width;
  int32_t height;
};

// Width x height x 4 bytes (R, G, B, A, top row first), or null for a null or
// empty path, an undecodable file or an empty image. The sizes are written
// only on success. Free with launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* out_width, int* out_height);
void launcher_image_free(uint8_t* pixels);

// Makes every pixel whose red, green and blue each lie within `tolerance` of
// the top-left pixel's transparent (tolerance below 0: exact match).
void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance);

// A whole PNG file of `height` rows of `width` RGB pixels (3 bytes each),
// rows `stride` bytes apart, the first row the top one; empty when it
// cannot be encoded.
std::string launcher_image_encode_png_rgb(const uint8_t* rgb, int width, int height, int stride);

LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);
