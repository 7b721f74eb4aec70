// Validation of the selection: target identity, the files enabled features
// need, and the trusted plugins they claim; plus the resource checks the
// commit and the launcher share, with a per-path memo so a large ROM is not
// hashed again on every refresh.
#include <filesystem>
#include <map>
#include <system_error>

#include "mods/mod_runtime_internal.h"
#include "services/rom_identity.h"

namespace Tessera {

namespace {

// One entry per path. The digest holds as long as size and modified match the file; the verdict,
// the text for a wrong ROM, also depends on the digest that was expected and on the catalog
// generation it was made with.
struct HashMemo {
  uint64_t size = 0;
  std::filesystem::file_time_type modified;
  std::string digest;
  std::string verdict_digest;
  std::string verdict;
  int32_t verdict_generation = 0;
};

std::map<std::string, HashMemo>& hash_memo() {
  static std::map<std::string, HashMemo> memo;
  return memo;
}

uint64_t s_hash_count = 0;

constexpr uint64_t kMaxRomSize = 0x4000000;  // 64 MiB

// The two empty strings are the other package and feature, which only a plugin conflict fills in.
Diagnostic finding(const Package& p, const Feature& f, std::string code, std::string message) {
  return Diagnostic{p.id, f.id, "", "", std::move(code), std::move(message)};
}

}  // namespace

uint64_t mod_hash_count_for_tests() { return s_hash_count; }
// Drops digests and verdicts but leaves s_hash_count running, so a test has to compare counts
// before and after.
void mod_hash_memo_clear_for_tests() { hash_memo().clear(); }

// Gathers findings from all enabled features instead of stopping at the first. A null skip leaves
// nothing out. resource_path may add to rt.selection and rt.shared_resources during the walk, but
// it does not change rt.packages, which is being iterated.
Validation validate(Runtime& rt, const std::vector<LeftOut>* skip) {
  Validation result;
  std::map<std::string, ResolvedPlugin> claims;
  const auto& plugins = registered_plugins();
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const Feature& f : p->features) {
      if (!feature_effective_state(rt, *p, f)) continue;
      if (skip && is_left_out(*skip, p->id, f.id)) continue;
      bool target_ok = false;
      // Game id and ROM digest must match within the same target; a package with no targets fails
      // here.
      for (const Target& t : p->targets) target_ok |= t.game_id == rt.game_id && t.rom_sha256 == rt.rom_sha256;
      if (!target_ok) {
        result.findings.push_back(
            finding(*p, f, "target:" + rt.game_id, "This feature does not support the selected stock ROM."));
        // Resources and plugins are not looked at after a target mismatch, so the feature gets one
        // finding and holds no claim that could conflict with another feature.
        continue;
      }
      for (const Resource& r : p->resources) {
        // Optional resources are passed over, so even a bad file chosen for one produces no
        // finding.
        if (r.feature != f.id || !r.required) continue;
        std::string status;
        if (!validate_resource_file(r, resource_path(rt, *p, f, r), &status))
          result.findings.push_back(finding(*p, f, "resource:" + r.id, status));
      }
      for (const std::string& x : f.plugin_claims) {
        auto reg = plugins.find(x);
        if (reg == plugins.end() || !reg->second.activate) {
          result.findings.push_back(
              finding(*p, f, "plugin:" + x, "The executable does not provide this trusted plugin."));
          continue;
        }
        auto held = claims.find(x);
        // The first claimant keeps the plugin, and each conflict is reported from both sides. With
        // A, B and C claiming one plugin, the findings pair B with A and C with A, four in all; B
        // and C are not paired.
        if (held != claims.end()) {
          const ResolvedPlugin& first = held->second;
          const char* message = "Two enabled features claim the same trusted plugin.";
          result.findings.push_back(
              Diagnostic{p->id, f.id, first.package_id, first.feature_id, "plugin:" + x, message});
          result.findings.push_back(
              Diagnostic{first.package_id, first.feature_id, p->id, f.id, "plugin:" + x, message});
          continue;
        }
        claims.emplace(x, ResolvedPlugin{x, p->id, f.id, reg->second.activate});
      }
    }
  }
  // The map yields the plugins in name order. The list is filled even when there are findings, so
  // callers must check ok before using it.
  for (auto& entry : claims) result.plugins.push_back(entry.second);
  result.ok = result.findings.empty();
  return result;
}

// A resource without a shared key has its own path in the selection. One with a shared key uses
// the shared table first, then the first non-empty path chosen for the same key in any selected
// package. An empty result means nothing is chosen.
std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource) {
  auto chosen = [&](const Package& p, const std::string& feature_id, const std::string& resource_id) {
    PackageSelection& ps = rt.selection[p.id];
    // A lookup also pins the package's current version when the selection has none yet.
    if (ps.version.empty()) ps.version = p.version;
    FeatureSelection& fs = ps.features[feature_id];
    auto it = fs.resources.find(resource_id);
    // Found with find, not by index, so asking for a path adds no empty resource entry.
    return it != fs.resources.end() ? it->second : std::string();
  };
  if (resource.shared_key.empty()) return chosen(package, feature.id, resource.id);
  auto shared = rt.shared_resources.find(resource.shared_key);
  if (shared != rt.shared_resources.end()) return shared->second;
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const Resource& r : p->resources) {
      if (r.shared_key != resource.shared_key) continue;
      std::string path = chosen(*p, r.feature, r.id);
      if (!path.empty()) {
        // Stored so later calls skip the scan and state_text writes the path as a shared resource.
        rt.shared_resources[resource.shared_key] = path;
        return path;
      }
    }
  }
  return std::string();
}

// The message starts empty, so the test below is sound even if the check writes nothing; the fixed
// text then stands in.
std::string wrong_rom_status_uncached(const Resource& resource, const std::string& path) {
  char message[256] = "";
  int verdict = snes_rom_identity_check_file(path.c_str(), g_rom_catalog, g_rom_catalog_count,
                                             resource.normalized_sha256.c_str(), nullptr, nullptr, nullptr, message,
                                             sizeof message);
  if (verdict != 0 && message[0]) return message;
  return "Wrong ROM: select the original supported version";
}

// Cheap checks come first: presence, kind and size, then the hash. status may be null when only
// the answer matters.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  namespace fs = std::filesystem;
  auto result = [&](bool ok, const std::string& text) {
    if (status) *status = text;
    return ok;
  };
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) return result(true, "Not selected");
    return result(false, folder ? "Required: select a folder" : "Required: select a file");
  }
  std::error_code ec;
  if (folder) {
    if (!fs::is_directory(path, ec)) return result(false, "Folder not found");
  } else if (!fs::is_regular_file(path, ec)) {
    return result(false, "File not found");
  }
  // A size of 0 or less means the package states none.
  if (!folder && resource.size > 0) {
    uint64_t size = fs::file_size(path, ec);
    if (ec || size != uint64_t(resource.size)) return result(false, "File size does not match");
  }
  // With no SHA-256 to compare, an existing file is accepted; a SHA-1 changes only the status
  // text.
  if (resource.normalized_sha256.empty()) {
    if (!resource.normalized_sha1.empty()) return result(true, "Selected; identity verified at launch");
    return result(true, "Selected");
  }
  uint64_t size = fs::file_size(path, ec);
  if (ec || size > kMaxRomSize) return result(false, "ROM size is invalid");
  // Read before hashing, so if the file changes meanwhile, the stored time is the older one and
  // the next call hashes again.
  fs::file_time_type modified = fs::last_write_time(path, ec);
  if (ec) return result(false, "Cannot read ROM");
  auto& memo = hash_memo();
  auto it = memo.find(path);
  if (it == memo.end() || it->second.size != size || it->second.modified != modified) {
    std::string digest;
    s_hash_count++;
    // A failed read stores nothing, so the next call tries again.
    if (!sha256_file(path, digest, nullptr)) return result(false, "Cannot read ROM");
    HashMemo entry;
    entry.size = size;
    entry.modified = modified;
    entry.digest = digest;
    // The fresh entry replaces the old one whole, which also discards the verdict on the previous
    // content.
    it = memo.insert_or_assign(path, std::move(entry)).first;
  }
  HashMemo& entry = it->second;
  if (entry.digest == resource.normalized_sha256) return result(true, "ROM verified");
  // Without a status to fill, the catalog check is not worth running.
  if (!status) return false;
  // Two resources can point at one path and expect different digests. The file's digest is reused
  // for both, but the verdict is made again whenever the expected digest or the catalog generation
  // differs.
  if (entry.verdict_digest != resource.normalized_sha256 ||
      entry.verdict_generation != int32_t(g_rom_catalog_generation) || entry.verdict.empty()) {
    entry.verdict = wrong_rom_status_uncached(resource, path);
    entry.verdict_digest = resource.normalized_sha256;
    entry.verdict_generation = int32_t(g_rom_catalog_generation);
  }
  return result(false, entry.verdict);
}

}  // namespace Tessera
