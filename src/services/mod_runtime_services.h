#pragma once
// The mod runtime's answers the play services ask for (the content variants).
// The mod runtime sits above the play services, so it installs them when it
// starts (snes_mod_runtime_feature_enabled_c and snes_mod_runtime_resource_path_c);
// until then no feature is enabled and no resource has a path.
#include <cstddef>

// 1 when the runtime is ready and that feature of the package's selected
// version is enabled, else 0 (also for null arguments).
typedef int (*SnesModFeatureEnabledHook)(const char* package_id, const char* feature_id);
// 1 with the file path set for the resource, when it is not empty and shorter
// than the capacity; otherwise 0 with the buffer emptied.
typedef int (*SnesModResourcePathHook)(const char* package_id, const char* feature_id, const char* resource_key,
                                       char* out, size_t capacity);
extern SnesModFeatureEnabledHook g_mod_feature_enabled_hook;
extern SnesModResourcePathHook g_mod_resource_path_hook;
