#include "launcher/launcher_backend.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "launcher/gl_functions.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_texts.h"

namespace {

constexpr float kBandHeight = 24.0f;

}  // namespace

int32_t launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (!p || !p->window || !m) return kLauncherActionQuit;
  if (!glf::Viewport && !GlLoadFunctions()) {
    m->action = kLauncherActionQuit;
    return m->action;
  }
  const LauncherTheme t = theme ? *theme : launcher_theme_by_name(nullptr);
  IMGUI_CHECKVERSION();
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  launcher_debug_init();
  LauncherTexture art = launcher_texture_load_colorkey(m->box_art_path, 8);
  const SDL_WindowID window_id = SDL_GetWindowID(p->window);

  while (m->action == kLauncherActionNone) {
    bool closed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui_ImplSDL3_ProcessEvent(&e);
      if (e.type == SDL_EVENT_QUIT) closed = true;
      if (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == window_id) closed = true;
      if (e.type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED || e.type == SDL_EVENT_WINDOW_RESIZED)
        launcher_platform_refresh_metrics(p);
    }
    if (closed) {
      // Closing the in-game launcher goes back to the running game.
      m->action = m->in_game ? kLauncherActionPlay : kLauncherActionQuit;
      break;
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    const ImVec2 size = io.DisplaySize;
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        ImVec2(0, 0), ImVec2(size.x, kBandHeight),
        ImGui::ColorConvertFloat4ToU32(ImVec4(t.accent.r, t.accent.g, t.accent.b, t.accent.a)));
    ImGui::SetNextWindowPos(ImVec2(0, kBandHeight));
    ImGui::SetNextWindowSize(ImVec2(size.x, size.y > kBandHeight ? size.y - kBandHeight : 1.0f));
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(launcher_i18n_text(m->title));
    ImGui::Separator();
    ImGui::Text("%s", launcher_i18n_text(launcher_view_name(m->view)));
    char headline[256];
    launcher_model_rom_headline(m, headline, sizeof headline);
    ImGui::TextUnformatted(launcher_i18n_text(headline));
    if (art.id) {
      const float w = 256.0f, h = art.width > 0 ? w * static_cast<float>(art.height) / art.width : w;
      ImGui::Image(ImTextureRef(static_cast<ImTextureID>(art.id)), ImVec2(w, h));
    }
    ImGui::End();
    ImGui::Render();

    glf::Viewport(0, 0, p->pixel_width, p->pixel_height);
    glf::ClearColor(t.background.r, t.background.g, t.background.b, t.background.a);
    glf::Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    launcher_debug_step(p, m);
    launcher_platform_present(p);
  }

  launcher_texture_free(&art);
  launcher_input_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(ctx);
  return m->action;
}
