// The lobby room, its seat tables and dialogs and the lobby's mods, against
// a fake netplay layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_profile.h"
#include "launcher/ui/fake_mod_provider.h"
#include "launcher/ui/frame/launcher_frame.h"
#include "launcher/ui/netplay/netplay_fake_layer.h"
#include "launcher/ui/netplay/netplay_lobby.h"
#include "launcher/ui/netplay/netplay_pages.h"

namespace {

// Starts from a zeroed struct, so the member is neither local nor a spectator until the test says
// so. The name is copied without a length check and must fit the field.
RecompLauncherCNetplayMember member(int slot, const char* name, bool host = false) {
  RecompLauncherCNetplayMember mb{};
  mb.slot_id = slot;
  std::strcpy(mb.name, name);
  mb.is_host = host ? 1 : 0;
  mb.ready = 1;
  mb.latency_ms = 35;
  return mb;
}

// A room of four seats and two spectator slots (ids 8 and 9): Hana hosts
// in P1, Gus sits in P2, Sam watches from S1.
struct Room {
  // The order of these members matters: the table is built from the address of layer and the model
  // from the table, and destruction runs the other way round. The draw function captures this, so
  // a Room has to stay where it was built.
  FakeLayer layer;
  std::unique_ptr<RecompLauncherCNetplayCallbacks> table = fake_table(&layer);
  std::unique_ptr<LauncherModel> m = netplay_model(table.get());
  PageDriver p;
  float width = 1100.0f;
  Room() {
    layer.in_lobby = 1;
    layer.room_size = 4;
    layer.spectator_table = 1;
    layer.spectator_slots = 2;
    layer.first_spectator = 8;
    layer.members = {member(0, "Hana", true), member(1, "Gus"), member(8, "Sam")};
    layer.members[2].spectator = 1;
    m->rom_set = 1;
    std::strcpy(m->rom_size_text, "1 MB");
    std::strcpy(m->title, "Kestrelix");
    // These live outside the Room and survive from one test to the next. Resetting them here keeps
    // a dismissed dialog or a running decline window from leaking into the next room, also within
    // a single test.
    g_lobby_settings_synced = false;
    s_swap_decline_until = 0.0;
    s_lobby_rom_dismissed = false;
    lobby_mods_reset_for_tests();
    p.draw = [this] {
      // Zero padding lets the page's regions span the full window, which the width checks in the
      // layout test count on. It is popped right after Begin, which has read it by then, so the
      // contents and dialogs keep their normal padding.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 700));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PopStyleVar();
      draw_lobby(m.get(), p.th);
      ImGui::End();
    };
  }
  // Takes a position in members, not a slot id: local(2) makes Sam the local user although his
  // slot is 8.
  void local(int index) { layer.members[static_cast<size_t>(index)].is_local = 1; }
  std::string text() { return p.ui.frame_text(p.draw); }
};

// ImGui builds a child window's name from its parent's name, the given id and a hash, so only a
// substring search finds it. The window exists only once a frame has drawn it; before that the
// result is null.
ImGuiWindow* child(const char* id) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, id)) return w;
  return nullptr;
}

}  // namespace

// Calls the drop handler directly, without drawing a frame or dragging a row, and checks both what
// reached the layer and what the user is told.
TEST(netplay_lobby, seat_drops_become_moves_requests_or_refusals) {
  struct Case {
    const char* what;
    bool host;
    int local;  // member index of the local user
    // from is a slot id, so Sam is 8 here but 2 in local. Group 0 is the seats and group 1 the
    // spectators; row 1 of group 1 is slot 8 + 1 = 9, hence "move 1 9".
    int from, to_group, to_row;
    int may_spectate, move_result, seat_result, swap_result;
    const char* call;    // "" for none
    const char* status;  // "" for none
  };
  // The four numbers before the expected call are may_spectate and the move, seat and swap
  // results, where a nonzero result is a refusal. A refused request still appears as a call,
  // because the fake records it first; the drops stopped by the page itself leave no call.
  const Case cases[] = {
      {"guest to a free seat", false, 1, 1, 0, 2, 0, 0, 0, 0, "seat 2", ""},
      {"guest onto a taken seat", false, 1, 1, 0, 0, 0, 0, 0, 0, "swap 0", ""},
      {"guest moving someone else", false, 1, 8, 0, 2, 0, 0, 0, 0, "", ""},
      {"row dropped on itself", false, 1, 1, 0, 1, 0, 0, 0, 0, "", ""},
      {"unknown source slot", true, 0, 5, 0, 2, 0, 0, 0, 0, "", ""},
      {"host moves a guest out of play", true, 0, 1, 1, 1, 0, 0, 0, 0, "move 1 9", ""},
      {"host into spectators, refused", true, 0, 0, 1, 1, 0, 0, 0, 0, "",
       "This room cannot run the match with the host in the spectator table."},
      {"host into spectators, allowed", true, 0, 0, 1, 1, 1, 0, 0, 0, "move 0 9", ""},
      {"host to another free seat asks", true, 0, 0, 0, 2, 0, 0, 0, 0, "seat 2", ""},
      {"spectator onto the host's seat", false, 2, 8, 0, 0, 0, 0, 0, 0, "",
       "This room cannot run the match with the host in the spectator table."},
      {"spectator onto the host's seat, allowed", false, 2, 8, 0, 0, 1, 0, 0, 0, "swap 0", ""},
      {"move refused", true, 0, 1, 0, 2, 0, 1, 0, 0, "move 1 2", "Could not move Gus to P3."},
      {"swap refused", false, 1, 1, 0, 0, 0, 0, 0, 1, "swap 0", "Could not ask Hana to swap seats."},
      {"seat refused", false, 1, 1, 0, 3, 0, 0, 1, 0, "seat 3", "Could not move to P4 (seat refused by the host)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Room r;
    r.local(c.local);
    r.layer.is_host = c.host;
    r.layer.may_spectate = c.may_spectate;
    r.layer.move_result = c.move_result;
    r.layer.seat_result = c.seat_result;
    r.layer.swap_result = c.swap_result;
    LobbySnapshot s;
    // Taken after the case's flags are in place, because the snapshot is read from the model and
    // the table at this moment.
    np_lobby_snapshot(r.m.get(), r.table.get(), &s);
    const LobbySeatContext ctx = lobby_seat_context(r.m.get(), r.p.th, r.table.get(), s);
    lobby_seat_drop(ctx, c.from, c.to_group, c.to_row);
    // Comparing the whole list also catches a second, unwanted request, and an empty expectation
    // means the layer was not asked for anything.
    EXPECT_EQ(r.layer.room_calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    EXPECT_STREQ(r.m->netplay_status, c.status);
  }

  // Without request_swap a taken seat is only reported.
  Room r;
  r.local(1);
  // Changes this room's table only. The drop is the same as in the "guest onto a taken seat" case,
  // which sends "swap 0" when the slot is there.
  r.table->request_swap = nullptr;
  LobbySnapshot s;
  np_lobby_snapshot(r.m.get(), r.table.get(), &s);
  lobby_seat_drop(lobby_seat_context(r.m.get(), r.p.th, r.table.get(), s), 1, 0, 0);
  EXPECT_STREQ(r.m->netplay_status, "P1 is taken.");
}

TEST(netplay_lobby, room_layout_and_texts) {
  // The two widths sit on either side of the switch at 920. At 919 the side region goes below the
  // seats, at full width and 320 high; at 920 it stands beside them, 380 wide, and the seats get
  // 920 - 400 = 520, which leaves 20 between the two.
  for (float width : {919.0f, 920.0f}) {
    SCOPED_TRACE(width);
    Room r;
    r.width = width;
    r.local(1);
    r.layer.members[2].latency_ms = -1;
    // Drawing comes first, since the child windows looked up next exist only after a frame.
    const std::string t = r.text();
    ImGuiWindow* seats = child("lobby_seats");
    ImGuiWindow* side = child("lobby_side");
    ASSERT_TRUE(seats && side);
    if (width < 920.0f) {
      EXPECT_GT(side->Pos.y, seats->Pos.y);
      EXPECT_FLOAT_EQ(side->Size.y, 320.0f);
      EXPECT_FLOAT_EQ(side->Size.x, width);
    } else {
      EXPECT_FLOAT_EQ(side->Pos.y, seats->Pos.y);
      EXPECT_FLOAT_EQ(side->Size.x, 380.0f);
      EXPECT_FLOAT_EQ(seats->Size.x, width - 400.0f);
    }
    // Hana and Gus count as seated; Sam holds a spectator slot and does not.
    EXPECT_NE(t.find("  2 / 4 seated"), std::string::npos);
    EXPECT_NE(t.find("Open slot"), std::string::npos);
    EXPECT_NE(t.find("Open seat"), std::string::npos);
    EXPECT_NE(t.find("Spectators"), std::string::npos);
    EXPECT_NE(t.find("| Hana | Host | 35 ms |"), std::string::npos);
    EXPECT_NE(t.find("| Gus | Connected | \xE2\x80\x94 |"), std::string::npos);  // the local user
    EXPECT_NE(t.find("| Sam | Watching | \xE2\x80\x94 |"), std::string::npos);  // latency -1
    EXPECT_NE(t.find("This build does not have lobby chat."), std::string::npos);
    EXPECT_EQ(t.find("Drag a row"), std::string::npos);  // guests do not move others
  }

  Room r;
  // The member list is still full here, so the switch to the leaving text depends on in_lobby and
  // not on an empty room.
  r.layer.in_lobby = 0;
  const std::string t = r.text();
  EXPECT_NE(t.find("Leaving lobby\xE2\x80\xA6"), std::string::npos);
  EXPECT_EQ(t.find("PLAYERS"), std::string::npos);
}

// The split is at the last colon, which is why "fe80::1:6000" gives host "fe80::1" and port
// "6000". Without a colon the whole text is the host and the port falls back to 7777.
TEST(netplay_lobby, lan_address_split) {
  const struct {
    const char* in;
    const char* host;
    const char* port;
  } cases[] = {
      {"192.168.1.4:7000", "192.168.1.4", "7000"},
      {"192.168.1.4", "192.168.1.4", "7777"},
      {"", "", "7777"},
      {"fe80::1:6000", "fe80::1", "6000"},
  };
  for (const auto& c : cases) {
    char host[64], port[16];
    lobby_split_lan_address(c.in, host, sizeof host, port, sizeof port);
    EXPECT_STREQ(host, c.host) << c.in;
    EXPECT_STREQ(port, c.port) << c.in;
  }
}

// Shows when the settings dialog reads from the layer: a host once per opening, guarded by
// g_lobby_settings_synced, a guest on each frame, and the public address a single time for the
// room.
TEST(netplay_lobby, settings_follow_the_host_and_ask_the_public_address_once) {
  Room r;
  r.local(0);
  r.layer.is_host = 1;
  r.m->np_direct_lobby = 1;
  std::strcpy(r.m->np_direct_endpoint, "10.0.0.2:7100");
  r.m->np_room_settings_open = 1;
  r.layer.answer_delay = 30;  // held to 2..20
  r.layer.answer_window = 1;  // held to 2..16
  r.p.frames(3);
  EXPECT_EQ(r.m->lobby_input_delay, 20);
  EXPECT_EQ(r.m->lobby_rollback_window, 2);
  // The host reads once per opening; what the host types is kept.
  r.m->lobby_input_delay = 9;
  // Stands in for a value typed by the host. The layer still answers 30, so a second read would
  // bring back 20.
  r.p.frames(2);
  EXPECT_EQ(r.m->lobby_input_delay, 9);
  EXPECT_EQ(r.layer.calls["public_ip"], 1);
  // The fake has no public address yet and answers 0, and the page remembers that failure as text.
  EXPECT_STREQ(r.m->np_public_ip, "Unavailable");
  // Closing and reopening asks the layer for the settings again, never for
  // the public address.
  ASSERT_TRUE(r.p.press("Lobby Settings", {"Close"}));
  EXPECT_EQ(r.m->np_room_settings_open, 0);
  // From here on the layer could answer with an address, so the unchanged "Unavailable" and the
  // count of 1 show that it is not asked again.
  r.layer.public_ip = "203.0.113.9";
  // Lets the next opening read the layer once more, which replaces the typed 9 with 30 held to 20.
  g_lobby_settings_synced = false;
  r.m->np_room_settings_open = 1;
  r.p.frames(3);
  EXPECT_EQ(r.m->lobby_input_delay, 20);
  EXPECT_EQ(r.layer.calls["public_ip"], 1);
  const std::string t = r.text();
  EXPECT_NE(t.find("Unavailable"), std::string::npos);
  EXPECT_NE(t.find("10.0.0.2"), std::string::npos);
  EXPECT_NE(t.find("7100"), std::string::npos);
  EXPECT_EQ(t.find("(set by the host)"), std::string::npos);

  // A guest follows the layer every frame and cannot edit.
  Room g;
  g.local(1);
  g.m->np_room_settings_open = 1;
  g.layer.answer_delay = 7;
  g.p.frames(3);
  EXPECT_EQ(g.m->lobby_input_delay, 7);
  // A second, different answer is needed: a single read on opening would have satisfied the check
  // for 7 but not the one for 8.
  g.layer.answer_delay = 8;
  g.p.frames(1);
  EXPECT_EQ(g.m->lobby_input_delay, 8);
  EXPECT_NE(g.text().find(" (set by the host)"), std::string::npos);
  EXPECT_LT(g.p.find("Lobby Settings", {"##manual_input_delay"}).x, 0.0f);

  // With rollback off even the prediction help is out of reach.
  Room h;
  h.local(0);
  h.layer.is_host = 1;
  h.layer.answer_rollback = 0;
  h.m->np_room_settings_open = 1;
  h.m->np_input_delay_manual = 1;
  h.m->np_rollback_window_manual = 1;
  // Finding this item first proves that the dialog is open and can be swept, so the two negative
  // results below come from the items and not from a missing window.
  EXPECT_GE(h.p.find("Lobby Settings", {"?##input_delay_help"}).x, 0.0f);
  EXPECT_LT(h.p.find("Lobby Settings", {"?##input_prediction_help"}).x, 0.0f);
  EXPECT_LT(h.p.find("Lobby Settings", {"##manual_input_prediction"}).x, 0.0f);
}

TEST(netplay_lobby, swap_request_from_a_spectator_and_the_decline_window) {
  Room r;
  r.local(1);
  r.layer.swap_pending = 1;
  r.layer.swap_name = "Sam";
  r.layer.swap_slot = 8;
  // The comma runs two frames before the text is captured, giving the popup time to open.
  const std::string t = (r.p.frames(2), r.text());
  EXPECT_NE(t.find("Sam wants to swap seats with you."), std::string::npos);
  EXPECT_NE(t.find("They are watching from S1; you would move there and they would take your seat."),
            std::string::npos);
  ASSERT_TRUE(r.p.press("Swap seats?", {"Keep my seat"}));
  EXPECT_EQ(r.layer.room_calls, std::vector<std::string>{"answer 0"});
  // Declining starts a window of 30 seconds. The check asks for 29, since a little time passes in
  // the frames between the click and this line.
  EXPECT_GT(s_swap_decline_until, ImGui::GetTime() + 29.0);
  EXPECT_NE(r.text().find("Declining seat requests for another 30 s."), std::string::npos);

  // A second request inside the window is declined unasked.
  r.layer.room_calls.clear();
  // The first answer cleared the flag in the fake, so a new request has to be raised by hand.
  // Nothing is pressed this time: the "answer 0" that follows comes from the page.
  r.layer.swap_pending = 1;
  r.p.frames(2);
  EXPECT_EQ(r.layer.room_calls, std::vector<std::string>{"answer 0"});
  // With this flag ImGui ignores the name and reports whether any popup is open at the current
  // level, so the check also fails for a different dialog.
  EXPECT_FALSE(ImGui::IsPopupOpen("Swap seats?", ImGuiPopupFlags_AnyPopupId));

  // A seated requester is named by seat.
  Room q;
  // Building this second room reset the decline window. Otherwise its request would be turned down
  // before the dialog could show. No swap_name is set, so the text falls back to "Another player",
  // and slot 1 is named P2.
  q.local(0);
  q.layer.swap_pending = 1;
  q.layer.swap_slot = 1;
  q.p.frames(2);
  const std::string u = q.text();
  EXPECT_NE(u.find("Another player wants to swap seats with you."), std::string::npos);
  EXPECT_NE(u.find("They are in P2; you would move there."), std::string::npos);
  ASSERT_TRUE(q.p.press("Swap seats?", {"Swap"}));
  EXPECT_EQ(q.layer.room_calls, std::vector<std::string>{"answer 1"});
}

// Follows the reminder through its states: shown without a game copy, silenced by Later, and armed
// again once a copy has been seen.
TEST(netplay_lobby, game_copy_dialog_until_later_or_a_usable_copy) {
  Room r;
  r.local(1);
  r.m->rom_set = 0;
  r.p.frames(2);
  EXPECT_NE(r.text().find("Every player runs the match from their own copy of Kestrelix."), std::string::npos);
  ASSERT_TRUE(r.p.press("Game ROM needed", {"Later"}));
  EXPECT_TRUE(s_lobby_rom_dismissed);
  r.p.frames(2);
  EXPECT_EQ(r.text().find("Every player runs"), std::string::npos);
  // A usable copy clears the dismissal, so losing it again asks again.
  r.m->rom_set = 1;
  // The dismissal is cleared while the page is drawn, so one frame has to pass with the copy
  // present before it is taken away again.
  r.p.frames(1);
  EXPECT_FALSE(s_lobby_rom_dismissed);
  r.m->rom_set = 0;
  r.p.frames(2);
  EXPECT_NE(r.text().find("Every player runs"), std::string::npos);
}

TEST(netplay_lobby, guest_mod_plan_texts_and_downloads) {
  // The name doubles as the package id, which is enough for these texts.
  auto item = [](const char* name, int installed, const char* status) {
    RecompLauncherCNetplayModPlanItem it{};
    std::strcpy(it.package_id, name);
    std::strcpy(it.name, name);
    std::strcpy(it.version, "1.0");
    std::strcpy(it.status, status);
    it.installed = installed;
    return it;
  };
  // Declared before the room because the model keeps a pointer to its table, so the provider has
  // to be destroyed last.
  FakeModProvider mods(true);
  Room r;
  r.local(1);
  r.m->mod_provider = &mods.table;
  r.m->np_lobby_mods_open = 1;
  r.p.frames(2);
  EXPECT_NE(r.text().find("The host has not enabled any mods \xE2\x80\x94 vanilla match."), std::string::npos);

  r.layer.plan = {item("Alpha", 1, "")};
  EXPECT_NE((r.p.frames(1), r.text()).find("You have every mod this lobby needs."), std::string::npos);

  r.layer.plan = {item("Alpha", 1, ""), item("Beta", 0, "built for another image")};
  r.layer.missing_mods = 1;
  // One state for each plan row: -1 for Alpha leaves its text alone, while -2 for Beta shows as a
  // failed download.
  r.layer.download_states = {-1, -2};
  std::string t = (r.p.frames(1), r.text());
  EXPECT_NE(t.find("1.0  \xE2\x80\x94 download failed"), std::string::npos);
  EXPECT_NE(t.find("1 mod(s) unavailable."), std::string::npos);
  EXPECT_NE(t.find("different dump of this game"), std::string::npos);
  EXPECT_NE(t.find("[ Download ]"), std::string::npos);
  // One missing mod gets its own button only; the button for all of them appears once the layer
  // reports two, as below.
  EXPECT_EQ(t.find("[ Download All ]"), std::string::npos);

  // Only the layer's count changes; the plan still has one mod that is not installed. The count
  // therefore decides whether the button is offered. The nonzero result set next makes the start
  // fail, so the click ends in a message.
  r.layer.missing_mods = 2;
  r.layer.download_all_result = 1;
  ASSERT_TRUE(r.p.press("Lobby Mods", {"Download All"}));
  EXPECT_STREQ(r.m->mods_status,
               "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");

  r.layer.can_download = 0;
  r.layer.transfer_error = "host went away";
  t = (r.p.frames(1), r.text());
  EXPECT_NE(t.find("This build cannot download mods from the host yet."), std::string::npos);
  EXPECT_NE(t.find("Transfer failed: host went away"), std::string::npos);
  ASSERT_TRUE(r.p.press("Lobby Mods", {"Close"}));
  EXPECT_EQ(r.m->np_lobby_mods_open, 0);

  // Without a provider the flag stays up but nothing is drawn.
  Room n;
  // The mods flag is the same as above; the missing provider is the one thing that keeps the
  // dialog away.
  n.m->np_lobby_mods_open = 1;
  n.p.frames(2);
  EXPECT_EQ(n.text().find("Lobby Mods"), std::string::npos);
}

TEST(netplay_lobby, host_feature_switch_reaches_the_plan) {
  FakeModProvider mods(true);
  RecompLauncherCModFeature f{};
  std::strcpy(f.id, "hud");
  std::strcpy(f.package_id, "pkg");
  std::strcpy(f.name, "Hud");
  mods.features = {f};
  Room r;
  r.local(0);
  r.layer.is_host = 1;
  r.m->mod_provider = &mods.table;
  r.m->np_lobby_mods_open = 1;
  // Refuses the first enable call only, so the same click can be tried twice: once to see the
  // failure and once to see it go through.
  mods.refuse_nth("feature_enable", 1);
  mods.error = "";
  ImGuiWindow* list = nullptr;
  // Lets the dialog settle to its final place, because the clicks below are at fixed offsets from
  // the list's corner.
  r.p.frames(3);
  list = child("lobby_mod_list");
  ASSERT_NE(list, nullptr);
  // The checkbox is the list's first item.
  r.p.ui.click(ImVec2(list->Pos.x + 14, list->Pos.y + 14), r.p.draw);
  EXPECT_STREQ(r.m->mods_status, "The mod operation failed.");
  // A refused switch changed nothing, so the layer must not be told that the plan changed; the
  // second click, which succeeds, sends that message exactly once.
  EXPECT_TRUE(r.layer.room_calls.empty());
  r.p.ui.click(ImVec2(list->Pos.x + 14, list->Pos.y + 14), r.p.draw);
  EXPECT_EQ(r.layer.room_calls, std::vector<std::string>{"plan_changed"});
  EXPECT_EQ(mods.features[0].enabled, 1);
}

// Tracks how many required files are still to be picked: 3 at first, 2 after one becomes valid,
// then 3 again when a file is added.
TEST(netplay_lobby, files_dialog_reopens_only_when_the_list_grows) {
  FakeModProvider mods(true);
  auto res = [](const char* id) {
    RecompLauncherCModResource x{};
    std::strcpy(x.id, id);
    std::strcpy(x.label, id);
    x.required = 1;
    return x;
  };
  mods.resources["f"] = {res("one"), res("two"), res("three")};
  RecompLauncherCNetplayModPlanItem it{};
  std::strcpy(it.package_id, "pkg");
  std::strcpy(it.name, "Pack");
  // Ties the plan row to the provider's list: the files are looked up under the feature ids named
  // here, and "f" is the key used above.
  std::strcpy(it.feature_ids, "f");
  it.installed = 1;
  Room r;
  r.local(1);
  r.m->mod_provider = &mods.table;
  r.layer.plan = {it};
  r.p.frames(2);
  EXPECT_TRUE(ImGui::IsPopupOpen("Mod files needed", ImGuiPopupFlags_AnyPopupId));
  ASSERT_TRUE(r.p.press("Mod files needed", {"Later"}));
  r.p.frames(2);
  EXPECT_FALSE(ImGui::IsPopupOpen("Mod files needed", ImGuiPopupFlags_AnyPopupId));
  // One file picked: the list shrinks and the dialog stays closed.
  mods.resources["f"][0].valid = 1;
  r.p.frames(2);
  EXPECT_FALSE(ImGui::IsPopupOpen("Mod files needed", ImGuiPopupFlags_AnyPopupId));
  // A new file: it asks again.
  mods.resources["f"].push_back(res("four"));
  // The count goes from 2 back to 3, no more than at the start, and still the dialog opens. Growth
  // is therefore measured against the latest count and not against the highest one seen, so
  // shrinking has to update the stored count too.
  r.p.frames(2);
  EXPECT_TRUE(ImGui::IsPopupOpen("Mod files needed", ImGuiPopupFlags_AnyPopupId));
}

// The badge names one enabled feature and counts the rest. In the last case three are enabled: Hud
// is named, and Map and Sky make "+2 more". Sky counts although it is hidden, while the disabled
// Off does not.
TEST(netplay_lobby, header_badge) {
  FakeModProvider mods(true);
  auto feature = [](const char* name, int enabled, int hidden) {
    RecompLauncherCModFeature f{};
    std::strcpy(f.name, name);
    f.enabled = enabled;
    f.hidden = hidden;
    return f;
  };
  const struct {
    std::vector<RecompLauncherCModFeature> features;
    const char* badge;
  } cases[] = {
      {{}, "Mods: vanilla match"},
      {{feature("Hud", 0, 0)}, "Mods: vanilla match"},
      {{feature("Hud", 1, 0)}, "Mods: Hud"},
      {{feature("Off", 0, 0), feature("Hud", 1, 0), feature("Map", 1, 0), feature("Sky", 1, 1)}, "Mods: Hud +2 more"},
  };
  LauncherModel m{};
  char out[192];
  // Runs before a provider is attached, as that is the one case that gives plain "LOBBY"; a
  // provider with nothing enabled reads as a vanilla match.
  launcher_lobby_badge(&m, out, sizeof out);
  EXPECT_STREQ(out, "LOBBY");
  m.mod_provider = &mods.table;
  for (const auto& c : cases) {
    mods.features = c.features;
    launcher_lobby_badge(&m, out, sizeof out);
    EXPECT_STREQ(out, c.badge);
  }
  FakeModProvider packages_only(false);
  m.mod_provider = &packages_only.table;
  launcher_lobby_badge(&m, out, sizeof out);
  EXPECT_STREQ(out, "Mods: vanilla match");
}

// Drives the number fields by keyboard to show that one entry is clamped and reaches both the
// model and the layer: 25 becomes 20, 1 becomes 2 and 17 becomes 16.
TEST(netplay_lobby, typed_frames_are_held_to_their_range_and_sent) {
  const struct {
    const char* field;
    const char* typed;
    int stored;
  } cases[] = {
      {"##lobby_input_delay", "25", 20},
      {"##lobby_input_delay", "1", 2},
      {"##lobby_input_prediction", "17", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    Room r;
    r.local(0);
    r.layer.is_host = 1;
    r.m->np_room_settings_open = 1;
    r.m->np_input_delay_manual = 1;
    r.m->np_rollback_window_manual = 1;
    // The path has a second, empty part because ImGui's number input pushes its label as an id and
    // draws the text box inside with an empty label. The field's label alone would match no item.
    ASSERT_TRUE(r.p.press("Lobby Settings", {c.field, ""}));
    ImGuiIO& io = ImGui::GetIO();
    // Selects the old value so that the typed digits replace it instead of joining it.
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    r.p.frames(1);
    io.AddKeyEvent(ImGuiKey_A, false);
    // Ctrl has to be up before the digits arrive, since ImGui's text input drops characters while
    // it is held.
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddInputCharactersUTF8(c.typed);
    r.p.frames(1);
    io.AddKeyEvent(ImGuiKey_Enter, true);
    r.p.frames(1);
    io.AddKeyEvent(ImGuiKey_Enter, false);
    r.p.frames(2);
    const bool delay = std::strcmp(c.field, "##lobby_input_delay") == 0;
    EXPECT_EQ(delay ? r.m->lobby_input_delay : r.m->lobby_rollback_window, c.stored);
    // These layer fields start at -1, so a match proves that the clamped value was sent and not
    // just stored in the model.
    EXPECT_EQ(delay ? r.layer.input_delay : r.layer.rollback_window, c.stored);
  }
}

TEST(netplay_lobby, kick_column) {
  // Hovers, and clicks when asked, down the kick column; returns the
  // tooltips seen (texts drawn more often than with the pointer away).
  auto walk = [](Room& r, bool click) {
    auto count = [](const std::string& t, const char* what) {
      int n = 0;
      for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
      return n;
    };
    const char* kTips[] = {"Kick player", "Only the host can kick", "Open slot", "Open seat", "Cannot kick the host",
                           "Kick unavailable"};
    std::vector<std::string> tips;
    // Parks the pointer outside the window to get a text without tooltips. "Open slot" and "Open
    // seat" also stand in the table itself, so only a higher count than in this baseline means
    // that a tooltip is showing.
    ImGui::GetIO().AddMousePosEvent(-100.0f, -100.0f);
    r.p.frames(2);
    const std::string away = r.text();
    ImGuiWindow* seats = child("lobby_seats");
    const float x = seats->Pos.x + seats->Size.x - 28.0f;
    // The samples are 10.5 pixels apart, four to every 42, so a row is hit more than once instead
    // of being skipped.
    for (float y = seats->Pos.y; y < seats->Pos.y + seats->Size.y; y += 42.0f / 4) {
      ImGui::GetIO().AddMousePosEvent(x, y);
      r.p.frames(1);
      const std::string t = r.text();
      // A tip is added at its first sighting, so the result lists the different tips from top to
      // bottom and a repeat further down adds nothing.
      for (const char* tip : kTips)
        if (count(t, tip) > count(away, tip) && std::find(tips.begin(), tips.end(), tip) == tips.end())
          tips.push_back(tip);
      if (click) r.p.ui.click(ImVec2(x, y), r.p.draw);
    }
    return tips;
  };
  Room host;
  host.local(0);
  host.layer.is_host = 1;
  walk(host, true);
  std::vector<std::string> kicked = host.layer.room_calls;
  // Several samples land on the same button, and the fake keeps the member in place, so each kick
  // is recorded more than once. Only neighbours are merged, which leaves the order and any stray
  // kick in between visible.
  kicked.erase(std::unique(kicked.begin(), kicked.end()), kicked.end());
  EXPECT_EQ(kicked, (std::vector<std::string>{"kick 1", "kick 8"}));

  Room host_tips;
  host_tips.local(0);
  host_tips.layer.is_host = 1;
  host_tips.table->kick_member = nullptr;
  // The order follows the rows: Hana as host, Gus, the open seats, then the open spectator slot.
  // Sam gives the same tip as Gus and so does not appear again.
  EXPECT_EQ(walk(host_tips, false),
            (std::vector<std::string>{"Cannot kick the host", "Kick unavailable", "Open slot", "Open seat"}));

  Room guest;
  guest.local(1);
  EXPECT_EQ(walk(guest, false), std::vector<std::string>{"Only the host can kick"});
}

TEST(netplay_lobby, p2_memory_card_toggle_on_the_playstation_profile) {
  // Sweeps the seats until the toggle's tooltip shows, then clicks there.
  auto click_toggle = [](Room& r, const char* tip) {
    r.p.frames(2);
    ImGuiWindow* seats = child("lobby_seats");
    for (float y = seats->Pos.y; y < seats->Pos.y + 200.0f; y += 4.0f) {
      for (float x = seats->Pos.x + 72.0f; x < seats->Pos.x + 220.0f; x += 4.0f) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        r.p.frames(1);
        if (r.text().find(tip) != std::string::npos) {
          r.p.ui.click(ImVec2(x, y), r.p.draw);
          return true;
        }
      }
    }
    return false;
  };
  auto psx_room = [](Room& r) {
    r.m->profile = launcher_profile_by_key("psx");
    // An ASSERT inside a lambda leaves only the lambda. The test itself would go on with a room
    // that has no profile.
    ASSERT_NE(r.m->profile, nullptr);
    RecompLauncherCNetplayMember& gus = r.layer.members[1];
    gus.memcard_capable = gus.memcard_present = gus.memcard_offered = 1;
    r.m->settings.memcard_inserted[0] = 1;
  };

  // Gus offers his own card; his click takes the offer back.
  Room own;
  psx_room(own);
  own.local(1);
  own.p.frames(1);
  EXPECT_NE(own.text().find("P2 (Gus) brings their memory card"), std::string::npos);
  // The refresh on each frame is counted but kept out of room_calls, so the exact comparison after
  // the click sees just the click.
  EXPECT_GT(own.layer.calls["offer_memcard"], 0);
  ASSERT_TRUE(click_toggle(own, "Click to turn it off."));
  // The first number says that the card is usable and the second that it is not offered: Gus
  // withdraws the offer, not the card.
  EXPECT_EQ(own.layer.room_calls, std::vector<std::string>{"offer 1 0"});

  // The host turns guest cards off from Gus's row.
  Room host;
  psx_room(host);
  host.local(0);
  host.layer.is_host = 1;
  ASSERT_TRUE(click_toggle(host, "Click to turn it off."));
  // The same tooltip does something else for the host: his click changes the permission for guest
  // cards and leaves Gus's offer alone.
  EXPECT_EQ(host.layer.room_calls, std::vector<std::string>{"allow 0"});

  // With guest cards off, no sentence; the host's click allows them again.
  host.layer.room_calls.clear();
  // Set by hand, since the fake records "allow 0" without changing its own answer.
  host.layer.guest_cards_allowed = 0;
  host.p.frames(1);
  EXPECT_EQ(host.text().find("brings their memory card"), std::string::npos);
  ASSERT_TRUE(click_toggle(host, "Click to allow P2's card."));
  EXPECT_EQ(host.layer.room_calls, std::vector<std::string>{"allow 1"});

  // Other profiles have no card offer at all.
  Room snes;
  snes.local(1);
  snes.layer.members[1].memcard_capable = snes.layer.members[1].memcard_present = 1;
  snes.p.frames(2);
  // The card is capable and present here too, so a count of 0 shows that the profile alone rules
  // it out, down to the refresh on each frame.
  EXPECT_EQ(snes.layer.calls["offer_memcard"], 0);
  EXPECT_EQ(snes.text().find("memory card"), std::string::npos);
}

TEST(netplay_lobby, link_room_chat_and_online_settings) {
  // Two linked consoles with console B empty.
  Room link;
  link.local(1);
  link.layer.lobby_kind = 1;
  link.layer.spectator_table = 0;
  // Removes Sam and leaves slots 0 and 1, which both belong to console A. Ivy in slot 3 then fills
  // a seat on console B, and its empty note goes away.
  link.layer.members.pop_back();
  std::string t = link.text();
  EXPECT_NE(t.find("Console A \xE2\x80\x94 Players 1 & 2"), std::string::npos);
  EXPECT_NE(t.find("Console B \xE2\x80\x94 Players 3 & 4"), std::string::npos);
  EXPECT_NE(t.find("Console B is empty"), std::string::npos);
  link.layer.members.push_back(member(3, "Ivy"));
  EXPECT_EQ(link.text().find("Console B is empty"), std::string::npos);

  // With the chat operations the side region is the chat panel.
  Room chat;
  chat.local(1);
  // fake_table leaves the lobby chat slots null, which is why other rooms show the text about
  // missing chat. The server chat functions fit these slots and are reused; with no lines in the
  // layer the panel shows its greeting.
  chat.table->lobby_chat_send = chat.table->server_chat_send;
  chat.table->lobby_chat_count = chat.table->server_chat_count;
  chat.table->lobby_chat_get = chat.table->server_chat_get;
  t = chat.text();
  EXPECT_NE(t.find("Say hello \xE2\x80\x94 everyone in the room sees this."), std::string::npos);
  EXPECT_EQ(t.find("This build does not have lobby chat."), std::string::npos);

  // An online room names the server, the relay and the connection type.
  static const char* const kTypes[] = {"Direct", "Relay"};
  Room online;
  online.local(1);
  online.m->np_room_settings_open = 1;
  online.layer.relay = "relay eu-1, 40 ms";
  online.table->connection_type_count = [](void*) { return 2; };
  // The ids 10 and 11 differ from the indexes 0 and 1, so code that mixed up the two would pick a
  // wrong name. The names are static, so the lambda can use them without a capture and the
  // returned pointer stays valid.
  online.table->connection_type_get = [](void*, int i, int* id) {
    *id = 10 + i;
    return kTypes[i];
  };
  // 7 is neither 10 nor 11, so no listed type matches and the text for an unsupported type
  // appears.
  online.table->connection_type = [](void*) { return 7; };
  online.p.frames(2);
  t = online.text();
  EXPECT_NE(t.find("lobby server"), std::string::npos);
  EXPECT_NE(t.find("Match Relay"), std::string::npos);
  EXPECT_NE(t.find("relay eu-1, 40 ms"), std::string::npos);
  EXPECT_NE(t.find("Unsupported connection type"), std::string::npos);
  std::strcpy(online.m->lobby_server_url, "lobby.example.net");
  // 11 is 10 + 1, so the name at index 1 applies and the unsupported text disappears.
  online.table->connection_type = [](void*) { return 11; };
  online.p.frames(1);
  t = online.text();
  EXPECT_NE(t.find("lobby.example.net"), std::string::npos);
  EXPECT_NE(t.find("Relay"), std::string::npos);
  EXPECT_EQ(t.find("Unsupported connection type"), std::string::npos);
  // The server's name has an order of preference: the layer's URL wins over the one in the model,
  // and the plain words "lobby server" appear only when neither is set. The three checks go
  // through that order from the bottom up.
  online.layer.lobby_url = "wss://from.layer";
  online.p.frames(1);
  EXPECT_NE(online.text().find("wss://from.layer"), std::string::npos);
}
