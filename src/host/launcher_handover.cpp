#include "host/launcher_handover.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "diag/host_report.h"
#include "host/codegen_host.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/presenter.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "mods/mod_provider.h"
#include "services/rom_identity.h"
#include "services/rom_resolve.h"

namespace {

RecompLauncherCRomRevision* g_launcher_revisions;
char s_region_label[64];
char s_shader_path[512];

// The playback devices SDL reports, by name, for the launcher's "Output
// device" list; kept until the next seed replaces them.
std::vector<std::string> s_audio_device_names;
std::vector<const char*> s_audio_device_ptrs;

void list_audio_devices(RecompLauncherCGame* b) {
  s_audio_device_names.clear();
  s_audio_device_ptrs.clear();
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    host_report_breadcrumb("launcher: no audio output list: %s", SDL_GetError());
    return;
  }
  int count = 0;
  if (SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count)) {
    for (int i = 0; i < count; i++)
      if (const char* name = SDL_GetAudioDeviceName(devices[i]); name && *name) s_audio_device_names.emplace_back(name);
    SDL_free(devices);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  for (const std::string& name : s_audio_device_names) s_audio_device_ptrs.push_back(name.c_str());
  b->audio_device_names = s_audio_device_ptrs.empty() ? nullptr : s_audio_device_ptrs.data();
  b->audio_device_count = int32_t(s_audio_device_ptrs.size());
}

// A build that names no ROM digest: the launcher's mod commit first makes the
// ROM it commits for the mod target, so a ROM picked in the launcher can be
// played with its mods.
RecompLauncherCModProvider s_retargeting_provider;
int (*s_runtime_commit)(void*, const char*);

int commit_retargeting(void* user, const char* rom_path) {
  HostModsRetarget(rom_path);
  return s_runtime_commit(user, rom_path);
}

const RecompLauncherCModProvider* runtime_provider() {
  const RecompLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
  if (!p || !HostModsFollowRom()) return p;
  s_retargeting_provider = *p;
  s_runtime_commit = p->commit;
  s_retargeting_provider.commit = commit_retargeting;
  return &s_retargeting_provider;
}

// The Credits page: this program and what it is built with.
const char kCredits[] =
    "Tessera: the game's own routines, translated to run natively, with a 65C816 interpreter and console "
    "emulation for the rest. It plays only from your own ROM dump.\n"
    "\n"
    "Built with:\n"
    "- SDL 3 (windows, input, sound): zlib License.\n"
    "- Dear ImGui (this launcher): MIT License.\n"
    "- stb_image (shader lookup textures, launcher images): public domain or MIT License.\n"
    "\n"
    "Fonts, from the Debian packages fonts-lato, fonts-noto-core and fonts-noto-cjk (not part of this program's "
    "files): Lato, Noto Sans Symbols 2 and Noto Sans CJK, each under the SIL Open Font License 1.1.\n"
    "\n"
    "The shader presets in assets/shaders are this project's own.";

const char* const kBuiltinAspectLabels[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

int describe_rom(void* user, const uint8_t* data, uint64_t size, char* text, int text_size) {
  return HostDescribeRom(user, data, size_t(size), text, text_size > 0 ? size_t(text_size) : 0);
}

char fold_hex(char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; }

bool revision_accepted(const RomRevision& row, const DesktopGameHost* game) {
  if (game->rom_sha256 && strlen(game->rom_sha256) == 64) return HostDigestTextEqual(row.sha256, game->rom_sha256);
  for (int i = 0; game->accepted_sha1 && i < game->accepted_sha1_count; i++)
    if (HostDigestTextEqual(row.sha1, game->accepted_sha1[i])) return true;
  return false;
}

void seed_revisions(RecompLauncherCGame* block, const DesktopGameHost* game) {
  free(g_launcher_revisions);
  g_launcher_revisions = nullptr;
  int count = 0;
  const RomRevision* rows = HostRomCatalog(&count);
  if (!rows || count <= 0) return;
  g_launcher_revisions = static_cast<RecompLauncherCRomRevision*>(calloc(size_t(count), sizeof(RecompLauncherCRomRevision)));
  if (!g_launcher_revisions) return;
  for (int i = 0; i < count; i++) {
    RecompLauncherCRomRevision& r = g_launcher_revisions[i];
    r.label = rows[i].label;
    r.sha256 = rows[i].sha256;
    r.sha1 = rows[i].sha1;
    r.crc32 = rows[i].crc32;
    r.note = rows[i].note;
    r.accepted = revision_accepted(rows[i], game) ? 1 : 0;
  }
  block->revisions = g_launcher_revisions;
  block->revision_count = count;
}

// The game block cleared, with what the game card judges a ROM by: the
// game's name, the console, the digests and revisions it expects.
void seed_rom_identity(RecompLauncherCGame* b, const DesktopGameHost* game) {
  memset(b, 0, sizeof(*b));
  b->title = game->display_name;
  if (!host_text_absent(game->region)) {
    snprintf(s_region_label, sizeof(s_region_label), "(%s)", game->region);
    b->subtitle = s_region_label;
  }
  uint32_t crc = 0;
  const uint8_t* sha = HostExpectedSha256(&crc);
  b->expected_crc32 = crc;
  b->has_expected_crc32 = sha ? 1 : 0;
  b->expected_sha256 = sha ? reinterpret_cast<const uint8_t(*)[32]>(sha) : nullptr;
  b->expected_sha256_count = sha ? 1 : 0;
  b->expected_sha1 = game->accepted_sha1;
  b->expected_sha1_count = game->accepted_sha1 ? game->accepted_sha1_count : 0;
  b->system_name = "SUPER NINTENDO";
  b->media_noun = "ROM";
  seed_revisions(b, game);
  b->revision_note = host_rom_hint(game);
  b->describe_rom = describe_rom;
  b->describe_rom_user = nullptr;
}

int direct_path(const DesktopGameHost* game, const char* program_path, const char* candidate, char* out,
                size_t size) {
  const char* list[2] = {program_path ? program_path : "tessera", candidate};
  const uint8_t* sha = HostExpectedSha256(nullptr);
  RomIdentityRequirement req = {};
  req.sha256 = sha ? game->rom_sha256 : nullptr;
  req.rows = HostRomCatalog(&req.row_count);
  req.name = game->display_name;
  req.hint = host_rom_hint(game);
  if (tessera_launcher_resolve_rom_identity(candidate ? 2 : 1, list, out, size, &req)) return -1;
  tessera_host_args_usage(program_path, nullptr);
  fprintf(stderr, "\nYou must legally own a copy of %s.\n", game->display_name);
  fflush(stderr);
  return 1;
}

}  // namespace

bool HostDigestTextEqual(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; a++, b++)
    if (fold_hex(*a) != fold_hex(*b)) return false;
  return *a == *b;
}

HostLaunchRoute HostLaunchRouteFor(const HostArgs* args, char* remembered, size_t size) {
  if (args->paused || args->script || args->framedump) return kHostRouteDirect;
  if (const char* driver = getenv("SDL_VIDEODRIVER"); driver && !strcmp(driver, "dummy")) return kHostRouteDirect;
  if (args->no_launcher) return kHostRouteDirect;
  if (const char* off = getenv("TESSERA_NO_LAUNCHER"); off && *off) return kHostRouteDirect;
  if (args->rom && !args->launcher) return kHostRouteDirect;
  if (args->launcher) return kHostRouteLauncher;
  if (g_config.skip_launcher == 1 && tessera_rom_cache_read(remembered, size)) {
    // Skipped, a remembered ROM the game cannot start would end every start
    // in the error box, with no way left to the launcher but editing
    // config.ini; the launcher shows it with the card's reason instead. The
    // card's own check judges, so the two never disagree; it needs only the
    // card's view of the game, not the launcher's settings, sound outputs
    // and jobs.
    auto block = std::make_unique<RecompLauncherCGame>();
    seed_rom_identity(block.get(), g_game);
    char why[1024];
    if (!launcher_model_rom_refused(block.get(), remembered, why, sizeof(why))) return kHostRouteRemembered;
    host_report_breadcrumb("launcher not skipped (SkipLauncher=1, cached rom cannot be played): %s", why);
  }
  return kHostRouteLauncher;
}

int HostChooseRom(const DesktopGameHost* game, const HostArgs* args, const char* program_path, const char* candidate,
                  char* out, size_t size) {
  out[0] = 0;
  const HostLaunchRoute route = HostLaunchRouteFor(args, out, size);
  if (route == kHostRouteRemembered) {
    host_report_breadcrumb("launcher skipped (SkipLauncher=1, cached rom)");
    return -1;
  }
  out[0] = 0;
  if (route == kHostRouteDirect) return direct_path(game, program_path, candidate, out, size);

  const char* config_path = g_active_config_file ? g_active_config_file : "config.ini";
  host_report_breadcrumb("launcher: opening GUI");
  // Both blocks are large; they live for this call only.
  RecompLauncherCSettings* settings = new RecompLauncherCSettings;
  RecompLauncherCGame* block = new RecompLauncherCGame;
  LauncherSeed(settings, block, config_path, 0);
  // What the launcher is given, to tell what was changed in it.
  RecompLauncherCSettings* seeded = new RecompLauncherCSettings(*settings);
  char initial[1024] = "";
  if (args->rom)
    snprintf(initial, sizeof(initial), "%s", args->rom);
  else if (candidate)
    snprintf(initial, sizeof(initial), "%s", candidate);
  else
    tessera_rom_cache_read(initial, sizeof(initial));
  char picked[1024] = "";
  const int action = recomp_launcher_run_window(g_launcher_title, settings, block, ".", initial[0] ? initial : nullptr,
                                                picked, int(sizeof(picked)));
  host_report_breadcrumb("launcher: action=%d rom=%s", action, picked[0] ? picked : "(none)");
  const bool settled = settings->netplay_session.settled != 0;
  if (block->netplay_view_changed && !(action == kRecompLauncherLaunch && settled)) block->netplay_view_changed(0);
  int status = -1;
  if (action == kRecompLauncherNoWindow) {
    status = direct_path(game, program_path, candidate, out, size);
  } else {
    LauncherCommit(settings, config_path, seeded);
    if (action == kRecompLauncherLaunch) {
      if (!picked[0]) {
        fprintf(stderr, "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file picker\n",
                settled ? " (netplay match)" : "");
        fflush(stderr);
        status = 1;
      } else {
        snprintf(out, size, "%s", picked);
      }
    } else if (action == kRecompLauncherRelaunch) {
      delete settings;
      delete seeded;
      delete block;
      tessera_codegen_host_relaunch_or_exit(picked);
    } else if (action == kRecompLauncherQuit) {
      host_report_breadcrumb("exit: player quit from the launcher");
      status = 0;
    } else {
      status = direct_path(game, program_path, candidate, out, size);
    }
  }
  delete settings;
  delete seeded;
  delete block;
  return status;
}

namespace {

// The launcher's settings block from a configuration: the user's (`user`), or
// the built-in one behind "Restore Defaults", which reads as a file that names
// no player source and no renderer.
void seed_settings(RecompLauncherCSettings* s, const Config& c, const DesktopGameHost* game, bool user) {
  memset(s, 0, sizeof(*s));
  s->output_method = c.output_method;
  s->window_scale = c.window_scale ? c.window_scale : 2;
  s->fullscreen = c.fullscreen;
  s->ignore_aspect_ratio = c.ignore_aspect_ratio;
  s->linear_filtering = c.linear_filtering;
  s->display_aspect = c.display_aspect > 2 ? 0 : c.display_aspect;
  if (c.shader_path) snprintf(s->shader_path, sizeof(s->shader_path), "%s", c.shader_path);
  s->enable_audio = c.enable_audio;
  s->audio_freq = c.audio_freq;
  s->volume = c.volume;
  snprintf(s->audio_device, sizeof(s->audio_device), "%s", c.audio_device);
  for (int n = 0; n < 8; n++) {
    if (user && ConfigHasPlayerSource(n))
      s->player_source[n] = c.player_source[n];
    else
      s->player_source[n] = n == 0 ? c.enable_gamepad[0] + 1 : c.enable_gamepad[n] * 2;
    s->deadzone_pct[n] = (c.gamepad_deadzone * 100 + 16383) / 32767;
  }
  s->skip_launcher = c.skip_launcher;
  s->msu1_enabled = 0;
  s->frame_blend = c.frame_blend;
  s->run_ahead = c.run_ahead;
  s->vsync = c.vsync == 0 ? 2 : c.vsync == 1 ? 1 : c.vsync == 2 ? 3 : 1;
  // Start-up tells what the choice means for the run; the launcher shows it.
  s->renderer_index = user ? RendererChoiceIndex(false) : 0;  // 0 is Auto
  // The launcher writes the Renderer line from this text: the built-in
  // choice is written "auto", as the host's own writer does.
  if (!user) snprintf(s->renderer_id, sizeof(s->renderer_id), "%s", "auto");
  if (game->rewind) {
    s->rewind_enabled = c.rewind_enabled;
    s->rewind_depth = c.rewind_depth;
    s->rewind_interval = c.rewind_interval;
  }
}

}  // namespace

void LauncherSeed(RecompLauncherCSettings* s, RecompLauncherCGame* b, const char* config_path, int in_game) {
  const DesktopGameHost* game = g_game;
  const Config& c = g_config;
  RendererEnumerate();
  seed_settings(s, c, game, true);
  static Config s_default_config;
  static RecompLauncherCSettings s_default_settings;
  ConfigBuiltinDefaults(&s_default_config);
  seed_settings(&s_default_settings, s_default_config, game, false);

  seed_rom_identity(b, game);
  b->widescreen_offered = int32_t(game->widescreen_offered);
  b->msu1_offered = int32_t(game->msu1_offered);
  b->player_count = game->pad_seats >= 2 ? game->pad_seats : 1;
  b->sram_path = in_game ? nullptr : game->battery_path;
  b->config_path = config_path;
  b->renderer_offered = b->vsync_offered = b->frame_blend_offered = b->run_ahead_offered = 1;
  b->renderer_labels = g_renderer_label_ptr;
  b->renderer_count = g_renderer_count;
  if (game->aspect_labels) {
    if (game->aspect_label_count > 0) {
      b->aspect_labels = game->aspect_labels;
      b->aspect_count = game->aspect_label_count;
      b->aspect_title = host_aspect_title(game);
      b->aspect_help = game->aspect_help;
    }
  } else if (game->display_aspect_option) {
    b->aspect_labels = kBuiltinAspectLabels;
    b->aspect_count = 3;
    b->aspect_title = "Display aspect";
    b->aspect_help = "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a "
                     "square. Also controls pixel proportions in adaptive widescreen.";
    b->display_aspect_offered = 1;
  }
  b->shader_offered = int32_t(game->shader_option);
  if (game->shader_option) snprintf(s->shader_path, sizeof(s->shader_path), "%s", c.shader_path ? c.shader_path : "");
  b->rewind_offered = game->rewind ? 1 : 0;
  b->in_game = in_game;
  b->in_game_launcher_offered = game->ingame_launcher ? 1 : 0;
  b->mod_provider = game->mod_provider ? game->mod_provider() : nullptr;
  if (!b->mod_provider && HostModsReady()) b->mod_provider = runtime_provider();
  list_audio_devices(b);
  b->defaults = &s_default_settings;
  b->credits_text = kCredits;
  if (!in_game) tessera_codegen_host_autowire(b, game->display_name);
  if (game->configure_launcher) game->configure_launcher(b);
}

namespace {

bool differs(const int32_t& now, const int32_t& seeded) { return now != seeded; }
template <size_t N>
bool differs(const char (&now)[N], const char (&seeded)[N]) {
  return strncmp(now, seeded, N) != 0;
}

// The host's keys of the file whose settings were changed in the launcher
// (`s` against the block it was given, `seeded`); 35 at most.
int changed_keys(const RecompLauncherCSettings* s, const RecompLauncherCSettings* seeded, const DesktopGameHost* game,
                 ConfigKeyName* out) {
  static const char* const kSource[8] = {"SourceP1", "SourceP2", "SourceP3", "SourceP4",
                                         "SourceP5", "SourceP6", "SourceP7", "SourceP8"};
  static const char* const kGamepad[8] = {"EnableGamepad1", "EnableGamepad2", "EnableGamepad3", "EnableGamepad4",
                                          "EnableGamepad5", "EnableGamepad6", "EnableGamepad7", "EnableGamepad8"};
  int n = 0;
  auto put = [&](bool changed, const char* section, const char* key) {
    if (changed) out[n++] = ConfigKeyName{section, key};
  };
  // The renderer and OutputMethod name one choice: both follow either.
  const bool renderer = differs(s->output_method, seeded->output_method) ||
                        differs(s->renderer_index, seeded->renderer_index);
  put(renderer, "Graphics", "OutputMethod");
  put(renderer, "Graphics", "Renderer");
  put(differs(s->window_scale, seeded->window_scale), "Graphics", "WindowScale");
  put(differs(s->fullscreen, seeded->fullscreen), "Graphics", "Fullscreen");
  put(differs(s->linear_filtering, seeded->linear_filtering), "Graphics", "LinearFiltering");
  put(differs(s->frame_blend, seeded->frame_blend), "Graphics", "FrameBlend");
  put(differs(s->vsync, seeded->vsync), "Graphics", "VSync");
  put(game->display_aspect_option && differs(s->display_aspect, seeded->display_aspect), "Graphics", "DisplayAspect");
  put(game->shader_option && differs(s->shader_path, seeded->shader_path), "Graphics", "Shader");
  put(differs(s->enable_audio, seeded->enable_audio), "Sound", "EnableAudio");
  put(differs(s->audio_freq, seeded->audio_freq), "Sound", "AudioFreq");
  put(differs(s->volume, seeded->volume), "Sound", "Volume");
  put(differs(s->audio_device, seeded->audio_device), "Sound", "AudioDevice");
  put(differs(s->skip_launcher, seeded->skip_launcher), "General", "SkipLauncher");
  put(differs(s->run_ahead, seeded->run_ahead), "General", "RunAhead");
  for (int p = 0; p < 8; p++) {
    const bool source = differs(s->player_source[p], seeded->player_source[p]);
    put(source, "Controller", kSource[p]);
    put(source, "GamepadMap", kGamepad[p]);
  }
  put(differs(s->deadzone_pct[0], seeded->deadzone_pct[0]), "GamepadMap", "GamepadDeadzone");
  if (game->rewind) {
    put(differs(s->rewind_enabled, seeded->rewind_enabled), "Rewind", "Enabled");
    put(differs(s->rewind_depth, seeded->rewind_depth), "Rewind", "Depth");
    put(differs(s->rewind_interval, seeded->rewind_interval), "Rewind", "Interval");
  }
  return n;
}

}  // namespace

int LauncherCommit(const RecompLauncherCSettings* s, const char* config_path, const RecompLauncherCSettings* seeded) {
  const DesktopGameHost* game = g_game;
  Config& c = g_config;
  // Settings this run changed before the launcher opened and has not written.
  const uint64_t pending = ConfigUnwrittenChanges();
  c.output_method = uint8_t(s->output_method);
  c.window_scale = uint8_t(s->window_scale);
  c.fullscreen = uint8_t(s->fullscreen);
  c.ignore_aspect_ratio = s->ignore_aspect_ratio != 0;
  c.linear_filtering = s->linear_filtering != 0;
  c.skip_launcher = s->skip_launcher != 0;
  c.frame_blend = s->frame_blend != 0;
  if (game->display_aspect_option) c.display_aspect = s->display_aspect >= 3 ? 0 : uint8_t(s->display_aspect);
  if (game->shader_option) {
    snprintf(s_shader_path, sizeof(s_shader_path), "%s", s->shader_path);
    c.shader_path = s_shader_path[0] ? s_shader_path : nullptr;
  }
  // The user's own switch: a machine without a sound device keeps it off.
  c.enable_audio = s->enable_audio != 0;
  c.audio_freq = uint16_t(s->audio_freq);
  c.volume = s->volume < 0 ? 0 : s->volume > 100 ? 100 : s->volume;
  snprintf(c.audio_device, sizeof(c.audio_device), "%s", s->audio_device);
  g_sdl_audio_mixer_volume = VolumeToMixerGain(c.volume);
  for (int n = 0; n < 8; n++) {
    // Seats the game does not have keep what the file said: the launcher
    // shows only the game's seats and its other values mean nothing.
    if (n >= 2 && game->pad_seats < n + 1) continue;
    c.player_source[n] = s->player_source[n];
    c.enable_gamepad[n] = s->player_source[n] == 2;
  }
  c.gamepad_deadzone = (s->deadzone_pct[0] * 32767 + 50) / 100;
  c.run_ahead = s->run_ahead;
  if (game->rewind) {
    c.rewind_enabled = s->rewind_enabled != 0;
    if (s->rewind_depth > 0) c.rewind_depth = s->rewind_depth;
    if (s->rewind_interval > 0) c.rewind_interval = s->rewind_interval;
  }
  c.vsync = s->vsync == 3 ? 2 : s->vsync == 2 ? 0 : 1;
  RendererApply(s->renderer_index);
  if (seeded) {
    // The file may have been edited while the launcher was open: only what
    // was changed in the launcher goes back, the rest stays as the file has it.
    ConfigKeyName changed[40];
    const int count = changed_keys(s, seeded, game, changed);
    WriteConfigFileChanged(config_path, changed, count);
    // The rest came back as the launcher shows them (a window scale of 0 as
    // 2, the sources of a file that names none from the pad switches): no
    // change of the player's that a later rewrite should put over the file.
    ConfigAdoptSettings(pending, changed, count);
  } else {
    WriteConfigFile(config_path);
  }
  ConfigReloadKeyMap(config_path);
  return ConfigReloadGamepadMap(config_path);
}
