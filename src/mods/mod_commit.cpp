// Commit: the ROM about to be played is checked against the catalog's target,
// the selection validated and saved, an MSU-1 pack handed over through the
// environment, and the declared content variants published.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime_internal.h"
#include "services/variant.h"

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

bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error) {
  Runtime& rt = state();
  if (!rt.initialized) return true;
  auto fail = [&](const std::string& text) {
    rt.last_error = text;
    if (error) *error = text;
    return false;
  };
  if (!rom_path.empty()) {
    std::string digest, read_error;
    if (!sha256_file(rom_path, digest, &read_error)) return fail(read_error);
    if (digest != rt.rom_sha256) return fail("The selected ROM does not match this mod catalog target.");
  }
  rt.validation = validate(rt);
  if (!rt.validation.ok) return fail("Resolve the highlighted mod conflicts before Play.");
  if (!save_state(rt)) return fail(rt.last_error);
  rt.committed_validation = rt.validation;
  std::string msu1_path;
  for (auto& entry : rt.packages) {
    const Package* p = selected_package(rt, entry.first);
    if (!p) continue;
    for (const Feature& f : p->features) {
      if (!feature_effective_state(rt, *p, f)) continue;
      for (const Resource& r : p->resources) {
        if (r.feature != f.id || r.identity != "snes.msu1.pack") continue;
        std::string path = resource_path(rt, *p, f, r), status;
        if (!validate_resource_file(r, path, &status)) return fail(status);
        if (msu1_path.empty() && !path.empty()) msu1_path = path;
      }
    }
  }
  if (!msu1_path.empty()) {
    if (setenv("TESSERA_MSU1", msu1_path.c_str(), 1) != 0) return fail("cannot set MSU-1 resource environment");
  } else if (unsetenv("TESSERA_MSU1") != 0) {
    return fail("cannot clear MSU-1 resource environment");
  }
  publish_variants(rt);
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
