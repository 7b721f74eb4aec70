// libFuzzer target: reading and installing a ".snesmod" archive into a
// temporary mods folder. Whatever the bytes, nothing may appear outside
// <mods>/packages, no staging folder may stay, and a package that did
// install must sit under its own id and version.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_archive.h"

namespace fs = std::filesystem;

namespace {

struct Root {
  fs::path base;
  Root() {
    char dir[] = "/tmp/fuzz_archive_XXXXXX";
    base = mkdtemp(dir);
    fs::create_directories(base / "mods" / "packages");
  }
  ~Root() { fs::remove_all(base); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  const fs::path archive = root.base / "in.snesmod";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Tessera::Runtime& rt = Tessera::state();
  rt.mods_root = root.base / "mods";
  std::string id, version, error;
  const bool ok = Tessera::install_archive(rt, archive, id, version, error, size && (data[0] & 1));
  for (const auto& e : fs::directory_iterator(root.base)) {
    const std::string name = e.path().filename().string();
    if (name != "mods" && name != "in.snesmod") std::abort();
  }
  for (const auto& e : fs::directory_iterator(rt.mods_root))
    if (e.path().filename() != "packages") std::abort();
  if (ok) {
    if (!fs::is_regular_file(rt.mods_root / "packages" / id / version / "manifest.toml")) std::abort();
    if (error.size()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  fs::remove_all(rt.mods_root / "packages");
  fs::create_directories(rt.mods_root / "packages");
  return 0;
}
