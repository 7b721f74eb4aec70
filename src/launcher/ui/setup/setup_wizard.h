#pragma once
// The first-run setup wizard (declared with the frame's pages in
// launcher_pages.h as draw_setup_wizard_modal) and the two pieces it hands
// over to: the progress modal shown while a setup job runs, and the rows of a
// game that spans several discs.
#include <cstddef>

#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

constexpr const char* kSetupProgressTitle = "Setup progress";

// The non-closable "Setup progress" modal: what runs, the job's latest
// message in at most two lines, a bar (the pulse when the fraction is not
// known) and any error.
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);

// One row per disc of the set with a browse button each, and "Find other
// discs" to fill the rest from the folder of a located one.
void draw_setup_disc_frame(LauncherModel* model, const LauncherTheme& theme);

// A button that may be disabled and explains itself: `tip` (null or empty:
// none) shows on hover, disabled or not. True when enabled and pressed.
bool setup_button_with_tip(const char* label, ImVec2 size, bool enabled, const char* tip);

// A text link that opens `url` in the desktop's browser; hovering shows it.
void setup_url_link(const char* label, const char* url);

// `message` as it fits in two wrapped lines at `wrap_width` with the current
// font: unchanged when it fits, else its longest start that fits followed by
// "…", never cutting a UTF-8 character. Needs a Dear ImGui frame.
void setup_clamp_two_lines(const char* message, float wrap_width, char* out, size_t out_size);
