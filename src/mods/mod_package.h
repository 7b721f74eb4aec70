#pragma once
// Mod packages: the records one installed version's "manifest.toml" turns
// into, the reader of that small line-based TOML subset, and the identifier,
// digest and option-value rules the whole mod runtime shares.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/user_file.h"

namespace Tessera {

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool enabled_by_default = false;
  bool presentation_only = false;
  std::vector<std::string> plugin_claims;
};

struct Choice {
  std::string value;
  std::string label;
};

enum OptionKind : int32_t { kOptionBoolean = 0, kOptionChoice = 1, kOptionInteger = 2 };

struct Option {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  int32_t kind = kOptionBoolean;
  std::string default_value = "false";
  int64_t minimum = 0;
  int64_t maximum = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

struct Resource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address;
  uint8_t value;
};

struct VariantRow {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool wram_selector = false;
  uint32_t wram_address = 0;
  uint8_t wram_value = 0;
  std::string source_rom;
  std::string patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct PatchRow {
  std::string feature;
  std::string id;
  std::string file;
  std::string target_sha256;
};

struct Package {
  bool engine_owned = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string licence;
  std::filesystem::path root;
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<VariantRow> variants;
  std::vector<PatchRow> patches;
};

// Reads `path` into a freshly constructed `package`. False with the reason in
// `error` (when given); the package then holds what was read and is dropped.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error);
// The same for a manifest's text already in memory (one inside an archive).
bool read_manifest_text(const std::string& text, Package& package, std::string* error);
bool validate_option_value(const Option& option, const std::string& value, std::string* error);

bool valid_id(const std::string& text);
bool valid_sha1(const std::string& text);
bool valid_sha256(const std::string& text);
bool resource_is_directory(const Resource& resource);

const Feature* find_feature(const Package& package, const std::string& feature_id);
const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id);
const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id);

// Line and value parsers, shared with the state-file reader.
std::string strip_comment(const std::string& line);
std::string trim(const std::string& text);
bool parse_string(const std::string& text, std::string* out);
bool parse_int(const std::string& text, int64_t* out);
bool parse_bool(const std::string& text, bool* out);
bool parse_hex_u32(const std::string& text, uint32_t* out);
bool parse_wram_predicate(const std::string& text, uint32_t* address, uint8_t* value);
bool parse_boot_pokes(const std::string& text, std::vector<BootPoke>* out);

// Whole-file read shared by every reader of the mod runtime. 1 read, 0 the
// file cannot be opened, -1 it is no regular file or reading failed part-way
// (a failed read is never taken for the end of the file), -2 it is larger
// than `limit`, refused before reading. `reason` says why a file was refused
// for its kind or size (empty otherwise); `size` gets the file's size as it
// was found (for a file refused for its size, how large it is).
int mod_read_whole(const std::filesystem::path& path, std::string* out, uint64_t limit = kUserTextFileMax,
                   std::string* reason = nullptr, uint64_t* size = nullptr);

// Tests only: the next whole-file read fails after `bytes` bytes, as an I/O
// error of the disk would; -1 turns the fault off.
void mod_read_fail_after_for_tests(int64_t bytes);

}  // namespace Tessera
