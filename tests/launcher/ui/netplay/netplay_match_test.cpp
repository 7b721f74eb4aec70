// The netplay layer's error codes, the match hand-over, the host's PLAY and
// the report dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/launcher_mod_provider.h"
#include "launcher/recomp_moderation.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/netplay/netplay_fake_layer.h"
#include "launcher/ui/netplay/netplay_pages.h"
#include "support/test_support.h"

namespace {

// Member order matters: the table is built around the address of the layer, and the model from the
// table. Destruction runs in reverse, so the model goes before the table and the table before the
// layer.
struct Fixture {
  FakeLayer layer;
  std::unique_ptr<RecompLauncherCNetplayCallbacks> table = fake_table(&layer);
  std::unique_ptr<LauncherModel> m = netplay_model(table.get());
};

// A model whose ROM can be launched.
void make_launchable(LauncherModel* m) {
  // np_try_launch refuses while the model has no ROM. Tests that expect the play action call this
  // first, while a fresh fixture still counts as unable to launch.
  m->rom_set = 1;
  std::strcpy(m->rom_path, "/games/kestrelix.sfc");
  std::strcpy(m->rom_size_text, "2.00 MB (16 Mbit)");
}

}  // namespace

// Each row gets a new Fixture, so the call counters start from zero. Unknown codes are not
// swallowed: they come out as "Lobby error: " plus the raw code.
TEST(netplay_match, error_codes_become_status_lines_once) {
  const struct {
    const char* code;
    int reachable;  // -1: the layer has no host_reachable
    // Matters for "cooldown" only: a text from the layer replaces the built-in wording after
    // "Matchmaking: ", and an empty one falls back to it.
    const char* automatch_status;
    const char* status;
  } cases[] = {
      {"need_players", 0, "", "Need two players before starting."},
      {"not_host", 0, "", "Only the host can start the match."},
      {"game_mismatch", 0, "", "This lobby is for a different game."},
      {"mod_offer_too_large", 0, "", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"relay_unavailable", 1, "",
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show connected "
       "and remove any spectators."},
      {"relay_unavailable", -1, "",
       "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check port "
       "forwarding/UPnP and remove any spectators."},
      {"host_relay_spectators", 0, "",
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", 0, "2 minutes left", "Matchmaking: 2 minutes left"},
      {"bogus_code", 0, "", "Lobby error: bogus_code"},
      {"Need_Players", 0, "", "Lobby error: Need_Players"},  // codes compare exactly
  };
  for (const auto& c : cases) {
    Fixture f;
    f.layer.last_error = c.code;
    // Both 0 and -1 give false here; what sets -1 apart is the null table entry two lines down.
    // The two relay_unavailable rows thus cover a layer that answers yes and one that cannot
    // answer at all.
    f.layer.reachable = c.reachable > 0;
    f.layer.automatch_status = c.automatch_status;
    if (c.reachable < 0) f.table->host_reachable = nullptr;
    np_ingest_last_error(f.m.get(), f.table.get());
    // The expected text is cut at 159 characters, so a longer message would have to arrive cut at
    // the same point. The messages in the table are all shorter.
    EXPECT_STREQ(f.m->netplay_status, std::string(c.status).substr(0, 159).c_str()) << c.code;
    EXPECT_EQ(f.layer.calls["clear_error"], 1) << c.code;
    // Consumed: the next frame shows nothing new.
    f.m->netplay_status[0] = 0;
    np_ingest_last_error(f.m.get(), f.table.get());
    EXPECT_STREQ(f.m->netplay_status, "") << c.code;
  }
}

// A rejected name is reported inside the dialog where it can be corrected, not on the status line,
// which stays empty for the player name.
TEST(netplay_match, name_rejections_reopen_their_dialogs) {
  Fixture f;
  // Starts non-empty so that the check below can tell that the rejected name was wiped from the
  // settings.
  std::strcpy(f.m->settings.netplay_name, "Bad");
  f.layer.last_error = "name_rejected";
  np_ingest_last_error(f.m.get(), f.table.get());
  EXPECT_STREQ(f.m->settings.netplay_name, "");
  EXPECT_EQ(f.m->np_name_open, 1);
  EXPECT_EQ(f.m->np_name_prompted, 1);
  EXPECT_STREQ(f.m->np_name_message, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(f.m->netplay_status, "");

  f.layer.last_error = "lobby_name_rejected";
  np_ingest_last_error(f.m.get(), f.table.get());
  EXPECT_EQ(f.m->np_host_open, 1);
  EXPECT_STREQ(f.m->np_host_message, "That lobby name can't be used. Please rename the lobby.");
}

namespace {

// Result of the provider's clear_for_match: 0 stops the launch, 1 lets it go on. The callbacks are
// plain function pointers that ignore their context argument, so the test steers them through
// these two globals.
int g_apply_result = 1;
// With an empty text the launcher falls back to "The mod operation failed."
const char* g_mod_error = "";
int apply_for_match(void*, const char*) { return g_apply_result; }
const char* mod_error(void*) { return g_mod_error; }

}  // namespace

// One fixture goes through the refusals in turn and ends with a successful launch. The
// launch_taken count carries over between steps, so the order of the steps is part of the expected
// numbers.
TEST(netplay_match, hand_over_is_taken_only_when_this_machine_can_play) {
  Fixture f;
  f.layer.launch.settled = 1;
  f.layer.launch.local_slot = 1;
  // A nonzero byte inside the payload, so the final comparison would notice if layer_data were not
  // carried over.
  f.layer.launch.layer_data[5] = 0x5A;

  // No ROM: refused, but the layer is told the offer was seen.
  np_try_launch(f.m.get());
  EXPECT_STREQ(f.m->netplay_status, "Cannot start: select your ROM first.");
  EXPECT_EQ(f.layer.calls["launch_taken"], 1);
  EXPECT_EQ(f.m->action, kLauncherActionNone);

  // Mods that cannot be applied keep the launcher open, and the offer open.
  make_launchable(f.m.get());
  RecompLauncherCModProvider mods{};
  mods.clear_for_match = apply_for_match;
  mods.error = mod_error;
  // The model keeps a bare pointer, so the provider must outlive the np_try_launch calls that
  // follow.
  f.m->mod_provider = &mods;
  g_apply_result = 0;
  g_mod_error = "Missing package kx-hud";
  np_try_launch(f.m.get());
  EXPECT_STREQ(f.m->mods_status, "Missing package kx-hud");
  EXPECT_STREQ(f.m->netplay_status, "Cannot start: Missing package kx-hud");
  // Still 1, from the missing ROM step: a mod failure does not mark the offer as taken, so it can
  // be tried again once the mods are fixed.
  EXPECT_EQ(f.layer.calls["launch_taken"], 1);
  g_mod_error = "";
  np_try_launch(f.m.get());
  EXPECT_STREQ(f.m->netplay_status, "Cannot start: The mod operation failed.");
  EXPECT_EQ(f.m->action, kLauncherActionNone);

  // A record that is not ready is not a hand-over.
  g_apply_result = 1;
  f.layer.launch.settled = 0;
  np_try_launch(f.m.get());
  EXPECT_EQ(f.m->action, kLauncherActionNone);

  f.layer.launch.settled = 1;
  np_try_launch(f.m.get());
  EXPECT_EQ(f.m->action, kLauncherActionPlay);
  // One call for the missing ROM and one for this launch. The total also shows that the two mod
  // failures and the unsettled record added none.
  EXPECT_EQ(f.layer.calls["launch_taken"], 2);
  // Compares the raw bytes of the whole record, so the session kept in the settings has to be a
  // full copy of what the layer offered.
  EXPECT_EQ(std::memcmp(&f.m->settings.netplay_session, &f.layer.launch, sizeof f.layer.launch), 0);
}

// In the rollback rows the window is the delay plus 4, for example ping 119 gives delay 7 and
// window 11. Without rollback only the delay is sent, and it still rises with ping, from 4 at 0 ms
// to 20 at 600 ms.
TEST(netplay_match, start_sets_delay_and_window_from_the_highest_remote_ping) {
  const struct {
    int ping;
    bool rollback;
    int delay, window;  // window -1: not sent
  } cases[] = {
      {49, true, 4, 8},    {50, true, 5, 9},    {119, true, 7, 11},  {200, true, 10, 14},
      {0, false, 4, -1},   {1, false, 4, -1},   {34, false, 5, -1},  {600, false, 20, -1},
  };
  for (const auto& c : cases) {
    Fixture f;
    RecompLauncherCNetplayMember local{}, remote{}, far_local{};
    local.is_local = 1;
    local.latency_ms = 5;
    remote.latency_ms = c.ping;
    // A second local entry, placed after the remote one, with a figure above every ping in the
    // table. If it were counted, the row with ping 0 could not keep the same delay as the row with
    // ping 1 and stay apart from 600.
    far_local.is_local = 1;
    far_local.latency_ms = 999;  // the local user's own figure does not count
    f.layer.members = {local, remote, far_local};
    f.m->lobby_rollback_enabled = c.rollback;
    // 0 means the layer accepted the start; the next test uses -1 for a refusal.
    f.layer.start_result = 0;
    np_start_match(f.m.get());
    EXPECT_EQ(f.layer.input_delay, c.delay) << c.ping;
    EXPECT_EQ(f.m->lobby_input_delay, c.delay) << c.ping;
    EXPECT_EQ(f.layer.rollback_window, c.window) << c.ping;
    EXPECT_EQ(f.layer.rollback, c.rollback ? 1 : 0);
    EXPECT_EQ(f.layer.mods_ready, 1);
    EXPECT_STREQ(f.m->netplay_status, "Starting match\xE2\x80\xA6");
  }
  EXPECT_EQ(np_auto_rollback_window(2), 6);
  // The window is capped: 14 + 4 would be 18, but 16 is returned.
  EXPECT_EQ(np_auto_rollback_window(14), 16);
}

TEST(netplay_match, start_keeps_manual_values_and_reports_refusal) {
  Fixture f;
  f.m->np_input_delay_manual = 1;
  f.m->lobby_input_delay = 2;
  // Missing mods make the host announce itself as not ready, yet the start request still goes out
  // and its refusal is what the status line shows.
  f.layer.missing_mods = 3;
  f.layer.start_result = -1;
  np_start_match(f.m.get());
  EXPECT_EQ(f.layer.input_delay, -1);  // a manual delay is not sent again
  // The window follows the manual delay: 2 + 4 = 6.
  EXPECT_EQ(f.layer.rollback_window, 6);
  EXPECT_EQ(f.layer.mods_ready, 0);
  EXPECT_STREQ(f.m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");

  // A start that is ready at once hands over in the same frame.
  Fixture g;
  make_launchable(g.m.get());
  g.layer.launch_ready = 1;
  g.layer.launch.settled = 1;
  // np_start_match goes on to the hand-over itself when the layer is ready, so no separate
  // np_try_launch call is needed and no "Starting match" text is left behind.
  np_start_match(g.m.get());
  EXPECT_EQ(g.m->action, kLauncherActionPlay);
  EXPECT_STREQ(g.m->netplay_status, "");
}

// Rows with several conditions set fix the priority of the tooltips: files missing on the host's
// own machine come before waiting for players, and waiting comes before players who only need
// files.
TEST(netplay_match, play_gate_for_the_host) {
  // seated, cannot launch, waiting, needs files, local missing
  const struct {
    int seated;
    bool cannot;
    int waiting, needs_files, local_missing;
    bool enabled;
    const char* tooltip;
  } cases[] = {
      {1, false, 0, 0, 0, false, "Waiting for another player to join"},
      {2, true, 0, 0, 0, false, "Select your copy of the game first"},
      {2, false, 0, 0, 0, true, nullptr},
      {2, false, 0, 0, 1, false, "Select the files this lobby's mods need first"},
      {3, false, 1, 0, 1, false, "Select the files this lobby's mods need first"},
      {3, false, 1, 1, 0, false, "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
      {3, false, 0, 1, 0, false, "Waiting for every player to select the files this lobby's mods need"},
  };
  for (const auto& c : cases) {
    LobbySnapshot s{};
    s.is_host = true;
    s.seated = c.seated;
    s.local_cannot_launch = c.cannot;
    s.waiting = c.waiting;
    s.needs_files = c.needs_files;
    s.local_missing = c.local_missing;
    // A marker that is neither null nor an expected text. The gate has to write the pointer even
    // when PLAY is enabled, where it must become null.
    const char* tip = "unset";
    EXPECT_EQ(np_lobby_play_gate(s, &tip), c.enabled);
    if (c.tooltip)
      EXPECT_STREQ(tip, c.tooltip);
    else
      EXPECT_EQ(tip, nullptr);
  }
}

TEST(netplay_match, report_sends_reason_code_and_note) {
  Fixture f;
  PageDriver p;
  // Captures by reference, so changes made to the model between presses show up in the next drawn
  // frame.
  p.draw = [&] { draw_netplay_report_modal(f.m.get(), p.th); };
  f.m->np_report_open = 1;
  f.m->np_report_reason = 7;  // out of range: the first reason
  std::strcpy(f.m->np_report_note, "spam links");
  std::strcpy(f.m->np_report_name, "Mallory");

  // Without a message id the button stays disabled (a disabled item never
  // becomes the hovered one).
  EXPECT_FALSE(p.press("Report Message", {"Send Report"}));
  EXPECT_EQ(f.layer.calls["report_message"], 0);

  std::strcpy(f.m->np_report_id, "msg-42");
  // Nonzero is a failed send: the dialog stays open with an error so the user can retry. Zero,
  // used further down, closes it and moves the message to the status line.
  f.layer.report_result = 1;
  ASSERT_TRUE(p.press("Report Message", {"Send Report"}));
  EXPECT_EQ(f.layer.report_reason, "harassment");
  EXPECT_STREQ(f.m->np_report_error, "Could not send the report. Are you still connected?");
  EXPECT_EQ(f.m->np_report_open, 1);

  f.layer.report_result = 0;
  ASSERT_TRUE(p.press("Report Message", {"Send Report"}));
  EXPECT_EQ(f.layer.report_id, "msg-42");
  EXPECT_EQ(f.layer.report_note, "spam links");
  EXPECT_EQ(f.m->np_report_open, 0);
  EXPECT_STREQ(f.m->netplay_status, "Report sent to the moderation queue.");
  // Starts as true so the check fails if the frame callback never runs. The popup is queried
  // inside the frame, right after drawing, because ImGui derives its ID from the current window.
  bool open = true;
  p.ui.frame([&] {
    p.draw();
    open = ImGui::IsPopupOpen("Report Message");
  });
  EXPECT_FALSE(open);

  // Without the layer's report operation the button stays disabled too.
  f.table->report_message = nullptr;
  f.m->np_report_open = 1;
  EXPECT_FALSE(p.press("Report Message", {"Send Report"}));
  EXPECT_EQ(f.m->np_report_open, 1);
}

namespace {

// Members are ready and hold no other flags unless a test changes them. The name is copied without
// a length check, so keep it short.
RecompLauncherCNetplayMember member(int slot, const char* name, bool spectator = false) {
  RecompLauncherCNetplayMember r{};
  r.slot_id = slot;
  std::strcpy(r.name, name);
  r.spectator = spectator;
  r.ready = 1;
  return r;
}

// A mod provider whose features need resources: "<feature>" has resources
// named in `kResources` for that feature.
struct Resource {
  const char* feature;
  const char* label;
  int required, valid;
};
// Row order within a feature is the index that resource_get answers to: "music" 1 is Score. The
// set mixes a required file that is missing, an optional one, a required one that is present, and
// a label shared by both features.
const Resource kResources[] = {
    {"hud", "Track ROM", 1, 0}, {"hud", "Font", 0, 0}, {"music", "Track ROM", 1, 0}, {"music", "Score", 1, 1},
};
int resource_count(void*, const char*, const char* feature) {
  int n = 0;
  for (const Resource& r : kResources) n += std::strcmp(r.feature, feature) == 0;
  return n;
}
int resource_get(void*, const char*, const char* feature, int index, RecompLauncherCModResource* out) {
  for (const Resource& r : kResources) {
    // The index counts down only on rows of the wanted feature, because the comparison on the left
    // short-circuits the rest. For "music" and 1, both hud rows are skipped, Track ROM lowers it
    // to 0, and Score matches.
    if (std::strcmp(r.feature, feature) != 0 || index-- != 0) continue;
    std::strcpy(out->id, r.label);
    std::strcpy(out->label, r.label);
    out->required = r.required;
    out->valid = r.valid;
    return 1;
  }
  return 0;
}

}  // namespace

// Seats and spectators share one slot numbering. A spectator's place is its slot minus the first
// spectator slot, and seats beyond the room size are marked taken but not counted.
TEST(netplay_match, snapshot_seats_and_spectators) {
  Fixture f;
  f.layer.room_size = 3;
  f.layer.spectator_table = 1;
  f.layer.spectator_slots = 6;  // at most 4
  f.layer.first_spectator = 10;
  f.layer.members = {member(0, "Ada"),  member(1, ""),       member(2, "Cy"),          member(3, "Dee"),
                     member(9, "Far"),  member(9, "Sp", true), member(11, "Watcher", true)};
  LobbySnapshot s;
  np_lobby_snapshot(f.m.get(), f.table.get(), &s);
  EXPECT_EQ(s.room_size, 3);
  EXPECT_EQ(f.m->lobby_room_size, 3);
  EXPECT_EQ(s.spectator_slots, 4);
  EXPECT_TRUE(s.seat_taken[0]);
  EXPECT_FALSE(s.seat_taken[1]);  // no name
  EXPECT_TRUE(s.seat_taken[3]);
  // Slots 0 and 2; slot 1 has no name.
  EXPECT_EQ(s.seated, 2);  // seat 3 lies outside a room of 3
  // Slot 11 - 10 = 1. The spectator in slot 9 lies below the first spectator slot and gets no
  // place, hence the single taken entry counted below.
  EXPECT_TRUE(s.spectator_taken[1]);
  EXPECT_STREQ(s.spectators[1].name, "Watcher");
  EXPECT_EQ(std::count(s.spectator_taken, s.spectator_taken + 4, true), 1);
  EXPECT_TRUE(s.local_cannot_launch);
  EXPECT_FALSE(s.link_room);

  // No first spectator slot: no spectator table.
  f.layer.first_spectator = 0;
  // Fills the same snapshot again, so entries left from the first call have to be cleared.
  np_lobby_snapshot(f.m.get(), f.table.get(), &s);
  EXPECT_EQ(s.spectator_slots, 0);
  EXPECT_EQ(std::count(s.spectator_taken, s.spectator_taken + 4, true), 0);
}

// A link room needs exactly the four seats tried here plus a reason: lobby kind 1, or a layer that
// answers 1 to lobby_kinds_supported. A room of 3 is refused even with both.
TEST(netplay_match, snapshot_two_console_rooms) {
  const struct {
    int room, kind, kinds_supported;  // -1: slot missing
    bool link;
  } cases[] = {{4, 1, -1, true}, {4, 0, 1, true}, {4, 0, -1, false}, {3, 1, 1, false}, {4, 0, 0, false}};
  for (const auto& c : cases) {
    Fixture f;
    f.layer.room_size = c.room;
    f.layer.lobby_kind = c.kind;
    if (c.kinds_supported < 0)
      f.table->lobby_kinds_supported = nullptr;
    else
      f.table->lobby_kinds_supported = c.kinds_supported ? [](void*) { return 1; } : [](void*) { return 0; };
    LobbySnapshot s;
    np_lobby_snapshot(f.m.get(), f.table.get(), &s);
    EXPECT_EQ(s.link_room, c.link) << c.room << " " << c.kind << " " << c.kinds_supported;
  }
}

// Each guest lands in one group. Bob lacks only files and goes to needs_files; Cat lacks mods as
// well and Dan is not ready, so both are waited for.
TEST(netplay_match, snapshot_waiting_and_needed_files) {
  Fixture f;
  RecompLauncherCModProvider mods{};
  mods.feature_resource_count = resource_count;
  mods.feature_resource_get = resource_get;
  f.m->mod_provider = &mods;
  f.layer.room_size = 4;
  auto host = member(0, "Host");
  host.is_host = 1;
  host.ready = 0;  // the host is never waited for
  auto files_only = member(1, "Bob");
  files_only.mod_counts_valid = 1;
  files_only.missing_files = 2;
  // The empty part and the one without a slash are dropped. hud gives Track ROM, as Font is
  // optional; music adds only Score, as Track ROM is already listed; unknown has no resources and
  // shows its own name. Score appears although it is valid here, since that says nothing about
  // Bob's copy.
  std::strcpy(files_only.files_needed, "pkg/hud;;broken;pkg/music;pkg/unknown");
  auto both = member(2, "Cat");
  both.mod_counts_valid = 1;
  both.missing_mods = 1;
  both.missing_files = 1;
  auto not_ready = member(3, "Dan");
  not_ready.ready = 0;
  f.layer.members = {host, files_only, both, not_ready};
  RecompLauncherCNetplayModPlanItem hud{}, music{}, absent{};
  std::strcpy(hud.package_id, "pkg");
  std::strcpy(hud.feature_ids, "hud,music");
  hud.installed = 1;
  music = hud;
  // The leading comma gives an empty feature id, which must not add anything to the missing files.
  std::strcpy(music.feature_ids, ",music");
  absent = hud;
  absent.installed = 0;
  f.layer.plan = {hud, music, absent};

  LobbySnapshot s;
  np_lobby_snapshot(f.m.get(), f.table.get(), &s);
  EXPECT_EQ(s.needs_files, 1);
  EXPECT_STREQ(s.needs_files_text, "Bob (Track ROM, Score, unknown)");
  EXPECT_EQ(s.waiting, 2);
  EXPECT_STREQ(s.waiting_names, "Cat, Dan");
  // Two features needing a resource of one name: one missing file.
  EXPECT_EQ(s.local_missing, 1);
  EXPECT_STREQ(s.local_missing_names, "Track ROM");
  EXPECT_EQ(lobby_files_labels(f.m.get(), nullptr), "");
  f.m->mod_provider = nullptr;
  // Without a provider there are no labels to look up, so the feature name is used, and the repeat
  // is dropped.
  EXPECT_EQ(lobby_files_labels(f.m.get(), "pkg/hud;pkg/hud"), "hud");
}

// The button is found by its ImGui ID rather than by label, since every row has its own "Remove".
TEST(netplay_match, moderation_list_removes_an_entry) {
  tessera_test::TempDir dir;
  recomp_moderation_load(dir.path.c_str());
  recomp_moderation_set("acct-1", "", 1);
  recomp_moderation_set("acct-2", "Zed", 2);
  Fixture f;
  PageDriver p;
  p.draw = [&] { draw_netplay_moderation_modal(f.m.get(), p.th); };
  f.m->np_moderation_open = 1;
  p.frames(3);
  // The row's button: window, table, row index, "Remove".
  ImGuiWindow* w = ImGui::FindWindowByName("Ignored & Blocked");
  ASSERT_NE(w, nullptr);
  const ImGuiID table = ImHashStr("##mod_list", 0, w->ID);
  const int row = 0;
  // Rebuilds the ID the way ImGui nests it: window, then table, then the bytes of an int row
  // index, then the label. Changing any of these in the dialog makes the scan below find nothing.
  const ImGuiID remove = ImHashStr("Remove", 0, ImHashData(&row, sizeof row, table));
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 at(-1, -1);
  // Sweeps the mouse over the window in steps of 6 by 4 pixels, drawing a frame at each point
  // because HoveredId is only worked out while drawing. The outer condition ends the sweep after
  // the inner break.
  for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && at.x < 0; y += 4)
    for (float x = w->Pos.x; x < w->Pos.x + w->Size.x; x += 6) {
      io.AddMousePosEvent(x, y);
      p.ui.frame(p.draw);
      if (ImGui::GetCurrentContext()->HoveredId == remove) {
        at = ImVec2(x, y);
        break;
      }
    }
  ASSERT_GE(at.x, 0);
  p.ui.click(at, p.draw);
  EXPECT_EQ(recomp_moderation_count(), 1);
  // Level 0 is what an account without an entry reports. Row 0 was acct-1, so acct-2 must keep its
  // level.
  EXPECT_EQ(recomp_moderation_level("acct-1"), 0);
  EXPECT_EQ(recomp_moderation_level("acct-2"), 2);
  ASSERT_TRUE(p.press("Ignored & Blocked", {"Close"}));
  EXPECT_EQ(f.m->np_moderation_open, 0);
  // The moderation list lives outside the fixture, so the remaining entry is reset here to keep it
  // from reaching later tests.
  recomp_moderation_set("acct-2", "Zed", 0);
}
