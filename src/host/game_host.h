#pragma once
// The record through which a game binds itself to the desktop host, and the
// host-wide values derived from it. The game defines one constant instance
// and hands it to the host at start-up; the host keeps a pointer in g_game
// and never writes to it.
#include <cstddef>
#include <cstdint>

struct RtlGameInfo;
struct RomRevision;
struct TitleMenuOps;
struct RecompLauncherCModProvider;
struct RecompLauncherCGame;
struct SDL_Rect;

// What the after-frame hook is told about the frame just simulated.
struct HostFrameInfo {
  uint32_t frame;            // simulated frames, counting from 1
  uint32_t reserved0;
  double seconds_since_loop_start;
  double seconds_since_frame_start;
  int32_t audio_rate;        // Hz, 0 when sound is off
  int32_t reserved1;
};

// Optional fields: a null hook is skipped, a zero flag is off, and a text is
// absent when null or empty (version, default_config_ini, battery_path and
// aspect_title only when null). display_name and game_info are required.
struct DesktopGameHost {
  const char* display_name;
  const char* window_title;
  const char* launcher_title;
  const char* region;
  const char* rom_filename;
  const char* rom_sha256;          // 64 hex digits
  const char* rom_crc32;           // 8 hex digits
  const char* mod_target;
  const char* version;
  const char* env_prefix;
  const char* battery_path;
  const char* default_config_ini;
  const RtlGameInfo* game_info;
  int32_t pad_seats;
  uint32_t widescreen_offered;
  uint32_t msu1_offered;
  double simulation_hz;
  int32_t frame_width;
  int32_t frame_height;
  uint32_t widescreen_capable;
  uint32_t state_menu_defaults;
  uint32_t display_aspect_option;
  uint32_t shader_option;
  void* (*create_spc_player)();
  const RecompLauncherCModProvider* (*mod_provider)();
  void (*after_config)();
  void (*rom_loaded)(const uint8_t* rom, size_t size);
  void (*on_reset)();
  void (*before_frame)();
  void (*after_frame)(const HostFrameInfo* info);
  int32_t (*keep_schedule)();
  void (*prepare_frame)(int drawable_width, int drawable_height, int* frame_width, int* frame_height);
  void (*capture_begin)(uint32_t frame);
  void (*capture_end)(uint32_t* pixels, uint32_t frame);
  int32_t (*present)(uint32_t* target, int target_pitch, const uint32_t* source, int width, int height,
                     float alpha);
  double (*presentation_hz)(double display_hz);
  int32_t (*window_unit_width)(int frame_width);
  int32_t (*window_unit_height)();
  void (*gl_viewport)(int draw_width, int draw_height, int window_width, int window_height, SDL_Rect* viewport);
  const char* const* aspect_labels;
  int32_t aspect_label_count;
  const char* aspect_title;
  const char* aspect_help;
  const char* const* accepted_sha1;
  int32_t accepted_sha1_count;
  uint32_t rewind;
  uint32_t ingame_launcher;
  void (*configure_launcher)(RecompLauncherCGame* launcher);
  void (*shutdown)();
  const RomRevision* rom_catalog;
  int32_t rom_catalog_count;
  const char* rom_hint;
  const TitleMenuOps* title_menu;
};

constexpr double kDefaultSimulationHz = 60.098811862;

extern const DesktopGameHost* g_game;
extern char g_window_title[128];
extern char g_launcher_title[160];
extern double g_simulation_hz;
extern int g_snes_width;
extern int g_snes_height;

// Null or empty.
inline bool host_text_absent(const char* s) { return !s || !*s; }

// Checks the required fields; sets g_game, both titles, the frame rate and
// the frame size with their defaults. False (nothing set) when the record is
// null or lacks display_name or game_info.
bool host_descriptor_apply(const DesktopGameHost* game);

// The descriptor's values with their defaults (the record may be null).
double host_simulation_hz(const DesktopGameHost* game);
int host_frame_width(const DesktopGameHost* game);
int host_frame_height(const DesktopGameHost* game);
int host_window_unit_width(const DesktopGameHost* game, int frame_width);
int host_window_unit_height(const DesktopGameHost* game);
const char* host_version(const DesktopGameHost* game);  // "dev" when null
// The expected SHA-256 when it is exactly 64 characters, else null.
const char* host_rom_sha256(const DesktopGameHost* game);
// Pad seats as the configuration takes them: 2..8.
int host_pad_seats(const DesktopGameHost* game);
const char* host_rom_hint(const DesktopGameHost* game);
// A game's ROM hint naming the supported dump by the digests its build has:
// the CRC-32 when set, else the SHA-256; null (the default hint) with neither.
// Written into `buf`.
const char* host_rom_digest_hint(const char* crc32, const char* sha256, char* buf, size_t size);
const char* host_aspect_title(const DesktopGameHost* game);

// The text written as "config.ini" when none exists: the descriptor's own, or
// the built-in one (with the save-state-menu keys when the descriptor asks).
// `buf` holds the assembled built-in variant; the result may point elsewhere.
const char* host_default_config_text(const DesktopGameHost* game, char* buf, size_t size);
