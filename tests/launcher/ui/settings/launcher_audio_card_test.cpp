// The AUDIO card: which rows a profile and descriptor get, and what their
// controls change.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/settings/launcher_audio_card.h"

namespace {

// Draws the launcher's audio controls in a headless ImGui window and checks both the rows that
// appear and the settings that clicks change. Each test builds a Card, adjusts its model, then
// sweeps the pointer over the window to get a map from item id to position. Presence is tested on
// that map, and press() clicks a position from it while redrawing. The theme is published through
// the global g_th for the lifetime of the fixture.
struct Card {
  HeadlessImGui ui{600, 500};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  Card() {
    g_th = &th;
    m->profile = &kSystemProfileSnes;
    m->settings.audio_freq = 32040;
    m->settings.volume = 50;
  }
  // th is a member and dies with the fixture, so the global must not keep pointing at it.
  ~Card() { g_th = nullptr; }
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(500, 500));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_audio_controls(m.get(), th);
    ImGui::End();
  }
  std::map<ImGuiID, ImVec2> items() {
    return ui.sweep(ImRect(0, 0, 500, 500), 6, [&] { draw(); });
  }
  void press(const std::map<ImGuiID, ImVec2>& found, ImGuiID id) {
    // A fatal assertion leaves only press(), not the calling test; it keeps at() from throwing on
    // an id the sweep did not find.
    ASSERT_TRUE(found.count(id));
    ui.click(found.at(id), [&] { draw(); });
  }
};

}  // namespace

TEST(launcher_audio_card, snes_rows_and_their_controls) {
  Card c;
  auto found = c.items();
  const ImGuiID rate = id_in("card", {"32040 Hz"});
  const ImGuiID minus = id_in("card", {"vol", "-"});
  const ImGuiID plus = id_in("card", {"vol", "+"});
  EXPECT_TRUE(found.count(rate));
  EXPECT_TRUE(found.count(minus));
  EXPECT_TRUE(found.count(plus));
  EXPECT_FALSE(found.count(id_in("card", {"##audiodev"})));
  EXPECT_FALSE(found.count(id_in("card", {"##spuhq"})));
  EXPECT_FALSE(found.count(id_in("card", {"Enable MSU-1 music"})));
  // Rate and volume controls end at the card's right edge.
  EXPECT_GT(found.at(rate).x, 500 - 24 - 150);
  c.press(found, rate);
  EXPECT_EQ(c.m->settings.audio_freq, 32000);
  // The map from before the rate click is still used: plus and minus are clicked where the first
  // sweep saw them. Each click moves the volume by 5, so 50 becomes 55, and two clicks down give
  // 45.
  c.press(found, plus);
  EXPECT_EQ(c.m->settings.volume, 55);
  c.press(found, minus);
  c.press(found, minus);
  EXPECT_EQ(c.m->settings.volume, 45);
  EXPECT_FALSE(audio_card_has_optional_rows(c.m.get()));
}

TEST(launcher_audio_card, optional_rows_follow_the_descriptor) {
  Card c;
  const char* devices[] = {"Speakers", "", "Headset"};
  const char* languages[] = {"English"};
  c.m->audio_device_names = devices;
  c.m->audio_device_count = 3;
  // The offers are set before the sweep because the rows are chosen from the model while drawing.
  c.m->spu_hq_offered = 1;
  c.m->msu1_offered = 1;
  c.m->language_labels = languages;
  c.m->language_count = 1;
  EXPECT_TRUE(audio_card_has_optional_rows(c.m.get()));
  auto found = c.items();
  for (const char* id : {"##audiodev", "##spuhq", "Enable MSU-1 music", "Browse", "English"})
    EXPECT_TRUE(found.count(id_in("card", {id}))) << id;
  c.press(found, id_in("card", {"##spuhq"}));
  EXPECT_EQ(c.m->settings.spu_hq, 1);
  c.press(found, id_in("card", {"Enable MSU-1 music"}));
  EXPECT_EQ(c.m->settings.msu1_enabled, 1);
  // One language: the button stays on it.
  c.press(found, id_in("card", {"English"}));
  EXPECT_EQ(c.m->settings.language, 0);
  // Browse asks for a folder (the built-in browser without desktop choosers).
  c.press(found, id_in("card", {"Browse"}));
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);
  EXPECT_STREQ(g_picker.title, "Select MSU-1 music folder");
  builtin_picker_finish("/music/msu");
  EXPECT_STREQ(c.m->settings.msu1_dir, "/music/msu");
}

TEST(launcher_audio_card, fixed_rate_profiles_hide_the_rate) {
  for (const char* key : {"nes", "nds", "psx"}) {
    Card c;
    LauncherSystemProfile p{};
    p.key = key;
    c.m->profile = &p;
    auto found = c.items();
    // A map's count is 0 or 1, so psx must show the rate button exactly once and the other two
    // keys not at all.
    EXPECT_EQ(found.count(id_in("card", {"32040 Hz"})), std::string(key) == "psx" ? 1u : 0u) << key;
  }
}
