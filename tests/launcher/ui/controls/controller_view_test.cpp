// The controller configuration view with the "snes" profile: the binding
// table's layout and captures, the controller-profile row, the deadzone
// slider, Auto Map, the camera section and the pad code labels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/controls/controller_view.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/fake_mod_provider.h"
#include "launcher/ui/imgui_headless.h"
#include "support/test_support.h"

namespace {

struct ControllerView : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_cwd;
  HeadlessImGui ui{1000, 700};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> model{new LauncherModel()};
  LauncherModel* m = model.get();

  void SetUp() override {
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
    g_th = &th;
    m->profile = &kSystemProfileSnes;
    m->settings.player_source[0] = 1;
    m->settings.deadzone_pct[0] = 40;
    launcher_binds_load(m, nullptr, nullptr);
    s_automap_i = s_automap_player = -1;
  }
  void TearDown() override {
    g_th = nullptr;
    s_automap_i = s_automap_player = -1;
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
  }
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("cfg", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_controller_config_view(m, th);
    ImGui::End();
  }
  // The sections above the camera table fit in the top 420 pixels; a coarse
  // sweep keeps the sanitizer build quick.
  std::map<ImGuiID, ImVec2> items(ImRect area = ImRect(0, 0, 1000, 420)) {
    return ui.sweep(area, 10, [&] { draw(); });
  }
  void press(const std::map<ImGuiID, ImVec2>& found, ImGuiID id) {
    ASSERT_TRUE(id && found.count(id));
    ui.click(found.at(id), [&] { draw(); });
  }
  // The id of binding row `row`'s button labelled `label` in the "binds" table.
  ImGuiID bind_button(int row, const char* label, bool pad = false) {
    ImGuiID table = id_in_child("/cfg_binds_", {"binds"});
    ImGuiID seed = ImHashData(&row, sizeof row, table);
    if (pad) seed = ImHashStr("pad", 0, seed);
    return ImHashStr(label, 0, seed);
  }
  // The items of one section (a child window whose name holds `child`), once
  // it has sized itself.
  std::map<ImGuiID, ImVec2> section_items(const char* child) {
    for (int i = 0; i < 3; i++) ui.frame([&] { draw(); });
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::strstr(w->Name, child) && w->Active)
        return items(ImRect(w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
    return {};
  }
  std::string status() {
    char text[160];
    int slot = 0;
    return controller_binding_status(m, 0, text, sizeof text, &slot) ? text : "";
  }
};

}  // namespace

TEST_F(ControllerView, snes_keyboard_table_has_three_columns_in_button_order) {
  auto found = items();
  const ImGuiID up = bind_button(0, m->key_labels[0][0]);
  const ImGuiID right = bind_button(3, m->key_labels[0][3]);
  const ImGuiID a = bind_button(4, m->key_labels[0][4]);
  const ImGuiID select = bind_button(11, m->key_labels[0][11]);
  for (ImGuiID id : {up, right, a, select}) ASSERT_TRUE(found.count(id));
  // Column 1 reads Up..Right top to bottom; A heads column 2; Select ends column 3.
  EXPECT_LT(found.at(up).y, found.at(right).y);
  EXPECT_NEAR(found.at(up).y, found.at(a).y, 8);
  EXPECT_GT(found.at(a).x, found.at(up).x + 150);
  EXPECT_NEAR(found.at(right).y, found.at(select).y, 8);
  EXPECT_GT(found.at(select).x, found.at(a).x + 150);
  // The profile buttons are disabled for a keyboard player.
  press(found, id_in_child("/cfg_src_", {"Rename"}));
  EXPECT_FALSE(ImGui::IsPopupOpen("Rename Controller", ImGuiPopupFlags_AnyPopupId));
  // A click starts a key capture of that row.
  press(found, a);
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_button, 4);
  EXPECT_FALSE(m->capture_pad);
  EXPECT_EQ(status(), "Listening... (Esc cancels, Backspace unbinds)");
  found = items();
  EXPECT_TRUE(found.count(bind_button(4, "[ press a key... ]")));
}

TEST_F(ControllerView, gamepad_player_binds_pad_inputs_and_keeps_a_profile) {
  m->settings.player_source[0] = 2;
  auto found = items();
  const ImGuiID b = bind_button(5, m->pad_labels[0][5], true);
  ASSERT_TRUE(found.count(b));
  press(found, b);
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_button, 5);
  m->capture_active = 0;
  // Without a GUID the profile buttons do nothing; with one they write the
  // controller's section and rename it.
  std::snprintf(m->settings.pad_guid[0], 40, "%s", "0300aa55");
  std::snprintf(m->pad_name[0], 64, "%s", "Pad One");
  press(found, id_in_child("/cfg_src_", {"Save Profile"}));  // same place, now enabled
  std::string ini = tessera_test::read_text("config.ini");
  EXPECT_NE(ini.find("[Controller.0300aa55]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Deadzone = 40\nName = Pad One\n"), std::string::npos) << ini;
  press(found, id_in_child("/cfg_src_", {"Rename"}));
  for (int i = 0; i < 3; i++) ui.frame([&] { draw(); });  // the modal appears and sizes itself
  ImGuiWindow* modal = ImGui::FindWindowByName("Rename Controller");
  ASSERT_NE(modal, nullptr);
  auto popup = items(ImRect(modal->Pos.x, modal->Pos.y, modal->Pos.x + modal->Size.x, modal->Pos.y + modal->Size.y));
  const ImGuiID ok = ImHashStr("OK", 0, modal->ID);
  ASSERT_NE(ok, 0u);
  ASSERT_TRUE(popup.count(ok));
  press(popup, ok);
  ini = tessera_test::read_text("config.ini");
  EXPECT_NE(ini.find("NameCustom = 1"), std::string::npos) << ini;
  EXPECT_FALSE(ImGui::IsPopupOpen("Rename Controller", ImGuiPopupFlags_AnyPopupId));
}

TEST_F(ControllerView, deadzone_slider_range_follows_the_value) {
  struct Case {
    int start, end;
  } cases[] = {{40, 50}, {80, 100}};
  for (const Case& c : cases) {
    m->settings.deadzone_pct[0] = c.start;
    auto found = items();
    const ImGuiID dz = id_in_child("/cfg_src_", {"##dz"});
    ASSERT_TRUE(found.count(dz));
    // Walk right along the slider to its last hovered pixel and click there.
    ImVec2 at = found.at(dz);
    ImGuiIO& io = ImGui::GetIO();
    for (float x = at.x; x < 1000; x += 2) {
      io.AddMousePosEvent(x, at.y);
      ui.frame([&] { draw(); });
      if (ImGui::GetCurrentContext()->HoveredId != dz) break;
      at.x = x;
    }
    ui.click(at, [&] { draw(); });
    EXPECT_EQ(m->settings.deadzone_pct[0], c.end);
  }
}

TEST_F(ControllerView, auto_map_walks_the_rows_and_escape_stops_it) {
  m->settings.player_source[0] = 2;
  auto found = items();
  press(found, id_in_child("/cfg_binds_", {"Auto Map All"}));
  // Each completed capture lets the next frame start the next row.
  for (int row = 0; row < 3; row++) {
    ui.frame([&] { draw(); });
    ASSERT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_button, row);
    EXPECT_TRUE(m->capture_pad);
    if (row < 2) m->capture_active = 0;
  }
  EXPECT_EQ(status(), "Auto Map 3/12 - press Left on the controller");
  m->settings.player_source[0] = 1;
  EXPECT_EQ(status(), "Auto Map 3/12 - press Left");
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(ImGuiKey_Escape, true);
  ui.frame([&] { draw(); });
  io.AddKeyEvent(ImGuiKey_Escape, false);
  ui.frame([&] { draw(); });
  EXPECT_EQ(s_automap_i, -1);
  EXPECT_EQ(s_automap_player, -1);
  found = items();
  EXPECT_TRUE(found.count(id_in_child("/cfg_binds_", {"Auto Map All"})));
  // Run to the end: after the last row Auto Map ends by itself.
  s_automap_i = 11;
  s_automap_player = 0;
  m->capture_active = 0;
  ui.frame([&] { draw(); });
  EXPECT_EQ(m->capture_button, 11);
  m->capture_active = 0;
  ui.frame([&] { draw(); });
  EXPECT_EQ(s_automap_i, -1);
  EXPECT_FALSE(m->capture_active);
}

// "Cancel Auto Map" ends Auto Map and the capture of the row it waits on:
// no row is captured afterwards. A row picked by hand while Auto Map runs
// ends Auto Map too and is captured alone.
TEST_F(ControllerView, cancel_auto_map_ends_the_capture_and_a_picked_row_ends_auto_map) {
  const struct {
    const char* what;
    bool pick_row;  // click row B's button instead of "Cancel Auto Map"
  } cases[] = {{"Cancel Auto Map", false}, {"a row picked by hand", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = items();
    press(found, id_in_child("/cfg_binds_", {"Auto Map All"}));
    ui.frame([&] { draw(); });
    ASSERT_TRUE(m->capture_active);
    ASSERT_EQ(m->capture_button, 0);
    found = items();
    if (c.pick_row)
      press(found, bind_button(5, m->key_labels[0][5]));
    else
      press(found, id_in_child("/cfg_binds_", {"Cancel Auto Map"}));
    for (int i = 0; i < 3; i++) ui.frame([&] { draw(); });
    EXPECT_EQ(s_automap_i, -1);
    EXPECT_EQ(s_automap_player, -1);
    EXPECT_EQ(m->capture_active != 0, c.pick_row);
    if (c.pick_row) {
      EXPECT_EQ(m->capture_button, 5);
    }
    EXPECT_EQ(status(), c.pick_row ? "Listening... (Esc cancels, Backspace unbinds)" : "");
    launcher_model_cancel_capture(m);
  }
}

TEST_F(ControllerView, camera_section_needs_an_enabled_camera_feature) {
  FakeModProvider fake(true);
  m->mod_provider = &fake.table;
  RecompLauncherCModFeature voxel = fake_feature("v", "voxel", "Voxel", "", 1);
  fake.features = {voxel};
  ui.frame([&] { draw(); });
  EXPECT_EQ(id_in_child("/cfg_camera_", {"camera_binds"}), 0u);  // no camera flag: no section
  fake.features[0].camera_controls = 1;
  fake.features[0].enabled = 0;
  ui.frame([&] { draw(); });
  EXPECT_EQ(id_in_child("/cfg_camera_", {"camera_binds"}), 0u);
  fake.features[0].enabled = 1;
  for (int i = 0; i < 3; i++) ui.frame([&] { draw(); });  // let the section size itself
  ImGuiWindow* camera = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, "/cfg_camera_")) camera = w;
  ASSERT_NE(camera, nullptr);
  // Sweep only the section: its first key button starts a camera capture.
  const ImRect area(camera->Pos.x, camera->Pos.y, camera->Pos.x + camera->Size.x, camera->Pos.y + camera->Size.y);
  auto found = items(area);
  const ImGuiID reset = id_in_child("/cfg_camera_", {"Reset Camera Bindings"});
  EXPECT_TRUE(found.count(reset));
  int row = 0;
  const ImGuiID table = ImHashStr("camera_binds", 0, camera->ID);
  press(found, ImHashStr(m->camera_labels[0], 0, ImHashData(&row, sizeof row, table)));
  EXPECT_TRUE(m->camera_capture_active);
  EXPECT_EQ(m->camera_capture_index, 0);
  m->config_player = 1;  // only player 1 has camera keys
  ui.frame([&] { draw(); });
  ui.frame([&] { draw(); });
  EXPECT_FALSE(camera->Active);
}

TEST(controller_view, pad_code_labels) {
  struct Case {
    int code;
    const char* label;
  } cases[] = {
      {0, "(unbound)"},  {-3, "(unbound)"},   {1, "a"},        {5, "select"},       {10, "l1"},
      {99, "button"},    {104, "rightx-"},    {105, "rightx+"}, {150, "axis-"},      {1000, "(unbound)"},
      {1003, "a + b"},   {1000 + (1 << 4) + (1 << 6), "select + start"},
  };
  for (const Case& c : cases) {
    char out[96];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
  char tiny[4];
  settings_pad_label(1003, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "a +");
}

namespace {

struct PsxView : ControllerView {
  LauncherSystemProfile psx{};
  void SetUp() override {
    ControllerView::SetUp();
    psx = *launcher_profile_by_key("psx");
    psx.pad_button_count = 24;  // the 24 PlayStation inputs
    m->profile = &psx;
    launcher_binds_load(m, nullptr, nullptr);
  }
  ImGuiID key_button(int input, int slot) {
    ImGuiID seed = ImHashData(&input, sizeof input, id_in_child("/cfg_binds_", {"psx_key_binds"}));
    seed = ImHashData(&slot, sizeof slot, seed);
    return ImHashStr("###key", 0, seed);
  }
  void right_click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    ui.frame([&] { draw(); });
    io.AddMouseButtonEvent(1, true);
    ui.frame([&] { draw(); });
    io.AddMouseButtonEvent(1, false);
    ui.frame([&] { draw(); });
  }
};

}  // namespace

TEST_F(PsxView, keyboard_table_for_a_pad_player_without_a_guid) {
  m->settings.player_source[0] = 2;
  auto found = items();
  EXPECT_NE(id_in_child("/cfg_binds_", {"psx_key_binds"}), 0u);
  const ImGuiID cross = key_button(6, 0);
  ASSERT_TRUE(found.count(cross));
  // Map All starts on the first input of the bind order; a single click ends it.
  press(found, id_in_child("/cfg_binds_", {"Map All Bindings"}));
  EXPECT_TRUE(m->map_all_active);
  EXPECT_EQ(m->capture_button, 0);
  press(found, cross);
  EXPECT_FALSE(m->map_all_active);
  EXPECT_EQ(m->capture_button, 6);
  EXPECT_EQ(m->capture_slot, 0);
  // With a GUID the gamepad table replaces it.
  m->capture_active = 0;
  std::snprintf(m->settings.pad_guid[0], 40, "%s", "0300beef");
  found = items();
  const ImGuiID pad_table = id_in_child("/cfg_binds_", {"psx_pad_binds"});
  int input = 5;
  EXPECT_TRUE(found.count(ImHashStr("###pad", 0, ImHashData(&input, sizeof input, pad_table))));
  EXPECT_FALSE(found.count(cross));
}

TEST_F(PsxView, repeated_keys_are_marked_and_named) {
  std::snprintf(m->key_labels[0][6], 32, "%s", "K");      // Cross primary
  std::snprintf(m->alt_key_labels[0][7], 32, "%s", "K");  // Square alternate
  m->alt_key_labels[0][5][0] = 0;                          // Circle alternate unbound
  EXPECT_EQ(psx_key_label_count(m, 0, "K"), 2);
  char tip[400];
  psx_key_tooltip(m, 0, 6, 0, tip, sizeof tip);
  EXPECT_STREQ(tip, "Primary bind: K\nAlso bound to: Square\nClick to rebind (key or mouse button), right-click to clear");
  psx_key_tooltip(m, 0, 5, 1, tip, sizeof tip);
  EXPECT_STREQ(tip, "Alternate bind: (unbound)\nClick to rebind (key or mouse button), right-click to clear");
  // Right-clicking "-" changes nothing; right-clicking a bound key clears it.
  auto found = items();
  const std::string before = tessera_test::read_text(dir.file("keybinds.ini"));
  right_click(found.at(key_button(5, 1)));
  EXPECT_EQ(tessera_test::read_text(dir.file("keybinds.ini")), before);
  char label[32];
  psx_key_slot_label(m, 0, 4, 0, label, sizeof label);
  ASSERT_STRNE(label, "(unbound)");
  right_click(found.at(key_button(4, 0)));
  psx_key_slot_label(m, 0, 4, 0, label, sizeof label);
  EXPECT_STREQ(label, "(unbound)");
}

TEST_F(ControllerView, motion_uses_player_ones_listed_pad) {
  m->gyro_offered = 1;
  m->settings.player_source[0] = 2;
  m->settings.gyro_sensitivity = 1.0f;
  std::snprintf(m->settings.pad_guid[0], 40, "%s", "guid-b");
  g_pad_count = 2;
  g_pads[0] = LauncherGamepadInfo{7, "Pad A", "guid-a", 1, 0.5f};
  g_pads[1] = LauncherGamepadInfo{9, "Pad B", "guid-b", 0, 0.0f};
  // By GUID when the id is unset; by id first in list order otherwise.
  EXPECT_EQ(controller_player_pad(m, 0), &g_pads[1]);
  m->pad_joystick_id[0] = 7;
  EXPECT_EQ(controller_player_pad(m, 0), &g_pads[0]);
  m->settings.player_source[0] = 1;
  EXPECT_EQ(controller_player_pad(m, 0), nullptr);
  struct Case {
    float rate, sensitivity, output;
  } cases[] = {{0.5f, 1.0f, -64.0f}, {-2.0f, 2.0f, 512.0f}, {20.0f, 4.0f, -1536.0f}, {-20.0f, 1.0f, 1536.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(controller_gyro_output(c.rate, c.sensitivity), c.output);
  // The section shows for player 1 only; its slider changes the sensitivity.
  m->settings.player_source[0] = 2;
  auto found = items();
  const ImGuiID slider = id_in_child("/cfg_motion_", {"##gyrosens"});
  ASSERT_TRUE(found.count(slider));
  EXPECT_TRUE(found.count(id_in_child("/cfg_motion_", {"##gyro_meter"})));
  ui.click(found.at(slider), [&] { draw(); });
  EXPECT_NE(m->settings.gyro_sensitivity, 1.0f);
  g_pad_count = 0;
}

TEST_F(ControllerView, psx_shortcuts_hide_the_controller_column_without_player_ones_pad) {
  LauncherSystemProfile psx = *launcher_profile_by_key("psx");
  psx.pad_button_count = 24;
  m->profile = &psx;
  const char* names[] = {"Rewind", "Fast forward"};
  m->assist_action_names = names;
  m->assist_count = 2;
  m->settings.assist_pad_bindings[0] = 1003;
  auto found = section_items("/cfg_assist_binds_");
  int row = 0;
  auto pad_button = [&] {
    const ImGuiID table = id_in_child("/cfg_assist_binds_", {"controller_assist_binds"});
    return ImHashStr("a + b", 0, ImHashStr("pad", 0, ImHashData(&row, sizeof row, table)));
  };
  EXPECT_FALSE(found.count(pad_button()));
  m->settings.player_source[0] = 2;
  std::snprintf(m->settings.pad_guid[0], 40, "%s", "guid-a");
  g_pad_count = 1;
  g_pads[0] = LauncherGamepadInfo{7, "Pad A", "guid-a", 0, 0.0f};
  found = section_items("/cfg_assist_binds_");
  ASSERT_TRUE(found.count(pad_button()));
  press(found, pad_button());
  EXPECT_TRUE(m->capture_assist);
  EXPECT_TRUE(m->capture_pad);
  EXPECT_EQ(m->capture_button, 0);
  g_pad_count = 0;
}

TEST_F(ControllerView, pak_section_for_players_with_a_port) {
  LauncherSystemProfile n64 = *launcher_profile_by_key("n64");
  n64.pad_button_count = 12;
  n64.pak_ports = 1;
  m->profile = &n64;
  m->tpak_offered = 1;
  m->player_count = 2;
  auto found = section_items("/cfg_pak_");
  int port = 0;
  const ImGuiID combo =
      ImHashStr("##pakkind", 0, ImHashStr("pak", 0, ImHashData(&port, sizeof port, id_in_child("/cfg_pak_", {}))));
  EXPECT_TRUE(found.count(combo));
  m->config_player = 2;  // no port for a third player
  for (int i = 0; i < 2; i++) ui.frame([&] { draw(); });
  bool drawn = false;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, "/cfg_pak_") && w->Active) drawn = true;
  EXPECT_FALSE(drawn);
}
