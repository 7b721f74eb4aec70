#include "services/osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint32_t g_now = 0;
uint64_t g_counter = 0;
uint32_t ticks() { return g_now; }
uint64_t counter() { return g_counter; }
uint64_t frequency() { return 6000; }

struct osd : ::testing::Test {
  void SetUp() override {
    g_now = 1000;
    g_counter = 0;
    snes_osd_reset_for_tests();
    snes_osd_set_clock_for_tests(ticks, counter, frequency);
  }
  void TearDown() override {
    snes_osd_reset_for_tests();
    snes_osd_set_clock_for_tests(nullptr, nullptr, nullptr);
  }
  static std::string image_size() {
    const uint32_t* px;
    int w, h;
    if (!snes_osd_image(&px, &w, &h)) return "none";
    return std::to_string(w) + "x" + std::to_string(h);
  }
};

}  // namespace

TEST_F(osd, frame_rate_and_turbo_status) {
  snes_osd_set_fps_visible(1);
  EXPECT_EQ(image_size(), "88x24");  // "0 FPS" from the first refresh
  // 11 frames 1/60 s apart give 10 samples of 60: average 10 * 60 / 64.
  for (int i = 0; i < 11; i++) {
    g_counter += 100;
    snes_osd_note_frame();
  }
  EXPECT_FLOAT_EQ(snes_osd_fps(), 60.0f);
  EXPECT_EQ(image_size(), "104x24");  // "60 FPS"
  snes_osd_set_turbo(1);
  EXPECT_EQ(image_size(), "216x24");  // "60 FPS  TURBO"
  // A full ring reports the plain average.
  for (int i = 0; i < 64; i++) {
    g_counter += 200;
    snes_osd_note_frame();
  }
  EXPECT_FLOAT_EQ(snes_osd_fps(), 30.0f);
  // Hiding the counter leaves "TURBO"; showing it again starts afresh.
  snes_osd_toggle_fps();
  EXPECT_EQ(snes_osd_fps_visible(), 0);
  EXPECT_EQ(image_size(), "88x24");
  snes_osd_set_turbo(0);
  EXPECT_EQ(image_size(), "none");
  EXPECT_TRUE(snes_osd_needs_present());  // one clearing presentation
  snes_osd_present_done();
  EXPECT_FALSE(snes_osd_needs_present());
  snes_osd_toggle_fps();
  EXPECT_FLOAT_EQ(snes_osd_fps(), 0.0f);
  // A counter that did not move gives no sample.
  snes_osd_note_frame();
  snes_osd_note_frame();
  EXPECT_FLOAT_EQ(snes_osd_fps(), 0.0f);
}

TEST_F(osd, messages_expire_by_signed_tick_difference) {
  struct Case {
    uint32_t start;
    int duration;
    uint32_t still_shown_at;
    uint32_t gone_at;
  };
  const Case cases[] = {
      {1000, 0, 2999, 3000},                          // 0 means 2000 ms
      {1000, -5, 2999, 3000},
      {1000, 250, 1249, 1250},
      {0x7FFFFC00u, 2000, 0x800003CFu, 0x800003D0u},  // across 2^31
      {0xFFFFFC00u, 2000, 0x000003CFu, 0x000003D0u},  // across 2^32
  };
  for (const Case& c : cases) {
    snes_osd_reset_for_tests();
    g_now = c.start;
    snes_osd_push("x", c.duration);
    g_now = c.still_shown_at;
    EXPECT_TRUE(snes_osd_needs_present()) << c.start;
    EXPECT_EQ(image_size(), "24x24") << c.start;
    g_now = c.gone_at;
    EXPECT_EQ(image_size(), "none") << c.start;
    EXPECT_TRUE(snes_osd_needs_present()) << c.start;
    snes_osd_present_done();
    EXPECT_FALSE(snes_osd_needs_present()) << c.start;
  }
  // A second push replaces the first and restarts the timer.
  snes_osd_reset_for_tests();
  g_now = 0;
  snes_osd_push("first", 0);
  g_now = 1500;
  snes_osd_push_slot_saved(3);  // "Slot 3 saved"
  EXPECT_EQ(image_size(), "200x24");
  g_now = 3400;
  EXPECT_EQ(image_size(), "200x24");
  g_now = 3500;
  EXPECT_EQ(image_size(), "none");
  snes_osd_push(nullptr, 10);
  snes_osd_push("", 10);
  EXPECT_EQ(image_size(), "none");
}

TEST_F(osd, text_image_layout) {
  snes_osd_set_turbo(1);
  snes_osd_push(std::string(70, 'W').c_str(), 0);
  const uint32_t* px;
  int w, h;
  ASSERT_TRUE(snes_osd_image(&px, &w, &h));
  // No width given: the message keeps one row, cut after 63 characters, in
  // an image 64 characters wide.
  EXPECT_EQ(w, 1032);
  EXPECT_EQ(h, 42);
  EXPECT_EQ(px[0], 0xFF202020u);
  // "TURBO" on the first row: 'T' starts with a full top row (columns 0..5),
  // doubled to a 12 x 2 block at (4, 4).
  EXPECT_EQ(px[4 * w + 4], 0xFFFFFFFFu);
  EXPECT_EQ(px[5 * w + 15], 0xFFFFFFFFu);
  EXPECT_EQ(px[4 * w + 16], 0xFF202020u);
  // The message on the second row at y = 22; 'W' has its leftmost column
  // set in its top row: the 63rd is drawn, the 64th place stays empty.
  EXPECT_EQ(px[22 * w + 4], 0xFFFFFFFFu);
  EXPECT_EQ(px[22 * w + 4 + 16 * 62], 0xFFFFFFFFu);
  int lit_past_63 = 0;
  for (int y = 0; y < h; y++)
    for (int x = 4 + 16 * 63; x < w; x++) lit_past_63 += px[y * w + x] != 0xFF202020u;
  EXPECT_EQ(lit_past_63, 0);
  // Given a width, the same message wraps: 64 characters to a row, the
  // last six on a third row.
  ASSERT_TRUE(snes_osd_image(&px, &w, &h, 1032));
  EXPECT_EQ(w, 1032);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(px[40 * w + 4 + 16 * 5], 0xFFFFFFFFu);
  EXPECT_EQ(px[40 * w + 4 + 16 * 6], 0xFF202020u);
  // And without one again: back to the single row.
  ASSERT_TRUE(snes_osd_image(&px, &w, &h));
  EXPECT_EQ(h, 42);
  // Slot messages and lower case from the display font.
  snes_osd_reset_for_tests();
  snes_osd_push_slot_loaded(11);
  EXPECT_EQ(image_size(), std::to_string(16 * 14 + 8) + "x24");
  snes_osd_push_slot_empty(0);
  EXPECT_EQ(image_size(), std::to_string(16 * 12 + 8) + "x24");
  const uint32_t* out = nullptr;
  int ow = 7, oh = 7;
  snes_osd_reset_for_tests();
  EXPECT_FALSE(snes_osd_image(&out, &ow, &oh));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ow, 0);
  EXPECT_FALSE(snes_osd_image(nullptr, nullptr, nullptr));
}

// A message wraps at its spaces to the row width it is given; a word
// longer than a row breaks after a dot or slash, else inside; the spaces at
// a break show nowhere.
TEST_F(osd, messages_wrap_to_the_rows_they_are_given) {
  const struct Case {
    const char* text;
    int columns;
    std::vector<std::string> rows;
  } cases[] = {
      // Seen cut at a 256-pixel picture's edge after "Not a direc".
      {"Battery save failed: Not a directory", 31, {"Battery save failed: Not a", "directory"}},
      // The space just past the width ends the row too.
      {"Save changed elsewhere; kept as save.srm.conflict.2", 31,
       {"Save changed elsewhere; kept as", "save.srm.conflict.2"}},
      // A name longer than a row breaks after a dot or a slash, never
      // inside a word ("...srm.interrupte" / "d (Import)" was seen).
      {"Cannot save: /home/someone/games/kestrelix/saves is a file, not a folder", 31,
       {"Cannot save:", "/home/someone/games/kestrelix/", "saves is a file, not a folder"}},
      {"Unfinished save kept as c161b79bb748e4a2.srm.interrupted (Import)", 31,
       {"Unfinished save kept as", "c161b79bb748e4a2.srm.", "interrupted (Import)"}},
      {"Newer save kept as 0123456789abcdef0123456789abcdef; Import takes it back", 20,
       {"Newer save kept as", "0123456789abcdef0123", "456789abcdef; Import", "takes it back"}},
      // A start's notices shown together: each starts a row of its own.
      {"Newer save kept as save.srm.conflict; Import takes it back\nSave missing; read from save.srm.tmp.4242.1", 31,
       {"Newer save kept as", "save.srm.conflict; Import takes", "it back", "Save missing; read from",
        "save.srm.tmp.4242.1"}},
      {"Slot 1 loaded \n  Mods off: selection not saved", 31, {"Slot 1 loaded", "Mods off: selection not saved"}},
      {"  Slot 3 saved  ", 31, {"Slot 3 saved"}},
      {"one   two", 5, {"one", "two"}},
      {"", 31, {}},
  };
  for (const Case& c : cases) {
    OsdRow rows[8];
    const int n = snes_osd_wrap(c.text, c.columns, rows, 8);
    std::vector<std::string> got;
    for (int i = 0; i < n && i < 8; i++) got.emplace_back(c.text + rows[i].start, size_t(rows[i].length));
    EXPECT_EQ(got, c.rows) << c.text;
  }
  // Only as many rows as there is room for are filled; the count is of all.
  OsdRow one[1];
  EXPECT_EQ(snes_osd_wrap("aa bb cc", 2, one, 1), 3);
  EXPECT_EQ(one[0].length, 2);
}

// The image of a message is as wide as the place it is drawn allows: the
// rows of the wrapped message one below the other, the status line above.
TEST_F(osd, the_text_image_fits_the_width_it_is_given) {
  const char* text = "Battery save failed: Not a directory";
  snes_osd_push(text, 0);
  const uint32_t* px;
  int w, h;
  ASSERT_TRUE(snes_osd_image(&px, &w, &h, 504));  // 31 characters a row
  EXPECT_EQ(w, 16 * 26 + 8);                      // "Battery save failed: Not a"
  EXPECT_EQ(h, 42);
  EXPECT_EQ(px[22 * w + 4 + 1], 0xFF202020u);  // 'd' has no top-left pixel ...
  EXPECT_EQ(px[22 * w + 4 + 10], 0xFFFFFFFFu);  // ... but its stem
  // Another width builds it anew; without one the line (under 63
  // characters) takes a single row.
  ASSERT_TRUE(snes_osd_image(&px, &w, &h));
  EXPECT_EQ(w, int(16 * std::string(text).size() + 8));
  EXPECT_EQ(h, 24);
  snes_osd_set_fps_visible(1);
  // Narrower than 16 characters: rows of 16, "0 FPS" above "Battery save",
  // "failed: Not a" and "directory".
  ASSERT_TRUE(snes_osd_image(&px, &w, &h, 200));
  EXPECT_EQ(w, 16 * 13 + 8);
  EXPECT_EQ(h, 6 + 18 * 4);
  // A message longer than any kept loses its end, not its start.
  snes_osd_reset_for_tests();
  snes_osd_push((std::string(kOsdMessageMax, 'a') + "zzz").c_str(), 0);
  ASSERT_TRUE(snes_osd_image(&px, &w, &h, 1032));
  EXPECT_EQ(h, 6 + 18 * ((kOsdMessageMax + 63) / 64));
}

// A start may have several notices, and a player started from the desktop
// reads them nowhere else: gathered while the start runs, they show
// together as it ends, each whole and in the order they came, long enough
// to read them all. A single one shows as its push would; a push outside a
// start replaces the message as ever.
TEST_F(osd, a_starts_notices_show_together) {
  const std::string newer = "Newer save kept as 3f2a9c81d0b4e657.srm.conflict; Import takes it back";
  const std::string missing = "Save missing; read from 3f2a9c81d0b4e657.srm.tmp.31337.1";
  const std::string refused = "Slot 1 is another cart's state";
  // Of the longest kind a notice may be, words as the notices have them.
  std::string longest;
  while (longest.size() + 6 <= size_t(kOsdMessageMax)) longest += "words ";
  longest.resize(kOsdMessageMax, 'x');
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> pushed;  // text, duration
    std::string shown;
    int shown_ms;
  } cases[] = {
      {"one alone, as pushed", {{newer, 8000}}, newer, 8000},
      {"two", {{newer, 8000}, {missing, 8000}}, newer + "\n" + missing, 11000},
      {"three, one of the default time", {{newer, 8000}, {missing, 8000}, {refused, 0}},
       newer + "\n" + missing + "\n" + refused, 14000},
      // Four of the longest fit whole; a fifth would not, and is left out.
      {"more than fit",
       {{longest, 8000}, {longest, 8000}, {longest, 8000}, {longest, 8000}, {missing, 8000}},
       longest + "\n" + longest + "\n" + longest + "\n" + longest, 17000},
      {"none", {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes_osd_reset_for_tests();
    g_now = 5000;
    snes_osd_gather_begin();
    for (const auto& [text, ms] : c.pushed) snes_osd_push(text.c_str(), ms);
    // Nothing shows while the start runs: its time starts with the first frame.
    EXPECT_STREQ(snes_osd_message_for_tests(), "");
    g_now = 6000;
    snes_osd_gather_end();
    EXPECT_EQ(snes_osd_message_for_tests(), c.shown);
    if (c.shown.empty()) continue;
    // Every row of every notice is in the image, at the narrowest rows too
    // (16 characters): none is cut.
    for (const int width : {200, 504}) {
      const int columns = std::max((width - 8) / 16, 16);
      OsdRow rows[1];
      const int needed = snes_osd_wrap(c.shown.c_str(), columns, rows, 1);
      const uint32_t* px;
      int w, h;
      ASSERT_TRUE(snes_osd_image(&px, &w, &h, width));
      EXPECT_EQ(h, 6 + 18 * needed) << width;
    }
    g_now = 6000 + uint32_t(c.shown_ms) - 1;
    EXPECT_EQ(snes_osd_message_for_tests(), c.shown);
    EXPECT_NE(image_size(), "none");
    g_now++;
    EXPECT_EQ(image_size(), "none");
  }
  // A push after the start replaces its notices, as any push does.
  snes_osd_reset_for_tests();
  snes_osd_gather_begin();
  snes_osd_push(newer.c_str(), 8000);
  snes_osd_push(missing.c_str(), 8000);
  snes_osd_gather_end();
  snes_osd_push_slot_saved(0);
  snes_osd_push_slot_loaded(0);
  EXPECT_STREQ(snes_osd_message_for_tests(), "Slot 1 loaded");
}

TEST_F(osd, volume_bar) {
  struct Case {
    int in, clamped;
    int first_white_row;  // 132 = none
  };
  const Case cases[] = {{150, 100, 4}, {1, 1, 130}, {0, 0, 132}, {-3, 0, 132}, {50, 50, 68}};
  for (const Case& c : cases) {
    snes_osd_reset_for_tests();
    EXPECT_EQ(snes_osd_note_volume(c.in), c.clamped);
    const uint32_t* px;
    int w, h;
    ASSERT_TRUE(snes_osd_volume_image(&px, &w, &h));
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    for (int y = 4; y < 132; y++)
      EXPECT_EQ(px[y * 60 + 22], y >= c.first_white_row ? 0xFFFFFFFFu : 0xFF505050u) << c.in << " row " << y;
    EXPECT_EQ(px[3 * 60 + 22], 0xC0202020u);
    EXPECT_EQ(px[36 * 60 + 20], 0xFFC0C0C0u);
    EXPECT_EQ(px[101 * 60 + 39], 0xFFC0C0C0u);
    EXPECT_EQ(px[35 * 60 + 20], 0xC0202020u);
  }
  // "100%" starts at x = -2: the '1' (columns 2,3 of its first row) lands at 2..5.
  snes_osd_reset_for_tests();
  snes_osd_note_volume(100);
  const uint32_t* px;
  ASSERT_TRUE(snes_osd_volume_image(&px, nullptr, nullptr));
  EXPECT_EQ(px[138 * 60 + 2], 0xFFFFFFFFu);
  EXPECT_EQ(px[138 * 60 + 5], 0xFFFFFFFFu);
  EXPECT_EQ(px[138 * 60 + 6], 0xC0202020u);
  // Shown for 1500 ms; its end asks for one more presentation.
  g_now += 1499;
  EXPECT_TRUE(snes_osd_volume_image(nullptr, nullptr, nullptr));
  g_now += 1;
  EXPECT_TRUE(snes_osd_needs_present());
  EXPECT_FALSE(snes_osd_volume_image(nullptr, nullptr, nullptr));
  EXPECT_TRUE(snes_osd_needs_present());
  snes_osd_present_done();
  EXPECT_FALSE(snes_osd_needs_present());
}
