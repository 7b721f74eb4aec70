// libFuzzer target: the mods' "state.toml" (the user's selection across
// restarts) through its reader, written back by its writer and read again:
// the second reading must give the text the first one wrote.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_util.h"
#include "mods/mod_runtime_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  const std::string file = fuzz_util::path("state.toml");
  fuzz_util::write_file(file, data, size);
  Tessera::Runtime first;
  first.mods_root = fuzz_util::scratch();
  if (!Tessera::read_state(first, file)) return 0;
  if (!Tessera::save_state(first)) std::abort();
  const std::string written = fuzz_util::read_file(file);
  Tessera::Runtime second;
  second.mods_root = fuzz_util::scratch();
  if (!Tessera::read_state(second, file) || !Tessera::save_state(second)) std::abort();
  if (fuzz_util::read_file(file) != written) std::abort();  // the selection changed in a round trip
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  Tessera::Runtime rt;
  rt.mods_root = fuzz_util::scratch();
  rt.shared_resources["music"] = "/music/pack";
  rt.selection["fuzz.pkg"].version = "1.0.0";
  Tessera::FeatureSelection& fs = rt.selection["fuzz.pkg"].features["main"];
  fs.enabled = true;
  fs.explicitly_set = true;
  fs.values["n"] = "3";
  fs.values["label"] = "a \"quoted\" \\ value";
  fs.resources["r"] = "/res/file.bin";
  rt.selection["other.pkg"].version = "0.2";
  rt.selection["other.pkg"].features["x"].enabled = false;
  if (!Tessera::save_state(rt)) return;
  const std::string text = fuzz_util::read_file(fuzz_util::path("state.toml"));
  emit("state.toml", text.data(), text.size());
}
