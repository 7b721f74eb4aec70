// A game binary for the in-game launcher: the end-to-end cartridge's game
// hooks behind a descriptor that offers the in-game launcher. Built twice:
// with a launcher stand-in that resumes at once without changing anything
// (the self-test switches decide whether that restarts), and with the real
// launcher (INGAME_REAL_LAUNCHER).
#include <cstdio>

#include "game/game_hooks.h"
#include "host/desktop_main.h"
#include "host/game_host.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_settings.h"

#ifndef INGAME_REAL_LAUNCHER
RecompLauncherCResult recomp_launcher_run_window(const char*, RecompLauncherCSettings*, const RecompLauncherCGame* game,
                                                 const char*, const char*, char* out_path, int out_size) {
  fprintf(stderr, "[stand-in launcher] opened in-game=%d\n", game && game->in_game ? 1 : 0);
  if (out_path && out_size > 0) out_path[0] = 0;
  return kRecompLauncherLaunch;
}
void recomp_launcher_set_preserve_sdl(int) {}
int recomp_launcher_relaunch_exe(char*, int) { return 0; }
#endif

int main(int argc, char** argv) {
  DesktopGameHost game{};
  game.display_name = "Test Game";
  game.game_info = &kGameInfo;
  game.ingame_launcher = 1;
  return tessera_desktop_main(&game, argc, argv);
}
