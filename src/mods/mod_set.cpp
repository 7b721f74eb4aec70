// The local facts of a netplay mod set: package digests, presentation-only
// claims and the cosmetic allowlist, the effective set text two peers compare
// byte for byte, and the lists derived from them.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "mods/mod_archive.h"
#include "mods/mod_runtime_internal.h"
#include "mods/mod_set.h"
#include "util/sha.h"
#include "util/text_util.h"

namespace Tessera {

namespace fs = std::filesystem;

namespace {

// True when no regular file below `root` has another name than
// "manifest.toml". Links to folders are not followed; what cannot be listed
// or stated is passed over, so a missing folder ships nothing.
bool ships_only_manifests(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return true;
  const fs::recursive_directory_iterator end;
  while (it != end) {
    std::error_code sec;
    // The entry's own type is asked first, so a link is seen as one; it is then resolved, and a
    // link to a regular file counts as that file. A failed query gets the same second try.
    fs::file_type type = it->symlink_status(sec).type();
    if (sec || type == fs::file_type::symlink || type == fs::file_type::none || type == fs::file_type::unknown) {
      sec.clear();
      type = it->status(sec).type();
    }
    if (!sec && type == fs::file_type::regular && it->path().filename() != "manifest.toml") return false;
    it.increment(ec);
    // An error while advancing ends the walk, and the entries seen so far decide the verdict.
    if (ec) break;
  }
  return true;
}

// Every package id of the selection, in key order, with its selected
// version. The ids are copied first: the visits add selection entries.
template <typename Fn>
void for_each_selected(Runtime& rt, Fn&& visit) {
  // Before the runtime is initialized nothing is visited, so the lists built on this come out
  // empty and the effective set reads "(none)".
  if (!rt.initialized) return;
  std::vector<std::string> ids;
  ids.reserve(rt.selection.size());
  for (const auto& entry : rt.selection) ids.push_back(entry.first);
  for (const std::string& id : ids)
    if (const Package* p = selected_package(rt, id)) visit(*p);
}

// The order matters for cost: the claim is settled first, because the allowlist check may have to
// pack and hash the whole package for a pinned entry.
bool exempt(Runtime& rt, const Package& p, const Feature& f) {
  return claim_admissible(rt, p, f) && cosmetic_allowed(rt, p);
}

std::string exempt_list(Runtime& rt) {
  std::string text;
  for_each_selected(rt, [&](const Package& p) {
    for (const Feature& f : p.features) {
      if (!feature_effective_state(rt, p, f)) continue;
      // Capture never touches the simulation: while it runs it is exempt.
      if (!p.engine_owned && !exempt(rt, p, f)) continue;
      // The result is not tested: for a version that cannot be packed the digest stays empty and
      // the line ends in a bare "#".
      std::string digest;
      package_digest(rt, p.id, p.version, digest);
      text += package_key(p.id, p.version) + "#" + digest + "\n";
      // Leaves the visit of this package, not the whole walk, so a package gets one line however
      // many of its features are exempt.
      return;
    }
  });
  return text;
}

// Unlike the exempt list this has one line per feature, since each admissible claim that still
// lacks approval is named by itself.
std::string unapproved_list(Runtime& rt) {
  std::string text;
  for_each_selected(rt, [&](const Package& p) {
    for (const Feature& f : p.features) {
      if (!feature_effective_state(rt, p, f)) continue;
      if (claim_admissible(rt, p, f) && !cosmetic_allowed(rt, p))
        text += package_key(p.id, rt.selection[p.id].version) + "/" + f.id + "\n";
    }
  });
  return text;
}

// The length returned is that of the full text without its NUL: a text of 10 bytes needs a
// capacity of 11.
int32_t copy_length(char* out, uint32_t capacity, const std::string& text) {
  copy_out(out, capacity, text);
  return int32_t(text.size());
}

}  // namespace

// This form is the memo key, the left part of an allowlist entry and the start of each set line,
// so changing it changes what peers compare.
std::string package_key(const std::string& package_id, const std::string& version) {
  return package_id + "@" + version;
}

// `out` is written on success alone; on failure the caller's string keeps what it held.
bool package_digest(Runtime& rt, const std::string& package_id, const std::string& version, std::string& out) {
  const std::string key = package_key(package_id, version);
  auto memo = rt.digest_memo.find(key);
  if (memo != rt.digest_memo.end()) {
    // An empty memo stands for a remembered failure: the version was not in the catalog or its
    // tree could not be packed. It is answered this way until the entry is erased, as
    // forget_package_memos does.
    if (memo->second.empty()) return false;
    out = memo->second;
    return true;
  }
  // Stored before the work so that a failure is remembered as well.
  std::string& slot = rt.digest_memo[key];
  auto id = rt.packages.find(package_id);
  if (id == rt.packages.end()) return false;
  auto v = id->second.find(version);
  if (v == id->second.end()) return false;
  // The image the export sends, so a receiver that installed it computes
  // the same digest.
  std::string image;
  if (!zip_store_tree(v->second.root, image, nullptr)) return false;
  uint8_t digest[32];
  sha256_compute(image.data(), image.size(), digest);
  slot = hex32(digest);
  out = slot;
  return true;
}

// A claim holds when the manifest makes it, every claimed plugin is registered here as
// presentation, and the package has no files beside its manifest. Anything else makes the feature
// count as simulation-affecting.
bool claim_admissible(Runtime& rt, const Package& package, const Feature& feature) {
  if (!feature.presentation_only) return false;
  const auto& registry = registered_plugins();
  // A feature that claims no plugins passes this loop untouched and is judged by the package's
  // files alone. The plugin check is repeated on each call, as it belongs to the feature and not
  // to the package version.
  for (const std::string& plugin : feature.plugin_claims) {
    auto it = registry.find(plugin);
    if (it == registry.end() || !it->second.activate || !it->second.presentation) {
      std::fprintf(stderr,
                   "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                   "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                   package.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  // A package that brings data beside its manifest could change what the
  // game does, whatever its plugins claim.
  const std::string key = package_key(package.id, package.version);
  auto memo = rt.claim_memo.find(key);
  // The folder is walked once per package version and the verdict shared by all its features.
  // Files added afterwards go unnoticed until the memo is dropped.
  const bool verdict = memo != rt.claim_memo.end() ? memo->second
                                                   : (rt.claim_memo[key] = ships_only_manifests(package.root));
  if (verdict) return true;
  std::fprintf(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
               package.id.c_str());
  return false;
}

// Walks the ";" separated entries until one settles the question. With "a@1; b@2", the first cut
// is at 3 and the next entry starts at 4, where trim drops the blank; the second cut is the size,
// 8, so `pos` becomes 9 and the loop ends.
bool cosmetic_allowed(Runtime& rt, const Package& package) {
  const std::string& list = rt.cosmetic_allowlist;
  if (list.empty() || package.id.empty() || package.version.empty()) return false;
  const std::string key = package_key(package.id, package.version);
  size_t pos = 0;
  // `pos` may equal the size after a trailing ";". That last entry is empty and is skipped.
  while (pos <= list.size()) {
    size_t cut = list.find(';', pos);
    if (cut == std::string::npos) cut = list.size();
    const std::string entry = trim(list.substr(pos, cut - pos));
    pos = cut + 1;
    if (entry.empty()) continue;
    std::string key_part = entry, digest_part;
    const size_t hash = entry.find('#');
    if (hash != std::string::npos) {
      key_part = trim(entry.substr(0, hash));
      digest_part = trim(entry.substr(hash + 1));
    }
    if (key_part != key) continue;
    // Without a digest the entry approves the version by name, whatever its contents, and nothing
    // needs to be packed.
    if (digest_part.empty()) return true;
    // A pinned entry for a version that cannot be packed denies it outright.
    std::string digest;
    if (!package_digest(rt, package.id, package.version, digest)) return false;
    // A digest that differs does not end the search, so the list may name the same version several
    // times with different digests.
    if (StringEqualsNoCase(digest.c_str(), digest_part.c_str())) return true;
  }
  return false;
}

// The default is strict: an enabled feature counts unless it is exempt, so a refused claim and an
// unlisted package both put it in the set text and the plan rows.
bool simulation_affecting(Runtime& rt, const Package& package, const Feature& feature) {
  if (!feature_effective_state(rt, package, feature) || package.engine_owned) return false;
  return !exempt(rt, package, feature);
}

// Peers compare this text byte for byte, so spacing, order and line ends are part of the format.
// Options size=3 and mode=wide of feature f in a@1 give "a@1/f mode=wide size=3\n", in id order.
std::string effective_set_text(Runtime& rt) {
  std::string text;
  for_each_selected(rt, [&](const Package& p) {
    for (const Feature& f : p.features) {
      if (!simulation_affecting(rt, p, f)) continue;
      // Sorted by id, whatever the manifest's order; a repeated id keeps the
      // last option's value.
      std::map<std::string, std::string> values;
      for (const Option& o : p.options)
        if (o.feature == f.id) values[o.id] = option_value(rt, p, f, o);
      text += package_key(p.id, rt.selection[p.id].version) + "/" + f.id;
      for (const auto& [id, value] : values) text += " " + id + "=" + value;
      text += "\n";
    }
  });
  // The empty set still has a text of its own; read_set_lines passes over that line, so it names
  // no feature.
  return text.empty() ? "(none)\n" : text;
}

// Needed whenever the files of a version change on disk; otherwise the old digest, a remembered
// failure or the old file verdict would still be served. Both memos use the same key and must go
// together.
void forget_package_memos(Runtime& rt, const std::string& package_id, const std::string& version) {
  const std::string key = package_key(package_id, version);
  rt.digest_memo.erase(key);
  rt.claim_memo.erase(key);
}

}  // namespace Tessera

using namespace Tessera;

void snes_mod_runtime_set_cosmetic_allow_c(const char* allowlist) {
  mod_boundary_void("snes_mod_runtime_set_cosmetic_allow_c", [&] {
    Runtime& rt = state();
    // A null list means the same as an empty one: no package is approved.
    const std::string text = allowlist ? allowlist : "";
    if (text == rt.cosmetic_allowlist) return;
    // No memo has to be dropped here, because neither the digest nor the file verdict depends on
    // the list; the next query already uses the new text.
    rt.cosmetic_allowlist = text;
    std::fprintf(stderr, "mods: cosmetic allowlist = %s\n", text.empty() ? "(nothing exempt)" : text.c_str());
  });
}

int32_t snes_mod_runtime_get_cosmetic_allow_c(char* out, uint32_t capacity) {
  return mod_boundary("snes_mod_runtime_get_cosmetic_allow_c", 0,
                      [&] { return copy_length(out, capacity, state().cosmetic_allowlist); });
}

int32_t snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* out,
                                          uint32_t capacity) {
  // Cleared before any work, so each path that returns 0 leaves an empty text and not the caller's
  // old bytes. The result is a yes or no, not a length as in the listings.
  copy_out(out, capacity, "");
  return mod_boundary("snes_mod_runtime_package_digest_c", 0, [&]() -> int32_t {
    Runtime& rt = state();
    if (!package_id || !rt.initialized) return 0;
    std::string wanted = version ? version : "";
    if (wanted.empty()) {
      const Package* p = selected_package(rt, package_id);
      if (!p) return 0;
      wanted = p->version;
    }
    std::string digest;
    if (!package_digest(rt, package_id, wanted, digest)) return 0;
    // Without a buffer the call still tells whether the digest can be computed.
    if (!out || !capacity) return 1;
    // 64 digits and the NUL need 65 bytes; a capacity of 64 gives 0 and leaves `out` empty.
    if (digest.size() + 1 > capacity) return 0;  // never a cut digest
    std::memcpy(out, digest.c_str(), digest.size() + 1);
    return 1;
  });
}

int32_t snes_mod_runtime_exempted_packages_c(char* out, uint32_t capacity) {
  return mod_boundary("snes_mod_runtime_exempted_packages_c", 0,
                      [&] { return copy_length(out, capacity, exempt_list(state())); });
}

int32_t snes_mod_runtime_unapproved_cosmetics_c(char* out, uint32_t capacity) {
  return mod_boundary("snes_mod_runtime_unapproved_cosmetics_c", 0,
                      [&] { return copy_length(out, capacity, unapproved_list(state())); });
}

int32_t snes_mod_runtime_effective_set_c(char* out, uint32_t capacity) {
  return mod_boundary("snes_mod_runtime_effective_set_c", 0,
                      [&] { return copy_length(out, capacity, effective_set_text(state())); });
}

int32_t snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name_out,
                                        uint32_t capacity) {
  copy_out(name_out, capacity, "");
  return mod_boundary("snes_mod_runtime_have_package_c", 0, [&]() -> int32_t {
    if (!package_id) return -1;
    Runtime& rt = state();
    auto id = rt.packages.find(package_id);
    if (id == rt.packages.end() || id->second.empty()) return -1;
    // The name comes from the first version in the map, not from the one asked for, so it is
    // filled in even when that version is absent and the answer is 0.
    const Package& first = id->second.begin()->second;
    copy_out(name_out, capacity, first.name.empty() ? std::string(package_id) : first.name);
    // With no version given, any installed version is enough for 1.
    if (!version || !*version) return 1;
    return id->second.count(version) ? 1 : 0;
  });
}

int32_t snes_mod_runtime_missing_files_c(const char* package_id, char* out, uint32_t capacity) {
  copy_out(out, capacity, "");
  return mod_boundary("snes_mod_runtime_missing_files_c", 0, [&]() -> int32_t {
    if (!package_id) return 0;
    Runtime& rt = state();
    const Package* p = selected_package(rt, package_id);
    if (!p || p->features.empty() || p->resources.empty()) return 0;
    int32_t count = 0;
    std::string list;
    // Features are checked whether or not they are switched on; the effective state is not asked
    // here.
    for (const Feature& f : p->features) {
      for (const Resource& r : p->resources) {
        if (r.feature != f.id || !r.required) continue;
        if (validate_resource_file(r, resource_path(rt, *p, f, r), nullptr)) continue;
        count++;
        // An id that does not fit whole is left out of the list, not cut.
        const std::string piece = (list.empty() ? "" : ",") + f.id;
        // The 1 is for the NUL. With capacity 8, "hud" takes 3 + 1 bytes; ",music" would need 3 +
        // 6 + 1 = 10 and is left out, while a later ",map" makes exactly 8 and goes in. The count
        // includes the omitted ids.
        if (out && list.size() + piece.size() + 1 <= capacity) {
          list += piece;
          copy_out(out, capacity, list);
        }
        // One bad file is enough: the feature is counted and listed once, however many of its
        // files fail.
        break;
      }
    }
    return count;
  });
}
