/*
 * Decides which controls surround a launcher page and draws the header row and the footer's left
 * side. The functions that do not draw turn the model's view and capabilities into button lists, a
 * badge text or a yes/no. draw_header_nav places what launcher_header_nav lists, and a press
 * returns to the model as a view change or a request. Nothing is kept between calls, so each frame
 * follows the model as it stands.
 */
#include "launcher/ui/frame/launcher_frame.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_theme.h"

namespace {

// draw_header places its player-name button with 110, 34 and 6 as literals, so a change to these
// sizes must be made there too.
constexpr float kNavWidth = 110.0f;
constexpr float kNavHeight = 34.0f;
constexpr float kNavGap = 6.0f;

}  // namespace

int launcher_back_target(int view) {
  return view == kLauncherViewSignIn || view == kLauncherViewLobbyList ? kLauncherViewNetplayMode : kLauncherViewDashboard;
}

int launcher_header_nav(const LauncherModel* m, float x_max, LauncherNavButton out[4]) {
  if (!m || m->view == kLauncherViewLobbyRoom) return 0;
  if (m->view != kLauncherViewDashboard) {
    out[0] = {"< Back", launcher_back_target(m->view), x_max - kNavWidth, kNavWidth};
    return 1;
  }
  int n = 0;
  out[n++] = {"Settings", kLauncherViewSettings, 0, kNavWidth};
  if (m->mod_provider) out[n++] = {"Mods", kLauncherViewMods, 0, kNavWidth};
  if (m->assist_count > 0) out[n++] = {"Assist Tools", kLauncherViewAssist, 0, kNavWidth};
  if (m->credits_text && m->credits_text[0]) out[n++] = {"Credits", kLauncherViewCredits, 0, kNavWidth};
  // Settings is unconditional, so n is at least 1. With four buttons and x_max 1000 the row is 4 *
  // 110 + 3 * 6 = 458 wide: the left edges are 542, 658, 774 and 890, and the last button ends at
  // 1000.
  float x = x_max - (static_cast<float>(n) * kNavWidth + static_cast<float>(n - 1) * kNavGap);
  for (int i = 0; i < n; i++, x += kNavWidth + kNavGap) out[i].x = x;
  return n;
}

void launcher_lobby_badge(const LauncherModel* m, char* out, size_t size) {
  const RecompLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!p) {
    std::snprintf(out, size, "LOBBY");
    return;
  }
  char first[128] = "";
  // Holds the number of listed features minus one: -1 for none, 0 for one. Three enabled features,
  // the first named A, leave 2 and give "Mods: A +2 more".
  int more = -1;
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->user_data, i, &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
    // The precision bounds the read to the name field, so a name that fills it without a
    // terminator is still handled.
    if (more++ < 0) std::snprintf(first, sizeof first, "%.*s", static_cast<int>(sizeof f.name), f.name);
  }
  if (more < 0)
    std::snprintf(out, size, "Mods: vanilla match");
  else if (more == 0)
    std::snprintf(out, size, "Mods: %s", first);
  else
    std::snprintf(out, size, "Mods: %s +%d more", first, more);
}

void draw_header_nav(LauncherModel* m, float x_max, float y) {
  if (m && m->view == kLauncherViewLobbyRoom && g_th) {
    char badge[192];
    launcher_lobby_badge(m, badge, sizeof badge);
    const ImVec2 size = ImGui::CalcTextSize(badge);
    ImGui::SetCursorScreenPos(ImVec2(x_max - size.x, y + (kNavHeight - size.y) * 0.5f));
    ImGui::TextColored(launcher_theme_color(*g_th, kThemeHighlight), "%s", badge);
    return;
  }
  LauncherNavButton buttons[4];
  const int n = launcher_header_nav(m, x_max, buttons);
  for (int i = 0; i < n; i++) {
    ImGui::SetCursorScreenPos(ImVec2(buttons[i].x, y));
    if (ImGui::Button(buttons[i].label, ImVec2(buttons[i].width, kNavHeight))) launcher_model_set_view(m, buttons[i].view);
  }
}

bool launcher_quit_game_shown(const LauncherModel* m) { return m && m->in_game; }

bool launcher_netplay_button_shown(const LauncherModel* m) {
  return m && !m->in_game && m->netplay_available &&
         (m->view == kLauncherViewDashboard || m->view == kLauncherViewSettings || m->view == kLauncherViewController);
}

void draw_footer_left(LauncherModel* m, float left, float row_top) {
  if (m->view == kLauncherViewSettings && launcher_model_can_restore_defaults(m)) {
    // Centres the 34-high button in the 46-high row: (46 - 34) / 2 = 6.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top + 6.0f));
    if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  } else if (m->view == kLauncherViewDashboard) {
    // Centred in the 46-high row of the PLAY button.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
    // The checkbox flips only this copy; the setting itself is left to the model's request, and
    // the next frame shows whatever the setting then holds.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
  }
}

bool launcher_settings_two_columns(float available_width, float gap, float widest_label_width) {
  // With 1000 available and a gap of 16, half is 492, so labels up to 492 - 48 - 150 = 294 wide
  // still allow two columns.
  const float half = (available_width - gap) * 0.5f;
  return 3.0f * gap + widest_label_width + 150.0f <= half;
}
