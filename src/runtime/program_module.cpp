/*
 * Keeps an append-only list of pointers to generated programs and hands one of them to the
 * dispatcher. Registration fills the slots in order, lookups scan only the filled ones, and the
 * ROM check compares an image with a module's recorded size and SHA-256. Selecting is a separate
 * step that works from the pointer alone and consults neither the list nor the ROM check.
 */
#include "runtime/program_module.h"

#include <cstdio>
#include <cstring>

#include "runtime/dispatch.h"
#include "util/sha.h"

namespace {
// Registration runs from static initializers of other translation units, so
// the registry must be usable before any dynamic initialisation of this one:
// plain zero-initialised storage only.
const ProgramModule* s_modules[kProgramModuleMax];
uint32_t s_count;
const ProgramModule* s_active;
}  // namespace

int snes_program_module_register(const ProgramModule* module) {
  // Both lookup loops pass stored ids straight to strcmp, so a null id must never enter the list.
  if (!module || !module->id || !module->id[0]) {
    std::fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  // The first registration wins; registering the same pointer twice also returns 0.
  for (uint32_t i = 0; i < s_count; i++) {
    if (std::strcmp(s_modules[i]->id, module->id) == 0) {
      std::fprintf(stderr,
                   "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the "
                   "second is ignored\n",
                   module->id);
      return 0;
    }
  }
  if (s_count >= kProgramModuleMax) {
    std::fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", kProgramModuleMax, module->id);
    return 0;
  }
  s_modules[s_count++] = module;
  return 1;
}

const ProgramModule* snes_program_module_find(const char* id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_count; i++)
    if (std::strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  return nullptr;
}

uint32_t snes_program_module_count() { return s_count; }

const ProgramModule* snes_program_module_at(uint32_t index) { return index < s_count ? s_modules[index] : nullptr; }

int snes_program_module_rom_matches(const ProgramModule* module, const uint8_t* image, size_t size) {
  if (!module || !image || size == 0) return 0;
  // A size mismatch is settled here without hashing the whole image.
  if (module->expected_rom_size != 0 && module->expected_rom_size != size) return 0;
  uint8_t digest[32];
  sha256_compute(image, size, digest);
  return std::memcmp(digest, module->rom_sha256, 32) == 0 ? 1 : 0;
}

void snes_program_module_select(const ProgramModule* module) {
  s_active = module;
  if (module)
    cpu_select_program(module->dispatch_table, module->dispatch_count, module->ram_guards, module->ram_guard_count);
  else
    cpu_select_program(nullptr, 0, nullptr, 0);
}

const ProgramModule* snes_program_module_active() { return s_active; }

void snes_program_module_reset_for_tests() {
  // Old pointers stay in their slots, but a count of zero hides them from lookups.
  s_count = 0;
  s_active = nullptr;
  cpu_select_program(nullptr, 0, nullptr, 0);
}
