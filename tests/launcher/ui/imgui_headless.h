#pragma once
// A Dear ImGui context without a window or renderer: frames build their draw
// lists, and a test feeds the mouse through io to press widgets.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/ui/common/launcher_theme.h"

class HeadlessImGui {
 public:
  explicit HeadlessImGui(float width = 1100.0f, float height = 700.0f) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    // A misuse that Dear ImGui recovers from (and would show as a red box)
    // fails the test that caused it.
    ctx_->ErrorCallback = [](ImGuiContext*, void*, const char* msg) { ADD_FAILURE() << "Dear ImGui error: " << msg; };
  }
  ~HeadlessImGui() { ImGui::DestroyContext(ctx_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame: `body` runs between NewFrame and Render.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
    if (const ImGuiID id = ctx_->DebugDrawIdConflictsId)
      ADD_FAILURE() << "Dear ImGui warning: two items share the ID " << id;
  }
  // One frame of `body`; returns every text and label it drew (tooltips
  // included), one per line.
  std::string frame_text(const std::function<void()>& body) {
    std::string out;
    frame([&] {
      ImGui::LogToBuffer();
      body();
      out = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return out;
  }
  // Moves the mouse to `at`, then presses and releases it over four frames;
  // returns through `body` what the widgets report.
  void click(ImVec2 at, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    frame(body);  // the windows must exist before the pointer can hover them
    io.AddMousePosEvent(at.x, at.y);
    frame(body);
    io.AddMouseButtonEvent(0, true);
    frame(body);
    io.AddMouseButtonEvent(0, false);
    frame(body);
  }

  // Runs a frame with the pointer at every `step` pixels of `area` and
  // returns, per hovered item id, one point that hovers it.
  std::map<ImGuiID, ImVec2> sweep(ImRect area, float step, const std::function<void()>& body) {
    std::map<ImGuiID, ImVec2> found;
    ImGuiIO& io = ImGui::GetIO();
    frame(body);
    for (float y = area.Min.y + step / 2; y < area.Max.y; y += step) {
      for (float x = area.Min.x + step / 2; x < area.Max.x; x += step) {
        io.AddMousePosEvent(x, y);
        frame(body);
        const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
        if (id && !found.count(id)) found[id] = ImVec2(x, y);
      }
    }
    return found;
  }

 private:
  ImGuiContext* ctx_;
};

// The id of an item drawn in the top-level window `window` inside the given
// id scopes: id_in("card", {"vol", "+"}).
inline ImGuiID id_in(const char* window, const std::vector<const char*>& path) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  ImGuiID seed = w ? w->ID : 0;
  for (const char* part : path) seed = ImHashStr(part, 0, seed);
  return seed;
}
inline ImGuiID id_in(const char* window, std::initializer_list<const char*> path) {
  return id_in(window, std::vector<const char*>(path));
}

// The id of an item inside the child window whose name holds `child`; a path
// part "#N" stands for PushID(N) with the integer N.
inline ImGuiID id_in_child(const char* child, const std::vector<const char*>& path) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!std::strstr(w->Name, child)) continue;
    ImGuiID seed = w->ID;
    for (const char* part : path) {
      if (part[0] == '#' && part[1] >= '0' && part[1] <= '9') {
        const int n = std::atoi(part + 1);
        seed = ImHashData(&n, sizeof n, seed);
      } else {
        seed = ImHashStr(part, 0, seed);
      }
    }
    return seed;
  }
  return 0;
}

// A theme whose every slot is distinct, so a test can tell which slot a
// style colour or a draw came from: slot i is (i/32, 1 - i/32, i/64, 1).
inline LauncherTheme test_theme(int scanlines = 0) {
  LauncherTheme t{};
  for (int i = 0; i < kThemeColorCount; i++) {
    launcher_theme_rgba(t, i)[0] = static_cast<float>(i) / 32.0f;
    launcher_theme_rgba(t, i)[1] = 1.0f - static_cast<float>(i) / 32.0f;
    launcher_theme_rgba(t, i)[2] = static_cast<float>(i) / 64.0f;
    launcher_theme_rgba(t, i)[3] = 1.0f;
  }
  const float sizes[kThemeSizeCount] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
  for (int i = 0; i < kThemeSizeCount; i++) launcher_theme_size(t, i) = sizes[i];
  t.crt_scanlines = scanlines;
  return t;
}
