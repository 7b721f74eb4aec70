#include "launcher/launcher_profile.h"

#include <cstring>

#include "launcher/launcher_game.h"
#include "util/text_util.h"

namespace {

const LauncherPadButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
const int32_t kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const char* const kSnesDashboard[] = {"game", "controller", nullptr};
const char* const kSnesSettings[] = {"video", "audio", "hotkeys", nullptr};
const char* const kSnesController[] = {"controller_config", nullptr};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// The other consoles only need to be told apart here: their names pick them,
// and the rules keyed on "psx" (multitap, map-all, pak ports) look at the key.
constexpr LauncherSystemProfile named(const char* key, const char* console) {
  LauncherSystemProfile p{};
  p.key = key;
  p.console_name = console;
  return p;
}

const LauncherSystemProfile kOtherProfiles[] = {
    named("psx", "PLAYSTATION"),       named("n64", "NINTENDO 64"),
    named("genesis", "GENESIS"),       named("gba", "GAME BOY ADVANCE"),
    named("nes", "NINTENDO ENTERTAINMENT SYSTEM"), named("gbc", "GAME BOY COLOR"),
    named("gb", "GAME BOY"),           named("nds", "NINTENDO DS"),
    named("smsgg", "MASTER SYSTEM"),   named("vb", "VIRTUAL BOY"),
};

struct NameToKey {
  const char* name;
  const char* key;
};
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

}  // namespace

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
  p.layout_columns = 3;  // Up Down Left Right | A B X Y | L R Start Select
  p.layout_rows = 4;
  p.hotkey_mask = 0xC7FF;
  p.dashboard_panels = kSnesDashboard;
  p.settings_panels = kSnesSettings;
  p.controller_panels = kSnesController;
  p.rom_patterns = kSnesPatterns;
  p.rom_pattern_count = 4;
  p.rom_pattern_label = "SNES ROM (.sfc .smc .fig .swc)";
  return p;
}();

const LauncherSystemProfile* launcher_profile_by_key(const char* key) {
  if (!key) return nullptr;
  if (std::strcmp(key, "snes") == 0) return &kSystemProfileSnes;
  for (const LauncherSystemProfile& p : kOtherProfiles)
    if (std::strcmp(key, p.key) == 0) return &p;
  return nullptr;
}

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
