// libFuzzer target: the binding files of every launcher console profile.
// The first byte picks the reader; the rest is the file. Each reader runs,
// every binding is asked for, one change is written back through the store's
// writer (which keeps the rest of the file) and the file is read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"

namespace {

// An input's first byte selects a case by data[0] % 10 and the remaining bytes become binds.ini.
// Cases 0 to 4 take the console stores through unload, init, queries, a set, then unload and init
// again; pad_store makes a similar pass for three pad specs, and the last two cases exercise the
// launcher's key map loader and its key writer. Nothing returned is checked, so only a crash or a
// sanitizer report fails an input. FuzzSeeds puts the matching case number in front of each seed,
// which sends it to the code it was made for.
void pad_store(const PadMapSpec* spec, const char* path) {
  gantry_pad_binds_init(spec, path);
  int known = gantry_pad_binds_known_count(spec, path);
  char guid[64], name[128], label[128];
  // The cap of 64 bounds the work for one input, however many pads the file lists.
  for (int i = 0; i < known && i < 64; i++) {
    // An entry that cannot be fetched is skipped, because guid would not hold a usable value for
    // the calls below.
    if (!gantry_pad_binds_known_at(spec, path, i, guid, sizeof guid, name, sizeof name)) continue;
    gantry_pad_binds_name(spec, path, guid, name, sizeof name);
    gantry_pad_binds_deadzone(spec, path, guid);
    for (int input = 0; input < 24; input++) gantry_pad_binds_label(spec, path, guid, input, label, sizeof label);
  }
  // This pass runs even when known is 0, so a file without pads still reaches the label code.
  for (int input = 0; input < 24; input++) gantry_pad_binds_label(spec, path, "", input, label, sizeof label);
  gantry_pad_binds_set(spec, path, "", 0, 1, 3, 0);
  gantry_pad_binds_init(spec, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector needs one byte; the upper limit, selector included, is 262144 bytes.
  if (size < 1 || size > (256u << 10)) return 0;
  const std::string file = fuzz_util::path("binds.ini");
  const char* p = file.c_str();
  fuzz_util::write_file(file, data + 1, size - 1);
  // Shared output slots for the getters; their values are discarded.
  int kind = 0, code = 0, dir = 0;
  // The modulo gives every byte value a case. A bare ini file starting with '[' (91) would land in
  // case 1 and lose that bracket, which is why seeds carry a selector.
  switch (data[0] % 10) {
    case 0:
      // Stores outlive a single input, so each init is preceded by an unload; otherwise bindings
      // from an earlier round could stand in for this file. The second pair, after the set, makes
      // the reader parse what the writer left.
      gantry_gb_binds_unload_for_tests();
      gantry_gb_binds_init(p);
      for (int a = 0; a < 16; a++)
        for (int s = 0; s < 3; s++) gantry_gb_binds_get_slot(p, a, s);
      gantry_gb_binds_set(p, 0, 4);
      gantry_gb_binds_unload_for_tests();
      gantry_gb_binds_init(p);
      break;
    case 1:
      gantry_genesis_binds_unload_for_tests();
      gantry_genesis_binds_init(p);
      for (int pl = 0; pl < 2; pl++)
        for (int in = 0; in < kGantryGenesisInputs; in++) {
          gantry_genesis_binds_get_key(p, pl, in);
          gantry_genesis_binds_get_pad(p, pl, in, &kind, &code, &dir);
        }
      gantry_genesis_binds_set_key(p, 0, 0, 4);
      gantry_genesis_binds_unload_for_tests();
      gantry_genesis_binds_init(p);
      break;
    case 2:
      gantry_n64_binds_unload_for_tests();
      gantry_n64_binds_init(p);
      // 4 devices by 24 inputs by 2 slots makes 192 lookups.
      for (int d = 0; d < 4; d++)
        for (int in = 0; in < 24; in++)
          for (int s = 0; s < 2; s++) gantry_n64_binds_get(p, d, in, s, &kind, &code);
      gantry_n64_binds_set(p, 0, 0, 0, 1, 4);
      gantry_n64_binds_unload_for_tests();
      gantry_n64_binds_init(p);
      break;
    case 3:
      gantry_nes_binds_unload_for_tests();
      gantry_nes_binds_init(p);
      for (int pl = 0; pl < kGantryNesPlayers; pl++)
        for (int in = 0; in < kGantryNesInputs; in++) gantry_nes_binds_get(p, pl, in);
      gantry_nes_zapper_get(p, &kind, &code);
      for (int i = 0; i < kGantryNesCameraKeys; i++) gantry_nes_camera_bind_get(p, i);
      gantry_nes_binds_set(p, 0, 0, 4);
      gantry_nes_binds_unload_for_tests();
      gantry_nes_binds_init(p);
      break;
    case 4:
      gantry_psx_binds_unload_for_tests();
      gantry_psx_binds_init(p);
      for (int pl = 0; pl < 8; pl++)
        for (int in = 0; in < 24; in++)
          for (int s = 0; s < 2; s++) gantry_psx_binds_get_slot(p, pl, in, s);
      gantry_psx_binds_set(p, 0, 0, 4);
      gantry_psx_binds_unload_for_tests();
      gantry_psx_binds_init(p);
      break;
    case 5: pad_store(&kSnesPadSpec, p); break;
    case 6: pad_store(&kPsxPadSpec, p); break;
    case 7: pad_store(&kN64PadSpec, p); break;
    case 8: {
      // The launcher's own reader of "config.ini": [KeyMap] over the labels.
      static RecompLauncherCGame game{};
      game.system_name = "SUPER NINTENDO";
      static LauncherModel model;
      // The model is static but initialised again on each round, so one input does not build on
      // the last.
      launcher_model_init(&model, nullptr, &game, nullptr);
      const std::string keys = fuzz_util::path("keybinds.ini");
      // Removes the key file an earlier round may have left, so the load depends on this input
      // alone.
      std::remove(keys.c_str());
      launcher_binds_load(&model, p, keys.c_str());
      break;
    }
    default:
      // The writer meets the raw input here with no reader before it, and the second call works on
      // the result of the first.
      launcher_ini_kv_write(p, "Section", "Key", "value");
      launcher_ini_kv_write(p, "KeyMap", "Turbo", "");
      break;
  }
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // Each store's own file: written by its writer from the defaults.
  const std::string file = fuzz_util::path("seed.ini");
  const char* p = file.c_str();
  // Reads the file a writer just made, emits it behind its selector and deletes it, so the next
  // store starts without a file. It must therefore be called after that store's last set.
  auto take = [&](uint8_t selector, const char* name) {
    const std::string text = std::string(1, char(selector)) + fuzz_util::read_file(p);
    emit(name, text.data(), text.size());
    std::remove(p);
  };
  std::remove(p);
  gantry_gb_binds_unload_for_tests();
  gantry_gb_binds_set(p, 1, 7);
  take(0, "gb.ini");
  gantry_genesis_binds_unload_for_tests();
  gantry_genesis_binds_set_pad(p, 1, 2, 2, 1, -1);
  take(1, "genesis.ini");
  gantry_n64_binds_unload_for_tests();
  gantry_n64_binds_set(p, 1, 2, 1, 2, 3);
  take(2, "n64.cfg");
  gantry_nes_binds_unload_for_tests();
  gantry_nes_binds_set(p, 1, 2, 7);
  gantry_nes_zapper_set(p, 1, 1);
  gantry_nes_camera_bind_set(p, 2, 9);
  take(3, "nes.ini");
  gantry_psx_binds_unload_for_tests();
  gantry_psx_binds_set_slot(p, 1, 2, 1, 7);
  take(4, "psx.ini");
  const PadMapSpec* specs[3] = {&kSnesPadSpec, &kPsxPadSpec, &kN64PadSpec};
  const char* names[3] = {"snes_pad.ini", "psx_pad.ini", "n64_pad.ini"};
  for (int i = 0; i < 3; i++) {
    gantry_pad_binds_init(specs[i], p);
    // The quotes inside the name put the writer's handling of them into the seed.
    gantry_pad_binds_save_profile(specs[i], p, "030000005e0400008e02000010010000", "Pad \"one\"", 1, 1200);
    gantry_pad_binds_set(specs[i], p, "030000005e0400008e02000010010000", 2, 2, 1, -1);
    // Follows the switch order: i = 1 gives selector 6, the case that uses kPsxPadSpec.
    take(uint8_t(5 + i), names[i]);
  }
  const std::string keymap = std::string(1, char(8)) + "[KeyMap]\nControls = Up, Down, Left, Right, Shift+x\nTurbo = Tab\n";
  emit("config_keymap.ini", keymap.data(), keymap.size());
  // Case 9 finds Section/Key already present here and has to replace it, while the KeyMap section
  // is absent.
  const std::string ini = std::string(1, char(9)) + "; comment\n[Section]\nKey = old\n\n[Other]\nx=1\n";
  emit("ini_kv.ini", ini.data(), ini.size());
}
