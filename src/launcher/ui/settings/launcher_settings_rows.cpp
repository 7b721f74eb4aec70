/*
 * Lays out one settings row. The first SameLine returns to the label's line, so the width left is
 * measured there and not on the next line.
 */
#include "launcher/ui/settings/launcher_settings_rows.h"

#include <algorithm>

void settings_row_label(const LauncherTheme& theme, const char* label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(launcher_theme_color(theme, kThemeTextMuted), "%s", label);
}

void settings_row_control(const LauncherTheme& theme, float reserved) {
  ImGui::SameLine(0.0f, 0.0f);
  const float remaining = ImGui::GetContentRegionAvail().x;
  ImGui::SameLine(0.0f, std::max(launcher_theme_size(theme, kThemeGapColumn), remaining - reserved));
}
