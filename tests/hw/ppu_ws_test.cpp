// Widescreen and overlay configuration: what each setter stores, refuses and
// clears.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/ppu.h"

namespace {

struct Fixture {
  Ppu* p;
  Fixture() {
    p = ppu_init();
    ppu_reset(p);
  }
  ~Fixture() { ppu_free(p); }
};

// Serves as an address to store and compare; the tests here do not rely on it being called.
void noop_enhancer(Ppu*, int, int, void*) {}

bool segment_eq(const PpuElasticSegment& s, int a, int b, int c, int d) {
  return s.src_first == a && s.src_end == b && s.dst_first == c && s.dst_end == d;
}

// Compares all eight segments byte by byte, not just the first elastic_count of them, so a
// leftover segment behind a zero count is caught too.
bool slot_is_clear(const Ppu* p, int slot, int layer) {
  static const PpuElasticSegment zero[8] = {};
  return p->elastic_first[slot][layer] == 0 && p->elastic_last[slot][layer] == 0 &&
         p->elastic_count[slot][layer] == 0 && memcmp(p->elastic_segments[slot][layer], zero, sizeof zero) == 0;
}

}  // namespace

// The calls without a result pass by returning at all, since using the null pointer would normally
// crash the test program. Those with a result must report 0, false or null.
TEST(ppu_ws, null_instance_is_refused_everywhere) {
  uint8_t hints[16] = {};
  // The segment is valid in itself, which leaves the null instance as the only reason to refuse
  // it.
  PpuElasticSegment seg{0, 256, 0, 256};
  // 256 pixels of 4 bytes make exactly one row of 1024 bytes, so the surface arguments below are
  // acceptable apart from the instance.
  uint32_t px[256];
  PpuSetExtraSpace(nullptr, 10);
  PpuSetExtraSpaceCentered(nullptr, 10);
  PpuSetExtraSideSpace(nullptr, 1, 2, 3);
  PpuSetWidescreenHudSplit(nullptr, 1, 2, 3);
  PpuSetWidescreenHudAlwaysVisible(nullptr, 1);
  PpuSetWsHudOamBand(nullptr, 1, 2, 3);
  PpuSetWsHudOamShift(nullptr, 1);
  PpuSetWsHudOamShiftRange(nullptr, 1, 2);
  PpuSetWsHudOamShiftRange2(nullptr, 1, 2);
  PpuWsSetOamLeftHints(nullptr, hints);
  PpuWsSetOamRightHints(nullptr, hints);
  PpuSetWidescreenBg3Widen(nullptr, 1);
  PpuSetWidescreenLayerMask(nullptr, 1);
  PpuSetWidescreenLayerClamp(nullptr, 1);
  PpuSetWidescreenLayerMirror(nullptr, 1);
  PpuSetWidescreenLayerRepeat(nullptr, 1);
  PpuSetWidescreenWindowExpansion(nullptr, 1, 1);
  PpuSetWidescreenLayerClampBand(nullptr, 0, 1, 2);
  PpuSetWidescreenLayerRepeatBand(nullptr, 0, 1, 2);
  PpuSetWidescreenLayerStretchBand(nullptr, 0, 1, 2);
  PpuSetWidescreenLayerMarginGap(nullptr, 0, 1, 2);
  PpuSetWidescreenLayerViewportInset(nullptr, 0, 1, 2);
  PpuSetWidescreenLayerAnchorBand(nullptr, 0, 1, 2, 3, 4);
  PpuSetWidescreenLayerAnchorBandSlot(nullptr, 0, 0, 1, 2, 3, 4);
  PpuSetWidescreenLayerWorldMirrorBand(nullptr, 0, 1, 2, 3, 4);
  PpuSetWidescreenLayerWorldMirrorBandSlot(nullptr, 0, 0, 1, 2, 3, 4);
  PpuSetWidescreenLayerElasticBand(nullptr, 0, 1, 2, &seg, 1);
  PpuSetWidescreenLayerElasticBandSlot(nullptr, 0, 0, 1, 2, &seg, 1);
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(nullptr, 0, 0, 1, 2, 0, 0, 0, 0), 0);
  PpuSetWidescreenLineEnhancer(nullptr, noop_enhancer, px);
  PpuSetMode2LayerCapture(nullptr, 0);
  EXPECT_EQ(PpuGetMode2LayerCapture(nullptr), nullptr);
  EXPECT_EQ(PpuGetMode2Bg1Palette(nullptr), nullptr);
  EXPECT_FALSE(PpuBindOverlaySurface(nullptr, 0, px, 1024));
  EXPECT_FALSE(PpuSetOverlayCapture(nullptr, 0, 0, 0, 10, 10, 0));
  EXPECT_FALSE(PpuSetOverlayOamRange(nullptr, 0, 1));
  PpuClearOverlayCaptures(nullptr);
  PpuClearOverlayBindings(nullptr);
  EXPECT_FALSE(PpuBindMode7HdSurface(nullptr, px, sizeof px, 1024, 256, 1, 1));
  // Null pixels ask for an unbind, which succeeds on a real instance; without one even that
  // request returns false.
  EXPECT_FALSE(PpuBindMode7HdSurface(nullptr, nullptr, 0, 0, 0, 0, 0));
}

TEST(ppu_ws, margins) {
  Fixture f;
  struct Case {
    unsigned extra;
    uint16_t want;
  };
  // The width stops at 272. UINT_MAX checks that the limit is applied to the unsigned value: read
  // as a signed -1, it would slip under the ceiling.
  for (const Case& c : std::vector<Case>{{0, 0}, {64, 64}, {272, 272}, {273, 272}, {300, 272}, {UINT_MAX, 272}}) {
    PpuSetExtraSpace(f.p, c.extra);
    EXPECT_EQ(f.p->extra_space, c.want) << c.extra;
    EXPECT_EQ(f.p->extra_left, c.want) << c.extra;
    EXPECT_EQ(f.p->extra_right, c.want) << c.extra;
    // The centred variant stores the same width but sets both sides to 0. Running it straight
    // after PpuSetExtraSpace shows that it clears the sides which that call had filled.
    PpuSetExtraSpaceCentered(f.p, c.extra);
    EXPECT_EQ(f.p->extra_space, c.want) << c.extra;
    EXPECT_EQ(f.p->extra_left, 0) << c.extra;
    EXPECT_EQ(f.p->extra_right, 0) << c.extra;
  }
  // Side widths are limited to the configured width; the third value is
  // ignored.
  PpuSetExtraSpaceCentered(f.p, 64);
  // The side widths are signed and held between 0 and extra_space, here 64: -5 becomes 0 and 100
  // becomes 64. Values inside that range, such as 10 and 63, are stored unchanged, and extra_space
  // itself does not move.
  PpuSetExtraSideSpace(f.p, -5, 100, 12345);
  EXPECT_EQ(f.p->extra_left, 0);
  EXPECT_EQ(f.p->extra_right, 64);
  PpuSetExtraSideSpace(f.p, 10, 63, -1);
  EXPECT_EQ(f.p->extra_left, 10);
  EXPECT_EQ(f.p->extra_right, 63);
  EXPECT_EQ(f.p->extra_space, 64);
}

// Both width setters must behave alike here, so the whole scenario runs once for each on a fresh
// instance. Every setting gets a non-zero value first, because a check for zero proves nothing
// about a field that was zero before.
TEST(ppu_ws, extra_space_drops_layer_policies_only) {
  for (int centered = 0; centered < 2; centered++) {
    Fixture f;
    Ppu* p = f.p;
    // The starting width has to be set before the policies, since setting it afterwards would
    // already drop them.
    PpuSetExtraSpace(p, 64);
    // Everything the width change must drop ...
    PpuSetWidescreenLayerClamp(p, 1);
    PpuSetWidescreenLayerMirror(p, 2);
    PpuSetWidescreenLayerRepeat(p, 4);
    PpuSetWidescreenLayerClampBand(p, 0, 10, 20);
    PpuSetWidescreenLayerRepeatBand(p, 1, 10, 20);
    PpuSetWidescreenLayerStretchBand(p, 2, 10, 20);
    PpuSetWidescreenLayerAnchorBandSlot(p, 1, 3, 10, 20, 40, 200);
    PpuSetWidescreenLayerMarginGap(p, 0, 5, 6);
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 0, 10, 20, 100, 900);
    // Shows the full 256 columns of the picture over -64..320, that is, across both 64-column
    // margins.
    PpuElasticSegment seg{0, 256, -64, 320};
    PpuSetWidescreenLayerElasticBandSlot(p, 5, 1, 10, 20, &seg, 1);
    PpuSetWidescreenLayerViewportInset(p, 3, 7, 8);
    PpuSetWidescreenWindowExpansion(p, 0x3F, 2);
    // ... and everything it must keep.
    PpuSetWidescreenBg3Widen(p, 40);
    PpuSetWidescreenLayerMask(p, 5);
    PpuSetWidescreenHudSplit(p, 30, 48, 208);
    PpuSetWidescreenHudAlwaysVisible(p, 1);
    PpuSetWsHudOamShiftRange(p, 10, 20);
    uint8_t hints[16];
    memset(hints, 0xA5, sizeof hints);
    PpuWsSetOamLeftHints(p, hints);
    // Nothing is drawn in this test, so the surface only provides an address to compare later.
    uint32_t surface[1024 * 2];
    ASSERT_TRUE(PpuBindOverlaySurface(p, 1, surface, 1024));
    ASSERT_TRUE(PpuSetOverlayCapture(p, 1, 0, 0, 10, 10, 1));
    PpuSetMode2LayerCapture(p, 1);
    int ctx = 0;
    PpuSetWidescreenLineEnhancer(p, noop_enhancer, &ctx);

    // The new width, 32, differs from the starting 64, so the call is a real change of width.
    if (centered)
      PpuSetExtraSpaceCentered(p, 32);
    else
      PpuSetExtraSpace(p, 32);

    // The fields are joined with OR, so the result is 0 only if every one of them is 0.
    EXPECT_EQ(p->ws_layer_clamp | p->ws_layer_mirror | p->ws_layer_repeat, 0);
    EXPECT_EQ(p->clamp_band_first[0] | p->clamp_band_last[0], 0);
    EXPECT_EQ(p->repeat_band_first[1] | p->repeat_band_last[1], 0);
    EXPECT_EQ(p->stretch_band_first[2] | p->stretch_band_last[2], 0);
    EXPECT_EQ(p->anchor_band_first[1][3] | p->anchor_band_last[1][3], 0);
    EXPECT_EQ(p->anchor_band_src_first[1][3] | p->anchor_band_src_last[1][3], 0);
    EXPECT_EQ(p->margin_gap_a[0] | p->margin_gap_b[0], 0);
    EXPECT_EQ(p->world_mirror_first[1][0] | p->world_mirror_last[1][0], 0);
    EXPECT_EQ(p->world_mirror_from[1][0] | p->world_mirror_to[1][0], 0);
    EXPECT_TRUE(slot_is_clear(p, 5, 1));
    EXPECT_EQ(p->viewport_inset_a[3] | p->viewport_inset_b[3], 0);
    EXPECT_EQ(p->window_expansion | p->window_expansion_mode, 0);

    EXPECT_EQ(p->bg3_widen, 40);
    EXPECT_EQ(p->ws_layer_mask, 5);
    // One byte holds two settings: bit 7 is the always-visible flag and the lower bits are the
    // split, here 30.
    EXPECT_EQ(p->hud_split, 0x80 | 30);
    EXPECT_EQ(p->hud_band_first, 48);
    EXPECT_EQ(p->hud_oam_first, 10);
    EXPECT_EQ(p->hud_oam_count, 20);
    EXPECT_EQ(p->oam_left_hints_on, 1);
    EXPECT_EQ(p->oam_left_hints[15], 0xA5);
    EXPECT_EQ(p->overlay_pixels[1], surface);
    EXPECT_EQ(p->overlay_capture[1].x1, 10);
    // The capture is stored as the layer number plus one, so layer 1 gives 2 and 0 is left to mean
    // off.
    EXPECT_EQ(p->mode2_capture, 2);
    EXPECT_EQ(p->line_enhancer, noop_enhancer);
    EXPECT_EQ(p->line_enhancer_ctx, &ctx);
  }
}

// The value is read from the environment once per process and then kept. This test therefore
// depends on being the first caller of PpuWsExtraOverride in its process; an earlier call would
// already have fixed another result. The limit of 272 applies here as well, which turns 300 into
// 272.
TEST(ppu_ws, extra_override_from_environment_is_cached) {
  setenv("TESSERA_WS_EXTRA", "300", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 272);
  setenv("TESSERA_WS_EXTRA", "64", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 272);   // read once
  // Removes the variable for whatever reads the environment later in this process; the cached 272
  // is not affected by it.
  unsetenv("TESSERA_WS_EXTRA");
}

TEST(ppu_ws, hud_split_and_sprite_ranges) {
  Fixture f;
  Ppu* p = f.p;
  PpuSetWidescreenHudAlwaysVisible(p, 3);   // bit 0 of `on` counts
  EXPECT_EQ(p->hud_split, 0x80);
  // The split keeps seven bits, because bit 7 of hud_split belongs to the always-visible flag:
  // 0xC5 is cut to 0x45 and the flag set above stays. The sprite split takes the same seven-bit
  // value.
  PpuSetWidescreenHudSplit(p, 0xC5, 48, 208);
  EXPECT_EQ(p->hud_split, 0x80 | 0x45);
  EXPECT_EQ(p->hud_oam_split, 0x45);
  EXPECT_EQ(p->hud_band_first, 48);
  EXPECT_EQ(p->hud_band_last, 208);
  // A band that does not satisfy 0 < first < last switches the split off but
  // is stored as given.
  PpuSetWidescreenHudSplit(p, 0x30, 0, 208);
  EXPECT_EQ(p->hud_split, 0x80);
  EXPECT_EQ(p->hud_oam_split, 0);
  EXPECT_EQ(p->hud_band_first, 0);
  // Equal ends make an empty band, which also turns the split off. The always-visible flag
  // survives that, so 0x80 remains.
  PpuSetWidescreenHudSplit(p, 0x30, 100, 100);
  EXPECT_EQ(p->hud_split, 0x80);
  // Bit 0 of 2 is clear, so this switches the flag off, and with the split already off the whole
  // byte becomes 0.
  PpuSetWidescreenHudAlwaysVisible(p, 2);
  EXPECT_EQ(p->hud_split, 0);

  PpuSetWidescreenHudSplit(p, 0x30, 48, 208);
  // This setter changes the sprite split alone and keeps all eight bits, so 0x90 is not cut to
  // 0x10. The band is shared with the split above, however, and its 48..208 is overwritten.
  PpuSetWsHudOamBand(p, 0x90, 16, 240);
  EXPECT_EQ(p->hud_oam_split, 0x90);
  EXPECT_EQ(p->hud_split, 0x30);   // untouched
  EXPECT_EQ(p->hud_band_first, 16);
  EXPECT_EQ(p->hud_band_last, 240);
  PpuSetWsHudOamBand(p, 0x90, 240, 16);
  EXPECT_EQ(p->hud_oam_split, 0);
  EXPECT_EQ(p->hud_band_first, 240);

  // Gives the range a start other than 0, so that the next call can be seen to put it back.
  // PpuSetWsHudOamShift covers sprites from 0 upwards and limits the count to 128.
  PpuSetWsHudOamShiftRange(p, 5, 5);
  PpuSetWsHudOamShift(p, 200);
  EXPECT_EQ(p->hud_oam_first, 0);
  EXPECT_EQ(p->hud_oam_count, 128);
  PpuSetWsHudOamShift(p, 7);
  EXPECT_EQ(p->hud_oam_count, 7);

  struct Case {
    unsigned first, count;
    uint8_t want_first, want_count;
  };
  // A range is cut at the end of the 128 sprites: 120 with 20 keeps 8. A start beyond 127 or a
  // count of 0 stores 0 for both fields. For UINT_MAX with 1 the unsigned sum wraps round to 0, so
  // a check of first + count alone would let it through.
  const Case cases[] = {{120, 20, 120, 8}, {0, 128, 0, 128}, {0, 500, 0, 128}, {127, 1, 127, 1},
                        {128, 5, 0, 0},    {5, 0, 0, 0},     {UINT_MAX, 1, 0, 0}};
  for (const Case& c : cases) {
    PpuSetWsHudOamShiftRange(p, c.first, c.count);
    EXPECT_EQ(p->hud_oam_first, c.want_first) << c.first << "," << c.count;
    EXPECT_EQ(p->hud_oam_count, c.want_count) << c.first << "," << c.count;
    // The second range follows the same rules but has fields of its own.
    PpuSetWsHudOamShiftRange2(p, c.first, c.count);
    EXPECT_EQ(p->hud_oam_first2, c.want_first) << c.first << "," << c.count;
    EXPECT_EQ(p->hud_oam_count2, c.want_count) << c.first << "," << c.count;
  }

  uint8_t hints[16];
  // Multiples of 17 run from 0 to 255 and give 16 different bytes, so a byte copied to the wrong
  // place would show up.
  for (int i = 0; i < 16; i++) hints[i] = (uint8_t)(i * 17);
  PpuWsSetOamLeftHints(p, hints);
  PpuWsSetOamRightHints(p, hints);
  EXPECT_EQ(p->oam_left_hints_on, 1);
  EXPECT_EQ(memcmp(p->oam_left_hints, hints, 16), 0);
  EXPECT_EQ(p->oam_right_hints_on, 1);
  // A null list switches the hints of this side off and also zeroes the stored bytes.
  PpuWsSetOamLeftHints(p, nullptr);
  EXPECT_EQ(p->oam_left_hints_on, 0);
  EXPECT_EQ(p->oam_left_hints[15], 0);
  EXPECT_EQ(p->oam_right_hints_on, 1);   // the other side stays
  EXPECT_EQ(p->oam_right_hints[15], 255);
}

TEST(ppu_ws, layer_masks_and_unchecked_bands) {
  Fixture f;
  Ppu* p = f.p;
  // The setters cut values to the bits they keep instead of refusing them. Widening keeps eight
  // bits, so 0x128 becomes 0x28, the layer mask keeps four, and the clamp mask keeps eight.
  PpuSetWidescreenBg3Widen(p, 0x128);
  EXPECT_EQ(p->bg3_widen, 0x28);
  PpuSetWidescreenLayerMask(p, 0xFF);
  EXPECT_EQ(p->ws_layer_mask, 0x0F);
  PpuSetWidescreenLayerClamp(p, 0x1FF);
  EXPECT_EQ(p->ws_layer_clamp, 0xFF);
  PpuSetWidescreenLayerMirror(p, 0x3);
  EXPECT_EQ(p->ws_layer_mirror, 0x3);
  PpuSetWidescreenLayerRepeat(p, 0x8);
  EXPECT_EQ(p->ws_layer_repeat, 0x8);
  // The expansion mask keeps six bits and the mode two, so 0xFF becomes 0x3F and 7 becomes 3.
  PpuSetWidescreenWindowExpansion(p, 0xFF, 7);
  EXPECT_EQ(p->window_expansion, 0x3F);
  EXPECT_EQ(p->window_expansion_mode, 3);

  // Bands are stored as given, even upside down.
  PpuSetWidescreenLayerClampBand(p, 3, 200, 10);
  EXPECT_EQ(p->clamp_band_first[3], 200);
  EXPECT_EQ(p->clamp_band_last[3], 10);
  PpuSetWidescreenLayerRepeatBand(p, 2, 1, 2);
  EXPECT_EQ(p->repeat_band_last[2], 2);
  PpuSetWidescreenLayerStretchBand(p, 1, 3, 4);
  EXPECT_EQ(p->stretch_band_first[1], 3);
  PpuSetWidescreenLayerMarginGap(p, 0, 0xFFFF, 9);
  EXPECT_EQ(p->margin_gap_a[0], 0xFFFF);
  EXPECT_EQ(p->margin_gap_b[0], 9);
  PpuSetWidescreenLayerViewportInset(p, 0, 16, 24);
  EXPECT_EQ(p->viewport_inset_a[0], 16);
  EXPECT_EQ(p->viewport_inset_b[0], 24);

  // A layer outside 0-3 changes nothing anywhere.
  std::vector<uint8_t> before((uint8_t*)p, (uint8_t*)p + sizeof(Ppu));
  for (int layer : {-1, 4, 100}) {
    PpuSetWidescreenLayerClampBand(p, layer, 1, 2);
    PpuSetWidescreenLayerRepeatBand(p, layer, 1, 2);
    PpuSetWidescreenLayerStretchBand(p, layer, 1, 2);
    PpuSetWidescreenLayerMarginGap(p, layer, 1, 2);
    PpuSetWidescreenLayerViewportInset(p, layer, 1, 2);
    PpuSetWidescreenLayerAnchorBand(p, layer, 1, 2, 3, 4);
    PpuSetWidescreenLayerWorldMirrorBand(p, layer, 1, 2, 3, 4);
    // The segment, like the bands around it, would be accepted for a valid layer, so a refusal can
    // only come from the index.
    PpuElasticSegment seg{0, 256, 0, 256};
    PpuSetWidescreenLayerElasticBand(p, layer, 1, 2, &seg, 1);
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, layer, 1, 2, 0, 0, 0, 0), 0);
  }
  // Anchor and world mirror bands have slots 0 and 1, while elastic bands have slots 0 to 5, hence
  // the different out-of-range values in the two loops.
  for (int slot : {-1, 2}) {
    PpuSetWidescreenLayerAnchorBandSlot(p, slot, 0, 1, 2, 3, 4);
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, slot, 0, 1, 2, 3, 4);
  }
  for (int slot : {-1, 6}) {
    PpuElasticSegment seg{0, 256, 0, 256};
    PpuSetWidescreenLayerElasticBandSlot(p, slot, 0, 1, 2, &seg, 1);
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, slot, 0, 1, 2, 0, 0, 0, 0), 0);
  }
  EXPECT_EQ(memcmp(before.data(), p, sizeof(Ppu)), 0);
}

TEST(ppu_ws, anchor_and_world_mirror_bands) {
  Fixture f;
  Ppu* p = f.p;
  // Both band kinds share this table. For anchors a and b are the source columns; for world
  // mirrors they are the from and to positions.
  struct Case {
    uint8_t first, last;
    uint16_t a, b;
    bool stored;
  };
  // Anchor: first < last, c1 != 0, c1 < c2. World mirror: first < last,
  // from < to (from may be 0).
  const Case anchor[] = {{10, 20, 48, 208, true}, {10, 20, 0, 208, false}, {10, 20, 208, 208, false},
                         {20, 20, 48, 208, false}, {30, 20, 48, 208, false}};
  for (const Case& c : anchor) {
    // The valid band stored first shows that a refused call clears the slot. It must not leave the
    // old band in force, so all four fields are expected to be 0.
    PpuSetWidescreenLayerAnchorBandSlot(p, 1, 2, 1, 2, 3, 4);   // something to overwrite
    PpuSetWidescreenLayerAnchorBandSlot(p, 1, 2, c.first, c.last, c.a, c.b);
    EXPECT_EQ(p->anchor_band_first[1][2], c.stored ? c.first : 0);
    EXPECT_EQ(p->anchor_band_last[1][2], c.stored ? c.last : 0);
    EXPECT_EQ(p->anchor_band_src_first[1][2], c.stored ? c.a : 0);
    EXPECT_EQ(p->anchor_band_src_last[1][2], c.stored ? c.b : 0);
  }
  // The variant without a slot number writes slot 0, and slot 1 of the same layer stays empty.
  PpuSetWidescreenLayerAnchorBand(p, 0, 5, 6, 7, 8);
  EXPECT_EQ(p->anchor_band_first[0][0], 5);
  EXPECT_EQ(p->anchor_band_src_last[0][0], 8);
  EXPECT_EQ(p->anchor_band_first[1][0], 0);

  // The last case goes up to 65535 to show that the positions are compared as unsigned 16-bit
  // values; as signed ones they would be negative. It also uses the shortest band that is
  // accepted, 0 to 1.
  const Case mirror[] = {{10, 20, 0, 900, true}, {10, 20, 900, 900, false}, {10, 20, 901, 900, false},
                         {20, 10, 0, 900, false}, {0, 1, 65534, 65535, true}};
  for (const Case& c : mirror) {
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 3, 1, 2, 3, 4);
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 3, c.first, c.last, c.a, c.b);
    EXPECT_EQ(p->world_mirror_first[1][3], c.stored ? c.first : 0);
    EXPECT_EQ(p->world_mirror_last[1][3], c.stored ? c.last : 0);
    EXPECT_EQ(p->world_mirror_from[1][3], c.stored ? c.a : 0);
    EXPECT_EQ(p->world_mirror_to[1][3], c.stored ? c.b : 0);
  }
  PpuSetWidescreenLayerWorldMirrorBand(p, 1, 3, 9, 100, 200);
  EXPECT_EQ(p->world_mirror_last[0][1], 9);
  EXPECT_EQ(p->world_mirror_to[0][1], 200);
}

TEST(ppu_ws, elastic_band_validation) {
  Fixture f;
  Ppu* p = f.p;
  // Ranges exclude their end, so segments that meet at 48 and 208 neither overlap nor leave a gap.
  // The first stretches 48 source columns over 112 destination columns.
  const PpuElasticSegment good[3] = {{0, 48, -64, 48}, {48, 208, 48, 208}, {208, 256, 208, 320}};
  PpuSetWidescreenLayerElasticBandSlot(p, 3, 1, 10, 200, good, 3);
  EXPECT_EQ(p->elastic_first[3][1], 10);
  EXPECT_EQ(p->elastic_last[3][1], 200);
  EXPECT_EQ(p->elastic_count[3][1], 3);
  EXPECT_TRUE(segment_eq(p->elastic_segments[3][1][2], 208, 256, 208, 320));
  // Entries behind the count are zero.
  EXPECT_TRUE(segment_eq(p->elastic_segments[3][1][3], 0, 0, 0, 0));
  // Source ranges need not be ordered; destinations must be.
  const PpuElasticSegment unordered_src[2] = {{128, 256, 0, 10}, {0, 128, 10, 20}};
  PpuSetWidescreenLayerElasticBand(p, 0, 0, 1, unordered_src, 2);
  EXPECT_EQ(p->elastic_count[0][0], 2);

  // Each case breaks one rule and keeps the others, so its text names the one reason for the
  // refusal.
  struct Bad {
    const char* what;
    PpuElasticSegment s[2];
    // For the count of 9 the list still holds just two entries, so the count has to be refused
    // before that many segments are read.
    int count;
    uint8_t first, last;
  };
  const Bad bad[] = {
      {"second destination starts inside the first", {{0, 128, -64, 128}, {128, 256, 127, 300}}, 2, 10, 20},
      {"empty source", {{5, 5, 0, 10}, {}}, 1, 10, 20},
      {"source beyond 256", {{0, 257, 0, 10}, {}}, 1, 10, 20},
      {"negative source", {{-1, 10, 0, 10}, {}}, 1, 10, 20},
      {"empty destination", {{0, 10, 10, 10}, {}}, 1, 10, 20},
      {"no count", {{0, 10, 0, 10}, {}}, 0, 10, 20},
      {"too many", {{0, 10, 0, 10}, {}}, 9, 10, 20},
      {"empty band", {{0, 10, 0, 10}, {}}, 1, 20, 20},
  };
  for (const Bad& b : bad) {
    // Filling the slot with a valid list first proves that the refused call empties it, including
    // the third segment, which the shorter bad lists would not overwrite.
    PpuSetWidescreenLayerElasticBandSlot(p, 3, 1, 10, 200, good, 3);
    PpuSetWidescreenLayerElasticBandSlot(p, 3, 1, b.first, b.last, b.s, b.count);
    EXPECT_TRUE(slot_is_clear(p, 3, 1)) << b.what;
  }
  PpuSetWidescreenLayerElasticBandSlot(p, 3, 1, 10, 200, good, 3);
  PpuSetWidescreenLayerElasticBandSlot(p, 3, 1, 10, 200, nullptr, 3);
  EXPECT_TRUE(slot_is_clear(p, 3, 1)) << "null list";
  // Only the first `count` segments are checked and copied.
  PpuElasticSegment eight[9];
  // Eight segments of 32 columns map the picture onto itself; the last one is 224..256.
  for (int i = 0; i < 8; i++) eight[i] = PpuElasticSegment{(int16_t)(32 * i), (int16_t)(32 * i + 32), (int16_t)(32 * i), (int16_t)(32 * i + 32)};
  // This ninth segment is empty and would be refused. The call still succeeds with a count of 8,
  // which shows that the check stops there.
  eight[8] = PpuElasticSegment{0, 0, 0, 0};
  PpuSetWidescreenLayerElasticBandSlot(p, 5, 3, 1, 2, eight, 8);
  EXPECT_EQ(p->elastic_count[5][3], 8);
  EXPECT_TRUE(segment_eq(p->elastic_segments[5][3][7], 224, 256, 224, 256));
}

TEST(ppu_ws, elastic_split_builds_segments) {
  Fixture f;
  Ppu* p = f.p;
  PpuSetExtraSpace(p, 64);
  // Different widths for the two sides reveal any mix-up of left and right. The total has to be
  // set first, because the sides are limited to it.
  PpuSetExtraSideSpace(p, 64, 32, 0);   // L = 64, R = 32

  // Nothing to split: the identity segment.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, 0, 10, 20, 0, 0, 0, 0), 1);
  EXPECT_EQ(p->elastic_count[0][0], 1);
  EXPECT_TRUE(segment_eq(p->elastic_segments[0][0][0], 0, 256, 0, 256));

  // Left [0, 48) and right [208, 256) stretched into the margins.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 1, 0, 10, 20, 0, 48, 208, 256), 1);
  ASSERT_EQ(p->elastic_count[1][0], 3);
  EXPECT_TRUE(segment_eq(p->elastic_segments[1][0][0], 0, 48, -64, 48));
  EXPECT_TRUE(segment_eq(p->elastic_segments[1][0][1], 48, 208, 48, 208));
  EXPECT_TRUE(segment_eq(p->elastic_segments[1][0][2], 208, 256, 208, 288));

  // Unscaled edges moved out first; b = c leaves no middle segment.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 2, 0, 10, 20, 16, 128, 128, 240), 1);
  ASSERT_EQ(p->elastic_count[2][0], 4);
  EXPECT_TRUE(segment_eq(p->elastic_segments[2][0][0], 0, 16, -64, -48));
  EXPECT_TRUE(segment_eq(p->elastic_segments[2][0][1], 16, 128, -48, 128));
  EXPECT_TRUE(segment_eq(p->elastic_segments[2][0][2], 128, 240, 128, 272));
  EXPECT_TRUE(segment_eq(p->elastic_segments[2][0][3], 240, 256, 272, 288));

  struct Refused {
    const char* what;
    uint16_t a, b, c, d;
    uint8_t first, last;
  };
  // Both sides must be given or neither, the right part may not start before the left one ends
  // (100 is below 128), and d may not exceed 256. Even the identity form needs a band whose first
  // line lies before its last.
  const Refused refused[] = {{"left only", 0, 48, 0, 0, 10, 20},     {"right only", 0, 0, 208, 256, 10, 20},
                             {"overlap", 0, 128, 100, 256, 10, 20},  {"beyond the view", 0, 48, 208, 257, 10, 20},
                             {"empty band", 0, 48, 208, 256, 20, 20}, {"identity, empty band", 0, 0, 0, 0, 30, 20}};
  for (const Refused& r : refused) {
    PpuSetWidescreenLayerElasticSplitBandSlot(p, 4, 2, 10, 20, 0, 48, 208, 256);
    // Makes sure the slot really was filled; otherwise the check after the refused call would pass
    // without proving anything.
    ASSERT_FALSE(slot_is_clear(p, 4, 2));
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 4, 2, r.first, r.last, r.a, r.b, r.c, r.d), 0) << r.what;
    EXPECT_TRUE(slot_is_clear(p, 4, 2)) << r.what;
  }
}

TEST(ppu_ws, line_enhancer_and_mode2_capture) {
  Fixture f;
  Ppu* p = f.p;
  int ctx = 0;
  PpuSetWidescreenLineEnhancer(p, noop_enhancer, &ctx);
  EXPECT_EQ(p->line_enhancer, noop_enhancer);
  EXPECT_EQ(p->line_enhancer_ctx, &ctx);
  // Removing the callback drops its context as well, although a context is passed, so no pointer
  // to the caller's data is kept.
  PpuSetWidescreenLineEnhancer(p, nullptr, &ctx);
  EXPECT_EQ(p->line_enhancer, nullptr);
  EXPECT_EQ(p->line_enhancer_ctx, nullptr);

  EXPECT_EQ(PpuGetMode2LayerCapture(p), nullptr);
  // The palette is available even while no capture is selected, unlike the pixels, whose getter
  // returns null until then.
  EXPECT_EQ(PpuGetMode2Bg1Palette(p), &p->mode2_capture_palette[0][0]);
  struct Case {
    int layer;
    uint8_t want;
  };
  // Layers 0 and 1 are stored as 1 and 2, and other numbers switch the capture off. Layer 1 comes
  // again at the end to show that the capture can be switched on after having been off.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 0}, Case{-1, 0}, Case{1, 2}}) {
    PpuSetMode2LayerCapture(p, c.layer);
    EXPECT_EQ(p->mode2_capture, c.want) << c.layer;
    EXPECT_EQ(PpuGetMode2LayerCapture(p), c.want ? &p->mode2_capture_pixels[0][0] : nullptr) << c.layer;
  }
}

TEST(ppu_ws, overlay_surface_binding) {
  Fixture f;
  Ppu* p = f.p;
  // 800 pixels of 4 bytes give 3200 bytes per row, the largest stride accepted below.
  std::vector<uint32_t> surface(800 * 240);
  struct Case {
    int slot;
    uint32_t stride;
    bool ok;
  };
  // A stride must be a multiple of 4 between 1024 and 3200 bytes, that is, 256 to 800 pixels. 1026
  // lies inside the range and fails on the multiple alone. Slots run from 0 to 4.
  const Case cases[] = {{0, 1024, true},  {0, 3200, true},  {4, 2048, true},  {0, 1020, false}, {0, 3204, false},
                        {0, 1026, false}, {0, 0, false},    {5, 1024, false}, {-1, 1024, false}};
  for (const Case& c : cases) {
    // Starting without bindings makes the zero fields expected after a refusal meaningful, since
    // an earlier case may have bound the same slot.
    PpuClearOverlayBindings(p);
    EXPECT_EQ(PpuBindOverlaySurface(p, c.slot, surface.data(), c.stride), c.ok) << c.slot << " " << c.stride;
    // The bad slot numbers 5 and -1 would index outside the arrays, so they are checked by the
    // return value alone.
    if (c.slot >= 0 && c.slot <= 4) {
      EXPECT_EQ(p->overlay_pixels[c.slot], c.ok ? surface.data() : nullptr);
      EXPECT_EQ(p->overlay_stride[c.slot], c.ok ? c.stride : 0u);
    }
  }
  // Unbinding drops the slot's rectangle too; other slots stay.
  ASSERT_TRUE(PpuBindOverlaySurface(p, 2, surface.data(), 1024));
  ASSERT_TRUE(PpuBindOverlaySurface(p, 3, surface.data(), 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(p, 2, 0, 0, 100, 100, 1));
  ASSERT_TRUE(PpuSetOverlayCapture(p, 3, 0, 0, 100, 100, 1));
  EXPECT_TRUE(PpuBindOverlaySurface(p, 2, nullptr, 0));
  EXPECT_EQ(p->overlay_pixels[2], nullptr);
  EXPECT_EQ(p->overlay_stride[2], 0u);
  EXPECT_EQ(p->overlay_capture[2].x1, 0);
  EXPECT_EQ(p->overlay_capture[2].flags, 0);
  EXPECT_EQ(p->overlay_pixels[3], surface.data());
  EXPECT_EQ(p->overlay_capture[3].x1, 100);
  // An unbind request still needs a valid slot number.
  EXPECT_FALSE(PpuBindOverlaySurface(p, 5, nullptr, 0));

  // A console reset keeps the bindings and drops the rectangles.
  ppu_reset(p);
  EXPECT_EQ(p->overlay_pixels[3], surface.data());
  EXPECT_EQ(p->overlay_stride[3], 1024u);
  EXPECT_EQ(p->overlay_capture[3].x1, 0);

  // The two clear calls differ in reach: this one drops the rectangles and keeps the surfaces, the
  // other drops both. The rectangle is set again in between so that the second call has something
  // to drop.
  ASSERT_TRUE(PpuSetOverlayCapture(p, 3, 0, 0, 100, 100, 1));
  PpuClearOverlayCaptures(p);
  EXPECT_EQ(p->overlay_capture[3].y1, 0);
  EXPECT_EQ(p->overlay_pixels[3], surface.data());
  ASSERT_TRUE(PpuSetOverlayCapture(p, 3, 0, 0, 100, 100, 1));
  PpuClearOverlayBindings(p);
  EXPECT_EQ(p->overlay_pixels[3], nullptr);
  EXPECT_EQ(p->overlay_stride[3], 0u);
  EXPECT_EQ(p->overlay_capture[3].y1, 0);
}

TEST(ppu_ws, overlay_capture_rectangles) {
  Fixture f;
  Ppu* p = f.p;
  struct Case {
    int slot, x, y, w, h;
    unsigned flags;
    bool ok;
    int x0, x1, y0, y1;
  };
  // Rectangles are clipped to columns -272..528, the picture plus the widest margins, and rows
  // 0..240. 500 + 100 = 600 becomes 528, and rows -10..10 become 0..10. What is left empty is
  // refused.
  const Case cases[] = {
      {0, -400, 0, 200, 10, 0, true, -272, -200, 0, 10},   // columns -272..-201
      {0, -400, 0, 100, 10, 0, false, 0, 0, 0, 0},                     // x1 = -300 is not above x0
      {1, 500, -10, 100, 20, 3, true, 500, 528, 0, 10},
      {1, 0, 230, 10, 50, 0, true, 0, 10, 230, 240},
      {2, 0, 240, 10, 5, 0, false, 0, 0, 0, 0},                        // wholly below the picture
      {2, 0, 0, 0, 5, 0, false, 0, 0, 0, 0},
      {2, 0, 0, 5, -1, 0, false, 0, 0, 0, 0},
      {5, 0, 0, 5, 5, 0, false, 0, 0, 0, 0},
      {-1, 0, 0, 5, 5, 0, false, 0, 0, 0, 0},
      {3, 100, 0, INT_MAX, INT_MAX, 0, true, 100, 528, 0, 240},   // no overflow
      {4, -10, 5, 20, 20, 1, true, -10, 10, 5, 25},
  };
  for (const Case& c : cases) {
    PpuClearOverlayCaptures(p);
    EXPECT_EQ(PpuSetOverlayCapture(p, c.slot, c.x, c.y, c.w, c.h, c.flags), c.ok) << c.x << "," << c.w;
    // The expected coordinates of a refused case are just fillers and are not compared.
    if (!c.ok) continue;
    const PpuOverlayCapture& r = p->overlay_capture[c.slot];
    EXPECT_EQ(r.x0, c.x0);
    EXPECT_EQ(r.x1, c.x1);
    EXPECT_EQ(r.y0, c.y0);
    EXPECT_EQ(r.y1, c.y1);
    // Bit 0 is the one flag kept, so 3 is stored as 1.
    EXPECT_EQ(r.flags, c.flags & 1);
    EXPECT_EQ(r.first_sprite, 0);
    // The sprite slot, 4, starts out with all 128 sprites, and the other slots have none.
    EXPECT_EQ(r.sprite_count, c.slot == 4 ? 128 : 0);
  }

  // The sprite slot's OAM range needs a rectangle first.
  PpuClearOverlayCaptures(p);
  EXPECT_FALSE(PpuSetOverlayOamRange(p, 0, 10));
  ASSERT_TRUE(PpuSetOverlayCapture(p, 4, 0, 0, 256, 224, 0));
  struct Range {
    unsigned first, count;
    bool ok;
  };
  // A range must fit completely and is not shortened as in the HUD setters: 120 with 8 ends at 128
  // and is accepted, 120 with 9 is refused.
  for (const Range& r : {Range{0, 128, true}, Range{120, 8, true}, Range{120, 9, false}, Range{128, 1, false},
                         Range{10, 0, false}, Range{127, 1, true}}) {
    // Setting the rectangle again puts the range back to 0 and 128, so a refused call can be seen
    // to leave those values alone.
    ASSERT_TRUE(PpuSetOverlayCapture(p, 4, 0, 0, 256, 224, 0));
    EXPECT_EQ(PpuSetOverlayOamRange(p, r.first, r.count), r.ok) << r.first << "," << r.count;
    EXPECT_EQ(p->overlay_capture[4].first_sprite, r.ok ? r.first : 0);
    EXPECT_EQ(p->overlay_capture[4].sprite_count, r.ok ? r.count : 128);
  }
}

TEST(ppu_ws, mode7_hd_surface_binding) {
  Fixture f;
  Ppu* p = f.p;
  // The scale applies in both directions: a row takes 512 * 2 * 4 = 4096 bytes, and 224 * 2 = 448
  // rows make 1835008 bytes.
  const uint64_t stride = 512 * 2 * 4;   // 512 wide at scale 2
  const uint64_t size = stride * 224 * 2;
  std::vector<uint32_t> buf(size / 4 + 4);
  uint32_t* px = buf.data();
  struct Case {
    const char* what;
    uint32_t* pixels;
    uint64_t size, stride;
    uint32_t w, h, scale;
    bool ok;
  };
  // Widths are even and lie between 256 and 800, heights between 1 and 240, scales between 1 and
  // 4. A row needs w * scale * 4 bytes, for example 800 * 4 * 4 = 12800. In the overflow case the
  // product of stride and 448 rows wraps to 2^64 - 7168, which is below the stated size, so a
  // plain multiplication would seem to fit.
  const Case cases[] = {
      {"fits exactly", px, size, stride, 512, 224, 2, true},
      {"one byte short", px, size - 1, stride, 512, 224, 2, false},
      {"narrowest", px, size, 1024, 256, 224, 1, true},
      {"widest, scale 4", px, 800ull * 16 * 240 * 4, 800 * 16, 800, 240, 4, true},
      {"too narrow", px, size, stride, 254, 224, 2, false},
      {"too wide", px, size * 8, 802 * 16, 802, 224, 2, false},
      {"odd width", px, size, stride, 511, 224, 2, false},
      {"no rows", px, size, stride, 512, 0, 2, false},
      {"too tall", px, size * 2, stride, 512, 241, 2, false},
      {"scale 0", px, size, stride, 512, 224, 0, false},
      {"scale 5", px, size * 4, stride * 4, 512, 224, 5, false},
      {"stride below a row", px, size, stride - 4, 512, 224, 2, false},
      {"stride not a multiple of 4", px, size, stride + 2, 512, 224, 2, false},
      {"pixels not aligned", (uint32_t*)((uint8_t*)px + 2), size, stride, 512, 224, 2, false},
      {"stride x rows overflows", px, UINT64_MAX, 0xFFFFFFFFFFFFFFF0ull, 512, 224, 2, false},
  };
  for (const Case& c : cases) {
    // A refused binding leaves the previous one in place.
    ASSERT_TRUE(PpuBindMode7HdSurface(p, px, 2048ull * 10 * 2, 2048, 256, 10, 2));
    // A marker set by hand: a successful binding puts the state back to 0, while a refused one
    // must leave the 7 along with the rest of the old binding.
    p->m7hd_state = 7;
    EXPECT_EQ(PpuBindMode7HdSurface(p, c.pixels, c.size, c.stride, c.w, c.h, c.scale), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(p->m7hd_pixels, c.pixels) << c.what;
      EXPECT_EQ(p->m7hd_stride, c.stride) << c.what;
      EXPECT_EQ(p->m7hd_width, c.w) << c.what;
      EXPECT_EQ(p->m7hd_height, c.h) << c.what;
      EXPECT_EQ(p->m7hd_scale, c.scale) << c.what;
      EXPECT_EQ(p->m7hd_state, 0u) << c.what;
    } else {
      EXPECT_EQ(p->m7hd_pixels, px) << c.what;
      EXPECT_EQ(p->m7hd_stride, 2048u) << c.what;
      EXPECT_EQ(p->m7hd_height, 10u) << c.what;
      EXPECT_EQ(p->m7hd_state, 7u) << c.what;
    }
  }
  // Survives a console reset; null pixels unbind.
  ASSERT_TRUE(PpuBindMode7HdSurface(p, px, size, stride, 512, 224, 2));
  ppu_reset(p);
  EXPECT_EQ(p->m7hd_pixels, px);
  EXPECT_EQ(p->m7hd_width, 512u);
  // With null pixels the other arguments are not checked, so zeros that would fail as a binding
  // are accepted and every field is cleared.
  EXPECT_TRUE(PpuBindMode7HdSurface(p, nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(p->m7hd_pixels, nullptr);
  EXPECT_EQ(p->m7hd_stride, 0u);
  EXPECT_EQ(p->m7hd_width | p->m7hd_height | p->m7hd_scale | p->m7hd_state, 0u);
}
