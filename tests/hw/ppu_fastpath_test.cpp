// The per-line renderer's shortcuts (the span colour stage and its
// colour-math cache, the sprite line index) against the plain per-pixel
// paths: whole frames of random scenes, with registers, CGRAM and OAM
// changed between lines, must come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/ppu.h"
#include "ppu_scene.h"

using ppu_scene::Scene;

namespace {

struct Rng {
  uint32_t seed;
  explicit Rng(uint32_t s) : seed(s) {}
  uint32_t next() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }
  bool chance(int percent) { return (int)(next() % 100) < percent; }
};

// Memories and registers of scene k: every mode, colour math with and
// without a sub screen, halving, subtracting, clip and math windows, every
// brightness (full brightness most often), sprites of every size spread
// over the frame, priority rotation, interlace and sometimes margins.
void random_scene(Ppu* p, Rng& r, int k) {
  for (int i = 0; i < 32768; i++) {
    uint16_t v = (uint16_t)r.next();
    if (r.next() % 3 == 0) v &= (uint16_t)r.next();
    p->vram[i] = v;
  }
  for (int i = 0; i < 256; i++) p->cgram[i] = (uint16_t)(r.next() & (r.chance(5) ? 0xFFFF : 0x7FFF));
  p->bgmode = (uint8_t)((k & 7) | (r.chance(30) ? r.next() & 0xF8 : 0));
  p->setini = (uint8_t)(r.chance(20) ? r.next() & 0x02 : 0);
  p->mosaic = r.chance(15) ? (uint8_t)r.next() : 0;
  for (int n = 0; n < 4; n++) {
    p->bgsc[n] = (uint8_t)r.next();
    p->hscroll[n] = (uint16_t)(r.next() & 0x3FF);
    p->vscroll[n] = (uint16_t)(r.next() & 0x3FF);
  }
  p->bg_tile_adr[0] = (uint8_t)r.next();
  p->bg_tile_adr[1] = (uint8_t)r.next();
  p->m7sel = (uint8_t)(r.next() & 0xC3);
  for (int i = 0; i < 8; i++) p->m7matrix[i] = (int16_t)((int)(r.next() % 1024) - 512);
  p->fixed_color = (uint16_t)r.next();
  for (int i = 0; i < 4; i++) p->windowsel[i] = (uint8_t)r.next();
  for (int i = 0; i < 4; i++) p->window[i] = (uint8_t)r.next();
  p->wbgobjlog[0] = (uint8_t)r.next();
  p->wbgobjlog[1] = (uint8_t)r.next();
  p->tm = (uint8_t)r.next();
  p->ts = r.chance(40) ? 0 : (uint8_t)r.next();
  p->tmw = r.chance(50) ? (uint8_t)r.next() : 0;
  p->tsw = r.chance(50) ? (uint8_t)r.next() : 0;
  p->cgadsub = (uint8_t)r.next();
  p->cgwsel = (uint8_t)r.next();
  p->inidisp = (uint8_t)(r.chance(5) ? 0x80 : (r.chance(60) ? 0x0F : r.next() & 0x0F));
  p->obsel = (uint8_t)r.next();
  p->oamaddl = (uint8_t)r.next();
  p->oamaddh = (uint8_t)(r.chance(50) ? 0x80 : 0);
  for (int i = 0; i < 256; i++) p->oam[i] = (uint16_t)r.next();
  for (int i = 0; i < 32; i++) p->high_oam[i] = (uint8_t)r.next();
  if (r.chance(30)) {  // most sprites parked below the picture
    for (int s = 0; s < 128; s++)
      if (r.chance(85)) p->oam[2 * s] = (uint16_t)((p->oam[2 * s] & 0xFF) | (0xF0 << 8));
  }
  static const uint16_t kMargins[] = {0, 0, 0, 0, 8, 64};
  p->extra_left = p->extra_right = p->extra_space = kMargins[r.next() % 6];
}

// One change between lines: a register, a CGRAM entry or sprites.
void random_change(Ppu* p, Rng& r) {
  switch (r.next() % 10) {
    case 0: p->oam[r.next() % 256] = (uint16_t)r.next(); break;  // any OAM word
    case 1: {  // a sprite moved to the line about to be drawn, or away
      const int s = (int)(r.next() % 128);
      p->oam[2 * s] = (uint16_t)((p->oam[2 * s] & 0xFF) | ((r.next() & 0xFF) << 8));
      break;
    }
    case 2: p->high_oam[r.next() % 32] ^= (uint8_t)(1 << (r.next() % 8)); break;
    case 3: p->obsel = (uint8_t)r.next(); break;
    case 4: p->setini ^= 2; break;
    case 5: p->oamaddl = (uint8_t)r.next(), p->oamaddh ^= 0x80; break;
    case 6: p->cgram[r.next() % 256] = (uint16_t)(r.next() & 0x7FFF); break;
    case 7: p->fixed_color = (uint16_t)r.next(); break;
    case 8: p->cgadsub = (uint8_t)r.next(), p->cgwsel = (uint8_t)r.next(); break;
    default: p->inidisp = (uint8_t)(r.chance(50) ? 0x0F : r.next() & 0x0F); break;
  }
}

struct Frame {
  std::vector<uint32_t> pixels;
  std::vector<uint16_t> sprite_flags;  // range and time over after each line
};

// Draws scene k line by line with the given paths; the scene and its
// between-line changes come from the same seed whichever paths draw it.
Frame draw(int k, bool reference, uint32_t flags) {
  Scene t;
  Rng r(0xFA57u * 977u + (uint32_t)k);
  random_scene(t.p, r, k);
  const size_t width = 256 + 2 * (size_t)t.p->extra_space;
  Frame f;
  f.pixels.assign(width * 224, 0xDEADBEEF);
  g_ppu_reference_paths = reference;
  PpuBeginDrawing(t.p, f.pixels.data(), width * 4, flags);
  ppu_runLine(t.p, 0);
  const int change_odds = (int)(r.next() % 60);
  for (int y = 1; y <= 224; y++) {
    while (r.chance(change_odds)) random_change(t.p, r);
    ppu_runLine(t.p, y);
    f.sprite_flags.push_back((uint16_t)(t.p->range_over | (t.p->time_over << 8)));
  }
  g_ppu_reference_paths = false;
  return f;
}

TEST(ppu_fastpath, frames_match_the_per_pixel_paths) {
  int differing_frames = 0;
  for (int k = 0; k < 160; k++) {
    const uint32_t flags = kPpuRenderPerLine | ((k & 8) ? kPpuRenderNoSpriteLimits : 0u);
    const Frame want = draw(k, true, flags);
    const Frame got = draw(k, false, flags);
    ASSERT_EQ(want.pixels.size(), got.pixels.size());
    const size_t width = want.pixels.size() / 224;
    for (size_t i = 0; i < want.pixels.size(); i++)
      if (want.pixels[i] != got.pixels[i]) {
        ADD_FAILURE() << "scene " << k << " mode " << (k & 7) << " line " << 1 + i / width << " column "
                      << (int)(i % width) << std::hex << " shortcut " << got.pixels[i] << " per pixel "
                      << want.pixels[i];
        differing_frames++;
        break;
      }
    EXPECT_EQ(want.sprite_flags, got.sprite_flags) << "scene " << k;
    if (differing_frames > 3) break;
  }
}

// Both paths see sprites appear, leave and change size between two
// otherwise identical lines (the index is rebuilt from OAM, not from the
// writes that changed it).
TEST(ppu_fastpath, sprite_index_follows_oam_written_directly) {
  Scene t;
  t.hide_sprites();
  for (int i = 0; i < 32768; i++) t.p->vram[i] = 0xFFFF;  // every character solid
  t.p->obsel = 0;                                         // 8 and 16 pixels
  t.p->tm = 0x10;
  auto sprite_columns = [&](int y) {
    for (auto& w : t.p->obj_line) w = kPpuEmptyWord;
    PpuEvaluateSprites(t.p, y);
    int n = 0;
    for (int x = 0; x < 256; x++) n += t.p->obj_line[x + kPpuLineOrigin] != kPpuEmptyWord;
    return n;
  };
  EXPECT_EQ(sprite_columns(50), 0);
  t.sprite(5, 20, 49, 0, 0);  // Y 49: lines 50-57 (line y shows Y + y - 1)
  EXPECT_EQ(sprite_columns(50), 8);
  EXPECT_EQ(sprite_columns(57), 8);
  EXPECT_EQ(sprite_columns(58), 0);
  t.p->high_oam[1] |= 2 << 2;  // sprite 5 large: 16 x 16
  EXPECT_EQ(sprite_columns(50), 16);
  EXPECT_EQ(sprite_columns(65), 16);
  EXPECT_EQ(sprite_columns(66), 0);
  t.p->setini |= 2;  // interlace halves the height
  EXPECT_EQ(sprite_columns(57), 16);
  EXPECT_EQ(sprite_columns(58), 0);
  t.p->setini = 0;
  t.p->obsel = 5 << 5;  // 32 and 64 pixels
  EXPECT_EQ(sprite_columns(50), 64);
  t.p->oam[10] = (uint16_t)((t.p->oam[10] & 0xFF) | (224 << 8));  // sprite 5 parked again
  t.p->high_oam[1] &= (uint8_t)~(2 << 2);                          // and small (32 rows)
  EXPECT_EQ(sprite_columns(50), 0);
  // A sprite wrapping from the bottom of the 256-line space to the top.
  t.sprite(9, 100, 250, 0, 0, true);
  EXPECT_EQ(sprite_columns(1), 64);
  EXPECT_EQ(sprite_columns(58), 64);
  EXPECT_EQ(sprite_columns(59), 0);
}

}  // namespace
