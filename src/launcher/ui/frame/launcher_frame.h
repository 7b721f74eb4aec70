#pragma once
// The frame around every launcher page: the header's navigation row, the
// footer's view-specific controls and the Settings page's column choice.
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

// One navigation button of the header.
struct LauncherNavButton {
  const char* label;
  int view;  // the view it opens
  float x;   // left edge in screen coordinates
  float width;
};

// Where "< Back" leads from a view: the netplay mode page from the sign-in
// page and the lobby browser, else the dashboard.
int launcher_back_target(int view);

// The buttons of the header's navigation row for the model's view,
// right-aligned to `x_max`: the dashboard's page buttons ("Settings", "Mods"
// with a mod provider, "Assist Tools" when the game has assist actions,
// "Credits" with a credits text), else "< Back". The lobby room has none.
// Returns the count written (at most 4).
int launcher_header_nav(const LauncherModel* model, float x_max, LauncherNavButton out[4]);

// Draws the navigation row at height `y` (screen coordinates); a press
// changes the view through the model.
// The lobby room's header badge: the lobby's mods or "LOBBY".
void launcher_lobby_badge(const LauncherModel* model, char* out, size_t size);
void draw_header_nav(LauncherModel* model, float x_max, float y);

// QUIT GAME shows only when the launcher was opened from a running game;
// NETPLAY only outside a game, with netplay on, on the dashboard, Settings
// and controller views.
bool launcher_quit_game_shown(const LauncherModel* model);
bool launcher_netplay_button_shown(const LauncherModel* model);

// The footer's left-hand control: "Skip launcher on boot" on the dashboard
// (switching on asks first), "Restore Defaults" on Settings when the host
// supplied defaults. `row_top` is the footer row's top in screen coordinates.
void draw_footer_left(LauncherModel* model, float left, float row_top);

// The Settings page uses two columns when the widest display row fits in
// half the width: 3 gaps + the label of that row + 150 for its control.
bool launcher_settings_two_columns(float available_width, float gap, float widest_label_width);
