#pragma once
// Console profiles: what the shared launcher knows about each console it can
// serve (buttons, players, panels, media). The model points at exactly one,
// chosen from the descriptor's system name.
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherDiscRecord;
struct RecompLauncherCGame;

struct LauncherPadButton {
  const char* label;
  int32_t index;
};

// One pad mode: the first field is the mode identifier, the fifth that mode's
// button count; the others describe the pad's drawing.
struct LauncherPadModeRow {
  int32_t id;
  int32_t layout;
  int32_t stick_count;
  int32_t image;
  int32_t button_count;
  int32_t flags;
};

struct LauncherSystemProfile {
  const char* key;
  const char* console_name;
  const char* theme_key;
  const char* media_noun;
  const LauncherPadButton* pad_buttons;
  int32_t pad_button_count;
  const char* pad_image;
  const char* pad_image_analog;
  const char* pad_image_digital;
  int32_t max_players;
  int32_t default_players;
  int32_t min_players;
  const LauncherPadModeRow* pad_modes;
  int32_t pad_mode_count;
  const int32_t* bind_order;
  int32_t bind_order_count;
  int32_t bind_order_columns;
  int32_t pak_ports;
  int32_t panel_flags;
  // How the console keeps its saves: 0 none, 1 one battery-save file (the
  // descriptor's path), 2 memory cards in `memcard_slots` slots (1 or 2).
  int32_t save_kind;
  int32_t memcard_slots;
  // The game panel shows the disc verdict block instead of the ROM headline.
  int32_t verdict_layout;
  int32_t ws_cells_offered;
  int32_t disc_media;  // the medium is a disc: no "rom.cfg" is written
  int (*identify_disc_default)(LauncherModel* model, LauncherDiscRecord* identity);
  // The console's own loader asked beforehand: non-zero when it would refuse
  // the image, with its reason in `why`. Null: every readable image plays.
  int (*refuse_image)(const uint8_t* data, size_t size, char* why, size_t why_size);
  // The battery RAM, in bytes, the console's loader gives the image's
  // cartridge; 0 when it has none or the loader refuses it. Null: unknown.
  uint32_t (*battery_size)(const uint8_t* data, size_t size);
  int32_t hotkey_mask;  // bit i shows hotkey i
  const char* const* dashboard_panels;  // null-terminated panel ids
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kind_names;
  int32_t screen_kind_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_pattern_label;
  const char* const* renderer_labels;  // the profile's pair of renderer names
  int32_t renderer_label_count;
  const char* brand_image;
  const char* brand_image_small;
  // Fills the model's memcard_flags for a slot from the card itself; non-zero
  // on success. No profile of this program supplies one.
  int (*inspect_memcard)(LauncherModel* model, int slot);
  // The binding table's layout: `layout_columns` columns of `layout_rows`
  // buttons, filled column by column in button order (0: no grid).
  int32_t layout_columns;
  int32_t layout_rows;
};

extern const LauncherSystemProfile kSystemProfileSnes;

// The profile whose key is `key` (exact), else null.
const LauncherSystemProfile* launcher_profile_by_key(const char* key);

// The profile for a descriptor: by system name (whole text, any case), else
// "psx" when the descriptor offers a PlayStation-only setting, else "snes".
const LauncherSystemProfile* launcher_profile_for_game(const RecompLauncherCGame* game);
