// The cull window widening and the rider sprites' OAM corrections, on the
// real PPU with OAM written through its ports as the game writes it.
#include <gtest/gtest.h>

#include <vector>

#include "game/ws_sprites.h"
#include "game_fixture.h"
#include "hw/snes.h"
#include "runtime/frame_driver.h"
#include "support/test_support.h"

using game_test::poke16;

namespace {

class ws_sprites : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    WsSettingsLoad();
    ppu = ppu_init();
    ppu_reset(ppu);
    game_test::live_race();
    g_ws_extra = 64;
  }
  void TearDown() override {
    if (ppu) ppu_free(ppu);
    game_test::reset_game_layer();
  }
  // Sprite s through the OAM ports: X low, Y, tile, attributes, then its two
  // high-table bits.
  static void sprite(Ppu* p, int s, int x, int y, int tile, int attr, int xhigh, int size = 0) {
    ppu_write(p, 0x02, (uint8_t)(s * 2));
    ppu_write(p, 0x03, (uint8_t)((s * 2) >> 8));
    for (int b : {x, y, tile, attr}) ppu_write(p, 0x04, (uint8_t)b);
    uint8_t hi = p->high_oam[s >> 2];
    const int sh = (s & 3) * 2;
    hi = (uint8_t)((hi & ~(3 << sh)) | ((xhigh & 1) << sh) | ((size & 1) << (sh + 1)));
    const int pair = (s >> 2) & ~1;
    ppu_write(p, 0x02, (uint8_t)(0x100 + pair / 2));
    ppu_write(p, 0x03, 1);
    ppu_write(p, 0x04, pair == (s >> 2) ? hi : p->high_oam[pair]);
    ppu_write(p, 0x04, pair == (s >> 2) ? p->high_oam[pair + 1] : hi);
  }
  int x_low(int s) const { return ppu->oam[2 * s] & 0xFF; }
  int y_of(int s) const { return ppu->oam[2 * s] >> 8; }
  int xhigh(int s) const { return (ppu->high_oam[s >> 2] >> ((s & 3) * 2)) & 1; }
  int size(int s) const { return (ppu->high_oam[s >> 2] >> ((s & 3) * 2 + 1)) & 1; }

  tessera_test::TempDir dir;
  Ppu* ppu = nullptr;
};

}  // namespace

TEST_F(ws_sprites, the_cull_window_widens_and_comes_back) {
  poke16(kWsScaleShift, 1);
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -144);
  EXPECT_EQ(ws_ram_s16(kWsCullRight), 400);
  EXPECT_TRUE(WsCullActive());
  WsApplyCull();  // again: the same widening, not twice
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -144);
  ASSERT_EQ(WsSettingsSetValue(kWsRowWidescreen, "0"), 1);
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -16);
  EXPECT_EQ(ws_ram_s16(kWsCullRight), 272);
  EXPECT_FALSE(WsCullActive());
  // A shift of 7 or more counts as 0.
  WsSettingsSetValue(kWsRowWidescreen, "1");
  poke16(kWsScaleShift, 7);
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -80);
  EXPECT_EQ(ws_ram_s16(kWsCullRight), 336);
}

TEST_F(ws_sprites, a_window_the_game_rewrote_is_the_new_base) {
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -80);
  poke16(kWsCullLeft, (uint16_t)-32);
  poke16(kWsCullRight, 288);
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -96);
  EXPECT_EQ(ws_ram_s16(kWsCullRight), 352);
  // The game's own window stands when the race ends after it rewrote it.
  poke16(kWsCullLeft, (uint16_t)-8);
  g_ram[kWsRaceBlocked] = 1;
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -8);
  EXPECT_EQ(ws_ram_s16(kWsCullRight), 352);
  EXPECT_FALSE(WsCullActive());
  // RIVAL IN MARGINS off: nothing is widened.
  g_ram[kWsRaceBlocked] = 0;
  WsSettingsSetValue(kWsRowCull, "0");
  WsApplyCull();
  EXPECT_EQ(ws_ram_s16(kWsCullLeft), -8);
}

TEST_F(ws_sprites, the_ninth_x_bit_follows_the_rider_in_one_player_races) {
  poke16(kWsCamera0X, 1000);
  struct Case {
    int rel, want;
  } cases[] = {{300, 1}, {360, 0}, {224, 1}, {223, 0}};
  for (const Case& c : cases) {
    poke16(kWsRider1X, (uint16_t)(1000 + c.rel));
    poke16(kWsRider2X, (uint16_t)(1000 + c.rel));
    sprite(ppu, 98, 44, 80, 0x00, 0x26, 0);
    sprite(ppu, 99, 44, 90, 0x88, 0x28, 0);
    WsOamFix(ppu);
    EXPECT_EQ(xhigh(98), c.want) << c.rel;
    EXPECT_EQ(xhigh(99), c.want) << c.rel;
  }
  // A parked sprite 98 (X 112, Y 112, bit 8 set) is hidden; sprites 96 and
  // 97 with bit 8 set are hidden as a pair.
  sprite(ppu, 98, 112, 112, 0x00, 0x26, 1, 1);
  sprite(ppu, 96, 10, 20, 0x88, 0x28, 1, 1);
  sprite(ppu, 97, 10, 30, 0x00, 0x26, 0, 1);
  WsOamFix(ppu);
  EXPECT_EQ(ppu->oam[2 * 98], 0xE070);
  EXPECT_EQ(size(98), 0);
  EXPECT_EQ(y_of(96), 224);
  EXPECT_EQ(x_low(96), 10);
  EXPECT_EQ(size(96), 0);
  EXPECT_EQ(y_of(97), 30);
  EXPECT_EQ(size(97), 1);
  // Nothing without margins.
  g_ws_extra = 0;
  sprite(ppu, 96, 10, 20, 0x88, 0x28, 1, 1);
  WsOamFix(ppu);
  EXPECT_EQ(y_of(96), 20);
}

TEST_F(ws_sprites, two_player_rows_hide_skip_set_and_clear) {
  g_ram[kWsTwoPlayer] = 1;
  poke16(kWsCamera0X, 0);
  poke16(kWsCamera1X, 0);
  poke16(kWsRider1X, 300);
  poke16(kWsRider2X, 20);
  sprite(ppu, 96, 48, 48, 0x00, 0x00, 1, 1);   // parked: hidden
  sprite(ppu, 97, 44, 150, 0x00, 0x66, 0);      // rider 1 at 300, flipped: bit 8 set
  sprite(ppu, 98, 30, 60, 0x12, 0x26, 0);       // not a rider: left alone
  sprite(ppu, 99, 20, 60, 0x88, 0x28, 1);       // rider 2 at 20 with bit 8: cleared
  WsOamFix(ppu);
  EXPECT_EQ(y_of(96), 224);
  EXPECT_EQ(size(96), 0);
  EXPECT_EQ(xhigh(97), 1);
  EXPECT_EQ(xhigh(98), 0);
  EXPECT_EQ(y_of(98), 60);
  EXPECT_EQ(xhigh(99), 0);
}

TEST_F(ws_sprites, a_parked_two_player_rider_is_hidden_on_every_line_of_its_half) {
  g_ram[kWsTwoPlayer] = 1;
  poke16(kWsRider1X, 100);
  poke16(kWsCamera0X, 0);
  for (int line = 1; line <= 224; line++) {
    sprite(ppu, 98, 112, 112, 0x00, 0x26, 1, 1);  // viewport 0's park position
    sprite(ppu, 96, 48, 48, 0x88, 0x28, 0, 1);    // viewport 1's
    WsOamLineFix(ppu, line);
    const int vp = WsViewportOfLine(1, line);
    EXPECT_EQ(y_of(98), vp == 0 ? 224 : 112) << line;
    EXPECT_EQ(size(98), vp == 0 ? 0 : 1) << line;
    EXPECT_EQ(y_of(96), vp == 1 ? 224 : 48) << line;
  }
  // A rider on its line: bit 8 from where the rider stands, size bit set.
  sprite(ppu, 98, 100, 50, 0x00, 0x26, 1, 0);
  WsOamLineFix(ppu, 20);
  EXPECT_EQ(xhigh(98), 0);
  EXPECT_EQ(size(98), 1);
  poke16(kWsRider1X, (uint16_t)-5);
  WsOamLineFix(ppu, 20);
  EXPECT_EQ(xhigh(98), 1);
  poke16(kWsRider1X, 300);
  WsOamLineFix(ppu, 20);
  EXPECT_EQ(xhigh(98), 1);
  poke16(kWsRider1X, 320);  // beyond the right margin
  WsOamLineFix(ppu, 20);
  EXPECT_EQ(xhigh(98), 0);
  // Hidden sprites stay as they are; one-player frames are not touched.
  g_ram[kWsTwoPlayer] = 0;
  sprite(ppu, 98, 112, 112, 0x00, 0x26, 1, 1);
  WsOamLineFix(ppu, 20);
  EXPECT_EQ(y_of(98), 112);
}

// The corrected sprite in a real frame: the rider 300 pixels right of the
// camera shows in the right margin instead of at x = 44.
TEST_F(ws_sprites, the_corrected_rider_is_drawn_in_the_right_margin) {
  ppu_free(ppu);
  ppu = nullptr;
  Snes* snes = tessera_test::machine_with_fixture("frame_programs");
  ASSERT_NE(snes, nullptr);
  game_test::live_race();  // the machine's reset cleared work RAM
  Ppu* p = g_ppu;
  ppu_write(p, 0x00, 0x0F);
  ppu_write(p, 0x01, 0x00);  // 8x8 sprites, characters at word 0
  ppu_write(p, 0x2C, 0x10);
  for (int r = 0; r < 8; r++) p->vram[r] = 0xFF;  // character 0: colour 1
  ppu_write(p, 0x21, 128 + 3 * 16 + 1);
  ppu_write(p, 0x22, 0x1F);
  ppu_write(p, 0x22, 0x00);
  for (int s = 0; s < 128; s++) sprite(p, s, 0, 224, 0, 0, 0);
  sprite(p, 98, 44, 80, 0x00, 0x26, 0);
  poke16(kWsCamera0X, 1000);
  poke16(kWsRider1X, 1300);
  std::vector<uint32_t> pixels((256 + 128) * 224);
  PpuSetExtraSpace(p, 64);
  PpuBeginDrawing(p, pixels.data(), (256 + 128) * 4, kPpuRenderPerLine);
  WsOamFix(p);
  snes_beam_frame_driver_draw_ppu_frame();
  auto at = [&](int x, int line) { return pixels[(size_t)(line - 1) * 384 + 64 + x]; };
  EXPECT_EQ(at(300, 84), 0xFF0000u);
  EXPECT_EQ(at(44, 84), 0u);
  snes_free(snes);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
}
