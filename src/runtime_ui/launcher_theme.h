#pragma once
// The one record of colours and sizes that the launcher and the in-game
// settings overlay both draw from, so that a game's menus look like its
// launcher, and the nine presets a console key chooses between.
//
// The presets differ only in their colours and the scanline flag; every one
// carries the same success, warning, focus and scanline colours and the same
// sizes. It lives below the launcher so that the overlay, which must not
// depend on the launcher, can share it.
#include <cstdint>

// Red, green, blue, alpha, each 0..1.
struct LauncherThemeColor {
  float r, g, b, a;
};

struct LauncherTheme {
  LauncherThemeColor background;      // window background; first colour of the launcher's gradient
  LauncherThemeColor background_alt;  // second colour of the launcher's gradient
  LauncherThemeColor panel;           // panels, child windows, popups, overlay panel and toast
  LauncherThemeColor panel_raised;    // raised blocks; the ImGui overlay's hovered header
  LauncherThemeColor control;         // frames and buttons at rest
  LauncherThemeColor hover;           // hovered frames, buttons, headers; the selected-row bar
  LauncherThemeColor border;          // borders, separators, scrollbar grab
  LauncherThemeColor accent;          // check marks, pressed buttons, the launcher's glow and main button
  LauncherThemeColor accent_dark;     // darker partner of the accent; pressed buttons in the overlay
  LauncherThemeColor on_accent;       // text on the accent
  LauncherThemeColor link;            // highlighted text: titles, selected values, status, frames
  LauncherThemeColor text;            // normal text
  LauncherThemeColor muted_text;      // secondary and disabled text, hints, descriptions
  LauncherThemeColor success;         // good state
  LauncherThemeColor warning;         // needs attention
  LauncherThemeColor focus;           // keyboard or gamepad focus ring
  LauncherThemeColor scanline;        // the launcher's scanline lines
  float space_xs;                     // 4
  float space_sm;                     // 8
  float space_md;                     // 16
  float space_lg;                     // 24: window padding
  float radius_sm;                    // 6: frames, buttons, grabs
  float radius_lg;                    // 14: windows and child windows
  float row_height;                   // 44: one row of the ImGui overlay
  float font_size;                    // 18: the launcher's font
  float extra_size_1;                 // 34, carried but read by nobody
  float extra_size_2;                 // 13, carried but read by nobody
  float focus_width;                  // 2.5: focus ring line width
  int32_t crt_scanlines;              // non-zero: 1-pixel lines every 3 pixels over the background
};

// The preset a console key selects by its first three characters (psx, gba,
// gbc, gb, genesis, nds, n64, nes); anything else, and a null key, gives the
// default preset.
LauncherTheme launcher_theme_by_name(const char* key);

LauncherTheme launcher_theme_n64();
LauncherTheme launcher_theme_nes();
LauncherTheme launcher_theme_gbc();
LauncherTheme launcher_theme_gb();
LauncherTheme launcher_theme_genesis();
