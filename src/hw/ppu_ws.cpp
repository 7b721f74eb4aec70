// Widescreen and overlay configuration: the setters through which the host
// and the game layer shape the widened picture. They validate and store;
// the renderers give the settings their meaning.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hw/ppu.h"

namespace {

// Checks widescreen, HUD, sprite, overlay and HD surface settings and stores them in the Ppu. The
// setters ignore a null Ppu. Band setters change nothing for a bad layer or slot, but the anchor,
// world mirror and elastic ones store an empty band when the contents are bad. Margins come first:
// PpuSetExtraSpace and PpuSetExtraSpaceCentered wipe the per-layer bands, and the elastic split
// band is computed from the side widths in force.
inline bool layer_ok(int layer) { return layer >= 0 && layer < 4; }

// Every per-layer policy and band: an owner that changes the margin width
// sets these again afterwards, so stale bands never outlive a width change.
void clear_layer_policies(Ppu* p) {
  // The layer mask, bg3_widen, the HUD settings and the sprite hints are left alone, so a width
  // change does not reset them.
  p->ws_layer_clamp = p->ws_layer_mirror = p->ws_layer_repeat = 0;
  memset(p->clamp_band_first, 0, sizeof p->clamp_band_first);
  memset(p->clamp_band_last, 0, sizeof p->clamp_band_last);
  memset(p->repeat_band_first, 0, sizeof p->repeat_band_first);
  memset(p->repeat_band_last, 0, sizeof p->repeat_band_last);
  memset(p->stretch_band_first, 0, sizeof p->stretch_band_first);
  memset(p->stretch_band_last, 0, sizeof p->stretch_band_last);
  memset(p->anchor_band_first, 0, sizeof p->anchor_band_first);
  memset(p->anchor_band_last, 0, sizeof p->anchor_band_last);
  memset(p->anchor_band_src_first, 0, sizeof p->anchor_band_src_first);
  memset(p->anchor_band_src_last, 0, sizeof p->anchor_band_src_last);
  memset(p->margin_gap_a, 0, sizeof p->margin_gap_a);
  memset(p->margin_gap_b, 0, sizeof p->margin_gap_b);
  memset(p->world_mirror_first, 0, sizeof p->world_mirror_first);
  memset(p->world_mirror_last, 0, sizeof p->world_mirror_last);
  memset(p->world_mirror_from, 0, sizeof p->world_mirror_from);
  memset(p->world_mirror_to, 0, sizeof p->world_mirror_to);
  memset(p->elastic_first, 0, sizeof p->elastic_first);
  memset(p->elastic_last, 0, sizeof p->elastic_last);
  memset(p->elastic_count, 0, sizeof p->elastic_count);
  memset(p->elastic_segments, 0, sizeof p->elastic_segments);
  memset(p->viewport_inset_a, 0, sizeof p->viewport_inset_a);
  memset(p->viewport_inset_b, 0, sizeof p->viewport_inset_b);
  p->window_expansion = 0;
  p->window_expansion_mode = 0;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A range starting past sprite 127 or holding none is stored as 0, 0, which switches it off. One
// running past the end is trimmed: first 120 with count 20 keeps 8.
void set_oam_range(uint8_t* first_out, uint8_t* count_out, unsigned first, unsigned count) {
  if (first >= 128 || count == 0) {
    *first_out = 0;
    *count_out = 0;
    return;
  }
  *first_out = (uint8_t)first;
  *count_out = (uint8_t)(count < 128 - first ? count : 128 - first);
}

// The 16 bytes hold one bit per sprite, with sprite s at bit s & 7 of byte s >> 3. They are
// copied, so the caller's array need not outlive the call; null switches the hints off.
void set_hints(uint8_t* on, uint8_t* hints, const uint8_t* src) {
  if (!src) {
    *on = 0;
    memset(hints, 0, 16);
    return;
  }
  memcpy(hints, src, 16);
  *on = 1;
}

// A segment list is usable when every source range is a non-empty part of
// the 256 view columns and the destinations are non-empty and run left to
// right without overlapping.
bool segments_valid(const PpuElasticSegment* s, int count) {
  for (int i = 0; i < count; i++) {
    if (!(0 <= s[i].src_first && s[i].src_first < s[i].src_end && s[i].src_end <= 256)) return false;
    if (!(s[i].dst_first < s[i].dst_end)) return false;
    if (i > 0 && s[i].dst_first < s[i - 1].dst_end) return false;
  }
  return true;
}

// Stores the band or, when anything is off, switches the slot off; true when
// stored.
bool store_elastic(Ppu* p, int slot, int layer, uint8_t first, uint8_t last, const PpuElasticSegment* segments,
                   int count) {
  PpuElasticSegment* dst = p->elastic_segments[slot][layer];
  // Cleared on both paths, so entries past count are zero and a refused list leaves nothing of the
  // old one.
  memset(dst, 0, sizeof p->elastic_segments[slot][layer]);
  if (first < last && segments && count >= 1 && count <= 8 && segments_valid(segments, count)) {
    p->elastic_first[slot][layer] = first;
    p->elastic_last[slot][layer] = last;
    p->elastic_count[slot][layer] = (uint8_t)count;
    memcpy(dst, segments, (size_t)count * sizeof(PpuElasticSegment));
    return true;
  }
  p->elastic_first[slot][layer] = 0;
  p->elastic_last[slot][layer] = 0;
  p->elastic_count[slot][layer] = 0;
  return false;
}

void store_anchor(Ppu* p, int slot, int layer, uint8_t first, uint8_t last, uint16_t c1, uint16_t c2) {
  // A refused band is stored as four zeros, and 0..0 covers no line. c1 must be non-zero as well
  // as below c2.
  const bool ok = first < last && c1 != 0 && c1 < c2;
  p->anchor_band_first[slot][layer] = ok ? first : 0;
  p->anchor_band_last[slot][layer] = ok ? last : 0;
  p->anchor_band_src_first[slot][layer] = ok ? c1 : 0;
  p->anchor_band_src_last[slot][layer] = ok ? c2 : 0;
}

void store_world_mirror(Ppu* p, int slot, int layer, uint8_t first, uint8_t last, uint16_t from, uint16_t to) {
  const bool ok = first < last && from < to;
  p->world_mirror_first[slot][layer] = ok ? first : 0;
  p->world_mirror_last[slot][layer] = ok ? last : 0;
  p->world_mirror_from[slot][layer] = ok ? from : 0;
  p->world_mirror_to[slot][layer] = ok ? to : 0;
}

}  // namespace

// ---- margins ----

void PpuSetExtraSpace(Ppu* ppu, unsigned extra) {
  if (!ppu) return;
  const uint16_t e = (uint16_t)(extra < (unsigned)kPpuMaxMargin ? extra : (unsigned)kPpuMaxMargin);
  ppu->extra_space = ppu->extra_left = ppu->extra_right = e;
  clear_layer_policies(ppu);
}

// Reserves the width but keeps both sides closed; PpuSetExtraSideSpace can then open each up to
// extra_space.
void PpuSetExtraSpaceCentered(Ppu* ppu, unsigned extra) {
  if (!ppu) return;
  ppu->extra_space = (uint16_t)(extra < (unsigned)kPpuMaxMargin ? extra : (unsigned)kPpuMaxMargin);
  ppu->extra_left = ppu->extra_right = 0;
  clear_layer_policies(ppu);
}

// Depends on extra_space being set first, since it caps both sides: with 48 reserved, 60 and 30
// become 48 and 30. Layer bands are not cleared here, so those computed from the old widths must
// be set again.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int /*unused*/) {
  if (!ppu) return;
  ppu->extra_left = (uint16_t)clamp_int(left, 0, ppu->extra_space);
  ppu->extra_right = (uint16_t)clamp_int(right, 0, ppu->extra_space);
}

int PpuWsExtraOverride() {
  // Read once and kept for the life of the process. Unset or empty gives -1, while text without a
  // leading number gives 0, because strtol returns 0 for it.
  static const int cached = [] {
    const char* s = getenv("TESSERA_WS_EXTRA");
    if (!s || !*s) return -1;
    long v = strtol(s, nullptr, 10);
    if (v > kPpuMaxMargin) v = kPpuMaxMargin;
    if (v < -1000000) v = -1000000;   // keeps a silly value inside int
    return (int)v;
  }();
  return cached;
}

// ---- HUD and sprites ----

void PpuSetWidescreenHudSplit(Ppu* ppu, unsigned split, int first, int last) {
  if (!ppu) return;
  // Bit 7 belongs to PpuSetWidescreenHudAlwaysVisible, so the split has only 7 bits here: 200
  // would be stored as 72. A band that is not 0 < first < last stores a split of 0, which turns
  // the HUD sprite shift off.
  const uint8_t v = (0 < first && first < last) ? (uint8_t)(split & 0x7F) : 0;
  ppu->hud_split = (uint8_t)((ppu->hud_split & 0x80) | v);
  ppu->hud_oam_split = v;
  ppu->hud_band_first = (uint16_t)first;
  ppu->hud_band_last = (uint16_t)last;
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
  if (!ppu) return;
  ppu->hud_split = (uint8_t)((ppu->hud_split & 0x7F) | ((on & 1) << 7));
}

void PpuSetWsHudOamBand(Ppu* ppu, unsigned split, int first, int last) {
  if (!ppu) return;
  // Takes the split with all 8 bits and leaves hud_split unchanged. PpuSetWidescreenHudSplit
  // writes the same three fields, so the later call wins.
  ppu->hud_oam_split = (0 < first && first < last) ? (uint8_t)split : 0;
  ppu->hud_band_first = (uint16_t)first;
  ppu->hud_band_last = (uint16_t)last;
}

void PpuSetWsHudOamShift(Ppu* ppu, unsigned count) {
  if (!ppu) return;
  ppu->hud_oam_first = 0;
  ppu->hud_oam_count = (uint8_t)(count < 128 ? count : 128);
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, unsigned first, unsigned count) {
  if (!ppu) return;
  set_oam_range(&ppu->hud_oam_first, &ppu->hud_oam_count, first, count);
}

void PpuSetWsHudOamShiftRange2(Ppu* ppu, unsigned first, unsigned count) {
  if (!ppu) return;
  set_oam_range(&ppu->hud_oam_first2, &ppu->hud_oam_count2, first, count);
}

void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* hints16) {
  if (!ppu) return;
  set_hints(&ppu->oam_left_hints_on, ppu->oam_left_hints, hints16);
}

void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16) {
  if (!ppu) return;
  set_hints(&ppu->oam_right_hints_on, ppu->oam_right_hints, hints16);
}

// ---- layer policies ----

void PpuSetWidescreenBg3Widen(Ppu* ppu, unsigned value) {
  if (ppu) ppu->bg3_widen = (uint8_t)value;
}

void PpuSetWidescreenLayerMask(Ppu* ppu, unsigned mask) {
  // A mask of 0 means no restriction, not no layers: ppu_ws_layer_margin_eligible skips the test
  // then.
  if (ppu) ppu->ws_layer_mask = (uint8_t)(mask & 0xF);
}

void PpuSetWidescreenLayerClamp(Ppu* ppu, unsigned mask) {
  // A bit set here, in the mirror mask or in the repeat mask makes ppu_ws_layer_margin_eligible
  // refuse the layer, so its window segments stay within 0..255.
  if (ppu) ppu->ws_layer_clamp = (uint8_t)mask;
}

void PpuSetWidescreenLayerMirror(Ppu* ppu, unsigned mask) {
  if (ppu) ppu->ws_layer_mirror = (uint8_t)mask;
}

void PpuSetWidescreenLayerRepeat(Ppu* ppu, unsigned mask) {
  if (ppu) ppu->ws_layer_repeat = (uint8_t)mask;
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, unsigned layers, unsigned mode) {
  if (!ppu) return;
  // Six bits, because sprites and the colour window can be expanded too. In mode, bit 0 selects
  // window 1 and bit 1 window 2.
  ppu->window_expansion = (uint8_t)(layers & 0x3F);
  ppu->window_expansion_mode = (uint8_t)(mode & 3);
}

void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, uint8_t first, uint8_t last) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->clamp_band_first[layer] = first;
  ppu->clamp_band_last[layer] = last;
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, uint8_t first, uint8_t last) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->repeat_band_first[layer] = first;
  ppu->repeat_band_last[layer] = last;
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, uint8_t first, uint8_t last) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->stretch_band_first[layer] = first;
  ppu->stretch_band_last[layer] = last;
}

void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint16_t a, uint16_t b) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->margin_gap_a[layer] = a;
  ppu->margin_gap_b[layer] = b;
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint16_t a, uint16_t b) {
  if (!ppu || !layer_ok(layer)) return;
  ppu->viewport_inset_a[layer] = a;
  ppu->viewport_inset_b[layer] = b;
}

// Shares slot 0 with the slot form, so either call replaces the other's band.
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, uint8_t first, uint8_t last, uint16_t c1, uint16_t c2) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, first, last, c1, c2);
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last, uint16_t c1,
                                         uint16_t c2) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 1) return;
  store_anchor(ppu, slot, layer, first, last, c1, c2);
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, uint8_t first, uint8_t last, uint16_t from,
                                          uint16_t to) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, first, last, from, to);
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last,
                                              uint16_t from, uint16_t to) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 1) return;
  store_world_mirror(ppu, slot, layer, first, last, from, to);
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, uint8_t first, uint8_t last,
                                      const PpuElasticSegment* segments, int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, first, last, segments, count);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 5) return;
  store_elastic(ppu, slot, layer, first, last, segments, count);
}

int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 5) return 0;
  PpuElasticSegment seg[8];
  int n = 0;
  auto add = [&](int s0, int s1, int d0, int d1) {
    seg[n++] = PpuElasticSegment{(int16_t)s0, (int16_t)s1, (int16_t)d0, (int16_t)d1};
  };
  // Columns a..b and c..d are stretched to fill the left and right margins, and the rest keeps its
  // width. With margins of 40 and the values 16, 64, 192, 240, columns 16..64 land on -24..64 and
  // 192..240 on 192..280, while 0..16 and 240..256 shift outward by 40.
  const bool left = b > a, right = d > c;
  if (!left && !right) {
    add(0, 256, 0, 256);
  } else if (left != right || c < b || d > 256) {
    store_elastic(ppu, slot, layer, 0, 0, nullptr, 0);
    return 0;
  } else {
    // The current margins are worked into the segments, so the band must be set again after either
    // side changes.
    const int L = ppu->extra_left, R = ppu->extra_right;
    int start = -L;
    if (a != 0) {
      add(0, a, -L, a - L);
      start = a - L;
    }
    add(a, b, start, b);
    // Empty pieces are left out, because segments_valid would refuse the whole list for one.
    if (c > b) add(b, c, b, c);
    add(c, d, c, d + R);
    if (d < 256) add(d, 256, d + R, 256 + R);
  }
  return store_elastic(ppu, slot, layer, first, last, seg, n) ? 1 : 0;
}

// ---- line callback and captures ----

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* ctx) {
  if (!ppu) return;
  ppu->line_enhancer = callback;
  ppu->line_enhancer_ctx = callback ? ctx : nullptr;
}

void PpuSetMode2LayerCapture(Ppu* ppu, int layer) {
  if (!ppu) return;
  // Stored as layer + 1 so that 0 can mean off; a layer other than 0 or 1 switches the capture
  // off.
  ppu->mode2_capture = (layer == 0 || layer == 1) ? (uint8_t)(layer + 1) : 0;
}

const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu) {
  if (!ppu || !ppu->mode2_capture) return nullptr;
  // Points into the Ppu itself, so it must not be used after the Ppu is gone.
  return &ppu->mode2_capture_pixels[0][0];
}

const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu) { return ppu ? &ppu->mode2_capture_palette[0][0] : nullptr; }

bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t stride) {
  if (!ppu || slot < 0 || slot > 4) return false;
  if (!pixels) {
    // Unbinding also drops the slot's capture rectangle; binding a new surface keeps it.
    ppu->overlay_pixels[slot] = nullptr;
    ppu->overlay_stride[slot] = 0;
    memset(&ppu->overlay_capture[slot], 0, sizeof ppu->overlay_capture[slot]);
    return true;
  }
  // 256 to 800 pixels per row: the view alone up to the widest line.
  if (stride < 1024 || stride > 3200 || (stride & 3)) return false;
  // Only the pointer is kept, so the pixels must stay allocated until the slot is unbound.
  ppu->overlay_pixels[slot] = pixels;
  ppu->overlay_stride[slot] = stride;
  return true;
}

bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int w, int h, unsigned flags) {
  if (!ppu || slot < 0 || slot > 4 || w <= 0 || h <= 0) return false;
  // 64-bit sums: x + w must not wrap for huge widths.
  const int64_t x0 = x > -kPpuLineOrigin ? x : -kPpuLineOrigin;
  const int64_t x1 = (int64_t)x + w < 528 ? (int64_t)x + w : 528;
  const int64_t y0 = y > 0 ? y : 0;
  const int64_t y1 = (int64_t)y + h < 240 ? (int64_t)y + h : 240;
  if (!(x0 < x1 && y0 < y1)) return false;
  PpuOverlayCapture& c = ppu->overlay_capture[slot];
  c.x0 = (int16_t)x0;
  c.x1 = (int16_t)x1;
  c.y0 = (int16_t)y0;
  c.y1 = (int16_t)y1;
  c.flags = (uint8_t)(flags & 1);
  c.first_sprite = 0;
  // Setting the rectangle selects all 128 sprites in slot 4 again, so PpuSetOverlayOamRange has to
  // follow it.
  c.sprite_count = slot == 4 ? 128 : 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, unsigned first, unsigned count) {
  if (!ppu) return false;
  PpuOverlayCapture& c = ppu->overlay_capture[4];
  // Unlike in set_oam_range, a range past sprite 127 is refused, not trimmed. first < 128 is
  // tested first because 128 - first would wrap as unsigned.
  if (!(first < 128 && count >= 1 && count <= 128 - first && c.x0 < c.x1 && c.y0 < c.y1)) return false;
  c.first_sprite = (uint8_t)first;
  c.sprite_count = (uint8_t)count;
  return true;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  if (ppu) memset(ppu->overlay_capture, 0, sizeof ppu->overlay_capture);
}

void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  memset(ppu->overlay_pixels, 0, sizeof ppu->overlay_pixels);
  memset(ppu->overlay_stride, 0, sizeof ppu->overlay_stride);
  memset(ppu->overlay_capture, 0, sizeof ppu->overlay_capture);
}

bool PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, uint64_t size, uint64_t stride, uint32_t width,
                           uint32_t height, uint32_t scale) {
  if (!ppu) return false;
  if (!pixels) {
    ppu->m7hd_pixels = nullptr;
    ppu->m7hd_stride = 0;
    ppu->m7hd_width = ppu->m7hd_height = ppu->m7hd_scale = 0;
    ppu->m7hd_state = 0;
    return true;
  }
  if (width < 256 || width > 800 || (width & 1)) return false;
  if (((uintptr_t)pixels & 3) || (stride & 3)) return false;
  if (height < 1 || height > 240 || scale < 1 || scale > 4) return false;
  // Stride and size are in bytes, 4 per pixel: 256 wide at scale 4 needs a stride of at least
  // 4096.
  if (stride < (uint64_t)width * scale * 4) return false;
  // stride x height x scale, refused when it overflows 64 bits.
  const uint64_t rows = (uint64_t)height * scale;   // at most 960
  // The range checks make rows at least 1, so the division cannot be by zero.
  if (stride > UINT64_MAX / rows) return false;
  if (stride * rows > size) return false;
  // Reached only when the checks above have passed, so a refused call leaves the earlier binding
  // in place.
  ppu->m7hd_pixels = pixels;
  ppu->m7hd_stride = stride;
  ppu->m7hd_width = width;
  ppu->m7hd_height = height;
  ppu->m7hd_scale = scale;
  ppu->m7hd_state = 0;
  return true;
}
