#pragma once
// The DISPLAY card of the Settings page: every video option the console
// profile and the game descriptor offer, in a compact layout for basic
// descriptors and an extended one once any renderer-level option is offered.
#include <cstdint>

#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

struct SettingsChoice {
  int32_t value;
  const char* label;
};

extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kRunAheadChoices[5];

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
// The graphics preset row (combo and "Re-detect") with the detection notes,
// when the descriptor offers presets; the display card draws it first.
void draw_quality_block(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
// A labelled combo over a choice table; returns the chosen value, or
// `current` when nothing was chosen.
int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id, const SettingsChoice* choices,
                       int count, int current);
// Whether the card has more than the basic rows.
bool video_card_grows(const LauncherModel* model);
// Whether the extended layout applies.
bool video_card_extended(const LauncherModel* model);
