// The game's options menu: the eleven widescreen/host settings, a save row
// and a close row, driven by the host's frozen-game loop through
// kWsTitleMenu and drawn as a 512 x 448 panel.
#include <cstdio>
#include <cstring>

#include "game/title_menu.h"
#include "game/ws_settings.h"
#include "services/overlay.h"
#include "util/write_notice.h"

namespace {

constexpr int kPanelW = 512, kPanelH = 448;
// Rows 0 to 10 share their numbers with the settings table, so a selection can be passed to the
// WsSetting calls as it is. Rows 11 and 12 have no setting behind them, hence the tests against 10
// before any such call.
constexpr int kRows = 13, kRowSave = 11, kRowClose = 12;
constexpr uint32_t kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyKpEnter = 0x40000058, kKeyF10 = 0x40000043;
constexpr uint32_t kKeyRight = 0x4000004F, kKeyLeft = 0x40000050, kKeyDown = 0x40000051, kKeyUp = 0x40000052;
constexpr uint32_t kGold = 0xFFFFD24D, kText = 0xFFE2E5EB, kDim = 0xFF7F8796, kBar = 0xFF171B25;
constexpr uint32_t kRed = 0xFFFF6B6B;

bool s_open;
int s_selected;
// The pad as the last menu_poll_nav saw it; a button counts as pressed only when its bit is
// missing here.
uint32_t s_prev_pad;
// Kept apart from s_prev_pad because menu_poll_open watches the chord while the menu is closed
// too.
bool s_chord_prev;
// The one direction bit being held, or 0 when none or several are down.
uint32_t s_held_dir;
uint32_t s_hold_start, s_last_repeat;
// Survives closing the menu: open_menu leaves it alone, and only the save row can clear it.
bool s_dirty;
bool s_save_failed;  // the last SAVE left something unwritten
uint32_t s_panel[kPanelW * kPanelH];
const WsMenuHostOps* s_host;

// Indexed by row number, so the order has to follow the settings table.
const char* const kHelp[11] = {"WIDENS THE RACE FIELD",
                               "FIELD ASPECT: AUTO FOLLOWS THE WINDOW",
                               "MAXIMUM FIELD WIDTH IN PIXELS",
                               "HOW THE TRACK MARGINS ARE FILLED",
                               "LAP AND TIME IN THE FRAME CORNERS",
                               "RIDERS STAY VISIBLE IN THE MARGINS",
                               "WINDOW MODE; APPLIED IMMEDIATELY",
                               "SNES PIXEL SHAPE, NOT THE FIELD",
                               "AUDIO VOLUME, IN PERCENT",
                               "LOCAL RADAR IN THE BOTTOM CORNER",
                               "UNLOCKS ALL NINE TOURS"};
// Indexed by the note field of a setting; 0 means no note and is never drawn.
const char* const kNotes[4] = {nullptr, "APPLIES TO THE NEXT RACE", "REQUIRES RESTARTING THE APP",
                               "PERMANENT FOR THIS SAVE; OFF DOES NOT HIDE THE TOURS"};

// The host's fields are read first, so the rows it owns show changes made outside the menu. With
// s_prev_pad at 0, a button still held counts as a new press at the first menu_poll_nav; the
// opening chord's own bits mean nothing there.
void open_menu() {
  WsSettingsSyncHost();
  s_open = true;
  s_selected = 0;
  s_prev_pad = 0;
  s_held_dir = 0;
}

// Adding kRows before the remainder keeps the step up from the first row positive: (0 - 1 + 13) %
// 13 = 12, the close row.
void move(int d) { s_selected = (s_selected + d + kRows) % kRows; }

// False when the host could not save what it was asked to.
bool apply_display(int save) {
  // Without a host or a callback there is nothing to write, which counts as success so that a save
  // is not reported as failed.
  if (s_host && s_host->set_display)
    return s_host->set_display(WsSettingInt(kWsRowFullscreen), WsSettingInt(kWsRowPixelAspect), save) != 0;
  return true;
}

void change_selected(int direction) {
  if (s_selected > 10) return;
  const uint32_t row = uint32_t(s_selected);
  char old[64];
  // The old text is copied because WsSettingValue points into the storage that WsSettingCycle
  // overwrites.
  snprintf(old, sizeof(old), "%s", WsSettingValue(row));
  // A locked row, or a step that ends on the same value, returns 0 and must neither reach the host
  // nor set the unsaved mark.
  if (!WsSettingCycle(row, direction)) return;
  if (row == kWsRowWidescreen) {
    if (s_host && s_host->note_widescreen) s_host->note_widescreen(WsSettingBool(kWsRowWidescreen) ? 1 : 0);
  } else if (row == kWsRowFullscreen || row == kWsRowPixelAspect) {
    // Applied at once but not written (save is 0); only the save row passes 1.
    apply_display(0);
  } else if (row == kWsRowVolume) {
    if (s_host && s_host->set_volume) s_host->set_volume(WsSettingInt(kWsRowVolume), 0);
  } else {
    WsSettingsOnChange(row, old);
  }
  s_dirty = true;
}

void activate_selected() {
  if (s_selected == kRowClose) {
    s_open = false;
  } else if (s_selected == kRowSave) {
    // Each press that fails says why, once, though every write it makes
    // meets the same reason.
    write_notice_new_request();
    WsSettingsSave();
    // The count from WsSettingsSave cannot tell failure from nothing to write, as both give 0;
    // only the error text can.
    bool saved = !*WsSettingsSaveError();
    // The host writes its own rows here. Each call is made even when an earlier one failed, so one
    // failure does not hold back the others.
    if (s_host && s_host->set_widescreen && !s_host->set_widescreen(WsSettingBool(kWsRowWidescreen) ? 1 : 0))
      saved = false;
    if (!apply_display(1)) saved = false;
    if (s_host && s_host->set_volume && !s_host->set_volume(WsSettingInt(kWsRowVolume), 1)) saved = false;
    // A change the host could not write is lost at the next start just like
    // one of ours: the mark stays until a save goes through.
    s_save_failed = !saved;
    // WsSettingsHasUnsaved knows nothing of the host's rows, so after a failed save the earlier
    // mark is kept for them. A save that went through still leaves the mark if one of our own rows
    // is pending.
    s_dirty = (s_save_failed && s_dirty) || WsSettingsHasUnsaved() != 0;
  }
}

// The 8x8 font enlarged one and a half times (12 x 12 cells).
void draw_text15(int x, int y, const char* text, uint32_t color) {
  for (; *text; text++, x += 12) {
    unsigned char u = static_cast<unsigned char>(*text);
    // The glyphs used run from 32 to 95, so small letters are drawn as capitals and other
    // characters as a question mark.
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
    if (u < 32 || u > 95) u = '?';
    const uint8_t* glyph = FONT8[u - 32];
    for (int r = 0; r < 12; r++)
      for (int c = 0; c < 12; c++) {
        const int px = x + c, py = y + r;
        // Clipped pixel by pixel, so a long value is cut at the panel's edge instead of running
        // into the next row of the buffer.
        if (px > kPanelW - 1 || py < 0 || px < 0 || py >= kPanelH) continue;
        // Two source pixels fill three: columns 0, 1, 2, 3 read source columns 0, 0, 1, 2, so
        // every even one is doubled. Bit 0 of a glyph row is its left pixel.
        if (glyph[(2 * r) / 3] & (1u << ((2 * c) / 3))) s_panel[py * kPanelW + px] = color;
      }
  }
}

void draw_panel() {
  uint32_t* p = s_panel;
  // Covers the whole panel, so nothing of the previous drawing needs erasing.
  snes_ovl_fill_rect(p, kPanelW, kPanelH, 0, 0, kPanelW, kPanelH, 0xFF0F1118);
  snes_ovl_fill_rect(p, kPanelW, kPanelH, 0, 0, kPanelW, 40, kBar);
  snes_ovl_draw_text(p, kPanelW, kPanelH, 20, 12, "OPTIONS", kGold, 2);
  snes_ovl_draw_text(p, kPanelW, kPanelH, 360, 16, "F10/SELECT+L", kDim, 1);
  if (s_dirty) snes_ovl_draw_text(p, kPanelW, kPanelH, 400, 28, "* UNSAVED", kGold, 1);
  for (int i = 0; i < kRows; i++) {
    // The last row lands at 52 + 27 * 12 = 376 and its highlight ends before 389, clear of the
    // footer bar at 400.
    const int y = 52 + 27 * i;
    const bool sel = i == s_selected;
    const uint32_t color = sel ? kGold : kText;
    if (sel) {
      snes_ovl_fill_rect(p, kPanelW, kPanelH, 16, y - 12, 480, 25, 0xFF2B2830);
      snes_ovl_stroke_rect(p, kPanelW, kPanelH, 16, y - 12, 480, 25, kGold);
    }
    if (i <= 10) {
      const WsSettingDef* def = WsSetting(uint32_t(i));
      if (sel) draw_text15(20, y - 2, ">", kGold);
      draw_text15(36, y - 2, def ? def->label : "", color);
      char value[80];
      const bool locked = WsSettingLocked(uint32_t(i));
      // The angle brackets show that left and right work; a locked value stands without them. The
      // text is copied at once because the volume row's comes from a shared static buffer.
      snprintf(value, sizeof(value), locked ? "%s" : "<%s>", WsSettingDisplayValue(uint32_t(i)));
      draw_text15(292, y - 2, value, color);
      if (locked) {
        char src[40];
        snprintf(src, sizeof(src), "[%s]", WsSettingSourceName(WsSettingSourceOf(uint32_t(i))));
        snes_ovl_draw_text(p, kPanelW, kPanelH, 464, y, src, kRed, 1);
      }
    } else {
      draw_text15(36, y - 2, i == kRowSave ? "SAVE TO CONFIG.INI" : "CLOSE", color);
    }
  }
  snes_ovl_fill_rect(p, kPanelW, kPanelH, 0, 400, kPanelW, 48, kBar);
  snes_ovl_fill_rect(p, kPanelW, kPanelH, 0, 400, kPanelW, 1, 0xFF303746);
  if (s_selected <= 10) {
    snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 406, kHelp[s_selected], kText, 1);
    const uint32_t row = uint32_t(s_selected);
    // The lock line takes the place of the row's note, as both are drawn at the same height.
    if (WsSettingLocked(row)) {
      char line[80];
      const char* by = WsSettingLockedBy(row);
      snprintf(line, sizeof(line), "LOCKED BY %s", by && *by ? by : "ENVIRONMENT");
      snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 422, line, kGold, 1);
    } else if (const WsSettingDef* def = WsSetting(row); def && def->note > 0 && def->note < 4) {
      snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 422, kNotes[def->note], kGold, 1);
    }
  } else if (s_selected == kRowSave) {
    snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 406, "WRITES THE OPTIONS TO CONFIG.INI", kText, 1);
    if (s_save_failed)
      snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 422, "SAVE FAILED: CONFIG.INI COULD NOT BE WRITTEN", kRed, 1);
    else
      snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 422, "ENVIRONMENT AND CONFIG.LOCAL.INI KEYS ARE NOT TOUCHED", kGold,
                         1);
  } else {
    snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 406, "CLOSES WITHOUT SAVING; CHANGES STAY FOR THIS SESSION", kText, 1);
  }
  snes_ovl_draw_text(p, kPanelW, kPanelH, 16, 437, "F10/ESC CLOSE   ARROWS CHANGE   A/ENTER ACCEPT", kDim, 1);
}

int menu_poll_open(uint32_t pad) {
  // Both bits, 0x400 and 0x004, must be down together.
  const bool chord = (pad & 0x404) == 0x404;
  const bool edge = chord && !s_chord_prev;
  // Updated while the menu is open as well, so a chord held through closing does not open it again
  // until it is released.
  s_chord_prev = chord;
  if (edge && !s_open) {
    open_menu();
    return 1;
  }
  return 0;
}

bool menu_is_open() { return s_open; }
void menu_open() {
  if (!s_open) open_menu();
}
void menu_close() { s_open = false; }

void menu_handle_key(int32_t key, int) {
  const uint32_t k = uint32_t(key);
  if (k == kKeyReturn || k == kKeyKpEnter) activate_selected();
  else if (k == kKeyEscape || k == kKeyF10) s_open = false;
  else if (k == kKeyRight) change_selected(1);
  else if (k == kKeyLeft) change_selected(-1);
  else if (k == kKeyDown) move(1);
  else if (k == kKeyUp) move(-1);
}

void act_direction(uint32_t dir) {
  if (dir == 0x10) move(-1);
  else if (dir == 0x20) move(1);
  else if (dir == 0x40) change_selected(-1);
  else if (dir == 0x80) change_selected(1);
}

void menu_poll_nav(uint32_t pad, uint32_t now) {
  // Bits that are down now and were up at the last poll.
  const uint32_t pressed = pad & ~s_prev_pad;
  // Closing ends the poll: the other buttons pressed with it do nothing.
  if (pressed & 0x1) {
    s_open = false;
  } else {
    if (pressed & 0x100) activate_selected();
    // Opposite directions pressed in the same poll cancel each other.
    if ((pressed & 0x10) && !(pressed & 0x20)) move(-1);
    if ((pressed & 0x20) && !(pressed & 0x10)) move(1);
    if ((pressed & 0x40) && !(pressed & 0x80)) change_selected(-1);
    if ((pressed & 0x80) && !(pressed & 0x40)) change_selected(1);
    const uint32_t dir = pad & 0xF0;
    // dir & (dir - 1) is nonzero when more than one bit is set, as in 0x90 & 0x8F = 0x80, so
    // diagonals never repeat.
    if (dir == 0 || (dir & (dir - 1))) {
      s_held_dir = 0;
    } else if (dir != s_held_dir) {
      s_held_dir = dir;
      // The press itself has acted above. Held from now = 1000, the direction repeats at 1350 at
      // the earliest and then at least 90 apart; unsigned differences stay right when now wraps.
      s_hold_start = s_last_repeat = now;
    } else if (now - s_hold_start >= 350 && now - s_last_repeat >= 90) {
      act_direction(dir);
      s_last_repeat = now;
    }
  }
  s_prev_pad = pad;
}

bool menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!s_open) {
    *pixels = nullptr;
    *width = *height = 0;
    return false;
  }
  // Redrawn on every call, into the same static buffer, so the pixels handed out last only until
  // the next call.
  draw_panel();
  *pixels = s_panel;
  *width = kPanelW;
  *height = kPanelH;
  return true;
}

}  // namespace

// Filled by position, so the order must follow the fields of TitleMenuOps.
const TitleMenuOps kWsTitleMenu = {menu_poll_open, menu_is_open,       menu_open,  menu_handle_key,
                                   menu_poll_nav,  menu_overlay_image, menu_close, kKeyF10};

// Only the pointer is kept, so the table must outlive its use here; null is allowed, as each use
// tests for it.
void WsMenuBindHost(const WsMenuHostOps* ops) { s_host = ops; }

void ws_menu_reset_for_tests() {
  s_open = false;
  s_selected = 0;
  s_prev_pad = 0;
  s_chord_prev = false;
  s_held_dir = 0;
  s_hold_start = s_last_repeat = 0;
  s_dirty = false;
  s_save_failed = false;
}
