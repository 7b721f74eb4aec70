/*
 * Settles the execution policy on the first request and caches it, next to a list of registered
 * replacements and a fallback tally. That request starts from the caller's default, lets the
 * environment override it and logs the outcome. Replacements registered afterwards are still
 * counted but do not appear in that logged list.
 */
#include "runtime/execution_mode.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {
constexpr uint32_t kMaxNames = 32;
const char* s_names[kMaxNames];
// Counts every accepted registration, so it can pass kMaxNames; reads of s_names must be bounded
// by both.
uint32_t s_count;
uint32_t s_fallbacks;
int32_t s_mode;
bool s_resolved;

struct ModeName {
  const char* name;
  int32_t mode;
};
constexpr ModeName kModeNames[] = {{"off", 0},   {"on", 1},   {"force", 2}, {"verify", 3},
                                   {"auto", 4},  {"lle", 0},  {"hle", 1}};

bool parse_mode(const char* text, int32_t* out) {
  for (const ModeName& m : kModeNames)
    if (strcasecmp(text, m.name) == 0) {
      *out = m.mode;
      return true;
    }
  return false;
}
}  // namespace

const char* tessera_execution_mode_name(int32_t mode) {
  switch (mode) {
    case 1: return "on";
    case 2: return "force";
    case 3: return "verify";
    case 4: return "auto";
    default: return "off";
  }
}

int tessera_execution_optimized_allowed(int32_t mode) { return mode != 0; }
// Mode 3 is the mixed case: optimized code is allowed, yet the floor is still what gets published.
int tessera_execution_publishes_floor(int32_t mode) { return mode == 0 || mode == 3; }
int tessera_execution_fallback_is_failure(int32_t mode) { return mode == 2; }

int32_t tessera_execution_mode(int32_t build_default) {
  // Later calls ignore their build_default; the first caller's value decides.
  if (s_resolved) return s_mode;
  s_resolved = true;
  int32_t mode = build_default;
  const char* source = "build default";
  const char* env = std::getenv("TESSERA_EXECUTION_MODE");
  if (env && *env) {
    int32_t parsed;
    if (parse_mode(env, &parsed)) {
      mode = parsed;
      source = "TESSERA_EXECUTION_MODE";
    } else {
      std::fprintf(stderr, "[execution_mode] ignoring TESSERA_EXECUTION_MODE='%s' (expected off|on|force|verify|auto)\n",
                   env);
    }
  }
  const char* floor = std::getenv("TESSERA_FORCE_FLOOR");
  // Only the first character is tested: "0" or an empty value changes nothing, while "1" or "yes"
  // forces mode 0 even over a valid TESSERA_EXECUTION_MODE.
  if (floor && *floor && floor[0] != '0') {
    mode = 0;
    source = "TESSERA_FORCE_FLOOR";
  }
  s_mode = mode;
  std::fprintf(stderr,
               "[execution_mode] policy=%s (default %s, from %s) \xE2\x80\x94 optimized=%s publishes=%s registered=%u\n",
               tessera_execution_mode_name(mode), tessera_execution_mode_name(build_default), source,
               mode != 0 ? "allowed" : "blocked", tessera_execution_publishes_floor(mode) ? "floor" : "optimized",
               s_count);
  if (s_count == 0) {
    std::fprintf(stderr,
                 "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every policy "
                 "runs the faithful floor.\n");
  } else {
    for (uint32_t i = 0; i < s_count && i < kMaxNames; i++)
      std::fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", i, s_names[i]);
  }
  return s_mode;
}

int tessera_execution_register_optimization(const char* name) {
  if (!name || !*name) return 0;
  // Keeps the pointer, not a copy, so the string must outlive the registry. A 33rd name is counted
  // and logged but not stored.
  if (s_count < kMaxNames) s_names[s_count] = name;
  s_count++;
  std::fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
  return 1;
}

uint32_t tessera_execution_optimization_count() { return s_count; }

void tessera_execution_note_fallback(const char* name) {
  s_fallbacks++;
  // Logs fallbacks 1 to 8, then 256, 512 and so on, to keep constant fallbacks from flooding
  // stderr.
  if (s_fallbacks <= 8 || s_fallbacks % 256 == 0)
    std::fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n", name ? name : "(unnamed)", s_fallbacks);
}

uint32_t tessera_execution_fallback_count() { return s_fallbacks; }

void tessera_execution_reset_for_tests() {
  s_count = 0;
  s_fallbacks = 0;
  s_mode = 0;
  s_resolved = false;
}
