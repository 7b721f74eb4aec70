// The main loop: events, pause, pacing, the in-game menus, one simulated
// frame, its capture and its presentation, until the run ends.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "game/title_menu.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_draw.h"
#include "host/frozen_loops.h"
#include "host/ingame_launcher.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/host_args.h"
#include "host/host_clock.h"
#include "host/host_state.h"
#include "host/input_script.h"
#include "host/overlay_selftest.h"
#include "hw/apu_lock.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/runahead.h"
#include "services/savestate_menu.h"
#include "util/crc32.h"

// The RtlStateGeneration value the loop has already acted on. When a pass finds a different value,
// it drops queued audio, rebuilds the rewind buffer and stores the new value here.
uint64_t g_state_generation;

namespace {

// MainLoopEndReason hands out this pointer uncopied, so whatever is assigned must outlive the
// loop; string literals do.
const char* s_end_reason = "loop ended";

// A positive answer from the game's hook wins. A missing hook, zero or a negative answer falls
// back to the simulation rate, so a hook returning -1 gives one presentation per simulated frame.
double presentation_rate_for(double refresh) {
  if (g_game->presentation_hz) {
    double r = g_game->presentation_hz(refresh);
    if (r < 0) r = 0;
    if (r > 0) return r;
  }
  return g_simulation_hz;
}

void release_key_command(uint32_t command) { ReleaseCommand(command); }

}  // namespace

const char* MainLoopEndReason() { return s_end_reason; }

void RunMainLoop() {
  uint32_t frame = 0;
  uint8_t running = 1;
  s_end_reason = "loop ended";
  // Starting at 1 makes an unpaused first pass count as a change, and that is what first resumes
  // the audio device here.
  uint8_t previous_pause = 1;
  // The paused picture is drawn once a pause begins (or a menu closed over
  // it), again when the window needs it or the on-screen display changes.
  bool pause_drawn = false, pause_repaint = false;
  uint64_t presents = 0;
  const char* rf = HostGetenv("RUN_FRAMES");
  // The limit is one less than the setting because the end test is frame_limit < frame: "600"
  // gives 599, and the loop ends once frame reaches 600. "0" or text without digits wraps to
  // UINT32_MAX, which frame can never exceed, so the run is unlimited.
  const uint32_t frame_limit = rf ? uint32_t(strtoul(rf, nullptr, 10)) - 1u : UINT32_MAX;
  FILE* trace = nullptr;
  if (const char* path = HostGetenv("STATE_TRACE")) trace = fopen(path, "w");
  const char* timing_path = HostGetenv("FRAME_TIMING");
  const char* profile_switch = HostGetenv("HOST_PROFILE");
  const bool profiling = timing_path || (profile_switch && strtol(profile_switch, nullptr, 10) != 0);
  const char* start_switch = HostGetenv("HOST_PROFILE_START_FRAME");
  long profile_start_frame = start_switch ? strtol(start_switch, nullptr, 10) : 1;
  if (profile_start_frame < 2) profile_start_frame = 1;
  double profile_window_start = 0;
  g_profile = 0;
  const char* osd_fps = HostGetenv("OSD_FPS");
  if ((osd_fps && strtol(osd_fps, nullptr, 10) != 0) || g_config.display_perf_in_title) snes_osd_set_fps_visible(1);
  const double loop_start = MonotonicSeconds();
  const double cpu_start = ProcessCpuSeconds();
  double presentation_rate = presentation_rate_for(DisplayRefresh());
  double next_refresh_check = 0;
  HostClock clock;
  snes_host_clock_reset(&clock, loop_start, g_simulation_hz, presentation_rate);
  snes_rewind_configure();
  g_state_generation = RtlStateGeneration();
  snes_savestate_menu_set_compose(ComposeStateThumbnail);
  // The hook gets the address of this function's local counter, so it must not be called after the
  // loop returns. During a run-ahead frame it reads the count before the increment.
  snes_runahead_set_capture(RunaheadCapture, &frame);
  if (timing_path) FrameTimingArm(36000, loop_start);
  long volume_demo_frame = -1;
  if (const char* v = HostGetenv("VOLUME_DEMO")) volume_demo_frame = strtol(v, nullptr, 0);
  uint32_t last_selftest_frame = UINT32_MAX;
  host_report_breadcrumb("entering main loop");

  const TitleMenuOps* menu = g_game->title_menu;
  while (running) {
    // Frames are numbered from 1 once simulated, so this is the number of the frame about to run.
    g_profile_frame = frame + 1;
    if (profiling && !g_profile && long(g_profile_frame) >= profile_start_frame) {
      g_profile = 1;
      profile_window_start = MonotonicSeconds();
      FrameTimingSetWindowStart(profile_window_start);
    }
    // Sound queued and rewind history recorded before the state changed do not belong to the new
    // state. Both go before anything else in the pass can play or record on top of them.
    if (RtlStateGeneration() != g_state_generation) {
      AudioDropQueued();
      snes_rewind_shutdown();
      snes_rewind_configure();
      g_state_generation = RtlStateGeneration();
    }
    host_report_crash_test_tick();
    const double events = ProfileStart();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (HandleDeviceEvent(&e)) continue;
      switch (e.type) {
        case SDL_EVENT_QUIT:
          // The rest of the queue is still drained; the running check after the poll then leaves
          // before another frame is simulated.
          running = 0;
          s_end_reason = "SDL_QUIT event";
          break;
        case SDL_EVENT_KEY_DOWN:
          // Only an unmodified menu key opens the options menu: with Shift
          // or Ctrl it belongs to its own binding (Shift+F10 saves slot 9).
          if (menu && menu->Open && int32_t(e.key.key) == int32_t(menu->hotkey) &&
              !(e.key.mod & (SDL_KMOD_SHIFT | SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI)) &&
              !snes_savestate_menu_is_open()) {
            // Only a request is noted here. The menu opens later in the pass, once the event queue
            // is empty and the launcher and rewind checks are done.
            g_title_menu_hotkey = 1;
            NoteHostKeyPress(e.key.scancode, e.key.mod);
          } else {
            const uint32_t command = uint32_t(FindCmdForSdlKey(e.key.key, e.key.mod));
            NoteKeyPress(command, e.key.scancode, e.key.mod, e.key.repeat);
            HandleCommand(command, 1);
          }
          break;
        case SDL_EVENT_KEY_UP:
          NoteKeyRelease(e.key.scancode);
          release_key_command(uint32_t(FindCmdForSdlKey(e.key.key, e.key.mod)));
          break;
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
          if (e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && (SDL_GetModState() & SDL_KMOD_SHIFT) &&
              !(g_win_flags & SDL_WINDOW_FULLSCREEN)) {
            g_win_flags ^= SDL_WINDOW_BORDERLESS;
            SDL_SetWindowBordered(g_window, !(g_win_flags & SDL_WINDOW_BORDERLESS));
          }
          break;
        case SDL_EVENT_MOUSE_WHEEL:
          if ((SDL_GetModState() & SDL_KMOD_CTRL) && e.wheel.y != 0) ChangeWindowScale(e.wheel.y > 0 ? 1 : -1);
          break;
        case SDL_EVENT_WINDOW_EXPOSED:
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: pause_repaint = true; break;
        default: break;
      }
    }
    if (!running) break;
    // Several passes can share one frame number, while the loop waits for a deadline, is paused or
    // returns from a menu. The guard gives the self-test pad one step per number; UINT32_MAX lets
    // frame 0 count as new.
    if (frame != last_selftest_frame) {
      last_selftest_frame = frame;
      OverlaySelftestPadFrame(frame);
      if (volume_demo_frame >= 0 && long(frame) == volume_demo_frame) {
        HandleVolumeAdjustment(-1);
        volume_demo_frame = -1;
      }
    }
    ProfileEnd(7, events);

    if (g_paused != previous_pause) {
      if (g_audio_stream) {
        if (g_paused)
          SDL_PauseAudioStreamDevice(g_audio_stream);
        else
          SDL_ResumeAudioStreamDevice(g_audio_stream);
      }
      previous_pause = g_paused;
    }
    // The save-state, rewind and launcher hotkeys go past this branch so those screens can open
    // over a paused game. The later g_paused check still keeps such a pass from simulating a
    // frame.
    if (g_paused && !g_savestate_menu_hotkey && !g_rewind_hotkey && !g_open_launcher_hotkey) {
      if (!pause_drawn || pause_repaint || snes_osd_needs_present()) {
        PresentPausedFrame(g_pause_dimmed != 0);
        presents++;
        pause_drawn = true;
        pause_repaint = false;
      }
      // Restarting the schedule on every paused pass keeps the time spent paused from being owed
      // as late frames when play resumes.
      snes_host_clock_reset(&clock, MonotonicSeconds(), g_simulation_hz, presentation_rate);
      SDL_Delay(16);
      continue;
    }
    pause_drawn = false;
    // Keyboard directions win over a drifting stick on the same pad.
    if (g_input_state & 0xF0) GamepadClearStick(0);
    // The second pad's bits sit 12 above the first's, so its directions are 0xF0 << 12 = 0xF0000.
    // The input word below shifts the second stick by the same amount.
    if (g_input_state & 0xF0000) GamepadClearStick(1);
    const bool paced = !g_turbo && !g_config.disable_frame_delay;
    // Drawing runs on its own schedule only when frames are paced and the hook answers above zero
    // even for a refresh of 0. Otherwise each simulated frame that is not skipped is drawn right
    // after it runs.
    const bool decoupled = paced && g_game->presentation_hz && g_game->presentation_hz(0) > 0;
    double now = MonotonicSeconds();
    // The display rate is looked at again at most four times a second. A change replaces only the
    // presentation rate and deadline, so the simulation schedule is not disturbed.
    if (now >= next_refresh_check) {
      const double rate = presentation_rate_for(DisplayRefresh());
      if (rate != presentation_rate) {
        presentation_rate = rate;
        clock.presentation_rate = rate;
        clock.presentation_deadline = now;
      }
      next_refresh_check = now + 0.25;
    }
    if (g_reset_clock) {
      snes_host_clock_reset(&clock, now, g_simulation_hz, presentation_rate);
      g_reset_clock = 0;
    }
    // Too early for the next simulated frame. A decoupled run may draw the existing picture again
    // at an in-between alpha; then the pass sleeps until the nearest deadline and starts over, so
    // events are polled between waits.
    if (paced && !snes_host_clock_simulation_due(&clock, now)) {
      if (decoupled && snes_host_clock_presentation_due(&clock, now)) {
        g_present_alpha = presentation_rate != g_simulation_hz ? float(snes_host_clock_alpha(&clock, now)) : 1.0f;
        DrawPpuFrameWithPerf();
        presents++;
        snes_host_clock_presentation_done(&clock, MonotonicSeconds());
      }
      const double wait = ProfileStart();
      WaitUntil(decoupled ? snes_host_clock_next_deadline(&clock) : clock.simulation_deadline);
      ProfileEnd(8, wait);
      continue;
    }
    PollKeyboardControls(SDL_GetKeyboardState(nullptr));
    OverlaySelftestLoadAt(frame);
    uint32_t guest = snes_savestate_menu_filter_guest_input(g_pad_buttons | g_input_state | GamepadStick(0));
    // A masked button stays hidden from the game until it has been seen up once. With mask 0x100
    // and guest 0x104 the game gets 0x004; when 0x100 is released the mask becomes 0 and the next
    // press goes through.
    g_overlay_release_mask &= guest;
    OverlaySelftestOpenAt(frame);
    InGameLauncherSelftestAt(frame);
    if (g_game->ingame_launcher && (g_open_launcher_hotkey || PadGesturePressed(&g_launcher_gesture)) &&
        !snes_rewind_is_open() && !snes_savestate_menu_is_open()) {
      g_open_launcher_hotkey = 0;
      RunInGameLauncher(&running, &s_end_reason);
      continue;
    }
    // Reached when the launcher was not opened. Clearing the request keeps a refused one, made
    // while rewind or the browser was open, from opening the launcher later.
    g_open_launcher_hotkey = 0;
    if (g_rewind_hotkey || PadGesturePressed(&g_rewind_gesture)) {
      g_rewind_hotkey = 0;
      // If rewind cannot open, the pass carries on and simulates a normal frame.
      if (!snes_rewind_is_open() && !snes_savestate_menu_is_open() && snes_rewind_open()) {
        RunRewindLoop(&running);
        continue;
      }
    }
    g_rewind_hotkey = 0;
    guest &= ~g_overlay_release_mask;
    if (menu) {
      if (!g_title_menu_hotkey && !snes_savestate_menu_is_open() && menu->PollOpen) menu->PollOpen(guest);
      if (g_title_menu_hotkey) {
        g_title_menu_hotkey = 0;
        if (!snes_savestate_menu_is_open() && menu->Open) menu->Open();
      }
      if (menu->IsOpen && menu->IsOpen()) {
        RunTitleMenuLoop(&running);
        GameReset();
        continue;
      }
    }
    snes_savestate_menu_poll_open(guest);
    if (g_savestate_menu_hotkey) {
      g_savestate_menu_hotkey = 0;
      // The hotkey opens the browser by feeding its gesture poll the button word 0x804, the same
      // word the self-test uses.
      if (!snes_savestate_menu_is_open()) snes_savestate_menu_poll_open(0x804);
    }
    if (snes_savestate_menu_is_open()) {
      RunSavestateMenuLoop(&running);
      GameReset();
      continue;
    }
    if (g_paused) continue;
    // Passes that waited, were paused or ran a menu have already left, so the script advances here
    // at most once per simulated frame.
    const uint32_t script_buttons = TickScript();
    if (ScriptQuit()) {
      running = 0;
      s_end_reason = ScriptEndReason();
      break;
    }
    const double guest_start = ProfileStart();
    const double frame_start = MonotonicSeconds();
    PushExtraSeats();
    if (g_game->before_frame) g_game->before_frame();
    // Set just before the frame runs and cleared after its capture. It stays false without an
    // audio stream or when frames are not paced.
    RtlApuSetProducerActive(g_audio_stream != nullptr && paced);
    // Script buttons are added only here, after the release mask and the menu checks, so they
    // reach the game without opening a menu or being masked.
    const uint32_t input = (uint32_t(GamepadStick(1)) << 12) | script_buttons | GetActiveControllers() | guest;
    // Only a frame that is presented may draw over the picture behind the
    // menus: in turbo most frames are skipped, and a decoupled present may
    // not follow this frame.
    if (g_turbo || decoupled) FrozenFrameKeepFromCapture();
    bool ran_ahead = false;
    // Run-ahead may decline by returning 0, and then the plain frame runs instead. When it did
    // run, the later CaptureSimulationFrame is left out.
    if (!g_turbo) ran_ahead = snes_runahead_run_frame(input) != 0;
    if (!ran_ahead) RtlRunFrame(input);
    // Forced values are written after the frame has run, so the after_frame hook, the capture and
    // the trace see them.
    ApplyScriptForcePokes();
    snes_osd_note_frame();
    ProfileEnd(0, guest_start);
    frame++;
    g_present_frame = frame;
    if (g_game->after_frame) {
      const double hook = ProfileStart();
      HostFrameInfo info{};
      info.frame = frame;
      const double t = MonotonicSeconds();
      info.seconds_since_loop_start = t - loop_start;
      info.seconds_since_frame_start = t - frame_start;
      info.audio_rate = g_audio_stream ? int32_t(RtlAudioOutputRate()) : 0;
      g_game->after_frame(&info);
      ProfileEnd(6, hook);
    }
    if (frame == 1) host_report_breadcrumb("first frame simulated");
    if (frame % 3600 == 0) host_report_breadcrumb("heartbeat: frame=%u", frame);
    // Turbo draws one frame in 16: 16, 32, 48 and so on.
    const bool skip = g_turbo && frame % 16 != 0;
    if (g_snes) g_snes->frame_skip = skip ? 1 : 0;
    snes_osd_set_turbo(g_turbo);
    const double raster = ProfileStart();
    if (!ran_ahead) CaptureSimulationFrame(frame);
    NoteStateFrame();
    RtlApuSetProducerActive(false);
    ProfileEnd(1, raster);
    const double tracing = ProfileStart();
    if (trace) {
      // One line per simulated frame: its number, a checksum of all 0x20000 bytes of RAM and the
      // CPU registers. Comparing two runs' files shows the first frame where they part.
      fprintf(trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame, crc32(g_ram, 0x20000), g_cpu.A,
              g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, g_cpu.P);
    }
    ProfileEnd(5, tracing);
    // Read again because the earlier value predates the frame; the save check, the schedule and
    // the presentation test need the time after it.
    now = MonotonicSeconds();
    // Battery RAM the game changed reaches the disk a few seconds later; the
    // look itself comes about once a second.
    RtlSramTick(now);
    if (paced) {
      const bool keep = g_game->keep_schedule && g_game->keep_schedule() != 0;
      snes_host_clock_simulation_done(&clock, keep, now, RtlLastFramePeriods());
    } else {
      // Without pacing the schedule follows the present moment, so switching pacing back on leaves
      // no backlog to catch up.
      snes_host_clock_reset(&clock, now, g_simulation_hz, presentation_rate);
    }
    // The last clause draws the final frame of a limited run even when its presentation is not
    // due, unless turbo skips it.
    if (!skip && (!decoupled || snes_host_clock_presentation_due(&clock, now) || frame > frame_limit)) {
      g_present_alpha = decoupled && presentation_rate != g_simulation_hz ? float(snes_host_clock_alpha(&clock, now))
                                                                          : 1.0f;
      DrawPpuFrameWithPerf();
      presents++;
      // The time is read afresh because drawing itself takes time.
      snes_host_clock_presentation_done(&clock, MonotonicSeconds());
    }
    if (frame_limit < frame) {
      running = 0;
      s_end_reason = "RUN_FRAMES reached";
    }
  }
  const double loop_end = MonotonicSeconds();
  const double cpu_end = ProcessCpuSeconds();
  if (trace) fclose(trace);
  if (timing_path && !FrameTimingWrite(timing_path))
    host_report_breadcrumb("could not write frame timing file: %s", timing_path);
  const double seconds = loop_end - loop_start;
  host_report_breadcrumb("exit: %s after %u frames", s_end_reason, frame);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", frame,
                         (unsigned long long)presents, seconds);
  // CPU time is reported as -1 when either reading was negative, and the rate as 0 when no time
  // passed.
  host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "LLE", seconds,
                         seconds > 0 ? frame / seconds : 0.0,
                         cpu_start >= 0 && cpu_end >= 0 ? cpu_end - cpu_start : -1.0);
  // Still zero when profiling was off or the run ended before the start frame, so no stage table
  // is written.
  if (profile_window_start > 0) {
    host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u",
                           uint32_t(profile_start_frame), frame, loop_end - profile_window_start, g_timings[4].count);
    for (int i = 0; i < kProfileStages; i++) {
      const StageTiming& t = g_timings[i];
      host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                             kProfileStageNames[i], t.count, t.total * 1000.0,
                             t.count ? t.total * 1000.0 / t.count : 0.0, t.longest * 1000.0, t.longest_frame);
    }
  }
  g_profile = 0;
}
