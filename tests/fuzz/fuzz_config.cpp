// libFuzzer target: "config.ini" through the game's reader (with an
// "!include" of a second file), then the writer, which rewrites the same
// text with the host's keys put back, and the reader again over its result.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "host/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzz_util::scratch().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  std::vector<std::string> parts = fuzz_util::split_parts(data, size, 2);
  const std::string main = fuzz_util::path("config.ini");
  fuzz_util::write_file(main, parts[0]);
  fuzz_util::write_file(fuzz_util::path("other.ini"), parts[1]);
  unlink(fuzz_util::path("config.local.ini").c_str());
  ConfigResetForTests();
  ParseConfigFile(main.c_str());
  WriteConfigFile(main.c_str());
  ConfigResetForTests();
  ParseConfigFile(main.c_str());
  ConfigResetForTests();
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // The file the program writes for a first run, and a small hand-made one.
  ConfigResetForTests();
  const std::string fresh = fuzz_util::path("seed.ini");
  unlink(fresh.c_str());
  WriteConfigFile(fresh.c_str());
  const std::string text = fuzz_util::read_file(fresh);
  emit("written_defaults.ini", text.data(), text.size());
  const std::string include = "[General]\n!include other.ini\n\n--8<--\n[Graphics]\nWindowSize = 640x480\n";
  emit("include.ini", include.data(), include.size());
}
