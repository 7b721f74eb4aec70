// The netplay mode, sign-in and browser pages, the host and join dialogs, the
// network settings file, automatch and the chat panel, against a fake layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher/launcher_udp.h"
#include "launcher/recomp_moderation.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_fake_layer.h"
#include "launcher/ui/netplay/netplay_pages.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

using tessera_test::read_text;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// Exercises the netplay pages' functions and drawn dialogs against a scripted FakeLayer. A test
// sets fields of the layer, calls an np_ function or presses a widget through PageDriver, then
// checks the model, the layer's call counts and the arguments it recorded. The members are built
// in declaration order: the layer, then the callback table that points to it, then the model made
// from that table. Some page state and the moderation list live outside the fixture, so tests that
// depend on them set or undo them by hand.
struct Fixture {
  FakeLayer layer;
  std::unique_ptr<RecompLauncherCNetplayCallbacks> table = fake_table(&layer);
  std::unique_ptr<LauncherModel> m = netplay_model(table.get());
};

// Runs the test body inside a fresh working directory.
struct InTempDir {
  TempDir dir;
  std::string old;
  InTempDir() {
    char cwd[4096];
    old = getcwd(cwd, sizeof cwd) ? cwd : ".";
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
  }
  // This body runs before the members are destroyed, so the process has left the temporary
  // directory by the time `dir` goes away.
  ~InTempDir() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Holds a UDP port busy on 0.0.0.0 while it lives.
struct BusyPort {
  // Create this after looking for a free port: the search has to see the port as free, and the
  // code under test has to see it as taken.
  int fd = -1;
  explicit BusyPort(int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to the wildcard address, the port also clashes with a later plain bind to a specific
    // local IPv4 address, such as 127.0.0.1.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~BusyPort() { close(fd); }
};

// The struct starts zeroed and strcpy checks no length, so the literals passed in must fit the
// struct's fixed arrays. The same holds for the other builders below.
RecompLauncherCNetplayAddress address(const char* a, const char* label) {
  RecompLauncherCNetplayAddress r{};
  std::strcpy(r.address, a);
  std::strcpy(r.label, label);
  return r;
}

// A max_players of 0 stands for a room size that the lobby list does not know. The name stays
// empty, as the join tests work from the id.
RecompLauncherCNetplayLobby lobby(const char* id, int max_players, int locked) {
  RecompLauncherCNetplayLobby l{};
  std::strcpy(l.id, id);
  l.max_players = max_players;
  l.locked = locked;
  return l;
}

}  // namespace

// ---- Network settings file, addresses, ports -------------------------------

TEST(netplay_pages, network_settings_round_trip_and_atomic_replace) {
  InTempDir cwd;
  Fixture f;
  std::strcpy(f.m->lobby_server_url, "wss://lobby.example/ws");
  std::strcpy(f.m->lobby_public_address, "192.168.1.20");  // no preferred address yet
  std::strcpy(f.m->lobby_host_port, "7790");
  ASSERT_TRUE(np_save_network_settings(f.m.get()));
  // The whole text is compared, so the order of the keys and the final newline are part of the
  // format.
  EXPECT_EQ(read_text(kNpNetworkSettingsPath),
            "lobby_url=wss://lobby.example/ws\npreferred_ip=192.168.1.20\npreferred_port=7790\n");

  // A failed write leaves the old file whole.
  std::strcpy(f.m->lobby_host_port, "1");
  // Failing the rename stops the save at the point where the new file would take the old one's
  // place. The model now holds port 1, so finding 7790 in the file proves that the old text
  // survived.
  atomic_file_fail_step_for_tests(kAtomicStepRename);
  EXPECT_FALSE(np_save_network_settings(f.m.get()));
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_NE(read_text(kNpNetworkSettingsPath).find("preferred_port=7790\n"), std::string::npos);
  // So does one the user made read-only.
  chmod(kNpNetworkSettingsPath, 0444);
  // On POSIX a rename needs write permission on the folder, not on the file it replaces, so mode
  // 0444 alone would not stop an atomic replace. The save has to refuse by itself.
  EXPECT_FALSE(np_save_network_settings(f.m.get()));
  EXPECT_NE(read_text(kNpNetworkSettingsPath).find("preferred_port=7790\n"), std::string::npos);
  // Makes the file writable again for write_text below.
  chmod(kNpNetworkSettingsPath, 0644);

  // Reading: CR LF endings, lines without "=", empty values and unknown keys.
  write_text(kNpNetworkSettingsPath,
             "lobby_url=http://a\r\nnoise\npreferred_ip=\nunknown=1\npreferred_ip=10.0.0.5\npreferred_port=8000");
  // A second model, so that the values checked below come from the file and not from what was
  // typed into `f`.
  Fixture g;
  ASSERT_TRUE(np_load_network_settings(g.m.get()));
  EXPECT_STREQ(g.m->lobby_server_url, "http://a");
  // The empty preferred_ip line does not stop the later one from counting. The value lands both in
  // the address shown and in the remembered preference. The last line has no newline and is still
  // read.
  EXPECT_STREQ(g.m->lobby_public_address, "10.0.0.5");
  EXPECT_STREQ(g.m->np_preferred_address, "10.0.0.5");
  EXPECT_STREQ(g.m->lobby_host_port, "8000");
  ASSERT_EQ(std::remove(kNpNetworkSettingsPath), 0);
  // A missing file is reported as false, not as a successful load of nothing.
  EXPECT_FALSE(np_load_network_settings(g.m.get()));
}

// The settings file is replaced whole: cut by the file-size limit or killed
// before the rename, the old one stays; killed once saved, the new one is whole.
TEST(netplay_pages, network_settings_survive_a_crash_at_any_point) {
  InTempDir cwd;
  Fixture f;
  std::strcpy(f.m->lobby_server_url, "wss://lobby.example/ws");
  std::strcpy(f.m->np_preferred_address, "10.0.0.7");
  std::strcpy(f.m->lobby_host_port, "7790");
  ASSERT_TRUE(np_save_network_settings(f.m.get()));  // makes the folders
  // The old text differs from the saved one in all three values, so a file mixed from both would
  // match neither.
  tessera_test::expect_crash_safe_replace(kNpNetworkSettingsPath,
                                          "lobby_url=wss://old.example/ws\npreferred_ip=\npreferred_port=1\n", 16,
                                          [&] { np_save_network_settings(f.m.get()); });
}

TEST(netplay_pages, host_address_candidates) {
  Fixture f;
  f.layer.addresses = {address("10.0.0.2", "eth0"), address("", "empty"), address("10.0.0.2", "again"),
                       address("192.168.0.9", "wlan0")};
  std::strcpy(f.m->np_preferred_address, "192.168.0.9");
  np_refresh_host_ip(f.m.get());
  ASSERT_EQ(f.m->np_address_count, 2);
  EXPECT_STREQ(f.m->np_addresses[1].label, "wlan0");
  EXPECT_STREQ(f.m->lobby_public_address, "192.168.0.9");

  // An address no longer offered: the first candidate.
  std::strcpy(f.m->np_preferred_address, "172.16.0.1");
  np_refresh_host_ip(f.m.get());
  EXPECT_STREQ(f.m->lobby_public_address, "10.0.0.2");
  EXPECT_STREQ(f.m->np_preferred_address, "10.0.0.2");

  // No list: the layer's local address, else "Unavailable".
  f.layer.addresses.clear();
  f.layer.local_address = "10.1.1.1";
  // With an empty list, the single local address becomes a list of one entry with a label of its
  // own.
  np_refresh_host_ip(f.m.get());
  ASSERT_EQ(f.m->np_address_count, 1);
  EXPECT_STREQ(f.m->np_addresses[0].label, "Local network");
  f.layer.local_address.clear();
  np_refresh_host_ip(f.m.get());
  EXPECT_EQ(f.m->np_address_count, 0);
  EXPECT_STREQ(f.m->lobby_public_address, "Unavailable");
}

TEST(netplay_pages, port_text_rules) {
  // Accepted are the numbers 1 to 65535, written in digits only. "77a7" must not pass as 77, and
  // "000065535" is refused although its value is in range, so the text is judged as well as the
  // number.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"65535", true}, {"1", true},  {"7777", true}, {"65536", false}, {"0", false},
               {"77a7", false}, {"", false},  {"-1", false},  {"000065535", false}};
  for (const auto& c : cases) EXPECT_EQ(np_port_text_valid(c.text), c.ok) << c.text;
}

TEST(netplay_pages, join_selected_row) {
  Fixture f;
  // Nothing is selected in a fresh model, which gives a different message from a row that has
  // gone.
  np_join_selected(f.m.get());
  EXPECT_STREQ(f.m->netplay_status, "Select a lobby from the server list.");

  // The layer still lists no lobbies, so row 3 points past the end, as it would after a refresh
  // that shortened the list.
  f.m->lobby_selected_row = 3;
  np_join_selected(f.m.get());
  EXPECT_STREQ(f.m->netplay_status, "Selected lobby is no longer available.");

  // A locked lobby asks for its password first.
  f.layer.lobbies = {lobby("srv-1", 4, 1), lobby("lan:10.0.0.7:7781", 0, 0), lobby("srv-2", 3, 0)};
  f.m->lobby_selected_row = 0;
  // Planted to show that opening the prompt clears a password left from an earlier try.
  std::strcpy(f.m->np_join_password, "old");
  np_join_selected(f.m.get());
  EXPECT_EQ(f.m->np_join_open, 1);
  EXPECT_STREQ(f.m->np_join_password, "");
  EXPECT_EQ(f.layer.calls["join_lobby"], 0);

  f.m->lobby_selected_row = 1;
  // The result -3 has its own message, which sends the player to the server list.
  f.layer.join_result = -3;
  np_join_selected(f.m.get());
  EXPECT_STREQ(f.m->netplay_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  f.layer.join_result = 0;
  np_join_selected(f.m.get());
  EXPECT_EQ(f.layer.joined_password, "");
  // rfind with position 0 tests for a prefix. The local port after the colon is left open.
  EXPECT_EQ(f.layer.joined_bind.rfind("0.0.0.0:", 0), 0u);
  EXPECT_EQ(f.m->np_direct_lobby, 1);
  EXPECT_STREQ(f.m->np_direct_endpoint, "10.0.0.7:7781");
  EXPECT_EQ(f.m->lobby_room_size, 2);  // not known: the model's room limit

  f.m->lobby_selected_row = 2;
  // Joining a server lobby must wipe the direct-play flag and endpoint left by the LAN join before
  // it. The room size now comes from the lobby's own limit, 3.
  np_join_selected(f.m.get());
  EXPECT_EQ(f.m->np_direct_lobby, 0);
  EXPECT_STREQ(f.m->np_direct_endpoint, "");
  EXPECT_EQ(f.m->lobby_room_size, 3);
}

namespace {

// A model that is ready to host, with a page that draws the host dialog. The name is needed
// because np_host_action asks for one when it is missing, and the loopback address makes the
// created endpoint predictable. The draw function captures `this`, so the object must stay where
// it was built.
struct HostDialog {
  Fixture f;
  PageDriver p;
  HostDialog() {
    std::strcpy(f.m->settings.netplay_name, "Ada");
    f.layer.addresses = {address("127.0.0.1", "lo")};
    p.draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1100, 700));
      ImGui::Begin("page");
      ImGui::End();
      draw_netplay_host_modal(f.m.get(), p.th);
    };
  }
};

// A base port whose next neighbour is free too, away from other tests.
int free_port_pair() {
  // The start depends on the process id, which keeps test processes running side by side apart: id
  // 45000 starts at 25000 and goes on to 25007, 25014 and so on. The ports are probed and not
  // held, so callers occupy the first one right away with BusyPort.
  for (int base = 20000 + static_cast<int>(getpid() % 20000); base < 65000; base += 7)
    if (launcher_udp_port_available(base) && launcher_udp_port_available(base + 1)) return base;
  // Callers catch this with ASSERT_GT(port, 0).
  return -1;
}

}  // namespace

TEST(netplay_pages, lan_host_on_a_busy_port_is_refused) {
  InTempDir cwd;
  HostDialog h;
  // Mode 1 is LAN and mode 2 is online, as the mode cards test shows.
  h.f.m->netplay_mode = 1;
  np_host_action(h.f.m.get());
  ASSERT_EQ(h.f.m->np_host_open, 1);
  EXPECT_STREQ(h.f.m->lobby_title, "Ada's Lobby");
  const int port = free_port_pair();
  ASSERT_GT(port, 0);
  BusyPort busy(port);
  std::snprintf(h.f.m->lobby_host_port, sizeof h.f.m->lobby_host_port, "%d", port);
  // The press itself succeeds: a busy port does not disable the button but is found when the lobby
  // is about to be created.
  ASSERT_TRUE(h.p.press("Host Lobby", {"Create Lobby"}));
  char expected[128];
  std::snprintf(expected, sizeof expected, "Port %d is already in use. Choose a different port for this LAN lobby.",
                port);
  EXPECT_STREQ(np_host_create_status(), expected);
  // The refusal comes before the layer is asked, and the dialog stays open so that another port
  // can be typed.
  EXPECT_EQ(h.f.layer.calls["create_lobby"], 0);
  EXPECT_EQ(h.f.m->np_host_open, 1);
}

TEST(netplay_pages, online_host_moves_to_the_next_free_port_and_remembers_it) {
  InTempDir cwd;
  HostDialog h;
  h.f.m->netplay_mode = 2;
  h.f.layer.connected = 0;  // without the server the online host is a direct lobby
  np_host_action(h.f.m.get());
  const int port = free_port_pair();
  ASSERT_GT(port, 0);
  BusyPort busy(port);
  std::snprintf(h.f.m->lobby_host_port, sizeof h.f.m->lobby_host_port, "%d", port);
  ASSERT_TRUE(h.p.press("Host Lobby", {"Create Lobby"}));
  // free_port_pair checked this neighbour too, so the search for a free port should stop one step
  // up. For a busy 25000 the lobby is created on 25001.
  const std::string moved = std::to_string(port + 1);
  EXPECT_EQ(h.f.layer.created_endpoint, "127.0.0.1:" + moved);
  EXPECT_EQ(h.f.layer.created_name, "Ada's Lobby");
  EXPECT_EQ(h.f.layer.created_lan, 0);
  EXPECT_EQ(h.f.layer.created_max, 2);
  EXPECT_STREQ(h.f.m->lobby_host_port, moved.c_str());
  // The moved port goes into the settings file as well as the model. This is why the test runs in
  // a temporary directory.
  EXPECT_NE(read_text(kNpNetworkSettingsPath).find("preferred_port=" + moved + "\n"), std::string::npos);
  EXPECT_EQ(h.f.m->np_direct_lobby, 1);
  EXPECT_EQ(h.f.m->np_host_open, 0);
}

TEST(netplay_pages, create_lobby_needs_an_address_and_a_valid_port) {
  HostDialog h;
  h.f.layer.addresses.clear();
  np_host_action(h.f.m.get());
  EXPECT_STREQ(h.f.m->lobby_public_address, "Unavailable");
  // An x of -1 means that no spot was found where the button reacts, which is also how a disabled
  // button shows up.
  EXPECT_EQ(h.p.find("Host Lobby", {"Create Lobby"}).x, -1);
  h.f.layer.addresses = {address("10.0.0.4", "")};
  // The new list reaches the model through this refresh, which replaces "Unavailable" with a
  // usable address. From here on the port text alone decides whether the button works.
  np_refresh_host_ip(h.f.m.get());
  std::strcpy(h.f.m->lobby_host_port, "65536");
  EXPECT_EQ(h.p.find("Host Lobby", {"Create Lobby"}).x, -1);
  std::strcpy(h.f.m->lobby_host_port, "65535");
  EXPECT_GE(h.p.find("Host Lobby", {"Create Lobby"}).x, 0);
}

TEST(netplay_pages, host_without_a_name_asks_for_one) {
  Fixture f;
  // A fresh model has no player name, so hosting opens the name dialog in place of the host
  // dialog.
  np_host_action(f.m.get());
  EXPECT_EQ(f.m->np_host_open, 0);
  EXPECT_EQ(f.m->np_name_open, 1);
}

// ---- Mode page, sign-in page, Player Name ------------------------------------

namespace {

// Hosts one page function in a window of fixed size and draws the shared dialogs after that window
// ends. The dialogs are therefore found under their own names, such as "Player Name", and not
// under "page". The page is drawn whatever m.view says, so a test can read the view as a result.
struct Page {
  Fixture f;
  PageDriver p;
  float width;
  void (*page)(LauncherModel*, const LauncherTheme&);
  Page(void (*fn)(LauncherModel*, const LauncherTheme&), float w = 1100) : width(w), page(fn) {
    p.draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 700));
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      page(f.m.get(), p.th);
      ImGui::End();
      draw_netplay_dialogs(f.m.get(), p.th);
    };
  }
};

}  // namespace

TEST(netplay_pages, mode_cards_choose_lan_or_online) {
  Page page(draw_netplay_mode_page);
  auto& m = *page.f.m;
  ASSERT_TRUE(page.p.press("page", {"lan", "##card"}));
  EXPECT_EQ(m.netplay_mode, 1);
  EXPECT_EQ(m.view, kLauncherViewLobbyList);

  // Without sign-in on offer the online card goes straight to the browser.
  m.view = kLauncherViewNetplayMode;
  // The layer's signin_offered is still unset here, so no sign-in step comes between the card and
  // the browser.
  ASSERT_TRUE(page.p.press("page", {"online", "##card"}));
  EXPECT_EQ(m.netplay_mode, 2);
  EXPECT_EQ(m.view, kLauncherViewLobbyList);
  EXPECT_STREQ(m.netplay_status, "Connecting to lobby server\xE2\x80\xA6");

  // Offered and signed out: the sign-in page.
  page.f.layer.signin_offered = 1;
  m.view = kLauncherViewNetplayMode;
  ASSERT_TRUE(page.p.press("page", {"online", "##card"}));
  EXPECT_EQ(m.view, kLauncherViewSignIn);
}

TEST(netplay_pages, quiet_sign_in_check_holds_the_online_card_for_five_seconds) {
  Page page(draw_netplay_mode_page);
  page.f.layer.signin_offered = 1;
  page.f.layer.signin_state = 1;
  // This timer is a global that outlives the test's objects, so it is set to its idle value of 0.0
  // before the first draw.
  quiet_signin_since = 0.0;
  EXPECT_EQ(page.p.find("page", {"online", "##card"}).x, -1);  // disabled
  EXPECT_GT(quiet_signin_since, 0.0 - 1e-9);
  // Moving the start back by 5.5 seconds passes the five-second limit without a real wait. The
  // card works again although the check is still running.
  quiet_signin_since = ImGui::GetTime() - 5.5;
  ASSERT_TRUE(page.p.press("page", {"online", "##card"}));
  EXPECT_EQ(page.f.m->view, kLauncherViewSignIn);
  // The check ends with its state.
  page.f.layer.signin_state = 0;
  // One draw after the check has ended clears the timer, so that a later check gets its full five
  // seconds.
  page.p.frames(1);
  EXPECT_EQ(quiet_signin_since, 0.0);
}

TEST(netplay_pages, sign_in_page_offers_a_retry_after_ten_seconds) {
  Page page(draw_netplay_signin_page);
  page.f.layer.signin_state = 1;
  s_signin_waiting_since = 0.0;
  EXPECT_EQ(page.p.find("page", {"Retry Discord Sign In"}).x, -1);
  // Backdated past the ten-second limit, again in place of a real wait.
  s_signin_waiting_since = ImGui::GetTime() - 10.5;
  ASSERT_TRUE(page.p.press("page", {"Retry Discord Sign In"}));
  // Exactly one call: drawing the page did not start a sign-in by itself.
  EXPECT_EQ(page.f.layer.calls["signin_begin"], 1);
  // The old start lay 10.5 seconds back, so a value from the last second proves that the press
  // restarted the wait. The button is gone again for the same reason.
  EXPECT_GT(s_signin_waiting_since, ImGui::GetTime() - 1.0);  // the wait starts again
  EXPECT_EQ(page.p.find("page", {"Retry Discord Sign In"}).x, -1);

  // Signed in: on to the browser at once.
  page.f.layer.signin_state = 2;
  page.p.frames(1);
  EXPECT_EQ(page.f.m->view, kLauncherViewLobbyList);
  EXPECT_EQ(page.f.m->netplay_mode, 2);
}

TEST(netplay_pages, guest_name_change_renames_only_a_default_lobby_name) {
  Page page(draw_netplay_mode_page);
  auto& m = *page.f.m;
  std::strcpy(m.settings.netplay_name, "Ada");
  std::strcpy(m.lobby_title, "Ada's Lobby");
  np_open_name_dialog(&m);
  // The dialog fills lobby_player_name when it opens, so the typed name is put in afterwards, once
  // the modal has had two frames to appear.
  page.p.frames(2);
  std::strcpy(m.lobby_player_name, "Grace");
  ASSERT_TRUE(page.p.press("Player Name", {"Save"}));
  EXPECT_STREQ(m.settings.netplay_name, "Grace");
  // The title equalled "<old name>'s Lobby", which marks it as the default, so it follows the new
  // name. "Friday races" below does not match that pattern and stays.
  EXPECT_STREQ(m.lobby_title, "Grace's Lobby");
  EXPECT_EQ(page.f.layer.player_name, "Grace");
  EXPECT_EQ(m.np_name_open, 0);

  std::strcpy(m.lobby_title, "Friday races");
  np_open_name_dialog(&m);
  page.p.frames(2);
  std::strcpy(m.lobby_player_name, "Linus");
  ASSERT_TRUE(page.p.press("Player Name", {"Save"}));
  EXPECT_STREQ(m.lobby_title, "Friday races");

  // A refused name keeps the dialog open; an empty one cannot be saved.
  page.f.layer.refused_names = {"Bad"};
  np_open_name_dialog(&m);
  page.p.frames(2);
  std::strcpy(m.lobby_player_name, "Bad");
  ASSERT_TRUE(page.p.press("Player Name", {"Save"}));
  EXPECT_STREQ(m.np_name_message, "That name can't be used. Please pick another one.");
  EXPECT_EQ(m.np_name_open, 1);
  // The refused name must not reach the settings, which keep the last accepted one.
  EXPECT_STREQ(m.settings.netplay_name, "Linus");
  m.lobby_player_name[0] = 0;
  EXPECT_EQ(page.p.find("Player Name", {"Save"}).x, -1);
}

TEST(netplay_pages, signed_in_name_change_goes_to_the_account) {
  Page page(draw_netplay_mode_page);
  auto& m = *page.f.m;
  page.f.layer.signin_offered = 1;
  page.f.layer.signin_state = 2;
  page.f.layer.signin_name = "Ada L";
  std::strcpy(m.settings.netplay_name, "guest");
  np_open_name_dialog(&m);
  // For a signed-in player the dialog starts from the account's name, not from the stored guest
  // name.
  EXPECT_STREQ(m.lobby_player_name, "Ada L");
  page.p.frames(2);
  std::strcpy(m.lobby_player_name, "Countess");
  ASSERT_TRUE(page.p.press("Player Name", {"Save"}));
  EXPECT_EQ(page.f.layer.account_name, "Countess");
  // The guest name is kept apart, so the account's new name does not overwrite it.
  EXPECT_STREQ(m.settings.netplay_name, "guest");
  EXPECT_EQ(m.np_name_open, 0);
}

TEST(netplay_pages, cancelling_the_first_prompt_returns_to_the_dashboard) {
  Page page(draw_netplay_mode_page);
  auto& m = *page.f.m;
  m.view = kLauncherViewLobbyList;
  np_first_visit_name_prompt(&m);
  EXPECT_EQ(m.np_name_open, 1);
  EXPECT_EQ(m.np_name_prompted, 1);
  ASSERT_TRUE(page.p.press("Player Name", {"Cancel"}));
  EXPECT_EQ(m.view, kLauncherViewDashboard);
  // Clearing the mark lets the prompt come up again on the next visit. If it stayed set,
  // cancelling once would count as having been asked.
  EXPECT_EQ(m.np_name_prompted, 0);
  EXPECT_EQ(m.np_name_open, 0);
}

// ---- Lobby browser -----------------------------------------------------------

TEST(netplay_pages, lobby_room_switch_follows_the_layer) {
  Fixture f;
  f.m->view = kLauncherViewLobbyList;
  f.layer.in_lobby = 1;
  np_lobby_room_switch(f.m.get());
  EXPECT_EQ(f.m->view, kLauncherViewLobbyRoom);
  f.layer.in_lobby = 0;
  f.m->np_direct_lobby = 1;  // the layer's answer wins over the flag
  // State left over from the room. Leaving must reset it, or the settings dialog would still be
  // marked open when the next room is entered.
  f.m->np_room_settings_open = 1;
  f.m->lobby_flag = 1;
  np_lobby_room_switch(f.m.get());
  EXPECT_EQ(f.m->view, kLauncherViewLobbyList);
  EXPECT_EQ(f.m->np_direct_lobby, 0);
  EXPECT_EQ(f.m->np_room_settings_open, 0);
  EXPECT_EQ(f.m->lobby_flag, 0);

  // Without in_lobby the direct-lobby flag decides.
  f.table->in_lobby = nullptr;
  f.m->np_direct_lobby = 1;
  np_lobby_room_switch(f.m.get());
  EXPECT_EQ(f.m->view, kLauncherViewLobbyRoom);
}

TEST(netplay_pages, browser_connection_text_and_blocked_list) {
  InTempDir cwd;
  recomp_moderation_load(".");
  // Level 2 is a block and level 1 is an ignore, as the player menu tests show. The list belongs
  // to the process, so the entry is taken out again at the end.
  recomp_moderation_set("acct-7", "Troll", 2);
  // The browser remembers its connection between frames outside the model. Without this reset an
  // earlier test could change the call counts checked below.
  np_browser_reset_for_tests();
  Page page(draw_netplay);
  auto& m = *page.f.m;
  auto& layer = page.f.layer;
  m.netplay_mode = 2;
  std::strcpy(m.settings.netplay_name, "Ada");
  layer.connected = 0;
  page.p.frames(1);
  EXPECT_EQ(layer.calls["connect"], 1);
  EXPECT_EQ(m.lobby_flag, 1);
  EXPECT_STREQ(m.netplay_status, "Could not reach lobby server.");  // not connecting any more
  EXPECT_EQ(layer.calls["push_blocked"], 0);

  layer.connected = 1;
  std::strcpy(m.netplay_status, "Connecting to lobby server\xE2\x80\xA6");
  page.p.frames(3);
  EXPECT_STREQ(m.netplay_status, "");
  EXPECT_EQ(layer.calls["push_blocked"], 1);  // once per connection while unchanged
  EXPECT_EQ(layer.blocked_sent, "acct-7");
  layer.connected = 0;
  // The frame drawn while disconnected is needed: the browser has to see the connection drop
  // before it can treat the next one as new.
  page.p.frames(1);
  layer.connected = 1;
  page.p.frames(1);
  EXPECT_EQ(layer.calls["push_blocked"], 2);  // sent again after a reconnect
  recomp_moderation_set("acct-7", "Troll", 0);
}

TEST(netplay_pages, lobby_row_texts) {
  // The kind tag comes before the lock tag, two spaces separate them from the name, and an empty
  // name gets a placeholder.
  const struct {
    const char* name;
    int kind, locked;
    const char* shown;
  } names[] = {{"Friday", 1, 1, "Friday  [DAR-Ozod] [locked]"},
               {"Friday", 1, 0, "Friday  [DAR-Ozod]"},
               {"Friday", 0, 1, "Friday  [locked]"},
               {"", 0, 0, "Unnamed lobby"}};
  for (const auto& c : names) {
    RecompLauncherCNetplayLobby l{};
    std::strcpy(l.name, c.name);
    l.kind = c.kind;
    l.locked = c.locked;
    char out[96];
    np_lobby_row_name(l, out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }
  // A latency of -1 is unknown and shows a dash, while 0 is a real value. The return value is true
  // just for the measured one: an estimate gets a "~" and returns false, as does an unknown
  // latency.
  const struct {
    int ms, estimate;
    const char* text;
    bool plain;
  } latencies[] = {{-1, 0, "\xE2\x80\x94", false}, {0, 0, "0 ms", true}, {42, 1, "~42 ms", false}};
  for (const auto& c : latencies) {
    RecompLauncherCNetplayLobby l{};
    l.latency_ms = c.ms;
    l.latency_estimated = c.estimate;
    char out[32];
    EXPECT_EQ(np_lobby_latency_text(l, out, sizeof out), c.plain);
    EXPECT_STREQ(out, c.text);
  }
}

// ---- Automatch -----------------------------------------------------------------

TEST(netplay_pages, automatch_label_action_and_tooltip) {
  Fixture f;
  auto& layer = f.layer;
  char label[80], expected[80];
  layer.automatch_state = 1;
  // Seconds are padded to two digits and minutes are not: 75 gives 1:15 and 5 gives 0:05.
  const struct {
    int seconds;
    const char* text;
  } times[] = {{75, "\xE2\x9A\xA1 Queued 1:15"}, {5, "\xE2\x9A\xA1 Queued 0:05"}};
  for (const auto& t : times) {
    layer.automatch_seconds = t.seconds;
    np_automatch_label(f.m.get(), label, sizeof label);
    // The expected text takes the same conversion as the label, so the comparison does not depend
    // on how the symbol ends up being displayed.
    emoji_display(t.text, expected, sizeof expected);
    EXPECT_STREQ(label, expected);
  }
  EXPECT_STREQ(np_automatch_tooltip(f.m.get()), "Nobody else is waiting yet - click to leave");
  // While the player is queued, the same button leaves the queue instead of joining one.
  np_automatch_action(f.m.get());
  EXPECT_EQ(layer.calls["automatch_leave"], 1);

  // One queue: joined by the empty id; two: the picker.
  layer.automatch_state = 0;
  layer.queue_count = 1;
  // A marker, so that a join with the empty id can be told from no join at all.
  layer.joined_queue = "unset";
  np_automatch_action(f.m.get());
  EXPECT_EQ(layer.joined_queue, "");
  layer.automatch_join_result = 1;
  np_automatch_action(f.m.get());
  EXPECT_STREQ(f.m->netplay_status, "Could not join the automatch queue.");
  layer.queue_count = 2;
  np_automatch_action(f.m.get());
  EXPECT_EQ(f.m->np_queue_picker_open, 1);

  layer.automatch_state = 2;
  EXPECT_FALSE(np_automatch_enabled(f.m.get()));
  EXPECT_STREQ(np_automatch_tooltip(f.m.get()), "Answer the match offer to continue");
  // The state is still 2 here, so this shows the order of the checks: missing server support
  // outranks a pending offer, and a missing operation, tested next, outranks both.
  layer.automatch_supported = 0;
  EXPECT_STREQ(np_automatch_tooltip(f.m.get()), "This lobby server does not offer automatch");
  f.table->automatch_supported = nullptr;
  EXPECT_STREQ(np_automatch_tooltip(f.m.get()), "This build has no automatch support yet");
}

namespace {

RecompLauncherCNetplayQueue queue(const char* id, const char* name, const char* description, const char* release) {
  RecompLauncherCNetplayQueue q{};
  std::strcpy(q.id, id);
  std::strcpy(q.name, name);
  std::strcpy(q.description, description);
  std::strcpy(q.release, release);
  return q;
}

// The picker's button for queue index `i`, labelled `label`.
ImGuiID queue_button(int i, const char* label) {
  ImGuiWindow* w = ImGui::FindWindowByName("Automatch");
  // Repeats ImGui's own id chain: the window's id seeds the hash of the index, as PushID(i) does,
  // and that seeds the hash of the label. The window exists once the picker has been drawn, until
  // then the result is 0.
  return w ? ImHashStr(label, 0, ImHashData(&i, sizeof i, w->ID)) : 0;
}

bool popup_open(PageDriver& p, const char* name) {
  bool open = false;
  // IsPopupOpen resolves the name against the current id stack, so it is asked inside a frame, at
  // the level where the draw function left it. Each call therefore also draws one more frame.
  p.ui.frame([&] {
    p.draw();
    open = ImGui::IsPopupOpen(name);
  });
  return open;
}

// Whether any vertex of the window `name` carries theme colour `slot`.
bool window_uses_colour(const LauncherTheme& th, const char* name, int slot) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  if (!w) return false;
  // Compares packed colours exactly, in the vertices of the last drawn frame. Child windows have
  // draw lists of their own and are not searched.
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(launcher_theme_color(th, slot));
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    if (v.col == want) return true;
  return false;
}

}  // namespace

TEST(netplay_pages, automatch_queue_picker) {
  Fixture f;
  PageDriver p;
  p.draw = [&] { draw_netplay_queue_picker(f.m.get(), p.th); };
  auto& layer = f.layer;
  // Three queues; the layer refuses the middle one, which is then left out.
  layer.queue_count = 3;
  layer.queues = {queue("ranked", "Ranked 1v1", "Best of three.", "2.1"), queue("", "", "", ""),
                  queue("casual", "", "", "")};
  np_automatch_action(f.m.get());
  ASSERT_EQ(f.m->np_queue_picker_open, 1);
  // Text from two frames is joined, since a popup may need a frame before its contents appear.
  const std::string text = p.ui.frame_text(p.draw) + p.ui.frame_text(p.draw);
  for (const char* shown : {"Pick a queue.", "Ranked 1v1", "Best of three.", "Release 2.1", "casual", "Cancel"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  EXPECT_EQ(text.find("This server has no automatch queues."), std::string::npos);
  EXPECT_EQ(layer.calls["automatch_join"], 0) << "opening the picker joins nothing";

  // A queue without a name is shown by its id; pressing it joins that id
  // and closes the picker.
  ASSERT_TRUE(p.press_id("Automatch", queue_button(2, "casual")));
  EXPECT_EQ(layer.joined_queue, "casual");
  EXPECT_EQ(f.m->np_queue_picker_open, 0);
  EXPECT_FALSE(popup_open(p, "Automatch"));

  // A refused join shows the server's text (or the launcher's own) and
  // closes the picker as well.
  layer.automatch_join_result = 1;
  layer.automatch_status = "Queue closed for maintenance";
  f.m->np_queue_picker_open = 1;
  ASSERT_TRUE(p.press_id("Automatch", queue_button(0, "Ranked 1v1")));
  EXPECT_EQ(layer.joined_queue, "ranked");
  EXPECT_STREQ(f.m->netplay_status, "Queue closed for maintenance");
  EXPECT_EQ(f.m->np_queue_picker_open, 0);
  layer.automatch_status.clear();
  f.m->np_queue_picker_open = 1;
  ASSERT_TRUE(p.press_id("Automatch", queue_button(0, "Ranked 1v1")));
  EXPECT_STREQ(f.m->netplay_status, "Could not join the automatch queue.");

  // No queues at all: the notice; Cancel closes without joining.
  layer.queue_count = 0;
  f.m->np_queue_picker_open = 1;
  // Earlier steps have already joined queues, so the count is compared with this snapshot and not
  // with zero.
  const int joins = layer.calls["automatch_join"];
  const std::string empty = p.ui.frame_text(p.draw) + p.ui.frame_text(p.draw);
  EXPECT_NE(empty.find("This server has no automatch queues."), std::string::npos) << empty;
  ASSERT_TRUE(p.press("Automatch", {"Cancel"}));
  EXPECT_EQ(f.m->np_queue_picker_open, 0);
  EXPECT_EQ(layer.calls["automatch_join"], joins);
}

TEST(netplay_pages, match_found_popup_accept_decline_and_countdown) {
  Fixture f;
  PageDriver p;
  p.draw = [&] { draw_netplay_offer_popup(f.m.get(), p.th); };
  auto& layer = f.layer;
  p.frames(2);
  EXPECT_FALSE(popup_open(p, "Match found")) << "idle: no popup";

  // Offered with details: the opponent, queue, latency and the countdown.
  layer.automatch_state = 2;
  layer.offer_filled = 1;
  std::strcpy(layer.offer.name, "Rook");
  std::strcpy(layer.offer.handle, "rook99");
  std::strcpy(layer.offer.queue, "Ranked 1v1");
  layer.offer.latency_ms = 42;
  layer.offer.seconds_left = 6;
  p.frames(3);
  EXPECT_TRUE(popup_open(p, "Match found"));
  EXPECT_EQ(f.m->np_offer_opened, 1);
  std::string text = p.ui.frame_text(p.draw);
  for (const char* shown : {"Rook", "@rook99", "Queue: Ranked 1v1", "Estimated latency: ~42 ms", "Auto-declines in 6s",
                            "Accept", "Decline", "Declining or letting this lapse puts you on a short queue cooldown."})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  // The countdown turns to the warning colour below 6 seconds.
  EXPECT_FALSE(window_uses_colour(p.th, "Match found", kThemeWarning));
  // Proves that the colour search finds something in this window, so the negative result above
  // means that the warning colour is really absent.
  EXPECT_TRUE(window_uses_colour(p.th, "Match found", kThemeText));
  layer.offer.seconds_left = 5;
  text = p.ui.frame_text(p.draw);
  EXPECT_NE(text.find("Auto-declines in 5s"), std::string::npos) << text;
  EXPECT_TRUE(window_uses_colour(p.th, "Match found", kThemeWarning));

  // The fake layer records the answer but stays in state 2, so the popup is still there for the
  // second press. Decline is recorded as 0 and Accept as 1.
  ASSERT_TRUE(p.press("Match found", {"Decline"}));
  ASSERT_TRUE(p.press("Match found", {"Accept"}));
  EXPECT_EQ(layer.responses, (std::vector<int>{0, 1}));

  // Accepted: waiting for the opponent, no buttons.
  layer.automatch_state = 3;
  text = p.ui.frame_text(p.draw);
  EXPECT_NE(text.find("Waiting for Rook to accept..."), std::string::npos) << text;
  EXPECT_NE(text.find("If they decline you go back to the front of the queue, not the back."), std::string::npos);
  // The search is case-sensitive, so "If they decline" in the notice does not count as the button.
  EXPECT_EQ(text.find("Decline"), std::string::npos) << text;

  // Without details: a plain line, and Accept and Decline still answer.
  layer.automatch_state = 2;
  // The offer struct still holds Rook's details. The popup must go by the layer's answer and not
  // show them.
  layer.offer_filled = 0;
  layer.offer.latency_ms = -1;
  text = p.ui.frame_text(p.draw);
  EXPECT_NE(text.find("An opponent is ready."), std::string::npos) << text;
  EXPECT_EQ(text.find("Auto-declines"), std::string::npos) << text;
  ASSERT_TRUE(p.press("Match found", {"Accept"}));
  EXPECT_EQ(layer.responses.back(), 1);
  layer.automatch_state = 3;
  text = p.ui.frame_text(p.draw);
  EXPECT_NE(text.find("Waiting for the other player to accept..."), std::string::npos) << text;

  // The layer leaving the offer closes the popup and clears the mark.
  layer.automatch_state = 1;
  p.frames(2);
  EXPECT_FALSE(popup_open(p, "Match found"));
  // If the mark stayed set, the offer that follows would count as already shown and would not open
  // the popup.
  EXPECT_EQ(f.m->np_offer_opened, 0);
  layer.offer_filled = 1;
  layer.automatch_state = 2;
  text = p.ui.frame_text(p.draw) + p.ui.frame_text(p.draw);
  EXPECT_NE(text.find("Estimated latency: unknown"), std::string::npos) << "a new offer reopens it: " << text;
}

// ---- Chat panel --------------------------------------------------------------

namespace {

// The message id stays empty and `own` stays 0. Tests that need them set them on the returned
// line.
RecompLauncherCNetplayChatLine chat_line(const char* name, const char* account, const char* text, uint32_t seq) {
  RecompLauncherCNetplayChatLine l{};
  std::strcpy(l.name, name);
  std::strcpy(l.account_id, account);
  std::strcpy(l.text, text);
  l.sequence = seq;
  return l;
}

struct Chat {
  Fixture f;
  PageDriver p;
  Chat() {
    p.draw = [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 300));
      ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto* np = f.table.get();
      // Built anew in each frame from the callback table and the layer's user data, the way the
      // panel receives its operations.
      ChatPanelIo io{np->user_data, np->server_chat_send, np->server_chat_count, np->server_chat_get};
      draw_chat_panel(f.m.get(), p.th, io, "server_chat", "SERVER CHAT", "empty", "hint", "Chat is down.",
                      f.m->np_chat_draft, &f.m->np_chat_seen, &f.m->np_chat_refocus);
      ImGui::End();
    };
  }
};

}  // namespace

TEST(netplay_pages, chat_sends_trimmed_lines_and_keeps_failed_ones) {
  Chat c;
  auto& m = *c.f.m;
  std::strcpy(m.np_chat_draft, "   ");
  ASSERT_TRUE(c.p.press("chat", {"server_chat", "Send"}));
  // A draft of spaces alone is not sent, and the text is left as typed.
  EXPECT_EQ(c.f.layer.calls["chat_send"], 0);
  EXPECT_STREQ(m.np_chat_draft, "   ");

  std::strcpy(m.np_chat_draft, "  gl hf  ");
  ASSERT_TRUE(c.p.press("chat", {"server_chat", "Send"}));
  EXPECT_EQ(c.f.layer.chat_sent, "gl hf");
  EXPECT_STREQ(m.np_chat_draft, "");

  // A failed send must leave the draft in place so that the player can try again. The status line
  // shows the text that was passed to the panel for this case.
  c.f.layer.chat_send_result = 1;
  std::strcpy(m.np_chat_draft, "again");
  ASSERT_TRUE(c.p.press("chat", {"server_chat", "Send"}));
  EXPECT_STREQ(m.np_chat_draft, "again");
  EXPECT_STREQ(m.netplay_status, "Chat is down.");
}

TEST(netplay_pages, chat_hides_ignored_lines_but_follows_their_sequence) {
  InTempDir cwd;
  recomp_moderation_load(".");
  recomp_moderation_set("acct-9", "Noisy", 1);
  Chat c;
  c.f.layer.chat = {chat_line("Ada", "acct-1", "hello", 4), chat_line("Noisy", "acct-9", "spam", 9)};
  c.p.frames(2);
  // The ignored line with sequence 9 is not shown but still counts as seen. If the mark stopped at
  // 4, that line would look new in every frame.
  EXPECT_EQ(c.f.m->np_chat_seen, 9u);
  recomp_moderation_set("acct-9", "Noisy", 0);
}

// ---- Player menu -------------------------------------------------------------

namespace {

// Right-clicks at `at`; returns the popup then open, or null.
ImGuiWindow* right_click(PageDriver& p, ImVec2 at) {
  // Moving, pressing and releasing get frames of their own, because ImGui works out what is
  // hovered from the position known when the click arrives. The last frames let the popup open and
  // be drawn.
  p.frames(2);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(at.x, at.y);
  p.frames(1);
  io.AddMouseButtonEvent(1, true);
  p.frames(1);
  io.AddMouseButtonEvent(1, false);
  p.frames(2);
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Takes the topmost open popup, whichever it is, so one left over from an earlier step should be
  // closed before the next click.
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

// Right-clicks the name of the `index`th shown chat line.
ImGuiWindow* right_click_name(Chat& c, int index) {
  c.p.frames(2);
  ImGuiWindow* log = nullptr;
  // The log is a child window whose full name ImGui composes, so it is found by a part of the
  // name.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, "##chat_log")) log = w;
  if (!log) return nullptr;
  const ImGuiStyle& st = ImGui::GetStyle();
  // Assumes an unscrolled log with one row of text per message. With a 13-pixel font and 4 pixels
  // of spacing, index 1 is aimed at 17 + 6.5 = 23.5 pixels below the padding. Hidden lines take no
  // row and are not counted.
  const float line = ImGui::GetFontSize() + st.ItemSpacing.y;
  return right_click(c.p, ImVec2(log->Pos.x + st.WindowPadding.x + 4.0f,
                                 log->Pos.y + st.WindowPadding.y + line * static_cast<float>(index) +
                                     ImGui::GetFontSize() / 2));
}

bool choose(PageDriver& p, ImGuiWindow* menu, const char* item) {
  // The item's id is hashed straight from the menu window's id, which fits items drawn at the
  // menu's top level. A null menu gives false, so the caller's ASSERT also reports a menu that did
  // not open.
  return menu && p.press_id(menu->Name, ImHashStr(item, 0, menu->ID));
}

void close_popups(PageDriver& p) {
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  p.frames(1);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  p.frames(1);
}

}  // namespace

TEST(netplay_pages, player_menu_in_the_chat) {
  InTempDir cwd;
  recomp_moderation_load(".");
  Chat c;
  RecompLauncherCNetplayChatLine ada = chat_line("Ada", "acct-1", "hello", 1);
  std::strcpy(ada.message_id, "msg-7");
  RecompLauncherCNetplayChatLine me = chat_line("Me", "acct-0", "hi", 3);
  me.own = 1;
  c.f.layer.chat = {ada, chat_line("Guest", "", "anyone?", 2), me};

  // LAN and direct play have no accounts: right-clicking opens nothing.
  c.f.m->netplay_mode = 1;
  EXPECT_EQ(right_click_name(c, 0), nullptr);

  c.f.m->netplay_mode = 2;
  ImGuiWindow* menu = right_click_name(c, 0);
  ASSERT_NE(menu, nullptr);
  std::string text = c.p.ui.frame_text(c.p.draw);
  for (const char* shown : {"Ada", "Ignore Player", "Block Player", "Report Message...", "Moderation list..."})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  ASSERT_TRUE(choose(c.p, menu, "Ignore Player"));
  EXPECT_EQ(recomp_moderation_level("acct-1"), 1);
  EXPECT_EQ(c.p.ui.frame_text(c.p.draw).find("hello"), std::string::npos) << "the ignored line is hidden at once";
  // Lifting the ignore brings Ada's line back to index 0, where the next right-click expects it.
  recomp_moderation_set("acct-1", "Ada", 0);
  ASSERT_TRUE(choose(c.p, right_click_name(c, 0), "Block Player"));
  EXPECT_EQ(recomp_moderation_level("acct-1"), 2);
  recomp_moderation_set("acct-1", "Ada", 0);

  // Report Message... prepares the report dialog; Moderation list... opens
  // the list.
  std::strcpy(c.f.m->np_report_note, "old note");
  // Stale reason and note, planted to show that choosing the item starts a fresh report.
  c.f.m->np_report_reason = 3;
  ASSERT_TRUE(choose(c.p, right_click_name(c, 0), "Report Message..."));
  EXPECT_EQ(c.f.m->np_report_open, 1);
  EXPECT_STREQ(c.f.m->np_report_id, "msg-7");
  EXPECT_STREQ(c.f.m->np_report_name, "Ada");
  EXPECT_EQ(c.f.m->np_report_reason, 0);
  EXPECT_STREQ(c.f.m->np_report_note, "");
  ASSERT_TRUE(choose(c.p, right_click_name(c, 0), "Moderation list..."));
  EXPECT_EQ(c.f.m->np_moderation_open, 1);

  // Without the layer's report operation there is no report item.
  c.f.table->report_message = nullptr;
  ASSERT_NE(right_click_name(c, 0), nullptr);
  text = c.p.ui.frame_text(c.p.draw);
  EXPECT_EQ(text.find("Report Message..."), std::string::npos) << text;
  close_popups(c.p);

  // A signed-out player: only the explanation.
  ASSERT_NE(right_click_name(c, 1), nullptr);
  text = c.p.ui.frame_text(c.p.draw);
  EXPECT_NE(text.find("Signed-out players cannot be ignored:"), std::string::npos) << text;
  EXPECT_NE(text.find("there is no account to remember."), std::string::npos);
  EXPECT_EQ(text.find("Ignore Player"), std::string::npos);
  close_popups(c.p);

  // Own lines carry no menu.
  EXPECT_EQ(right_click_name(c, 2), nullptr);
}

TEST(netplay_pages, player_menu_of_a_blocked_player) {
  InTempDir cwd;
  recomp_moderation_load(".");
  recomp_moderation_set("acct-2", "Zed", 2);
  Fixture f;
  f.m->netplay_mode = 2;
  PageDriver p;
  // The seats table's form: a name and no message id.
  p.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("seats", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Zed");
    // The menu belongs to the item drawn just before it, here the name, so nothing may be drawn
    // between the two.
    np_player_menu(f.m.get(), p.th, "acct-2", "Zed", nullptr);
    ImGui::End();
  };
  // Window contents start at the window padding, so 4 pixels further in lands on the name.
  const ImVec2 name(ImGui::GetStyle().WindowPadding.x + 4.0f, ImGui::GetStyle().WindowPadding.y + 4.0f);
  ImGuiWindow* menu = right_click(p, name);
  ASSERT_NE(menu, nullptr);
  const std::string text = p.ui.frame_text(p.draw);
  EXPECT_EQ(text.find("Report Message..."), std::string::npos) << "no message, no report: " << text;
  EXPECT_NE(text.find("Moderation list..."), std::string::npos) << text;
  // Ignoring is part of blocking: its item is disabled (never hovered).
  EXPECT_LT(p.find_id(menu->Name, ImHashStr("Ignore Player", 0, menu->ID)).x, 0.0f);
  // The item works as a switch: level 2 goes back to 0, which also leaves the process-wide list
  // without this entry for later tests.
  ASSERT_TRUE(choose(p, menu, "Block Player"));
  EXPECT_EQ(recomp_moderation_level("acct-2"), 0) << "blocking again lifts the block";
}
