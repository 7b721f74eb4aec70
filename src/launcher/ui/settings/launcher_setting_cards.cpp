#include "launcher/ui/settings/launcher_setting_cards.h"

#include "launcher/ui/settings/launcher_audio_card.h"
#include "launcher/ui/settings/launcher_display_card.h"

bool g_settings_two_col = false;

namespace {

// A card fits its content, unless it sits in a two-column cell with only
// the basic rows: then it fills the cell so both columns end level.
bool begin_card(const char* id, bool fill) {
  if (fill)
    return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

}  // namespace

void panel_video_draw(LauncherModel* m, const LauncherTheme& th) {
  if (begin_card("disp", g_settings_two_col && !video_card_grows(m))) draw_display_controls(m, th);
  ImGui::EndChild();
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme& th) {
  if (begin_card("audio", g_settings_two_col && !audio_card_has_optional_rows(m))) draw_audio_controls(m, th);
  ImGui::EndChild();
}
