#pragma once
// The settings cards' row layout: a muted label, then a control pushed to
// the card's right edge (or kept one label gap away from a long label).
#include "launcher/ui/common/launcher_theme.h"

// The label in the muted colour, aligned to the frame padding.
void settings_row_label(const LauncherTheme& theme, const char* label);
// Moves to where a control `reserved` wide ends at the right edge.
void settings_row_control(const LauncherTheme& theme, float reserved);
