/*
 * Holds the fixed table of console profiles and picks one for a game descriptor. The choice turns
 * the system name into a short key through one table, then finds the profile carrying that key;
 * without a known name, the settings the host offers decide. The profiles point into the static
 * arrays here, so callers get shared, read-only objects that they must not free. The initialisers
 * are ordinary functions that may run at program start, so static initialisers in other files must
 * not rely on the profiles being ready.
 */
#include "launcher/launcher_profile.h"

#include <cstring>

#include "hw/cart.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "util/text_util.h"

namespace {

// Four profiles share this array: snes, nds, smsgg and vb. A change to a label or to the order
// shows in all of them, and the order also fills the SNES binding grid.
const LauncherPadButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// Holds button indices, here simply in button order.
const int32_t kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// The 24 PlayStation inputs, in the order of its key and pad-mapping files;
// Map All walks them in the gamepad bind order.
const LauncherPadButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},          {"Right", 3},         {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},          {"Square", 7},        {"L1", 8},            {"L2", 9},
    {"R1", 10},          {"R2", 11},            {"L3", 12},           {"R3", 13},           {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},    {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// The 18 inputs of "input.cfg".
const LauncherPadButton kN64Buttons[] = {
    {"A", 0},          {"B", 1},           {"Z", 2},           {"Start", 3},        {"D-Pad Up", 4},
    {"D-Pad Down", 5}, {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},            {"R", 9},
    {"C-Up", 10},      {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13},     {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// The eight inputs of the NES and Game Boy key files.
const LauncherPadButton kNesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// The twelve inputs of the Genesis "settings.ini".
const LauncherPadButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
// The Game Boy Advance's ten rows of the keyboard store.
const LauncherPadButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8}, {"Select", 9},
};

// Panel lists, per console: dashboard, Settings page, controller view.
const char* const kGameController[] = {"game", "controller", nullptr};
// Each list ends with a null pointer instead of carrying a count, so a new panel goes before it.
const char* const kControllerConfig[] = {"controller_config", nullptr};
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kN64Dashboard[] = {"game", "controller", "tpak", nullptr};
const char* const kNdsDashboard[] = {"game", "controller", "identity", nullptr};
const char* const kVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kVideoAudio[] = {"video", "audio", nullptr};
const char* const kVideoAudioSystem[] = {"video", "audio", "system", nullptr};
const char* const kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kNdsSettings[] = {"video", "audio", "input", nullptr};

// The hotkeys shown by a profile that names no mask of its own.
constexpr int32_t kDefaultHotkeyMask = 0x7FF;

// Rows are filled by position, so reordering these members would silently shift values between
// fields of the same type.
struct ProfileRow {
  const char* key;
  const char* console;
  const LauncherPadButton* buttons;
  // Typed by hand in each row; it must equal the length of the button array, or readers would run
  // past its end or miss inputs.
  int32_t button_count;
  int32_t slots;  // bindings per input
  int32_t save_kind;
  const char* const* dashboard;
  const char* const* settings;
};

// Everything a row does not name stays zero or null. Such a profile has no ROM patterns, no pad
// image and no binding grid, and its null refuse_image means that every readable image is
// accepted.
LauncherSystemProfile make_profile(const ProfileRow& r) {
  LauncherSystemProfile p{};
  p.key = r.key;
  p.console_name = r.console;
  p.pad_buttons = r.buttons;
  p.pad_button_count = r.button_count;
  p.bind_order_columns = r.slots;
  p.save_kind = r.save_kind;
  p.hotkey_mask = kDefaultHotkeyMask;
  p.dashboard_panels = r.dashboard;
  p.settings_panels = r.settings;
  p.controller_panels = kControllerConfig;
  return p;
}

// The SNES profile is kept apart and is not in this list. The order here is free because each key
// occurs once.
const LauncherSystemProfile kOtherProfiles[] = {
    [] {
      // Two bindings per input and save kind 2, memory cards, which is why the slot count is set
      // below.
      LauncherSystemProfile p = make_profile({"psx", "PLAYSTATION", kPsxButtons, 24, 2, 2, kPsxDashboard, kPsxSettings});
      p.memcard_slots = 2;
      p.verdict_layout = 1;
      p.bind_order = kPsxGamepadBindOrder;
      // Must match the length of kPsxGamepadBindOrder, since the pointer alone carries no size.
      p.bind_order_count = 24;
      return p;
    }(),
    [] {
      LauncherSystemProfile p = make_profile({"n64", "NINTENDO 64", kN64Buttons, 18, 1, 1, kN64Dashboard, kVideoAudio});
      p.pak_ports = 1;
      return p;
    }(),
    make_profile({"genesis", "GENESIS", kGenesisButtons, 12, 1, 1, kGameController, kVideoAudio}),
    make_profile({"gba", "GAME BOY ADVANCE", kGbaButtons, 10, 1, 1, kGameController, kGbaSettings}),
    make_profile({"nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesButtons, 8, 1, 1, kGameController, kVideoAudioSystem}),
    make_profile({"gbc", "GAME BOY COLOR", kNesButtons, 8, 2, 1, kGameController, kVideoAudioSystem}),
    make_profile({"gb", "GAME BOY", kNesButtons, 8, 2, 1, kGameController, kVideoAudioSystem}),
    make_profile({"nds", "NINTENDO DS", kSnesButtons, 12, 1, 1, kNdsDashboard, kNdsSettings}),
    make_profile({"smsgg", "MASTER SYSTEM", kSnesButtons, 12, 1, 1, kGameController, kVideoAudioHotkeys}),
    make_profile({"vb", "VIRTUAL BOY", kSnesButtons, 12, 1, 1, kGameController, kVideoAudioHotkeys}),
};

// Names a descriptor may use, and the profile key each stands for; several names may share a key.
struct NameToKey {
  const char* name;
  const char* key;
};
// Names are compared whole, so "GAME BOY" does not catch "GAME BOY COLOR" and the order is free.
// Each key here must have a profile: a key without one would make launcher_profile_for_game return
// null.
const NameToKey kNames[] = {
    {"GENESIS", "genesis"},
    {"SEGA GENESIS", "genesis"},
    {"PLAYSTATION", "psx"},
    {"NINTENDO 64", "n64"},
    {"SUPER NINTENDO", "snes"},
    {"GAME BOY ADVANCE", "gba"},
    {"NINTENDO ENTERTAINMENT SYSTEM", "nes"},
    {"NINTENDO", "nes"},
    {"FAMICOM", "nes"},
    {"FAMICOM DISK SYSTEM", "nes"},
    {"GAME BOY COLOR", "gbc"},
    {"GAME BOY", "gb"},
    {"NINTENDO DS", "nds"},
    {"MASTER SYSTEM", "smsgg"},
    {"VIRTUAL BOY", "vb"},
};

// A cartridge image the loader would refuse.
int snes_refuse_image(const uint8_t* data, size_t size, char* why, size_t why_size) {
  // Turns the loader's answer into the int the profile's callback type needs; the reason is
  // written straight into the caller's buffer.
  return cart_image_refused(data, size, why, why_size) ? 1 : 0;
}

}  // namespace

// Built on its own because it fills fields that make_profile leaves empty, and because other files
// refer to it by name.
const LauncherSystemProfile kSystemProfileSnes = [] {
  LauncherSystemProfile p{};
  p.key = "snes";
  p.console_name = "SUPER NINTENDO";
  p.media_noun = "ROM";
  p.pad_buttons = kSnesButtons;
  p.pad_button_count = 12;
  p.pad_image = "pad.tga";
  p.max_players = 2;
  p.bind_order = kSnesBindOrder;
  p.bind_order_count = 12;
  // Columns times rows must cover the 12 buttons. With four rows, button 5 (B) lands in column 5 /
  // 4 = 1, row 5 % 4 = 1.
  p.layout_columns = 3;  // Up Down Left Right | A B X Y | L R Start Select
  p.layout_rows = 4;
  // The default mask 0x7FF shows hotkeys 0 to 10; this one adds bits 14 and 15, which makes
  // thirteen.
  p.hotkey_mask = 0xC7FF;
  p.save_kind = 1;
  p.dashboard_panels = kGameController;
  p.settings_panels = kVideoAudioHotkeys;
  p.controller_panels = kControllerConfig;
  p.rom_patterns = kSnesPatterns;
  // Must match the number of entries in kSnesPatterns.
  p.rom_pattern_count = 4;
  p.rom_pattern_label = "SNES ROM (.sfc .smc .fig .swc)";
  p.refuse_image = snes_refuse_image;
  p.battery_size = cart_image_battery_size;
  return p;
}();

// Case matters here, unlike in the system names. An unknown or null key gives null instead of a
// default.
const LauncherSystemProfile* launcher_profile_by_key(const char* key) {
  if (!key) return nullptr;
  if (std::strcmp(key, "snes") == 0) return &kSystemProfileSnes;
  for (const LauncherSystemProfile& p : kOtherProfiles)
    if (std::strcmp(key, p.key) == 0) return &p;
  return nullptr;
}

// A known system name wins over the offers, so a host named "SUPER NINTENDO" that offers a
// renderer still gets the SNES profile. As long as each key in kNames has a profile, the result is
// not null, even for a null descriptor.
const LauncherSystemProfile* launcher_profile_for_game(const RecompLauncherCGame* game) {
  if (!game) return &kSystemProfileSnes;
  if (game->system_name && *game->system_name)
    for (const NameToKey& n : kNames)
      if (StringEqualsNoCase(game->system_name, n.name)) return launcher_profile_by_key(n.key);
  // A host that names no known console but offers settings only the
  // PlayStation screens show gets that profile.
  if (game->pad_modes_offered || game->window_size_offered || game->renderer_offered ||
      game->supersampling_offered || game->bios_offered)
    return launcher_profile_by_key("psx");
  return &kSystemProfileSnes;
}
