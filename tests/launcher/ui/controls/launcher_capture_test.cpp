// Binding capture in the launcher loop: which store an event makes, where it
// goes, and how the capture ends.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/controls/controller_view.h"
#include "launcher/ui/controls/launcher_capture.h"

namespace {

// Builds a key press. The event starts zeroed, so a field left unset here reads as 0. The repeat
// flag marks the auto-repeat of a held key, which map-all must tell from a fresh press.
SDL_Event key(SDL_Scancode sc, SDL_Keycode k, SDL_Keymod mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = sc;
  e.key.key = k;
  e.key.mod = mod;
  e.key.repeat = repeat;
  return e;
}
// `which` is the instance id the capture compares with the player's pad. With `down` false it
// builds the release instead, which one map-all test needs.
SDL_Event pad_button(uint32_t which, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = which;
  e.gbutton.button = static_cast<Uint8>(button);
  return e;
}
// The value is narrowed to Sint16, so pass something within -32768..32767. A larger number would
// wrap and could change its sign.
SDL_Event pad_axis(uint32_t which, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = which;
  e.gaxis.axis = static_cast<Uint8>(axis);
  e.gaxis.value = static_cast<Sint16>(value);
  return e;
}
SDL_Event mouse(int button) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = static_cast<Uint8>(button);
  return e;
}
// Backspace stands for "clear": the tests expect it to store an empty binding, where Escape stores
// nothing.
const SDL_Event kClear = key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
const SDL_Event kEscape = key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
const SDL_Event kKeyA = key(SDL_SCANCODE_A, SDLK_A);

// Test pads: ids 7 and 9 connected; 7 carries GUID "g7"; a held mask per test.
uint32_t s_held = 0;
// What at_rest() answers. It is shared by the tests, so the Fixture constructor sets it back to
// true, as it sets s_held back to 0.
bool s_rest = true;
// An unknown GUID gives 0, which SDL does not use as a valid joystick id.
uint32_t by_guid(void*, const char* guid) { return std::string(guid) == "g7" ? 7 : 0; }
bool at_rest(uint32_t) { return s_rest; }
// Bit n stands for button n, whichever pad is asked about: 1u << 12 means that button 12 is down.
uint32_t held(uint32_t) { return s_held; }
// Button 4 is the one called "select"; the assist test relies on this name to see it treated apart
// from the others.
const char* label(int b) { return b == 4 ? "select" : "btn"; }
// Filled by position, so the functions must stay in the order in which the struct declares its
// members.
const LauncherCapturePads kPads = {by_guid, at_rest, held, label, nullptr};

// Recorder of the binding front's writers.
std::vector<std::string> s_calls;
// Like the other recorders, it turns the call into one string and leaves the model alone. A test
// can then compare the writer and its arguments in one step, and an empty s_calls proves that no
// writer ran.
void rec_button(LauncherModel*, int p, int r, int c) { s_calls.push_back("button " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(c)); }
void rec_slot(LauncherModel*, int p, int r, int s, int c) {
  s_calls.push_back("slot " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(s) + " " + std::to_string(c));
}
void rec_field(LauncherModel*, int p, int r, int s, int k, int c) {
  s_calls.push_back("field " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(s) + " " + std::to_string(k) + " " + std::to_string(c));
}
void rec_pad(LauncherModel*, int p, int r, int k, int i, int d) {
  s_calls.push_back("pad " + std::to_string(p) + " " + std::to_string(r) + " " + std::to_string(k) + " " + std::to_string(i) + " " + std::to_string(d));
}
void rec_hotkey(LauncherModel*, int i, int k, int m) { s_calls.push_back("hotkey " + std::to_string(i) + " " + std::to_string(k) + " " + std::to_string(m)); }
void rec_camera(LauncherModel*, int s, int c) { s_calls.push_back("camera " + std::to_string(s) + " " + std::to_string(c)); }
// Also filled by position. The writers take similar runs of ints, so the name at the start of each
// recorded string is what shows that the right one was called.
const LauncherCaptureBinds kBinds = {rec_button, rec_slot, rec_field, rec_pad, rec_hotkey, rec_camera};

// Members not set here stay zero. The key and the column count are what the test profiles differ
// in or share on purpose: psx, n64 and gb all have two columns, yet their stores go to different
// writers.
LauncherSystemProfile profile(const char* k, int columns, int buttons = 24) {
  LauncherSystemProfile p{};
  p.key = k;
  p.bind_order_columns = columns;
  p.pad_button_count = buttons;
  return p;
}
const LauncherSystemProfile kPsx = profile("psx", 2);
const LauncherSystemProfile kN64 = profile("n64", 2);
const LauncherSystemProfile kGb = profile("gb", 2);

// A fresh model with one player chosen for configuration. The constructor also resets the shared
// recorder and pad state, so building a second Fixture discards the calls of the first; check
// those beforehand.
struct Fixture {
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  Fixture(const LauncherSystemProfile* p, bool settings_held) {
    m->profile = p;
    m->settings_bindings = settings_held;
    // Counted from zero: the settings arrays are read at [1], while the writers receive player 2,
    // as in "button 2 3 4".
    m->config_player = 1;
    m->assist_count = 4;
    // With -1 no assist row is the combo row. The chord test sets it to 2 to make row 2 that row.
    m->assist_default_index = -1;
    s_calls.clear();
    s_held = 0;
    s_rest = true;
  }
  // Arms a capture by writing the model's flags directly. It has to be called again after each
  // store, since a store ends the capture. It also allows mouse buttons, so a test that wants them
  // refused must clear capture_mouse_ok afterwards.
  void capture(int row, int slot, bool pad, bool assist = false) {
    m->capture_active = 1;
    m->capture_button = row;
    m->capture_slot = slot;
    m->capture_pad = pad;
    m->capture_assist = assist;
    m->capture_mouse_ok = 1;
  }
  // Runs both halves as one: route decides from the event and the pads, apply carries the step out
  // through the model or the recorders. The step is returned so that a test can ask whether the
  // event passes on to the page.
  LauncherCaptureStep send(const SDL_Event& e) {
    LauncherCaptureStep s = launcher_capture_route(m.get(), e, kPads);
    launcher_capture_apply(m.get(), s, kBinds);
    return s;
  }
};

}  // namespace

// Each row stores or clears row 3, slot 1 of the configured player. The 4 in the expected strings
// is SDL_SCANCODE_A. A cleared key is 0, except through the field writer, which receives kind 0
// and code -1 instead of kind 1 and the scancode.
TEST(launcher_capture, keyboard_stores_go_to_the_model_or_the_right_writer) {
  const struct {
    const LauncherSystemProfile* profile;
    bool settings_held;
    bool assist;
    bool clear;
    const char* want;  // a writer call, or "model <key table entry>"
  } cases[] = {
      {&kSystemProfileSnes, true, false, false, "model 4"},
      {&kSystemProfileSnes, true, false, true, "model 0"},
      {&kSystemProfileSnes, false, false, false, "button 2 3 4"},
      {&kSystemProfileSnes, false, false, true, "button 2 3 0"},
      {&kPsx, true, false, false, "slot 2 3 1 4"},  // psx keeps player keys in its file
      {&kPsx, true, false, true, "slot 2 3 1 0"},
      {&kPsx, true, true, false, "model 4"},        // but its assist table in the model
      {&kN64, false, false, false, "field 2 3 1 1 4"},
      {&kN64, false, false, true, "field 2 3 1 0 -1"},
      {&kGb, false, false, false, "slot 2 3 1 4"},
      {&kGb, false, false, true, "field 2 3 1 0 -1"},
  };
  for (const auto& c : cases) {
    Fixture f(c.profile, c.settings_held);
    f.capture(3, 1, false, c.assist);
    // 99 is a marker in both tables. If a store reached neither a writer nor the expected table,
    // the result would read "model 99" and match no row.
    f.m->settings.key_bindings[1][3] = 99;
    f.m->settings.assist_key_bindings[3] = 99;
    f.send(c.clear ? kClear : kKeyA);
    std::string got;
    // A writer call takes precedence; the model is read when there was none, from the assist table
    // or the player's table as the row asks.
    if (!s_calls.empty()) got = s_calls[0];
    else got = "model " + std::to_string(c.assist ? f.m->settings.assist_key_bindings[3] : f.m->settings.key_bindings[1][3]);
    EXPECT_EQ(got, c.want) << c.profile->key << " held " << c.settings_held << " assist " << c.assist << " clear " << c.clear;
    EXPECT_FALSE(f.m->capture_active) << "one store ends the capture";
  }
}

TEST(launcher_capture, escape_cancels_every_capture_and_stores_nothing) {
  Fixture f(&kSystemProfileSnes, true);
  f.capture(2, 0, false);
  // Three kinds of capture are armed together, so that one Escape has to end them all.
  f.m->hk_capture_active = 1;
  f.m->camera_capture_active = 1;
  // A value other than zero shows that Escape keeps the old binding rather than clearing it.
  f.m->settings.key_bindings[1][2] = 55;
  f.send(kEscape);
  EXPECT_FALSE(f.m->capture_active);
  EXPECT_FALSE(f.m->hk_capture_active);
  EXPECT_FALSE(f.m->camera_capture_active);
  EXPECT_EQ(f.m->settings.key_bindings[1][2], 55);
  EXPECT_TRUE(s_calls.empty());
  // Without a capture nothing is consumed.
  EXPECT_EQ(launcher_capture_route(f.m.get(), kKeyA, kPads).op, kCaptureOpNone);
  EXPECT_FALSE(launcher_capture_active(f.m.get()));
}

// Auto Map captures one row after another; Escape during a row's capture
// ends the capture and Auto Map with it, so that no further row starts.
TEST(launcher_capture, escape_during_auto_map_stops_it) {
  Fixture f(&kSystemProfileSnes, false);
  // The Auto Map state lives outside the model and Fixture does not reset it, so the test sets
  // both values itself. The player counts from zero, and -1 in both means that Auto Map is not
  // running.
  s_automap_i = 4;  // row 3 (Right) is being captured for player 2
  s_automap_player = 1;
  f.capture(3, 0, false);
  f.send(kEscape);
  EXPECT_FALSE(f.m->capture_active);
  EXPECT_EQ(s_automap_i, -1);
  EXPECT_EQ(s_automap_player, -1);
  EXPECT_TRUE(s_calls.empty());
}

// While a capture waits for a key, the mouse still works the page (the
// "Cancel Auto Map" button among others): what the capture does not take
// goes on to the screens, and the capture goes on waiting.
TEST(launcher_capture, mouse_events_the_capture_does_not_take_go_on_to_the_page) {
  // Sets the type and nothing else; button, position and wheel amounts stay zero.
  auto of_type = [](SDL_EventType type) {
    SDL_Event e{};
    e.type = type;
    return e;
  };
  const struct {
    const char* what;
    const LauncherSystemProfile* profile;
    bool hotkey;  // a hotkey capture rather than a key capture
    SDL_Event event;
    // The expected answer of launcher_capture_passes_on.
    bool passes;
  } cases[] = {
      {"pointer moves", &kSystemProfileSnes, false, of_type(SDL_EVENT_MOUSE_MOTION), true},
      {"a click", &kSystemProfileSnes, false, mouse(1), true},
      {"a release", &kSystemProfileSnes, false, of_type(SDL_EVENT_MOUSE_BUTTON_UP), true},
      {"the wheel", &kSystemProfileSnes, false, of_type(SDL_EVENT_MOUSE_WHEEL), true},
      {"a click during a hotkey capture", &kSystemProfileSnes, true, mouse(1), true},
      {"a click a two-slot profile binds", &kGb, false, mouse(1), false},
      {"the key that is captured", &kSystemProfileSnes, false, kKeyA, false},
      {"a key the capture ignores", &kSystemProfileSnes, true, key(SDL_SCANCODE_LCTRL, SDLK_LCTRL), false},
      {"Escape", &kSystemProfileSnes, false, kEscape, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.profile, false);
    if (c.hotkey) {
      f.m->hk_capture_active = 1;
      f.m->hk_capture_index = 0;
    } else {
      // Row 6, slot 1 is also what the mouse button test uses, so the gb click here is one that
      // really gets bound.
      f.capture(6, 1, false);
    }
    // The question is asked after the step was applied. It depends on the event and the step, not
    // on the model, so a capture that has just ended does not turn its own key into input for the
    // page.
    const LauncherCaptureStep step = f.send(c.event);
    EXPECT_EQ(launcher_capture_passes_on(c.event, step), c.passes);
    // Not checked the other way round: Left Ctrl is held back from the page although the hotkey
    // capture keeps waiting, so a swallowed event does not mean that the capture ended.
    if (c.passes) {
      EXPECT_TRUE(launcher_capture_active(f.m.get())) << "the capture goes on waiting";
    }
  }
}

TEST(launcher_capture, hotkeys_take_key_and_modifiers_but_not_a_modifier_alone) {
  Fixture f(&kSystemProfileSnes, true);
  f.m->hk_capture_active = 1;
  f.m->hk_capture_index = 5;
  // The press of a modifier key carries its own modifier bit. It must neither store nor end the
  // capture, or Ctrl+R could not be entered.
  f.send(key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, SDL_KMOD_LCTRL));
  EXPECT_TRUE(s_calls.empty());
  EXPECT_TRUE(f.m->hk_capture_active);
  // Hotkeys store the keycode and the modifier bits, unlike player and camera keys, which store
  // scancodes.
  f.send(key(SDL_SCANCODE_R, SDLK_R, SDL_KMOD_LCTRL));
  ASSERT_EQ(s_calls.size(), 1u);
  EXPECT_EQ(s_calls[0], "hotkey 5 " + std::to_string(SDLK_R) + " " + std::to_string(SDL_KMOD_LCTRL));
  EXPECT_FALSE(f.m->hk_capture_active);
  // The index is still 5 from before, so raising the flag is enough to capture the same hotkey
  // again. Clearing stores key 0 with modifiers 0.
  f.m->hk_capture_active = 1;
  f.send(kClear);
  EXPECT_EQ(s_calls.back(), "hotkey 5 0 0");
  // Camera keys store scancodes; a mouse click is ignored.
  f.m->camera_capture_active = 1;
  f.m->camera_capture_index = 2;
  f.send(mouse(1));
  EXPECT_TRUE(f.m->camera_capture_active);
  f.send(kKeyA);
  EXPECT_EQ(s_calls.back(), "camera 2 " + std::to_string(SDL_SCANCODE_A));
  EXPECT_FALSE(f.m->camera_capture_active);
}

// The same click is sent to both profiles. On gb it is stored and ends the capture; on the SNES
// profile it is ignored and the capture keeps waiting.
TEST(launcher_capture, mouse_buttons_only_for_two_slot_profiles) {
  for (const LauncherSystemProfile* p : {&kSystemProfileSnes, &kGb}) {
    Fixture f(p, false);
    f.capture(6, 1, false);
    f.send(mouse(3));
    if (p == &kGb) {
      ASSERT_EQ(s_calls.size(), 1u);
      // The code 0x203 is 515, above SDL's scancodes, which end at 511, so it cannot be mistaken
      // for a key.
      EXPECT_EQ(s_calls[0], "slot 2 6 1 " + std::to_string(0x203));
    } else {
      EXPECT_TRUE(s_calls.empty());
      EXPECT_TRUE(f.m->capture_active);
    }
  }
  Fixture f(&kGb, false);
  f.capture(6, 1, false);
  // Must come after capture(), which sets the flag. A click is then refused even though the
  // profile has two slots.
  f.m->capture_mouse_ok = 0;
  f.send(mouse(1));
  EXPECT_TRUE(s_calls.empty());
}

// The limit is inclusive and the same both ways: 19999 is ignored, 20000 and -20000 are taken. In
// settings an axis is 100 + 2 * axis, plus 1 for the positive direction: axis 5 up gives 111, axis
// 1 down gives 102. The writer receives kind 2, the axis, and 1 or -1.
TEST(launcher_capture, axes_need_twenty_thousand) {
  for (bool held_in_settings : {true, false}) {
    Fixture f(&kSystemProfileSnes, held_in_settings);
    f.capture(4, 0, true);
    f.send(pad_axis(9, 5, 19999));
    f.send(pad_axis(9, 5, -19999));
    EXPECT_TRUE(f.m->capture_active);
    EXPECT_TRUE(s_calls.empty());
    f.send(pad_axis(9, 5, 20000));
    EXPECT_FALSE(f.m->capture_active);
    if (held_in_settings) EXPECT_EQ(f.m->settings.pad_bindings[1][4], 100 + 2 * 5 + 1);
    else EXPECT_EQ(s_calls.at(0), "pad 2 4 2 5 1");
    // Armed again because the store ended the first capture. s_calls is not cleared in between,
    // hence at(1) below.
    f.capture(4, 0, true);
    f.send(pad_axis(9, 1, -20000));
    if (held_in_settings) EXPECT_EQ(f.m->settings.pad_bindings[1][4], 100 + 2 * 1);
    else EXPECT_EQ(s_calls.at(1), "pad 2 4 2 1 -1");
  }
}

TEST(launcher_capture, the_players_pad_is_the_only_one_heard) {
  Fixture f(&kSystemProfileSnes, true);
  f.capture(0, 0, true);
  // Chosen by GUID when no instance is remembered.
  f.m->settings.player_source[1] = 2;
  std::snprintf(f.m->settings.pad_guid[1], sizeof f.m->settings.pad_guid[1], "g7");
  f.send(pad_button(9, 2));
  EXPECT_TRUE(f.m->capture_active);
  f.send(pad_button(7, 2));
  EXPECT_FALSE(f.m->capture_active);
  // A button is stored as its number plus one: 2 becomes 3, and 0 becomes 1 further down, so
  // button 0 differs from an empty 0.
  EXPECT_EQ(f.m->settings.pad_bindings[1][0], 3);
  // Without a target any pad is heard, except on psx and n64.
  f.m->settings.player_source[1] = 1;
  f.capture(1, 0, true);
  f.send(pad_button(9, 0));
  EXPECT_EQ(f.m->settings.pad_bindings[1][1], 1);
  // Neither an instance id nor a GUID is set for the player here, and these two profiles then
  // ignore the press instead of taking it from whichever pad sent it.
  for (const LauncherSystemProfile* p : {&kPsx, &kN64}) {
    Fixture g(p, false);
    g.capture(5, 0, true);
    g.send(pad_button(9, 0));
    EXPECT_TRUE(g.m->capture_active) << p->key;
    EXPECT_TRUE(s_calls.empty());
  }
}

TEST(launcher_capture, psx_rows_accept_only_their_buttons) {
  Fixture f(&kPsx, false);
  // A remembered instance id is enough to choose the pad; no source or GUID is set.
  f.m->pad_joystick_id[1] = 7;
  f.capture(2, 0, true);           // left
  f.send(pad_button(7, 11));       // up: not this row
  f.send(pad_axis(7, 4, 30000));   // a trigger is fine anywhere
  ASSERT_EQ(s_calls.size(), 1u);
  EXPECT_EQ(s_calls[0], "pad 2 2 2 4 1");
  f.capture(2, 0, true);
  // Button 13 is SDL's D-pad left and fits row 2. The writer receives kind 1, the button and
  // direction 0.
  f.send(pad_button(7, 13));
  EXPECT_EQ(s_calls.back(), "pad 2 2 1 13 0");
  // Both events that follow are refused and leave this capture armed; the next capture() call
  // simply points it at another row.
  f.capture(8, 0, true);
  f.send(pad_button(7, 12));       // D-pad on a face row: ignored
  f.send(pad_axis(7, 0, 30000));   // a stick outside rows 16..23: ignored
  EXPECT_EQ(s_calls.size(), 2u);
  f.capture(17, 0, true);
  f.send(pad_axis(7, 0, -30000));
  EXPECT_EQ(s_calls.back(), "pad 2 17 2 0 -1");
  // A D-pad only reported as held state is taken by the poll.
  f.capture(1, 0, true);
  // Button 12, D-pad down, belongs to row 1. No event is sent, so the held mask is the poll's one
  // source for it.
  s_held = 1u << 12;
  LauncherCaptureStep s = launcher_capture_poll(f.m.get(), kPads);
  launcher_capture_apply(f.m.get(), s, kBinds);
  EXPECT_EQ(s_calls.back(), "pad 2 1 1 12 0");
  EXPECT_FALSE(f.m->capture_active);
}

TEST(launcher_capture, map_all_waits_for_release_and_ignores_repeats) {
  Fixture f(&kSystemProfileSnes, true);
  f.capture(0, 0, false);
  // Set after capture(), as map-all runs on top of an ordinary capture and takes its rows one
  // after another.
  f.m->map_all_active = 1;
  f.send(key(SDL_SCANCODE_A, SDLK_A, 0, true));  // held from the previous row
  EXPECT_EQ(f.m->settings.key_bindings[1][0], 0);
  EXPECT_TRUE(f.m->capture_active);
  f.send(kKeyA);
  EXPECT_EQ(f.m->settings.key_bindings[1][0], SDL_SCANCODE_A);
  EXPECT_TRUE(f.m->map_all_active) << "map-all moved on instead of ending";
  // The step counts from 0, so one stored key moves it to 1.
  EXPECT_EQ(f.m->map_all_step, 1);

  Fixture g(&kPsx, false);
  g.m->pad_joystick_id[1] = 7;
  g.capture(5, 0, true);
  g.m->map_all_active = 1;
  // Raised by hand to act out the moment after a stored row, when the button of that row may still
  // be down.
  g.m->map_all_wait_release = 1;
  s_rest = false;
  g.send(pad_button(7, 0));
  EXPECT_TRUE(g.m->map_all_wait_release);
  EXPECT_TRUE(s_calls.empty());
  // The wait ends when the pad reports itself at rest, here noticed on the release event. Without
  // the wait, one long press could fill several rows.
  s_rest = true;
  g.send(pad_button(7, 0, false));
  EXPECT_FALSE(g.m->map_all_wait_release);
  EXPECT_TRUE(s_calls.empty()) << "the release itself stores nothing";
  // The poll also ends the wait once the chosen pad settles.
  g.m->map_all_wait_release = 1;
  launcher_capture_apply(g.m.get(), launcher_capture_poll(g.m.get(), kPads), kBinds);
  EXPECT_FALSE(g.m->map_all_wait_release);
}

TEST(launcher_capture, assist_pads_store_chords_and_skip_select) {
  Fixture f(&kSystemProfileSnes, true);
  f.capture(2, 0, true, true);
  // Select is held back because it may be the start of a chord; storing it at once would make
  // select chords impossible to enter.
  f.send(pad_button(9, 4));  // "select" alone
  EXPECT_TRUE(f.m->capture_active);
  // A single button uses the plain form, its number plus one, so 1 is stored as 2.
  f.send(pad_button(9, 1));
  EXPECT_EQ(f.m->settings.assist_pad_bindings[2], 2);
  EXPECT_FALSE(f.m->capture_active);
  f.capture(2, 0, true, true);
  // The pressed button is added to the held mask even though the mask lacks it. Buttons 9 and 4
  // give 1000 + 512 + 16 = 1528.
  s_held = 1u << 9;
  f.send(pad_button(9, 4));  // select held with another: a chord
  EXPECT_EQ(f.m->settings.assist_pad_bindings[2], 1000 + (1 << 9) + (1 << 4));
  f.capture(2, 0, true, true);
  // Cleared so that button 9 does not join the next chord.
  s_held = 0;
  f.m->assist_default_index = 2;  // the combo row stores one-button chords
  f.send(pad_button(9, 3));
  // Button 3 alone becomes 1000 + 8 = 1008 in the combo row; in another row it would be 4.
  EXPECT_EQ(f.m->settings.assist_pad_bindings[2], 1000 + (1 << 3));
  f.capture(2, 0, true, true);
  // Row 2 is still the combo row, but an axis keeps the plain axis code: 100 + 2 * 2 for the
  // negative direction.
  f.send(pad_axis(9, 2, -25000));
  EXPECT_EQ(f.m->settings.assist_pad_bindings[2], 104);
}

// The last argument arms navigation and the middle one blocks it. The capture flags are then
// raised one at a time, with the hotkey flag lowered first, so each refusal has a single cause.
TEST(launcher_capture, pad_navigation_only_when_armed_and_idle) {
  Fixture f(&kSystemProfileSnes, true);
  EXPECT_FALSE(launcher_pad_nav_enabled(f.m.get(), false, false));
  EXPECT_TRUE(launcher_pad_nav_enabled(f.m.get(), false, true));
  EXPECT_FALSE(launcher_pad_nav_enabled(f.m.get(), true, true));
  f.m->hk_capture_active = 1;
  EXPECT_FALSE(launcher_pad_nav_enabled(f.m.get(), false, true));
  f.m->hk_capture_active = 0;
  f.m->map_all_active = 1;
  EXPECT_FALSE(launcher_pad_nav_enabled(f.m.get(), false, true));
}
