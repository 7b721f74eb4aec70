// The Settings page's system, input and solar-sensor panels and the
// dashboard's identity panel.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/dashboard/launcher_panels.h"

namespace {

// Edit state of the two solar rows. ImGui rebuilds the panel each frame, so a half-typed value has
// to live here between frames. The buffers hold 15 and 7 characters plus the terminator.
bool s_zip_editing = false;
char s_zip_buf[16] = "";
bool s_cc_editing = false;
char s_cc_buf[8] = "";

ImVec4 col(const LauncherTheme& th, int slot) { return launcher_theme_color(th, slot); }
const char* tr(const char* s) { return launcher_i18n_text(s); }

// Callers must call EndChild whatever this returns, because ImGui pairs it with BeginChild even
// when the child is clipped. Only the contents depend on the result.
bool begin_panel(const char* id, const char* title) {
  const bool open = ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  if (open) eyebrow_tracked(tr(title));
  return open;
}

void row_label(const LauncherTheme& th, const char* label) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr(label));
}

// Moves to where a `w`-wide control ends at the row's right edge.
void right_align(float row_start, float avail, float w) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(row_start + avail - w);
}

// Applies to the item drawn just before the call, so it has to follow its control directly. The
// flag lets a greyed-out button still explain itself.
void tooltip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The shortened text is written to a local buffer, which is enough because ImGui formats the text
// before the call returns.
void elided_value(const LauncherTheme& th, const char* text, float width, int slot) {
  char shown[512];
  ImGui::TextColored(col(th, slot), "%s", elide_left(text, width, shown, sizeof shown));
}

// One editable text row of the solar panel (postal code, country).
void solar_edit_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* id, char* buf,
                    size_t size, bool* editing, float min_width, const char* value, const char* empty_text,
                    const char* save, const char* cancel, const char* edit,
                    void (*store)(LauncherModel*, const char*)) {
  const float g1 = launcher_theme_size(th, kThemeGapRow), g2 = launcher_theme_size(th, kThemeGapColumn);
  // Taken before the label moves the cursor, so right_align can measure from the row's start: a
  // start of 8, 400 available and a 78-wide button put that button at x = 330.
  const float row_start = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
  row_label(th, label);
  ImGui::SameLine(0.0f, g2);
  if (*editing) {
    // Leaves room for the Save and Cancel buttons, 78 each and 156 together, with a gap before
    // each one. The field never shrinks below min_width, even if the buttons then run past the
    // edge.
    ImGui::SetNextItemWidth(std::max(min_width, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * g1));
    const bool enter = ImGui::InputText(id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    // Enter and Save share one path. In the frame where Enter is pressed, Save is not drawn; the
    // row leaves edit mode on the next frame anyway.
    bool stored = enter;
    if (!enter) {
      ImGui::SameLine(0.0f, g1);
      stored = ImGui::Button(tr(save), ImVec2(78, 28));
    }
    if (stored) {
      store(m, buf);
      *editing = false;
    }
    ImGui::SameLine(0.0f, g1);
    // Only the flag changes. The typed text stays in the buffer but is never stored, and the next
    // Edit overwrites it.
    if (ImGui::Button(tr(cancel), ImVec2(78, 28))) *editing = false;
  } else {
    if (value[0])
      ImGui::TextColored(col(th, kThemeText), "%s", value);
    else
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", empty_text);
    right_align(row_start, avail, 78.0f);
    if (ImGui::Button(tr(edit), ImVec2(78, 28))) {
      // Starts from the stored value, not from the last typed text. snprintf cuts a value that is
      // too long for the buffer and still terminates it.
      std::snprintf(buf, size, "%s", value);
      *editing = true;
    }
  }
}

}  // namespace

void panel_system_draw(LauncherModel* m, const LauncherTheme& th) {
  // Pushed before the child opens and popped after EndChild, outside the if, so the style stack
  // stays balanced when the panel is clipped.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
  if (begin_panel("system", "SYSTEM")) {
    const float g1 = launcher_theme_size(th, kThemeGapRow), g2 = launcher_theme_size(th, kThemeGapColumn);
    const float row_start = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    const char* path = m->settings.bios_path;
    const bool set = path[0] != 0;
    // A profile that names its BIOS gets a status line and a Clear button. Without a name, the
    // branch below picks its texts and buttons by profile.
    if (m->bios_name && m->bios_name[0]) {
      row_label(th, "BIOS");
      ImGui::SameLine(0.0f, g2);
      // A chosen path wins over the search result, so "Found automatically" appears only when no
      // path is set and bios_ok is true.
      elided_value(th, set ? path : m->bios_ok ? "Found automatically" : "Not selected",
                   std::max(50.0f, avail - 120.0f - g1), set ? kThemeText : kThemeTextMuted);
      right_align(row_start, avail, 120.0f);
      if (ImGui::Button(tr("Select BIOS..."), ImVec2(120, 34))) {
        char title[160];
        std::snprintf(title, sizeof title, "Select %s", m->bios_name);
        request_bios_picker(m, title, false);
      }
      char status[320];
      ImGui::PushTextWrapPos(0.0f);
      if (m->bios_ok) {
        if (m->bios_status_text[0])
          std::snprintf(status, sizeof status, "%s", m->bios_status_text);
        else
          std::snprintf(status, sizeof status, "%s %s", m->bios_name, tr("OK"));
        // bios_flag2 turns the line of an accepted BIOS to the warning colour but leaves its text
        // alone. Without bios_ok, the warning colour is used in any case.
        ImGui::TextColored(col(th, m->bios_flag2 ? kThemeWarning : kThemeSuccess), "%s", status);
      } else {
        if (m->bios_status_text[0])
          std::snprintf(status, sizeof status, "%s", m->bios_status_text);
        else
          std::snprintf(status, sizeof status, "%s %s", m->bios_name, tr("required"));
        ImGui::TextColored(col(th, kThemeWarning), "%s", status);
      }
      ImGui::PopTextWrapPos();
      if (set) {
        // An empty path stands for no selection. The request goes through the model instead of
        // changing settings.bios_path here, and the Clear and OpenBIOS buttons below do the same.
        if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        char tip[320];
        std::snprintf(tip, sizeof tip,
                      "Forget this file and look for %s automatically (beside the game, then in bios/).", m->bios_name);
        tooltip(tip);
      }
    } else {
      const bool gba = launcher_profile_is(m, "gba"), psx = launcher_profile_is(m, "psx");
      row_label(th, "BIOS");
      ImGui::SameLine(0.0f, g2);
      elided_value(th, set ? path : gba ? tr("Retail GBA BIOS required") : "OpenBIOS", std::max(50.0f, avail - 96.0f - g1),
                   set ? kThemeText : kThemeTextMuted);
      right_align(row_start, avail, 96.0f);
      if (ImGui::Button(tr("Browse"), ImVec2(96, 34)))
        request_bios_picker(m, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
      // The psx profile has this second line at all times, since its button is greyed out rather
      // than hidden. Other profiles get it only while there is a path to clear.
      if (psx || set) {
        // Indents the button to the column where the value starts above: the label's width plus
        // the same gap. The label is measured in translation, as row_label draws it.
        ImGui::SetCursorPosX(row_start + ImGui::CalcTextSize(tr("BIOS")).x + g2);
        if (psx) {
          ImGui::BeginDisabled(!set);
          if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
          ImGui::EndDisabled();
          tooltip(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
          if (m->pgo_job) {
            ImGui::Dummy(ImVec2(0, 14.0f));
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                               tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                  "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
            ImGui::PopTextWrapPos();
            ImGui::Dummy(ImVec2(0, 8.0f));
            // Needs a selected disc image whose size text is not the "--" placeholder, and no
            // running job. The tooltip names the running job first, so a missing image is
            // mentioned only when no job is in the way.
            const bool ready = m->rom_set && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0 &&
                               !m->job_running;
            ImGui::BeginDisabled(!ready);
            if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
            ImGui::EndDisabled();
            tooltip(ready ? "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing "
                            "generated C (no setup wizard)."
                    : m->job_running ? "A build job is already running."
                                     : "Select a disc image first.");
          }
        } else {
          if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
          tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                      : "Stop using this BIOS and go back to the one included with this build.");
        }
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme& th) {
  if (begin_panel("identity", "ONLINE")) {
    ImGui::TextUnformatted(tr("Player name"));
    ImGui::SetNextItemWidth(-1.0f);
    // ImGui edits the settings field in place, bounded by its size, so each keystroke is in the
    // model at once. The solar rows differ: they hold a copy until it is saved.
    ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.identity_name,
                             sizeof m->settings.identity_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("The name other players see online (the console nickname). Leave empty for the default."));
    if (m->identity_note && m->identity_note[0]) {
      ImGui::Dummy(ImVec2(0, 4.0f));
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", m->identity_note);
      ImGui::PopTextWrapPos();
    }
  }
  ImGui::EndChild();
}

void panel_input_draw(LauncherModel* m, const LauncherTheme& th) {
  if (begin_panel("input", "INPUT")) {
    // Each row of the table binds a checkbox to the model's functions. A new option needs only a
    // new entry; a null tip means no tooltip.
    struct Box {
      const char* label;
      int (*available)(const LauncherModel*);
      int (*enabled)(const LauncherModel*);
      void (*toggle)(LauncherModel*);
      const char* tip;
    };
    const Box boxes[] = {
        {"Multitap", launcher_model_multitap_available, launcher_model_multitap_enabled, launcher_model_toggle_multitap,
         "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
         "Netplay lobbies with 3 or more players always use multitap."},
        {"Multitap analog (hack)", launcher_model_multitap_analog_available, launcher_model_multitap_analog_enabled,
         launcher_model_toggle_multitap_analog,
         "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
         "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."},
        {"Virtual Stylus", launcher_model_virtual_stylus_available, launcher_model_virtual_stylus_enabled,
         launcher_model_toggle_virtual_stylus, nullptr},
    };
    bool shown = false;
    for (const Box& b : boxes) {
      if (!b.available(m)) continue;
      // The gap is drawn before each box except the first one shown, so unavailable options leave
      // no empty space at the top or bottom.
      if (shown) ImGui::Dummy(ImVec2(0, launcher_theme_size(th, kThemeGapRow)));
      shown = true;
      // The checkbox works on a local copy and the model is only told to toggle. The next frame
      // reads the state again, so a toggle the model doesn't carry out shows as unchanged.
      const bool was = b.enabled(m) != 0;
      bool v = was;
      if (ImGui::Checkbox(b.label, &v) && v != was) b.toggle(m);
      if (b.tip && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
        ImGui::BeginTooltip();
        // Wraps the long tips at 320 pixels; without a wrap position ImGui would draw them as one
        // very wide line.
        ImGui::PushTextWrapPos(320.0f);
        ImGui::TextUnformatted(b.tip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
  }
  ImGui::EndChild();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme& th) {
  if (begin_panel("solar", "SOLAR SENSOR")) {
    const float g1 = launcher_theme_size(th, kThemeGapRow), g2 = launcher_theme_size(th, kThemeGapColumn);
    const float row_start = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
    // Read once, so the whole panel keeps to one mode within a frame. A click on Live or Fixed
    // swaps the controls below on the next frame. Values other than 0 count as fixed.
    const bool live = m->settings.solar_source == 0;
    row_label(th, "Light source");
    // The two 96-wide buttons and the gap between them are aligned as one block.
    right_align(row_start, avail, 192.0f + g1);
    if (ImGui::Button(live ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
    tooltip(tr("Read the current sunlight where you are."));
    ImGui::SameLine(0.0f, g1);
    if (ImGui::Button(!live ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
    tooltip(tr("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, 4.0f));
    if (!live) {
      row_label(th, "Level");
      ImGui::SameLine(0.0f, g2);
      // The slider moves a copy, and the setter runs only in frames where the value changes. Full
      // sun below works the same way.
      int step = m->settings.solar_manual_step;
      ImGui::SetNextItemWidth(200.0f);
      if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
    } else {
      solar_edit_row(m, th, "Postal code", "##solarzip", s_zip_buf, sizeof s_zip_buf, &s_zip_editing, 80.0f,
                     m->settings.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", "Save", "Cancel", "Edit",
                     launcher_model_set_solar_zip);
      ImGui::Dummy(ImVec2(0, 4.0f));
      // "us" is only the muted text shown for an empty country, so Edit then opens a blank field.
      // ImGui hides what follows ## but uses it in the ID, which separates these buttons from the
      // postal row's when both rows are being edited.
      solar_edit_row(m, th, "Country", "##solarcc", s_cc_buf, sizeof s_cc_buf, &s_cc_editing, 60.0f,
                     m->settings.solar_country, "us", "Save##cc", "Cancel##cc", "Edit##cc",
                     launcher_model_set_solar_country);
      ImGui::Dummy(ImVec2(0, 4.0f));
      row_label(th, "Full sun");
      ImGui::SameLine(0.0f, g2);
      // A stored value below 1 counts as unset and is shown as 900. That default isn't written
      // back until the slider is moved.
      int full = m->settings.solar_full_sun < 1 ? 900 : m->settings.solar_full_sun;
      ImGui::SetNextItemWidth(200.0f);
      if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, full);
      tooltip(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
  }
  ImGui::EndChild();
}
