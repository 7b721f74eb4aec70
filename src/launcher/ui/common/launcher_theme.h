#pragma once
// The launcher's look (colours by slot, sizes, the scanline switch) and the
// drawing primitives every screen shares.
//
// The record is plain so the in-game settings overlay can read the same
// values; the presets per console live with the overlay's theme table, and
// the launcher entry point hands the chosen one to the loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imgui.h"
#include "runtime_ui/launcher_theme.h"

// Colour slots, in record order.
enum LauncherThemeSlot : int {
  kThemeBackground = 0,
  kThemeBackgroundMid = 1,
  kThemeSurface = 2,
  kThemeSurfaceRaised = 3,
  kThemeControl = 4,
  kThemeControlHovered = 5,
  kThemeBorder = 6,
  kThemeAccent = 7,
  kThemeAccentDeep = 8,
  kThemeOnAccent = 9,
  kThemeHighlight = 10,
  kThemeText = 11,
  kThemeTextMuted = 12,
  kThemeSuccess = 13,
  kThemeWarning = 14,
  kThemeFocus = 15,
  kThemeScanline = 16,
  kThemeColorCount = 17,
};

// Size slots.
enum LauncherThemeSizeSlot : int {
  kThemeGapSmall = 0,
  kThemeGapRow = 1,
  kThemeGapColumn = 2,
  kThemeWindowPadding = 3,
  kThemeFrameRounding = 4,
  kThemeWindowRounding = 5,
  kThemeOverlayRowHeight = 6,
  kThemeFontSize = 7,
  kThemeFocusRing = 10,
  kThemeSizeCount = 11,
};

// The record itself is the overlay's (runtime_ui/launcher_theme.h): 17 RGBA
// colours, then the sizes, then the scanline switch. The screens address its
// colours and sizes by slot.
static_assert(sizeof(LauncherThemeColor) == 4 * sizeof(float), "a colour is four floats");
static_assert(offsetof(LauncherTheme, scanline) == kThemeScanline * sizeof(LauncherThemeColor), "colour slots");
static_assert(offsetof(LauncherTheme, focus_width) == offsetof(LauncherTheme, space_xs) + kThemeFocusRing * sizeof(float),
              "size slots");
inline const float* launcher_theme_rgba(const LauncherTheme& t, int slot) { return &(&t.background)[slot].r; }
inline float* launcher_theme_rgba(LauncherTheme& t, int slot) { return &(&t.background)[slot].r; }
inline float launcher_theme_size(const LauncherTheme& t, int slot) { return (&t.space_xs)[slot]; }
inline float& launcher_theme_size(LauncherTheme& t, int slot) { return (&t.space_xs)[slot]; }

// The theme the primitives without a theme argument draw with; the loop sets
// it for the length of a run.
extern const LauncherTheme* g_th;

ImVec4 launcher_theme_color(const LauncherTheme& theme, int slot);
// The slot's colour packed for a draw list, its alpha multiplied by `alpha` and
// by the current style alpha (needs a Dear ImGui context).
ImU32 launcher_theme_u32(const LauncherTheme& theme, int slot, float alpha = 1.0f);

// Dear ImGui's dark style with the theme's spacing, rounding and colours.
void launcher_theme_apply_style(const LauncherTheme& theme, ImGuiStyle* style);

// The glowing call-to-action button; true when enabled and pressed.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow);
// The window background: gradient, top glow and (by the theme) scanlines.
void draw_crt_background(ImVec2 position, ImVec2 size);
// A section heading with a bar and spaced capitals.
void eyebrow_tracked(const char* text);
// A check (ok) or a cross at the cursor, one line high.
void state_mark(bool ok, const LauncherTheme& theme);
// Moves the layout cursor to `screen_pos` (the next item starts there) and
// records the move with an empty item, so that a window or child grows to
// cover it: a bare SetCursorScreenPos past the content is a Dear ImGui error.
void move_cursor_to(ImVec2 screen_pos);
// A notice drawn at the foot of a card, which may lie below the page's
// visible part when it appears: call right after drawing it (the last item).
// A text other than the one last brought into view scrolls the windows that
// hold it until it shows whole, over the frames a card that grows to take it
// needs to reach its new size.
struct NoticeInView {
  std::string shown;
  int frames = 0;
};
void keep_notice_in_view(NoticeInView* state, const char* text);
// `text`, or its end behind a leading "…", fitting `max_width`; returns `out`.
char* elide_left(const char* text, float max_width, char* out, size_t out_size);
