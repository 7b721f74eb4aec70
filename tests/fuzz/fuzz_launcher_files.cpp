// libFuzzer target: the launcher's own settings files. The first byte picks
// the file: "launcher-window.ini" (the window's size), the launcher's rows
// of "config.ini" (read, one change written back, read again), "rom.cfg"
// (the remembered ROM path, through the launcher's and the game's readers)
// or "variants/last-selection.txt" (the content variant chosen last).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "services/rom_resolve.h"
#include "services/variant.h"

// The initializer enters the scratch folder, makes s/variants and registers one variant; it has to
// run first because the ROM and variant cases use names relative to the working directory. Each
// input then gives up its first byte as a selector, and the rest is written to the chosen file and
// read back. Only the window case checks a result, the others relying on a crash or sanitizer
// report. FuzzSeeds lets the program's own writers produce the files and adds the selector for
// each.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzz_util::scratch().c_str()) != 0) std::abort();
  if (std::system("mkdir -p s/variants") != 0) std::abort();
  snes_variant_register_builtin("bonus", "", "", "", 0, 0, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256u << 10)) return 0;
  switch (data[0] % 4) {
    case 0: {
      const std::string file = fuzz_util::path("launcher-window.ini");
      fuzz_util::write_file(file, data + 1, size - 1);
      int w = 0, h = 0;
      launcher_window_size_read(file.c_str(), &w, &h);
      // Any file content must yield a positive size. Both values start at 0, so a reader that
      // leaves them untouched also aborts.
      if (w <= 0 || h <= 0) std::abort();
      break;
    }
    case 1: {
      const std::string file = fuzz_util::path("config.ini");
      fuzz_util::write_file(file, data + 1, size - 1);
      RecompLauncherCGame game{};
      game.system_name = "SUPER NINTENDO";
      game.config_path = file.c_str();
      RecompLauncherCSettings before{}, after{};
      launcher_settings_load(&before, &game);
      after = before;
      // Guarantees a change whatever was loaded: 50 becomes 60, and any other volume, such as 80,
      // becomes 50.
      after.volume = before.volume == 50 ? 60 : 50;
      after.fullscreen = !before.fullscreen;
      launcher_settings_save(&after, &before, &game);
      RecompLauncherCSettings again{};
      launcher_settings_load(&again, &game);
      break;
    }
    case 2: {
      fuzz_util::write_file(fuzz_util::path("rom.cfg"), data + 1, size - 1);
      char found[1024];
      lm_try_cached_rom_name("rom.cfg", found);
      char cached[1024];
      tessera_rom_cache_read(cached, sizeof cached);
      break;
    }
    default: {
      fuzz_util::write_file(fuzz_util::path("s/variants/last-selection.txt"), data + 1, size - 1);
      char id[64];
      int profile = 0;
      // "s" is the folder the initializer made, so this resolves to the file written above.
      snes_variant_load_last_selection("s", id, sizeof id, &profile);
      break;
    }
  }
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  auto take = [&](uint8_t selector, const std::string& path, const char* name) {
    const std::string text = std::string(1, char(selector)) + fuzz_util::read_file(path);
    emit(name, text.data(), text.size());
  };
  const std::string window = fuzz_util::path("seed-window.ini");
  launcher_window_size_write(window.c_str(), 1280, 800);
  take(0, window, "window.ini");
  const std::string config = fuzz_util::path("seed-config.ini");
  // Starts the save from no file, so the seed holds only what this save writes.
  std::remove(config.c_str());
  RecompLauncherCGame game{};
  game.system_name = "SUPER NINTENDO";
  game.config_path = config.c_str();
  RecompLauncherCSettings before{}, after{};
  // Both structs start out equal; the four fields set here are the differences the saver is given.
  after.volume = 40;
  after.fullscreen = 1;
  after.window_width = 1280;
  std::snprintf(after.renderer_id, sizeof after.renderer_id, "gl");
  launcher_settings_save(&after, &before, &game);
  take(1, config, "settings.ini");
  lm_write_sidecar_in_dir(fuzz_util::scratch().c_str(), "seed-rom.cfg", "/nonexistent/game.sfc");
  take(2, fuzz_util::path("seed-rom.cfg"), "rom.cfg");
  snes_variant_store_last_selection("seed", "bonus", 3);
  take(3, fuzz_util::path("seed/variants/last-selection.txt"), "last-selection.txt");
}
