// The launcher's mod provider: the catalog and the selection seen through
// plain records. Nothing is cached; every call rebuilds its list from the
// runtime, and every edit re-validates so the next read shows fresh findings.
// Nothing here writes "state.toml": only a commit does.
#include <cstdio>
#include <iterator>
#include <system_error>

#include "mods/mod_archive.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime_internal.h"
#include "runtime/tier2_capture.h"
#include "util/paths.h"
#include "util/text_escape.h"

namespace Tessera {

namespace {

namespace fs = std::filesystem;

// Every edit that worked ends here. Validation runs first, against the selection just changed, so
// the findings the launcher reads next belong to it. The error text is cleared last, so a call
// that returns 1 leaves none behind.
int succeed() {
  refresh_validation();
  state().last_error.clear();
  return 1;
}

// Lets a caller refuse in one statement, "return fail_with(...)": the text waits in last_error for
// provider_error, and the 0 is the provider's failure value. Validation is not run again, so the
// findings stay as they were. A bare "return 0" elsewhere, for null or unknown arguments, leaves
// last_error untouched.
int fail_with(const std::string& text) {
  state().last_error = text;
  return 0;
}

// Gives at most one package per id, the version selected_package picks, and skips an id for which
// it picks none. The pointers refer to the runtime's own catalog, so they are for use at once and
// not for keeping across a scan.
std::vector<const Package*> selected_packages(Runtime& rt) {
  std::vector<const Package*> out;
  for (auto& entry : rt.packages)
    if (const Package* p = selected_package(rt, entry.first)) out.push_back(p);
  return out;
}

// An engine-owned package is listed when the capture is exposed or when it is enabled, so a
// capture that is running still shows up without being exposed. The count and the getter both go
// through this list, which keeps their indexes in step.
std::vector<const Package*> visible_packages(Runtime& rt) {
  std::vector<const Package*> out;
  for (const Package* p : selected_packages(rt)) {
    if (p->engine_owned && !tier2_capture_exposed() && !tier2_capture_enabled()) continue;
    out.push_back(p);
  }
  return out;
}

// A null `feature_id` asks about the package as a whole: a finding on one of its features then
// counts too. With an id given, both ids must match.
bool has_finding(const Runtime& rt, const std::string& package_id, const std::string* feature_id) {
  for (const Diagnostic& d : rt.validation.findings)
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  return false;
}

// Both ids must match exactly, so a finding recorded with an empty feature id turns up only when
// the caller asks with an empty one. The pointers go stale once validation runs again.
std::vector<const Diagnostic*> findings_of(const Runtime& rt, const std::string& package_id,
                                           const std::string& feature_id) {
  std::vector<const Diagnostic*> out;
  for (const Diagnostic& d : rt.validation.findings)
    if (d.package_id == package_id && d.feature_id == feature_id) out.push_back(&d);
  return out;
}

// Works for a row type with a `feature` field, here Option and Resource, and keeps the order of
// the rows. The index the launcher passes counts within this filtered list, not within the
// package: with rows of features a, b, a, index 1 of feature a is the third row.
template <typename T>
std::vector<const T*> of_feature(const std::vector<T>& rows, const std::string& feature_id) {
  std::vector<const T*> out;
  for (const T& row : rows)
    if (row.feature == feature_id) out.push_back(&row);
  return out;
}

// The FeatureSelection an edit writes to, created as the effective state
// would create it.
FeatureSelection& edit_selection(Runtime& rt, const Package& p, const std::string& feature_id) {
  // Indexing creates the package's entry when there is none yet, so callers must check their
  // arguments first or a refused call would leave an entry behind.
  PackageSelection& ps = rt.selection[p.id];
  // A new entry is tied to the version being edited. One that already names a version keeps it.
  if (ps.version.empty()) ps.version = p.version;
  return ps.features[feature_id];
}

// Two enabled features must not claim the same plugin: switching one on
// switches every rival off, in any package, its own included.
void deselect_plugin_rivals(Runtime& rt, const Package& p, const Feature& f) {
  // Without claims there is nothing to share, so no other feature can be a rival.
  if (f.plugin_claims.empty()) return;
  for (auto& entry : rt.packages) {
    // Only the selected version of each package is looked at. Features of its other versions keep
    // no separate choice, as selections are stored by package id.
    const Package* q = selected_package(rt, entry.first);
    if (!q) continue;
    for (const Feature& g : q->features) {
      // The feature being switched on shares all its claims with itself and would otherwise switch
      // itself off again. Both ids are compared because two packages may use the same feature id.
      if (q->id == p.id && g.id == f.id) continue;
      bool rival = false;
      // One common claim is enough: with {a, b} here and {b, c} there, b makes the two rivals.
      for (const std::string& claim : g.plugin_claims)
        for (const std::string& mine : f.plugin_claims) rival = rival || claim == mine;
      // A rival that is already off is left alone, so no explicit choice gets recorded for a
      // feature this edit did not change.
      if (!rival || !feature_effective_state(rt, *q, g)) continue;
      FeatureSelection& fs = edit_selection(rt, *q, g.id);
      fs.enabled = false;
      fs.explicitly_set = true;
      // The capture keeps a selection of its own beside the runtime's, so it has to be told as
      // well.
      if (q->engine_owned) tier2_capture_set_selection(0);
    }
  }
}

// Folds a null id and an unknown one into the same null result, so callers need a single test.
const Package* package_of(Runtime& rt, const char* id) { return id ? selected_package(rt, id) : nullptr; }

// A version folder the scan set aside, listed after the packages so that it
// can be removed like one.
void fill_unloaded(const LoadIssue& issue, RecompLauncherCModPackage* out) {
  // Zeroing first leaves the fields not set below, such as the author and the enabled flag, empty
  // or 0. The id and version are the folder names, the same two texts provider_remove compares to
  // find this issue again.
  std::memset(out, 0, sizeof *out);
  copy_text(out->id, issue.id_folder);
  copy_text(out->version, issue.version_folder);
  copy_text(out->name, issue.id_folder);
  copy_text(out->description, "This package cannot be loaded: " + issue.message);
  copy_text(out->status, "Cannot be loaded");
  out->removable = 1;
  out->needs_attention = 1;
}

// Two lists share one index range: the visible packages, then the load issues.
// provider_package_get must split the range in the same order.
int provider_package_count(void*) {
  return mod_boundary("provider_package_count", 0, [] {
    Runtime& rt = state();
    return int(visible_packages(rt).size() + rt.load_issues.size());
  });
}

int provider_package_get(void*, int index, RecompLauncherCModPackage* out) {
  return mod_boundary("provider_package_get", 0, [&] {
    Runtime& rt = state();
    auto list = visible_packages(rt);
    if (!out || index < 0) return 0;
    if (size_t(index) >= list.size()) {
      // With 3 visible packages and 2 load issues the count is 5: index 3 gives issue 0, index 4
      // gives issue 1, and index 5 is refused.
      const size_t unloaded = size_t(index) - list.size();
      if (unloaded >= rt.load_issues.size()) return 0;
      fill_unloaded(rt.load_issues[unloaded], out);
      return 1;
    }
    const Package& p = *list[size_t(index)];
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, p.id);
    copy_text(out->version, p.version);
    copy_text(out->name, p.name);
    copy_text(out->author, p.author);
    copy_text(out->description, p.description);
    copy_text(out->license, p.licence);
    // Matches provider_remove, which refuses an engine-owned package.
    out->removable = p.engine_owned ? 0 : 1;
    // One feature in effect is enough to call the package enabled. The option count is the sum
    // over its declared features, so an option naming a feature the package does not declare is
    // not counted.
    for (const Feature& f : p.features) {
      if (feature_effective_state(rt, p, f)) out->enabled = 1;
      out->option_count += int32_t(of_feature(p.options, f.id).size());
    }
    out->needs_attention = has_finding(rt, p.id, nullptr) ? 1 : 0;
    // A finding outranks the enabled state: a package that is on and has findings reads "Needs
    // attention".
    copy_text(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
    return 1;
  });
}

// Options belong to features; the package level has none.
int provider_option_get(void*, const char*, int, RecompLauncherCModOption*) { return 0; }
int provider_choice_get(void*, const char*, const char*, int, RecompLauncherCModChoice*) { return 0; }

// Counts the versions the catalog holds for this id, selected or not. A version the scan set aside
// is not among them; it is listed by provider_package_get instead.
int provider_version_count(void*, const char* package_id) {
  return mod_boundary("provider_version_count", 0, [&] {
    if (!package_id) return 0;
    auto it = state().packages.find(package_id);
    return it == state().packages.end() ? 0 : int(it->second.size());
  });
}

int provider_version_get(void*, const char* package_id, int index, RecompLauncherCModVersion* out) {
  return mod_boundary("provider_version_get", 0, [&] {
    Runtime& rt = state();
    if (!package_id || !out || index < 0) return 0;
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end() || size_t(index) >= it->second.size()) return 0;
    // The versions are keyed by their text and have no index, so the iterator is stepped forward.
    // The bounds check above must come first, since advancing past the end is undefined.
    auto v = it->second.begin();
    std::advance(v, index);
    const Package& version = v->second;
    const Package* selected = selected_package(rt, package_id);
    std::memset(out, 0, sizeof *out);
    copy_text(out->version, version.version);
    // Compared by address, which works because the selected package is an element of this same
    // catalog. A version that is not selected is reported as removable at once, with `selected`
    // left at 0.
    if (selected != &version) {
      out->removable = 1;
      return 1;
    }
    out->selected = 1;
    out->removable = 1;
    // The selected version can go only while none of its features is in effect, the same condition
    // provider_remove checks. One feature that is on settles it.
    for (const Feature& f : version.features) {
      if (feature_effective_state(rt, version, f)) {
        out->removable = 0;
        break;
      }
    }
    return 1;
  });
}

// Installs the archive, rescans so the catalog knows the new version, then selects it. A failure
// at either of the first two steps returns before the selection is touched.
int provider_install(void*, const char* archive_path) {
  return mod_boundary("provider_install", 0, [&] {
    if (!archive_path) return 0;
    Runtime& rt = state();
    std::string id, version, error;
    if (!install_archive(rt, archive_path, id, version, error, false)) {
      // The reason alone does not say which file or that nothing was
      // installed; standard error keeps it after the view has moved on.
      std::fprintf(stderr, "mods: %s: not installed: %s\n", terminal_escaped(archive_path).c_str(),
                   terminal_escaped(error.c_str()).c_str());
      return fail_with(fs::path(archive_path).filename().string() + ": not installed: " + error);
    }
    rt.installed_archives.push_back(archive_path);
    // What was remembered under this id and version dates from before the install, perhaps from an
    // earlier folder of the same name, so it is dropped before the scan looks at the new one.
    forget_package_memos(rt, id, version);
    if (!scan(rt, &error)) return fail_with(error);
    // The new version replaces whichever was selected before. The feature choices stored under the
    // package id are kept, and succeed() then validates them against this version.
    rt.selection[id].version = version;
    return succeed();
  });
}

// Whether a version folder lies in the mods folder beside the program, which
// this run reads but never writes (the player cannot write there).
bool beside_program(const Runtime& rt, const fs::path& version_folder) {
  // A version lies at root/packages/id/version, so two steps up from it is the packages folder:
  // root/packages/foo/1.0 leads to root/packages. An empty shared root means there is no such
  // folder in this run. The comparison is of the path texts alone and does not touch the disk, so
  // both must be spelled alike.
  return !rt.shared_root.empty() && version_folder.parent_path().parent_path() == rt.shared_root / "packages";
}

// Refuses to remove a version beside the program, saying why on the Mods
// view and, with the folder, on standard error: a bare "cannot remove" would
// leave the player guessing. The reason is the one the start declined that
// folder for: mostly that the player may not write it, but a full disk
// there, say, is no matter of rights. While one of its features is on, the
// way to leave it out of the player's runs is said too.
int refuse_beside_program(const std::string& id, const std::string& name, const std::string& version,
                          const fs::path& folder, bool in_effect) {
  // An empty reason falls back to the plain "you cannot write" wording in both messages.
  const std::string why = tessera_exe_dir_declined_reason();
  const std::string said = why.empty() ? ", which you cannot write" : ", which this run leaves as it is: " + why;
  std::fprintf(stderr, "mods: cannot remove %s %s: it lies beside the program, in %s%s\n",
               terminal_escaped(id.c_str()).c_str(), terminal_escaped(version.c_str()).c_str(),
               terminal_escaped(folder.string().c_str()).c_str(), said.c_str());
  return fail_with("Cannot remove " + name + " " + version + ": it lies beside the program, in a folder " +
                   (why.empty() ? "you cannot write" : "this run leaves as it is: " + why) + "." +
                   (in_effect ? " Switch its features off to leave it out." : ""));
}

// The checks run in a fixed order: folders the scan set aside, then versions beside the program,
// then engine-owned packages and features still on, then the catalog. Only after these is a folder
// deleted, and a scan follows so the lists match the disk.
int provider_remove(void*, const char* package_id, const char* version) {
  return mod_boundary("provider_remove", 0, [&] {
    if (!package_id || !version) return 0;
    Runtime& rt = state();
    std::error_code ec;
    std::string error;
    // These versions never became packages, so they are matched by folder name. The caller's texts
    // are only compared here; the path deleted is the one the scan recorded.
    for (const LoadIssue& issue : rt.load_issues) {
      if (issue.id_folder != package_id || issue.version_folder != version) continue;
      // The id stands in for the name, since an issue carries no package name, and a package that
      // did not load has no feature in effect.
      if (beside_program(rt, issue.folder))
        return refuse_beside_program(package_id, package_id, version, issue.folder, false);
      // The folder came from the scan's own listing, so it lies inside the
      // packages folder whatever its name.
      fs::remove_all(issue.folder, ec);
      if (ec) return fail_with("Cannot remove package version.");
      // The scan may rebuild the very list this loop walks, so both outcomes return at once and
      // `issue` is not used again.
      if (!scan(rt, &error)) return fail_with(error);
      return succeed();
    }
    // Said before any other refusal: switching features off would not make
    // such a package removable.
    if (const auto listed = rt.packages.find(package_id); listed != rt.packages.end()) {
      const auto v = listed->second.find(version);
      if (v != listed->second.end() && beside_program(rt, v->second.root)) {
        const Package& p = v->second;
        bool in_effect = false;
        // Only decides whether the message adds the advice to switch the features off; the removal
        // is refused either way.
        for (const Feature& f : p.features) in_effect = in_effect || feature_effective_state(rt, p, f);
        return refuse_beside_program(package_id, p.name.empty() ? p.id : p.name, version, p.root, in_effect);
      }
    }
    // Features that are on block only the version they run from. Another version of the same
    // package can be removed meanwhile.
    if (const Package* s = selected_package(rt, package_id)) {
      if (s->engine_owned) return 0;
      if (s->version == version) {
        for (const Feature& f : s->features)
          if (feature_effective_state(rt, *s, f)) return fail_with("Disable this package's features before removing it.");
      }
    }
    // Only a version the catalog lists may go: the folder is built from these
    // texts, and "..", "/" or an absolute path would reach elsewhere.
    auto it = rt.packages.find(package_id);
    // The iterator is tested against the end before it is used, so the order of these conditions
    // matters.
    if (!valid_id(package_id) || it == rt.packages.end() || !it->second.count(version))
      return fail_with("Cannot remove package version.");
    const fs::path folder = rt.mods_root / "packages" / package_id / version;
    // symlink_status looks at the entry itself and does not follow a link, so a link whose target
    // is gone still counts as present. remove_all likewise deletes a link and not what it points
    // to.
    if (!fs::exists(fs::symlink_status(folder, ec))) return fail_with("Cannot remove package version.");
    fs::remove_all(folder, ec);
    forget_package_memos(rt, package_id, version);  // also after a removal that stopped part-way
    if (ec) return fail_with("Cannot remove package version.");
    // Without a fresh scan the catalog would go on listing a version whose folder is gone.
    if (!scan(rt, &error)) return fail_with(error);
    return succeed();
  });
}

// The package switch writes the same explicit choice into each feature of the selected version,
// whatever each was set to before.
int provider_enable(void*, const char* package_id, int enabled) {
  return mod_boundary("provider_enable", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    if (!p) return 0;
    for (const Feature& f : p->features) {
      // Within this loop `fs` is the feature's selection and hides the filesystem alias of the
      // same name.
      FeatureSelection& fs = edit_selection(rt, *p, f.id);
      fs.enabled = enabled != 0;
      fs.explicitly_set = true;
      // Rivals include features of this same package, so the order of the features decides: if A
      // and B claim the same plugin and A comes first, A is switched on, then B is, and B's turn
      // switches A off.
      if (enabled) deselect_plugin_rivals(rt, *p, f);
    }
    return succeed();
  });
}

// Only a version in the catalog can be selected. Feature choices and option values are stored
// under the package id and not the version, so they carry over to the version chosen here.
int provider_select(void*, const char* package_id, const char* version) {
  return mod_boundary("provider_select", 0, [&] {
    if (!package_id || !version) return 0;
    Runtime& rt = state();
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end() || !it->second.count(version)) return fail_with("Unknown package version.");
    rt.selection[package_id].version = version;
    return succeed();
  });
}

int provider_set_option(void*, const char*, const char*, const char*) {
  return mod_boundary("provider_set_option", 0,
                      [] { return fail_with("Package-level options are not used; edit the feature."); });
}

// A null ROM path is passed on as an empty text. On success only the error is cleared, without
// succeed(), because a commit does not go through the edit path and its validation.
int provider_commit(void*, const char* rom_path) {
  return mod_boundary("provider_commit", 0, [&] {
    std::string error;
    if (!mod_runtime_commit(rom_path ? rom_path : "", &error)) return fail_with(error);
    state().last_error.clear();
    return 1;
  });
}

// The pointer belongs to the runtime's own string and holds only until the next call that changes
// last_error, so a caller that wants to keep the text must copy it.
const char* provider_error(void*) { return state().last_error.c_str(); }

int provider_feature_count(void*) {
  return mod_boundary("provider_feature_count", 0, [] { return int(selected_features(state()).size()); });
}

// The index runs over the features of all selected packages taken together, the list
// provider_feature_count measures. Each entry pairs a feature with its package, which supplies the
// version, package name and author.
int provider_feature_get(void*, int index, RecompLauncherCModFeature* out) {
  return mod_boundary("provider_feature_get", 0, [&] {
    Runtime& rt = state();
    auto list = selected_features(rt);
    if (!out || index < 0 || size_t(index) >= list.size()) return 0;
    const Package& p = *list[size_t(index)].first;
    const Feature& f = *list[size_t(index)].second;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, f.id);
    copy_text(out->package_id, p.id);
    copy_text(out->package_version, p.version);
    copy_text(out->package_name, p.name);
    copy_text(out->name, f.name);
    copy_text(out->author, p.author);
    copy_text(out->description, f.description);
    copy_text(out->group, f.group);
    out->enabled = feature_effective_state(rt, p, f) ? 1 : 0;
    // An engine-owned feature stays in the list, so indexes do not shift, and is flagged as hidden
    // while the capture is not exposed. This differs from visible_packages, which drops the
    // package altogether.
    if (p.engine_owned) out->hidden = tier2_capture_exposed() ? 0 : 1;
    out->option_count = int32_t(of_feature(p.options, f.id).size());
    out->needs_attention = has_finding(rt, p.id, &f.id) ? 1 : 0;
    // For an engine-owned feature the status tells whether it captures and where that setting came
    // from. Findings do not change this text, though needs_attention above still reports them.
    if (p.engine_owned)
      copy_text(out->status, std::string(out->enabled ? "Capturing" : "Disabled") + " (" +
                                 tier2_capture_setting_source() + ")");
    else
      copy_text(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled");
    return 1;
  });
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                RecompLauncherCModOption* out) {
  return mod_boundary("provider_feature_option_get", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    // A null package or feature id ends in a null `f`, so the single test below covers each failed
    // lookup.
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    if (!f || !out || index < 0) return 0;
    auto options = of_feature(p->options, f->id);
    if (size_t(index) >= options.size()) return 0;
    const Option& o = *options[size_t(index)];
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, o.id);
    copy_text(out->label, o.label);
    copy_text(out->description, o.description);
    copy_text(out->group, o.group);
    copy_text(out->value, option_value(rt, *p, *f, o));
    copy_text(out->default_value, o.default_value);
    // Spelled out so that the launcher's type codes do not depend on the enum's values. Any kind
    // other than boolean or choice is reported as 2, an integer.
    out->type = o.kind == kOptionBoolean ? 0 : o.kind == kOptionChoice ? 1 : 2;
    out->minimum = o.minimum;
    out->maximum = o.maximum;
    out->step = o.step;
    // Only the number of choices goes into this record; the launcher fetches them one by one
    // through provider_feature_choice_get.
    out->choice_count = int32_t(o.choices.size());
    return 1;
  });
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id,
                                int index, RecompLauncherCModChoice* out) {
  return mod_boundary("provider_feature_choice_get", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    // find_option needs a package and two ids that are not null, so these are tested first and any
    // gap gives a null option.
    const Option* o = p && feature_id && option_id ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o || !out || index < 0 || size_t(index) >= o->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->value, o->choices[size_t(index)].value);
    copy_text(out->label, o->choices[size_t(index)].label);
    return 1;
  });
}

// Records the player's choice for one feature, passes it to the capture if the package is
// engine-owned, and then settles plugin conflicts. Switching a feature off never switches another
// one on.
int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
  return mod_boundary("provider_feature_enable", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    if (!f) return 0;
    FeatureSelection& fs = edit_selection(rt, *p, f->id);
    fs.enabled = enabled != 0;
    fs.explicitly_set = true;
    if (p->engine_owned) tier2_capture_set_selection(enabled ? 1 : 0);
    // Runs after this feature's own choice is stored. Only switching on can create a conflict, so
    // switching off skips it.
    if (enabled) deselect_plugin_rivals(rt, *p, *f);
    return succeed();
  });
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
  return mod_boundary("provider_feature_set_option", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    const Option* o = f && option_id ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o || !value) return 0;
    std::string error;
    // Checked before edit_selection, which creates entries: a refused value leaves the selection
    // exactly as it was, and the reason goes to provider_error.
    if (!validate_option_value(*o, value, &error)) return fail_with(error);
    // The value is kept as text under the option's id. The feature's enabled state is not written
    // here, so an option can be set while its feature is off.
    edit_selection(rt, *p, f->id).values[o->id] = value;
    return succeed();
  });
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id) return 0;
  return int(findings_of(state(), package_id, feature_id).size());
}

// The record is written only once the index has been checked, so a call that returns 0 leaves
// `out` untouched. Each finding is reported with severity 2, and the related ids name the other
// package and feature where the finding has them.
int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModDiagnostic* out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  auto list = findings_of(state(), package_id, feature_id);
  if (size_t(index) >= list.size()) return 0;
  const Diagnostic& d = *list[size_t(index)];
  std::memset(out, 0, sizeof *out);
  out->severity = 2;
  copy_text(out->code, d.code);
  copy_text(out->message, d.message);
  copy_text(out->related_package, d.related_package_id);
  copy_text(out->related_feature, d.related_feature_id);
  return 1;
}

// The packages the scan set aside (severity 2), then the archives lying in
// the mods folders (severity 1: nothing is wrong with them, they are only
// not installed), each with its path.
int provider_load_issue_count(void*) {
  return mod_boundary("provider_load_issue_count", 0,
                      [] { return int(state().load_issues.size() + state().stray_archives.size()); });
}

int provider_load_issue_get(void*, int index, RecompLauncherCModDiagnostic* out) {
  return mod_boundary("provider_load_issue_get", 0, [&] {
    const Runtime& rt = state();
    if (!out || index < 0 || size_t(index) >= rt.load_issues.size() + rt.stray_archives.size()) return 0;
    std::memset(out, 0, sizeof *out);
    // The archives follow the issues in one index range: with 2 issues and 3 archives, index 1 is
    // the second issue and index 3 is the second archive.
    if (size_t(index) >= rt.load_issues.size()) {
      const fs::path& archive = rt.stray_archives[size_t(index) - rt.load_issues.size()];
      out->severity = 1;
      copy_text(out->message, archive.filename().string() +
                                  " is not installed: press \"Install .snesmod\" and choose this file to install it.");
      // For load issues and archives the `code` field carries the path, where
      // provider_diagnostic_get puts the finding's code.
      copy_text(out->code, archive.string());
      return 1;
    }
    const LoadIssue& issue = rt.load_issues[size_t(index)];
    out->severity = 2;
    copy_text(out->message, issue.id_folder + " " + issue.version_folder + ": " + issue.message);
    copy_text(out->code, issue.folder.string());
    return 1;
  });
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
  return mod_boundary("provider_feature_resource_count", 0, [&] {
    const Package* p = package_of(state(), package_id);
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    return f ? int(of_feature(p->resources, f->id).size()) : 0;
  });
}

// Describes one resource of a feature together with the file chosen for it. The index counts
// within the feature's own resources, as in provider_feature_resource_count.
int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  RecompLauncherCModResource* out) {
  return mod_boundary("provider_feature_resource_get", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    if (!f || !out || index < 0) return 0;
    auto resources = of_feature(p->resources, f->id);
    if (size_t(index) >= resources.size()) return 0;
    const Resource& r = *resources[size_t(index)];
    const std::string path = resource_path(rt, *p, *f, r);
    std::string status;
    // The flag and the status text come from the same check of the same path, so the two cannot
    // disagree within one record.
    const bool valid = validate_resource_file(r, path, &status);
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, r.id);
    copy_text(out->label, r.label);
    copy_text(out->description, r.description);
    copy_text(out->path, path);
    copy_text(out->status, status);
    copy_text(out->file_patterns, r.file_patterns);
    copy_text(out->file_description, r.file_description);
    copy_text(out->format, r.format);
    out->required = r.required ? 1 : 0;
    out->valid = valid ? 1 : 0;
    return 1;
  });
}

// Stores the path as given, without checking the file here. Whether it fits is reported by the
// `valid` and `status` fields of provider_feature_resource_get.
int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                       const char* resource_id, const char* path) {
  return mod_boundary("provider_feature_resource_set_path", 0, [&] {
    Runtime& rt = state();
    const Package* p = package_of(rt, package_id);
    const Feature* f = p && feature_id ? find_feature(*p, feature_id) : nullptr;
    const Resource* r = f && resource_id ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r || !path) return 0;
    // A resource without a shared key keeps its path in its feature's selection. With a key, the
    // path is stored once under that key: two resources that both carry the key "x" share one
    // entry, and setting either replaces it for both. No feature selection is created in that
    // case.
    if (r->shared_key.empty()) edit_selection(rt, *p, f->id).resources[r->id] = path;
    else rt.shared_resources[r->shared_key] = path;
    return succeed();
  });
}

// Filled by position, so the order must follow the fields of RecompLauncherCModProvider exactly.
// Swapping two entries of the same signature, such as provider_package_count and
// provider_feature_count, would still compile and answer the wrong question. The callbacks ignore
// their first argument and reach their data through state().
RecompLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".snesmod",
    "Tessera mod package (.snesmod)",
    nullptr,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    provider_load_issue_count,
    provider_load_issue_get,
    0,
    0,
    nullptr,
    nullptr,
};

}  // namespace

// Hands out the one static table, which the caller must not free.
RecompLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

}  // namespace Tessera

// Gives null until the runtime is initialized, so callers must test the result. The accessor above
// makes no such check.
RecompLauncherCModProvider* snes_mod_runtime_launcher_provider_c() {
  return Tessera::state().initialized ? &Tessera::provider : nullptr;
}
