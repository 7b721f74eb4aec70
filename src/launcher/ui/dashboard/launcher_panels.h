#pragma once
// The launcher's panels: the registry of every card the dashboard, the
// Settings page and the controller view can show, the dashboard layout, and
// the file-scope objects the panels share with the loop (pictures, the
// connected gamepads, layout values the dashboard passes to its cards).
#include <cstdint>
#include <string>

#include "launcher/launcher_image.h"
#include "launcher/launcher_input.h"
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

// ---- The registry -----------------------------------------------------------

struct LauncherPanel {
  const char* id;
  uint32_t surface;    // 0 dashboard, 1 Settings page, 2 controller view
  uint32_t placement;  // 0 first column, 1 second column, 2 at the foot
  int (*available)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};

// 12 rows, then a row of zeros.
extern const LauncherPanel kPanelRegistry[13];

const LauncherPanel* launcher_panels_all();
// The row whose id equals `id` byte for byte; null for null or unknown.
const LauncherPanel* launcher_panel_find(const char* id);
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
// Whether the model's console profile has this key ("snes", "psx", ...).
bool launcher_profile_is(const LauncherModel* model, const char* key);
// Whether a profile's null-terminated id list holds `id`.
bool launcher_panel_listed(const char* const* list, const char* id);
// The row for `id` when `list` names it and it is available, else null.
const LauncherPanel* launcher_panel_used(const char* const* list, const char* id, const LauncherModel* model);

int avail_identity(const LauncherModel* model);
int avail_save(const LauncherModel* model);
int avail_tpak(const LauncherModel* model);
int avail_input(const LauncherModel* model);
int avail_system(const LauncherModel* model);
int avail_solar(const LauncherModel* model);

// ---- Shared file-scope state ---------------------------------------------------

// Pictures the loop loads for a run (id 0: not loaded; the panels leave
// the space empty or draw a substitute).
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_tpak, g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherTexture g_cart[5];
extern const char* const kCartFiles[5];
bool launcher_texture_present(const LauncherTexture& t);

// The connected gamepads, refreshed by the loop every frame.
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;

// Written by the dashboard, read by the game and save panels in the same frame.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// ---- Surfaces -------------------------------------------------------------------

// The dashboard inside the frame's body region; below 820 logical units of
// window width its cards stack in one column.
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, float window_width);

// The model's config_notice (why the settings file cannot be read or
// written), wrapped in the warning colour above the page's cards; nothing
// when there is none. The dashboard and the Settings page draw it first.
void draw_config_notice(const LauncherModel* model, const LauncherTheme& theme);

// ---- Panels (the registry's draw functions and what they share) -----------------

void panel_game_draw(LauncherModel* model, const LauncherTheme& theme);
// The whole game card, which panel_game_draw draws for the dashboard.
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// The reserved height under the game panel's art for a panel `inner_width` wide.
float game_panel_reserved_height(LauncherModel* model, float inner_width);
// `text` with its spaces turned into line breaks where a line would grow
// wider than `width` in the current font: a message's file names are never
// cut (Dear ImGui's own wrapping breaks after any dot). A word wider than a
// line is broken only after the "/" of a path, else stands whole on a line
// of its own. A width of 0 or less wraps nothing.
std::string launcher_wrap_at_spaces(const char* text, float width);

// The height `text` takes as one of the game card's notices `width` wide,
// its spacing below included; 0 for none.
float card_notice_height(const char* text, float width);
// `text` wrapped at spaces to the width left; when it needs more than
// `room` (its spacing included; 0 or less: any), it scrolls in a framed
// area of that height.
void draw_card_notice(const char* id, const char* text, const ImVec4& colour, float room);

void panel_save_draw(LauncherModel* model, const LauncherTheme& theme);
// The save row, with above it the model's line about the save in a room
// `news_room` high at most (as draw_card_notice's `room`).
void draw_save_row(LauncherModel* model, const LauncherTheme& theme, float news_room = 0.0f);
// The battery-save name cut at its end to fit `limit` ("…" when nothing fits).
void save_name_fit(const char* name, float limit, char* out, int out_size);

void panel_controller_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme& theme);
void draw_source_selectables(LauncherModel* model, int player);
void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);
// The player tab the controller panel shows (clamped each frame).
extern int s_player_tab;
// The player's seat title: "PLAYER n", or "PLAYER n / NETPLAY" with the local
// seat for player 1 while netplay is on.
void controller_card_title(const LauncherModel* model, int player, char* out, int out_size);

void panel_system_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme& theme);

// The hotkeys the model shows (launcher_model_hotkeys_visible_mask), and
// under them what the last capture took from another hotkey.
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_tools_page(LauncherModel* model, const LauncherTheme& theme);
void draw_credits_page(LauncherModel* model, const LauncherTheme& theme);
