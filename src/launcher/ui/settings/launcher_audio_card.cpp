/*
 * Draws the audio settings rows from the launcher model and sends the user's changes back through
 * launcher_model calls. Volume is drawn for every game, while the other rows depend on the console
 * or on what the model offers. Nothing is kept here between frames, so the model is the only state
 * and has to be valid when drawing.
 */
#include "launcher/ui/settings/launcher_audio_card.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/settings/launcher_settings_rows.h"

namespace {

// The consoles whose sound runs at one fixed rate.
bool rate_fixed(const LauncherModel* m) {
  // strcmp gives 0 on a match. Without a profile or key the answer is false, so the rate row is
  // shown.
  return m->profile && m->profile->key && (!std::strcmp(m->profile->key, "nes") || !std::strcmp(m->profile->key, "nds"));
}

}  // namespace

// These tests repeat the conditions on the same rows in draw_audio_controls, so the two have to
// change together. A null model gives false.
bool audio_card_has_optional_rows(const LauncherModel* m) {
  return m && (m->audio_device_count > 0 || m->spu_hq_offered || m->language_count > 0);
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked("AUDIO");
  if (!rate_fixed(m)) {
    settings_row_label(th, "Sample rate");
    settings_row_control(th, 150);
    if (ImGui::Button(launcher_model_freq_label(m), ImVec2(150, 30))) launcher_model_cycle_freq(m);
  }

  settings_row_label(th, "Volume");
  settings_row_control(th, 150);
  ImGui::PushID("vol");
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const bool minus = ImGui::Button("-", ImVec2(32, 30));
  // The parts add up to the 150 reserved above: 32 for minus, 6, a slot of 74 with the number
  // centred in it, 6, and 32 for plus. If the control starts at 100, the slot runs from 138 to 212
  // and plus begins at 218.
  const float slot = start.x + 32 + 6;
  char value[16];
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  ImGui::SameLine(0, 0);
  ImGui::SetCursorScreenPos(ImVec2(slot + (74 - ImGui::CalcTextSize(value).x) * 0.5f, start.y));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
  ImGui::SameLine(0, 0);
  ImGui::SetCursorScreenPos(ImVec2(slot + 74 + 6, start.y));
  const bool plus = ImGui::Button("+", ImVec2(32, 30));
  ImGui::PopID();
  // Applied after the number is drawn, so the new volume appears on the next frame.
  if (plus) launcher_model_volume_delta(m, 5);
  else if (minus) launcher_model_volume_delta(m, -5);

  if (m->audio_device_count > 0) {
    settings_row_label(th, "Output device");
    ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
      // An empty stored name means the system default, and passing null selects it.
      if (ImGui::Selectable("(system default)", m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; i++) {
        const char* name = m->audio_device_names ? m->audio_device_names[i] : nullptr;
        if (!name || !*name) continue;
        // The index keeps the IDs of devices with equal names apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }

  if (m->spu_hq_offered) {
    settings_row_label(th, "High-quality SPU");
    settings_row_control(th, ImGui::GetFrameHeight());
    bool on = m->settings.spu_hq != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
  }

  if (m->msu1_offered) {
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_note && *m->msu1_note) {
      ImGui::SameLine(0, 6);
      ImGui::TextColored(launcher_theme_color(th, kThemeAccent), "(?)");
      if (ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
        ImGui::TextUnformatted(m->msu1_note);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine(0, 14);
    // Leaves room for the Browse button. With 300 left and an inner spacing of 4 the path gets
    // 218, and never less than 50.
    const float fit = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - ImGui::GetStyle().ItemInnerSpacing.x);
    char shown[512];
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : "(not set)", fit, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", shown);
    settings_row_control(th, 78);
    if (ImGui::Button("Browse", ImVec2(78, 30))) {
      // A null path leaves the folder as it was. The callback holds the bare model pointer, so the
      // model has to be alive whenever it runs.
      ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* path) {
        if (path) launcher_model_set_msu1_dir(m, path);
      });
    }
  }

  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked("LOCALIZATION");
    settings_row_label(th, "Language");
    settings_row_control(th, 150);
    if (ImGui::Button(launcher_model_language_label(m), ImVec2(150, 30))) launcher_model_cycle_language(m);
  }
}
