// The ImGui renderer of the settings overlay in a real OpenGL window: window
// geometry of both layouts, the backdrop and panels read back from the
// framebuffer, pointer hover and clicks, text editing, the Resume button,
// the toast and the status timer.
#ifndef TESSERA_NO_UI
#include "launcher/ui/overlay/runtime_ui_imgui.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_internal.h"
#include "runtime_ui_host.h"

using namespace runtime_ui_test;

namespace {

constexpr int kFbW = 1920, kFbH = 1080;

// One window, GL context and ImGui context for the whole process.
struct Gl {
  SDL_Window* window = nullptr;
  SDL_GLContext ctx = nullptr;
  std::string error;
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void (*Clear)(GLbitfield) = nullptr;
  void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
  void (*Finish)() = nullptr;

  bool ok() const { return error.empty(); }

  Gl() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver && *driver ? driver : "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
      error = SDL_GetError();
      return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("runtime ui", kFbW, kFbH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !(ctx = SDL_GL_CreateContext(window)) || !SDL_GL_MakeCurrent(window, ctx)) {
      error = SDL_GetError();
      return;
    }
    Viewport = reinterpret_cast<decltype(Viewport)>(SDL_GL_GetProcAddress("glViewport"));
    ClearColor = reinterpret_cast<decltype(ClearColor)>(SDL_GL_GetProcAddress("glClearColor"));
    Clear = reinterpret_cast<decltype(Clear)>(SDL_GL_GetProcAddress("glClear"));
    ReadPixels = reinterpret_cast<decltype(ReadPixels)>(SDL_GL_GetProcAddress("glReadPixels"));
    Finish = reinterpret_cast<decltype(Finish)>(SDL_GL_GetProcAddress("glFinish"));
    if (!Viewport || !ClearColor || !Clear || !ReadPixels || !Finish) {
      error = "GL entry points missing";
      return;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    // A misuse Dear ImGui recovers from (shown as a red box) fails the test.
    ImGui::GetCurrentContext()->ErrorCallback = [](ImGuiContext*, void*, const char* msg) {
      ADD_FAILURE() << "Dear ImGui error: " << msg;
    };
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) error = "ImGui OpenGL backend failed";
  }
};

Gl& gl() {
  static Gl g;
  return g;
}

// A display of w x h read back after the frame, top-left origin, RGBA.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; }
  bool near(int x, int y, int r, int g, int b, int tol = 2) const {
    const uint8_t* p = at(x, y);
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
  }
  std::string rgb(int x, int y) const {
    const uint8_t* p = at(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  }
};

ImGuiWindow* window_named(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::strstr(w->Name, part)) return w;
  return nullptr;
}

class runtime_ui_imgui : public ::testing::Test {
 protected:
  Host host;
  std::vector<RecompRuntimeUiItem> items;
  RecompRuntimeUi* ui = nullptr;
  int dw = 1280, dh = 720;
  Shot shot;

  void SetUp() override {
    ASSERT_TRUE(gl().ok()) << gl().error << " (driver " << SDL_GetCurrentVideoDriver() << ")";
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    io.AddMouseButtonEvent(0, false);
  }
  void TearDown() override {
    recomp_runtime_ui_destroy(ui);
    ui = nullptr;
    if (gl().ok()) frame();  // an empty frame: no window of this test stays active
  }

  void make(std::vector<RecompRuntimeUiItem> list, uint32_t layout = 0) {
    items = std::move(list);
    RecompRuntimeUiDesc d = host.desc(items.data(), items.size());
    d.title = "Options";
    d.subtitle = "v2";
    d.layout_flags = layout;
    ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
  }

  // One ImGui frame with the overlay over a white game, read back.
  void frame(float dt = 1.0f / 60.0f, bool read = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(dw), static_cast<float>(dh));
    io.DeltaTime = dt;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    recomp_runtime_ui_render_imgui(ui);
    ImGui::Render();
    // Pointer scans run hundreds of frames; only the frames a test reads back
    // (and the first, which uploads the font) need to reach the GPU.
    static bool drawn_once = false;
    if (!read && drawn_once) return;
    drawn_once = true;
    gl().Viewport(0, 0, dw, dh);
    gl().ClearColor(1, 1, 1, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (read) {
      gl().Finish();
      shot.w = dw;
      shot.h = dh;
      shot.px.assign(static_cast<size_t>(dw) * dh * 4, 0);
      gl().ReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, shot.px.data());
    }
    SDL_GL_SwapWindow(gl().window);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  void mouse(float x, float y) {
    ImGui::GetIO().AddMousePosEvent(x, y);
    frame();
  }
  void click(float x, float y) {
    mouse(x, y);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame();
  }
  // Types into the focused field, then taps a key (down one frame, up the next).
  void type_then(const char* text, ImGuiKey key) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8(text);
    frame();
    io.AddKeyEvent(key, true);
    frame();
    io.AddKeyEvent(key, false);
    frame();
  }
  // Moves the pointer down a window, 60 pixels in, until `reached` holds;
  // gives the y where it did, or -1.
  template <typename Pred>
  float hover_until(ImGuiWindow* w, Pred reached) {
    const float x = w->Pos.x + 60;
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      mouse(x, y);
      if (reached()) return y;
    }
    return -1;
  }
  float hover_row(ImGuiWindow* w, size_t row) {
    ui->row = 1000;  // no such row: only the pointer can select one
    return hover_until(w, [&] { return ui->in_section && ui->row == row; });
  }
  float hover_section(ImGuiWindow* w, size_t section) {
    return hover_until(w, [&] { return ui->section == section; });
  }
};

}  // namespace

TEST_F(runtime_ui_imgui, desktop_layout_on_1280x720_is_two_panes_with_a_190_column) {
  make({toggle("a", "Video", "Alpha"), toggle("b", "Audio", "Beta")});
  recomp_runtime_ui_open(ui);
  frames(2);
  frame(1.0f / 60.0f, true);
  ImGuiWindow* w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 780.0f);
  EXPECT_FLOAT_EQ(w->Size.y, 672.0f);
  EXPECT_FLOAT_EQ(w->Pos.x, 250.0f);
  EXPECT_FLOAT_EQ(w->Pos.y, 24.0f);
  ImGuiWindow* sections = window_named("/##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_FLOAT_EQ(sections->Size.x, 190.0f);
  EXPECT_NE(window_named("/##items"), nullptr);
  EXPECT_EQ(window_named("/##content"), nullptr);

  // The game behind is darkened by 150/255: white becomes 105.
  EXPECT_TRUE(shot.near(10, 10, 105, 105, 105)) << shot.rgb(10, 10);
  EXPECT_TRUE(shot.near(1270, 710, 105, 105, 105)) << shot.rgb(1270, 710);
  // The window background (0.039, 0.051, 0.086) at alpha 0.98 over it.
  EXPECT_TRUE(shot.near(256, 360, 12, 15, 24)) << shot.rgb(256, 360);
  // The sections pane: panel (0.078, 0.102, 0.157) at 0.96 over the window.
  const int sx = static_cast<int>(sections->Pos.x) + 100, sy = static_cast<int>(sections->Pos.y + sections->Size.y) - 20;
  EXPECT_TRUE(shot.near(sx, sy, 20, 26, 41)) << shot.rgb(sx, sy);
}

TEST_F(runtime_ui_imgui, the_theme_key_picks_the_colours) {
  make({toggle("a", "Video", "Alpha")});
  ui->desc.theme = "nes";
  recomp_runtime_ui_open(ui);
  frames(2);
  frame(1.0f / 60.0f, true);
  // The nes background (0.051, 0.055, 0.063) at alpha 0.98 over the backdrop.
  EXPECT_TRUE(shot.near(256, 360, 15, 16, 18)) << shot.rgb(256, 360);
}

TEST_F(runtime_ui_imgui, a_narrow_display_gets_one_pane) {
  make({toggle("a", "Video", "Alpha"), toggle("b", "Audio", "Beta")});
  recomp_runtime_ui_open(ui);
  dw = 600;
  dh = 700;
  frames(3);
  ImGuiWindow* w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 552.0f);
  EXPECT_FLOAT_EQ(w->Size.y, 652.0f);
  EXPECT_EQ(window_named("/##sections"), nullptr);
  ImGuiWindow* content = window_named("/##content");
  ASSERT_NE(content, nullptr);

  // At the section list hovering moves the highlight, a click opens the
  // section, and "< Back" leaves it again.
  const float y = hover_section(content, 1);
  ASSERT_GE(y, 0.0f);
  EXPECT_FALSE(ui->in_section);
  click(content->Pos.x + 60, y + 6);
  EXPECT_TRUE(ui->in_section);
  EXPECT_EQ(ui->section, 1u);
  frame();
  content = window_named("/##content");
  ASSERT_NE(content, nullptr);
  // The back button sits at the top-left of the pane, inside its padding.
  click(content->Pos.x + 24 + 8, content->Pos.y + 24 + 4);
  EXPECT_FALSE(ui->in_section);
  EXPECT_TRUE(ui->open);
}

TEST_F(runtime_ui_imgui, touch_layout_fills_the_display_with_finger_sized_rows) {
  std::vector<RecompRuntimeUiItem> list;
  const char* names[] = {"One", "Two", "Three", "Four"};
  for (const char* n : names) list.push_back(toggle(n, n, n));
  make(list, kRecompRuntimeUiLayoutTouch);
  recomp_runtime_ui_open(ui);
  dw = 1920;
  dh = 1080;
  frames(3);
  ImGuiWindow* w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 1920.0f - 54.0f);  // margin 0.025 x 1080 = 27
  EXPECT_FLOAT_EQ(w->Size.y, 1080.0f - 54.0f);
  EXPECT_FLOAT_EQ(w->Pos.x, 27.0f);
  ImGuiWindow* sections = window_named("/##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_NEAR(sections->Size.x, 373.2f, 1.0f) << "0.2 x 1866, which ImGui snaps to whole pixels";
  // Rows of 92 (0.085 x 1080 = 91.8, raised to 92) with 8 x 92/44 between,
  // below a padding of 24 x 92/44: row k's top at 50.18 + k x 108.73; the
  // pointer finds a row from half a spacing above it.
  const float k = 92.0f / 44.0f;
  const float y2 = hover_section(sections, 2);
  ASSERT_GE(y2, 0.0f);
  const float top2 = sections->Pos.y + 24 * k + 2 * (92 + 8 * k) - 4 * k;
  EXPECT_NEAR(y2, top2, 4.0f) << "row 2 begins where 92-high rows put it";
  EXPECT_TRUE(w->FontWindowScale > 1.0f) << "the touch layout enlarges the text";
  EXPECT_NEAR(w->FontWindowScale * ImGui::GetStyle().FontSizeBase, 0.036f * 1080, 0.5f) << "text 38.88 high";
}

TEST_F(runtime_ui_imgui, hovering_selects_and_clicks_change_values) {
  static const char* const kModes[] = {"Low", "High"};
  make({toggle("t", "Video", "Toggle"), range("r", "Video", 0, 10, 2),
        {"c", "Video", "Choice", "Pick one.", kRecompRuntimeUiChoice, 0, 1, 1, kModes, 2, nullptr},
        action("go", "Video", "Go"), toggle("x", "Audio", "Other"), toggle("sub", "Video/Deeper", "Sub")});
  host.values["r"] = 4;
  recomp_runtime_ui_open(ui);
  frames(2);
  ImGuiWindow* sections = window_named("/##sections");
  ImGuiWindow* page = window_named("/##items");
  ASSERT_TRUE(sections && page);

  // Hovering another section switches the right pane to it at once.
  ASSERT_GE(hover_section(sections, 1), 0.0f);
  EXPECT_FALSE(ui->in_section);
  ASSERT_GE(hover_section(sections, 0), 0.0f);

  // Hovering a row of the page selects it (and the page).
  const float y_toggle = hover_row(page, 0);
  ASSERT_GE(y_toggle, 0.0f);
  const float y_choice = hover_row(page, 2);
  ASSERT_GE(y_choice, 0.0f);
  const float y_action = hover_row(page, 3);
  ASSERT_GE(y_action, 0.0f);
  click(page->Pos.x + 60, y_toggle + 4);
  EXPECT_EQ(host.values["t"], 1);
  EXPECT_STREQ(ui->status, "Saved");
  click(page->Pos.x + 60, y_choice + 4);
  EXPECT_EQ(host.values["c"], 1);
  click(page->Pos.x + 60, y_action + 4);
  EXPECT_EQ(host.log.back(), "activate go");

  // A range row takes clicks on its buttons only: "-" and "+" at its right.
  const float y_range = hover_row(page, 1);
  ASSERT_GE(y_range, 0.0f);
  click(page->Pos.x + 60, y_range + 4);
  EXPECT_EQ(host.values["r"], 4) << "a click on the row itself only selects a range";
  const float inner_right = page->Pos.x + page->Size.x - 24;  // child padding
  const float plus_x = inner_right - 8 - 19, minus_x = inner_right - 8 - 38 - 6 - 19;
  // The pointer found the row 4 above its top; the buttons are centred in
  // its 44 pixels.
  const float mid = y_range + 4 + 22;
  click(plus_x, mid);
  EXPECT_EQ(host.values["r"], 6);
  click(minus_x, mid);
  click(minus_x, mid);
  EXPECT_EQ(host.values["r"], 2);

  // A folder row opens on a click and draws its page.
  const float y_folder = hover_row(page, 4);
  ASSERT_GE(y_folder, 0.0f);
  click(page->Pos.x + 60, y_folder + 4);
  EXPECT_STREQ(ui->folder, "Deeper");
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(ui), 1u);
}

TEST_F(runtime_ui_imgui, enter_in_the_edit_field_stores_or_keeps_the_text) {
  RecompRuntimeUiItem name{"name", "Player", "Name", nullptr, kRecompRuntimeUiText, 0, 0, 0, nullptr, 0, nullptr};
  make({name});
  host.texts["name"] = "Ann";
  recomp_runtime_ui_open_section(ui, "Player");
  frames(2);
  ImGuiWindow* page = window_named("/##items");
  ASSERT_NE(page, nullptr);
  const float y = hover_row(page, 0);
  ASSERT_GE(y, 0.0f);
  click(page->Pos.x + 60, y + 4);
  ASSERT_TRUE(ui->text_editing);
  EXPECT_STREQ(ui->text, "Ann");
  frames(2);

  // The host refuses: the field closes and the old text stays. Select-all
  // on focus: typing replaces the text.
  host.refuse = {"name"};
  type_then("Bob", ImGuiKey_Enter);
  EXPECT_STREQ(ui->text, "Bob");
  EXPECT_FALSE(ui->text_editing);
  EXPECT_EQ(host.texts["name"], "Ann");
  EXPECT_EQ(host.log.back(), "text name Bob");

  // Accepted the second time.
  host.refuse.clear();
  click(page->Pos.x + 60, y + 4);
  ASSERT_TRUE(ui->text_editing);
  frames(2);
  type_then("Cy", ImGuiKey_Enter);
  EXPECT_FALSE(ui->text_editing);
  EXPECT_EQ(host.texts["name"], "Cy");
  EXPECT_STREQ(ui->status, "Saved");

  // Escape ends editing without storing.
  click(page->Pos.x + 60, y + 4);
  frames(2);
  type_then("Zed", ImGuiKey_Escape);
  EXPECT_FALSE(ui->text_editing);
  EXPECT_EQ(host.texts["name"], "Cy");
}

TEST_F(runtime_ui_imgui, resume_closes_the_menu) {
  make({toggle("a", "Video", "Alpha")});
  recomp_runtime_ui_open(ui);
  frames(2);
  frame(1.0f / 60.0f, true);
  ImGuiWindow* w = window_named("##recomp-runtime-ui");
  ASSERT_NE(w, nullptr);
  // The button (control colour 0.106, 0.137, 0.208) is the footer's last
  // widget, ending at the window's inner right edge.
  const int x = static_cast<int>(w->Pos.x + w->Size.x) - 24 - 6;
  int y = -1;
  for (int yy = static_cast<int>(w->Pos.y + w->Size.y) - 1; yy > w->Pos.y + w->Size.y / 2 && y < 0; yy--)
    if (shot.near(x, yy, 27, 34, 53, 3)) y = yy;
  ASSERT_GE(y, 0) << "no Resume button found";
  host.log.clear();
  click(static_cast<float>(x), static_cast<float>(y - 4));
  EXPECT_FALSE(ui->open);
  EXPECT_EQ(host.log, (std::vector<std::string>{"open 0"}));
  frame(1.0f / 60.0f, true);
  EXPECT_TRUE(shot.near(10, 10, 255, 255, 255)) << "closed: no backdrop";
}

TEST_F(runtime_ui_imgui, a_closed_menu_shows_only_its_toast) {
  make({toggle("a", "Video", "Alpha")});
  frame(1.0f / 60.0f, true);
  EXPECT_EQ(window_named("##recomp-runtime-ui-toast"), nullptr);
  EXPECT_TRUE(shot.near(640, 360, 255, 255, 255));
  recomp_runtime_ui_set_toast(ui, "Saved", "Slot 3");
  frames(2);
  frame(1.0f / 60.0f, true);
  ImGuiWindow* toast = window_named("##recomp-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_FLOAT_EQ(toast->Pos.y, 24.0f);
  EXPECT_NEAR(toast->Pos.x + toast->Size.x / 2, 640.0f, 1.0f);
  EXPECT_EQ(window_named("##recomp-runtime-ui/"), nullptr);
  EXPECT_TRUE(shot.near(10, 10, 255, 255, 255)) << "no backdrop while closed";
  // The toast's panel (0.078, 0.102, 0.157) at 0.92 over white.
  const int cx = static_cast<int>(toast->Pos.x) + 6, cy = static_cast<int>(toast->Pos.y + toast->Size.y / 2);
  EXPECT_TRUE(shot.near(cx, cy, 39, 44, 57, 3)) << shot.rgb(cx, cy);
}

TEST_F(runtime_ui_imgui, the_status_lasts_its_ticks_at_any_frame_rate) {
  make({toggle("a", "Video", "Alpha")});
  recomp_runtime_ui_open(ui);
  for (float fps : {30.0f, 60.0f, 144.0f}) {
    SCOPED_TRACE(fps);
    recomp_runtime_ui_set_status(ui, "Hello");
    ui->status_frames = 90;  // as "Saved" and "Done" set it
    int n = 0;
    while (ui->status_frames > 0 && n < 1000) {
      frame(1.0f / fps);
      n++;
    }
    EXPECT_NEAR(n / fps, 1.5f, 1.0f / fps + 1e-4f);
    EXPECT_EQ(ui->status_carry, 0.0f);
  }
}

TEST_F(runtime_ui_imgui, no_ui_or_no_display_draws_nothing) {
  make({toggle("a", "Video", "Alpha")});
  frame();  // a first frame builds and uploads the font
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_render_imgui(nullptr);
  dw = 0;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(0, 0);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  recomp_runtime_ui_render_imgui(ui);
  EXPECT_EQ(window_named("##recomp-runtime-ui"), nullptr);
  ImGui::Render();
  dw = 1280;
}

#endif  // TESSERA_NO_UI
