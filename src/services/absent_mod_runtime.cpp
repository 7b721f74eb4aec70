// Absent mod runtime: nothing enabled, no resources. Kept apart from every
// other definition so a test's own fakes replace it at link time.
#include "services/mod_runtime_services.h"

int snes_mod_runtime_feature_enabled_c(const char*, const char*) { return 0; }

int snes_mod_runtime_resource_path_c(const char*, const char*, const char*, char* out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  return 0;
}
