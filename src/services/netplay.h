#pragma once
// Netplay entry points. The runtime is shared with builds that play over a
// network; this program has no transport, so every entry point answers as if
// no match were running, and nothing here opens a socket. The configuration
// record keeps its defaults and environment overrides so that callers build
// and behave as a single-player game.
#include <cstdint>

// Whether a match is under way (the one netplay question the game layer asks).
int snes_netplay_active();

struct SnesNetplayConfig {
  int32_t enabled;
  int32_t local_slot;
  int32_t slot_count;
  int32_t reserved0;
  int32_t reserved1;
  int32_t input_player;
  int32_t input_delay;
  int32_t rollback_prediction;
  int32_t rollback_mode;
  uint32_t session_id;
  char bind_address[64];
  char peer_address[64];
  int32_t transport;  // 0 none, 1 ICE, 2 LAN
  uint8_t reserved2[16];
};

void snes_netplay_config_defaults(SnesNetplayConfig* config);
void snes_netplay_apply_env(SnesNetplayConfig* config);

int snes_netplay_is_running();
int snes_netplay_rollback_active();
int snes_netplay_quiesced();
int snes_netplay_draining();
int snes_netplay_is_host();
int snes_netplay_is_spectator();
int snes_netplay_ice_failed();
int snes_netplay_connect_timed_out();
int snes_netplay_menu_open();
int snes_netplay_menu_paused();
int snes_netplay_menu_ready();
int snes_netplay_menu_idle();
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
int snes_netplay_menu_close();
int snes_netplay_request_save(int slot);
int snes_netplay_request_load(int slot);
int snes_netplay_state_barrier();
int snes_netplay_input_player();
int snes_netplay_sim_tick();
int snes_netplay_frames_finished();
int snes_netplay_remote_lead();
int snes_netplay_published_inputs();
int snes_netplay_active_mask();
int snes_netplay_needs_local_sample();
int snes_netplay_input_desync();
int snes_netplay_peer_disconnected();
int snes_netplay_refusal();
int snes_netplay_local_slot();
int snes_netplay_slot_count();
int snes_netplay_input_delay();
int snes_netplay_poll_admit();
int snes_netplay_start(const SnesNetplayConfig* config);
const char* snes_netplay_transport_name();
void snes_netplay_set_sync_byte_hooks(void* read_hook, void* write_hook);
void snes_netplay_shutdown();
void snes_netplay_connect_wait_reset();
void snes_netplay_stage_local(uint32_t pad);
void snes_netplay_pump();
void snes_netplay_apply_host_sync();
void snes_netplay_finish_frame();
void snes_netplay_menu_cursor(int slot);
void snes_netplay_diag_tick();
void snes_netplay_log_peer_disconnect();
void snes_netplay_note_slow_operation(const char* what, double milliseconds);
void snes_netplay_request_return_to_lobby();
int snes_netplay_return_to_lobby_requested();
void snes_netplay_clear_return_to_lobby();
