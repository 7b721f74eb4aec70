#pragma once
// A netplay layer for the netplay pages' tests: every answer is a field the
// test sets, every call is counted or recorded.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_headless.h"

struct FakeLayer {
  // Answers.
  int connected = 1, connecting = 0, in_lobby = 0;
  int signin_offered = 0, signin_state = 0, signin_begin_result = 0;
  std::string signin_name, signin_handle, signin_error, last_error, lobby_url, automatch_status;
  std::vector<std::string> refused_names;
  int account_name_result = 0;
  std::vector<RecompLauncherCNetplayLobby> lobbies;
  std::vector<RecompLauncherCNetplayMember> members;
  std::vector<RecompLauncherCNetplayAddress> addresses;
  std::string local_address;
  int create_result = 0, join_result = 0, start_result = 0, launch_ready = 0, report_result = 0;
  RecompLauncherCNetplaySession launch{};
  int launch_filled = 1;
  int reachable = 0, missing_mods = 0;
  int automatch_supported = 1, automatch_state = 0, automatch_seconds = 0, automatch_waiting = 0;
  int queue_count = 1, automatch_join_result = 0;
  std::vector<RecompLauncherCNetplayQueue> queues;  // index i answers automatch_queue_get(i); a zero id refuses
  RecompLauncherCNetplayOffer offer{};
  int offer_filled = 0;        // automatch_offer's answer
  std::vector<int> responses;  // automatch_respond's arguments, in order
  std::vector<RecompLauncherCNetplayChatLine> chat;
  int is_host = 0, room_size = 0, spectator_table = 0, spectator_slots = 0, first_spectator = 0, lobby_kind = 0;
  std::vector<RecompLauncherCNetplayModPlanItem> plan;
  int chat_send_result = 0;
  // The lobby room's answers.
  std::string public_ip, relay;
  int answer_delay = 6, answer_window = 10, answer_rollback = 1;
  int move_result = 0, seat_result = 0, swap_result = 0, may_spectate = 0;
  int swap_pending = 0, swap_state = 0;
  std::string swap_name;
  int swap_slot = -1;
  int can_download = 1, download_progress = -1, download_result = 0, download_all_result = 0;
  std::vector<int> download_states;  // per plan row; -1 when shorter
  std::string transfer_error;
  int guest_cards_allowed = 1;
  // What the lobby room did.
  std::vector<std::string> room_calls;  // "move 1 4", "seat 2", "swap 1", "kick 1", "answer 0", ...
  // What the pages did (player_name, set by set_player_name, is also what
  // get_player_name answers).
  std::map<std::string, int> calls;
  std::string player_name, account_name, created_name, created_endpoint, joined_id, joined_password, joined_bind;
  std::string report_reason, report_note, report_id, blocked_sent, joined_queue, chat_sent;
  int created_lan = -1, created_max = -1, input_delay = -1, rollback_window = -1, rollback = -1, mods_ready = -1;
};

// A table with every slot the pages call pointing at `layer`.
std::unique_ptr<RecompLauncherCNetplayCallbacks> fake_table(FakeLayer* layer);

// A model with netplay on through `table`.
std::unique_ptr<LauncherModel> netplay_model(const RecompLauncherCNetplayCallbacks* table);

// Draws a page or dialog each frame and presses its widgets by their id.
struct PageDriver {
  HeadlessImGui ui;
  LauncherTheme th = test_theme();
  std::function<void()> draw;
  PageDriver() { g_th = &th; }
  ~PageDriver() { g_th = nullptr; }
  // A point over the item `path` of window `window`, found by sweeping the
  // window; (-1, -1) when nothing there can be hovered (so disabled items are
  // never found).
  ImVec2 find(const char* window, std::initializer_list<const char*> path, float step = 6.0f);
  // The same for an item id the test computed itself (ids under PushID(int)).
  ImVec2 find_id(const char* window, ImGuiID id, float step = 6.0f);
  bool press(const char* window, std::initializer_list<const char*> path);
  bool press_id(const char* window, ImGuiID id);
  void frames(int n) {
    for (int i = 0; i < n; i++) ui.frame(draw);
  }
};
