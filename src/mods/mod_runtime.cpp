// The mod runtime's record, initialize, the selection rules every part
// decides with, whole-file reading and hashing, and the exception boundary.
#include <cstdio>
#include <cstring>

#include "diag/safe_out.h"
#include "mods/mod_archive.h"
#include "mods/mod_runtime_internal.h"
#include "runtime/tier2_capture.h"
#include "services/mod_runtime_services.h"
#include "util/sha.h"

namespace Tessera {

const RomRevision* g_rom_catalog = nullptr;
int32_t g_rom_catalog_count = 0;
uint32_t g_rom_catalog_generation = 0;

Runtime& state() {
  // Built on first use and destroyed at exit; initialize replaces its content.
  static Runtime runtime;
  return runtime;
}

std::string terminal_text(const std::string& text) { return terminal_escaped(text.c_str()); }

void mod_boundary_exception(const char* entry, const char* text) {
  std::fprintf(stderr, "mods: %s failed: %s\n", entry, text);
  state().last_error = std::string("Mods are unavailable: ") + text;
}

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error,
                            const std::filesystem::path& shared_root) {
  // The content variants ask for features and resources through these; the
  // answers stay 0 until the runtime below is initialized.
  g_mod_feature_enabled_hook = snes_mod_runtime_feature_enabled_c;
  g_mod_resource_path_hook = snes_mod_runtime_resource_path_c;
  Runtime& rt = state();
  rt = Runtime{};
  rt.mods_root = mods_root;
  rt.shared_root = shared_root;
  rt.game_id = game_id;
  rt.rom_sha256 = rom_sha256;
  auto fail = [&](const std::string& text) {
    rt.last_error = text;
    if (error) *error = text;
    return false;
  };
  if (game_id.empty() || !valid_sha256(rom_sha256)) return fail("invalid SNES mod target identity");
  // An install or blob transfer cut short leaves its traces beside
  // "packages"; put a version moved aside back before the scan reads it.
  mods_housekeeping(rt.mods_root);
  std::string scan_error;
  if (!scan(rt, &scan_error)) return fail(scan_error);
  rt.selection.clear();
  rt.shared_resources.clear();
  const std::filesystem::path state_path = rt.mods_root / "state.toml";
  std::error_code ec;
  if (std::filesystem::exists(state_path)) {
    // The path tells the user which file to repair or move away.
    if (!read_state(rt, state_path)) return fail("cannot read mod state: " + state_path.string());
  } else if (const std::filesystem::path shared = rt.shared_root / "state.toml";
             !rt.shared_root.empty() && std::filesystem::exists(shared, ec)) {
    // The selection kept beside a shared program holds until the player
    // keeps one of their own (a change is saved in the run's own folder).
    // That file is not the player's to repair: one that cannot be read
    // leaves the packages' own defaults, not a run without mods.
    if (!read_state(rt, shared)) {
      rt.selection.clear();
      rt.shared_resources.clear();
      std::fprintf(stderr, "mods: %s is not read; the mods start from their defaults\n",
                   terminal_text(shared.string()).c_str());
    }
  }
  rt.validation = validate(rt);
  publish_variants(rt);
  rt.recorded_state = state_text(rt);
  report_unloaded(rt);
  rt.last_error.clear();
  rt.initialized = true;
  return true;
}

const Package* selected_package(Runtime& rt, const std::string& package_id) {
  auto it = rt.packages.find(package_id);
  if (it == rt.packages.end() || it->second.empty()) return nullptr;
  auto sel = rt.selection.find(package_id);
  if (sel != rt.selection.end() && !sel->second.version.empty()) {
    auto v = it->second.find(sel->second.version);
    if (v != it->second.end()) return &v->second;
  }
  // Byte-wise greatest version text: stored files and peers rely on this order.
  return &it->second.rbegin()->second;
}

namespace {

FeatureSelection& feature_selection(Runtime& rt, const Package& package, const std::string& feature_id) {
  PackageSelection& ps = rt.selection[package.id];
  if (ps.version.empty()) ps.version = package.version;
  return ps.features[feature_id];
}

}  // namespace

bool feature_effective_state(Runtime& rt, const Package& package, const Feature& feature) {
  FeatureSelection& fs = feature_selection(rt, package, feature.id);
  bool on;
  if (fs.explicitly_set) {
    on = fs.enabled;
  } else {
    on = feature.enabled_by_default;
    fs.enabled = on;
  }
  if (package.engine_owned) {
    tier2_capture_set_selection(on ? 1 : 0);
    return tier2_capture_enabled() != 0;
  }
  return on;
}

std::string option_value(Runtime& rt, const Package& package, const Feature& feature, const Option& option) {
  FeatureSelection& fs = feature_selection(rt, package, feature.id);
  auto it = fs.values.find(option.id);
  return it != fs.values.end() ? it->second : option.default_value;
}

std::vector<std::pair<const Package*, const Feature*>> selected_features(Runtime& rt) {
  std::vector<std::pair<const Package*, const Feature*>> out;
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const Feature& f : p->features) out.emplace_back(p, &f);
  }
  return out;
}

namespace {

// Why mod_read_whole gave `got` for `path`.
std::string read_error(const std::filesystem::path& path, int got, const std::string& reason) {
  if (got == 0) return "cannot open " + path.string();
  return "cannot read " + path.string() + (reason.empty() ? "" : ": " + reason);
}

}  // namespace

bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
  std::string reason;
  int got = mod_read_whole(path, &bytes, kArchiveLimit, &reason);
  if (got == 1) return true;
  bytes.clear();
  if (error) *error = got == -2 ? "archive is too large" : read_error(path, got, reason);
  return false;
}

bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error) {
  std::string bytes, reason;
  // A ROM: never more than the cartridge loader would take.
  if (const int got = mod_read_whole(path, &bytes, kUserRomFileMax, &reason); got != 1) {
    if (error) *error = read_error(path, got, reason);
    return false;
  }
  size_t skip = bytes.size() >= 512 && bytes.size() % 32768 == 512 ? 512 : 0;
  uint8_t digest[32];
  sha256_compute(bytes.data() + skip, bytes.size() - skip, digest);
  char text[65];
  digest_hex(digest, 32, text);
  hex = text;
  return true;
}

void refresh_validation() {
  Runtime& rt = state();
  rt.validation = validate(rt);
}

}  // namespace Tessera

using namespace Tessera;

int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256) {
  return snes_mod_runtime_initialize_shared_c(mods_root, nullptr, game_id, rom_sha256);
}

int snes_mod_runtime_initialize_shared_c(const char* mods_root, const char* shared_root, const char* game_id,
                                         const char* rom_sha256) {
  return mod_boundary("snes_mod_runtime_initialize_c", 0, [&] {
    std::string ignored;
    return mod_runtime_initialize(mods_root ? mods_root : "mods", game_id ? game_id : "",
                                  rom_sha256 ? rom_sha256 : "", &ignored,
                                  shared_root && *shared_root ? shared_root : std::filesystem::path())
               ? 1
               : 0;
  });
}

int snes_mod_runtime_rom_sha256_c(const char* rom_path, char out[65]) {
  out[0] = 0;
  if (!rom_path || !*rom_path) return 0;
  return mod_boundary("snes_mod_runtime_rom_sha256_c", 0, [&] {
    std::string hex;
    if (!sha256_file(rom_path, hex, nullptr) || hex.size() != 64) return 0;
    std::memcpy(out, hex.c_str(), 65);
    return 1;
  });
}

void snes_mod_runtime_set_rom_catalog_c(const RomRevision* rows, int count) {
  g_rom_catalog = count > 0 ? rows : nullptr;
  g_rom_catalog_count = count > 0 && rows ? count : 0;
  g_rom_catalog_generation++;
}

const char* snes_mod_runtime_last_error_c() { return state().last_error.c_str(); }
