// The header's navigation, the footer's left-hand controls and the Settings
// column choice.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/frame/launcher_frame.h"
#include "launcher/ui/imgui_headless.h"

namespace {

// Checks what the launcher's frame offers in each view and what a click on it does. Questions of
// layout and visibility go to functions that answer without drawing; clicks go through a headless
// Dear ImGui context, which redraws the part under test in a full-size window and leaves the
// outcome in the model. Each test builds the model it needs, so no model state passes from one
// test to another.
std::unique_ptr<LauncherModel> model() {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfileSnes;
  return m;
}

// Flattens the buttons to "label@x>view" in the order returned, so one comparison covers their
// count, order, place and target. The cast drops any fraction of x, and b has room for four
// buttons at most.
std::string labels(const LauncherModel* m, float x_max = 1000) {
  LauncherNavButton b[4];
  const int n = launcher_header_nav(m, x_max, b);
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(i ? "," : "") + b[i].label + "@" + std::to_string(int(b[i].x)) + ">" + std::to_string(b[i].view);
  return s;
}

// Leaves the window open: the caller draws into it and then calls ImGui::End. With its corner at
// (0, 0), click and drawing positions share one origin.
void window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
}

}  // namespace

TEST(launcher_frame, navigation_by_view) {
  auto m = model();
  // Only Settings without mods, assist actions or credits, right-aligned.
  EXPECT_EQ(labels(m.get()), "Settings@890>1");
  const char* credits = "Made by people.";
  m->credits_text = credits;
  m->assist_count = 2;
  EXPECT_EQ(labels(m.get()), "Settings@658>1,Assist Tools@774>5,Credits@890>6");
  m->credits_text = "";
  EXPECT_EQ(labels(m.get()), "Settings@774>1,Assist Tools@890>5");
  const struct {
    int view;
    const char* want;
  } backs[] = {{1, "< Back@890>0"}, {2, "< Back@890>0"}, {3, "< Back@890>8"}, {4, "< Back@890>0"},
               {5, "< Back@890>0"}, {6, "< Back@890>0"}, {7, ""},             {8, "< Back@890>0"},
               {9, "< Back@890>8"}};
  for (const auto& b : backs) {
    m->view = b.view;
    EXPECT_EQ(labels(m.get()), b.want) << "view " << b.view;
  }
}

TEST(launcher_frame, navigation_buttons_switch_views) {
  HeadlessImGui ui(1000, 600);
  auto m = model();
  m->assist_count = 1;
  LauncherNavButton b[4];
  ASSERT_EQ(launcher_header_nav(m.get(), 1000, b), 2);
  auto draw = [&] {
    window();
    draw_header_nav(m.get(), 1000, 20);
    ImGui::End();
  };
  ui.click(ImVec2(b[1].x + 50, 37), draw);
  EXPECT_EQ(m->view, kLauncherViewAssist);
  // Both clicks hit nearly the same spot, x 940 and then 945; the view set by the first is what
  // puts "< Back" there.
  ui.click(ImVec2(1000 - 55, 37), draw);  // "< Back"
  EXPECT_EQ(m->view, kLauncherViewDashboard);
}

TEST(launcher_frame, quit_and_netplay_buttons) {
  auto m = model();
  m->netplay_available = 1;
  for (int view = 0; view <= 9; view++) {
    m->view = view;
    EXPECT_EQ(launcher_netplay_button_shown(m.get()), view <= 2) << view;
  }
  m->view = 0;
  m->in_game = 1;
  EXPECT_FALSE(launcher_netplay_button_shown(m.get()));
  EXPECT_TRUE(launcher_quit_game_shown(m.get()));
  m->in_game = 0;
  m->netplay_available = 0;
  EXPECT_FALSE(launcher_netplay_button_shown(m.get()));
  EXPECT_FALSE(launcher_quit_game_shown(m.get()));
}

TEST(launcher_frame, footer_skip_checkbox_and_restore_button) {
  HeadlessImGui ui(1000, 600);
  auto m = model();
  auto draw = [&] {
    window();
    draw_footer_left(m.get(), 30, 500);
    ImGui::End();
  };
  // The checkbox square is as wide as a frame is high, so half that height past x 30 is its
  // middle.
  const ImVec2 box(30 + ImGui::GetFrameHeight() * 0.5f, 523);
  ui.click(box, draw);
  EXPECT_TRUE(m->skip_confirm_open) << "switching on asks first";
  EXPECT_EQ(m->settings.skip_launcher, 0);
  // Reset by hand so that the last check of this flag can tell whether switching off asked again.
  m->skip_confirm_open = 0;
  m->settings.skip_launcher = 1;
  ui.click(box, draw);
  EXPECT_EQ(m->settings.skip_launcher, 0) << "switching off applies at once";
  EXPECT_FALSE(m->skip_confirm_open);

  // Settings: the button only when the host supplied defaults.
  m->view = kLauncherViewSettings;
  ui.click(ImVec2(100, 523), draw);
  EXPECT_FALSE(m->restore_confirm_open);
  m->has_defaults = 1;
  ui.click(ImVec2(100, 523), draw);
  EXPECT_TRUE(m->restore_confirm_open);
}

TEST(launcher_frame, settings_columns) {
  // need = 3 * 16 + 200 + 150 = 398; half = (width - 16) / 2.
  EXPECT_TRUE(launcher_settings_two_columns(812, 16, 200));
  // One pixel less gives half = 397.5, just under the 398 needed; 812 gives exactly 398, which
  // still counts.
  EXPECT_FALSE(launcher_settings_two_columns(811, 16, 200));
  EXPECT_FALSE(launcher_settings_two_columns(400, 16, 200));
}
