#pragma once
// The launcher's netplay pages: the mode and sign-in pages, the lobby browser
// with its footer, the host, join and network-settings dialogs, automatch,
// the moderation and report dialogs, the layer's error codes and the match
// hand-over. Everything reaches the netplay layer through the model's
// RecompLauncherCNetplayCallbacks table and does nothing without one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_game.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

// ---- Mode and sign-in pages, Player Name dialog ----------------------------
// One mode card; true on the frame it was clicked.
bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* description,
                  float width, bool accent);
// "Your display" combo over the descriptor's view sizes (two or more).
void np_display_size_choice(LauncherModel* model);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme);    // view 8
void draw_netplay_signin_page(LauncherModel* model, const LauncherTheme& theme);  // view 9
void np_open_name_dialog(LauncherModel* model);
void draw_netplay_name_modal(LauncherModel* model, const LauncherTheme& theme);
// Mode 2, "Connecting to lobby server…", the lobby browser.
void np_enter_online(LauncherModel* model);
// The first visit of the lobby browser without a player name asks for one.
void np_first_visit_name_prompt(LauncherModel* model);
// The time stamps of the quiet sign-in check and the browser wait (0: not
// running), for tests that step the clock.
extern double quiet_signin_since;
extern double s_signin_waiting_since;

// ---- Lobby browser ---------------------------------------------------------
// Every frame before the page is drawn: moves to the lobby room while the
// player is in a lobby and back to the browser when not.
void np_lobby_room_switch(LauncherModel* model);
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);  // view 3
void np_refresh_lobby_list(LauncherModel* model);
void np_connect_and_list(LauncherModel* model);
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
// A lobby row's name with its kind and lock marks (at most size - 1 bytes).
void np_lobby_row_name(const RecompLauncherCNetplayLobby& lobby, char* out, size_t size);
// The latency cell; false when it is drawn muted (an estimate or unknown).
bool np_lobby_latency_text(const RecompLauncherCNetplayLobby& lobby, char* out, size_t size);
// The footer of view 3 at the footer's left edge x0, button row y, width w.
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& theme, float x0, float y, float w);
// Cleared whenever the lobby room is entered or left; the room reads it.
extern bool g_lobby_settings_synced;
// Forgets the once-per-process state (settings file read, blocked list sent).
void np_browser_reset_for_tests();

// ---- Host, join and network settings ----------------------------------------
extern const char* const kNpNetworkSettingsPath;
// Writes lobby_url, preferred_ip and preferred_port; false when it could not.
bool np_save_network_settings(LauncherModel* model);
// Reads the file into the model; false when it could not be opened.
bool np_load_network_settings(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_join_selected(LauncherModel* model);
void np_host_action(LauncherModel* model);
void np_network_settings_action(LauncherModel* model);
// The host dialog's own message ("host_create_status").
const char* np_host_create_status();
// "1".."65535" written in digits only.
bool np_port_text_valid(const char* text);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_network_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_join_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_join_direct_modal(LauncherModel* model, const LauncherTheme& theme);

// ---- Automatch -------------------------------------------------------------
void np_automatch_action(LauncherModel* model);
// Supported by the server and not in a match offer.
bool np_automatch_enabled(const LauncherModel* model);
// The wide footer's automatch button at the cursor, with its waiting count.
void np_automatch_button(LauncherModel* model, const char* label);
// "⚡ Automatch" or "⚡ Queued m:ss", in display form.
void np_automatch_label(const LauncherModel* model, char* out, size_t size);
// The tooltip of the footer's automatch control.
const char* np_automatch_tooltip(const LauncherModel* model);
void draw_netplay_queue_picker(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_offer_popup(LauncherModel* model, const LauncherTheme& theme);

// ---- Moderation and reports ------------------------------------------------
struct NpReportReason {
  const char* code;
  const char* label;
};
extern const NpReportReason kReasons[7];
void draw_netplay_moderation_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme);

// ---- Chat panel and player menu ---------------------------------------------
// The three chat operations a caller hands to the panel.
struct ChatPanelIo {
  void* user;
  int (*send)(void* user, const char* text);  // 0 when sent
  int (*count)(void* user);
  int (*get)(void* user, int index, RecompLauncherCNetplayChatLine* line);
};
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* unavailable_text,
                     char input[256], uint32_t* last_sequence, uint8_t* refocus);
// The right-click menu on the item drawn just before (online mode only).
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);

// ---- Lobby snapshot ----------------------------------------------------------
// Who sits where in the room, rebuilt from the layer every frame.
struct LobbySnapshot {
  RecompLauncherCNetplayMember seats[8];
  bool seat_taken[8];
  RecompLauncherCNetplayMember spectators[4];
  bool spectator_taken[4];
  int32_t room_size;  // 2..8
  int32_t spectator_slots;  // 0..4
  int32_t first_spectator_slot;
  int32_t seated;
  int32_t waiting;
  char waiting_names[160];
  int32_t needs_files;
  char needs_files_text[256];
  int32_t local_missing;
  char local_missing_names[160];
  bool local_cannot_launch;
  bool is_host;
  bool link_room;  // two linked consoles
};
// One mod file this machine must still select for the lobby's mods.
struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string package_name;
  RecompLauncherCModResource resource;
};
void np_lobby_snapshot(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table, LobbySnapshot* out);
std::string lobby_files_labels(const LauncherModel* model, const char* files_needed);
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* model,
                                                        const RecompLauncherCNetplayCallbacks* table);

// ---- Errors and match launch -----------------------------------------------
void np_ingest_last_error(LauncherModel* model, const RecompLauncherCNetplayCallbacks* table);
void np_try_launch(LauncherModel* model);
// The automatic input delay for the highest ping, and the rollback window
// for a stored delay.
int np_auto_input_delay(int highest_ping_ms, bool rollback);
int np_auto_rollback_window(int input_delay);
// The host's PLAY in the lobby room: match settings, then start.
void np_start_match(LauncherModel* model);
// PLAY's enabled state and its tooltip (null: none) for the host.
bool np_lobby_play_gate(const LobbySnapshot& snapshot, const char** tooltip);
// The footer of view 7 at the footer's left edge x0, button row y, width w.
// `pick_game` runs the guest's "Select …" (may be null).
void draw_lobby_footer(LauncherModel* model, const LauncherTheme& theme, float x0, float y, float w,
                       void (*pick_game)(LauncherModel*));
extern bool s_lobby_rom_dismissed;

// Every netplay dialog in order, once per frame after the page.
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);
