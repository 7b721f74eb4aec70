#include "launcher/launcher_backend.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/gl_functions.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_texts.h"
#include "launcher/recomp_moderation.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/common/recomp_emoji.h"
#include "launcher/ui/controls/launcher_capture.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/frame/launcher_imgui.h"
#include "launcher/ui/frame/launcher_loop.h"
#include "launcher/ui/frame/launcher_pages.h"

namespace {

bool s_pad_nav_armed = false;

// The launcher's pictures live under "assets/img/" of the base directory.
struct Images {
  const char* base;
  std::string operator()(const char* name) const { return asset_in(base, (std::string("assets/img/") + name).c_str()); }
};

LauncherTexture load(const std::string& path) { return launcher_texture_load(path.c_str()); }

// Pad pictures without an alpha channel have their background keyed out.
LauncherTexture load_pad_art(const std::string& path) {
  unsigned char header[18] = {};
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  if (got == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
  return launcher_texture_load_colorkey(path.c_str(), 24);
}

}  // namespace

void launcher_backend_load_textures(const LauncherModel* m, const char* base_dir) {
  const Images img{base_dir};
  const LauncherSystemProfile* p = m->profile;
  g_boxart = load(m->box_art_path && m->box_art_path[0] ? asset_in(base_dir, m->box_art_path) : img("boxart.tga"));
  g_pad = load_pad_art(img(p && p->pad_image ? p->pad_image : "pad.tga"));
  if (p && p->pad_image_analog) g_pad_analog = load(img(p->pad_image_analog));
  if (p && p->pad_image_digital) g_pad_digital = load(img(p->pad_image_digital));
  const char* brand = p ? p->brand_image : nullptr;
  if (!brand) brand = "brand_mark.tga";
  if (brand[0]) g_brand = load(img(brand));
  if (p && p->brand_image_small && p->brand_image_small[0]) g_wordmark = load(img(p->brand_image_small));
  if (launcher_model_pak_ports(m) >= 1) {
    for (int i = 0; i < 5; i++) g_cart[i] = load(img(kCartFiles[i]));
    g_tpak = load(img("tpak_empty.tga"));
  }
  g_verdict_ok = load(img("verdict_ok.tga"));
  g_verdict_warn = load(img("verdict_warn.tga"));
  g_verdict_bad = load(img("verdict_bad.tga"));
  g_verdict_none = load(img("verdict_none.tga"));
  g_memcard = load(img("memcard.tga"));
  if (!recomp_emoji_flags_load(img("flags.png").c_str()))
    std::fprintf(stderr, "[gantry] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void launcher_backend_free_textures() {
  for (LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok, &g_verdict_warn,
                             &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark, &g_tpak})
    launcher_texture_free(t);
  for (LauncherTexture& t : g_cart) launcher_texture_free(&t);
}

namespace {

uint32_t pad_by_guid(void*, const char* guid) {
  for (int i = 0; i < g_pad_count; i++)
    if (guid && *guid && std::strcmp(g_pads[i].guid, guid) == 0) return g_pads[i].joystick_id;
  return 0;
}

const LauncherCapturePads kPads = {pad_by_guid, launcher_input_gamepad_at_rest, launcher_input_gamepad_button_mask,
                                   settings_pad_button_label, nullptr};
const LauncherCaptureBinds kBinds = {launcher_binds_set_button,     launcher_binds_set_button_slot,
                                     launcher_binds_set_field,      launcher_binds_set_pad_button,
                                     launcher_binds_set_hotkey,     launcher_binds_set_camera};

// Window coordinates per logical unit, and pixels per logical unit.
float ui_scale_of(const LauncherPlatform* p) { return p->pixel_scale > 0.0f ? p->pixel_scale : 1.0f; }
float density_of(const LauncherPlatform* p) {
  return p->logical_width > 0 ? static_cast<float>(p->pixel_width) / static_cast<float>(p->logical_width) : 1.0f;
}

void scale_event(SDL_Event* e, float s) {
  if (s == 1.0f) return;
  switch (e->type) {
    case SDL_EVENT_MOUSE_MOTION:
      e->motion.x /= s;
      e->motion.y /= s;
      e->motion.xrel /= s;
      e->motion.yrel /= s;
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      e->button.x /= s;
      e->button.y /= s;
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      e->wheel.mouse_x /= s;
      e->wheel.mouse_y /= s;
      break;
    default: break;
  }
}

void correct_display(const LauncherPlatform* p) {
  const float s = ui_scale_of(p);
  if (!p->window || s == 1.0f || p->logical_width <= 0 || p->logical_height <= 0) return;
  ImGuiIO& io = ImGui::GetIO();
  if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
    io.DisplaySize = ImVec2(0, 0);
  } else {
    io.DisplaySize = ImVec2(static_cast<float>(p->logical_width), static_cast<float>(p->logical_height));
    const float d = density_of(p);
    io.DisplayFramebufferScale = ImVec2(d, d);
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return;
  const bool global_mouse = std::strncmp(driver, "windows", 7) == 0 || std::strncmp(driver, "cocoa", 5) == 0 ||
                            std::strncmp(driver, "x11", 3) == 0 || std::strncmp(driver, "DIVE", 4) == 0 ||
                            std::strncmp(driver, "VMAN", 4) == 0;
  if (global_mouse && SDL_GetKeyboardFocus() == p->window) {
    float gx = 0, gy = 0;
    int wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(p->window, &wx, &wy);
    io.AddMousePosEvent((gx - static_cast<float>(wx)) / s, (gy - static_cast<float>(wy)) / s);
  }
}

// The refresh rate of the display the window is on; 0 when unknown.
float display_refresh_hz(SDL_Window* window) {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  return mode ? mode->refresh_rate : 0.0f;
}

// Whole milliseconds for SDL's wait, rounded up so that a wait never ends
// just before its frame is due.
Sint32 wait_ms(uint64_t ns) {
  const uint64_t ms = (ns + 999999) / 1000000;
  return ms > 1000 ? 1000 : static_cast<Sint32>(ms);
}

// Whether the screens change without an event: a mod job or setup job
// reports progress, a capture waits on polled pads, the scripted driver runs
// one command per frame, netplay pages follow their layer, and anything held
// (a key or button that repeats, a slider being dragged, a text field with
// its caret) or input Dear ImGui has not taken in yet moves the picture on.
bool frame_live(const LauncherModel* m, bool job) {
  if (job || m->job_running || launcher_capture_active(m) || launcher_debug_active()) return true;
  if (m->view == kLauncherViewLobbyList || m->view == kLauncherViewLobbyRoom || m->view == kLauncherViewNetplayMode ||
      m->view == kLauncherViewSignIn)
    return true;
  return launcher_imgui_wants_frames();
}

}  // namespace

int32_t launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (!p || !p->window || !m) return kLauncherActionQuit;
  if (!glf::Viewport && !GlLoadFunctions()) {
    m->action = kLauncherActionQuit;
    return m->action;
  }
  const LauncherTheme th = theme ? *theme : launcher_theme_by_name(nullptr);
  launcher_boot_timing_mark("gantry:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGuiContext* ctx = ImGui::CreateContext();
  launcher_imgui_watch_errors();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  s_pad_nav_armed = false;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (const char* nav = std::getenv("ZIR_NAV_ALWAYS"); nav && nav[0] == '1') io.ConfigNavCursorVisibleAlways = true;
  g_th = &th;
  // The screens' pick requests go to the desktop's choosers while the
  // launcher runs (the built-in browser stands in when none can run).
  const LauncherNativePickers saved_pickers = g_launcher_native_pickers;
  g_launcher_native_pickers = {launcher_native_file_picker_available, launcher_try_pick_file,
                               launcher_try_pick_save_file, launcher_try_pick_folder};
  ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("gantry:imgui_gl_ready");
  launcher_backend_load_textures(m, SDL_GetBasePath());
  launcher_boot_timing_mark("gantry:textures_loaded");
  const LauncherFontPaths fonts = launcher_font_paths();
  launcher_debug_init();
  recomp_moderation_load(asset("").c_str());
  const char* smoke = std::getenv("ZIR_SMOKE_FRAMES");
  const int smoke_limit = smoke ? SDL_atoi(smoke) : 0;
  int frames = 0;
  float built_density = 0.0f;
  bool first_swap = true, backend_logged = false, quit = false;
  LauncherModPreparation* prep = launcher_mod_preparation_create();
  s_launch_commit = prep;
  const SDL_WindowID window_id = SDL_GetWindowID(p->window);
  LauncherPacer pacer;
  launcher_pacer_set_refresh(&pacer, display_refresh_hz(p->window));
  LauncherPicture picture;
  bool job = false;
  // A capture belongs to the page it was started on: the mouse can leave
  // that page while a capture waits, and the capture must not take the keys
  // typed on another one.
  int capture_view = m->view;
  auto end_captures_of_a_page_left = [&] {
    if (m->view == capture_view) return;
    capture_view = m->view;
    launcher_capture_end_all(m);
  };

  // One event, as it arrives: to Dear ImGui, or to the binding capture while
  // one runs; a close request ends the run (or, while a mod job runs, the run
  // ends once the job is done).
  auto route = [&](SDL_Event& e) {
    scale_event(&e, ui_scale_of(p));
    if (e.type >= SDL_EVENT_WINDOW_FIRST && e.type <= SDL_EVENT_WINDOW_LAST) {
      // Exposed, resized, moved to another display: what the window shows
      // may be gone, and the display's refresh may differ.
      launcher_picture_forget(&picture);
      launcher_pacer_set_refresh(&pacer, display_refresh_hz(p->window));
    }
    const bool close = e.type == SDL_EVENT_QUIT ||
                       (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == window_id);
    if (close && job) {
      launcher_mod_preparation_set_close_after(prep);
      ImGui_ImplSDL3_ProcessEvent(&e);
    } else if (job) {
      ImGui_ImplSDL3_ProcessEvent(&e);
    } else {
      if (close) quit = true;
      if (launcher_capture_active(m)) {
        const LauncherCaptureStep step = launcher_capture_route(m, e, kPads);
        launcher_capture_apply(m, step, kBinds);
        if (launcher_capture_passes_on(e, step)) ImGui_ImplSDL3_ProcessEvent(&e);
      } else {
        if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN) s_pad_nav_armed = true;
        ImGui_ImplSDL3_ProcessEvent(&e);
      }
    }
  };

  for (;;) {
    const bool busy = prep && launcher_mod_job_busy(prep);
    if (m->action != kLauncherActionNone ? !busy : quit && !busy) break;
    if (busy && launcher_mod_job_done(prep)) {
      const bool ok = launcher_mod_job_finish(prep);
      if (launcher_mod_preparation_close_after(prep) || quit) {
        quit = true;
      } else if (ok) {
        m->mods_status[0] = 0;
        if (launcher_mod_preparation_launch_after(prep)) m->action = kLauncherActionPlay;
      } else {
        std::snprintf(m->mods_status, sizeof m->mods_status, "%s", launcher_mod_preparation_error(prep));
        launcher_model_set_view(m, kLauncherViewMods);
      }
      if (quit || m->action != kLauncherActionNone) break;
    }
    job = prep && launcher_mod_job_busy(prep);
    if (smoke_limit > 0) {
      if (frames >= smoke_limit && !job) {
        quit = true;
        break;
      }
      if (frames >= smoke_limit) launcher_mod_preparation_set_close_after(prep);
      frames++;
    }

    // Events: wait until the next frame is due, routing whatever arrives
    // meanwhile, so a stream of mouse motion is taken in at the display's
    // rate rather than drawn event by event.
    for (;;) {
      const bool live = quit || frame_live(m, job);
      const uint64_t wait = launcher_pacer_wait_ns(&pacer, SDL_GetTicksNS(), live);
      SDL_Event e;
      bool have = wait == 0 ? SDL_PollEvent(&e) : SDL_WaitEventTimeout(&e, wait_ms(wait));
      if (have) launcher_pacer_input(&pacer, SDL_GetTicksNS());
      while (have) {
        route(e);
        have = SDL_PollEvent(&e);
      }
      // Due now: what was drained goes into this frame, and events that keep
      // coming wait for the next one.
      if (wait == 0) break;
    }
    launcher_pacer_frame_built(&pacer, SDL_GetTicksNS());
    end_captures_of_a_page_left();

    launcher_platform_refresh_metrics(p);
    const float density = density_of(p);
    if (density != built_density || g_emoji_atlas_dirty) {
      // The renderer backend uploads the rebuilt atlas itself.
      launcher_rebuild_fonts(fonts, density, th);
      g_emoji_atlas_dirty = false;
      if (!backend_logged) {
        std::fprintf(stderr, "[gantry] color emoji backend: %s; flags: %s\n", recomp_emoji_backend_name(),
                     recomp_emoji_flags_available() ? "bundled sheet" : "provider");
        backend_logged = true;
      }
      built_density = density;
      launcher_picture_forget(&picture);
      if (first_swap) launcher_boot_timing_mark("gantry:fonts_built");
    }
    if (!job) {
      g_pad_count = launcher_input_poll(g_pads, 8, m->gyro_offered);
      launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
      launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
      if (launcher_capture_active(m)) launcher_capture_apply(m, launcher_capture_poll(m, kPads), kBinds);
    }

    ImGui_ImplOpenGL3_NewFrame();
    if (launcher_pad_nav_enabled(m, job, s_pad_nav_armed))
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL3_NewFrame();
    correct_display(p);
    ImGui::NewFrame();
    if (job)
      draw_busy_window(th, launcher_mod_preparation_close_after(prep));
    else
      draw_ui(m, th, static_cast<float>(p->logical_width));
    end_captures_of_a_page_left();
    ImGui::Render();
    launcher_imgui_check_frame();

    if (prep && !launcher_mod_job_busy(prep) && m->action == kLauncherActionNone && !quit && m->rom_set &&
        !m->job_running && m->view != kLauncherViewLobbyList && m->view != kLauncherViewLobbyRoom &&
        m->view != kLauncherViewNetplayMode && m->view != kLauncherViewSignIn && !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
      const int r = launcher_mod_preparation_prepare_if_changed(prep, m->mod_provider, m->in_game != 0,
                                                                launcher_model_effective_rom_path(m));
      if (r == 1) {
        m->mods_status[0] = 0;
      } else if (r == 3) {
        std::snprintf(m->mods_status, sizeof m->mods_status, "%s", launcher_mod_preparation_error(prep));
        launcher_model_set_view(m, kLauncherViewMods);
      }
    }
    if (prep && launcher_mod_job_start_requested(prep)) {
      if (quit) launcher_mod_preparation_set_close_after(prep);
      launcher_mod_job_start(prep);
    }

    // A frame that shows nothing new is neither rendered nor swapped: the
    // window keeps the picture it has. A screenshot needs the frame in the
    // back buffer all the same.
    const bool present = launcher_picture_changed(&picture, ImGui::GetDrawData()) || launcher_debug_wants_picture();
    if (present) {
      glf::Viewport(0, 0, p->pixel_width, p->pixel_height);
      glf::ClearColor(th.background.r, th.background.g, th.background.b, th.background.a);
      glf::Clear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    if (prep && launcher_mod_job_busy(prep)) {
      if (launcher_debug_step_pending(p)) launcher_mod_preparation_set_close_after(prep);
    } else {
      launcher_debug_step(p, m);
    }
    launcher_debug_note_frame(present);
    if (present) {
      launcher_platform_present(p);
      if (first_swap) {
        launcher_boot_timing_mark("gantry:first_swap");
        first_swap = false;
      }
    }
  }

  launcher_boot_timing_mark("gantry:action_requested");
  launcher_input_shutdown();
  launcher_boot_timing_mark("gantry:input_closed");
  launcher_backend_free_textures();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(ctx);
  g_th = nullptr;
  g_launcher_native_pickers = saved_pickers;
  launcher_boot_timing_mark("gantry:backend_closed");
  if (quit && m->action == kLauncherActionNone) {
    if (m->in_game) {
      // Back to the running game whatever the commit says: the game keeps
      // the mods it already runs with.
      mod_commit_launch(m);
      m->action = kLauncherActionPlay;
    } else {
      m->action = kLauncherActionQuit;
    }
  }
  if (m->action == kLauncherActionPlay || m->action == kLauncherActionRelaunch)
    launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
  s_launch_commit = nullptr;
  launcher_mod_preparation_destroy(prep);
  return m->action;
}
