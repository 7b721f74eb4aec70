// "Ignored & Blocked" and "Report Message".
#include <cstdio>

#include "launcher/recomp_moderation.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

// The array index is what m->np_report_reason stores, while only the code string goes to
// report_message; labels are for display. The report dialog's range check (0 to 6) and its loop
// bound of 7 are written out separately, so adding a reason means changing those as well as the
// size here and in the header. Entry 0 is also the fallback for an out-of-range index.
const NpReportReason kReasons[7] = {
    {"harassment", "Harassment"},     {"hate_speech", "Hate speech"}, {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"},           {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// Reads the moderation store afresh on each frame and keeps no copy of the list, so a removal
// shows up on the next draw. It needs no netplay callback table.
void draw_netplay_moderation_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Ignored & Blocked", m->np_moderation_open, 520.0f)) return;
  const int n = recomp_moderation_count();
  if (n < 1) {
    np_text(th, kThemeTextMuted, "Nobody is ignored or blocked.");
    np_text(th, kThemeTextMuted, "Right-click a player's name to add one.");
  } else {
    np_text(th, kThemeTextMuted,
            "Names are only labels -- the list follows the account, so renaming does not escape it.");
    ImGui::Spacing();
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable("##mod_list", 3, flags)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      for (int i = 0; i < n; i++) {
        char id[40], label[64];
        int level = 0;
        // An entry that cannot be read is skipped before PushID and TableNextRow, which keeps the
        // ID stack balanced and leaves no blank row.
        if (!recomp_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[96];
        // The display form is for drawing only. The raw label is tested for emptiness and is the
        // one handed back to the store on removal.
        emoji_display(label, shown, sizeof shown);
        ImGui::TextUnformatted(label[0] ? shown : "(unknown)");
        ImGui::TableNextColumn();
        if (level == 2)
          np_text(th, kThemeWarning, "Blocked");
        else
          np_text(th, kThemeTextMuted, "Ignored");
        ImGui::TableNextColumn();
        // The click is only remembered here, so that PopID runs before the break below can leave
        // the loop.
        const bool remove = ImGui::Button("Remove", ImVec2(84.0f, 0.0f));
        ImGui::PopID();
        if (remove) {
          // Removing moves the last entry into this place: the rest of the
          // list is drawn from the store's new order next frame.
          recomp_moderation_set(id, label, 0);
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) m->np_moderation_open = 0;
  np_end_modal(m->np_moderation_open);
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Report Message", m->np_report_open, 520.0f)) return;
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  char sender[96];
  emoji_display(m->np_report_name, sender, sizeof sender);
  np_text(th, kThemeTextMuted, "Reporting a message from");
  ImGui::SameLine(0.0f, 5.0f);
  ImGui::TextUnformatted(sender);
  ImGui::Spacing();

  // The index is brought into range before it is used on kReasons, both for the combo preview and
  // for the code that is sent.
  if (m->np_report_reason < 0 || m->np_report_reason > 6) m->np_report_reason = 0;
  np_text(th, kThemeTextMuted, "Reason");
  ImGui::SetNextItemWidth(260.0f);
  if (ImGui::BeginCombo("##report_reason", kReasons[m->np_report_reason].label)) {
    for (int i = 0; i < 7; i++)
      if (ImGui::Selectable(kReasons[i].label, i == m->np_report_reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::Spacing();
  np_text(th, kThemeTextMuted, "Anything to add (optional)");
  ImGui::SetNextItemWidth(460.0f);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->np_report_note,
                           sizeof m->np_report_note);
  ImGui::Spacing();
  np_text(th, kThemeTextMuted,
          "The server already has the message and records its own copy, along with a little of the conversation "
          "around it. Nothing is sent from here except the reason and your note.",
          460.0f);
  if (m->np_report_error[0]) {
    ImGui::Spacing();
    np_text(th, kThemeWarning, m->np_report_error);
  }
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->np_report_open = 0;
  ImGui::SameLine();
  // The button can only fire when the table, the callback and a message id are all present, so the
  // call below uses np without another null check.
  const bool can_send = np && np->report_message && m->np_report_id[0];
  if (!can_send) ImGui::BeginDisabled();
  if (ImGui::Button("Send Report", ImVec2(150.0f, 0.0f))) {
    const char* ids[1] = {m->np_report_id};
    // A non-zero result means failure: the dialog stays open with the reason and note intact for
    // another try, and the error text appears from the next frame.
    if (np->report_message(np->user_data, ids, 1, kReasons[m->np_report_reason].code, m->np_report_note) != 0) {
      np_copy(m->np_report_error, "Could not send the report. Are you still connected?");
    } else {
      m->np_report_open = 0;
      np_status(m, "Report sent to the moderation queue.");
    }
  }
  if (!can_send) ImGui::EndDisabled();
  np_end_modal(m->np_report_open);
}
