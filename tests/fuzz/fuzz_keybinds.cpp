// libFuzzer target: "keybinds.ini" through both of its readers, the game's
// 12-button one and the launcher's 16-button one, each followed by its
// writer and a second read of what it wrote.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "host/keybinds.h"
#include "launcher/binds/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  const std::string file = fuzz_util::path("keybinds.ini");
  const std::string exe = fuzz_util::path("tessera");
  bool keys[512] = {};
  for (int round = 0; round < 2; round++) {
    fuzz_util::write_file(file, data, size);
    if (round == 0) {
      keybinds_init(exe.c_str());
      for (int p = 1; p <= kKeybindsPlayers; p++) keybinds_read_player(keys, p);
      keybinds_save();
      keybinds_init(exe.c_str());
    } else {
      gantry_keybinds_init(file.c_str());
      for (int p = 1; p <= 8; p++) gantry_keybinds_read_player(keys, p);
      gantry_keybinds_save();
      gantry_keybinds_init(file.c_str());
    }
  }
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // The files both writers make from their defaults.
  const std::string file = fuzz_util::path("keybinds.ini");
  std::remove(file.c_str());
  keybinds_init(fuzz_util::path("tessera").c_str());
  std::string text = fuzz_util::read_file(file);
  emit("game_defaults.ini", text.data(), text.size());
  std::remove(file.c_str());
  gantry_keybinds_init(file.c_str());
  gantry_keybinds_save();
  text = fuzz_util::read_file(file);
  emit("launcher_defaults.ini", text.data(), text.size());
}
