/*
 * Turns fresh button presses into moves of a highlight through the active variant's group, and
 * keeps the result in s_sel, which the drawing code reads. The input filter rebuilds the group on
 * every call, so a highlight index carried over is range-checked again before use. Confirming only
 * records a choice; snes_variant_selector_take_switch hands it over once, and
 * snes_variant_selector_sync realigns highlight and profile with the active variant. Drawing uses
 * the group and visibility left by earlier calls, so filter the input before drawing a frame.
 */
#include "services/variant_selector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "services/overlay.h"
#include "services/variant.h"

namespace {

enum : uint16_t {
  kB = 1 << 0,
  kY = 1 << 1,
  kSelect = 1 << 2,
  kStart = 1 << 3,
  kUp = 1 << 4,
  kDown = 1 << 5,
  kLeft = 1 << 6,
  kRight = 1 << 7,
  kA = 1 << 8,
  kX = 1 << 9,
  kL = 1 << 10,
  kR = 1 << 11,
};
// While another variant is highlighted only Select, L and R reach the game.
constexpr uint16_t kBrowseMask = 0x3FB;

struct Selector {
  ContentVariant* group[kVariantMax];
  int count = 0;
  int highlight = 0;
  int pending_profile = 1;
  uint16_t previous = 0;
  // Buttons the selector has taken; each stays hidden from the game until it is released.
  uint16_t guard = 0;
  uint32_t frames = 0;
  int visible = 0;
  int switch_pending = 0;
  // Points at a registry entry, not a copy, and is set only while switch_pending is 1.
  ContentVariant* switch_variant = nullptr;
  int switch_profile = 1;
};
Selector s_sel;

// Variants of the active one's group by selector order; equal orders keep
// registration order.
void rebuild_group() {
  s_sel.count = 0;
  ContentVariant* active = snes_variant_active();
  if (!active) return;
  // Relies on the registry holding at most kVariantMax variants, the size of the group array.
  for (uint32_t i = 0; i < snes_variant_count(); i++) {
    ContentVariant* v = snes_variant_at(i);
    if (std::strcmp(v->group, active->group) == 0) s_sel.group[s_sel.count++] = v;
  }
  std::stable_sort(s_sel.group, s_sel.group + s_sel.count,
                   [](const ContentVariant* a, const ContentVariant* b) { return a->order < b->order; });
}

int active_index() {
  ContentVariant* active = snes_variant_active();
  for (int i = 0; i < s_sel.count; i++)
    if (s_sel.group[i] == active) return i;
  return -1;
}

void upper_copy(char* out, size_t capacity, const char* text) {
  std::snprintf(out, capacity, "%s", text);
  // The cast matters: toupper is undefined for negative char values other than EOF.
  for (char* p = out; *p; p++) *p = char(std::toupper(static_cast<unsigned char>(*p)));
}

}  // namespace

void snes_variant_selector_sync() {
  rebuild_group();
  int a = active_index();
  s_sel.highlight = a < 0 ? 0 : a;
  s_sel.pending_profile = snes_variant_active_profile();
  s_sel.switch_pending = 0;
  s_sel.switch_variant = nullptr;
  // previous is left as it was, so a button still held across a switch does not count as a new
  // press.
  s_sel.guard = 0;
}

uint16_t snes_variant_selector_filter_input(uint16_t pad, const uint8_t* wram) {
  s_sel.frames++;
  rebuild_group();
  // Releasing a button drops its guard bit; a held Left (0x40) stays guarded call after call.
  s_sel.guard &= pad & 0xFFF;
  uint16_t pressed = uint16_t(pad & ~s_sel.previous);
  s_sel.previous = pad;

  ContentVariant* active = snes_variant_active();
  // The address is checked against the 128 KiB of work RAM before the byte is read, so the order
  // of these tests matters.
  bool shown = s_sel.count >= 2 && active && active->selector_enabled && wram && active->selector_address < 0x20000 &&
               wram[active->selector_address] == active->selector_value;
  int a = active_index();
  if (!shown) {
    s_sel.visible = 0;
    s_sel.highlight = a < 0 ? 0 : a;
    // The guard still applies here, so a press used on the banner does not leak into the game when
    // the banner closes.
    return uint16_t(pad & ~s_sel.guard);
  }
  s_sel.visible = 1;
  if (s_sel.highlight >= s_sel.count) s_sel.highlight = 0;
  bool on_active = s_sel.highlight == a;
  // Another variant starts at profile 1; coming back to the active one restores its own profile.
  auto land = [&]() { s_sel.pending_profile = s_sel.highlight == a ? snes_variant_active_profile() : 1; };
  // One action per call: Left wins over Right, and both win over the other buttons.
  if (pressed & kLeft) {
    // Adding count first keeps the remainder from going negative: with 3 variants, 0 becomes (0 +
    // 3 - 1) % 3 = 2.
    s_sel.highlight = (s_sel.highlight + s_sel.count - 1) % s_sel.count;
    land();
    s_sel.guard |= kLeft;
  } else if (pressed & kRight) {
    s_sel.highlight = (s_sel.highlight + 1) % s_sel.count;
    land();
    s_sel.guard |= kRight;
  } else if ((pressed & kUp) && !on_active) {
    // Profiles wrap within 1 to 3: Up from 1 gives 3, Down from 3 gives 1.
    s_sel.pending_profile = s_sel.pending_profile <= 1 ? 3 : s_sel.pending_profile - 1;
    s_sel.guard |= kUp;
  } else if ((pressed & kDown) && !on_active) {
    s_sel.pending_profile = s_sel.pending_profile >= 3 ? 1 : s_sel.pending_profile + 1;
    s_sel.guard |= kDown;
  } else if ((pressed & (kA | kStart)) && !on_active) {
    ContentVariant* v = s_sel.group[s_sel.highlight];
    // A variant that cannot be built is not queued, but the press is still guarded below.
    if (v->check_result == 1) {
      s_sel.switch_pending = 1;
      s_sel.switch_variant = v;
      s_sel.switch_profile = s_sel.pending_profile;
    }
    s_sel.guard |= pressed & (kA | kStart);
  } else if ((pressed & (kB | kY | kX)) && !on_active) {
    if (a >= 0) s_sel.highlight = a;
    s_sel.pending_profile = snes_variant_active_profile();
    s_sel.guard |= pressed & (kB | kY | kX);
  }
  uint16_t out = uint16_t(pad & ~s_sel.guard);
  // Compares afresh because on_active predates this call's move. After B returns to the active
  // variant this mask no longer applies, and only the guard hides the held B.
  if (s_sel.highlight != a) out &= uint16_t(~kBrowseMask);
  return out;
}

int snes_variant_selector_take_switch(ContentVariant** variant_out, int* profile_out) {
  if (!s_sel.switch_pending) return 0;
  s_sel.switch_pending = 0;
  if (variant_out) *variant_out = s_sel.switch_variant;
  if (profile_out) *profile_out = s_sel.switch_profile;
  s_sel.switch_variant = nullptr;
  return 1;
}

void snes_variant_selector_draw(uint32_t* pixels, int pitch_bytes, int width, int height) {
  if (height <= 0 || width <= 0 || !pixels || !s_sel.visible || s_sel.highlight >= s_sel.count) return;
  const int stride = pitch_bytes / 4;
  // Layout is in units of s, doubled from a width of 512 up.
  const int s = width < 512 ? 1 : 2;
  const int top = 4 * s, banner_h = 26 * s;
  // The primitives address tightly packed rows; a padded destination is drawn
  // as a panel of the stride's width clipped to the visible height.
  const int bw = stride;
  const ContentVariant* v = s_sel.group[s_sel.highlight];
  bool on_active = v == snes_variant_active();

  char name[96], status[192];
  upper_copy(name, sizeof name, v->display_name);
  char line[192];
  if (on_active)
    std::snprintf(line, sizeof line, "PLAYING  PROFILE %d", snes_variant_active_profile());
  else if (v->check_result == 1)
    std::snprintf(line, sizeof line, "PROFILE %d/%d  A: PLAY  B: BACK", s_sel.pending_profile, 3);
  else
    std::snprintf(line, sizeof line, "%s", v->status);
  upper_copy(status, sizeof status, line);

  snes_ovl_fill_rect(pixels, bw, height, 0, top, width, banner_h, 0xC0101018u);
  int name_len = int(std::strlen(name));
  int name_x = (width - 8 * s * name_len) / 2;
  int name_y = 7 * s;
  snes_ovl_draw_text(pixels, bw, height, name_x, name_y, name, on_active ? 0xFF6BE06Bu : 0xFFF0F0F0u, s);
  // The arrows are steady while browsing; on the active variant they blink, 16 filter calls off
  // and 16 on.
  if (s_sel.count >= 2 && (!on_active || (s_sel.frames / 16) % 2 == 1)) {
    snes_ovl_draw_text(pixels, bw, height, name_x - 16 * s, name_y, "<", 0xFFFFD24Du, s);
    snes_ovl_draw_text(pixels, bw, height, name_x + 8 * s * name_len + 8 * s, name_y, ">", 0xFFFFD24Du, s);
  }
  // Text wider than the frame starts at the left edge: 40 characters at width 256 would give -32,
  // raised to 0.
  int status_x = std::max(0, (width - 8 * s * int(std::strlen(status))) / 2);
  uint32_t status_color = on_active ? 0xFF8A8A96u : v->check_result == 1 ? 0xFFF0F0F0u : 0xFFFF8A6Bu;
  snes_ovl_draw_text(pixels, bw, height, status_x, name_y + 10 * s, status, status_color, s);
  // Each dot is 4 units wide with a gap of 2, so 3 dots at width 256 start at (256 - 18) / 2 =
  // 119.
  int dot_x = (width - 6 * s * s_sel.count) / 2;
  int dot_y = top + banner_h - 3 * s;
  for (int i = 0; i < s_sel.count; i++)
    snes_ovl_fill_rect(pixels, bw, height, dot_x + i * 6 * s, dot_y, 4 * s, 2 * s,
                       i == s_sel.highlight ? 0xFFFFD24Du : 0xFF8A8A96u);
}

int snes_variant_selector_visible() { return s_sel.visible; }
int snes_variant_selector_highlight_index() { return s_sel.highlight; }
int snes_variant_selector_highlight_profile() { return s_sel.pending_profile; }

void snes_variant_selector_reset_for_tests() { s_sel = Selector{}; }
