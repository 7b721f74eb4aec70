/*
 * Opens the launcher over a frozen game and decides what its outcome means for the run. The
 * configuration and the mod state are noted first, the launcher runs and its settings are
 * committed, and the result is then compared with what was noted. Differences a running game can
 * take are applied in place; otherwise the game is saved where possible and a restart is left in
 * g_relaunch for after the run ends. A self-test switch can raise the same hotkey at a chosen
 * frame.
 */
#include "host/ingame_launcher.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diag/host_report.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_blend.h"
#include "host/frame_draw.h"
#include "host/frozen_loops.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/gl_presenter.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/keybinds.h"
#include "host/launcher_handover.h"
#include "host/presenter.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_settings.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/snapshot.h"
#include "util/text_util.h"

namespace {

bool s_selftest_read;
// The frame still to fire at; -1 means the switch is unset or has already fired.
long s_selftest_frame = -1;

// A whole file's bytes, or absent.
struct FileBytes {
  // Owned here and released with free. Pass the object by reference, since a copy would free the
  // same buffer twice, and call read once per object, since it does not release an earlier buffer.
  char* data = nullptr;
  size_t size = 0;
  ~FileBytes() { free(data); }
  bool read(const char* path) {
    if (!path || !*path) return false;
    data = ReadWholeFile(path, &size);
    return data != nullptr;
  }
};

bool mods_state_changed(const FileBytes& before) {
  FileBytes now;
  now.read(HostModStatePath());
  // A file that appeared or vanished counts as a change; one absent both times does not.
  if (!before.data || !now.data) return (before.data != nullptr) != (now.data != nullptr);
  return before.size != now.size || memcmp(before.data, now.data, before.size) != 0;
}

// Removes both names that HostGetenv looks up; leaving the game's own one would keep the switch
// set.
void unset_switch(const char* name) {
  char key[128];
  snprintf(key, sizeof(key), "TESSERA_%s", name);
  unsetenv(key);
  if (g_game && !host_text_absent(g_game->env_prefix)) {
    snprintf(key, sizeof(key), "%s_%s", g_game->env_prefix, name);
    unsetenv(key);
  }
}

// The first change a running game cannot take, or null.
const char* restart_reason(const Config& before, const char* returned_rom) {
  const Config& now = g_config;
  // An empty returned path means the ROM was left alone, and SameRomImage treats it as the same.
  // Equal bytes under another path also need no restart.
  if (!SameRomImage(returned_rom, HostRomPath())) return "a different ROM";
  if (now.enable_audio != before.enable_audio) return "audio output";
  if (now.output_method != before.output_method || strcmp(now.renderer_name, before.renderer_name) != 0)
    return "the renderer";
  if (now.audio_freq != before.audio_freq) return "the audio rate";
  return nullptr;
}

}  // namespace

bool SameRomImage(const char* a, const char* b) {
  if (!a || !*a || !b || !*b || !strcmp(a, b)) return true;
  FileBytes x, y;
  // An unreadable file counts as different, so restart_reason then asks for a restart.
  if (!x.read(a) || !y.read(b)) return false;
  return x.size == y.size && memcmp(x.data, y.data, x.size) == 0;
}

// g_config must already hold the new values; the snapshot only shows which of them changed. The
// display, renderer and key binding steps run without a comparison here.
void ApplyLiveSettings(const Config* snapshot) {
  Config& c = g_config;
  const Config& old = *snapshot;
  HostApplyDisplaySettings(old.fullscreen, old.display_aspect, old.window_scale);
  tessera_opengl_set_vsync(VSyncInterval());
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
  if (c.frame_blend != old.frame_blend) {
    // The blender is created the first time blending is turned on and kept when it is turned off.
    // If creation fails the setting goes back to 0, so the breadcrumb below is not written either.
    if (c.frame_blend && !g_frame_blend) {
      g_frame_blend = recomp_frame_blend_create();
      if (!g_frame_blend) {
        fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
        c.frame_blend = 0;
      }
    }
    if (g_frame_blend) recomp_frame_blend_reset(g_frame_blend);
    g_blend_frame = 0;
    if (c.frame_blend) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
  }
  if (c.run_ahead != old.run_ahead) snes_runahead_set_frames(c.run_ahead);
  if (g_game && g_game->rewind &&
      (c.rewind_enabled != old.rewind_enabled || c.rewind_depth != old.rewind_depth ||
       c.rewind_interval != old.rewind_interval)) {
    // The new defaults go in before rewind is shut down and configured again, so that it starts up
    // with them.
    snes_rewind_set_defaults(c.rewind_enabled, c.rewind_depth, c.rewind_interval);
    snes_rewind_shutdown();
    snes_rewind_configure();
  }
  keybinds_init(g_program_path);
  if (memcmp(c.player_source, old.player_source, sizeof(c.player_source)) != 0 ||
      memcmp(c.enable_gamepad, old.enable_gamepad, sizeof(c.enable_gamepad)) != 0)
    GamepadsReopenAll();
}

void RunInGameLauncher(uint8_t* running, const char** reason) {
  host_report_breadcrumb("in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
  // Taken before the launcher can lead to changes in g_config; restart_reason and
  // ApplyLiveSettings both compare against it.
  const Config snapshot = g_config;
  g_turbo = 0;
  FileBytes mods_before;
  mods_before.read(HostModStatePath());
  g_overlay_modal = 1;
  if (g_audio_stream) SDL_PauseAudioStreamDevice(g_audio_stream);
  if (g_window) SDL_HideWindow(g_window);
  recomp_launcher_set_preserve_sdl(1);

  const char* config_path = g_active_config_file ? g_active_config_file : "config.ini";
  auto settings = std::make_unique<RecompLauncherCSettings>();
  auto block = std::make_unique<RecompLauncherCGame>();
  LauncherSeed(settings.get(), block.get(), config_path, 1);
  // A second copy, made before the player edits anything, which LauncherCommit receives beside the
  // edited settings.
  const auto seeded = std::make_unique<RecompLauncherCSettings>(*settings);
  char returned[1024] = "";
  const char* rom = HostRomPath();
  const int action = recomp_launcher_run_window(g_launcher_title, settings.get(), block.get(), ".",
                                                rom[0] ? rom : nullptr, returned, int(sizeof(returned)));
  recomp_launcher_set_preserve_sdl(0);
  host_report_breadcrumb("in-game launcher: action=%d rom=%s", action, returned[0] ? returned : "(unchanged)");
  // Settings are committed on quit as well. When no window could be opened nothing is committed
  // and neither branch below matches, so the game simply goes on.
  if (action != kRecompLauncherNoWindow) LauncherCommit(settings.get(), config_path, seeded.get());

  if (g_window) {
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
  }
  // Closing the launcher's window leaves a quit event behind; the game goes on.
  SDL_FlushEvent(SDL_EVENT_QUIT);
  if (g_cursor)
    SDL_ShowCursor();
  else
    SDL_HideCursor();
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();

  if (action == kRecompLauncherQuit) {
    *running = 0;
    *reason = "player quit from the in-game launcher";
  } else if (action == kRecompLauncherLaunch) {
    // A null change means that everything can be applied live. The mods and the self-test are
    // consulted only when the configuration and ROM gave no reason.
    const char* change = restart_reason(snapshot, returned);
    if (!change && mods_state_changed(mods_before)) change = "the mods";
    if (!change && HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART")) {
      // Cleared before the restart, because a new process that inherited these switches would open
      // the launcher and restart again.
      unset_switch("INGAME_LAUNCHER_SELFTEST");
      unset_switch("INGAME_LAUNCHER_SELFTEST_RESTART");
      change = "the self-test";
    }
    if (!change) {
      ApplyLiveSettings(&snapshot);
      host_report_breadcrumb("in-game launcher CLOSED - settings applied, guest resuming");
      if (HostGetenv("INGAME_LAUNCHER_SELFTEST")) RequestScreenshot();
    } else {
      // Only the same ROM can resume from a saved state; a different one restarts from its
      // beginning.
      const bool same = SameRomImage(returned, rom);
      snprintf(g_relaunch.rom_path, sizeof(g_relaunch.rom_path), "%s", returned[0] ? returned : rom);
      g_relaunch.has_resume_state = 0;
      bool restart = true;
      if (same) {
        // The absolute path must be built first, since the save writes to the buffer it fills.
        const bool saved = tessera_abspath(kRestartStatePath, g_relaunch.resume_state_path,
                                           sizeof(g_relaunch.resume_state_path)) &&
                           RtlSaveSnapshot(g_relaunch.resume_state_path);
        g_relaunch.has_resume_state = saved ? 1 : 0;
        if (!saved) {
          host_report_breadcrumb("in-game launcher: %s changed but the game could not be saved to restart; it "
                                 "applies next time the game starts",
                                 change);
          // Without a saved state a restart would lose the player's progress, so the game keeps
          // running with whatever can be applied live.
          ApplyLiveSettings(&snapshot);
          restart = false;
        }
      }
      if (restart) {
        g_relaunch.requested = 1;
        *running = 0;
        *reason = "in-game launcher: restarting to apply a setting";
        host_report_breadcrumb("in-game launcher: %s changed, which a running game cannot take; restarting%s", change,
                               g_relaunch.has_resume_state ? " from this moment" : "");
      }
    }
  }
  OverlayHandBack();
  // Time spent in the launcher would otherwise look like lateness to the pacing clock.
  g_reset_clock = 1;
}

void InGameLauncherSelftestAt(uint32_t frame) {
  if (!g_game || !g_game->ingame_launcher) return;
  if (!s_selftest_read) {
    s_selftest_read = true;
    // Base 0 accepts decimal and 0x forms, so 120 and 0x78 name the same frame.
    if (const char* v = HostGetenv("INGAME_LAUNCHER_SELFTEST")) s_selftest_frame = strtol(v, nullptr, 0);
  }
  // The match is exact: a frame number that is never passed in never fires.
  if (s_selftest_frame < 0 || long(frame) != s_selftest_frame) return;
  s_selftest_frame = -1;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", long(frame));
  g_open_launcher_hotkey = 1;
}

void ingame_launcher_reset_for_tests() {
  s_selftest_read = false;
  s_selftest_frame = -1;
}
