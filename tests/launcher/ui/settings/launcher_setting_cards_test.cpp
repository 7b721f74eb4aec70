// The video and audio cards fill a two-column cell only with basic rows.
#include <gtest/gtest.h>

#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/settings/launcher_setting_cards.h"

// Draws the audio and video cards into two child windows of fixed height and checks when a card
// stretches to fill its cell. The layout flag g_settings_two_col and the audio device count vary
// by case, and the height of the last item drawn is measured after each panel.
TEST(launcher_setting_cards, cards_fill_two_column_cells_only_with_basic_rows) {
  HeadlessImGui ui(900, 700);
  const LauncherTheme th = test_theme();
  g_th = &th;
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->profile = &kSystemProfileSnes;
  const struct {
    bool two_col;
    bool devices;
    bool fills;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    const char* devices[] = {"Speakers"};
    m->audio_device_names = devices;
    m->audio_device_count = c.devices ? 1 : 0;
    float audio_h = 0, video_h = 0;
    // Later frames overwrite the heights, so the third one is compared, after ImGui has had
    // earlier frames to settle sizes.
    for (int i = 0; i < 3; i++) {
      ui.frame([&] {
        g_settings_two_col = c.two_col;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 700));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("cell_a", ImVec2(400, 240));
        panel_audio_draw(m.get(), th);
        audio_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
        ImGui::BeginChild("cell_b", ImVec2(400, 240));
        panel_video_draw(m.get(), th);
        video_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
        ImGui::End();
      });
    }
    // The cells are 240 high, so equality means filled.
    EXPECT_EQ(audio_h == 240.0f, c.fills) << "two columns " << c.two_col << " devices " << c.devices;
    // This card has only the basic rows: it fills exactly when the page has two columns.
    EXPECT_EQ(video_h == 240.0f, c.two_col);
  }
  // Both globals outlive the test and are put back.
  g_settings_two_col = false;
  g_th = nullptr;
}
