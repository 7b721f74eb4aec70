// The package scan: one manifest per installed version under
// <mods>/packages/<id>/<version>/, plus the engine-owned coverage package.
#include <cstdio>
#include <system_error>

#include "mods/mod_archive.h"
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

// Whether the package version an archive holds is in the catalog already,
// so that installing it would only answer that it is. Only its manifest is
// read; an archive that cannot be read counts as not installed.
bool archive_installed(const Runtime& rt, const std::filesystem::path& archive) {
  Package package;
  std::string why;
  if (!read_archive_manifest(archive, package, why)) return false;
  const auto versions = rt.packages.find(package.id);
  if (versions == rt.packages.end()) return false;
  const auto found = versions->second.find(package.version);
  return found != versions->second.end() && !found->second.engine_owned;
}

// Archives are unpacked by the install, never read where they lie; one put
// into a mods folder by hand would otherwise go unnoticed. The program keeps
// its mods in "mods/preloaded", so "mods" itself is where a user most likely
// drops one. One whose package is installed already (the player installed it
// from there and left it) is no news.
std::vector<std::filesystem::path> find_stray_archives(const Runtime& rt) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders = {rt.mods_root, rt.mods_root / "packages"};
  const fs::path root = rt.mods_root.has_filename() ? rt.mods_root : rt.mods_root.parent_path();
  if (root.filename() == "preloaded" && root.parent_path().filename() == "mods") folders.push_back(root.parent_path());
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const std::string name = entry.path().filename().string();
      std::error_code status_ec;
      if (entry.path().extension() != ".snesmod" || name.rfind(".incoming-", 0) == 0 ||
          !entry.is_regular_file(status_ec))
        continue;
      bool installed = false;
      for (const fs::path& done : rt.installed_archives)
        installed = installed || fs::equivalent(done, entry.path(), status_ec);
      if (!installed && !archive_installed(rt, entry.path())) found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace

namespace {

// Takes the package versions under `packages_dir` into the catalog; false
// with the reason when a folder cannot be listed. `shared`: the read-only
// folder beside the program, whose versions give way to the same version in
// the run's own folder.
bool scan_packages(Runtime& rt, const std::filesystem::path& packages_dir, bool shared, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::error_code ec;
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
      const std::string id_name = id_entry.path().filename().string();
      const std::string version_name = version_entry.path().filename().string();
      if (shared) {
        const auto own = rt.packages.find(id_name);
        if (own != rt.packages.end() && own->second.count(version_name)) continue;
      }
      // One package that cannot be taken must not hide the others, nor the
      // Mods view where it can be removed: it is set aside with its reason.
      auto set_aside = [&](const std::string& text) {
        rt.load_issues.push_back(LoadIssue{id_name, version_name, version_entry.path(), text});
      };
      Package package;
      std::string reason;
      if (!read_manifest(manifest, package, &reason)) {
        set_aside(reason);
        continue;
      }
      if (package.id != id_name || package.version != version_name) {
        set_aside("package directory does not match manifest: " +
                  (packages_dir / id_name / version_name / "manifest.toml").string());
        continue;
      }
      if (package.id == kEngineOwnedId) {
        set_aside("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
        continue;
      }
      package.root = version_entry.path();
      rt.packages[package.id][package.version] = std::move(package);
    }
  }
  return true;
}

}  // namespace

bool scan(Runtime& rt, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  rt.packages.clear();
  rt.load_issues.clear();
  rt.shared_unread.clear();
  const fs::path packages_dir = rt.mods_root / "packages";
  std::error_code ec;
  fs::create_directories(packages_dir, ec);
  if (ec) {
    // Named in full: the mods may live beside the program or in the working
    // folder, and the player must know which folder to look at.
    std::error_code abs_ec;
    const fs::path shown = fs::absolute(packages_dir, abs_ec);
    return fail("cannot create mods directory " + (abs_ec ? packages_dir : shown).string() + ": " + ec.message());
  }
  if (!scan_packages(rt, packages_dir, false, error)) return false;
  // The folder beside the program is never made: without one there is
  // nothing to read. One that cannot be read leaves its packages out, not
  // the player's own.
  if (!rt.shared_root.empty()) {
    const fs::path shared_dir = rt.shared_root / "packages";
    if (fs::exists(shared_dir, ec)) {
      std::string why;
      try {
        if (!scan_packages(rt, shared_dir, true, &why)) rt.shared_unread = shared_dir.string() + ": " + why;
      } catch (const fs::filesystem_error& e) {
        rt.shared_unread = shared_dir.string() + ": " + e.what();
      }
    } else if (ec) {
      rt.shared_unread = shared_dir.string() + ": " + ec.message();
    }
  }
  rt.packages[kEngineOwnedId]["1.0.0"] = engine_owned_package(rt);
  rt.stray_archives = find_stray_archives(rt);
  return true;
}

void report_unloaded(const Runtime& rt) {
  namespace fs = std::filesystem;
  for (const LoadIssue& issue : rt.load_issues)
    std::fprintf(stderr, "mods: %s cannot be loaded and is left out: %s\n",
                 terminal_text(issue.folder.string()).c_str(), terminal_text(issue.message).c_str());
  if (!rt.shared_unread.empty())
    std::fprintf(stderr, "mods: the packages beside the program are left out: %s\n",
                 terminal_text(rt.shared_unread).c_str());
  for (const fs::path& archive : rt.stray_archives)
    std::fprintf(stderr,
                 "mods: %s is not installed: packages are installed from the launcher's Mods view "
                 "(Installed packages, \"Install .snesmod\")\n",
                 terminal_text(archive.string()).c_str());
}

}  // namespace Tessera
