#include "host/desktop_main.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "diag/framedump.h"
#include "diag/host_report.h"
#include "game/title_menu.h"
#include "game/ws_context.h"
#include "game/ws_settings.h"
#include "host/audio_out.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/frame_blend.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/gamepad.h"
#include "host/gl_presenter.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/input_script.h"
#include "host/keybinds.h"
#include "host/launcher_handover.h"
#include "host/overlay_selftest.h"
#include "host/presenter.h"
#include "host/sdl_presenter.h"
#include "hw/cart.h"
#include "hw/msu1.h"
#include "hw/snes.h"
#include "mods/mod_runtime.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "runtime/tier2_capture.h"
#include "services/battery_file.h"
#include "services/osd.h"
#include "services/rewind.h"
#include "services/rom_identity.h"
#include "services/rom_resolve.h"
#include "services/runahead.h"
#include "services/savestate_menu.h"
#include "services/snapshot.h"
#include "util/atomic_file.h"
#include "util/fatal.h"
#include "util/text_escape.h"
#include "util/text_util.h"
#include "util/user_file.h"
#include "util/write_notice.h"

SDL_Window* g_window;
uint32_t g_win_flags = SDL_WINDOW_RESIZABLE;
const char* g_active_config_file;
const char* g_program_path;

namespace {

RomRevision* g_rom_catalog;
int g_rom_catalog_count;
char g_rom_fallback_label[160];
int g_mods_ready;
char g_mod_state_path[1100];
char g_rom_path_buf[kPathBufferSize];
const char* g_rom_path;
uint8_t g_rom_sha256[32];
uint32_t g_rom_crc32;
int32_t g_rom_identity_ok;
char s_stdout_buf[4096], s_stderr_buf[4096];

void post_mortem_atexit() { recomp_post_mortem_dump("atexit", 0); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void parse_expected_identity(const DesktopGameHost* game) {
  g_rom_identity_ok = 0;
  if (!game->rom_sha256 || strlen(game->rom_sha256) != 64 || !game->rom_crc32 || strlen(game->rom_crc32) != 8) return;
  uint8_t sha[32];
  for (int i = 0; i < 32; i++) {
    const int hi = hex_digit(game->rom_sha256[2 * i]), lo = hex_digit(game->rom_sha256[2 * i + 1]);
    if (hi < 0 || lo < 0) return;
    sha[i] = uint8_t(hi << 4 | lo);
  }
  uint32_t crc = 0;
  for (int i = 0; i < 8; i++) {
    const int d = hex_digit(game->rom_crc32[i]);
    if (d < 0) return;
    crc = crc << 4 | uint32_t(d);
  }
  memcpy(g_rom_sha256, sha, 32);
  g_rom_crc32 = crc;
  g_rom_identity_ok = 1;
}

void build_revision_table(const DesktopGameHost* game) {
  const int n = game->rom_catalog && game->rom_catalog_count > 0 ? game->rom_catalog_count : 0;
  free(g_rom_catalog);
  g_rom_catalog_count = 0;
  g_rom_catalog = static_cast<RomRevision*>(calloc(size_t(n) + 1, sizeof(RomRevision)));
  if (!g_rom_catalog) {
    snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
    return;
  }
  if (n) memcpy(g_rom_catalog, game->rom_catalog, sizeof(RomRevision) * size_t(n));
  g_rom_catalog_count = n;
  const char* sha = host_rom_sha256(game);
  if (sha && snes_rom_revision_find_sha256(g_rom_catalog, n, sha) < 0) {
    if (!host_text_absent(game->region))
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s (%s)", game->display_name, game->region);
    else
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s", game->display_name);
    RomRevision& row = g_rom_catalog[n];
    row = RomRevision{};
    row.label = g_rom_fallback_label;
    row.sha256 = sha;
    row.crc32 = game->rom_crc32;
    g_rom_catalog_count = n + 1;
  }
  snes_mod_runtime_set_rom_catalog_c(g_rom_catalog, g_rom_catalog_count);
}

// Writes the default config.ini where there is none: 1 written, 0 when
// another copy of the program (or the user) made one meanwhile (it is
// theirs and stays), -1 when it could not be written.
int create_config_file(const char* path, const char* text) {
  const AtomicUpdateResult result = atomic_file_update_text(path, [&](const std::string&, bool exists, std::string* out) {
    if (exists) return false;
    *out = text;
    return true;
  });
  return result == kAtomicUpdateWritten ? 1 : result == kAtomicUpdateUnchanged ? 0 : -1;
}

// Makes sure a "config.ini" exists in the working folder (or beside the
// executable). A file that exists but cannot be read is never replaced: the
// user's settings stay on disk and this run uses the defaults.
void ensure_config_file(const DesktopGameHost* game, const char* anchor_word) {
  char text_buf[2112];
  const char* text = host_default_config_text(game, text_buf, sizeof(text_buf));
  struct stat st;
  if (lstat("config.ini", &st) == 0) {
    std::string reason;
    if (!user_file_readable("config.ini", kUserTextFileMax, &reason)) {
      fprintf(stderr, "[config.ini] config.ini exists but cannot be read (%s); using the defaults and leaving the "
                      "file as it is\n", reason.c_str());
    }
  } else if (const int made = create_config_file("config.ini", text); made >= 0) {
    // Whole or not at all: a first run cut short must not leave a partial
    // file that later runs would read and keep.
    if (made) printf("[config.ini] Generated config.ini in the anchored directory\n");
  } else if (g_program_path) {
    const char* slash = strrchr(g_program_path, '/');
    const char* bslash = strrchr(g_program_path, '\\');
    if (bslash > slash) slash = bslash;
    if (slash && size_t(slash - g_program_path) <= 1011) {
      char dir[1012], path[1024];
      snprintf(dir, sizeof(dir), "%.*s", int(slash - g_program_path), g_program_path);
      snprintf(path, sizeof(path), "%s/config.ini", dir);
      if (const int made = create_config_file(path, text); made >= 0) {
        if (made) printf("[config.ini] Generated %s\n", path);
        if (chdir(dir) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", dir);
      } else {
        fprintf(stderr, "Warning: could not write default config.ini to %s\n", path);
      }
    }
  }
  char cwd[kPathBufferSize];
  host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof(cwd)) ? cwd : "(unknown)",
                         anchor_word);
}

// The explicit ROM, else the default file beside the executable,
// else in the working folder.
const char* rom_candidate(const DesktopGameHost* game, const HostArgs* args, char* buf, size_t size) {
  if (args->rom) return args->rom;
  if (host_text_absent(game->rom_filename)) return nullptr;
  if (tessera_exe_dir_path(game->rom_filename, buf, size) && user_file_readable(buf, kUserRomFileMax)) return buf;
  if (user_file_readable(game->rom_filename, kUserRomFileMax)) return game->rom_filename;
  return nullptr;
}

// Mods target one ROM by its SHA-256. A build that names no digest takes the
// ROM this run starts with (the one given, the one beside the program, or the
// remembered one), and follows the ROM the launcher finally picks.
char s_mods_root[kPathBufferSize];
// The mods beside a program whose folder this run cannot write, read but
// never written; empty for any other run.
char s_mods_shared_root[kPathBufferSize];
char s_mods_rom_sha256[65];
bool s_mods_follow_rom;

// What the last failed start of the mods said: a later try in the same run
// (for the ROM finally chosen) that fails for the same reason says nothing.
std::string s_mods_told;

void mods_initialize(const DesktopGameHost* game, const char* sha) {
  g_mods_ready = snes_mod_runtime_initialize_shared_c(s_mods_root, s_mods_shared_root[0] ? s_mods_shared_root : nullptr,
                                                      game->mod_target, sha ? sha : "");
  if (!g_mods_ready) {
    const std::string why = snes_mod_runtime_last_error_c();
    if (why != s_mods_told) fprintf(stderr, "mods: unavailable: %s\n", terminal_escaped(why.c_str()).c_str());
    s_mods_told = why;
  } else {
    s_mods_told.clear();
    snprintf(g_mod_state_path, sizeof(g_mod_state_path), "%s/state.toml", s_mods_root);
  }
}

// Why the ROM file's bytes cannot be played, in the words the load says it
// with; empty when they can. The file's own faults (empty, an archive) come
// before the cartridge loader's reason, as the load meets them.
std::string rom_image_refusal(const uint8_t* rom, size_t size, bool with_cartridge) {
  if (size == 0) return "the file is empty";
  if (const char* kind = snes_rom_archive_kind(rom, size))
    return std::string("it is a ") + kind + " archive, not a ROM; extract the .sfc or .smc file from it first";
  char why[kCartRefusalSize] = "";
  if (with_cartridge && cart_image_refused(rom, size, why, sizeof why))
    return why[0] ? why : "it is not a cartridge image this program can run";
  return "";
}

// Whether the cartridge loader takes the ROM file at `rom`: 1 yes; 0 the file
// cannot be read (say a missing one); -1 it refuses it (an empty or cut file,
// an archive, a file no cartridge, a folder or other thing that is no file),
// told once per path with the reason the load gives.
int mods_rom_playable(const char* rom, std::string* unread = nullptr) {
  static char s_told[kPathBufferSize];
  size_t size = 0;
  std::string reason;
  char* bytes = ReadWholeFile(rom, &size, kUserRomFileMax, &reason);
  std::string why;
  if (!bytes) {
    if (!user_file_refused(errno)) {
      if (unread) *unread = errno ? strerror(errno) : reason;
      return 0;
    }
    why = errno == EISDIR ? "it is a folder, not a ROM file" : reason;
  } else {
    why = rom_image_refusal(reinterpret_cast<const uint8_t*>(bytes), size, true);
  }
  free(bytes);
  if (why.empty()) return 1;
  if (strcmp(s_told, rom) != 0)
    fprintf(stderr, "mods: the ROM %s cannot be played (%s): mods target no ROM until one that plays is chosen\n",
            terminal_escaped(rom).c_str(), why.c_str());
  snprintf(s_told, sizeof(s_told), "%s", rom);
  return -1;
}

// The digest of `rom` as the mod target, with a notice. Only a ROM the game
// can start becomes the target: the digest of one it refuses matches no mod
// and would stand for no game. 0 when unreadable, -1 when refused (told).
int mods_target_rom(const char* rom, std::string* unread = nullptr) {
  if (const int playable = mods_rom_playable(rom, unread); playable != 1) return playable;
  char digest[65];
  if (!snes_mod_runtime_rom_sha256_c(rom, digest)) return 0;
  if (s_mods_rom_sha256[0] && !strcmp(digest, s_mods_rom_sha256)) return 1;
  memcpy(s_mods_rom_sha256, digest, sizeof(digest));
  fprintf(stderr, "mods: this build names no ROM digest; mods target the ROM %s (SHA-256 %s)\n",
          terminal_escaped(rom).c_str(), digest);
  return 1;
}

void mods_start(const DesktopGameHost* game, const HostArgs* args) {
  s_mods_told.clear();
  if (host_text_absent(game->mod_target)) return;
  s_mods_shared_root[0] = 0;
  if (args->config || tessera_user_files_in_working_dir()) {
    snprintf(s_mods_root, sizeof(s_mods_root), "mods/preloaded");
    if (!tessera_user_file_read_beside_exe_path("mods/preloaded", s_mods_shared_root, sizeof(s_mods_shared_root)))
      s_mods_shared_root[0] = 0;
  } else if (!tessera_exe_dir_path("mods/preloaded", s_mods_root, sizeof(s_mods_root))) {
    return;
  }
  if (const char* sha = host_rom_sha256(game)) {
    mods_initialize(game, sha);
    return;
  }
  s_mods_follow_rom = true;
  char buf[kPathBufferSize];
  const char* rom = rom_candidate(game, args, buf, sizeof(buf));
  if (!rom && tessera_rom_cache_read(buf, sizeof(buf))) rom = buf;
  std::string unread;
  const int target = rom ? mods_target_rom(rom, &unread) : 0;
  if (target == 1) {
    mods_initialize(game, s_mods_rom_sha256);
    return;
  }
  // A ROM that is named but cannot be read (moved, deleted, not the
  // player's to read) is said as such: "no ROM known" would send the player
  // looking for a setting rather than for the file.
  if (target == 0 && rom && !unread.empty())
    fprintf(stderr,
            "mods: this build names no ROM digest, and the ROM %s cannot be read (%s); mods open once a ROM is "
            "chosen\n",
            terminal_escaped(rom).c_str(), unread.c_str());
  else if (target == 0)
    fprintf(stderr, "mods: this build names no ROM digest and no ROM is known yet; mods open once a ROM is chosen\n");
}

// After the ROM is resolved: a build that names no digest moves the mod
// target to that ROM when it is another one than the target so far.
void mods_follow_rom(const DesktopGameHost* game, const char* rom) {
  if (!s_mods_follow_rom) return;
  const bool had = s_mods_rom_sha256[0] != 0;
  char before[65];
  memcpy(before, s_mods_rom_sha256, sizeof(before));
  if (mods_target_rom(rom) != 1) return;
  if (!had || strcmp(before, s_mods_rom_sha256) != 0 || !g_mods_ready) mods_initialize(game, s_mods_rom_sha256);
}

// "KEYMAP_DUMP": which of twelve common keys (plain, with Shift, with Ctrl)
// each of nine host commands is bound to.
void keymap_report() {
  static const struct {
    const char* name;
    int command;
  } kCommands[] = {{"VolumeUp", kKeys_VolumeUp},   {"VolumeDown", kKeys_VolumeDown},   {"SaveStateMenu", kKeys_SaveStateMenu},
                   {"Rewind", kKeys_Rewind},       {"Screenshot", kKeys_Screenshot},   {"DisplayPerf", kKeys_DisplayPerf},
                   {"Pause", kKeys_Pause},         {"Reset", kKeys_Reset},             {"OpenLauncher", kKeys_OpenLauncher}};
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F,  SDLK_P,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,  SDLK_F8,  SDLK_R,  SDLK_L};
  static const struct {
    uint16_t mod;
    const char* prefix;
  } kMods[] = {{0, ""}, {3, "Shift+"}, {0xC0, "Ctrl+"}};
  for (const auto& c : kCommands) {
    char match[64] = "";
    for (SDL_Keycode key : kKeys)
      for (const auto& m : kMods)
        if (FindCmdForSdlKey(key, m.mod) == c.command) snprintf(match, sizeof(match), "%s%s", m.prefix, SDL_GetKeyName(key));
    fprintf(stderr, "[keymap] %s = %s\n", c.name, match[0] ? match : "(unbound among the probed keys)");
  }
}

// A WindowSize larger than the display's usable area is scaled down, in
// proportion, until it fits: the window system refuses (or fails on)
// windows far beyond any screen.
void FitWindowSizeToDisplay(int* w, int* h) {
  SDL_Rect bounds{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (!display || !SDL_GetDisplayUsableBounds(display, &bounds) || bounds.w < 1 || bounds.h < 1) return;
  if (*w <= bounds.w && *h <= bounds.h) return;
  const double f = std::min(double(bounds.w) / *w, double(bounds.h) / *h);
  const int fit_w = std::max(1, std::min(bounds.w, int(*w * f))), fit_h = std::max(1, std::min(bounds.h, int(*h * f)));
  fprintf(stderr, "[video] WindowSize %dx%d does not fit the display (%dx%d usable); using %dx%d\n", *w, *h, bounds.w,
          bounds.h, fit_w, fit_h);
  *w = fit_w;
  *h = fit_h;
}

// A WindowScale whose window would not fit the display's usable area comes
// down to the largest scale that does (the limit "bigger" keeps to), rather
// than opening partly off the screen.
void FitWindowScaleToDisplay(int* scale, int unit_w, int unit_h) {
  SDL_Rect bounds{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (!display || !SDL_GetDisplayUsableBounds(display, &bounds) || bounds.w < 1 || bounds.h < 1) return;
  // No window yet to ask for its borders.
  const int largest = std::max(1, WindowScaleLimit(unit_w, unit_h, bounds.w, bounds.h, kAssumedBorderTop,
                                                   kAssumedBorderSide, kAssumedBorderSide, kAssumedBorderSide));
  if (*scale <= largest) return;
  fprintf(stderr, "[video] WindowScale %d (%dx%d) does not fit the display (%dx%d usable); using %d (%dx%d)\n", *scale,
          *scale * unit_w, *scale * unit_h, bounds.w, bounds.h, largest, largest * unit_w, largest * unit_h);
  *scale = largest;
  g_current_window_scale = uint8_t(largest);
}

// The ROM file, read whole. A path that names no usable file is the user's
// mistake, told with the path and the reason (status 1, no crash report).
uint8_t* load_rom_file(const char* path, size_t* size) {
  std::string reason;
  uint8_t* rom = reinterpret_cast<uint8_t*>(ReadWholeFile(path, size, kUserRomFileMax, &reason));
  if (!rom && errno == EISDIR) HostUserError("unable to load rom '%s': it is a folder, not a ROM file", path);
  if (!rom) HostUserError("unable to load rom '%s': %s", path, reason.empty() ? strerror(errno) : reason.c_str());
  // The cartridge loader's own reason comes when the machine is built.
  if (const std::string why = rom_image_refusal(rom, *size, false); !why.empty())
    HostUserError("unable to load rom '%s': %s", path, why.c_str());
  return rom;
}

// The battery RAM file and the save-state slots of the cartridge just
// loaded. The game keeps "save.srm" (and its migration and backup) and the
// plain slot files "save<N>.sav"; any other cartridge gets files named after
// its SHA-256 (the rule the launcher's save row follows too) and states that
// carry that name, so playing it never touches the game's files and no state
// loads into a cartridge that did not make it.
void choose_cartridge_files(const DesktopGameHost* game, const uint8_t* rom, size_t size) {
  char name[32], id[17] = "";
  const bool is_game = snes_battery_file_name(rom, size, g_rom_identity_ok ? host_rom_sha256(game) : nullptr, name,
                                              sizeof name) == 1;
  if (!is_game) snprintf(id, sizeof id, "%.16s", name);
  RtlSetSramFileName(name);
  RtlSetSnapshotCartridge(id);
  char path[160];
  RtlSramFilePath(path, sizeof path);
  const char* whose = is_game ? "the game's cartridge" : "not the game's cartridge; the game's save is not touched";
  host_report_breadcrumb("battery save: %s (%s)", path, whose);
  host_report_breadcrumb("save state slot 1: %s (%s)", rtl_snapshot_slot_path(0).c_str(), whose);
}

// A ROM is remembered in "rom.cfg" only once it has loaded: a typo, a folder
// or an archive named on the command line never replaces the path the next
// start (SkipLauncher = 1 above all) relies on. An unchanged path is not
// written again.
void remember_rom(const char* path) {
  char remembered[kPathBufferSize];
  if (tessera_rom_cache_read(remembered, sizeof(remembered)) && !strcmp(remembered, path)) return;
  // Told whole on standard error: a breadcrumb's line would cut the reason
  // off behind two long paths.
  std::string error;
  if (!tessera_rom_cache_write(path, &error) && !error.empty())
    fprintf(stderr, "rom.cfg: %s\n", terminal_escaped(error.c_str()).c_str());
}

void apply_sound_sanity() {
  if (!ConfigAudioFreqValid(g_config.audio_freq)) g_config.audio_freq = 44100;
  if (!ConfigAudioChannelsValid(g_config.audio_channels)) g_config.audio_channels = 2;
  if (!ConfigAudioSamplesValid(g_config.audio_samples)) g_config.audio_samples = 2048;
}

}  // namespace

HostRelaunch g_relaunch;

int HostRelaunchArgs(const HostRelaunch* relaunch, const char* config_path, const char** out) {
  int n = 0;
  out[n++] = relaunch->open_launcher ? "--launcher" : "--no-launcher";
  if (config_path) {
    out[n++] = "--config";
    out[n++] = config_path;
  }
  if (relaunch->has_resume_state == 1) {
    out[n++] = "--resume-state";
    out[n++] = relaunch->resume_state_path;
  }
  out[n++] = "--rom";
  out[n++] = relaunch->rom_path;
  return n;
}

void HostPrepareIdentity(const DesktopGameHost* game) {
  build_revision_table(game);
  parse_expected_identity(game);
}

const uint8_t* HostExpectedSha256(uint32_t* crc32) {
  if (crc32) *crc32 = g_rom_identity_ok ? g_rom_crc32 : 0;
  return g_rom_identity_ok ? g_rom_sha256 : nullptr;
}

bool HostModsReady() { return g_mods_ready != 0; }
bool HostModsFollowRom() { return s_mods_follow_rom; }
void HostModsRetarget(const char* rom) {
  if (g_game && rom && *rom) mods_follow_rom(g_game, rom);
}
const char* HostModStatePath() { return g_mod_state_path; }
const char* HostRomPath() { return g_rom_path ? g_rom_path : ""; }

const RomRevision* HostRomCatalog(int* count) {
  if (count) *count = g_rom_catalog_count;
  return g_rom_catalog;
}

void GameReset() {
  if (g_game && g_game->on_reset) g_game->on_reset();
  if (g_frame_blend) recomp_frame_blend_reset(g_frame_blend);
  g_blend_frame = 0;
  g_reset_clock = 1;
}

void ConsoleReset() {
  host_report_breadcrumb("console reset");
  RtlReset(1);
  GameReset();
}

namespace {

// What a start-up step hands back: go on with the next step, or end the
// program with this exit status.
constexpr int kGoOn = -1;

// The descriptor, then the diagnostics that must be in place before anything
// else runs: the crash handler, the fatal-error box and the stdio buffering.
int start_diagnostics(const DesktopGameHost* game) {
  // The descriptor.
  if (!host_descriptor_apply(game)) {
    fputs("tessera_desktop_main: descriptor needs display_name and game_info\n", stderr);
    return 2;
  }
  tessera_opengl_set_viewport(game->gl_viewport);
  // Diagnostics.
  host_install_crash_handler();
  host_end_on_hang_up();
  host_install_fatal_box();
  atexit(post_mortem_atexit);
  static bool s_buffered = false;
  if (!s_buffered) {
    s_buffered = true;
    // Standard error is line-buffered: the crash handler writes its report
    // with write(2) and flushes no stdio stream, so whole lines must already
    // be out when a fault comes.
    setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof(s_stdout_buf));
    setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof(s_stderr_buf));
  }
  host_report_init(game->display_name, host_version(game));
  return kGoOn;
}

// The command line: --help ends the program here, and so does a switch it
// does not know or a frame-dump folder that cannot be used.
int read_command_line(int argc, char** argv, HostArgs* args) {
  g_program_path = argc >= 1 ? argv[0] : nullptr;
  if (!tessera_host_args_parse(&argc, &argv, args)) return 2;
  if (args->help) {
    tessera_host_args_usage(g_program_path, nullptr);
    fflush(stderr);
    return 0;
  }
  if (!tessera_host_args_reject_unknown(argc, argv, g_program_path, nullptr)) return 2;
  if (args->framedump && !FrameDump_Init(args->framedump)) {
    fflush(stderr);
    return 2;
  }
  // A scripted run, or one without a display anyone could see, never waits
  // on a message box.
  host_set_attended(!args->script && !HostGetenv("RUN_FRAMES") && host_display_is_interactive());
  return kGoOn;
}

// The working folder and the configuration, the settings migrations, and the
// revision table, the mods and the expected identity.
void configure(const DesktopGameHost* game, const HostArgs& args) {
  // Working folder and configuration. A run given its config.ini stays in
  // the folder it was started in, and keeps the files it shares with the
  // launcher (keybinds.ini, rom.cfg) there with its saves and mods.
  tessera_set_user_files_in_working_dir(args.config != nullptr);
  if (!args.config) {
    int unwritable = 0;
    const char* anchor = tessera_anchor_to_exe_dir(&unwritable) ? "ok" : "declined";
    if (!strcmp(anchor, "declined")) {
      SwitchDirectory();
      // An executable folder the player cannot write keeps none of the
      // player's files: the remembered ROM and the mods go to the working
      // folder with config.ini, keybinds.ini and the saves, or the ROM
      // would never be remembered and the mods never open. What lies there
      // is still read where the working folder has none of its own: the
      // program may be shared, with a remembered ROM and mods beside it.
      char exe_dir[kPathBufferSize];
      if (tessera_exe_dir_path("", exe_dir, sizeof exe_dir)) {
        tessera_set_user_files_in_working_dir(1, 1);
        if (unwritable) tessera_say_exe_dir_unwritable(exe_dir);
      }
    }
    ensure_config_file(game, anchor);
  }
  if (game->state_menu_defaults) ConfigUseStateMenuDefaults();
  if (game->ingame_launcher) ConfigUseInGameLauncherDefaults();
  ConfigSetPadSeats(host_pad_seats(game));
  ParseConfigFile(args.config);
  g_active_config_file = args.config;
  WsSettingsSetConfigPath(args.config);
  // One that is there but cannot be used still goes to the reader, which says why.
  if (user_file_readable("config.local.ini", kUserTextFileMax) || errno != ENOENT) ParseConfigFile("config.local.ini");
  if (game->rewind) ConfigEnableRewindKeys();
  static const WsHostConfig kWsHost = {&g_config.widescreen, &g_config.fullscreen, &g_config.display_aspect,
                                       &g_config.volume};
  WsSettingsBindHost(&kWsHost);
  static const WsMenuHostOps kMenuHost = {[](int on) { g_config.widescreen = on ? 1 : 0; },
                                          tessera_desktop_set_widescreen, tessera_desktop_set_display,
                                          tessera_desktop_set_volume};
  WsMenuBindHost(&kMenuHost);
  if (game->after_config) game->after_config();
  // Volume.
  if (g_config.volume < 0) g_config.volume = 0;
  if (g_config.volume > 100) g_config.volume = 100;
  g_sdl_audio_mixer_volume = VolumeToMixerGain(g_config.volume);
  // Key-map report.
  if (HostGetenv("KEYMAP_DUMP")) keymap_report();
  // From here on a rewrite of the file puts back only what the run changes.
  ConfigNoteFileValues();
  // Migrations.
  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - "
                           "(rewriting config.ini)");
    static const ConfigKeyName kKeys[] = {{"KeyMap", "VolumeUp"}, {"KeyMap", "VolumeDown"}};
    WriteConfigFileChanged(g_active_config_file, kKeys, 2);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) "
                           "(rewriting config.ini)", 3277);
    static const ConfigKeyName kKeys[] = {{"GamepadMap", "GamepadDeadzone"}};
    WriteConfigFileChanged(g_active_config_file, kKeys, 1);
  }
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);
  PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (game->ingame_launcher)
    PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");
  tier2_capture_configure(args.expose_coverage_mod ? 1 : g_config.expose_coverage_mod, g_config.coverage_capture,
                          args.coverage_capture);
  // Revisions, mods, expected identity.
  build_revision_table(game);
  mods_start(game, &args);
  parse_expected_identity(game);
  if (!g_rom_identity_ok) host_report_breadcrumb("rom identity: no expected digests in this build; the ROM is not "
                                                 "identity-checked");
}

// The ROM: straight into the game, or through the launcher, which may also
// end the program (quit, or a restart into a rebuilt binary). The mods are
// committed for the ROM chosen.
int choose_rom(const DesktopGameHost* game, const HostArgs& args) {
  char candidate_buf[kPathBufferSize];
  const char* candidate = rom_candidate(game, &args, candidate_buf, sizeof(candidate_buf));
  if (candidate && strlen(candidate) >= sizeof(g_rom_path_buf)) {
    fprintf(stderr, "ROM path is too long (%zu bytes; at most %zu)\n", strlen(candidate), sizeof(g_rom_path_buf) - 1);
    fflush(stderr);
    return 1;
  }
  if (const int status = HostChooseRom(game, &args, g_program_path, candidate, g_rom_path_buf, sizeof(g_rom_path_buf));
      status >= 0) {
    fflush(stdout);
    fflush(stderr);
    return status;
  }
  g_rom_path = g_rom_path_buf;
  host_report_breadcrumb("rom resolved: %s", g_rom_path);
  mods_follow_rom(game, g_rom_path);
  // A mod that does not fit this ROM stays out of the run, said on standard
  // error and on screen; what the user must settle first stops the run
  // with the mod named, in a box when someone can see one.
  if (g_mods_ready && !snes_mod_runtime_commit_for_play_c(g_rom_path))
    HostUserError("mods: plan rejected: %s", snes_mod_runtime_last_error_c());
  if (const char* port = getenv("TESSERA_DEBUG_PORT"); port && *port) {
    char* end = nullptr;
    const long v = strtol(port, &end, 0);
    if (*end || v < 1 || v > 65535) fprintf(stderr, "[main] Ignoring invalid TESSERA_DEBUG_PORT='%s'\n", port);
  }
  return kGoOn;
}

// The session's display and sound settings as the configuration leaves
// them; returns the window scale.
int apply_session_settings(const DesktopGameHost* game) {
  GamepadSlotsReset();
  const int extra = game->widescreen_capable ? (g_snes_width - 256) / 2 : 0;
  g_ws_active = extra != 0;
  g_ws_extra = extra;
  g_ppu_render_flags = g_config.new_renderer + g_config.no_sprite_limits * 8u;
  if (g_config.fullscreen == 1 || g_config.fullscreen == 2) g_win_flags ^= SDL_WINDOW_FULLSCREEN;
  int scale = g_config.window_scale ? g_config.window_scale : 2;
  if (scale > kConfigWindowScaleMax) scale = kConfigWindowScaleMax;
  g_current_window_scale = uint8_t(scale);
  apply_sound_sanity();
  return scale;
}

// The ROM and the machine, before SDL: a file that cannot be played is
// told before any window or device opens, and also where none could.
void build_machine(const DesktopGameHost* game) {
  size_t rom_size = 0;
  uint8_t* rom = load_rom_file(g_rom_path, &rom_size);
  host_report_breadcrumb("rom loaded: %u bytes", unsigned(rom_size));
  if (game->rom_loaded) game->rom_loaded(rom, rom_size);
  RtlRegisterGame(game->game_info);
  msu1_set_rom_path(g_rom_path);
  Snes* snes = SnesInit(rom, int(rom_size));
  host_report_breadcrumb("SnesInit: %s", snes ? "ok" : "FAILED");
  if (!snes)
    HostUserError("unable to load rom '%s': %s", g_rom_path,
                  *snes_load_error() ? snes_load_error() : "it is not a cartridge image this program can run");
  choose_cartridge_files(game, rom, rom_size);
  remember_rom(g_rom_path);
}

// The settings file by its full path: "config.ini" alone does not say in
// which folder the user must look.
std::string config_file_by_full_path() {
  const char* config = g_active_config_file ? g_active_config_file : "config.ini";
  char config_path[kPathBufferSize];
  if (!tessera_abspath(config, config_path, sizeof(config_path)))
    snprintf(config_path, sizeof(config_path), "%s", config);
  return config_path;
}

// A start-up step that cannot be done ends the run before anything is
// played. A player started from the desktop sees no standard output: the
// reason and what to do about it (`remedy`, may be empty) also go on standard
// error and into a box where someone can see one. The window, if it opened,
// goes first: alone it would only flash.
void tell_start_failure(const std::string& reason, const std::string& remedy) {
  std::string message = reason;
  if (!remedy.empty()) message += "\n" + remedy;
  fprintf(stderr, "Error: %s\n", message.c_str());
  fflush(stdout);
  fflush(stderr);
  if (g_window) SDL_HideWindow(g_window);
  host_show_error_box(message.c_str());
}

// Without a sound device the run ends as soon as its window opened.
void tell_no_sound_device() {
  const std::string reason = std::string("Failed to open audio device: ") + SDL_GetError();
  tell_start_failure(reason, "To play without sound, set EnableAudio = 0 in the [Sound] section of " +
                                 config_file_by_full_path() + ", or start the program with SDL_AUDIO_DRIVER=dummy.");
}

// SDL, the bindings, the window and its presenter, then the game's SPC
// player and the sound device.
int bring_up_sdl_and_window(const DesktopGameHost* game, int scale) {
  // SDL.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    // Kept before the breadcrumb, whose report refresh asks SDL again.
    char why[256];
    snprintf(why, sizeof why, "%s", SDL_GetError());
    host_report_breadcrumb("SDL_Init FAILED: %s", why);
    printf("Failed to init SDL: %s\n", why);
    tell_start_failure(std::string("Failed to init SDL: ") + why, "");
    return 1;
  }
  // Sound starts on its own and only when it is on: where no sound driver
  // starts at all, EnableAudio = 0 still plays, and with sound on the run
  // ends with the no-sound-device message and its remedy, not a failed SDL.
  char audio_init_error[256] = "";
  if (g_config.enable_audio == 1 && !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    snprintf(audio_init_error, sizeof audio_init_error, "%s", SDL_GetError());
    host_report_breadcrumb("SDL audio init FAILED: %s", audio_init_error);
  }
  const char* vd = SDL_GetCurrentVideoDriver();
  const char* ad = SDL_GetCurrentAudioDriver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
  // Bindings, window size, presenter choice.
  keybinds_init(g_program_path);
  int win_w, win_h;
  if (g_config.window_width && g_config.window_height) {
    win_w = g_config.window_width;
    win_h = g_config.window_height;
    FitWindowSizeToDisplay(&win_w, &win_h);
  } else {
    const int unit_w = host_window_unit_width(game, g_snes_width), unit_h = host_window_unit_height(game);
    FitWindowScaleToDisplay(&scale, unit_w, unit_h);
    win_w = scale * unit_w;
    win_h = scale * unit_h;
  }
  const int index = RendererChoiceIndex();
  // The file's choice put in the form the run uses (OutputMethod's renderer
  // by its name) is no change of the player's for a later rewrite to write.
  const uint64_t pending = ConfigUnwrittenChanges();
  RendererApply(index);
  ConfigAdoptSettings(pending, nullptr, 0);
  if (g_config.output_method == 2) {
    g_win_flags |= SDL_WINDOW_OPENGL;
    tessera_opengl_set_vsync(VSyncInterval());
    OpenGLRenderer_Create(&g_renderer_funcs);
  } else {
    g_renderer_funcs = kSdlRendererFuncs;
  }
  if (g_mods_ready) snes_mod_runtime_activate_plugins_c();
  if (g_config.frame_blend) {
    if (!g_frame_blend) g_frame_blend = recomp_frame_blend_create();
    if (!g_frame_blend) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      g_config.frame_blend = 0;
    } else {
      recomp_frame_blend_reset(g_frame_blend);
    }
  }
  g_blend_frame = 0;
  if (g_config.frame_blend) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
  snes_runahead_set_frames(g_config.run_ahead);
  snes_runahead_configure();
  // Window and presenter.
  g_window = SDL_CreateWindow(g_window_title, win_w, win_h, g_win_flags);
  if (!g_window) {
    const std::string why = SDL_GetError();  // before the breadcrumb, which asks SDL again
    host_report_breadcrumb("SDL_CreateWindow FAILED: %s", why.c_str());
    const std::string reason = "Failed to create window: " + why;
    printf("%s\n", reason.c_str());
    // The window asked for OpenGL, which the video driver may lack; SDL's
    // own renderer needs none.
    std::string remedy;
    if (g_config.output_method == 2)
      remedy = "To play, set OutputMethod = SDL and Renderer = auto in the [Graphics] section of " +
               config_file_by_full_path() + ".";
    tell_start_failure(reason, remedy);
    return 1;
  }
  SDL_SetWindowHitTest(g_window, HitTestCallback, nullptr);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", win_w, win_h, unsigned(g_win_flags));
  if (!g_renderer_funcs.Init(g_window)) {
    host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
    // Renderer named an SDL render driver this machine cannot make (Vulkan
    // without a Vulkan driver): Auto lets SDL pick one that works. Where SDL
    // or OutputMethod chose, that remedy would change nothing.
    std::string remedy;
    if (index != 0 && g_config.output_method == 0)
      remedy = "To play, set Renderer = auto in the [Graphics] section of " + config_file_by_full_path() +
               ", or pick Auto on the launcher's Settings page.";
    tell_start_failure(PresenterInitFailure(), remedy);
    return 1;
  }
  host_report_breadcrumb("renderer initialized: %s", g_config.output_method == 1   ? "sdl-software"
                                                     : g_config.output_method == 2 ? "opengl"
                                                                                   : "sdl");
  // The audio lock is the runtime's one mutex (it always exists);
  // the game's SPC player; the sound device.
  if (game->create_spc_player) {
    if (void* player = game->create_spc_player()) {
      g_spc_player = player;
      rtl_spc_player_reset(player);
      host_report_breadcrumb("SPC player initialized");
    }
  }
  if (g_config.enable_audio == 1) {
    if (audio_init_error[0]) {
      printf("Failed to open audio device: %s\n", audio_init_error);
      fflush(stdout);
      SDL_SetError("%s", audio_init_error);
      tell_no_sound_device();
      return 1;
    }
    if (!AudioOpenDevice(g_config.audio_freq)) {
      fflush(stdout);
      tell_no_sound_device();
      return 1;
    }
  } else {
    host_report_breadcrumb("audio disabled in config");
  }
  return kGoOn;
}

// What killed writes left behind is removed at start-up from exactly the
// folders this run writes the user's files into, and only the leftovers of
// the files it writes there. Such a folder may be the user's home: a file of
// anyone else's named like a temporary is no leftover of ours, nor is one of
// a file this run writes elsewhere (a --config run writes its own
// configuration, and no config.ini, in that file's folder).
struct LeftoverFolder {
  std::string dir, real;  // as written, and resolved to compare folders
  std::vector<std::string> names;
  bool reports = false;  // the run reports and crash reports
};

void add_leftover_folder(std::vector<LeftoverFolder>* folders, const std::string& dir,
                         std::initializer_list<const char*> names, bool reports = false) {
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  char resolved[PATH_MAX];
  const std::string real = realpath(folder.c_str(), resolved) ? resolved : folder;
  auto it = std::find_if(folders->begin(), folders->end(), [&](const LeftoverFolder& f) { return f.real == real; });
  if (it == folders->end()) it = folders->insert(folders->end(), LeftoverFolder{folder, real, {}, false});
  it->names.insert(it->names.end(), names.begin(), names.end());
  it->reports = it->reports || reports;
}

bool is_crash_report(const char* name) {
  const size_t n = strlen(name);
  return !strncmp(name, "crash_report_", 13) && n > 18 && !strcmp(name + n - 5, ".json");
}

void remove_leftovers(const HostArgs& args) {
  // The save roots, and the folder a linked battery file leads to.
  RtlRemoveSaveLeftovers();
  std::vector<LeftoverFolder> folders;
  // The configuration, and the launcher's window size beside it.
  std::string config_dir = ".", config_name = "config.ini";
  if (args.config) {
    const char* slash = strrchr(args.config, '/');
    config_name = slash ? slash + 1 : args.config;
    if (slash) config_dir = slash == args.config ? std::string("/") : std::string(args.config, slash);
  }
  add_leftover_folder(&folders, config_dir, {config_name.c_str(), "launcher-window.ini"});
  // The working folder: the run's reports, and the files the launcher keeps
  // there (the key bindings, the remembered ROM and its kin), which a
  // --config run keeps there too.
  add_leftover_folder(&folders, ".", {"keybinds.ini", "rom.cfg", "disc.cfg", "bios.cfg", "last_run_report.json"},
                      true);
  // Beside the executable (or its AppImage), unless --config keeps them in
  // the working folder: the game's key bindings and the remembered ROM.
  char exe_dir[kPathBufferSize];
  if (!tessera_user_files_in_working_dir() && tessera_exe_dir_path("", exe_dir, sizeof exe_dir))
    add_leftover_folder(&folders, exe_dir, {"keybinds.ini", "rom.cfg", "disc.cfg", "bios.cfg"});
  // The launcher's moderation list lives with its pictures.
  if (const char* base = SDL_GetBasePath()) add_leftover_folder(&folders, base, {"moderation.ini"});
  // The mods selection.
  add_leftover_folder(&folders, s_mods_root, {"state.toml"});
  for (const LeftoverFolder& folder : folders) {
    AtomicLeftoverRules rules;
    rules.own = [&folder](const char* name) {
      return std::find(folder.names.begin(), folder.names.end(), name) != folder.names.end() ||
             (folder.reports && is_crash_report(name));
    };
    atomic_file_remove_leftovers(folder.dir.c_str(), rules);
  }
}

// The battery save: the save folder checked, battery RAM read, and the
// leftovers of killed writes removed (after the read, which may still need a
// complete one). Lines meant for the player also go on screen.
void prepare_saves(const HostArgs& args) {
  RtlSramSetNoticeHook([](const char* text) { snes_osd_push(text, 8000); });
  RtlCheckSaveRoot();
  RtlReadSram();
  remove_leftovers(args);
}

// A state holds the machine (its memories and devices), not the guest's
// place in its code: that stays with the running frame driver, which before
// the first frame has none and would start the guest at its reset vector,
// over a state loaded now (the reset code sets everything up afresh, or
// waits for a sound unit that no longer answers as at power-on). So the
// guest boots first, unseen, until it has its frame interrupt going, and the
// state then loads into the running guest as a load key does in play. A
// guest that never turns the interrupt on gets a bounded boot.
constexpr int kBootFramesBeforeStateAtMost = 120;

void boot_guest_for_state() {
  int frames = 0;
  while (frames < kBootFramesBeforeStateAtMost && !(frames > 0 && g_snes && g_snes->nmi_enable)) {
    RtlRunFrame(0);
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
    frames++;
  }
  host_report_breadcrumb("guest booted in %d frame(s) before its state loads", frames);
}

bool file_exists(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

// An autosave slot file that is there but did not load at start may still
// hold the player's state (a file damaged by another program, or unreadable
// for a while), so this run's quit does not write over it. The file as it
// was then: a save into the slot during the run replaces it (a new file),
// and the quit then saves there as usual.
bool s_autosave_kept;
struct stat s_autosave_kept_file;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void keep_autosave_slot(SnapshotLoad outcome, const SnapshotLoadWhy& why) {
  const std::string path = rtl_snapshot_slot_path(0);
  // Nothing there (also when "saves" is a file, or leads nowhere) is no
  // file to keep.
  s_autosave_kept = stat(path.c_str(), &s_autosave_kept_file) == 0 || (errno != ENOENT && errno != ENOTDIR);
  if (!s_autosave_kept) return;
  fprintf(stderr, "[saves] The autosave in slot 1 (%s) did not load: %s; the game starts afresh, and the file is "
                  "kept as it is (this run does not autosave over it when it quits)\n",
          terminal_escaped(path.c_str()).c_str(), why.detail.c_str());
  // Another cartridge's state has been named on screen by the load.
  if (outcome != SnapshotLoad::kForeign) {
    char text[64];
    snprintf(text, sizeof text, "Slot 1 not loaded: %s", why.brief);
    snes_osd_push(text, 8000);
  }
}

// The quit's autosave; false when it was due and could not be written.
bool autosave_at_quit() {
  if (s_autosave_kept) {
    const std::string path = rtl_snapshot_slot_path(0);
    struct stat now;
    const bool there = stat(path.c_str(), &now) == 0;
    if ((there && same_file(now, s_autosave_kept_file)) || (!there && errno != ENOENT)) {
      fprintf(stderr, "[saves] Autosave not written: slot 1 (%s) did not load when this run started and is kept as "
                      "it is; to autosave again, move that file away or save into slot 1 while playing\n",
              terminal_escaped(path.c_str()).c_str());
      return true;
    }
  }
  // With its thumbnail, or the menu would go on showing the picture of an
  // older save in that slot.
  if (snes_savestate_save_slot(0)) return true;
  host_report_breadcrumb("autosave FAILED at quit");
  return false;
}

// The program's own restart file ("saves/resume.sav", written when the
// in-game launcher restarts the game) once it has loaded: it is the only
// copy of the position it holds, and of its battery RAM until that is on
// disk, so it stays until the run quits in order with its battery RAM
// written. A crash leaves it where it was. A state file the user named is
// never removed.
struct RestartFile {
  bool loaded = false;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
RestartFile s_restart_file;

// Whether `path` names the restart's own entry, "resume.sav" in this
// folder's "saves", however the path is spelled ("saves/resume.sav",
// "./saves/resume.sav", absolute): its folder is that folder and its name
// that name. A symbolic link to it, or another name (hard link) of the same
// file, is a file the user named, not the restart's. `st` gets the entry's
// own identity, not that of a link's target.
bool is_restart_file(const char* path, struct stat* st) {
  const char* own_name = strrchr(kRestartStatePath, '/') + 1;
  const std::string own_folder(kRestartStatePath, own_name - 1);
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
  struct stat in, own_in;
  return strcmp(name, own_name) == 0 && lstat(path, st) == 0 && S_ISREG(st->st_mode) &&
         stat(folder.c_str(), &in) == 0 && stat(own_folder.c_str(), &own_in) == 0 && in.st_dev == own_in.st_dev &&
         in.st_ino == own_in.st_ino;
}

// At an orderly quit: the restart file that loaded goes once the battery
// RAM it brought is on disk, unless a new restart replaced it since.
void remove_restart_file(bool battery_saved) {
  if (!s_restart_file.loaded) return;
  s_restart_file.loaded = false;
  const char* path = s_restart_file.path.c_str();
  struct stat now;
  if (!is_restart_file(path, &now) || now.st_dev != s_restart_file.dev || now.st_ino != s_restart_file.ino) return;
  if (!battery_saved) {
    host_report_breadcrumb("resume state %s: %s", "kept (the battery save failed)", path);
    return;
  }
  if (remove(path) == 0)
    host_report_breadcrumb("resume state %s: %s", "removed", path);
  else
    host_report_breadcrumb("resume state %s: %s (%s)", "could not be removed", path, strerror(errno));
}

// The autosave slot, then the state to resume (which wins), each loaded into
// the booted guest. The player chose neither here, so a battery save that
// holds other bytes than the state is kept before the state's battery RAM
// goes over it.
void load_starting_state(const HostArgs& args) {
  const bool autosave = g_config.autosave == 1;
  s_autosave_kept = false;
  s_restart_file = RestartFile{};
  if ((autosave && file_exists(rtl_snapshot_slot_path(0).c_str())) || file_exists(args.resume_state))
    boot_guest_for_state();
  if (autosave) {
    SnapshotLoadWhy why;
    const SnapshotLoad loaded = rtl_snapshot_load_slot(0, &why);
    if (loaded == SnapshotLoad::kLoaded) RtlSramStartingStateLoaded();
    if (loaded == SnapshotLoad::kFailed || loaded == SnapshotLoad::kForeign) keep_autosave_slot(loaded, why);
    GameReset();
  }
  if (args.resume_state) {
    SnapshotLoadWhy why;
    // Known before the load reads it: the file then is the one loaded.
    struct stat st;
    const bool own = is_restart_file(args.resume_state, &st);
    if (rtl_snapshot_load_file(args.resume_state, &why) == SnapshotLoad::kLoaded) {
      RtlSramStartingStateLoaded();
      GameReset();
      host_report_breadcrumb("resume state %s: %s", "loaded", args.resume_state);
      if (own) s_restart_file = RestartFile{true, args.resume_state, st.st_dev, st.st_ino};
    } else {
      host_report_breadcrumb("resume state %s: %s (%s)", "FAILED to load (kept)", args.resume_state,
                             why.detail.c_str());
    }
  }
}

// What the first frame starts from: the battery save, the pads, the autosave
// or the state to resume, the input script, the frame dump and rewind. What
// the start has to tell the player goes on screen together as play begins:
// a later notice would otherwise hide an earlier one (a newer copy of the
// save to take back) before any frame showed it.
void prepare_play(const DesktopGameHost* game, const HostArgs& args) {
  snes_osd_gather_begin();
  PreparePpuFrame();
  MkDir("saves");
  prepare_saves(args);
  OverlaySelftestPadAttach();
  OpenAllGamepads();
  // The autosave slot is the menu's first; the menu and a save there say so.
  snes_savestate_set_autosave_slot(g_config.autosave == 1 ? 0 : -1);
  // Before any frame runs, the boot for a state included: every frame runs
  // with the timing of play.
  RtlEnableExtendedFrameTiming();
  load_starting_state(args);
  if (args.script) LoadScript(args.script);
  if (game->rewind) snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
  if (args.paused) g_paused = 1;
  // What the mod commit left out of this run, on screen as play begins.
  if (g_mods_ready) snes_osd_push(snes_mod_runtime_play_notice_c(), 8000);
  snes_osd_gather_end();
}

// While a write at quit waits for a folder another program holds (a copy
// of the game stopped in the middle of its write): the window says so and
// stays drawn, and events are taken (a second close changes nothing).
bool s_quit_wait_shown = false;
void quit_wait_hook(const char* folder, double seconds_left) {
  if (!g_window) return;
  if (!s_quit_wait_shown) {
    s_quit_wait_shown = true;
    char text[160];
    snprintf(text, sizeof text, "Waiting for %s: another program holds it (up to %.0f s)", folder,
             std::ceil(seconds_left));
    snes_osd_push(text, int(seconds_left * 1000) + 2000);
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  PresentStillFrame();
}

// After the main loop: the saves and settings written back, everything
// closed in reverse, and the restart the in-game launcher asked for. Returns
// the exit status: a battery save, an autosave or changed settings that
// could not be written end with 1 (the reason is on standard error), not as
// a run that went well.
int shut_down(const DesktopGameHost* game) {
  // The writes below wait a while for a folder another program holds; the
  // battery RAM goes to a copy of its own when it stays held.
  atomic_file_set_wait_hook(quit_wait_hook);
  // The quit is a request of its own: what its writes meet is said, though
  // a press or a PLAY said it before.
  write_notice_new_request();
  std::optional<AtomicLockWait> quit_wait;
  quit_wait.emplace(RtlSramQuitWaitSeconds());
  // A save folder held for as long as the quit waits gets this run's
  // battery RAM in a copy of its own, whichever write is waiting then.
  quit_wait->set_poll(RtlSramQuitWaitPoll);
  const bool autosaved = g_config.autosave != 1 || autosave_at_quit();
  bool settings_kept = true;
  if (g_volume_changed || g_fullscreen_changed) {
    const std::string changed = ConfigUnwrittenText();
    std::string failure;
    // A file left alone on purpose (read-only, unreadable) was said at the
    // write; a write that failed loses what the player set in this run.
    if (!WriteConfigFile(g_active_config_file, &failure) && !failure.empty()) {
      settings_kept = false;
      fprintf(stderr, "[config.ini] this run's settings (%s) are not kept: %s\n", changed.c_str(), failure.c_str());
      host_report_breadcrumb("settings write FAILED at quit");
    }
  }
  const bool battery_saved = RtlWriteSram() != 0;
  if (!battery_saved) host_report_breadcrumb("battery save FAILED at quit");
  quit_wait.reset();
  atomic_file_set_wait_hook(nullptr);
  remove_restart_file(battery_saved);
  snes_rewind_shutdown();
  snes_runahead_shutdown();
  recomp_frame_blend_destroy(g_frame_blend);
  g_frame_blend = nullptr;
  if (game->shutdown) game->shutdown();
  g_spc_player = nullptr;  // the game's object, which its shutdown may have freed
  OverlaySelftestPadDetach();
  AudioCloseDevice();
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
  if (g_relaunch.requested == 1) {
    const char* relaunch_args[8];
    const int n = HostRelaunchArgs(&g_relaunch, g_active_config_file, relaunch_args);
    if (tessera_host_relaunch(n, relaunch_args)) {
      host_report_breadcrumb("in-game launcher: restarted");
    } else {
      host_report_breadcrumb("in-game launcher: restart FAILED; start the game again");
      fflush(stdout);
      fflush(stderr);
      return 1;
    }
  }
  // Dumps or pictures asked for and not written, or a battery save or an
  // autosave that failed, fail the run.
  const bool failed = FrameDump_Failed() || PresentPictureFailed() || !battery_saved || !autosaved || !settings_kept;
  const int status = failed ? 1 : ScriptFailed() ? 3 : 0;
  fflush(stdout);
  fflush(stderr);
  return status;
}

}  // namespace

int tessera_desktop_main(const DesktopGameHost* game, int argc, char** argv) {
  if (const int status = start_diagnostics(game); status != kGoOn) return status;
  HostArgs args;
  if (const int status = read_command_line(argc, argv, &args); status != kGoOn) return status;
  configure(game, args);
  if (const int status = choose_rom(game, args); status != kGoOn) return status;
  const int scale = apply_session_settings(game);
  build_machine(game);
  if (const int status = bring_up_sdl_and_window(game, scale); status != kGoOn) return status;
  prepare_play(game, args);
  RunMainLoop();
  return shut_down(game);
}
