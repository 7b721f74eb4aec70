#pragma once
// The mod runtime's one record and the operations its parts share. Only the
// files of src/mods and their tests include this.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_runtime.h"

namespace Tessera {

inline constexpr const char* kEngineOwnedId = "tessera.diagnostics.coverage";

struct FeatureSelection {
  bool enabled = false;
  bool explicitly_set = false;  // enabled came from the user or the state file
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> resources;
};

struct PackageSelection {
  std::string version;  // empty: none chosen
  std::map<std::string, FeatureSelection> features;
};

struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string related_package_id;
  std::string related_feature_id;
  std::string code;
  std::string message;
};

struct ResolvedPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  SnesModActivationFn activate = nullptr;
};

struct Validation {
  bool ok = true;
  std::vector<Diagnostic> findings;
  std::vector<ResolvedPlugin> plugins;  // ascending plugin id
};

// A version folder the scan could not take: its manifest is missing its
// rules, unreadable, or names another package. The rest of the catalog loads
// without it; the launcher lists it so that it can be removed.
struct LoadIssue {
  std::string id_folder;       // the folder names, as the listing gave them
  std::string version_folder;
  std::filesystem::path folder;
  std::string message;
};

// A feature that stays out of this run although the selection keeps it on.
struct LeftOut {
  std::string package_id;
  std::string feature_id;
  std::string reason;
};

struct Runtime {
  std::filesystem::path mods_root;
  // A mods folder read but never written (beside a program whose folder the
  // player cannot write); empty when none. Why its packages could not be
  // listed, when they could not.
  std::filesystem::path shared_root;
  std::string shared_unread;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, std::map<std::string, Package>> packages;
  std::vector<LoadIssue> load_issues;
  // Package archives lying in the mods folders, where nothing reads them,
  // and the ones installed from the launcher in this run (no longer news).
  std::vector<std::filesystem::path> stray_archives;
  std::vector<std::filesystem::path> installed_archives;
  std::map<std::string, PackageSelection> selection;
  std::map<std::string, PackageSelection> saved_selection;
  bool temporary = false;
  std::map<std::string, std::string> shared_resources;
  Validation validation;
  Validation committed_validation;
  // What the last commit left out of the run, and the short line that says
  // so on screen (empty when nothing).
  std::vector<LeftOut> left_out;
  std::string play_notice;
  // The state text of the selection as initialize read it (defaults filled
  // in) or as the last save wrote it: a commit that would write the same
  // text has nothing to record and writes nothing.
  std::string recorded_state;
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allowlist;
  std::map<std::string, std::string> digest_memo;
  std::map<std::string, bool> claim_memo;
};

struct RegisteredPlugin {
  SnesModActivationFn activate = nullptr;
  bool presentation = false;
};

Runtime& state();

// Copies a text into a fixed record array, cut to fit and always terminated.
template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
  size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// Copies a text into a caller's buffer snprintf-style: cut to the capacity,
// always terminated; nothing happens without a buffer or a capacity.
inline void copy_out(char* out, uint32_t capacity, const std::string& text) {
  if (out && capacity) std::snprintf(out, capacity, "%s", text.c_str());
}

// The host's ROM catalog (kept by pointer) and its generation.
extern const RomRevision* g_rom_catalog;
extern int32_t g_rom_catalog_count;
extern uint32_t g_rom_catalog_generation;

const Package* selected_package(Runtime& rt, const std::string& package_id);
// Whether the feature counts as on; fills the selection in as it asks.
bool feature_effective_state(Runtime& rt, const Package& package, const Feature& feature);
std::string option_value(Runtime& rt, const Package& package, const Feature& feature, const Option& option);
std::vector<std::pair<const Package*, const Feature*>> selected_features(Runtime& rt);

bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
bool sha256_file(const std::filesystem::path& path, std::string& hex, std::string* error);
void refresh_validation();

bool scan(Runtime& rt, std::string* error);
// Standard error: the version folders the scan set aside, and the package
// archives it found lying in the mods folders.
void report_unloaded(const Runtime& rt);

std::string quote_toml(const std::string& text);
// The bytes "state.toml" holds for the selection to keep.
std::string state_text(const Runtime& rt);
// The selection "state.toml" holds: the current one, or while a temporary
// selection is active the saved one with the current resource paths over it.
std::map<std::string, PackageSelection> selection_to_keep(const Runtime& rt);
bool save_state(Runtime& rt);
// False when the file exists but cannot be read whole.
bool read_state(Runtime& rt, const std::filesystem::path& path);

// Features in `skip` count as off: the commit validates what the run plays.
Validation validate(Runtime& rt, const std::vector<LeftOut>* skip = nullptr);
bool is_left_out(const std::vector<LeftOut>& list, const std::string& package_id, const std::string& feature_id);
std::string resource_path(Runtime& rt, const Package& package, const Feature& feature, const Resource& resource);
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status);
std::string wrong_rom_status_uncached(const Resource& resource, const std::string& path);

void publish_variants(Runtime& rt);
std::map<std::string, RegisteredPlugin>& registered_plugins();

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error,
                            const std::filesystem::path& shared_root = {});
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error);
// The host's commit before play: see snes_mod_runtime_commit_for_play_c.
bool mod_runtime_commit_for_play(const std::filesystem::path& rom_path);
void mod_runtime_activate_plugins();

void mod_boundary_exception(const char* entry, const char* text);
// Text from a manifest or a folder listing, fit for a terminal line: its
// control bytes escaped.
std::string terminal_text(const std::string& text);

// Mod-set agreement between netplay peers. A package key is "id@version".
std::string package_key(const std::string& package_id, const std::string& version);
// The SHA-256 of the version's export image as 64 lowercase digits, memoised
// per package key (a failure too); false leaves `out` as it was.
bool package_digest(Runtime& rt, const std::string& package_id, const std::string& version, std::string& out);
// Whether a presentation-only feature may count as such: its plugins are
// registered presentation plugins and its folder ships nothing but manifests.
bool claim_admissible(Runtime& rt, const Package& package, const Feature& feature);
// Whether the cosmetic allowlist lets this version differ between peers.
bool cosmetic_allowed(Runtime& rt, const Package& package);
// On, not the engine-owned package, and not exempt through the allowlist.
bool simulation_affecting(Runtime& rt, const Package& package, const Feature& feature);
std::string effective_set_text(Runtime& rt);
// The runtime changed the files of this version itself: its digest and claim
// verdict are worked out again on next use.
void forget_package_memos(Runtime& rt, const std::string& package_id, const std::string& version);

// Runs `work` and turns any exception into the boundary report and `failure`.
template <typename R, typename F>
R mod_boundary(const char* entry, R failure, F&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    mod_boundary_exception(entry, e.what());
  } catch (...) {
    mod_boundary_exception(entry, "unknown exception");
  }
  return failure;
}
template <typename F>
void mod_boundary_void(const char* entry, F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    mod_boundary_exception(entry, e.what());
  } catch (...) {
    mod_boundary_exception(entry, "unknown exception");
  }
}

// Tests only: files hashed by the resource check since the start, and the
// resource-check memo emptied.
uint64_t mod_hash_count_for_tests();
void mod_hash_memo_clear_for_tests();
// Tests only: the plugin registry and every hook list emptied.
void mod_hooks_reset_for_tests();

}  // namespace Tessera
