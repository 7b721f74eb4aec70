#pragma once
// Content variants: other game images the same executable can run in place
// of the launched ROM. Builtin variants are registered by the game; mod
// packages declare others (a source ROM, an optional patch, boot pokes and the
// program module that runs it). This module keeps the registry, checks
// whether each variant can be built, builds a chosen one and switches the
// runtime over to it (program module, game info, boot policy, save folder),
// and remembers the last choice. Main thread only.
#include <cstddef>
#include <cstdint>

#include "runtime/generic_frame_driver.h"
#include "runtime/recomp.h"

constexpr uint32_t kVariantMax = 32;

struct ContentVariant {
  // Declared part, copied whole by snes_variant_register_declared.
  char id[64];
  char display_name[64];  // defaults to the id
  char module_id[64];     // program module that runs it; builtin default "main"
  char save_key[64];      // folder name of its saves; defaults to the id
  char group[64];         // selector group; default "default"
  int32_t order;          // ascending within a group
  int32_t selector_enabled;
  uint32_t selector_address;  // offset into the 128 KiB work RAM
  uint8_t selector_value;     // shown while that byte equals this
  char package_id[64];
  char feature_id[64];
  char source_resource_key[64];  // empty: the launched ROM is the source
  uint8_t source_sha256[32];
  int32_t source_sha256_present;
  char patch_path[1024];  // IPS or BPS applied to the source; empty: none
  uint8_t patched_sha256[32];
  int32_t patched_sha256_present;
  BootPolicy boot_policy;  // handed to the generic frame driver as it stands
  // Runtime part.
  int32_t builtin;
  int32_t check_result;  // 1 can be prepared
  char status[160];      // why not, when check_result is 0
  const ProgramModule* module;
};

ContentVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module_id,
                                              const char* group, int32_t order, int32_t selector_enabled,
                                              uint32_t selector_address, uint8_t selector_value);
ContentVariant* snes_variant_register_declared(const ContentVariant* declared);
void snes_variant_clear_declared();

uint32_t snes_variant_count();
ContentVariant* snes_variant_at(uint32_t index);
ContentVariant* snes_variant_find(const char* id);
ContentVariant* snes_variant_active();
int snes_variant_active_profile();

void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info);
const RtlGameInfo* snes_variant_game_info_for(const ContentVariant* variant);

// Re-checks every variant against the launched ROM.
void snes_variant_refresh(const uint8_t* launched, size_t length);

// The variant's save folder; returns the formatted length.
int snes_variant_save_root(const ContentVariant* variant, int profile, const char* base_root, char* out,
                           size_t capacity);
int snes_variant_load_last_selection(const char* base_root, char* id_out, size_t capacity, int* profile_out);
int snes_variant_store_last_selection(const char* base_root, const char* id, int profile);

// Builds the variant's image and makes it active: 1 with the image handed out
// (owned 1: a new buffer the caller frees; 0: the launched ROM itself), or 0
// with the reason in `error`.
int snes_variant_prepare(const char* id, int profile, const uint8_t* launched, size_t launched_length,
                         const uint8_t** image_out, size_t* length_out, int* owned_out, char* error,
                         size_t error_capacity);

// Tests only: an empty registry, no bindings, no active variant, and the base
// save root read again on next use.
void snes_variant_reset_for_tests();
