/*
 * Keeps the registry of a title's builtin variants and those declared by packages, and switches
 * the program to one of them. Registration fills a fixed array; refresh records which entries can
 * run, building each declared image as a trial and throwing it away. Prepare then yields the
 * chosen image, selects module and game info, moves the save root to the variant's folder and
 * records the choice for the next start. Pointers handed out point into the array, and all state
 * is file-level and unguarded by locks, so calls must not overlap.
 */
#include "services/variant.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/program_module.h"
#include "runtime/rtl.h"
#include "runtime/save_dir.h"
#include "runtime/sram/sram.h"
#include "services/mod_runtime_services.h"
#include "services/rom_patch.h"
#include "util/atomic_file.h"
#include "util/sha.h"
#include "util/text_util.h"
#include "util/user_file.h"

// While this hook is null every declared variant is refused as not enabled; a null path hook
// refuses just those that name a source resource.
SnesModFeatureEnabledHook g_mod_feature_enabled_hook;
SnesModResourcePathHook g_mod_resource_path_hook;

namespace {

ContentVariant s_variants[kVariantMax];
uint32_t s_count = 0;
ContentVariant* s_active = nullptr;
int s_active_profile = 1;

struct Binding {
  char module_id[64];
  const RtlGameInfo* info;
};
Binding s_bindings[16];
uint32_t s_binding_count = 0;

// The save root as it was before the first switch. Prepare points the runtime's root at a variant
// folder, so asking the runtime again later would give that folder instead.
char s_base_root[96] = "";

// Cuts the text to N - 1 characters and always ends it in a NUL; null becomes the empty text.
// Taking the array by reference lets N come from the field itself.
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

const char* base_root() {
  if (!s_base_root[0]) copy_text(s_base_root, RtlSaveRoot());
  return s_base_root;
}

// A save key names one folder under the save root: never empty, "." or "..",
// no separators (so no absolute path either) and no control characters. A
// package's variant id becomes its save key when it names none.
bool valid_save_key(const char* key) {
  if (!key || !*key || std::strcmp(key, ".") == 0 || std::strcmp(key, "..") == 0) return false;
  for (const char* p = key; *p; p++) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail as
    // control characters, which would refuse UTF-8 names.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Ids go into the last-selection file one per line.
bool valid_id(const char* id) {
  for (const char* p = id; *p; p++)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

// True means refused, so callers stop on true. The message is printed here and they add none.
bool refuse_names(const char* id, const char* save_key) {
  if (valid_id(id) && valid_save_key(save_key)) return false;
  std::fprintf(stderr, "[variant] invalid save key for '%s'; ignored\n", id);
  return true;
}

// Takes the next free slot and zeroes it; the id serves just for the message. Callers validate
// names first, because a slot once taken is not given back on failure.
ContentVariant* append_slot(const char* id) {
  if (s_count >= kVariantMax) {
    std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", kVariantMax, id);
    return nullptr;
  }
  ContentVariant* v = &s_variants[s_count++];
  std::memset(v, 0, sizeof *v);
  return v;
}

// Builds the image of a package-declared variant into *image (when asked) and
// says why not in its status.
int check_declared(ContentVariant* v, const uint8_t* launched, size_t launched_length, uint8_t** image_out,
                   size_t* length_out) {
  // Looked up before any check can return, so v->module is current even for a variant that is
  // turned off.
  v->module = snes_program_module_find(v->module_id);
  if (!g_mod_feature_enabled_hook || !g_mod_feature_enabled_hook(v->package_id, v->feature_id)) {
    copy_text(v->status, "enable it in Mods");
    return 0;
  }
  if (!v->module) {
    std::snprintf(v->status, sizeof v->status, "module '%s' is not part of this build", v->module_id);
    return 0;
  }
  char* file = nullptr;  // owns the source when it came from a resource
  const uint8_t* source = launched;
  size_t source_length = launched ? launched_length : 0;
  // A variant that names a resource is built from that file and ignores the launched ROM.
  if (v->source_resource_key[0]) {
    char path[1024];
    if (!g_mod_resource_path_hook ||
        !g_mod_resource_path_hook(v->package_id, v->feature_id, v->source_resource_key, path, sizeof path) ||
        !path[0]) {
      copy_text(v->status, "select the required ROM in Mods");
      return 0;
    }
    size_t n = 0;
    file = ReadWholeFile(path, &n, kUserRomFileMax);
    if (!file) {
      copy_text(v->status, "ROM file not found");
      return 0;
    }
    source = reinterpret_cast<const uint8_t*>(file);
    source_length = n;
    // ROM dumps may start with a 512-byte copier header, which shows as a remainder over whole
    // KiB: 1,049,088 bytes become 1,048,576. The digest, the patch and the module match below all
    // see the image without it.
    if (n % 1024 == 512) {
      source += 512;
      source_length -= 512;
    }
  }
  // Frees the source file on every return below. It holds the original pointer because `source`
  // may have moved 512 bytes on, and free(nullptr) does nothing for a launched ROM.
  struct FreeFile {
    char* p;
    ~FreeFile() { std::free(p); }
  } free_file{file};
  // Also catches a null launched ROM, whose length was set to 0 above.
  if (!source || source_length == 0) {
    copy_text(v->status, "no source ROM");
    return 0;
  }
  uint8_t digest[32];
  if (v->source_sha256_present) {
    sha256_compute(source, source_length, digest);
    if (std::memcmp(digest, v->source_sha256, 32) != 0) {
      copy_text(v->status, "ROM does not match the required image");
      return 0;
    }
  }
  uint8_t* image = nullptr;
  size_t length = 0;
  if (v->patch_path[0]) {
    size_t patch_length = 0;
    char* patch = ReadWholeFile(v->patch_path, &patch_length, kUserRomFileMax);
    if (!patch) {
      copy_text(v->status, "patch file missing");
      return 0;
    }
    int st = snes_rom_patch_apply(source, source_length, reinterpret_cast<const uint8_t*>(patch), patch_length,
                                  0x1000000, &image, &length);
    std::free(patch);
    if (st != kRomPatchOk) {
      copy_text(v->status, snes_rom_patch_status_text(st));
      return 0;
    }
    // Checked apart from the source digest, so a package can pin the input, the result, both or
    // neither.
    if (v->patched_sha256_present) {
      sha256_compute(image, length, digest);
      if (std::memcmp(digest, v->patched_sha256, 32) != 0) {
        std::free(image);
        copy_text(v->status, "patched ROM does not match its declared digest");
        return 0;
      }
    }
  } else {
    // An unpatched image is copied as well, so the result is a heap block of its own that outlives
    // the source file and is released with free in either case.
    image = static_cast<uint8_t*>(std::malloc(source_length));
    if (!image) {
      copy_text(v->status, "out of memory");
      return 0;
    }
    std::memcpy(image, source, source_length);
    length = source_length;
  }
  // Runs on the finished image, so a patch is judged by what it produces.
  if (!snes_program_module_rom_matches(v->module, image, length)) {
    std::free(image);
    std::snprintf(v->status, sizeof v->status, "image does not match module '%s'", v->module_id);
    return 0;
  }
  v->status[0] = 0;
  // Refresh passes null because it wants the verdict and the status text; the image is then
  // dropped here.
  if (image_out) {
    *image_out = image;
    *length_out = length;
  } else {
    std::free(image);
  }
  return 1;
}

// Creates every missing component of `path` (mode 0755); errors are left to
// whoever writes there next.
void make_dirs(const std::string& path) {
  // Starts at 1 so the leading slash of an absolute path does not yield an empty name.
  // "saves/variants" makes "saves", then "saves/variants"; a folder that exists just makes mkdir
  // fail, which is ignored.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

std::string root_or_default(const char* base) { return base && *base ? base : "saves"; }

}  // namespace

// The id doubles as the save key, so it must pass the rules for both. An id already registered,
// builtin or declared, is refused and the first entry stays. The first variant registered while
// none is active becomes the active one, so registration order decides the default.
ContentVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module_id,
                                              const char* group, int32_t order, int32_t selector_enabled,
                                              uint32_t selector_address, uint8_t selector_value) {
  if (!id || !*id) return nullptr;
  if (snes_variant_find(id)) {
    std::fprintf(stderr, "[variant] duplicate builtin id '%s'\n", id);
    return nullptr;
  }
  if (refuse_names(id, id)) return nullptr;
  ContentVariant* v = append_slot(id);
  if (!v) return nullptr;
  copy_text(v->id, id);
  copy_text(v->display_name, display_name && *display_name ? display_name : id);
  copy_text(v->module_id, module_id && *module_id ? module_id : "main");
  copy_text(v->save_key, id);
  copy_text(v->group, group && *group ? group : "default");
  v->order = order;
  v->selector_enabled = selector_enabled;
  v->selector_address = selector_address;
  v->selector_value = selector_value;
  v->builtin = 1;
  v->check_result = 1;
  if (!s_active) s_active = v;
  return v;
}

// Registering a declared id again overwrites its slot in place, which keeps its index and any
// active pointer to it. A builtin id is never replaced. The entry starts as unchecked, and refresh
// or prepare must run before its check result means anything.
ContentVariant* snes_variant_register_declared(const ContentVariant* declared) {
  if (!declared || !declared->id[0]) return nullptr;
  // The declared texts are fixed fields that need not end in a NUL.
  char id[64];
  // The precision stops the read after 63 bytes, so a field without a NUL is not read past its
  // end.
  std::snprintf(id, sizeof id, "%.63s", declared->id);
  ContentVariant* v = snes_variant_find(id);
  if (v && v->builtin) {
    std::fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", id);
    return nullptr;
  }
  char save_key[64];
  std::snprintf(save_key, sizeof save_key, "%.63s", declared->save_key[0] ? declared->save_key : id);
  // Comes before a slot is taken, so refused names use up no room in the registry.
  if (refuse_names(id, save_key)) return nullptr;
  if (!v) v = append_slot(id);
  if (!v) return nullptr;
  std::memmove(v, declared, sizeof *v);  // the caller may hand in a registry slot
  // Texts are taken as at most their buffers hold, NUL included.
  copy_text(v->id, id);
  for (char* t : {v->display_name, v->module_id, v->group, v->package_id, v->feature_id, v->source_resource_key})
    t[63] = 0;
  v->patch_path[sizeof v->patch_path - 1] = 0;
  if (!v->display_name[0]) copy_text(v->display_name, id);
  // Written from the local made before the move, so the id stands in as save key when the package
  // gave none.
  copy_text(v->save_key, save_key);
  if (!v->group[0]) copy_text(v->group, "default");
  // Caps a count that comes from the package, whatever it claims.
  if (v->boot_policy.poke_count > kBootPolicyMaxPokes) v->boot_policy.poke_count = kBootPolicyMaxPokes;
  v->builtin = 0;
  v->check_result = 0;
  copy_text(v->status, "not yet checked");
  v->module = nullptr;
  return v;
}

// Closes the gaps by moving builtins down, so pointers and indexes obtained earlier may name
// another variant afterwards. With builtin A, declared B and builtin C, C moves from index 2 to 1
// and s_active follows it. If B was active, the first builtin left takes over, or null when there
// is none. The active profile is untouched.
void snes_variant_clear_declared() {
  const ContentVariant* was_active = s_active;
  bool active_was_declared = s_active && !s_active->builtin;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_count; i++) {
    if (!s_variants[i].builtin) continue;
    // Compares with the pointer saved at the start, since s_active itself changes inside the loop.
    if (was_active == &s_variants[i]) s_active = &s_variants[kept];
    if (kept != i) s_variants[kept] = s_variants[i];
    kept++;
  }
  s_count = kept;
  if (active_was_declared || !s_active) s_active = s_count ? &s_variants[0] : nullptr;
}

uint32_t snes_variant_count() { return s_count; }
ContentVariant* snes_variant_at(uint32_t index) { return index < s_count ? &s_variants[index] : nullptr; }

ContentVariant* snes_variant_find(const char* id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_count; i++)
    if (std::strcmp(s_variants[i].id, id) == 0) return &s_variants[i];
  return nullptr;
}

ContentVariant* snes_variant_active() { return s_active; }
int snes_variant_active_profile() { return s_active_profile; }

// Binding a module again replaces its info. Binding null removes it in effect, as the lookup skips
// null entries and falls back to the generic driver. Once 16 modules are bound, new ones are
// ignored.
void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info) {
  if (!module_id || !*module_id) return;
  for (uint32_t i = 0; i < s_binding_count; i++) {
    if (std::strcmp(s_bindings[i].module_id, module_id) == 0) {
      s_bindings[i].info = info;
      return;
    }
  }
  if (s_binding_count >= 16) return;
  copy_text(s_bindings[s_binding_count].module_id, module_id);
  s_bindings[s_binding_count++].info = info;
}

const RtlGameInfo* snes_variant_game_info_for(const ContentVariant* variant) {
  if (!variant) return nullptr;
  for (uint32_t i = 0; i < s_binding_count; i++)
    if (std::strcmp(s_bindings[i].module_id, variant->module_id) == 0 && s_bindings[i].info) return s_bindings[i].info;
  return snes_generic_frame_driver_game_info(variant->display_name);
}

// Builtins pass without a look at the ROM. A declared entry goes through the full build, with its
// file reads, hashing and patching, so this is costly to call often.
void snes_variant_refresh(const uint8_t* launched, size_t length) {
  for (uint32_t i = 0; i < s_count; i++) {
    ContentVariant* v = &s_variants[i];
    if (v->builtin) {
      v->module = snes_program_module_find(v->module_id);
      v->status[0] = 0;
      v->check_result = 1;
    } else {
      v->check_result = check_declared(v, launched, length, nullptr, nullptr);
    }
  }
}

// With base "saves" and save key "hard", profile 2 gives "saves/variants/hard/p2". A builtin at
// profile 1 or below stays in "saves" itself. The result is snprintf's count, so a value of
// capacity or more means the path was cut.
int snes_variant_save_root(const ContentVariant* variant, int profile, const char* base, char* out, size_t capacity) {
  std::string root = root_or_default(base);
  if (!variant || (variant->builtin && profile < 2) || !valid_save_key(variant->save_key))
    return std::snprintf(out, capacity, "%s", root.c_str());
  if (profile < 1) profile = 1;
  if (profile > 3) profile = 3;
  return std::snprintf(out, capacity, "%s/variants/%s/p%d", root.c_str(), variant->save_key, profile);
}

// Returns 1 only if the stored id is registered now, so variants must be registered first. The id
// and profile are filled in even when it is not, which lets a caller name the absent variant. A
// missing or out-of-range profile line reads as 1.
int snes_variant_load_last_selection(const char* base, char* id_out, size_t capacity, int* profile_out) {
  if (!id_out) return 0;
  std::string path = root_or_default(base) + "/variants/last-selection.txt";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char line[128];
  int result = 0;
  if (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (n) {
      if (capacity) std::snprintf(id_out, capacity, "%s", line);
      int profile = 1;
      char second[32];
      if (std::fgets(second, sizeof second, f)) {
        profile = std::atoi(second);
        if (profile < 1 || profile > 3) profile = 1;
      }
      if (profile_out) *profile_out = profile;
      result = snes_variant_find(line) ? 1 : 0;
    }
  }
  std::fclose(f);
  return result;
}

// Writes the id and the profile on a line each. A null id leaves the first line empty, which the
// loader takes as no selection.
int snes_variant_store_last_selection(const char* base, const char* id, int profile) {
  std::string dir = root_or_default(base) + "/variants";
  make_dirs(dir);
  char text[160];
  std::snprintf(text, sizeof text, "%s\n%d\n", id ? id : "", profile);
  return atomic_file_replace_text((dir + "/last-selection.txt").c_str(), text) ? 1 : 0;
}

// Every check that can refuse comes before the module is selected, so a failure leaves the active
// variant, game registration and save root as they were; just the entry's own module, status and
// check result may change.
int snes_variant_prepare(const char* id, int profile, const uint8_t* launched, size_t launched_length,
                         const uint8_t** image_out, size_t* length_out, int* owned_out, char* error,
                         size_t error_capacity) {
  auto fail = [&](const char* text) {
    if (error && error_capacity) std::snprintf(error, error_capacity, "%s", text);
    return 0;
  };
  if (error && error_capacity) error[0] = 0;
  if (!id || !image_out || !length_out || !owned_out) return fail("invalid variant request");
  ContentVariant* v = snes_variant_find(id);
  if (!v) return fail("unknown variant");
  if (!valid_save_key(v->save_key)) return fail("invalid save key");

  const uint8_t* image;
  size_t length;
  int owned;
  // A builtin lends out the launched ROM, which the caller must keep alive, with owned 0. A
  // declared variant hands over a heap block with owned 1, which is the caller's to free.
  if (v->builtin) {
    v->module = snes_program_module_find(v->module_id);
    if (!launched || launched_length == 0) return fail("no launched ROM");
    image = launched;
    length = launched_length;
    owned = 0;
  } else {
    uint8_t* built = nullptr;
    if (!check_declared(v, launched, launched_length, &built, &length)) {
      v->check_result = 0;
      return fail(v->status);
    }
    image = built;
    owned = 1;
  }
  v->check_result = 1;

  snes_program_module_select(v->module);
  snes_generic_frame_driver_set_boot_policy(v->builtin ? nullptr : &v->boot_policy);
  snes_generic_frame_driver_reset();
  const RtlGameInfo* info = snes_variant_game_info_for(v);
  RtlRegisterGame(info);
  if (info && info->session_reset) info->session_reset();

  // Clamped before use, so the folder, the active profile and the stored selection agree: 0
  // becomes 1 and 7 becomes 3.
  if (profile < 1) profile = 1;
  if (profile > 3) profile = 3;
  char folder[96];
  // Built from the remembered base. With the runtime's current root, a second switch would nest
  // one variant's folder inside another's.
  snes_variant_save_root(v, profile, base_root(), folder, sizeof folder);
  make_dirs(folder);
  RtlSetSaveRoot(folder);
  RtlEnsureSaveDir();

  s_active = v;
  s_active_profile = profile;
  // The result is ignored on purpose of the return value: a selection that cannot be stored does
  // not undo the switch.
  snes_variant_store_last_selection(base_root(), v->id, profile);
  std::fprintf(stderr, "[variant] active '%s' (module %s) profile %d saves=%s\n", v->id,
               v->module ? v->module->id : "default", profile, folder);
  *image_out = image;
  *length_out = length;
  *owned_out = owned;
  return 1;
}

// Clearing the base root makes the next switch read it from the runtime again. The two hooks keep
// their values.
void snes_variant_reset_for_tests() {
  std::memset(s_variants, 0, sizeof s_variants);
  s_count = 0;
  s_active = nullptr;
  s_active_profile = 1;
  s_binding_count = 0;
  s_base_root[0] = 0;
}
