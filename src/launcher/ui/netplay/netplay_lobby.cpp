// The lobby room (view 7): the seats, the room chat and the room's dialogs
// (match settings, seat swap, the player's own copy of the game).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_lobby.h"
#include "launcher/ui/netplay/netplay_pages.h"

// Draws the lobby room and passes the player's choices back through the netplay callbacks. On each
// call draw_lobby polls the session, reports whether this player can launch, then takes one
// snapshot that the seat region and the dialogs read, so they agree within a frame. Callbacks are
// tested for null before use, and a missing one hides its control or gives a default. The variable
// below is a deadline on ImGui's clock: the swap dialog sets it, and both that dialog and the seat
// region compare it with the current time.
double s_swap_decline_until = 0.0;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

bool is_psx(const LauncherModel* m) { return launcher_profile_is(m, "psx"); }

void wrapped_tooltip(const char* tip) {
  // The wrap position is pushed inside the tooltip window, because it applies to the current
  // window; it must be popped before the tooltip ends.
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360.0f);
  ImGui::TextUnformatted(tip);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void help_button(const char* id, const char* tip, float size) {
  ImGui::Button(id, ImVec2(size, size));
  // A disabled button never counts as hovered, so its help stays hidden.
  if (ImGui::IsItemHovered()) wrapped_tooltip(tip);
}

// A frame field holding an integer setting: a change is held to [lo, hi],
// stored and sent; the value is held and sent once more when the edit ends.
void frames_field(const char* id, int32_t* value, int lo, int hi, void (*send)(void*, int), void* user) {
  ImGui::SetNextItemWidth(140.0f);
  // InputInt edits a plain int, so the int32_t setting is copied in and only written back after
  // clamping. With a range of 2 to 20, entering 25 stores and sends 20.
  int v = *value;
  if (ImGui::InputInt(id, &v, 1, 1)) {
    *value = std::clamp(v, lo, hi);
    if (send) send(user, *value);
  }
  // This test refers to the InputInt above, the last item submitted, so no other widget may be
  // placed between the two.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    *value = std::clamp(*value, lo, hi);
    if (send) send(user, *value);
  }
}

// The BIOS agreement note over the taken seats (PlayStation rooms).
void draw_bios_note(const LauncherTheme& th, const LobbySnapshot& s) {
  // The defaults matter: a host is taken to use OpenBIOS until known otherwise, while agreement
  // holds until one seated player breaks it.
  bool any = false, host_seated = false, host_open = true, all_agree = true;
  // The scan stops at 8 seats even if the room reports more.
  for (int i = 0; i < s.room_size && i < 8; i++) {
    if (!s.seat_taken[i]) continue;
    const RecompLauncherCNetplayMember& mb = s.seats[i];
    any = true;
    if (mb.is_host) {
      host_seated = true;
      // A host whose BIOS is not known yet counts as OpenBIOS, so the proprietary message cannot
      // appear on a guess.
      host_open = mb.bios_known ? mb.bios_open != 0 : true;
    }
    // One taken seat with an unknown or non-original BIOS is enough to end the agreement. The
    // host's own seat is tested as well.
    if (!mb.bios_known || !mb.bios_original) all_agree = false;
  }
  // Only player seats were scanned, so a host at the spectator table leaves host_seated false and
  // no note is drawn.
  if (!any || !host_seated) return;
  ImGui::Spacing();
  static const char* kNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
  char text[320];
  // The host's choice is tested first. If it is OpenBIOS, what the others hold does not matter;
  // otherwise the outcome depends on whether all taken seats agreed.
  if (host_open) {
    std::snprintf(text, sizeof text, "Host has selected OpenBIOS for this session.%s", kNote);
    np_text(th, 13, text, ImGui::GetContentRegionAvail().x);
  } else if (all_agree) {
    std::snprintf(text, sizeof text, "All users agree on proprietary BIOS SCPH1001.bin for this session.%s", kNote);
    np_text(th, 13, text, ImGui::GetContentRegionAvail().x);
  } else {
    std::snprintf(text, sizeof text,
                  "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.%s", kNote);
    np_text(th, 14, text, ImGui::GetContentRegionAvail().x);
  }
}

void draw_seat_region(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np,
                      const LobbySnapshot& s) {
  void* u = np->user_data;
  const float wrap = ImGui::GetContentRegionAvail().x;
  np_text(th, 10, "PLAYERS");
  ImGui::SameLine();
  char line[160];
  std::snprintf(line, sizeof line, "  %d / %d seated", s.seated, s.room_size);
  np_text(th, 12, line);
  // The status text is wrapped to the region's width, measured before anything was drawn on the
  // current line.
  if (m->netplay_status[0]) np_text(th, 14, m->netplay_status, wrap);
  ImGui::Spacing();

  // The context is built once here and shared by the tables below, so that they draw from the same
  // snapshot and callbacks.
  LobbySeatContext ctx = lobby_seat_context(m, th, np, s);
  if (s.link_room) {
    np_text(th, 7, "DAR-Ozod lobby");
    ImGui::SameLine(0.0f, 0.0f);
    np_text(th, 12, " \xE2\x80\x94 two linked consoles, 2 players each");
    // The last two arguments are a half-open row range, so 0 and 2 draw rows 0 and 1, which are
    // players 1 and 2.
    draw_lobby_seat_table(ctx, "lobby_players_a", "Console A \xE2\x80\x94 Players 1 & 2", 0, 0, 2);
    ImGui::Spacing();
    // The end is capped by the room size: a room of 3 draws only row 2 here, and a room of 4 draws
    // rows 2 and 3.
    draw_lobby_seat_table(ctx, "lobby_players_b", "Console B \xE2\x80\x94 Players 3 & 4", 0, 2,
                          std::min(s.room_size, 4));
    // Console B counts as empty when the room has no third seat, or when the seats it does have
    // are free. In a room of 3 only seat index 2 decides; in a room of 4 both index 2 and index 3
    // must be free.
    if (s.room_size < 3 || (s.room_size == 3 && !s.seat_taken[2]) || (!s.seat_taken[2] && !s.seat_taken[3]))
      np_text(th, 12, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
  } else {
    // The table gets a heading only when a spectator table follows it and the two must be told
    // apart.
    draw_lobby_seat_table(ctx, "lobby_players", s.spectator_slots > 0 ? "Players" : nullptr, 0, 0, s.room_size);
  }

  // Seat index 1 is P2. The note needs that seat to exist and be taken, and a build with memory
  // card support.
  if (is_psx(m) && s.room_size >= 2 && s.seat_taken[1] && np->offer_memcard) {
    const RecompLauncherCNetplayMember& p2 = s.seats[1];
    // A missing callback counts as permission; only a callback that returns 0 withholds the note.
    const bool allowed = !np->guest_memcards_allowed || np->guest_memcards_allowed(u) != 0;
    if (p2.memcard_capable && p2.memcard_present && p2.memcard_offered && allowed) {
      std::snprintf(line, sizeof line, "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                    p2.name);
      np_text(th, 12, line);
    }
  }

  if (s.spectator_slots > 0) {
    ImGui::Spacing();
    draw_lobby_seat_table(ctx, "lobby_spectators", "Spectators", 1, 0, s.spectator_slots);
    bool host_watching = false;
    // The flags are read together, so a stale host mark on a free spectator slot does not count.
    for (int i = 0; i < s.spectator_slots; i++) host_watching |= s.spectator_taken[i] && s.spectators[i].is_host;
    if (host_watching)
      np_text(th, 12,
              s.is_host ? "You are hosting from the spectator table: you keep save states and the host controls; "
                          "your controller is not in the game."
                        : "The host is spectating and still runs the match.",
              wrap);
  }

  if (is_psx(m)) draw_bios_note(th, s);

  // Without the callback the state is 0, which draws nothing. The refusal, -1, stays on screen
  // until the player presses OK, while state 2 is cleared at once without a message.
  const int swap = np->swap_request_state ? np->swap_request_state(u) : 0;
  if (swap == -1) {
    np_text(th, 14, "That player kept their seat.");
    ImGui::SameLine();
    if (ImGui::SmallButton("OK##swapres") && np->clear_swap_request_state) np->clear_swap_request_state(u);
  } else if (swap == 2) {
    if (np->clear_swap_request_state) np->clear_swap_request_state(u);
  } else if (swap == 1) {
    np_text(th, 12, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
  }
  const double now = ImGui::GetTime();
  if (now < s_swap_decline_until) {
    // The cast drops the fraction and the added 1 rounds up: with 29.4 seconds left the line says
    // 30, and in the last half second it says 1 rather than 0.
    std::snprintf(line, sizeof line, "Declining seat requests for another %d s.",
                  static_cast<int>(s_swap_decline_until - now) + 1);
    np_text(th, 12, line);
  }
  // The hint is for a host who has at least one of the two callbacks for changing the seating;
  // guests never see it.
  if (s.is_host && (np->move_member || np->kick_member)) {
    ImGui::Spacing();
    np_text(th, 12,
            s.spectator_slots > 0
                ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                : "Drag a row to move a player to another seat.");
  }
}

void draw_side_region(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
  // Chat needs all three callbacks, since the panel must send, count and read messages. If one is
  // missing, the fallback text below is drawn instead.
  if (np->lobby_chat_send && np->lobby_chat_count && np->lobby_chat_get) {
    const ChatPanelIo io{np->user_data, np->lobby_chat_send, np->lobby_chat_count, np->lobby_chat_get};
    // The input text, the seen marker and the refocus flag live in the model, so they outlast this
    // frame's panel.
    draw_chat_panel(m, th, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                    "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->np_lobby_chat_input,
                    &m->np_lobby_chat_seen, &m->np_lobby_chat_refocus);
    return;
  }
  np_text(th, 10, "CHAT");
  ImGui::Spacing();
  np_text(th, 12, "This build does not have lobby chat.", ImGui::GetContentRegionAvail().x);
}

}  // namespace

void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme& th) {
  ImVec4 bg = launcher_theme_color(th, 4);
  // The three colour channels are reduced to 65 percent and alpha is left alone. The same colour
  // is used for the hovered and active states, so the field does not light up like an editable
  // one.
  bg.x *= 0.65f;
  bg.y *= 0.65f;
  bg.z *= 0.65f;
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, 12));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
  ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
  // The count must match the four colours pushed above, or the style stack would be left
  // unbalanced for whatever is drawn next.
  ImGui::PopStyleColor(4);
}

void lobby_pick_game_rom(LauncherModel* m) {
  const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
  char title[64];
  std::snprintf(title, sizeof title, "Select %s", noun);
  const char* const* patterns = nullptr;
  int count = 0;
  const char* label = nullptr;
  // The model's own patterns win over those of its profile, and each set is taken whole with its
  // count and label. If neither has any, the picker gets a null list with a count of 0.
  if (m->rom_pattern_count > 0 && m->rom_patterns) {
    patterns = m->rom_patterns;
    count = m->rom_pattern_count;
    label = m->rom_pattern_label;
  } else if (m->profile && m->profile->rom_pattern_count > 0 && m->profile->rom_patterns) {
    patterns = m->profile->rom_patterns;
    count = m->profile->rom_pattern_count;
    label = m->profile->rom_pattern_label;
  }
  request_rom_picker(m, title, patterns, count, label, false);
}

void lobby_split_lan_address(const char* address, char* host, size_t host_size, char* port, size_t port_size) {
  // Searching from the end means only the last colon separates the port: "lan:9000" gives the host
  // "lan" and the port "9000". A null address is never searched.
  const char* colon = address ? std::strrchr(address, ':') : nullptr;
  // With a null, empty or colon-free address, the whole text goes to the host and the port takes
  // the default, so both outputs are filled on this path too.
  if (!address || !address[0] || !colon) {
    np_copy(host, host_size, address ? address : "");
    np_copy(port, port_size, "7777");
    return;
  }
  // A host too long for its buffer is cut to leave room for the terminating zero. The port is
  // still read from after the colon, so the cut does not affect it.
  const size_t n = std::min(static_cast<size_t>(colon - address), host_size - 1);
  std::memcpy(host, address, n);
  host[n] = 0;
  np_copy(port, port_size, colon + 1);
}

void draw_lobby_settings_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  void* u = np->user_data;
  const char* title = "Lobby Settings";
  // The model's flag asks for the dialog and ImGui's popup state shows it. The popup is opened
  // only when it is not already open, as opening it on every frame would restart it.
  if (m->np_room_settings_open == 1 && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowSize(ImVec2(520.0f, 0.0f), ImGuiCond_Always);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open)) return;
  // The title bar's close button clears the flag, but the body is still drawn this frame;
  // np_end_modal at the end then receives false.
  if (!open) m->np_room_settings_open = 0;
  const float w = ImGui::GetContentRegionAvail().x;
  const float fh = ImGui::GetFrameHeight();
  np_text(th, 10, "ROOM");
  ImGui::Spacing();
  if (m->np_direct_lobby) {
    char host[64], port[16];
    lobby_split_lan_address(m->np_direct_endpoint, host, sizeof host, port, sizeof port);
    if (!m->np_public_ip_fetched) {
      // The flag is set before the lookup, so a failed one is not repeated on every frame;
      // "Unavailable" then stays in the field while the flag remains set.
      m->np_public_ip_fetched = 1;
      char ip[64] = {};
      if (m->netplay_available == 1 && np->public_ip && np->public_ip(u, ip, sizeof ip) && ip[0])
        np_copy(m->np_public_ip, ip);
      else
        np_copy(m->np_public_ip, "Unavailable");
    }
    const float x0 = ImGui::GetCursorPosX();
    np_text(th, 12, "LAN IP Address");
    // The Port label sits where its field will start: the address field takes the width less 96
    // for the port and 8 for the gap. In a width of 500 the address field is 396 wide and the port
    // starts at 404.
    ImGui::SameLine(x0 + w - 96.0f);
    np_text(th, 12, "Port");
    ImGui::SetNextItemWidth(w - 96.0f - 8.0f);
    np_copyable_readonly_input("##lobby_ip", host, sizeof host, th);
    ImGui::SameLine(0.0f, 8.0f);
    ImGui::SetNextItemWidth(96.0f);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
    ImGui::Spacing();
    np_text(th, 12, "Public IP Address");
    // Leaves room for the square help button, whose side is the frame height, and the gap of 8
    // before it.
    ImGui::SetNextItemWidth(w - fh - 8.0f);
    np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, th);
    ImGui::SameLine(0.0f, 8.0f);
    help_button("?",
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote "
                "friends Join Direct with your Public IP and that Port.\n3. Players on your local network can keep "
                "using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave "
                "the lobby open while they connect.",
                fh);
  } else {
    char server[256];
    const char* url = np->get_lobby_url ? np->get_lobby_url(u) : nullptr;
    // The session's own URL comes first, then the one stored in the model, then a plain
    // placeholder. The text goes into a local buffer because the input field takes a writable one.
    np_copy(server, url && url[0] ? url : m->lobby_server_url[0] ? m->lobby_server_url : "lobby server");
    np_text(th, 12, "Lobby Server");
    ImGui::SetNextItemWidth(w);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    if (np->relay_status && np->relay_status(u, m->np_relay_text, sizeof m->np_relay_text) && m->np_relay_text[0]) {
      ImGui::Spacing();
      np_text(th, 12, "Match Relay");
      ImGui::TextWrapped("%s", m->np_relay_text);
    }
  }

  ImGui::Dummy(ImVec2(0.0f, 14.0f));
  np_text(th, 10, "MATCH SETTINGS");
  if (!s.is_host) {
    ImGui::SameLine();
    np_text(th, 12, " (set by the host)");
  }
  ImGui::Spacing();
  // A guest reads the values again on every frame and so follows the host's changes. The host
  // reads them only once while the synced flag is set, and from then on the model holds the host's
  // own edits.
  if (!s.is_host || !g_lobby_settings_synced) {
    if (s.is_host) g_lobby_settings_synced = true;
    if (np->input_delay) m->lobby_input_delay = np->input_delay(u);
    // The bounds here are the same as those of the edit field below; the two must be changed
    // together, as must those of the rollback window.
    m->lobby_input_delay = std::clamp(m->lobby_input_delay, 2, 20);
    if (np->rollback_window) m->lobby_rollback_window = np->rollback_window(u);
    m->lobby_rollback_window = std::clamp(m->lobby_rollback_window, 2, 16);
    if (np->rollback_enabled) m->lobby_rollback_enabled = np->rollback_enabled(u) != 0;
  }

  // Locks the settings for guests. The disabled blocks further down nest inside this one, and an
  // inner block cannot enable what an outer one has disabled.
  ImGui::BeginDisabled(!s.is_host);
  if (np->connection_type_count && np->connection_type_get && np->connection_type) {
    const int n = np->connection_type_count(u);
    if (n > 0) {
      const int current = np->connection_type(u);
      // This text remains if the current id matches none of the listed types, so the box is never
      // blank.
      const char* preview = "Unsupported connection type";
      for (int i = 0; i < n; i++) {
        int id = -1;
        const char* name = np->connection_type_get(u, i, &id);
        if (name && id == current) preview = name;
      }
      // The preview is copied before the list calls the getter again, so it does not depend on how
      // long the returned name stays valid.
      char preview_copy[128];
      np_copy(preview_copy, preview);
      if (ImGui::BeginCombo("Connection type", preview_copy)) {
        for (int i = 0; i < n; i++) {
          int id = -1;
          const char* name = np->connection_type_get(u, i, &id);
          if (!name) continue;
          // The row index keeps two types with the same name apart as ImGui items.
          ImGui::PushID(i);
          if (ImGui::Selectable(name, id == current) && np->set_connection_type) np->set_connection_type(u, id);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
  }

  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  np_text(th, 12, "(frames)");
  bool manual = m->np_input_delay_manual != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_input_delay_manual = manual ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    wrapped_tooltip(
        "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
        "On: use the frame value to the right for every player.");
  ImGui::SameLine();
  // The frame value can be edited only in manual mode. The checkbox stays outside this block,
  // otherwise manual mode could not be turned on.
  ImGui::BeginDisabled(!m->np_input_delay_manual);
  frames_field("##lobby_input_delay", &m->lobby_input_delay, 2, 20, np->set_input_delay, u);
  ImGui::SameLine();
  help_button("?##input_delay_help",
              "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
              "peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, 80\xE2\x80\x93"
              "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, 200+ \xE2\x86\x92 10.\nForced TURN "
              "floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto "
              "D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max "
              "20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.",
              fh);
  ImGui::EndDisabled();

  ImGui::Spacing();
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  np_text(th, 12, "(frames)");
  // With rollback off, the checkbox and the field are both locked, since the prediction window
  // belongs to rollback.
  ImGui::BeginDisabled(!m->lobby_rollback_enabled);
  bool manual_p = m->np_rollback_window_manual != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_rollback_window_manual = manual_p ? 1 : 0;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    wrapped_tooltip(
        "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value "
        "to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_rollback_window_manual);
  frames_field("##lobby_input_prediction", &m->lobby_rollback_window, 2, 16, np->set_rollback_window, u);
  ImGui::SameLine();
  help_button("?##input_prediction_help",
              "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
              "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
              "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer "
              "freezes until the buffer refills; sustained freezes raise delay.",
              fh);
  // Two blocks end here: first the one for manual mode, then the one for rollback. The block that
  // locks guests out remains open.
  ImGui::EndDisabled();
  ImGui::EndDisabled();

  ImGui::Spacing();
  if (launcher_model_multitap_analog_available(m)) {
    // The session's value wins over the saved setting when the callback exists, so a guest sees
    // what applies to the match.
    bool on = np->multitap_analog ? np->multitap_analog(u) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
      // A change goes to the saved setting and to the session, so both hold the same value.
      m->settings.multitap_analog = on ? 1 : 0;
      if (np->set_multitap_analog) np->set_multitap_analog(u, on ? 1 : 0);
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
          "faithful digital taps. Peers apply the host setting at launch.");
    ImGui::Spacing();
  }
  // Ends the guest lock before the Close button, which guests must be able to press.
  ImGui::EndDisabled();
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) m->np_room_settings_open = 0;
  np_end_modal(m->np_room_settings_open == 1);
}

void draw_lobby_swap_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np || !np->pending_swap_request) return;
  void* u = np->user_data;
  char name[64] = {};
  int slot = -1;
  const bool pending = np->pending_swap_request(u, name, sizeof name, &slot) != 0;
  // Ends the text at the buffer's last byte, whatever the callback wrote, before it is used as a
  // string.
  name[sizeof name - 1] = 0;
  const char* title = "Swap seats?";
  // During the 30 seconds after a refusal, new requests are answered with 0 here and no dialog is
  // started.
  if (pending && ImGui::GetTime() < s_swap_decline_until) {
    if (np->answer_swap_request) np->answer_swap_request(u, 0);
    return;
  }
  if (!np_begin_modal(title, pending)) return;
  char line[200];
  std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] ? name : "Another player");
  ImGui::TextUnformatted(line);
  // The slot stays -1 if the callback does not set it, and then the line about where the player
  // would move is left out.
  if (slot >= 0) {
    const int f = s.first_spectator_slot;
    // Slots number the player seats first and the spectators after them. With the first spectator
    // slot at 4, slot 5 is shown as S2 and slot 2 as P3; a value of 0 means no slot is treated as
    // a spectator's.
    if (f > 0 && slot >= f)
      std::snprintf(line, sizeof line,
                    "They are watching from S%d; you would move there and they would take your seat.", slot - f + 1);
    else
      std::snprintf(line, sizeof line, "They are in P%d; you would move there.", slot + 1);
    np_text(th, 12, line);
  }
  ImGui::Spacing();
  bool answered = false;
  if (ImGui::Button("Swap", ImVec2(120.0f, 0.0f))) {
    if (np->answer_swap_request) np->answer_swap_request(u, 1);
    answered = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140.0f, 0.0f))) {
    if (np->answer_swap_request) np->answer_swap_request(u, 0);
    // Refusing also starts the quiet period. Accepting does not, so a later request is shown as
    // usual.
    s_swap_decline_until = ImGui::GetTime() + 30.0;
    answered = true;
  }
  // The dialog stays only while the request is pending and unanswered, so it also ends when the
  // other player's request goes away.
  np_end_modal(pending && !answered);
}

void draw_lobby_rom_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const char* title = "Game ROM needed";
  if (!s.local_cannot_launch) {
    // Once the player can launch, the earlier "Later" is forgotten, so the dialog will ask again
    // if the game becomes unusable. A dialog still open at this point is ended.
    s_lobby_rom_dismissed = false;
    if (ImGui::BeginPopupModal(title)) np_end_modal(false);
    return;
  }
  // The dialog is not raised after "Later" or while the file picker is open. One that is already
  // open continues to be drawn through the second test below.
  const bool want = !s_lobby_rom_dismissed && !g_picker.open;
  if (!np_begin_modal(title, want || ImGui::IsPopupOpen(title))) return;
  const char* game = m->title[0] ? m->title : "this game";
  const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
  char line[400];
  std::snprintf(line, sizeof line,
                "Every player runs the match from their own copy of %s. Select your %s so the match can start.", game,
                noun);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
  ImGui::TextUnformatted(line);
  ImGui::PopTextWrapPos();
  // A chosen game that still cannot launch is reported by name, so the player can see why the
  // request remains.
  if (m->rom_set && m->rom_name[0]) {
    ImGui::Spacing();
    std::snprintf(line, sizeof line, "%s is not a recognized copy of %s.", m->rom_name, game);
    np_text(th, 14, line, 520.0f);
  }
  ImGui::Spacing();
  char select[64];
  std::snprintf(select, sizeof select, "Select %s\xE2\x80\xA6", noun);
  bool close = false;
  // Opening the picker does not dismiss the dialog: only "Later" does that, so cancelling the
  // picker leaves the request in place.
  if (ImGui::Button(select, ImVec2(180.0f, 0.0f))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  if (ImGui::Button("Later", ImVec2(120.0f, 0.0f))) {
    s_lobby_rom_dismissed = true;
    close = true;
  }
  np_end_modal(!close);
}

void draw_lobby(LauncherModel* m, const LauncherTheme& th) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  void* u = np->user_data;
  if (m->netplay_view_size_count >= 2) {
    np_display_size_choice(m);
    ImGui::Spacing();
  }
  // Polling comes first so that the error, the launch check and the snapshot below reflect the
  // newest session state.
  if (np->poll) np->poll(u);
  np_ingest_last_error(m, np);
  if (is_psx(m) && np->offer_memcard) np->offer_memcard(u, lobby_slot1_card_usable(m) ? 1 : 0, -1);
  // Readiness is reported on each frame, from whether this player's launcher can start the game;
  // there is no ready button here.
  if (np->set_local_ready) np->set_local_ready(u, launcher_model_can_launch(m));
  if (np->launch_ready && np->launch_ready(u)) np_try_launch(m);
  // Without the callback, the direct-lobby flag decides. When the session has ended, the function
  // returns before taking a snapshot or drawing any dialog.
  const bool in_lobby = np->in_lobby ? np->in_lobby(u) != 0 : m->np_direct_lobby != 0;
  if (!in_lobby) {
    np_text(th, 12, "Leaving lobby\xE2\x80\xA6");
    return;
  }
  LobbySnapshot s;
  np_lobby_snapshot(m, np, &s);

  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // From 920 up, the regions stand side by side and fill the width: 400 is the 380 of the chat
  // plus the gap of 20, so a width of 1000 gives the seats 600. Narrower windows stack them.
  if (w >= 920.0f) {
    ImGui::BeginChild("lobby_seats", ImVec2(w - 400.0f, 0.0f));
    draw_seat_region(m, th, np, s);
    ImGui::EndChild();
    ImGui::SameLine(0.0f, 20.0f);
    ImGui::BeginChild("lobby_side", ImVec2(380.0f, 0.0f));
    draw_side_region(m, th, np);
    ImGui::EndChild();
  } else {
    // When stacked, the seat region takes the height of its content so that the chat can follow
    // below; the chat gets a fixed 320.
    ImGui::BeginChild("lobby_seats", ImVec2(w, 0.0f), ImGuiChildFlags_AutoResizeY);
    draw_seat_region(m, th, np, s);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    ImGui::BeginChild("lobby_side", ImVec2(w, 320.0f));
    draw_side_region(m, th, np);
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();

  // The dialogs are submitted after both child windows have ended, so they belong to the lobby's
  // window in either layout.
  draw_lobby_settings_modal(m, th, s);
  draw_lobby_swap_modal(m, th, s);
  draw_lobby_rom_modal(m, th, s);
  draw_lobby_mods_modal(m, th, s);
  // The request for mod files waits until the mods dialog is closed and the player's own game can
  // launch, so the dialogs do not compete.
  if (!m->np_lobby_mods_open && !s.local_cannot_launch) draw_lobby_files_modal(m, th, s);
}
