/*
 * Draws the menu and the toast with plain CPU writes into the caller's frame. A render call picks
 * the scale, darkens the picture, blends the panel over it, then lays header, list, footer and
 * toast on top, so the order of the steps decides what covers what. Shapes and text end in
 * runtime_ui_rect, which does the clipping; only the darkening loop writes rows itself. text_width
 * and runtime_ui_draw_text must agree on the 6s cell and on skipping bytes from 128 up, or
 * right-aligned text would drift.
 */
#include "runtime_ui/runtime_ui_argb.h"

#include <cstring>

#include "runtime_ui/launcher_theme.h"

namespace {

// 5x7 glyphs for the characters 32..95. Row r (0 at the top) is bits 5r to
// 5r + 4, bit 4 the leftmost column.
constexpr uint64_t kFallbackGlyph = 0x100420a2eull;  // a question mark
// A glyph takes 35 bits, hence the 64-bit words. '!' is 0x100421084: its lowest five bits are
// 00100, so the top row lights only the centre column. The index is the character code minus 32,
// so entries must keep their places.
constexpr uint64_t kGlyphs[64] = {
    0x0,         0x100421084, kFallbackGlyph, 0x15f52bea,  kFallbackGlyph, 0x460821051, kFallbackGlyph, 0x884,
    0x88842082,  0x208210888, kFallbackGlyph, 0x84f9080,   0x10c600000,    0xf8000,     0x18c000000,    0x410820841,
    0x3a39ace2e, 0x388421184, 0x7d041062e,    0x78217043e, 0x85f928c2,     0x7821f421f, 0x3a31f420e,    0x21082083f,
    0x3a317462e, 0x38217c62e, 0x8401080,      kFallbackGlyph, 0x88882082,  0x1f07c00,   0x208208888,    0x10041062e,
    kFallbackGlyph, 0x4631fc62e, 0x7a31f463e, 0x3a308422e, 0x7a318c63e,   0x7e10f421f, 0x4210f421f,    0x3e31bc22e,
    0x4631fc631, 0x38842108e, 0x325210847,    0x4654c5251, 0x7e1084210,    0x4631ad771, 0x46319d731,    0x3a318c62e,
    0x4210f463e, 0x36558c62e, 0x4654f463e,    0x78217420f, 0x10842109f,    0x3a318c631, 0x11518c631,    0x2ab5ac631,
    0x462a22a31, 0x108422a31, 0x7e082083f,    0x39084210e, kFallbackGlyph, 0x38421084e, kFallbackGlyph, 0x7c0000000,
};

// Folding to upper case comes first: 'a' is 97 and would otherwise fall past the table into the
// question mark, as codes 96 and 123 to 127 still do.
uint64_t glyph_for(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c < 32 || c >= 96) return kFallbackGlyph;
  return kGlyphs[c - 32];
}

// Truncates, so 0.5 gives 127. The mask keeps a channel out of its neighbours' bits but does not
// clamp: components are expected within 0 to 1.
uint32_t rgb_of(const LauncherThemeColor& c) {
  auto ch = [](float v) { return static_cast<uint32_t>(static_cast<int>(v * 255.0f)) & 0xFF; };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// The 64-bit product keeps y * stride from overflowing an int. y is not checked; callers pass rows
// inside the frame.
uint32_t* row_at(const RuntimeUiFrame& f, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(f.pixels) + static_cast<int64_t>(y) * f.stride);
}

// Width of a text in pixels at scale s: 6s per byte below 128 (bytes from
// 128 up draw nothing).
int text_width(const char* text, int s) {
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    if (*p < 128) n++;
  // The blank column after the last glyph counts too: "OK" at scale 2 is 24 wide, though its ink
  // ends at 22.
  return n * 6 * s;
}

constexpr const char* kDefaultHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char* kFolderHint = "ENTER OPEN  ESC BACK";

void draw_list(RecompRuntimeUi* ui, const RuntimeUiFrame& f, const LauncherTheme& th, int s, int px, int pw,
               int extra) {
  const uint32_t c_text = rgb_of(th.text), c_link = rgb_of(th.link), c_muted = rgb_of(th.muted_text);
  const int y0 = 38 * s + extra;
  // At height 448 and s = 2 with no extra this is (448 - 68 - 76) / 30 = 10 rows.
  int visible = ((f.height - 34 * s) - y0) / (15 * s);
  // A very short frame gives zero or a negative count, which the cast to size_t would turn into a
  // huge one.
  if (visible < 1) visible = 1;
  const size_t count = recomp_runtime_ui_view_row_count(ui);
  const size_t selected = recomp_runtime_ui_view_selected_row(ui);
  const size_t rows = static_cast<size_t>(visible);
  // Once the list scrolls the selection stays on the last visible row.
  const size_t first = selected < rows ? 0 : selected - rows + 1;
  // With 10 rows and row 12 selected, first is 3 and rows 3 to 12 are drawn.
  for (size_t i = first; i < first + rows && i < count; i++) {
    const int y = y0 + static_cast<int>(i - first) * 15 * s;
    const bool sel = i == selected;
    // The bar goes down before the text it lies behind. It is as tall as the row pitch, so bars of
    // neighbouring rows would touch without overlapping.
    if (sel) runtime_ui_rect(f, px + 4 * s, y - 3 * s, pw - 8 * s, 15 * s, rgb_of(th.hover), 255);
    RecompRuntimeUiRow row;
    if (!recomp_runtime_ui_view_row(ui, i, &row)) continue;
    if (!row.item) {
      runtime_ui_draw_text(f, px + 8 * s, y, s, sel ? c_text : c_muted, row.label, px + pw - 20 * s);
      runtime_ui_draw_text(f, px + pw - 13 * s, y, s, sel ? c_link : c_muted, ">", px + pw - 8 * s);
      continue;
    }
    // Every kind shows its value text here, a text item its number too: the
    // software menu has no text editing.
    char value[kRecompRuntimeUiRowTextSize];
    recomp_runtime_ui_item_value(ui, row.item, value, sizeof value);
    // A disabled row can still be selected: it keeps the bar, but its text stays muted.
    const bool lit = sel && row.enabled;
    // The value is placed first, flush right, and the label gets what is left, cut 8s before the
    // value starts.
    const int vx = px + pw - 8 * s - text_width(value, s);
    runtime_ui_draw_text(f, px + 8 * s, y, s, lit ? c_text : c_muted, row.label, vx - 8 * s);
    runtime_ui_draw_text(f, vx, y, s, lit ? c_link : c_muted, value, px + pw - 8 * s);
  }
}

// Falls back to the default hint outside a section, for a row past the page's entries and for an
// item without a description. An entry that is no item counts as a folder. The name buffer only
// satisfies the call and is never returned.
const char* hint_text(const RecompRuntimeUi* ui) {
  if (!ui->in_section) return kDefaultHint;
  char name[2];
  if (ui->row >= recomp_runtime_ui_page_entry_count(ui)) return kDefaultHint;
  const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, ui->row, name, sizeof name);
  if (item) return item->description && item->description[0] ? item->description : kDefaultHint;
  return kFolderHint;
}

}  // namespace

// Clips in 64 bits so that x + w cannot overflow: x = -3 with w = 10 fills columns 0 to 6. A zero
// or negative size leaves an empty span and returns early.
void runtime_ui_rect(const RuntimeUiFrame& f, int x, int y, int w, int h, uint32_t rgb, int alpha) {
  const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  const int64_t x1 = static_cast<int64_t>(x) + w < f.width ? static_cast<int64_t>(x) + w : f.width;
  const int64_t y1 = static_cast<int64_t>(y) + h < f.height ? static_cast<int64_t>(y) + h : f.height;
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t nr = rgb >> 16 & 0xFF, ng = rgb >> 8 & 0xFF, nb = rgb & 0xFF;
  for (int64_t yy = y0; yy < y1; yy++) {
    uint32_t* row = row_at(f, static_cast<int>(yy));
    if (alpha >= 255) {
      for (int64_t xx = x0; xx < x1; xx++) row[xx] = 0xFF000000u | rgb;
      continue;
    }
    // Alpha 128 of new 200 over old 100 gives (25600 + 12700) / 255 = 150. A negative alpha counts
    // as 0 and leaves the colour as it was.
    const uint32_t a = alpha < 0 ? 0 : static_cast<uint32_t>(alpha), inv = 255 - a;
    for (int64_t xx = x0; xx < x1; xx++) {
      const uint32_t old = row[xx];
      const uint32_t r = (a * nr + inv * (old >> 16 & 0xFF)) / 255;
      const uint32_t g = (a * ng + inv * (old >> 8 & 0xFF)) / 255;
      const uint32_t b = (a * nb + inv * (old & 0xFF)) / 255;
      row[xx] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

// The bars overlap at the corners, which is harmless only because they are opaque; blended bars
// would show denser corners.
void runtime_ui_outline(const RuntimeUiFrame& f, int x, int y, int w, int h, int t, uint32_t rgb) {
  runtime_ui_rect(f, x, y, w, t, rgb, 255);
  runtime_ui_rect(f, x, y + h - t, w, t, rgb, 255);
  runtime_ui_rect(f, x, y, t, h, rgb, 255);
  runtime_ui_rect(f, x + w - t, y, t, h, rgb, 255);
}

void runtime_ui_draw_text(const RuntimeUiFrame& f, int x, int y, int s, uint32_t rgb, const char* text, int limit) {
  if (!text) return;
  int cx = x;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p >= 128) continue;  // UTF-8 bytes: no glyph, no advance
    // A glyph may end exactly on limit: x = 10, s = 2, limit = 32 draws two glyphs, ending at 20
    // and 32, and drops the rest.
    if (cx + 5 * s > limit) break;
    const uint64_t g = glyph_for(*p);
    // Row 0, column 2 tests bit 2, and row 6, column 0 tests bit 34, the highest one used. Each
    // set bit becomes an s by s square.
    for (int r = 0; r < 7; r++)
      for (int c = 0; c < 5; c++)
        if (g >> (5 * r + 4 - c) & 1) runtime_ui_rect(f, cx + c * s, y + r * s, s, s, rgb, 255);
    cx += 6 * s;
  }
}

// Does not ask whether the toast is visible; the caller decides that. With neither title nor
// message it draws nothing.
void render_toast_argb(RecompRuntimeUi* ui, uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                       int32_t s) {
  if (!ui || !pixels || width < 1 || height < 1 || static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4)
    return;
  if (s < 1) s = 1;
  const RuntimeUiFrame f{pixels, width, height, stride};
  const LauncherTheme th = launcher_theme_by_name(ui->desc.theme);
  // The title takes one of these, so a titled toast shows at most seven message lines.
  constexpr int kMaxLines = 8;
  const char* lines[kMaxLines];
  int line_count = 0;
  const bool has_title = ui->toast_title[0] != '\0';
  if (has_title) lines[line_count++] = ui->toast_title;
  // Splitting writes terminators into the text, so it works on a copy. lines points into this
  // buffer, which must therefore live until the drawing is done.
  char message[kRecompRuntimeUiToastMessageSize];
  std::memcpy(message, ui->toast_message, sizeof message);
  message[sizeof message - 1] = '\0';
  char* p = message;
  // "A\n\nB" becomes three lines, the middle one empty but still taking its height.
  while (*p && line_count < kMaxLines) {
    lines[line_count++] = p;
    char* nl = std::strchr(p, '\n');
    if (!nl) break;
    *nl = '\0';
    p = nl + 1;  // a newline at the very end leaves *p empty: no extra line
  }
  if (line_count == 0) return;
  int widest = 0;
  for (int k = 0; k < line_count; k++) {
    const int w = text_width(lines[k], s);
    if (w > widest) widest = w;
  }
  int tw = widest + 8 * s;
  if (tw > width - 2 * s) tw = width - 2 * s;
  // Lines are 9s apart and glyphs 7s tall, so one line makes a 15s box with 4s free above and
  // below the text.
  const int th_px = 6 * s + 9 * s * line_count;
  const int x = (width - tw) / 2, y = 4 * s;
  runtime_ui_rect(f, x, y, tw, th_px, rgb_of(th.panel), static_cast<int>(ui->backdrop_opacity * 230.0f));
  // Half the scale, but never 0: scales 1 to 3 give 1 pixel, scale 4 gives 2.
  runtime_ui_outline(f, x, y, tw, th_px, (s >= 3 ? s : 2) / 2, rgb_of(th.link));
  for (int k = 0; k < line_count; k++) {
    const uint32_t colour = k == 0 && has_title ? rgb_of(th.link) : rgb_of(th.text);
    runtime_ui_draw_text(f, x + 4 * s, 8 * s + 9 * s * k, s, colour, lines[k], x + tw - 4 * s);
  }
}

void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t stride) {
  if (!ui || !pixels || width < 1 || height < 1 || static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4)
    return;
  // Rounds down: 448 lines give 2, 1080 give 4.
  int s = height / 224;
  if (s < 1) s = 1;
  // A closed menu leaves the picture undimmed and returns before the status countdown.
  if (!ui->open) {
    if (recomp_runtime_ui_toast_visible(ui)) render_toast_argb(ui, pixels, width, height, stride, s);
    return;
  }
  const RuntimeUiFrame f{pixels, width, height, stride};
  const LauncherTheme th = launcher_theme_by_name(ui->desc.theme);

  // Darken the game: 130 of 255 at the default dim, up to 220 at full dim.
  int a = static_cast<int>(ui->backdrop_dim * 130.0 / 0.5882353);
  // Both clamps keep 255 - a within 0 to 255; outside it the unsigned factor would wrap or push
  // channels into each other.
  if (a > 255) a = 255;
  if (a < 0) a = 0;
  // At a = 130 the factor is 125, so a channel of 200 becomes 98.
  const uint32_t keep = static_cast<uint32_t>(255 - a);
  for (int y = 0; y < height; y++) {
    uint32_t* row = row_at(f, y);
    for (int x = 0; x < width; x++) {
      const uint32_t p = row[x];
      row[x] = 0xFF000000u | ((p >> 16 & 0xFF) * keep / 255) << 16 | ((p >> 8 & 0xFF) * keep / 255) << 8 |
               (p & 0xFF) * keep / 255;
    }
  }

  // Leaves at least 6s on either side: a 240 by 224 frame gets a panel 228 wide at x = 6.
  int pw = 244 * s;
  if (pw > width - 12 * s) pw = width - 12 * s;
  const int px = (width - pw) / 2;
  runtime_ui_rect(f, px, 6 * s, pw, height - 12 * s, rgb_of(th.panel), static_cast<int>(ui->backdrop_opacity * 238.0f));
  runtime_ui_outline(f, px, 6 * s, pw, height - 12 * s, s, rgb_of(th.link));

  // Header: title left, subtitle (or the folder path) right; both on one
  // line when they fit, else the right-hand text drops a line.
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  char path[256];
  const char* right = ui->desc.subtitle ? ui->desc.subtitle : "";
  if (ui->in_section && ui->folder[0]) {
    recomp_runtime_ui_page_title(ui, path, sizeof path);  // "Section > Folder > ..."
    right = path;
  }
  const int right_w = text_width(right, s);
  // At s = 1 and pw = 244 there are 228 pixels inside. "Settings" takes 48, so a right-hand text
  // of 29 characters still fits beside it and one of 30 drops a line. extra also moves the rule
  // and the list down.
  const int extra = right[0] && text_width(title, s) + right_w + 4 * s > pw - 16 * s ? 10 * s : 0;
  const int limit = px + pw - 8 * s;
  runtime_ui_draw_text(f, px + 8 * s, 14 * s, s, rgb_of(th.link), title, limit);
  if (right[0]) {
    int rx = limit - right_w;
    // A text wider than the panel starts at the left margin and loses its end, not its beginning.
    if (rx < px + 8 * s) rx = px + 8 * s;
    runtime_ui_draw_text(f, rx, 14 * s + extra, s, rgb_of(th.muted_text), right, limit);
  }
  runtime_ui_rect(f, px + 8 * s, 30 * s + extra, pw - 16 * s, s, rgb_of(th.border), 255);

  draw_list(ui, f, th, s, px, pw, extra);

  runtime_ui_rect(f, px + 8 * s, height - 38 * s, pw - 16 * s, s, rgb_of(th.border), 255);
  runtime_ui_draw_text(f, px + 8 * s, height - 31 * s, s, rgb_of(th.muted_text), hint_text(ui), limit);
  // Drawing changes the ui here, so rendering twice for one frame would halve the time the status
  // stays up.
  if (ui->status_frames > 0) {
    runtime_ui_draw_text(f, limit - text_width(ui->status, s), height - 18 * s, s, rgb_of(th.link), ui->status,
                         limit);
    ui->status_frames--;  // one drawn frame is one tick
  }
  if (recomp_runtime_ui_toast_visible(ui)) render_toast_argb(ui, pixels, width, height, stride, s);
}
