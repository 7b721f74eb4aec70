#pragma once
// Binding capture in the launcher loop: while a screen has started a key,
// pad, hotkey or light-gun camera capture in the model, the loop hands every
// event here instead of to Dear ImGui. Routing is a pure decision (which
// store, then how the capture ends) so it can be checked case by case; the
// apply step performs it through the model and the binding front.
#include <SDL3/SDL_events.h>

#include <cstdint>

struct LauncherModel;

// What the router needs of the connected gamepads.
struct LauncherCapturePads {
  // Instance id of the connected pad with this GUID text, 0 when none.
  uint32_t (*find_by_guid)(void* user, const char* guid);
  // Pads that are not open count as at rest.
  bool (*at_rest)(uint32_t joystick_id);
  // Bit n set for each held button n.
  uint32_t (*button_mask)(uint32_t joystick_id);
  // Short label of a gamepad button ("select" for the one assist captures skip).
  const char* (*button_label)(int button);
  void* user;
};

// The binding front's writers; each writes its file and rebuilds the labels.
struct LauncherCaptureBinds {
  void (*set_button)(LauncherModel* model, int player, int row, int code);
  void (*set_button_slot)(LauncherModel* model, int player, int row, int slot, int code);
  void (*set_field)(LauncherModel* model, int player, int row, int slot, int kind, int code);
  void (*set_pad_button)(LauncherModel* model, int player, int row, int kind, int index, int direction);
  void (*set_hotkey)(LauncherModel* model, int index, int key, int modifiers);
  void (*set_camera)(LauncherModel* model, int slot, int code);
};

enum LauncherCaptureOp : int {
  kCaptureOpNone = 0,
  kCaptureOpModelKey,    // launcher_model_set_captured_key(value)
  kCaptureOpModelPad,    // launcher_model_set_captured_pad(value)
  kCaptureOpBindButton,  // set_button(player, row, value)
  kCaptureOpBindSlot,    // set_button_slot(player, row, slot, value)
  kCaptureOpBindField,   // set_field(player, row, slot, kind, value)
  kCaptureOpBindPad,     // set_pad_button(player, row, kind, index, direction)
  kCaptureOpHotkey,      // set_hotkey(index, value = key, modifiers)
  kCaptureOpCamera,      // set_camera(slot, value)
};

enum LauncherCaptureEnd : int {
  kCaptureEndNone = 0,
  kCaptureEndCancelAll,  // binding, hotkey and camera capture all end
  kCaptureEndNext,       // the map-all sequence moves on, else the capture ends
  kCaptureEndCancel,     // the capture ends (never a map-all step)
  kCaptureEndHotkey,
  kCaptureEndCamera,
  kCaptureEndReleased,   // the awaited pad is at rest again
};

struct LauncherCaptureStep {
  LauncherCaptureOp op;
  int player;  // 1-based, as the binding front counts
  int row;
  int slot;
  int kind;       // field kind (set_field) or pad kind 0 none, 1 button, 2 axis (set_pad_button)
  int index;      // hotkey, camera slot, or pad button/axis
  int value;      // code, key, or axis direction
  int modifiers;  // hotkey modifiers
  LauncherCaptureEnd end;
};

// Whether any binding, hotkey or camera capture runs.
bool launcher_capture_active(const LauncherModel* model);

// Ends every binding, hotkey and camera capture and a running Auto Map: what
// Escape does, and what leaving the page a capture was started on does.
void launcher_capture_end_all(LauncherModel* model);

// Whether an event a running capture was handed goes on to the screens as
// well: the mouse events the capture did not take, so that the page can
// still be pointed at and clicked while a capture waits for a key (the
// "Cancel Auto Map" button among others).
bool launcher_capture_passes_on(const SDL_Event& event, const LauncherCaptureStep& step);

// The decision for one event while a capture is active.
LauncherCaptureStep launcher_capture_route(const LauncherModel* model, const SDL_Event& event,
                                           const LauncherCapturePads& pads);

// The checks the loop makes after each gamepad poll: a pad that settled ends
// the wait for release, and on "psx" a D-pad held without button events is
// taken for rows 0 to 3.
LauncherCaptureStep launcher_capture_poll(const LauncherModel* model, const LauncherCapturePads& pads);

// Performs a step: the store, then the end.
void launcher_capture_apply(LauncherModel* model, const LauncherCaptureStep& step, const LauncherCaptureBinds& binds);

// Gamepad navigation of the screens: only after a pad button was pressed
// outside capture, and never while a mod job or any capture runs.
bool launcher_pad_nav_enabled(const LauncherModel* model, bool job_busy, bool pad_nav_armed);
