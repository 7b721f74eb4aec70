/*
 * Holds data layouts and function pointer types only. The host fills one RecompLauncherCGame,
 * which leads to everything else: plain values, strings, arrays with their counts, jobs, and the
 * optional netplay and mod tables. Calls go from the launcher to the host through these pointers,
 * and answers come back in records or text buffers that the caller owns and the callback fills.
 * The netplay records have their sizes checked at compile time, because both sides must agree on
 * every byte.
 */
#pragma once
// What a host tells the launcher about the game it launches: the read-only
// descriptor, its known ROM revisions, the netplay callbacks the launcher core
// calls, and the records the host's media callbacks fill.
//
// One launcher serves many consoles, so every field may be zero or null and a
// zero field means "not offered". The host keeps everything alive while the
// launcher runs; the launcher never writes through these pointers.
#include <cstdint>

// Forward declarations are enough here because these types are used only through pointers. Code
// that looks inside them needs their full definitions.
struct RecompLauncherCSettings;
struct RecompLauncherCNetplaySession;
struct RecompLauncherCModProvider;

// One known dump. Empty digests are not compared; digests compare without
// regard to case.
struct RecompLauncherCRomRevision {
  // The digests are text here, while the game descriptor's expected_sha256 holds raw 32-byte
  // values, so the two forms cannot be compared directly.
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  int32_t accepted;  // this build runs this dump
  const char* note;  // appended to a "This is %s" report
};

// Filled by identify_disc. The texts are arrays inside the record, so they stay valid after the
// callback returns. Each size includes the terminator: a title holds at most 64 characters and a
// serial 15.
struct LauncherDiscRecord {
  char serial[16];
  char region[8];
  int32_t identified;
  int32_t verdict;
  int32_t track_count;
  int32_t tracks_checked;
  char title[65];
  char note[160];
  int32_t subchannel_status;  // 0 not applicable, 1 missing, 2 present
};

// Filled by inspect_memcard.
struct LauncherMemcardReport {
  int32_t formatted;
  int32_t reserved;
  // One byte per block, indexed 0 to 14.
  uint8_t block_used[15];
};

// The answer of both verify_bios and verify_bios_for_media, so a change here affects two host
// callbacks.
struct LauncherBiosReport {
  int32_t valid;
  int32_t second_flag;
  char message[160];
  int32_t needs_build;
  int32_t prepared;
};

// One entry of the descriptor's discs array, whose length is disc_count. The strings are only
// pointed to and must live as long as the array.
struct LauncherDiscRow {
  int32_t number;
  const char* label;
  const char* default_path;
};

// Records the netplay layer fills for the screens. They cross into a layer
// built apart from the launcher, so their layouts are fixed; the launcher
// zeroes each one before a fill call.
struct RecompLauncherCNetplayLobby {
  char id[40];  // "lan:<host>:<port>" for a LAN or direct lobby
  char name[160];
  int32_t players;
  int32_t max_players;  // 1 or less: not known
  int32_t locked;
  int32_t latency_ms;  // negative: not known
  int32_t kind;        // 1: two linked consoles
  // Four bytes keep the integer after it aligned, so the record has no hidden padding.
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_limit;
  int32_t spectators;
  int32_t latency_estimated;
};
// 40 + 160 for the texts, 20 for five integers, 4 for the country and 16 for four more integers
// make 240. The check sees only the total: swapping two fields of equal size would pass it and
// still break the layout for the other side.
static_assert(sizeof(RecompLauncherCNetplayLobby) == 240, "lobby record layout");

struct RecompLauncherCNetplayPlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char lobby_name[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t local;
};
// 64 + 40 + 4 + 64 bytes of text make 172, and three integers bring it to 184.
static_assert(sizeof(RecompLauncherCNetplayPlayer) == 184, "online player record layout");

struct RecompLauncherCNetplayAddress {
  char address[64];
  char label[64];
};
static_assert(sizeof(RecompLauncherCNetplayAddress) == 128, "address record layout");

// One member of the room, as filled by member_get. The local player can be among them, marked by
// is_local.
struct RecompLauncherCNetplayMember {
  int32_t slot_id;
  char name[64];
  char account_id[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_local;
  int32_t bios_known;
  int32_t bios_original;
  int32_t bios_open;
  int32_t spectator;
  int32_t memcard_capable;
  int32_t memcard_present;
  int32_t memcard_offered;
  char country[4];
  int32_t mod_counts_valid;
  int32_t missing_mods;
  int32_t missing_files;
  char files_needed[256];
};
// 4 + 64 + 40 is 108, eleven integers make 152, the country 156, three more integers 168, and the
// 256 bytes of files_needed end at 424.
static_assert(sizeof(RecompLauncherCNetplayMember) == 424, "room member record layout");

struct RecompLauncherCNetplayModPlanItem {
  char package_id[96];
  char version[32];
  char name[64];
  int32_t installed;
  char status[96];
  int32_t built_in;
  // Holds its place in the fixed layout; without it host_runs and feature_ids would both move by
  // four bytes.
  int32_t reserved;
  char host_runs[192];    // lines separated by newlines
  char feature_ids[192];  // separated by ","
};
// 192 bytes of texts, 4 for installed, 96 for status, 8 for two integers and 384 for the last two
// lists make 684.
static_assert(sizeof(RecompLauncherCNetplayModPlanItem) == 684, "mod plan record layout");

struct RecompLauncherCNetplayQueue {
  char id[48];
  char name[64];
  char description[128];
  char release[52];
};
// 48 + 64 + 128 + 52. With nothing but characters inside, the record has no alignment needs and no
// padding.
static_assert(sizeof(RecompLauncherCNetplayQueue) == 292, "automatch queue record layout");

struct RecompLauncherCNetplayOffer {
  char name[64];
  char handle[64];
  char country[4];
  char queue[64];
  int32_t latency_ms;  // negative: not known
  int32_t seconds_left;
};
// The four texts take 196 bytes and the two integers 8.
static_assert(sizeof(RecompLauncherCNetplayOffer) == 204, "match offer record layout");

struct RecompLauncherCNetplayChatLine {
  char name[64];
  char message_id[40];
  char account_id[40];
  char text[256];
  int32_t own;
  int32_t system;
  uint32_t sequence;  // changes when a newer line arrives
};
// 400 bytes of text and three 4-byte numbers.
static_assert(sizeof(RecompLauncherCNetplayChatLine) == 412, "chat line record layout");

// The netplay layer's table. Every slot may be null: a missing query reads 0
// or the empty text, a missing action is skipped. Texts returned belong to the
// layer and are read at once; fill calls answer nonzero when they filled the
// record; actions answer 0 on success. This host supplies no table at all.
struct RecompLauncherCNetplayCallbacks {
  // Passed as the first argument of every callback below, which is how the layer finds its own
  // state. Callbacks are reached by their offset in this table, so inserting or moving one
  // requires everything that uses the table to be rebuilt together.
  void* user_data;
  const char* (*get_lobby_url)(void* user_data);
  void (*set_lobby_url)(void* user_data, const char* url);
  int (*connect)(void* user_data);
  int (*is_connected)(void* user_data);
  void (*poll)(void* user_data);
  void (*set_player_name)(void* user_data, const char* name);
  const char* (*get_player_name)(void* user_data);
  void (*refresh_lobbies)(void* user_data);
  int (*lobby_count)(void* user_data);
  // The answer needs checking for each index, since out holds nothing useful when the call did not
  // fill it.
  int (*lobby_get)(void* user_data, int index, RecompLauncherCNetplayLobby* out);
  int (*local_address)(void* user_data, char* out, int capacity);
  int (*public_ip)(void* user_data, char* out, int capacity);
  int (*create_lobby)(void* user_data, const char* name, const char* endpoint, const char* password,
                      const RecompLauncherCSettings* settings, int lan, int max_players);
  // Takes the lobby record itself rather than an index, so a list that changes in the meantime
  // cannot redirect the join.
  int (*join_lobby)(void* user_data, const RecompLauncherCNetplayLobby* lobby, const char* password,
                    const char* bind_endpoint);
  void (*leave_lobby)(void* user_data);
  int (*in_lobby)(void* user_data);
  int (*is_host)(void* user_data);
  int (*member_count)(void* user_data);
  int (*member_get)(void* user_data, int index, RecompLauncherCNetplayMember* out);
  int (*move_member)(void* user_data, int from_slot, int to_slot);
  void (*set_mods_ready)(void* user_data, int ready);
  int (*start_match)(void* user_data, const RecompLauncherCSettings* settings);
  int (*launch_ready)(void* user_data);
  void (*launch_taken)(void* user_data);
  // Fills the same session type as settle_match, so a match reached through the room and one
  // handed over from a record are described alike.
  int (*launch_info)(void* user_data, RecompLauncherCNetplaySession* out);
  int (*host_address_get)(void* user_data, int index, RecompLauncherCNetplayAddress* out);
  void (*kick_member)(void* user_data, int slot);
  // May give null or an empty text. The hand-over checks for both before it appends the reason to
  // its own message.
  const char* (*last_error)(void* user_data);
  void (*clear_error)(void* user_data);
  int (*input_delay)(void* user_data);
  void (*set_input_delay)(void* user_data, int frames);
  int (*room_size)(void* user_data);
  int (*rollback_enabled)(void* user_data);
  void (*set_rollback)(void* user_data, int enabled);
  int (*rollback_window)(void* user_data);
  void (*set_rollback_window)(void* user_data, int frames);
  int (*multitap_analog)(void* user_data);
  void (*set_multitap_analog)(void* user_data, int on);
  int (*is_connecting)(void* user_data);
  void (*cancel_mod_download)(void* user_data);
  int (*mod_download_progress)(void* user_data);  // 0..99 while running, else -1
  int (*mod_transfer_error)(void* user_data, char* out, int capacity);
  int (*lobby_kinds_supported)(void* user_data);
  int (*lobby_kind)(void* user_data);
  void (*set_lobby_kind)(void* user_data, int kind);
  void (*mod_plan_changed)(void* user_data);
  int (*mod_plan_count)(void* user_data);
  int (*mod_plan_get)(void* user_data, int index, RecompLauncherCNetplayModPlanItem* out);
  int (*missing_mod_count)(void* user_data);
  int (*download_all_mods)(void* user_data);
  int (*can_download_mods)(void* user_data);
  // Callers have to tell -2 from other failures, since it means busy rather than broken.
  int (*download_mod)(void* user_data, int index);  // -2: another download runs
  int (*mod_download_state)(void* user_data, int index);  // 0..99 running, -2 failed
  int (*request_seat)(void* user_data, int slot);
  int (*request_swap)(void* user_data, int slot);
  // Hands back two things at once: the name in the caller's buffer and the slot through the
  // pointer.
  int (*pending_swap_request)(void* user_data, char* name, int capacity, int* slot);
  void (*answer_swap_request)(void* user_data, int accept);
  int (*swap_request_state)(void* user_data);  // 1 waiting, 2 accepted, -1 declined
  void (*clear_swap_request_state)(void* user_data);
  int (*spectators_allowed)(void* user_data);
  void (*set_spectators_allowed)(void* user_data, int allowed);
  int (*has_spectator_table)(void* user_data);
  int (*spectator_slot_count)(void* user_data);
  int (*first_spectator_slot)(void* user_data, int table);
  void (*offer_memcard)(void* user_data, int card_usable, int offer);  // offer -1: unchanged
  int (*guest_memcards_allowed)(void* user_data);
  void (*set_guest_memcards_allowed)(void* user_data, int allow);
  int (*lobby_chat_send)(void* user_data, const char* text);
  int (*lobby_chat_count)(void* user_data);
  int (*lobby_chat_get)(void* user_data, int index, RecompLauncherCNetplayChatLine* out);
  int (*host_may_spectate)(void* user_data);
  int (*online_count)(void* user_data);
  int (*online_get)(void* user_data, int index, RecompLauncherCNetplayPlayer* out);
  int (*server_chat_send)(void* user_data, const char* text);
  int (*server_chat_count)(void* user_data);
  int (*server_chat_get)(void* user_data, int index, RecompLauncherCNetplayChatLine* out);
  int (*name_check)(void* user_data, const char* name);  // nonzero: the name is refused
  int (*signin_offered)(void* user_data);
  int (*signin_begin)(void* user_data);
  int (*signin_state)(void* user_data);  // 0 out, 1 signing in, 2 signed in, 3 failed
  const char* (*signin_name)(void* user_data);
  const char* (*signin_handle)(void* user_data);
  const char* (*signin_error)(void* user_data);
  void (*sign_out)(void* user_data);
  int (*set_account_name)(void* user_data, const char* name);
  int (*report_message)(void* user_data, const char* const* message_ids, int count, const char* reason,
                        const char* note);
  void (*push_blocked)(void* user_data, const char* account_ids);
  void (*set_list_source)(void* user_data, int source);
  int (*automatch_supported)(void* user_data);
  int (*automatch_queue_count)(void* user_data);
  int (*automatch_queue_get)(void* user_data, int index, RecompLauncherCNetplayQueue* out);
  int (*automatch_join)(void* user_data, const char* queue_id);
  void (*automatch_leave)(void* user_data);
  int (*automatch_state)(void* user_data);  // 1 queued, 2 offered, 3 accepted and waiting
  int (*automatch_seconds)(void* user_data);
  int (*automatch_waiting)(void* user_data);
  int (*automatch_offer)(void* user_data, RecompLauncherCNetplayOffer* out);
  void (*automatch_respond)(void* user_data, int accept);
  const char* (*automatch_status)(void* user_data);
  int (*connection_type_count)(void* user_data);
  // Returns the text to show and writes the matching id through the pointer. connection_type and
  // set_connection_type work with that id, not with the index.
  const char* (*connection_type_get)(void* user_data, int index, int* id);
  int (*connection_type)(void* user_data);
  void (*set_connection_type)(void* user_data, int id);
  int (*room_max_players)(void* user_data, int hosting);
  // <0 unknown, else whether rollback starts on for a room of `players`.
  int (*rollback_supported)(void* user_data, int players);
  void (*browser_open_b)(void* user_data, int open);
  int (*relay_status)(void* user_data, char* out, int capacity);
  void (*set_local_ready)(void* user_data, int ready);
  int (*host_reachable)(void* user_data);
  void (*browser_open_a)(void* user_data, int open);
  // The launcher core's match hand-over from a record file.
  void (*handoff_done)(void* user_data);
  // Unlike the actions it answers nonzero on success, and the hand-over also requires the
  // session's settled field to be nonzero. The session arrives zeroed, so a callback that fills
  // nothing counts as a failure.
  int (*settle_match)(void* user_data, RecompLauncherCNetplaySession* session);
  // Answers 0 when the record is accepted. The record is zero-terminated text; on refusal the
  // message, if any, becomes the reason shown and written to the status file.
  int (*parse_launch_record)(void* user_data, const char* record, char* message, int message_size);
};

// The user pointer is the one given to the job and must be passed back unchanged with each report.
typedef void (*prep_progress_cb)(void* user, const char* message, float fraction);
// The result and the error text go into the caller's buffers and must stay within the sizes given.
// A job has to finish by itself: when the window closes during one, the launcher waits for it
// before it returns to the host.
typedef int (*LauncherJobFn)(const char* input, char* result, int result_size, char* error, int error_size,
                             prep_progress_cb progress, void* user);
// The form without a progress callback, for jobs that have nothing to report on the way.
typedef int (*LauncherSimpleJobFn)(const char* input, char* result, int result_size, char* error, int error_size);
// Has no result buffer: apart from the return value, only an error text comes back.
typedef int (*LauncherBiosJobFn)(const char* bios, char* error, int error_size, prep_progress_cb progress, void* user);
typedef int (*LauncherToolchainJobFn)(int mode, const char* archive, char* error, int error_size,
                                      prep_progress_cb progress, void* user);

// The host should zero the whole struct before filling it, so that fields it does not know about
// read as not offered. Arrays come as a pointer with a separate count, and some arrays share one
// count.
struct RecompLauncherCGame {
  const char* title;
  const char* subtitle;
  uint32_t expected_crc32;
  // Needed because 0 is a possible CRC-32, so the value alone cannot say whether one was given.
  int32_t has_expected_crc32;
  // Points to whole 32-byte digests, so expected_sha256[1] begins 32 bytes after the first. The
  // SHA-1 list below is an array of strings instead.
  const uint8_t (*expected_sha256)[32];
  int64_t expected_sha256_count;
  const char* const* expected_sha1;
  int64_t expected_sha1_count;
  int32_t widescreen_offered;
  int32_t player_count;
  int32_t msu1_offered;
  const char* msu1_note;
  const char* msu1_patch_path;
  const char* sram_path;
  const char* system_name;
  // Looked up by launcher_theme_by_name when the backend is about to start; with no game at all
  // that lookup receives null.
  const char* theme_key;
  // Also decides where the window size is kept: "saves/config.ini" puts launcher-window.ini into
  // "saves/". Without this path the size is not remembered between runs.
  const char* config_path;
  const char* keybinds_path;
  int32_t pad_modes_offered;
  int32_t pad_mode_choosable;
  int32_t default_pad_mode;
  int32_t tpak_offered;
  int32_t aspect_mask;
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t supersampling_offered;
  int32_t aa_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t bios_offered;
  int32_t deadzone_steps;
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  // Receives no user pointer, so a host that needs state here must keep it elsewhere.
  int (*identify_disc)(const char* path, LauncherDiscRecord* record);
  int (*inspect_memcard)(const char* path, LauncherMemcardReport* report);
  const char* box_art_path;
  const char* const* aspect_labels;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char* const* audio_device_names;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  // Has no count of its own: it runs parallel to renderer_labels and needs renderer_count entries.
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_port_count;
  // The 152 in the parameter documents the size but is not enforced, since an array parameter is
  // just a pointer. The caller must provide that many bytes.
  int (*inspect_tpak)(const char* cartridge, const char* save, uint8_t record[152]);
  int32_t bindings_hidden;
  int32_t mouse_offered;
  int32_t integer_scale_offered;
  int32_t hdpack_offered;
  const char* password_text_path;
  const char* password_label;
  const char* password_save_path;
  const char* password_title;
  int32_t password_file_size;
  int32_t password_offset;
  int32_t zapper_offered;
  int32_t solar_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_offered;
  // When null, a match hand-over fails with a message that asks for an update of the game.
  const RecompLauncherCNetplayCallbacks* netplay;
  int32_t netplay_autostart;
  const char* netplay_default_name;
  int32_t force_setup;
  int (*verify_bios)(const char* path, LauncherBiosReport* report);
  LauncherSimpleJobFn prepare_job_simple;
  const char* rebuild_action_label;
  const char* rebuild_action_help;
  const char* rom_sidecar_name;
  void (*setup_media_callback)(void* user, const char* medium, const char* bios, const char* third);
  void* setup_media_user;
  // Used in a match hand-over to clear mods after the match is settled; when it is null that step
  // is skipped.
  const RecompLauncherCModProvider* mod_provider;
  int32_t gyro_offered;
  int32_t sharp_fractional_offered;
  int32_t affine_filter_offered;
  const char* const* layout_labels;
  int32_t layout_count;
  int32_t prepare_generate_offered;
  const char* setup_step_label;
  const char* setup_progress_label;
  const char* prepare_done_message;
  // Shares its type with the rebuild, pgo and fmv_timing jobs, so all four report progress and
  // results in the same way.
  LauncherJobFn prepare_job;
  LauncherJobFn rebuild_job;
  int32_t rebuild_after_prepare;
  int32_t relaunch_after_rebuild;
  const char* building_label;
  const char* build_done_label;
  LauncherJobFn pgo_job;
  const char* pgo_texts[2];
  LauncherJobFn fmv_timing_job;
  const char* fmv_timing_texts[2];
  int32_t force_setup_rebuild;
  int32_t toolchain_offered;
  int (*toolchain_ready)();
  LauncherToolchainJobFn ensure_toolchain_job;
  int32_t perspective_texturing_offered;
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t setup_mode;
  // Fills two separate buffers, each with its own size.
  int (*toolchain_update_available)(char* current, int current_size, char* latest, int latest_size);
  const char* (*toolchain_hint)();
  const char* aspect_title;
  const char* aspect_help;
  const RecompLauncherCSettings* defaults;
  int32_t assist_gated;
  const char* assist_description;
  const char* credits_text;
  int32_t settings_bindings;
  // Parallel to assist_default_keys and assist_default_pads further down; assist_count is the one
  // length given for them.
  const char* const* assist_action_names;
  int32_t assist_count;
  int32_t identity_offered;
  const char* identity_note;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t* assist_default_keys;
  const int32_t* assist_default_pads;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t rom_patch_offered;
  const char* rom_patch_label;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  const LauncherDiscRow* discs;
  int32_t disc_count;
  const char* icon_path;
  void (*setup_disc_set_callback)(void* user, const char* const* paths, int count, const char* bios);
  int32_t virtual_stylus_offered;
  int (*import_subchannel)(const char* disc, const char* sbi, char* out, int out_size, char* message,
                           int message_size);
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t display_aspect_offered;
  // Nonzero makes the run skip loading the settings and work on those the host passed in.
  int32_t in_game;
  int32_t in_game_launcher_offered;
  int32_t scanlines_offered;
  const char* const* netplay_view_sizes;
  int32_t netplay_view_size_count;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_pattern_label;
  const char* bios_name;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_pattern_label;
  // Differs from verify_bios in that it also receives the medium and a user pointer, so the
  // verdict can depend on both; the report has the same form.
  int (*verify_bios_for_media)(void* user, const char* bios, const char* medium, LauncherBiosReport* report);
  void* verify_bios_user;
  int32_t keep_rom_sidecar;
  const char* const* internal_resolution_labels;
  // The value at an index belongs to the label at the same index, so reordering one array means
  // reordering the other.
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t dynamic_resolution_offered;
  int32_t render_pipeline_offered;
  void (*netplay_view_changed)(int active);
  LauncherBiosJobFn bios_prepare_job;
  const char* bios_prepare_texts[5];
  int32_t assist_default_index;
  int32_t quality_mask;
  int32_t quality_recommended;
  const char* quality_hint;
  // The settings are not const here: the callback applies a preset by changing them in place.
  void (*apply_quality)(int preset, RecompLauncherCSettings* settings, int preset_index, int quality_mask);
  int (*detect_quality)();
  const char* const* texture_filter_labels;
  // Parallel to texture_filter_labels, with texture_filter_count as the length of both.
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const RecompLauncherCRomRevision* revisions;
  int32_t revision_count;
  const char* revision_note;
  // Gets the ROM as bytes in memory with a 64-bit size and may only read them; its description
  // goes into the caller's text buffer.
  int (*describe_rom)(void* user, const uint8_t* data, uint64_t size, char* text, int text_size);
  void* describe_rom_user;
};
