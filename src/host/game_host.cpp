/*
 * Turns the record a game hands over into the values the desktop host runs on, putting a default
 * wherever the record is null or a field is unset. host_descriptor_apply is the start-up step: it
 * checks the record, then publishes it in g_game and fills the title, rate and frame-size globals.
 * The small getters take the record as an argument, so they also work before that step. The text
 * builders write into the caller's buffer but may return a different pointer or null.
 */
#include "host/game_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/config.h"

const DesktopGameHost* g_game = nullptr;
char g_window_title[128] = "";
char g_launcher_title[160] = "";
double g_simulation_hz = kDefaultSimulationHz;
int g_snes_width = 256;
int g_snes_height = 224;

double host_simulation_hz(const DesktopGameHost* game) {
  // "Not greater than 0" also catches NaN, which compares false to everything.
  if (!game || !(game->simulation_hz > 0)) return kDefaultSimulationHz;
  return game->simulation_hz;
}

int host_frame_width(const DesktopGameHost* game) { return game && game->frame_width > 0 ? game->frame_width : 256; }
int host_frame_height(const DesktopGameHost* game) {
  return game && game->frame_height > 0 ? game->frame_height : 224;
}

// Without a hook the width is stretched by 5/4 and rounded to the nearest pixel: 256 gives 1282 /
// 4 = 320, which with the default height of 240 makes a 4:3 unit.
int host_window_unit_width(const DesktopGameHost* game, int frame_width) {
  if (game && game->window_unit_width) return game->window_unit_width(frame_width);
  return (frame_width * 5 + 2) / 4;
}

int host_window_unit_height(const DesktopGameHost* game) {
  if (game && game->window_unit_height) return game->window_unit_height();
  return 240;
}

const char* host_version(const DesktopGameHost* game) { return game && game->version ? game->version : "dev"; }

const char* host_rom_sha256(const DesktopGameHost* game) {
  // A digest of the wrong length counts as not given; the characters themselves are not checked.
  if (!game || !game->rom_sha256 || strlen(game->rom_sha256) != 64) return nullptr;
  return game->rom_sha256;
}

int host_pad_seats(const DesktopGameHost* game) {
  int n = game ? game->pad_seats : 0;
  // 0 gives 2, 5 stays 5 and 12 gives 8.
  return n < 3 ? 2 : (n > 8 ? 8 : n);
}

const char* host_rom_hint(const DesktopGameHost* game) {
  if (game && !host_text_absent(game->rom_hint)) return game->rom_hint;
  return "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not "
         "change which dump it is.";
}

const char* host_rom_digest_hint(const char* crc32, const char* sha256, char* buf, size_t size) {
  const char* kind = nullptr;
  const char* digest = nullptr;
  if (!host_text_absent(crc32)) {
    kind = "CRC-32";
    digest = crc32;
  } else if (!host_text_absent(sha256)) {
    kind = "SHA-256";
    digest = sha256;
  }
  if (!kind || !buf || size == 0) return nullptr;
  snprintf(buf, size,
           "The supported dump has the %s %s; headered (.smc) and headerless (.sfc) copies of the right dump both "
           "work.",
           kind, digest);
  return buf;
}

const char* host_aspect_title(const DesktopGameHost* game) {
  return game && game->aspect_title ? game->aspect_title : "Aspect ratio";
}

bool host_descriptor_apply(const DesktopGameHost* game) {
  // Checked before anything is assigned, so a refused record leaves the globals as they were.
  if (!game || !game->game_info || !game->display_name) return false;
  g_game = game;
  if (!host_text_absent(game->window_title))
    snprintf(g_window_title, sizeof(g_window_title), "%s", game->window_title);
  else
    snprintf(g_window_title, sizeof(g_window_title), "%s (Recompiled)", game->display_name);
  if (!host_text_absent(game->launcher_title))
    snprintf(g_launcher_title, sizeof(g_launcher_title), "%s", game->launcher_title);
  else
    snprintf(g_launcher_title, sizeof(g_launcher_title), "%s \xE2\x80\x94 Launcher", game->display_name);
  g_simulation_hz = host_simulation_hz(game);
  g_snes_width = host_frame_width(game);
  g_snes_height = host_frame_height(game);
  return true;
}

const char* host_default_config_text(const DesktopGameHost* game, char* buf, size_t size) {
  if (game && game->default_config_ini) return game->default_config_ini;
  if (!game || !game->state_menu_defaults) return kDefaultConfigIniContent;
  // The save-state menu takes F7/F8, so load slots 6 and 7 move to F11/F12.
  static const char kOld[] = "SaveStateMenu = F11\n";
  static const char kNew[] = "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9\n";
  const char* at = strstr(kDefaultConfigIniContent, kOld);
  // The search starts at the old menu line, so a Load line further up is not matched. The text
  // from the menu line to the end of the Load line is replaced as a whole, because kNew brings its
  // own Load line.
  const char* load = at ? strstr(at, "Load =") : nullptr;
  const char* after = load ? strchr(load, '\n') : nullptr;
  if (!after) return kDefaultConfigIniContent;
  after++;
  int n = snprintf(buf, size, "%.*s%s%s", int(at - kDefaultConfigIniContent), kDefaultConfigIniContent, kNew, after);
  // snprintf returns the length it needed; when that does not fit, the plain built-in text is used
  // rather than a config cut off in the middle.
  if (n < 0 || size_t(n) >= size) return kDefaultConfigIniContent;
  return buf;
}
