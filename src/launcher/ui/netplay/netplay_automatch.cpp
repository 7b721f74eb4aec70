// Automatch: the footer entry, the queue picker and the match offer.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

namespace {

// Drives automatch from the integer that the provider's automatch_state returns, read afresh by
// each function instead of kept in the model. State 1 means queued, and 2 and 3 mean a match offer
// is up, with 3 drawn as waiting for the other player. The footer entry joins or leaves the queue,
// going through the queue picker when there are two or more queues to choose from. The offer popup
// opens and closes by following the state. The model holds only the picker's open flag, the latch
// for the offer popup and the status line.
constexpr const char* kJoinFailed = "Could not join the automatch queue.";

// A missing table or callback reads as 0, neither queued nor in an offer. A result of 1, 2 or 3
// therefore also proves that np is not null, which the callers rely on.
int state_of(const RecompLauncherCNetplayCallbacks* np) {
  return np && np->automatch_state ? np->automatch_state(np->user_data) : 0;
}
bool in_offer(int state) { return state == 2 || state == 3; }

// The caller must have checked automatch_join. A zero return is a refusal: the provider's own
// status text is shown if it has one, else kJoinFailed. Success clears the line so an earlier
// refusal does not linger.
void join_queue(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, const char* id) {
  if (np->automatch_join(np->user_data, id) != 0) {
    const char* status = np->automatch_status ? np_str(np->automatch_status(np->user_data)) : "";
    np_copy(m->netplay_status, status[0] ? status : kJoinFailed);
  } else {
    m->netplay_status[0] = 0;
  }
}

}  // namespace

// One entry point for both the wide button and the narrow footer menu. While queued it only
// leaves. Otherwise two or more queues open the picker, and fewer, or no count callback, join at
// once without asking.
void np_automatch_action(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  if (state_of(np) == 1) {
    if (np->automatch_leave) np->automatch_leave(np->user_data);
    return;
  }
  if (np->automatch_queue_count && np->automatch_queue_count(np->user_data) >= 2) {
    m->np_queue_picker_open = 1;
    return;
  }
  if (np->automatch_join) join_queue(m, np, "");
}

void np_automatch_label(const LauncherModel* m, char* out, size_t size) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  char label[96];
  // State 1 implies a table, so np needs no check of its own here. The waiting time is split into
  // minutes and padded seconds: 125 seconds gives 2:05.
  if (state_of(np) == 1) {
    const int seconds = np->automatch_seconds ? np->automatch_seconds(np->user_data) : 0;
    std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s %d:%02d", launcher_i18n_text("Queued"), seconds / 60,
                  seconds % 60);
  } else {
    std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s", launcher_i18n_text("Automatch"));
  }
  emoji_display(label, out, size);
}

// Stays enabled while queued, because the same click then leaves the queue. Only missing support
// or an open offer disables it.
bool np_automatch_enabled(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  return np && np->automatch_supported && np->automatch_supported(np->user_data) != 0 && !in_offer(state_of(np));
}

// The tests run in the same order as in np_automatch_enabled, so a disabled entry gets the reason
// that disabled it.
const char* np_automatch_tooltip(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np || !np->automatch_supported) return "This build has no automatch support yet";
  if (np->automatch_supported(np->user_data) == 0) return "This lobby server does not offer automatch";
  const int state = state_of(np);
  if (in_offer(state)) return "Answer the match offer to continue";
  if (state == 1) {
    const int waiting = np->automatch_waiting ? np->automatch_waiting(np->user_data) : 0;
    return waiting > 0 ? "Others are waiting in this queue - click to leave"
                       : "Nobody else is waiting yet - click to leave";
  }
  return "Queue for a match against anyone else waiting";
}

void np_automatch_button(LauncherModel* m, const char* label) {
  // Taken before the button is drawn, since drawing it moves the cursor and the waiting count
  // below is placed from this corner.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (neon_cta("##np_automatch", label, ImVec2(190.0f, 46.0f), np_automatch_enabled(m), false))
    np_automatch_action(m);
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", np_automatch_tooltip(m));
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  // The state is read again after the button, so a click that changed it already counts in this
  // frame.
  if (state_of(np) != 1 || !g_th) return;
  char waiting[32];
  std::snprintf(waiting, sizeof waiting, "%d waiting", np->automatch_waiting ? np->automatch_waiting(np->user_data) : 0);
  const float w = ImGui::CalcTextSize(waiting).x;
  // Written straight to the draw list, so the count takes no layout space. It is centred under the
  // 190 pixel button: a 60 pixel text starts 65 pixels in.
  ImGui::GetWindowDrawList()->AddText(ImVec2(p.x + (190.0f - w) / 2, p.y + 46.0f + 2.0f),
                                      launcher_theme_u32(*g_th, kThemeTextMuted), waiting);
}

void draw_netplay_queue_picker(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  if (!np_begin_modal("Automatch", m->np_queue_picker_open)) return;
  np_text(th, kThemeText,
          "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
          "queueing here, so neither side can change them once a pair is found.",
          420.0f);
  ImGui::Spacing();
  const int n = np->automatch_queue_count ? np->automatch_queue_count(np->user_data) : 0;
  if (n >= 1 && np->automatch_queue_get) {
    for (int i = 0; i < n; i++) {
      RecompLauncherCNetplayQueue queue;
      std::memset(&queue, 0, sizeof queue);
      // An unreadable queue is skipped before PushID, which keeps the ID stack balanced.
      if (np->automatch_queue_get(np->user_data, i, &queue) == 0) continue;
      ImGui::PushID(i);
      if (ImGui::Button(queue.name[0] ? queue.name : queue.id, ImVec2(280.0f, 34.0f))) {
        if (np->automatch_join)
          join_queue(m, np, queue.id);
        // Closes the picker whether or not the join was accepted; a refusal shows up in the status
        // line.
        m->np_queue_picker_open = 0;
      }
      if (queue.description[0]) np_text(th, kThemeTextMuted, queue.description, 420.0f);
      if (queue.release[0]) {
        char release[80];
        std::snprintf(release, sizeof release, "Release %s", queue.release);
        np_text(th, kThemeTextMuted, release);
      }
      ImGui::PopID();
      ImGui::Spacing();
    }
  } else if (n == 0) {
    np_text(th, kThemeWarning, "This server has no automatch queues.");
  }
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->np_queue_picker_open = 0;
  np_end_modal(m->np_queue_picker_open);
}

void draw_netplay_offer_popup(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  const int state = state_of(np);
  const bool offer = in_offer(state);
  if (offer) {
    // OpenPopup must run once per offer, not every frame. The latch survives the step from state 2
    // to 3 and is released when the offer ends, so the next offer opens the popup again.
    if (!m->np_offer_opened) {
      m->np_offer_opened = 1;
      ImGui::OpenPopup("Match found");
    }
  } else {
    m->np_offer_opened = 0;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The offer ended while the popup was up. CloseCurrentPopup works only between Begin and End, so
  // the popup is entered once more to close it.
  if (!offer) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  RecompLauncherCNetplayOffer details;
  std::memset(&details, 0, sizeof details);
  // Without details the popup still works: it shows a generic line and the buttons, but no name,
  // latency or countdown.
  const bool have = np->automatch_offer && np->automatch_offer(np->user_data, &details) != 0;
  char name[96] = "";
  if (have) {
    np_draw_country_flag(th, details.country);
    emoji_display(details.name[0] ? details.name : "Opponent", name, sizeof name);
    ImGui::TextUnformatted(name);
    if (details.handle[0]) {
      ImGui::SameLine();
      char handle[80];
      std::snprintf(handle, sizeof handle, "@%s", details.handle);
      np_text(th, kThemeTextMuted, handle);
    }
    ImGui::Spacing();
    char line[128];
    if (details.queue[0]) {
      std::snprintf(line, sizeof line, "Queue: %s", details.queue);
      np_text(th, kThemeTextMuted, line);
    }
    if (details.latency_ms < 0)
      std::snprintf(line, sizeof line, "Estimated latency: unknown");
    else
      std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", details.latency_ms);
    np_text(th, kThemeTextMuted, line);
    ImGui::Spacing();
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
    ImGui::Spacing();
  }
  if (state == 3) {
    char line[160];
    // When the offer has no name, the name buffer holds the "Opponent" fallback, so the sentence
    // uses "the other player" instead.
    std::snprintf(line, sizeof line, "Waiting for %s to accept...", have && details.name[0] ? name : "the other player");
    np_text(th, kThemeHighlight, line);
    ImGui::Spacing();
    np_text(th, kThemeTextMuted, "If they decline you go back to the front of the queue, not the back.");
  } else {
    if (have) {
      char line[48];
      std::snprintf(line, sizeof line, "Auto-declines in %ds", details.seconds_left);
      // The countdown turns to the warning colour from 5 seconds down.
      np_text(th, details.seconds_left < 6 ? kThemeWarning : kThemeText, line);
    }
    ImGui::Spacing();
    if (ImGui::Button("Accept", ImVec2(140.0f, 34.0f)) && np->automatch_respond) np->automatch_respond(np->user_data, 1);
    ImGui::SameLine();
    if (ImGui::Button("Decline", ImVec2(140.0f, 34.0f)) && np->automatch_respond) np->automatch_respond(np->user_data, 0);
    np_text(th, kThemeTextMuted, "Declining or letting this lapse puts you on a short queue cooldown.");
  }
  ImGui::EndPopup();
}
