/*
 * Turns the text of a mod manifest into a Package and refuses it when a rule is broken.
 * read_manifest loads the bytes through mod_read_whole and hands them to read_manifest_text, which
 * strips comments, splits lines and drives a ManifestReader: header() opens a row, key() fills the
 * newest row through the small value parsers, and finish() checks references, duplicates and
 * defaults once the whole text is in. Bad input is reported by returning false, with the message
 * going to an optional error string. The only state kept between calls is s_fail_after, a read
 * fault armed for tests.
 */
#include "mods/mod_package.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/text_escape.h"
#include "util/user_file.h"

namespace Tessera {

namespace {

// Bytes the next opened file may deliver before mod_read_whole reports a failure; a negative value
// means that no fault is armed.
int64_t s_fail_after = -1;

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Lowercase digits only: a digest written with 'A' to 'F' fails even when its length is right.
bool valid_hex_text(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!is_hex_lower(c)) return false;
  return true;
}

// The set is fixed whatever the locale, and a byte above 0x7F never counts as space, so UTF-8 text
// is not cut by trim.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void mod_read_fail_after_for_tests(int64_t bytes) { s_fail_after = bytes; }

// Returns 1 for a complete read, 0 when the open fails without user_file_refused calling it a
// refusal, -2 for a file that is too big, and -1 for other refusals and for a read that breaks
// off. A failed read can leave the part that arrived in `out`, so only a result of 1 makes it
// usable. `reason` gets text only when the open itself was refused; later failures leave it empty.
int mod_read_whole(const std::filesystem::path& path, std::string* out, uint64_t limit, std::string* reason,
                   uint64_t* size_out) {
  out->clear();
  if (reason) reason->clear();
  uint64_t size = 0;
  std::string why;
  std::FILE* f = user_file_fopen(path.c_str(), limit, &why, &size);
  if (size_out) *size_out = size;
  if (!f) {
    // Saved at once, because a later library call may overwrite errno before the two tests below
    // look at it.
    const int err = errno;
    if (!user_file_refused(err)) return 0;
    if (reason) *reason = why;
    return err == EFBIG ? -2 : -1;
  }
  // Closes the file on every return below, the early failures included.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  // The fault is taken and disarmed before the first read, so it hits one file only. A call that
  // fails to open its file returns earlier and leaves it armed.
  const int64_t fail_after = s_fail_after;
  s_fail_after = -1;
  out->reserve(size_t(size));
  char chunk[65536];
  for (;;) {
    size_t want = sizeof chunk;
    // With 100 armed, the first pass asks for 100 bytes and the second finds left == 0 and fails.
    // A 60-byte file comes up short of the 100 asked for, leaves the loop and still succeeds. An
    // armed 0 fails before anything is read.
    if (fail_after >= 0) {
      uint64_t left = uint64_t(fail_after) > out->size() ? uint64_t(fail_after) - out->size() : 0;
      if (left == 0) return -1;  // the injected fault: the disk stops answering here
      if (left < want) want = size_t(left);
    }
    size_t got = std::fread(chunk, 1, want, f);
    out->append(chunk, got);
    // Checked again while reading, since the file may have grown after its size was taken. The
    // test follows the append, so `out` overshoots the limit by one chunk at most, and size_out
    // then gives the bytes read so far rather than the full size.
    if (out->size() > limit) {
      if (size_out) *size_out = out->size();
      return -2;
    }
    if (got < want) break;
  }
  // A short fread means either the end of the file or an error, and only ferror tells the two
  // apart.
  if (std::ferror(f)) return -1;
  // A file that ends before its size said was cut while we read it.
  if (out->size() < size) return -1;
  return 1;
}

// Takes 1 to 96 characters from lowercase letters, digits, '-', '.' and '_', with no dot at either
// end: "a.b" passes, ".a" and "A" do not. The empty test must come first, because front() and
// back() are undefined on an empty string.
bool valid_id(const std::string& text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}
bool valid_sha1(const std::string& text) { return valid_hex_text(text, 40); }
bool valid_sha256(const std::string& text) { return valid_hex_text(text, 64); }
bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

// The result points into the package's own vector, so adding features can leave it dangling. The
// same holds for the two lookups below, which match on feature and id together because an id need
// only be unique within its feature.
const Feature* find_feature(const Package& package, const std::string& feature_id) {
  for (const Feature& f : package.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}
const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id) {
  for (const Option& o : package.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}
const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id) {
  for (const Resource& r : package.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

// Cuts the line at the first '#' outside double quotes, so `name = "A #1" # note` keeps the '#' of
// "A #1". A backslash has a meaning only inside quotes, as in parse_string. An unclosed quote
// keeps the rest of the line, which is left for the value parser to judge.
std::string strip_comment(const std::string& line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') {
        i++;  // the escaped character is ordinary, an escaped quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) b++;
  while (e > b && is_space(text[e - 1])) e--;
  return text.substr(b, e - b);
}

// Needs double quotes around the trimmed text and replaces the five known escapes; an unknown one
// fails. `out` is written only on success, which lets key() try one value type after another.
bool parse_string(const std::string& raw, std::string* out) {
  std::string t = trim(raw);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  std::string s;
  const size_t end = t.size() - 1;
  for (size_t i = 1; i < end; i++) {
    char c = t[i];
    if (c != '\\') {
      s += c;
      continue;
    }
    if (i + 1 >= end) return false;  // a backslash right before the closing quote
    char n = t[++i];
    switch (n) {
      case '"': s += '"'; break;
      case '\\': s += '\\'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      default: return false;
    }
  }
  *out = std::move(s);
  return true;
}

// Reads an optional sign and decimal digits into 64 bits, refusing whatever does not fit. The
// magnitude is built unsigned, so INT64_MIN can be read without overflowing a signed value.
bool parse_int(const std::string& raw, int64_t* out) {
  std::string t = trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i >= t.size()) return false;
  uint64_t magnitude = 0;
  // The negative side reaches one further: -9223372036854775808 is valid, +9223372036854775808 is
  // not.
  const uint64_t cap = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < t.size(); i++) {
    char c = t[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Tests magnitude * 10 + d <= cap without computing a product that could wrap. For a positive
    // number at 922337203685477580, a next digit of 7 gives (cap - 7) / 10 = 922337203685477580
    // and passes; an 8 gives 922337203685477579 and fails.
    if (magnitude > (cap - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  *out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

bool parse_bool(const std::string& raw, bool* out) {
  std::string t = trim(raw);
  if (t == "true") {
    *out = true;
    return true;
  }
  if (t == "false") {
    *out = false;
    return true;
  }
  return false;
}

// Despite the name, the prefix picks the base, as in C: "0x10" is 16, "010" is 8 and "10" is 10.
// The number may stand bare or in double quotes. Signs are refused, and so is a digit outside the
// base, such as the 9 in "09".
bool parse_hex_u32(const std::string& raw, uint32_t* out) {
  std::string t = trim(raw);
  if (t.size() > 1 && (t.front() == '"' || t.front() == '\'')) {
    std::string inner;
    if (!parse_string(t, &inner)) return false;
    t = trim(inner);
  }
  unsigned base = 10;
  size_t i = 0;
  // A bare "0x" is too short for this branch, falls to the octal one and fails there on the 'x'. A
  // single "0" matches neither branch and reads as decimal zero.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    i = 1;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); i++) {
    char c = t[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;
    // Checked after each digit, so v never exceeds 32 bits when the next step multiplies it, and
    // the 64-bit arithmetic cannot wrap.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(v);
  return true;
}

// Reads "address=value", each side in the notation of parse_hex_u32: "0x10=5" gives address 16 and
// value 5. The address must lie below 0x20000, the 128 KiB of SNES work RAM, and the value must
// fit a byte. A second '=' lands in the value and fails as a non-digit.
bool parse_wram_predicate(const std::string& raw, uint32_t* address, uint8_t* value) {
  std::string t = trim(raw);
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  uint32_t a, v;
  if (!parse_hex_u32(t.substr(0, eq), &a) || !parse_hex_u32(t.substr(eq + 1), &v)) return false;
  if (a >= 0x20000 || v >= 0x100) return false;
  *address = a;
  *value = uint8_t(v);
  return true;
}

// Reads a comma-separated list of "address=value" pairs with 24-bit addresses and byte values.
// Empty pieces are skipped, so a trailing comma or a blank text is fine. On failure `out` keeps
// the pairs read before the bad one.
bool parse_boot_pokes(const std::string& raw, std::vector<BootPoke>* out) {
  out->clear();
  std::string t = trim(raw);
  size_t start = 0;
  // The last piece sets comma to t.size() and start to one past it, which ends the loop. When
  // start equals t.size(), substr still works and yields an empty piece.
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    if (comma == std::string::npos) comma = t.size();
    std::string piece = trim(t.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string::npos) return false;
    uint32_t a, v;
    if (!parse_hex_u32(piece.substr(0, eq), &a) || !parse_hex_u32(piece.substr(eq + 1), &v)) return false;
    if (a >= 0x1000000 || v >= 0x100) return false;
    // Eight pokes are the most a list may hold; the ninth fails the whole list instead of being
    // dropped.
    if (out->size() == 8) return false;
    out->push_back(BootPoke{a, uint8_t(v)});
  }
  return true;
}

// Checks a value in its text form against the option's kind. Integers must lie on the grid that
// starts at the minimum, not at zero: with minimum 1 and step 5, 6 passes and 5 does not. `error`
// may be null.
bool validate_option_value(const Option& option, const std::string& value, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = terminal_excerpt(option.label) + what;
    return false;
  };
  switch (option.kind) {
    case kOptionBoolean:
      if (value == "true" || value == "false") return true;
      return fail(" must be true or false");
    case kOptionChoice:
      for (const Choice& c : option.choices)
        if (c.value == value) return true;
      return fail(" has an unknown choice");
    case kOptionInteger: {
      int64_t v;
      // The step test also guards the modulo below, where a step of 0 would divide by zero.
      if (!parse_int(value, &v) || v < option.minimum || v > option.maximum || option.step <= 0)
        return fail(" is outside its allowed range");
      // v >= minimum, so the distance fits an unsigned 64-bit value even for
      // the widest range; signed subtraction would overflow there.
      uint64_t distance = uint64_t(v) - uint64_t(option.minimum);
      if (distance % uint64_t(option.step) != 0) return fail(" is outside its allowed range");
      return true;
    }
    default:
      return fail(" is outside its allowed range");
  }
}

namespace {

enum Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kResource, kVariant, kPatch };

// Holds the parse position between lines: the open section and, for a plugin, its two fields.
// Other sections write straight into the last row of their vector in `pkg`, which must therefore
// outlive the reader and may be half filled after a failure.
struct ManifestReader {
  ManifestReader(Package& package, std::string* error_out) : pkg(package), error(error_out) {}
  Package& pkg;
  std::string* error;
  Section section = kTop;
  std::string plugin_feature, plugin_id;

  bool fail(std::string text) {
    if (error) *error = std::move(text);
    return false;
  }

  // A plugin has no row of its own; its id is added to the claims of its feature. That can happen
  // only once both keys are known, so it waits for the next header or the end of the text. The
  // feature must already have been read, so its section has to come before the plugin's.
  bool commit_plugin() {
    // An empty [[plugin]] section claims nothing and is let through.
    if (plugin_feature.empty() && plugin_id.empty()) return true;
    if (valid_id(plugin_id)) {
      for (Feature& f : pkg.features) {
        if (f.id == plugin_feature) {
          f.plugin_claims.push_back(plugin_id);
          plugin_feature.clear();
          plugin_id.clear();
          return true;
        }
      }
    }
    return fail("plugin has an invalid feature or id");
  }

  // Closes a pending plugin, then appends an empty row and makes it the target of the keys that
  // follow. Since `section` changes only after the row exists, key() can call back() without
  // testing for an empty vector.
  bool header(const std::string& name) {
    if (section == kPlugin && !commit_plugin()) return false;
    if (name == "target") {
      pkg.targets.emplace_back();
      section = kTarget;
    } else if (name == "feature") {
      pkg.features.emplace_back();
      section = kFeature;
    } else if (name == "option") {
      pkg.options.emplace_back();
      section = kOption;
    } else if (name == "option.choice") {
      // A choice belongs to the latest option, even when other sections stand between them.
      // Without an option, back() below would be undefined.
      if (pkg.options.empty()) return fail("option.choice appears before option");
      pkg.options.back().choices.emplace_back();
      section = kChoice;
    } else if (name == "plugin") {
      plugin_feature.clear();
      plugin_id.clear();
      section = kPlugin;
    } else if (name == "resource" || name == "external_rom") {
      pkg.resources.emplace_back();
      section = kResource;
    } else if (name == "variant") {
      pkg.variants.emplace_back();
      section = kVariant;
    } else if (name == "patch") {
      pkg.patches.emplace_back();
      section = kPatch;
    } else {
      return fail("unsupported manifest section [[" + terminal_excerpt(name) + "]]");
    }
    return true;
  }

  // One key of the current section; false when the key is unknown, its value
  // does not parse or fails the key's check.
  bool key(const std::string& k, const std::string& v) {
    auto str = [&](std::string& field) { return parse_string(v, &field); };
    auto boolean = [&](bool& field) { return parse_bool(v, &field); };
    auto integer = [&](int64_t& field) { return parse_int(v, &field); };
    // No header leads back to kTop, so the package's own fields must come before the first
    // section. A key given twice overwrites the earlier value.
    switch (section) {
      case kTop: {
        if (k == "format_version") {
          int64_t n;
          if (!parse_int(v, &n) || n != 1) return false;
          pkg.format_version = 1;
          return true;
        }
        if (k == "id") return str(pkg.id);
        if (k == "version") return str(pkg.version);
        if (k == "name") return str(pkg.name);
        if (k == "author") return str(pkg.author);
        if (k == "description") return str(pkg.description);
        if (k == "license") return str(pkg.licence);
        std::string s;
        // Checked but not stored: any other resolver refuses the manifest.
        if (k == "resolver") return parse_string(v, &s) && s == "declarative";
        // Only has to be a valid string; its value is dropped.
        if (k == "save_compatibility") return parse_string(v, &s);
        return false;
      }
      case kTarget: {
        Target& t = pkg.targets.back();
        if (k == "game_id") return str(t.game_id);
        if (k == "rom_sha256") return str(t.rom_sha256);
        return false;
      }
      case kFeature: {
        Feature& f = pkg.features.back();
        if (k == "id") return str(f.id);
        if (k == "name") return str(f.name);
        if (k == "description") return str(f.description);
        if (k == "group") return str(f.group);
        if (k == "default_enabled") return boolean(f.enabled_by_default);
        if (k == "presentation_only") return boolean(f.presentation_only);
        return false;
      }
      case kOption: {
        Option& o = pkg.options.back();
        if (k == "feature") return str(o.feature);
        if (k == "id") return str(o.id);
        if (k == "label") return str(o.label);
        if (k == "description") return str(o.description);
        if (k == "group") return str(o.group);
        if (k == "type") {
          std::string s;
          if (!parse_string(v, &s)) return false;
          if (s == "boolean") o.kind = kOptionBoolean;
          else if (s == "choice") o.kind = kOptionChoice;
          else if (s == "integer") o.kind = kOptionInteger;
          else return false;
          return true;
        }
        // The default is kept as text whatever its type, so 5 and "5" end up alike and +5 becomes
        // "5". It is not compared with the option's kind here, because type, min, max and step may
        // follow on later lines; finish() does that.
        if (k == "default") {
          std::string s;
          bool b;
          int64_t n;
          if (parse_string(v, &s)) o.default_value = s;
          else if (parse_bool(v, &b)) o.default_value = b ? "true" : "false";
          else if (parse_int(v, &n)) o.default_value = std::to_string(n);
          else return false;
          return true;
        }
        if (k == "min") return integer(o.minimum);
        if (k == "max") return integer(o.maximum);
        if (k == "step") return integer(o.step);
        return false;
      }
      case kChoice: {
        Choice& c = pkg.options.back().choices.back();
        if (k == "value") return str(c.value);
        if (k == "label") return str(c.label);
        return false;
      }
      case kPlugin:
        if (k == "feature") return parse_string(v, &plugin_feature);
        if (k == "id") return parse_string(v, &plugin_id);
        return false;
      case kResource: {
        Resource& r = pkg.resources.back();
        if (k == "feature") return str(r.feature);
        if (k == "id") return str(r.id);
        if (k == "label") return str(r.label);
        if (k == "description") return str(r.description);
        if (k == "format") return str(r.format);
        if (k == "identity") return str(r.identity);
        if (k == "normalized_sha1") return str(r.normalized_sha1);
        if (k == "sha256") return str(r.sha256);
        if (k == "normalized_sha256") return str(r.normalized_sha256);
        if (k == "shared_key") return str(r.shared_key);
        if (k == "file_patterns") return str(r.file_patterns);
        if (k == "file_description") return str(r.file_description);
        if (k == "size") {
          int64_t n;
          if (!parse_int(v, &n) || n <= 0) return false;
          r.size = n;
          return true;
        }
        if (k == "required") return boolean(r.required);
        return false;
      }
      case kVariant: {
        VariantRow& row = pkg.variants.back();
        if (k == "feature") return str(row.feature);
        if (k == "id") return str(row.id);
        if (k == "display_name") return str(row.display_name);
        if (k == "module") return str(row.module);
        if (k == "save_namespace") return str(row.save_namespace);
        if (k == "selector_group") return str(row.selector_group);
        if (k == "source_rom") return str(row.source_rom);
        if (k == "patch") return str(row.patch);
        if (k == "selector_order") return integer(row.selector_order);
        // The predicate is written inside a string, as in "0x10=5". The flag is set only after
        // both numbers are stored, since address 0 with value 0 is a valid selector and could not
        // mark an absent one.
        if (k == "selector_wram") {
          std::string s;
          if (!parse_string(v, &s) || !parse_wram_predicate(s, &row.wram_address, &row.wram_value)) return false;
          row.wram_selector = true;
          return true;
        }
        if (k == "boot_pokes") {
          std::string s;
          return parse_string(v, &s) && parse_boot_pokes(s, &row.boot_pokes);
        }
        if (k == "boot_entry") {
          uint32_t n;
          if (!parse_hex_u32(v, &n) || n > 0xFFFFFF) return false;
          row.boot_entry = n;
          return true;
        }
        return false;
      }
      case kPatch: {
        PatchRow& p = pkg.patches.back();
        if (k == "feature") return str(p.feature);
        if (k == "id") return str(p.id);
        if (k == "file") return str(p.file);
        if (k == "target_sha256") return str(p.target_sha256);
        return false;
      }
    }
    return false;
  }

  // Runs once, after the last line, so an option, resource, patch or variant may name a feature
  // declared further down. Besides checking, it fills in missing file patterns, file descriptions,
  // display names and save namespaces.
  bool finish() {
    if (pkg.format_version != 1 || !valid_id(pkg.id) || pkg.version.empty() || pkg.name.empty() ||
        pkg.targets.empty() || pkg.features.empty())
      return fail("manifest is missing required package fields");
    for (const Target& t : pkg.targets)
      if (t.game_id.empty() || !valid_sha256(t.rom_sha256)) return fail("manifest has an invalid target");
    for (size_t i = 0; i < pkg.features.size(); i++) {
      const Feature& f = pkg.features[i];
      bool duplicate = false;
      // Each row is compared with the earlier ones only, so the second of two equal ids is the one
      // refused. The cost is quadratic in the number of rows.
      for (size_t j = 0; j < i; j++) duplicate |= pkg.features[j].id == f.id;
      if (!valid_id(f.id) || f.name.empty() || duplicate) return fail("manifest has an invalid or duplicate feature");
    }
    for (size_t i = 0; i < pkg.options.size(); i++) {
      const Option& o = pkg.options[i];
      bool duplicate = false;
      for (size_t j = 0; j < i; j++) duplicate |= pkg.options[j].feature == o.feature && pkg.options[j].id == o.id;
      if (!find_feature(pkg, o.feature) || !valid_id(o.id) || o.label.empty() || duplicate)
        return fail("manifest has an invalid option");
      // The default must satisfy the option's own rules, so a choice default has to match one of
      // the listed choices. An option without a default passes only if the empty text does, which
      // no boolean or integer accepts.
      if (!validate_option_value(o, o.default_value, error)) {
        if (error && error->empty()) *error = "manifest has an invalid option";
        return false;
      }
      if (o.kind == kOptionChoice) {
        bool ok = !o.choices.empty();
        for (const Choice& c : o.choices) ok &= !c.value.empty() && !c.label.empty();
        if (!ok) return fail("choice option has no valid choices");
      }
    }
    for (size_t i = 0; i < pkg.resources.size(); i++) {
      Resource& r = pkg.resources[i];
      if ((!r.shared_key.empty() && !valid_id(r.shared_key)) ||
          (!r.normalized_sha256.empty() && !valid_sha256(r.normalized_sha256)))
        return fail("manifest has an invalid shared resource key or sha256");
      bool duplicate = false;
      for (size_t j = 0; j < i; j++)
        duplicate |= pkg.resources[j].feature == r.feature && pkg.resources[j].id == r.id;
      if (!find_feature(pkg, r.feature) || !valid_id(r.id) || r.label.empty() || duplicate)
        return fail("manifest has an invalid resource");
      if (!r.normalized_sha1.empty() && !valid_sha1(r.normalized_sha1))
        return fail("manifest has an invalid resource sha1");
      if (!r.sha256.empty() && !valid_sha256(r.sha256)) return fail("manifest has an invalid resource sha256");
      // The n64 defaults must be set before the general ones below, which fill only fields that
      // are still empty. A directory gets neither and keeps what the manifest gave it.
      if (r.format == "n64") {
        if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
        if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
      }
      if (!resource_is_directory(r)) {
        if (r.file_patterns.empty()) r.file_patterns = "*";
        if (r.file_description.empty()) r.file_description = "Owner resource";
      }
    }
    for (size_t i = 0; i < pkg.patches.size(); i++) {
      const PatchRow& p = pkg.patches[i];
      bool duplicate = false;
      for (size_t j = 0; j < i; j++) duplicate |= pkg.patches[j].feature == p.feature && pkg.patches[j].id == p.id;
      // The path may not be empty, start with a slash or backslash, or contain a colon. Two dots
      // in a row are refused anywhere, so a name like "a..b" fails too.
      bool bad_file = p.file.empty() || p.file.find("..") != std::string::npos || p.file[0] == '/' ||
                      p.file[0] == '\\' || p.file.find(':') != std::string::npos;
      if (bad_file || !find_feature(pkg, p.feature) || !valid_id(p.id) || duplicate)
        return fail("manifest has an invalid patch");
      if (!p.target_sha256.empty() && !valid_sha256(p.target_sha256))
        return fail("manifest has an invalid patch target_sha256");
    }
    for (size_t i = 0; i < pkg.variants.size(); i++) {
      VariantRow& v = pkg.variants[i];
      bool duplicate = false;
      // Variant ids are compared across the whole package, unlike options, resources and patches,
      // which may reuse an id under another feature.
      for (size_t j = 0; j < i; j++) duplicate |= pkg.variants[j].id == v.id;
      if (!find_feature(pkg, v.feature) || !valid_id(v.id) || v.module.empty() || duplicate)
        return fail("manifest has an invalid or duplicate variant");
      if (v.display_name.empty()) v.display_name = v.id;
      if (v.save_namespace.empty()) v.save_namespace = v.id;
      // The lookup uses the variant's own feature, so a resource with the right id under a
      // different feature does not count. The patch check below works the same way.
      if (!v.source_rom.empty() && !find_resource(pkg, v.feature, v.source_rom))
        return fail("variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
      if (!v.patch.empty()) {
        bool found = false;
        for (const PatchRow& p : pkg.patches) found |= p.feature == v.feature && p.id == v.patch;
        if (!found) return fail("variant '" + v.id + "' names a patch that is not declared by its feature");
      }
    }
    return true;
  }
};

}  // namespace

bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error) {
  std::string text;
  // No limit is passed, so the default of mod_read_whole applies. A result of 0 is reported as a
  // failure to open, and both negative results as a failure to read.
  int got = mod_read_whole(path, &text);
  if (got == 0) {
    if (error) *error = "cannot open manifest: " + path.string();
    return false;
  }
  if (got < 0) {
    // A read that fails part-way must not pass as a shorter, still valid file.
    if (error) *error = "cannot read manifest: " + path.string();
    return false;
  }
  return read_manifest_text(text, package, error);
}

// Takes the text line by line and stops at the first error. Rows are appended to what `package`
// already holds, and a failure leaves those read so far in it, so the package counts only when
// this returns true.
bool read_manifest_text(const std::string& text, Package& package, std::string* error) {
  ManifestReader reader{package, error};
  size_t pos = 0;
  int line_number = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // Comments go first, so that spaces before a '#' are trimmed as well. The trim also removes
    // the '\r' of Windows line ends. Because lines are split before quotes are looked at, a string
    // cannot span two lines.
    std::string line = trim(strip_comment(text.substr(pos, nl - pos)));
    pos = nl + 1;
    line_number++;
    if (line.empty()) continue;
    // The length test keeps "[[]" out, whose middle bracket would otherwise count for both pairs.
    if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
      if (!reader.header(trim(line.substr(2, line.size() - 4)))) return false;
      continue;
    }
    // Only the first '=' splits the line, so a value such as "0x10=5" keeps its own.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return reader.fail("invalid manifest line " + std::to_string(line_number));
    std::string key = trim(line.substr(0, eq));
    if (!reader.key(key, trim(line.substr(eq + 1))))
      return reader.fail("invalid or unsupported manifest field '" + terminal_excerpt(key) + "' on line " +
                         std::to_string(line_number));
  }
  // A plugin in the last section has no following header to commit it, so it is done here, before
  // finish().
  if (reader.section == kPlugin && !reader.commit_plugin()) return false;
  return reader.finish();
}

}  // namespace Tessera
