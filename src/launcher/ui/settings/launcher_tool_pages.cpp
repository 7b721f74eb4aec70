// The hotkeys panel of the Settings page and the Assist Tools and Credits
// pages. The pages only start captures; the loop takes the key or button.
#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/frame/launcher_pages.h"

namespace {

ImVec4 col(const LauncherTheme& th, int slot) { return launcher_theme_color(th, slot); }
const char* tr(const char* s) { return launcher_i18n_text(s); }

// A pad counts as player 1's if either its joystick id or its GUID text matches, so a pad whose id
// has changed is still found by GUID. An id of 0 matches nothing, and an empty GUID on either side
// is skipped; otherwise an unset slot would match a pad that reports none.
bool player1_pad_connected(const LauncherModel* m) {
  const int id = m->pad_joystick_id[0];
  const char* key = m->settings.pad_guid[0];
  for (int i = 0; i < g_pad_count; i++) {
    if (id != 0 && static_cast<int>(g_pads[i].joystick_id) == id) return true;
    if (key[0] && g_pads[i].guid[0] && std::strcmp(key, g_pads[i].guid) == 0) return true;
  }
  return false;
}

// A wrap position of 0 wraps at the right edge of the content region. The text goes through "%s",
// so a percent sign in a model string is printed as it stands.
void wrapped(const LauncherTheme& th, int slot, const char* text) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(col(th, slot), "%s", text);
  ImGui::PopTextWrapPos();
}

}  // namespace

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& th) {
  if (ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(tr("HOTKEYS"));
    // Bit i of the mask stands for hotkey i. Both loops below test it, so a hidden hotkey neither
    // takes a cell nor widens the name column.
    const uint32_t mask = launcher_model_hotkeys_visible_mask(m);
    float widest = 0.0f;
    for (int i = 0; i < 18; i++)
      if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
    // Every button starts this far from the left of its cell. With a widest name of 100 pixels
    // this is 116; a name 60 wide then gets 56 of spacing at the SameLine below, and 60 + 56 is
    // again 116.
    const float l = widest + 16.0f;
    // One column for each full 280 pixels, held between 1 and 3: 700 pixels give 2, 200 give 0
    // raised to 1, and 1200 give 4 cut to 3.
    const int columns = std::max(1, std::min(3, static_cast<int>(ImGui::GetContentRegionAvail().x / 280.0f)));
    if (ImGui::BeginTable("hk", columns)) {
      for (int i = 0; i < 18; i++) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        // Several rows can show the same label, such as "(unbound)", so the index keeps their
        // button ids apart.
        ImGui::PushID(i);
        const char* name = tr(launcher_hotkey_name(i));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th, kThemeTextMuted), "%s", name);
        ImGui::SameLine(0.0f, l - ImGui::CalcTextSize(name).x);
        // Worked out once, before the button. A click may start a capture for this row, and
        // testing the model again afterwards could pop a colour that was never pushed.
        const bool pending = m->hk_capture_active && m->hk_capture_index == i;
        if (pending) ImGui::PushStyleColor(ImGuiCol_Button, col(th, kThemeAccent));
        const char* label = pending ? tr("[ press... ]") : m->hotkey_labels[i][0] ? m->hotkey_labels[i] : tr("(unbound)");
        if (ImGui::Button(label, ImVec2(130.0f, 0.0f))) launcher_model_begin_hk_capture(m, i);
        if (pending) ImGui::PopStyleColor();
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (m->hotkey_notice[0]) {
      wrapped(th, kThemeWarning, m->hotkey_notice);
      // Static because the view state has to last from one frame to the next.
      static NoticeInView s_notice_view;
      keep_notice_in_view(&s_notice_view, m->hotkey_notice);
    }
  }
  // ImGui wants EndChild whatever BeginChild returned, so it stands outside the block, unlike
  // EndTable, which is called only after a successful BeginTable.
  ImGui::EndChild();
}

void draw_assist_tools_page(LauncherModel* m, const LauncherTheme& th) {
  if (ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    // The checkbox needs a bool while the setting is a number, so a copy is edited and written
    // back as 1 or 0 only when it is toggled.
    bool on = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6.0f));
    wrapped(th, kThemeTextMuted,
            m->assist_description && m->assist_description[0]
                ? m->assist_description
                : "This optional host mode enables game-specific convenience features. The game window should "
                  "disclose when it is active.");
    // With equal or reversed limits there is no range to choose from, so the whole section stays
    // out. The slider writes straight into the settings and shows 4 as "4x".
    if (m->fast_forward_max > m->fast_forward_min) {
      ImGui::Dummy(ImVec2(0, 8.0f));
      ImGui::TextColored(col(th, kThemeHighlight), "%s", tr("FAST-FORWARD SPEED"));
      ImGui::TextColored(col(th, kThemeTextMuted), "%s", "Target emulation speed while Fast-forward is held or latched.");
      ImGui::SetNextItemWidth(360.0f);
      ImGui::SliderInt("##assist_fast_forward_speed", &m->settings.fast_forward_speed, m->fast_forward_min,
                       m->fast_forward_max, "%dx");
    }
    if (m->settings_bindings) {
      ImGui::Dummy(ImVec2(0, 8.0f));
      // Limits the rows to 8 whatever the model reports; a negative count becomes 0 and hides the
      // section. The loops below index the names and both binding arrays with this count.
      const int count = std::clamp(m->assist_count, 0, 8);
      if (count >= 1 && m->assist_action_names) {
        const bool assist_mode = m->assist_gated != 0;
        ImGui::TextColored(col(th, kThemeHighlight), "%s", assist_mode ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
        ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                           assist_mode ? "Global controls; they only operate while Assist Tools is enabled."
                                       : "Press a controller button or chord.");
        // Other profiles get the controller column at all times; "psx" gets it only while player
        // 1's source is the gamepad (2) and that pad is connected. The column count, the headers
        // and the row cells must all follow this one flag, or the cells would shift.
        const bool pad_column =
            !launcher_profile_is(m, "psx") || (m->settings.player_source[0] == 2 && player1_pad_connected(m));
        if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2,
                              ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
          ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150.0f);
          ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180.0f);
          if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180.0f);
          ImGui::TableHeadersRow();
          for (int i = 0; i < count; i++) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->assist_action_names[i] ? m->assist_action_names[i] : "");
            ImGui::TableNextColumn();
            // One set of capture fields serves both columns: capture_pad tells them apart and
            // capture_button holds the row. A pad capture on row 2 therefore marks only the
            // controller button of row 2 as pending.
            const bool pending_key = m->capture_active && m->capture_assist && !m->capture_pad && m->capture_button == i;
            // Scancode 0 means no key is bound. SDL returns an empty name for a scancode it cannot
            // name, and that shows as "(unbound)" too.
            const int key = m->settings.assist_key_bindings[i];
            const char* key_name = key ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
            // The key and pad buttons of a row can carry the same label, so each gets its own id
            // scope within the row's.
            ImGui::PushID("key");
            if (ImGui::Button(pending_key ? "[ press a key... ]" : key_name && key_name[0] ? key_name : "(unbound)",
                              ImVec2(170.0f, 0.0f)))
              launcher_model_begin_assist_capture(m, i, 0);
            ImGui::PopID();
            if (pad_column) {
              ImGui::TableNextColumn();
              const bool pending_pad = m->capture_active && m->capture_assist && m->capture_pad && m->capture_button == i;
              const int code = m->settings.assist_pad_bindings[i];
              char pad[96], label[112];
              settings_pad_label(code, pad, sizeof pad);
              // On "psx", codes 1 to 999 are single buttons and are shown with the Select they
              // need. The label fits at its longest: 9 characters of prefix, 95 of pad name and
              // the terminator make 105 of 112 bytes.
              std::snprintf(label, sizeof label, launcher_profile_is(m, "psx") && code >= 1 && code <= 999 ? "select + %s" : "%s", pad);
              ImGui::PushID("pad");
              if (ImGui::Button(pending_pad ? "[ press a button... ]" : label, ImVec2(170.0f, 0.0f)))
                launcher_model_begin_assist_capture(m, i, 1);
              ImGui::PopID();
            }
            ImGui::PopID();
          }
          ImGui::EndTable();
        }
        if (pad_column && launcher_profile_is(m, "psx")) {
          // Uses the same 1 to 999 range as the row labels, so the hint appears exactly when some
          // row shows the "select + " prefix.
          bool single = false;
          for (int i = 0; i < count; i++)
            single |= m->settings.assist_pad_bindings[i] >= 1 && m->settings.assist_pad_bindings[i] <= 999;
          if (single)
            ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                               "Single-button shortcuts fire with Select held; capture two buttons together for a "
                               "chord without Select.");
        } else if (!pad_column) {
          // Reached only under "psx", since other profiles always have the column. The text tells
          // a missing pad from an input source that is not a gamepad.
          ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                             m->settings.player_source[0] == 2
                                 ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                 : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
        }
        if (ImGui::Button(assist_mode ? "Reset Assist Controls" : "Reset Host Shortcuts"))
          launcher_model_reset_assist_bindings(m);
        if (m->capture_active && m->capture_assist)
          ImGui::TextColored(col(th, kThemeWarning), "%s", "Listening... (Esc cancels, Backspace unbinds)");
      }
    }
  }
  ImGui::EndChild();
}

void draw_credits_page(LauncherModel* m, const LauncherTheme& th) {
  if (ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(tr("CREDITS"));
    wrapped(th, kThemeText,
            m->credits_text && m->credits_text[0] ? m->credits_text : "Credits have not been supplied for this title.");
  }
  ImGui::EndChild();
}
