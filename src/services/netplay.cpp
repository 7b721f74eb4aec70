/*
 * Fills the netplay configuration record and answers the other entry points with constants.
 * Callers take the defaults first and then apply the environment, which changes only the fields
 * whose variables are set. The one piece of state kept here is the return-to-lobby flag.
 */
#include "services/netplay.h"

#include <cstdlib>
#include <cstring>

namespace {

// Stays 1 from a request until it is cleared; reading it does not reset it.
uint8_t s_return_to_lobby;

// Numeric variables: read only when set and not empty, taken as they are.
bool env_text(const char* name, const char** out) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so the caller's field keeps its value.
  if (!v || !*v) return false;
  *out = v;
  return true;
}

void env_int(const char* name, int32_t* field) {
  const char* v;
  // strtol stops at the first character that is no digit: "3x" stores 3, and "abc" stores 0 over
  // the default.
  if (env_text(name, &v)) *field = static_cast<int32_t>(std::strtol(v, nullptr, 10));
}

void copy_text(char (&field)[64], const char* v) {
  // strncpy adds no NUL when the text fills its limit, so the last byte is set by hand. Text
  // beyond 63 characters is cut.
  std::strncpy(field, v, sizeof field - 1);
  field[sizeof field - 1] = 0;
}

}  // namespace

void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  // Fields not assigned below, among them enabled, local_slot and transport, start at 0 through
  // this.
  std::memset(c, 0, sizeof *c);
  c->slot_count = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rollback_mode = 1;
  c->session_id = 1;
  copy_text(c->bind_address, "0.0.0.0:7777");
  copy_text(c->peer_address, "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  const char* v;
  // Only the first character counts: "0" and "01" switch it off, while other text, even "no",
  // switches it on.
  if (env_text("SNES_NETPLAY", &v)) c->enabled = v[0] != '0' ? 1 : 0;
  env_int("SNES_NET_SLOT", &c->local_slot);
  env_int("SNES_NET_SLOTS", &c->slot_count);
  env_int("SNES_NET_INPUT_PLAYER", &c->input_player);
  env_int("SNES_NET_DELAY", &c->input_delay);
  env_int("SNES_RB_PREDICTION", &c->rollback_prediction);
  // Text other than these two spellings stores 0, replacing the default of 1.
  if (env_text("SNES_NET_MODE", &v)) c->rollback_mode = !std::strcmp(v, "rollback") || !std::strcmp(v, "rb") ? 1 : 0;
  if (env_text("SNES_NET_SESSION_ID", &v)) c->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  if (env_text("SNES_NET_BIND", &v)) copy_text(c->bind_address, v);
  if (env_text("SNES_NET_PEER", &v)) copy_text(c->peer_address, v);
  // An unrecognised name, "Ice" included, leaves the transport as it was.
  if (env_text("SNES_NET_TRANSPORT", &v)) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
    if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
  }
}

// These answers depend on neither their arguments nor the configuration record; setting enabled
// there changes none of them.
int snes_netplay_is_running() { return 0; }
int snes_netplay_rollback_active() { return 0; }
int snes_netplay_quiesced() { return 0; }
int snes_netplay_draining() { return 0; }
int snes_netplay_is_host() { return 0; }
int snes_netplay_is_spectator() { return 0; }
int snes_netplay_ice_failed() { return 0; }
int snes_netplay_connect_timed_out() { return 0; }
int snes_netplay_menu_open() { return 0; }
int snes_netplay_menu_paused() { return 0; }
int snes_netplay_menu_ready() { return 0; }
int snes_netplay_menu_idle() { return 0; }
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close() { return 0; }
int snes_netplay_request_save(int) { return 0; }
int snes_netplay_request_load(int) { return 0; }
int snes_netplay_state_barrier() { return 0; }
int snes_netplay_input_player() { return 0; }
int snes_netplay_sim_tick() { return 0; }
int snes_netplay_frames_finished() { return 0; }
int snes_netplay_remote_lead() { return 0; }
int snes_netplay_published_inputs() { return 0; }
int snes_netplay_active_mask() { return 0; }
int snes_netplay_needs_local_sample() { return 0; }
int snes_netplay_input_desync() { return 0; }
int snes_netplay_peer_disconnected() { return 0; }
int snes_netplay_refusal() { return 0; }
int snes_netplay_local_slot() { return -1; }
// The slot count and the input delay below repeat the values snes_netplay_config_defaults sets.
int snes_netplay_slot_count() { return 2; }
int snes_netplay_input_delay() { return 2; }
int snes_netplay_poll_admit() { return 1; }
// Returns -1 without reading the record, so a null pointer gets the same answer.
int snes_netplay_start(const SnesNetplayConfig*) { return -1; }
const char* snes_netplay_transport_name() { return "none"; }
void snes_netplay_set_sync_byte_hooks(void*, void*) {}
void snes_netplay_shutdown() {}
void snes_netplay_connect_wait_reset() {}
void snes_netplay_stage_local(uint32_t) {}
void snes_netplay_pump() {}
void snes_netplay_apply_host_sync() {}
void snes_netplay_finish_frame() {}
void snes_netplay_menu_cursor(int) {}
void snes_netplay_diag_tick() {}
void snes_netplay_log_peer_disconnect() {}
void snes_netplay_note_slow_operation(const char*, double) {}
// Repeated requests merge into one, and a single clear withdraws them all.
void snes_netplay_request_return_to_lobby() { s_return_to_lobby = 1; }
int snes_netplay_return_to_lobby_requested() { return s_return_to_lobby; }
void snes_netplay_clear_return_to_lobby() { s_return_to_lobby = 0; }
