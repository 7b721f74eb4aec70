#include "services/osd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "services/overlay.h"

namespace {

constexpr int kRing = 64;
constexpr int kMaxChars = 64;      // of the status line, and of a row of the text image
constexpr int kMinColumns = 16;    // a row never narrower, however small the picture
constexpr int kOneRowMessage = 63; // of a message drawn where no width is given
// Rows a message may take. At the narrowest rows a message of the longest
// kind takes about ten, up to eighteen when its words are half a row long
// (each moves whole to the next row); a start's notices shown together are
// up to four of those, each starting a row.
constexpr int kMessageRows = 4 * 18;
constexpr int kFurtherNoticeMs = 3000;  // more time to read each notice after a start's first
constexpr int kTextMaxW = 16 * kMaxChars + 8;
constexpr int kTextMaxH = 6 + 18 * (1 + kMessageRows);
constexpr int kVolW = 60, kVolH = 160;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}
uint32_t default_ticks() { return uint32_t(monotonic_ns() / 1000000u); }
uint64_t default_counter() { return monotonic_ns(); }
uint64_t default_frequency() { return 1000000000u; }

uint32_t (*s_ticks)() = default_ticks;
uint64_t (*s_counter)() = default_counter;
uint64_t (*s_frequency)() = default_frequency;

struct Osd {
  int fps_visible = 0;
  float ring[kRing] = {};
  int ring_pos = 0;
  int ring_filled = 0;
  float average = 0;
  uint64_t prev_counter = 0;

  int turbo = 0;

  char status[kMaxChars] = {};
  int status_active = 0;

  char message[kOsdNoticesMax + 1] = {};
  uint32_t message_expiry = 0;
  int message_active = 0;

  int gathering = 0;
  char gathered[kOsdNoticesMax + 1] = {};
  int gathered_length = 0;
  int gathered_count = 0;
  int gathered_ms = 0;  // the longest duration among them

  int text_w = 0, text_h = 0;
  int text_columns = 0;  // the row width the image was built for
  int text_current = 0;

  int needs_clear = 0;

  int volume = -1;
  int volume_active = 0;
  uint32_t volume_expiry = 0;
  int volume_stale = 1;
  uint32_t volume_img[kVolW * kVolH] = {};
};

Osd s_osd;
// Apart from the state: a reset need not copy it, and every build fills
// what it shows.
uint32_t s_text[kTextMaxW * kTextMaxH];

bool due(uint32_t expiry, uint32_t now) { return int32_t(expiry - now) <= 0; }

// `length` characters of text in the display font, every set bit a 2 x 2
// white block; pixels that fall outside the image are skipped.
void draw_text_2x(uint32_t* img, int w, int h, int x, int y, const char* text, int length) {
  for (int i = 0; i < length; i++, x += 16) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 126) c = '?';
    const uint8_t* g = FONT8X8[c - 32];
    for (int j = 0; j < 8; j++)
      for (int k = 0; k < 8; k++)
        if ((g[j] >> k) & 1) snes_ovl_fill_rect(img, w, h, x + 2 * k, y + 2 * j, 2, 2, kWhite);
  }
}

void expire_message() {
  if (s_osd.message_active && due(s_osd.message_expiry, s_ticks())) {
    s_osd.message_active = 0;
    s_osd.message[0] = 0;
    s_osd.needs_clear = 1;
    s_osd.text_current = 0;
  }
}

void refresh_status() {
  char text[kMaxChars];
  int fps = int(snes_osd_fps() + 0.5f);
  if (s_osd.fps_visible && s_osd.turbo)
    std::snprintf(text, sizeof text, "%d FPS  TURBO", fps);
  else if (s_osd.fps_visible)
    std::snprintf(text, sizeof text, "%d FPS", fps);
  else if (s_osd.turbo)
    std::snprintf(text, sizeof text, "TURBO");
  else
    text[0] = 0;
  if (std::strcmp(text, s_osd.status) == 0) return;
  bool was_active = s_osd.status_active;
  std::memcpy(s_osd.status, text, sizeof text);
  s_osd.status_active = text[0] != 0;
  if (was_active && !s_osd.status_active) s_osd.needs_clear = 1;
  s_osd.text_current = 0;
}

// The status line on the first row, the message wrapped onto the rows
// below (or from the first without a status line): a row `columns`
// characters wide at most, so that the picture it is drawn into shows the
// whole sentence rather than cutting it at its edge. `columns` 0: no width
// was given, so the message keeps the single row it always had, cut after
// 63 characters, in an image as wide as the longer text allows up to 64.
void build_text_image(int columns) {
  struct Row {
    const char* text;
    int length;
  } rows[1 + kMessageRows];
  int count = 0;
  const int status_length = int(std::strlen(s_osd.status));
  int n = 0;
  if (columns == 0) {
    if (s_osd.status_active) rows[count++] = {s_osd.status, std::min(status_length, kMaxChars)};
    // Of a start's notices the first, which matters most.
    const int first_line = int(std::strcspn(s_osd.message, "\n"));
    if (s_osd.message_active) rows[count++] = {s_osd.message, std::min(first_line, kOneRowMessage)};
    if (s_osd.status_active) n = status_length;
    if (s_osd.message_active) n = std::max(n, first_line);
    n = std::min(n, kMaxChars);
  } else {
    if (s_osd.status_active) rows[count++] = {s_osd.status, std::min(status_length, columns)};
    if (s_osd.message_active) {
      OsdRow wrapped[kMessageRows];
      const int m = std::min(snes_osd_wrap(s_osd.message, columns, wrapped, kMessageRows), kMessageRows);
      for (int i = 0; i < m; i++) rows[count++] = {s_osd.message + wrapped[i].start, wrapped[i].length};
    }
    for (int i = 0; i < count; i++) n = std::max(n, rows[i].length);
  }
  s_osd.text_w = 16 * n + 8;
  s_osd.text_h = 6 + 18 * count;
  std::fill_n(s_text, s_osd.text_w * s_osd.text_h, 0xFF202020u);
  for (int i = 0; i < count; i++)
    draw_text_2x(s_text, s_osd.text_w, s_osd.text_h, 4, 4 + 18 * i, rows[i].text, rows[i].length);
  s_osd.text_columns = columns;
  s_osd.text_current = 1;
}

void build_volume_image() {
  uint32_t* img = s_osd.volume_img;
  std::fill_n(img, kVolW * kVolH, 0xC0202020u);
  snes_ovl_fill_rect(img, kVolW, kVolH, 22, 4, 16, 128, 0xFF505050u);
  int c = (64 * s_osd.volume + 50) / 100;
  if (c >= 1) snes_ovl_fill_rect(img, kVolW, kVolH, 22, 132 - 2 * c, 16, 2 * c, kWhite);
  for (int row : {36, 68, 100}) {
    snes_ovl_fill_rect(img, kVolW, kVolH, 20, row, 2, 2, 0xFFC0C0C0u);
    snes_ovl_fill_rect(img, kVolW, kVolH, 38, row, 2, 2, 0xFFC0C0C0u);
  }
  char text[8];
  int n = std::snprintf(text, sizeof text, "%d%%", s_osd.volume);
  int half = 30 - 8 * n;
  int x = 2 * (half >= 0 ? half / 2 : -((-half + 1) / 2));  // floor division
  draw_text_2x(img, kVolW, kVolH, x, 138, text, n);
  s_osd.volume_stale = 0;
}

void set_out(const uint32_t** pixels, int* width, int* height, const uint32_t* p, int w, int h) {
  if (pixels) *pixels = p;
  if (width) *width = w;
  if (height) *height = h;
}

}  // namespace

void snes_osd_set_fps_visible(int visible) {
  visible = visible ? 1 : 0;
  if (visible && !s_osd.fps_visible) {
    std::fill_n(s_osd.ring, kRing, 0.0f);
    s_osd.ring_pos = 0;
    s_osd.ring_filled = 0;
    s_osd.average = 0;
    s_osd.prev_counter = 0;
  }
  s_osd.fps_visible = visible;
  refresh_status();
}

void snes_osd_toggle_fps() { snes_osd_set_fps_visible(!s_osd.fps_visible); }
int snes_osd_fps_visible() { return s_osd.fps_visible; }

void snes_osd_note_frame() {
  uint64_t now = s_counter(), freq = s_frequency();
  if (s_osd.prev_counter && freq && now != s_osd.prev_counter) {
    float sample = float(double(freq) / double(now - s_osd.prev_counter));
    s_osd.average += (sample - s_osd.ring[s_osd.ring_pos]) * 0.015625f;
    s_osd.ring[s_osd.ring_pos] = sample;
    s_osd.ring_pos = (s_osd.ring_pos + 1) % kRing;
    if (s_osd.ring_pos == 0) s_osd.ring_filled = 1;
    if (s_osd.fps_visible) refresh_status();
  }
  s_osd.prev_counter = now;
}

float snes_osd_fps() {
  if (s_osd.ring_filled) return s_osd.average;
  if (s_osd.ring_pos == 0) return 0;
  return s_osd.average * float(kRing) / float(s_osd.ring_pos);
}

void snes_osd_set_turbo(int on) {
  s_osd.turbo = on ? 1 : 0;
  refresh_status();
}
int snes_osd_turbo() { return s_osd.turbo; }

namespace {
void show_message(const char* text, int length, int duration_ms) {
  std::snprintf(s_osd.message, sizeof s_osd.message, "%.*s", length, text);
  s_osd.message_expiry = s_ticks() + uint32_t(duration_ms);
  s_osd.message_active = 1;
  s_osd.needs_clear = 0;
  s_osd.text_current = 0;
}
}  // namespace

void snes_osd_push(const char* text, int duration_ms) {
  if (!text || !*text) return;
  const int length = int(std::min(std::strlen(text), size_t(kOsdMessageMax)));
  duration_ms = duration_ms <= 0 ? 2000 : duration_ms;
  if (!s_osd.gathering) {
    show_message(text, length, duration_ms);
    return;
  }
  const int separator = s_osd.gathered_count > 0 ? 1 : 0;
  if (s_osd.gathered_length + separator + length > kOsdNoticesMax) return;
  if (separator) s_osd.gathered[s_osd.gathered_length++] = '\n';
  std::memcpy(s_osd.gathered + s_osd.gathered_length, text, size_t(length));
  s_osd.gathered_length += length;
  s_osd.gathered[s_osd.gathered_length] = 0;
  s_osd.gathered_count++;
  s_osd.gathered_ms = std::max(s_osd.gathered_ms, duration_ms);
}

void snes_osd_gather_begin() {
  s_osd.gathering = 1;
  s_osd.gathered[0] = 0;
  s_osd.gathered_length = 0;
  s_osd.gathered_count = 0;
  s_osd.gathered_ms = 0;
}

void snes_osd_gather_end() {
  if (!s_osd.gathering) return;
  s_osd.gathering = 0;
  if (s_osd.gathered_count == 0) return;
  show_message(s_osd.gathered, s_osd.gathered_length,
               s_osd.gathered_ms + kFurtherNoticeMs * (s_osd.gathered_count - 1));
}

namespace {
void push_slot_message(const char* format, int slot) {
  char t[40];
  std::snprintf(t, sizeof t, format, slot + 1);
  snes_osd_push(t, 2000);
}
}  // namespace

void snes_osd_push_slot_saved(int slot) { push_slot_message("Slot %d saved", slot); }
void snes_osd_push_slot_save_failed(int slot) { push_slot_message("Slot %d save failed", slot); }
void snes_osd_push_slot_loaded(int slot) { push_slot_message("Slot %d loaded", slot); }
void snes_osd_push_slot_load_failed(int slot) { push_slot_message("Slot %d load failed", slot); }
void snes_osd_push_slot_empty(int slot) { push_slot_message("Slot %d empty", slot); }

int snes_osd_note_volume(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent != s_osd.volume) s_osd.volume_stale = 1;
  s_osd.volume = percent;
  s_osd.volume_active = 1;
  s_osd.volume_expiry = s_ticks() + 1500;
  return percent;
}

bool snes_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  set_out(pixels, width, height, nullptr, 0, 0);
  if (!s_osd.volume_active) return false;
  if (due(s_osd.volume_expiry, s_ticks())) {
    s_osd.volume_active = 0;
    s_osd.needs_clear = 1;
    return false;
  }
  if (s_osd.volume_stale) build_volume_image();
  set_out(pixels, width, height, s_osd.volume_img, kVolW, kVolH);
  return true;
}

namespace {
// The rows of the line text[line, end) onto rows[count...]: `count` rows
// came before it.
int wrap_line(const char* text, int line, int end, int columns, OsdRow* rows, int count, int max_rows) {
  int at = line;
  while (at < end && text[at] == ' ') at++;
  while (at < end) {
    int length = end - at;
    if (length > columns) {
      // The last space that ends the row within its width (the one just
      // past the width too). A word longer than a row (a file's name, a
      // path) breaks after its last dot or slash that fits, where a reader
      // still sees whole parts of the name; only a word without one is cut
      // at the width.
      length = 0;
      for (int i = at + columns; i > at && length == 0; i--)
        if (text[i] == ' ') length = i - at;
      for (int i = at + columns - 1; i > at && length == 0; i--)
        if (text[i] == '.' || text[i] == '/') length = i - at + 1;
      if (length == 0) length = columns;
    }
    int shown = length;
    while (shown > 0 && text[at + shown - 1] == ' ') shown--;
    if (count < max_rows) rows[count] = OsdRow{at, shown};
    count++;
    at += length;
    while (at < end && text[at] == ' ') at++;
  }
  return count;
}
}  // namespace

int snes_osd_wrap(const char* text, int columns, OsdRow* rows, int max_rows) {
  if (!text) return 0;
  if (columns < 1) columns = 1;
  const int n = int(std::strlen(text));
  int count = 0;
  // A line break (between a start's notices) ends a row: each line wraps
  // on its own.
  for (int line = 0; line < n; line++) {
    int end = line;
    while (end < n && text[end] != '\n') end++;
    count = wrap_line(text, line, end, columns, rows, count, max_rows);
    line = end;
  }
  return count;
}

bool snes_osd_image(const uint32_t** pixels, int* width, int* height, int max_width) {
  set_out(pixels, width, height, nullptr, 0, 0);
  expire_message();
  if (!s_osd.status_active && !s_osd.message_active) return false;
  const int columns = max_width > 0 ? std::clamp((max_width - 8) / 16, kMinColumns, kMaxChars) : 0;
  if (!s_osd.text_current || s_osd.text_columns != columns) build_text_image(columns);
  set_out(pixels, width, height, s_text, s_osd.text_w, s_osd.text_h);
  return true;
}

bool snes_osd_needs_present() {
  expire_message();
  if (s_osd.message_active || s_osd.status_active) return true;
  if (s_osd.volume_active) {
    if (due(s_osd.volume_expiry, s_ticks())) {
      s_osd.volume_active = 0;
      s_osd.needs_clear = 1;
    }
    return true;
  }
  return s_osd.needs_clear != 0;
}

void snes_osd_present_done() { s_osd.needs_clear = 0; }

void snes_osd_set_clock_for_tests(uint32_t (*ticks_ms)(), uint64_t (*counter)(), uint64_t (*frequency)()) {
  s_ticks = ticks_ms ? ticks_ms : default_ticks;
  s_counter = counter ? counter : default_counter;
  s_frequency = frequency ? frequency : default_frequency;
}

void snes_osd_reset_for_tests() { s_osd = Osd{}; }

const char* snes_osd_message_for_tests() { return s_osd.message_active ? s_osd.message : ""; }
