/*
 * Stands in for a mod provider by filling its C function table with lambdas that find the fake
 * again through the table's user pointer. Getters copy records out of the vectors a test has
 * filled, while the calls that change something go through answer(), which logs them and decides
 * whether they are refused. Most of those calls do nothing further; enabling a feature and setting
 * a resource path also update the records when accepted, so a page reading them back sees the
 * change. The fake_ helpers at the end build records to put into the vectors.
 */
#pragma once
// A scripted mod provider for the launcher's mods pages: records held in
// vectors, every call logged, refusals and error texts set by the test.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

// The table holds a pointer to this object, so the fake must stay at its address while the table
// is in use. A copy's table would still lead back to the original.
struct FakeModProvider {
  std::vector<RecompLauncherCModPackage> packages;
  std::vector<RecompLauncherCModFeature> features;
  // Option and choice getters ignore the ids they are given, so each package and feature shows
  // this same list.
  std::vector<RecompLauncherCModOption> options;  // every feature's and package's options
  std::vector<RecompLauncherCModChoice> choices;
  std::map<std::string, std::vector<RecompLauncherCModResource>> resources;  // by feature id
  std::vector<RecompLauncherCModDiagnostic> load_issues;
  std::vector<std::string> versions;  // of every package
  std::string current_version;
  std::vector<std::string> calls;
  std::string error;
  int refuse = 0;           // the next call of `refuse_call` (1-based count) answers 0
  std::string refuse_call;  // e.g. "feature_enable"
  int counter = 0;
  // Starts zeroed, so a slot the constructor leaves out is a null pointer.
  RecompLauncherCModProvider table{};

  // From now on the n-th call whose log line starts with `call` answers 0.
  void refuse_nth(const std::string& call, int n) {
    // Restarting the counter makes n count from this call on, whatever was logged before.
    refuse_call = call;
    refuse = n;
    counter = 0;
  }

  // The lambdas capture nothing, as they must to become plain function pointers; the user pointer
  // is their way back to the fake.
  static FakeModProvider& of(void* user) { return *static_cast<FakeModProvider*>(user); }
  // Logs the call before deciding, so refused calls appear in `calls` too.
  int answer(const std::string& call) {
    calls.push_back(call);
    // rfind(x, 0) == 0 tests for a prefix. An empty prefix would match every call, hence the extra
    // check, and the counter moves only on a match. After refuse_nth("feature_enable", 2) the
    // first such call answers 1, the second 0 and the third 1 again.
    if (call.rfind(refuse_call, 0) == 0 && !refuse_call.empty() && ++counter == refuse) return 0;
    return 1;
  }

  // Only the package slots; `with_features` adds the five feature slots and
  // the resource and diagnostic slots.
  explicit FakeModProvider(bool with_features) {
    RecompLauncherCModProvider& t = table;
    t.user_data = this;
    t.package_count = [](void* u) { return int(of(u).packages.size()); };
    t.package_get = [](void* u, int i, RecompLauncherCModPackage* out) {
      // As in the other getters, an index out of range answers 0 and leaves `out` untouched.
      if (i < 0 || i >= int(of(u).packages.size())) return 0;
      *out = of(u).packages[size_t(i)];
      return 1;
    };
    t.option_get = [](void* u, const char*, int i, RecompLauncherCModOption* out) {
      if (i < 0 || i >= int(of(u).options.size())) return 0;
      *out = of(u).options[size_t(i)];
      return 1;
    };
    t.choice_get = [](void* u, const char*, const char*, int i, RecompLauncherCModChoice* out) {
      if (i < 0 || i >= int(of(u).choices.size())) return 0;
      *out = of(u).choices[size_t(i)];
      return 1;
    };
    t.version_count = [](void* u, const char*) { return int(of(u).versions.size()); };
    t.version_get = [](void* u, const char*, int i, RecompLauncherCModVersion* out) {
      if (i < 0 || i >= int(of(u).versions.size())) return 0;
      std::snprintf(out->version, sizeof out->version, "%s", of(u).versions[size_t(i)].c_str());
      // Derived by comparing texts. The select slot just logs, so a test that wants another
      // version selected must change current_version itself.
      out->selected = of(u).versions[size_t(i)] == of(u).current_version;
      return 1;
    };
    t.install = [](void* u, const char* path) { return of(u).answer(std::string("install ") + path); };
    t.remove = [](void* u, const char* id, const char* version) {
      return of(u).answer(std::string("remove ") + id + " " + version);
    };
    // Logs without touching `packages`, unlike feature_enable below.
    t.enable = [](void* u, const char* id, int on) {
      return of(u).answer(std::string("enable ") + id + " " + std::to_string(on));
    };
    t.select = [](void* u, const char* id, const char* version) {
      return of(u).answer(std::string("select ") + id + " " + version);
    };
    t.set_option = [](void* u, const char* id, const char* option, const char* value) {
      return of(u).answer(std::string("set_option ") + id + " " + option + " " + value);
    };
    t.commit = [](void* u, const char* rom) { return of(u).answer(std::string("commit ") + rom); };
    // The pointer leads into the `error` string and holds until a test changes that string.
    t.error = [](void* u) { return of(u).error.c_str(); };
    // Leaves the remaining slots null, which is how a provider without features looks to the
    // launcher.
    if (!with_features) return;
    t.feature_count = [](void* u) { return int(of(u).features.size()); };
    t.feature_get = [](void* u, int i, RecompLauncherCModFeature* out) {
      if (i < 0 || i >= int(of(u).features.size())) return 0;
      *out = of(u).features[size_t(i)];
      return 1;
    };
    t.feature_option_get = [](void* u, const char*, const char*, int i, RecompLauncherCModOption* out) {
      if (i < 0 || i >= int(of(u).options.size())) return 0;
      *out = of(u).options[size_t(i)];
      return 1;
    };
    t.feature_choice_get = [](void* u, const char*, const char*, const char*, int i, RecompLauncherCModChoice* out) {
      if (i < 0 || i >= int(of(u).choices.size())) return 0;
      *out = of(u).choices[size_t(i)];
      return 1;
    };
    t.feature_enable = [](void* u, const char* package, const char* id, int on) {
      FakeModProvider& f = of(u);
      const int ok = f.answer(std::string("feature_enable ") + package + "/" + id + " " + std::to_string(on));
      // A refused call leaves the record as it was. Package and feature id must both match, since
      // two packages may use the same feature id.
      if (ok)
        for (auto& feature : f.features)
          if (std::string(feature.package_id) == package && std::string(feature.id) == id) feature.enabled = on;
      return ok;
    };
    t.feature_set_option = [](void* u, const char* package, const char* id, const char* option, const char* value) {
      return of(u).answer(std::string("feature_set_option ") + package + "/" + id + " " + option + " " + value);
    };
    t.feature_resource_count = [](void* u, const char*, const char* feature) {
      // Indexing the map adds an empty list for an unknown feature, so the count is 0 rather than
      // an error. The package is ignored: features with the same id share their resources.
      return int(of(u).resources[feature].size());
    };
    t.feature_resource_get = [](void* u, const char*, const char* feature, int i, RecompLauncherCModResource* out) {
      auto& list = of(u).resources[feature];
      if (i < 0 || i >= int(list.size())) return 0;
      *out = list[size_t(i)];
      return 1;
    };
    t.feature_resource_set_path = [](void* u, const char*, const char* feature, const char* id, const char* path) {
      FakeModProvider& f = of(u);
      // Logged as "set_path", so refuse_nth needs that name and not the slot's.
      const int ok = f.answer(std::string("set_path ") + feature + "/" + id + " " + path);
      if (ok)
        for (auto& r : f.resources[feature])
          if (std::string(r.id) == id) std::snprintf(r.path, sizeof r.path, "%s", path);
      return ok;
    };
  }
};

// N is deduced from the array, so the size cannot be given wrongly and a bare pointer does not
// compile. Text that is too long is cut and still terminated: with N = 8, "abcdefghij" becomes
// "abcdefg".
template <size_t N>
inline void fake_text(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

inline RecompLauncherCModPackage fake_package(const std::string& id, const std::string& name,
                                              const std::string& version, int enabled = 0) {
  RecompLauncherCModPackage p{};
  fake_text(p.id, id);
  fake_text(p.name, name);
  fake_text(p.version, version);
  p.enabled = enabled;
  // Removable unless the test changes the returned record.
  p.removable = 1;
  return p;
}

inline RecompLauncherCModFeature fake_feature(const std::string& package, const std::string& id,
                                              const std::string& name, const std::string& group, int enabled = 0) {
  RecompLauncherCModFeature f{};
  fake_text(f.package_id, package);
  // The package id doubles as its display name, so a test that looks for a distinct name has to
  // set it afterwards.
  fake_text(f.package_name, package);
  fake_text(f.id, id);
  fake_text(f.name, name);
  fake_text(f.group, group);
  f.enabled = enabled;
  return f;
}

// The path stays empty, so the resource begins without a chosen file.
inline RecompLauncherCModResource fake_resource(const std::string& id, const std::string& label, int required,
                                                const std::string& patterns = "") {
  RecompLauncherCModResource r{};
  fake_text(r.id, id);
  fake_text(r.label, label);
  fake_text(r.file_patterns, patterns);
  r.required = required;
  return r;
}
