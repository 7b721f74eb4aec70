#pragma once
// The OpenGL presenter: the frame is uploaded into one texture and drawn
// letterboxed into the window, directly or through the passes of a shader
// preset; it also takes screenshots (BMP files under "screenshots") with a
// short white flash. Needs an OpenGL 3.3 core context; reads its settings from
// g_config.
#include <SDL3/SDL.h>

#include "host/presenter.h"

// Asks SDL for a 3.3 core context (call before the window is created) and
// copies the OpenGL operations into `funcs`.
void OpenGLRenderer_Create(RendererFuncs* funcs);

bool OpenGLRenderer_Init(SDL_Window* window);
void OpenGLRenderer_Destroy();
void OpenGLRenderer_GetOutputSize(int* width, int* height);
void OpenGLRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch);
void OpenGLRenderer_EndDraw();
void OpenGLRenderer_Reconfigure();
// The next EndDraw saves a screenshot.
void OpenGLRenderer_RequestScreenshot();

extern const RendererFuncs kOpenGLRendererFuncs;

// A swap interval (0, 1 or -1 adaptive) that from now on replaces the default.
void tessera_opengl_set_vsync(int interval);
// The game's viewport hook, called by EndDraw; null for none.
void tessera_opengl_set_viewport(PresentViewportHook hook);

// --- test seams -----------------------------------------------------------
// Called by EndDraw once the frame is drawn, before the screenshot, the flash
// and the swap: the moment the back buffer can be read.
void gl_presenter_frame_drawn_hook_for_tests(void (*hook)());
// Called by EndDraw just before the swap, after the screenshot flash.
void gl_presenter_before_swap_hook_for_tests(void (*hook)());
// Replaces SDL_GL_SetSwapInterval; null restores it.
void gl_presenter_swap_interval_function_for_tests(bool (*set)(int interval));
// The viewport EndDraw used last, in GL's coordinates.
PresentRect gl_presenter_last_viewport_for_tests();
// The frame texture (name and recorded size).
void gl_presenter_frame_texture_for_tests(unsigned* gl, int* width, int* height);
// The loaded preset, or null.
struct GlslShader;
GlslShader* gl_presenter_preset_for_tests();
// Makes GetOutputSize report width x height (a minimised window reports
// 0 x 0); negative values restore the window's own size.
void gl_presenter_output_size_for_tests(int width, int height);
