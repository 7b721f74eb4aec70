/*
 * Splits a semicolon-separated script from the environment into commands held in s_script and
 * carries out at most one per step. launcher_debug_init clears that state and fills it, so it has
 * to run before the stepping calls. launcher_debug_step and launcher_debug_step_pending share
 * step(), which counts down waits, fetches the next command and hands it to run_command. Input
 * commands push synthetic SDL events for the normal event loop to pick up, view and capture
 * commands act on the model directly, and screenshots are read back through OpenGL.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/gl_functions.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "util/atomic_file.h"

namespace {

constexpr int kMaxCommands = 64;
// Button and axis events carry the same id, so they appear to come from one device.
constexpr SDL_JoystickID kSyntheticPadId = 42;

// Plain data, so launcher_debug_init can reset it with memset. The commands point into the text
// member, so a copy of the struct would still refer to the original's text.
struct DebugScript {
  char text[2048];
  const char* commands[kMaxCommands];
  int count;
  int next;
  int wait;
  bool active;
  bool quit;
  // An SDL text event carries a pointer, not the characters, so they must outlive push_text. The
  // next text command overwrites them.
  char text_event[256];
  int frames_built;
  int frames_presented;
};

DebugScript s_script;

// On a match, arg points into cmd just past the prefix: "size:800x600" yields "800x600". Otherwise
// arg is left alone.
bool starts(const char* cmd, const char* prefix, const char** arg) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(cmd, prefix, n) != 0) return false;
  *arg = cmd + n;
  return true;
}

SDL_WindowID window_id(const LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

// Press and release are queued together, so both are waiting when events are next read. A name SDL
// does not know is reported and queues nothing.
void push_key(const LauncherPlatform* p, const char* name) {
  const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
  if (key == SDLK_UNKNOWN) {
    std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
    return;
  }
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = window_id(p);
  e.key.key = key;
  e.key.scancode = SDL_GetScancodeFromKey(key, nullptr);
  e.key.down = true;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_KEY_UP;
  e.key.down = false;
  SDL_PushEvent(&e);
}

void push_text(const LauncherPlatform* p, const char* text) {
  std::snprintf(s_script.text_event, sizeof s_script.text_event, "%s", text);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_TEXT_INPUT;
  e.text.windowID = window_id(p);
  e.text.text = s_script.text_event;
  SDL_PushEvent(&e);
}

// Takes "x,y" in window coordinates. The real pointer is warped too, so code that polls the mouse
// agrees with the events, and the motion comes first so the target is hovered before the press.
void push_click(const LauncherPlatform* p, const char* arg) {
  float x = 0, y = 0;
  if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
  if (p && p->window) SDL_WarpMouseInWindow(p->window, x, y);
  const SDL_WindowID id = window_id(p);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  // SDL_Event is a union: without clearing, leftover motion bytes would show up in the button
  // fields.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.down = true;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_MOUSE_BUTTON_UP;
  e.button.down = false;
  SDL_PushEvent(&e);
}

// Text after the number is ignored, so "12abc" gives 12. With no digits the result is false and
// out keeps its value.
bool parse_int(const char* s, long* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s) return false;
  *out = v;
  return true;
}

void push_pad_button(const char* arg) {
  long b = 0;
  if (!parse_int(arg, &b) || b < 0 || b >= 32) return;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  e.gbutton.which = kSyntheticPadId;
  e.gbutton.button = static_cast<Uint8>(b);
  e.gbutton.down = true;
  SDL_PushEvent(&e);
  e.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.down = false;
  SDL_PushEvent(&e);
}

void push_pad_axis(const char* arg) {
  int a = 0, v = 0;
  // The ranges are checked before the casts below, so a value such as 40000 is dropped rather than
  // wrapped to a negative one.
  if (std::sscanf(arg, "%d,%d", &a, &v) != 2 || a < 0 || a >= 6 || v < -32768 || v > 32767) return;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = kSyntheticPadId;
  e.gaxis.axis = static_cast<Uint8>(a);
  e.gaxis.value = static_cast<Sint16>(v);
  SDL_PushEvent(&e);
}

void resize(LauncherPlatform* p, const char* arg) {
  int w = 0, h = 0;
  if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || !p || !p->window) return;
  SDL_SetWindowSize(p->window, w, h);
  // SDL may apply a new size asynchronously. Waiting here lets the metrics refresh see the size
  // the window really got.
  SDL_SyncWindow(p->window);
  launcher_platform_refresh_metrics(p);
}

void set_view(LauncherModel* m, const char* name) {
  static const struct {
    const char* name;
    int view;
  } kViews[] = {{"dashboard", kLauncherViewDashboard}, {"settings", kLauncherViewSettings},
                {"controller", kLauncherViewController}, {"netplay", kLauncherViewLobbyList},
                {"lobby", kLauncherViewLobbyRoom},       {"assist_tools", kLauncherViewAssist},
                {"credits", kLauncherViewCredits},       {"netplay_mode", kLauncherViewNetplayMode}};
  for (const auto& v : kViews) {
    if (std::strcmp(name, v.name) != 0) continue;
    if (v.view == kLauncherViewLobbyList) m->lobby_flag = 0;
    launcher_model_set_view(m, v.view);
    return;
  }
}

// Commands that need no model.
bool runs_without_model(const char* cmd) {
  const char* arg;
  // These commands can run with a null model, so their branches in run_command must not touch it.
  // Any other command is held back until a model exists.
  return starts(cmd, "size:", &arg) || starts(cmd, "click:", &arg) || starts(cmd, "key:", &arg) ||
         starts(cmd, "text:", &arg) || starts(cmd, "wait:", &arg) || starts(cmd, "shot:", &arg) ||
         std::strcmp(cmd, "frames") == 0 || std::strcmp(cmd, "quit") == 0;
}

void run_command(const char* cmd, LauncherPlatform* p, LauncherModel* m) {
  const char* arg = nullptr;
  long n = 0;
  if (std::strcmp(cmd, "quit") == 0) {
    s_script.quit = true;
  } else if (starts(cmd, "view:", &arg)) {
    set_view(m, arg);
  } else if (starts(cmd, "player:", &arg)) {
    // Clamped to 0..7: "player:9" selects 7 and "player:-1" selects 0.
    if (parse_int(arg, &n)) m->config_player = static_cast<int32_t>(n < 0 ? 0 : n > 7 ? 7 : n);
  } else if (starts(cmd, "capbtn:", &arg)) {
    if (parse_int(arg, &n)) launcher_model_begin_capture(m, static_cast<int>(n));
  } else if (starts(cmd, "cappad:", &arg)) {
    if (parse_int(arg, &n)) launcher_model_begin_pad_capture(m, static_cast<int>(n));
  } else if (starts(cmd, "caphk:", &arg)) {
    if (parse_int(arg, &n)) launcher_model_begin_hk_capture(m, static_cast<int>(n));
  } else if (starts(cmd, "padbutton:", &arg)) {
    push_pad_button(arg);
  } else if (starts(cmd, "padaxis:", &arg)) {
    push_pad_axis(arg);
  } else if (starts(cmd, "size:", &arg)) {
    resize(p, arg);
  } else if (starts(cmd, "click:", &arg)) {
    push_click(p, arg);
  } else if (starts(cmd, "key:", &arg)) {
    push_key(p, arg);
  } else if (starts(cmd, "text:", &arg)) {
    push_text(p, arg);
  } else if (starts(cmd, "wait:", &arg)) {
    // After "wait:3" the next three steps only count down and the fourth runs the following
    // command. Zero and negative counts change nothing.
    if (parse_int(arg, &n) && n > 0) s_script.wait = static_cast<int>(n > INT_MAX ? INT_MAX : n);
  } else if (starts(cmd, "shot:", &arg)) {
    launcher_capture_png(arg, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
  } else if (std::strcmp(cmd, "frames") == 0) {
    std::fprintf(stderr, "[dbg] frames: %d built, %d presented\n", s_script.frames_built, s_script.frames_presented);
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

// Runs one step; true when the script has ended or reached quit.
bool step(LauncherPlatform* p, LauncherModel* m) {
  if (s_script.quit) return true;
  if (s_script.wait > 0) {
    s_script.wait--;
    return false;
  }
  if (s_script.next >= s_script.count) return true;
  const char* cmd = s_script.commands[s_script.next];
  // The command is not consumed, so it is tried again on later steps until there is a model.
  if (!m && !runs_without_model(cmd)) return false;
  s_script.next++;
  run_command(cmd, p, m);
  // The end of the list is noticed one step after the last command, which leaves that command a
  // frame to take effect; "quit" is reported at once.
  return s_script.quit;
}

}  // namespace

void launcher_debug_init() {
  std::memset(&s_script, 0, sizeof s_script);
  const char* v = std::getenv("ZIR_SCRIPT");
  if (!v) return;
  // strtok_r writes terminators into the text it splits, and the environment's own string must not
  // be modified.
  std::snprintf(s_script.text, sizeof s_script.text, "%s", v);
  char* save = nullptr;
  // "view:settings; wait:2;;quit" becomes three commands: empty pieces vanish and leading blanks
  // are skipped, while trailing blanks stay part of the command.
  for (char* piece = strtok_r(s_script.text, ";", &save); piece; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ' || *piece == '\t') piece++;
    if (!*piece) continue;
    if (s_script.count == kMaxCommands) break;
    s_script.commands[s_script.count++] = piece;
  }
  if (s_script.count > 0) {
    s_script.active = true;
    std::fprintf(stderr, "[dbg] script: %d commands\n", s_script.count);
  }
}

bool launcher_debug_active() { return s_script.active; }

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
  // Once an action has been chosen, by the user or by the script, no further command runs.
  if (!s_script.active || !model || model->action != kLauncherActionNone) return;
  if (step(platform, model)) model->action = kLauncherActionQuit;
}

int launcher_debug_step_pending(LauncherPlatform* platform) {
  if (!s_script.active) return 0;
  return step(platform, nullptr) ? 1 : 0;
}

void launcher_debug_note_frame(bool presented) {
  s_script.frames_built++;
  if (presented) s_script.frames_presented++;
}

// Repeats the tests of step() without changing anything, so it must be asked before this frame's
// step and kept in line with it.
bool launcher_debug_wants_picture() {
  const char* arg;
  return s_script.active && !s_script.quit && s_script.wait == 0 && s_script.next < s_script.count &&
         starts(s_script.commands[s_script.next], "shot:", &arg);
}

int launcher_capture_png(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  bool ok = false;
  if (path && *path && (glf::ReadPixels || GlLoadFunctions())) {
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * 4);
    // Rows must be packed tightly to fit the buffer: an alignment of 8 would pad a 3-pixel row
    // from 12 to 16 bytes and write past the end.
    glf::PixelStorei(GL_PACK_ALIGNMENT, 1);
    glf::ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const size_t n = static_cast<size_t>(width) * height;
    // Drops alpha in place. Going forward is required, as each target lies at or before its
    // source; memmove is needed because pixel 1 moves from bytes 4-6 to 3-5, which overlap.
    for (size_t i = 0; i < n; i++) std::memmove(&px[i * 3], &px[i * 4], 3);
    // GL rows run bottom-up; the file's run top-down.
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> tmp(row);
    // With 5 rows, 0 swaps with 4 and 1 with 3, and the middle row stays put.
    for (int y = 0; y < height / 2; y++) {
      unsigned char* a = &px[static_cast<size_t>(y) * row];
      unsigned char* b = &px[static_cast<size_t>(height - 1 - y) * row];
      std::memcpy(tmp.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, tmp.data(), row);
    }
    const std::string png = launcher_image_encode_png_rgb(px.data(), width, height, static_cast<int>(row));
    ok = !png.empty() && atomic_file_write(path, png);
  }
  if (ok)
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
  return ok ? 1 : 0;
}
