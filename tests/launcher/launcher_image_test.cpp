#include "launcher/launcher_image.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/gl_functions.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_window.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "support/test_support.h"

namespace {

using Pixels = std::vector<uint8_t>;

// Magenta with a green square in the middle and faint noise everywhere, as a
// photo editor's JPEG of a keyed logo comes out.
Pixels noisy_logo(int w, int h) {
  Pixels px(static_cast<size_t>(w) * h * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 5) - 2;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      const bool inside = x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
      p[0] = static_cast<uint8_t>(inside ? 20 : 253 + (noise > 0 ? 0 : noise));
      p[1] = static_cast<uint8_t>(inside ? 200 : 2 + noise);
      p[2] = static_cast<uint8_t>(inside ? 30 : 253 + (noise > 0 ? 0 : noise));
    }
  return px;
}

struct Window {
  LauncherPlatform p{};
  bool ok = false;
  Window() {
    launcher_test::use_test_video_driver();
    ok = launcher_platform_open(&p, "image test", 320, 240);
  }
  ~Window() {
    if (ok) launcher_platform_close(&p);
  }
};

// The texture's pixels, read back through a framebuffer (core profile has
// no glGetTexImage in the loaded set).
Pixels read_texture(const LauncherTexture& t) {
  GLuint fb = 0;
  glf::GenFramebuffers(1, &fb);
  glf::BindFramebuffer(GL_FRAMEBUFFER, fb);
  glf::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
  Pixels px(static_cast<size_t>(t.width) * t.height * 4);
  glf::PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf::ReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glf::BindFramebuffer(GL_FRAMEBUFFER, 0);
  glf::DeleteFramebuffers(1, &fb);
  return px;
}

TEST(launcher_image, load_rgba_guards) {
  tessera_test::TempDir dir;
  int w = -7, h = -7;
  EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba(dir.file("missing.png").c_str(), &w, &h), nullptr);
  tessera_test::write_text(dir.file("junk.png"), "not an image at all");
  EXPECT_EQ(launcher_image_load_rgba(dir.file("junk.png").c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, -7);  // untouched on failure
  EXPECT_EQ(h, -7);

  const uint8_t rgb[2 * 3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  ASSERT_TRUE(stbi_write_png(dir.file("tiny.png").c_str(), 2, 3, 3, rgb, 6));
  uint8_t* px = launcher_image_load_rgba(dir.file("tiny.png").c_str(), &w, nullptr);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, -7);
  EXPECT_EQ(px[4 * 5 + 0], 16);  // last pixel, top row first
  EXPECT_EQ(px[4 * 5 + 3], 255);
  launcher_image_free(px);
  launcher_image_free(nullptr);
}

TEST(launcher_image, colorkey_with_tolerance_on_a_noisy_jpeg) {
  Window win;
  ASSERT_TRUE(win.ok) << SDL_GetError();
  tessera_test::TempDir dir;
  const int w = 64, h = 48;
  const std::string path = dir.file("logo.jpg");
  ASSERT_TRUE(stbi_write_jpg(path.c_str(), w, h, 3, noisy_logo(w, h).data(), 92));
  int dw = 0, dh = 0, dc = 0;
  stbi_uc* decoded = stbi_load(path.c_str(), &dw, &dh, &dc, 4);
  ASSERT_NE(decoded, nullptr);

  LauncherTexture t = launcher_texture_load_colorkey(path.c_str(), 8);
  ASSERT_NE(t.id, 0u);
  EXPECT_EQ(t.width, w);
  EXPECT_EQ(t.height, h);
  const Pixels got = read_texture(t);
  int keyed = 0;
  for (int i = 0; i < w * h; i++) {
    const uint8_t* d = decoded + i * 4;
    const bool near = std::abs(d[0] - decoded[0]) <= 8 && std::abs(d[1] - decoded[1]) <= 8 &&
                      std::abs(d[2] - decoded[2]) <= 8;
    ASSERT_EQ(got[i * 4 + 3], near ? 0 : 255) << "pixel " << i;
    EXPECT_EQ(got[i * 4 + 0], d[0]);
    keyed += near;
  }
  // The noise stays within the tolerance: nearly all the background goes.
  EXPECT_GT(keyed, w * h / 2);
  EXPECT_EQ(got[(h / 2 * w + w / 2) * 4 + 3], 255);  // the logo stays
  stbi_image_free(decoded);
  launcher_texture_free(&t);
}

TEST(launcher_image, negative_tolerance_is_exact_and_plain_load_keeps_alpha) {
  Window win;
  ASSERT_TRUE(win.ok) << SDL_GetError();
  tessera_test::TempDir dir;
  const uint8_t rgba[4 * 4] = {255, 0, 255, 255, 254, 0, 255, 255, 255, 0, 255, 255, 9, 9, 9, 128};
  const std::string path = dir.file("exact.png");
  ASSERT_TRUE(stbi_write_png(path.c_str(), 2, 2, 4, rgba, 8));

  LauncherTexture t = launcher_texture_load_colorkey(path.c_str(), -5);
  ASSERT_NE(t.id, 0u);
  Pixels got = read_texture(t);
  EXPECT_EQ(got[3], 0);     // the key pixel itself
  EXPECT_EQ(got[7], 255);   // one off in red: kept
  EXPECT_EQ(got[11], 0);    // the same colour elsewhere
  EXPECT_EQ(got[15], 128);  // other pixels keep their alpha
  launcher_texture_free(&t);

  t = launcher_texture_load(path.c_str());
  got = read_texture(t);
  EXPECT_EQ(Pixels(got.begin(), got.end()), Pixels(rgba, rgba + 16));  // the image, unchanged
  launcher_texture_free(&t);

  const LauncherTexture none = launcher_texture_load(dir.file("missing.png").c_str());
  EXPECT_EQ(none.id, 0u);
  EXPECT_EQ(none.width, 0);
}

int g_deletes = 0;
void (*g_real_delete)(GLsizei, const GLuint*) = nullptr;
void APIENTRY counting_delete(GLsizei n, const GLuint* names) {
  g_deletes++;
  g_real_delete(n, names);
}

TEST(launcher_image, freeing_twice_deletes_once) {
  Window win;
  ASSERT_TRUE(win.ok) << SDL_GetError();
  tessera_test::TempDir dir;
  const uint8_t rgb[3] = {1, 2, 3};
  ASSERT_TRUE(stbi_write_png(dir.file("one.png").c_str(), 1, 1, 3, rgb, 3));
  LauncherTexture t = launcher_texture_load(dir.file("one.png").c_str());
  ASSERT_NE(t.id, 0u);
  g_real_delete = glf::DeleteTextures;
  glf::DeleteTextures = counting_delete;
  launcher_texture_free(&t);
  EXPECT_EQ(t.id, 0u);
  launcher_texture_free(&t);
  launcher_texture_free(nullptr);
  glf::DeleteTextures = g_real_delete;
  EXPECT_EQ(g_deletes, 1);
}

// An uncompressed true-colour TGA, rows top first: 3 or 4 bytes per pixel
// given as RGB(A), stored as the format's BGR(A).
void write_tga(const std::string& path, int w, int h, int channels, const std::vector<uint8_t>& rgba) {
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = static_cast<uint8_t>(w & 0xFF);
  header[13] = static_cast<uint8_t>(w >> 8);
  header[14] = static_cast<uint8_t>(h & 0xFF);
  header[15] = static_cast<uint8_t>(h >> 8);
  header[16] = static_cast<uint8_t>(channels * 8);
  header[17] = static_cast<uint8_t>(0x20 | (channels == 4 ? 8 : 0));  // top-left origin, alpha bits
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  for (int i = 0; i < w * h; i++) {
    const uint8_t* p = &rgba[static_cast<size_t>(i) * 4];
    const uint8_t px[4] = {p[2], p[1], p[0], p[3]};
    out.write(reinterpret_cast<const char*>(px), channels);
  }
}

// A 4 x 2 picture: a magenta background whose second pixel is 24 off in
// every channel, the third 25 off in blue; a green pixel; the last pixel
// half transparent. Pixel 0 is the colour key.
std::vector<uint8_t> pad_pixels() {
  return {255, 0,  255, 255,  231, 24, 231, 255,  255, 0,   230, 255,  0, 200, 0, 255,
          255, 0,  255, 255,  255, 0,  255, 255,  255, 0,   255, 255,  9, 9,   9, 128};
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

struct Assets {
  tessera_test::TempDir dir;
  Assets() { std::filesystem::create_directories(dir.file("assets/img")); }
  std::string img(const char* name) const { return dir.file((std::string("assets/img/") + name).c_str()); }
  void put(const char* name, int w, int h, int channels, const std::vector<uint8_t>& rgba) const {
    write_tga(img(name), w, h, channels, rgba);
  }
};

// Loads the start-up pictures for `m` from the fixture directory and keeps
// the textures' sizes and pixels.
struct Loaded {
  explicit Loaded(const LauncherModel* m, const Assets& a) { launcher_backend_load_textures(m, a.dir.path.c_str()); }
  ~Loaded() { launcher_backend_free_textures(); }
};

TEST(launcher_image, startup_textures) {
  Window win;
  ASSERT_TRUE(win.ok) << SDL_GetError();
  Assets a;
  a.put("boxart.tga", 6, 8, 3, solid(6, 8, 10, 20, 30));
  a.put("pad.tga", 4, 2, 3, pad_pixels());
  a.put("brand_mark.tga", 5, 3, 3, solid(5, 3, 1, 2, 3));
  for (const char* cart : {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga",
                           "tpak_empty.tga"})
    a.put(cart, 7, 7, 3, solid(7, 7, 200, 0, 0));
  a.put("memcard.tga", 9, 10, 3, solid(9, 10, 0, 0, 200));
  a.put("verdict_ok.tga", 2, 2, 4, solid(2, 2, 0, 255, 0));

  auto m = std::make_unique<LauncherModel>();
  m->profile = &kSystemProfileSnes;
  m->player_count = 2;
  {
    // The "snes" profile: the default box art and brand mark, the pad art of
    // a 24-bit TGA with its background keyed out within 24, no cartridges
    // (no controller-pak ports).
    Loaded l(m.get(), a);
    EXPECT_EQ(g_boxart.width, 6);
    EXPECT_EQ(g_boxart.height, 8);
    EXPECT_EQ(g_brand.width, 5);
    EXPECT_EQ(g_wordmark.id, 0u);
    EXPECT_EQ(g_memcard.height, 10);
    EXPECT_EQ(g_verdict_ok.width, 2);
    EXPECT_EQ(g_verdict_bad.id, 0u) << "a missing picture stays absent";
    ASSERT_EQ(g_pad.width, 4);
    const Pixels pad = read_texture(g_pad);
    const uint8_t alphas[8] = {0, 0, 255, 255, 0, 0, 0, 128};
    for (int i = 0; i < 8; i++) EXPECT_EQ(pad[i * 4 + 3], i == 7 ? 255 : alphas[i]) << "pixel " << i;
    for (LauncherTexture& t : g_cart) EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(g_tpak.id, 0u);
  }

  // A 32-bit TGA keeps its own alpha: nothing is keyed out.
  a.put("pad.tga", 4, 2, 4, pad_pixels());
  {
    Loaded l(m.get(), a);
    const Pixels pad = read_texture(g_pad);
    for (int i = 0; i < 8; i++) EXPECT_EQ(pad[i * 4 + 3], i == 7 ? 128 : 255) << "pixel " << i;
  }

  // The model's own box art; a console with controller-pak ports loads the
  // five cartridge pictures and the Transfer Pak; a profile's brand image
  // and wordmark by name, and its pad picture by name.
  a.put("art.tga", 3, 3, 3, solid(3, 3, 1, 1, 1));
  const std::string art = a.dir.file("assets/img/art.tga");
  m->box_art_path = art.c_str();
  LauncherSystemProfile n64 = *launcher_profile_by_key("n64");
  ASSERT_TRUE(n64.pak_ports);
  n64.brand_image = "n64_mark.tga";
  n64.brand_image_small = "n64_word.tga";
  n64.pad_image = "n64_pad.tga";
  a.put("n64_mark.tga", 11, 4, 3, solid(11, 4, 0, 0, 0));
  a.put("n64_word.tga", 13, 2, 3, solid(13, 2, 0, 0, 0));
  a.put("n64_pad.tga", 4, 2, 3, pad_pixels());
  m->profile = &n64;
  {
    Loaded l(m.get(), a);
    EXPECT_EQ(g_boxart.width, 3);
    EXPECT_EQ(g_brand.width, 11);
    EXPECT_EQ(g_wordmark.width, 13);
    EXPECT_EQ(g_pad.width, 4);
    EXPECT_EQ(read_texture(g_pad)[3], 0) << "keyed: not a 32-bit TGA";
    for (LauncherTexture& t : g_cart) EXPECT_EQ(t.width, 7);
    EXPECT_EQ(g_tpak.width, 7);
  }

  // A profile whose brand image is empty has no brand mark at all.
  n64.brand_image = "";
  {
    Loaded l(m.get(), a);
    EXPECT_EQ(g_brand.id, 0u);
  }
  // Freed: every texture name is back to 0.
  EXPECT_EQ(g_pad.id, 0u);
  EXPECT_EQ(g_cart[4].id, 0u);
}

}  // namespace
