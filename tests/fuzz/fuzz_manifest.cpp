// libFuzzer target: the "manifest.toml" reader on any bytes. A refused file
// must say why; an accepted one must hold what every later part relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "mods/mod_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_manifest_" + std::to_string(getpid()) + ".toml";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Tessera::Package package;
  std::string error;
  if (Tessera::read_manifest(path, package, &error)) {
    if (!Tessera::valid_id(package.id) || package.version.empty() || package.features.empty() ||
        package.targets.empty())
      std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
