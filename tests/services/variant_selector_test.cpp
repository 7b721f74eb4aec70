/*
 * Feeds pad words and a fake work RAM to the variant selector and checks which buttons it keeps,
 * what it highlights and what it paints. The fixture registers a group of three variants, then
 * syncs the selector to the registry. The tests set the screen byte, pass one pad word per call to
 * the filter, and then read the highlight or draw the banner. The filter remembers held buttons
 * between calls, so a second press of the same button needs a released call in between.
 */
#include "services/variant_selector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services/variant.h"

namespace {

// Buttons combine by OR: UP | L is 0x10 | 0x400 = 0x410. The positions must agree with the ones
// the filter tests, or the table below checks the wrong buttons.
enum : uint16_t {
  B = 1 << 0, Y = 1 << 1, SEL = 1 << 2, START = 1 << 3, UP = 1 << 4, DOWN = 1 << 5,
  LEFT = 1 << 6, RIGHT = 1 << 7, A = 1 << 8, X = 1 << 9, L = 1 << 10, R = 1 << 11,
};

// Registers a zeroed record, then edits the entry the registry returned, since the check result
// has to change there and not in the local v. A check_result of 0 leaves the variant browsable but
// not playable.
ContentVariant declared(const char* id, const char* name, int order, int check_result) {
  ContentVariant v;
  std::memset(&v, 0, sizeof v);
  std::snprintf(v.id, sizeof v.id, "%s", id);
  std::snprintf(v.display_name, sizeof v.display_name, "%s", name);
  v.order = order;
  ContentVariant* r = snes_variant_register_declared(&v);
  r->check_result = check_result;
  if (!check_result) std::snprintf(r->status, sizeof r->status, "enable it in Mods");
  return *r;
}

struct variant_selector : ::testing::Test {
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  void SetUp() override {
    snes_variant_reset_for_tests();
    snes_variant_selector_reset_for_tests();
    snes_variant_register_builtin("base", "Kestrelix", "main", "", 0, 1, 0x1F000, 5);
    declared("b", "Bonus Stage", 2, 1);
    declared("c", "Closed", 1, 0);
    // This one has order 0, like base, but another group. If groups were mixed, Left from index 0
    // would wrap to 3 instead of 2.
    ContentVariant other;
    std::memset(&other, 0, sizeof other);
    std::snprintf(other.id, sizeof other.id, "elsewhere");
    std::snprintf(other.group, sizeof other.group, "other");
    snes_variant_register_declared(&other);
    snes_variant_selector_sync();
  }
  void TearDown() override {
    snes_variant_reset_for_tests();
    snes_variant_selector_reset_for_tests();
  }
};

}  // namespace

TEST_F(variant_selector, pad_filter_sequence) {
  // Group by order: base (0, active), Closed (1, cannot be played), Bonus (2).
  struct Step {
    const char* what;
    uint16_t pad;
    uint8_t screen;  // the work-RAM byte at the selector address
    uint16_t out;
    int visible, highlight, profile, switched;
  };
  // The rows form one continuous session, each starting from the state the row above left. Moving
  // to another variant puts the profile back to 1, as "Right again" shows by going from 3 to 1.
  // The last row still withholds Left, held since the row before, although the selector is already
  // hidden.
  const Step steps[] = {
      {"other screen: all passes", RIGHT, 0, RIGHT, 0, 0, 1, 0},
      {"selector screen, idle", 0, 5, 0, 1, 0, 1, 0},
      {"on the active variant only guarded buttons go", UP | L, 5, UP | L, 1, 0, 1, 0},
      {"Right moves to the next", RIGHT, 5, 0, 1, 1, 1, 0},
      {"held Right moves once", RIGHT, 5, 0, 1, 1, 1, 0},
      {"browsing: Select, L, R reach the game", SEL | L | R, 5, SEL | L | R, 1, 1, 1, 0},
      {"browsing: Up acts before B", SEL | L | R | B | UP, 5, SEL | L | R, 1, 1, 3, 0},
      {"release", 0, 5, 0, 1, 1, 3, 0},
      {"A on a failed check: no switch, A taken", A, 5, 0, 1, 1, 3, 0},
      {"release", 0, 5, 0, 1, 1, 3, 0},
      {"Right again", RIGHT, 5, 0, 1, 2, 1, 0},
      {"Up wraps 1 to 3", UP, 5, 0, 1, 2, 3, 0},
      {"Down wraps 3 to 1", DOWN, 5, 0, 1, 2, 1, 0},
      {"Down", 0, 5, 0, 1, 2, 1, 0},
      {"Down to 2", DOWN, 5, 0, 1, 2, 2, 0},
      {"Start confirms", START, 5, 0, 1, 2, 2, 1},
      {"B goes back to the active one", B, 5, 0, 1, 0, 1, 0},
      {"B still held stays taken", B, 5, 0, 1, 0, 1, 0},
      {"Left wraps to the last", LEFT, 5, 0, 1, 2, 1, 0},
      {"screen changes: hidden, back on the active", LEFT | X, 9, X, 0, 0, 1, 0},
  };
  for (const Step& s : steps) {
    wram[0x1F000] = s.screen;
    uint16_t out = snes_variant_selector_filter_input(s.pad, wram.data());
    EXPECT_EQ(out, s.out) << s.what;
    EXPECT_EQ(snes_variant_selector_visible(), s.visible) << s.what;
    EXPECT_EQ(snes_variant_selector_highlight_index(), s.highlight) << s.what;
    EXPECT_EQ(snes_variant_selector_highlight_profile(), s.profile) << s.what;
    ContentVariant* v = nullptr;
    int profile = 0;
    EXPECT_EQ(snes_variant_selector_take_switch(&v, &profile), s.switched) << s.what;
    if (s.switched) {
      EXPECT_STREQ(v->id, "b");
      EXPECT_EQ(profile, 2);
      // A switch request is handed out once: the take above returned 1, so this one must return 0.
      // Null outputs are accepted.
      EXPECT_EQ(snes_variant_selector_take_switch(nullptr, nullptr), 0);
    }
  }
}

TEST_F(variant_selector, never_shown_without_a_group_or_with_a_far_address) {
  wram[0x1F000] = 5;
  EXPECT_EQ(snes_variant_selector_filter_input(RIGHT, nullptr), RIGHT);
  EXPECT_EQ(snes_variant_selector_visible(), 0);
  // The buffer holds 0x20000 bytes, so this address is one past its end and the selector must stay
  // hidden.
  snes_variant_active()->selector_address = 0x20000;
  EXPECT_EQ(snes_variant_selector_filter_input(0, wram.data()), 0);
  EXPECT_EQ(snes_variant_selector_visible(), 0);
  snes_variant_active()->selector_address = 0x1F000;
  snes_variant_active()->selector_enabled = 0;
  snes_variant_selector_filter_input(0, wram.data());
  EXPECT_EQ(snes_variant_selector_visible(), 0);
  snes_variant_active()->selector_enabled = 1;
  snes_variant_clear_declared();  // a group of one
  EXPECT_EQ(snes_variant_selector_filter_input(RIGHT | A, wram.data()), RIGHT | A);
  EXPECT_EQ(snes_variant_selector_visible(), 0);
}

TEST_F(variant_selector, banner_pixels) {
  // The stride is 4 pixels wider than the picture, so drawing that took the width for the stride
  // would put row y 4 * y pixels too early. The draw call takes its pitch in bytes, hence stride *
  // 4.
  const int w = 256, h = 64, stride = 260;
  std::vector<uint32_t> px(size_t(stride) * h, 0xFF000000u);
  auto at = [&](int x, int y) { return px[size_t(y) * stride + x]; };
  snes_variant_selector_draw(px.data(), stride * 4, w, h);  // not visible: nothing
  EXPECT_EQ(at(0, 4), 0xFF000000u);

  wram[0x1F000] = 5;
  // The idle call between the two Right presses releases the button; without it the second press
  // counts as held and the highlight stops at 1.
  snes_variant_selector_filter_input(0, wram.data());
  snes_variant_selector_filter_input(RIGHT, wram.data());
  snes_variant_selector_filter_input(0, wram.data());
  snes_variant_selector_filter_input(RIGHT, wram.data());  // Bonus Stage, playable
  snes_variant_selector_draw(px.data(), stride * 4, w, h);
  EXPECT_EQ(at(0, 3), 0xFF000000u);
  EXPECT_EQ(at(0, 4), 0xC0101018u);
  EXPECT_EQ(at(255, 29), 0xC0101018u);
  EXPECT_EQ(at(0, 30), 0xFF000000u);
  // "BONUS STAGE": 11 glyphs from x = (256 - 88) / 2 = 84 at y = 7; the top
  // row of 'B' covers columns 0..4.
  EXPECT_EQ(at(84, 7), 0xFFF0F0F0u);
  EXPECT_EQ(at(88, 7), 0xFFF0F0F0u);
  EXPECT_EQ(at(89, 7), 0xC0101018u);
  // Arrows 16 left of the name and 8 right of its end ('<' row 0: columns 3..4).
  EXPECT_EQ(at(68 + 3, 7), 0xFFFFD24Du);
  EXPECT_EQ(at(180 + 1, 7), 0xFFFFD24Du);  // '>' row 0: columns 1..2
  // "PROFILE 1/3  A: PLAY  B: BACK" (29 glyphs) centred 10 below the name.
  int sx = (256 - 8 * 29) / 2;
  EXPECT_EQ(at(sx, 17), 0xFFF0F0F0u);  // 'P' row 0 starts at column 0
  // Three dots at y = 27, 6 apart from x = (256 - 18) / 2; the third is lit.
  EXPECT_EQ(at(119, 27), 0xFF8A8A96u);
  EXPECT_EQ(at(125, 28), 0xFF8A8A96u);
  // The dots stand for variants, not profiles: highlight 2 lights the third while the profile is
  // still 1. The lit dot spans columns 131 to 134.
  EXPECT_EQ(at(131, 27), 0xFFFFD24Du);
  EXPECT_EQ(at(134, 28), 0xFFFFD24Du);
  EXPECT_EQ(at(135, 27), 0xC0101018u);

  // Scale 2 from width 512: the banner starts at y = 8 and is 52 high.
  std::vector<uint32_t> big(512 * 80, 0xFF000000u);
  snes_variant_selector_draw(big.data(), 512 * 4, 512, 80);
  EXPECT_EQ(big[7 * 512], 0xFF000000u);
  EXPECT_EQ(big[8 * 512], 0xC0101018u);
  EXPECT_EQ(big[59 * 512], 0xC0101018u);
  EXPECT_EQ(big[60 * 512], 0xFF000000u);
}
