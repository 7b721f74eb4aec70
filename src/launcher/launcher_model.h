#pragma once
// The launcher's whole state for one run in one plain record, and every
// operation the screens use to change it.
//
// The model owns no heap memory: texts are fixed buffers (cut, never grown;
// the save row's messages are sized to be never cut) and every list points
// into the host's descriptor. Settings operations never fail: values are
// clamped or moved along a fixed cycle, and an option the descriptor does
// not offer is left as it is. Operations given a null model
// do nothing and answer empty, 0 or false unless they say otherwise.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_game.h"
#include "launcher/launcher_profile.h"
#include "launcher/launcher_settings.h"

enum LauncherView : int32_t {
  kLauncherViewDashboard = 0,
  kLauncherViewSettings = 1,
  kLauncherViewController = 2,
  kLauncherViewLobbyList = 3,
  kLauncherViewMods = 4,
  kLauncherViewAssist = 5,
  kLauncherViewCredits = 6,
  kLauncherViewLobbyRoom = 7,
  kLauncherViewNetplayMode = 8,
  kLauncherViewSignIn = 9,
};

enum LauncherAction : int32_t {
  kLauncherActionNone = 0,
  kLauncherActionPlay = 1,
  kLauncherActionQuit = 2,
  kLauncherActionRelaunch = 3,
};

enum RomVerdict : int32_t {
  kRomVerdictNone = 0,
  kRomVerdictVerified = 1,
  kRomVerdictUnchecked = 2,    // nothing to check against
  kRomVerdictWrong = 3,        // a known other revision
  kRomVerdictUnknown = 4,      // matches no known dump
  kRomVerdictArchive = 5,
  kRomVerdictUnreadable = 6,
  kRomVerdictUnplayable = 7,   // the console's loader refuses it
};

// The bytes of the model's message texts (error_text, sram_news).
constexpr size_t kLauncherMessageSize = 16384;

struct LauncherModel {
  // 1. Descriptor copies.
  char title[128];
  char subtitle[128];
  const char* system_name;
  const char* rom_sidecar_name;
  uint8_t widescreen_offered;
  uint8_t msu1_offered;
  const char* msu1_note;
  const char* msu1_patch_path;
  uint8_t msu1_patch_pending;
  uint8_t msu1_patch_done;
  uint8_t sram_offered;
  // The battery save the save row acts on: the selected cartridge's own file
  // (launcher_model_set_rom), else the descriptor's.
  const char* sram_path;
  const char* descriptor_sram_path;
  char rom_sram_path[600];
  // The battery RAM, in bytes, of the selected cartridge as the console's
  // loader gives it (the size a save must have); 0 when not known.
  uint32_t rom_battery_size;
  // The selected cartridge has no battery RAM: the loader would play it and
  // its header gives none, and no plugin of this build could ask for some
  // when play starts. The game then neither reads nor writes a battery save
  // for it. 0 when it has some, or that is not known (rom_battery_size 0).
  uint8_t rom_battery_none;
  // What the save row says of a copy an earlier run kept its battery RAM in,
  // newer than the save (launcher_model_sram_news), for `sram_news_for`,
  // looked at `sram_news_at` (steady seconds). As large as error_text: the
  // line names the save, its temporary and a kept copy, each as long as a
  // file name may be, and the folder.
  char sram_news[kLauncherMessageSize];
  char sram_news_for[600];
  double sram_news_at;
  // The save whose killed writes were dealt with when the row first showed
  // it (RtlKeepKilledSramWrites): once per save a launcher shows.
  char killed_writes_for[600];
  // With no save and no backup, the temporary file a killed write of the
  // save left, which the game's next start plays on from (found with
  // `sram_news`); empty when none.
  char sram_read_back[600];
  // With no save, its backup "<save>.bak", which the game's next start reads
  // in its place (found with `sram_news`); empty when none.
  char sram_lone_backup[600];
  // `sram_read_back` is a write going on now, not one left unfinished: its
  // writer runs on this machine and holds the save's folder (a copy of the
  // game in the middle of its write, or stopped in it).
  uint8_t sram_read_back_writing;
  // The save is a symbolic link into a folder that is not there (a
  // removable or network folder not mounted): the save is away, not
  // missing (found with `sram_news`).
  uint8_t sram_link_folder_away;
  // A lock of the save's folder has been taken or found held since
  // `killed_writes_for` was set: Import and Clear hold it as they act, so
  // they go by the rule for a temporary found under the lock.
  uint8_t sram_folder_locks;
  uint8_t solar_offered;
  uint8_t in_game;
  uint8_t in_game_launcher_offered;
  uint8_t integer_scale_offered;
  uint8_t hdpack_offered;
  const char* password_text_path;
  const char* password_label;
  const char* password_save_path;
  const char* password_title;
  int32_t password_file_size;
  int32_t password_offset;
  char password_text[128];
  uint8_t zapper_offered;
  uint8_t zapper_mouse_on;
  uint8_t zapper_crosshair_on;
  uint16_t memcard_flags[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_present[2];
  uint8_t memcard_fresh[2];  // a blank card this launcher just created
  int (*identify_disc)(const char* path, LauncherDiscRecord* record);
  int (*import_subchannel)(const char* disc, const char* sbi, char* out, int out_size, char* message,
                           int message_size);
  int (*inspect_memcard)(const char* path, LauncherMemcardReport* report);
  int (*verify_bios)(const char* path, LauncherBiosReport* report);
  int (*verify_bios_for_media)(void* user, const char* bios, const char* medium, LauncherBiosReport* report);
  void* verify_bios_user;
  uint8_t keep_rom_sidecar;
  // Setup and job fields, kept only in setup mode.
  uint8_t prepare_generate_offered;
  LauncherSimpleJobFn prepare_job_simple;
  LauncherJobFn prepare_job;
  LauncherJobFn rebuild_job;
  LauncherJobFn pgo_job;
  LauncherJobFn fmv_timing_job;
  LauncherToolchainJobFn ensure_toolchain_job;
  LauncherBiosJobFn bios_prepare_job;
  int (*toolchain_ready)();
  int (*toolchain_update_available)(char* current, int current_size, char* latest, int latest_size);
  const char* (*toolchain_hint)();
  void (*setup_media_callback)(void* user, const char* medium, const char* bios, const char* third);
  void (*setup_disc_set_callback)(void* user, const char* const* paths, int count, const char* bios);
  void* setup_media_user;
  uint8_t force_setup;
  uint8_t force_setup_rebuild;
  uint8_t rebuild_after_prepare;
  uint8_t relaunch_after_rebuild;
  const char* rebuild_action_label;
  const char* rebuild_action_help;
  const char* setup_step_label;
  const char* setup_progress_label;
  const char* prepare_done_message;
  const char* building_label;
  const char* build_done_label;
  const char* pgo_texts[2];
  const char* fmv_timing_texts[2];
  const char* bios_prepare_texts[5];
  uint8_t job_state;
  uint8_t job_running;
  float job_spinner;         // animation phase 0..1 while a job runs
  float job_progress;        // -1: indeterminate
  char job_title[128];
  uint64_t job_generation;   // names this model's job in the shared slot
  uint8_t pgo_confirm_open;
  uint8_t fmv_timing_confirm_open;
  uint8_t toolchain_auto_download;
  char toolchain_zip_path[512];
  char relaunch_exe[512];
  const char* box_art_path;
  int32_t pak_port_count;
  int (*inspect_tpak)(const char* cartridge, const char* save, uint8_t record[152]);
  uint8_t tpak_records[4][152];
  uint8_t tpak_record_valid[4];
  const char* const* audio_device_names;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  const char* const* renderer_ids;
  int32_t renderer_count;
  const char* renderer_note;
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  int32_t quality_mask;
  int32_t quality_recommended;
  const char* quality_hint;
  void (*apply_quality)(int preset, RecompLauncherCSettings* settings, int preset_index, int quality_mask);
  int (*detect_quality)();
  RecompLauncherCSettings quality_baseline;
  uint8_t quality_baseline_valid;
  // Offer flags (nonzero: offered).
  uint8_t pad_modes_offered;
  uint8_t pad_mode_choosable;
  int32_t default_pad_mode;
  uint8_t tpak_offered;
  int32_t aspect_mask;
  uint8_t window_size_offered;
  uint8_t renderer_offered;
  uint8_t supersampling_offered;
  uint8_t aa_offered;
  uint8_t texture_filter_offered;
  uint8_t screen_kind_offered;
  uint8_t frame_interp_offered;
  uint8_t spu_hq_offered;
  uint8_t skip_fmv_offered;
  uint8_t bios_offered;
  uint8_t deadzone_steps;
  uint8_t bindings_hidden;
  uint8_t mouse_offered;
  uint8_t adaptive_view_offered;
  uint8_t gyro_offered;
  uint8_t sharp_fractional_offered;
  uint8_t affine_filter_offered;
  uint8_t perspective_texturing_offered;
  uint8_t rewind_offered;
  uint8_t vsync_offered;
  uint8_t toolchain_offered;
  uint8_t settings_bindings;
  uint8_t identity_offered;
  const char* identity_note;
  uint8_t shader_offered;
  uint8_t fmv_filter_offered;
  uint8_t virtual_stylus_offered;
  uint8_t frame_blend_offered;
  uint8_t run_ahead_offered;
  uint8_t display_aspect_offered;
  uint8_t scanlines_offered;
  uint8_t dynamic_resolution_offered;
  uint8_t render_pipeline_offered;
  const char* aspect_title;
  const char* aspect_help;
  uint8_t aspect_experimental;
  const char* bios_name;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_pattern_label;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_pattern_label;
  const char* icon_path;

  // 2. Netplay and mods.
  uint8_t netplay_available;
  uint8_t netplay_view_active;
  void (*netplay_view_changed)(int active);
  const char* const* netplay_view_sizes;
  int32_t netplay_view_size_count;
  uint8_t setup_mode;
  const RecompLauncherCNetplayCallbacks* netplay;
  const RecompLauncherCModProvider* mod_provider;

  // 3. ROM patch.
  uint8_t rom_patch_offered;
  const char* rom_patch_label;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  char effective_rom_path[512];
  char rom_patched_sha1[41];
  char rom_patch_status[256];

  // 4. Lists and assist.
  const char* const* aspect_labels;
  int32_t aspect_count;
  const char* const* layout_labels;
  int32_t layout_count;
  const char* const* language_labels;
  int32_t language_count;
  uint8_t assist_gated;
  const char* assist_description;
  const char* const* assist_action_names;
  int32_t assist_count;
  int32_t assist_default_index;
  const char* credits_text;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t assist_default_keys[8];
  int32_t assist_default_pads[8];

  // 5. Expected identity.
  int32_t player_count;
  uint32_t expected_crc32;
  uint8_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  int64_t expected_sha256_count;
  const char* const* expected_sha1;
  int64_t expected_sha1_count;
  const RecompLauncherCRomRevision* revisions;
  int32_t revision_count;
  const char* revision_note;
  int (*describe_rom)(void* user, const uint8_t* data, uint64_t size, char* text, int text_size);
  void* describe_rom_user;

  // 6. Console.
  const LauncherSystemProfile* profile;
  const char* media_noun;

  // 7. The medium and its identification.
  uint8_t rom_set;
  char rom_path[512];
  char rom_sha1[41];
  char rom_name[128];
  char rom_size_text[48];
  uint8_t crc_match;
  uint8_t sha256_match;
  uint8_t sha1_match;
  int32_t rom_verdict;
  char rom_sha256[65];
  char rom_crc32[9];
  char identified_label[128];
  char rom_report[1024];
  const LauncherDiscRow* discs;
  int32_t disc_count;
  int32_t selected_disc_index;
  char disc_paths[8][512];
  char disc_serial[16];
  char disc_region[8];
  uint8_t disc_identified;
  int32_t disc_verdict;
  int32_t disc_track_count;
  int32_t disc_title_known;
  char disc_title[65];
  char disc_note[160];
  int32_t disc_subchannel_status;
  char disc_label_buf[8][32];  // "Disc N" for rows without a label

  // 8. Settings.
  RecompLauncherCSettings settings;
  RecompLauncherCSettings defaults;
  uint8_t has_defaults;
  uint8_t settings_rows_supported;

  // 9. Navigation, confirmations and capture.
  int32_t view;
  int32_t action;
  int32_t config_player;
  uint8_t restore_confirm_open;
  uint8_t skip_confirm_open;
  uint8_t capture_active;
  int32_t capture_button;
  int32_t capture_slot;
  uint8_t capture_pad;
  uint8_t capture_assist;
  uint8_t capture_mouse_ok;
  uint8_t map_all_active;
  uint8_t map_all_wait_release;
  int32_t map_all_step;
  uint8_t hk_capture_active;
  int32_t hk_capture_index;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  float ui_scroll_hint;  // a screen's float that starts at -1

  // 10. Setup and toolchain.
  uint8_t setup_pending;
  int32_t toolchain_step_passed;
  uint8_t toolchain_ready_flag;
  uint8_t toolchain_update_flag;
  uint8_t toolchain_update_skipped;
  char toolchain_current[64];
  char toolchain_latest[64];
  char progress_text[256];
  // Also what Import and Clear made of the battery save, with the names of
  // the files and of the copies the old ones are kept as, and a size warning
  // after them, which a player must read whole: room for Clear's longest
  // (the save and its backup kept, killed writes kept with the files that
  // held them named, temporaries left as they are; a few of each named, the
  // rest counted), with file names as long as a folder takes.
  char error_text[kLauncherMessageSize];
  // Set with error_text when it tells of a success (a digest of that text,
  // so that any other message written there later reads as it always did).
  uint32_t error_text_success;
  // The same when it tells only that there was nothing to do (drawn as a
  // plain note, neither success nor warning).
  uint32_t error_text_note;
  // The same when Import or Clear was refused because another program held
  // the save's folder: the message goes once the folder is free again
  // (launcher_model_sram_news looks).
  uint32_t error_text_held;

  // 11. BIOS status.
  uint8_t bios_ok;
  uint8_t bios_flag2;
  uint8_t bios_needs_build;
  char bios_status_text[256];
  uint8_t bios_prepared;
  uint8_t bios_rejected;
  uint8_t bios_confirm_open;
  char bios_candidate_path[512];
  uint8_t bios_reopen_setup;
  uint8_t bios_revert_pending;
  char bios_previous_path[512];
  uint8_t bios_play_prompt_open;

  // 12. Netplay lobby state and each player's gamepad.
  char lobby_player_name[64];
  char lobby_server_url[256];
  char lobby_title[96];
  char lobby_host_port[16];
  char lobby_join_port[16];
  char lobby_host_address[64];
  char lobby_public_address[64];
  int32_t lobby_input_delay;
  int32_t lobby_rollback_window;
  uint8_t lobby_rollback_enabled;
  int32_t lobby_selected_row;
  char netplay_autostart_name[96];
  uint8_t netplay_autostart_name_set;
  uint8_t lobby_spectators;
  int32_t lobby_room_size;
  int32_t room_max_players;
  uint8_t lobby_flag;
  int32_t pad_joystick_id[8];
  char pad_name[8][64];

  // 13. Label tables.
  char key_labels[8][24][32];
  char pad_labels[8][24][32];
  char hotkey_labels[18][32];
  // What the last key captured for a pad button did besides its own
  // binding: the hotkeys it took the key from, the pad buttons that share
  // it, or why it was not changed (empty when none). Shown under the binding
  // table. The same for the last key captured for a hotkey, shown on the
  // hotkeys panel: each page says what was done on it. Until a capture on
  // the page, both hold what loading keybinds.ini found wrong with it.
  char key_notice[512];
  char hotkey_notice[512];
  // Why the settings file cannot be read or will not be written (empty when
  // it can): shown on the dashboard and the Settings page, so a change made
  // here is not thought kept.
  char config_notice[640];
  // Consoles with two keys per input (and the NES camera keys) show these.
  char alt_key_labels[8][24][32];
  char camera_labels[12][32];

  // 14. Mods pages: the page choice, the two selections (provider indexes),
  // the search shared by both pages and the last mod operation's message.
  uint8_t mods_packages_page;  // 0 features page, 1 installed packages
  int32_t mods_selected_package;
  int32_t mods_selected_feature;
  char mods_search[96];
  // 15. Netplay pages. Section 12 holds what the launcher core seeds: the
  // name-edit buffer (lobby_player_name), the lobby URL, the host lobby name
  // (lobby_title), the host port, the Join Direct address and port, the
  // advertised address (lobby_public_address), the match timing, the
  // selected row, the lobby-list-requested flag (lobby_flag), the room size
  // and the host's player count (room_max_players).
  int32_t netplay_mode;  // NetplayMode: 0 not chosen, 1 LAN / Direct IP, 2 online
  char netplay_status[160];
  uint8_t np_name_open;
  uint8_t np_name_prompted;
  char np_name_message[128];
  uint8_t np_direct_lobby;  // in a LAN or direct lobby the server does not track
  char np_direct_endpoint[96];
  char np_preferred_address[64];
  int32_t np_address_count;
  RecompLauncherCNetplayAddress np_addresses[8];
  uint8_t np_host_lan;
  uint8_t np_input_delay_manual;
  uint8_t np_rollback_window_manual;
  uint8_t np_host_open;
  char np_host_message[128];  // the lobby-name message
  char np_host_password[64];
  uint8_t np_network_open;
  uint8_t np_join_open;
  char np_join_password[64];
  uint8_t np_join_direct_open;
  uint8_t np_queue_picker_open;
  uint8_t np_offer_opened;
  uint8_t np_moderation_open;
  uint8_t np_report_open;
  char np_report_id[40];
  char np_report_name[64];
  int32_t np_report_reason;
  char np_report_note[512];
  char np_report_error[160];
  uint8_t np_room_settings_open;
  uint8_t np_lobby_mods_open;
  // The lobby room's own fields.
  char np_public_ip[64];
  uint8_t np_public_ip_fetched;  // asked once per launcher run
  char np_relay_text[200];
  char np_lobby_chat_input[256];
  uint32_t np_lobby_chat_seen;
  uint8_t np_lobby_chat_refocus;
  char np_chat_draft[256];
  uint32_t np_chat_seen;
  uint8_t np_chat_refocus;
  // The mods pages' error line (mod operations, failed commits, a refused
  // match hand-over).
  char mods_status[256];
};

// ---- Model life (init, commit, view) -------------------------------------
void launcher_model_init(LauncherModel* model, const RecompLauncherCSettings* settings,
                         const RecompLauncherCGame* game, const char* rom_path);
void launcher_model_commit(LauncherModel* model, RecompLauncherCSettings* settings);
void launcher_model_set_view(LauncherModel* model, int view);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int hosting);
int launcher_model_pak_ports(const LauncherModel* model);
void launcher_model_apply_renderer_settings(LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);

// Sidecar files ("rom.cfg" and its kin).
int lps_streq_ci(const char* a, const char* b);
int lm_try_cached_rom_name(const char* name, char out[1024]);
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t size);
// Writes "value\n" into dir/name (replaced atomically); an empty or null
// value removes the file. Returns 1 when done.
int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// The same for a file that remembers a ROM path ("rom.cfg" and the game's own
// sidecar name): a path such a file cannot give back whole is not written and
// the file stays as it was.
int lm_write_rom_sidecar(const char* dir, const char* name, const char* rom);
// Why the file that remembers the ROM (rom.cfg, or the game's own sidecar
// name, in the working folder) will not take the ROM played from here: the
// user made it read-only. Empty when it will, or when none is written.
void launcher_model_rom_sidecar_notice(const LauncherModel* model, char* out, size_t size);

// ---- The medium and its identification ------------------------------------
void lm_identify_rom(LauncherModel* model, const uint8_t* data, size_t size);
void launcher_model_rom_headline(const LauncherModel* model, char* buffer, size_t size);
int launcher_model_rom_report(const LauncherModel* model, char* buffer, size_t size);
void lm_rom_requirement(const LauncherModel* model, char buffer[640]);
void lm_appendf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int launcher_model_rom_has_fingerprint(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
// 1 when a medium is set whose file cannot be played at all: it cannot be
// read, it is an archive, or the console's loader refuses it.
int launcher_model_rom_unplayable(const LauncherModel* model);
// The game card's own check of the ROM at `path`, for a caller that opens no
// launcher (a start that would skip it): 1 when a card for `game` starting on
// that path would hold it back as launcher_model_rom_unplayable says, or as
// no known dump that the console's loader refuses too, with the card's
// reason in `reason`; else 0. The file is read once, with the
// card's bounds: a folder, FIFO or device under the name is refused unread.
int launcher_model_rom_refused(const RecompLauncherCGame* game, const char* path, char* reason, size_t reason_size);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
void launcher_model_set_rom(LauncherModel* model, const char* path);
// The same for the medium a launcher run starts with; `remembered`: its path
// is the one a remembered-ROM file ("rom.cfg") names, which the report of a
// file that cannot be played then says.
void lm_set_medium(LauncherModel* model, const char* path, bool remembered);
void launcher_model_password_reload(LauncherModel* model);
void lm_inspect_memcard(LauncherModel* model, int slot);
// A path whose last four characters are ".sbi" in any case (a subchannel file).
bool lm_ends_with_sbi(const char* path);
// The file name after the last "/" or "\\".
const char* lm_file_name_of(const char* path);
void launcher_model_refresh_bios_status(LauncherModel* model);

// ---- Display and video -----------------------------------------------------
void launcher_model_set_scale(LauncherModel* model, int n);
int launcher_model_cycle_scale(LauncherModel* model);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int n);
void launcher_model_cycle_fullscreen(LauncherModel* model);
int launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int n);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
bool launcher_model_aspect_offered(const LauncherModel* model, int n);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int d);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
int launcher_model_renderer_count(const LauncherModel* model);
bool launcher_model_renderer_offered(const LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int i);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
const char* launcher_model_renderer_id(const LauncherModel* model);
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int i);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int n);
void launcher_model_toggle_vsync(LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
bool launcher_model_quality_offered(const LauncherModel* model);
const char* launcher_model_quality_label(int n);
void launcher_model_quality_select(LauncherModel* model, int n);
void launcher_model_quality_redetect(LauncherModel* model);
void launcher_model_quality_track(LauncherModel* model);
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int i);
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int i);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
bool launcher_model_geometry_correction_inert(const LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int n);
int launcher_model_scanline_strength_pct(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);

// ---- Controller sources and binding capture --------------------------------
void launcher_model_open_config(LauncherModel* model, int player);
void launcher_model_set_source(LauncherModel* model, int player, int kind, int pad_id, const char* name,
                               const char* guid);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_deadzone(LauncherModel* model, int player, int pct);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int d);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float f);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int i, int code);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float f);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
void launcher_model_begin_capture(LauncherModel* model, int i);
void launcher_model_begin_capture_slot(LauncherModel* model, int i, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int i);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad);
void launcher_model_begin_hk_capture(LauncherModel* model, int i);
void launcher_model_begin_camera_capture(LauncherModel* model, int i);
void launcher_model_set_captured_key(LauncherModel* model, int code);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
const char* launcher_button_name(int i);
const char* launcher_hotkey_name(int i);
// Bit i set for each hotkey the launcher shows: the profile's mask (0x7FF
// without a profile), the solar-sensor hotkeys when offered, and
// OpenLauncher when the in-game launcher is offered.
uint32_t launcher_model_hotkeys_visible_mask(const LauncherModel* model);
const char* launcher_view_name(int i);
const char* launcher_model_relay_error_text(const char* code, int flag);
extern const int32_t kPsxGamepadBindOrder[24];

// ---- Audio, rewind and general ---------------------------------------------
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int d);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);

// ---- Setup jobs on the worker thread ----------------------------------------
// One job at a time runs on a joinable worker; the screens poll once a frame.
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_poll_prepare_disc(LauncherModel* model);
void launcher_model_begin_bios_prepare(LauncherModel* model);
// Waits until a worker this model started has ended and drops its result
// (the launcher is closing); no thread outlives the launcher run.
void launcher_model_join_job(LauncherModel* model);
// Test hook: the next worker threads fail to start while set.
void launcher_jobs_fail_thread_start_for_tests(int fail);

// ---- BIOS choice, setup gates and setup files -------------------------------
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);
void lm_bios_commit_pending(LauncherModel* model);
void lm_bios_kick_generate(LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
// Writes rom.cfg, disc.cfg and bios.cfg (unless keep_rom_sidecar) and tells
// the host.
void lm_persist_setup_sidecars(LauncherModel* model);

// ---- Disc list ---------------------------------------------------------------
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int i);
const char* launcher_model_disc_label(LauncherModel* model, int i);
const char* launcher_model_disc_path(const LauncherModel* model, int i);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int i);
int launcher_model_disc_ready(const LauncherModel* model, int i);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int i);
void launcher_model_set_disc_path(LauncherModel* model, int i, const char* path);
// Fills missing discs from files named like the first ready one with another
// disc number; returns how many were filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model);

// ---- Peripherals: memory cards, multitap, stylus, Transfer Pak, solar ------
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_memcard_blocks_used(LauncherModel* model, int slot);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int v);
void launcher_model_set_solar_manual_step(LauncherModel* model, int n);
void launcher_model_set_solar_full_sun(LauncherModel* model, int n);

// ---- ROM patch, MSU-1 patch, battery save and password ---------------------
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
int launcher_model_prepare_rom_patch(LauncherModel* model);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
// Battery save. Both return 1 on success (importing the save onto itself is
// a success that changes nothing) and 0 with `error_text` set on failure.
// Import also says in `error_text` what came of a success: the save it
// replaced and the name the replaced bytes are kept under, or that nothing
// changed. A save of another size than the selected cartridge's battery RAM
// adds a warning: the sizes, and that the game keeps the file aside whole
// before it first writes the save.
// Import keeps the save it replaces as "<save>.replaced" (numbered after the
// first; none when a copy kept beside the save holds its bytes already, which
// is named instead) and leaves the backup "<save>.bak" as it is; Clear moves
// the save and its backup to "<save>.cleared" / "<save>.cleared.bak"
// (numbered after the first; a hard link to the very file where one can be
// made) and says so, and removes only the very files it read and kept: when
// another program changed or replaced one meanwhile, it removes nothing,
// returns 0 and says where what it read is kept. Neither replaces or removes
// a copy kept before, and a save or backup the user made read-only is left
// as it is and said. Both remove what killed writes of the save left in temporary
// files (beside the save, and beside the file a save that is a link leads
// to), each said on standard error, after keeping bytes no other file
// holds as "<save>.interrupted"; with no save and no backup, the temporary
// the game would play on from is Clear's "<save>.cleared". A temporary
// whose write may still go on is left as it is and named; when the next
// start would play on from one Clear left so, Clear's message says so and
// is no success. With no ROM chosen, one that cannot be played, or a
// cartridge without battery RAM (`rom_battery_none`), neither changes
// anything: the save path then is no save any game reads, and the message
// says so.
int launcher_model_import_sram(LauncherModel* model, const char* path);
// Whether Import would change nothing whatever file were chosen (no ROM
// chosen, one that cannot be played, a cartridge without battery RAM, or
// another program holding the save's folder, as a copy of the game does
// while it writes the save): 1 with
// `error_text` saying so in Import's words, so the save row says it at the
// click rather than after a file was picked; else 0, `error_text` left as
// it is. Clear refuses by the same rules.
int launcher_model_import_sram_refused(LauncherModel* model);
int launcher_model_clear_sram(LauncherModel* model);
// Test only: runs inside Clear once it has kept its copies, just before it
// looks whether the files it read are still those very files (where a test
// stands in for a sync program replacing one); null: none.
void launcher_model_set_clear_hook_for_tests(void (*hook)());
// A copy beside the save that an earlier run kept its battery RAM in because
// it could not write the save (its folder held at quit, the save changed or
// removed elsewhere, a write that did not finish), newer than the save: the
// game card's words for it, naming it and that Import takes it back; empty
// when none. Looked at again at most once a second, and at once after
// Import, Clear or another ROM; each new text is said on standard error too.
// The first look at a save keeps what a run killed in the middle of its
// write left in its temporary file (a restart right after a crash), so the
// row can name it. With no save, the backup the game plays on from
// (`sram_lone_backup`) is named too, and with no backup either, a killed
// first write's temporary (`sram_read_back`), or the write going on now
// that it is (`sram_read_back_writing`), which Import and Clear leave until
// it has finished. A save that is a symbolic link into a folder that is not
// there (`sram_link_folder_away`), or to no file, is said as such. Empty
// for a cartridge without battery RAM, whose files the game never reads.
// At each look, a message of Import or Clear refused because the save's
// folder was held goes once the folder is free.
const char* launcher_model_sram_news(LauncherModel* model);
// Whether error_text tells of a success Import or Clear had (drawn as one).
int launcher_model_error_is_success(const LauncherModel* model);
// Whether it tells that Clear found nothing to do (drawn as a plain note).
int launcher_model_error_is_note(const LauncherModel* model);
// Where Clear keeps the save it takes away: "<save>.cleared", or the first of
// "<save>.cleared.1", ".2" ... that no earlier Clear took, importable.
int lm_sram_cleared_path(const char* sram_path, char* out, size_t size);
// The password record's check byte over its twelve digits (values 1..8).
uint8_t lm_password_check(const uint8_t digits[12]);
void launcher_model_password_commit(LauncherModel* model, const char* text);
bool lm_read_whole_file(const char* path, uint8_t** data, size_t* length);
const char* lm_path_extension(const char* path);
int lm_msu1_target_path(const char* path, char buffer[600]);
