// The expanded HUD's BG3 programming, read back from the real PPU after the
// PPU's own validation of every band.
#include <gtest/gtest.h>

#include <vector>

#include "game/ws_hud.h"
#include "game_fixture.h"
#include "support/test_support.h"

namespace {

struct Seg {
  int s0, s1, d0, d1;
  bool operator==(const Seg&) const = default;
};

struct Band {
  int first, last;
  std::vector<Seg> segs;
  bool operator==(const Band&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Band& b) {
  o << "[" << b.first << "," << b.last << ")";
  for (const Seg& s : b.segs) o << " " << s.s0 << ".." << s.s1 << "->" << s.d0 << ".." << s.d1;
  return o;
}

Band slot_of(const Ppu* ppu, int slot) {
  Band b{ppu->elastic_first[slot][2], ppu->elastic_last[slot][2], {}};
  for (int i = 0; i < ppu->elastic_count[slot][2]; i++) {
    const PpuElasticSegment& s = ppu->elastic_segments[slot][2][i];
    b.segs.push_back(Seg{s.src_first, s.src_end, s.dst_first, s.dst_end});
  }
  return b;
}

class ws_hud : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::reset_game_layer();
    WsSettingsSetConfigPath(dir.file("config.ini").c_str());
    WsSettingsLoad();
    ppu = ppu_init();
    ppu_reset(ppu);
  }
  void TearDown() override {
    ppu_free(ppu);
    game_test::reset_game_layer();
  }
  // The host's frame set-up, then the HUD for a context.
  void apply(int e, int active, int two_player) {
    PpuSetExtraSpace(ppu, (unsigned)e);
    WsFrameCtx ctx{ppu, 1, active, active, e, two_player};
    WsApplyHud(ppu, &ctx);
  }
  tessera_test::TempDir dir;
  Ppu* ppu = nullptr;
};

}  // namespace

TEST_F(ws_hud, band_programming_for_each_mode) {
  const Band none{0, 0, {}};
  for (int e : {0, 128}) {
    SCOPED_TRACE(e);
    // Off: BG3 fully clamped, no widening, no slots.
    apply(e, 0, 0);
    EXPECT_EQ(ppu->clamp_band_first[2], 0);
    EXPECT_EQ(ppu->clamp_band_last[2], 224);
    EXPECT_EQ(ppu->bg3_widen, 0);
    for (int s = 0; s < 3; s++) EXPECT_EQ(slot_of(ppu, s), none);
    // One player: the left block to the far left, the right block out by e.
    apply(e, 1, 0);
    EXPECT_EQ(ppu->clamp_band_first[2], 32);
    EXPECT_EQ(ppu->clamp_band_last[2], 224);
    EXPECT_EQ(ppu->bg3_widen, 17);
    EXPECT_EQ(slot_of(ppu, 0), (Band{17, 32, {{17, 64, 4 - e, 51 - e}, {193, 256, 193 + e, 256 + e}}}));
    EXPECT_EQ(slot_of(ppu, 1), none);
    EXPECT_EQ(slot_of(ppu, 2), none);
    // Two players: both halves and the divider across the whole width.
    apply(e, 1, 1);
    EXPECT_EQ(ppu->clamp_band_first[2], 0);
    EXPECT_EQ(ppu->clamp_band_last[2], 0);
    EXPECT_EQ(ppu->bg3_widen, 10);
    const std::vector<Seg> half = {{17, 64, 4 - e, 51 - e}, {64, 192, 64, 192}, {192, 256, 192 + e, 256 + e}};
    EXPECT_EQ(slot_of(ppu, 0), (Band{10, 112, half}));
    EXPECT_EQ(slot_of(ppu, 1), (Band{112, 114, {{0, 256, -e, 256 + e}}}));
    EXPECT_EQ(slot_of(ppu, 2), (Band{114, 224, half}));
  }
  // The numbers the layout promises at e = 128 and e = 0.
  apply(128, 1, 0);
  EXPECT_EQ(slot_of(ppu, 0).segs[0], (Seg{17, 64, -124, -77}));
  EXPECT_EQ(slot_of(ppu, 0).segs[1], (Seg{193, 256, 321, 384}));
  apply(0, 1, 0);
  EXPECT_EQ(slot_of(ppu, 0).segs[0], (Seg{17, 64, 4, 51}));
}

TEST_F(ws_hud, switching_the_hud_off_clamps_bg3_on_the_next_frame) {
  apply(100, 1, 0);
  ASSERT_EQ(ppu->elastic_count[0][2], 2);
  ASSERT_EQ(WsSettingsSetValue(kWsRowHud, "0"), 1);
  apply(100, 1, 0);
  EXPECT_EQ(ppu->elastic_count[0][2], 0);
  EXPECT_EQ(ppu->clamp_band_last[2], 224);
  WsApplyHud(ppu, nullptr);
  EXPECT_EQ(ppu->clamp_band_first[2], 0);
  WsApplyHud(nullptr, nullptr);  // no PPU: nothing
}
