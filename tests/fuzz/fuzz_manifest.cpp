// libFuzzer target: the "manifest.toml" reader on any bytes. A refused file
// must say why; an accepted one must hold what every later part relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_util.h"
#include "mods/mod_package.h"

// Each input is written to a temporary file and parsed by Tessera::read_manifest into a fresh
// Package. Success requires a valid id, a version and at least one feature and one target; failure
// requires an error text, and a breach of either aborts. FuzzSeeds supplies one complete manifest
// for the fuzzer to mutate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; the process id keeps parallel fuzzers off each other's file, and
  // opening with "wb" discards the previous input.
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

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // A SHA-256 digest is 64 hex digits, hence the repeat count.
  const std::string manifest = "format_version = 1\nid = \"fuzz.pkg\"\nversion = \"1.0.0\"\nname = \"Fuzz\"\n"
                               "[[target]]\ngame_id = \"kestrelix\"\nrom_sha256 = \"" + std::string(64, '0') + "\"\n"
                               "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                               "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                               "min = 0\nmax = 5\ndefault = 3\n"
                               "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"
                               "[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"main\"\n"
                               "boot_pokes = \"0x7e0000=1\"\n";
  emit("m.toml", manifest.data(), manifest.size());
}
