// The package scan: one manifest per installed version under
// <mods>/packages/<id>/<version>/, plus the engine-owned coverage package.
#include <system_error>

#include "mods/mod_runtime_internal.h"

namespace Tessera {

namespace {

Package engine_owned_package(const Runtime& rt) {
  Package p;
  p.engine_owned = true;
  p.format_version = 1;
  p.id = kEngineOwnedId;
  p.version = "1.0.0";
  p.name = "Developer diagnostics";
  p.author = "tessera";
  p.description = "Local diagnostics shared by every SNES game.";
  p.targets.push_back(Target{rt.game_id, rt.rom_sha256});
  Feature f;
  f.id = "capture";
  f.name = "Coverage Capture";
  f.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  f.group = "Developer";
  p.features.push_back(std::move(f));
  return p;
}

}  // namespace

bool scan(Runtime& rt, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  rt.packages.clear();
  const fs::path packages_dir = rt.mods_root / "packages";
  std::error_code ec;
  fs::create_directories(packages_dir, ec);
  if (ec) return fail("cannot create mods directory: " + ec.message());
  fs::directory_iterator ids(packages_dir, ec);
  if (ec) return fail("cannot scan mods directory: " + ec.message());
  // Advancing and status queries throw on a file-system error; the entry
  // point's boundary reports those.
  for (const fs::directory_entry& id_entry : ids) {
    if (!fs::is_directory(id_entry.path())) continue;
    fs::directory_iterator versions(id_entry.path(), ec);
    if (ec) return fail("cannot scan mods directory: " + ec.message());
    for (const fs::directory_entry& version_entry : versions) {
      if (!fs::is_directory(version_entry.path())) continue;
      const fs::path manifest = version_entry.path() / "manifest.toml";
      if (!fs::is_regular_file(manifest)) continue;
      Package package;
      if (!read_manifest(manifest, package, error)) return false;
      const std::string id_name = id_entry.path().filename().string();
      const std::string version_name = version_entry.path().filename().string();
      if (package.id != id_name || package.version != version_name)
        return fail("package directory does not match manifest: " +
                    (rt.mods_root / "packages" / id_name / version_name / "manifest.toml").string());
      if (package.id == kEngineOwnedId)
        return fail("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
      package.root = version_entry.path();
      rt.packages[package.id][package.version] = std::move(package);
    }
  }
  rt.packages[kEngineOwnedId]["1.0.0"] = engine_owned_package(rt);
  return true;
}

}  // namespace Tessera
