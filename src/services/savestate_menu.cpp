/*
 * Holds the whole menu in one static MenuState that pad samples, keys and netplay calls change. A
 * change to the selection or status marks the panel stale, and snes_savestate_menu_overlay_image
 * repaints it when the host next asks for the picture. Thumbnails start as the last noted frame or
 * a composed one, are written beside the slot's file, and are read back from disk for drawing. In
 * a match, opening, saving and loading are requests to the netplay layer, which drives the menu
 * through the netplay functions near the end.
 */
#include "services/savestate_menu.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "services/netplay.h"
#include "services/osd.h"
#include "services/overlay.h"
#include "services/snapshot.h"
#include "util/atomic_file.h"
#include "util/user_file.h"

namespace {

constexpr int kThumbPixels = kSavestateThumbWidth * kSavestateThumbHeight;
constexpr int kPW = kSavestatePanelWidth, kPH = kSavestatePanelHeight;

// Cleared with memset by the test reset, so its members must stay plain data; one with a
// constructor, such as std::string, would be corrupted.
struct MenuState {
  uint8_t open;
  int32_t selected;
  // Direction being held: 1 for down, -1 for up, 0 for neither. next_repeat is the tick at which
  // it moves the selection again.
  int32_t held;
  int32_t next_repeat;
  char status[48];
  uint8_t scanned;
  int32_t mirror;
  uint8_t panel_current;
  // Buttons withheld from the game after the menu closes; each bit drops out once its button is
  // seen released.
  uint32_t guard;
  uint32_t prev_pad;
  SnesSavestateCompose compose;
  // Room for a composed frame of 262144 pixels, which is 1 MiB and too much to put on the stack.
  uint32_t scratch[kSavestateComposeCapacity];
  uint32_t live_thumb[kThumbPixels];
  bool live_valid;
  // The newest game frame as noted, not yet reduced to the live thumbnail:
  // that happens only when the menu opens or a slot is saved, not on every
  // frame. The host leaves the frame untouched until it notes the next one.
  const uint32_t* noted;
  int32_t noted_w, noted_h;
  uint32_t thumbs[kSnapshotSlotCount][kThumbPixels];
  int32_t thumb_valid[kSnapshotSlotCount];
  uint32_t panel[kPW * kPH];
};

MenuState m;
// The slot the host saves at quit and loads at start, -1 when none: the menu
// marks it, and a save into it says so.
int s_autosave_slot = -1;

bool match() { return snes_netplay_active() != 0; }

// Reads through the noted pointer, so it has to run while the host still keeps that frame.
// Clearing the pointer afterwards means one frame is reduced at most once, and later calls keep
// the thumbnail already made.
void settle_live_thumb() {
  if (!m.noted) return;
  snes_savestate_thumbnail_downsample(m.live_thumb, m.noted, m.noted_w, m.noted_h);
  m.live_valid = true;
  m.noted = nullptr;
}
bool host_ready() { return snes_netplay_is_host() && snes_netplay_menu_ready(); }
// A match offers slots 0 to 11, the same range the netplay entry points accept, which leaves out
// the quick slot.
int slot_count() { return match() ? 12 : kSnapshotSlotCount; }
void stale() { m.panel_current = 0; }

void set_status(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_status(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // Text beyond 47 characters is cut to fit the buffer.
  std::vsnprintf(m.status, sizeof m.status, format, ap);
  va_end(ap);
  stale();
}

void clear_status() {
  m.status[0] = 0;
  stale();
}

// Size of the slot's file, or -1 when it is missing (or its path cannot be built).
long long slot_file_size(int slot, time_t* mtime = nullptr) {
  std::string path = rtl_snapshot_slot_path(slot);
  struct stat st;
  // A file of no bytes gives 0, and callers treat that as an empty slot just like -1.
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  if (mtime) *mtime = st.st_mtime;
  return static_cast<long long>(st.st_size);
}

// Rebuilds the thumbnails from disk alone. A slot whose file is missing, short or of another size
// ends up not valid, and draw_row then shows a placeholder.
void rescan_thumbnails() {
  std::vector<uint8_t> bytes(kSavestateThumbFileSize);
  for (int slot = 0; slot < kSnapshotSlotCount; slot++) {
    m.thumb_valid[slot] = 0;
    std::string path = rtl_snapshot_slot_path(slot);
    if (path.empty()) continue;
    path += ".thumb";
    FILE* f = user_file_fopen(path.c_str(), kSnapshotFileLimit);
    if (!f) continue;
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    uint32_t head[3];
    // The read asks for exactly 12 + 4 * 128 * 112 = 57356 bytes, so a shorter file is rejected
    // here and bytes past that length are ignored.
    if (got < bytes.size()) continue;
    std::memcpy(head, bytes.data(), sizeof head);
    if (std::memcmp(bytes.data(), "STHB", 4) != 0 || head[1] != kSavestateThumbWidth ||
        head[2] != kSavestateThumbHeight)
      continue;
    std::memcpy(m.thumbs[slot], bytes.data() + 12, sizeof m.thumbs[slot]);
    m.thumb_valid[slot] = 1;
  }
  m.scanned = 1;
}

void close_local() {
  m.open = 0;
  m.mirror = 0;
  m.held = 0;
  m.guard = m.prev_pad;  // buttons held now stay hidden from the game until released
  clear_status();
}

void move(int d) {
  int count = slot_count();
  // The second addition keeps the result from being negative: in a match, going up from slot 0
  // gives (-1 % 12 + 12) % 12 = 11.
  m.selected = ((m.selected + d) % count + count) % count;
  clear_status();
  snes_netplay_menu_cursor(m.selected);
}

// A slot that is not written (its file read-only, say) keeps its thumbnail
// too: the picture stays the one of the state still in the file. Saved as
// the slot keys save, so the log names the state before it is written.
bool write_slot(int slot, SnapshotWhy* why = nullptr) {
  if (!rtl_snapshot_save_slot(slot, why)) return false;
  // A freshly composed picture is preferred. Without a callback, or when it fails or reports an
  // unusable size, the thumbnail comes from the last noted frame instead.
  if (m.compose) {
    int w = 0, h = 0;
    if (m.compose(m.scratch, kSavestateComposeCapacity, &w, &h) && w > 0 && h > 0 &&
        static_cast<long long>(w) * h <= kSavestateComposeCapacity) {
      snes_savestate_thumbnail_downsample(m.live_thumb, m.scratch, w, h);
      m.live_valid = true;
      // Dropped so that snes_savestate_menu_note_slot_saved, which settles the noted frame first,
      // does not overwrite the composed picture.
      m.noted = nullptr;
    }
  }
  snes_savestate_menu_note_slot_saved(slot);
  return true;
}

void submit(bool save) {
  int sel = m.selected;
  bool quick = sel == kSnapshotQuickSlot;
  if (match()) {
    // Applies to saves and loads alike: outside the host's ready state the press does nothing and
    // the status stays as it was.
    if (!host_ready()) return;
    if (save) {
      if (snes_netplay_menu_save(sel))
        set_status("SAVING SLOT %02d ON EVERY PEER", sel + 1);
      else
        set_status("BUSY - TRY AGAIN: SLOT %02d", sel + 1);
    } else if (slot_file_size(sel) <= 0) {
      // Judged by this machine's own file, before any load request goes to the netplay layer.
      set_status("SLOT %02d IS EMPTY", sel + 1);
    } else if (snes_netplay_menu_load(sel)) {
      set_status("LOADING SLOT %02d ON EVERY PEER", sel + 1);
    } else {
      set_status("BUSY - TRY AGAIN: SLOT %02d", sel + 1);
    }
    return;
  }
  // The quick slot has words of its own; the others show their number.
  auto status = [&](const char* quick_text, const char* slot_format) {
    if (quick)
      set_status("%s", quick_text);
    else
      set_status(slot_format, sel + 1);
  };
  if (save) {
    SnapshotWhy why;
    const bool ok = write_slot(sel, &why);
    if (ok)
      status("QUICK STATE SAVED", "SAVED SLOT %02d");
    else if (std::strcmp(why.brief, kSnapshotReadOnly) == 0)
      status("QUICK SLOT IS READ-ONLY: NOT SAVED", "SLOT %02d IS READ-ONLY: NOT SAVED");
    else
      status("QUICK SAVE FAILED", "SAVE FAILED: SLOT %02d");
    snes_savestate_announce_save(sel, ok, snapshot_why_shown(why));
    return;
  }
  // Loaded as the slot keys load: the log names the state before it is read
  // (a crash inside names it) and then what came of it.
  const SnapshotLoad outcome = rtl_snapshot_load_slot(sel);
  switch (outcome) {
    // Closing clears the status line, so a successful load sets no text here; the on-screen
    // message below reports it.
    case SnapshotLoad::kLoaded: snes_savestate_menu_close(); break;
    case SnapshotLoad::kEmpty: status("QUICK SLOT IS EMPTY", "SLOT %02d IS EMPTY"); break;
    case SnapshotLoad::kForeign:
      status("REFUSED: QUICK SLOT IS ANOTHER CARTRIDGE'S", "REFUSED: SLOT %02d IS ANOTHER CARTRIDGE'S");
      break;
    case SnapshotLoad::kFailed: status("QUICK LOAD FAILED", "LOAD FAILED: SLOT %02d"); break;
  }
  snes_savestate_announce_load(sel, outcome);
}

// ---- Panel -----------------------------------------------------------------

void fill(int x, int y, int w, int h, uint32_t c) { snes_ovl_fill_rect(m.panel, kPW, kPH, x, y, w, h, c); }
void stroke(int x, int y, int w, int h, uint32_t c) { snes_ovl_stroke_rect(m.panel, kPW, kPH, x, y, w, h, c); }
void text(int x, int y, const char* t, uint32_t c, int scale = 1) {
  snes_ovl_draw_text(m.panel, kPW, kPH, x, y, t, c, scale);
}

void draw_row(int k, int slot) {
  // Rows start at 52, 164 and 276 and are 106 high, so the last ends at 382, above the footer at
  // 388.
  int y = 52 + 112 * k;
  bool sel = slot == m.selected;
  fill(20, y, 472, 106, sel ? 0xFF2B2830 : 0xFF191D27);
  stroke(20, y, 472, 106, sel ? 0xFFFFD24D : 0xFF303746);
  char label[24];  // room for any int the compiler cannot rule out
  if (slot == kSnapshotQuickSlot)
    std::snprintf(label, sizeof label, "QUICK");
  else
    std::snprintf(label, sizeof label, "SLOT %02d", slot + 1);
  text(32, y + 14, label, sel ? 0xFFFFD24D : 0xFFE2E5EB);
  // A state saved here by hand is replaced when the game quits: say so
  // before the player picks this slot.
  if (slot == s_autosave_slot) {
    text(32, y + 30, "AUTOSAVE", 0xFF5FA8FF);
    text(242, y + 58, "AUTOSAVE WRITES IT AT QUIT", 0xFF5FA8FF);
  }
  time_t mtime = 0;
  long long size = slot_file_size(slot, &mtime);
  if (m.thumb_valid[slot]) {
    // Nearest-pixel scaling from 128 x 112 to 116 x 100. The last target pixel, tx 115 and ty 99,
    // reads column 126 and row 110, inside the thumbnail. These writes bypass the clipped drawing
    // helpers' arguments, so the row position must keep them within the panel.
    for (int ty = 0; ty < 100; ty++)
      for (int tx = 0; tx < 116; tx++)
        m.panel[(y + 3 + ty) * kPW + 108 + tx] =
            m.thumbs[slot][(ty * kSavestateThumbHeight / 100) * kSavestateThumbWidth + tx * kSavestateThumbWidth / 116] |
            0xFF000000u;
    stroke(108, y + 3, 116, 100, 0xFF3A4352);
  } else {
    fill(108, y + 3, 116, 100, 0xFF242A35);
    stroke(108, y + 3, 116, 100, 0xFF3A4352);
    if (size > 0)
      text(142, y + 46, "SAVED", 0xFF9AA3B2);
    else
      text(142, y + 46, "NEW", 0xFF707887);
  }
  char date[32] = "NEW SLOT";
  if (size > 0) {
    struct tm tmv;
    if (localtime_r(&mtime, &tmv)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tmv);
  }
  text(242, y + 42, date, sel ? 0xFFFFFFFF : 0xFFB2B8C2);
  if (sel) text(420, y + 84, "SELECT", 0xFFFFD24D);
}

// Paints from back to front, since later fills cover earlier pixels. Slot sizes and dates are read
// from disk during the painting, so a file changed elsewhere shows up at the next repaint.
void draw_panel() {
  fill(0, 0, kPW, kPH, 0xFF0F1118);
  fill(0, 0, 512, 40, 0xFF171B25);
  text(20, 12, "SAVE STATES", 0xFFFFD24D, 2);
  text(384, 16, "SELECT+R MENU", 0xFFB8BDC8);
  if (!m.scanned) rescan_thumbnails();
  int count = slot_count();
  // Keeps the selected slot in the middle of three rows except at the ends. With 12 slots,
  // selection 0 gives first 0, selection 5 gives 4, and selection 11 gives 9.
  int first = m.selected > count - 2 ? count - 3 : (m.selected > 1 ? m.selected : 1) - 1;
  char range[32];
  std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, count);
  text(20, 42, range, 0xFF7F8796);
  for (int k = 0; k < 3; k++) draw_row(k, first + k);
  fill(0, 388, 512, 60, 0xFF171B25);
  snes_ovl_draw_button(m.panel, kPW, kPH, 20, 398, 'A', 0xFF6BE06B);
  text(44, 402, "LOAD", 0xFFE2E5EB);
  snes_ovl_draw_button(m.panel, kPW, kPH, 116, 398, 'X', 0xFF5FA8FF);
  text(140, 402, "SAVE", 0xFFE2E5EB);
  snes_ovl_draw_button(m.panel, kPW, kPH, 212, 398, 'B', 0xFFFF6B6B);
  text(236, 402, "BACK", 0xFFE2E5EB);
  text(316, 402, "UP DOWN SLOT", 0xFF7F8796);
  text(20, 422, m.mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       0xFFB8BDC8);
  if (m.status[0]) text(20, 436, m.status, 0xFFFFD24D);
  m.panel_current = 1;
}

}  // namespace

// Expects positive sizes and rows packed without padding, because the width doubles as the row
// stride. Sources smaller than the thumbnail have their pixels repeated.
void snes_savestate_thumbnail_downsample(uint32_t* thumb, const uint32_t* pixels, int width, int height) {
  uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // The source column of each thumbnail column, worked out once, not per row.
  uint32_t column[kSavestateThumbWidth];
  // For a 256-pixel-wide frame, thumbnail column 127 reads source column 254; the division rounds
  // down, so the index stays below the width.
  for (uint32_t x = 0; x < kSavestateThumbWidth; x++) column[x] = x * w / kSavestateThumbWidth;
  for (uint32_t y = 0; y < kSavestateThumbHeight; y++) {
    const uint32_t* row = pixels + static_cast<size_t>(h * y / kSavestateThumbHeight) * w;
    uint32_t* out = thumb + y * kSavestateThumbWidth;
    for (uint32_t x = 0; x < kSavestateThumbWidth; x++) out[x] = row[column[x]] | 0xFF000000u;
  }
}

bool snes_savestate_menu_is_open() { return m.open != 0; }
int snes_savestate_menu_selected() { return m.selected; }
const char* snes_savestate_menu_status() { return m.status; }

// Opens on the sample that completes the chord: 0x800 followed by 0x804 opens, while a second
// 0x804 does not. The sample is stored in prev_pad, which snes_savestate_menu_poll_nav also uses,
// so passing one sample to both would hide its new presses from the second call.
int snes_savestate_menu_poll_open(uint32_t pad) {
  uint32_t prev = m.prev_pad;
  m.prev_pad = pad;
  if ((pad & kSavestateMenuChord) != kSavestateMenuChord || m.open ||
      (prev & kSavestateMenuChord) == kSavestateMenuChord)
    return 0;
  bool netplay = match();
  if (netplay) {
    if (!snes_netplay_menu_open()) return 0;
    // The quick slot lies outside the range a match offers, so the selection moves to the first
    // slot.
    if (m.selected == kSnapshotQuickSlot) m.selected = 0;
  }
  settle_live_thumb();  // the picture the player saw before the menu
  m.open = 1;
  m.mirror = 0;
  if (netplay)
    set_status("PAUSING EVERY PEER ON ONE FRAME...");
  else
    clear_status();
  // Makes the first repaint read the thumbnails again, picking up files changed since the menu was
  // last open.
  m.scanned = 0;
  m.held = 0;
  stale();
  return 1;
}

void snes_savestate_menu_poll_nav(uint32_t pad, int32_t now) {
  if ((match() && !host_ready()) || !m.open) {
    // Recorded even while input is ignored, so a button held through the wait does not count as a
    // new press afterwards.
    m.prev_pad = pad;
    return;
  }
  uint32_t pressed = pad & ~m.prev_pad;
  m.prev_pad = pad;
  // Some part of the chord must be newly pressed; otherwise the chord that opened the menu would
  // close it again while still held.
  if (((pad & kSavestateMenuChord) == kSavestateMenuChord && (pressed & kSavestateMenuChord)) || (pressed & kSavestatePadB)) {
    snes_savestate_menu_close();
    return;
  }
  if (pressed & kSavestatePadA) {
    submit(false);
    return;
  }
  if (pressed & kSavestatePadX) {
    submit(true);
    return;
  }
  // Down wins when both directions are held, and a new press of A or X has already returned, so it
  // takes precedence over movement.
  int dir = (pad & kSavestatePadDown) ? 1 : (pad & kSavestatePadUp) ? -1 : 0;
  if (dir == 0) {
    m.held = 0;
  } else if (dir == m.held) {
    // Millisecond ticks wrap: compare by signed difference.
    if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(m.next_repeat)) < 0) return;
    // Counted from now and not from the missed deadline, so a late poll moves one slot instead of
    // catching up with several.
    m.next_repeat = static_cast<int32_t>(static_cast<uint32_t>(now) + 90u);
    move(dir);
  } else {
    m.held = dir;
    // The first step is immediate and the next waits longer: a direction pressed at 1000 ms and
    // polled on time moves at 1000, 1350 and 1440.
    m.next_repeat = static_cast<int32_t>(static_cast<uint32_t>(now) + 350u);
    move(dir);
  }
}

void snes_savestate_menu_handle_key(int key, int repeat) {
  // Auto-repeated key events are dropped, so a held key acts once.
  if (!m.open || repeat) return;
  bool netplay = match();
  if (netplay && !host_ready()) return;
  // Escape is 27 and Backspace is 8.
  if (key == 27 || key == 8) {
    snes_savestate_menu_close();
    return;
  }
  int slot = -1;
  // The keys follow the number row: 1 to 9 pick slots 0 to 8, then 0, minus and equals pick 9, 10
  // and 11. Any other key leaves -1 and is ignored below.
  if (key >= '1' && key <= '9') slot = key - '1';
  if (key == '0') slot = 9;
  if (key == '-') slot = 10;
  if (key == '=') slot = 11;
  if (key == 'q' && !netplay) slot = kSnapshotQuickSlot;
  if (slot < 0 || slot >= slot_count()) return;
  m.selected = slot;
  clear_status();
  snes_netplay_menu_cursor(slot);
}

// During a paused match the host asks the netplay layer to close and other peers' requests are
// ignored. Neither path clears the local state, which snes_savestate_menu_netplay_hide does.
void snes_savestate_menu_close() {
  if (match() && snes_netplay_menu_paused()) {
    if (snes_netplay_is_host()) snes_netplay_menu_close();
    return;
  }
  close_local();
}

// Needs to see the release of a guarded button. With guard 0x100 and pad 0x101 the game gets
// 0x001; after a sample without 0x100 the bit leaves the guard, and the next press passes through.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad) {
  uint32_t result = pad & ~m.guard;
  m.guard &= pad;
  return result;
}

void snes_savestate_menu_set_compose(SnesSavestateCompose callback) { m.compose = callback; }

void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels) return;
  // Frames drawn while the menu is open are ignored, so the thumbnail keeps showing the game as it
  // was before. The exception is a match whose menu is not ready yet, where the game may still
  // advance.
  if (m.open && !(match() && !snes_netplay_menu_ready())) return;
  m.noted = pixels;
  m.noted_w = width;
  m.noted_h = height;
  // With the menu open (a netplay match still settling) a save may follow
  // before the host notes another frame: reduce it now.
  if (m.open) settle_live_thumb();
}

void snes_savestate_menu_note_slot_saved(int slot) {
  if (slot < 0 || slot > kSnapshotQuickSlot) return;
  settle_live_thumb();
  // With no picture yet, no thumbnail is written and a file already there stays.
  if (m.live_valid) {
    std::string path = rtl_snapshot_slot_path(slot);
    if (!path.empty()) {
      path += ".thumb";
      std::vector<uint8_t> bytes(kSavestateThumbFileSize);
      // Stored low byte first, 0x42485453 becomes the bytes S, T, H, B that rescan_thumbnails
      // compares.
      const uint32_t head[3] = {0x42485453u /* "STHB" */, kSavestateThumbWidth, kSavestateThumbHeight};
      std::memcpy(bytes.data(), head, sizeof head);
      std::memcpy(bytes.data() + 12, m.live_thumb, sizeof m.live_thumb);
      // Replaced whole: a crash mid-write leaves the previous thumbnail.
      atomic_file_write(path.c_str(), bytes.data(), bytes.size());
    }
  }
  // Read back from disk, so the panel shows what the file holds even if the write did not succeed.
  rescan_thumbnails();
  stale();
}

bool snes_savestate_save_slot(int slot, SnapshotWhy* why) {
  if (!rtl_snapshot_save_slot(slot, why)) return false;
  // Unlike write_slot, this path does not call the compose callback; the picture is the last noted
  // frame or the live thumbnail already made.
  snes_savestate_menu_note_slot_saved(slot);
  return true;
}

bool snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!m.open) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  if (!m.panel_current) draw_panel();
  // The caller gets a pointer into the static panel, not a copy, so its pixels change with a later
  // repaint.
  if (pixels) *pixels = m.panel;
  if (width) *width = kPW;
  if (height) *height = kPH;
  return true;
}

// Fits the largest 4:3 rectangle into the window and centres it. For 1920 x 1080 the width becomes
// 1440 with x = 240; for 800 x 800 the height becomes 600 with y = 100. A size of zero or less
// yields an empty rectangle, and the 64-bit products avoid overflow.
void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h) {
  int rw = 0, rh = 0, rx = 0, ry = 0;
  if (width > 0 && height > 0) {
    rw = width;
    rh = height;
    if (3LL * width > 4LL * height)
      rw = static_cast<int>(4LL * height / 3);
    else
      rh = static_cast<int>(3LL * width / 4);
    rx = rw ? (width - rw) / 2 : 0;
    ry = rh ? (height - rh) / 2 : 0;
  }
  if (x) *x = rx;
  if (y) *y = ry;
  if (w) *w = rw;
  if (h) *h = rh;
}

void snes_savestate_menu_netplay_show() {
  // Skipped where the chord already opened the menu, so that machine keeps its live picture and
  // status line.
  if (!m.open) {
    settle_live_thumb();
    m.open = 1;
    m.held = 0;
    clear_status();
  }
  if (m.selected == kSnapshotQuickSlot) m.selected = 0;
  rescan_thumbnails();
  stale();
  if (snes_netplay_is_host())
    snes_netplay_menu_cursor(m.selected);
  else
    m.mirror = 1;
}

void snes_savestate_menu_netplay_hide() {
  if (m.open) close_local();
}

void snes_savestate_menu_netplay_cursor(int slot) {
  // Out-of-range slots are dropped, not wrapped as move does.
  if (slot < 0 || slot > 11) return;
  m.selected = slot;
  clear_status();
}

void snes_savestate_menu_netplay_status(const char* format, int slot, ...) {
  rescan_thumbnails();
  if (!format) return;
  // The format's first conversion takes the slot as the player counts it
  // (slot + 1); the rest of the format takes the further values.
  const char* p = format;
  while (*p && !(p[0] == '%' && p[1] != '%')) p += (p[0] == '%' && p[1] == '%') ? 2 : 1;
  if (*p) {
    p++;
    while (*p && !std::strchr("diouxXcs", *p)) p++;
    if (*p) p++;
  }
  // The slot is a named parameter, outside the variable arguments, so the format is printed in two
  // parts. With "SLOT %02d FROM %s" and slot 4, the head prints "SLOT 05" and " FROM %s" takes the
  // further values. The first conversion must therefore accept an int.
  std::string head(format, static_cast<size_t>(p - format));
  int n = std::snprintf(m.status, sizeof m.status, head.c_str(), slot + 1);
  // When the head alone fills the buffer there is no room left, and the tail is skipped.
  if (n >= 0 && static_cast<size_t>(n) < sizeof m.status) {
    va_list ap;
    va_start(ap, slot);
    std::vsnprintf(m.status + n, sizeof m.status - static_cast<size_t>(n), p, ap);
    va_end(ap);
  }
  stale();
}

bool snes_savestate_menu_netplay_write_slot(int slot) {
  if (slot < 0 || slot > 11) return false;
  return write_slot(slot);
}

void snes_savestate_menu_reset_for_tests() {
  // Clears the compose callback and the noted frame too, so a test has to set them again.
  std::memset(&m, 0, sizeof m);
  s_autosave_slot = -1;
}

void snes_savestate_set_autosave_slot(int slot) {
  // Any slot outside the list becomes -1, which no row matches, so no mark is drawn.
  s_autosave_slot = slot >= 0 && slot < kSnapshotSlotCount ? slot : -1;
  stale();
}

void snes_savestate_announce_save(int slot, bool ok, const char* why) {
  char t[kOsdMessageMax + 1];
  // A stated reason takes priority over the other wordings; a failure without one falls through to
  // the general messages below.
  if (!ok && why && *why) {
    if (slot == kSnapshotQuickSlot)
      std::snprintf(t, sizeof t, "Quick slot not saved: %s", why);
    else
      std::snprintf(t, sizeof t, "Slot %d not saved: %s", slot + 1, why);
    snes_osd_push(t, 2000);
  } else if (slot == kSnapshotQuickSlot) {
    snes_osd_push(ok ? "Quick state saved" : "Quick save failed", 2000);
  } else if (ok && slot == s_autosave_slot) {
    std::snprintf(t, sizeof t, "Slot %d saved (autosave slot)", slot + 1);
    snes_osd_push(t, 2000);
  } else if (ok) {
    snes_osd_push_slot_saved(slot);
  } else {
    snes_osd_push_slot_save_failed(slot);
  }
}

void snes_savestate_announce_load(int slot, SnapshotLoad outcome) {
  const bool quick = slot == kSnapshotQuickSlot;
  switch (outcome) {
    case SnapshotLoad::kLoaded:
      quick ? snes_osd_push("Quick state loaded", 2000) : snes_osd_push_slot_loaded(slot);
      break;
    case SnapshotLoad::kEmpty:
      quick ? snes_osd_push("Quick slot is empty", 2000) : snes_osd_push_slot_empty(slot);
      break;
    case SnapshotLoad::kFailed:
      quick ? snes_osd_push("Quick load failed", 2000) : snes_osd_push_slot_load_failed(slot);
      break;
    case SnapshotLoad::kForeign: break;  // the load has said why on screen
  }
}
