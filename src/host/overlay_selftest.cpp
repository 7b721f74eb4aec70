/*
 * Exercises the save-state browser and rewind without a player, at frames named by environment
 * variables, and reports on stderr. One route attaches a virtual gamepad, so its presses go
 * through the host's ordinary input; the other feeds button words straight to the browser. The
 * main loop steps the frame functions before simulating, while the pad's tick function follows a
 * count of pumps and acts only while a phase is set. That phase is the link between the two: the
 * frame step chooses which screen is being tested, and the tick records its opening and works its
 * buttons.
 */
#include "host/overlay_selftest.h"

#include <cstdio>
#include <cstdlib>

#include "host/frozen_loops.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "services/rewind.h"
#include "services/savestate_menu.h"

namespace {

// Frame of the first pad gesture; -1 means the pad test is off.
int64_t g_selftest_pad_frame = -1;
SDL_Joystick* g_selftest_pad;
SDL_JoystickID g_selftest_pad_id;
// 0 is idle, 1 the browser and 2 rewind. The values double as bits in g_selftest_pad_opened, so
// both screens opened gives 1 | 2 = 3.
int32_t g_selftest_pad_phase;
int32_t g_selftest_pad_opened;
uint8_t g_selftest_pad_failed;
uint32_t s_phase_button;

// Each variable is read once, on the first call. A frame of -1 means not requested or already
// done.
bool s_loadat_read, s_open_read;
long s_loadat_frame = -1, s_open_frame = -1;

void press(int button, bool down) {
  if (g_selftest_pad) SDL_SetJoystickVirtualButton(g_selftest_pad, button, down);
}

// The press is followed by an empty word one tick later, so the next call counts as a new press,
// not a held button.
void send_nav(uint32_t pad) {
  const int32_t tick = int32_t(SDL_GetTicks());
  snes_savestate_menu_poll_nav(pad, tick);
  snes_savestate_menu_poll_nav(0, tick + 1);
}

}  // namespace

void OverlaySelftestPadAttach() {
  const char* v = HostGetenv("OVERLAY_SELFTEST_PAD");
  g_selftest_pad_frame = -1;
  if (!v) return;
  const long f = strtol(v, nullptr, 0);
  if (f < 0) return;
  g_selftest_pad_frame = f;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  // SelftestPadReleaseAll walks the same 15 buttons; change both together.
  desc.nbuttons = 15;
  desc.name = "tessera self-test pad";
  g_selftest_pad_id = SDL_AttachVirtualJoystick(&desc);
  g_selftest_pad = g_selftest_pad_id ? SDL_OpenJoystick(g_selftest_pad_id) : nullptr;
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", g_selftest_pad ? "attached" : "FAILED to attach");
  if (!g_selftest_pad) {
    g_selftest_pad_failed = 1;
    g_selftest_pad_id = 0;
  }
}

// The joystick is closed before its device is detached. Clearing both handles makes a second call
// do nothing.
void OverlaySelftestPadDetach() {
  if (g_selftest_pad) SDL_CloseJoystick(g_selftest_pad);
  if (g_selftest_pad_id) SDL_DetachVirtualJoystick(g_selftest_pad_id);
  g_selftest_pad = nullptr;
  g_selftest_pad_id = 0;
}

SDL_JoystickID OverlaySelftestPadId() { return g_selftest_pad_id; }
bool OverlaySelftestPadFailed() { return g_selftest_pad_failed; }

void SelftestPadReleaseAll() {
  for (int b = 0; b < 15; b++) press(b, false);
}

// With a start frame of 100, the first gesture is pressed at 100 and released at 102, the second
// at 160 and 162, and the verdict comes at 220. It relies on being called for every frame number,
// since steps are matched by equality.
void OverlaySelftestPadFrame(uint32_t frame) {
  if (!g_selftest_pad || g_selftest_pad_frame < 0) return;
  const int64_t f = g_selftest_pad_frame;
  if (int64_t(frame) == f) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    g_selftest_pad_phase = 1;
    press(4, true);
    press(10, true);
  } else if (int64_t(frame) == f + 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    g_selftest_pad_phase = 2;
    press(4, true);
    press(8, true);
  } else if (int64_t(frame) == f + 120) {
    if ((g_selftest_pad_opened & 3) != 3) {
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
              !(g_selftest_pad_opened & 1) ? "the save-state browser" : "rewind");
      g_selftest_pad_failed = 1;
    }
    fprintf(stderr, "[overlay_selftest_pad] %s\n",
            g_selftest_pad_failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
    // Turns the tick function off, so menus opened after the verdict are left alone.
    g_selftest_pad_phase = 0;
  } else if (int64_t(frame) != f + 1 && int64_t(frame) != f + 61) {
    // A gesture stays held through the next frame: the frame after the press
    // may start in the very turn whose event poll delivers the press, and a
    // release there could reach the host before its menu check ever saw the
    // buttons down. The check runs before every frame, so by the end of the
    // next frame it has seen them.
    SelftestPadReleaseAll();
  }
}

// The script for one open screen: note that it opened, let go of the gesture, tap a direction from
// pump 6 to 9, then press button 0 at 14 to close it. That button is released by a later frame
// step. Reaching pump 40 means it never closed, so it is failed and closed by force to let the run
// go on.
void OverlaySelftestPadTick(uint32_t pump) {
  if (!g_selftest_pad || g_selftest_pad_phase == 0) return;
  const int phase = g_selftest_pad_phase;
  switch (pump) {
    case 0: g_selftest_pad_opened |= phase; break;
    case 2: SelftestPadReleaseAll(); break;
    case 6:
      s_phase_button = phase == 1 ? 12 : 13;
      press(int(s_phase_button), true);
      break;
    case 9: press(int(s_phase_button), false); break;
    case 14: press(0, true); break;
    case 40:
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
              phase == 1 ? "save-state browser" : "rewind");
      g_selftest_pad_failed = 1;
      if (phase == 1)
        snes_savestate_menu_close();
      else
        snes_rewind_close();
      break;
    default: break;
  }
}

void OverlaySelftestLoadAt(uint32_t frame) {
  if (!s_loadat_read) {
    s_loadat_read = true;
    if (const char* v = HostGetenv("OVERLAY_SELFTEST_LOADAT")) s_loadat_frame = strtol(v, nullptr, 0);
  }
  if (s_loadat_frame < 0 || long(frame) != s_loadat_frame) return;
  // Disarmed before acting, because the main loop can come round again with the same frame number.
  s_loadat_frame = -1;
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", long(frame));
  snes_savestate_menu_poll_open(0x804);
  if (snes_savestate_menu_is_open()) {
    send_nav(0x100);
    snes_savestate_menu_close();
  }
  GameReset();
  fprintf(stderr, "[overlay_selftest] load issued\n");
}

void OverlaySelftestOpenAt(uint32_t frame) {
  if (!s_open_read) {
    s_open_read = true;
    if (const char* v = HostGetenv("OVERLAY_SELFTEST")) s_open_frame = strtol(v, nullptr, 0);
  }
  if (s_open_frame < 0 || long(frame) != s_open_frame) return;
  s_open_frame = -1;
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", long(frame));
  snes_savestate_menu_poll_open(0x804);
  if (!snes_savestate_menu_is_open()) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  for (int i = 0; i < 30; i++) PresentFrozenWithOverlay();
  // Save-only wins when both variables are set; with neither, the browser is just shown for 30
  // passes and closed.
  if (HostGetenv("OVERLAY_SELFTEST_SAVEONLY")) {
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
    send_nav(0x200);
  } else if (HostGetenv("OVERLAY_SELFTEST_SAVELOAD")) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    send_nav(0x200);
    PresentFrozenWithOverlay();
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    send_nav(0x100);
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", snes_savestate_menu_is_open() ? "open" : "closed");
  }
  // Closes the browser whether or not the load already did.
  snes_savestate_menu_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
          snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
  GameReset();
}

void overlay_selftest_reset_for_tests() {
  OverlaySelftestPadDetach();
  g_selftest_pad_frame = -1;
  g_selftest_pad_phase = g_selftest_pad_opened = 0;
  g_selftest_pad_failed = 0;
  // Clearing the read flags makes the next call look at the environment again.
  s_loadat_read = s_open_read = false;
  s_loadat_frame = s_open_frame = -1;
}
