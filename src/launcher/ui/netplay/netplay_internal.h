#pragma once
// Small helpers shared by the netplay pages' files.
#include <cstdarg>
#include <cstddef>

#include "imgui.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_theme.h"

// The table when netplay is on and a table is set, else null.
inline const RecompLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  return m && m->netplay_available == 1 && m->netplay ? m->netplay : nullptr;
}

// A layer text: the empty text for a missing slot or a null answer.
inline const char* np_str(const char* s) { return s ? s : ""; }

// Copies with a NUL at the end, cutting what does not fit.
void np_copy(char* dst, size_t size, const char* src);
template <size_t N>
inline void np_copy(char (&dst)[N], const char* src) {
  np_copy(dst, N, src);
}

// The netplay status line.
void np_status(LauncherModel* m, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line in the theme's colour `slot`, optionally wrapped at `wrap` pixels
// from the cursor.
void np_text(const LauncherTheme& theme, int slot, const char* text, float wrap = 0.0f);

// Modal helpers: opens while `flag` is set, centred when it appears; the
// body follows when it returns true, then np_end_modal.
bool np_begin_modal(const char* title, bool flag, float first_width = 0.0f);
void np_end_modal(bool flag);

// Signed in with a display name: the name (display form) in `out`.
bool np_signed_in_name(const RecompLauncherCNetplayCallbacks* np, char* out, size_t size);
