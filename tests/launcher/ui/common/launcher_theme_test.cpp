// The theme's style mapping and the shared drawing primitives, drawn into a
// Dear ImGui context without a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/ui/common/launcher_theme.h"
#include "launcher/ui/imgui_headless.h"

namespace {

// Runs the launcher theme's style mapping and drawing helpers in a headless ImGui context and
// checks the results as numbers. Drawing is judged by counting the vertices of a given packed
// colour in ImGui's draw lists, while layout is read back from the last item's rectangle or from
// measured text. Tests that call the drawing helpers point the global g_th at their own local
// theme first and clear it at the end, since that theme dies with the test. Colours compare
// exactly, with no tolerance.
bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Counts vertices, not shapes, so a plain filled rectangle adds four. The match covers the whole
// packed value including alpha, so a faded colour never counts as its full-strength form.
int count_color(const ImDrawList* dl, ImU32 col) {
  int n = 0;
  for (const ImDrawVert& v : dl->VtxBuffer) n += v.col == col;
  return n;
}

// Pins the window to the display's origin so that screen positions in the tests are known in
// advance. The caller must end the window itself.
void full_window(const char* name) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
}

}  // namespace

TEST(launcher_theme, style_takes_sizes_and_slots) {
  HeadlessImGui ui;
  const LauncherTheme th = test_theme();
  ImGuiStyle style;
  launcher_theme_apply_style(th, &style);
  EXPECT_EQ(style.WindowPadding.x, 24);
  EXPECT_EQ(style.WindowPadding.y, 24);
  EXPECT_EQ(style.WindowRounding, 14);
  EXPECT_EQ(style.ChildRounding, 14);
  EXPECT_EQ(style.FramePadding.x, 16);
  EXPECT_EQ(style.FramePadding.y, 8);
  EXPECT_EQ(style.ItemSpacing.x, 16);
  EXPECT_EQ(style.ItemSpacing.y, 8);
  EXPECT_EQ(style.FrameRounding, 6);
  EXPECT_EQ(style.GrabRounding, 6);
  EXPECT_EQ(style.ChildBorderSize, 1);
  EXPECT_EQ(style.FrameBorderSize, 1);
  const struct {
    ImGuiCol col;
    int slot;
  } cases[] = {
      {ImGuiCol_Text, 11},          {ImGuiCol_TextDisabled, 12},     {ImGuiCol_WindowBg, 0},
      {ImGuiCol_ChildBg, 2},        {ImGuiCol_PopupBg, 2},           {ImGuiCol_Border, 6},
      {ImGuiCol_FrameBg, 4},        {ImGuiCol_FrameBgHovered, 5},    {ImGuiCol_FrameBgActive, 5},
      {ImGuiCol_ScrollbarBg, 2},    {ImGuiCol_ScrollbarGrab, 6},     {ImGuiCol_ScrollbarGrabHovered, 5},
      {ImGuiCol_CheckMark, 7},      {ImGuiCol_Button, 4},            {ImGuiCol_ButtonHovered, 5},
      {ImGuiCol_ButtonActive, 7},   {ImGuiCol_Header, 5},            {ImGuiCol_HeaderHovered, 5},
      {ImGuiCol_HeaderActive, 7},   {ImGuiCol_Separator, 6},         {ImGuiCol_TextLink, 10},
      {ImGuiCol_NavCursor, 15},
  };
  // Goes through launcher_theme_color instead of fixed values, so the check is about which slot
  // feeds which ImGui colour and survives a change of palette.
  for (const auto& c : cases) {
    EXPECT_TRUE(same(style.Colors[c.col], launcher_theme_color(th, c.slot)))
        << ImGui::GetStyleColorName(c.col) << " should be slot " << c.slot;
  }
  // Everything not mapped keeps the dark default.
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  EXPECT_TRUE(same(style.Colors[ImGuiCol_TitleBg], dark.Colors[ImGuiCol_TitleBg]));
  EXPECT_TRUE(same(style.Colors[ImGuiCol_PlotLines], dark.Colors[ImGuiCol_PlotLines]));
  EXPECT_EQ(style.ScrollbarSize, dark.ScrollbarSize);
}

TEST(launcher_theme, cta_presses_only_when_enabled_and_fades_when_disabled) {
  HeadlessImGui ui;
  const LauncherTheme th = test_theme();
  g_th = &th;
  for (bool enabled : {true, false}) {
    int presses = 0;
    ImU32 body_full = 0, body_faded = 0;
    int full_count = 0, faded_count = 0;
    // The body runs once per frame of the simulated click. Presses add up over those frames, while
    // the colour counts are overwritten and describe the last frame.
    auto body = [&] {
      full_window("cta");
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      body_full = launcher_theme_u32(th, kThemeAccentDeep);
      // The packed colour follows the current style alpha, so the same slot is read once normally
      // and once under DisabledAlpha to get the two values to search for.
      ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().DisabledAlpha);
      body_faded = launcher_theme_u32(th, kThemeAccentDeep);
      ImGui::PopStyleVar();
      if (neon_cta("##play", "PLAY", ImVec2(210, 46), enabled, true)) presses++;
      full_count = count_color(ImGui::GetWindowDrawList(), body_full);
      faded_count = count_color(ImGui::GetWindowDrawList(), body_faded);
      ImGui::End();
    };
    // This is the button's centre: 100 + 210 / 2 = 205 and 100 + 46 / 2 = 123. Move it along with
    // the cursor position or size above.
    ui.click(ImVec2(205, 123), body);
    EXPECT_EQ(presses, enabled ? 1 : 0) << "enabled " << enabled;
    // The body and the bottom of its gradient are in slot 8: full strength
    // when enabled, at the disabled alpha when not.
    EXPECT_EQ(full_count > 0, enabled);
    // Together with the check before it, this rules out a button that draws its body in both
    // strengths.
    EXPECT_EQ(faded_count > 0, !enabled);
  }
  g_th = nullptr;
}

TEST(launcher_theme, scanlines_only_with_the_flag_and_over_everything) {
  HeadlessImGui ui(200, 30);
  for (int flag : {0, 1}) {
    const LauncherTheme th = test_theme(flag);
    g_th = &th;
    // Starting at -1 makes the flag-off case fail if the frame body never runs, since 0 is a valid
    // result there.
    int lines = -1, bg_edge = 0;
    ui.frame([&] {
      draw_crt_background(ImVec2(0, 0), ImVec2(200, 30));
      // One rectangle of four corners per line, every 3 pixels from the top.
      lines = count_color(ImGui::GetForegroundDrawList(), launcher_theme_u32(th, kThemeScanline)) / 4;
      bg_edge = count_color(ImGui::GetBackgroundDrawList(), launcher_theme_u32(th, kThemeBackground));
    });
    // A height of 30 with a line every 3 pixels gives lines at 0, 3, up to 27, which is 10.
    EXPECT_EQ(lines, flag ? 10 : 0);
    // Top and bottom of the gradient are slot 0.
    EXPECT_EQ(bg_edge, 4);
  }
  g_th = nullptr;
}

TEST(launcher_theme, elide_left_keeps_the_end) {
  HeadlessImGui ui;
  ui.frame([&] {
    char out[64];
    const char* path = "/home/someone/games/snes/collection/Kestrelix (USA).sfc";
    // Text can only be measured with a current font, so the whole test sits inside a frame.
    const float full = ImGui::CalcTextSize(path).x;
    EXPECT_STREQ(elide_left(path, full, out, sizeof out), path);

    elide_left(path, full / 2, out, sizeof out);
    const std::string got = out;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u) << got;
    // The ellipsis takes three bytes in UTF-8; what follows must be an unchanged tail of the path.
    const std::string rest = got.substr(3);
    EXPECT_EQ(std::string(path).substr(std::strlen(path) - rest.size()), rest);
    EXPECT_LE(ImGui::CalcTextSize(out).x, full / 2);
    // The longest end that fits: one more byte would not.
    const std::string longer = "\xE2\x80\xA6" + std::string(path).substr(std::strlen(path) - rest.size() - 1);
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str()).x, full / 2);

    // One pixel is too narrow even for the ellipsis, which is still returned alone.
    EXPECT_STREQ(elide_left(path, 1.0f, out, sizeof out), "\xE2\x80\xA6");
    EXPECT_STREQ(elide_left(nullptr, 10.0f, out, sizeof out), "");
    // The output never runs past its buffer.
    char tiny[8];
    // Eight bytes hold the ellipsis, at most four bytes of path and the terminator, so here the
    // buffer is the limit as well as the width.
    elide_left(path, full / 2, tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
  });
}

TEST(launcher_theme, heading_and_mark_reserve_their_space) {
  HeadlessImGui ui;
  const LauncherTheme th = test_theme();
  g_th = &th;
  ui.frame([&] {
    full_window("marks");
    const float h = ImGui::GetTextLineHeight();
    eyebrow_tracked("GAME");
    // The expected width is 10 pixels plus each letter's own width and a gap of 2.2, counted after
    // the last letter too: for four letters, 18.8 plus the glyphs.
    float expect_w = 10.0f;
    for (const char* c = "GAME"; *c; c++) {
      const char one[2] = {*c, 0};
      expect_w += ImGui::CalcTextSize(one).x + 2.2f;
    }
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, expect_w);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Taken before the mark is drawn, so vertices already in the list in this colour cannot
    // satisfy the next check.
    const int ok_before = count_color(dl, launcher_theme_u32(th, kThemeSuccess));
    state_mark(true, th);
    EXPECT_GT(count_color(dl, launcher_theme_u32(th, kThemeSuccess)), ok_before);
    // Zero here proves that the warning vertices found later come from the second mark.
    EXPECT_EQ(count_color(dl, launcher_theme_u32(th, kThemeWarning)), 0);
    state_mark(false, th);
    EXPECT_GT(count_color(dl, launcher_theme_u32(th, kThemeWarning)), 0);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, h);
    ImGui::End();
  });
  g_th = nullptr;
}
