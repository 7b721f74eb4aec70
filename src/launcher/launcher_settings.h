#pragma once
// The settings block that crosses between a host and the launcher, and the
// launcher's own reader and writer of its rows of "config.ini".
//
// The block is plain and fixed-size on purpose: the host fills it from its
// configuration before the launcher runs and maps it back afterwards, and the
// launcher keeps whole copies of it (working, defaults, quality baseline) to
// compare and restore without owning any heap memory.
#include <cstddef>
#include <cstdint>

struct RecompLauncherCGame;

// What a settled netplay match leaves in the settings block. The launcher
// reads only `settled`, `local_slot` and `session`; the rest belongs to the
// netplay layer.
struct RecompLauncherCNetplaySession {
  int32_t settled;     // nonzero once a match is settled
  int32_t local_slot;  // the local player's seat
  int32_t reserved0;
  uint32_t session;    // the match's session number
  uint8_t layer_data[232];
};
static_assert(sizeof(RecompLauncherCNetplaySession) == 248, "the hand-over record is 248 bytes");

struct RecompLauncherCSettings {
  int32_t output_method;  // 0 SDL renderer, 1 SDL software, 2 OpenGL
  int32_t window_scale;
  int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t enable_audio;
  int32_t audio_freq;
  int32_t volume;
  int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad
  int32_t deadzone_pct[8];
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];
  int32_t display_aspect;
  int32_t window_width;
  int32_t renderer_index;
  int32_t supersampling;
  int32_t aa_samples;
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_inserted[2];
  char audio_device[128];
  char tpak_rom_path[4][512];
  char tpak_save_path[4][512];
  int32_t tpak_enabled[4];
  int32_t mouse_aiming;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_bind[3];
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;
  int32_t adaptive_view;
  char netplay_name[64];
  RecompLauncherCNetplaySession netplay_session;
  char pad_guid[8][40];
  float gyro_sensitivity;
  int32_t sharp_fractional;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_enabled;
  int32_t key_bindings[8][24];
  int32_t pad_bindings[8][24];
  int32_t fast_forward_speed;
  int32_t assist_key_bindings[8];
  int32_t assist_pad_bindings[8];
  int32_t rewind_depth;
  int32_t rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int32_t fmv_filter;
  int32_t vsync;  // 1 on, 2 off, 3 adaptive
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char patch_source_path[512];
  char patched_rom_sha1[41];
  char patched_rom_crc32[9];
  int32_t rewind_enabled;
  int32_t selected_disc;
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_id[64];
  int32_t pad_device[8];
  int32_t scanlines;
  int32_t scanline_strength;
  int32_t netplay_view_size;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t dynamic_resolution;
  int32_t dynamic_resolution_min;
  int32_t render_thread;
  int32_t present_thread;
  int32_t frame_generation;
  int32_t quality_preset;  // 0 none, 1 Low .. 4 Ultra, 5 Custom
  int32_t quality_preset_before_custom;
};

// 1 when the descriptor's console has launcher rows in "config.ini" (only the
// "SUPER NINTENDO" console, any case), else 0.
int launcher_settings_supported(const RecompLauncherCGame* game);

// Overwrites the fields of the rows found in the configuration file; fields
// without a valid line keep what the caller put there.
void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCGame* game);

// Why the configuration file cannot be read, or would not be written back
// (read-only), as one sentence that ends with what that means for changes
// made in the launcher; empty when the file can be read and written, or is
// missing (the first write makes it). Nothing for an unsupported console.
void launcher_settings_config_notice(const RecompLauncherCGame* game, char* out, size_t size);

// Writes each row whose field differs between `current` and `before`, then
// the gamepad switches of players 1 and 2 when their source changed, all in
// one write of the file: a file left as it is (read-only) is said once.
void launcher_settings_save(const RecompLauncherCSettings* current, const RecompLauncherCSettings* before,
                            const RecompLauncherCGame* game);
