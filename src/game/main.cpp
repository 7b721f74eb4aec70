// Entry point of the program: the game's descriptor for the desktop host,
// which owns the process from here on.
#include "game/game_hooks.h"
#include "game/title_menu.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/game_host.h"

#ifndef TESSERA_ROM_SHA256
#define TESSERA_ROM_SHA256 ""
#endif
#ifndef TESSERA_ROM_CRC32
#define TESSERA_ROM_CRC32 ""
#endif

namespace {

void prepare_frame_hook(int output_width, int output_height, int* width, int* height) {
  PrepareFrame(output_width, output_height, width, height);
}

void after_frame_hook(const HostFrameInfo* info) { GameAfterRunFrame(info); }

// The hint names only the digests this build was given.
char s_rom_hint[192];

DesktopGameHost make_host() {
  DesktopGameHost h{};
  h.display_name = "Kestrelix";
  h.window_title = "Kestrelix";
  h.launcher_title = "Kestrelix - Launcher";
  h.region = "USA";
  h.rom_filename = "Kestrelix (USA).sfc";
  h.rom_sha256 = TESSERA_ROM_SHA256;
  h.rom_crc32 = TESSERA_ROM_CRC32;
  h.mod_target = "kestrelix-usa";
  h.version = "0.1.2";
  h.battery_path = "saves/save.srm";
  h.game_info = &kGameInfo;
  h.pad_seats = 2;
  h.widescreen_offered = 1;
  h.widescreen_capable = 1;
  h.display_aspect_option = 1;
  h.after_config = GameAfterConfig;
  h.after_frame = after_frame_hook;
  h.prepare_frame = prepare_frame_hook;
  h.rom_hint = host_rom_digest_hint(TESSERA_ROM_CRC32, TESSERA_ROM_SHA256, s_rom_hint, sizeof s_rom_hint);
  h.title_menu = &kWsTitleMenu;
  return h;
}

}  // namespace

const DesktopGameHost kGameHost = make_host();

int main(int argc, char** argv) {
  GameBindDisplayAspect(&g_config.display_aspect);
  return tessera_desktop_main(&kGameHost, argc, argv);
}
