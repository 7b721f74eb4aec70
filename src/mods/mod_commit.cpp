// Commit: the ROM about to be played is checked against the catalog's target
// (a mod made for another ROM is left out of the run), the selection
// validated and saved when it changed, an MSU-1 pack handed over through the
// environment, and the declared content variants published.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime_internal.h"
#include "services/variant.h"
#include "util/text_escape.h"

namespace Tessera {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 when all 32 bytes converted; a non-digit stops the conversion.
int32_t digest_from_hex(const std::string& text, uint8_t out[32]) {
  if (text.size() != 64) return 0;
  for (size_t i = 0; i < 32; i++) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return 1;
}

void fill_declared(const Package& p, const VariantRow& v, ContentVariant* cv) {
  std::memset(cv, 0, sizeof *cv);
  copy_text(cv->id, v.id);
  copy_text(cv->display_name, v.display_name);
  copy_text(cv->module_id, v.module);
  copy_text(cv->save_key, v.save_namespace);
  copy_text(cv->group, v.selector_group);
  cv->order = int32_t(uint32_t(uint64_t(v.selector_order)));
  cv->selector_enabled = v.wram_selector ? 1 : 0;
  cv->selector_address = v.wram_address;
  cv->selector_value = v.wram_value;
  copy_text(cv->package_id, p.id);
  copy_text(cv->feature_id, v.feature);
  copy_text(cv->source_resource_key, v.source_rom);
  if (!v.source_rom.empty()) {
    if (const Resource* r = find_resource(p, v.feature, v.source_rom))
      cv->source_sha256_present = digest_from_hex(r->sha256, cv->source_sha256);
    if (!cv->source_sha256_present) std::memset(cv->source_sha256, 0, sizeof cv->source_sha256);
  }
  if (!v.patch.empty()) {
    for (const PatchRow& row : p.patches) {
      if (row.feature != v.feature || row.id != v.patch) continue;
      copy_text(cv->patch_path, (p.root / row.file).string());
      std::memset(cv->patched_sha256, 0, sizeof cv->patched_sha256);
      cv->patched_sha256_present = digest_from_hex(row.target_sha256, cv->patched_sha256);
      if (!cv->patched_sha256_present) std::memset(cv->patched_sha256, 0, sizeof cv->patched_sha256);
    }
  }
  uint32_t count = 0;
  for (const BootPoke& poke : v.boot_pokes) {
    if (count == kBootPolicyMaxPokes) break;
    cv->boot_policy.pokes[count++] = BootPolicyPoke{poke.address, poke.value};
  }
  cv->boot_policy.poke_count = count;
  cv->boot_policy.entry_pc = v.boot_entry;
}

}  // namespace

void publish_variants(Runtime& rt) {
  snes_variant_clear_declared();
  ContentVariant declared;
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const VariantRow& v : p->variants) {
      fill_declared(*p, v, &declared);
      snes_variant_register_declared(&declared);
    }
  }
}

bool is_left_out(const std::vector<LeftOut>& list, const std::string& package_id, const std::string& feature_id) {
  for (const LeftOut& entry : list)
    if (entry.package_id == package_id && entry.feature_id == feature_id) return true;
  return false;
}

namespace {

constexpr const char* kNotForThisRom = "This feature does not support the selected stock ROM.";

enum class CommitStop { kNone, kRom, kFindings, kSave, kPack, kEnvironment };

struct CommitOutcome {
  CommitStop stop = CommitStop::kNone;
  std::string text;
  std::vector<Diagnostic> findings;  // kFindings: what stops the run
  std::string package_id, feature_id;  // kPack: whose pack failed its check
};

CommitOutcome stopped(CommitStop stop, std::string text) {
  CommitOutcome outcome;
  outcome.stop = stop;
  outcome.text = std::move(text);
  return outcome;
}

CommitOutcome commit_selection(Runtime& rt, const std::filesystem::path& rom_path) {
  rt.left_out.clear();
  bool rom_fits = true;
  if (!rom_path.empty()) {
    std::string digest, read_error;
    if (!sha256_file(rom_path, digest, &read_error)) return stopped(CommitStop::kRom, read_error);
    rom_fits = digest == rt.rom_sha256;
  }
  rt.validation = validate(rt);
  // A mod made for another ROM does not stop this one: it stays out of the
  // run, and the selection keeps it on for the ROM it was made for.
  if (!rom_fits) {
    for (const auto& [p, f] : selected_features(rt))
      if (!p->engine_owned && feature_effective_state(rt, *p, *f)) rt.left_out.push_back({p->id, f->id, kNotForThisRom});
  } else {
    for (const Diagnostic& d : rt.validation.findings)
      if (d.code.rfind("target:", 0) == 0) rt.left_out.push_back({d.package_id, d.feature_id, d.message});
  }
  Validation played = rt.left_out.empty() ? rt.validation : validate(rt, &rt.left_out);
  if (!played.ok) {
    CommitOutcome outcome = stopped(CommitStop::kFindings, "Resolve the highlighted mod conflicts before Play.");
    outcome.findings = std::move(played.findings);
    rt.left_out.clear();
    return outcome;
  }
  // Nothing chosen since the selection was read or last saved: the file
  // already says all there is, so nothing is written.
  if (state_text(rt) != rt.recorded_state && !save_state(rt)) return stopped(CommitStop::kSave, rt.last_error);
  rt.committed_validation = std::move(played);
  std::string msu1_path;
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const Feature& f : p->features) {
      if (!feature_effective_state(rt, *p, f) || is_left_out(rt.left_out, p->id, f.id)) continue;
      for (const Resource& r : p->resources) {
        if (r.feature != f.id || r.identity != "snes.msu1.pack") continue;
        std::string path = resource_path(rt, *p, f, r), status;
        if (!validate_resource_file(r, path, &status)) {
          CommitOutcome outcome = stopped(CommitStop::kPack, status);
          outcome.package_id = p->id;
          outcome.feature_id = f.id;
          return outcome;
        }
        if (msu1_path.empty() && !path.empty()) msu1_path = path;
      }
    }
  }
  if (!msu1_path.empty()) {
    if (setenv("TESSERA_MSU1", msu1_path.c_str(), 1) != 0)
      return stopped(CommitStop::kEnvironment, "cannot set MSU-1 resource environment");
  } else if (unsetenv("TESSERA_MSU1") != 0) {
    return stopped(CommitStop::kEnvironment, "cannot clear MSU-1 resource environment");
  }
  publish_variants(rt);
  return CommitOutcome{};
}

std::string quoted(const std::string& text) { return "\"" + terminal_text(text) + "\""; }

// `mod "<package name>", feature "<feature name>"`, or the ids when the
// package is gone.
std::string feature_label(Runtime& rt, const std::string& package_id, const std::string& feature_id) {
  const Package* p = selected_package(rt, package_id);
  const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
  if (!f) return "mod " + package_id + ", feature " + feature_id;
  return "mod " + quoted(p->name.empty() ? p->id : p->name) + ", feature " + quoted(f->name.empty() ? f->id : f->name);
}

constexpr const char* kRemedy = " (open Mods in the launcher to fix this or to turn the feature off)";

// The selection cannot be saved: the run plays none of the mods, as the
// next start, which reads the file as it is, would not either.
void play_without_mods(Runtime& rt, const std::string& why) {
  rt.left_out.clear();
  for (const auto& [p, f] : selected_features(rt))
    if (!p->engine_owned && feature_effective_state(rt, *p, *f))
      rt.left_out.push_back({p->id, f->id, "the mod selection cannot be saved"});
  rt.committed_validation = Validation{};
  unsetenv("TESSERA_MSU1");
  std::fprintf(stderr, "mods: cannot save the mod selection (%s); this run plays without mods\n", why.c_str());
  if (!rt.left_out.empty()) rt.play_notice = "Mods off: selection not saved";
}

// Cuts a text to the on-screen limit without splitting a UTF-8 sequence. A
// picture 256 pixels wide shows about 30 characters, so the notices put the
// mod's name last, after a short reason.
std::string screen_line(const std::string& text) { return text.substr(0, utf8_cut_length(text, 64)); }

void report_left_out(Runtime& rt) {
  std::vector<std::string> packages;
  for (const LeftOut& entry : rt.left_out) {
    std::fprintf(stderr, "mods: %s is left out of this run: %s\n",
                 feature_label(rt, entry.package_id, entry.feature_id).c_str(), entry.reason.c_str());
    if (std::find(packages.begin(), packages.end(), entry.package_id) == packages.end())
      packages.push_back(entry.package_id);
  }
  if (packages.empty() || !rt.play_notice.empty()) return;
  if (packages.size() > 1) {
    rt.play_notice = std::to_string(packages.size()) + " mods not for this ROM";
    return;
  }
  const Package* p = selected_package(rt, packages[0]);
  rt.play_notice = screen_line("Not for this ROM: " + (p && !p->name.empty() ? p->name : packages[0]));
}

// The launcher's commit could not save a changed selection. Playing it
// unsaved would make this run differ from the next start, so PLAY waits; the
// user needs the reason and what gets the game going: room on the disk, or
// the selection put back as saved (an unchanged selection writes nothing).
std::string with_way_out(const std::string& text) {
  auto ends_with = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
  };
  if (ends_with(std::strerror(ENOSPC)) || ends_with(std::strerror(EDQUOT)))
    return text + ". Free some disk space, or undo your changes to the mods, then press PLAY again.";
  return text + ". Undo your changes to the mods, then press PLAY again.";
}

}  // namespace

bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error) {
  Runtime& rt = state();
  if (!rt.initialized) return true;
  CommitOutcome outcome = commit_selection(rt, rom_path);
  if (outcome.stop == CommitStop::kNone) {
    rt.last_error.clear();
    return true;
  }
  if (outcome.stop == CommitStop::kSave) {
    outcome.text = with_way_out(outcome.text);
    std::fprintf(stderr, "mods: %s\n", terminal_text(outcome.text).c_str());
  }
  rt.last_error = outcome.text;
  if (error) *error = outcome.text;
  return false;
}

bool mod_runtime_commit_for_play(const std::filesystem::path& rom_path) {
  Runtime& rt = state();
  rt.play_notice.clear();
  if (!rt.initialized) return true;
  CommitOutcome outcome = commit_selection(rt, rom_path);
  switch (outcome.stop) {
    case CommitStop::kNone: break;
    case CommitStop::kSave: play_without_mods(rt, outcome.text); break;
    case CommitStop::kFindings: {
      std::string text;
      for (const Diagnostic& d : outcome.findings)
        text += (text.empty() ? "" : "; ") + feature_label(rt, d.package_id, d.feature_id) + ": " + d.message;
      rt.last_error = text + kRemedy;
      return false;
    }
    case CommitStop::kPack:
      rt.last_error = feature_label(rt, outcome.package_id, outcome.feature_id) + ": " + outcome.text + kRemedy;
      return false;
    default: rt.last_error = outcome.text; return false;
  }
  report_left_out(rt);
  rt.last_error.clear();
  return true;
}

}  // namespace Tessera

using namespace Tessera;

int snes_mod_runtime_commit_c(const char* rom_path) {
  return mod_boundary("snes_mod_runtime_commit_c", 0, [&] {
    std::string ignored;
    return mod_runtime_commit(rom_path ? rom_path : "", &ignored) ? 1 : 0;
  });
}

int snes_mod_runtime_commit_for_play_c(const char* rom_path) {
  return mod_boundary("snes_mod_runtime_commit_for_play_c", 0,
                      [&] { return mod_runtime_commit_for_play(rom_path ? rom_path : "") ? 1 : 0; });
}

const char* snes_mod_runtime_play_notice_c() { return state().play_notice.c_str(); }
