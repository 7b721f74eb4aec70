#pragma once
// What a host tells the launcher about the game it launches: the read-only
// descriptor, its known ROM revisions, the netplay callbacks the launcher core
// calls, and the records the host's media callbacks fill.
//
// One launcher serves many consoles, so every field may be zero or null and a
// zero field means "not offered". The host keeps everything alive while the
// launcher runs; the launcher never writes through these pointers.
#include <cstdint>

struct RecompLauncherCSettings;
struct RecompLauncherCNetplaySession;
struct RecompLauncherCModProvider;

// One known dump. Empty digests are not compared; digests compare without
// regard to case.
struct RecompLauncherCRomRevision {
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  int32_t accepted;  // this build runs this dump
  const char* note;  // appended to a "This is %s" report
};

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

struct LauncherMemcardReport {
  int32_t formatted;
  int32_t reserved;
  uint8_t block_used[15];
};

struct LauncherBiosReport {
  int32_t valid;
  int32_t second_flag;
  char message[160];
  int32_t needs_build;
  int32_t prepared;
};

struct LauncherDiscRow {
  int32_t number;
  const char* label;
  const char* default_path;
};

// The slots of the netplay layer's table that the launcher core calls. The
// screens reach further slots of the same layer through their own code; this
// host supplies no table at all.
struct RecompLauncherCNetplayCallbacks {
  void* user_data;
  void (*handoff_done)(void* user_data);
  int (*settle_match)(void* user_data, RecompLauncherCNetplaySession* session);
  const char* (*last_error)(void* user_data);
  int (*room_max_players)(void* user_data, int hosting);
  int (*rollback_supported)(void* user_data);  // <0 unknown, else whether rollback starts on
  int (*parse_launch_record)(void* user_data, const char* record, char* message, int message_size);
  const char* (*get_player_name)(void* user_data);
  const char* (*get_lobby_url)(void* user_data);
  int (*connect)(void* user_data);
  int (*spectators_allowed)(void* user_data);
  int (*room_size)(void* user_data);
};

typedef void (*prep_progress_cb)(void* user, const char* message, float fraction);
typedef int (*LauncherJobFn)(const char* input, char* result, int result_size, char* error, int error_size,
                             prep_progress_cb progress, void* user);
typedef int (*LauncherSimpleJobFn)(const char* input, char* result, int result_size, char* error, int error_size);
typedef int (*LauncherBiosJobFn)(const char* bios, char* error, int error_size, prep_progress_cb progress, void* user);
typedef int (*LauncherToolchainJobFn)(int mode, const char* archive, char* error, int error_size,
                                      prep_progress_cb progress, void* user);

struct RecompLauncherCGame {
  const char* title;
  const char* subtitle;
  uint32_t expected_crc32;
  int32_t has_expected_crc32;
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
  const char* theme_key;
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
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_port_count;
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
  int (*toolchain_update_available)(char* current, int current_size, char* latest, int latest_size);
  const char* (*toolchain_hint)();
  const char* aspect_title;
  const char* aspect_help;
  const RecompLauncherCSettings* defaults;
  int32_t assist_gated;
  const char* assist_description;
  const char* credits_text;
  int32_t settings_bindings;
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
  int (*verify_bios_for_media)(void* user, const char* bios, const char* medium, LauncherBiosReport* report);
  void* verify_bios_user;
  int32_t keep_rom_sidecar;
  const char* const* internal_resolution_labels;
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
  void (*apply_quality)(int preset, RecompLauncherCSettings* settings, int preset_index, int quality_mask);
  int (*detect_quality)();
  const char* const* texture_filter_labels;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const RecompLauncherCRomRevision* revisions;
  int32_t revision_count;
  const char* revision_note;
  int (*describe_rom)(void* user, const uint8_t* data, uint64_t size, char* text, int text_size);
  void* describe_rom_user;
};
