// Proves the desktop stack this program draws with: an SDL window, an OpenGL
// 3.3 core context and one Dear ImGui frame, read back from the framebuffer.
// Runs under SDL's offscreen driver (EGL, no X server) unless SDL_VIDEODRIVER
// names another one (ctest runs it a second time under xvfb-run with x11).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdlib>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"

TEST(smoke, window_gl_imgui_frame) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // Without a display SDL must be told which video driver to use.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, driver && *driver ? driver : "offscreen");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const int w = 320, h = 240;
  SDL_Window* win = SDL_CreateWindow("smoke", w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(win, nullptr) << SDL_GetError();
  SDL_GLContext ctx = SDL_GL_CreateContext(win);
  ASSERT_NE(ctx, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_GL_MakeCurrent(win, ctx)) << SDL_GetError();

  auto glGetIntegervP = reinterpret_cast<void (*)(GLenum, GLint*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
  auto glClearColorP = reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(SDL_GL_GetProcAddress("glClearColor"));
  auto glClearP = reinterpret_cast<void (*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));
  auto glViewportP = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei)>(SDL_GL_GetProcAddress("glViewport"));
  auto glReadPixelsP = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
      SDL_GL_GetProcAddress("glReadPixels"));
  auto glFinishP = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
  ASSERT_TRUE(glGetIntegervP && glClearColorP && glClearP && glViewportP && glReadPixelsP && glFinishP);
  GLint major = 0, minor = 0;
  glGetIntegervP(GL_MAJOR_VERSION, &major);
  glGetIntegervP(GL_MINOR_VERSION, &minor);
  EXPECT_GE(major * 10 + minor, 33);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(win, ctx));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));

  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  bool button_drawn = false;
  // A couple of frames: the first builds the font atlas texture.
  for (int frame = 0; frame < 3; frame++) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(w), static_cast<float>(h)));
    ImGui::Begin("smoke", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
    ImGui::Button("PLAY", ImVec2(200, 120));
    button_drawn = ImGui::IsItemVisible();
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::Render();
    glViewportP(0, 0, w, h);
    glClearColorP(0.0f, 0.0f, 1.0f, 1.0f);
    glClearP(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinishP();
    glReadPixelsP(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    SDL_GL_SwapWindow(win);
  }
  EXPECT_TRUE(button_drawn);

  // The button is pure red, the clear colour pure blue; ImGui's window
  // background covers the rest. Count red pixels in the button's area.
  int red = 0;
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i] > 200 && px[i + 1] < 60 && px[i + 2] < 60) red++;
  EXPECT_GT(red, 150 * 90) << "the ImGui button did not reach the framebuffer";

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(ctx);
  SDL_DestroyWindow(win);
  SDL_Quit();
}
