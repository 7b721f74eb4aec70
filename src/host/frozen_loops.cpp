/*
 * Runs the modal loops for the title options menu, the save-state browser and the rewind filmstrip
 * while the guest stands still. Each loop pauses audio, then repeats until its overlay closes or
 * the program quits: pump events, poll the pad, draw the overlay over the frozen picture, sleep 8
 * ms. Afterwards OverlayHandBack restores audio and notes the buttons still held. The overlays
 * keep their own open state; the loops only ask for it and pass input on.
 */
#include "host/frozen_loops.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "diag/host_report.h"
#include "game/title_menu.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/overlay_selftest.h"
#include "host/presenter.h"
#include "runtime/rtl.h"
#include "services/overlay.h"
#include "services/rewind.h"
#include "services/savestate_menu.h"

// 1 from enter_loop until OverlayHandBack, so each way out of a loop has to pass through the
// latter.
uint8_t g_overlay_modal;
// Pad bits that were still down when an overlay closed. They are added to the mask here, and
// nothing in these loops clears them.
uint32_t g_overlay_release_mask;

namespace {

uint32_t s_dumped_menu, s_dumped_rewind;
bool s_told_menu_failure, s_told_rewind_failure;

// Writes one picture per switch and process, told apart by the first letter of `kind`. The title
// menu and the save-state browser share a switch and a flag, so whichever is drawn first is the
// one written.
void dump_overlay(const char* kind, const uint32_t* out, int pitch, int w, int h) {
  const bool menu = kind[0] != 'r';
  uint32_t& dumped = menu ? s_dumped_menu : s_dumped_rewind;
  if (dumped) return;
  const char* path = HostGetenv(menu ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path) return;
  std::string why;
  if (!WritePpm(path, out, pitch, w, h, 0, 0, &why)) {
    // Tried again on the next draw; told the first time only.
    bool& told = menu ? s_told_menu_failure : s_told_rewind_failure;
    if (!told) fprintf(stderr, "[overlay_dump] %s; tried again at each draw\n", why.c_str());
    told = true;
    return;
  }
  dumped = 1;
  const char* label = kind[0] == 't' ? "title options menu" : kind[0] == 'm' ? "save-state browser" : "rewind filmstrip";
  fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h, label);
}

void enter_loop(const char* breadcrumb) {
  host_report_breadcrumb("%s", breadcrumb);
  g_overlay_modal = 1;
  if (g_audio_stream) SDL_PauseAudioStreamDevice(g_audio_stream);
}

}  // namespace

// Draws one overlay at most. The title menu is asked first, then the save-state browser, then the
// rewind strip; with none, the frozen picture is shown alone.
void PresentFrozenWithOverlay() {
  const uint32_t* img = nullptr;
  int iw = 0, ih = 0;
  const char* kind = nullptr;
  const TitleMenuOps* menu = g_game ? g_game->title_menu : nullptr;
  if (menu && menu->OverlayImage && menu->OverlayImage(&img, &iw, &ih) && img) kind = "title";
  else if (snes_savestate_menu_overlay_image(&img, &iw, &ih) && img) kind = "menu";
  else if (snes_rewind_overlay_image(&img, &iw, &ih) && img) kind = "rewind";
  else img = nullptr;
  // Has to precede BeginDraw: the last picture may still lie in a presenter buffer that the new
  // draw reuses.
  FrozenFrameSettle();
  const int fw = g_frozen_w > 0 ? g_frozen_w : tessera_desktop_frame_width();
  const int fh = g_frozen_h > 0 ? g_frozen_h : tessera_desktop_frame_height();
  // The output is twice the frozen picture, so a 256 x 224 frame gives 512 x 448 and the overlay
  // has more pixels for its text than the game picture has.
  const int ow = 2 * fw, oh = 2 * fh;
  uint8_t* pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(ow, oh, &pixels, &pitch);
  if (pixels) {
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels);
    if (g_frozen_w > 0 && g_frozen_h > 0) {
      snes_ovl_upscale_frame(out, pitch, ow, oh, g_frozen_frame, g_frozen_w * 4, g_frozen_w, g_frozen_h);
    } else {
      for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++) reinterpret_cast<uint32_t*>(pixels + size_t(y) * pitch)[x] = 0;
    }
    const int divisor = fw < 256 ? 2 : 1;
    int px = 0, py = 0, pw = 0, ph = 0;
    if (kind && kind[0] != 'r') {
      // Asks for the rectangle from the same sizes the blit gets, so the message can be placed
      // relative to the panel. For the rewind strip it stays all 0, which means no panel.
      snes_ovl_panel_rect(ow, oh, iw, ih, &px, &py, &pw, &ph);
      snes_ovl_blit_panel(out, pitch, ow, oh, img, iw, ih);
    } else if (kind) {
      // The strip keeps its own height if that fits in fh rows, else it is squeezed to two thirds
      // of fh. For fh = 224 that is 149 rows, starting at row 448 - 149 = 299 and so touching the
      // bottom edge.
      const int strip_h = ih >= 1 && ih <= fh ? ih : (2 * fh) / 3;
      snes_ovl_blit_panel_rect(out, pitch, ow, oh, img, iw, ih, 0, 2 * fh - strip_h, 2 * fw, strip_h);
    }
    // Over the save-states menu a notice ("Slot 2 saved") keeps to the rows
    // without words, so the menu's slot counter and labels stay readable.
    const bool states = kind && kind[0] == 'm';
    ComposeOsdOverPanel(out, pitch, ow, oh, divisor, px, py, pw, ph, states ? kSavestatePanelNoticeTop : 0,
                        states ? kSavestatePanelNoticeBottom : 0);
    // Dumped after the messages are composed, so the file shows what the window shows.
    if (kind) dump_overlay(kind, out, pitch, ow, oh);
  }
  g_renderer_funcs.EndDraw();
}

// Empties the event queue. Device events are taken first and go no further. Quitting only clears
// *running; closing the overlay is left to the calling loop.
void PumpOverlayEvents(uint8_t* running, OverlayKeyHandler key_handler) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (HandleDeviceEvent(&e)) continue;
    switch (e.type) {
      case SDL_EVENT_KEY_UP: {
        // Releases are passed on even while an overlay is open. Otherwise a key held when it
        // opened and let go inside it would still count as pressed afterwards.
        const uint32_t cmd = uint32_t(FindCmdForSdlKey(e.key.key, e.key.mod));
        ReleaseCommand(cmd);
        break;
      }
      case SDL_EVENT_KEY_DOWN: {
        // Only the save-state browser also gets the first block of control bindings as commands,
        // with kKeys_ControlsP2 excluded. Its handler still receives the key itself below.
        if (key_handler == snes_savestate_menu_handle_key) {
          const uint32_t cmd = uint32_t(FindCmdForSdlKey(e.key.key, e.key.mod));
          if (cmd >= kKeys_Controls && cmd < kKeys_ControlsP2) HandleCommand(cmd, 1);
        }
        if (key_handler) key_handler(int32_t(e.key.key), e.key.repeat ? 1 : 0);
        break;
      }
      case SDL_EVENT_QUIT: *running = 0; break;
      default: break;
    }
  }
}

// The repeat flag is ignored, so holding an arrow key steps again at each repeat the system sends.
void RewindKeyDown(int32_t key, int) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_SPACE: snes_rewind_commit(); break;
    case SDLK_ESCAPE: snes_rewind_close(); break;
    case SDLK_RIGHT: snes_rewind_step(1); break;
    case SDLK_LEFT: snes_rewind_step(-1); break;
    default: break;
  }
}

void OverlayHandBack() {
  g_overlay_modal = 0;
  // Queued sound is dropped before the device resumes, or samples from before the overlay would be
  // heard now. A game that is paused anyway keeps its device paused.
  AudioDropQueued();
  if (g_audio_stream) {
    if (g_paused)
      SDL_PauseAudioStreamDevice(g_audio_stream);
    else
      SDL_ResumeAudioStreamDevice(g_audio_stream);
  }
  g_overlay_release_mask |= CurrentPadBits();
}

// g_game and its title_menu must be set; neither is checked here.
void RunTitleMenuLoop(uint8_t* running) {
  const TitleMenuOps* menu = g_game->title_menu;
  enter_loop("title options menu OPEN - guest frozen until it closes (F10, Escape, or pad B)");
  uint32_t pumps = 0;
  while (menu->IsOpen() && *running == 1) {
    PumpOverlayEvents(running, menu->HandleKey);
    // A quit closes the menu too, so it isn't left marked open. The rest of this pass still runs,
    // and the loop ends at its next test.
    if (!*running) menu->Close();
    menu->PollNav(CurrentPadBits(), uint32_t(SDL_GetTicks()));
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    pumps++;
  }
  OverlayHandBack();
  host_report_breadcrumb("title options menu CLOSED after %u pumps - guest resuming", pumps);
}

void RunSavestateMenuLoop(uint8_t* running) {
  enter_loop("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  uint32_t pumps = 0;
  while (snes_savestate_menu_is_open() && *running == 1) {
    PumpOverlayEvents(running, snes_savestate_menu_handle_key);
    if (!*running) snes_savestate_menu_close();
    OverlaySelftestPadTick(pumps);
    snes_savestate_menu_poll_nav(CurrentPadBits(), int32_t(SDL_GetTicks()));
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    pumps++;
  }
  OverlayHandBack();
  host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
}

void RunRewindLoop(uint8_t* running) {
  enter_loop("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter "
             "commits)");
  uint32_t pumps = 0, previous = 0, held = 0;
  uint64_t hold_start = 0, last_repeat = 0;
  while (snes_rewind_is_open() && *running == 1) {
    PumpOverlayEvents(running, RewindKeyDown);
    if (!*running) snes_rewind_close();
    OverlaySelftestPadTick(pumps);
    const uint64_t now = SDL_GetTicks();
    const uint32_t pad = CurrentPadBits();
    // Bits down now that were up on the last pass, so a held button acts once. `previous` starts
    // at 0, which makes a button already held on the first pass count as a press.
    const uint32_t edges = pad & ~previous;
    if (edges & 0x40) snes_rewind_step(-1);
    if (edges & 0x80) snes_rewind_step(1);
    if (edges & 0x100) snes_rewind_commit();
    if (edges & 0x1) snes_rewind_close();
    const uint32_t dir = pad & 0xC0;
    if (dir == 0x40 || dir == 0x80) {
      // A new direction starts the hold timer; its first step came from the edge test above. Held
      // from 1000 ms, it steps again no sooner than 1350 ms and then at least 90 ms apart.
      if (dir != held) {
        held = dir;
        hold_start = last_repeat = now;
      } else if (now - hold_start >= 350 && now - last_repeat >= 90) {
        snes_rewind_step(dir == 0x40 ? -1 : 1);
        last_repeat = now;
      }
    } else {
      // Neither direction or both at once ends the hold, so auto-repeat has to wait the full 350
      // ms again.
      held = 0;
    }
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    pumps++;
    previous = pad;
  }
  OverlayHandBack();
  // Brings the host's copy of the state generation level before GameReset. Both steps run whether
  // the strip was committed or merely closed.
  g_state_generation = RtlStateGeneration();
  host_report_breadcrumb("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  GameReset();
}

void frozen_loops_reset_for_tests() {
  s_dumped_menu = s_dumped_rewind = 0;
  s_told_menu_failure = s_told_rewind_failure = false;
}
