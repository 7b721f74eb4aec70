// Asset paths, the font and style rebuild, the busy window, and the frame
// pacing and picture comparison that keep an idle launcher cheap.
#include <gtest/gtest.h>

#include <SDL3/SDL_filesystem.h>

#include <cstdio>
#include <string>

#include "imgui_internal.h"
#include "launcher/ui/frame/launcher_loop.h"
#include "launcher/ui/imgui_headless.h"

// Checks the launcher loop's helpers one at a time, without running the loop itself. Path joining
// and frame pacing are tables of inputs and expected results; fonts, the busy window and picture
// comparison need a live Dear ImGui context, which HeadlessImGui supplies and which must exist
// before they are called. The pacer and the picture carry state between calls, so the order of
// calls within those tests is part of what is checked.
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
  // Stops here on null, since the next line compares a std::string with this pointer.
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
  // The font size follows the theme alone: the second argument goes from 0 to 2, yet the expected
  // size is 22, not 44.
  launcher_rebuild_fonts(missing, 2.0f, th);
  ASSERT_EQ(io.Fonts->Fonts.Size, 1);
  EXPECT_EQ(io.Fonts->Fonts[0]->LegacySize, 22.0f);
  // Drawing text shows that the replaced fonts are usable in a frame, not just listed.
  ui.frame([] { ImGui::Text("after the rebuild"); });
}

TEST(launcher_loop, busy_window_sits_in_the_middle) {
  HeadlessImGui ui(1000, 600);
  const LauncherTheme th = test_theme();
  g_th = &th;
  // Dear ImGui learns the size of a window's content by drawing it, so the place is checked after
  // several frames; only the third passes true.
  for (int i = 0; i < 3; i++) ui.frame([&] { draw_busy_window(th, i == 2); });
  // The lookup needs the whole string, the visible title as well as the part after "##", so a new
  // title must be changed here too.
  ImGuiWindow* w = ImGui::FindWindowByName("Preparing game##launch_commit");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 420.0f);
  EXPECT_NEAR(w->Pos.x + w->Size.x / 2, 500.0f, 1.0f);
  EXPECT_NEAR(w->Pos.y + w->Size.y / 2, 300.0f, 1.0f);
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoMove);
  // th is local to this test, so the global must not keep pointing at it.
  g_th = nullptr;
}

TEST(launcher_loop, pacer_makes_frames_due_at_the_refresh_only_while_something_moves) {
  constexpr uint64_t kMs = 1000000;
  // One second divided by 60, in whole nanoseconds. A live frame asked about 5 ms after the last
  // one therefore waits 11666666.
  const uint64_t period = 16666666;
  const uint64_t t = 1000 * kMs;  // when the last frame was built
  const struct Case {
    const char* what;
    float hz;
    bool built;
    uint64_t input_at;  // 0: none
    bool live;
    uint64_t now;
    uint64_t wait;
  } cases[] = {
      {"the first frame is due at once", 60, false, 0, false, t, 0},
      {"idle: the next frame waits for the idle rate", 60, true, 0, false, t + 5 * kMs, kLauncherIdleFrameNs - 5 * kMs},
      {"idle and overdue", 60, true, 0, false, t + kLauncherIdleFrameNs + 1, 0},
      {"live: one refresh later", 60, true, 0, true, t + 5 * kMs, period - 5 * kMs},
      {"live at 144 Hz", 144, true, 0, true, t, 6944444},
      {"an unknown refresh counts as 60 Hz", 0, true, 0, true, t, period},
      {"input just arrived: one refresh later", 60, true, t + 3 * kMs, false, t + 5 * kMs, period - 5 * kMs},
      {"input settled long ago: idle again", 60, true, t - kLauncherSettleNs, false, t + 5 * kMs,
       kLauncherIdleFrameNs - 5 * kMs},
  };
  // A fresh pacer per case keeps earlier input and frames out of the result. The wait counts from
  // the last frame built, not from the input: input at t + 3 ms still makes the next frame due at
  // t + period. An overdue frame gives 0, where a plain unsigned subtraction would wrap to a huge
  // wait.
  for (const Case& c : cases) {
    LauncherPacer pacer;
    launcher_pacer_set_refresh(&pacer, c.hz);
    if (c.built) launcher_pacer_frame_built(&pacer, t);
    if (c.input_at) launcher_pacer_input(&pacer, c.input_at);
    EXPECT_EQ(launcher_pacer_wait_ns(&pacer, c.now, c.live), c.wait) << c.what;
  }
}

TEST(launcher_loop, a_frame_is_new_only_when_its_picture_differs) {
  HeadlessImGui ui(400, 300);
  LauncherPicture picture;
  // Textures count as uploaded here; the case below asks for one.
  auto uploaded = [] {
    for (ImTextureData* t : ImGui::GetPlatformIO().Textures) t->SetStatus(ImTextureStatus_OK);
  };
  auto frame = [&] {
    ui.frame([] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::Button("b", ImVec2(100, 40));
      ImGui::End();
    });
    // Must come before the comparison: no renderer runs here to mark textures as uploaded, and one
    // still pending makes the picture count as changed.
    uploaded();
    return launcher_picture_changed(&picture, ImGui::GetDrawData());
  };
  for (int i = 0; i < 3; i++) frame();  // the window fits its content
  EXPECT_FALSE(frame()) << "nothing moved";
  // The event is queued and takes effect in the next frame, which is why the change shows in the
  // frame drawn below.
  ImGui::GetIO().AddMousePosEvent(50, 20);
  EXPECT_TRUE(frame()) << "the button is hovered: another colour";
  // The comparison also remembers what it saw, so the hovered button is new only once.
  EXPECT_FALSE(frame());
  // The window inside stays 400 by 300, so the display size alone has to make the picture differ.
  ImGui::GetIO().DisplaySize = ImVec2(420, 300);
  EXPECT_TRUE(frame()) << "another window size";
  EXPECT_FALSE(frame());
  launcher_picture_forget(&picture);
  EXPECT_TRUE(frame()) << "the screen lost its picture";
  // The same draw data with a texture still to upload must reach the renderer.
  ImGui::GetPlatformIO().Textures[0]->SetStatus(ImTextureStatus_WantUpdates);
  // No frame is drawn in between, so the pending texture is the only difference from the
  // remembered picture.
  EXPECT_TRUE(launcher_picture_changed(&picture, ImGui::GetDrawData()));
  uploaded();
}
