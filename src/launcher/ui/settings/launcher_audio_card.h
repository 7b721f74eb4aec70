#pragma once
// The AUDIO card of the Settings page: sample rate, volume, output device,
// the optional high-quality and MSU-1 rows, and the language when the game
// ships translations.
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);

// Whether the card has a device list, the high-quality switch or languages
// (the Settings page gives a card without them a fixed height beside the
// display card).
bool audio_card_has_optional_rows(const LauncherModel* model);
