/*
 * Presents the game's frames through OpenGL 3.3. The caller asks for a pixel buffer with
 * BeginDraw, fills it and calls EndDraw, which uploads it to a texture, draws it letterboxed
 * through the plain program or the configured shader preset, and swaps the window. Screenshots and
 * vsync overrides are merely noted when requested: EndDraw takes the screenshot, while the swap
 * interval is applied by Init and Reconfigure. Everything lives in file-level state, so there is
 * one window and one context, and Init has to succeed before anything is drawn.
 */
#include "host/gl_presenter.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "util/bmp_file.h"
#include "launcher/gl_functions.h"
#include "host/glsl_shader.h"
#include "host/config.h"
#include "host/frame_draw.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/text_escape.h"

const RendererFuncs kOpenGLRendererFuncs = {
    OpenGLRenderer_Init,      OpenGLRenderer_Destroy, OpenGLRenderer_GetOutputSize,
    OpenGLRenderer_BeginDraw, OpenGLRenderer_EndDraw, OpenGLRenderer_Reconfigure,
    nullptr,  // not claimed: the frame draw copies the picture behind the menus at once
    nullptr,  // every frame is copied into the texture's upload buffer
};

namespace {

constexpr double kFlashSeconds = 0.15;

SDL_Window* g_window;
SDL_GLContext g_context;
GlTexture g_texture;
GLuint g_vertex_buffer, g_VAO;
GLuint g_program, g_flash_program;
// Owned here and reused from frame to frame; it grows when a larger frame is asked for and is
// never shrunk.
uint32_t* g_screen_buffer;
size_t g_screen_buffer_size;  // pixels
int g_draw_width, g_draw_height;
char g_shader_path[1024];
// Tells "no preset tried yet" from "the empty path was applied", since g_shader_path is empty in
// both cases.
bool g_shader_resolved;
GlslShader* g_glsl_shader;
int g_vsync_override;
bool g_vsync_set;
PresentViewportHook g_compute_viewport;
bool g_want_screenshot;
// Negative means no flash is running.
double g_screenshot_flash_start_time = -1.0;

void (*s_frame_drawn_hook)();
void (*s_before_swap_hook)();
bool (*s_set_swap_interval)(int) = SDL_GL_SetSwapInterval;
PresentRect s_last_viewport;
// While either is negative the real window is asked for its size.
int s_output_w = -1, s_output_h = -1;

// The full-window quad as a triangle strip of {x, y, z, u, v}; v = 0 at the
// top, so the texture's first row is drawn at the top.
const float kQuad[] = {
    -1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1,
};

const char kVertexShader[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char kTexturedFragment[] =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char kFlashFragment[] =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";


void apply_swap_interval() {
  // An interval set by tessera_opengl_set_vsync wins over the configuration. SDL applies the value
  // to the current context, so one has to be current by now.
  const int interval = g_vsync_set ? g_vsync_override : (g_config.disable_frame_delay ? 0 : 1);
  // Adaptive sync is not offered by every driver; plain vsync is the next best.
  if (!s_set_swap_interval(interval) && interval < 0) s_set_swap_interval(1);
}

// A failed compile or link prints its info log and drawing goes on: the
// window stays black rather than the program stopping.
using GetStatus = void(APIENTRY*)(GLuint, GLenum, GLint*);
using GetLog = void(APIENTRY*)(GLuint, GLsizei, GLsizei*, GLchar*);
// Shaders and programs have separate query functions with the same signatures, so the caller
// passes the matching pair along with the status to ask for.
void report_failure(GLuint object, GLenum status, GetStatus get_status, GetLog get_log) {
  GLint ok = 0;
  get_status(object, status, &ok);
  if (ok) return;
  char log[512] = {};
  get_log(object, sizeof log, nullptr, log);
  std::printf("%s\n", log);
}

GLuint compile_stage(GLenum type, const char* source) {
  GLuint shader = glf::CreateShader(type);
  glf::ShaderSource(shader, 1, &source, nullptr);
  glf::CompileShader(shader);
  report_failure(shader, GL_COMPILE_STATUS, glf::GetShaderiv, glf::GetShaderInfoLog);
  return shader;
}

GLuint link_program(GLuint vertex, GLuint fragment) {
  GLuint program = glf::CreateProgram();
  glf::AttachShader(program, vertex);
  glf::AttachShader(program, fragment);
  glf::LinkProgram(program);
  report_failure(program, GL_LINK_STATUS, glf::GetProgramiv, glf::GetProgramInfoLog);
  return program;
}

// Loads the preset named by the settings when the path changed since the
// last time; an empty path drops the loaded one.
void apply_shader_preset() {
  const char* path = g_config.shader_path ? g_config.shader_path : "";
  if (g_shader_resolved && std::strcmp(g_shader_path, path) == 0) return;
  // The old preset goes before the new one is loaded, so a preset that fails to load leaves the
  // plain program in use and not the previous preset.
  GlslShader_Destroy(g_glsl_shader);
  g_glsl_shader = nullptr;
  std::snprintf(g_shader_path, sizeof g_shader_path, "%s", path);
  g_shader_resolved = true;
  if (!*path) return;
  g_glsl_shader = GlslShader_CreateFromFile(path);
  // The lines above name a file and what is wrong with it, which may be a
  // pass's source; this one says which setting that was and what the player
  // sees instead. Told once per path: an unchanged path is not tried again.
  if (!g_glsl_shader)
    std::fprintf(stderr, "[video] Shader preset '%s' ([Graphics] Shader) is not used; the picture is drawn without it\n",
                 terminal_escaped(path).c_str());
}

// A name that no earlier screenshot has taken: screenshots may come faster
// than the one-second resolution of the time stamp.
std::string unused_screenshot_name() {
  // These values stand if the local time cannot be read; the name is then still well formed, and
  // the numbering below keeps it unique.
  int year = 1900, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  const time_t t = time(nullptr);
  struct tm tmv;
  if (localtime_r(&t, &tmv)) {
    year = tmv.tm_year + 1900;
    month = tmv.tm_mon + 1;
    day = tmv.tm_mday;
    hour = tmv.tm_hour;
    minute = tmv.tm_min;
    second = tmv.tm_sec;
  }
  char base[96];
  std::snprintf(base, sizeof base, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", year, month, day, hour,
                minute, second);
  std::string name = std::string(base) + ".bmp";
  struct stat st;
  // lstat does not follow links, so even a dangling link counts as a taken name. The first clash
  // gets "_2", the next "_3".
  for (int n = 2; lstat(name.c_str(), &st) == 0; n++) name = std::string(base) + "_" + std::to_string(n) + ".bmp";
  return name;
}

// Has to run before the swap, while the finished picture is still in the buffer being read. The
// size must be positive, which EndDraw checks.
void take_screenshot(int w, int h) {
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  auto* pixels = static_cast<uint8_t*>(std::malloc(bytes));
  if (!pixels) return;
  // Rows of 4-byte pixels need no padding at this alignment, which matches the w * 4 stride given
  // to the encoder.
  glf::PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf::ReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  // GL reads the bottom row first, which is a BMP's usual order.
  const std::string bmp = bmp_encode(pixels, w, h, w * 4, /*top_down=*/false);
  std::free(pixels);
  mkdir("screenshots", 0755);  // an existing folder is fine; a failure shows when writing
  const std::string name = unused_screenshot_name();
  if (!atomic_file_write(name.c_str(), bmp)) {
    std::fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", name.c_str());
    return;
  }
  std::printf("Screenshot saved: %s\n", name.c_str());
  // Set on success alone, so the flash tells the player that the file was written.
  g_screenshot_flash_start_time = MonotonicSeconds();
}

void draw_flash(int w, int h) {
  // The picture was drawn with the letterboxed viewport; the flash covers the whole window.
  glf::Viewport(0, 0, w, h);
  const double elapsed = MonotonicSeconds() - g_screenshot_flash_start_time;
  if (elapsed >= kFlashSeconds) {
    g_screenshot_flash_start_time = -1.0;
    return;
  }
  glf::UseProgram(g_flash_program);
  // The white fades in a straight line from half opacity to nothing: at 0.075 s, half of
  // kFlashSeconds, alpha is 0.5 * 0.5 = 0.25.
  glf::Uniform4f(glf::GetUniformLocation(g_flash_program, "color"), 1, 1, 1,
                 static_cast<float>((1.0 - elapsed / kFlashSeconds) * 0.5));
  glf::Enable(GL_BLEND);
  glf::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glf::BindVertexArray(g_VAO);
  glf::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Blending is switched off again so that the next frame's picture is drawn opaque.
  glf::Disable(GL_BLEND);
}

}  // namespace

// SDL reads these attributes when it creates a context, so this must run before
// OpenGLRenderer_Init.
void OpenGLRenderer_Create(RendererFuncs* funcs) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  *funcs = kOpenGLRendererFuncs;
}

bool OpenGLRenderer_Init(SDL_Window* window) {
  g_window = window;
  g_context = SDL_GL_CreateContext(window);
  // The swap interval, the function loading and the GL calls below all act on the current context,
  // so this comes first.
  if (g_context) SDL_GL_MakeCurrent(window, g_context);
  apply_swap_interval();

  GLint major = 0, minor = 0;
  if (!g_context || !GlLoadFunctions()) Die("You need OpenGL 3.3");
  glf::GetIntegerv(GL_MAJOR_VERSION, &major);
  glf::GetIntegerv(GL_MINOR_VERSION, &minor);
  // Version 3.3 gives 33 and passes, 4.1 gives 41, and 3.2 gives 32 and stops the program.
  if (major * 10 + minor < 33) Die("You need OpenGL 3.3");

  glf::GenTextures(1, &g_texture.gl);
  glf::GenBuffers(1, &g_vertex_buffer);
  glf::GenVertexArrays(1, &g_VAO);
  glf::BindVertexArray(g_VAO);
  glf::BindBuffer(GL_ARRAY_BUFFER, g_vertex_buffer);
  glf::BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  // A vertex is five floats, 20 bytes apart: the position starts at byte 0 and the texture
  // coordinates at byte 12. The locations 0 and 1 are those named in kVertexShader.
  glf::VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glf::EnableVertexAttribArray(0);
  glf::VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                           reinterpret_cast<const void*>(3 * sizeof(float)));
  glf::EnableVertexAttribArray(1);
  glf::BindVertexArray(0);

  const GLuint vs = compile_stage(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, kTexturedFragment);
  const GLuint flash = compile_stage(GL_FRAGMENT_SHADER, kFlashFragment);
  g_program = link_program(vs, fs);
  g_flash_program = link_program(vs, flash);
  // The linked programs keep what they need, and GL puts off the actual deletion while a shader is
  // attached to one.
  glf::DeleteShader(vs);
  glf::DeleteShader(fs);
  glf::DeleteShader(flash);

  apply_shader_preset();
  return true;
}

// GL objects live until the process ends.
void OpenGLRenderer_Destroy() {}

void OpenGLRenderer_GetOutputSize(int* width, int* height) {
  if (s_output_w >= 0 && s_output_h >= 0) {
    *width = s_output_w;
    *height = s_output_h;
    return;
  }
  if (!g_window || !SDL_GetWindowSizeInPixels(g_window, width, height)) {
    *width = 0;
    *height = 0;
  }
}

void OpenGLRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch) {
  // Negative sizes count as 0, so they cannot turn into a huge unsigned product. A 256 by 224
  // frame needs 57344 pixels, or 229376 bytes.
  const size_t need = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
  if (need > g_screen_buffer_size) {
    std::free(g_screen_buffer);
    g_screen_buffer = static_cast<uint32_t*>(std::malloc(need * 4));
    // After a failed allocation the size is 0, so the next frame that needs room tries again. The
    // caller gets a null pointer for this one, and EndDraw skips the upload.
    g_screen_buffer_size = g_screen_buffer ? need : 0;
  }
  g_draw_width = width;
  g_draw_height = height;
  *pixels = reinterpret_cast<uint8_t*>(g_screen_buffer);
  *pitch = width * 4;
}

void OpenGLRenderer_EndDraw() {
  int w = 0, h = 0;
  OpenGLRenderer_GetOutputSize(&w, &h);
  const Config& c = g_config;
  PresentRect vp = PresentLetterbox(g_draw_width, g_draw_height, w, h, c.display_aspect, c.ignore_aspect_ratio != 0);
  // The hook receives the letterbox rectangle already filled in and may change it or leave it
  // alone.
  if (g_compute_viewport) g_compute_viewport(g_draw_width, g_draw_height, w, h, &vp);
  s_last_viewport = vp;

  glf::BindTexture(GL_TEXTURE_2D, g_texture.gl);
  if (g_screen_buffer && g_draw_width > 0 && g_draw_height > 0) {
    glf::PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A frame of the same size overwrites the texture's storage; a new size allocates it afresh
    // and is remembered for the next comparison.
    if (g_draw_width == g_texture.width && g_draw_height == g_texture.height) {
      // With this format and type a pixel is a 32-bit 0xAARRGGBB value whatever the byte order, so
      // 0x00FF0000 is red.
      glf::TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g_draw_width, g_draw_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         g_screen_buffer);
    } else {
      g_texture.width = static_cast<uint16_t>(g_draw_width);
      g_texture.height = static_cast<uint16_t>(g_draw_height);
      glf::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_draw_width, g_draw_height, 0, GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, g_screen_buffer);
    }
  }

  // A minimised window can report 0 by 0; the viewport is then kept at one pixel.
  glf::Viewport(0, 0, w > 1 ? w : 1, h > 1 ? h : 1);
  glf::ClearColor(0, 0, 0, 1);
  // Clears the whole window, which is what paints the bars around the picture black.
  glf::Clear(GL_COLOR_BUFFER_BIT);

  if (g_glsl_shader) {
    GlslShader_Render(g_glsl_shader, &g_texture, vp.x, vp.y, vp.w, vp.h);
  } else {
    glf::Viewport(vp.x, vp.y, vp.w, vp.h);
    glf::UseProgram(g_program);
    // Set again for each frame, so a changed filter setting shows without a Reconfigure.
    const GLint filter = c.linear_filtering ? GL_LINEAR : GL_NEAREST;
    glf::ActiveTexture(GL_TEXTURE0);
    glf::BindTexture(GL_TEXTURE_2D, g_texture.gl);
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glf::BindVertexArray(g_VAO);
    glf::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glf::BindVertexArray(0);
  }
  if (s_frame_drawn_hook) s_frame_drawn_hook();

  if (g_want_screenshot) {
    // Cleared before the size test, so a request made while the window has no area is dropped and
    // not carried over.
    g_want_screenshot = false;
    if (w > 0 && h > 0) take_screenshot(w, h);
  }
  // Drawn after the screenshot is read, so a flash still fading from an earlier one does not end
  // up in the new file.
  if (g_screenshot_flash_start_time >= 0.0) draw_flash(w > 1 ? w : 1, h > 1 ? h : 1);
  if (s_before_swap_hook) s_before_swap_hook();
  SDL_GL_SwapWindow(g_window);
}

void OpenGLRenderer_Reconfigure() {
  // Another context may have become current since the last frame; both steps below work on
  // whichever is current.
  if (g_context) SDL_GL_MakeCurrent(g_window, g_context);
  apply_swap_interval();
  apply_shader_preset();
}

// Only sets a flag; the next EndDraw reads the pixels once its picture is complete.
void OpenGLRenderer_RequestScreenshot() { g_want_screenshot = true; }

// Stores the interval without applying it: a call after Init shows no effect until
// OpenGLRenderer_Reconfigure. A negative value asks for adaptive sync, with plain vsync as the
// fallback.
void tessera_opengl_set_vsync(int interval) {
  g_vsync_override = interval;
  g_vsync_set = true;
}

// Null goes back to the plain letterbox rectangle.
void tessera_opengl_set_viewport(PresentViewportHook hook) { g_compute_viewport = hook; }

void gl_presenter_frame_drawn_hook_for_tests(void (*hook)()) { s_frame_drawn_hook = hook; }
void gl_presenter_before_swap_hook_for_tests(void (*hook)()) { s_before_swap_hook = hook; }
void gl_presenter_swap_interval_function_for_tests(bool (*set)(int)) {
  // Null restores SDL's own function, so the pointer can be called without a check.
  s_set_swap_interval = set ? set : SDL_GL_SetSwapInterval;
}
PresentRect gl_presenter_last_viewport_for_tests() { return s_last_viewport; }
void gl_presenter_frame_texture_for_tests(unsigned* gl, int* width, int* height) {
  *gl = g_texture.gl;
  *width = g_texture.width;
  *height = g_texture.height;
}
GlslShader* gl_presenter_preset_for_tests() { return g_glsl_shader; }
// Passing a negative width or height returns to the real window size.
void gl_presenter_output_size_for_tests(int width, int height) {
  s_output_w = width;
  s_output_h = height;
}
