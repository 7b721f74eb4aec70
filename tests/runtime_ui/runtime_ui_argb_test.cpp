// The software renderer, checked by pixels: the layout of a 256x224 frame
// against hand-worked coordinates and colours, a golden image of a whole
// menu, scaling, scrolling, the status timer, the toast, and the primitives.
#include "runtime_ui/runtime_ui_argb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_ui/runtime_ui_standard.h"
#include "runtime_ui_host.h"

using namespace runtime_ui_test;

namespace {

// Default-theme colours as the renderer turns them into 0xRRGGBB (each
// channel x 255, truncated).
constexpr uint32_t kLink = 0x9A5CFF, kText = 0xEBEDF6, kMuted = 0x8690A8, kBorder = 0x2B3550, kHover = 0x242F46;
constexpr uint32_t kGame = 0xFF808080;
// The game grey darkened by 130/255: 128 * 125 / 255 = 62.
constexpr uint32_t kDark = 0x3E3E3E;
// The panel (0x131A28) at alpha 238 over the darkened grey.
constexpr uint32_t kPanel = 0x151C29;

struct Frame {
  int w, h, stride;
  std::vector<uint32_t> px;
  Frame(int w_, int h_, uint32_t fill = kGame, int pad = 0)
      : w(w_), h(h_), stride((w_ + pad) * 4), px(static_cast<size_t>(w_ + pad) * h_, fill) {}
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * (stride / 4) + x]; }
  uint32_t rgb(int x, int y) const { return at(x, y) & 0xFFFFFF; }
  RuntimeUiFrame view() { return RuntimeUiFrame{px.data(), w, h, stride}; }
  void render(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), w, h, stride); }
};

// True when text drawn at (x, y) in colour (cut at limit) shows in the
// frame: every pixel of its glyphs has that colour.
bool shows_text(const Frame& f, int x, int y, int s, const char* text, uint32_t colour, int limit = 1 << 30) {
  Frame ref(f.w, f.h, 0);
  runtime_ui_draw_text(ref.view(), x, y, s, 0xFFFFFF, text, limit);
  bool any = false;
  for (int yy = 0; yy < f.h; yy++)
    for (int xx = 0; xx < f.w; xx++) {
      if (ref.rgb(xx, yy) == 0) continue;
      any = true;
      if (f.rgb(xx, yy) != colour) return false;
    }
  return any;
}

struct Menu {
  Host host;
  std::vector<RecompRuntimeUiItem> items;
  RecompRuntimeUi* ui = nullptr;
  explicit Menu(std::vector<RecompRuntimeUiItem> list, const char* title = nullptr, const char* subtitle = nullptr)
      : items(std::move(list)) {
    RecompRuntimeUiDesc d = host.desc(items.data(), items.size());
    d.title = title;
    d.subtitle = subtitle;
    ui = recomp_runtime_ui_create(&d);
  }
  ~Menu() { recomp_runtime_ui_destroy(ui); }
};

std::string golden_path(const char* name) { return std::string(TESSERA_SOURCE_DIR) + "/tests/runtime_ui/golden/" + name; }

// The frame as one character per pixel, by colour.
std::string as_text(const Frame& f) {
  const std::map<uint32_t, char> legend = {{kDark, '.'},   {kPanel, ' '}, {kLink, 'L'}, {kText, 'T'},
                                           {kMuted, 'm'}, {kBorder, 'B'}, {kHover, 'h'}};
  std::string out;
  for (int y = 0; y < f.h; y++) {
    for (int x = 0; x < f.w; x++) {
      auto it = legend.find(f.rgb(x, y));
      out += it == legend.end() ? '?' : it->second;
    }
    out += '\n';
  }
  return out;
}

}  // namespace

TEST(runtime_ui_argb, a_console_frame_lays_out_at_scale_one) {
  Menu m({toggle("a", "Video", "Alpha"), toggle("b", "Video", "Beta")}, nullptr, "v1");
  recomp_runtime_ui_open_section(m.ui, "Video");
  m.host.values["a"] = 1;
  recomp_runtime_ui_set_status(m.ui, "OK");
  Frame f(256, 224);
  f.render(m.ui);

  for (size_t i = 0; i < f.px.size(); i++) ASSERT_EQ(f.px[i] >> 24, 0xFFu) << "every pixel opaque";
  EXPECT_EQ(f.rgb(0, 0), kDark);
  EXPECT_EQ(f.rgb(5, 100), kDark);
  // Panel (6, 6, 244, 212) framed one pixel wide in link.
  EXPECT_EQ(f.rgb(6, 6), kLink);
  EXPECT_EQ(f.rgb(249, 217), kLink);
  EXPECT_EQ(f.rgb(250, 100), kDark);
  EXPECT_EQ(f.rgb(100, 218), kDark);
  EXPECT_EQ(f.rgb(7, 7), kPanel);
  // Title at (14, 14) in link; the subtitle right-aligned to end at 242.
  EXPECT_TRUE(shows_text(f, 14, 14, 1, "Settings", kLink));
  EXPECT_TRUE(shows_text(f, 242 - 12, 14, 1, "v1", kMuted));
  // Header rule at y 30 from x 14, 228 wide.
  EXPECT_EQ(f.rgb(14, 30), kBorder);
  EXPECT_EQ(f.rgb(241, 30), kBorder);
  EXPECT_EQ(f.rgb(13, 30), kPanel);
  EXPECT_EQ(f.rgb(242, 30), kPanel);
  // Row 0 at y 38, selected: the bar (10, 35, 236, 15), label in text, value in link.
  EXPECT_EQ(f.rgb(10, 35), kHover);
  EXPECT_EQ(f.rgb(245, 49), kHover);
  EXPECT_EQ(f.rgb(9, 35), kPanel);
  EXPECT_EQ(f.rgb(10, 34), kPanel);
  EXPECT_EQ(f.rgb(10, 50), kPanel);
  EXPECT_TRUE(shows_text(f, 14, 38, 1, "ALPHA", kText));
  EXPECT_TRUE(shows_text(f, 242 - 12, 38, 1, "ON", kLink));
  // Row 1 at y 53, not selected: both muted.
  EXPECT_TRUE(shows_text(f, 14, 53, 1, "BETA", kMuted));
  EXPECT_TRUE(shows_text(f, 242 - 18, 53, 1, "OFF", kMuted));
  // Footer rule at 186, hint at 193, status at 206 right-aligned.
  EXPECT_EQ(f.rgb(14, 186), kBorder);
  // The hint is cut at 242: 38 glyphs fit.
  EXPECT_TRUE(shows_text(f, 14, 193, 1, "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENT", kMuted));
  EXPECT_EQ(f.rgb(14 + 38 * 6 + 1, 193 + 3), kPanel);
  EXPECT_TRUE(shows_text(f, 242 - 12, 206, 1, "OK", kLink));
  EXPECT_EQ(m.ui->status_frames, 179u);
}

TEST(runtime_ui_argb, golden_menu_with_folder_path_description_and_status) {
  static const char* const kModes[] = {"Windowed", "Borderless"};
  RecompRuntimeUiItem mode{"mode", "Video/Advanced", "Mode", "Pick how the window shows.", kRecompRuntimeUiChoice,
                           0, 1, 1, kModes, 2, nullptr};
  RecompRuntimeUiItem name{"name", "Video/Advanced", "Name", nullptr, kRecompRuntimeUiText, 0, 0, 0, nullptr, 0,
                           nullptr};
  Menu m({toggle("top", "Video", "Top"), mode, range("gain", "Video/Advanced", 0, 10, 1), name,
          action("go", "Video/Advanced", "Go now"), toggle("deep", "Video/Advanced/Deep")},
         "Options", "Build 7");
  m.host.values = {{"mode", 1}, {"gain", -3}, {"name", 42}};
  m.host.texts["name"] = "not shown here";
  m.host.disabled = {"gain"};
  recomp_runtime_ui_open_section(m.ui, "Video");
  recomp_runtime_ui_enter_folder(m.ui, 1);
  recomp_runtime_ui_set_status(m.ui, "Saved?");
  Frame f(256, 224);
  f.render(m.ui);
  const std::string got = as_text(f);
  std::ifstream in(golden_path("menu_256x224.txt"));
  std::stringstream want;
  want << in.rdbuf();
  if (got != want.str()) {
    const std::string out = std::filesystem::temp_directory_path() / "menu_256x224.actual.txt";
    std::ofstream(out) << got;
    FAIL() << "frame differs from the golden image; this run's frame is in " << out;
  }
  // What the golden shows, spelled out: the folder path on the right, a text
  // item's number rather than its text, a disabled row muted, the selected
  // item's description as the hint.
  EXPECT_TRUE(shows_text(f, 242 - 6 * 16, 14, 1, "VIDEO > ADVANCED", kMuted));
  EXPECT_TRUE(shows_text(f, 242 - 6 * 10, 38, 1, "BORDERLESS", kLink));
  EXPECT_TRUE(shows_text(f, 242 - 6 * 2, 53, 1, "-3", kMuted));
  EXPECT_TRUE(shows_text(f, 242 - 6 * 2, 68, 1, "42", kMuted));
  EXPECT_TRUE(shows_text(f, 242 - 6, 83, 1, ">", kMuted));
  EXPECT_TRUE(shows_text(f, 14, 193, 1, "PICK HOW THE WINDOW SHOWS.", kMuted));
}

TEST(runtime_ui_argb, larger_frames_scale_by_whole_factors) {
  Menu m({toggle("a", "Video", "Alpha")});
  recomp_runtime_ui_open(m.ui);
  Frame f(512, 448);
  f.render(m.ui);
  // Everything doubled: panel (12, 12, 488, 424) with a 2-pixel frame.
  EXPECT_EQ(f.rgb(11, 12), kDark);
  EXPECT_EQ(f.rgb(12, 12), kLink);
  EXPECT_EQ(f.rgb(13, 13), kLink);
  EXPECT_EQ(f.rgb(14, 14), kPanel);
  EXPECT_EQ(f.rgb(499, 435), kLink);
  EXPECT_EQ(f.rgb(500, 435), kDark);
  EXPECT_TRUE(shows_text(f, 28, 28, 2, "SETTINGS", kLink));
  EXPECT_EQ(f.rgb(28, 60), kBorder);
  EXPECT_EQ(f.rgb(28, 61), kBorder);
  EXPECT_EQ(f.rgb(20, 70), kHover) << "section list: the current section's bar";
  EXPECT_TRUE(shows_text(f, 28, 76, 2, "VIDEO", kText));
  EXPECT_TRUE(shows_text(f, 512 - 12 - 26, 76, 2, ">", kLink));

  // Height 100 still uses scale 1; a narrow frame narrows the panel.
  Frame small(200, 100);
  small.render(m.ui);
  EXPECT_EQ(small.rgb(6, 6), kLink);        // pw = 200 - 12 = 188, px = 6
  EXPECT_EQ(small.rgb(193, 93), kLink);
  EXPECT_EQ(small.rgb(194, 50), kDark);
  EXPECT_EQ(small.rgb(14, 62), kBorder);    // footer rule at 100 - 38
}

TEST(runtime_ui_argb, a_long_list_scrolls_so_the_selection_is_the_last_visible_row) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; i++) ids.push_back("item" + std::to_string(i));
  std::vector<RecompRuntimeUiItem> items;
  for (const std::string& id : ids) items.push_back(toggle(id.c_str(), "S", id.c_str()));
  Menu m(items);
  recomp_runtime_ui_open_section(m.ui, "S");
  m.ui->row = 19;
  Frame f(256, 224);
  f.render(m.ui);
  EXPECT_TRUE(shows_text(f, 14, 38, 1, "ITEM10", kMuted));
  EXPECT_TRUE(shows_text(f, 14, 38 + 9 * 15, 1, "ITEM19", kText));
  EXPECT_EQ(f.rgb(10, 38 + 9 * 15 - 3), kHover);
  EXPECT_EQ(f.rgb(14, 38 + 10 * 15), kPanel) << "ten rows only";
  m.ui->row = 9;
  Frame g(256, 224);
  g.render(m.ui);
  EXPECT_TRUE(shows_text(g, 14, 38, 1, "ITEM0", kMuted));
  EXPECT_TRUE(shows_text(g, 14, 38 + 9 * 15, 1, "ITEM9", kText));
}

TEST(runtime_ui_argb, a_header_too_wide_for_one_line_moves_everything_down) {
  // 14 + 24 characters = 228 pixels + 4 > 244 - 16.
  Menu m({toggle("a", "S", "Alpha")}, "ABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwx");
  recomp_runtime_ui_open_section(m.ui, "S");
  Frame f(256, 224);
  f.render(m.ui);
  EXPECT_TRUE(shows_text(f, 14, 14, 1, "ABCDEFGHIJKLMN", kLink));
  EXPECT_TRUE(shows_text(f, 242 - 144, 24, 1, "ABCDEFGHIJKLMNOPQRSTUVWX", kMuted));
  EXPECT_EQ(f.rgb(14, 40), kBorder);
  EXPECT_EQ(f.rgb(14, 30), kPanel);
  EXPECT_EQ(f.rgb(10, 45), kHover);
  EXPECT_TRUE(shows_text(f, 14, 48, 1, "ALPHA", kText));
  EXPECT_EQ(f.rgb(14, 186), kBorder) << "the footer stays put";

  // One character less fits on one line.
  Menu n({toggle("a", "S", "Alpha")}, "ABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvw");
  recomp_runtime_ui_open(n.ui);
  Frame g(256, 224);
  g.render(n.ui);
  EXPECT_EQ(g.rgb(14, 30), kBorder);
}

TEST(runtime_ui_argb, the_status_lasts_one_drawn_frame_per_tick) {
  Menu m({toggle("a", "S", "Alpha")});
  recomp_runtime_ui_open_section(m.ui, "S");
  recomp_runtime_ui_handle_input(m.ui, kRecompRuntimeUiInputRight, 1, 0);
  ASSERT_STREQ(m.ui->status, "Saved");
  for (int frame = 1; frame <= 91; frame++) {
    Frame f(256, 224);
    f.render(m.ui);
    const bool shown = shows_text(f, 242 - 30, 206, 1, "SAVED", kLink);
    ASSERT_EQ(shown, frame <= 90) << "frame " << frame;
  }
  EXPECT_EQ(m.ui->status_frames, 0u);
}

TEST(runtime_ui_argb, closed_menu_draws_only_the_toast) {
  Menu m({toggle("a", "S")});
  Frame f(256, 224);
  const std::vector<uint32_t> before = f.px;
  f.render(m.ui);
  EXPECT_EQ(f.px, before) << "closed, no toast: untouched";

  // Title T and the message "a\nb\n": three lines, T in link, A and B in text.
  recomp_runtime_ui_set_toast(m.ui, "T", "a\nb\n");
  f.render(m.ui);
  // Widest line 6 + 8 = 14 wide, 6 + 27 = 33 high, at x (256 - 14) / 2 = 121, y 4.
  EXPECT_EQ(f.rgb(121, 4), kLink);
  EXPECT_EQ(f.rgb(134, 36), kLink);
  EXPECT_EQ(f.at(120, 4), kGame);
  EXPECT_EQ(f.at(121, 37), kGame);
  EXPECT_EQ(f.at(0, 100), kGame) << "no darkening";
  EXPECT_TRUE(shows_text(f, 125, 8, 1, "T", kLink));
  EXPECT_TRUE(shows_text(f, 125, 17, 1, "A", kText));
  EXPECT_TRUE(shows_text(f, 125, 26, 1, "B", kText));
  // The toast fill: panel 0x131A28 at alpha 230 over the grey 0x80.
  // R (230*19 + 25*128) / 255 = 29, G (230*26 + 25*128) / 255 = 36, B (230*40 + 25*128) / 255 = 48.
  EXPECT_EQ(f.rgb(122, 5), 0x1D2430u);

  // Without a title the first message line is in text; at most 8 lines.
  recomp_runtime_ui_set_toast(m.ui, "", "1\n2\n3\n4\n5\n6\n7\n8\n9");
  Frame g(256, 224);
  g.render(m.ui);
  EXPECT_TRUE(shows_text(g, 125, 8, 1, "1", kText));
  EXPECT_TRUE(shows_text(g, 125, 8 + 63, 1, "8", kText));
  EXPECT_EQ(g.rgb(121, 4 + 6 + 72 - 1), kLink) << "8 lines high";
  EXPECT_EQ(g.at(121, 4 + 6 + 72), kGame);

  // Over an open menu the toast comes last.
  recomp_runtime_ui_set_toast(m.ui, "Hello", nullptr);
  recomp_runtime_ui_open(m.ui);
  Frame h(256, 224);
  h.render(m.ui);
  EXPECT_TRUE(shows_text(h, (256 - 38) / 2 + 4, 8, 1, "HELLO", kLink));
}

TEST(runtime_ui_argb, bad_arguments_and_tiny_frames_are_safe) {
  Menu m({toggle("a", "S", "A label long enough to be cut")}, "Title", "Subtitle");
  recomp_runtime_ui_open_section(m.ui, "S");
  recomp_runtime_ui_set_status(m.ui, "Status");
  recomp_runtime_ui_set_toast(m.ui, "Toast", "Message");
  Frame f(64, 32);
  const std::vector<uint32_t> before = f.px;
  recomp_runtime_ui_render_argb8888(nullptr, f.px.data(), 64, 32, 256);
  recomp_runtime_ui_render_argb8888(m.ui, nullptr, 64, 32, 256);
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 0, 32, 256);
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 64, 0, 256);
  recomp_runtime_ui_render_argb8888(m.ui, f.px.data(), 64, 32, 255);
  EXPECT_EQ(f.px, before);
  EXPECT_EQ(m.ui->status_frames, 180u);
  // Every size down to 1x1, with padding after each row that must stay put.
  for (int w = 1; w <= 40; w += 3)
    for (int h = 1; h <= 40; h += 3) {
      Frame t(w, h, kGame, 2);
      t.render(m.ui);
      for (int y = 0; y < h; y++)
        for (int x = w; x < w + 2; x++) ASSERT_EQ(t.px[static_cast<size_t>(y) * (w + 2) + x], kGame) << w << "x" << h;
    }
}

TEST(runtime_ui_argb, full_dim_darkens_by_220) {
  Menu m({toggle("a", "S")});
  recomp_runtime_ui_set_backdrop(m.ui, 1.0f, 0.0f);
  recomp_runtime_ui_open(m.ui);
  Frame f(256, 224);
  f.render(m.ui);
  EXPECT_EQ(f.rgb(0, 0), 0x111111u);  // 128 * 35 / 255 = 17
  EXPECT_EQ(f.rgb(7, 100), 0x111111u) << "opacity 0: the panel adds nothing";
}

TEST(runtime_ui_argb, primitives_blend_frame_and_clip_text) {
  Frame f(40, 20, 0xFF102030);
  runtime_ui_rect(f.view(), 1, 1, 2, 2, 0xF0E0D0, 100);
  // (100*0xF0 + 155*0x10) / 255 = 103, (100*0xE0 + 155*0x20) / 255 = 107, (100*0xD0 + 155*0x30) / 255 = 110.
  EXPECT_EQ(f.at(1, 1), 0xFF676B6Eu);
  EXPECT_EQ(f.at(3, 3), 0xFF102030u);
  runtime_ui_rect(f.view(), -5, -5, 7, 7, 0x010203, 255);
  EXPECT_EQ(f.at(0, 0), 0xFF010203u);
  EXPECT_EQ(f.at(1, 1), 0xFF010203u);
  EXPECT_EQ(f.at(2, 2), 0xFF676B6Eu);

  Frame o(10, 10, 0);
  runtime_ui_outline(o.view(), 1, 1, 8, 6, 2, 0xABCDEF);
  const std::string want =
      "..........\n"
      ".########.\n"
      ".########.\n"
      ".##....##.\n"
      ".##....##.\n"
      ".########.\n"
      ".########.\n"
      "..........\n"
      "..........\n"
      "..........\n";
  std::string got;
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 10; x++) got += o.at(x, y) == 0xFFABCDEFu ? '#' : '.';
    got += '\n';
  }
  EXPECT_EQ(got, want);

  // Lower case draws capitals, bytes from 128 draw nothing and take no room,
  // and the text stops before a glyph that would pass the limit.
  auto draw = [](const char* text, int limit) {
    Frame t(40, 7, 0);
    runtime_ui_draw_text(t.view(), 0, 0, 1, 0xFFFFFF, text, limit);
    std::string rows;
    for (int y = 0; y < 7; y++) {
      for (int x = 0; x < 17; x++) rows += t.rgb(x, y) ? '#' : '.';
      rows += '\n';
    }
    return rows;
  };
  EXPECT_EQ(draw("a\xC3\xA9~", 40), draw("A\"", 40)) << "the double quote has the fallback glyph";
  EXPECT_NE(draw("\"", 40), draw("?", 40)) << "the fallback is not the question mark's glyph";
  EXPECT_EQ(draw("H", 40),
            "#...#............\n"
            "#...#............\n"
            "#...#............\n"
            "#####............\n"
            "#...#............\n"
            "#...#............\n"
            "#...#............\n");
  for (const char* c : {"$", "&", "*", ";", "@", "^", "\\", "`", "{", "\x7f", "\x01"})
    EXPECT_EQ(draw(c, 40), draw("\"", 40)) << static_cast<int>(c[0]);
  EXPECT_EQ(draw("\"", 40),
            ".###.............\n"
            "#...#............\n"
            "...#.............\n"
            "..#..............\n"
            "..#..............\n"
            ".................\n"
            "..#..............\n");
  EXPECT_EQ(draw("HHH", 16), draw("HH", 40)) << "the third H would end at 17";
  EXPECT_EQ(draw("HHH", 17), draw("HHH", 40));
}

TEST(runtime_ui_argb, the_theme_key_picks_the_colours) {
  Menu m({toggle("a", "S")});
  m.ui->desc.theme = "N64";
  recomp_runtime_ui_open(m.ui);
  Frame f(256, 224);
  f.render(m.ui);
  EXPECT_EQ(f.rgb(6, 6), 0x3473DFu) << "the n64 link colour (0.204, 0.451, 0.878) frames the panel";
}
