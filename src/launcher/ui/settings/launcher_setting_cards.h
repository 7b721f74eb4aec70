#pragma once
// The video and audio cards of the Settings page: bordered child regions
// around the display and audio controls.
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

// Set by the Settings page each frame: it lays its cards out in two columns.
extern bool g_settings_two_col;

void panel_video_draw(LauncherModel* model, const LauncherTheme& theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme& theme);
