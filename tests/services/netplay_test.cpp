// Netplay entry points: the configuration record with its environment
// overrides, the fixed answers of a program without a transport, and the
// return-to-lobby flag.
#include "services/netplay.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Cleared before each environment case below, so a value inherited from the shell can't stand in
// for a default. A variable that gets a case there belongs in this list too, or its setting leaks
// into the cases after it.
const char* const kVars[] = {"SNES_NETPLAY",          "SNES_NET_SLOT",  "SNES_NET_SLOTS",      "SNES_NET_INPUT_PLAYER",
                             "SNES_NET_DELAY",        "SNES_RB_PREDICTION", "SNES_NET_MODE",   "SNES_NET_SESSION_ID",
                             "SNES_NET_BIND",         "SNES_NET_PEER",  "SNES_NET_TRANSPORT"};

void clear_env() {
  for (const char* v : kVars) unsetenv(v);
}

// Counts this process's descriptors whose /proc/self/fd link begins with "socket:", or returns -1
// when the directory can't be opened. The directory's own descriptor is listed too, but its link
// is a path and so doesn't count.
int open_sockets() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink adds no terminator, so the zeroed buffer and the byte held back supply it. The "."
    // and ".." entries are not links; readlink fails on them and they are skipped.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) n++;
  }
  closedir(d);
  return n;
}

}  // namespace

TEST(netplay, defaults) {
  SnesNetplayConfig c;
  // The filler is nonzero, so a field the defaults forget to write shows up as garbage and not as
  // a lucky 0.
  std::memset(&c, 0x7A, sizeof c);
  snes_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.local_slot, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.reserved0, 0);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.rollback_prediction, 0);
  EXPECT_EQ(c.rollback_mode, 1);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind_address, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer_address, "127.0.0.1:7778");
  EXPECT_EQ(c.transport, 0);
  for (uint8_t b : c.reserved2) EXPECT_EQ(b, 0);
  // A null record has no result to check; both calls just have to return.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);
}

TEST(netplay, environment_overrides) {
  struct Case {
    const char* var;
    const char* value;
    void (*check)(const SnesNetplayConfig&);
  };
  const std::string long_bind(70, 'b');
  // The checks are plain function pointers, so their lambdas can't capture. Static storage lets
  // the bind check reach the string, and it also keeps the pointer in the table valid.
  static std::string s_long;
  s_long = long_bind;
  // An empty value leaves the default, and the transport name is case-sensitive: "LAN" gives 2 but
  // "Lan" stays 0. The session id 4000000000 is above the largest signed 32-bit value, 2147483647,
  // so it has to be read as unsigned.
  const Case cases[] = {
      {"SNES_NETPLAY", "0", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.enabled, 0); }},
      {"SNES_NETPLAY", "yes", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
      {"SNES_NETPLAY", "", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.enabled, 0); }},
      {"SNES_NET_MODE", "lockstep", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback_mode, 0); }},
      {"SNES_NET_MODE", "rb", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback_mode, 1); }},
      {"SNES_NET_MODE", "", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback_mode, 1); }},
      {"SNES_NET_TRANSPORT", "Lan", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 0); }},
      {"SNES_NET_TRANSPORT", "LAN", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 2); }},
      {"SNES_NET_TRANSPORT", "ice", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.transport, 1); }},
      {"SNES_NET_BIND", s_long.c_str(),
       [](const SnesNetplayConfig& c) { EXPECT_EQ(std::string(c.bind_address), s_long.substr(0, 63)); }},
      {"SNES_NET_PEER", "10.0.0.2:9000", [](const SnesNetplayConfig& c) { EXPECT_STREQ(c.peer_address, "10.0.0.2:9000"); }},
      {"SNES_NET_SLOT", "1", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.local_slot, 1); }},
      {"SNES_NET_SLOTS", "-3", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.slot_count, -3); }},  // no range check
      {"SNES_NET_INPUT_PLAYER", "4", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.input_player, 4); }},
      {"SNES_NET_DELAY", "7", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.input_delay, 7); }},
      {"SNES_RB_PREDICTION", "3", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.rollback_prediction, 3); }},
      {"SNES_NET_SESSION_ID", "4000000000", [](const SnesNetplayConfig& c) { EXPECT_EQ(c.session_id, 4000000000u); }},
  };
  for (const Case& k : cases) {
    clear_env();
    setenv(k.var, k.value, 1);
    SnesNetplayConfig c;
    // Defaults come first and the environment second; the other way round the defaults would wipe
    // out the override under test.
    snes_netplay_config_defaults(&c);
    snes_netplay_apply_env(&c);
    SCOPED_TRACE(std::string(k.var) + "=" + k.value);
    k.check(c);
  }
  // The environment belongs to the whole process, so the last case's variable must not reach later
  // tests.
  clear_env();
}

TEST(netplay, no_match_and_no_sockets) {
  // Taken as a baseline, because the process may already hold sockets that have nothing to do with
  // netplay.
  const int before = open_sockets();
  SnesNetplayConfig c;
  snes_netplay_config_defaults(&c);
  c.enabled = 1;
  // Starting fails even with the record enabled. The calls after it must still return normally and
  // leave the idle answers below unchanged.
  EXPECT_EQ(snes_netplay_start(&c), -1);
  snes_netplay_pump();
  snes_netplay_stage_local(0x123);
  snes_netplay_finish_frame();
  snes_netplay_menu_cursor(3);
  snes_netplay_set_sync_byte_hooks(nullptr, nullptr);
  snes_netplay_shutdown();
  for (int v : {snes_netplay_active(), snes_netplay_is_running(), snes_netplay_rollback_active(), snes_netplay_is_host(),
                snes_netplay_menu_open(), snes_netplay_menu_ready(), snes_netplay_menu_save(1), snes_netplay_menu_load(1),
                snes_netplay_request_save(2), snes_netplay_request_load(2), snes_netplay_refusal(),
                snes_netplay_input_desync(), snes_netplay_active_mask()})
    EXPECT_EQ(v, 0);
  // Not all idle answers are 0: the slot is -1, while slot count and delay match the configuration
  // defaults of 2.
  EXPECT_EQ(snes_netplay_local_slot(), -1);
  EXPECT_EQ(snes_netplay_slot_count(), 2);
  EXPECT_EQ(snes_netplay_input_delay(), 2);
  EXPECT_EQ(snes_netplay_poll_admit(), 1);
  EXPECT_STREQ(snes_netplay_transport_name(), "none");
  EXPECT_EQ(open_sockets(), before);
}

TEST(netplay, return_to_lobby_flag) {
  // Cleared first so that the result doesn't depend on what an earlier test left in the flag.
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  snes_netplay_request_return_to_lobby();
  // Asking twice shows that this is a flag and not a counter: the single clear below takes both
  // requests back.
  snes_netplay_request_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);  // survives until cleared
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
}
