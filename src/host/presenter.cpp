#include "host/presenter.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/host_report.h"
#include "host/config.h"
#include "util/text_escape.h"
#include "util/text_util.h"
#include "host/game_host.h"

RendererFuncs g_renderer_funcs;

namespace {
char s_init_failure[512];
}  // namespace

void PresenterInitFailed(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_init_failure, sizeof s_init_failure, fmt, ap);
  va_end(ap);
  std::printf("%s\n", s_init_failure);
}

const char* PresenterInitFailure() { return s_init_failure; }

char g_renderer_id[kRendererChoicesMax][32];
char g_renderer_label[kRendererChoicesMax][32];
const char* g_renderer_label_ptr[kRendererChoicesMax];
int g_renderer_count;

void PresentPixelAspect(int display_aspect, int* num, int* den) {
  switch (display_aspect) {
    case 1: *num = 1; *den = 1; break;
    case 2: *num = 7; *den = 8; break;
    default: *num = 7; *den = 6; break;
  }
}

PresentRect PresentLetterbox(int width, int height, int ow, int oh, int display_aspect, bool ignore_aspect) {
  PresentRect r{0, 0, ow > 1 ? ow : 1, oh > 1 ? oh : 1};
  if (ow < 1 || oh < 1 || width < 1 || height < 1 || ignore_aspect) return r;
  int num, den;
  PresentPixelAspect(display_aspect, &num, &den);
  const double e = static_cast<double>(width) * num / den;
  const double f = height;
  const double s = std::fmin(ow / e, oh / f);
  int dw = static_cast<int>(s * e + 0.5);
  int dh = static_cast<int>(s * f + 0.5);
  // A gap of at most one source pixel's worth of output is absorbed by
  // stretching instead of leaving a thin border.
  const unsigned snap_w = (static_cast<unsigned>(width) + ow - 1) / static_cast<unsigned>(width);
  const unsigned snap_h = (static_cast<unsigned>(height) + oh - 1) / static_cast<unsigned>(height);
  if (ow - dw > 0 && static_cast<unsigned>(ow - dw) <= snap_w) dw = ow;
  if (oh - dh > 0 && static_cast<unsigned>(oh - dh) <= snap_h) dh = oh;
  r.x = (ow - dw) / 2;
  r.y = (oh - dh) / 2;
  r.w = dw;
  r.h = dh;
  return r;
}

int VSyncInterval() {
  if (g_game && g_game->presentation_hz && g_game->presentation_hz(0.0) > 0.0) return 0;
  if (g_config.disable_frame_delay) return 0;
  if (g_config.vsync == 0) return 0;
  if (g_config.vsync == 2) return -1;
  return 1;
}

namespace {

void add_choice(const char* id, const char* label) {
  std::snprintf(g_renderer_id[g_renderer_count], sizeof g_renderer_id[0], "%s", id);
  std::snprintf(g_renderer_label[g_renderer_count], sizeof g_renderer_label[0], "%s", label);
  g_renderer_count++;
}

const char* driver_label(const char* name) {
  static const struct {
    const char* name;
    const char* label;
  } kLabels[] = {
      {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
      {"vulkan", "Vulkan"},       {"metal", "Metal"},            {"gpu", "SDL3_GPU"},
      {"software", "Software"},
  };
  for (const auto& l : kLabels)
    if (std::strcmp(name, l.name) == 0) return l.label;
  return name;
}

}  // namespace

void RendererEnumerateFrom(int count, const char* (*driver)(int index)) {
  if (g_renderer_count != 0) return;
  add_choice("auto", "Auto");
  add_choice("opengl", "OpenGL");
  // SDL's own GL drivers are left out: the "opengl" choice means the OpenGL
  // presenter, with shader presets.
  for (int i = 0; i < count && g_renderer_count < kRendererChoicesMax; i++) {
    const char* name = driver(i);
    if (!name || !*name) continue;
    if (!std::strcmp(name, "opengl") || !std::strcmp(name, "opengles2") || !std::strcmp(name, "opengles")) continue;
    add_choice(name, driver_label(name));
  }
  for (int i = 0; i < g_renderer_count; i++) g_renderer_label_ptr[i] = g_renderer_label[i];
}

void RendererEnumerate() { RendererEnumerateFrom(SDL_GetNumRenderDrivers(), SDL_GetRenderDriver); }

namespace {

const char* output_method_word(int method) { return method == 2 ? "OpenGL" : method == 1 ? "SDL-Software" : "SDL"; }

// The OutputMethod a renderer id stands for.
int output_method_of(const char* id) { return !std::strcmp(id, "opengl") ? 2 : !std::strcmp(id, "software") ? 1 : 0; }

// The choice OutputMethod names ("auto" leaves it to SDL).
int output_method_choice(int method) {
  const char* id = method == 1 ? "software" : method == 2 ? "opengl" : "auto";
  for (int i = 0; i < g_renderer_count; i++)
    if (!std::strcmp(g_renderer_id[i], id)) return i;
  return 0;
}

// A Renderer text that names a renderer ("auto" and empty do not).
bool names_a_renderer(const char* text) { return text[0] && !StringEqualsNoCase(text, "auto"); }

// The choice a Renderer text names, in any case, or -1 when this build has
// no such renderer.
int named_choice(const char* text) {
  for (int i = 0; i < g_renderer_count; i++)
    if (StringEqualsNoCase(g_renderer_id[i], text)) return i;
  return -1;
}

}  // namespace

int RendererChoiceIndex(bool report) {
  RendererEnumerate();
  const Config& c = g_config;
  // Renderer names the choice; "auto" (what the file holds when no renderer
  // was picked) leaves it to OutputMethod, so a hand-set OutputMethod is
  // never cancelled by it. A named renderer that disagrees with OutputMethod
  // wins, and says so. A name this build does not have (written by a build
  // with more drivers, or on another machine) is kept in the file, and this
  // run goes by OutputMethod as with "auto".
  if (names_a_renderer(c.renderer_name)) {
    const int named = named_choice(c.renderer_name);
    if (named >= 0) {
      if (report && output_method_of(g_renderer_id[named]) != c.output_method) {
        std::fprintf(stderr, "[video] [Graphics] Renderer = %s decides the output; OutputMethod = %s is not used\n",
                     g_renderer_id[named], output_method_word(c.output_method));
      }
      return named;
    }
    // The name is the file's text, shown escaped: none of its bytes acts on the terminal.
    // "Auto" alone would read as SDL's choice while OutputMethod may well
    // pick OpenGL: the line names what the run draws with.
    const int fallback = output_method_choice(c.output_method);
    if (report) {
      const int used = output_method_of(g_renderer_id[fallback]);
      char how[96];
      if (used == c.output_method)
        std::snprintf(how, sizeof how, "%s, from OutputMethod", output_method_word(used));
      else
        std::snprintf(how, sizeof how, "%s; OutputMethod = %s is not available in this build either",
                      output_method_word(used), output_method_word(c.output_method));
      std::fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto (%s)\n",
                   terminal_escaped(c.renderer_name).c_str(), how);
    }
    return fallback;
  }
  return output_method_choice(c.output_method);
}

void RendererApply(int index) {
  RendererEnumerate();
  if (index < 0 || index >= g_renderer_count) index = 0;
  const char* id = g_renderer_id[index];
  Config& c = g_config;
  // A name this build does not have stays as the user wrote it while the
  // choice applied is the one it falls back to, so the next rewrite of
  // config.ini keeps it; any other choice replaces it.
  const bool keep_name = names_a_renderer(c.renderer_name) && named_choice(c.renderer_name) < 0 &&
                         index == output_method_choice(c.output_method);
  static_assert(sizeof c.renderer_name == sizeof g_renderer_id[0]);
  if (!keep_name) std::memcpy(c.renderer_name, id, sizeof c.renderer_name);
  if (!std::strcmp(id, "opengl")) {
    c.output_method = 2;
  } else if (!std::strcmp(id, "software")) {
    c.output_method = 1;
  } else {
    c.output_method = 0;
    if (std::strcmp(id, "auto") != 0) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, id);
      host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
    }
  }
}

void renderer_choices_reset_for_tests() {
  g_renderer_count = 0;
  std::memset(g_renderer_label_ptr, 0, sizeof g_renderer_label_ptr);
}

SDL_HitTestResult HitTestArea(int x, int y, int width, int height, bool fullscreen, bool ctrl_held) {
  constexpr int kBand = 20;
  if (fullscreen) return SDL_HITTEST_NORMAL;
  if (ctrl_held) return SDL_HITTEST_DRAGGABLE;
  const bool left = x < kBand, right = x >= width - kBand;
  if (y < kBand) return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  if (y >= height - kBand)
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  if (left) return SDL_HITTEST_RESIZE_LEFT;
  if (right) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* point, void*) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  const bool ctrl = (SDL_GetModState() & SDL_KMOD_CTRL) != 0;
  return HitTestArea(point->x, point->y, w, h, fullscreen, ctrl);
}
