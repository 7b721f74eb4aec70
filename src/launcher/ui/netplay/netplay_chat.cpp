// The chat widget of the server and lobby chats, and the player menu.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_texts.h"
#include "launcher/recomp_moderation.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

// Draws a chat log with an input row below it, plus the right-click menu on a sender's name. The
// panel pulls lines one by one through the ChatPanelIo callbacks, drops those of ignored accounts
// and attaches np_player_menu to the names that remain; that menu changes the moderation level
// kept per account. Text goes through emoji_display on its way to the screen and through
// emoji_restore before io.send. The caller owns the input buffer, the last sequence and the
// refocus flag, which must survive from frame to frame.
void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* unavailable_text,
                     char input[256], uint32_t* last_sequence, uint8_t* refocus) {
  ImGui::PushID(id);
  np_text(th, kThemeHighlight, title);
  ImGui::Spacing();
  // The input row is reserved first, and the log gets the rest but at least 80 pixels: 400
  // available with a 20 pixel frame leaves 370.
  const float log_h = std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f), 80.0f);
  const int count = io.count ? io.count(io.user) : 0;
  if (ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_h), ImGuiChildFlags_Borders)) {
    ImGui::PushTextWrapPos(0.0f);
    uint32_t newest = 0;
    if (count < 1) np_text(th, kThemeTextMuted, empty_text);
    for (int i = 0; i < count; i++) {
      RecompLauncherCNetplayChatLine line;
      std::memset(&line, 0, sizeof line);
      if (!io.get || io.get(io.user, i, &line) == 0) continue;
      line.text[sizeof line.text - 1] = 0;
      // Taken before the ignore test, so a hidden line still counts as the newest one.
      newest = line.sequence;
      char text[640];
      emoji_display(line.text, text, sizeof text);
      if (line.system) {
        np_text(th, kThemeTextMuted, text);
        continue;
      }
      if (!line.own && recomp_moderation_is_ignored(line.account_id)) continue;
      char name[128];
      emoji_display(line.name[0] ? line.name : "?", name, sizeof name);
      // Every line reuses the popup name "##player_menu", so the index keeps their IDs apart.
      ImGui::PushID(i);
      np_text(th, line.own ? kThemeSuccess : kThemeAccent, name);
      if (!line.own) np_player_menu(m, th, line.account_id, line.name, line.message_id);
      ImGui::SameLine(0.0f, 6.0f);
      ImGui::TextUnformatted(text);
      ImGui::PopID();
    }
    // Scrolling only when the sequence changes lets the user read older lines without being pulled
    // back down each frame.
    if (newest != *last_sequence) {
      ImGui::SetScrollHereY(1.0f);
      *last_sequence = newest;
    }
    ImGui::PopTextWrapPos();
  }
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72.0f - 8.0f);
  // The focus call applies to the next widget, so it must come directly before the input field.
  if (*refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  const bool entered =
      ImGui::InputTextWithHint("##chat_edit", hint, input, 256,
                               ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                               emoji_input_callback);
  // Enter takes the focus away from the field; the flag gives it back on the next frame.
  if (entered) *refocus = 1;
  ImGui::SameLine(0.0f, 8.0f);
  const bool send = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72.0f, 0.0f));
  if (entered || send) {
    const char* start = input;
    while (*start == ' ') start++;
    // Text made only of spaces is not sent and stays in the field.
    if (*start) {
      for (size_t n = std::strlen(input); n > 0 && input[n - 1] == ' '; n--) input[n - 1] = 0;
      char raw[1024];
      emoji_restore(start, raw);
      // The field is emptied only when the send returns 0, so a failed message can be tried again.
      if (io.send && io.send(io.user, raw) == 0)
        input[0] = 0;
      else
        np_copy(m->netplay_status, unavailable_text);
    }
  }
  ImGui::PopID();
}

// Must follow the name's text item directly, because the popup opens on a right click on the last
// item drawn. It draws nothing unless netplay_mode is 2.
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account_id, const char* name,
                    const char* message_id) {
  if (m->netplay_mode != 2) return;
  if (!ImGui::BeginPopupContextItem("##player_menu", ImGuiPopupFlags_MouseButtonRight)) return;
  char title[96];
  emoji_display(name && name[0] ? name : "Player", title, sizeof title);
  np_text(th, kThemeTextMuted, title);
  ImGui::Separator();
  if (account_id && account_id[0]) {
    const int level = recomp_moderation_level(account_id);
    // Level 0 is neither, 1 ignored, 2 blocked. Blocking includes ignoring, so this entry is
    // ticked but disabled at level 2.
    if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, level != 2))
      recomp_moderation_set(account_id, name, level == 0 ? 1 : 0);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", level == 2 ? "Already blocked, which includes this"
                                         : "Hide their chat. They can still be in your lobby.");
    // Unblocking goes to 0, even if the player was at level 1 before the block.
    if (ImGui::MenuItem("Block Player", nullptr, level == 2)) recomp_moderation_set(account_id, name, level != 2 ? 2 : 0);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    const RecompLauncherCNetplayCallbacks* np = m->netplay;
    if (message_id && message_id[0] && np && np->report_message) {
      ImGui::Separator();
      if (ImGui::MenuItem("Report Message...")) {
        // The id and name are copied because the chat line they point into is a local of the
        // panel's loop.
        np_copy(m->np_report_id, message_id);
        np_copy(m->np_report_name, name && name[0] ? name : "Player");
        m->np_report_reason = 0;
        m->np_report_note[0] = 0;
        m->np_report_error[0] = 0;
        m->np_report_open = 1;
      }
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Send this line to the server's moderation queue. The server records what IT relayed, not text from here.");
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->np_moderation_open = 1;
  } else {
    np_text(th, kThemeTextMuted, "Signed-out players cannot be ignored:");
    np_text(th, kThemeTextMuted, "there is no account to remember.");
  }
  ImGui::EndPopup();
}
