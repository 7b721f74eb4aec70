// The DISPLAY card: which rows a descriptor gets, in which order, and what
// the controls change.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/settings/launcher_display_card.h"

namespace {

// Checks which display rows a model's offers produce, their order from top to bottom and the
// settings their controls write. The fixture offers a renderer choice by default, which selects
// the extended rows; tests switch offers on or off before drawing. Items are located by sweeping
// the pointer over the window and looking up hashed ids, and clicks go to the positions found. The
// preset test reads the drawn text as well, through ImGui's log buffer.
struct Card {
  HeadlessImGui ui{600, 900};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  // The model receives a pointer to this array, so the array lives in the fixture beside it.
  const char* aspects[3] = {"4:3", "16:9", "21:9"};
  Card() {
    g_th = &th;
    // This program's descriptor: renderer choice, vsync, frame blending,
    // run-ahead and a three-entry aspect list.
    m->renderer_offered = 1;
    m->vsync_offered = 1;
    m->frame_blend_offered = 1;
    m->run_ahead_offered = 1;
    m->aspect_labels = aspects;
    m->aspect_count = 3;
    m->aspect_title = "Display aspect";
    // A nonzero start value matters for the checkbox test, where one click has to turn this 1 into
    // 2.
    m->settings.vsync = 1;
    m->settings.window_scale = 3;
  }
  ~Card() { g_th = nullptr; }
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(520, 900));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_display_controls(m.get(), th);
    ImGui::End();
  }
  // The window is 900 high but the sweep stops at 600, so an item placed lower would count as
  // absent. A step of 7 pixels can also miss an item smaller than that.
  std::map<ImGuiID, ImVec2> items() { return ui.sweep(ImRect(0, 0, 520, 600), 7, [&] { draw(); }); }
  // The ids in the order their rows appear (top to bottom).
  std::vector<std::string> order(const std::vector<std::vector<const char*>>& ids) {
    // One sweep serves all the ids, so the y values being compared come from the same layout.
    const auto found = items();
    std::vector<std::pair<float, std::string>> rows;
    for (const auto& path : ids) {
      const ImGuiID id = id_in("card", path);
      // Ids that were not drawn are dropped silently; the caller notices them through the shorter
      // list. A nested path is reported by its last part, so aspect_ratio/4:3 appears as "4:3".
      if (found.count(id)) rows.push_back({found.at(id).y, path.back()});
    }
    // Pairs compare by y first and then by name, so two items found at the same height come out in
    // byte order of their names.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.second);
    return out;
  }
};

// The candidates include rows that the fixture does not offer, such as "##shader_preset" and "HD
// textures", and both forms of the vsync control. Comparing against the complete list therefore
// catches unexpected rows as well as missing ones.
std::vector<std::vector<const char*>> all_ids() {
  return {{"##window_scale"}, {"##renderer"}, {"##fullscreen"}, {"aspect_ratio", "4:3"}, {"##filter"},
          {"##frame_blend"},  {"##vsync_mode"}, {"##vsync"},     {"##run_ahead"},        {"##shader_preset"},
          {"##intscale"},     {"HD textures"}};
}

}  // namespace

TEST(launcher_display_card, this_programs_descriptor_gets_the_extended_rows) {
  Card c;
  EXPECT_TRUE(video_card_extended(c.m.get()));
  EXPECT_TRUE(video_card_grows(c.m.get()));
  EXPECT_EQ(c.order(all_ids()), (std::vector<std::string>{"##window_scale", "##renderer", "##fullscreen", "4:3",
                                                          "##filter", "##frame_blend", "##vsync_mode", "##run_ahead"}));
}

TEST(launcher_display_card, without_a_renderer_choice_the_compact_rows) {
  Card c;
  c.m->renderer_offered = 0;
  EXPECT_FALSE(video_card_extended(c.m.get()));
  EXPECT_EQ(c.order(all_ids()), (std::vector<std::string>{"##window_scale", "##fullscreen", "4:3", "##filter",
                                                          "##frame_blend", "##run_ahead", "##vsync"}));
  // The vsync checkbox switches between on and off.
  auto found = c.items();
  // The clicks below share one sweep, so they rely on the rows staying where they were after each
  // change.
  c.ui.click(found.at(id_in("card", {"##vsync"})), [&] { c.draw(); });
  EXPECT_EQ(c.m->settings.vsync, 2);
  c.ui.click(found.at(id_in("card", {"aspect_ratio", "4:3"})), [&] { c.draw(); });
  EXPECT_EQ(c.m->settings.display_aspect, 1);
  c.ui.click(found.at(id_in("card", {"##filter"})), [&] { c.draw(); });
  EXPECT_EQ(c.m->settings.linear_filtering, 1);
}

TEST(launcher_display_card, combo_rows_preview_and_choose) {
  Card c;
  int chosen = -1;
  // A value outside the table previews empty and comes back unchanged.
  c.ui.frame([&] {
    ImGui::Begin("combo");
    // The table has 3 entries and the current value is 7, so no entry matches. Starting chosen at
    // -1 shows that the 7 really came from the return value.
    chosen = settings_combo_row("Fullscreen", c.th, "##fs", kFullscreenChoices, 3, 7);
    ImGui::End();
  });
  EXPECT_EQ(chosen, 7);
  EXPECT_STREQ(kScaleChoices[0].label, "1x");
  EXPECT_STREQ(kRunAheadChoices[4].label, "4 frames");
  EXPECT_FALSE(video_card_grows(std::unique_ptr<LauncherModel>(new LauncherModel()).get()));
}

TEST(launcher_display_card, dynamic_resolution_and_rewind_rows) {
  Card c;
  c.m->dynamic_resolution_offered = 1;
  // The dynamic resolution row is tested with renderer 1 and internal resolution 2 set along with
  // the offer.
  c.m->settings.renderer_index = 1;
  c.m->settings.internal_resolution = 2;
  c.m->rewind_offered = 1;
  c.m->settings.dynamic_resolution_min = 900;
  auto found = c.items();
  ASSERT_TRUE(found.count(id_in("card", {"##dynamic_resolution"})));
  EXPECT_FALSE(found.count(id_in("card", {"##dynamic_resolution_min"})));
  c.ui.click(found.at(id_in("card", {"##dynamic_resolution"})), [&] { c.draw(); });
  EXPECT_EQ(c.m->settings.dynamic_resolution, 1);
  // The click switches the option on and adds a row, so the old map cannot contain it and a new
  // sweep is needed.
  found = c.items();
  EXPECT_TRUE(found.count(id_in("card", {"##dynamic_resolution_min"})));
  EXPECT_EQ(c.m->settings.dynamic_resolution_min, 900) << "kept until a value is chosen";
  EXPECT_TRUE(found.count(id_in("card", {"##rewind_enabled"})));
}

namespace {
// Zero means that no preset was applied yet, which the search loop in the preset test uses as its
// stop condition.
int s_applied = 0;
void apply_preset(int preset, RecompLauncherCSettings* s, int, int) {
  s_applied = preset;
  // Gives each preset a distinct tracked value: preset 3 sets aa_samples to 6, so a later change
  // to 1 is a visible departure from it.
  s->aa_samples = preset * 2;
}
// Draws one frame with ImGui's text logging on and returns what was written. The copy is taken
// before LogFinish, which empties the buffer.
std::string card_text(Card& c) {
  std::string out;
  c.ui.frame([&] {
    ImGui::LogToBuffer();
    c.draw();
    out = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return out;
}
}  // namespace

TEST(launcher_display_card, graphics_preset_block) {
  Card c;
  EXPECT_EQ(card_text(c).find("Graphics preset"), std::string::npos) << "not offered without presets";
  // Preset n is offered by bit n - 1: 0x5 has bits 0 and 2 set, which gives presets 1 and 3. The
  // recommended 3 is therefore among those offered.
  c.m->quality_mask = 0x5;  // Low and High
  c.m->apply_quality = apply_preset;
  c.m->quality_recommended = 3;
  c.m->quality_hint = "8 cores, fast GPU";
  std::string text = card_text(c);
  EXPECT_NE(text.find("Graphics preset"), std::string::npos) << text;
  EXPECT_NE(text.find("Detected"), std::string::npos) << "preview while no preset is chosen";
  EXPECT_NE(text.find("Detected High: 8 cores, fast GPU"), std::string::npos) << text;

  // Open the combo and choose "High (detected)"; Re-detect is disabled
  // without a detection callback, so only the combo answers.
  const ImGuiID combo = id_in("card", {"##quality_preset"});
  const auto items = c.items();
  ASSERT_TRUE(items.count(combo));
  c.ui.click(items.at(combo), [&] { c.draw(); });
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
  // The popup's entries are found by position, not by id; the sweep also returns card items that
  // lie in the same area.
  const auto entries = c.ui.sweep(ImRect(0, 0, 520, 300), 4, [&] { c.draw(); });
  for (const auto& [id, at] : entries) {
    // A click on a wrong item may close the popup, so it is reopened before the next try. The loop
    // ends at the first click that reaches apply_preset.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) c.ui.click(items.at(combo), [&] { c.draw(); });
    c.ui.click(at, [&] { c.draw(); });
    if (s_applied) break;
  }
  EXPECT_EQ(s_applied, 3);
  EXPECT_EQ(c.m->settings.quality_preset, 3);
  // Changing a tracked option turns the preset into Custom, based on High.
  card_text(c);
  c.m->settings.aa_samples = 1;
  text = card_text(c);
  // The frame drawn before the edit saw aa_samples at 6, the value from preset 3. With 1 in its
  // place the next frame stores 5 for Custom, while the text still names High as the base.
  EXPECT_EQ(c.m->settings.quality_preset, 5);
  EXPECT_NE(text.find("Custom, based on High"), std::string::npos) << text;
}
