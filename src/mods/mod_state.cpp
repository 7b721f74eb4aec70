// "state.toml": the user's mod selection across restarts. The writer gives the
// same bytes for the same selection (the host compares them to decide on a
// restart); the reader never refuses content, it skips what it does not know.
#include "mods/mod_runtime_internal.h"
#include "util/atomic_file.h"

namespace Tessera {

// Tab, newline, carriage return, quote and backslash are escaped; other bytes, UTF-8 included,
// pass through unchanged. The newline escape matters because read_state cuts the file at each
// newline before it parses a value, so a raw one would split the string. The path C:\mods comes
// out as "C:\\mods", quotes included.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

// With start 0, rfind can match only at index 0, so a long text is not searched through.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Blocks and keys come out in the order read_state depends on: the lines that name an entry
// precede the lines that fill it. Walking the selection as a std::map puts packages in id order,
// whatever order they were chosen in.
std::string state_text(const Runtime& rt) {
  const std::map<std::string, PackageSelection> selection = selection_to_keep(rt);
  std::string s = "format_version = 1\n";
  for (const auto& [key, path] : rt.shared_resources)
    s += "\n[[shared_resource]]\nid = " + quote_toml(key) + "\npath = " + quote_toml(path) + "\n";
  for (const auto& [id, ps] : selection)
    s += "\n[[package]]\nid = " + quote_toml(id) + "\nversion = " + quote_toml(ps.version) + "\n";
  for (const auto& [id, ps] : selection) {
    for (const auto& [fid, fs] : ps.features) {
      s += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) +
           "\nenabled = " + (fs.enabled ? "true" : "false") + "\n";
      // This table names no owner. The reader gives its values to the [[feature]] block just
      // before it, so it has to come out ahead of the resource blocks.
      if (!fs.values.empty()) {
        s += "\n[feature.values]\n";
        for (const auto& [oid, value] : fs.values) s += oid + " = " + quote_toml(value) + "\n";
      }
      for (const auto& [rid, path] : fs.resources) {
        // resource_path treats a missing entry and an empty path alike, so leaving the block out
        // loses no choice.
        if (path.empty()) continue;
        s += "\n[[resource]]\npackage_id = " + quote_toml(id) + "\nfeature_id = " + quote_toml(fid) +
             "\nid = " + quote_toml(rid) + "\npath = " + quote_toml(path) + "\n";
      }
    }
  }
  return s;
}

std::map<std::string, PackageSelection> selection_to_keep(const Runtime& rt) {
  if (!rt.temporary) return rt.selection;
  // Paths chosen while a temporary selection is active are kept; every other
  // choice comes from the selection saved before it began.
  std::map<std::string, PackageSelection> copy = rt.saved_selection;
  // A feature's resource map is replaced, not merged, so a path missing from the active selection
  // disappears from the copy too. Features the active selection does not hold keep their saved
  // paths.
  for (const auto& [id, ps] : rt.selection)
    for (const auto& [fid, fs] : ps.features) copy[id].features[fid].resources = fs.resources;
  return copy;
}

bool save_state(Runtime& rt) {
  std::error_code ec;
  std::filesystem::create_directories(rt.mods_root, ec);  // a failure shows at the write
  const std::string text = state_text(rt);
  const std::string path = (rt.mods_root / "state.toml").string();
  std::string error;
  // A state.toml the user made read-only is theirs to keep, as config.ini is.
  if (atomic_file_replace_text(path.c_str(), text, &error)) {
    // Set only once the file is in place, from the same string that was written; after a failure
    // it still holds the text recorded before.
    rt.recorded_state = text;
    return true;
  }
  // A file that may not be replaced, or could not be read, is reported with the helper's whole
  // text, before the sorting by failed step below.
  if (!atomic_file_may_replace(path.c_str()) || starts_with(error, "cannot read")) {
    rt.last_error = "cannot write mod state: " + error;
    return false;
  }
  // The helper leaves the previous file as it was on every failure; its text
  // says which step failed and ends with the system's reason, which the user
  // needs to see to know the way out (a full disk, a read-only folder).
  const size_t colon = error.rfind(": ");
  // The cut is at the last colon followed by a space, so earlier ones do no harm: "cannot create
  // a: b: disk full" gives "disk full". The +2 steps over that pair; a text without it is used
  // whole.
  const std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
  if (starts_with(error, "cannot create")) rt.last_error = "cannot write mod state: " + reason;
  else if (starts_with(error, "cannot write ") || starts_with(error, "cannot flush"))
    rt.last_error = "cannot finish writing mod state: " + reason;
  else rt.last_error = "cannot publish mod state: " + error;
  return false;
}

// Merges into rt.selection and rt.shared_resources without clearing them, so entries already there
// survive unless the file names them, and a repeated key overwrites the earlier value. False means
// the file was not read and rt is untouched; content that cannot be parsed still gives true.
bool read_state(Runtime& rt, const std::filesystem::path& path) {
  std::string text;
  if (mod_read_whole(path, &text) != 1) return false;
  enum { kNone, kShared, kPackage, kFeature, kValues, kResource } section = kNone;
  std::string package_id, feature_id, resource_id;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string line = trim(strip_comment(text.substr(pos, nl - pos)));
    pos = nl + 1;
    if (line.empty()) continue;
    if (line == "[[shared_resource]]") {
      section = kShared;
      resource_id.clear();
      continue;
    }
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      section = line == "[[package]]" ? kPackage : line == "[[feature]]" ? kFeature : kResource;
      // Cleared so that a block with a missing or unreadable id cannot write into the entry of the
      // block before it.
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
      continue;
    }
    if (line == "[feature.values]") {
      // The ids stay set, since the values belong to the feature just read. After a [[package]]
      // block feature_id is empty, so values there are dropped.
      section = kValues;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string raw = trim(line.substr(eq + 1));
    std::string value;
    bool flag;
    switch (section) {
      case kNone: break;
      case kPackage:
        if (key == "id" && parse_string(raw, &value)) {
          package_id = value;
          // Indexing alone creates the entry, so a package without a version line is still part of
          // the selection.
          rt.selection[package_id];
        } else if (key == "version" && !package_id.empty() && parse_string(raw, &value)) {
          rt.selection[package_id].version = value;
        }
        break;
      case kFeature:
        if (key == "package_id" && parse_string(raw, &value)) {
          package_id = value;
          rt.selection[package_id];
        } else if (key == "id" && parse_string(raw, &value)) {
          feature_id = value;
          if (!package_id.empty()) rt.selection[package_id].features[feature_id];
        } else if (key == "enabled" && !package_id.empty() && !feature_id.empty() && parse_bool(raw, &flag)) {
          FeatureSelection& fs = rt.selection[package_id].features[feature_id];
          fs.enabled = flag;
          // Set for false as well as true, so a feature the file turns off can be told from one it
          // does not mention.
          fs.explicitly_set = true;
        }
        break;
      case kValues:
        if (!package_id.empty() && !feature_id.empty() && parse_string(raw, &value))
          rt.selection[package_id].features[feature_id].values[key] = value;
        break;
      case kResource:
        if (key == "package_id" && parse_string(raw, &value)) {
          package_id = value;
          rt.selection[package_id];
        } else if (key == "feature_id" && parse_string(raw, &value)) {
          feature_id = value;
          if (!package_id.empty()) rt.selection[package_id].features[feature_id];
        } else if (key == "id" && parse_string(raw, &value)) {
          resource_id = value;
          if (package_id.empty()) break;
          // Without a feature_id line before the id, the owner is the first feature of the
          // selected package that has this resource. If the package or the resource is not found,
          // feature_id stays empty and the path line that follows is ignored.
          if (feature_id.empty()) {
            const Package* p = selected_package(rt, package_id);
            if (!p) break;
            for (const Feature& f : p->features) {
              if (find_resource(*p, f.id, resource_id)) {
                feature_id = f.id;
                break;
              }
            }
            if (feature_id.empty()) break;
          }
          rt.selection[package_id].features[feature_id].resources[resource_id];
        } else if (key == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty() &&
                   parse_string(raw, &value)) {
          rt.selection[package_id].features[feature_id].resources[resource_id] = value;
        }
        break;
      case kShared:
        if (key == "id" && parse_string(raw, &value)) {
          resource_id = value;
        } else if (key == "path" && !resource_id.empty() && parse_string(raw, &value)) {
          // A path line ahead of its id is ignored, because resource_id is still empty then.
          rt.shared_resources[resource_id] = value;
        }
        break;
    }
  }
  return true;
}

}  // namespace Tessera
