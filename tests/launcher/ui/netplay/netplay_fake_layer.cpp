/*
 * Fills a netplay callback table with lambdas that capture nothing and reach one FakeLayer through
 * user_data, so a test steers the pages by setting fields and then reads back what they did. Calls
 * leave two kinds of trace: a counter per name in calls, and, for the lobby room, text entries in
 * room_calls that keep order and arguments. netplay_model hangs the table on a model for the pages
 * to draw from, and PageDriver draws them and moves the mouse until ImGui reports the wanted item
 * as hovered. The table points at the layer and the model at the table, so each must outlive its
 * user.
 */
#include "launcher/ui/netplay/netplay_fake_layer.h"

#include <algorithm>
#include <cstring>

namespace {

FakeLayer* L(void* u) { return static_cast<FakeLayer*>(u); }
// The map creates a missing entry at zero, so the first call makes it 1 and a test that reads a
// name nobody called gets 0.
int count(void* u, const char* name) { return ++L(u)->calls[name]; }
// Cuts the text to fit: strncpy fills at most n - 1 bytes and does not terminate a longer string,
// so the last byte is written by hand. With n = 4, "relay" becomes "rel". n must be at least 1.
void copy(char* dst, size_t n, const std::string& s) {
  std::strncpy(dst, s.c_str(), n - 1);
  dst[n - 1] = 0;
}

}  // namespace

// Slots that get no lambda here stay null after the value-initialisation, which is how a page sees
// an operation the layer lacks. A test can null a slot or fill another one on its own table
// without touching other tables.
std::unique_ptr<RecompLauncherCNetplayCallbacks> fake_table(FakeLayer* layer) {
  auto t = std::make_unique<RecompLauncherCNetplayCallbacks>();
  *t = RecompLauncherCNetplayCallbacks{};
  t->user_data = layer;
  // The pointer leads into the layer's own string, so it holds only until that string is next
  // changed, for instance by set_lobby_url. The other text getters that return c_str() work the
  // same way.
  t->get_lobby_url = [](void* u) { return L(u)->lobby_url.c_str(); };
  t->set_lobby_url = [](void* u, const char* url) {
    count(u, "set_lobby_url");
    L(u)->lobby_url = url;
  };
  // The comma drops the new count and answers 0, so connecting is recorded but does not change
  // connected, which the test sets itself.
  t->connect = [](void* u) { return count(u, "connect"), 0; };
  t->is_connected = [](void* u) { return L(u)->connected; };
  t->is_connecting = [](void* u) { return L(u)->connecting; };
  t->poll = [](void* u) { count(u, "poll"); };
  t->set_player_name = [](void* u, const char* n) {
    count(u, "set_player_name");
    L(u)->player_name = n;
  };
  t->get_player_name = [](void* u) { return L(u)->player_name.c_str(); };
  t->refresh_lobbies = [](void* u) { count(u, "refresh_lobbies"); };
  t->lobby_count = [](void* u) { return static_cast<int>(L(u)->lobbies.size()); };
  // An index outside the list answers 0 and leaves *out as it was.
  t->lobby_get = [](void* u, int i, RecompLauncherCNetplayLobby* out) {
    if (i < 0 || i >= static_cast<int>(L(u)->lobbies.size())) return 0;
    *out = L(u)->lobbies[static_cast<size_t>(i)];
    return 1;
  };
  // With no address set, the caller's buffer is not written at all; relay_status below differs, as
  // it writes the buffer in both cases.
  t->local_address = [](void* u, char* out, int cap) {
    if (L(u)->local_address.empty()) return 0;
    copy(out, static_cast<size_t>(cap), L(u)->local_address);
    return 1;
  };
  t->host_address_get = [](void* u, int i, RecompLauncherCNetplayAddress* out) {
    if (i >= static_cast<int>(L(u)->addresses.size())) return 0;
    *out = L(u)->addresses[static_cast<size_t>(i)];
    return 1;
  };
  // The unnamed string and the settings are dropped. created_lan and created_max start at -1, so a
  // test can tell a call that passed 0 from no call.
  t->create_lobby = [](void* u, const char* name, const char* endpoint, const char*, const RecompLauncherCSettings*,
                       int lan, int max_players) {
    count(u, "create_lobby");
    L(u)->created_name = name;
    L(u)->created_endpoint = endpoint;
    L(u)->created_lan = lan;
    L(u)->created_max = max_players;
    return L(u)->create_result;
  };
  // Copies the id and both strings, so the arguments need to live only for the call. The strings
  // must not be null, because they are assigned to std::string.
  t->join_lobby = [](void* u, const RecompLauncherCNetplayLobby* lobby, const char* password, const char* bind) {
    count(u, "join_lobby");
    L(u)->joined_id = lobby->id;
    L(u)->joined_password = password;
    L(u)->joined_bind = bind;
    return L(u)->join_result;
  };
  t->leave_lobby = [](void* u) { count(u, "leave_lobby"); };
  t->in_lobby = [](void* u) { return L(u)->in_lobby; };
  t->member_count = [](void* u) { return static_cast<int>(L(u)->members.size()); };
  // Indexes the vector directly, so i has to come from the range member_count gives;
  // server_chat_get and mod_plan_get expect the same of their own counts.
  t->member_get = [](void* u, int i, RecompLauncherCNetplayMember* out) {
    *out = L(u)->members[static_cast<size_t>(i)];
    return 1;
  };
  t->set_mods_ready = [](void* u, int ready) { L(u)->mods_ready = ready; };
  t->start_match = [](void* u, const RecompLauncherCSettings*) { return count(u, "start_match"), L(u)->start_result; };
  t->launch_ready = [](void* u) { return L(u)->launch_ready; };
  t->launch_taken = [](void* u) { count(u, "launch_taken"); };
  // Copies the session whatever the answer is, so launch_filled = 0 still hands over the contents
  // of launch.
  t->launch_info = [](void* u, RecompLauncherCNetplaySession* out) {
    *out = L(u)->launch;
    return L(u)->launch_filled;
  };
  t->last_error = [](void* u) { return L(u)->last_error.c_str(); };
  t->clear_error = [](void* u) {
    count(u, "clear_error");
    L(u)->last_error.clear();
  };
  t->set_input_delay = [](void* u, int v) { L(u)->input_delay = v; };
  t->set_rollback = [](void* u, int v) { L(u)->rollback = v; };
  t->set_rollback_window = [](void* u, int v) { L(u)->rollback_window = v; };
  t->missing_mod_count = [](void* u) { return L(u)->missing_mods; };
  // Answers 1 for a name on the refused list and 0 for one that may be used; the match is exact,
  // including case.
  t->name_check = [](void* u, const char* name) {
    const auto& refused = L(u)->refused_names;
    return std::find(refused.begin(), refused.end(), name) != refused.end() ? 1 : 0;
  };
  t->signin_offered = [](void* u) { return L(u)->signin_offered; };
  t->signin_begin = [](void* u) { return count(u, "signin_begin"), L(u)->signin_begin_result; };
  t->signin_state = [](void* u) { return L(u)->signin_state; };
  t->signin_name = [](void* u) { return L(u)->signin_name.c_str(); };
  t->signin_handle = [](void* u) { return L(u)->signin_handle.c_str(); };
  t->signin_error = [](void* u) { return L(u)->signin_error.c_str(); };
  t->set_account_name = [](void* u, const char* n) {
    L(u)->account_name = n;
    return L(u)->account_name_result;
  };
  // Keeps an id only when exactly one was sent. A report with two ids leaves report_id empty,
  // which a test comparing it with the expected id will notice.
  t->report_message = [](void* u, const char* const* ids, int n, const char* reason, const char* note) {
    count(u, "report_message");
    L(u)->report_id = n == 1 ? ids[0] : "";
    L(u)->report_reason = reason;
    L(u)->report_note = note;
    return L(u)->report_result;
  };
  t->push_blocked = [](void* u, const char* list) {
    count(u, "push_blocked");
    L(u)->blocked_sent = list;
  };
  t->set_list_source = [](void* u, int) { count(u, "set_list_source"); };
  t->automatch_supported = [](void* u) { return L(u)->automatch_supported; };
  // Set apart from queues.size(), so the count may promise a row that automatch_queue_get refuses.
  // With the defaults, the count is 1 while the list is empty and row 0 answers 0.
  t->automatch_queue_count = [](void* u) { return L(u)->queue_count; };
  t->automatch_join = [](void* u, const char* id) {
    count(u, "automatch_join");
    L(u)->joined_queue = id;
    return L(u)->automatch_join_result;
  };
  t->automatch_leave = [](void* u) { count(u, "automatch_leave"); };
  t->automatch_state = [](void* u) { return L(u)->automatch_state; };
  t->automatch_seconds = [](void* u) { return L(u)->automatch_seconds; };
  t->automatch_waiting = [](void* u) { return L(u)->automatch_waiting; };
  t->automatch_status = [](void* u) { return L(u)->automatch_status.c_str(); };
  t->automatch_queue_get = [](void* u, int i, RecompLauncherCNetplayQueue* out) {
    if (i < 0 || i >= static_cast<int>(L(u)->queues.size()) || !L(u)->queues[static_cast<size_t>(i)].id[0]) return 0;
    *out = L(u)->queues[static_cast<size_t>(i)];
    return 1;
  };
  // Leaves the caller's offer untouched when there is none to give.
  t->automatch_offer = [](void* u, RecompLauncherCNetplayOffer* out) {
    if (L(u)->offer_filled) *out = L(u)->offer;
    return L(u)->offer_filled;
  };
  t->automatch_respond = [](void* u, int accept) { L(u)->responses.push_back(accept); };
  t->host_reachable = [](void* u) { return L(u)->reachable; };
  // Counted under "chat_send", not under the slot's name, so that is the key to look up in calls.
  t->server_chat_send = [](void* u, const char* text) {
    count(u, "chat_send");
    L(u)->chat_sent = text;
    return L(u)->chat_send_result;
  };
  t->server_chat_count = [](void* u) { return static_cast<int>(L(u)->chat.size()); };
  t->server_chat_get = [](void* u, int i, RecompLauncherCNetplayChatLine* out) {
    *out = L(u)->chat[static_cast<size_t>(i)];
    return 1;
  };
  t->is_host = [](void* u) { return L(u)->is_host; };
  t->room_size = [](void* u) { return L(u)->room_size; };
  t->has_spectator_table = [](void* u) { return L(u)->spectator_table; };
  t->spectator_slot_count = [](void* u) { return L(u)->spectator_slots; };
  t->first_spectator_slot = [](void* u, int) { return L(u)->first_spectator; };
  t->lobby_kind = [](void* u) { return L(u)->lobby_kind; };
  t->mod_plan_count = [](void* u) { return static_cast<int>(L(u)->plan.size()); };
  t->mod_plan_get = [](void* u, int i, RecompLauncherCNetplayModPlanItem* out) {
    *out = L(u)->plan[static_cast<size_t>(i)];
    return 1;
  };
  t->public_ip = [](void* u, char* out, int cap) {
    count(u, "public_ip");
    if (L(u)->public_ip.empty()) return 0;
    copy(out, static_cast<size_t>(cap), L(u)->public_ip);
    return 1;
  };
  // Writes the buffer even when it answers 0, so the caller then holds an empty string instead of
  // old contents.
  t->relay_status = [](void* u, char* out, int cap) {
    copy(out, static_cast<size_t>(cap), L(u)->relay);
    return L(u)->relay.empty() ? 0 : 1;
  };
  // Answers come from answer_delay, answer_window and answer_rollback, while the setters store
  // into input_delay, rollback_window and rollback. Keeping them apart means a value the page
  // sends does not come back as the layer's answer.
  t->input_delay = [](void* u) { return L(u)->answer_delay; };
  t->rollback_window = [](void* u) { return L(u)->answer_window; };
  t->rollback_enabled = [](void* u) { return L(u)->answer_rollback; };
  // The entry is added before the answer is given, so a refused move still shows up as, say, "move
  // 1 2". Tests compare these strings exactly, so their wording and spacing matter.
  t->move_member = [](void* u, int from, int to) {
    L(u)->room_calls.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    return L(u)->move_result;
  };
  t->request_seat = [](void* u, int slot) {
    L(u)->room_calls.push_back("seat " + std::to_string(slot));
    return L(u)->seat_result;
  };
  t->request_swap = [](void* u, int slot) {
    L(u)->room_calls.push_back("swap " + std::to_string(slot));
    return L(u)->swap_result;
  };
  t->host_may_spectate = [](void* u) { return L(u)->may_spectate; };
  t->kick_member = [](void* u, int slot) { L(u)->room_calls.push_back("kick " + std::to_string(slot)); };
  // Keeps answering 1 on every poll until answer_swap_request clears the flag.
  t->pending_swap_request = [](void* u, char* name, int cap, int* slot) {
    if (!L(u)->swap_pending) return 0;
    copy(name, static_cast<size_t>(cap), L(u)->swap_name);
    *slot = L(u)->swap_slot;
    return 1;
  };
  // Without this reset the same request would still be pending on the next frame and the page
  // would handle it again.
  t->answer_swap_request = [](void* u, int accept) {
    L(u)->room_calls.push_back("answer " + std::to_string(accept));
    L(u)->swap_pending = 0;
  };
  t->swap_request_state = [](void* u) { return L(u)->swap_state; };
  t->clear_swap_request_state = [](void* u) {
    L(u)->room_calls.push_back("clear_swap");
    L(u)->swap_state = 0;
  };
  t->can_download_mods = [](void* u) { return L(u)->can_download; };
  t->mod_download_progress = [](void* u) { return L(u)->download_progress; };
  t->download_mod = [](void* u, int i) {
    L(u)->room_calls.push_back("download " + std::to_string(i));
    return L(u)->download_result;
  };
  t->download_all_mods = [](void* u) {
    L(u)->room_calls.push_back("download_all");
    return L(u)->download_all_result;
  };
  // Rows past the end of download_states answer -1, so a test lists states only as far as it
  // cares.
  t->mod_download_state = [](void* u, int i) {
    const auto& s = L(u)->download_states;
    return i >= 0 && i < static_cast<int>(s.size()) ? s[static_cast<size_t>(i)] : -1;
  };
  t->mod_transfer_error = [](void* u, char* out, int cap) {
    copy(out, static_cast<size_t>(cap), L(u)->transfer_error);
    return L(u)->transfer_error.empty() ? 0 : 1;
  };
  t->offer_memcard = [](void* u, int usable, int offer) {
    count(u, "offer_memcard");
    // The room's per-frame refresh (-1) is only counted.
    if (offer != -1) L(u)->room_calls.push_back("offer " + std::to_string(usable) + " " + std::to_string(offer));
  };
  t->guest_memcards_allowed = [](void* u) { return L(u)->guest_cards_allowed; };
  // Only records the wish; guest_cards_allowed keeps its value, so a test that wants the new state
  // has to set it.
  t->set_guest_memcards_allowed = [](void* u, int allow) {
    L(u)->room_calls.push_back("allow " + std::to_string(allow));
  };
  t->mod_plan_changed = [](void* u) { L(u)->room_calls.push_back("plan_changed"); };
  return t;
}

// The delay of 6 and window of 10 equal the fake layer's default answers, so reading the settings
// from an unchanged layer leaves the model as it was.
std::unique_ptr<LauncherModel> netplay_model(const RecompLauncherCNetplayCallbacks* table) {
  auto m = std::make_unique<LauncherModel>();
  m->netplay_available = 1;
  m->netplay = table;
  m->player_count = 2;
  m->room_max_players = 2;
  m->lobby_selected_row = -1;
  m->lobby_rollback_enabled = 1;
  m->lobby_input_delay = 6;
  m->lobby_rollback_window = 10;
  std::strcpy(m->lobby_host_port, "7777");
  std::strcpy(m->lobby_join_port, "7777");
  std::strcpy(m->lobby_host_address, "127.0.0.1");
  std::strcpy(m->lobby_public_address, "Detecting...");
  std::strcpy(m->rom_size_text, "--");
  return m;
}

ImVec2 PageDriver::find(const char* window, std::initializer_list<const char*> path, float step) {
  // Auto-sized popups take a few frames to reach their size.
  frames(3);
  return find_id(window, id_in(window, path), step);
}

// Tries one point in each step-sized cell, starting half a step in: with the window at 0 and step
// 6 that is 3, 9, 15 and so on. An item narrower or lower than the step can be missed, so small
// widgets need a smaller step. A missing window gives the same (-1, -1) as an item that cannot be
// hovered.
ImVec2 PageDriver::find_id(const char* window, ImGuiID id, float step) {
  frames(3);
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  if (!w) return ImVec2(-1, -1);
  // The sweep runs thousands of frames: keep the clock (which the pages'
  // timers read) nearly still meanwhile.
  ImGuiIO& io = ImGui::GetIO();
  const float dt = io.DeltaTime;
  // Must stay above zero, since ImGui asserts on a zero time step after the first frame. The saved
  // value is put back after the sweep.
  io.DeltaTime = 1e-6f;
  ImVec2 at(-1, -1);
  // The break below leaves only the current row; the test on at.x is what ends the sweep after a
  // hit.
  for (float y = w->Pos.y + step / 2; y < w->Pos.y + w->Size.y && at.x < 0; y += step) {
    for (float x = w->Pos.x + step / 2; x < w->Pos.x + w->Size.x; x += step) {
      // ImGui sets the hovered id while items are drawn, so a frame has to run between moving the
      // mouse and reading it.
      io.AddMousePosEvent(x, y);
      ui.frame(draw);
      // A disabled item still becomes the hovered id, marked disabled.
      const ImGuiContext& g = *ImGui::GetCurrentContext();
      if (g.HoveredId == id && !g.HoveredIdIsDisabled) {
        at = ImVec2(x, y);
        break;
      }
    }
  }
  io.DeltaTime = dt;
  return at;
}

// False means the item was missing or disabled and nothing was clicked, so wrapping the call in
// ASSERT_TRUE also checks that the widget can be used.
bool PageDriver::press(const char* window, std::initializer_list<const char*> path) {
  const ImVec2 at = find(window, path);
  if (at.x < 0) return false;
  ui.click(at, draw);
  return true;
}

bool PageDriver::press_id(const char* window, ImGuiID id) {
  const ImVec2 at = find_id(window, id);
  if (at.x < 0) return false;
  ui.click(at, draw);
  return true;
}
