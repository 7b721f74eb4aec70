// The shader preset list, preset matching, the stored path and the row's
// buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/settings/launcher_shader_presets.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// Checks the shader preset list built from a folder on disk, the helpers that store and compare
// preset paths, and the shader row's buttons. A test points g_shader_presets_root at a folder and
// calls refresh_shader_presets, which fills the global g_shader_presets. The row test needs no
// list: it clicks buttons and answers the built-in picker directly. The two tests on temporary
// folders clear the root again at the end, since it is shared state.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& e : g_shader_presets) out.push_back(e.name);
  return out;
}

}  // namespace

TEST(launcher_shader_presets, scan_names_and_skips) {
  TempDir dir;
  const std::string root = dir.file("assets/shaders");
  fs::create_directories(root + "/crt");
  fs::create_directories(root + "/_includes");
  write_text(root + "/crt/crt-royale.glslp", "x");
  write_text(root + "/_includes/common.glsl", "x");
  // Four entries exercise the filter: a folder starting with an underscore, a file starting with a
  // dot and a .txt must be skipped, while the upper-case .GLSLP must be kept.
  write_text(root + "/.hidden.glsl", "x");
  write_text(root + "/shader.GLSLP", "x");
  write_text(root + "/my_sharp-bilinear.glsl", "x");
  write_text(root + "/readme.txt", "x");
  g_shader_presets_root = root;
  refresh_shader_presets();
  // Names join the subfolder and the file stem, turn separators into spaces and capitalise words:
  // crt/crt-royale.glslp becomes "Crt Crt Royale". The list is in name order, not in the order the
  // files were written.
  EXPECT_EQ(names(), (std::vector<std::string>{"Crt Crt Royale", "My Sharp Bilinear", "Shader"}));
  EXPECT_EQ(g_shader_presets[0].path, root + "/crt/crt-royale.glslp");

  // Stored path: under the presets folder for the SNES profile, else
  // relative to the current folder.
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->system_name = "SUPER NINTENDO";
  EXPECT_EQ(shader_preset_stored_path(m.get(), g_shader_presets[0].path), "assets/shaders/crt/crt-royale.glslp");
  m->system_name = "GAME BOY";
  const fs::path cwd = fs::current_path();
  // The current folder belongs to the whole process, so it is saved before and restored after
  // these checks.
  fs::current_path(dir.path);
  EXPECT_EQ(shader_preset_stored_path(m.get(), g_shader_presets[0].path), "assets/shaders/crt/crt-royale.glslp");
  fs::current_path(root + "/crt");
  // The same file gets a shorter stored path because the current folder is now the one holding it.
  EXPECT_EQ(shader_preset_stored_path(m.get(), g_shader_presets[0].path), "crt-royale.glslp");
  fs::current_path(cwd);

  // Matching is by file, not by text.
  fs::create_symlink(root + "/crt/crt-royale.glslp", dir.file("link.glslp"));
  EXPECT_TRUE(shader_path_matches(g_shader_presets[0].path, dir.file("link.glslp").c_str()));
  // The ".." makes this text differ from the listed path although it leads to the same file. The
  // next two cases, an empty path and a file that does not exist, must simply not match.
  EXPECT_TRUE(shader_path_matches(g_shader_presets[0].path, (root + "/crt/../crt/crt-royale.glslp").c_str()));
  EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path, ""));
  EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path, dir.file("nothing.glsl").c_str()));

  // No folder: an empty list.
  g_shader_presets_root = dir.file("none");
  refresh_shader_presets();
  EXPECT_TRUE(g_shader_presets.empty());
  g_shader_presets_root.clear();
}

TEST(launcher_shader_presets, row_buttons) {
  TempDir dir;
  // The folder is named but not created, so its existence after the Folder click proves that the
  // button made it.
  g_shader_presets_root = dir.file("assets/shaders");
  HeadlessImGui ui(800, 200);
  const LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->shader_offered = 1;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 200));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_shader_row(m.get(), th);
    ImGui::End();
  };
  auto found = ui.sweep(ImRect(0, 0, 700, 80), 6, draw);
  ASSERT_TRUE(found.count(id_in("card", {"Folder"})));
  ASSERT_TRUE(found.count(id_in("card", {"Browse"})));
  EXPECT_TRUE(found.count(id_in("card", {"##shader_preset"})));
  ui.click(found.at(id_in("card", {"Folder"})), draw);
  EXPECT_TRUE(fs::is_directory(g_shader_presets_root)) << "Folder creates the presets folder";

  ui.click(found.at(id_in("card", {"Browse"})), draw);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select GLSL shader");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.glsl", "*.glslp"}));
  // Finishing the picker stands in for the user's choice. The path is stored as given, with no
  // such file created here, and renderer 1 is selected along with it.
  builtin_picker_finish("/x/custom.glsl");
  EXPECT_STREQ(m->settings.shader_path, "/x/custom.glsl");
  EXPECT_EQ(m->settings.renderer_index, 1);

  // The earlier map predates the chosen shader, so the row is swept again before Clear is looked
  // up.
  found = ui.sweep(ImRect(0, 0, 700, 80), 6, draw);
  ASSERT_TRUE(found.count(id_in("card", {"Clear"})));
  ui.click(found.at(id_in("card", {"Clear"})), draw);
  EXPECT_STREQ(m->settings.shader_path, "");
  EXPECT_EQ(m->settings.renderer_index, 1) << "Clear leaves the renderer";

  // Without the offer the row is absent.
  m->shader_offered = 0;
  found = ui.sweep(ImRect(0, 0, 700, 80), 10, draw);
  // The window holds nothing but this row, so an empty map means that no part of it was drawn.
  EXPECT_TRUE(found.empty());
  g_shader_presets_root.clear();
}

TEST(launcher_shader_presets, shipped_presets_are_listed) {
  // The presets the build copies beside the executable, listed by name; their
  // passes and lookup texture sit in a folder the list skips.
  g_shader_presets_root = std::string(TESSERA_ASSET_DIR) + "/shaders";
  refresh_shader_presets();
  // The comparison is exact, so adding or renaming a preset in the asset folder means updating
  // this list.
  EXPECT_EQ(names(), (std::vector<std::string>{"Crt Aperture", "Crt Shadow Mask", "Pixel Sharp", "Scanlines"}));
  for (const auto& e : g_shader_presets) EXPECT_TRUE(fs::is_regular_file(e.path)) << e.path;
}
