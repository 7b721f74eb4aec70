/*
 * Decodes image files through stb_image into four-channel pixels, encodes RGB rows as PNG bytes
 * and turns decoded pictures into OpenGL textures. Both texture loaders go through load_impl,
 * which decodes, keys out the background if asked, uploads and then frees the pixels, so just the
 * texture name outlives the call. The GL entry points are loaded on first use, and a failure at
 * that point or in decoding gives a texture with id 0.
 */
#include "launcher/launcher_image.h"

#include <stb/stb_image.h>

#include <cstdlib>

#include "launcher/gl_functions.h"

// Debian's libstb carries the PNG encoder to memory without declaring it.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

uint8_t* launcher_image_load_rgba(const char* path, int* out_width, int* out_height) {
  if (!path || !*path) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc* px = stbi_load(path, &w, &h, &channels, 4);
  if (!px) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(px);
    return nullptr;
  }
  if (out_width) *out_width = w;
  if (out_height) *out_height = h;
  return px;
}

void launcher_image_free(uint8_t* pixels) {
  if (pixels) stbi_image_free(pixels);
}

std::string launcher_image_encode_png_rgb(const uint8_t* rgb, int width, int height, int stride) {
  // The stride may exceed the packed row but not undercut it: a width of 5 needs at least 15 bytes
  // per row.
  if (!rgb || width <= 0 || height <= 0 || stride < width * 3) return std::string();
  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(rgb, stride, width, height, 3, &len);
  std::string out;
  if (png && len > 0) out.assign(reinterpret_cast<const char*>(png), size_t(len));
  std::free(png);
  return out;
}

void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance) {
  if (!rgba || width <= 0 || height <= 0) return;
  if (tolerance < 0) tolerance = 0;
  // The corner pixel is the key. With tolerance 10 and a key red of 200, reds from 190 to 210
  // match. A match clears alpha alone, so the colour bytes survive and the key pixel itself turns
  // transparent.
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; i++) {
    uint8_t* p = rgba + i * 4;
    if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance && std::abs(p[2] - kb) <= tolerance)
      p[3] = 0;
  }
}

namespace {

// tolerance < 0: no colour key.
LauncherTexture load_impl(const char* path, int tolerance) {
  int w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return LauncherTexture{0, 0, 0};
  if (tolerance >= 0) launcher_image_colorkey(px, w, h, tolerance);
  // The pixels are already decoded here, so this early return has to free them.
  if (!glf::GenTextures && !GlLoadFunctions()) {
    launcher_image_free(px);
    return LauncherTexture{0, 0, 0};
  }
  GLuint id = 0;
  glf::GenTextures(1, &id);
  glf::BindTexture(GL_TEXTURE_2D, id);
  glf::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glf::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glf::BindTexture(GL_TEXTURE_2D, 0);
  launcher_image_free(px);
  return LauncherTexture{id, w, h};
}

}  // namespace

LauncherTexture launcher_texture_load(const char* path) { return load_impl(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
  // load_impl reads a negative tolerance as no colour key, so a negative value is raised to 0, an
  // exact match.
  return load_impl(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || t->id == 0) return;
  GLuint id = t->id;
  if (glf::DeleteTextures) glf::DeleteTextures(1, &id);
  // Clearing the id makes a second call on the same struct return early; width and height keep
  // their old values.
  t->id = 0;
}
