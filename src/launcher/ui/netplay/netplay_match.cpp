// The netplay layer's error codes, the match hand-over and the lobby room's
// footer with the host's PLAY.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

// Takes a lobby from its waiting room into a match and turns the netplay layer's error codes into
// messages. The footer draws from a fresh snapshot, np_lobby_play_gate decides whether PLAY is
// enabled, and a press runs np_start_match, which sends the settings before it asks the layer to
// start. The hand-over is a separate step: np_try_launch does nothing until the layer has a
// settled session, so it can be called repeatedly, and then checks the local game and mods before
// setting the play action. Results and messages meet in the LauncherModel.
bool s_lobby_rom_dismissed = false;

namespace {

// Pairs an exact code string with the full status line shown for it.
struct ErrorText {
  const char* code;
  const char* status;
};

// Codes whose whole effect is one status line.
constexpr ErrorText kErrorTexts[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy lobbyd main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// A null or empty noun becomes "ROM", so the messages built from it have no gap.
const char* media_word(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

}  // namespace

// Handles one pending code per call and then clears it, so that the same error is not reported
// again. A null or empty code means there is nothing to report.
void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
  if (!m || !np || !np->last_error) return;
  const char* code = np->last_error(np->user_data);
  if (!code || !code[0]) return;
  if (std::strcmp(code, "name_rejected") == 0) {
    // The rejected name is wiped and the name dialog opened, with the message shown there and not
    // in the status line.
    m->settings.netplay_name[0] = 0;
    m->np_name_open = 1;
    m->np_name_prompted = 1;
    np_copy(m->np_name_message, "That name can't be used. Please pick another one.");
  } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
    m->np_host_open = 1;
    np_copy(m->np_host_message, "That lobby name can't be used. Please rename the lobby.");
  } else if (std::strcmp(code, "cooldown") == 0) {
    const char* status = np->automatch_status ? np_str(np->automatch_status(np->user_data)) : "";
    // The layer's own text is preferred; without one the line reads "Matchmaking: Cooldown For
    // Declining".
    np_status(m, "Matchmaking: %s", status[0] ? status : "Cooldown For Declining");
  } else {
    const bool reachable = np->host_reachable && np->host_reachable(np->user_data) != 0;
    // Relay text takes precedence over the table. If it is null the table is searched, and a code
    // found in neither is shown raw, so an unknown error is still visible.
    const char* relay = launcher_model_relay_error_text(code, reachable ? 1 : 0);
    const char* status = relay;
    for (const ErrorText& e : kErrorTexts)
      if (!status && std::strcmp(code, e.code) == 0) status = e.status;
    if (status)
      np_copy(m->netplay_status, status);
    else
      np_status(m, "Lobby error: %s", code);
  }
  // Must stay last: code points to the layer's string, which may not survive the clear.
  if (np->clear_error) np->clear_error(np->user_data);
}

void np_try_launch(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np || !np->launch_info) return;
  RecompLauncherCNetplaySession record;
  // Zeroed first, so a settled field the layer leaves alone reads as not settled.
  std::memset(&record, 0, sizeof record);
  // No record or an unsettled one is the normal waiting state, so this returns without a message
  // and without taking anything.
  if (np->launch_info(np->user_data, &record) == 0 || record.settled == 0) return;
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_word(m));
    np_status(m, "Cannot start: select your %s first.", media_word(m));
    // The hand-over is used up even though the launch is refused, so the refusal is not repeated
    // for the same session. The mods failure below leaves it open.
    if (np->launch_taken) np->launch_taken(np->user_data);
    return;
  }
  const RecompLauncherCModProvider* mods = m->mod_provider;
  // Comes after the game check because the provider is given the path of the selected game. A
  // result of 0 is a failure; without a provider or this callback the step is skipped.
  if (mods && mods->clear_for_match && mods->clear_for_match(mods->user_data, launcher_model_rom_path(m)) == 0) {
    const char* error = mods->error ? np_str(mods->error(mods->user_data)) : "";
    np_copy(m->mods_status, error[0] ? error : "The mod operation failed.");
    // No launch_taken: the layer may offer the hand-over again.
    np_status(m, "Cannot start: %s",
              m->mods_status[0] ? m->mods_status : "this lobby's mods could not be applied on this machine.");
    return;
  }
  // The session is copied into the settings before the layer is told it was taken, and the action
  // is set last, so whoever acts on it finds the session in place.
  m->settings.netplay_session = record;
  if (np->launch_taken) np->launch_taken(np->user_data);
  m->action = kLauncherActionPlay;
}

// Maps the worst ping in milliseconds to an input delay. With rollback it goes by steps: 49 gives
// 4, 50 gives 5, 80 gives 7, and 200 or more gives 10.
int np_auto_input_delay(int ping, bool rollback) {
  if (rollback) {
    if (ping < 50) return 4;
    if (ping < 80) return 5;
    if (ping < 120) return 7;
    if (ping < 160) return 8;
    if (ping < 200) return 9;
    return 10;
  }
  // Without this line a ping of 0 would come out as 3, below the minimum of 4.
  if (ping <= 0) return 4;
  // Divides by 33 rounding up, caps that at 17 and adds 3. A ping of 33 gives 4, 34 gives 5, 100
  // gives 4 + 3 = 7, and the result stops at 20.
  return std::min((ping + 32) / 33, 17) + 3;
}

// Adds 4 to the delay, counting delays under 3 as 2, and caps the sum at 16. The automatic
// rollback delays of 4 to 10 thus give windows of 8 to 14.
int np_auto_rollback_window(int delay) { return std::min((delay < 3 ? 2 : delay) + 4, 16); }

void np_start_match(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  void* u = np->user_data;
  if (np->set_rollback) np->set_rollback(u, m->lobby_rollback_enabled);
  // Ends up as the highest latency among the other members. Starting at 0 means negative latencies
  // have no effect, and with no usable value the delay becomes 4.
  int ping = 0;
  if (np->member_count && np->member_get) {
    const int n = np->member_count(u);
    for (int i = 0; i < n; i++) {
      RecompLauncherCNetplayMember member;
      std::memset(&member, 0, sizeof member);
      // Here 0 means the entry could not be read, so it is skipped.
      if (np->member_get(u, i, &member) == 0 || member.is_local) continue;
      ping = std::max(ping, member.latency_ms);
    }
  }
  if (!m->np_input_delay_manual && np->set_input_delay) {
    m->lobby_input_delay = np_auto_input_delay(ping, m->lobby_rollback_enabled != 0);
    np->set_input_delay(u, m->lobby_input_delay);
  }
  // Must follow the delay step because the window is derived from lobby_input_delay, whether that
  // was computed or set by hand. With rollback, a ping of 90 gives delay 7 and window 11.
  if (m->lobby_rollback_enabled && !m->np_rollback_window_manual && np->set_rollback_window) {
    m->lobby_rollback_window = np_auto_rollback_window(m->lobby_input_delay);
    np->set_rollback_window(u, m->lobby_rollback_window);
  }
  // Sent before start_match so the start request sees the current state. A layer that cannot count
  // missing mods is reported as ready.
  if (np->set_mods_ready) np->set_mods_ready(u, np->missing_mod_count ? np->missing_mod_count(u) == 0 : 1);
  // This callback returns 0 on success, whereas launch_info returns 0 when it has nothing.
  if (np->start_match && np->start_match(u, &m->settings) == 0) {
    // Cleared before np_try_launch, so a refusal written there stays on screen.
    m->netplay_status[0] = 0;
    if (np->launch_ready && np->launch_ready(u) != 0)
      np_try_launch(m);
    else
      np_status(m, "Starting match\xE2\x80\xA6");
  } else {
    np_status(m, "Could not start lobby (need at least two players, or server rejected start).");
  }
}

// Picks one reason, the most basic first: too few players, then no local game, then the local
// player's files, then the others. The tooltip is null when PLAY is enabled, and the caller may
// pass null if it does not want one.
bool np_lobby_play_gate(const LobbySnapshot& s, const char** tooltip) {
  const char* tip = nullptr;
  bool enabled = false;
  const char* kFiles = "Select the files this lobby's mods need first";
  if (s.seated < 2 || s.local_cannot_launch) {
    tip = s.seated < 2 ? "Waiting for another player to join" : "Select your copy of the game first";
  } else if (s.waiting == 0 && s.needs_files == 0) {
    // Nobody else is holding things up here, so only the local player's own files can still block
    // the start.
    enabled = s.local_missing < 1;
    if (!enabled) tip = kFiles;
  } else if (s.local_missing >= 1) {
    tip = kFiles;
  } else if (s.waiting >= 1) {
    tip = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  } else {
    // Reached when nobody is waiting but needs_files is not 0. With two seated, waiting 0,
    // needs_files 1 and local_missing 0, PLAY stays off with this text.
    tip = "Waiting for every player to select the files this lobby's mods need";
  }
  if (tooltip) *tooltip = tip;
  return enabled;
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float x0, float y, float w,
                       void (*pick_game)(LauncherModel*)) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  LobbySnapshot s;
  np_lobby_snapshot(m, np, &s);
  const auto tr = launcher_i18n_text;
  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150.0f, 46.0f));
  // The count must match the four pushes above, and popping right after the button keeps the red
  // off the rest of the footer.
  ImGui::PopStyleColor(4);
  // There is no return after leaving, so the rest of the footer is still drawn this frame from the
  // snapshot taken above.
  if (leave) {
    s_lobby_rom_dismissed = false;
    m->np_direct_lobby = 0;
    m->np_room_settings_open = 0;
    m->np_lobby_mods_open = 0;
    m->lobby_room_size = 0;
    if (np->leave_lobby) np->leave_lobby(np->user_data);
    launcher_model_set_view(m, kLauncherViewLobbyList);
    m->lobby_flag = 0;
  }
  ImGui::SetCursorScreenPos(ImVec2(x0 + 160.0f, y));
  if (ImGui::Button(tr(s.is_host ? "Settings" : "Room Info"), ImVec2(130.0f, 46.0f))) {
    g_lobby_settings_synced = false;
    m->np_room_settings_open = 1;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip("%s", s.is_host ? "Room address, match settings, and the mod plan"
                                      : "Room address and the settings the host chose");
  if (m->mod_provider) {
    // Offsets leave 10 pixels between buttons: 150 + 10 = 160 for the second and 160 + 130 + 10 =
    // 300 here. Without a mod provider this place stays empty.
    ImGui::SetCursorScreenPos(ImVec2(x0 + 300.0f, y));
    if (ImGui::Button(tr(s.is_host ? "Mods" : "View Mods"), ImVec2(130.0f, 46.0f))) m->np_lobby_mods_open = 1;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
      ImGui::SetTooltip("%s", s.is_host ? "Pick the mods everyone in this lobby will run"
                                        : "See the mods the host has enabled for this lobby");
  }
  // Left edge of a 210-pixel button that ends at the footer's right border.
  const float right = x0 + w - 210.0f;
  if (!s.is_host) {
    if (s.local_cannot_launch) {
      ImGui::SetCursorScreenPos(ImVec2(right, y));
      char label[64];
      std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", media_word(m));
      // pick_game may be null, in which case a press is ignored.
      if (neon_cta("##lobby_select_rom", label, ImVec2(210.0f, 46.0f), true, true) && pick_game) pick_game(m);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
      const char* text = "Waiting for the host to start\xE2\x80\xA6";
      ImGui::SetCursorScreenPos(ImVec2(right, y + (46.0f - ImGui::GetTextLineHeight()) * 0.5f));
      np_text(th, kThemeTextMuted, text);
    }
    return;
  }
  const char* tip = nullptr;
  const bool enabled = np_lobby_play_gate(s, &tip);
  ImGui::SetCursorScreenPos(ImVec2(right, y));
  const bool play = neon_cta("##lobby_play", tr("PLAY"), ImVec2(210.0f, 46.0f), enabled, true);
  // AllowWhenDisabled is needed because the tip explains why PLAY is off.
  if (tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
  if (play) np_start_match(m);
}
