// The selection queries of the flat interface. The content variants below the
// mod runtime reach them through hooks the runtime installs when it starts.
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime_internal.h"

using namespace Tessera;

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id) {
  return mod_boundary("snes_mod_runtime_feature_enabled_c", 0, [&] {
    if (!package_id || !feature_id) return 0;
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    const Package* p = selected_package(rt, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f) return 0;
    // A feature the commit left out is off for the game, whatever the
    // selection says.
    const bool on = feature_effective_state(rt, *p, *f);
    return on && !is_left_out(rt.left_out, p->id, f->id) ? 1 : 0;
  });
}

int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* out, int capacity) {
  return mod_boundary("snes_mod_runtime_feature_option_value_c", 0, [&] {
    if (!package_id || !feature_id || !option_id || !out || capacity <= 0) return 0;
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    const Package* p = selected_package(rt, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    const Option* o = f ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o) return 0;
    std::string value = option_value(rt, *p, *f, *o);
    std::snprintf(out, size_t(capacity), "%s", value.c_str());
    return 1;
  });
}

int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  return mod_boundary("snes_mod_runtime_resource_path_c", 0, [&] {
    if (!package_id || !feature_id || !resource_id || !out || !capacity) return 0;
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    const Package* p = selected_package(rt, package_id);
    const Feature* f = p ? find_feature(*p, feature_id) : nullptr;
    const Resource* r = f ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r) return 0;
    std::string path = resource_path(rt, *p, *f, *r);
    // A path that does not fit is refused whole: a cut path names another file.
    if (path.empty() || path.size() >= capacity) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
  });
}
