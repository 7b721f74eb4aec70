/*
 * Turns SDL events into changes to key, pad, hotkey and camera bindings while the model has a
 * capture running. launcher_capture_route and launcher_capture_poll read a const model and return
 * a LauncherCaptureStep, which names a store operation, its arguments and how the capture ends.
 * Nothing changes until launcher_capture_apply receives that step, stores first and then performs
 * the end. The capture flags and the current row in the model are the state the two halves share,
 * so a step should be applied before the next event is routed. A step with neither operation nor
 * end means the capture ignored the event.
 */
#include "launcher/ui/controls/launcher_capture.h"

#include <SDL3/SDL_keycode.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/controls/controller_view.h"

namespace {

// SDL axis values span -32768 to 32767, so a stick has to travel about 61 percent of its range.
// Exactly 20000 already counts as deflected, because the tests use less-than.
constexpr int kAxisThreshold = 20000;  // |value| below this is a resting stick
// The D-pad buttons a "psx" pad reports for rows 0 to 3 (up, down, left, right).
constexpr int kExpect[4] = {11, 12, 13, 14};

// A missing profile or key matches no name, so callers then take their generic branch.
bool profile_is(const LauncherModel* m, const char* key) {
  return m->profile && m->profile->key && std::strcmp(m->profile->key, key) == 0;
}

// Profiles with two bindings per row (a key and a second key or a mouse
// button) store through the slot writers.
bool multi_slot(const LauncherModel* m) { return m->profile && m->profile->bind_order_columns >= 2; }

// Clamps to 0 to 7 because the result indexes per-player arrays: -1 becomes 0 and 9 becomes 7. The
// binding writers count from 1, so steps carry this value plus one.
int player_of(const LauncherModel* m) { return m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player; }

// Bindings kept in the settings block rather than the binding files; the
// "psx" profile keeps its player bindings in its own files regardless.
bool settings_held(const LauncherModel* m) { return m->settings_bindings && !profile_is(m, "psx"); }

// Key repeats are left out so that holding Backspace during "Map All" clears one row, not every
// row the sequence moves on to.
bool is_clear(const SDL_Event& e) {
  return e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_BACKSPACE && !e.key.repeat;
}

LauncherCaptureStep step_of(LauncherCaptureOp op, LauncherCaptureEnd end) {
  LauncherCaptureStep s{};
  s.op = op;
  s.end = end;
  return s;
}

// An explicitly chosen joystick id wins. Otherwise a player whose source is a gamepad (2) is
// looked up by the stored GUID. The result 0 means no particular pad is known, and the caller
// decides whether that blocks the capture.
uint32_t target_pad(const LauncherModel* m, const LauncherCapturePads& pads) {
  const int p = player_of(m);
  const uint32_t chosen = static_cast<uint32_t>(m->pad_joystick_id[p]);
  if (chosen) return chosen;
  if (m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] && pads.find_by_guid)
    return pads.find_by_guid(pads.user, m->settings.pad_guid[p]);
  return 0;
}

// Fills in player, row and slot first, then picks the writer from where the profile keeps its
// bindings. Events that cannot be bound return a fresh empty step, so nothing of the half-filled
// one leaks out.
LauncherCaptureStep keyboard_capture(const LauncherModel* m, const SDL_Event& e) {
  const int player = player_of(m) + 1;
  const int row = m->capture_button, slot = m->capture_slot;
  const bool multi = multi_slot(m);
  LauncherCaptureStep s{};
  s.player = player;
  s.row = row;
  s.slot = slot;
  s.end = kCaptureEndNext;
  if (is_clear(e)) {
    // Clearing leaves value at the 0 set by the initialiser, except for the field writer, which is
    // given kind 0 and value -1 instead.
    if (settings_held(m) || m->capture_assist) {
      s.op = kCaptureOpModelKey;
    } else if (multi && profile_is(m, "psx")) {
      s.op = kCaptureOpBindSlot;
    } else if (multi) {
      s.op = kCaptureOpBindField;
      s.kind = 0;
      s.value = -1;
    } else {
      s.op = kCaptureOpBindButton;
    }
    return s;
  }
  if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
    const int button = e.button.button;
    // A refused click returns an empty step, which launcher_capture_passes_on then lets through to
    // the screens, so buttons on the page keep working.
    if (!multi || !m->capture_mouse_ok || button < 1 || button > 5) return step_of(kCaptureOpNone, kCaptureEndNone);
    s.op = kCaptureOpBindSlot;
    // Mouse codes start above the SDL scancode range, which ends below 512, so both fit in one
    // slot value: button 1 becomes 0x201, or 513.
    s.value = 0x200 | button;
    return s;
  }
  if (e.type != SDL_EVENT_KEY_DOWN) return step_of(kCaptureOpNone, kCaptureEndNone);
  // A held key during "Map All" binds one row only.
  if (e.key.repeat && m->map_all_active) return step_of(kCaptureOpNone, kCaptureEndNone);
  const int code = static_cast<int>(e.key.scancode);
  s.value = code;
  // A "psx" profile reaches the model here only for an assist capture; its player bindings go on
  // to the slot or button writer below.
  if (m->settings_bindings && (!profile_is(m, "psx") || m->capture_assist)) {
    s.op = kCaptureOpModelKey;
  } else if (multi && profile_is(m, "n64")) {
    s.op = kCaptureOpBindField;
    s.kind = 1;
  } else if (multi) {
    s.op = kCaptureOpBindSlot;
  } else {
    s.op = kCaptureOpBindButton;
  }
  return s;
}

// Accepts input from whichever pad sent the event, since no target pad is checked. A captured
// input ends with Cancel and so never advances a map-all sequence; only clearing uses Next.
LauncherCaptureStep assist_pad_capture(const LauncherModel* m, const SDL_Event& e, const LauncherCapturePads& pads) {
  LauncherCaptureStep s = step_of(kCaptureOpModelPad, kCaptureEndCancel);
  if (is_clear(e)) {
    s.end = kCaptureEndNext;
    return s;
  }
  if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    const int v = e.gaxis.value;
    if (std::abs(v) < kAxisThreshold) return step_of(kCaptureOpNone, kCaptureEndNone);
    // Each axis takes two codes from 100 up, the even one for negative and the odd one for
    // positive. Axis 1 at -25000 gives 102, at 25000 gives 103.
    s.value = 100 + 2 * e.gaxis.axis + (v > 0 ? 1 : 0);
    return s;
  }
  if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    const int button = e.gbutton.button;
    const uint32_t held = pads.button_mask ? pads.button_mask(e.gbutton.which) : 0;
    // The pressed button is added to the held mask so the result does not depend on whether
    // button_mask already reports it. The bound of 32 keeps the shift within the width of the
    // mask.
    const uint32_t mask = held | (button < 32 ? 1u << button : 0u);
    if (std::popcount(mask) >= 2) {
      // Two or more buttons form a combination stored as 1000 plus the mask. Buttons 0 and 9 give
      // mask 513 and so the value 1513.
      s.value = 1000 + static_cast<int>(mask);
      return s;
    }
    // Select alone opens the in-game menus; it is never an assist shortcut.
    const char* label = pads.button_label ? pads.button_label(button) : nullptr;
    if (label && std::strcmp(label, "select") == 0) return step_of(kCaptureOpNone, kCaptureEndNone);
    s.value = launcher_model_assist_pad_button_capture_binding(m, m->capture_button, button);
    return s;
  }
  return step_of(kCaptureOpNone, kCaptureEndNone);
}

// The checks run from general to specific: clear, event type, pad, release wait, then the row.
// Clearing comes first because it is a keyboard event and would fail the pad checks.
LauncherCaptureStep player_pad_capture(const LauncherModel* m, const SDL_Event& e, const LauncherCapturePads& pads) {
  const bool to_model = settings_held(m);
  const bool psx = profile_is(m, "psx");
  LauncherCaptureStep s{};
  s.player = player_of(m) + 1;
  s.row = m->capture_button;
  s.end = kCaptureEndNext;
  if (is_clear(e)) {
    s.op = to_model || m->capture_assist ? kCaptureOpModelPad : kCaptureOpBindPad;
    return s;
  }
  const bool button_down = e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  const bool button_up = e.type == SDL_EVENT_GAMEPAD_BUTTON_UP;
  const bool axis = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION;
  if (!button_down && !button_up && !axis) return step_of(kCaptureOpNone, kCaptureEndNone);
  const uint32_t which = axis ? e.gaxis.which : e.gbutton.which;
  const uint32_t target = target_pad(m, pads);
  // These two profiles need a known pad. Other profiles take input from whichever pad moved when
  // no target is set.
  if (target == 0 && (psx || profile_is(m, "n64"))) return step_of(kCaptureOpNone, kCaptureEndNone);
  if (target != 0 && which != target) return step_of(kCaptureOpNone, kCaptureEndNone);
  // While "Map All" waits for release nothing binds, or the input that filled one row would fill
  // the next as well. Button-up events are let through this far so that they can end the wait.
  if (m->map_all_wait_release) {
    const bool rest = pads.at_rest ? pads.at_rest(which) : true;
    return step_of(kCaptureOpNone, rest ? kCaptureEndReleased : kCaptureEndNone);
  }
  const int row = m->capture_button;
  if (axis) {
    const int v = e.gaxis.value, a = e.gaxis.axis;
    if (std::abs(v) < kAxisThreshold) return step_of(kCaptureOpNone, kCaptureEndNone);
    // Sticks bind only to the stick rows of a "psx" pad; triggers anywhere.
    if (psx && a <= 3 && (row < 16 || row > 23)) return step_of(kCaptureOpNone, kCaptureEndNone);
    if (to_model) {
      s.op = kCaptureOpModelPad;
      s.value = 100 + 2 * a + (v >= 0 ? 1 : 0);
    } else {
      s.op = kCaptureOpBindPad;
      s.kind = 2;
      s.index = a;
      s.value = v > 0 ? 1 : -1;
    }
    return s;
  }
  if (!button_down) return step_of(kCaptureOpNone, kCaptureEndNone);
  const int b = e.gbutton.button;
  if (psx) {
    // Rows 0 to 3 accept only their own D-pad button, so row 2 takes button 13 alone. Later rows
    // refuse 11 to 14 altogether.
    if (row >= 0 && row <= 3 && b != row + 11) return step_of(kCaptureOpNone, kCaptureEndNone);
    if (row > 3 && b >= 11 && b <= 14) return step_of(kCaptureOpNone, kCaptureEndNone);
  }
  if (to_model) {
    s.op = kCaptureOpModelPad;
    // Buttons are shifted up by one because 0 is the value a clear stores: button 0 becomes 1.
    s.value = b + 1;
  } else {
    s.op = kCaptureOpBindPad;
    s.kind = 1;
    s.index = b;
  }
  return s;
}

}  // namespace

bool launcher_capture_active(const LauncherModel* m) {
  return m && (m->capture_active || m->hk_capture_active || m->camera_capture_active);
}

void launcher_capture_end_all(LauncherModel* m) {
  if (!m) return;
  controller_automap_stop(m);
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

bool launcher_capture_passes_on(const SDL_Event& e, const LauncherCaptureStep& s) {
  if (s.op != kCaptureOpNone || s.end != kCaptureEndNone) return false;
  return e.type == SDL_EVENT_MOUSE_MOTION || e.type == SDL_EVENT_MOUSE_BUTTON_DOWN ||
         e.type == SDL_EVENT_MOUSE_BUTTON_UP || e.type == SDL_EVENT_MOUSE_WHEEL;
}

// The order sets the priority. Escape is tested before any capture sees it and so cannot be bound,
// then camera goes before binding, and hotkey runs only when no binding capture does.
LauncherCaptureStep launcher_capture_route(const LauncherModel* m, const SDL_Event& e, const LauncherCapturePads& pads) {
  if (!launcher_capture_active(m)) return step_of(kCaptureOpNone, kCaptureEndNone);
  if (e.type == SDL_EVENT_KEY_DOWN && e.key.key == SDLK_ESCAPE) return step_of(kCaptureOpNone, kCaptureEndCancelAll);
  if (m->camera_capture_active) {
    if (e.type != SDL_EVENT_KEY_DOWN) return step_of(kCaptureOpNone, kCaptureEndNone);
    LauncherCaptureStep s = step_of(kCaptureOpCamera, kCaptureEndCamera);
    s.index = m->camera_capture_index;
    s.value = is_clear(e) ? 0 : static_cast<int>(e.key.scancode);
    return s;
  }
  if (m->hk_capture_active && !m->capture_active) {
    if (e.type != SDL_EVENT_KEY_DOWN) return step_of(kCaptureOpNone, kCaptureEndNone);
    LauncherCaptureStep s = step_of(kCaptureOpHotkey, kCaptureEndHotkey);
    s.index = m->hk_capture_index;
    if (is_clear(e)) return s;
    // A modifier alone is the start of a combination, not a hotkey.
    if (e.key.scancode >= SDL_SCANCODE_LCTRL && e.key.scancode <= SDL_SCANCODE_RGUI)
      return step_of(kCaptureOpNone, kCaptureEndNone);
    // Hotkeys keep the layout-dependent key code, while bindings and camera keys keep the physical
    // scancode. A cleared hotkey has left above with key and modifiers both 0.
    s.value = static_cast<int>(e.key.key);
    s.modifiers = e.key.mod & 0xFFFF;
    return s;
  }
  if (!m->capture_active) return step_of(kCaptureOpNone, kCaptureEndNone);
  if (!m->capture_pad) return keyboard_capture(m, e);
  if (m->settings_bindings && m->capture_assist) return assist_pad_capture(m, e, pads);
  return player_pad_capture(m, e, pads);
}

LauncherCaptureStep launcher_capture_poll(const LauncherModel* m, const LauncherCapturePads& pads) {
  if (!m || !m->capture_active || !m->capture_pad) return step_of(kCaptureOpNone, kCaptureEndNone);
  const int p = player_of(m);
  const uint32_t chosen = static_cast<uint32_t>(m->pad_joystick_id[p]);
  if (m->map_all_wait_release) {
    // Only the explicitly chosen pad is asked here, with no GUID lookup. Without such a pad or an
    // at_rest callback the wait goes on, whereas the event route treats a missing callback as
    // rest.
    const bool rest = chosen && pads.at_rest && pads.at_rest(chosen);
    return step_of(kCaptureOpNone, rest ? kCaptureEndReleased : kCaptureEndNone);
  }
  const int row = m->capture_button;
  if (row < 0 || row > 3 || !profile_is(m, "psx") || !chosen || !pads.button_mask)
    return step_of(kCaptureOpNone, kCaptureEndNone);
  // Some pads report the D-pad only as held state, never as button events.
  if (!(pads.button_mask(chosen) & (1u << kExpect[row]))) return step_of(kCaptureOpNone, kCaptureEndNone);
  LauncherCaptureStep s = step_of(kCaptureOpBindPad, kCaptureEndNext);
  s.player = p + 1;
  s.row = row;
  s.kind = 1;
  s.index = kExpect[row];
  return s;
}

void launcher_capture_apply(LauncherModel* m, const LauncherCaptureStep& s, const LauncherCaptureBinds& b) {
  if (!m) return;
  switch (s.op) {
    case kCaptureOpNone: break;
    case kCaptureOpModelKey: launcher_model_set_captured_key(m, s.value); break;
    case kCaptureOpModelPad: launcher_model_set_captured_pad(m, s.value); break;
    case kCaptureOpBindButton:
      // A writer that is not set drops the store, but the end below still runs, so the capture
      // does not hang.
      if (b.set_button) b.set_button(m, s.player, s.row, s.value);
      break;
    case kCaptureOpBindSlot:
      if (b.set_button_slot) b.set_button_slot(m, s.player, s.row, s.slot, s.value);
      break;
    case kCaptureOpBindField:
      if (b.set_field) b.set_field(m, s.player, s.row, s.slot, s.kind, s.value);
      break;
    case kCaptureOpBindPad:
      if (b.set_pad_button) b.set_pad_button(m, s.player, s.row, s.kind, s.index, s.value);
      break;
    case kCaptureOpHotkey:
      if (b.set_hotkey) b.set_hotkey(m, s.index, s.value, s.modifiers);
      break;
    case kCaptureOpCamera:
      if (b.set_camera) b.set_camera(m, s.index, s.value);
      break;
  }
  // The end has to follow the store: the model setters receive just a value, so the row must still
  // be known from the running capture.
  switch (s.end) {
    case kCaptureEndNone: break;
    case kCaptureEndCancelAll: launcher_capture_end_all(m); break;
    case kCaptureEndNext:
      if (m->map_all_active) launcher_model_map_all_advance(m);
      else launcher_model_cancel_capture(m);
      break;
    case kCaptureEndCancel: launcher_model_cancel_capture(m); break;
    case kCaptureEndHotkey: launcher_model_cancel_hk_capture(m); break;
    case kCaptureEndCamera: launcher_model_cancel_camera_capture(m); break;
    case kCaptureEndReleased: m->map_all_wait_release = 0; break;
  }
}

bool launcher_pad_nav_enabled(const LauncherModel* m, bool job_busy, bool pad_nav_armed) {
  if (job_busy || !pad_nav_armed) return false;
  // "Map All" is tested on its own because it may be active at a moment when no single capture
  // flag is set. A null model does not block navigation.
  return !launcher_capture_active(m) && !(m && m->map_all_active);
}
