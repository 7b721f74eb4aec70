// Hosting and joining lobbies, the network settings file and its dialog.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_udp.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_pages.h"
#include "util/atomic_file.h"

// Runs the host, join, direct join and network settings dialogs, and keeps the address, port and
// lobby URL in a small key=value file. The action functions check preconditions and set an open
// flag in the model; the draw functions run each frame, edit the model's fields in place and clear
// the flag when done. Hosting goes from np_host_action through the dialog to create_lobby, while
// joins first prepare a guest port and then call join_lobby. Direct lobbies are told apart by an
// id that starts with "lan:".
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

// Holds the last create failure between frames. The host dialog shows it, and it is cleared on
// Cancel, on success and while the dialog is closed.
char host_create_status[160];

constexpr const char* kNoGuestPort = "No free UDP port near 7778. Try again.";
constexpr const char* kUnavailable = "Unavailable";

bool is_lan_id(const char* id) { return std::strncmp(id, "lan:", 4) == 0; }

// Binds a guest port into `bind`; on failure the status says so.
bool guest_bind(LauncherModel* m, char (&bind)[64]) {
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) == 0) return true;
  np_status(m, "%s", kNoGuestPort);
  return false;
}

// After a successful join: the direct-lobby state and the room size.
void joined(LauncherModel* m, const RecompLauncherCNetplayLobby& lobby) {
  const bool lan = is_lan_id(lobby.id);
  m->np_direct_lobby = lan ? 1 : 0;
  // Skips the four characters of the prefix: "lan:host:7777" becomes "host:7777". An online lobby
  // leaves the endpoint empty.
  np_copy(m->np_direct_endpoint, lan ? lobby.id + 4 : "");
  // A lobby that reports no more than one player has no usable size, so the model's limit for that
  // kind of room is used.
  m->lobby_room_size =
      lobby.max_players > 1 ? lobby.max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

// The stored host player count held to 2..L and 8.
int clamp_max_players(LauncherModel* m, int limit) {
  // This is a reference, so the clamped value is stored back in the model: a stored 6 with a limit
  // of 4 becomes 4 and stays 4 if the limit later rises.
  int& count = m->room_max_players;
  if (count < 3) count = std::max(count, 2);
  count = std::min(count, limit);
  count = std::min(count, 8);
  return count;
}

// The address field can hold placeholder words instead of an address. Those must match the strings
// written there, or Create Lobby would be enabled with a placeholder as its host.
bool address_usable(const char* a) {
  return a[0] && std::strcmp(a, kUnavailable) != 0 && std::strcmp(a, "Detecting...") != 0;
}

// Replaces whatever is in the edit field with the URL the callbacks report, or with empty text
// when there is no callback.
void reload_lobby_url(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  np_copy(m->lobby_server_url, np && np->get_lobby_url ? np->get_lobby_url(np->user_data) : "");
}

}  // namespace

const char* np_host_create_status() { return host_create_status; }

bool np_port_text_valid(const char* text) {
  // At most five digits keeps the value below 100000, so atoi cannot overflow.
  if (!text || !text[0] || std::strlen(text) > 5) return false;
  for (const char* p = text; *p; p++)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  const int port = std::atoi(text);
  // The range test catches what the digit test lets through, such as "0" and "65536".
  return port >= 1 && port <= 65535;
}

// The mkdir results are not checked because the directories usually exist already; if one could
// not be made, the file write fails and that result is returned.
bool np_save_network_settings(LauncherModel* m) {
  ::mkdir("saves", 0755);
  ::mkdir("saves/netplay", 0755);
  // The address the user or the last refresh settled on wins over the one on display.
  const char* preferred = m->np_preferred_address[0] ? m->np_preferred_address : m->lobby_public_address;
  std::string text = "lobby_url=" + std::string(m->lobby_server_url) + "\npreferred_ip=" + preferred +
                     "\npreferred_port=" + m->lobby_host_port + "\n";
  return atomic_file_replace_text(kNpNetworkSettingsPath, text);
}

// Returns false only when the file cannot be opened. Unknown keys and lines without "=" are
// skipped, and fields not named in the file keep their values.
bool np_load_network_settings(LauncherModel* m) {
  std::FILE* f = std::fopen(kNpNetworkSettingsPath, "r");
  if (!f) return false;
  char line[320];
  while (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\n")] = 0;
    // Also drops the carriage return of a file saved with CRLF line ends.
    line[std::strcspn(line, "\r")] = 0;
    // Splits at the first "=", so a URL that contains further "=" signs stays whole.
    char* eq = std::strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    const char* value = eq + 1;
    // An empty value does not wipe what the model already holds.
    if (!value[0]) continue;
    if (std::strcmp(line, "lobby_url") == 0) {
      np_copy(m->lobby_server_url, value);
    } else if (std::strcmp(line, "preferred_ip") == 0) {
      np_copy(m->lobby_public_address, value);
      // Set together with the shown address so that np_refresh_host_ip looks for the saved address
      // in the new list.
      np_copy(m->np_preferred_address, value);
    } else if (std::strcmp(line, "preferred_port") == 0) {
      np_copy(m->lobby_host_port, value);
    }
  }
  std::fclose(f);
  return true;
}

// Rebuilds the address list, then picks the entry to advertise. The preferred address survives if
// it is still in the list; otherwise the first entry replaces it.
void np_refresh_host_ip(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  m->np_address_count = 0;
  auto known = [m](const char* address) {
    for (int i = 0; i < m->np_address_count; i++)
      if (std::strcmp(m->np_addresses[i].address, address) == 0) return true;
    return false;
  };
  if (np->host_address_get) {
    for (int n = 0; n < 8; n++) {
      RecompLauncherCNetplayAddress record;
      std::memset(&record, 0, sizeof record);
      // The first index that returns 0 ends the list, and no more than eight are asked for.
      if (np->host_address_get(np->user_data, n, &record) == 0) break;
      record.address[sizeof record.address - 1] = 0;
      record.label[sizeof record.label - 1] = 0;
      // Two records with the same address would show twice in the combo; the first one and its
      // label are kept.
      if (!record.address[0] || known(record.address)) continue;
      m->np_addresses[m->np_address_count++] = record;
    }
  }
  // The single local address is a fallback for when the list gave nothing.
  if (m->np_address_count == 0 && np->local_address) {
    RecompLauncherCNetplayAddress record;
    std::memset(&record, 0, sizeof record);
    if (np->local_address(np->user_data, record.address, sizeof record.address) != 0 && record.address[0]) {
      record.address[sizeof record.address - 1] = 0;
      np_copy(record.label, "Local network");
      m->np_addresses[m->np_address_count++] = record;
    }
  }
  if (m->np_address_count == 0) {
    // address_usable rejects this word, so Create Lobby stays disabled. The preferred address is
    // left alone and can match again on a later refresh.
    np_copy(m->lobby_public_address, kUnavailable);
    return;
  }
  // Without a preference, the address shown so far is the one to look for.
  const char* want = m->np_preferred_address[0] ? m->np_preferred_address : m->lobby_public_address;
  const RecompLauncherCNetplayAddress* pick = &m->np_addresses[0];
  for (int i = 0; i < m->np_address_count; i++)
    if (std::strcmp(m->np_addresses[i].address, want) == 0) pick = &m->np_addresses[i];
  char chosen[64];
  np_copy(chosen, pick->address);
  np_copy(m->lobby_public_address, chosen);
  np_copy(m->np_preferred_address, chosen);
}

// Joins an open lobby straight away. A locked one only opens the password dialog, which reads the
// row again and does the join itself.
void np_join_selected(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  if (m->lobby_selected_row < 0) {
    np_status(m, "Select a lobby from the server list.");
    return;
  }
  RecompLauncherCNetplayLobby lobby;
  std::memset(&lobby, 0, sizeof lobby);
  // The list can change after the row was selected, so the record is fetched again here.
  if (!np->lobby_get || np->lobby_get(np->user_data, m->lobby_selected_row, &lobby) == 0) {
    np_status(m, "Selected lobby is no longer available.");
    return;
  }
  if (lobby.locked) {
    m->np_join_password[0] = 0;
    m->np_join_open = 1;
    return;
  }
  if (!np->join_lobby) return;
  char bind[64];
  // The guest port must be ready before the join, since join_lobby takes it as an argument.
  if (!guest_bind(m, bind)) return;
  const int r = np->join_lobby(np->user_data, &lobby, "", bind);
  if (r == -3)
    np_status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  else if (r != 0)
    np_status(m, "Could not join lobby.");
  else
    joined(m, lobby);
}

// Checks the disc, then the name, and only then prepares the dialog. Without a name it opens the
// name dialog and stops, so the user has to choose to host again.
void np_host_action(LauncherModel* m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    np_copy(m->netplay_status, m->disc_note[0] ? m->disc_note : "Mount the supported .cue dump before hosting.");
    return;
  }
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  char account[64];
  const bool named_account = np_signed_in_name(np, account, sizeof account);
  if (!named_account && !m->settings.netplay_name[0]) {
    np_open_name_dialog(m);
    return;
  }
  // Fixed when the dialog opens; the dialog and create_lobby read this flag rather than
  // netplay_mode.
  m->np_host_lan = m->netplay_mode == 1 ? 1 : 0;
  if (!m->np_host_lan) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // Only an empty title is filled in, so one the user typed earlier is kept. The name "Ann" gives
  // "Ann's Lobby".
  if (!m->lobby_title[0])
    std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby",
                  named_account ? account : m->settings.netplay_name);
  m->np_host_password[0] = 0;
  m->np_host_open = 1;
}

void np_network_settings_action(LauncherModel* m) {
  // Drops an unsaved edit left in the field by an earlier visit.
  reload_lobby_url(m);
  m->np_network_open = 1;
}

// The field edits the model's URL directly, so Cancel has to load the old one back, while Save or
// Enter hands the new one to the callbacks.
void draw_netplay_network_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Network Settings", m->np_network_open, 520.0f)) return;
  np_text(th, kThemeTextMuted, "Lobby server URL");
  ImGui::SetNextItemWidth(440.0f);
  const bool entered = ImGui::InputText("##lobby_server_url", m->lobby_server_url, sizeof m->lobby_server_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
    reload_lobby_url(m);
    m->np_network_open = 0;
  }
  ImGui::SameLine();
  // Read once, so that BeginDisabled and EndDisabled stay paired and the Enter path below uses the
  // same answer.
  const bool empty = !m->lobby_server_url[0];
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
  if (empty) ImGui::EndDisabled();
  // Enter does not go through the disabled button, so the empty test is needed here too.
  if ((save || entered) && !empty) {
    const RecompLauncherCNetplayCallbacks* np = np_table(m);
    // The URL is handed over before np_connect_and_list, so that the connection can use the new
    // server.
    if (np && np->set_lobby_url) np->set_lobby_url(np->user_data, m->lobby_server_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    m->np_network_open = 0;
  }
  np_end_modal(m->np_network_open);
}

namespace {

// Runs from the Create Lobby button. A failure with a message leaves the dialog open with its text
// in np_host_message or host_create_status; only success saves the settings and closes it.
void create_lobby(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
  char raw_name[1024];
  emoji_restore(m->lobby_title, raw_name);
  // A nonzero answer refuses the name. An empty name is not checked because a default replaces it
  // below.
  if (np && np->name_check && raw_name[0] && np->name_check(np->user_data, raw_name) != 0) {
    np_copy(m->np_host_message, "That lobby name can't be used. Please rename the lobby.");
    return;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    np_copy(host_create_status, m->disc_note[0] ? m->disc_note : "Disc TOC not valid for netplay.");
    return;
  }
  if (!np || !np->create_lobby) return;
  const bool lan = m->np_host_lan != 0;
  if (!lan) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->lobby_public_address[0] ? m->lobby_public_address : "127.0.0.1",
                m->lobby_host_port[0] ? m->lobby_host_port : "7777");
  const int port = launcher_endpoint_port(endpoint);
  // Both texts are built before the port can move, so they name the port the user entered. They
  // also serve the -4 answer further down.
  char busy_lan[128], busy_online[128];
  std::snprintf(busy_lan, sizeof busy_lan, "Port %s is already in use. Choose a different port for this LAN lobby.",
                m->lobby_host_port);
  std::snprintf(busy_online, sizeof busy_online, "No free UDP port near %s. Try again.", m->lobby_host_port);
  if (lan) {
    // A LAN port is never moved: guests may type it by hand, so the user is asked to choose
    // another.
    if (!launcher_udp_port_available(port)) {
      np_copy(host_create_status, busy_lan);
      return;
    }
  } else {
    const int free_port = launcher_udp_find_free_port(port, 32);
    // The endpoint is rewritten only when the port moved. If 7777 is taken and 7779 comes back,
    // "host:7777" becomes "host:7779"; a failed rewrite is reported like a missing port.
    if (free_port < 0 ||
        (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      np_copy(host_create_status, busy_online);
      return;
    }
  }
  const char* name = raw_name[0] ? raw_name : "Netplay Lobby";
  const int max_players = clamp_max_players(m, launcher_model_netplay_room_max_players(m, lan ? 1 : 0));
  void* u = np->user_data;
  // create_lobby takes none of these three options, so they are set before it is called.
  if (np->set_rollback) np->set_rollback(u, m->lobby_rollback_enabled);
  if (np->set_rollback_window) np->set_rollback_window(u, m->lobby_rollback_window);
  if (np->set_input_delay) np->set_input_delay(u, m->lobby_input_delay);
  const int r = np->create_lobby(u, name, endpoint, m->np_host_password, &m->settings, lan ? 1 : 0, max_players);
  // The port test above does not hold the port, so it can still be taken by the time the lobby is
  // created.
  if (r == -4) {
    np_copy(host_create_status, lan ? busy_lan : busy_online);
    return;
  }
  if (r != 0) {
    np_copy(host_create_status, "Could not create lobby.");
    return;
  }
  // A port moved to a free one is remembered.
  const char* colon = std::strrchr(endpoint, ':');
  // The port is what follows the last colon of the endpoint.
  np_copy(m->lobby_host_port, colon ? colon + 1 : "");
  np_copy(m->np_direct_endpoint, endpoint);
  np_copy(m->np_preferred_address, m->lobby_public_address);
  np_save_network_settings(m);
  m->lobby_room_size = max_players;
  host_create_status[0] = 0;
  // An online host without the lobby server plays as a direct lobby.
  m->np_direct_lobby = lan ? 1 : (np->is_connected && np->is_connected(u) == 0 ? 1 : 0);
  m->np_host_open = 0;
}

// With fewer than two addresses there is nothing to choose, so a read-only field replaces the
// combo.
void address_field(LauncherModel* m) {
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (m->np_address_count < 2) {
    ImGui::InputText("##host_ip", m->lobby_public_address, sizeof m->lobby_public_address,
                     ImGuiInputTextFlags_ReadOnly);
    return;
  }
  auto label_of = [](const RecompLauncherCNetplayAddress& a, char* out, size_t size) {
    if (a.label[0])
      std::snprintf(out, size, "%s (%s)", a.label, a.address);
    else
      std::snprintf(out, size, "%s", a.address);
  };
  // Falls back to the first entry when the shown address is not in the list.
  int current = 0;
  for (int i = 0; i < m->np_address_count; i++)
    if (std::strcmp(m->np_addresses[i].address, m->lobby_public_address) == 0) {
      current = i;
      break;
    }
  char preview[160];
  label_of(m->np_addresses[current], preview, sizeof preview);
  if (ImGui::BeginCombo("##host_ip", preview)) {
    for (int i = 0; i < m->np_address_count; i++) {
      char label[160];
      label_of(m->np_addresses[i], label, sizeof label);
      ImGui::PushID(i);
      if (ImGui::Selectable(label, i == current)) {
        // Both fields change together, so the next np_refresh_host_ip keeps this choice; it is
        // also saved at once.
        np_copy(m->lobby_public_address, m->np_addresses[i].address);
        np_copy(m->np_preferred_address, m->np_addresses[i].address);
        np_save_network_settings(m);
      }
      if (i == current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

}  // namespace

// Draws the dialog in an order that matters: the lobby type sets the player count before it is
// clamped, and the Create button is judged after all fields have taken this frame's input.
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m->np_host_open) host_create_status[0] = 0;
  if (!np_begin_modal("Host Lobby", m->np_host_open, 520.0f)) return;
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  void* u = np ? np->user_data : nullptr;
  np_text(th, kThemeTextMuted, "Lobby name");
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_lobby_name", m->lobby_title, sizeof m->lobby_title, ImGuiInputTextFlags_CallbackEdit,
                   emoji_input_callback);
  // The name refusal disappears as soon as the name is edited.
  if (ImGui::IsItemEdited())
    m->np_host_message[0] = 0;
  else if (m->np_host_message[0])
    np_text(th, kThemeWarning, m->np_host_message, 430.0f);
  ImGui::Spacing();

  // Once set, the lobby type dictates the player count, and the Max Players combo is disabled.
  const char* fixed_note = nullptr;
  if (np && np->lobby_kinds_supported && np->lobby_kinds_supported(u) != 0) {
    int kind = np->lobby_kind ? np->lobby_kind(u) : 0;
    np_text(th, kThemeTextMuted, "Lobby Type");
    const char* kinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players", "DAR-Ozod \xE2\x80\x94 2 consoles, 4 players"};
    ImGui::SetNextItemWidth(220.0f);
    // Any kind other than 1 is shown as the standard type.
    if (ImGui::BeginCombo("##host_lobby_kind", kinds[kind == 1 ? 1 : 0])) {
      for (int k = 0; k < 2; k++)
        if (ImGui::Selectable(kinds[k], (kind == 1 ? 1 : 0) == k) && np->set_lobby_kind) np->set_lobby_kind(u, k);
      ImGui::EndCombo();
    }
    // Asked again because the combo may just have changed it; the count below then matches in the
    // same frame.
    kind = np->lobby_kind ? np->lobby_kind(u) : 0;
    if (kind == 1) {
      ImGui::SameLine();
      np_text(th, kThemeTextMuted, "P1/P2 on console A, P3/P4 on console B");
      m->room_max_players = 4;
      fixed_note = "(set by lobby type)";
    } else {
      m->room_max_players = 2;
      fixed_note = "(one console seats 2)";
    }
    ImGui::Spacing();
  }

  const bool lan = m->np_host_lan != 0;
  const int limit = launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
  const int shown_max = std::min(limit, 8);
  const int online_limit = launcher_model_netplay_room_max_players(m, 0);
  // Also writes the clamped count back, so the preview and the value used for creating agree.
  const int count = clamp_max_players(m, limit);
  np_text(th, kThemeTextMuted, "Max Players");
  // A limit below 3 leaves 2 as the only choice, so the combo is disabled.
  const bool combo_off = limit < 3 || fixed_note;
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", count);
  ImGui::SetNextItemWidth(140.0f);
  if (combo_off) ImGui::BeginDisabled();
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= shown_max; n++) {
      char label[16];
      std::snprintf(label, sizeof label, "%d", n);
      if (ImGui::Selectable(label, n == count)) {
        m->room_max_players = n;
        if (np && np->rollback_supported) {
          const int answer = np->rollback_supported(u, n);
          // A negative answer leaves the rollback setting as it is; 0 turns it off and a positive
          // one turns it on.
          if (answer >= 0) m->lobby_rollback_enabled = answer != 0;
        }
      }
      if (n == count) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (combo_off) ImGui::EndDisabled();
  // Tells a LAN host that online rooms are larger. With a LAN limit of 2 and an online limit of 6,
  // the notes say 2-player and up to 6 players.
  if (lan && !fixed_note && online_limit > shown_max) {
    char note[64];
    ImGui::SameLine();
    std::snprintf(note, sizeof note, "(LAN / Direct IP rooms are %d-player)", shown_max);
    np_text(th, kThemeTextMuted, note);
    std::snprintf(note, sizeof note, "Host online for up to %d players.", online_limit);
    np_text(th, kThemeTextMuted, note);
  } else if (combo_off) {
    ImGui::SameLine();
    np_text(th, kThemeTextMuted, fixed_note ? fixed_note : "(this game is 2-player)");
  }

  // Shown only for online rooms, and only when the setting can be both read and written.
  if (np && np->spectators_allowed && np->set_spectators_allowed && !lan) {
    ImGui::Spacing();
    bool allowed = np->spectators_allowed(u) != 0;
    if (ImGui::Checkbox("Allow Spectators", &allowed)) np->set_spectators_allowed(u, allowed ? 1 : 0);
    ImGui::SameLine();
    np_text(th, kThemeTextMuted, "up to 4, on top of the players");
  }

  ImGui::Spacing();
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    np_text(th, kThemeTextMuted, "Advertised IP Address");
    ImGui::TableNextColumn();
    np_text(th, kThemeTextMuted, "Port");
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    address_field(m);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##host_port", m->lobby_host_port, sizeof m->lobby_host_port,
                     ImGuiInputTextFlags_CharsDecimal);
    // Saves once when the field is left after a change, not on each key press.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  ImGui::Spacing();
  np_text(th, kThemeTextMuted, "Password (optional)");
  ImGui::SetNextItemWidth(430.0f);
  ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password,
                   ImGuiInputTextFlags_Password);
  ImGui::Spacing();

  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
    host_create_status[0] = 0;
    m->np_host_open = 0;
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m);
  // The port must be a number from 1 to 65535, the address must not be a placeholder and the disc
  // must be accepted.
  const bool can_create = np_port_text_valid(m->lobby_host_port) && address_usable(m->lobby_public_address) && disc_ok;
  if (!can_create) ImGui::BeginDisabled();
  const bool create = ImGui::Button("Create Lobby", ImVec2(150.0f, 0.0f));
  if (!can_create) ImGui::EndDisabled();
  // The button is disabled whenever this tooltip applies, and ImGui ignores hovering on disabled
  // items without the flag.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->disc_note[0] ? m->disc_note : "Mount the supported .cue dump for netplay.");
  if (create && can_create) create_lobby(m, np);
  // Drawn after create_lobby, so a failure shows in the same frame.
  if (host_create_status[0]) np_text(th, kThemeWarning, host_create_status);
  np_end_modal(m->np_host_open);
}

// Asks for the password of the locked lobby picked in np_join_selected. It stays open after a
// failed join so the user can try again.
void draw_netplay_join_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Join Lobby", m->np_join_open)) return;
  ImGui::SetNextItemWidth(320.0f);
  ImGui::InputText("Password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  if (m->netplay_status[0]) np_text(th, kThemeWarning, m->netplay_status);
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->np_join_open = 0;
  ImGui::SameLine();
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (ImGui::Button("Join", ImVec2(120.0f, 0.0f)) && np && np->lobby_get && np->join_lobby) {
    RecompLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    char bind[64];
    // The row is read first, so no guest port is prepared for a lobby that has left the list.
    if (np->lobby_get(np->user_data, m->lobby_selected_row, &lobby) != 0 && guest_bind(m, bind)) {
      const int r = np->join_lobby(np->user_data, &lobby, m->np_join_password, bind);
      if (r == -3) {
        np_status(m, "No LAN/Direct IP lobby at that address.");
      } else if (r == -2) {
        np_status(m, "Incorrect password.");
      } else if (r != 0) {
        np_status(m, "Could not join lobby.");
      } else {
        joined(m, lobby);
        m->np_join_open = 0;
        // Removes an earlier failure such as a wrong password, which would otherwise remain in the
        // status line.
        m->netplay_status[0] = 0;
      }
    }
  }
  np_end_modal(m->np_join_open);
}

// Joins a host by typed address without using the lobby list. It builds a lobby record that holds
// nothing but an id in the "lan:" form.
void draw_netplay_join_direct_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!np_begin_modal("Join Direct", m->np_join_direct_open)) return;
  np_text(th, kThemeText,
          "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
          "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting "
          "room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host "
          "PC. Online (Zyrk) lobbies: join from the server list instead.",
          440.0f);
  ImGui::Spacing();
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText("Host IP", m->lobby_host_address, sizeof m->lobby_host_address);
  ImGui::SetNextItemWidth(160.0f);
  ImGui::InputText("Port", m->lobby_join_port, sizeof m->lobby_join_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280.0f);
  ImGui::InputText("Password (optional)", m->np_join_password, sizeof m->np_join_password,
                   ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  if (m->netplay_status[0]) np_text(th, kThemeWarning, m->netplay_status);
  if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) m->np_join_direct_open = 0;
  ImGui::SameLine();
  // Tested after the fields are drawn, so it covers this frame's typing.
  const bool can_join = m->lobby_host_address[0] && np_port_text_valid(m->lobby_join_port);
  if (!can_join) ImGui::BeginDisabled();
  const bool join = ImGui::Button("Join Direct", ImVec2(140.0f, 0.0f));
  if (!can_join) ImGui::EndDisabled();
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (join && can_join && np && np->join_lobby) {
    RecompLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    char id[96];
    // Host "pc" and port "7777" give "lan:pc:7777"; the endpoint stored after a successful join is
    // "pc:7777".
    std::snprintf(id, sizeof id, "lan:%s:%s", m->lobby_host_address[0] ? m->lobby_host_address : "127.0.0.1",
                  m->lobby_join_port[0] ? m->lobby_join_port : "7777");
    np_copy(lobby.id, id);
    char bind[64];
    if (guest_bind(m, bind)) {
      const int r = np->join_lobby(np->user_data, &lobby, m->np_join_password, bind);
      if (r == -3) {
        np_status(m,
                  "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                  "the firewall allows the game port.");
      } else if (r == -2) {
        np_status(m, "Incorrect password.");
      } else if (r != 0) {
        np_status(m, "Could not join (lobby full, already started, or game/version mismatch).");
      } else {
        m->np_direct_lobby = 1;
        np_copy(m->np_direct_endpoint, lobby.id + 4);
        // The record built here has no player count, so the room size comes from the model's LAN
        // limit.
        m->lobby_room_size = launcher_model_netplay_room_max_players(m, 1);
        m->netplay_status[0] = 0;
        m->np_join_direct_open = 0;
      }
    }
  }
  np_end_modal(m->np_join_direct_open);
}
