// The lobby browser (view 3): lobbies, players online, the connection text,
// the switch into the lobby room and the browser's footer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_texts.h"
#include "launcher/recomp_moderation.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/common/recomp_emoji.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"

// Draws the lobby browser afresh each frame and moves the launcher between it and the lobby room.
// draw_netplay loads the network settings once, requests a list when lobby_flag is clear, polls
// the provider, and only then reads the connection state and lays out the lobbies, players and
// chat. np_lobby_room_switch follows the provider's idea of being in a lobby and clears lobby_flag
// on the way out, which makes the browser fetch a new list. This flag is cleared on every switch
// in either direction, so a room's settings never count as synced from an earlier visit.
bool g_lobby_settings_synced = false;

namespace {

// Holds for the whole process, not per visit: the saved settings are applied on the first draw
// only.
bool network_settings_loaded = false;
// The blocked list last sent, and whether it went out on this connection.
bool s_was_connected = false;
char s_last[10496];

// Calls an optional callback that takes just the user data. A null table or callback answers 0, so
// a provider without is_connected counts as not connected.
int ask(const RecompLauncherCNetplayCallbacks* np, int (*op)(void*)) { return np && op ? op(np->user_data) : 0; }

// Runs with every drawn lobby list but sends only on a new connection or when the list has
// changed.
void np_push_blocks(const RecompLauncherCNetplayCallbacks* np) {
  if (!np->push_blocked) return;
  // Static to keep some 10 KB off the stack, and sized like s_last so that the whole-buffer copy
  // below fits exactly.
  static char list[sizeof s_last];
  recomp_moderation_blocked_list(list, sizeof list);
  if (ask(np, np->is_connected)) {
    if (s_was_connected && std::strcmp(list, s_last) == 0) return;
    std::memcpy(s_last, list, sizeof s_last);
    s_was_connected = true;
    np->push_blocked(np->user_data, list);
  } else {
    // Forgetting the connection makes the next one send the list again, even if its text is
    // unchanged.
    s_was_connected = false;
  }
}

// Moves text down so a line sits in the middle of a row of `row` pixels.
void centre_in_row(float row) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row - ImGui::GetTextLineHeight()) / 2); }

// Rows are identified by the provider's index i, not by their place on screen. The two differ once
// an unreadable lobby has been skipped, and lobby_selected_row stores the index.
void draw_lobby_table(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
  const int n = ask(np, np->lobby_count);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64.0f);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80.0f);
    ImGui::TableHeadersRow();
    if (n < 1) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f);
      ImGui::TableNextColumn();
      centre_in_row(32.0f);
      ImGui::TextUnformatted("No lobbies yet - host one.");
      // Steps through the other four of the five columns so the placeholder row is complete.
      for (int c = 0; c < 4; c++) ImGui::TableNextColumn();
    }
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    for (int i = 0; i < n; i++) {
      RecompLauncherCNetplayLobby lobby;
      std::memset(&lobby, 0, sizeof lobby);
      // Skipped before PushID and TableNextRow, so a failed read leaves neither an empty row nor
      // an unbalanced ID stack.
      if (!np->lobby_get || np->lobby_get(np->user_data, i, &lobby) == 0) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(ImGuiTableRowFlags_None, 32.0f);
      ImGui::TableNextColumn();
      // Remembered because the selectable below fills the row's height; the name and the Join
      // button are then placed over it from this position.
      const float row_y = ImGui::GetCursorPosY();
      // The selectable covers all columns, so a click anywhere in the row selects it. AllowOverlap
      // lets the Join button on top still receive its own clicks.
      if (ImGui::Selectable("##lobby_row", i == m->lobby_selected_row,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                ImGuiSelectableFlags_AllowOverlap,
                            ImVec2(0.0f, 32.0f))) {
        m->lobby_selected_row = i;
        m->netplay_status[0] = 0;
        // The selection is set first, because np_join_selected gets only the model and not the
        // row.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
      }
      ImGui::SameLine();
      ImGui::SetCursorPosY(row_y);
      centre_in_row(32.0f);
      np_draw_country_flag(th, lobby.country);
      char name[96];
      np_lobby_row_name(lobby, name, sizeof name);
      ImGui::TextUnformatted(name);

      char cell[32];
      ImGui::TableNextColumn();
      centre_in_row(32.0f);
      std::snprintf(cell, sizeof cell, "%d/%d", lobby.players, lobby.max_players);
      ImGui::TextUnformatted(cell);
      ImGui::TableNextColumn();
      centre_in_row(32.0f);
      // Both the permission and a positive limit are needed; a lobby that allows spectators with a
      // limit of 0 shows "No".
      if (lobby.spectators_allowed && lobby.spectator_limit > 0) {
        std::snprintf(cell, sizeof cell, "%d/%d", lobby.spectators, lobby.spectator_limit);
        ImGui::TextUnformatted(cell);
      } else {
        np_text(th, kThemeTextMuted, "No");
      }
      ImGui::TableNextColumn();
      centre_in_row(32.0f);
      // True means a measured value, drawn in the normal colour. Estimates and unknown latencies
      // are muted.
      if (np_lobby_latency_text(lobby, cell, sizeof cell))
        ImGui::TextUnformatted(cell);
      else
        np_text(th, kThemeTextMuted, cell);
      ImGui::TableNextColumn();
      ImGui::SetCursorPosY(row_y + 4.0f);
      const float cell_w = ImGui::GetContentRegionAvail().x;
      // Centres the 64 pixel button: with 80 pixels available it moves 8 to the right. The floor
      // of 0 keeps it from moving left in a narrower cell.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cell_w - 64.0f) / 2));
      // Vertical padding is derived from the font so the label fits the 24 pixel button, which
      // sits 4 pixels down in the 32 pixel row.
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(ImGui::GetStyle().FramePadding.x, (24.0f - ImGui::GetTextLineHeight()) / 2));
      if (!disc_ok) ImGui::BeginDisabled();
      if (ImGui::Button("Join", ImVec2(64.0f, 24.0f))) {
        m->lobby_selected_row = i;
        m->netplay_status[0] = 0;
        np_join_selected(m);
      }
      if (!disc_ok) ImGui::EndDisabled();
      ImGui::PopStyleVar();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Calls online_count and online_get without checking them; draw_netplay draws this panel only when
// both exist.
void draw_players_panel(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
  const int n = np->online_count(np->user_data);
  np_text(th, kThemeHighlight, "PLAYERS ONLINE");
  ImGui::SameLine();
  char count[16];
  std::snprintf(count, sizeof count, "%d", n);
  np_text(th, kThemeTextMuted, count);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
  ImGui::Spacing();
  if (n < 1) {
    np_text(th, kThemeTextMuted, "Nobody else is online for this game.");
    // Leaves before the style push, so there is nothing to pop.
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    for (int i = 0; i < n; i++) {
      RecompLauncherCNetplayPlayer player;
      std::memset(&player, 0, sizeof player);
      if (np->online_get(np->user_data, i, &player) == 0) continue;
      // Blocked players get no row, but the local player is never filtered. Ignored players stay
      // listed and are only marked.
      if (!player.local && recomp_moderation_is_blocked(player.account_id)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(ImGuiTableRowFlags_None, 26.0f);
      ImGui::TableNextColumn();
      centre_in_row(26.0f);
      np_draw_country_flag(th, player.country);
      char name[96];
      emoji_display(player.name[0] ? player.name : "Player", name, sizeof name);
      if (player.local) {
        np_text(th, kThemeHighlight, name);
        ImGui::SameLine(0.0f, 4.0f);
        np_text(th, kThemeTextMuted, "(you)");
      } else {
        ImGui::TextUnformatted(name);
        np_player_menu(m, th, player.account_id, player.name, nullptr);
        if (recomp_moderation_is_ignored(player.account_id)) {
          ImGui::SameLine(0.0f, 4.0f);
          np_text(th, kThemeTextMuted, "(ignored)");
        }
      }
      ImGui::TableNextColumn();
      centre_in_row(26.0f);
      if (player.in_lobby) {
        np_text(th, player.hosting ? kThemeSuccess : kThemeText, player.hosting ? "Hosting" : "In lobby");
        char lobby[96];
        emoji_display(player.lobby_name, lobby, sizeof lobby);
        // The hover test refers to the last item drawn, the "Hosting" or "In lobby" text, so the
        // lobby's name appears as its tooltip.
        if (lobby[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", lobby);
      } else {
        np_text(th, kThemeTextMuted, "Browsing");
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// Builds the name as the table shows it. The suffix is added after the emoji conversion, so the
// conversion sees only the lobby's own text.
void np_lobby_row_name(const RecompLauncherCNetplayLobby& lobby, char* out, size_t size) {
  const char* suffix = lobby.kind == 1 ? (lobby.locked ? "  [DAR-Ozod] [locked]" : "  [DAR-Ozod]")
                                       : (lobby.locked ? "  [locked]" : "");
  // One byte longer than the field, so the name is terminated even if it fills the field
  // completely.
  char raw[sizeof lobby.name + 1], shown[160], joined[200];
  std::memcpy(raw, lobby.name, sizeof lobby.name);
  raw[sizeof lobby.name] = 0;
  emoji_display(raw, shown, sizeof shown);
  std::snprintf(joined, sizeof joined, "%s%s", raw[0] ? shown : "Unnamed lobby", suffix);
  np_copy(out, size, joined);
}

// Writes the text and returns whether it is a measured value. With 42 ms, a measurement gives "42
// ms" and true, an estimate "~42 ms" and false; a negative latency gives a dash and false.
bool np_lobby_latency_text(const RecompLauncherCNetplayLobby& lobby, char* out, size_t size) {
  if (lobby.latency_ms < 0) {
    np_copy(out, size, "\xE2\x80\x94");
    return false;
  }
  std::snprintf(out, size, lobby.latency_estimated ? "~%d ms" : "%d ms", lobby.latency_ms);
  return !lobby.latency_estimated;
}

// Returns the file's statics to their initial state, so the next draw loads the settings and sends
// the blocked list again.
void np_browser_reset_for_tests() {
  network_settings_loaded = false;
  s_was_connected = false;
  s_last[0] = 0;
}

// Can be called repeatedly: each branch also requires the view to be the wrong one, so it acts
// once per change and otherwise does nothing.
void np_lobby_room_switch(LauncherModel* m) {
  if (!m || m->netplay_available != 1) return;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  // A provider without in_lobby falls back on the model's np_direct_lobby. With no table at all
  // the answer is no, which also leads out of the room view.
  const bool in_lobby = np && (np->in_lobby ? np->in_lobby(np->user_data) != 0 : m->np_direct_lobby != 0);
  if (in_lobby && m->view != kLauncherViewLobbyRoom) {
    launcher_model_set_view(m, kLauncherViewLobbyRoom);
    g_lobby_settings_synced = false;
  } else if (!in_lobby && m->view == kLauncherViewLobbyRoom) {
    // Clears what belonged to the room, so its dialogs do not reopen with the next lobby.
    m->np_direct_lobby = 0;
    m->np_room_settings_open = 0;
    m->np_lobby_mods_open = 0;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, kLauncherViewLobbyList);
    // Makes the next draw_netplay request a new list.
    m->lobby_flag = 0;
  }
}

void np_connect_and_list(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  void* u = np->user_data;
  // The name is handed over before connect, so the provider already has it when the connection
  // starts.
  if (m->settings.netplay_name[0] && np->set_player_name) np->set_player_name(u, m->settings.netplay_name);
  // Sampled before connect is called, so a connection started here still gets the "Connecting"
  // status.
  const bool connected = ask(np, np->is_connected) != 0;
  if (!connected && !ask(np, np->is_connecting) && np->connect) np->connect(u);
  if (np->refresh_lobbies) np->refresh_lobbies(u);
  // Marks the list as requested; without it draw_netplay would come back here every frame.
  m->lobby_flag = 1;
  if (!connected) np_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

// Mode 1 is the LAN list, which is refreshed without connecting to the lobby server. Every other
// mode connects first if needed.
void np_refresh_lobby_list(LauncherModel* m) {
  if (!m) return;
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (m->netplay_mode == 1) {
    if (np && np->set_list_source) np->set_list_source(np->user_data, 1);
    if (np && np->refresh_lobbies) np->refresh_lobbies(np->user_data);
    m->lobby_flag = 1;
    m->netplay_status[0] = 0;
  } else {
    np_connect_and_list(m);
  }
  // The stored index may mean another lobby in the new list, so the selection is dropped.
  m->lobby_selected_row = -1;
}

// Draws the flag and stays on the same line for the name that follows. For an unusable code it
// draws nothing and leaves the cursor alone, so the name starts at the left without a gap.
void np_draw_country_flag(const LauncherTheme& th, const char* code) {
  // Accepts exactly two characters. The tests stop at the first terminator, so nothing behind a
  // shorter string is read.
  if (!code || !code[0] || !code[1] || code[2]) return;
  const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])));
  const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(code[1])));
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
  // The flag is drawn as an emoji when this pair has a picture, or when an emoji backend other
  // than directwrite is available. Otherwise the code appears as text, such as [DE].
  const bool pictures = recomp_emoji_flags_has(a, b) ||
                        (recomp_emoji_backend_available() && std::strcmp(recomp_emoji_backend_name(), "directwrite") != 0);
  if (pictures) {
    // Regional indicator symbols U+1F1E6.. : F0 9F 87 A6+n.
    const char flag[9] = {'\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (a - 'A')),
                          '\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (b - 'A')), 0};
    char shown[32];
    emoji_display(flag, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    char text[8];
    std::snprintf(text, sizeof text, "[%c%c]", a, b);
    np_text(th, kThemeTextMuted, text);
  }
  ImGui::SameLine(0.0f, 6.0f);
}

void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  void* u = np->user_data;
  np_display_size_choice(m);
  if (!network_settings_loaded) {
    network_settings_loaded = true;
    // The saved server address is set before the first list request below, so that request's
    // connection already uses it.
    if (np_load_network_settings(m) && m->lobby_server_url[0] && np->set_lobby_url)
      np->set_lobby_url(u, m->lobby_server_url);
    if (np->browser_open_a) np->browser_open_a(u, 1);
    if (np->browser_open_b) np->browser_open_b(u, 1);
    np_refresh_host_ip(m);
  }
  np_first_visit_name_prompt(m);
  if (!m->lobby_flag) np_refresh_lobby_list(m);
  // Polling comes before the error, launch and connection checks, so they see this frame's state.
  if (np->poll) np->poll(u);
  np_ingest_last_error(m, np);
  if (ask(np, np->launch_ready)) np_try_launch(m);
  const bool connected = ask(np, np->is_connected) != 0;
  if (connected) {
    // Matches the first ten characters of the status np_connect_and_list sets. Only that text is
    // cleared, or turned into the failure text below, so other messages survive.
    if (std::strncmp(m->netplay_status, "Connecting", 10) == 0) m->netplay_status[0] = 0;
  } else if (!ask(np, np->is_connecting) && m->lobby_flag &&
             std::strncmp(m->netplay_status, "Connecting", 10) == 0) {
    np_status(m, "Could not reach lobby server.");
  }

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool lan = m->netplay_mode == 1;
  // The panel takes 300 pixels plus a gap of 20, so at the minimum width of 880 the lobby list
  // keeps 560.
  const bool players = !lan && np->online_count && np->online_get && avail.x >= 880.0f;
  const bool chat = !lan && np->server_chat_send && np->server_chat_count && np->server_chat_get && np->is_connected &&
                    connected;
  const float list_w = players ? avail.x - 300.0f - 20.0f : avail.x;
  const float gap = std::max(10.0f, 2.0f * ImGui::GetStyle().ItemSpacing.y);
  // Leaves room for the 230 pixel chat. With 600 pixels available and a gap of 16 the list gets
  // 352. A height of 0 tells ImGui to use all that remains.
  const float list_h = chat && avail.y > 430.0f ? avail.y - 230.0f - gap - 2.0f : 0.0f;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h))) {
    np_text(th, kThemeHighlight, "LOBBIES");
    if (m->netplay_status[0]) np_text(th, kThemeWarning, m->netplay_status);
    ImGui::Spacing();
    np_push_blocks(np);
    if (np->set_list_source) np->set_list_source(u, lan ? 1 : 2);
    draw_lobby_table(m, th, np);
  }
  // EndChild is required even when BeginChild returned false, so it stands outside the if here and
  // for the other panels.
  ImGui::EndChild();
  if (players) {
    ImGui::SameLine(0.0f, 20.0f);
    if (ImGui::BeginChild("netplay_online", ImVec2(300.0f, list_h))) draw_players_panel(m, th, np);
    ImGui::EndChild();
  }
  if (chat) {
    // ImGui adds its item spacing before and after the dummy, so only the rest of the gap is
    // filled. With a spacing of 4 the gap is 10 and the dummy 2 high.
    ImGui::Dummy(ImVec2(0.0f, gap - 2.0f * ImGui::GetStyle().ItemSpacing.y));
    if (ImGui::BeginChild("netplay_server_chat", ImVec2(avail.x, 230.0f))) {
      ChatPanelIo io{u, np->server_chat_send, np->server_chat_count, np->server_chat_get};
      draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                      "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                      "are here.",
                      "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                      m->np_chat_draft, &m->np_chat_seen, &m->np_chat_refocus);
    }
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

void draw_netplay_footer(LauncherModel* m, const LauncherTheme&, float x0, float y, float w) {
  const auto tr = launcher_i18n_text;
  const bool lan = m->netplay_mode == 1;
  char automatch[80];
  np_automatch_label(m, automatch, sizeof automatch);
  const char* refresh_tip = "Reload server lobbies and rescan LAN/Direct IP";
  // Below this width the buttons become a menu. At 708 the right-hand button starts at 518, just
  // 18 pixels past the end of Refresh at 500.
  if (w < 708.0f) {
    ImGui::SetCursorScreenPos(ImVec2(x0, y));
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160.0f, 46.0f))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      if (ImGui::BeginChild("##np_footer_scroll", ImVec2(220.0f, 168.0f), ImGuiChildFlags_None,
                            ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        if (ImGui::Selectable(tr("Host Lobby"))) np_host_action(m);
        if (ImGui::Selectable(tr("Network Settings"))) np_network_settings_action(m);
        if (ImGui::Selectable(tr("Refresh"))) np_refresh_lobby_list(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", refresh_tip);
        if (lan) {
          if (ImGui::Selectable(tr("Join Direct"))) m->np_join_direct_open = 1;
        } else {
          const bool enabled = np_automatch_enabled(m);
          if (ImGui::Selectable(automatch, false, enabled ? 0 : ImGuiSelectableFlags_Disabled)) np_automatch_action(m);
          // Also shown while the entry is disabled, since that is when the tooltip explains why.
          if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", np_automatch_tooltip(m));
        }
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190.0f, 46.0f), true, false)) np_host_action(m);
  ImGui::SetCursorScreenPos(ImVec2(x0 + 200.0f, y));
  if (ImGui::Button(tr("Network Settings"), ImVec2(170.0f, 46.0f))) np_network_settings_action(m);
  ImGui::SetCursorScreenPos(ImVec2(x0 + 380.0f, y));
  if (ImGui::Button(tr("Refresh"), ImVec2(120.0f, 46.0f))) np_refresh_lobby_list(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", refresh_tip);
  // Placed from the right edge, so it stays there as the window widens while the other three keep
  // to the left.
  ImGui::SetCursorScreenPos(ImVec2(x0 + w - 190.0f, y));
  if (lan) {
    if (ImGui::Button(tr("Join Direct"), ImVec2(190.0f, 46.0f))) m->np_join_direct_open = 1;
  } else {
    np_automatch_button(m, automatch);
  }
}
