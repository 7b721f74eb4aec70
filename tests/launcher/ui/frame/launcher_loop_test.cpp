// Asset paths, the font and style rebuild, and the busy window.
#include <gtest/gtest.h>

#include <SDL3/SDL_filesystem.h>

#include <cstdio>
#include <string>

#include "imgui_internal.h"
#include "launcher/ui/frame/launcher_loop.h"
#include "launcher/ui/imgui_headless.h"

TEST(launcher_loop, asset_paths_resolve_against_the_base) {
  const struct {
    const char* base;
    const char* rel;
    const char* want;
  } cases[] = {
      {"/opt/game/", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
      {"/opt/game", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
      {"/opt/game/", "assets\\fonts\\a.ttf", "/opt/game/assets/fonts/a.ttf"},
      {"C:\\Games\\", "x.tga", "C:/Games/x.tga"},
      {"/opt/game/", "/abs/file.tga", "/abs/file.tga"},
      {"/opt/game/", "D:\\boxart.png", "D:/boxart.png"},
      {"/opt/game/", "", "/opt/game/"},
      {"/opt/game", nullptr, "/opt/game"},
      {nullptr, "a.tga", "a.tga"},
      {"", "a.tga", "a.tga"},
      {"/opt/game/", "C:", "/opt/game/C:"},  // too short to be a drive path
  };
  for (const auto& c : cases) EXPECT_EQ(asset_in(c.base, c.rel), c.want) << (c.rel ? c.rel : "(null)");
  const char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(asset(""), base);
  EXPECT_EQ(asset("assets/img/flags.png"), asset_in(base, "assets/img/flags.png"));
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

TEST(launcher_loop, fonts_fall_back_and_the_style_follows_the_theme) {
  HeadlessImGui ui;
  LauncherTheme th = test_theme();
  LauncherFontPaths missing{"/nonexistent/Lato.ttf", "", "/nonexistent/sym.ttf", "/nonexistent/emoji.ttf"};
  LauncherFontsBuilt built = launcher_rebuild_fonts(missing, 0.0f, th);
  EXPECT_FALSE(built.main_from_file);
  EXPECT_EQ(built.merged, 0);
  ImGuiIO& io = ImGui::GetIO();
  ASSERT_EQ(io.Fonts->Fonts.Size, 1);
  EXPECT_EQ(io.Fonts->Fonts[0]->LegacySize, 18.0f);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, 16.0f);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, th.background.r);
  // A rebuild replaces the fonts rather than adding to them.
  th.font_size = 22.0f;
  launcher_rebuild_fonts(missing, 2.0f, th);
  ASSERT_EQ(io.Fonts->Fonts.Size, 1);
  EXPECT_EQ(io.Fonts->Fonts[0]->LegacySize, 22.0f);
  ui.frame([] { ImGui::Text("after the rebuild"); });
}

TEST(launcher_loop, busy_window_sits_in_the_middle) {
  HeadlessImGui ui(1000, 600);
  const LauncherTheme th = test_theme();
  g_th = &th;
  for (int i = 0; i < 3; i++) ui.frame([&] { draw_busy_window(th, i == 2); });
  ImGuiWindow* w = ImGui::FindWindowByName("Preparing game##launch_commit");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 420.0f);
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 500.0f, 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 300.0f, 1.0f);
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoMove);
  g_th = nullptr;
}
